// Powerware 9305 units: short command words, replies of CR/LF-separated lines in which a
// keyword line is followed by its value line. The reply is text of variable length; it is
// read up to its first NUL and never past the received bytes, and it is never modified.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ups_api.h"
#include "ups_plugin.h"

namespace {

const int kLastIndex = 4;
const int kCyclePauseMs = 1000;
// The keyword lookup searches only the first characters of a reply.
const size_t kLookupSpan = 511;
// Longest value taken from a value line: battery keywords and all others.
const size_t kValueCap = 7;
const size_t kBatteryValueCap = 19;
const size_t kTextCap = 63;

struct PW_REQUEST_ST {
    int iIndex;
    const char *pcText;
    int iLen;
};

const PW_REQUEST_ST s_astRequests[] = {
    {1, "UPTP\r", 5}, {2, "UPSN\r0\r", 7}, {3, "UPSS\r", 5}, {4, "UPDS\r", 5}, {6, "UPPN\r0\r", 7},
};

// A reply as text: its bytes up to the first NUL, bounded by the received length.
struct PW_TEXT_ST {
    const char *pcText;
    size_t uLen;
};

PW_TEXT_ST pw_text(const uint8_t *rx, int len) {
    const char *text = reinterpret_cast<const char *>(rx);
    return PW_TEXT_ST{text, strnlen(text, static_cast<size_t>(len))};
}

bool pw_contains(const PW_TEXT_ST &t, const char *marker) {
    return memmem(t.pcText, t.uLen, marker, strlen(marker)) != nullptr;
}

bool pw_is_separator(char c) { return c == '\r' || c == '\n'; }

// The next piece at or after *pos in the first `end` characters: runs of separators count
// as one, leading ones are skipped. False when no piece is left.
bool pw_next_piece(const char *text, size_t end, size_t *pos, size_t *start, size_t *len) {
    size_t i = *pos;
    while (i < end && pw_is_separator(text[i])) ++i;
    if (i >= end) return false;
    *start = i;
    while (i < end && !pw_is_separator(text[i])) ++i;
    *len = i - *start;
    *pos = i;
    return true;
}

void pw_copy_piece(char *dst, size_t size, const char *src, size_t len) {
    if (len > size - 1) len = size - 1;
    memset(dst, 0, size);
    memcpy(dst, src, len);
}

// The second piece of the reply, cut to the field. False when the reply has one piece.
bool pw_second_line(const PW_TEXT_ST &t, char *dst, size_t size) {
    size_t pos = 0, start = 0, len = 0;
    if (!pw_next_piece(t.pcText, t.uLen, &pos, &start, &len)) return false;
    if (!pw_next_piece(t.pcText, t.uLen, &pos, &start, &len)) return false;
    pw_copy_piece(dst, size, t.pcText + start, len);
    return true;
}

// Pieces 1, 3, 5, ... are keywords and each following piece is its value; a keyword at an
// even piece is never found. The value is cut to `cap` characters and NUL-terminated.
bool pw_lookup(const PW_TEXT_ST &t, const char *key, char *value, size_t cap) {
    const size_t end = t.uLen < kLookupSpan ? t.uLen : kLookupSpan;
    const size_t key_len = strlen(key);
    size_t pos = 0, start = 0, len = 0;
    while (pw_next_piece(t.pcText, end, &pos, &start, &len)) {
        bool match = len == key_len && memcmp(t.pcText + start, key, key_len) == 0;
        size_t vstart = 0, vlen = 0;
        if (!pw_next_piece(t.pcText, end, &pos, &vstart, &vlen)) return false;
        if (match) {
            pw_copy_piece(value, cap + 1, t.pcText + vstart, vlen);
            return true;
        }
    }
    return false;
}

struct PW_VALUE_ST {
    char acText[kBatteryValueCap + 1];
};

bool pw_value(const PW_TEXT_ST &t, const char *key, PW_VALUE_ST *v, size_t cap = kValueCap) {
    return pw_lookup(t, key, v->acText, cap);
}

bool pw_value_is(const PW_VALUE_ST &v, const char *text) { return strcmp(v.acText, text) == 0; }

// Number of a value line: a negative reading stores 0, else the reading x factor.
void pw_store_number(const PW_TEXT_ST &t, const char *key, int32_t *field, double factor,
                     size_t cap = kValueCap) {
    PW_VALUE_ST v;
    if (!pw_value(t, key, &v, cap)) return;
    double n = strtod(v.acText, nullptr);
    *field = n < 0 ? 0 : ups_double_to_unsigned_word(n * factor);
}

// "11" / "00" switch: writes on_11 or on_00; any other value leaves the field.
void pw_store_switch(const PW_TEXT_ST &t, const char *key, int32_t *field, int32_t on_11, int32_t on_00) {
    PW_VALUE_ST v;
    if (!pw_value(t, key, &v)) return;
    if (pw_value_is(v, "11"))
        *field = on_11;
    else if (pw_value_is(v, "00"))
        *field = on_00;
}

// 1 for "11", 0 for any other value; a missing keyword leaves the field.
void pw_store_flag(const PW_TEXT_ST &t, const char *key, int32_t *field) {
    PW_VALUE_ST v;
    if (pw_value(t, key, &v)) *field = pw_value_is(v, "11") ? 1 : 0;
}

void pw_decode_battery(const PW_TEXT_ST &t, UPS_BATTERY_ST *b) {
    PW_VALUE_ST v;
    if (pw_value(t, "STBL", &v, kBatteryValueCap))
        b->status_f = pw_value_is(v, "11") ? 3 : pw_value_is(v, "00") ? 2 : 1;
    pw_store_number(t, "BTIME", &b->min_remain, 1, kBatteryValueCap);
    b->vol_remain = UPS_VALUE_NA;
    pw_store_number(t, "MBUUU", &b->vol_f, 10, kBatteryValueCap);
    pw_store_number(t, "MBIII", &b->cur_f, 10, kBatteryValueCap);
    pw_store_number(t, "MUTE1", &b->temp_f, 10, kBatteryValueCap);
}

void pw_decode_input(const PW_TEXT_ST &t, UPS_INPUT_ST *in) {
    in->num_line = 3;
    pw_store_number(t, "MIUL1", &in->vol_a, 10);
    pw_store_number(t, "MIUL2", &in->vol_b, 10);
    pw_store_number(t, "MIUL3", &in->vol_c, 10);
    int32_t *na[] = {&in->cur_a,  &in->cur_b,  &in->cur_c,        &in->freq_a,       &in->freq_b,
                     &in->freq_c, &in->truepower_a, &in->truepower_b, &in->truepower_c};
    for (int32_t *f : na) *f = UPS_VALUE_NA;
}

void pw_decode_output(const PW_TEXT_ST &t, UPS_OUTPUT_ST *out) {
    out->num_line = 3;
    pw_store_switch(t, "STBP", &out->output_source, 4, 3);
    pw_store_switch(t, "STUF", &out->output_source, 5, 3);
    pw_store_number(t, "MOFFF", &out->freq_f, 10);
    pw_store_number(t, "MOUL1", &out->vol_a, 10);
    pw_store_number(t, "MOUL2", &out->vol_b, 10);
    pw_store_number(t, "MOUL3", &out->vol_c, 10);
    pw_store_number(t, "MOIL1", &out->cur_a, 10);
    pw_store_number(t, "MOIL2", &out->cur_b, 10);
    pw_store_number(t, "MOIL3", &out->cur_c, 10);
    pw_store_number(t, "MOPL1", &out->truepower_a, 1000);
    pw_store_number(t, "MOPL2", &out->truepower_b, 1000);
    pw_store_number(t, "MOPL3", &out->truepower_c, 1000);
    out->load_a = out->load_b = out->load_c = UPS_VALUE_NA;
}

void pw_decode_bypass(const PW_TEXT_ST &t, UPS_BYPASS_ST *bp) {
    bp->freq_f = 0;
    bp->num_line = 3;
    pw_store_number(t, "MPUL1", &bp->vol_a, 10);
    pw_store_number(t, "MPUL2", &bp->vol_b, 10);
    pw_store_number(t, "MPUL3", &bp->vol_c, 10);
    bp->cur_a = bp->cur_b = bp->cur_c = UPS_VALUE_NA;
    bp->truepower_a = bp->truepower_b = bp->truepower_c = UPS_VALUE_NA;
}

// Alarm words raised by two-letter status codes after "STAT"; codes are listed in one text,
// two letters each.
struct PW_CODE_RULE_ST {
    size_t uField; /* offsetof in UPS_ALARM_ST */
    const char *pcCodes;
};

const PW_CODE_RULE_ST s_astCodeRules[] = {
    {offsetof(UPS_ALARM_ST, batt_bad), "BYBOBC"},
    {offsetof(UPS_ALARM_ST, depleted_batt), "BL"},
    {offsetof(UPS_ALARM_ST, temp_bad), "CTFTHTITRTTT"},
    {offsetof(UPS_ALARM_ST, output_bad), "OV"},
    {offsetof(UPS_ALARM_ST, ups_output_off), "OW"},
    {offsetof(UPS_ALARM_ST, output_overload), "OLOR"},
    {offsetof(UPS_ALARM_ST, bypass_bad), "BX"},
    {offsetof(UPS_ALARM_ST, ups_sys_off), "UD"},
    {offsetof(UPS_ALARM_ST, input_bad), "UUPENF"},
    {offsetof(UPS_ALARM_ST, fuse_fail), "BF"},
    {offsetof(UPS_ALARM_ST, shut_imminent), "EP"},
    {offsetof(UPS_ALARM_ST, general_fault), "ACUDPBODLRIPIBDODUCEUS"},
};

int32_t *pw_alarm_word(UPS_ALARM_ST *a, size_t offset) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(a) + offset);
}

void pw_decode_status_codes(const PW_TEXT_ST &t, UPS_ALARM_ST *a) {
    const char *stat = static_cast<const char *>(memmem(t.pcText, t.uLen, "STAT", 4));
    if (!stat) return;
    const size_t rest = t.uLen - static_cast<size_t>(stat - t.pcText);
    for (const PW_CODE_RULE_ST &rule : s_astCodeRules) {
        int32_t found = 0;
        for (const char *code = rule.pcCodes; code[0] && code[1]; code += 2)
            if (memmem(stat, rest, code, 2)) found = 1;
        *pw_alarm_word(a, rule.uField) = found;
    }
}

void pw_decode_alarms(const PW_TEXT_ST &t, UPS_ALARM_ST *a) {
    pw_decode_status_codes(t, a);
    pw_store_flag(t, "STUF", &a->on_batt);
    pw_store_flag(t, "STBL", &a->low_batt);
    pw_store_flag(t, "STBP", &a->on_bypass);
    int32_t *na[] = {&a->outoff_as_req, &a->upsoff_as_req, &a->charger_fail, &a->fan_fail,
                     &a->diag_test_fail, &a->await_power,  &a->shut_pending, &a->test_in_prog};
    for (int32_t *f : na) *f = UPS_VALUE_NA;
}

void pw_decode_unit_status(const PW_TEXT_ST &t, UPS_SELF_ST *s) {
    PW_VALUE_ST v;
    if (pw_value(t, "STUF", &v)) s->rectifier_run = pw_value_is(v, "11") ? 0 : 1;
    if (pw_value(t, "STBP", &v)) {
        if (pw_value_is(v, "11")) {
            s->inverter_run = 0;
            s->rectifier_run = 0;
        } else {
            s->inverter_run = 1;
        }
    }
    if (pw_value(t, "STBM", &v)) s->batt_float = pw_value_is(v, "RS") ? 1 : 0;
    s->batt_switch = s->input_switch = s->output_switch = s->bypass_switch = 0;
    s->ups_type = 0;
}

int pw_parse_identification(const PW_TEXT_ST &t, UPS_DATA_ST *rec) {
    if (!pw_contains(t, "NNAME")) return UPS_PARSE_REJECTED;
    snprintf(rec->stIdent.manufacturer, sizeof rec->stIdent.manufacturer, "%s", "EATON Corporation");
    pw_second_line(t, rec->stIdent.model, kTextCap + 1);
    UPS_CONFIG_ST *c = &rec->stConfig;
    c->input_vol = c->output_vol = 220;
    c->input_freq = c->output_freq = 500;
    c->output_va = c->output_power = c->low_batt_time = 0;
    c->audible_status = c->low_transfer_vol = c->high_transfer_vol = 0;
    return UPS_PARSE_OK;
}

int pw_parse_serial(const PW_TEXT_ST &t, UPS_DATA_ST *rec) {
    if (!pw_contains(t, "ACSN")) return UPS_PARSE_REJECTED;
    pw_second_line(t, rec->stIdent.soft_ver, kTextCap + 1);
    return UPS_PARSE_OK;
}

int pw_parse_status(const PW_TEXT_ST &t, UPS_DATA_ST *rec) {
    if (!pw_contains(t, "STOK")) return UPS_PARSE_REJECTED;
    pw_decode_battery(t, &rec->stBattery);
    pw_decode_input(t, &rec->stInput);
    pw_decode_output(t, &rec->stOutput);
    pw_decode_bypass(t, &rec->stBypass);
    pw_decode_alarms(t, &rec->stAlarm);
    pw_decode_unit_status(t, &rec->stSelf);
    return UPS_PARSE_OK;
}

int pw_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *) {
    for (const PW_REQUEST_ST &r : s_astRequests) {
        if (r.iIndex != idx) continue;
        if (size < r.iLen) return 0;
        memcpy(buf, r.pcText, static_cast<size_t>(r.iLen));
        return r.iLen;
    }
    return 0;
}

int pw_expect_recv_len(int) { return 0; }

int pw_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    const PW_TEXT_ST t = pw_text(rx, len);
    switch (idx) {
    case 1:
        return pw_parse_identification(t, rec);
    case 2:
        return pw_parse_serial(t, rec);
    case 3:
    case 4:
        return pw_parse_status(t, rec);
    default:
        return UPS_PARSE_REJECTED;
    }
}

int pw_span_ms(int idx) { return idx == kLastIndex ? kCyclePauseMs : 0; }

}  // namespace

extern "C" const UPS_MODEL_ST g_stUpsModel = {
    5,
    "伊顿",
    "EATON",
    12,
    "Powerware 9305",
    "Powerware 9305",
    kLastIndex,
    1,
    pw_poll_cmd,
    pw_expect_recv_len,
    pw_parse_recv,
    pw_span_ms,
    nullptr,
};
