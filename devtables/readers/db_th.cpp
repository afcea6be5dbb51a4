// Readers of the temperature-and-humidity tables.
#include "devtables.h"
#include "row_reader.h"

namespace {

// Two getters, one for measurements and one for status flags, each pass their own descriptor and
// the device index to dt_read_row and return its result. Both column lists follow their SELECT
// order.
const char s_caThDataSql[] =
    "SELECT temp_f,humi_f FROM d_real_th_data WHERE dev_index=%d limit 1";

const char s_caThStatusSql[] =
    "SELECT link_status,over_temp,low_temp,over_humi,"
    "low_humi FROM d_real_th_status WHERE dev_index=%d limit 1";

// The signed conversion matters for temp_f, which can fall below zero.
const DT_COLUMN_ST s_stThDataCols[] = {
    DT_COL(TH_DATA_ST, temp_f, DT_CONV_VA_INT32, 1),
    DT_COL(TH_DATA_ST, humi_f, DT_CONV_VA_INT32, 1),
};
const DT_READER_ST s_stThData = DT_READER("db_th", "db_th_get_data", 512, DT_KEY_DEV, 0, s_caThDataSql, s_stThDataCols);

// The four limit flags pair temperature first, then humidity, with over before low. Swapping two
// entries without the query would exchange their alarms.
const DT_COLUMN_ST s_stThStatusCols[] = {
    DT_COL(TH_STATUS_ST, link_status, DT_CONV_ATOI, 0),
    DT_COL(TH_STATUS_ST, over_temp, DT_CONV_ATOI, 0),
    DT_COL(TH_STATUS_ST, low_temp, DT_CONV_ATOI, 0),
    DT_COL(TH_STATUS_ST, over_humi, DT_CONV_ATOI, 0),
    DT_COL(TH_STATUS_ST, low_humi, DT_CONV_ATOI, 0),
};
const DT_READER_ST s_stThStatus = DT_READER("db_th", "db_th_get_status", 512, DT_KEY_DEV, 0, s_caThStatusSql, s_stThStatusCols);

}  // namespace

DT_API int db_th_get_data(TH_DATA_ST *out, int dev_index) { return dt_read_row(&s_stThData, out, dev_index, 0); }

DT_API int db_th_get_status(TH_STATUS_ST *out, int dev_index) { return dt_read_row(&s_stThStatus, out, dev_index, 0); }
