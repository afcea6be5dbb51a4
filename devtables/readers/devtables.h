/* libdevtables: typed readers of the device tables of the SQL database, for callers
 * outside the system. Each row reader runs one SELECT on the device database through
 * the db_* facade of the loading process, converts the first row with the loading
 * process's value converters into the caller's record and returns:
 *   0 done (also: the facade made no row current), 2 bad result shape, 3 null record,
 *   4 a column could not be read (the columns before it are stored), 5 the query could
 *   not be run, 6 no row for the key, 7 more columns than the reader converts (all of
 *   its fields are stored).
 * Only the listed fields of a record are written; every other byte keeps the caller's
 * content. The library keeps no state, starts no thread and takes no lock; the loading
 * process must have set up the facade (db_init) and its log category (zlog_cat) first.
 * Records: dt_records.h, the UPS blocks of ups_data.h, COM_PARAM_ST of appsvc_types.h. */
#ifndef QX_DEVTABLES_H
#define QX_DEVTABLES_H

#include "appsvc_types.h"
#include "dt_api.h"
#include "dt_records.h"
#include "ups_data.h"

/* Readers of the d_real_dr_* tables (pressure and link status). */
DT_API int db_dr_get_data(DR_DATA_ST *out, int dev_index);
DT_API int db_dr_get_status(DR_STATUS_ST *out, int dev_index);

/* Reader of d_eguard_status. */
DT_API int db_eguard_get_status(EGUARD_STATUS_ST *out, int dev_index);

/* Reader of d_real_relay_data. */
DT_API int db_relay_get_data(RELAY_DATA_ST *out, int dev_index);

/* Reader of d_real_sw_status. */
DT_API int db_sw_get_status(SW_STATUS_ST *out, int dev_index);

/* Readers of the temperature-and-humidity tables. */
DT_API int db_th_get_data(TH_DATA_ST *out, int dev_index);
DT_API int db_th_get_status(TH_STATUS_ST *out, int dev_index);

/* Readers of the battery-management and battery configuration tables, and the system TCP port. */
DT_API int db_sys_get_port(int *port);
DT_API int db_bms_get_data(BMS_DATA_ST *out, int dev_index);
DT_API int db_bms_get_data_design_by_tcpmodbus(BMS_DATA_ST *out, int dev_index);
DT_API int db_bms_cell_get_data(BMS_CELL_DATA_ST *out, int dev_index, int sub_index);
DT_API int db_bms_cell_get_data_ex(BMS_CELL_DATA_ST *out, int dev_index, int sub_index);
DT_API int db_bms_get_status(BMS_STATUS_ST *out, int dev_index);
DT_API int db_bms_cell_get_status(BMS_CELL_STATUS_ST *out, int dev_index, int sub_index);
DT_API int db_bms_get_config(BMS_CONF_ST *out, int dev_index);
DT_API int db_batt_get_config(BATT_CONF_ST *out, int dev_index);

/* Readers of the air-conditioner tables: d_real_ac_*, d_real_common_ac_*, d_real_room_ac_*. */
DT_API int db_ac_get_data(AC_DATA_ST *out, int dev_index);
DT_API int db_ac_get_data_design_by_tcpmodbus(AC_DATA_ST *out, int dev_index);
DT_API int db_ac_get_status(AC_STATUS_ST *out, int dev_index);
DT_API int db_com_ac_get_data(COM_AC_DATA_ST *out, int dev_index);
DT_API int db_com_ac_get_status(COM_AC_STATUS_ST *out, int dev_index);
DT_API int db_room_ac_get_data(ROOM_AC_DATA_ST *out, int dev_index);
DT_API int db_room_ac_get_data_design_by_tcpmodbus(ROOM_AC_DATA_ST *out, int dev_index);
DT_API int db_room_ac_get_status(ROOM_AC_STATUS_ST *out, int dev_index);

/* Readers of the PDU tables. */
DT_API int db_pdu_get_data(PDU_DATA_ST *out, int dev_index);
DT_API int db_pdu_get_status(PDU_STATUS_ST *out, int dev_index);

/* Readers of d_real_pue_data: the row with the highest id. */
DT_API int db_pue_get_data(PUE_DATA_ST *out);
DT_API int db_pue_get_data_design_by_tcpmodbus(PUE_DATA_ST *out);
DT_API int db_pue_get_data_ex(PUE_DATA_ST *out, int region_index);

/* Readers of the UPS tables into the blocks of the shared UPS record. */
DT_API int db_ups_get_config(UPS_CONFIG_ST *out, int dev_index);
DT_API int db_ups_get_bypass(UPS_BYPASS_ST *out, int dev_index);
DT_API int db_ups_get_output(UPS_OUTPUT_ST *out, int dev_index);
DT_API int db_ups_get_output_design_by_snmp(UPS_OUTPUT_ST *out, int dev_index);
DT_API int db_ups_get_batt(UPS_BATTERY_ST *out, int dev_index);
DT_API int db_ups_get_ident(UPS_IDENT_ST *out, int dev_index);
DT_API int db_ups_get_input(UPS_INPUT_ST *out, int dev_index);
DT_API int db_ups_get_input_ex(UPS_INPUT_ST *out, int dev_index);
DT_API int db_ups_get_data(UPS_DATA_ST *out, int dev_index);
DT_API int db_ups_get_alarm(UPS_ALARM_ST *out, int dev_index);
DT_API int db_ups_get_self(UPS_SELF_ST *out, int dev_index);
DT_API int db_ups_get_manager(UPS_MANAGER_ST *out, int dev_index);
/* Parameters of serial port `com` (the com_num of c_uart, default database). The
 * defaults (RS-232, enabled, 9600 8N1 as index 3, 200 ms) are written first and stay
 * when the port has no row or the database cannot be read; typeSupport, is_pass and
 * devName are not touched. Always 0. `param` must not be null. */
DT_API int db_uart_get_com_param(COM_PARAM_ST *param, int com);

/* Constant UTF-8 texts of a BMS work-status and battery-status code (never null; the
 * caller must not change or free them). */
DT_API const char *db_bms_get_workstatus(int code);
DT_API const char *db_bms_get_battstatus(int code);

#endif
