// Galaxy PW: the Galaxy 5000 measurement block (bypass voltages three registers lower),
// no rating step, and status bits of its own.
#include "galaxy_maps.h"
#include "ups_plugin.h"

namespace {

// Bypass voltages start at register 286 and are scaled by 10. The inverter flag is 1 only when
// on_bypass is exactly 0, so an unavailable word gives 0.
const MODBUS_FIELD_ST kData1[] = {
    mb_u(MB_F(stBypass.vol_a), 286).times(3).mul(10),
    mb_text(MB_TXT(manufacturer), "MGE"),
    mb_text(MB_TXT(model), "galaxy pw"),
    // From the status reply of the previous cycle.
    mb_eq(MB_F(stSelf.inverter_run), MB_F(stAlarm.on_bypass), 0),
};

const MODBUS_FIELD_ST kStatus[] = {
    mb_any(MB_F(stAlarm.batt_bad), {rb(66, 1)}),
    mb_any(MB_F(stAlarm.input_bad), {rb(68, 8), rb(68, 11), rb(68, 3)}),
    mb_any(MB_F(stAlarm.output_bad), {rb(71, 11)}),
    mb_any(MB_F(stAlarm.output_overload), {rb(79, 0)}),
    mb_any(MB_F(stAlarm.bypass_bad), {rb(70, 9), rb(70, 10), rb(70, 14)}),
    mb_any(MB_F(stAlarm.ups_output_off), {rb(64, 11), rb(77, 15)}),
    mb_any(MB_F(stAlarm.fan_fail), {rb(64, 14)}),
    mb_any(MB_F(stAlarm.fuse_fail), {rb(76, 5)}),
    mb_any(MB_F(stAlarm.general_fault), {rb(64, 2), rb(70, 0), rb(76, 1)}),
    mb_any(MB_F(stAlarm.shut_imminent), {rb(64, 11)}),
    mb_any(MB_F(stAlarm.test_in_prog), {rb(66, 8), rb(66, 4)}),
    mb_any(MB_F(stSelf.rectifier_run), {rb(68, 2)}),
    mb_any(MB_F(stSelf.batt_switch), {nrb(66, 15)}),
    mb_any(MB_F(stSelf.input_switch), {rb(68, 3)}),
    mb_any(MB_F(stSelf.output_switch), {rb(71, 11)}),
    mb_any(MB_F(stSelf.bypass_switch), {rb(70, 14)}),
};

// Measurements must stay ahead of status, or inverter_run would no longer use the previous cycle.
// The 80 registers from 256 end at 335.
const MODBUS_STEP_ST kSteps[] = {
    {MODBUS_FN_READ_HOLDING, 256, 80, kData1, MB_COUNT(kData1), nullptr, kGalaxyMeasure, MB_COUNT(kGalaxyMeasure)},
    GALAXY_STATUS_STEP(kStatus),
};

}  // namespace

// The extern "C" also gives this const external linkage, which a const at namespace scope
// otherwise lacks.
extern "C" const MODBUS_MODEL_ST g_stModbusModel = {kSteps, MB_COUNT(kSteps), MB_ADDR_PARALLEL, nullptr, nullptr, nullptr};

extern "C" const UPS_MODEL_ST g_stUpsModel = {
    8,  "梅兰日兰", "MGE", 16, "GALAXY PW", "GALAXY PW", MB_COUNT(kSteps), 1, modbus_model_poll_cmd,
    modbus_model_expect_recv_len, modbus_model_parse_recv, nullptr, nullptr,
};
