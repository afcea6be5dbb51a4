// Register maps that the two Socomec plug-ins share: the poll table (identity and rated
// power from 4096, status word 4128, alarm words 4160, measurements 4192 to 4239, ratings
// from 4320), the rating map, and the entries of the other steps that both read alike.
// The status and alarm bits sit at different positions in the two models.
#ifndef SOCOMEC_MAPS_H
#define SOCOMEC_MAPS_H

#include "modbus_map.h"

inline constexpr MODBUS_FIELD_ST kSocomecIdent[] = {
    mb_text(MB_TXT(manufacturer), "Socomec Sicon"),
    mb_const(MB_F(stInput.num_line), 3),
    mb_const(MB_F(stBypass.num_line), 3),
    mb_u(MB_F(stConfig.output_va), 4097).mul(100),
    mb_const(MB_F(stSelf.ups_type), 0),
};

inline constexpr MODBUS_FIELD_ST kSocomecAlarm[] = {
    mb_na(MB_F(stAlarm.outoff_as_req)),
    mb_na(MB_F(stAlarm.upsoff_as_req)),
    mb_na(MB_F(stAlarm.ups_output_off)),
    mb_na(MB_F(stAlarm.ups_sys_off)),
    mb_na(MB_F(stAlarm.fan_fail)),
    mb_na(MB_F(stAlarm.fuse_fail)),
    mb_na(MB_F(stAlarm.await_power)),
    mb_na(MB_F(stAlarm.shut_pending)),
};

inline constexpr MODBUS_FIELD_ST kSocomecMeasure[] = {
    mb_u(MB_F(stBypass.freq_f), 4210),
    mb_u(MB_F(stOutput.freq_f), 4211),
    mb_u(MB_F(stBattery.vol_f), 4212),
    mb_u(MB_F(stBattery.temp_f), 4214).mul(10),
    mb_u(MB_F(stBattery.cur_f), 4216),
    mb_na(MB_F(stInput.cur_a)).times(3),
    mb_na(MB_F(stInput.freq_a)),
    mb_na(MB_F(stInput.truepower_a)).times(3),
    mb_na(MB_F(stBypass.cur_a)).times(6),  // the bypass currents and real powers
};

inline constexpr MODBUS_FIELD_ST kSocomecRating[] = {
    mb_u(MB_F(stConfig.input_vol), 4320),
    mb_u(MB_F(stConfig.output_vol), 4321),
    mb_u(MB_F(stConfig.input_freq), 4322).mul(10),
    mb_u(MB_F(stConfig.output_freq), 4323).mul(10),
};

// The five steps, given each model's own tables for steps 1 to 4. The battery status and
// output source of step 2 follow from that step's own bits, so they belong in the model's
// table (the shared table of a step is applied first).
#define SOCOMEC_STEPS(ident, status, alarm, measure)                                                                \
    {MODBUS_FN_READ_HOLDING, 4096, 12, ident, MB_COUNT(ident), nullptr, kSocomecIdent, MB_COUNT(kSocomecIdent)},     \
        {MODBUS_FN_READ_HOLDING, 4128, 4, status, MB_COUNT(status)},                                                 \
        {MODBUS_FN_READ_HOLDING, 4160, 4, alarm, MB_COUNT(alarm), nullptr, kSocomecAlarm, MB_COUNT(kSocomecAlarm)},  \
        {MODBUS_FN_READ_HOLDING, 4192, 48, measure, MB_COUNT(measure), nullptr, kSocomecMeasure,                     \
         MB_COUNT(kSocomecMeasure)},                                                                                 \
        {MODBUS_FN_READ_HOLDING, 4320, 32, kSocomecRating, MB_COUNT(kSocomecRating)}

#endif
