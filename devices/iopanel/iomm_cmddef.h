// The light's colour command as the device data store defines it. Kept apart from the
// device records: the store's header names the same data-point value records.
#ifndef QX_IOMM_CMDDEF_H
#define QX_IOMM_CMDDEF_H

#include <stddef.h>

// Id of the device's command of type 17 and of its parameters of types 17, 18 and 19
// (red, green, blue); each is 0 when the store has none.
void iomm_lookup_colour_command(int devType, int devIndex, int *cmdId, int *paramR, int *paramG, int *paramB);
// Name of command cmdId of the device, cut to size - 1; empty when there is none.
void iomm_command_name(int devType, int devIndex, int cmdId, char *buf, size_t size);

#endif
