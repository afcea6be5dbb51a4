// Mitsubishi 2200 units: STX, five header bytes, a 16-bit data length n (high byte first),
// n data bytes and a 32-bit sum of everything before it (high byte first). The reply
// arrives one byte into the receive buffer, so its frame starts at reply byte 1. Only a
// 256-byte data block is decoded; the identity and the derived status words are written
// after any good frame.
#include <stdio.h>
#include <string.h>

#include "bitrules.h"
#include "ups_api.h"
#include "ups_plugin.h"

namespace {

const uint8_t kStx = 0x02;
const uint8_t s_aucRequest[] = {0x02, 0x00, 0x0C, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F};

// Reply positions: the frame starts at byte 1.
const int kFrameStart = 1;
const int kLengthPos = 7;       /* data length, bytes 7 and 8 */
const int kDataPos = 9;         /* first data byte */
const int kFrameOverhead = 13;  /* reply byte 0, STX, header, length, sum */
const int kDecodedLength = 256;

static_assert(sizeof s_aucRequest == 12, "request frame");
static_assert(kDataPos + kDecodedLength + 4 == kDecodedLength + kFrameOverhead, "frame layout");

#define MB_AT(member) offsetof(UPS_DATA_ST, member)

constexpr BIT_COND_ST bit(uint16_t byte, uint8_t n) { return BIT_COND_ST{BIT_ANY_SET, static_cast<uint8_t>(1u << n), byte}; }

const BIT_RULE_ST s_astRules[] = {
    {MB_AT(stAlarm.output_bad), 0, {bit(97, 2), bit(99, 4), bit(99, 5), bit(111, 5), bit(121, 4)}},
    {MB_AT(stAlarm.general_fault), 0, {bit(97, 4), bit(100, 5), bit(100, 6), bit(108, 0)}},
    {MB_AT(stAlarm.temp_bad), 0, {bit(108, 5), bit(111, 2)}},
    {MB_AT(stAlarm.fan_fail), 0, {bit(108, 1), bit(108, 3)}},
    {MB_AT(stAlarm.fuse_fail), 0, {bit(110, 3)}},
    {MB_AT(stAlarm.ups_sys_off), 0, {bit(125, 1)}},
    {MB_AT(stAlarm.ups_output_off), 0, {bit(126, 1)}},
    {MB_AT(stAlarm.bypass_bad), 0, {bit(126, 3), bit(128, 7)}},
    {MB_AT(stAlarm.shut_imminent), 0, {bit(127, 0)}},
    {MB_AT(stAlarm.input_bad), 0, {bit(127, 2), bit(127, 7)}},
    {MB_AT(stAlarm.batt_bad), 0, {bit(127, 6)}},
    {MB_AT(stAlarm.test_in_prog), 0, {bit(130, 6)}},
    {MB_AT(stAlarm.depleted_batt), 0, {bit(131, 2)}},
    {MB_AT(stSelf.rectifier_run), 0, {bit(131, 4)}},
    {MB_AT(stSelf.inverter_run), 0, {bit(132, 2)}},
    {MB_AT(stAlarm.on_batt), 0, {bit(132, 4)}},
    {MB_AT(stAlarm.low_batt), 0, {bit(132, 5)}},
    {MB_AT(stAlarm.output_overload), 0, {bit(132, 6)}},
    {MB_AT(stAlarm.on_bypass), 0, {bit(140, 7)}},
    {MB_AT(stSelf.batt_charge), 0, {bit(144, 0)}},
    {MB_AT(stSelf.batt_float), 0, {{BIT_ALL_CLEAR, 0x02, 144}}},
};

const size_t s_auNotReported[] = {
    MB_AT(stInput.truepower_a),   MB_AT(stInput.truepower_b),   MB_AT(stInput.truepower_c),
    MB_AT(stOutput.load_a),       MB_AT(stOutput.load_b),       MB_AT(stOutput.load_c),
    MB_AT(stBypass.cur_a),        MB_AT(stBypass.cur_b),        MB_AT(stBypass.cur_c),
    MB_AT(stBypass.truepower_a),  MB_AT(stBypass.truepower_b),  MB_AT(stBypass.truepower_c),
    MB_AT(stAlarm.outoff_as_req), MB_AT(stAlarm.upsoff_as_req), MB_AT(stAlarm.charger_fail),
    MB_AT(stAlarm.diag_test_fail), MB_AT(stAlarm.await_power),  MB_AT(stAlarm.shut_pending),
};

int32_t mb_u16(const uint8_t *r, int k) { return two_uint8_to_uint16(r + k); }

uint32_t mb_be32(const uint8_t *r, int k) {
    return (static_cast<uint32_t>(r[k]) << 24) | (static_cast<uint32_t>(r[k + 1]) << 16) |
           (static_cast<uint32_t>(r[k + 2]) << 8) | r[k + 3];
}

// Volts x tenths of an ampere / 10, capped to the word.
int32_t mb_power(int32_t volts, int32_t tenth_amps) {
    const uint64_t w = static_cast<uint64_t>(static_cast<uint32_t>(volts)) * static_cast<uint32_t>(tenth_amps) / 10;
    return w > INT32_MAX ? INT32_MAX : static_cast<int32_t>(w);
}

void mb_decode_block(const uint8_t *r, size_t len, UPS_DATA_ST *rec) {
    UPS_INPUT_ST *in = &rec->stInput;
    in->vol_a = mb_u16(r, 15);
    in->vol_b = mb_u16(r, 17);
    in->vol_c = mb_u16(r, 19);
    in->cur_a = mb_u16(r, 21) * 10;
    in->cur_b = mb_u16(r, 23) * 10;
    in->cur_c = mb_u16(r, 25) * 10;
    in->freq_a = in->freq_b = in->freq_c = mb_u16(r, 31);

    UPS_OUTPUT_ST *out = &rec->stOutput;
    out->vol_a = mb_u16(r, 41);
    out->vol_b = mb_u16(r, 43);
    out->vol_c = mb_u16(r, 45);
    out->cur_a = mb_u16(r, 47) * 10;
    out->cur_b = mb_u16(r, 49) * 10;
    out->cur_c = mb_u16(r, 51) * 10;
    out->freq_f = mb_u16(r, 63);
    out->truepower_a = mb_power(out->vol_a, out->cur_a);
    out->truepower_b = mb_power(out->vol_b, out->cur_b);
    out->truepower_c = mb_power(out->vol_c, out->cur_c);

    UPS_BYPASS_ST *bp = &rec->stBypass;
    bp->vol_a = mb_u16(r, 73);
    bp->vol_b = mb_u16(r, 75);
    bp->vol_c = mb_u16(r, 77);
    bp->freq_f = mb_u16(r, 79);

    UPS_BATTERY_ST *b = &rec->stBattery;
    b->vol_f = mb_u16(r, 81);
    b->cur_f = mb_u16(r, 83) * 10;
    b->vol_remain = mb_u16(r, 93);

    bitrules_set_na(rec, s_auNotReported, sizeof s_auNotReported / sizeof s_auNotReported[0]);
    bitrules_apply(r, len, s_astRules, sizeof s_astRules / sizeof s_astRules[0], rec);
}

void mb_write_identity_and_status(UPS_DATA_ST *rec) {
    snprintf(rec->stIdent.manufacturer, sizeof rec->stIdent.manufacturer, "%s", "Mitsubishi");
    snprintf(rec->stIdent.model, sizeof rec->stIdent.model, "%s", "2233A");
    rec->stSelf.ups_type = 0;
    rec->stInput.num_line = rec->stOutput.num_line = rec->stBypass.num_line = 3;
    const UPS_ALARM_ST *a = &rec->stAlarm;
    rec->stBattery.status_f = a->low_batt == 1 ? 3 : a->depleted_batt == 1 ? 4 : 2;
    rec->stOutput.output_source = a->on_bypass == 1 ? 4 : a->on_batt == 1 ? 5 : 3;
}

int mb_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *) {
    if (idx != 1 || size < static_cast<int>(sizeof s_aucRequest)) return 0;
    memcpy(buf, s_aucRequest, sizeof s_aucRequest);
    return static_cast<int>(sizeof s_aucRequest);
}

int mb_expect_recv_len(int) { return 0; }

// STX, then the sum, then the decode. The frame must lie wholly inside the received bytes,
// as its own length declares; nothing is written when the reply is refused.
int mitsubishi_2200_parse(const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    if (len < kDataPos || rx[kFrameStart] != kStx) return UPS_PARSE_REJECTED;
    const int n = mb_u16(rx, kLengthPos);
    if (len < n + kFrameOverhead) return UPS_PARSE_REJECTED;
    const int summed = n + kDataPos - kFrameStart;
    if (sum_to_uint32(rx + kFrameStart, summed) != mb_be32(rx, kFrameStart + summed)) return UPS_PARSE_REJECTED;
    if (n == kDecodedLength) mb_decode_block(rx, static_cast<size_t>(len), rec);
    mb_write_identity_and_status(rec);
    return UPS_PARSE_OK;
}

int mb_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    return idx == 1 ? mitsubishi_2200_parse(rx, len, rec) : UPS_PARSE_REJECTED;
}

}  // namespace

extern "C" const UPS_MODEL_ST g_stUpsModel = {
    11,
    "三菱",
    "MITSUBISHI",
    27,
    "2200",
    "2200",
    1,
    1,
    mb_poll_cmd,
    mb_expect_recv_len,
    mb_parse_recv,
    nullptr,
    nullptr,
};
