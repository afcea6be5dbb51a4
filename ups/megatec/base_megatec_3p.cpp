/*
 * Turns the replies of seven queries into fields of one UPS_DATA_ST record. A poll index goes
 * through kPollMap to an entry of kQueries, and that entry supplies the request, the reply length
 * and the decoder, so all three exported functions agree on what an index means. Order matters
 * between the group replies: G2 compares the temperature that G1 stored, and G3 consults the G2
 * bytes kept in g2_data_st before it clears an overload.
 */
#include "base_megatec_3p.h"

#include <stddef.h>
#include <string.h>

#include "megatec_field.h"
#include "megatec_query.h"
#include "ups_api.h"

namespace {

// The last G2 reply that had the right length and framing; zeroed at load, so before the
// first one its byte 23 is NUL and G3 never clears an overload on its account.
uint8_t g2_data_st[MEGATEC_3P_G2_LEN];

// G2 can only raise the overload alarm from this byte. G3 clears the alarm, and only while the
// saved byte is '0'.
const int kG2OverloadByte = 23;

// Stops at the first position whose flag is set, and gives 0 when none is set or n is 0.
int32_t flag_any(const uint8_t *rx, const int *positions, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (megatec_flag(rx, positions[i])) return 1;
    return 0;
}

// ---- Q1: only the status characters are used ----------------------------------------
int decode_q1(const uint8_t *rx, int, UPS_DATA_ST *rec) {
    // The positions are read without a length test of their own; the highest, 43, lies inside the
    // 47 characters that the table entry demands.
    rec->stAlarm.input_bad = megatec_flag(rx, 38);
    rec->stAlarm.general_fault = megatec_flag(rx, 41);
    rec->stSelf.ups_type = megatec_flag(rx, 42);
    rec->stAlarm.test_in_prog = megatec_flag(rx, 43);
    // Q1 comes last in the poll cycle, so on a fresh record these line counts are written after
    // the G1 to G3 values.
    rec->stInput.num_line = 3;
    rec->stOutput.num_line = 3;
    rec->stBypass.num_line = 3;
    return 0;
}

// ---- G1: battery and frequencies -----------------------------------------------------
const int kG1Blanks[] = {4, 8, 13, 19, 25, 30, 35};

int decode_g1(const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    UPS_BATTERY_ST *batt = &rec->stBattery;
    // The reply gives whole volts while the record holds tenths, so 384 is stored as 3840.
    batt->vol_f = ups_mul_sat(megatec_field_i(rx, len, 1, 3), 10);
    batt->vol_remain = megatec_field_i(rx, len, 5, 3);
    batt->min_remain = megatec_field_i(rx, len, 9, 4);
    batt->cur_f = megatec_x10_signed(rx, len, 14, 5);
    // The sign of the temperature stands in its own column before the digits.
    double temp = megatec_field_f(rx, len, 21, 4) * 10.0;
    // The minus sign is outside the numeric field and has to be applied by hand: '-' followed by
    // 05.5 becomes 55 and is stored as -55.
    batt->temp_f = ups_double_to_signed_word(rx[20] == '-' ? -temp : temp);

    int32_t in_freq = megatec_x10_unsigned(rx, len, 26, 4);
    // The reply has a single input frequency, which stands for all three phases.
    rec->stInput.freq_a = in_freq;
    rec->stInput.freq_b = in_freq;
    rec->stInput.freq_c = in_freq;
    rec->stBypass.freq_f = megatec_x10_unsigned(rx, len, 31, 4);
    rec->stOutput.freq_f = megatec_x10_unsigned(rx, len, 36, 4);
    rec->stInput.truepower_a = UPS_VALUE_NA;
    rec->stInput.truepower_b = UPS_VALUE_NA;
    rec->stInput.truepower_c = UPS_VALUE_NA;
    return 0;
}

// ---- G2: status bits ------------------------------------------------------------------
#define ALARM(f) offsetof(UPS_DATA_ST, stAlarm.f)
const size_t kG2NotReported[] = {
    ALARM(batt_bad),     ALARM(outoff_as_req), ALARM(upsoff_as_req), ALARM(charger_fail),
    ALARM(ups_output_off), ALARM(shut_pending), ALARM(fan_fail),     ALARM(fuse_fail),
    ALARM(diag_test_fail), ALARM(await_power),
};
#undef ALARM
const int kG2Blanks[] = {9, 18};
// The lists overlap on purpose of the lookup: bytes 23 to 26 count both as shutdown causes and as
// inverter faults, and byte 23 is the overload byte as well.
const int kG2ShutdownBits[] = {3, 20, 21, 22, 23, 24, 25, 26};
const int kG2InverterBits[] = {23, 24, 25, 26};

int decode_g2(const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    // Saved before the blanks are checked: G3 reads the bits of any framed G2 reply.
    memcpy(g2_data_st, rx, static_cast<size_t>(len));
    // Nothing in the record has been written yet, so a rejected reply leaves it as it was. The
    // table entry has no blanks for G2 because this test has to follow the copy.
    if (!megatec_blanks_at(rx, kG2Blanks, sizeof kG2Blanks / sizeof kG2Blanks[0])) return MEGATEC_REJECTED;

    UPS_ALARM_ST *al = &rec->stAlarm;
    UPS_SELF_ST *self = &rec->stSelf;
    // Byte 16 decides between bypass and battery: '0' means bypass is active, while on_batt needs
    // '1' there, so the two can't both be set from one reply.
    bool bypass_active = rx[16] == '0';
    int32_t on_batt = (megatec_flag(rx, 6) && megatec_flag(rx, 16)) ? 1 : 0;

    for (size_t off : kG2NotReported) *megatec_word_at(rec, off) = UPS_VALUE_NA;
    al->on_batt = on_batt;
    al->low_batt = megatec_flag(rx, 4);
    al->depleted_batt = megatec_flag(rx, 3);
    // The low flag is tested first and wins over the depleted flag: with bytes 3 and 4 both '1'
    // the status is 3, not 4.
    rec->stBattery.status_f = megatec_flag(rx, 4) ? 3 : (megatec_flag(rx, 3) ? 4 : 2);
    // temp_f is what the latest G1 left in the record, which is why G1 is polled before G2. The
    // cast keeps the comparison signed for temperatures below zero.
    al->temp_bad = (megatec_flag(rx, 25) || rec->stBattery.temp_f > static_cast<int32_t>(rec->stManager.up_temp)) ? 1 : 0;
    al->on_bypass = bypass_active ? 1 : 0;
    al->output_bad = (megatec_flag(rx, 24) || megatec_flag(rx, 26)) ? 1 : 0;
    // There is no else branch: G3 may have raised the alarm from the loads, and a clear byte here
    // must not erase that.
    if (megatec_flag(rx, kG2OverloadByte)) al->output_overload = 1;
    al->bypass_bad = (megatec_flag(rx, 13) || rx[15] == '0') ? 1 : 0;
    int32_t shutdown = flag_any(rx, kG2ShutdownBits, sizeof kG2ShutdownBits / sizeof kG2ShutdownBits[0]);
    al->ups_sys_off = shutdown;
    al->shut_imminent = shutdown;
    al->refc_fail = megatec_flag(rx, 2);
    al->inve_fail = flag_any(rx, kG2InverterBits, sizeof kG2InverterBits / sizeof kG2InverterBits[0]);
    // Anything but '1' counts as off, which makes this the complement of inverter_run, taken from
    // the same byte.
    al->upsoff = rx[17] != '1' ? 1 : 0;

    self->rectifier_run = megatec_flag(rx, 8);
    self->inverter_run = megatec_flag(rx, 17);
    self->batt_charge = on_batt;
    self->batt_float = megatec_flag(rx, 7);
    self->batt_switch = 0;
    self->input_switch = 0;
    self->output_switch = 0;
    self->bypass_switch = 0;

    // The order sets the priority. Byte 20 wins and also takes back the on_bypass set above: with
    // byte 20 '1' and byte 16 '0' the source is 10 and on_bypass ends as 0. Bypass comes before
    // battery, so byte 6 '1' with byte 16 '0' gives source 4, in line with on_batt being 0.
    if (megatec_flag(rx, 20)) {
        rec->stOutput.output_source = 10;
        al->on_bypass = 0;
    } else if (bypass_active) {
        rec->stOutput.output_source = 4;
    } else if (megatec_flag(rx, 6)) {
        rec->stOutput.output_source = 5;
    } else {
        rec->stOutput.output_source = 3;
    }
    return 0;
}

// ---- G3: voltages and loads -----------------------------------------------------------
const int kG3Blanks[] = {18, 36, 54};

// Three phase values of five characters, six apart, starting at `first`.
void read_three_x10(const uint8_t *rx, int len, int first, int32_t &a, int32_t &b, int32_t &c) {
    // With first = 19 the fields start at 19, 25 and 31 and the last ends at 35, just before the
    // blank at 36.
    a = megatec_x10_unsigned(rx, len, first, 5);
    b = megatec_x10_unsigned(rx, len, first + 6, 5);
    c = megatec_x10_unsigned(rx, len, first + 12, 5);
}

int decode_g3(const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    UPS_INPUT_ST *in = &rec->stInput;
    UPS_OUTPUT_ST *out = &rec->stOutput;
    UPS_BYPASS_ST *byp = &rec->stBypass;
    read_three_x10(rx, len, 1, in->vol_a, in->vol_b, in->vol_c);
    read_three_x10(rx, len, 19, byp->vol_a, byp->vol_b, byp->vol_c);
    read_three_x10(rx, len, 37, out->vol_a, out->vol_b, out->vol_c);
    // Loads in whole percent, the fraction dropped.
    out->load_a = ups_double_to_unsigned_word(megatec_field_f(rx, len, 55, 5));
    out->load_b = ups_double_to_unsigned_word(megatec_field_f(rx, len, 61, 5));
    out->load_c = ups_double_to_unsigned_word(megatec_field_f(rx, len, 67, 5));

    // The loads have already lost their fraction, so a reading of 100.9 counts as 100 and does not
    // exceed a limit of 100.
    int32_t limit = rec->stManager.up_load;
    // One phase above the limit is enough to raise the alarm. With all phases within it, the alarm
    // is cleared only if the saved G2 byte is '0'; with '1' there, or NUL before any G2 reply, it
    // keeps its value.
    if (out->load_a > limit || out->load_b > limit || out->load_c > limit)
        rec->stAlarm.output_overload = 1;
    else if (g2_data_st[kG2OverloadByte] == '0')
        rec->stAlarm.output_overload = 0;

    int32_t *not_reported[] = {&in->cur_a,        &in->cur_b,        &in->cur_c,        &out->cur_a,
                               &out->cur_b,       &out->cur_c,       &out->truepower_a, &out->truepower_b,
                               &out->truepower_c, &byp->cur_a,       &byp->cur_b,       &byp->cur_c,
                               &byp->truepower_a, &byp->truepower_b, &byp->truepower_c};
    for (int32_t *w : not_reported) *w = UPS_VALUE_NA;
    return 0;
}

// ---- GF: ratings ------------------------------------------------------------------------
const int kGfBlanks[] = {15, 19, 34, 38, 53, 57, 61};
// No reply supplies the transfer limits, so decode_gf writes these fixed values each time.
const int32_t kLowTransferVolts = 175;
const int32_t kHighTransferVolts = 300;

int decode_gf(const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    UPS_CONFIG_ST *cfg = &rec->stConfig;
    cfg->input_vol = megatec_field_i(rx, len, 1, 3);
    // Whole hertz become tenths to match output_freq: 50 is stored as 500.
    cfg->input_freq = ups_mul_sat(megatec_field_i(rx, len, 16, 3), 10);
    cfg->output_vol = megatec_field_i(rx, len, 39, 3);
    cfg->output_freq = megatec_x10_unsigned(rx, len, 54, 3);
    // A value of 60 becomes 60000 VA. Ten characters can hold more than an int32 takes after the
    // factor of 1000, hence the saturating multiply.
    cfg->output_va = ups_mul_sat(megatec_field_i(rx, len, 62, 10), 1000);  // reported in kVA
    cfg->batt_vol = megatec_field_i(rx, len, 58, 3);
    cfg->output_power = UPS_VALUE_NA;
    cfg->low_transfer_vol = kLowTransferVolts;
    cfg->high_transfer_vol = kHighTransferVolts;
    return 0;
}

// Expands to two initialisers, the array and its element count. It needs the array itself, since
// sizeof on a pointer would give a wrong count.
#define BLANKS(a) a, sizeof a / sizeof a[0]
// Query n is entry n - 1.
const MEGATEC_QUERY_ST kQueries[] = {
    {"Q1\r", 47, '(', BLANKS(g_aiMegatecQ1Blanks), decode_q1},
    {"I\r", 39, '#', nullptr, 0, megatec_decode_ident},
    {"F\r", 22, '#', nullptr, 0, megatec_decode_f_ratings},
    {"G1\r", 41, '!', BLANKS(kG1Blanks), decode_g1},
    {"G2\r", MEGATEC_3P_G2_LEN, '!', nullptr, 0, decode_g2},  // blanks checked after saving
    {"G3\r", 73, '!', BLANKS(kG3Blanks), decode_g3},
    {"GF\r", 73, '!', BLANKS(kGfBlanks), decode_gf},
};
#undef BLANKS

// Poll index -> query number (0: no request).
const int kPollMap[] = {0, 4, 5, 6, 7, 2, 1, 0, 3};

// Index 1 maps to query 4, which is kQueries[3], the G1 entry. Indexes 0 and 7 map to 0 and give
// nullptr, just as an index outside the map does.
const MEGATEC_QUERY_ST *query_for(int idx) {
    if (idx < 0 || idx >= static_cast<int>(sizeof kPollMap / sizeof kPollMap[0])) return nullptr;
    int q = kPollMap[idx];
    return q ? &kQueries[q - 1] : nullptr;
}

}  // namespace

extern "C" {

int megatec_3p_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *) {
    return megatec_query_request(query_for(idx), buf, size);
}

int megatec_3p_expect_recv_len(int idx) {
    // The null test covers indexes without a request, for which the expected length is 0.
    const MEGATEC_QUERY_ST *q = query_for(idx);
    return q ? q->iReplyLen : 0;
}

int megatec_3p_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    return megatec_query_parse(query_for(idx), rx, len, rec);
}

}  // extern "C"
