// Register maps that the Galaxy 7000, 5000, 3000 and PW plug-ins share: the measurement
// block of registers 256 to 335 (5000, 3000, PW), the rated power register 521 and the
// status bits of registers 64 to 79 that all four read alike.
#ifndef GALAXY_MAPS_H
#define GALAXY_MAPS_H

#include "modbus_map.h"

// Currents and voltages are stored times ten, so the product entry must follow them and divides by
// 100 to cancel both factors: raw 65 and 92 become 650 and 920, then 5980. times(3) fills the a, b
// and c fields from consecutive registers; same(3) copies register 318 into all three input
// frequencies. Bypass voltage has no entry here, so a plug-in's own table must supply it.
inline constexpr MODBUS_FIELD_ST kGalaxyMeasure[] = {
    mb_u(MB_F(stInput.cur_a), 256).times(3).mul(10),
    mb_u(MB_F(stBypass.cur_a), 262).times(3).mul(10),
    mb_u(MB_F(stOutput.cur_a), 265).times(3).mul(10),
    mb_abs(MB_F(stBattery.cur_f), 270).mul(10),
    mb_u(MB_F(stConfig.output_power), 273).mul(1000),
    mb_u(MB_F(stInput.vol_a), 277).times(3).mul(10),
    mb_u(MB_F(stOutput.vol_a), 292).times(3).mul(10),
    mb_u(MB_F(stBattery.vol_f), 301).mul(10),
    mb_u(MB_F(stInput.freq_a), 318).same(3).mul(10),
    mb_u(MB_F(stBypass.freq_f), 320).mul(10),
    mb_u(MB_F(stOutput.freq_f), 321).mul(10),
    mb_u(MB_F(stBattery.min_remain), 329),
    mb_u(MB_F(stBattery.temp_f), 330).mul(10),
    mb_u(MB_F(stBattery.vol_remain), 331),
    // Real power per phase from the current and voltage just stored.
    mb_product(MB_F(stOutput.truepower_a), MB_F(stOutput.cur_a), MB_F(stOutput.vol_a), 100).times(3),
    mb_na(MB_F(stInput.truepower_a)).times(3),
    mb_na(MB_F(stBypass.truepower_a)).times(3),
    mb_na(MB_F(stOutput.load_a)).times(3),
    mb_const(MB_F(stInput.num_line), 3),
    mb_const(MB_F(stOutput.num_line), 3),
    mb_const(MB_F(stBypass.num_line), 3),
    mb_const(MB_F(stSelf.ups_type), 0),
};

// Register 521 lies outside the 256 to 335 block and so needs a read of its own. A raw 20 is
// stored as 20000.
inline constexpr MODBUS_FIELD_ST kGalaxyRatedVa[] = {
    mb_u(MB_F(stConfig.output_va), 521).mul(1000),
};

// The last two entries derive their values from alarms already in the record, so they must stay
// behind on_batt, low_batt, depleted_batt and on_bypass. Bit 4 of register 64 drives both on_batt
// and batt_charge.
inline constexpr MODBUS_FIELD_ST kGalaxyStatus[] = {
    mb_any(MB_F(stAlarm.on_batt), {rb(64, 4)}),
    mb_any(MB_F(stAlarm.low_batt), {rb(64, 5)}),
    mb_any(MB_F(stAlarm.depleted_batt), {rb(64, 6)}),
    mb_any(MB_F(stAlarm.temp_bad), {rb(66, 10)}),
    mb_any(MB_F(stAlarm.on_bypass), {rb(64, 7)}),
    mb_any(MB_F(stAlarm.charger_fail), {rb(73, 0)}),
    mb_any(MB_F(stAlarm.diag_test_fail), {rb(66, 2)}),
    mb_any(MB_F(stSelf.batt_charge), {rb(64, 4)}),
    mb_any(MB_F(stSelf.batt_float), {rb(73, 3)}),
    mb_na(MB_F(stAlarm.outoff_as_req)),
    mb_na(MB_F(stAlarm.upsoff_as_req)),
    mb_na(MB_F(stAlarm.ups_sys_off)),
    mb_na(MB_F(stAlarm.await_power)),
    mb_na(MB_F(stAlarm.shut_pending)),
    mb_batt_status(),
    mb_output_source(),
};

// The plug-in's own table runs after kGalaxyStatus, so it can read or overwrite shared results.
// Changing an alarm there doesn't recompute status_f or output_source unless that table repeats
// their entries.
#define GALAXY_STATUS_STEP(fields) \
    {MODBUS_FN_READ_HOLDING, 64, 16, fields, MB_COUNT(fields), nullptr, kGalaxyStatus, MB_COUNT(kGalaxyStatus)}

#endif
