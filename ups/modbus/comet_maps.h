// Register maps that the two Comet plug-ins share: frequencies, battery and the status
// coils 1024 to 1135 (all but the temperature alarm).
#ifndef COMET_MAPS_H
#define COMET_MAPS_H

#include "modbus_map.h"

// Output frequency comes from the higher register, 195, and bypass frequency from 194. Both are
// stored unscaled: a register value of 501 becomes 501 in the record.
inline constexpr MODBUS_FIELD_ST kCometFreq[] = {
    mb_u(MB_F(stOutput.freq_f), 195),
    mb_u(MB_F(stBypass.freq_f), 194),
};

// Of the five registers read from 208, just 208 and 210 are stored; a raw 4080 at 208 becomes
// 40800. The three mb_na entries rewrite their fields at each poll, so no earlier value lingers.
inline constexpr MODBUS_FIELD_ST kCometBatt[] = {
    mb_u(MB_F(stBattery.vol_f), 208).mul(10),
    mb_u(MB_F(stBattery.min_remain), 210),
    mb_na(MB_F(stBattery.vol_remain)),
    mb_na(MB_F(stBattery.cur_f)),
    mb_na(MB_F(stBattery.temp_f)),
};

// Order matters: mb_batt_status and mb_output_source read low_batt, depleted_batt, on_bypass and
// on_batt back from the record, so they must follow those entries. Coil 1091 is inverted: clear
// means on bypass. rectifier_run is the exact opposite of input_bad, since it needs coils 1024 and
// 1107 both clear.
inline constexpr MODBUS_FIELD_ST kCometStatus[] = {
    mb_any(MB_F(stAlarm.input_bad), {cb(1024), cb(1107)}),
    mb_any(MB_F(stAlarm.batt_bad), {cb(1056)}),
    mb_any(MB_F(stAlarm.charger_fail), {cb(1058)}),
    mb_any(MB_F(stAlarm.test_in_prog), {cb(1060)}),
    mb_any(MB_F(stAlarm.output_overload), {cb(1076)}),
    mb_any(MB_F(stSelf.inverter_run), {cb(1077)}),
    mb_any(MB_F(stAlarm.output_bad), {cb(1079)}),
    mb_any(MB_F(stAlarm.on_bypass), {ncb(1091)}),
    mb_any(MB_F(stAlarm.bypass_bad), {cb(1104), cb(1105), cb(1108), cb(1109)}),
    mb_any(MB_F(stAlarm.ups_output_off), {cb(1109)}),
    mb_any(MB_F(stAlarm.general_fault), {cb(1121)}),
    mb_any(MB_F(stAlarm.low_batt), {cb(1123)}),
    mb_any(MB_F(stAlarm.shut_imminent), {cb(1123)}),
    mb_any(MB_F(stAlarm.depleted_batt), {cb(1124)}),
    mb_any(MB_F(stAlarm.on_batt), {cb(1128)}),
    mb_any(MB_F(stSelf.batt_charge), {cb(1128)}),
    mb_all(MB_F(stSelf.rectifier_run), {ncb(1024), ncb(1107)}),
    mb_batt_status(),
    mb_output_source(),
    mb_na(MB_F(stAlarm.outoff_as_req)),
    mb_na(MB_F(stAlarm.upsoff_as_req)),
    mb_na(MB_F(stAlarm.ups_sys_off)),
    mb_na(MB_F(stAlarm.fan_fail)),
    mb_na(MB_F(stAlarm.fuse_fail)),
    mb_na(MB_F(stAlarm.diag_test_fail)),
    mb_na(MB_F(stAlarm.await_power)),
    mb_na(MB_F(stAlarm.shut_pending)),
};

// Expands to three initialisers for a MODBUS_STEP_ST array. The status argument is the plug-in's
// own coil table, applied after kCometStatus; it must be a real array because MB_COUNT uses
// sizeof.
#define COMET_SHARED_STEPS(status)                                              \
    {MODBUS_FN_READ_HOLDING, 192, 4, kCometFreq, MB_COUNT(kCometFreq)},         \
        {MODBUS_FN_READ_HOLDING, 208, 5, kCometBatt, MB_COUNT(kCometBatt)},     \
        {MODBUS_FN_READ_COILS, 1024, 112, status, MB_COUNT(status), nullptr, kCometStatus, MB_COUNT(kCometStatus)}

#endif
