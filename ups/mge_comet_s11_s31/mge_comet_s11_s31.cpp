// Comet S11 and S31, single-phase output: the Comet maps with one phase and the real
// power and load read from the unit.
#include "comet_maps.h"
#include "ups_plugin.h"

namespace {

// Describes the unit as tables of Modbus holding registers and constants, which the shared
// modbus_model functions use to poll and parse. kSteps pairs each register range with its field
// table, and the two exported structures at the end publish the steps and the model's identity.
const MODBUS_FIELD_ST kVol[] = {
    mb_text(MB_TXT(manufacturer), "MGE Corporation"),
    mb_text(MB_TXT(model), "Comet"),
    mb_const(MB_F(stInput.num_line), 1),
    mb_const(MB_F(stOutput.num_line), 1),
    mb_const(MB_F(stBypass.num_line), 1),
    mb_u(MB_F(stInput.vol_a), 144).mul(10),
    mb_u(MB_F(stBypass.vol_a), 150).mul(10),
    mb_u(MB_F(stOutput.vol_a), 151).mul(10),
    mb_u(MB_F(stBypass.cur_a), 133).div(10),
    mb_u(MB_F(stOutput.cur_a), 136).div(10),
    mb_na(MB_F(stBypass.truepower_a)),
    mb_const(MB_F(stSelf.ups_type), 0),
};

const MODBUS_FIELD_ST kPower[] = {
    mb_u(MB_F(stOutput.truepower_a), 176).mul(1000),
    mb_u(MB_F(stOutput.load_a), 177),
};

const MODBUS_FIELD_ST kStatus[] = {
    mb_const(MB_F(stAlarm.temp_bad), 0),
};

// The first read covers registers 128 to 153 and the second 176 to 178. A field added to kVol or
// kPower must stay inside its range, or the range must grow.
const MODBUS_STEP_ST kSteps[] = {
    {MODBUS_FN_READ_HOLDING, 128, 26, kVol, MB_COUNT(kVol)},
    {MODBUS_FN_READ_HOLDING, 176, 3, kPower, MB_COUNT(kPower)},
    COMET_SHARED_STEPS(kStatus),
};

}  // namespace

extern "C" const MODBUS_MODEL_ST g_stModbusModel = {kSteps, MB_COUNT(kSteps), MB_ADDR_PARALLEL, nullptr, nullptr, nullptr};

extern "C" const UPS_MODEL_ST g_stUpsModel = {
    8,  "梅兰日兰", "MGE", 19, "COMET S11/S31", "COMET S11/S31", MB_COUNT(kSteps), 1, modbus_model_poll_cmd,
    modbus_model_expect_recv_len, modbus_model_parse_recv, nullptr, nullptr,
};
