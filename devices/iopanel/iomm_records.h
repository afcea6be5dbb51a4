// Records and functions of the device host process that the I/O panel module uses: the
// light colour configuration of the platform and the home page's status bar (visit mode).
// The host links the libraries that provide both functions.
#ifndef QX_IOMM_RECORDS_H
#define QX_IOMM_RECORDS_H

#include <stddef.h>
#include <stdint.h>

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

#define IOMM_HOST_API __attribute__((visibility("default")))

extern "C" {
// Fills the configuration whose keys (device type, index, union id) are set in *conf;
// above 0 when found.
IOMM_HOST_API int db_main_get_iomm_led_color_conf(IOMM_LED_COLOR_CONF_ST *conf);
// Fills the status bar record (flag 1).
IOMM_HOST_API int get_home_cgi_bar_status_data(ST_BAR_STATUS_PARAM *bar, int flag);
}

#endif
