// Digys, single-phase output: the Socomec maps with its own status and alarm bit
// positions; of the output it reads one phase, and no input measurement at all.
#include "socomec_maps.h"
#include "ups_plugin.h"

namespace {

// Model name and line count are fixed values, not read from a reply. The count of 1 agrees with
// kMeasure, which reads only the a phase of the output's load and voltage.
const MODBUS_FIELD_ST kIdent[] = {
    mb_text(MB_TXT(model), "DIGYS"),
    mb_const(MB_F(stOutput.num_line), 1),
};

// The last two entries name no register bit: they build on the words set above them, so they stay
// last. With low_batt raised, for example, the tests expect status_f to go from 2 to 3.
const MODBUS_FIELD_ST kStatus[] = {
    mb_any(MB_F(stAlarm.on_batt), {rb(4128, 13)}),
    mb_any(MB_F(stSelf.batt_charge), {rb(4128, 13)}),
    mb_any(MB_F(stAlarm.on_bypass), {rb(4128, 12)}),
    mb_any(MB_F(stAlarm.low_batt), {rb(4128, 7)}),
    mb_any(MB_F(stAlarm.depleted_batt), {rb(4129, 8)}),
    mb_any(MB_F(stAlarm.diag_test_fail), {rb(4128, 6)}),
    mb_any(MB_F(stSelf.rectifier_run), {rb(4128, 10)}),
    mb_any(MB_F(stSelf.inverter_run), {rb(4128, 9)}),
    mb_batt_status(),
    mb_output_source(),
};

// An entry with several bits is raised by any one of them: 4161 bit 5 alone is enough for
// bypass_bad.
const MODBUS_FIELD_ST kAlarm[] = {
    mb_any(MB_F(stAlarm.general_fault), {rb(4160, 8)}),
    mb_any(MB_F(stAlarm.batt_bad), {rb(4160, 9)}),
    mb_any(MB_F(stAlarm.output_overload), {rb(4160, 10)}),
    mb_any(MB_F(stAlarm.output_bad), {rb(4160, 11)}),
    mb_any(MB_F(stAlarm.input_bad), {rb(4160, 13)}),
    mb_any(MB_F(stAlarm.bypass_bad), {rb(4160, 14), rb(4161, 5)}),
    mb_any(MB_F(stAlarm.temp_bad), {rb(4160, 15)}),
    mb_any(MB_F(stAlarm.charger_fail), {rb(4160, 2)}),
    mb_na(MB_F(stAlarm.shut_imminent)),
};

// times(n) runs over consecutive words, and for mb_u over consecutive registers too: 4198, 4199
// and 4200 go to bypass vol_a, vol_b and vol_c.
const MODBUS_FIELD_ST kMeasure[] = {
    mb_u(MB_F(stOutput.load_a), 4192),
    mb_na(MB_F(stBattery.vol_remain)),
    mb_u(MB_F(stBypass.vol_a), 4198).times(3),
    mb_u(MB_F(stOutput.vol_a), 4201),
    mb_na(MB_F(stOutput.cur_a)),
    mb_na(MB_F(stBattery.min_remain)),
    mb_na(MB_F(stInput.vol_a)).times(3),
    mb_na(MB_F(stOutput.truepower_a)),
    mb_na(MB_F(stInput.freq_b)).times(2),
};

const MODBUS_STEP_ST kSteps[] = {
    SOCOMEC_STEPS(kIdent, kStatus, kAlarm, kMeasure),
};

}  // namespace

// The unbraced extern "C" also gives this const external linkage, so it can be found by name from
// outside.
extern "C" const MODBUS_MODEL_ST g_stModbusModel = {kSteps, MB_COUNT(kSteps), MB_ADDR_PARALLEL, nullptr, nullptr, nullptr};

extern "C" const UPS_MODEL_ST g_stUpsModel = {
    10, "索克曼先控", "SOCOMEC SICON", 24, "DIGYS", "DIGYS", MB_COUNT(kSteps), 1, modbus_model_poll_cmd,
    modbus_model_expect_recv_len, modbus_model_parse_recv, nullptr, nullptr,
};
