// Functions of the device host process that device modules bind at load time, with the
// records they pass. The platform's libdevcore (platform/devcore) provides them; dev_host
// links it.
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

// Light colour configuration of one union id of a light. Set A applies to requests with
// cmdFlg not 0, set B to cmdFlg 0; the count is the number of blinks or the seconds of a hold.
typedef struct IOMM_LED_COLOR_CONF_ST {
    int32_t devType;     // key
    int32_t devIndex;    // key
    uint8_t ucRes8[8];
    int32_t unionId;     // key
    uint8_t ucRes20[4];
    int32_t countA;
    uint8_t ucRes28[4];
    int32_t redA;
    int32_t greenA;
    int32_t blueA;
    uint8_t ucRes44[4];
    int32_t countB;
    uint8_t ucRes52[4];
    int32_t redB;
    int32_t greenB;
    int32_t blueB;
} IOMM_LED_COLOR_CONF_ST;

static_assert(sizeof(IOMM_LED_COLOR_CONF_ST) == 68, "IOMM_LED_COLOR_CONF_ST size");
static_assert(offsetof(IOMM_LED_COLOR_CONF_ST, devIndex) == 4, "IOMM_LED_COLOR_CONF_ST.devIndex");
static_assert(offsetof(IOMM_LED_COLOR_CONF_ST, unionId) == 16, "IOMM_LED_COLOR_CONF_ST.unionId");
static_assert(offsetof(IOMM_LED_COLOR_CONF_ST, countA) == 24, "IOMM_LED_COLOR_CONF_ST.countA");
static_assert(offsetof(IOMM_LED_COLOR_CONF_ST, redA) == 32, "IOMM_LED_COLOR_CONF_ST.redA");
static_assert(offsetof(IOMM_LED_COLOR_CONF_ST, greenA) == 36, "IOMM_LED_COLOR_CONF_ST.greenA");
static_assert(offsetof(IOMM_LED_COLOR_CONF_ST, blueA) == 40, "IOMM_LED_COLOR_CONF_ST.blueA");
static_assert(offsetof(IOMM_LED_COLOR_CONF_ST, countB) == 48, "IOMM_LED_COLOR_CONF_ST.countB");
static_assert(offsetof(IOMM_LED_COLOR_CONF_ST, redB) == 56, "IOMM_LED_COLOR_CONF_ST.redB");
static_assert(offsetof(IOMM_LED_COLOR_CONF_ST, greenB) == 60, "IOMM_LED_COLOR_CONF_ST.greenB");
static_assert(offsetof(IOMM_LED_COLOR_CONF_ST, blueB) == 64, "IOMM_LED_COLOR_CONF_ST.blueB");

// The home page's status bar; only the visit-mode word is read.
typedef struct ST_BAR_STATUS_PARAM {
    int32_t iRes0;
    int32_t iVisitMode;  // not 0 = the unit is in visit mode
    uint8_t ucRes8[192];
} ST_BAR_STATUS_PARAM;

static_assert(sizeof(ST_BAR_STATUS_PARAM) == 200, "ST_BAR_STATUS_PARAM size");
static_assert(offsetof(ST_BAR_STATUS_PARAM, iVisitMode) == 4, "ST_BAR_STATUS_PARAM.iVisitMode");

#define DEVHOST_API __attribute__((visibility("default")))

extern "C" {
// Fills *param from the JSON text (keys "uiHallParam" and "uiModuleID", unsigned
// integers); fields the text lacks are 0. 0, or -1 for a text that is not a JSON object.
DEVHOST_API int db_deviceUsrDf_parse_extern_json(ST_DEVICE_DEFINED_PARAM *param, const char *json);
// Records the firmware version text of the battery module at `moduleId`; status -1 = only
// the version changes.
DEVHOST_API int db_battery_update_version_status(uint32_t moduleId, const char *version, int status);
// Fills the light colour configuration whose keys (device type, index, union id) are set
// in *conf; above 0 when found, 0 when there is none, below 0 on an error.
DEVHOST_API int db_main_get_iomm_led_color_conf(IOMM_LED_COLOR_CONF_ST *conf);
// Fills the home page's status bar record (flag 1). 0, or -1 for a null record.
DEVHOST_API int get_home_cgi_bar_status_data(ST_BAR_STATUS_PARAM *bar, int flag);
}

#endif
