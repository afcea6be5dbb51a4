// Reader of d_eguard_status.
#include "devtables.h"
#include "row_reader.h"

namespace {

const char s_caEguardStatusSql[] =
    "SELECT linkStatus FROM d_eguard_status WHERE dev_index=%d limit 1";

// This link status goes through DT_CONV_ATOI with scale 0, while the one in d_real_dr_status uses
// DT_CONV_VA with scale 1, so the two column entries are not interchangeable.
const DT_COLUMN_ST s_stEguardStatusCols[] = {
    DT_COL(EGUARD_STATUS_ST, linkStatus, DT_CONV_ATOI, 0),
};
const DT_READER_ST s_stEguardStatus = DT_READER("db_eguard", "db_eguard_get_status", 512, DT_KEY_DEV, 0, s_caEguardStatusSql, s_stEguardStatusCols);

}  // namespace

DT_API int db_eguard_get_status(EGUARD_STATUS_ST *out, int dev_index) { return dt_read_row(&s_stEguardStatus, out, dev_index, 0); }
