// Readers of d_real_pue_data: the row with the highest id.
#include "devtables.h"
#include "row_reader.h"

namespace {

// The getters read one row of PUE totals through dt_read_row. Two of them share this unfiltered
// query and differ in the conversion of its columns, while the third narrows the search to one
// region.
const char s_caPueDataSql[] =
    "SELECT it_all,total_all,uiLoadRate FROM d_real_pue_data order by id desc limit 1 ";

// The region filter applies before the sort. With id 7 in region 2 and id 8 in region 1, asking
// for region 2 yields id 7.
const char s_caPueDataExSql[] =
    "SELECT it_all,total_all,"
    "uiLoadRate FROM d_real_pue_data  where region_index=%d order by id desc limit 1 ";

const DT_COLUMN_ST s_stPueDataCols[] = {
    DT_COL(PUE_DATA_ST, it_all, DT_CONV_VA_UINT32, 1),
    DT_COL(PUE_DATA_ST, total_all, DT_CONV_VA_UINT32, 1),
    DT_COL(PUE_DATA_ST, uiLoadRate, DT_CONV_VA_UINT32, 1),
};
const DT_READER_ST s_stPueData = DT_READER("db_pue", "db_pue_get_data", 512, DT_KEY_NONE, DT_QUIET_NO_DATA, s_caPueDataSql, s_stPueDataCols);

// The tcp-modbus and the per-region readers convert the same columns the same way.
const DT_COLUMN_ST s_stPueDataVaCols[] = {
    DT_COL(PUE_DATA_ST, it_all, DT_CONV_VA, 1),
    DT_COL(PUE_DATA_ST, total_all, DT_CONV_VA, 1),
    DT_COL(PUE_DATA_ST, uiLoadRate, DT_CONV_VA, 1),
};
const DT_READER_ST s_stPueDataDesignByTcpmodbus = DT_READER("db_pue", "db_pue_get_data_design_by_tcpmodbus", 512, DT_KEY_NONE, DT_QUIET_NO_DATA, s_caPueDataSql, s_stPueDataVaCols);
// The region number travels in the DT_KEY_DEV slot, and this reader does not set DT_QUIET_NO_DATA
// as the other two do.
const DT_READER_ST s_stPueDataEx = DT_READER("db_pue", "db_pue_get_data_ex", 512, DT_KEY_DEV, 0, s_caPueDataExSql, s_stPueDataVaCols);

}  // namespace

// The query has no placeholder, so the key passed here is a plain 0.
DT_API int db_pue_get_data(PUE_DATA_ST *out) { return dt_read_row(&s_stPueData, out, 0, 0); }

DT_API int db_pue_get_data_design_by_tcpmodbus(PUE_DATA_ST *out) { return dt_read_row(&s_stPueDataDesignByTcpmodbus, out, 0, 0); }

DT_API int db_pue_get_data_ex(PUE_DATA_ST *out, int region_index) { return dt_read_row(&s_stPueDataEx, out, region_index, 0); }
