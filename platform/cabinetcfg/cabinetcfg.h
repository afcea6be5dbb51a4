// Cabinet configuration and status functions of the loading process, as the device-table
// readers call them: the configured data points of the power-distribution cabinets, a
// cabinet's configuration record, and the status records of power-distribution and HVDC
// devices. This stand-in keeps everything in process memory, set up through the
// cabinetcfg_* calls (tests and development hosts).
//
// Cabinets are numbered from 0 (0 to CABCFG_CABINETS - 1), devices of the status
// functions from 0 (get_pd_status) or 1 (get_hvdc_status_judge).
#ifndef QX_CABINETCFG_H
#define QX_CABINETCFG_H

#include <stddef.h>
#include <stdint.h>

#define CABCFG_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define CABCFG_ASSERT static_assert
#else
#define CABCFG_ASSERT _Static_assert
#endif

#define CABCFG_CABINETS 32
#define CABCFG_MODULES 8          // modules with a sub-switch count in PdcConfig
#define CABCFG_POINTS 4096        // configured points per cabinet
#define CABCFG_PD_DEVICES 32
#define CABCFG_HVDC_DEVICES 32
#define CABCFG_PD_STATUS_SIZE 871     // one sub-unit's status record
#define CABCFG_HVDC_STATUS_SIZE 3928  // one HVDC device's status record

// One configured data point. Texts are zero-terminated within their fields.
typedef struct PdcDataPoint {
    char type[32];         // "TYPE_..." name
    char value[32];        // value text ("1.0" for a set flag)
    int16_t module_addr;   // cabinet module the point belongs to
    int16_t point_addr;    // the point's own address, 0 = unaddressed
    char name[112];        // point name
    uint8_t status;        // status byte
    uint8_t ucReserved[3];
} PdcDataPoint;
CABCFG_ASSERT(sizeof(PdcDataPoint) == 184, "size of PdcDataPoint");
CABCFG_ASSERT(offsetof(PdcDataPoint, value) == 32, "PdcDataPoint.value");
CABCFG_ASSERT(offsetof(PdcDataPoint, module_addr) == 64, "PdcDataPoint.module_addr");
CABCFG_ASSERT(offsetof(PdcDataPoint, point_addr) == 66, "PdcDataPoint.point_addr");
CABCFG_ASSERT(offsetof(PdcDataPoint, name) == 68, "PdcDataPoint.name");
CABCFG_ASSERT(offsetof(PdcDataPoint, status) == 180, "PdcDataPoint.status");

// A cabinet's configuration. The 16-bit counts sit at odd offsets: read them with
// pdc_config_u16() (little-endian).
typedef struct PdcConfig {
    uint8_t ucReserved0[6856];
    uint8_t link_status;
    uint8_t ucReserved1[24];
    uint8_t module_count[2];
    uint8_t sub_switch_count[CABCFG_MODULES][2];
    uint8_t ucReserved2[1];
} PdcConfig;
CABCFG_ASSERT(offsetof(PdcConfig, link_status) == 6856, "PdcConfig.link_status");
CABCFG_ASSERT(offsetof(PdcConfig, module_count) == 6881, "PdcConfig.module_count");
CABCFG_ASSERT(offsetof(PdcConfig, sub_switch_count) == 6883, "PdcConfig.sub_switch_count");

static inline unsigned pdc_config_u16(const uint8_t field[2]) { return (unsigned)field[0] | ((unsigned)field[1] << 8); }

#ifdef __cplusplus
extern "C" {
#endif

// ---- what the readers call -------------------------------------------------------
// A figure of cabinet `cabinet`; the only key is "conf_id_max", the number of configured
// points (their conf ids run from 1 to it). 0 for an unknown key or cabinet.
CABCFG_API int get_pdc_extra(const char *key, int cabinet);
// *point = the point with conf id `conf_id` of cabinet `cabinet` (valid until the
// configuration changes). 0 found; -1 (and *point null) when there is none.
CABCFG_API int get_pdc_datap(const PdcDataPoint **point, int cabinet, int conf_id);
// The configuration of cabinet `cabinet`; null for a cabinet outside 0 to 31.
CABCFG_API const PdcConfig *get_pdc_config(int cabinet);
// Writes the two status records of power-distribution device `dev` (from 0) into
// `status` (2 x 871 bytes): sub-unit k at 871 x (k - 1). A device without stored
// records gets zeros. `sub` is not read. 0 done, -1 for a device outside 0 to 31.
CABCFG_API int get_pd_status(void *status, int dev, int sub);
// Writes the 3928-byte status record of HVDC device `dev_index` (from 1) into
// `status`; zeros when none is stored. The third argument is not read. 0 done, -1 for a
// device outside 1 to 32.
CABCFG_API int get_hvdc_status_judge(void *status, int dev_index, int unused);
// Folds `len` alarm bytes into one flag: 1 when any byte is 1, else 0.
CABCFG_API int pd_dev_multiple_status_into_one(const uint8_t *group, int len);

// ---- set-up of the stand-in ----------------------------------------------------------
// Forgets every point, configuration and status record.
CABCFG_API void cabinetcfg_reset(void);
// Appends a point to cabinet `cabinet`; its conf id is the new point count. -1 when the
// cabinet is unknown or full.
CABCFG_API int cabinetcfg_add_point(int cabinet, const PdcDataPoint *point);
// Sets the link status, the module count and the sub-switch counts of the first
// min(modules, CABCFG_MODULES) modules (sub_switches may be null: 0 each).
CABCFG_API int cabinetcfg_set_config(int cabinet, uint8_t link_status, uint16_t modules, const uint16_t *sub_switches);
CABCFG_API int cabinetcfg_set_pd_status(int dev, const void *two_records);
CABCFG_API int cabinetcfg_set_hvdc_status(int dev_index, const void *record);

#ifdef __cplusplus
}
#endif

#endif
