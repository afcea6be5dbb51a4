// Readers of an HVDC power system: its values from d_real_hvdc_data and the status record
// computed by the loading process.
#include <string.h>

#include "cabinetcfg.h"
#include "devtables.h"
#include "qx_log.h"
#include "row_reader.h"

namespace {

// The 25 selected names stand in the same order as the 25 entries of s_stHvdcDataCols; add, drop
// or move a column in both places together. The runs of blanks inside the literals mean nothing to
// SQL.
const char s_caHvdcDataSql[] =
    "SELECT ac_volt_A,ac_volt_B,ac_volt_C,ac_curr_A,ac_curr_B,ac_curr_C,total_volt,input_freq,total_app_power,"
    "total_act_power,        power_factor_A,power_factor_B,power_factor_C,act_power_A,act_power_B,act_power_C,"
    "app_power_A,app_power_B,app_power_C,        load_total_curr,posi_resis,nega_resis,batt_temp,batt_left_time,"
    "batt_left_cap FROM d_real_hvdc_data WHERE dev_index=%d limit 1";

// The scales differ within a group (ac_volt_A, act_power_A); they are the stored ones.
const DT_COLUMN_ST s_stHvdcDataCols[] = {
    DT_COL(HVDC_DATA_ST, ac_volt_A, DT_CONV_VA, 1),
    DT_COL(HVDC_DATA_ST, ac_volt_B, DT_CONV_VA, 10),
    DT_COL(HVDC_DATA_ST, ac_volt_C, DT_CONV_VA, 10),
    DT_COL(HVDC_DATA_ST, ac_curr_A, DT_CONV_VA, 10),
    DT_COL(HVDC_DATA_ST, ac_curr_B, DT_CONV_VA, 10),
    DT_COL(HVDC_DATA_ST, ac_curr_C, DT_CONV_VA, 10),
    DT_COL(HVDC_DATA_ST, total_volt, DT_CONV_VA, 10),
    DT_COL(HVDC_DATA_ST, input_freq, DT_CONV_VA, 10),
    DT_COL(HVDC_DATA_ST, total_app_power, DT_CONV_VA, 10),
    DT_COL(HVDC_DATA_ST, total_act_power, DT_CONV_VA, 10),
    DT_COL(HVDC_DATA_ST, power_factor_A, DT_CONV_VA, 10),
    DT_COL(HVDC_DATA_ST, power_factor_B, DT_CONV_VA, 10),
    DT_COL(HVDC_DATA_ST, power_factor_C, DT_CONV_VA, 10),
    DT_COL(HVDC_DATA_ST, act_power_A, DT_CONV_VA, 10),
    DT_COL(HVDC_DATA_ST, act_power_B, DT_CONV_VA, 100),
    DT_COL(HVDC_DATA_ST, act_power_C, DT_CONV_VA, 100),
    DT_COL(HVDC_DATA_ST, app_power_A, DT_CONV_VA, 100),
    DT_COL(HVDC_DATA_ST, app_power_B, DT_CONV_VA, 100),
    DT_COL(HVDC_DATA_ST, app_power_C, DT_CONV_VA, 100),
    DT_COL(HVDC_DATA_ST, load_total_curr, DT_CONV_VA, 100),
    DT_COL(HVDC_DATA_ST, posi_resis, DT_CONV_VA, 100),
    DT_COL(HVDC_DATA_ST, nega_resis, DT_CONV_VA, 100),
    DT_COL(HVDC_DATA_ST, batt_temp, DT_CONV_VA, 100),
    DT_COL(HVDC_DATA_ST, batt_left_time, DT_CONV_VA, 10),
    DT_COL(HVDC_DATA_ST, batt_left_cap, DT_CONV_VA, 10),
};

const DT_READER_ST s_stHvdcData =
    DT_READER("db_hvdc", "db_hvdc_get_data", 1024, DT_KEY_DEV, 0, s_caHvdcDataSql, s_stHvdcDataCols);

// The 7 is the length of "db_hvdc" without its NUL, so it has to change together with the name.
#define HVDC_LOG_ERROR(...) QX_LOG_CAT_MOD(zlog_cat, "db_hvdc", 7, QX_LOG_ERROR, __VA_ARGS__)

}  // namespace

DT_API int db_hvdc_get_data(HVDC_DATA_ST *out, int dev_index) { return dt_read_row(&s_stHvdcData, out, dev_index, 0); }

DT_API int db_hvdc_get_status(HVDC_STATUS_ST *out, int dev_index) {
    if (!out) {
        HVDC_LOG_ERROR("failed! val is NULL");
        return DT_RC_NULL;
    }
    // Accepts 1 to 32 with one comparison. An index of 0 or below wraps to a huge unsigned number
    // and fails too: 0 becomes 4294967295, and 33 becomes 32, which is above 31.
    if ((unsigned)dev_index - 1u > 31u) {
        HVDC_LOG_ERROR("failed! ret = 0x%x", (unsigned)DT_RC_NULL);
        // A bad index returns the same code as a null pointer, so only the log text tells the two
        // apart. The caller's record is not written in either case.
        return DT_RC_NULL;
    }
    // Zeroed first: a component that produces nothing must not hand out stack bytes.
    uint8_t status[HVDC_STATUS_SIZE];
    memset(status, 0, sizeof status);
    // The call takes the device number in both forms, from 1 and from 0: device 5 is passed as 5
    // and 4.
    get_hvdc_status_judge(status, dev_index, dev_index - 1);
    // The caller's record must hold at least HVDC_STATUS_SIZE bytes. If the call above wrote
    // nothing, the caller gets an all-zero record together with DT_RC_OK.
    memcpy(out, status, HVDC_STATUS_SIZE);
    return DT_RC_OK;
}
