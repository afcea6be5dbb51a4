// Stand-in for the platform's device base library libdevcore: the functions of the device
// host process that the device modules bind (declared in devhost_api.h), over the SQL
// access library (rowstore), the memory database and the device data store.
//
// Where each one keeps its data:
//   db_main_get_iomm_led_color_conf  table c_iomm_led_color of the default database, one
//       row per (dev_type, dev_index, union_id) with count_a, red_a, green_a, blue_a,
//       count_b, red_b, green_b, blue_b (integers)
//   get_home_cgi_bar_status_data     memory-database key "sys:visit_mode" (int, not 0 =
//       visit mode)
//   db_deviceUsrDf_parse_extern_json keys "uiHallParam" and "uiModuleID" of the text
//   db_battery_update_version_status memory-database keys "battery:<moduleId>:version"
//       (the text) and "battery:<moduleId>:status" (int, written unless status is -1)
#ifndef QX_DEVCORE_H
#define QX_DEVCORE_H

#include "devhost_api.h"

#define DEVCORE_VISIT_MODE_KEY "sys:visit_mode"
#define DEVCORE_VERSION_LEN 32  // version texts are cut to 31 characters

#endif
