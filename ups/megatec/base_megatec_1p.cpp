#include "base_megatec_1p.h"

#include <stddef.h>

#include "megatec_field.h"
#include "megatec_query.h"
#include "ups_api.h"

namespace {

const int32_t kCellHundredthsMin = 1;
const int32_t kCellHundredthsMax = 599;

bool is_cell_voltage(int32_t h) { return h >= kCellHundredthsMin && h <= kCellHundredthsMax; }

int32_t saturate(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The battery field of a reply as the UPS means it. h is the field x 100, truncated.
// With 1 <= h <= 599 the field is one 2-volt cell and is scaled up by the number of cells
// (batt_num x batt_vol / 2); otherwise Q1 reports one block (scaled by batt_num) and F the
// whole battery. Products are taken in 64 bits and saturate at the int32 range.
int32_t battery_hundredths(double field) {
    // Decimal readings such as 2.30 have no exact binary form (2.30 x 100 gives
    // 229.99999999999997); a margin far below the field's last digit keeps them at the
    // value the UPS wrote before the fraction is dropped.
    double h = field * 100.0;
    h += h < 0.0 ? -1e-6 : 1e-6;
    return ups_double_to_signed_word(h);
}

int32_t q1_battery_tenths(int32_t h, uint8_t batt_num, uint8_t batt_vol) {
    int64_t tenths = static_cast<int64_t>(batt_num) * h * 10;
    if (is_cell_voltage(h)) tenths *= batt_vol / 2;
    return saturate(tenths / 100);
}

int32_t f_battery_volts(int32_t h, uint8_t batt_num, uint8_t batt_vol) {
    if (!is_cell_voltage(h)) return h / 100;
    return saturate(static_cast<int64_t>(h) * batt_num * (batt_vol / 2) / 100);
}

// Status characters of the Q1 reply.
enum Q1Status {
    Q1_UTILITY_FAIL = 38,
    Q1_BATTERY_LOW = 39,
    Q1_BYPASS_BOOST = 40,
    Q1_UPS_FAILED = 41,
    Q1_STANDBY_TYPE = 42,
    Q1_TEST = 43,
    Q1_SHUTDOWN = 44
};

int32_t output_source_of(bool standby, bool utility_fail, bool test, uint8_t bypass_char, int32_t out_vol) {
    if (standby) return (utility_fail || test) ? 5 : 3;
    if (bypass_char == '1') return out_vol == 0 ? 10 : 4;
    if ((utility_fail && bypass_char == '0') || test) return 5;
    return 3;
}

#define WORD(f) offsetof(UPS_DATA_ST, f)
// What a single-phase unit cannot report.
const size_t kQ1NotReported[] = {
    WORD(stBattery.min_remain), WORD(stBattery.vol_remain), WORD(stBattery.cur_f),
    WORD(stInput.freq_b), WORD(stInput.freq_c), WORD(stInput.vol_b), WORD(stInput.vol_c),
    WORD(stInput.cur_a), WORD(stInput.truepower_a),
    WORD(stOutput.vol_b), WORD(stOutput.vol_c), WORD(stOutput.cur_a), WORD(stOutput.truepower_a),
    WORD(stOutput.load_b), WORD(stOutput.load_c),
    WORD(stBypass.vol_b), WORD(stBypass.vol_c), WORD(stBypass.cur_a), WORD(stBypass.truepower_a),
    WORD(stAlarm.batt_bad), WORD(stAlarm.depleted_batt), WORD(stAlarm.output_bad), WORD(stAlarm.bypass_bad),
    WORD(stAlarm.outoff_as_req), WORD(stAlarm.upsoff_as_req), WORD(stAlarm.charger_fail),
    WORD(stAlarm.ups_output_off), WORD(stAlarm.fan_fail), WORD(stAlarm.fuse_fail),
    WORD(stAlarm.diag_test_fail), WORD(stAlarm.await_power), WORD(stAlarm.shut_pending),
    WORD(stAlarm.shut_imminent), WORD(stAlarm.refc_fail), WORD(stAlarm.inve_fail),
    WORD(stSelf.rectifier_run), WORD(stSelf.inverter_run), WORD(stSelf.batt_float), WORD(stSelf.batt_switch),
    WORD(stSelf.input_switch), WORD(stSelf.output_switch), WORD(stSelf.bypass_switch),
};
#undef WORD

int decode_q1(const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    const UPS_MANAGER_ST *mgr = &rec->stManager;
    UPS_ALARM_ST *al = &rec->stAlarm;
    // The output frequency follows the rating while the previous reply saw the utility fail.
    bool was_on_utility_fail = al->input_bad == 1;

    bool utility_fail = megatec_flag(rx, Q1_UTILITY_FAIL);
    bool standby = megatec_flag(rx, Q1_STANDBY_TYPE);
    bool test = megatec_flag(rx, Q1_TEST);
    uint8_t bypass_char = rx[Q1_BYPASS_BOOST];

    for (size_t off : kQ1NotReported) *megatec_word_at(rec, off) = UPS_VALUE_NA;

    rec->stBattery.status_f = megatec_flag(rx, Q1_BATTERY_LOW) ? 3 : 2;
    int32_t h = battery_hundredths(megatec_field_f(rx, len, 28, 4));
    rec->stBattery.vol_f = q1_battery_tenths(h, mgr->batt_num, mgr->batt_vol);
    rec->stBattery.temp_f = megatec_x10_signed(rx, len, 33, 4);

    int32_t in_freq = megatec_x10_unsigned(rx, len, 23, 4);
    int32_t in_vol = megatec_x10_unsigned(rx, len, 1, 5);
    rec->stInput.num_line = 1;
    rec->stInput.freq_a = in_freq;
    rec->stInput.vol_a = in_vol;

    rec->stOutput.freq_f = was_on_utility_fail ? rec->stConfig.input_freq : in_freq;
    rec->stOutput.num_line = 1;
    rec->stOutput.vol_a = megatec_x10_unsigned(rx, len, 13, 5);
    rec->stOutput.load_a = megatec_field_i(rx, len, 19, 3);

    rec->stBypass.freq_f = in_freq;
    rec->stBypass.vol_a = in_vol;
    rec->stBypass.num_line = 1;

    int32_t source = output_source_of(standby, utility_fail, test, bypass_char, rec->stOutput.vol_a);
    rec->stOutput.output_source = source;

    int32_t on_batt = (bypass_char == '0' && (utility_fail || test)) ? 1 : 0;
    al->on_batt = on_batt;
    rec->stSelf.batt_charge = on_batt;
    al->input_bad = utility_fail ? 1 : 0;
    al->on_bypass = source == 10 ? 0 : megatec_flag(rx, Q1_BYPASS_BOOST);
    al->low_batt = megatec_flag(rx, Q1_BATTERY_LOW);
    al->output_overload = rec->stOutput.load_a > static_cast<int32_t>(mgr->up_load) ? 1 : 0;
    al->temp_bad = rec->stBattery.temp_f > static_cast<int32_t>(mgr->up_temp) ? 1 : 0;
    al->test_in_prog = test ? 1 : 0;
    al->ups_sys_off = megatec_flag(rx, Q1_SHUTDOWN);
    al->upsoff = megatec_flag(rx, Q1_SHUTDOWN);
    al->general_fault = megatec_flag(rx, Q1_UPS_FAILED);
    rec->stSelf.ups_type = standby ? 1 : 0;
    return 0;
}

// F adds the single-phase ratings to those every model of the family reports.
int decode_f(const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    const UPS_MANAGER_ST *mgr = &rec->stManager;
    UPS_CONFIG_ST *cfg = &rec->stConfig;
    megatec_decode_f_ratings(rx, len, rec);
    cfg->rated_vol = megatec_x10_unsigned(rx, len, 1, 5);
    cfg->rated_cur = megatec_field_i(rx, len, 7, 3);
    cfg->rated_freq = megatec_x10_unsigned(rx, len, 17, 4);
    int32_t h = battery_hundredths(megatec_field_f(rx, len, 11, 5));
    cfg->batt_vol = f_battery_volts(h, mgr->batt_num, mgr->batt_vol);
    return 0;
}

// Query n is poll index n.
const MEGATEC_QUERY_ST kQueries[] = {
    {"Q1\r", 47, '(', g_aiMegatecQ1Blanks, sizeof g_aiMegatecQ1Blanks / sizeof g_aiMegatecQ1Blanks[0], decode_q1},
    {"I\r", 39, '#', nullptr, 0, megatec_decode_ident},
    {"F\r", 22, '#', nullptr, 0, decode_f},
};

const MEGATEC_QUERY_ST *query_for(int idx) {
    if (idx < 1 || idx > MEGATEC_1P_LAST_INDEX) return nullptr;
    return &kQueries[idx - 1];
}

}  // namespace

extern "C" {

int megatec_1p_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *) {
    return megatec_query_request(query_for(idx), buf, size);
}

int megatec_1p_expect_recv_len(int idx) {
    const MEGATEC_QUERY_ST *q = query_for(idx);
    return q ? q->iReplyLen : 0;
}

int megatec_1p_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    return megatec_query_parse(query_for(idx), rx, len, rec);
}

}  // extern "C"
