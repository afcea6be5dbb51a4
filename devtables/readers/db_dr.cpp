// Readers of the d_real_dr_* tables (pressure and link status).
#include "devtables.h"
#include "row_reader.h"

namespace {

// The device index fills the one placeholder. Limit 1 caps the result at a single row, and with no
// ORDER BY the database decides which row that is if several match.
const char s_caDrDataSql[] =
    "SELECT pressure FROM d_real_dr_data WHERE dev_index=%d limit 1";

const char s_caDrStatusSql[] =
    "SELECT link_status FROM d_real_dr_status WHERE dev_index=%d limit 1";

const DT_COLUMN_ST s_stDrDataCols[] = {
    DT_COL(DR_DATA_ST, pressure, DT_CONV_VA_INT32, 10),
};
const DT_READER_ST s_stDrData = DT_READER("db_dr", "db_dr_get_data", 512, DT_KEY_DEV, 0, s_caDrDataSql, s_stDrDataCols);

const DT_COLUMN_ST s_stDrStatusCols[] = {
    DT_COL(DR_STATUS_ST, link_status, DT_CONV_VA, 1),
};
const DT_READER_ST s_stDrStatus = DT_READER("db_dr", "db_dr_get_status", 512, DT_KEY_DEV, 0, s_caDrStatusSql, s_stDrStatusCols);

}  // namespace

DT_API int db_dr_get_data(DR_DATA_ST *out, int dev_index) { return dt_read_row(&s_stDrData, out, dev_index, 0); }

// The trailing 0 fills the sub-index argument, which a reader keyed by DT_KEY_DEV alone has no
// placeholder for.
DT_API int db_dr_get_status(DR_STATUS_ST *out, int dev_index) { return dt_read_row(&s_stDrStatus, out, dev_index, 0); }
