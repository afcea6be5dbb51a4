// Comet S33, three-phase: voltages and currents, real power from them, frequencies,
// battery and status coils.
#include "comet_maps.h"
#include "ups_plugin.h"

namespace {

const MODBUS_FIELD_ST kVol[] = {
    mb_text(MB_TXT(manufacturer), "MGE Corporation"),
    mb_text(MB_TXT(model), "Comet S33"),
    mb_const(MB_F(stInput.num_line), 3),
    mb_const(MB_F(stOutput.num_line), 3),
    mb_const(MB_F(stBypass.num_line), 3),
    mb_u(MB_F(stInput.vol_a), 144).same(3).mul(10),
    mb_u(MB_F(stBypass.vol_a), 150).same(3).mul(10),
    mb_u(MB_F(stOutput.vol_a), 151).times(3).mul(10),
    mb_u(MB_F(stBypass.cur_a), 133).times(3).div(10),
    mb_u(MB_F(stOutput.cur_a), 136).times(3).div(10),
    mb_na(MB_F(stInput.cur_a)).times(9),  // currents, frequencies and real powers of the input
    mb_na(MB_F(stBypass.truepower_a)).times(3),
    mb_const(MB_F(stSelf.ups_type), 0),
};

// The reply's registers are not read: the power comes from what index 1 stored.
const MODBUS_FIELD_ST kPower[] = {
    mb_product(MB_F(stOutput.truepower_a), MB_F(stOutput.vol_a), MB_F(stOutput.cur_a), 100).times(3),
};

const MODBUS_FIELD_ST kStatus[] = {
    mb_na(MB_F(stAlarm.temp_bad)),
};

const MODBUS_STEP_ST kSteps[] = {
    {MODBUS_FN_READ_HOLDING, 128, 26, kVol, MB_COUNT(kVol)},
    {MODBUS_FN_READ_HOLDING, 176, 3, kPower, MB_COUNT(kPower)},
    COMET_SHARED_STEPS(kStatus),
};

}  // namespace

extern "C" const MODBUS_MODEL_ST g_stModbusModel = {kSteps, MB_COUNT(kSteps), MB_ADDR_PARALLEL, nullptr, nullptr, nullptr};

extern "C" const UPS_MODEL_ST g_stUpsModel = {
    8,  "梅兰日兰", "MGE", 20, "COMET S33", "COMET S33", MB_COUNT(kSteps), 1, modbus_model_poll_cmd,
    modbus_model_expect_recv_len, modbus_model_parse_recv, nullptr, nullptr,
};
