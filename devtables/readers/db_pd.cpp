// Readers of a power-distribution device: its measurements per sub-unit (three variants
// that differ only in converters and scales) and the status records computed by the
// loading process.
#include <string.h>

#include "cabinetcfg.h"
#include "devtables.h"
#include "qx_log.h"
#include "row_reader.h"

namespace {

// All three readers share this statement, so a change to its columns touches every variant. The
// first placeholder takes the device index and the second the sub-index, in the order that the
// public functions pass them on.
const char s_caPdDataSql[] =
    "SELECT num_line,vol_phase_a,vol_phase_b,vol_phase_c,vol_phase_avr,cur_phase_a,        "
    "cur_phase_b,cur_phase_c,cur_phase_avr,vol_line_ab,vol_line_bc,vol_line_ca,vol_line_avr,freq_f,        "
    "active_power_a,active_power_b,active_power_c,reactive_power_a,reactive_power_b,        "
    "reactive_power_c,apprent_power_a,apprent_power_b,apprent_power_c,active_energy,reactive_energy,"
    "inv_act_energy,        inv_react_energy,power_factor_a,power_factor_b,power_factor_c,active_power_3phase,"
    "reactive_power_3phase,apprent_power_3phase,        power_factor_3phase,freq_A,freq_B,freq_C FROM "
    "d_real_pd_data WHERE dev_index=%d and sub_index=%d limit 1";

// The 37 columns with the variant's integer converter, energy scale, float converter
// and its scale, and the scales of the three three-phase powers.
#define PD_DATA_COLS(INT, ENERGY_SCALE, FLT, FLT_SCALE, ACT3, REACT3, APP3)                                       \
    {                                                                                                            \
        DT_COL(PD_DATA_ST, num_line, INT, 1),                                                                    \
        DT_COL(PD_DATA_ST, vol_phase_a, INT, 10), DT_COL(PD_DATA_ST, vol_phase_b, INT, 10),                      \
        DT_COL(PD_DATA_ST, vol_phase_c, INT, 10), DT_COL(PD_DATA_ST, vol_phase_avr, INT, 10),                    \
        DT_COL(PD_DATA_ST, cur_phase_a, INT, 1), DT_COL(PD_DATA_ST, cur_phase_b, INT, 1),                        \
        DT_COL(PD_DATA_ST, cur_phase_c, INT, 1), DT_COL(PD_DATA_ST, cur_phase_avr, INT, 1),                      \
        DT_COL(PD_DATA_ST, vol_line_ab, INT, 10), DT_COL(PD_DATA_ST, vol_line_bc, INT, 10),                      \
        DT_COL(PD_DATA_ST, vol_line_ca, INT, 10), DT_COL(PD_DATA_ST, vol_line_avr, INT, 10),                     \
        DT_COL(PD_DATA_ST, freq_f, INT, 1),                                                                      \
        DT_COL(PD_DATA_ST, active_power_a, INT, 100), DT_COL(PD_DATA_ST, active_power_b, INT, 100),              \
        DT_COL(PD_DATA_ST, active_power_c, INT, 100),                                                            \
        DT_COL(PD_DATA_ST, reactive_power_a, INT, 100), DT_COL(PD_DATA_ST, reactive_power_b, INT, 100),          \
        DT_COL(PD_DATA_ST, reactive_power_c, INT, 100),                                                          \
        DT_COL(PD_DATA_ST, apprent_power_a, INT, 100), DT_COL(PD_DATA_ST, apprent_power_b, INT, 100),            \
        DT_COL(PD_DATA_ST, apprent_power_c, INT, 100),                                                           \
        DT_COL(PD_DATA_ST, active_energy, INT, ENERGY_SCALE), DT_COL(PD_DATA_ST, reactive_energy, INT, ENERGY_SCALE), \
        DT_COL(PD_DATA_ST, inv_act_energy, INT, ENERGY_SCALE),                                                   \
        DT_COL(PD_DATA_ST, inv_react_energy, INT, ENERGY_SCALE),                                                 \
        DT_COL(PD_DATA_ST, power_factor_a, FLT, FLT_SCALE), DT_COL(PD_DATA_ST, power_factor_b, FLT, FLT_SCALE),  \
        DT_COL(PD_DATA_ST, power_factor_c, FLT, FLT_SCALE),                                                      \
        DT_COL(PD_DATA_ST, active_power_3phase, INT, ACT3), DT_COL(PD_DATA_ST, reactive_power_3phase, INT, REACT3), \
        DT_COL(PD_DATA_ST, apprent_power_3phase, INT, APP3),                                                     \
        DT_COL(PD_DATA_ST, power_factor_3phase, FLT, FLT_SCALE),                                                 \
        DT_COL(PD_DATA_ST, freq_A, INT, 1), DT_COL(PD_DATA_ST, freq_B, INT, 1), DT_COL(PD_DATA_ST, freq_C, INT, 1), \
    }

// The base variant: integers go through DT_CONV_VA_INT32, energies keep scale 1, power factors use
// DT_CONV_VA_FLOAT_TO_INT with scale 1, and the three-phase powers have scale 100.
const DT_COLUMN_ST s_stPdDataCols[] =
    PD_DATA_COLS(DT_CONV_VA_INT32, 1, DT_CONV_VA_FLOAT_TO_INT, 1, 100, 100, 100);
// Differs from the base variant in both converters, in the energy scale of 10, and in the
// three-phase reactive power, which has scale 10 while its active and apparent neighbours keep
// 100.
const DT_COLUMN_ST s_stPdDataExCols[] = PD_DATA_COLS(DT_CONV_VA, 10, DT_CONV_VA_FLOAT, 1, 100, 10, 100);
// Here the power factors have scale 10 and all three three-phase powers have scale 1000. The
// per-phase powers stay at 100 because the macro fixes that scale for every variant.
const DT_COLUMN_ST s_stPdDataTcpCols[] = PD_DATA_COLS(DT_CONV_VA, 1, DT_CONV_VA_FLOAT_EX, 10, 1000, 1000, 1000);

// Checking one array is enough, since the other two expand from the same macro and have the same
// length. The check covers the count only: two swapped entries still compile, so compare the order
// with the SELECT list by hand.
static_assert(sizeof(s_stPdDataCols) / sizeof(s_stPdDataCols[0]) == 37, "37 columns");

// DT_KEY_DEV_SUB goes with the two placeholders of the statement; the readers keyed by DT_KEY_DEV
// have just one.
const DT_READER_ST s_stPdData =
    DT_READER("db_pd", "db_pd_get_data", 1024, DT_KEY_DEV_SUB, 0, s_caPdDataSql, s_stPdDataCols);
const DT_READER_ST s_stPdDataEx =
    DT_READER("db_pd", "db_pd_get_data_ex", 1024, DT_KEY_DEV_SUB, 0, s_caPdDataSql, s_stPdDataExCols);
const DT_READER_ST s_stPdDataTcp = DT_READER("db_pd", "db_pd_get_data_design_by_tcpmodbus", 1024, DT_KEY_DEV_SUB, 0,
                                             s_caPdDataSql, s_stPdDataTcpCols);

// The 5 is the length of "db_pd" without its NUL and must follow any change of the name.
#define PD_LOG_ERROR(...) QX_LOG_CAT_MOD(zlog_cat, "db_pd", 5, QX_LOG_ERROR, __VA_ARGS__)

}  // namespace

DT_API int db_pd_get_data(PD_DATA_ST *out, int dev_index, int sub_index) {
    return dt_read_row(&s_stPdData, out, dev_index, sub_index);
}

// Fills the same PD_DATA_ST from the same row as db_pd_get_data. The choice of function decides
// only how the columns are converted and scaled, so a caller must know which variant its device
// needs.
DT_API int db_pd_get_data_ex(PD_DATA_ST *out, int dev_index, int sub_index) {
    return dt_read_row(&s_stPdDataEx, out, dev_index, sub_index);
}

DT_API int db_pd_get_data_design_by_tcpmodbus(PD_DATA_ST *out, int dev_index, int sub_index) {
    return dt_read_row(&s_stPdDataTcp, out, dev_index, sub_index);
}

DT_API int db_pd_get_status(PD_STATUS_ST *out, int dev_index, int sub_index) {
    if (!out) {
        PD_LOG_ERROR("failed! val is NULL");
        return DT_RC_NULL;
    }
    // Devices 1 to 32 and sub-units 1 and 2 pass. Subtracting 1 as unsigned sends 0 and negative
    // numbers far above the limits, so one comparison covers both ends: sub-unit 3 gives 2, which
    // is above 1, and sub-unit 0 gives 4294967295. The same check keeps the offset used in the
    // copy below inside the buffer.
    if ((unsigned)dev_index - 1u > 31u || (unsigned)sub_index - 1u > 1u) {
        PD_LOG_ERROR("failed! ret = 0x%x", (unsigned)DT_RC_NULL);
        return DT_RC_NULL;
    }
    // Zeroed first: a component that produces nothing must not hand out stack bytes.
    uint8_t status[2 * PD_STATUS_SIZE];
    memset(status, 0, sizeof status);
    // The device is counted from 0 here but the sub-unit from 1. The buffer has room for the
    // records of both sub-units, although only one of them is handed out.
    get_pd_status(status, dev_index - 1, sub_index);
    // The record of sub-unit n is taken from slot n - 1: sub-unit 1 copies from offset 0, sub-unit
    // 2 from offset PD_STATUS_SIZE. The caller's record must hold PD_STATUS_SIZE bytes.
    memcpy(out, status + PD_STATUS_SIZE * (size_t)(sub_index - 1), PD_STATUS_SIZE);
    return DT_RC_OK;
}
