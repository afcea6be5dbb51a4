// Delta N, L and H series: "~00P003" + a three-letter command; the reply "~00D", three
// decimal digits LLL and a data part of exactly LLL characters, text or decimal fields
// separated by ";". The fields are copied into a zeroed value array, then a table per
// reply maps them onto the record.
#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ups_api.h"
#include "ups_plugin.h"

namespace {

// Polls the unit in ten numbered steps and turns each reply into record fields. dl_poll_cmd builds
// the request of a step. dl_parse_recv checks the frame with dl_check, then copies a text, reads
// the self-test digit, or splits the numbers with dl_split and passes them to the store function
// listed for that step. Store functions apply an offset table through dl_apply and work out the
// remaining fields by hand. Nothing is kept between calls, and the record is touched only after
// the frame check has passed.
const int kLastIndex = 10;
const int kRequestLen = 10;
const int kHeaderLen = 7; /* "~00D" + LLL */
// Size of the value array in dl_parse_recv; no iFields in s_astFieldParsers may exceed it, and the
// ratings row uses all 21.
const int kMaxFields = 21;

// Indexed by step. Steps start at 1, so entry 0 is null and must be refused before the lookup.
const char *const s_apcCommands[kLastIndex + 1] = {nullptr, "MNU", "MOD", "RAT", "VER", "STB",
                                                    "STI",   "STA", "STO", "STP", "TSR"};

// A checked reply: its data part and that part's length.
struct DL_REPLY_ST {
    // Points into the caller's receive buffer and has no terminating NUL, so every reader must
    // stop at iLen.
    const uint8_t *pData;
    int iLen;
};

// The header and the declared length must both match, else the reply is rejected.
bool dl_check(const uint8_t *rx, int len, DL_REPLY_ST *out) {
    // The length is tested first, so that the prefix and the three digits are read only when seven
    // bytes exist.
    if (len < kHeaderLen || memcmp(rx, "~00D", 4) != 0) return false;
    const int declared = str_2_int(reinterpret_cast<const char *>(rx) + 4, 3);
    // A ten-byte reply must declare 3, since 3 + 7 = 10; a missing or an extra byte rejects it.
    if (declared < 0 || len != declared + kHeaderLen) return false;
    out->pData = rx + kHeaderLen;
    out->iLen = declared;
    return true;
}

// Base-10 integer at pos, never past end: leading blanks and a sign allowed, stops at the
// first non-digit, saturated to the int32 range.
int32_t dl_read_int(const uint8_t *p, int pos, int end) {
    while (pos < end && isspace(p[pos])) ++pos;
    bool negative = false;
    // Only one sign is consumed, so "+-5" stops at the second sign and gives 0.
    if (pos < end && (p[pos] == '+' || p[pos] == '-')) negative = p[pos++] == '-';
    int64_t v = 0;
    for (; pos < end && isdigit(p[pos]); ++pos) {
        v = v * 10 + (p[pos] - '0');
        // Holding v at 2147483648 keeps the next multiplication within 64 bits however many digits
        // follow. It is one above INT32_MAX so that, negated, it still reaches INT32_MIN.
        if (v > INT32_MAX) v = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Splits up to max fields into v (zeroed first); fields the reply does not carry read 0.
void dl_split(const DL_REPLY_ST &r, int32_t *v, int max) {
    memset(v, 0, sizeof(int32_t) * static_cast<size_t>(max));
    int pos = 0;
    for (int k = 0; k < max && pos < r.iLen; ++k) {
        v[k] = r.pData[pos] == ';' ? 0 : dl_read_int(r.pData, pos, r.iLen);
        // The next field starts after the next separator, not where the number ended, so "12V;5"
        // gives 12 and 5.
        const void *sep = memchr(r.pData + pos, ';', static_cast<size_t>(r.iLen - pos));
        if (!sep) break;
        pos = static_cast<int>(static_cast<const uint8_t *>(sep) - r.pData) + 1;
    }
}

// The offset must be that of an int32 member, as the tables below supply through DL_AT.
int32_t *dl_word(UPS_DATA_ST *rec, size_t offset) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(rec) + offset);
}

// Field k of a reply stored at a record offset, times a scale.
struct DL_MAP_ST {
    size_t uOffset;
    int iField;
    int32_t iScale;
};

#define DL_AT(member) offsetof(UPS_DATA_ST, member)

const DL_MAP_ST s_astRatings[] = {
    {DL_AT(stConfig.input_vol), 0, 1},         {DL_AT(stConfig.input_freq), 1, 1},
    {DL_AT(stConfig.output_vol), 2, 1},        {DL_AT(stConfig.output_freq), 3, 1},
    {DL_AT(stConfig.output_va), 4, 1},         {DL_AT(stConfig.output_power), 5, 1},
    {DL_AT(stConfig.low_batt_time), 6, 1},     {DL_AT(stConfig.low_transfer_vol), 7, 1},
    {DL_AT(stConfig.high_transfer_vol), 8, 1},
};

// Fields 0 to 2 are missing here because dl_battery interprets them itself. A temperature of 25 is
// stored as 250.
const DL_MAP_ST s_astBattery[] = {
    {DL_AT(stBattery.sec_on_batt), 3, 1}, {DL_AT(stBattery.min_remain), 4, 1}, {DL_AT(stBattery.vol_remain), 5, 1},
    {DL_AT(stBattery.vol_f), 6, 1},       {DL_AT(stBattery.cur_f), 7, 1},      {DL_AT(stBattery.temp_f), 8, 10},
};

const DL_MAP_ST s_astInput[] = {
    {DL_AT(stInput.freq_a), 1, 1}, {DL_AT(stInput.vol_a), 2, 1},  {DL_AT(stInput.cur_a), 3, 1},
    {DL_AT(stInput.truepower_a), 4, 10},
    {DL_AT(stInput.freq_b), 5, 1}, {DL_AT(stInput.vol_b), 6, 1},  {DL_AT(stInput.cur_b), 7, 1},
    {DL_AT(stInput.truepower_b), 8, 10},
    {DL_AT(stInput.freq_c), 9, 1}, {DL_AT(stInput.vol_c), 10, 1}, {DL_AT(stInput.cur_c), 11, 1},
    {DL_AT(stInput.truepower_c), 12, 10},
};

// Values are stored as sent, not reduced to 0 or 1. Fields 17 and 19 are handled in dl_alarms; 6,
// 15, 16 and 18 are not stored.
const DL_MAP_ST s_astAlarms[] = {
    {DL_AT(stAlarm.temp_bad), 0, 1},        {DL_AT(stAlarm.input_bad), 1, 1},
    {DL_AT(stAlarm.output_bad), 2, 1},      {DL_AT(stAlarm.output_overload), 3, 1},
    {DL_AT(stAlarm.bypass_bad), 4, 1},      {DL_AT(stAlarm.ups_output_off), 5, 1},
    {DL_AT(stAlarm.charger_fail), 7, 1},    {DL_AT(stAlarm.ups_sys_off), 8, 1},
    {DL_AT(stAlarm.fan_fail), 9, 1},        {DL_AT(stAlarm.fuse_fail), 10, 1},
    {DL_AT(stAlarm.general_fault), 11, 1},  {DL_AT(stAlarm.await_power), 12, 1},
    {DL_AT(stAlarm.shut_pending), 13, 1},   {DL_AT(stAlarm.shut_imminent), 14, 1},
};

const DL_MAP_ST s_astOutput[] = {
    {DL_AT(stOutput.freq_f), 1, 1},
    {DL_AT(stOutput.vol_a), 3, 1},  {DL_AT(stOutput.cur_a), 4, 1},  {DL_AT(stOutput.truepower_a), 5, 10},
    {DL_AT(stOutput.load_a), 6, 1},
    {DL_AT(stOutput.vol_b), 7, 1},  {DL_AT(stOutput.cur_b), 8, 1},  {DL_AT(stOutput.truepower_b), 9, 10},
    {DL_AT(stOutput.load_b), 10, 1},
    {DL_AT(stOutput.vol_c), 11, 1}, {DL_AT(stOutput.cur_c), 12, 1}, {DL_AT(stOutput.truepower_c), 13, 10},
    {DL_AT(stOutput.load_c), 14, 1},
};

// Power is stored unscaled here, unlike in the input and output tables: 300 stays 300.
const DL_MAP_ST s_astBypass[] = {
    {DL_AT(stBypass.freq_f), 0, 1},
    {DL_AT(stBypass.vol_a), 2, 1}, {DL_AT(stBypass.cur_a), 3, 1}, {DL_AT(stBypass.truepower_a), 4, 1},
    {DL_AT(stBypass.vol_b), 5, 1}, {DL_AT(stBypass.cur_b), 6, 1}, {DL_AT(stBypass.truepower_b), 7, 1},
    {DL_AT(stBypass.vol_c), 8, 1}, {DL_AT(stBypass.cur_c), 9, 1}, {DL_AT(stBypass.truepower_c), 10, 1},
};

// v must reach the highest iField of the map, so the iFields of the matching parser row has to be
// larger than that index.
template <size_t N>
void dl_apply(const DL_MAP_ST (&map)[N], const int32_t *v, UPS_DATA_ST *rec) {
    for (const DL_MAP_ST &m : map) *dl_word(rec, m.uOffset) = ups_mul_sat(v[m.iField], m.iScale);
}

// The sum is formed in 64 bits and then clamped: 2147483647 + 2 gives INT32_MAX.
int32_t dl_add_sat(int32_t a, int32_t b) {
    int64_t r = static_cast<int64_t>(a) + b;
    return r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : static_cast<int32_t>(r);
}

// An empty or absent field also reads as 0, so it counts as three phases too.
int32_t dl_phases(int32_t v) { return v == 0 ? 3 : v; }

// size includes the terminating NUL: 40 characters into 32 bytes keep the first 31. Clearing first
// removes the rest of an older, longer text.
void dl_copy_text(char *dst, size_t size, const DL_REPLY_ST &r) {
    size_t n = static_cast<size_t>(r.iLen);
    if (n > size - 1) n = size - 1;
    memset(dst, 0, size);
    memcpy(dst, r.pData, n);
}

void dl_ratings(const int32_t *v, UPS_DATA_ST *rec) { dl_apply(s_astRatings, v, rec); }

void dl_battery(const int32_t *v, UPS_DATA_ST *rec) {
    UPS_ALARM_ST *a = &rec->stAlarm;
    a->batt_bad = v[0] != 0 ? 1 : 0;
    // The reported state is stored shifted by two, so 0 becomes 2 and 1 becomes 3.
    rec->stBattery.status_f = dl_add_sat(v[1], 2);
    // State 0 clears both flags, 1 and 2 each set one and leave the other, and further states
    // change neither.
    if (v[1] == 0) {
        a->low_batt = 0;
        a->depleted_batt = 0;
    } else if (v[1] == 1) {
        a->low_batt = 1;
    } else if (v[1] == 2) {
        a->depleted_batt = 1;
    }
    // A value other than 0 or 1 keeps the previous batt_float, whereas on_batt is rewritten by
    // each reply.
    if (v[2] == 0 || v[2] == 1) rec->stSelf.batt_float = v[2];
    a->on_batt = v[2] == 3 ? 1 : 0;
    dl_apply(s_astBattery, v, rec);
}

void dl_input(const int32_t *v, UPS_DATA_ST *rec) {
    rec->stInput.num_line = dl_phases(v[0]);
    dl_apply(s_astInput, v, rec);
}

void dl_alarms(const int32_t *v, UPS_DATA_ST *rec) {
    dl_apply(s_astAlarms, v, rec);
    // Only an explicit 1 means not running; a reply too short to carry field 17 therefore gives 1.
    rec->stSelf.inverter_run = v[17] == 1 ? 0 : 1;
    rec->stConfig.audible_status = dl_add_sat(v[19], 1);
    rec->stAlarm.outoff_as_req = UPS_VALUE_NA;
    rec->stAlarm.upsoff_as_req = UPS_VALUE_NA;
}

// Output state: the source it reports, whether the rectifier runs, whether on bypass.
struct DL_OUTPUT_STATE_ST {
    int32_t iSource, iRectifier, iBypass;
};

// Indexed by field 0 of the reply. States 2 and 5 both give source 4 with bypass on, and only
// state 0 reports the rectifier running.
const DL_OUTPUT_STATE_ST s_astOutputStates[] = {
    {3, 1, 0}, {5, 0, 0}, {4, 0, 1}, {7, 0, 0}, {6, 0, 0}, {4, 0, 1}, {1, 0, 0}, {2, 0, 0},
};

void dl_output(const int32_t *v, UPS_DATA_ST *rec) {
    const size_t n = sizeof s_astOutputStates / sizeof s_astOutputStates[0];
    if (v[0] >= 0 && static_cast<size_t>(v[0]) < n) {
        const DL_OUTPUT_STATE_ST &s = s_astOutputStates[v[0]];
        rec->stOutput.output_source = s.iSource;
        rec->stSelf.rectifier_run = s.iRectifier;
        rec->stAlarm.on_bypass = s.iBypass;
    } else {
        // An unlisted state clears both flags but leaves the earlier output_source in place.
        rec->stSelf.rectifier_run = 0;
        rec->stAlarm.on_bypass = 0;
    }
    rec->stOutput.num_line = dl_phases(v[2]);
    dl_apply(s_astOutput, v, rec);
}

void dl_bypass(const int32_t *v, UPS_DATA_ST *rec) {
    rec->stBypass.num_line = dl_phases(v[1]);
    dl_apply(s_astBypass, v, rec);
}

void dl_self_test(const DL_REPLY_ST &r, UPS_DATA_ST *rec) {
    // Only the first character counts, so "4;x" reads as 4. Empty or non-digit data gives -1,
    // which takes the last branch and clears both flags.
    const int d = r.iLen > 0 && isdigit(r.pData[0]) ? r.pData[0] - '0' : -1;
    if (d == 2) {
        rec->stAlarm.test_in_prog = 1;
    } else if (d == 3 || d == 4) {
        rec->stAlarm.diag_test_fail = 1;
    } else {
        rec->stAlarm.test_in_prog = 0;
        rec->stAlarm.diag_test_fail = 0;
    }
}

// Status and rating replies: how many fields each takes and how they are stored.
struct DL_FIELDS_PARSER_ST {
    int iIndex;
    int iFields;
    void (*pfnStore)(const int32_t *v, UPS_DATA_ST *rec);
};

// Steps 1, 2, 4 and 10 have no row because dl_parse_recv handles them in its switch.
const DL_FIELDS_PARSER_ST s_astFieldParsers[] = {
    {3, 21, dl_ratings}, {5, 10, dl_battery}, {6, 13, dl_input}, {7, 20, dl_alarms},
    {8, 15, dl_output},  {9, 11, dl_bypass},
};

int dl_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *) {
    // A buffer under ten bytes gets no partial request. The text is not terminated; the returned
    // length marks its end.
    if (idx < 1 || idx > kLastIndex || size < kRequestLen) return 0;
    memcpy(buf, "~00P003", 7);
    memcpy(buf + 7, s_apcCommands[idx], 3);
    return kRequestLen;
}

// The reply length depends on its data part, so no step has a fixed one; dl_check compares the
// real length instead.
int dl_expect_recv_len(int) { return 0; }

int dl_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    if (idx < 1 || idx > kLastIndex) return UPS_PARSE_REJECTED;
    DL_REPLY_ST r;
    if (!dl_check(rx, len, &r)) return UPS_PARSE_REJECTED;
    switch (idx) {
    case 1:
        dl_copy_text(rec->stIdent.manufacturer, 32, r);
        return UPS_PARSE_OK;
    case 2:
        dl_copy_text(rec->stIdent.model, 64, r);
        return UPS_PARSE_OK;
    case 4:
        dl_copy_text(rec->stIdent.soft_ver, 64, r);
        return UPS_PARSE_OK;
    case 10:
        dl_self_test(r, rec);
        return UPS_PARSE_OK;
    default:
        break;
    }
    for (const DL_FIELDS_PARSER_ST &p : s_astFieldParsers) {
        if (p.iIndex != idx) continue;
        int32_t v[kMaxFields];
        dl_split(r, v, p.iFields);
        p.pfnStore(v, rec);
        return UPS_PARSE_OK;
    }
    // Reached only if a step has neither a case above nor a table row; at present each of the ten
    // has one.
    return UPS_PARSE_REJECTED;
}

// dl_parse_recv passes 32 and 64 as literals, so a resized member must stop the build rather than
// overflow or shorten a text.
static_assert(sizeof(UPS_IDENT_ST::manufacturer) == 32 && sizeof(UPS_IDENT_ST::model) == 64 &&
                  sizeof(UPS_IDENT_ST::soft_ver) == 64,
              "text fields of the identification replies");

}  // namespace

// Values follow the member order of UPS_MODEL_ST. After step 10 the cycle returns to 1, and the
// two null hooks mean no pause and no control commands.
extern "C" const UPS_MODEL_ST g_stUpsModel = {
    7,
    "台达",
    "DELTA",
    28,
    "N/L/H",
    "N/L/H",
    kLastIndex,
    1,
    dl_poll_cmd,
    dl_expect_recv_len,
    dl_parse_recv,
    nullptr,
    nullptr,
};
