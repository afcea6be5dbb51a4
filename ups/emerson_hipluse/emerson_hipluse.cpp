// Hipulse: alarm and switch words from 40030, measurements from 40040, rated power and
// float charge from 40001; the other ratings are fixed.
#include "modbus_map.h"
#include "ups_plugin.h"

namespace {

// A row built from rb() is 1 as soon as one listed bit is set; nrb() inverts, so rectifier_run and
// inverter_run read 1 while their bit is 0. Bits count from 0 at the low end. One bit may feed two
// fields: 40030 bit 5 sets both batt_bad and batt_switch. mb_batt_status() and mb_output_source()
// name no register, so keep them below the alarm rows they draw on.
const MODBUS_FIELD_ST kAlarm[] = {
    mb_any(MB_F(stAlarm.bypass_bad), {rb(40030, 2), rb(40030, 10), rb(40030, 13), rb(40030, 15)}),
    mb_any(MB_F(stAlarm.output_bad), {rb(40030, 3), rb(40032, 9), rb(40032, 11)}),
    mb_any(MB_F(stAlarm.input_bad), {rb(40030, 4), rb(40030, 14)}),
    mb_any(MB_F(stAlarm.batt_bad), {rb(40030, 5)}),
    mb_any(MB_F(stSelf.batt_switch), {rb(40030, 5)}),
    mb_any(MB_F(stSelf.bypass_switch), {rb(40030, 2)}),
    mb_any(MB_F(stSelf.output_switch), {rb(40030, 3)}),
    mb_any(MB_F(stSelf.input_switch), {rb(40030, 4)}),
    mb_any(MB_F(stAlarm.fan_fail), {rb(40030, 8)}),
    mb_any(MB_F(stAlarm.on_bypass), {rb(40031, 2)}),
    mb_any(MB_F(stAlarm.temp_bad), {rb(40031, 3), rb(40031, 8), rb(40032, 2)}),
    mb_any(MB_F(stSelf.rectifier_run), {nrb(40031, 4)}),
    mb_any(MB_F(stSelf.inverter_run), {nrb(40031, 14)}),
    mb_any(MB_F(stAlarm.fuse_fail), {rb(40031, 9), rb(40032, 6), rb(40033, 9)}),
    mb_any(MB_F(stAlarm.test_in_prog), {rb(40033, 2)}),
    mb_any(MB_F(stAlarm.diag_test_fail), {rb(40033, 3)}),
    mb_any(MB_F(stAlarm.on_batt), {rb(40033, 4)}),
    mb_any(MB_F(stSelf.batt_charge), {rb(40033, 4)}),
    mb_any(MB_F(stAlarm.depleted_batt), {rb(40033, 5)}),
    mb_any(MB_F(stAlarm.ups_output_off), {rb(40033, 13)}),
    mb_any(MB_F(stAlarm.ups_sys_off), {rb(40033, 15)}),
    mb_any(MB_F(stAlarm.output_overload), {rb(40034, 2)}),
    // The unit reports no low-battery state: with low_batt 0 the battery status is
    // depleted (4) or normal (2).
    mb_const(MB_F(stAlarm.low_batt), 0),
    mb_batt_status(),
    mb_output_source(),
    mb_na(MB_F(stAlarm.outoff_as_req)),
    mb_na(MB_F(stAlarm.upsoff_as_req)),
    mb_na(MB_F(stAlarm.charger_fail)),
    mb_na(MB_F(stAlarm.general_fault)),
    mb_na(MB_F(stAlarm.await_power)),
    mb_na(MB_F(stAlarm.shut_pending)),
    mb_na(MB_F(stAlarm.shut_imminent)),
    mb_const(MB_F(stSelf.ups_type), 0),
};

// times(3) walks registers and fields together: 40043 to 40045 fill vol_a to vol_c, so those
// members must stay adjacent. A raw 43 with mul(10) is stored as 430, while rows without mul()
// keep the raw number. mb_abs drops the sign, so 0xFF9C (-100) gives 1000.
const MODBUS_FIELD_ST kData[] = {
    mb_text(MB_TXT(manufacturer), "Emerson Network"),
    mb_text(MB_TXT(model), "HIPULSE"),
    mb_u(MB_F(stOutput.vol_a), 40043).times(3).mul(10),
    mb_u(MB_F(stOutput.cur_a), 40046).times(3).mul(10),
    mb_u(MB_F(stBypass.freq_f), 40053),
    mb_u(MB_F(stOutput.freq_f), 40054),
    mb_u(MB_F(stBypass.vol_a), 40055).times(3).mul(10),
    mb_u(MB_F(stBattery.vol_f), 40058).mul(10),
    mb_abs(MB_F(stBattery.cur_f), 40059).mul(10),
    mb_u(MB_F(stOutput.truepower_a), 40060).times(3).mul(1000),
    mb_u(MB_F(stOutput.load_a), 40063).times(3),
    mb_u(MB_F(stBattery.vol_remain), 40066),
    mb_u(MB_F(stBattery.min_remain), 40067),
    mb_u(MB_F(stBattery.temp_f), 40068),
    mb_const(MB_F(stInput.num_line), 3),
    mb_const(MB_F(stOutput.num_line), 3),
    mb_const(MB_F(stBypass.num_line), 3),
    mb_na(MB_F(stInput.vol_a)).times(12),  // voltages, currents, frequencies and real powers of the input
    mb_na(MB_F(stBypass.cur_a)).times(6),  // currents and real powers of the bypass
};

// A raw 80 in 40001 becomes 80000. The constants ignore the reply's contents but are written only
// when this step is parsed.
const MODBUS_FIELD_ST kAdjust[] = {
    mb_u(MB_F(stConfig.output_va), 40001).mul(1000),
    mb_any(MB_F(stSelf.batt_float), {rb(40007, 4)}),
    mb_const(MB_F(stConfig.input_vol), 380),
    mb_const(MB_F(stConfig.output_vol), 220),
    mb_const(MB_F(stConfig.input_freq), 500),
    mb_const(MB_F(stConfig.output_freq), 500),
};

// Every register a table names must lie inside its step's window: 40030 to 40035, 40040 to 40068,
// 40001 to 40008. Widen the count when adding a row beyond it.
const MODBUS_STEP_ST kSteps[] = {
    {MODBUS_FN_READ_HOLDING, 40030, 6, kAlarm, MB_COUNT(kAlarm)},
    {MODBUS_FN_READ_HOLDING, 40040, 29, kData, MB_COUNT(kData)},
    {MODBUS_FN_READ_HOLDING, 40001, 8, kAdjust, MB_COUNT(kAdjust)},
};

}  // namespace

// Without extern, a const at namespace scope would be local to this source file.
extern "C" const MODBUS_MODEL_ST g_stModbusModel = {kSteps, MB_COUNT(kSteps), MB_ADDR_PARALLEL, nullptr, nullptr, nullptr};

// The UH31 source defines the same symbol, so each model needs its own library. The step count
// comes from kSteps and follows it when a step is added.
extern "C" const UPS_MODEL_ST g_stUpsModel = {
    2,  "艾默生", "Emerson", 10, "HIPLUSE", "HIPLUSE", MB_COUNT(kSteps), 1, modbus_model_poll_cmd,
    modbus_model_expect_recv_len, modbus_model_parse_recv, nullptr, nullptr,
};
