// EPOWER units: eight telecom-frame steps without INFO, except step 2 ("DB" with INFO
// "01"), whose reply is kept like the address reply.
#include "base_emerson.h"
#include "ups_plugin.h"

#include <string.h>

namespace {

// The last number is a position in the whole reply, counted in characters. Neighbours lie 8 apart
// because a 4-byte float arrives as 8 hex digits. A new entry must end within the reply length
// given in kSteps; the furthest one here covers 95 to 102 of 114.
const TELECOM_FIELD_ST kSystemAnalog[] = {
    TELECOM_FLOAT(stInput.vol_a, TELECOM_OP_F_X10, 15),
    TELECOM_FLOAT(stInput.vol_b, TELECOM_OP_F_X10, 23),
    TELECOM_FLOAT(stInput.vol_c, TELECOM_OP_F_X10, 31),
    TELECOM_FLOAT(stOutput.freq_f, TELECOM_OP_F_X10, 95),
    TELECOM_FLOAT(stOutput.vol_a, TELECOM_OP_F_X10, 39),
    TELECOM_FLOAT(stOutput.vol_b, TELECOM_OP_F_X10, 47),
    TELECOM_FLOAT(stOutput.vol_c, TELECOM_OP_F_X10, 55),
    TELECOM_FLOAT(stOutput.cur_a, TELECOM_OP_F_X10, 63),
    TELECOM_FLOAT(stOutput.cur_b, TELECOM_OP_F_X10, 71),
    TELECOM_FLOAT(stOutput.cur_c, TELECOM_OP_F_X10, 79),
    TELECOM_FLOAT(stBattery.vol_f, TELECOM_OP_F_X10, 87),
    TELECOM_CONST(stInput.num_line, 3),
    TELECOM_CONST(stOutput.num_line, 3),
    TELECOM_CONST(stBypass.num_line, 3),
    TELECOM_CONST(stSelf.ups_type, 0),
};

// The unit does not name itself: maker and model are fixed texts.
void identity_texts(const uint8_t *, UPS_DATA_ST *rec) {
    // Clearing the whole array first removes the tail of a longer old text and leaves the zero
    // that ends the string, since the copy brings only the five letters.
    memset(rec->stIdent.manufacturer, 0, sizeof rec->stIdent.manufacturer);
    memcpy(rec->stIdent.manufacturer, "KSTAR", 5);
    memset(rec->stIdent.model, 0, sizeof rec->stIdent.model);
    memcpy(rec->stIdent.model, "EPOWER", 6);
}

// The unit sends one input frequency, so position 65 fills all three phases. The battery current
// loses its sign on the way: -20.5 is stored as 205.
const TELECOM_FIELD_ST kOwnAnalog1[] = {
    TELECOM_FLOAT(stInput.freq_a, TELECOM_OP_F_X10, 65),
    TELECOM_FLOAT(stInput.freq_b, TELECOM_OP_F_X10, 65),
    TELECOM_FLOAT(stInput.freq_c, TELECOM_OP_F_X10, 65),
    TELECOM_FLOAT(stInput.cur_a, TELECOM_OP_F_X10, 41),
    TELECOM_FLOAT(stInput.cur_b, TELECOM_OP_F_X10, 49),
    TELECOM_FLOAT(stInput.cur_c, TELECOM_OP_F_X10, 57),
    TELECOM_NA(stInput.truepower_a),
    TELECOM_NA(stInput.truepower_b),
    TELECOM_NA(stInput.truepower_c),
    TELECOM_FLOAT(stBypass.freq_f, TELECOM_OP_F_X10, 105),
    TELECOM_FLOAT(stBypass.vol_a, TELECOM_OP_F_X10, 81),
    TELECOM_FLOAT(stBypass.vol_b, TELECOM_OP_F_X10, 89),
    TELECOM_FLOAT(stBypass.vol_c, TELECOM_OP_F_X10, 97),
    TELECOM_NA(stBypass.cur_a),
    TELECOM_NA(stBypass.cur_b),
    TELECOM_NA(stBypass.cur_c),
    TELECOM_NA(stBypass.truepower_a),
    TELECOM_NA(stBypass.truepower_b),
    TELECOM_NA(stBypass.truepower_c),
    TELECOM_FLOAT(stBattery.cur_f, TELECOM_OP_F_ABS_X10, 113),
};

// Real power is stored a thousand times larger than it arrives, 3.2 giving 3200, while the loads
// just drop their fraction.
const TELECOM_FIELD_ST kOwnAnalog2[] = {
    TELECOM_FLOAT(stOutput.truepower_a, TELECOM_OP_F_X1000, 65),
    TELECOM_FLOAT(stOutput.truepower_b, TELECOM_OP_F_X1000, 73),
    TELECOM_FLOAT(stOutput.truepower_c, TELECOM_OP_F_X1000, 81),
    TELECOM_FLOAT(stOutput.load_a, TELECOM_OP_F_WHOLE, 113),
    TELECOM_FLOAT(stOutput.load_b, TELECOM_OP_F_WHOLE, 121),
    TELECOM_FLOAT(stOutput.load_c, TELECOM_OP_F_WHOLE, 129),
};

const TELECOM_FIELD_ST kOwnAnalog3[] = {
    TELECOM_NA(stBattery.vol_remain),
    TELECOM_FLOAT(stBattery.min_remain, TELECOM_OP_F_WHOLE, 113),
    TELECOM_FLOAT(stBattery.temp_f, TELECOM_OP_F_WHOLE_X10, 121),
};

// Positions 29, 33 and 35 each feed a switch and the alarm that goes with it. Step 8 writes the
// same three alarms again from its own positions, so after a full cycle its result is the one that
// stands.
const TELECOM_FIELD_ST kSwitchStates[] = {
    TELECOM_IS(stAlarm.test_in_prog, 0xE0, 19),
    TELECOM_IS(stAlarm.ups_sys_off, 0xE0, 23),
    TELECOM_IS(stSelf.input_switch, 0xE0, 29),
    TELECOM_IS(stAlarm.input_bad, 0xE0, 29),
    TELECOM_IS(stSelf.output_switch, 0xE0, 35),
    TELECOM_IS(stAlarm.output_bad, 0xE0, 35),
    TELECOM_IS(stSelf.bypass_switch, 0xE0, 33),
    TELECOM_IS(stAlarm.bypass_bad, 0xE0, 33),
    TELECOM_IS(stSelf.batt_float, 0xE1, 21),
};

// s: 01 on the rectifier (battery when m is E1), 02 on bypass; anything else: no
// output when m is E9, else other.
void switch_source(const uint8_t *rx, UPS_DATA_ST *rec) {
    // m has no say when s is 02: with m at E1 the unit still counts as on bypass, and on_batt
    // stays 0.
    uint8_t s = telecom_hex_byte(rx, 15), m = telecom_hex_byte(rx, 25);
    // Cleared before the choice, so that a branch only has to raise its own flag and none survives
    // from the last poll.
    rec->stAlarm.on_batt = 0;
    rec->stAlarm.on_bypass = 0;
    if (s == 0x01) {
        bool battery = m == 0xE1;
        rec->stOutput.output_source = battery ? 5 : 3;
        rec->stAlarm.on_batt = battery ? 1 : 0;
    } else if (s == 0x02) {
        rec->stOutput.output_source = 4;
        rec->stAlarm.on_bypass = 1;
    } else {
        rec->stOutput.output_source = m == 0xE9 ? 2 : 1;
    }
    rec->stSelf.batt_charge = rec->stAlarm.on_batt;
}

// The two input_bad entries form one condition and must stay together in this order: E0 at 31, or
// F0 at 17, 35 or 37, gives 1. As two separate writes the second would clear what the first had
// found. batt_bad waits for F1, not F0.
const TELECOM_FIELD_ST kAlarms[] = {
    TELECOM_IS(stAlarm.low_batt, 0xE1, 25),
    TELECOM_IS(stAlarm.depleted_batt, 1, 25),
    TELECOM_IS(stSelf.batt_switch, 0xF0, 25),
    TELECOM_IS_OR(stAlarm.input_bad, 0xE0, 31),
    TELECOM_IS(stAlarm.input_bad, 0xF0, 17, 35, 37),
    TELECOM_IS(stAlarm.bypass_bad, 0xF0, 81, 99),
    TELECOM_IS(stAlarm.output_bad, 0xF0, 21, 77),
    TELECOM_IS(stAlarm.output_overload, 0xF0, 69),
    TELECOM_IS(stAlarm.general_fault, 0xF0, 19),
    TELECOM_IS(stAlarm.batt_bad, 0xF1, 119),
    TELECOM_IS(stAlarm.fan_fail, 0xF0, 61),
    TELECOM_IS(stAlarm.fuse_fail, 0xF0, 33, 125),
    TELECOM_IS(stAlarm.shut_imminent, 0xF0, 75, 89, 115),
    TELECOM_NA(stAlarm.temp_bad),
    TELECOM_NA(stAlarm.charger_fail),
    TELECOM_NA(stAlarm.ups_output_off),
    TELECOM_NA(stAlarm.diag_test_fail),
    TELECOM_NA(stAlarm.await_power),
    TELECOM_NA(stAlarm.shut_pending),
};

void battery_status(const uint8_t *rx, UPS_DATA_ST *rec) {
    // The same byte drives low_batt, depleted_batt and batt_switch in kAlarms, so these states
    // exclude each other and need no priority. F0 sets batt_switch and lands in the default here.
    switch (telecom_hex_byte(rx, 25)) {
    case 0xE1: rec->stBattery.status_f = 3; break;
    case 0x00: rec->stBattery.status_f = 2; break;
    case 0x01: rec->stBattery.status_f = 4; break;
    default: rec->stBattery.status_f = 1; break;
    }
}

#define EPOWER_STEP(cid2, reply_len, fields, special) \
    {TELECOM_REQ_ADDRESSED, TELECOM_REPLY_DATA, cid2, nullptr, reply_len, TELECOM_TABLE(fields), special}

// The row order gives the step numbers, starting at 1. The broadcast row has to come first,
// because the addressed requests carry the address saved from its reply. The reply lengths are
// those of whole frames, and the field positions above are tied to them.
const TELECOM_STEP_ST kSteps[] = {
    {TELECOM_REQ_BROADCAST, TELECOM_REPLY_ADDRESS, "50", nullptr, 18, nullptr, 0, nullptr},
    {TELECOM_REQ_ADDRESSED, TELECOM_REPLY_ADDRESS, "DB", "01", 18, nullptr, 0, nullptr},
    EPOWER_STEP("41", 114, kSystemAnalog, identity_texts),
    EPOWER_STEP("E1", 126, kOwnAnalog1, nullptr),
    EPOWER_STEP("E2", 142, kOwnAnalog2, nullptr),
    EPOWER_STEP("E3", 150, kOwnAnalog3, nullptr),
    EPOWER_STEP("43", 48, kSwitchStates, switch_source),
    EPOWER_STEP("44", 148, kAlarms, battery_status),
};

}  // namespace

// The extern "C" gives the name external linkage although the object is const, and keeps it
// unmangled.
extern "C" const TELECOM_MODEL_ST g_stTelecomModel = {TELECOM_TABLE(kSteps)};

extern "C" const UPS_MODEL_ST g_stUpsModel = {
    3,
    "科士达",
    "Kstar",
    6,
    "EPOWER",
    "EPOWER",
    static_cast<int>(sizeof kSteps / sizeof kSteps[0]),
    1,
    telecom_model_poll_cmd,
    telecom_model_expect_recv_len,
    telecom_model_parse_recv,
    nullptr,
    nullptr,
};
