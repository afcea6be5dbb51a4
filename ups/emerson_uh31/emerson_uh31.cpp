// UH31 units: five telecom-frame steps without INFO; one output and one bypass phase.
#include "base_emerson.h"
#include "ups_plugin.h"

namespace {

// The last argument is a character position in the reply. Adjacent values start 8 characters apart
// (15, 23, 31), the width of a four-byte float in hex. The single frequency at 109 fills all three
// input phases.
const TELECOM_FIELD_ST kSystemAnalog[] = {
    TELECOM_FLOAT(stInput.vol_a, TELECOM_OP_F_X10, 15),
    TELECOM_FLOAT(stInput.vol_b, TELECOM_OP_F_X10, 23),
    TELECOM_FLOAT(stInput.vol_c, TELECOM_OP_F_X10, 31),
    TELECOM_NA(stInput.cur_a),
    TELECOM_NA(stInput.cur_b),
    TELECOM_NA(stInput.cur_c),
    TELECOM_NA(stInput.truepower_a),
    TELECOM_NA(stInput.truepower_b),
    TELECOM_NA(stInput.truepower_c),
    TELECOM_FLOAT(stInput.freq_a, TELECOM_OP_F_X10, 109),
    TELECOM_FLOAT(stInput.freq_b, TELECOM_OP_F_X10, 109),
    TELECOM_FLOAT(stInput.freq_c, TELECOM_OP_F_X10, 109),
    TELECOM_FLOAT(stOutput.vol_a, TELECOM_OP_F_X10, 39),
    TELECOM_FLOAT(stOutput.cur_a, TELECOM_OP_F_X10, 63),
    TELECOM_FLOAT(stOutput.freq_f, TELECOM_OP_F_X10, 95),
    TELECOM_FLOAT(stOutput.load_a, TELECOM_OP_F_WHOLE, 117),
    TELECOM_FLOAT(stBattery.vol_f, TELECOM_OP_F_X10, 87),
    TELECOM_FLOAT(stBattery.vol_remain, TELECOM_OP_F_WHOLE, 125),
    TELECOM_NA(stBattery.min_remain),
    TELECOM_NA(stBattery.cur_f),
    TELECOM_FLOAT(stBattery.temp_f, TELECOM_OP_F_X10, 133),
    TELECOM_FLOAT(stBypass.vol_a, TELECOM_OP_F_X10, 141),
    TELECOM_NA(stBypass.cur_a),
    TELECOM_NA(stBypass.truepower_a),
    TELECOM_CONST(stInput.num_line, 3),
    TELECOM_CONST(stOutput.num_line, 1),
    TELECOM_CONST(stBypass.num_line, 1),
};

// Each row compares one byte, two hex characters, with a state code.
const TELECOM_FIELD_ST kSwitchStates[] = {
    TELECOM_IS(stAlarm.test_in_prog, 0xE0, 19),
    TELECOM_IS(stAlarm.ups_sys_off, 0xE5, 25),
    TELECOM_IS(stSelf.batt_float, 0xE3, 21),
};

// Covers the fields that depend on two reply bytes together, which a single table row can't
// express.
void switch_source(const uint8_t *rx, UPS_DATA_ST *rec) {
    telecom_set_source_emerson(telecom_hex_byte(rx, 15), telecom_hex_byte(rx, 27), rec);
    // No table here fills on_batt, so this copy has to come after the source call that settles it.
    rec->stSelf.batt_charge = rec->stAlarm.on_batt;
}

// Several positions in a row are alternatives. Bytes 25 and 49 each hold one code, but they can
// differ: 0xE1 in one and 1 in the other raise both low_batt and depleted_batt. The paired rows
// for input_bad and bypass_bad form one condition each, so keep them adjacent and in order.
const TELECOM_FIELD_ST kAlarms[] = {
    TELECOM_IS(stAlarm.low_batt, 0xE1, 25, 49),
    TELECOM_IS(stAlarm.batt_bad, 0xF0, 25, 49),
    TELECOM_IS(stAlarm.depleted_batt, 1, 25, 49),
    TELECOM_NOT_OR(stAlarm.input_bad, 0, 17, 45, 47),
    TELECOM_IS(stAlarm.input_bad, 0xE0, 39, 41, 43),
    TELECOM_NOT_OR(stAlarm.bypass_bad, 0, 23),
    TELECOM_IS(stAlarm.bypass_bad, 3, 15),
    TELECOM_IS(stAlarm.charger_fail, 0xF0, 31),
    TELECOM_IS(stAlarm.general_fault, 0xF0, 19, 21),
    TELECOM_IS(stAlarm.output_bad, 0xF0, 33),
    TELECOM_IS(stAlarm.output_overload, 0xF0, 35),
    TELECOM_IS(stAlarm.temp_bad, 0xF0, 37),
    TELECOM_NA(stAlarm.outoff_as_req),
    TELECOM_NA(stAlarm.upsoff_as_req),
    TELECOM_NA(stAlarm.ups_output_off),
    TELECOM_NA(stAlarm.fan_fail),
    TELECOM_NA(stAlarm.fuse_fail),
    TELECOM_NA(stAlarm.diag_test_fail),
    TELECOM_NA(stAlarm.await_power),
    TELECOM_NA(stAlarm.shut_pending),
    TELECOM_NA(stAlarm.shut_imminent),
};

// Low battery takes precedence over depleted.
void battery_status(const uint8_t *, UPS_DATA_ST *rec) {
    // Reads flags that kAlarms stores, so it must run after that table. With both flags at 1 the
    // result is 3, and with neither it is 2.
    if (rec->stAlarm.low_batt == 1)
        rec->stBattery.status_f = 3;
    else if (rec->stAlarm.depleted_batt == 1)
        rec->stBattery.status_f = 4;
    else
        rec->stBattery.status_f = 2;
}

// TELECOM_TABLE supplies two initializers, the table and its row count, where the handwritten
// steps below put nullptr and 0.
#define UH31_STEP(cid2, reply_len, fields, special) \
    {TELECOM_REQ_ADDRESSED, TELECOM_REPLY_DATA, cid2, nullptr, reply_len, TELECOM_TABLE(fields), special}

// The broadcast step comes first because it obtains the address that the addressed requests need.
// Each field position must fit within its step's reply length: the alarm table reads up to the
// byte at 49 in a 56-character reply.
const TELECOM_STEP_ST kSteps[] = {
    {TELECOM_REQ_BROADCAST, TELECOM_REPLY_ADDRESS, "50", nullptr, 18, nullptr, 0, nullptr},
    {TELECOM_REQ_ADDRESSED, TELECOM_REPLY_MAKER, "51", nullptr, 82, nullptr, 0, nullptr},
    UH31_STEP("41", 162, kSystemAnalog, nullptr),
    UH31_STEP("43", 34, kSwitchStates, switch_source),
    UH31_STEP("44", 56, kAlarms, battery_status),
};

}  // namespace

extern "C" const TELECOM_MODEL_ST g_stTelecomModel = {TELECOM_TABLE(kSteps)};

// The step count is computed from kSteps, so adding a step needs no change here.
extern "C" const UPS_MODEL_ST g_stUpsModel = {
    2,
    "艾默生",
    "Emerson",
    11,
    "UH31",
    "UH31",
    static_cast<int>(sizeof kSteps / sizeof kSteps[0]),
    1,
    telecom_model_poll_cmd,
    telecom_model_expect_recv_len,
    telecom_model_parse_recv,
    nullptr,
    nullptr,
};
