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

/* Readers of a power-distribution device (module "db_pd"): one sub-unit's row of
 * d_real_pd_data, in three variants that differ only in converters and scales. */
DT_API int db_pd_get_data(PD_DATA_ST *out, int dev_index, int sub_index);
DT_API int db_pd_get_data_ex(PD_DATA_ST *out, int dev_index, int sub_index);
DT_API int db_pd_get_data_design_by_tcpmodbus(PD_DATA_ST *out, int dev_index, int sub_index);
/* The status record of sub-unit sub_index (1 or 2) of device dev_index (1 to 32), as the
 * loading process's status component computes it. 0 done, 3 null record or index out
 * of range (record untouched). */
DT_API int db_pd_get_status(PD_STATUS_ST *out, int dev_index, int sub_index);

/* Readers of an HVDC power system (module "db_hvdc"). */
DT_API int db_hvdc_get_data(HVDC_DATA_ST *out, int dev_index);
/* The status record of device dev_index (1 to 32). 0 done, 3 refused (record untouched). */
DT_API int db_hvdc_get_status(HVDC_STATUS_ST *out, int dev_index);

/* Device and switch lists of the application layer (module "db_app_dev"). Device type
 * codes: 0 every type but 2, 29, 8 and 9; below 500 that dev_type; 500 to 503 the type
 * groups; above 503 nothing (an empty statement). Switch codes: 0 all, 501 type_f 1,
 * 503 type_f 0, 2, 3, 8 or 9, else type_f = code - 70. Only enabled, existing rows with
 * an id above after_id are counted and listed, in id order. */
DT_API int app_count_dev_row(int dev_type, int after_id);
/* Fills up to max entries (at least one when a row exists; the array must hold
 * max(max, 1) entries). Codes 0 to 7 as the row readers; 1 when the statement does not fit. */
DT_API int app_dev_get_conf(AppDevConf *list, int max, int dev_type, int after_id);
DT_API int app_dev_alarm_num(AppDevConf *entry, int dev_type);
/* 0 without a query for a code below 70 other than 0. */
DT_API int app_count_sw_row(int sw_type, int after_id);
DT_API int app_sw_get_conf(AppDevConf *list, int max, int sw_type, int after_id, int limit);
/* Status texts of the switch entry->dev_index into value1 and value2. */
DT_API int app_get_sw_status(AppDevConf *entry);
/* Protocol index of battery `battery` (1 to 48 are read as their group of eight). */
DT_API int app_get_batt_protocol(int *protocol, int battery);
/* Sets *vol (groups 1 to 3) and *cur (groups 4 to 6) to 1 when a group of 32 alarm
 * bytes from byte 1 on holds an alarm, never to 0; *freq is always 255. -1 for a null
 * pointer, else 0. */
DT_API int pd_get_vcf_status(PD_STATUS_ST *status, int *vol, int *cur, int *freq);

/* Data points of the power-distribution cabinets (module "db_pdc"). Cabinets are
 * numbered from 1 here. A PdcEntry list ends at the first entry whose ValType and val
 * are both empty. */
DT_API int count_pdc_row(int cabinet);
/* Fills the list (zeroed by the caller, at least max + 1 entries) with the points of
 * module `module`, in conf-id order, at most max. 0; 3 for a null list. */
DT_API int db_pdc_get_data(PdcEntry *list, int max, int cabinet, int module);
/* *link = the cabinet's link status (0 for a cabinet without configuration). 0; 3 for null. */
DT_API int db_pdc_get_status(unsigned char *link, int cabinet);
DT_API int is_emptyStr(const char *text);

/* Lookups by type name: with nth and addr an entry of the type matches by its address
 * (addressed entries) or as the nth unaddressed one; an entry of the type with an empty
 * value ends the search. A divisor of 0 gives the failure value. */
DT_API int16_t get_pdc_entry_short(const PdcEntry *list, const char *type, int nth, int addr, int div);
DT_API int get_pdc_entry_int(const PdcEntry *list, const char *type, int nth, int addr, int div);
DT_API int32_t get_pdc_entry_int32(const PdcEntry *list, const char *type, int nth, int addr, int div);
DT_API uint32_t get_pdc_entry_uint32(const PdcEntry *list, const char *type, int nth, int addr, int div);
/* name_out: 64 bytes. */
DT_API int get_pdc_entry_int_with_name(const PdcEntry *list, const char *type, int nth, int addr, int div,
                                       char *name_out);
DT_API float get_pdc_entry_float(const PdcEntry *list, const char *type, int nth, double *out, int div);
DT_API int get_pdc_entry_int_mul(const PdcEntry *list, const char *type, int nth, int addr, int mul);
DT_API const char *get_pdc_entry_name(const PdcEntry *list, const char *type, int nth, int addr);
DT_API int get_pdc_entry_int_by_name(const PdcEntry *list, const char *type, const char *name, int div);
DT_API int get_pdc_entry_int_by_name_int32(const PdcEntry *list, const char *type, const char *name, int div);
DT_API int get_pdc_entry_int_bit(const PdcEntry *list, const char *type, int nth, int addr);
DT_API int get_pdc_entry_int_bit_ex(const PdcEntry *list, const char *type, int addr);
/* name_out: 64 bytes. */
DT_API int get_pdc_entry_int_bit_with_name(const PdcEntry *list, const char *type, int nth, int addr, char *name_out);
DT_API int get_pdc_entry_int_alarm(const PdcEntry *list, const char *type);
DT_API int get_pdc_entry_int_bit_swStatus(const PdcEntry *list, const char *type, int nth, int addr);
/* name_out: 64 bytes; the name up to a "(" and one blank, or " " when there is no entry. */
DT_API int get_pdc_every_data_name(const PdcEntry *list, const char *type, int nth, int addr, char *name_out);

/* Cabinet records (cabinets numbered from 0 to 31 here): the first two modules' points
 * into the measurement and status records. 0 done (also for a cabinet above 31, which
 * writes nothing); -1 null record, no configured points or no memory. */
DT_API int db_get_pdc_data(PdcCabinetData *out, unsigned int cabinet);
DT_API int db_get_pdc_status(PdcCabinetStatus *out, unsigned int cabinet);

#endif
