// Reader of d_real_relay_data.
#include "devtables.h"
#include "row_reader.h"

namespace {

// The getter reads one device's relay state by handing a constant descriptor to dt_read_row, whose
// result it returns. The column list must keep the order of the SELECT.
const char s_caRelayDataSql[] =
    "SELECT status_f,link_status FROM d_real_relay_data WHERE dev_index=%d limit 1";

const DT_COLUMN_ST s_stRelayDataCols[] = {
    DT_COL(RELAY_DATA_ST, status_f, DT_CONV_ATOI, 0),
    DT_COL(RELAY_DATA_ST, link_status, DT_CONV_ATOI, 0),
};
const DT_READER_ST s_stRelayData = DT_READER("db_relay", "db_relay_get_data", 512, DT_KEY_DEV, 0, s_caRelayDataSql, s_stRelayDataCols);

}  // namespace

DT_API int db_relay_get_data(RELAY_DATA_ST *out, int dev_index) { return dt_read_row(&s_stRelayData, out, dev_index, 0); }
