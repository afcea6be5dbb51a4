// HI33: three blocks of input registers, values stored as the unit sends them; fixed
// ratings.
#include "modbus_map.h"
#include "ups_plugin.h"

namespace {

// times(3) moves through three consecutive fields and registers together, 30000 to 30002 for vol_a
// to vol_c, while same(3) puts one register into three fields. Both rest on the order of the
// members in UPS_DATA_ST, and so does the run of six, which goes from cur_a through the currents
// into the real powers. Registers 30007 to 30009 are read but not stored.
const MODBUS_FIELD_ST kData1[] = {
    mb_text(MB_TXT(manufacturer), "KSTAR"),
    mb_text(MB_TXT(model), "HI33"),
    mb_u(MB_F(stInput.vol_a), 30000).times(3),
    mb_u(MB_F(stInput.freq_a), 30003).same(3),
    mb_u(MB_F(stInput.cur_a), 30004).times(3),
    mb_u(MB_F(stOutput.vol_a), 30010).times(3),
    mb_u(MB_F(stOutput.freq_f), 30013),
    mb_const(MB_F(stInput.num_line), 3),
    mb_const(MB_F(stOutput.num_line), 3),
    mb_const(MB_F(stBypass.num_line), 3),
    mb_na(MB_F(stInput.truepower_a)).times(3),
    mb_na(MB_F(stOutput.cur_a)).times(6),  // currents and real powers of the output
    mb_const(MB_F(stConfig.input_vol), 220),
    mb_const(MB_F(stConfig.output_vol), 220),
    mb_const(MB_F(stConfig.input_freq), 500),
    mb_const(MB_F(stConfig.output_freq), 500),
    mb_const(MB_F(stSelf.ups_type), 0),
};

// The block runs from 30020 to 30037. Registers 30023 to 30025 and 30030 to 30035 come along,
// since one request covers a single range, and go to no field.
const MODBUS_FIELD_ST kData2[] = {
    mb_u(MB_F(stOutput.load_a), 30020).times(3),
    mb_u(MB_F(stBypass.vol_a), 30026).times(3),
    mb_u(MB_F(stBypass.freq_f), 30029),
    mb_u(MB_F(stBattery.vol_remain), 30036),
    mb_u(MB_F(stBattery.min_remain), 30037),
    mb_na(MB_F(stBattery.temp_f)),
    mb_na(MB_F(stBypass.cur_a)).times(6),  // currents and real powers of the bypass
};

// rb holds when the bit is 1 and nrb when it is 0, bit 0 being the lowest. A reply of zeros
// therefore raises input_bad and output_bad. With 30083.7 and 30083.8 both set, on_bypass and
// on_batt are both 0, since each wants the other bit clear. mb_batt_status and mb_output_source
// name no register and work from the alarms decoded above, so they must stay below those entries.
const MODBUS_FIELD_ST kData3[] = {
    mb_any(MB_F(stSelf.batt_float), {rb(30081, 6), rb(30081, 7)}),
    mb_any(MB_F(stAlarm.test_in_prog), {rb(30081, 9)}),
    mb_any(MB_F(stSelf.rectifier_run), {rb(30081, 14)}),
    mb_any(MB_F(stSelf.input_switch), {nrb(30081, 15)}),
    mb_any(MB_F(stAlarm.input_bad),
           {nrb(30081, 15), rb(30085, 1), rb(30086, 6), rb(30086, 7), rb(30086, 15)}),
    mb_all(MB_F(stAlarm.on_bypass), {rb(30083, 7), nrb(30083, 8)}),
    mb_all(MB_F(stAlarm.on_batt), {rb(30083, 8), nrb(30083, 7), nrb(30081, 10)}),
    mb_eq(MB_F(stSelf.batt_charge), MB_F(stAlarm.on_batt), 1),  // on_batt as just decoded
    mb_all(MB_F(stSelf.inverter_run), {rb(30083, 9), rb(30083, 10)}),
    mb_any(MB_F(stSelf.output_switch), {nrb(30083, 14)}),
    mb_any(MB_F(stAlarm.output_bad), {nrb(30083, 14), rb(30085, 13)}),
    mb_any(MB_F(stAlarm.fan_fail), {rb(30085, 6)}),
    mb_any(MB_F(stAlarm.low_batt), {rb(30086, 8)}),
    mb_any(MB_F(stAlarm.depleted_batt), {rb(30086, 10)}),
    mb_any(MB_F(stAlarm.charger_fail), {rb(30086, 11), rb(30086, 12)}),
    mb_any(MB_F(stAlarm.batt_bad), {rb(30086, 13), rb(30090, 15)}),
    mb_any(MB_F(stAlarm.fuse_fail), {rb(30087, 2)}),
    mb_any(MB_F(stAlarm.bypass_bad), {rb(30087, 7), rb(30088, 9)}),
    mb_any(MB_F(stAlarm.general_fault), {rb(30087, 8), rb(30087, 9), rb(30087, 10), rb(30087, 11), rb(30087, 12),
                                         rb(30087, 13), rb(30087, 14), rb(30087, 15)}),
    mb_any(MB_F(stAlarm.output_overload), {rb(30088, 12)}),
    mb_any(MB_F(stAlarm.temp_bad), {rb(30090, 14)}),
    mb_const(MB_F(stSelf.batt_switch), 0),
    mb_const(MB_F(stSelf.bypass_switch), 0),
    mb_batt_status(),
    mb_output_source(),
    mb_na(MB_F(stAlarm.outoff_as_req)),
    mb_na(MB_F(stAlarm.upsoff_as_req)),
    mb_na(MB_F(stAlarm.ups_output_off)),
    mb_na(MB_F(stAlarm.ups_sys_off)),
    mb_na(MB_F(stAlarm.diag_test_fail)),
    mb_na(MB_F(stAlarm.await_power)),
    mb_na(MB_F(stAlarm.shut_pending)),
    mb_na(MB_F(stAlarm.shut_imminent)),
};

// A field table may only use registers inside the range of its row: 11 registers from 30080 end at
// 30090, the last one kData3 reads. The row order gives the step numbers 1 to 3.
const MODBUS_STEP_ST kSteps[] = {
    {MODBUS_FN_READ_INPUT, 30000, 14, kData1, MB_COUNT(kData1)},
    {MODBUS_FN_READ_INPUT, 30020, 18, kData2, MB_COUNT(kData2)},
    {MODBUS_FN_READ_INPUT, 30080, 11, kData3, MB_COUNT(kData3)},
};

}  // namespace

extern "C" const MODBUS_MODEL_ST g_stModbusModel = {kSteps, MB_COUNT(kSteps), MB_ADDR_PARALLEL, nullptr, nullptr, nullptr};

// The step count is taken from kSteps here and in g_stModbusModel, so a new row reaches both.
extern "C" const UPS_MODEL_ST g_stUpsModel = {
    3,  "科士达", "Kstar", 7, "HI33", "HI33", MB_COUNT(kSteps), 1, modbus_model_poll_cmd,
    modbus_model_expect_recv_len, modbus_model_parse_recv, nullptr, nullptr,
};
