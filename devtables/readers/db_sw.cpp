// Reader of d_real_sw_status.
#include "devtables.h"
#include "row_reader.h"

namespace {

// The getter fetches the two status values of one device through dt_read_row and returns its
// result. Query and column list must change together, in the same order.
const char s_caSwStatusSql[] =
    "SELECT status_f,link_status FROM d_real_sw_status WHERE dev_index=%d limit 1";

const DT_COLUMN_ST s_stSwStatusCols[] = {
    DT_COL(SW_STATUS_ST, status_f, DT_CONV_ATOI, 0),
    DT_COL(SW_STATUS_ST, link_status, DT_CONV_ATOI, 0),
};
const DT_READER_ST s_stSwStatus = DT_READER("db_sw", "db_sw_get_status", 512, DT_KEY_DEV, 0, s_caSwStatusSql, s_stSwStatusCols);

}  // namespace

DT_API int db_sw_get_status(SW_STATUS_ST *out, int dev_index) { return dt_read_row(&s_stSwStatus, out, dev_index, 0); }
