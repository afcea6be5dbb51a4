// The device host's side of the I/O panel module for the tests, in place of libdevcore's
// (the tests count lookups and switch the visit mode directly): the light colour
// configuration table and the visit mode that the module looks up, and the light's colour
// command in the device data store.
#ifndef QX_DEVTEST_IOMM_HOST_H
#define QX_DEVTEST_IOMM_HOST_H

#include <string>

#include "devhost_api.h"

namespace devtest {

// Adds or replaces the configuration of (devType, devIndex, unionId).
void iomm_put_colour_conf(const IOMM_LED_COLOR_CONF_ST &conf);
void iomm_clear_colour_confs();
// Number of lookups made so far.
int iomm_colour_lookups();
void iomm_set_visit_mode(bool on);

// Defines the device's colour command (type 17) with its parameters of types 17, 18, 19.
void iomm_define_colour_command(int devType, int devIndex, unsigned cmdId, const std::string &name, unsigned paramR,
                                unsigned paramG, unsigned paramB);

}  // namespace devtest

#endif
