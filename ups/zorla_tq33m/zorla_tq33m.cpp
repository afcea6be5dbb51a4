// TQ33-M units: the single-byte poll with an exact 103-byte reply whose sum covers bytes
// 0 to 99. Battery voltage and current come big-endian; the identity names the device as
// the host configured it.
#include <stdio.h>
#include <string.h>

#include "binpoll.h"
#include "ups_plugin.h"

namespace {

// Passed to binpoll_sum_ok as the length of the summed part, so bytes 100 to 102 of the reply lie
// outside the sum.
const int kSummedBytes = 100;

// Gives a record field as a byte offset, which lets the tables below name their targets as plain
// data.
#define TQ_AT(member) offsetof(UPS_DATA_ST, member)

// Shorthands for the rule table.
constexpr BIT_COND_ST bits(uint16_t byte, uint8_t mask) { return BIT_COND_ST{BIT_ANY_SET, mask, byte}; }
// The helpers take the byte index first, while BIT_COND_ST holds it last: a raw {BYTE_AT_LEAST,
// 64, 20} means byte 20 is 64 or more.
constexpr BIT_COND_ST nonzero(uint16_t byte) { return BIT_COND_ST{BYTE_NOT_ZERO, 0, byte}; }
constexpr BIT_COND_ST above(uint16_t byte, uint8_t v) { return BIT_COND_ST{BYTE_ABOVE, v, byte}; }

// One matching condition is enough to set a field to 1; with none it becomes 0. A byte may feed
// several rules: 0x10 in byte 33 raises both output_overload and on_bypass, and byte 30 gives
// temp_bad for bit 0x01 but general_fault from 2 upward, so a value of 3 sets both.
const BIT_RULE_ST s_astRules[] = {
    {TQ_AT(stAlarm.batt_bad), 0, {{BYTE_AT_LEAST, 64, 20}}},
    {TQ_AT(stAlarm.on_batt), 0, {{BYTE_EQUALS, 1, 47}}},
    {TQ_AT(stAlarm.low_batt), 0, {bits(31, 0x10)}},
    {TQ_AT(stAlarm.temp_bad), 0, {bits(19, 0x10), bits(26, 0x10), bits(29, 0xC0), bits(30, 0x01)}},
    {TQ_AT(stAlarm.input_bad), 0, {nonzero(25), bits(26, 0x09), bits(31, 0x28), bits(34, 0x02)}},
    {TQ_AT(stAlarm.output_bad), 0, {above(22, 3), bits(34, 0x40)}},
    {TQ_AT(stAlarm.output_overload), 0, {bits(21, 0x78), bits(31, 0x80), bits(33, 0x10)}},
    {TQ_AT(stAlarm.on_bypass), 0, {bits(33, 0x10)}},
    {TQ_AT(stAlarm.bypass_bad), 0, {bits(23, 0x7E), bits(24, 0x2C), bits(31, 0x05), bits(32, 0x02)}},
    {TQ_AT(stAlarm.upsoff_as_req), 0, {bits(19, 0x40), bits(34, 0x10)}},
    {TQ_AT(stAlarm.ups_output_off), 0, {bits(22, 0x02), bits(34, 0x04)}},
    {TQ_AT(stAlarm.fan_fail), 0, {bits(34, 0x01)}},
    {TQ_AT(stAlarm.general_fault),
     0,
     {nonzero(27), nonzero(28), above(30, 1), above(32, 3), bits(19, 0x2F), bits(20, 0x31), bits(21, 0x80),
      bits(24, 0x43), bits(26, 0xE6), bits(29, 0x3F), bits(33, 0x0F)}},
};

// These fields get the "no value" mark instead of 0. Keep them apart from the rule targets,
// because the marking runs after the rules and would overwrite a result.
const size_t s_auNotReported[] = {
    TQ_AT(stAlarm.depleted_batt),   TQ_AT(stAlarm.shut_imminent), TQ_AT(stAlarm.test_in_prog),
    TQ_AT(stAlarm.outoff_as_req),   TQ_AT(stAlarm.charger_fail),  TQ_AT(stAlarm.ups_sys_off),
    TQ_AT(stAlarm.fuse_fail),       TQ_AT(stAlarm.diag_test_fail), TQ_AT(stAlarm.await_power),
    TQ_AT(stAlarm.shut_pending),    TQ_AT(stInput.cur_a),         TQ_AT(stInput.cur_b),
    TQ_AT(stInput.cur_c),           TQ_AT(stConfig.output_va),    TQ_AT(stConfig.output_power),
    TQ_AT(stConfig.low_batt_time),  TQ_AT(stConfig.audible_status), TQ_AT(stConfig.low_transfer_vol),
    TQ_AT(stConfig.high_transfer_vol),
};

// The division comes before the final multiplication, so the result is cut to a multiple of ten:
// 26 gives 5980 / 100 = 59, then 590 and not 598.
int32_t tq_input_volts(uint8_t raw) { return raw * 230 / 100 * 10; }

// Needs a reply whose length has already been checked, since it indexes the bytes directly.
void tq_decode(const uint8_t *r, UPS_DATA_ST *rec) {
    binpoll_decode_common(r, rec);
    UPS_BATTERY_ST *b = &rec->stBattery;
    b->vol_f = binpoll_be16(r, 43);
    // Byte 47 also selects the current's scale: at 0 a raw 12 is stored as 120, at any other value
    // it stays 12.
    b->cur_f = r[47] != 0 ? binpoll_be16(r, 45) : binpoll_be16(r, 45) * 10;
    rec->stInput.vol_a = tq_input_volts(r[35]);
    rec->stInput.vol_b = tq_input_volts(r[36]);
    rec->stInput.vol_c = tq_input_volts(r[37]);

    bitrules_apply(r, BINPOLL_REPLY_LEN, s_astRules, sizeof s_astRules / sizeof s_astRules[0], rec);
    bitrules_set_na(rec, s_auNotReported, sizeof s_auNotReported / sizeof s_auNotReported[0]);

    const UPS_ALARM_ST *a = &rec->stAlarm;
    // Both derived fields read alarms, so they must follow bitrules_apply. The source is picked by
    // precedence: bypass, then battery, then bad input, and 3 when none of them is set.
    b->status_f = a->low_batt ? 3 : 2;
    rec->stOutput.output_source = a->on_bypass ? 4 : a->on_batt ? 5 : a->input_bad ? 1 : 3;
}

void tq_write_identity(const uint8_t *r, UPS_DATA_ST *rec) {
    UPS_IDENT_ST *id = &rec->stIdent;
    // Byte 5 is printed before byte 4, so 1 and 3 there read "V01.03".
    snprintf(id->soft_ver, sizeof id->soft_ver, "V%02d.%02d", r[5], r[4]);
    snprintf(id->model, sizeof id->model, "%s", "TQ33-M");
    snprintf(id->manufacturer, sizeof id->manufacturer, "%s", "ZORLA");
    // The configured name need not be terminated: take at most 63 characters.
    const char *name = rec->stManager.dev_name;
    const size_t n = strnlen(name, sizeof id->ident_name - 1);
    // Clearing the whole field supplies the terminator and removes the tail of a longer name from
    // an earlier poll.
    memset(id->ident_name, 0, sizeof id->ident_name);
    memcpy(id->ident_name, name, n);
}

// Reply check and decode of everything but the identity texts; nothing is written when
// the reply is refused.
int riello_parse_cx(const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    // Length goes first because the later checks and the decode read fixed positions in the
    // buffer.
    if (len != BINPOLL_REPLY_LEN) return UPS_PARSE_REJECTED;
    if (!binpoll_header_ok(rx, rec) || !binpoll_sum_ok(rx, kSummedBytes)) return UPS_PARSE_REJECTED;
    tq_decode(rx, rec);
    return UPS_PARSE_OK;
}

// Accepts command index 1 alone. The identity is written only after a good decode, so a refused
// reply leaves the earlier texts in place.
int tq_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    if (idx != 1 || riello_parse_cx(rx, len, rec) != UPS_PARSE_OK) return UPS_PARSE_REJECTED;
    tq_write_identity(rx, rec);
    return UPS_PARSE_OK;
}

// strnlen is bounded by the size of ident_name but reads dev_name, so the copy stays inside both
// only while their sizes agree.
static_assert(sizeof(UPS_MANAGER_ST::dev_name) == 64 && sizeof(UPS_IDENT_ST::ident_name) == 64,
              "device name and identity name");

}  // namespace

// extern "C" gives this const object external linkage and an unmangled name, which a loader can
// look up. The names and the 30 are repeated in the test's g_stBinpollExpect, so change them
// together.
extern "C" const UPS_MODEL_ST g_stUpsModel = {
    1,
    "佐拉",
    "Zorla",
    30,
    "TQ33-M",
    "TQ33-M",
    1,
    1,
    binpoll_poll_cmd,
    binpoll_expect_recv_len,
    tq_parse_recv,
    nullptr,
    nullptr,
};
