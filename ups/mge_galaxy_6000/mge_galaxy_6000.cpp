// Galaxy 6000: a map of its own over three kinds of unit, chosen by the manager byte
// is_nxl_bypass: a unitary UPS, a unit of a parallel system, or a static bypass switch.
#include "modbus_map.h"
#include "ups_plugin.h"

namespace {

// Masks for the only() filter on map entries: bit n stands for the kind n that unit_kind returns.
// A field that some kinds lack gets two entries with complementary masks, one that reads it and
// one that stores NA or a constant, so that no stale value survives for a kind without it. K0 |
// K1, for instance, pairs with K2.
const uint8_t K0 = 1u << 0;  // unitary
const uint8_t K1 = 1u << 1;  // parallel
const uint8_t K2 = 1u << 2;  // static switch

// Folds the manager byte into the three kinds the masks know: 0 and 1 pass through, anything
// larger becomes 2. A value of 5 thus selects the K2 entries, and no setting is left without a
// kind.
int unit_kind(const UPS_DATA_ST *rec) {
    uint8_t v = rec->stManager.is_nxl_bypass;
    return v <= 1 ? v : 2;
}

// Of the 36 registers read from 256, the map uses 256 to 258 for the input, 265 to 267 for the
// bypass and 268 to 270 for the output. The static switch has no input currents and the parallel
// unit no bypass currents, so those become NA even though the reply carries registers at these
// places. The output is stored for every kind.
const MODBUS_FIELD_ST kCurrent[] = {
    mb_text(MB_TXT(manufacturer), "MGE"),
    mb_text(MB_TXT(model), "galaxy 6000 unitary").only(K0),
    mb_text(MB_TXT(model), "galaxy 6000 parallel").only(K1),
    mb_text(MB_TXT(model), "galaxy 6000 SS").only(K2),
    mb_const(MB_F(stInput.num_line), 3),
    mb_const(MB_F(stOutput.num_line), 3),
    mb_const(MB_F(stBypass.num_line), 3),
    mb_const(MB_F(stSelf.ups_type), 0),
    mb_na(MB_F(stBypass.truepower_a)).times(3),
    mb_u(MB_F(stInput.cur_a), 256).times(3).mul(10).only(K0 | K1),
    mb_na(MB_F(stInput.cur_a)).times(3).only(K2),
    mb_u(MB_F(stBypass.cur_a), 265).times(3).mul(10).only(K0 | K2),
    mb_na(MB_F(stBypass.cur_a)).times(3).only(K1),
    mb_u(MB_F(stOutput.cur_a), 268).times(3).mul(10),
};

// Follows the same split by kind as the currents. Input real power is marked NA here because no
// register supplies it; it needs no mask since that holds for every kind.
const MODBUS_FIELD_ST kVoltage[] = {
    mb_u(MB_F(stInput.vol_a), 320).times(3).mul(10).only(K0 | K1),
    mb_na(MB_F(stInput.vol_a)).times(3).only(K2),
    mb_u(MB_F(stBypass.vol_a), 329).times(3).mul(10).only(K0 | K2),
    mb_na(MB_F(stBypass.vol_a)).times(3).only(K1),
    mb_u(MB_F(stOutput.vol_a), 335).times(3).mul(10),
    mb_na(MB_F(stInput.truepower_a)).times(3),
};

// Registers 384 to 386 are multiplied by 1000, one per output phase. The largest, 65535, gives
// 65535000 and fits a 32-bit field.
const MODBUS_FIELD_ST kPower[] = {
    mb_u(MB_F(stOutput.truepower_a), 384).times(3).mul(1000),
    mb_na(MB_F(stOutput.load_a)).times(3),
};

// Register 416 is one input frequency copied to all three phases; 417 is not used. These values
// are stored unscaled, unlike the Galaxy 7000 map, which multiplies its frequencies by 10.
const MODBUS_FIELD_ST kFrequency[] = {
    mb_u(MB_F(stInput.freq_a), 416).same(3).only(K0 | K1),
    mb_na(MB_F(stInput.freq_a)).times(3).only(K2),
    mb_u(MB_F(stBypass.freq_f), 418).only(K0 | K2),
    mb_na(MB_F(stBypass.freq_f)).only(K1),
    mb_u(MB_F(stOutput.freq_f), 419),
};

// The battery current is a signed register stored as a magnitude: 0xFF9C is -100 and ends up as
// 100 * 10 = 1000, so the direction of flow is lost. The remaining minutes are the one unscaled
// value. A static switch gets NA for all four fields.
const MODBUS_FIELD_ST kBattery[] = {
    mb_u(MB_F(stBattery.vol_f), 448).mul(10).only(K0 | K1),
    mb_abs(MB_F(stBattery.cur_f), 449).mul(10).only(K0 | K1),
    mb_u(MB_F(stBattery.min_remain), 450).only(K0 | K1),
    mb_u(MB_F(stBattery.temp_f), 451).mul(10).only(K0 | K1),
    mb_na(MB_F(stBattery.vol_f)).only(K2),
    mb_na(MB_F(stBattery.cur_f)).only(K2),
    mb_na(MB_F(stBattery.min_remain)).only(K2),
    mb_na(MB_F(stBattery.temp_f)).only(K2),
};

// Register 521 is the last of the ten read from 512, so a shorter read would lose it.
const MODBUS_FIELD_ST kAdjust[] = {
    mb_u(MB_F(stConfig.output_power), 521).mul(1000),
};

// Coils 1024 to 1263. Entries for the unitary and parallel kinds, the static switch's NA
// or 0 beside them.
const MODBUS_FIELD_ST kState[] = {
    mb_any(MB_F(stAlarm.batt_bad), {cb(1218)}).only(K0 | K1),
    mb_any(MB_F(stAlarm.on_batt), {cb(1223)}).only(K0 | K1),
    mb_any(MB_F(stAlarm.low_batt), {cb(1027)}).only(K0 | K1),
    mb_any(MB_F(stAlarm.depleted_batt), {cb(1026), cb(1217)}).only(K0 | K1),
    mb_any(MB_F(stAlarm.temp_bad), {cb(1028)}).only(K0 | K1),
    mb_any(MB_F(stAlarm.input_bad), {cb(1029), ncb(1038), cb(1042), cb(1043)}).only(K0 | K1),
    mb_any(MB_F(stAlarm.output_overload), {cb(1094)}).only(K0 | K1),
    mb_any(MB_F(stAlarm.fan_fail), {cb(1030)}).only(K0 | K1),
    mb_any(MB_F(stAlarm.general_fault), {cb(1033), cb(1089), cb(1257)}).only(K0 | K1),
    mb_any(MB_F(stAlarm.shut_imminent), {cb(1041)}).only(K0 | K1),
    mb_any(MB_F(stSelf.rectifier_run), {cb(1032)}).only(K0 | K1),
    mb_any(MB_F(stSelf.inverter_run), {cb(1226)}).only(K0 | K1),
    mb_any(MB_F(stSelf.batt_charge), {cb(1025)}).only(K0 | K1),
    mb_any(MB_F(stSelf.batt_float), {cb(1031)}).only(K0 | K1),
    mb_any(MB_F(stSelf.batt_switch), {ncb(1024)}).only(K0 | K1),
    mb_any(MB_F(stSelf.input_switch), {ncb(1038)}).only(K0 | K1),
    mb_na(MB_F(stAlarm.batt_bad)).only(K2),
    mb_na(MB_F(stAlarm.on_batt)).only(K2),
    mb_na(MB_F(stAlarm.low_batt)).only(K2),
    mb_na(MB_F(stAlarm.depleted_batt)).only(K2),
    mb_na(MB_F(stAlarm.temp_bad)).only(K2),
    mb_na(MB_F(stAlarm.input_bad)).only(K2),
    mb_na(MB_F(stAlarm.output_overload)).only(K2),
    mb_na(MB_F(stAlarm.fan_fail)).only(K2),
    mb_na(MB_F(stAlarm.fuse_fail)).only(K2),
    mb_any(MB_F(stAlarm.general_fault), {cb(1257)}).only(K2),
    mb_na(MB_F(stAlarm.shut_imminent)).only(K2),
    mb_const(MB_F(stSelf.rectifier_run), 0).only(K2),
    mb_const(MB_F(stSelf.inverter_run), 0).only(K2),
    mb_const(MB_F(stSelf.batt_charge), 0).only(K2),
    mb_const(MB_F(stSelf.batt_float), 0).only(K2),
    mb_const(MB_F(stSelf.batt_switch), 0).only(K2),
    mb_const(MB_F(stSelf.input_switch), 0).only(K2),
    // The bypass: not reported by a unit of a parallel system.
    mb_any(MB_F(stAlarm.bypass_bad), {cb(1159), cb(1162), ncb(1174), cb(1180), cb(1181), cb(1184), cb(1185)})
        .only(K0 | K2),
    mb_na(MB_F(stAlarm.bypass_bad)).only(K1),
    mb_any(MB_F(stSelf.bypass_switch), {ncb(1174)}).only(K0 | K2),
    mb_const(MB_F(stSelf.bypass_switch), 0).only(K1),
    // Every kind.
    mb_any(MB_F(stAlarm.output_bad), {ncb(1176)}),
    mb_any(MB_F(stAlarm.on_bypass), {cb(1177)}),
    mb_any(MB_F(stSelf.output_switch), {ncb(1176)}),
    mb_na(MB_F(stAlarm.outoff_as_req)),
    mb_na(MB_F(stAlarm.upsoff_as_req)),
    mb_na(MB_F(stAlarm.charger_fail)),
    mb_na(MB_F(stAlarm.ups_output_off)),
    mb_na(MB_F(stAlarm.ups_sys_off)),
    mb_na(MB_F(stAlarm.diag_test_fail)),
    mb_na(MB_F(stAlarm.await_power)),
    mb_na(MB_F(stAlarm.shut_pending)),
    mb_na(MB_F(stAlarm.test_in_prog)),
    mb_batt_status(),
    mb_output_source(),
};

// A step's position is its poll index, counted from 1, and the same index selects the map for the
// reply. Moving a row therefore changes what each index means to callers. Each range has to cover
// the registers or coils its map names: 320 with 22 registers reaches 341, and the highest voltage
// used is 337.
const MODBUS_STEP_ST kSteps[] = {
    {MODBUS_FN_READ_HOLDING, 256, 36, kCurrent, MB_COUNT(kCurrent)},
    {MODBUS_FN_READ_HOLDING, 320, 22, kVoltage, MB_COUNT(kVoltage)},
    {MODBUS_FN_READ_HOLDING, 384, 10, kPower, MB_COUNT(kPower)},
    {MODBUS_FN_READ_HOLDING, 416, 4, kFrequency, MB_COUNT(kFrequency)},
    {MODBUS_FN_READ_HOLDING, 448, 4, kBattery, MB_COUNT(kBattery)},
    {MODBUS_FN_READ_HOLDING, 512, 10, kAdjust, MB_COUNT(kAdjust)},
    {MODBUS_FN_READ_COILS, 1024, 240, kState, MB_COUNT(kState)},
};

}  // namespace

// The fifth slot takes unit_kind, which is what gives the only() masks their effect. The extern
// "C" prefix also gives this const object external linkage, which a plain namespace-scope const
// would not have.
extern "C" const MODBUS_MODEL_ST g_stModbusModel = {kSteps, MB_COUNT(kSteps), MB_ADDR_PARALLEL, nullptr, unit_kind,
                                                    nullptr};

// The step count comes from the same array as the Modbus model, so adding a step updates both
// together. The three modbus_model functions are the shared engine; this plug-in contributes only
// tables and the kind selector.
extern "C" const UPS_MODEL_ST g_stUpsModel = {
    8,  "梅兰日兰", "MGE", 18, "GALAXY 6000", "GALAXY 6000", MB_COUNT(kSteps), 1, modbus_model_poll_cmd,
    modbus_model_expect_recv_len, modbus_model_parse_recv, nullptr, nullptr,
};
