// Data-point, alarm and history access of the device base class and the device modules,
// over the device data store libdevstore (mdb_dev_*).
//
// Values are always read before they are written back, so the kind and precision stay as
// the store holds them; a point not stored yet is created with the kind of the value
// written.
#ifndef QX_DEVPOINT_H
#define QX_DEVPOINT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0, or the store's negative result (the value is left unchanged then).
int devpoint_get_int(int devType, int devIndex, uint32_t dataId, int32_t *value);
int devpoint_get_double(int devType, int devIndex, uint32_t dataId, double *value);
// The text of a string point, cut to size - 1.
int devpoint_get_str(int devType, int devIndex, uint32_t dataId, char *buf, size_t size);

int devpoint_set_int(int devType, int devIndex, uint32_t dataId, int32_t value);
int devpoint_set_double(int devType, int devIndex, uint32_t dataId, double value);
// Stores the text (kind 3).
int devpoint_set_str(int devType, int devIndex, uint32_t dataId, const char *text);

// 1 when the alarm event's state is active (status 1), else 0.
int devpoint_alarm_active(int devType, int devIndex, uint32_t eventId);

// Judges one value against every enabled alarm event of the device whose data point it is:
// event type 1 value above the threshold, 2 below it, 3 equal to it, 4 different from it.
// A state that changes is stored with the time and the value. Returns the number of states
// changed, or a negative store result.
int devpoint_judge_alarms(int devType, int devIndex, uint32_t dataId, double value);
// Sets every active alarm state of the device inactive, except those of the events on the
// data point keepPointId (0: none kept); returns the number changed.
int devpoint_clear_alarms(int devType, int devIndex, uint32_t keepPointId);
// Number of alarm events and commands configured for the device (0 when none).
int devpoint_alarm_count(int devType, int devIndex);
int devpoint_cmd_count(int devType, int devIndex);

// Copies up to `capacity` data ids and their definition kinds; returns the number of points
// of the device (which may exceed capacity), or a negative store result.
int devpoint_list(int devType, int devIndex, uint32_t *ids, int32_t *kinds, int capacity);
// 1 when the point has a stored value (of either form), else 0.
int devpoint_has_value(int devType, int devIndex, uint32_t dataId);

#ifdef __cplusplus
}
#endif

#endif
