// Readers of the PDU tables.
#include "devtables.h"
#include "row_reader.h"

namespace {

// Each PDU getter passes a constant descriptor, which joins a query, a column list and a device
// key, to dt_read_row and returns that call's result unchanged. Entries in a column list stand in
// SELECT order, so a column added to a query needs its DT_COL at the same position.
const char s_caPduDataSql[] =
    "SELECT unit_num,vol_f,power_f,energy_f FROM d_real_pdu_data WHERE dev_index=%d limit 1";

const char s_caPduStatusSql[] =
    "SELECT link_status,env_status FROM d_real_pdu_status WHERE dev_index=%d limit 1";

const DT_COLUMN_ST s_stPduDataCols[] = {
    DT_COL(PDU_DATA_ST, unit_num, DT_CONV_VA_INT32, 1),
    DT_COL(PDU_DATA_ST, vol_f, DT_CONV_VA_INT32, 1),
    DT_COL(PDU_DATA_ST, power_f, DT_CONV_VA_INT32, 1),
    DT_COL(PDU_DATA_ST, energy_f, DT_CONV_VA_INT32, 1),
};
const DT_READER_ST s_stPduData = DT_READER("db_pdu", "db_pdu_get_data", 512, DT_KEY_DEV, 0, s_caPduDataSql, s_stPduDataCols);

// Both status columns use the atoi conversion with 0 as the last argument, unlike the
// measurements, which use DT_CONV_VA_INT32 with 1.
const DT_COLUMN_ST s_stPduStatusCols[] = {
    DT_COL(PDU_STATUS_ST, link_status, DT_CONV_ATOI, 0),
    DT_COL(PDU_STATUS_ST, env_status, DT_CONV_ATOI, 0),
};
const DT_READER_ST s_stPduStatus = DT_READER("db_pdu", "db_pdu_get_status", 512, DT_KEY_DEV, 0, s_caPduStatusSql, s_stPduStatusCols);

}  // namespace

DT_API int db_pdu_get_data(PDU_DATA_ST *out, int dev_index) { return dt_read_row(&s_stPduData, out, dev_index, 0); }

DT_API int db_pdu_get_status(PDU_STATUS_ST *out, int dev_index) { return dt_read_row(&s_stPduStatus, out, dev_index, 0); }
