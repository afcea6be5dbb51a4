// Kstar EP25 units: the single-byte poll; the sum covers bytes 0 to 100. The rated power
// comes from the reply (model code - 3000) / 10 kVA, and the input currents are estimated
// from it. Longer replies are taken on their first 103 bytes; shorter ones are rejected.
#include <stdio.h>
#include <string.h>

#include "binpoll.h"
#include "ups_api.h"
#include "ups_plugin.h"

namespace {

const int kSummedBytes = 101;

#define EP_AT(member) offsetof(UPS_DATA_ST, member)

constexpr BIT_COND_ST bits(uint16_t byte, uint8_t mask) { return BIT_COND_ST{BIT_ANY_SET, mask, byte}; }

const BIT_RULE_ST s_astRules[] = {
    {EP_AT(stAlarm.batt_bad), 0, {bits(20, 0x80)}},
    {EP_AT(stAlarm.on_batt), 1, {{BYTE_EQUALS, 1, 47}, bits(31, 0x08), {BIT_ALL_CLEAR, 0x02, 24}}},
    {EP_AT(stAlarm.low_batt), 0, {bits(31, 0x10)}},
    {EP_AT(stAlarm.depleted_batt), 0, {bits(20, 0x10)}},
    {EP_AT(stAlarm.temp_bad), 0, {bits(34, 0x01)}},
    {EP_AT(stAlarm.input_bad), 0, {bits(31, 0x08)}},
    {EP_AT(stAlarm.output_bad), 0, {bits(34, 0x40)}},
    {EP_AT(stAlarm.output_overload), 0, {bits(31, 0x80)}},
    {EP_AT(stAlarm.on_bypass), 0, {bits(24, 0x04)}},
    {EP_AT(stAlarm.bypass_bad), 0, {bits(31, 0x04)}},
    {EP_AT(stAlarm.ups_output_off), 0, {bits(34, 0x04)}},
    {EP_AT(stAlarm.general_fault), 1, {{BYTE_ABOVE, 3, 32}, bits(33, 0x1F)}},
    {EP_AT(stAlarm.shut_imminent), 0, {bits(34, 0x08)}},
    {EP_AT(stAlarm.test_in_prog), 0, {bits(82, 0x02)}},
};

const size_t s_auNotReported[] = {
    EP_AT(stAlarm.upsoff_as_req),  EP_AT(stAlarm.fan_fail),       EP_AT(stAlarm.outoff_as_req),
    EP_AT(stAlarm.charger_fail),   EP_AT(stAlarm.ups_sys_off),    EP_AT(stAlarm.fuse_fail),
    EP_AT(stAlarm.diag_test_fail), EP_AT(stAlarm.await_power),    EP_AT(stAlarm.shut_pending),
    EP_AT(stSelf.batt_float),      EP_AT(stSelf.batt_switch),     EP_AT(stSelf.input_switch),
    EP_AT(stSelf.output_switch),   EP_AT(stSelf.bypass_switch),   EP_AT(stSelf.ups_type),
};

// Rated power in kVA from the model code, kept as the unit reports it in 16 bits.
uint16_t ep_rated_kva(const uint8_t *r) { return static_cast<uint16_t>((binpoll_le16(r, 2) - 3000) / 10); }

void ep_decode(const uint8_t *r, UPS_DATA_ST *rec) {
    binpoll_decode_common(r, rec);
    const uint16_t kva = ep_rated_kva(r);

    UPS_IDENT_ST *id = &rec->stIdent;
    snprintf(id->soft_ver, sizeof id->soft_ver, "V%d", binpoll_le16(r, 4));
    snprintf(id->model, sizeof id->model, "EP%d", kva);
    snprintf(id->manufacturer, sizeof id->manufacturer, "%s", "Kstar");

    UPS_BATTERY_ST *b = &rec->stBattery;
    b->vol_f = binpoll_le16(r, 43) * 10;
    b->cur_f = r[47] == 1 ? binpoll_le16(r, 45) * 10 : binpoll_le16(r, 45);

    UPS_CONFIG_ST *c = &rec->stConfig;
    c->output_va = kva * 1000;
    c->low_batt_time = 0;
    c->audible_status = 0;
    c->low_transfer_vol = 175;
    c->high_transfer_vol = 300;

    UPS_INPUT_ST *in = &rec->stInput;
    in->vol_a = r[35] * 23;
    in->vol_b = r[36] * 23;
    in->vol_c = r[37] * 23;
    const uint32_t per_step = static_cast<uint32_t>(c->output_va) / 660;
    in->cur_a = static_cast<int32_t>(per_step * r[38] / 10);
    in->cur_b = static_cast<int32_t>(per_step * r[39] / 10);
    in->cur_c = static_cast<int32_t>(per_step * r[40] / 10);
    in->num_line = rec->stOutput.num_line = rec->stBypass.num_line = 3;

    bitrules_apply(r, BINPOLL_REPLY_LEN, s_astRules, sizeof s_astRules / sizeof s_astRules[0], rec);
    bitrules_set_na(rec, s_auNotReported, sizeof s_auNotReported / sizeof s_auNotReported[0]);

    UPS_ALARM_ST *a = &rec->stAlarm;
    UPS_SELF_ST *s = &rec->stSelf;
    s->batt_charge = a->on_batt;
    b->status_f = a->low_batt ? 3 : a->depleted_batt ? 4 : 2;
    if (a->on_bypass) {
        rec->stOutput.output_source = 4;
        s->rectifier_run = s->inverter_run = 0;
    } else if (a->on_batt) {
        rec->stOutput.output_source = 5;
        s->rectifier_run = 0;
        s->inverter_run = 1;
    } else {
        rec->stOutput.output_source = 3;
        s->rectifier_run = s->inverter_run = 1;
    }
}

// The 16-bit byte sum that the unit sends after its status record.
uint16_t kstar_ep_chk_sum(const uint8_t *data, int len) { return sum_to_uint16(data, len); }

// Echoed request byte and length byte, then the sum over a 103-byte copy, then the decode;
// nothing is written when the reply is refused.
int kstar_ep25_parse_data(const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    if (len < BINPOLL_REPLY_LEN || !binpoll_header_ok(rx, rec)) return UPS_PARSE_REJECTED;
    uint8_t work[BINPOLL_REPLY_LEN];
    memcpy(work, rx, sizeof work);
    if (kstar_ep_chk_sum(work, kSummedBytes) != binpoll_le16(work, BINPOLL_SUM_POS)) return UPS_PARSE_REJECTED;
    ep_decode(work, rec);
    return UPS_PARSE_OK;
}

int ep_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    return idx == 1 ? kstar_ep25_parse_data(rx, len, rec) : UPS_PARSE_REJECTED;
}

}  // namespace

extern "C" const UPS_MODEL_ST g_stUpsModel = {
    3,
    "科士达",
    "Kstar",
    5,
    "EP25",
    "EP25",
    1,
    1,
    binpoll_poll_cmd,
    binpoll_expect_recv_len,
    ep_parse_recv,
    nullptr,
    nullptr,
};
