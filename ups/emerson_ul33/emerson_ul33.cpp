// UL33 units: eleven telecom-frame steps, every addressed request with INFO "00".
#include "base_emerson.h"
#include "ups_plugin.h"

namespace {

// Describes the unit as data: each field table ties character positions in a reply to record
// members and a conversion, and the step table puts those tables in poll order. The exported model
// structures hand the steps to the shared telecom functions, which build the requests and parse
// the replies. Positions count from the start character at 0, so INFO begins at 13, a float takes
// eight hex digits and a byte two. Some flags, such as input_bad and shut_imminent, are filled by
// more than one step, so the order of the steps decides which value a record ends up with.
const TELECOM_FIELD_ST kSystemAnalog[] = {
    TELECOM_FLOAT(stOutput.freq_f, TELECOM_OP_F_X10, 97),
    TELECOM_FLOAT(stOutput.vol_a, TELECOM_OP_F_X10, 41),
    TELECOM_FLOAT(stOutput.vol_b, TELECOM_OP_F_X10, 49),
    TELECOM_FLOAT(stOutput.vol_c, TELECOM_OP_F_X10, 57),
    TELECOM_FLOAT(stOutput.cur_a, TELECOM_OP_F_X10, 65),
    TELECOM_FLOAT(stOutput.cur_b, TELECOM_OP_F_X10, 73),
    TELECOM_FLOAT(stOutput.cur_c, TELECOM_OP_F_X10, 81),
    TELECOM_FLOAT(stBattery.vol_f, TELECOM_OP_F_X10, 89),
    TELECOM_CONST(stInput.num_line, 3),
    TELECOM_CONST(stOutput.num_line, 3),
    TELECOM_CONST(stBypass.num_line, 3),
};

// The single frequency at 67 is copied to all three phases. The voltages lose their fraction
// before scaling, so 230.9 becomes 2300, while a current of 1.5 becomes 15.
const TELECOM_FIELD_ST kOwnAnalog1[] = {
    TELECOM_FLOAT(stInput.freq_a, TELECOM_OP_F_X10, 67),
    TELECOM_FLOAT(stInput.freq_b, TELECOM_OP_F_X10, 67),
    TELECOM_FLOAT(stInput.freq_c, TELECOM_OP_F_X10, 67),
    TELECOM_FLOAT(stInput.cur_a, TELECOM_OP_F_X10, 43),
    TELECOM_FLOAT(stInput.cur_b, TELECOM_OP_F_X10, 51),
    TELECOM_FLOAT(stInput.cur_c, TELECOM_OP_F_X10, 59),
    TELECOM_FLOAT(stInput.vol_a, TELECOM_OP_F_WHOLE_X10, 19),
    TELECOM_FLOAT(stInput.vol_b, TELECOM_OP_F_WHOLE_X10, 27),
    TELECOM_FLOAT(stInput.vol_c, TELECOM_OP_F_WHOLE_X10, 35),
    TELECOM_CONST(stSelf.ups_type, 0),
    TELECOM_NA(stBattery.vol_remain),
    TELECOM_NA(stInput.truepower_a),
    TELECOM_NA(stInput.truepower_b),
    TELECOM_NA(stInput.truepower_c),
};

// The temperature at 75 takes the last eight INFO digits of the 88-character reply; the check sum
// starts at 83, so a field placed any later would read check sum digits.
const TELECOM_FIELD_ST kOwnAnalog2[] = {
    TELECOM_CONST(stBypass.num_line, 3),
    TELECOM_FLOAT(stBypass.freq_f, TELECOM_OP_F_X10, 67),
    TELECOM_FLOAT(stBypass.vol_a, TELECOM_OP_F_X10, 19),
    TELECOM_FLOAT(stBypass.vol_b, TELECOM_OP_F_X10, 27),
    TELECOM_FLOAT(stBypass.vol_c, TELECOM_OP_F_X10, 35),
    TELECOM_FLOAT(stBypass.cur_a, TELECOM_OP_F_X10, 43),
    TELECOM_FLOAT(stBypass.cur_b, TELECOM_OP_F_X10, 51),
    TELECOM_FLOAT(stBypass.cur_c, TELECOM_OP_F_X10, 59),
    TELECOM_NA(stBypass.truepower_a),
    TELECOM_NA(stBypass.truepower_b),
    TELECOM_NA(stBypass.truepower_c),
    TELECOM_FLOAT(stBattery.temp_f, TELECOM_OP_F_X10, 75),
};

// Power is scaled by 1000, so 1.5 becomes 1500. The battery current loses its sign, so -12.3 is
// stored as 123, and the remaining minutes are cut to whole numbers, 35.9 giving 35.
const TELECOM_FIELD_ST kOwnAnalog3[] = {
    TELECOM_FLOAT(stOutput.truepower_a, TELECOM_OP_F_X1000, 43),
    TELECOM_FLOAT(stOutput.truepower_b, TELECOM_OP_F_X1000, 51),
    TELECOM_FLOAT(stOutput.truepower_c, TELECOM_OP_F_X1000, 59),
    TELECOM_FLOAT(stBattery.min_remain, TELECOM_OP_F_WHOLE, 75),
    TELECOM_FLOAT(stBattery.cur_f, TELECOM_OP_F_ABS_X10, 67),
};

const TELECOM_FIELD_ST kOwnAnalog4[] = {
    TELECOM_FLOAT(stOutput.load_a, TELECOM_OP_F_WHOLE, 43),
    TELECOM_FLOAT(stOutput.load_b, TELECOM_OP_F_WHOLE, 51),
    TELECOM_FLOAT(stOutput.load_c, TELECOM_OP_F_WHOLE, 59),
};

// A flag is 1 only when its byte equals the given value, and 0 for any other. Positions 31 and 37
// each feed a switch state and an alarm, while the bypass switch and the bypass alarm have
// separate positions, 33 and 35.
const TELECOM_FIELD_ST kSwitchStates[] = {
    TELECOM_IS(stAlarm.test_in_prog, 0xE0, 21),
    TELECOM_IS(stAlarm.ups_sys_off, 0xE5, 25),
    TELECOM_IS(stAlarm.outoff_as_req, 0xE0, 41),
    TELECOM_IS(stSelf.input_switch, 0xE0, 31),
    TELECOM_IS(stAlarm.input_bad, 0xE0, 31),
    TELECOM_IS(stSelf.output_switch, 0xE0, 37),
    TELECOM_IS(stAlarm.output_bad, 0xE0, 37),
    TELECOM_IS(stSelf.bypass_switch, 0xE0, 33),
    TELECOM_IS(stAlarm.bypass_bad, 0xE0, 35),
    TELECOM_IS(stSelf.batt_float, 0xE3, 23),
};

void switch_source(const uint8_t *rx, UPS_DATA_ST *rec) {
    // Needs both bytes: 0x01 at 17 gives source 5 with 0xE7 at 27, but source 3 with 0xE1 there.
    telecom_set_source_emerson(telecom_hex_byte(rx, 17), telecom_hex_byte(rx, 27), rec);
    // Must follow the call above, which settles on_batt; copied earlier, batt_charge would hold
    // the previous state.
    rec->stSelf.batt_charge = rec->stAlarm.on_batt;
}

// All four battery fields come from the byte at 27. A value of 2 sets depleted_batt and also
// low_batt, since low_batt takes anything but 0, and status_f is then 3; with 0 it is 2.
// bypass_bad is set when either 17 or 25 is not 0.
const TELECOM_FIELD_ST kAlarms[] = {
    TELECOM_IS(stSelf.batt_switch, 1, 27),
    TELECOM_NOT(stAlarm.low_batt, 0, 27),
    TELECOM_IS(stAlarm.depleted_batt, 2, 27),
    TELECOM_NOT_ELSE(stBattery.status_f, 0, 27, 3, 2),
    TELECOM_NOT(stAlarm.input_bad, 0, 19),
    TELECOM_NOT(stAlarm.bypass_bad, 0, 17, 25),
};

// Where two positions are given, 0xF0 at either one raises the alarm. The byte at 19 drives both
// batt_bad and diag_test_fail, so these two always agree after this step.
const TELECOM_FIELD_ST kOwnAlarms1[] = {
    TELECOM_IS(stAlarm.batt_bad, 0xF0, 19),
    TELECOM_IS(stAlarm.diag_test_fail, 0xF0, 19),
    TELECOM_IS(stAlarm.input_bad, 0xF0, 21),
    TELECOM_IS(stAlarm.fan_fail, 0xF0, 37, 39),
    TELECOM_IS(stAlarm.fuse_fail, 0xF0, 47, 49),
    TELECOM_IS(stAlarm.output_overload, 0xF0, 51),
    TELECOM_IS(stAlarm.shut_imminent, 0xF0, 63),
    TELECOM_IS(stAlarm.output_bad, 0xF0, 71, 73),
    TELECOM_NA(stAlarm.upsoff_as_req),
    TELECOM_NA(stAlarm.charger_fail),
    TELECOM_NA(stAlarm.ups_output_off),
    TELECOM_NA(stAlarm.await_power),
    TELECOM_NA(stAlarm.shut_pending),
};

// temp_bad needs exactly 2 here, so 0xF0 leaves it clear, whereas general_fault takes any value
// but 0 at 23 or 53.
const TELECOM_FIELD_ST kOwnAlarms2[] = {
    TELECOM_IS(stAlarm.temp_bad, 2, 29),
    TELECOM_NOT(stAlarm.general_fault, 0, 23, 53),
    TELECOM_IS(stAlarm.shut_imminent, 0xF0, 25),
};

// TELECOM_TABLE fills two members, the table and its entry count, which is why the rows written
// out in full below have nullptr and 0 in that place.
#define UL33_STEP(cid2, reply_len, fields, special) \
    {TELECOM_REQ_ADDRESSED, TELECOM_REPLY_DATA, cid2, "00", reply_len, TELECOM_TABLE(fields), special}

// The step index is the array position plus one. The broadcast has to stay first, because its
// reply supplies the version and address that the addressed requests carry.
const TELECOM_STEP_ST kSteps[] = {
    {TELECOM_REQ_BROADCAST, TELECOM_REPLY_ADDRESS, "50", nullptr, 18, nullptr, 0, nullptr},
    {TELECOM_REQ_ADDRESSED, TELECOM_REPLY_MAKER, "51", nullptr, 82, nullptr, 0, nullptr},
    UL33_STEP("41", 116, kSystemAnalog, nullptr),
    UL33_STEP("C0", 88, kOwnAnalog1, nullptr),
    UL33_STEP("C1", 88, kOwnAnalog2, nullptr),
    UL33_STEP("C2", 88, kOwnAnalog3, nullptr),
    UL33_STEP("C3", 80, kOwnAnalog4, nullptr),
    UL33_STEP("43", 52, kSwitchStates, switch_source),
    UL33_STEP("44", 38, kAlarms, nullptr),
    UL33_STEP("C7", 84, kOwnAlarms1, nullptr),
    UL33_STEP("C8", 60, kOwnAlarms2, nullptr),
};

}  // namespace

// A const object at namespace scope is local to its file by default; extern "C" gives it external
// linkage and an unmangled name, so other code can link to it.
extern "C" const TELECOM_MODEL_ST g_stTelecomModel = {TELECOM_TABLE(kSteps)};

// The step count is taken from kSteps, so the wrap from step 11 back to 1 follows the table when a
// step is added or removed.
extern "C" const UPS_MODEL_ST g_stUpsModel = {
    2,
    "艾默生",
    "Emerson",
    9,
    "UL33",
    "UL33",
    static_cast<int>(sizeof kSteps / sizeof kSteps[0]),
    1,
    telecom_model_poll_cmd,
    telecom_model_expect_recv_len,
    telecom_model_parse_recv,
    nullptr,
    nullptr,
};
