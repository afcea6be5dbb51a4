// Galaxy 7000: the measurement registers in five reads of sixteen, the rated power and the
// status registers. Its reply check keeps its own name.
#include "galaxy_maps.h"
#include "ups_plugin.h"

// The reply check of this plug-in, under its own C name (the shared check).
extern "C" UPS_API int mge_galaxy_7000_check_buf_recv(const uint8_t *rx, int len) { return modbus_check_reply(rx, len); }

namespace {

// Adapts the exported two-argument check to the signature the model expects. The record is
// ignored, so acceptance depends on the reply bytes alone.
int check_reply(const uint8_t *rx, int len, const UPS_DATA_ST *) { return mge_galaxy_7000_check_buf_recv(rx, len); }

// The two run flags are derived from the record, not from this reply: an output source of 3 means
// the rectifier runs, and on_bypass equal to 0 means the inverter runs. The status step comes last
// in the cycle, so both flags lag it by one cycle, and on the first pass they reflect whatever the
// record already held.
const MODBUS_FIELD_ST kData1[] = {
    // Run flags from the status reply of the previous cycle, before this reply is stored.
    mb_eq(MB_F(stSelf.rectifier_run), MB_F(stOutput.output_source), 3),
    mb_eq(MB_F(stSelf.inverter_run), MB_F(stAlarm.on_bypass), 0),
    mb_u(MB_F(stInput.cur_a), 256).times(3).mul(10),
    mb_u(MB_F(stBypass.cur_a), 262).times(3).mul(10),
    mb_u(MB_F(stOutput.cur_a), 265).times(3).mul(10),
    mb_u(MB_F(stBattery.cur_f), 270).mul(10),
    mb_const(MB_F(stInput.num_line), 3),
    mb_const(MB_F(stOutput.num_line), 3),
    mb_const(MB_F(stBypass.num_line), 3),
    mb_na(MB_F(stBypass.truepower_a)).times(3),
    mb_const(MB_F(stSelf.ups_type), 0),
    mb_text(MB_TXT(manufacturer), "MGE Corporation"),
    mb_text(MB_TXT(model), "galaxy 7000"),
};

// Only two bypass phases fit: 286 and 287 are the last registers of this read, which ends at 287.
const MODBUS_FIELD_ST kData2[] = {
    mb_u(MB_F(stInput.vol_a), 277).times(3).mul(10),
    mb_u(MB_F(stBypass.vol_a), 286).times(2).mul(10),
};

// Begins with the third bypass phase, register 288. The three bypass voltages therefore come from
// two replies and can differ in age if one of them fails.
const MODBUS_FIELD_ST kData3[] = {
    mb_u(MB_F(stBypass.vol_c), 288).mul(10),
    mb_u(MB_F(stOutput.vol_a), 292).times(3).mul(10),
    mb_u(MB_F(stBattery.vol_f), 301).mul(10),
};

// Register 318 is a single input frequency copied to three phases. Input power and output load
// have no register and are set to NA.
const MODBUS_FIELD_ST kData4[] = {
    mb_u(MB_F(stOutput.truepower_a), 304).times(3).mul(1000),
    mb_u(MB_F(stInput.freq_a), 318).same(3).mul(10),
    mb_na(MB_F(stInput.truepower_a)).times(3),
    mb_na(MB_F(stOutput.load_a)).times(3),
};

// Remaining minutes and vol_remain are stored unscaled; the frequencies and the temperature are
// multiplied by 10.
const MODBUS_FIELD_ST kData5[] = {
    mb_u(MB_F(stBypass.freq_f), 320).mul(10),
    mb_u(MB_F(stOutput.freq_f), 321).mul(10),
    mb_u(MB_F(stBattery.min_remain), 329),
    mb_u(MB_F(stBattery.temp_f), 330).mul(10),
    mb_u(MB_F(stBattery.vol_remain), 331),
};

// nrb terms are true when the bit is 0. A clear bit 3 in register 68 thus sets both input_switch
// and input_bad, and the same pairing holds for the output at register 71 bit 11 and the bypass at
// register 70 bit 14.
const MODBUS_FIELD_ST kStatus[] = {
    mb_any(MB_F(stAlarm.batt_bad), {rb(64, 13)}),
    mb_any(MB_F(stAlarm.input_bad), {rb(68, 8), rb(68, 11), nrb(68, 3)}),
    mb_any(MB_F(stAlarm.output_bad), {nrb(71, 11), rb(79, 1)}),
    mb_any(MB_F(stAlarm.output_overload), {rb(64, 10)}),
    mb_any(MB_F(stAlarm.bypass_bad), {rb(70, 9), rb(70, 10), nrb(70, 14)}),
    mb_any(MB_F(stAlarm.ups_output_off), {rb(64, 11)}),
    mb_any(MB_F(stAlarm.fan_fail), {rb(64, 14)}),
    mb_any(MB_F(stAlarm.fuse_fail), {rb(76, 5)}),
    mb_any(MB_F(stAlarm.general_fault), {rb(64, 9), rb(64, 2)}),
    mb_na(MB_F(stAlarm.shut_imminent)),
    mb_any(MB_F(stAlarm.test_in_prog), {rb(66, 8)}),
    mb_any(MB_F(stSelf.batt_switch), {nrb(66, 15)}),
    mb_any(MB_F(stSelf.input_switch), {nrb(68, 3)}),
    mb_any(MB_F(stSelf.output_switch), {nrb(71, 11)}),
    mb_any(MB_F(stSelf.bypass_switch), {nrb(70, 14)}),
};

// The five reads join without a gap from 256 to 335. An entry cannot reach past its own sixteen
// registers, which is why the bypass voltages are split between the second and third maps.
const MODBUS_STEP_ST kSteps[] = {
    {MODBUS_FN_READ_HOLDING, 256, 16, kData1, MB_COUNT(kData1)},
    {MODBUS_FN_READ_HOLDING, 272, 16, kData2, MB_COUNT(kData2)},
    {MODBUS_FN_READ_HOLDING, 288, 16, kData3, MB_COUNT(kData3)},
    {MODBUS_FN_READ_HOLDING, 304, 16, kData4, MB_COUNT(kData4)},
    {MODBUS_FN_READ_HOLDING, 320, 16, kData5, MB_COUNT(kData5)},
    {MODBUS_FN_READ_HOLDING, 521, 1, kGalaxyRatedVa, MB_COUNT(kGalaxyRatedVa)},
    GALAXY_STATUS_STEP(kStatus),
};

}  // namespace

// Installs check_reply as the reply check. The slot that holds the kind selector in the Galaxy
// 6000 model is null, as no entry here depends on a kind.
extern "C" const MODBUS_MODEL_ST g_stModbusModel = {kSteps, MB_COUNT(kSteps), MB_ADDR_PARALLEL, check_reply, nullptr,
                                                    nullptr};

// The step count is taken from kSteps, so the polling range follows the table when a row is added.
extern "C" const UPS_MODEL_ST g_stUpsModel = {
    8,  "梅兰日兰", "MGE", 15, "GALAXY 7000", "GALAXY 7000", MB_COUNT(kSteps), 1, modbus_model_poll_cmd,
    modbus_model_expect_recv_len, modbus_model_parse_recv, nullptr, nullptr,
};
