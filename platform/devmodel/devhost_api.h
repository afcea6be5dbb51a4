// Functions of the device host process that device modules bind at load time (the host
// links the platform libraries that provide them), with the records they pass.
#ifndef QX_DEVHOST_API_H
#define QX_DEVHOST_API_H

#include <stddef.h>
#include <stdint.h>

// The platform's parse of a device's user-defined JSON parameter text; only the fields
// named here are used by the system.
#define DEVICE_DEFINED_PARAM_SIZE 256
typedef struct ST_DEVICE_DEFINED_PARAM {
    uint8_t ucRes0[16];
    uint32_t uiHallParam;   // Hall sensor parameter of a current sensor module
    uint8_t ucRes20[108];
    uint32_t uiModuleID;    // bus address of a current sensor module
    uint8_t ucRes132[DEVICE_DEFINED_PARAM_SIZE - 132];
} ST_DEVICE_DEFINED_PARAM;

static_assert(sizeof(ST_DEVICE_DEFINED_PARAM) == DEVICE_DEFINED_PARAM_SIZE, "ST_DEVICE_DEFINED_PARAM size");
static_assert(offsetof(ST_DEVICE_DEFINED_PARAM, uiHallParam) == 16, "ST_DEVICE_DEFINED_PARAM.uiHallParam");
static_assert(offsetof(ST_DEVICE_DEFINED_PARAM, uiModuleID) == 128, "ST_DEVICE_DEFINED_PARAM.uiModuleID");

#define DEVHOST_API __attribute__((visibility("default")))

extern "C" {
// Fills *param from the JSON text (keys "uiHallParam" and "uiModuleID", unsigned
// integers); fields the text lacks are 0. 0, or -1 for a text that is not a JSON object.
DEVHOST_API int db_deviceUsrDf_parse_extern_json(ST_DEVICE_DEFINED_PARAM *param, const char *json);
// Records the firmware version text of the battery module at `moduleId`; status -1 = only
// the version changes.
DEVHOST_API int db_battery_update_version_status(uint32_t moduleId, const char *version, int status);
}

#endif
