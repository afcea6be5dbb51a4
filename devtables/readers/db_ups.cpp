// Readers of the UPS tables into the blocks of the shared UPS record.
#include "devtables.h"
#include "row_reader.h"

namespace {

// One device's UPS values are read block by block: each getter picks a constant descriptor, and
// dt_read_row runs its query and converts the row into the caller's struct. A descriptor ties a
// query to a column list whose entries match the selected columns by position. The getters are
// independent of one another, need no call order and keep no writable state here. Output and input
// each have two getters over the same query with different conversions, so callers must choose the
// one whose number format they expect.
const char s_caUpsConfigSql[] =
    "SELECT input_vol,input_freq,output_vol,output_freq,output_va,        output_power,"
    "batt_vol,output_power_A,output_power_B,"
    "output_power_C         FROM d_real_ups_config WHERE dev_index=%d limit 1";

// The runs of spaces inside these literals are only SQL whitespace. What matters when editing is
// that adjacent literals are joined with nothing between them, so a comma or space must survive at
// each seam.
const char s_caUpsBypassSql[] =
    "SELECT freq_f,num_line,vol_a,vol_b,vol_c,        cur_a,cur_b,cur_c,truepower_a,"
    "truepower_b,         truepower_c FROM d_real_ups_bypass WHERE dev_index=%d limit 1";

// Two readers use this query, s_stUpsOutput and s_stUpsOutputDesignBySnmp. A change to the
// selected columns has to be made in both column lists.
const char s_caUpsOutputSql[] =
    "SELECT output_source,freq_f,num_line,vol_a,vol_b,vol_c,        cur_a,cur_b,cur_c,"
    "truepower_a,truepower_b,truepower_c,load_a,         load_b,"
    "load_c FROM d_real_ups_output WHERE dev_index=%d limit 1";

const char s_caUpsBattSql[] =
    "SELECT runstate,sec_on_batt,min_remain,vol_remain,        vol_f,cur_f,temp_f,neg_vol_f,"
    "neg_cur_f,status_f FROM d_real_ups_batt WHERE dev_index=%d limit 1";

const char s_caUpsIdentSql[] =
    "SELECT manufacturer,model,soft_ver,agent_soft_ver,        ident_name,"
    "attached_dev FROM d_real_ups_ident WHERE dev_index=%d limit 1";

// Shared by s_stUpsInput and s_stUpsInputEx, so both column lists depend on this order.
const char s_caUpsInputSql[] =
    "SELECT line_bads,num_line,vol_a,vol_b,vol_c,        cur_a,cur_b,cur_c,freq_a,freq_b,"
    "freq_c,truepower_a,truepower_b,"
    "        truepower_c FROM d_real_ups_input WHERE dev_index=%d limit 1";

// A single flat row covers input, output, bypass and battery, which is why the phase columns carry
// in_, out_ and bypass_ prefixes. The column list below drops the prefixes and picks the nested
// block instead.
const char s_caUpsDataSql[] =
    "SELECT num_line,in_vol_a,in_vol_b,in_vol_c,output_source,        out_vol_a,out_vol_b,"
    "out_vol_c,load_a,load_b,load_c,bypass_vol_a,bypass_vol_b,        bypass_vol_c,temp_f,"
    "bat_vol FROM d_real_ups_data WHERE dev_index=%d limit 1";

const char s_caUpsAlarmSql[] =
    "SELECT batt_bad,on_batt,low_batt,depleted_batt,temp_bad,        input_bad,output_bad,"
    "output_overload,on_bypass,bypass_bad,outoff_as_req,upsoff_as_req,charger_fail,"
    "        ups_output_off,ups_sys_off,fan_fail,fuse_fail,general_fault,diag_test_fail,"
    "comm_lost,        await_power,shut_pending,shut_imminent,test_in_prog,refc_fail,"
    "inve_fail,        upsoff FROM d_real_ups_alarm WHERE dev_index=%d limit 1";

const char s_caUpsSelfSql[] =
    "SELECT rectifier_run,inverter_run,batt_charge,batt_float,batt_switch,"
    "        input_switch,output_switch,bypass_switch,ups_type,upsOnTimestamp,"
    "upsOffTimestamp FROM d_real_ups_self WHERE dev_index=%d limit 1";

// This query reads a c_ table rather than a d_real_ one and has no limit clause, so it can match
// more than one row if dev_index repeats in c_ups_conf.
const char s_caUpsManagerSql[] =
    "SELECT batt_num,batt_group_num,batt_vol,up_load,parallel_addr,is_nxl_bypass,"
    "        up_temp,batt_start,batt_expire FROM c_ups_conf WHERE dev_index = %d";

// The last DT_COL argument is given per column and belongs to the numeric conversion. In this list
// output_freq takes 10 and the other columns take 1, so check it field by field when adding or
// moving an entry.
const DT_COLUMN_ST s_stUpsConfigCols[] = {
    DT_COL(UPS_CONFIG_ST, input_vol, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_CONFIG_ST, input_freq, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_CONFIG_ST, output_vol, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_CONFIG_ST, output_freq, DT_CONV_VA_UINT32, 10),
    DT_COL(UPS_CONFIG_ST, output_va, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_CONFIG_ST, output_power, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_CONFIG_ST, batt_vol, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_CONFIG_ST, output_power_A, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_CONFIG_ST, output_power_B, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_CONFIG_ST, output_power_C, DT_CONV_VA_UINT32, 1),
};
const DT_READER_ST s_stUpsConfig = DT_READER("db_ups", "db_ups_get_config", 512, DT_KEY_DEV, 0, s_caUpsConfigSql, s_stUpsConfigCols);

// Frequency and phase voltages take 10, true power takes 1000, and the line count and currents
// take 1. The list runs in the order of s_caUpsBypassSql, with three phases kept together for each
// quantity.
const DT_COLUMN_ST s_stUpsBypassCols[] = {
    DT_COL(UPS_BYPASS_ST, freq_f, DT_CONV_VA_UINT32, 10),
    DT_COL(UPS_BYPASS_ST, num_line, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_BYPASS_ST, vol_a, DT_CONV_VA_UINT32, 10),
    DT_COL(UPS_BYPASS_ST, vol_b, DT_CONV_VA_UINT32, 10),
    DT_COL(UPS_BYPASS_ST, vol_c, DT_CONV_VA_UINT32, 10),
    DT_COL(UPS_BYPASS_ST, cur_a, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_BYPASS_ST, cur_b, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_BYPASS_ST, cur_c, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_BYPASS_ST, truepower_a, DT_CONV_VA_UINT32, 1000),
    DT_COL(UPS_BYPASS_ST, truepower_b, DT_CONV_VA_UINT32, 1000),
    DT_COL(UPS_BYPASS_ST, truepower_c, DT_CONV_VA_UINT32, 1000),
};
const DT_READER_ST s_stUpsBypass = DT_READER("db_ups", "db_ups_get_bypass", 512, DT_KEY_DEV, 0, s_caUpsBypassSql, s_stUpsBypassCols);

// The phase voltages take 1 here but 10 in the bypass and input lists, so entries cannot be copied
// between blocks just because the field names agree. Frequency and true power keep 10 and 1000.
const DT_COLUMN_ST s_stUpsOutputCols[] = {
    DT_COL(UPS_OUTPUT_ST, output_source, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_OUTPUT_ST, freq_f, DT_CONV_VA_UINT32, 10),
    DT_COL(UPS_OUTPUT_ST, num_line, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_OUTPUT_ST, vol_a, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_OUTPUT_ST, vol_b, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_OUTPUT_ST, vol_c, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_OUTPUT_ST, cur_a, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_OUTPUT_ST, cur_b, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_OUTPUT_ST, cur_c, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_OUTPUT_ST, truepower_a, DT_CONV_VA_UINT32, 1000),
    DT_COL(UPS_OUTPUT_ST, truepower_b, DT_CONV_VA_UINT32, 1000),
    DT_COL(UPS_OUTPUT_ST, truepower_c, DT_CONV_VA_UINT32, 1000),
    DT_COL(UPS_OUTPUT_ST, load_a, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_OUTPUT_ST, load_b, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_OUTPUT_ST, load_c, DT_CONV_VA_UINT32, 1),
};
const DT_READER_ST s_stUpsOutput = DT_READER("db_ups", "db_ups_get_output", 512, DT_KEY_DEV, 0, s_caUpsOutputSql, s_stUpsOutputCols);

// Fields, order and last arguments equal those of s_stUpsOutputCols. The one difference is the
// conversion, DT_CONV_VA in place of DT_CONV_VA_UINT32, so an edit to one list normally belongs in
// the other as well.
const DT_COLUMN_ST s_stUpsOutputDesignBySnmpCols[] = {
    DT_COL(UPS_OUTPUT_ST, output_source, DT_CONV_VA, 1),
    DT_COL(UPS_OUTPUT_ST, freq_f, DT_CONV_VA, 10),
    DT_COL(UPS_OUTPUT_ST, num_line, DT_CONV_VA, 1),
    DT_COL(UPS_OUTPUT_ST, vol_a, DT_CONV_VA, 1),
    DT_COL(UPS_OUTPUT_ST, vol_b, DT_CONV_VA, 1),
    DT_COL(UPS_OUTPUT_ST, vol_c, DT_CONV_VA, 1),
    DT_COL(UPS_OUTPUT_ST, cur_a, DT_CONV_VA, 1),
    DT_COL(UPS_OUTPUT_ST, cur_b, DT_CONV_VA, 1),
    DT_COL(UPS_OUTPUT_ST, cur_c, DT_CONV_VA, 1),
    DT_COL(UPS_OUTPUT_ST, truepower_a, DT_CONV_VA, 1000),
    DT_COL(UPS_OUTPUT_ST, truepower_b, DT_CONV_VA, 1000),
    DT_COL(UPS_OUTPUT_ST, truepower_c, DT_CONV_VA, 1000),
    DT_COL(UPS_OUTPUT_ST, load_a, DT_CONV_VA, 1),
    DT_COL(UPS_OUTPUT_ST, load_b, DT_CONV_VA, 1),
    DT_COL(UPS_OUTPUT_ST, load_c, DT_CONV_VA, 1),
};
const DT_READER_ST s_stUpsOutputDesignBySnmp = DT_READER("db_ups", "db_ups_get_output_design_by_snmp", 512, DT_KEY_DEV, 0, s_caUpsOutputSql, s_stUpsOutputDesignBySnmpCols);

// Signed and unsigned conversions are mixed on purpose of the value's range: voltages, currents
// and temperature are signed and can go below zero, while the elapsed and remaining amounts and
// status_f are unsigned. Battery voltage, negative-side voltage and temperature take 10, and both
// currents take 1.
const DT_COLUMN_ST s_stUpsBattCols[] = {
    DT_COL(UPS_BATTERY_ST, runstate, DT_CONV_VA_INT32, 1),
    DT_COL(UPS_BATTERY_ST, sec_on_batt, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_BATTERY_ST, min_remain, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_BATTERY_ST, vol_remain, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_BATTERY_ST, vol_f, DT_CONV_VA_INT32, 10),
    DT_COL(UPS_BATTERY_ST, cur_f, DT_CONV_VA_INT32, 1),
    DT_COL(UPS_BATTERY_ST, temp_f, DT_CONV_VA_INT32, 10),
    DT_COL(UPS_BATTERY_ST, neg_vol_f, DT_CONV_VA_INT32, 10),
    DT_COL(UPS_BATTERY_ST, neg_cur_f, DT_CONV_VA_INT32, 1),
    DT_COL(UPS_BATTERY_ST, status_f, DT_CONV_VA_UINT32, 1),
};
const DT_READER_ST s_stUpsBatt = DT_READER("db_ups", "db_ups_get_batt", 512, DT_KEY_DEV, 0, s_caUpsBattSql, s_stUpsBattCols);

// These columns are text and go through the string conversion, so the last argument, used for
// numeric factors elsewhere, is 0.
const DT_COLUMN_ST s_stUpsIdentCols[] = {
    DT_COL(UPS_IDENT_ST, manufacturer, DT_CONV_CP_STRING, 0),
    DT_COL(UPS_IDENT_ST, model, DT_CONV_CP_STRING, 0),
    DT_COL(UPS_IDENT_ST, soft_ver, DT_CONV_CP_STRING, 0),
    DT_COL(UPS_IDENT_ST, agent_soft_ver, DT_CONV_CP_STRING, 0),
    DT_COL(UPS_IDENT_ST, ident_name, DT_CONV_CP_STRING, 0),
    DT_COL(UPS_IDENT_ST, attached_dev, DT_CONV_CP_STRING, 0),
};
const DT_READER_ST s_stUpsIdent = DT_READER("db_ups", "db_ups_get_ident", 512, DT_KEY_DEV, 0, s_caUpsIdentSql, s_stUpsIdentCols);

// Only line_bads uses DT_CONV_VA; the rest are converted as unsigned 32-bit values. Voltages and
// frequencies take 10, true power 1000, and currents and the line count 1.
const DT_COLUMN_ST s_stUpsInputCols[] = {
    DT_COL(UPS_INPUT_ST, line_bads, DT_CONV_VA, 1),
    DT_COL(UPS_INPUT_ST, num_line, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_INPUT_ST, vol_a, DT_CONV_VA_UINT32, 10),
    DT_COL(UPS_INPUT_ST, vol_b, DT_CONV_VA_UINT32, 10),
    DT_COL(UPS_INPUT_ST, vol_c, DT_CONV_VA_UINT32, 10),
    DT_COL(UPS_INPUT_ST, cur_a, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_INPUT_ST, cur_b, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_INPUT_ST, cur_c, DT_CONV_VA_UINT32, 1),
    DT_COL(UPS_INPUT_ST, freq_a, DT_CONV_VA_UINT32, 10),
    DT_COL(UPS_INPUT_ST, freq_b, DT_CONV_VA_UINT32, 10),
    DT_COL(UPS_INPUT_ST, freq_c, DT_CONV_VA_UINT32, 10),
    DT_COL(UPS_INPUT_ST, truepower_a, DT_CONV_VA_UINT32, 1000),
    DT_COL(UPS_INPUT_ST, truepower_b, DT_CONV_VA_UINT32, 1000),
    DT_COL(UPS_INPUT_ST, truepower_c, DT_CONV_VA_UINT32, 1000),
};
const DT_READER_ST s_stUpsInput = DT_READER("db_ups", "db_ups_get_input", 512, DT_KEY_DEV, 0, s_caUpsInputSql, s_stUpsInputCols);

// This is not just a change of conversion: voltages and frequencies take 1 here where
// s_stUpsInputCols has 10, while true power keeps 1000 in both. The two lists fill the same
// struct, so a caller cannot tell from the type which reader produced the numbers.
const DT_COLUMN_ST s_stUpsInputExCols[] = {
    DT_COL(UPS_INPUT_ST, line_bads, DT_CONV_VA, 1),
    DT_COL(UPS_INPUT_ST, num_line, DT_CONV_VA, 1),
    DT_COL(UPS_INPUT_ST, vol_a, DT_CONV_VA, 1),
    DT_COL(UPS_INPUT_ST, vol_b, DT_CONV_VA, 1),
    DT_COL(UPS_INPUT_ST, vol_c, DT_CONV_VA, 1),
    DT_COL(UPS_INPUT_ST, cur_a, DT_CONV_VA, 1),
    DT_COL(UPS_INPUT_ST, cur_b, DT_CONV_VA, 1),
    DT_COL(UPS_INPUT_ST, cur_c, DT_CONV_VA, 1),
    DT_COL(UPS_INPUT_ST, freq_a, DT_CONV_VA, 1),
    DT_COL(UPS_INPUT_ST, freq_b, DT_CONV_VA, 1),
    DT_COL(UPS_INPUT_ST, freq_c, DT_CONV_VA, 1),
    DT_COL(UPS_INPUT_ST, truepower_a, DT_CONV_VA, 1000),
    DT_COL(UPS_INPUT_ST, truepower_b, DT_CONV_VA, 1000),
    DT_COL(UPS_INPUT_ST, truepower_c, DT_CONV_VA, 1000),
};
const DT_READER_ST s_stUpsInputEx = DT_READER("db_ups", "db_ups_get_input_ex", 512, DT_KEY_DEV, 0, s_caUpsInputSql, s_stUpsInputExCols);

// Column and field names differ here, so position alone links them. The sixth selected column,
// out_vol_a, lands in stOutput.vol_a, and the sixteenth, bat_vol, lands in stBattery.vol_f. Output
// voltages take 10, but input, bypass and battery voltages take 1. Fields of the nested blocks
// that have no entry, such as the currents, are not read by this query.
const DT_COLUMN_ST s_stUpsDataCols[] = {
    DT_COL(UPS_DATA_ST, stInput.num_line, DT_CONV_VA, 1),
    DT_COL(UPS_DATA_ST, stInput.vol_a, DT_CONV_VA, 1),
    DT_COL(UPS_DATA_ST, stInput.vol_b, DT_CONV_VA, 1),
    DT_COL(UPS_DATA_ST, stInput.vol_c, DT_CONV_VA, 1),
    DT_COL(UPS_DATA_ST, stOutput.output_source, DT_CONV_VA, 1),
    DT_COL(UPS_DATA_ST, stOutput.vol_a, DT_CONV_VA, 10),
    DT_COL(UPS_DATA_ST, stOutput.vol_b, DT_CONV_VA, 10),
    DT_COL(UPS_DATA_ST, stOutput.vol_c, DT_CONV_VA, 10),
    DT_COL(UPS_DATA_ST, stOutput.load_a, DT_CONV_VA, 1),
    DT_COL(UPS_DATA_ST, stOutput.load_b, DT_CONV_VA, 1),
    DT_COL(UPS_DATA_ST, stOutput.load_c, DT_CONV_VA, 1),
    DT_COL(UPS_DATA_ST, stBypass.vol_a, DT_CONV_VA, 1),
    DT_COL(UPS_DATA_ST, stBypass.vol_b, DT_CONV_VA, 1),
    DT_COL(UPS_DATA_ST, stBypass.vol_c, DT_CONV_VA, 1),
    DT_COL(UPS_DATA_ST, stBattery.temp_f, DT_CONV_VA, 1),
    DT_COL(UPS_DATA_ST, stBattery.vol_f, DT_CONV_VA, 1),
};
const DT_READER_ST s_stUpsData = DT_READER("db_ups", "db_ups_get_data", 512, DT_KEY_DEV, 0, s_caUpsDataSql, s_stUpsDataCols);

// All 27 flags use the status conversion and must stay aligned with the long SELECT. If the
// sixteenth entry, fan_fail, were dropped here alone, its value would go to fuse_fail and every
// later flag would shift by one as well.
const DT_COLUMN_ST s_stUpsAlarmCols[] = {
    DT_COL(UPS_ALARM_ST, batt_bad, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, on_batt, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, low_batt, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, depleted_batt, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, temp_bad, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, input_bad, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, output_bad, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, output_overload, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, on_bypass, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, bypass_bad, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, outoff_as_req, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, upsoff_as_req, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, charger_fail, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, ups_output_off, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, ups_sys_off, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, fan_fail, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, fuse_fail, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, general_fault, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, diag_test_fail, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, comm_lost, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, await_power, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, shut_pending, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, shut_imminent, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, test_in_prog, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, refc_fail, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, inve_fail, DT_CONV_STATUS, 0),
    DT_COL(UPS_ALARM_ST, upsoff, DT_CONV_STATUS, 0),
};
const DT_READER_ST s_stUpsAlarm = DT_READER("db_ups", "db_ups_get_alarm", 512, DT_KEY_DEV, 0, s_caUpsAlarmSql, s_stUpsAlarmCols);

// The first nine columns are numbers and the last two are text. The on and off timestamps are kept
// as strings, so any date arithmetic is left to the caller.
const DT_COLUMN_ST s_stUpsSelfCols[] = {
    DT_COL(UPS_SELF_ST, rectifier_run, DT_CONV_VA, 1),
    DT_COL(UPS_SELF_ST, inverter_run, DT_CONV_VA, 1),
    DT_COL(UPS_SELF_ST, batt_charge, DT_CONV_VA, 1),
    DT_COL(UPS_SELF_ST, batt_float, DT_CONV_VA, 1),
    DT_COL(UPS_SELF_ST, batt_switch, DT_CONV_VA, 1),
    DT_COL(UPS_SELF_ST, input_switch, DT_CONV_VA, 1),
    DT_COL(UPS_SELF_ST, output_switch, DT_CONV_VA, 1),
    DT_COL(UPS_SELF_ST, bypass_switch, DT_CONV_VA, 1),
    DT_COL(UPS_SELF_ST, ups_type, DT_CONV_VA, 1),
    DT_COL(UPS_SELF_ST, upsOnTimestamp, DT_CONV_CP_STRING, 0),
    DT_COL(UPS_SELF_ST, upsOffTimestamp, DT_CONV_CP_STRING, 0),
};
const DT_READER_ST s_stUpsSelf = DT_READER("db_ups", "db_ups_get_self", 512, DT_KEY_DEV, 0, s_caUpsSelfSql, s_stUpsSelfCols);

// Seven numeric settings come first, followed by the battery start and expiry values, which stay
// text like the timestamps in s_stUpsSelfCols.
const DT_COLUMN_ST s_stUpsManagerCols[] = {
    DT_COL(UPS_MANAGER_ST, batt_num, DT_CONV_VA, 1),
    DT_COL(UPS_MANAGER_ST, batt_group_num, DT_CONV_VA, 1),
    DT_COL(UPS_MANAGER_ST, batt_vol, DT_CONV_VA, 1),
    DT_COL(UPS_MANAGER_ST, up_load, DT_CONV_VA, 1),
    DT_COL(UPS_MANAGER_ST, parallel_addr, DT_CONV_VA, 1),
    DT_COL(UPS_MANAGER_ST, is_nxl_bypass, DT_CONV_VA, 1),
    DT_COL(UPS_MANAGER_ST, up_temp, DT_CONV_VA, 1),
    DT_COL(UPS_MANAGER_ST, batt_start, DT_CONV_CP_STRING, 0),
    DT_COL(UPS_MANAGER_ST, batt_expire, DT_CONV_CP_STRING, 0),
};
const DT_READER_ST s_stUpsManager = DT_READER("db_ups", "db_ups_get_manager", 512, DT_KEY_DEV, 0, s_caUpsManagerSql, s_stUpsManagerCols);

}  // namespace

// The descriptor carries the field layout, so the type of out must be the struct named in its
// DT_COL entries. The same pairing holds for each getter below.
DT_API int db_ups_get_config(UPS_CONFIG_ST *out, int dev_index) { return dt_read_row(&s_stUpsConfig, out, dev_index, 0); }

DT_API int db_ups_get_bypass(UPS_BYPASS_ST *out, int dev_index) { return dt_read_row(&s_stUpsBypass, out, dev_index, 0); }

DT_API int db_ups_get_output(UPS_OUTPUT_ST *out, int dev_index) { return dt_read_row(&s_stUpsOutput, out, dev_index, 0); }

// Reads the same row as db_ups_get_output, but through the DT_CONV_VA list.
DT_API int db_ups_get_output_design_by_snmp(UPS_OUTPUT_ST *out, int dev_index) { return dt_read_row(&s_stUpsOutputDesignBySnmp, out, dev_index, 0); }

DT_API int db_ups_get_batt(UPS_BATTERY_ST *out, int dev_index) { return dt_read_row(&s_stUpsBatt, out, dev_index, 0); }

DT_API int db_ups_get_ident(UPS_IDENT_ST *out, int dev_index) { return dt_read_row(&s_stUpsIdent, out, dev_index, 0); }

DT_API int db_ups_get_input(UPS_INPUT_ST *out, int dev_index) { return dt_read_row(&s_stUpsInput, out, dev_index, 0); }

// Reads the same row as db_ups_get_input, yet its voltages and frequencies are converted with a
// different factor, so results of the two must not be mixed or compared directly.
DT_API int db_ups_get_input_ex(UPS_INPUT_ST *out, int dev_index) { return dt_read_row(&s_stUpsInputEx, out, dev_index, 0); }

// Gives a summary of several blocks in one query, from d_real_ups_data rather than from the
// per-block tables. Its values therefore come from a different row than those of the block
// getters, and use their own factors.
DT_API int db_ups_get_data(UPS_DATA_ST *out, int dev_index) { return dt_read_row(&s_stUpsData, out, dev_index, 0); }

DT_API int db_ups_get_alarm(UPS_ALARM_ST *out, int dev_index) { return dt_read_row(&s_stUpsAlarm, out, dev_index, 0); }

DT_API int db_ups_get_self(UPS_SELF_ST *out, int dev_index) { return dt_read_row(&s_stUpsSelf, out, dev_index, 0); }

// The result comes from the configuration table, so it can be present or absent independently of
// the d_real_ rows the other getters read.
DT_API int db_ups_get_manager(UPS_MANAGER_ST *out, int dev_index) { return dt_read_row(&s_stUpsManager, out, dev_index, 0); }
