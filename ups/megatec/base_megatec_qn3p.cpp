// Every reply is checked for its exact length, "(" first and CR last before any field is
// read; fields are then read at fixed positions, clipped to the bytes before the CR.
#include "base_megatec_qn3p.h"

#include <stddef.h>
#include <string.h>

#include "megatec_ctrl.h"
#include "megatec_field.h"
#include "ups_api.h"
#include "ups_debug.h"

namespace {

const char kDebugKey[] = MEGATEC_QN3P_DEBUG_KEY;
// Returned before a parser runs, so a rejected reply leaves the record unchanged.
const int kRejected = 3;

enum Conversion {
    X10_UNSIGNED,   // field x 10, negative readings become 0
    WHOLE_UNSIGNED  // whole units, fraction dropped, negative readings become 0
};

// Declared ahead because the two types need each other: Parser takes a QueryDesc, and QueryDesc
// holds a Parser.
struct QueryDesc;
typedef int (*Parser)(const QueryDesc &q, const uint8_t *rx, int len, UPS_DATA_ST *rec);

// One row of the poll table. The parser gets its own row as an argument, which lets
// megatec_parse_three serve several queries that differ only in target, conversion and debug line.
struct QueryDesc {
    const char *pcRequest;
    int iReplyLen;
    Parser parse;
    // Three-value replies only: the word of phase A (B and C follow it), the conversion
    // and the debug line (NULL: none).
    size_t uiPhaseA;
    Conversion eConv;
    const char *pcDebugFmt;
};

// ---- QMD: model and battery configuration ------------------------------------------
int megatec_parse_qmd(const QueryDesc &, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    // The model occupies bytes 1 to 15, with '#' as filler in front. The loop leaves start just
    // behind the last '#': if bytes 1 to 11 are '#', start is 12 and four characters are copied.
    const int kFirst = 1, kLast = 15;
    int start = kFirst;
    for (int p = kFirst; p <= kLast; ++p)
        if (rx[p] == '#') start = p + 1;
    // Ranges from 0, when byte 15 is '#', to 15 when there is no '#' at all. The model buffer
    // therefore needs 16 bytes with the terminator.
    size_t n = static_cast<size_t>(kLast + 1 - start);
    memcpy(rec->stIdent.model, rx + start, n);
    rec->stIdent.model[n] = '\0';

    rec->stInput.num_line = 3;
    rec->stOutput.num_line = 3;
    rec->stBypass.num_line = 3;
    rec->stConfig.output_power = UPS_VALUE_NA;
    // Manager bytes keep the low eight bits, as the block stores them.
    rec->stManager.batt_vol = static_cast<uint8_t>(megatec_field_i(rx, len, 43, 4));
    // The QBV reply, later in the cycle, overwrites this count with its own.
    rec->stManager.batt_num = static_cast<uint8_t>(megatec_field_i(rx, len, 40, 2));
    UPS_DEBUG(kDebugKey, "upsIdentModel=%s,uiBatVol=%d,uiBatnum=%d", rec->stIdent.model,
              rec->stManager.batt_vol, rec->stManager.batt_num);
    return 0;
}

// ---- QWS: warning flags ----------------------------------------------------------------
struct FlagRule {
    int aiPos[4];  // any of these positions holding "1" sets the flag; -1 ends the list
    size_t uiField;
};

#define ALARM(f) offsetof(UPS_DATA_ST, stAlarm.f)
// A byte may feed more than one flag: position 11 sets both ups_sys_off and shut_imminent. The
// fuse flag uses all four slots, so its list has no -1.
const FlagRule kQwsFlags[] = {
    {{1, -1, -1, -1}, ALARM(batt_bad)},      {{5, 34, -1, -1}, ALARM(bypass_bad)},
    {{7, 14, -1, -1}, ALARM(charger_fail)},  {{8, -1, -1, -1}, ALARM(low_batt)},
    {{9, -1, -1, -1}, ALARM(output_overload)}, {{10, -1, -1, -1}, ALARM(fan_fail)},
    {{11, -1, -1, -1}, ALARM(ups_sys_off)},  {{11, -1, -1, -1}, ALARM(shut_imminent)},
    {{16, 17, 18, 53}, ALARM(fuse_fail)},
};
// Marked as not available on each QWS reply, so that no older value is mistaken for a reading.
const size_t kQwsNotReported[] = {
    ALARM(depleted_batt), ALARM(outoff_as_req), ALARM(upsoff_as_req), ALARM(ups_output_off),
    ALARM(diag_test_fail), ALARM(await_power), ALARM(shut_pending), ALARM(refc_fail),
    ALARM(inve_fail), ALARM(upsoff),
};
#undef ALARM

int megatec_parse_qws(const QueryDesc &, const uint8_t *rx, int, UPS_DATA_ST *rec) {
    // Each listed flag is written as 0 or 1 on every reply, so a warning that has gone is cleared
    // here.
    for (const FlagRule &r : kQwsFlags) {
        int32_t on = 0;
        for (int p : r.aiPos)
            if (p >= 0 && megatec_flag(rx, p)) on = 1;
        *megatec_word_at(rec, r.uiField) = on;
    }
    for (size_t off : kQwsNotReported) *megatec_word_at(rec, off) = UPS_VALUE_NA;

    rec->stBattery.status_f = megatec_flag(rx, 8) ? 3 : 2;
    // Warning 11 forces source 10 and drops on_bypass. Without it on_bypass is left alone, and
    // QMOD, the next query in the cycle, may raise it.
    if (megatec_flag(rx, 11)) {
        rec->stOutput.output_source = 10;
        rec->stAlarm.on_bypass = 0;
    } else {
        rec->stOutput.output_source = 3;
    }
    if (megatec_flag(rx, 13)) rec->stAlarm.temp_bad = 1;
    UPS_DEBUG(kDebugKey, "upsAlarmBatteryBad=%d,%d", rec->stAlarm.batt_bad, rec->stAlarm.low_batt);
    return 0;
}

// ---- QMOD: only ever sets a flag, never clears one --------------------------------------
int megatec_parse_qmod(const QueryDesc &, const uint8_t *rx, int, UPS_DATA_ST *rec) {
    // The reply is three bytes long, so the mode letter stands alone between the '(' and the CR.
    // Other letters change nothing.
    if (rx[1] == 'Y')
        rec->stAlarm.on_bypass = 1;
    else if (rx[1] == 'B')
        rec->stAlarm.on_batt = 1;
    return 0;
}

// For replies whose content is not used. They must still pass the length and framing checks in
// megatec_qn3p_parse_recv, so a damaged one is reported as rejected.
int megatec_parse_check_only(const QueryDesc &, const uint8_t *, int, UPS_DATA_ST *) { return 0; }

// ---- Three phase values at 1, 7 and 13 ------------------------------------------------
int megatec_parse_three(const QueryDesc &q, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    static const int kPos[3] = {1, 7, 13};
    // Phases B and C are reached by indexing from A, so the three words must stay adjacent and in
    // this order in the record.
    int32_t *phase = megatec_word_at(rec, q.uiPhaseA);
    for (int i = 0; i < 3; ++i) {
        // Five characters are requested even where fewer remain. In the 17-byte Q3LD reply the CR
        // is at 16, so the third field is clipped to bytes 13 to 15.
        double v = megatec_field_f(rx, len, kPos[i], 5);
        // With X10_UNSIGNED a field of 230.5 is stored as 2305; with WHOLE_UNSIGNED a load of 45.7
        // is stored as 45.
        phase[i] = ups_double_to_unsigned_word(q.eConv == X10_UNSIGNED ? v * 10.0 : v);
    }
    // The format comes from the table, so each one given there must take exactly three integers.
    if (q.pcDebugFmt) UPS_DEBUG(kDebugKey, q.pcDebugFmt, phase[0], phase[1], phase[2]);
    return 0;
}

int megatec_parse_qyf(const QueryDesc &, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    rec->stBypass.freq_f = megatec_x10_unsigned(rx, len, 1, 4);
    UPS_DEBUG(kDebugKey, "upsBypassFrequency=%d \n", rec->stBypass.freq_f);
    return 0;
}

int megatec_parse_qbv(const QueryDesc &, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    // Whole volts are scaled to the tenths the record uses: 240 becomes 2400.
    rec->stBattery.vol_f = ups_mul_sat(megatec_field_i(rx, len, 1, 5), 10);
    rec->stBattery.cur_f = UPS_VALUE_NA;
    rec->stBattery.min_remain = megatec_field_i(rx, len, 17, 3);
    // Replaces the count that QMD stored earlier in the cycle. The cast keeps only the low eight
    // bits, which a two-digit field never exceeds.
    rec->stManager.batt_num = static_cast<uint8_t>(megatec_field_i(rx, len, 7, 2));
    rec->stManager.batt_group_num = static_cast<uint8_t>(megatec_field_i(rx, len, 10, 2));
    UPS_DEBUG(kDebugKey, "upsEstimatedMinutesRemaining=%d,upsBatteryVoltage=%d \n", rec->stBattery.min_remain,
              rec->stBattery.vol_f);
    return 0;
}

int megatec_parse_qtpr(const QueryDesc &, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    // The signed conversion is needed because temperatures may be below zero: -5.5 is stored as
    // -55.
    rec->stBattery.temp_f = ups_double_to_signed_word(megatec_field_f(rx, len, 1, 5) * 10.0);
    UPS_DEBUG(kDebugKey, "upsBatteryTemperature=%d \n", rec->stBattery.temp_f);
    return 0;
}

int megatec_parse_qgs(const QueryDesc &, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    // One input frequency is reported and copied to all three phases, in tenths: 50.0 becomes 500.
    int32_t in_freq = megatec_x10_unsigned(rx, len, 7, 4);
    rec->stInput.freq_a = in_freq;
    rec->stInput.freq_b = in_freq;
    rec->stInput.freq_c = in_freq;
    rec->stOutput.freq_f = megatec_x10_unsigned(rx, len, 18, 4);
    UPS_DEBUG(kDebugKey, "upsInputFrequency_A=%d,outfreq=%d \n", rec->stInput.freq_a, rec->stOutput.freq_f);
    return 0;
}

// Gives the offset of the phase A word, from which megatec_parse_three finds its target in
// whatever record it is handed.
#define PHASE_A(block, field) offsetof(UPS_DATA_ST, block.field)
// Index n of the poll cycle is entry n - 1.
const QueryDesc kQueries[MEGATEC_QN3P_QUERIES] = {
    {"QMD\r", 48, megatec_parse_qmd, 0, X10_UNSIGNED, nullptr},
    {"QWS\r", 66, megatec_parse_qws, 0, X10_UNSIGNED, nullptr},
    {"QMOD\r", 3, megatec_parse_qmod, 0, X10_UNSIGNED, nullptr},
    {"QRI\r", 22, megatec_parse_check_only, 0, X10_UNSIGNED, nullptr},
    {"Q3PV\r", 37, megatec_parse_three, PHASE_A(stInput, vol_a), X10_UNSIGNED, nullptr},
    {"Q3PC\r", 19, megatec_parse_three, PHASE_A(stInput, cur_a), X10_UNSIGNED, "upsInputCurrent_A=%d,B=%d,%d"},
    {"Q3OV\r", 37, megatec_parse_three, PHASE_A(stOutput, vol_a), X10_UNSIGNED, "upsOutputVoltage_A=%d,B=%d,%d \n"},
    {"Q3OC\r", 19, megatec_parse_three, PHASE_A(stOutput, cur_a), X10_UNSIGNED, "upsOutputCurrent_A=%d,B=%d,%d \n"},
    {"Q3YV\r", 37, megatec_parse_three, PHASE_A(stBypass, vol_a), X10_UNSIGNED, nullptr},
    {"QYF\r", 6, megatec_parse_qyf, 0, X10_UNSIGNED, nullptr},
    {"Q3YC\r", 19, megatec_parse_check_only, 0, X10_UNSIGNED, nullptr},
    {"Q3LD\r", 17, megatec_parse_three, PHASE_A(stOutput, load_a), WHOLE_UNSIGNED, nullptr},
    {"QBV\r", 21, megatec_parse_qbv, 0, X10_UNSIGNED, nullptr},
    {"QTPR\r", 25, megatec_parse_qtpr, 0, X10_UNSIGNED, nullptr},
    {"QGS\r", 76, megatec_parse_qgs, 0, X10_UNSIGNED, nullptr},
};
#undef PHASE_A

// Indexes start at 1, so 0 is out of range and gives nullptr, as does anything above
// MEGATEC_QN3P_QUERIES.
const QueryDesc *query_for(int idx) {
    if (idx < 1 || idx > MEGATEC_QN3P_QUERIES) return nullptr;
    return &kQueries[idx - 1];
}

}  // namespace

extern "C" {

int megatec_qn3p_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *) {
    UPS_DEBUG(kDebugKey, "CurPollIndex %d", idx);
    const QueryDesc *q = query_for(idx);
    if (!q || !buf) return 0;
    // The length includes the CR but not the terminating NUL, which is not copied. The caller must
    // send exactly the returned number of bytes.
    int n = static_cast<int>(strlen(q->pcRequest));
    // A request that does not fit is not cut short: nothing is written and 0 is returned.
    if (n > size) return 0;
    memcpy(buf, q->pcRequest, static_cast<size_t>(n));
    // The precision is required because buf has no terminator.
    UPS_DEBUG(kDebugKey, "buf=%.*s", n, reinterpret_cast<const char *>(buf));
    return n;
}

int megatec_qn3p_expect_recv_len(int idx) {
    const QueryDesc *q = query_for(idx);
    return q ? q->iReplyLen : 0;
}

int megatec_qn3p_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    const QueryDesc *q = query_for(idx);
    if (!q || !rx || !rec) return kRejected;
    // The length is compared first, so rx[0] and rx[len - 1] are read only when len equals a table
    // length, the smallest being 3. The parsers rely on this when they index rx directly.
    if (len != q->iReplyLen || rx[0] != '(' || rx[len - 1] != '\r') return kRejected;
    return q->parse(*q, rx, len, rec);
}

int megatec_qn3p_ctrl_cmd(int type, int p1, int p2, char *buf, int size, int) {
    // The command is built by the shared routine; this protocol contributes only its choice of
    // cancel command. The last parameter of the exported function is ignored.
    return megatec_ctrl_cmd(type, p1, p2, buf, size, MEGATEC_CANCEL_SHUTDOWN_CS);
}

}  // extern "C"
