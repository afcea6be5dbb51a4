// Delphys DS, three-phase: the Socomec maps with its own status and alarm bit positions
// and the three-phase measurements.
#include "socomec_maps.h"
#include "ups_plugin.h"

namespace {

const MODBUS_FIELD_ST kIdent[] = {
    mb_text(MB_TXT(model), "DELPHYS DS"),
    mb_const(MB_F(stOutput.num_line), 3),
};

// rb takes a register and a bit. Bit 5 of 4128 feeds both on_batt and batt_charge, so the two
// change together. The last two entries name no register here; they yield battery status and
// output source.
const MODBUS_FIELD_ST kStatus[] = {
    mb_any(MB_F(stAlarm.on_batt), {rb(4128, 5)}),
    mb_any(MB_F(stSelf.batt_charge), {rb(4128, 5)}),
    mb_any(MB_F(stAlarm.on_bypass), {rb(4128, 4)}),
    mb_any(MB_F(stAlarm.low_batt), {rb(4128, 15)}),
    mb_any(MB_F(stAlarm.depleted_batt), {rb(4129, 0)}),
    mb_any(MB_F(stAlarm.diag_test_fail), {rb(4128, 14)}),
    mb_any(MB_F(stAlarm.test_in_prog), {rb(4128, 10)}),
    mb_any(MB_F(stSelf.rectifier_run), {rb(4128, 2)}),
    mb_any(MB_F(stSelf.inverter_run), {rb(4128, 1)}),
    mb_batt_status(),
    mb_output_source(),
};

// A field with two bits is set by either of them. charger_fail has no bit in this map and is
// marked not available instead of 0.
const MODBUS_FIELD_ST kAlarm[] = {
    mb_any(MB_F(stAlarm.general_fault), {rb(4160, 0)}),
    mb_any(MB_F(stAlarm.batt_bad), {rb(4160, 1)}),
    mb_any(MB_F(stAlarm.output_overload), {rb(4160, 2)}),
    mb_any(MB_F(stAlarm.output_bad), {rb(4160, 3)}),
    mb_any(MB_F(stAlarm.input_bad), {rb(4160, 5), rb(4161, 6)}),
    mb_any(MB_F(stAlarm.bypass_bad), {rb(4160, 6), rb(4161, 13)}),
    mb_any(MB_F(stAlarm.temp_bad), {rb(4160, 7)}),
    mb_na(MB_F(stAlarm.charger_fail)),
    mb_any(MB_F(stAlarm.shut_imminent), {rb(4161, 15)}),
};

// times(3) goes on to the next two registers and fields: load_a, load_b and load_c come from 4192,
// 4193 and 4194. mul scales the raw value, so 201 in register 4201 is stored as 2010.
const MODBUS_FIELD_ST kMeasure[] = {
    mb_u(MB_F(stOutput.load_a), 4192).times(3),
    mb_u(MB_F(stBattery.vol_remain), 4196),
    mb_u(MB_F(stBypass.vol_a), 4198).times(3).mul(10),
    mb_u(MB_F(stOutput.vol_a), 4201).times(3).mul(10),
    mb_u(MB_F(stOutput.cur_a), 4207).times(3),
    mb_u(MB_F(stBattery.min_remain), 4215),
    mb_u(MB_F(stInput.vol_a), 4225).times(3).mul(10),
    mb_u(MB_F(stOutput.truepower_a), 4229).times(3).mul(1000),
};

const MODBUS_STEP_ST kSteps[] = {
    SOCOMEC_STEPS(kIdent, kStatus, kAlarm, kMeasure),
};

}  // namespace

// Both structures take their step count from kSteps, so a changed step list keeps them in
// agreement.
extern "C" const MODBUS_MODEL_ST g_stModbusModel = {kSteps, MB_COUNT(kSteps), MB_ADDR_PARALLEL, nullptr, nullptr, nullptr};

extern "C" const UPS_MODEL_ST g_stUpsModel = {
    10, "索克曼先控", "SOCOMEC SICON", 23, "DELPHYS DS", "DELPHYS DS", MB_COUNT(kSteps), 1, modbus_model_poll_cmd,
    modbus_model_expect_recv_len, modbus_model_parse_recv, nullptr, nullptr,
};
