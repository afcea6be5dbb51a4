// The UPS describes itself: its identification block carries the meter map (one format
// byte per meter number) and the alarm map (one bit per alarm number) through which every
// later meter and alarm block is read. Those maps and the decoded tables persist between
// calls; a reply is gathered in a scratch buffer and reaches them only once its last block
// has arrived and decoded, so a broken identification reply cannot leave maps that
// disagree with the UPS.
#include "eaton_xcp_blocks.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ups_api.h"
#include "ups_plugin.h"

// State of the loaded copy, shared by every device it serves.
UPS_API uint8_t ID_Block[XCP_ID_BLOCK_SIZE];
// Raw data bytes of the last meter reply. They hold words only for meters whose map format is not
// 0, so a byte's position has no meaning without the meter map.
UPS_API uint8_t Meters_Block[XCP_METERS_BLOCK_SIZE];
// Raw states of the last alarm reply, one byte per alarm named in the map, so the offset in this
// block is not the alarm number.
UPS_API uint8_t Alarms_Block[XCP_ALARMS_BLOCK_SIZE];
// Points into ID_Block, so it stays valid across calls. Null until the first identification is
// taken; Meters_Size is 0 then, which keeps the decode loop from reading it.
UPS_API const uint8_t *Meters_pos;
UPS_API uint8_t Meters_Size;
// Points into ID_Block like Meters_pos, and is null with Alarms_Size 0 until an identification is
// taken.
UPS_API const uint8_t *Alarms_pos;
UPS_API uint8_t Alarms_Size;
// Decoded readings by meter number. They are whole numbers, except that entries 25 and 26 are read
// and written as the bits of a float power factor.
UPS_API uint32_t xcp_meters[XCP_METER_COUNT];
// Alarm n is bit n % 8 of byte n / 8. 41 bytes hold alarms 0 to 327.
UPS_API uint8_t xcp_alarms[XCP_ALARM_BYTES];
// Rated VA from the last identification, kept for the load calculation in later meter replies; 0
// until one is taken or when the UPS reports 0.
UPS_API uint32_t xcpConfigOutputVA;
// Meter 32 as a float, with the sign and fraction that its entry in xcp_meters can lose: -12.7 in
// a float format is stored there as 0.
UPS_API float bat_current_f;

namespace {

// Result for a reply that is refused, the same value that xcp_parse_recv returns for steps outside
// the polled ones.
const int kRejected = 3;
const char kManufacturer[] = "EATON Corporation";

// ---- helpers ------------------------------------------------------------------------

int buffer_size_of(int type) {
    // 0 tells eaton_xcp_parse to check the blocks of this type but to gather no data from them.
    switch (type) {
    case XCP_BLOCK_ID: return XCP_ID_BLOCK_SIZE;
    case XCP_BLOCK_METERS: return XCP_METERS_BLOCK_SIZE;
    case XCP_BLOCK_ALARMS: return XCP_ALARMS_BLOCK_SIZE;
    default: return 0;
    }
}

bool known_type(int type) {
    return type == XCP_BLOCK_ID || type == XCP_BLOCK_METERS || type == XCP_BLOCK_ALARMS || type == XCP_BLOCK_OTHER;
}

// Copying the bytes reinterprets the word without the aliasing problem that a pointer cast would
// have.
float bits_to_float(uint32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t float_to_bits(float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Truncation towards zero into an unsigned 32-bit value: negative and NaN give 0,
// readings beyond the range the largest value.
uint32_t float_to_u32(double v) {
    // NaN has to be caught by name: it compares false with every bound and would reach the cast,
    // which is undefined for it.
    if (isnan(v) || v <= 0.0) return 0;
    // The cast is also undefined beyond the 32-bit range, so the top is capped first.
    if (v >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

// Record words are signed 32-bit. The 64-bit parameter lets callers pass a product that has
// already outgrown 32 bits, and it is capped here instead of wrapping negative.
int32_t word_of(uint64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }
int32_t meter(int i) { return word_of(xcp_meters[i]); }
// Widened before the multiplication, so a raw word of 0xFFFFFFFF ends as INT32_MAX and not as a
// wrapped product.
int32_t meter_x10(int i) { return word_of(static_cast<uint64_t>(xcp_meters[i]) * 10u); }

// Volts times amps as a float, scaled by a power factor and truncated.
int32_t power_of(int volts, int amps, float factor) {
    // The product is formed in double because two 32-bit readings can exceed 32 bits. Example: 231
    // V, 1 A and factor 0.75 give 173.25, stored as 173.
    float va = static_cast<float>(static_cast<double>(xcp_meters[volts]) * xcp_meters[amps]);
    return ups_double_to_unsigned_word(static_cast<double>(va * factor));
}

// n must lie in 0 to 327; there is no check here. Example: alarm 169 is bit 1 of byte 21.
bool alarm_set(int n) { return (xcp_alarms[n / 8] >> (n % 8)) & 1; }

// ---- identification -----------------------------------------------------------------

struct IdLayout {
    // Number of two-byte version entries. The fields ending in At are offsets from the start of
    // the identification data.
    int iVersions;
    int iVersionsAt;
    uint32_t uiRatedVa;
    int iPhases;
    int iModelLen;
    int iModelAt;
    int iMeterMapAt;
    int iMeterMapLen;
    int iAlarmMapAt;
    int iAlarmMapLen;
};

// Walks the identification data; false when it ends before its alarm map does.
bool read_id_layout(const uint8_t *d, int len, IdLayout *out) {
    int at = 0;
    // Steps over n bytes if they are all present. Each length byte must be taken before it is
    // read, which is why the fields below are found at d[at - 1], just behind the new position.
    auto take = [&](int n) {
        if (n < 0 || at + n > len) return false;
        at += n;
        return true;
    };
    if (!take(1)) return false;
    out->iVersions = d[0];
    out->iVersionsAt = at;
    if (!take(2 * out->iVersions) || !take(1)) return false;
    // A non-zero byte is the rating in kVA. 0 means that a 16-bit little-endian count of 50 VA
    // units follows, so the bytes 2C 01 give 300 * 50 = 15000 VA, and all later fields move by two
    // bytes.
    int kva = d[at - 1];
    if (kva != 0) {
        out->uiRatedVa = static_cast<uint32_t>(kva) * 1000u;
    } else {
        if (!take(2)) return false;
        out->uiRatedVa = (static_cast<uint32_t>(d[at - 2]) | static_cast<uint32_t>(d[at - 1]) << 8) * 50u;
    }
    if (!take(1)) return false;
    out->iPhases = d[at - 1];
    if (!take(2)) return false;  // one byte not read, then the model text length
    out->iModelLen = d[at - 1];
    out->iModelAt = at;
    if (!take(out->iModelLen) || !take(1)) return false;
    out->iMeterMapLen = d[at - 1];
    out->iMeterMapAt = at;
    if (!take(out->iMeterMapLen) || !take(1)) return false;
    out->iAlarmMapLen = d[at - 1];
    out->iAlarmMapAt = at;
    // Bytes after the alarm map are accepted and not interpreted.
    return take(out->iAlarmMapLen);
}

void version_text(const uint8_t *d, const IdLayout &id, char *out, size_t size) {
    char text[64];
    int n = snprintf(text, sizeof text, "Ver-%02d", id.iVersions);
    // snprintf returns the length it wanted to write, so n can pass the end of text after a cut
    // entry. The loop condition stops before the remaining size could go negative.
    for (int i = 0; i < id.iVersions && n < static_cast<int>(sizeof text) - 1; ++i) {
        const uint8_t *entry = d + id.iVersionsAt + 2 * i;
        // No zero padding: the pair 01 0A becomes "-1a" and 00 00 becomes "-00".
        n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "-%x%x", entry[0], entry[1]);
    }
    // Clears the whole field so that no bytes of a longer earlier text remain behind the new one.
    memset(out, 0, size);
    snprintf(out, size, "%s", text);
}

int eaton_xcp_id_parse(const uint8_t *data, int len, UPS_DATA_ST *rec) {
    IdLayout id;
    // The layout is checked before anything is stored, so a refusal leaves ID_Block, the map
    // pointers and the record as they were.
    if (!read_id_layout(data, len, &id)) return kRejected;
    // The maps have to outlive this call, while data is the caller's stack buffer. The caller
    // gathers at most 512 bytes, the size of ID_Block.
    memcpy(ID_Block, data, static_cast<size_t>(len));

    version_text(ID_Block, id, rec->stIdent.soft_ver, sizeof rec->stIdent.soft_ver);
    // The length byte allows 255 characters; the record keeps the first 63, and the clearing
    // before the copy supplies the terminator.
    size_t model_len = id.iModelLen > 63 ? 63 : static_cast<size_t>(id.iModelLen);
    memset(rec->stIdent.model, 0, sizeof rec->stIdent.model);
    memcpy(rec->stIdent.model, ID_Block + id.iModelAt, model_len);
    memset(rec->stIdent.manufacturer, 0, sizeof rec->stIdent.manufacturer);
    memcpy(rec->stIdent.manufacturer, kManufacturer, sizeof kManufacturer - 1);
    rec->stOutput.num_line = id.iPhases;

    xcpConfigOutputVA = id.uiRatedVa;
    UPS_CONFIG_ST &cfg = rec->stConfig;
    cfg.output_va = word_of(id.uiRatedVa);
    // The block supplies only the rating among these settings; the voltages, frequencies and zeros
    // below are constants.
    cfg.input_vol = 220;
    cfg.output_vol = 220;
    cfg.input_freq = 500;
    cfg.output_freq = 500;
    cfg.output_power = 0;
    cfg.low_batt_time = 0;
    cfg.audible_status = 0;
    cfg.low_transfer_vol = 0;
    cfg.high_transfer_vol = 0;

    // Pointer and size have to change together, because the decoders trust the size as the bound
    // for the pointer. The lengths come from single bytes, so the casts lose nothing.
    Meters_pos = ID_Block + id.iMeterMapAt;
    Meters_Size = static_cast<uint8_t>(id.iMeterMapLen);
    Alarms_pos = ID_Block + id.iAlarmMapAt;
    Alarms_Size = static_cast<uint8_t>(id.iAlarmMapLen);
    return 0;
}

// ---- meters -------------------------------------------------------------------------

void eaton_meters_analyze() {
    // A map longer than the table is cut to 92 entries. Meters beyond a shorter map are not
    // touched and keep their earlier values.
    int count = Meters_Size < XCP_METER_COUNT ? Meters_Size : XCP_METER_COUNT;
    const uint8_t *next = Meters_Block;  // at most 92 words: within the block
    for (int i = 0; i < count; ++i) {
        uint8_t format = Meters_pos[i];
        // An absent meter has no word in the data. Advancing next here would shift every later
        // meter by one.
        if (format == 0) {
            xcp_meters[i] = 0;
            continue;
        }
        uint32_t w = static_cast<uint32_t>(next[0]) | static_cast<uint32_t>(next[1]) << 8 |
                     static_cast<uint32_t>(next[2]) << 16 | static_cast<uint32_t>(next[3]) << 24;
        next += 4;
        // Formats 0x01 to 0x97 are floats, cut to whole numbers. 0xF0 to 0xFF are fixed point with
        // the low four bits as the shift: format 0xF2 turns 1000 into 250. Those between are taken
        // as they are.
        if (format <= 0x97)
            xcp_meters[i] = float_to_u32(static_cast<double>(bits_to_float(w)));
        else if (format >= 0xF0)
            xcp_meters[i] = w >> (format & 0x0F);
        else
            xcp_meters[i] = w;
        // Taken from the word itself, whatever the format says, because the table entry has no
        // sign.
        if (i == 32) bat_current_f = bits_to_float(w);
    }
}

void eaton_xcp_meters_parse(UPS_DATA_ST *rec) {
    // Power factors: measured ones where the UPS has them, else derived from the powers.
    float input_pf = bits_to_float(xcp_meters[26]);
    float output_pf = 1.0f;
    if (!(input_pf > 0.0f)) {
        if (xcp_meters[24] != 0) {
            // Example: meter 22 at 75 and meter 24 at 100 give 0.75. The result is stored as float
            // bits, so it is found again if a later, shorter map leaves meter 26 untouched.
            input_pf = static_cast<float>(xcp_meters[22]) / static_cast<float>(xcp_meters[24]);
            xcp_meters[26] = float_to_bits(input_pf);
        }
        if (!(bits_to_float(xcp_meters[25]) > 0.0f) && xcp_meters[23] != 0)
            output_pf = static_cast<float>(xcp_meters[21]) / static_cast<float>(xcp_meters[23]);
    }
    xcp_meters[25] = float_to_bits(output_pf);

    UPS_BATTERY_ST &batt = rec->stBattery;
    // Whole minutes, rounded down: 3660 gives 61.
    batt.min_remain = meter(35) / 60;
    batt.vol_remain = meter(34);
    batt.vol_f = meter_x10(33);
    // The magnitude is cut to a whole number before the scaling, so -12.7 gives 120 and not 127.
    batt.cur_f = ups_mul_sat(ups_double_to_unsigned_word(fabs(static_cast<double>(bat_current_f))), 10);
    batt.temp_f = meter(77);

    UPS_INPUT_ST &in = rec->stInput;
    in.num_line = 3;
    rec->stBypass.num_line = 3;
    in.vol_a = meter_x10(56);
    in.vol_b = meter_x10(57);
    in.vol_c = meter_x10(58);
    in.cur_a = meter_x10(18);
    in.cur_b = meter_x10(19);
    in.cur_c = meter_x10(20);
    // One frequency meter serves all three input phases.
    in.freq_a = in.freq_b = in.freq_c = meter_x10(28);
    in.truepower_a = power_of(56, 18, input_pf);
    in.truepower_b = power_of(57, 19, input_pf);
    in.truepower_c = power_of(58, 20, input_pf);

    UPS_OUTPUT_ST &out = rec->stOutput;
    out.freq_f = meter_x10(27);
    out.vol_a = meter_x10(78);
    out.vol_b = meter_x10(79);
    out.vol_c = meter_x10(80);
    out.cur_a = meter_x10(65);
    out.cur_b = meter_x10(66);
    out.cur_c = meter_x10(67);
    // One non-zero phase is enough to take all three as reported, so a phase that really carries 0
    // is not replaced by a computed value.
    if (xcp_meters[82] || xcp_meters[83] || xcp_meters[84]) {
        out.truepower_a = meter(82);
        out.truepower_b = meter(83);
        out.truepower_c = meter(84);
    } else {
        out.truepower_a = power_of(78, 65, output_pf);
        out.truepower_b = power_of(79, 66, output_pf);
        out.truepower_c = power_of(80, 67, output_pf);
    }
    uint32_t phase_va = xcpConfigOutputVA / 3;  // at least 16 whenever the rating is set
    // The phase_va test also keeps the division below from dividing by zero before an
    // identification or with a rating of 0.
    if (xcp_meters[47] || xcp_meters[48] || xcp_meters[49] || phase_va == 0) {
        out.load_a = meter(47);
        out.load_b = meter(48);
        out.load_c = meter(49);
    } else {
        // Percent of the phase rating, rounded down. Example: 230 V * 5 A * 100 / 10000 VA = 11.5,
        // stored as 11.
        out.load_a = word_of(static_cast<uint64_t>(xcp_meters[78]) * xcp_meters[65] * 100u / phase_va);
        out.load_b = word_of(static_cast<uint64_t>(xcp_meters[79]) * xcp_meters[66] * 100u / phase_va);
        out.load_c = word_of(static_cast<uint64_t>(xcp_meters[80]) * xcp_meters[67] * 100u / phase_va);
    }

    UPS_BYPASS_ST &byp = rec->stBypass;
    byp.freq_f = meter_x10(30);
    byp.vol_a = meter_x10(53);
    byp.vol_b = meter_x10(54);
    byp.vol_c = meter_x10(55);
    // A meter reply carries no alarms, so this is the state left by the latest alarm reply. When
    // it is clear, the bypass currents and powers are written as 0, so old values do not linger.
    bool on_bypass = alarm_set(169);
    byp.cur_a = on_bypass ? meter_x10(65) : 0;
    byp.cur_b = on_bypass ? meter_x10(66) : 0;
    byp.cur_c = on_bypass ? meter_x10(67) : 0;
    byp.truepower_a = on_bypass ? meter(82) : 0;
    byp.truepower_b = on_bypass ? meter(83) : 0;
    byp.truepower_c = on_bypass ? meter(84) : 0;
}

// ---- alarms -------------------------------------------------------------------------

void eaton_alarms_analyze() {
    // Without an identification Alarms_Size is 0, so nothing is decoded and the null map pointer
    // is not read.
    int count = Alarms_Size < XCP_ALARM_BYTES ? Alarms_Size : XCP_ALARM_BYTES;
    const uint8_t *state = Alarms_Block;  // at most 328 states: within the block
    for (int j = 0; j < count; ++j)
        for (int k = 0; k < 8; ++k) {
            // An alarm outside the map has no state byte: it consumes nothing and keeps its bit.
            // With 0x05 in map byte 21, the two states belong to alarms 168 and 170, and 169 is
            // left alone.
            if (!((Alarms_pos[j] >> k) & 1)) continue;
            if (*state++)
                xcp_alarms[j] = static_cast<uint8_t>(xcp_alarms[j] | (1u << k));
            else
                xcp_alarms[j] = static_cast<uint8_t>(xcp_alarms[j] & ~(1u << k));
        }
}

// One record word set when any of its alarms is.
struct AlarmRule {
    // Byte offset of a 32-bit word in UPS_DATA_ST, which lets one loop fill members of different
    // sub-structures.
    size_t uiWord;
    const uint16_t *pusAlarms;
    int iCount;
};

// Each list becomes a named array whose length RULE takes with sizeof. The numbers go to alarm_set
// unchecked and must stay below 328.
#define XCP_ALARMS(name, ...) const uint16_t name[] = {__VA_ARGS__};
XCP_ALARMS(kBattBad, 149, 191, 199, 247)
XCP_ALARMS(kOnBatt, 168)
XCP_ALARMS(kLowBatt, 56)
XCP_ALARMS(kDepleted, 126, 174)
XCP_ALARMS(kTempBad, 20, 21, 24, 69, 73, 111, 177, 200, 201, 223, 264)
XCP_ALARMS(kInputBad, 6, 7, 8, 57, 59, 67, 90, 118, 308)
XCP_ALARMS(kOutputBad, 58)
XCP_ALARMS(kOverload, 25, 27, 50, 102, 103, 104, 159, 243)
XCP_ALARMS(kOnBypass, 13, 94, 169, 186, 312)
XCP_ALARMS(kBypassBad, 3, 4, 5, 105, 119, 142)
XCP_ALARMS(kOutOffAsReq, 189)
XCP_ALARMS(kUpsOffAsReq, 92, 97)
XCP_ALARMS(kChargerFail, 22, 23, 30, 34, 64, 65, 66, 76, 77, 208)
XCP_ALARMS(kOutputOff, 137)
XCP_ALARMS(kSysOff, 12, 170)
XCP_ALARMS(kFanFail, 193)
XCP_ALARMS(kFuseFail, 192)
XCP_ALARMS(kGeneralFault, 26, 28, 29, 37, 47, 49, 51, 54, 60, 62, 63, 68, 70, 71, 72, 74, 78, 89, 101, 114, 115, 116,
           120, 121, 125, 133, 135, 146, 194, 209, 224, 231, 241, 244)
XCP_ALARMS(kDiagFail, 53, 79, 80, 81, 82, 83, 84, 86, 87, 88, 136, 176, 219)
XCP_ALARMS(kCommLost, 85, 211, 216, 240)
XCP_ALARMS(kAwaitPower, 52, 184, 210)
XCP_ALARMS(kShutPending, 206)
XCP_ALARMS(kShutImminent, 55)
XCP_ALARMS(kTestInProg, 256)
XCP_ALARMS(kBattFloat, 151)
XCP_ALARMS(kBattSwitch, 107)
XCP_ALARMS(kInputSwitch, 106)
XCP_ALARMS(kBypassSwitch, 109)
#undef XCP_ALARMS

#define RULE(member, list) {offsetof(UPS_DATA_ST, member), list, static_cast<int>(sizeof list / sizeof list[0])}
const AlarmRule kAlarmRules[] = {
    RULE(stAlarm.batt_bad, kBattBad),
    RULE(stAlarm.on_batt, kOnBatt),
    RULE(stAlarm.low_batt, kLowBatt),
    RULE(stAlarm.depleted_batt, kDepleted),
    RULE(stAlarm.temp_bad, kTempBad),
    RULE(stAlarm.input_bad, kInputBad),
    RULE(stAlarm.output_bad, kOutputBad),
    RULE(stAlarm.output_overload, kOverload),
    RULE(stAlarm.on_bypass, kOnBypass),
    RULE(stAlarm.bypass_bad, kBypassBad),
    RULE(stAlarm.outoff_as_req, kOutOffAsReq),
    RULE(stAlarm.upsoff_as_req, kUpsOffAsReq),
    RULE(stAlarm.charger_fail, kChargerFail),
    RULE(stAlarm.ups_output_off, kOutputOff),
    RULE(stSelf.output_switch, kOutputOff),
    RULE(stAlarm.ups_sys_off, kSysOff),
    RULE(stAlarm.fan_fail, kFanFail),
    RULE(stAlarm.fuse_fail, kFuseFail),
    RULE(stAlarm.general_fault, kGeneralFault),
    RULE(stAlarm.diag_test_fail, kDiagFail),
    RULE(stAlarm.comm_lost, kCommLost),
    RULE(stAlarm.await_power, kAwaitPower),
    RULE(stAlarm.shut_pending, kShutPending),
    RULE(stAlarm.shut_imminent, kShutImminent),
    RULE(stAlarm.test_in_prog, kTestInProg),
    RULE(stSelf.batt_float, kBattFloat),
    RULE(stSelf.batt_switch, kBattSwitch),
    RULE(stSelf.input_switch, kInputSwitch),
    RULE(stSelf.bypass_switch, kBypassSwitch),
};
#undef RULE

bool any_alarm(const uint16_t *alarms, int count) {
    for (int i = 0; i < count; ++i)
        if (alarm_set(alarms[i])) return true;
    return false;
}

void eaton_xcp_alarm_parse(UPS_DATA_ST *rec) {
    // Each rule writes 0 or 1 on every alarm reply, so a word falls back to 0 when its last alarm
    // clears.
    for (const AlarmRule &r : kAlarmRules) {
        int32_t v = any_alarm(r.pusAlarms, r.iCount) ? 1 : 0;
        memcpy(reinterpret_cast<uint8_t *>(rec) + r.uiWord, &v, sizeof v);
    }
    // Has to follow the rule loop: it reads the input_bad word that the loop has just written.
    rec->stSelf.rectifier_run = (alarm_set(245) || rec->stAlarm.input_bad == 0) ? 1 : 0;
    rec->stSelf.inverter_run = alarm_set(169) ? 0 : 1;
    rec->stSelf.ups_type = 0;

    // First match wins. With 126, 56 and 149 all set, the status is 4; with none of the listed
    // alarms it is 2.
    if (alarm_set(126) || alarm_set(174))
        rec->stBattery.status_f = 4;
    else if (alarm_set(56))
        rec->stBattery.status_f = 3;
    else if (any_alarm(kBattBad, static_cast<int>(sizeof kBattBad / sizeof kBattBad[0])))
        rec->stBattery.status_f = 1;
    else
        rec->stBattery.status_f = 2;

    // Several source alarms can be set at once, so the order of the tests decides: 245 before 168,
    // 168 before 169, then 196, 197 and 198. 3 also stands when none is set.
    int source = 3;
    if (alarm_set(245))
        source = 3;
    else if (alarm_set(168))
        source = 5;
    else if (alarm_set(169))
        source = 4;
    else if (alarm_set(196))
        source = 7;
    else if (alarm_set(197))
        source = 6;
    else if (alarm_set(198))
        source = 1;
    rec->stOutput.output_source = source;
}

// ---- decode of a complete reply -----------------------------------------------------

int decode_reply(int type, const uint8_t *data, int len, UPS_DATA_ST *rec) {
    // Called once per reply, after its last block passed the checks. eaton_xcp_parse has already
    // bounded len by the buffer of the type, so the copies fit.
    switch (type) {
    case XCP_BLOCK_ID:
        return eaton_xcp_id_parse(data, len, rec);
    case XCP_BLOCK_METERS:
        memcpy(Meters_Block, data, static_cast<size_t>(len));
        // The order matters: the table must be decoded from the new bytes before the record is
        // filled from it.
        eaton_meters_analyze();
        eaton_xcp_meters_parse(rec);
        return 0;
    case XCP_BLOCK_ALARMS:
        memcpy(Alarms_Block, data, static_cast<size_t>(len));
        eaton_alarms_analyze();
        eaton_xcp_alarm_parse(rec);
        return 0;
    default:
        return 0;
    }
}

}  // namespace

uint8_t bits8_checksum(const uint8_t *data, int len) {
    // Example: AB 01 31 sums to 0xDD, so the result is 0x23. A sum whose low byte is 0 gives
    // 0x100, which the cast turns into 0.
    if (!data || len <= 0) return 0;
    return static_cast<uint8_t>(0x100u - (sum_to_uint32(data, len) & 0xFFu));
}

int eaton_xcp_parse(const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    uint8_t joined[XCP_ID_BLOCK_SIZE];  // the largest of the three buffers
    int joined_len = 0;
    int type = 0, last_number = 0;
    int at = 0;  // reply offset of the block
    for (int n = 0; n < XCP_MAX_BLOCKS; ++n) {
        // The length byte may be read only once the header is known to be there. An empty reply,
        // or one that ends without a last block, is refused here too.
        if (len - at < XCP_BLOCK_HEADER) return kRejected;
        const uint8_t *block = rx + at;
        int data_len = block[2];
        if (block[0] != XCP_START_BYTE || len - at < data_len + XCP_BLOCK_OVERHEAD) return kRejected;
        // The first block sets the type, and the others must repeat it.
        if (!known_type(block[1]) || (n > 0 && block[1] != type)) return kRejected;
        if (bits8_checksum(block, data_len + XCP_BLOCK_HEADER) != block[data_len + XCP_BLOCK_HEADER]) return kRejected;
        // Bit 7 is the last-block mark and not part of the number. The first number is free; each
        // later one must be its successor.
        int number = block[3] & 0x7F;
        if (n > 0 && number != last_number + 1) return kRejected;
        type = block[1];
        last_number = number;

        int size = buffer_size_of(type);
        if (size > 0) {
            // The copy is bounded by the block's offset in the reply, which is never
            // below the data gathered so far.
            if (at >= size) return kRejected;
            // Example: the second 255-byte block of an alarm reply starts at offset 260, so 100 of
            // its bytes fit the 360-byte buffer and the rest is dropped.
            int copy = data_len < size - at ? data_len : size - at;
            memcpy(joined + joined_len, block + XCP_BLOCK_HEADER, static_cast<size_t>(copy));
            joined_len += copy;
        }
        // Moves over the block's full length even when its data was cut, so the next header is
        // found.
        at += data_len + XCP_BLOCK_OVERHEAD;
        if (block[3] & 0x80) return decode_reply(type, joined, joined_len, rec);
    }
    return 0;
}
