// Santak single-phase units: the Q1 query, a 47-byte reply opening with "(" and laid out
// like the Megatec Q1 reply. The battery field is either the string voltage or, on some
// units, the voltage of one cell; the latter is scaled up by the configured battery blocks.
#include "santak.h"
#include "ups_plugin.h"

namespace {

const int kReplyLen = 47;
const int kBlankPositions[] = {6, 12, 18, 22, 27, 32, 37};

// Status characters ("1" = true).
const int kUtilityFail = 38;
const int kBatteryLow = 39;
const int kBypassActive = 40;
const int kUpsFailed = 41;
const int kUpsType = 42;
const int kTestInProgress = 43;
const int kShutdownActive = 44;

bool santak_q1_framed(const uint8_t *rx, int len) {
    if (len != kReplyLen || rx[0] != '(') return false;
    for (int pos : kBlankPositions)
        if (rx[pos] != ' ') return false;
    return true;
}

// Battery voltage in 0.1 V: a reading below 6 V is one cell, times batt_vol / 2 cells per
// block and batt_num blocks.
int32_t santak_q1_battery(const SANTAK_WORK_ST *w, const UPS_MANAGER_ST *m) {
    const double v = santak_f(w, 28, 4);
    const double e = v * 10 * m->batt_num;
    return ups_double_to_signed_word(v > 0 && v < 6 ? (m->batt_vol / 2.0) * e : e);
}

int santak_q1(const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    SANTAK_WORK_ST w;
    if (!santak_q1_framed(rx, len) || !santak_work_load(&w, rx, len, 0)) return UPS_PARSE_REJECTED;

    const int32_t utility_fail = santak_flag(&w, kUtilityFail);
    const int32_t bypass = santak_flag(&w, kBypassActive);
    const int32_t testing = santak_flag(&w, kTestInProgress);
    const int32_t on_battery = utility_fail || testing ? 1 : 0;

    UPS_BATTERY_ST *b = &rec->stBattery;
    b->status_f = santak_flag(&w, kBatteryLow) ? 3 : 2;
    b->vol_f = santak_q1_battery(&w, &rec->stManager);
    b->min_remain = b->vol_remain = b->cur_f = UPS_VALUE_NA;
    b->temp_f = santak_scaled_signed(&w, 33, 4, 10);

    const int32_t freq = ups_mul_sat(santak_i(&w, 23, 4), 10);
    UPS_INPUT_ST *in = &rec->stInput;
    in->freq_a = freq < 0 ? 0 : freq;
    rec->stOutput.freq_f = rec->stBypass.freq_f = in->freq_a;
    in->vol_a = santak_scaled(&w, 1, 5, 10);
    in->cur_a = in->truepower_a = UPS_VALUE_NA;

    UPS_OUTPUT_ST *out = &rec->stOutput;
    out->vol_a = santak_scaled(&w, 13, 5, 10);
    out->cur_a = out->truepower_a = UPS_VALUE_NA;
    out->load_a = santak_i(&w, 19, 3);
    rec->stBypass.vol_a = in->vol_a;
    rec->stBypass.cur_a = rec->stBypass.truepower_a = UPS_VALUE_NA;
    out->output_source = utility_fail ? 5 : bypass ? 4 : testing ? 5 : 3;

    UPS_ALARM_ST *a = &rec->stAlarm;
    a->test_in_prog = testing;
    a->on_bypass = bypass;
    a->on_batt = rec->stSelf.batt_charge = on_battery;
    a->input_bad = utility_fail;
    a->low_batt = santak_flag(&w, kBatteryLow);
    a->general_fault = santak_flag(&w, kUpsFailed);
    rec->stSelf.ups_type = santak_flag(&w, kUpsType);
    a->shut_pending = santak_flag(&w, kShutdownActive);
    a->diag_test_fail = UPS_VALUE_NA;

    santak_fill_fixed(rec, "C1K(S)~3C20KS UPS", 1);
    return UPS_PARSE_OK;
}

int santak_1p_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *) {
    return idx == 1 ? santak_write_request("Q1\r", buf, size) : 0;
}

int santak_1p_expect_recv_len(int idx) { return idx == 1 ? kReplyLen : 0; }

int santak_1p_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    return idx == 1 ? santak_q1(rx, len, rec) : UPS_PARSE_REJECTED;
}

static_assert(kReplyLen < SANTAK_WORK_SIZE, "the reply fits the work buffer");

}  // namespace

extern "C" const UPS_MODEL_ST g_stUpsModel = {
    4,
    "山特",
    "Santak",
    22,
    "C1K_3C20KS",
    "C1K_3C20KS",
    1,
    1,
    santak_1p_poll_cmd,
    santak_1p_expect_recv_len,
    santak_1p_parse_recv,
    nullptr,
    nullptr,
};
