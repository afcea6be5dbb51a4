// Readers of the battery-management and battery configuration tables, and the system TCP port.
#include "devtables.h"
#include "row_reader.h"

namespace {

// Reads the one row with id 1 and has no placeholder, which is why its reader uses DT_KEY_NONE.
const char s_caSysPortSql[] =
    "SELECT tcp_port FROM c_sys_conf WHERE id=1 limit 1";

// Two readers share this text, each with its own column table. Values are matched to fields by
// position, so adding, dropping or moving one of the 25 columns means editing both tables in the
// same way. The runs of blanks inside the literal have no meaning in SQL.
const char s_caBmsDataSql[] =
    "SELECT vol_f,capa_f,cur_f,temp_f,        uiWorkStatus,uiBattStatus,uiMaxVoltBat,"
    "uiMaxVolt,uiMaxResisBat,        uiMaxResis,uiMaxCapacityBat,uiMaxCapacity,uiMaxTempBat,"
    "uiMaxTemp,        uiMinVoltBat,uiMinVolt,uiMinResisBat,uiMinResis,uiMinCapacityBat,"
    "        uiMinCapacity,uiMinTempBat,uiMinTemp,uiRemaintime,usCellNum,"
    "time_f FROM d_real_bms_data WHERE dev_index=%d limit 1";

// Takes two keys, the device first and the cell's sub_index second, in the order in which the cell
// functions pass them to dt_read_row.
const char s_caBmsCellDataSql[] =
    "SELECT vol_f,res_f,cap_f,"
    "temp_f FROM d_real_bms_cell WHERE dev_index=%d and sub_index=%d limit 1";

// "limit 1" without an ORDER BY means that, should a device have several rows, the server decides
// which one is returned. The same holds for the other statements keyed by dev_index.
const char s_caBmsStatusSql[] =
    "SELECT link_status,up_temp_fail,low_temp_fail,high_total_vol_fail,"
    "        low_total_vol_fail,charge_cur_fail,discharge_cur_fail,"
    "capacitylow        FROM d_real_bms_status WHERE dev_index=%d limit 1";

// Shares the two-key form of the cell data statement, so its reader must use DT_KEY_DEV_SUB as
// well; with DT_KEY_DEV the second placeholder would have no key declared for it.
const char s_caBmsCellStatusSql[] =
    "SELECT link_status,ucsVoltHigh,ucsVoltLow,ucsTempHighStatus,        ucsLowTempStatus,"
    "ucsResisStat,ucsVoltUnbal,"
    "ucsCapacityLow        FROM d_real_bms_cell_status WHERE dev_index=%d and sub_index=%d limit 1";

const char s_caBmsConfigSql[] =
    "SELECT group_num FROM c_bms_conf WHERE dev_index=%d limit 1";

const char s_caBattConfigSql[] =
    "SELECT cell_num,ups_index FROM c_batt_conf WHERE dev_index=%d  limit 1";

// The caller hands in a bare int, so the column is placed at offset 0 with the size of an int
// instead of through a struct member.
const DT_COLUMN_ST s_stSysPortCols[] = {
    DT_COL_AT(0, sizeof(int), DT_CONV_ATOI, 0),  // tcp_port
};
// Passes 0 where the other readers in these tables pass DT_QUIET_NO_DATA, so a missing system row
// is not covered by that option.
const DT_READER_ST s_stSysPort = DT_READER("db_bms", "db_sys_get_port", 512, DT_KEY_NONE, 0, s_caSysPortSql, s_stSysPortCols);

// Each entry gives the target field, the conversion and that conversion's argument. The integer
// kinds are chosen column by column: cur_f uses a signed 32-bit kind and vol_f and temp_f signed
// 16-bit ones, while capa_f is unsigned 32-bit. The argument is the column's scale, for example 10
// for vol_f and 100 for uiMaxCapacity. Changing a scale changes the unit that callers of
// db_bms_get_data see.
const DT_COLUMN_ST s_stBmsDataCols[] = {
    DT_COL(BMS_DATA_ST, vol_f, DT_CONV_VA_INT16, 10),
    DT_COL(BMS_DATA_ST, capa_f, DT_CONV_VA_UINT32, 1),
    DT_COL(BMS_DATA_ST, cur_f, DT_CONV_VA_INT32, 1),
    DT_COL(BMS_DATA_ST, temp_f, DT_CONV_VA_INT16, 10),
    DT_COL(BMS_DATA_ST, uiWorkStatus, DT_CONV_VA_UINT16, 1),
    DT_COL(BMS_DATA_ST, uiBattStatus, DT_CONV_VA_UINT16, 1),
    DT_COL(BMS_DATA_ST, uiMaxVoltBat, DT_CONV_VA_UINT16, 1),
    DT_COL(BMS_DATA_ST, uiMaxVolt, DT_CONV_VA_UINT16, 10),
    DT_COL(BMS_DATA_ST, uiMaxResisBat, DT_CONV_VA_UINT16, 1),
    DT_COL(BMS_DATA_ST, uiMaxResis, DT_CONV_VA_UINT16, 1),
    DT_COL(BMS_DATA_ST, uiMaxCapacityBat, DT_CONV_VA_UINT16, 1),
    DT_COL(BMS_DATA_ST, uiMaxCapacity, DT_CONV_VA_UINT16, 100),
    DT_COL(BMS_DATA_ST, uiMaxTempBat, DT_CONV_VA_UINT16, 1),
    DT_COL(BMS_DATA_ST, uiMaxTemp, DT_CONV_VA_INT16, 1),
    DT_COL(BMS_DATA_ST, uiMinVoltBat, DT_CONV_VA_UINT16, 1),
    DT_COL(BMS_DATA_ST, uiMinVolt, DT_CONV_VA_UINT16, 10),
    DT_COL(BMS_DATA_ST, uiMinResisBat, DT_CONV_VA_UINT16, 1),
    DT_COL(BMS_DATA_ST, uiMinResis, DT_CONV_VA_UINT16, 1),
    DT_COL(BMS_DATA_ST, uiMinCapacityBat, DT_CONV_VA_UINT16, 1),
    DT_COL(BMS_DATA_ST, uiMinCapacity, DT_CONV_VA_UINT16, 100),
    DT_COL(BMS_DATA_ST, uiMinTempBat, DT_CONV_VA_UINT16, 1),
    DT_COL(BMS_DATA_ST, uiMinTemp, DT_CONV_VA_INT16, 10),
    DT_COL(BMS_DATA_ST, uiRemaintime, DT_CONV_VA_UINT16, 1),
    DT_COL(BMS_DATA_ST, usCellNum, DT_CONV_VA_UINT16, 1),
    DT_COL(BMS_DATA_ST, time_f, DT_CONV_CP_SPECIFIC, 32),
};
// The name given here equals the public function that uses the reader; keep the two the same when
// renaming, since the string is not tied to the function by the compiler.
const DT_READER_ST s_stBmsData = DT_READER("db_bms", "db_bms_get_data", 512, DT_KEY_DEV, DT_QUIET_NO_DATA, s_caBmsDataSql, s_stBmsDataCols);

// Lists the same fields in the same order as the table above, because both serve one statement.
// The difference is that the numeric columns go through the general DT_CONV_VA kind instead of
// kinds with a stated width and sign. The two results should therefore not be assumed to be
// interchangeable.
const DT_COLUMN_ST s_stBmsDataDesignByTcpmodbusCols[] = {
    DT_COL(BMS_DATA_ST, vol_f, DT_CONV_VA, 10),
    DT_COL(BMS_DATA_ST, capa_f, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, cur_f, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, temp_f, DT_CONV_VA, 10),
    DT_COL(BMS_DATA_ST, uiWorkStatus, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, uiBattStatus, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, uiMaxVoltBat, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, uiMaxVolt, DT_CONV_VA, 10),
    DT_COL(BMS_DATA_ST, uiMaxResisBat, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, uiMaxResis, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, uiMaxCapacityBat, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, uiMaxCapacity, DT_CONV_VA, 100),
    DT_COL(BMS_DATA_ST, uiMaxTempBat, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, uiMaxTemp, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, uiMinVoltBat, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, uiMinVolt, DT_CONV_VA, 10),
    DT_COL(BMS_DATA_ST, uiMinResisBat, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, uiMinResis, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, uiMinCapacityBat, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, uiMinCapacity, DT_CONV_VA, 100),
    DT_COL(BMS_DATA_ST, uiMinTempBat, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, uiMinTemp, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, uiRemaintime, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, usCellNum, DT_CONV_VA, 1),
    DT_COL(BMS_DATA_ST, time_f, DT_CONV_CP_SPECIFIC, 32),
};
const DT_READER_ST s_stBmsDataDesignByTcpmodbus = DT_READER("db_bms", "db_bms_get_data_design_by_tcpmodbus", 512, DT_KEY_DEV, DT_QUIET_NO_DATA, s_caBmsDataSql, s_stBmsDataDesignByTcpmodbusCols);

// Voltage and resistance pass with scale 1, capacity with 100 and temperature with 10. Only the
// temperature uses a signed 16-bit conversion, which is the single point where this table and the
// "ex" table differ.
const DT_COLUMN_ST s_stBmsCellDataCols[] = {
    DT_COL(BMS_CELL_DATA_ST, vol_f, DT_CONV_VA, 1),
    DT_COL(BMS_CELL_DATA_ST, res_f, DT_CONV_VA, 1),
    DT_COL(BMS_CELL_DATA_ST, cap_f, DT_CONV_VA, 100),
    DT_COL(BMS_CELL_DATA_ST, temp_f, DT_CONV_VA_INT16, 10),
};
const DT_READER_ST s_stBmsCellData = DT_READER("db_bms", "db_bms_cell_get_data", 512, DT_KEY_DEV_SUB, DT_QUIET_NO_DATA, s_caBmsCellDataSql, s_stBmsCellDataCols);

// Same statement, fields and scales as the plain cell table, with temp_f converted by DT_CONV_VA
// instead of DT_CONV_VA_INT16. A new cell column has to be added to the statement and to both
// tables.
const DT_COLUMN_ST s_stBmsCellDataExCols[] = {
    DT_COL(BMS_CELL_DATA_ST, vol_f, DT_CONV_VA, 1),
    DT_COL(BMS_CELL_DATA_ST, res_f, DT_CONV_VA, 1),
    DT_COL(BMS_CELL_DATA_ST, cap_f, DT_CONV_VA, 100),
    DT_COL(BMS_CELL_DATA_ST, temp_f, DT_CONV_VA, 10),
};
const DT_READER_ST s_stBmsCellDataEx = DT_READER("db_bms", "db_bms_cell_get_data_ex", 512, DT_KEY_DEV_SUB, DT_QUIET_NO_DATA, s_caBmsCellDataSql, s_stBmsCellDataExCols);

// Status columns are read as plain integers with no scale, hence the 0 argument. The order follows
// the status statement, from link_status to capacitylow; swapping two entries would still compile
// and would report one alarm as another.
const DT_COLUMN_ST s_stBmsStatusCols[] = {
    DT_COL(BMS_STATUS_ST, link_status, DT_CONV_ATOI, 0),
    DT_COL(BMS_STATUS_ST, up_temp_fail, DT_CONV_ATOI, 0),
    DT_COL(BMS_STATUS_ST, low_temp_fail, DT_CONV_ATOI, 0),
    DT_COL(BMS_STATUS_ST, high_total_vol_fail, DT_CONV_ATOI, 0),
    DT_COL(BMS_STATUS_ST, low_total_vol_fail, DT_CONV_ATOI, 0),
    DT_COL(BMS_STATUS_ST, charge_cur_fail, DT_CONV_ATOI, 0),
    DT_COL(BMS_STATUS_ST, discharge_cur_fail, DT_CONV_ATOI, 0),
    DT_COL(BMS_STATUS_ST, capacitylow, DT_CONV_ATOI, 0),
};
const DT_READER_ST s_stBmsStatus = DT_READER("db_bms", "db_bms_get_status", 512, DT_KEY_DEV, DT_QUIET_NO_DATA, s_caBmsStatusSql, s_stBmsStatusCols);

// Eight entries for the eight selected columns. The high-temperature field precedes the
// low-temperature one, as in the statement, although their names are built differently.
const DT_COLUMN_ST s_stBmsCellStatusCols[] = {
    DT_COL(BMS_CELL_STATUS_ST, link_status, DT_CONV_ATOI, 0),
    DT_COL(BMS_CELL_STATUS_ST, ucsVoltHigh, DT_CONV_ATOI, 0),
    DT_COL(BMS_CELL_STATUS_ST, ucsVoltLow, DT_CONV_ATOI, 0),
    DT_COL(BMS_CELL_STATUS_ST, ucsTempHighStatus, DT_CONV_ATOI, 0),
    DT_COL(BMS_CELL_STATUS_ST, ucsLowTempStatus, DT_CONV_ATOI, 0),
    DT_COL(BMS_CELL_STATUS_ST, ucsResisStat, DT_CONV_ATOI, 0),
    DT_COL(BMS_CELL_STATUS_ST, ucsVoltUnbal, DT_CONV_ATOI, 0),
    DT_COL(BMS_CELL_STATUS_ST, ucsCapacityLow, DT_CONV_ATOI, 0),
};
const DT_READER_ST s_stBmsCellStatus = DT_READER("db_bms", "db_bms_cell_get_status", 512, DT_KEY_DEV_SUB, DT_QUIET_NO_DATA, s_caBmsCellStatusSql, s_stBmsCellStatusCols);

// One column with scale 1, so group_num is taken over as it is stored.
const DT_COLUMN_ST s_stBmsConfigCols[] = {
    DT_COL(BMS_CONF_ST, group_num, DT_CONV_VA, 1),
};
const DT_READER_ST s_stBmsConfig = DT_READER("db_bms", "db_bms_get_config", 512, DT_KEY_DEV, DT_QUIET_NO_DATA, s_caBmsConfigSql, s_stBmsConfigCols);

// Both values use the unsigned 16-bit conversion with scale 1, so the fields suit counts and
// indexes from 0 to 65535.
const DT_COLUMN_ST s_stBattConfigCols[] = {
    DT_COL(BATT_CONF_ST, cell_num, DT_CONV_VA_UINT16, 1),
    DT_COL(BATT_CONF_ST, ups_index, DT_CONV_VA_UINT16, 1),
};
const DT_READER_ST s_stBattConfig = DT_READER("db_bms", "db_batt_get_config", 512, DT_KEY_DEV, DT_QUIET_NO_DATA, s_caBattConfigSql, s_stBattConfigCols);

}  // namespace

// There is no key to fill in, so both key arguments are 0. The result code of dt_read_row goes
// back to the caller unchanged, here and in the functions below.
DT_API int db_sys_get_port(int *port) { return dt_read_row(&s_stSysPort, port, 0, 0); }

// Device-level reads pass 0 as the second key, because their statements hold one placeholder.
DT_API int db_bms_get_data(BMS_DATA_ST *out, int dev_index) { return dt_read_row(&s_stBmsData, out, dev_index, 0); }

// Reads the same row as db_bms_get_data into the same struct type, and only the column table
// differs. Callers pick the variant by the number conversion they expect, not by the data source.
DT_API int db_bms_get_data_design_by_tcpmodbus(BMS_DATA_ST *out, int dev_index) { return dt_read_row(&s_stBmsDataDesignByTcpmodbus, out, dev_index, 0); }

// dev_index selects the battery system and sub_index the cell within it. Both are plain ints, so
// exchanging them compiles and simply queries another row.
DT_API int db_bms_cell_get_data(BMS_CELL_DATA_ST *out, int dev_index, int sub_index) { return dt_read_row(&s_stBmsCellData, out, dev_index, sub_index); }

DT_API int db_bms_cell_get_data_ex(BMS_CELL_DATA_ST *out, int dev_index, int sub_index) { return dt_read_row(&s_stBmsCellDataEx, out, dev_index, sub_index); }

DT_API int db_bms_get_status(BMS_STATUS_ST *out, int dev_index) { return dt_read_row(&s_stBmsStatus, out, dev_index, 0); }

DT_API int db_bms_cell_get_status(BMS_CELL_STATUS_ST *out, int dev_index, int sub_index) { return dt_read_row(&s_stBmsCellStatus, out, dev_index, sub_index); }

DT_API int db_bms_get_config(BMS_CONF_ST *out, int dev_index) { return dt_read_row(&s_stBmsConfig, out, dev_index, 0); }

// Works on c_batt_conf, a table separate from the c_bms_conf one behind db_bms_get_config, so the
// same dev_index need not have a row in both.
DT_API int db_batt_get_config(BATT_CONF_ST *out, int dev_index) { return dt_read_row(&s_stBattConfig, out, dev_index, 0); }
