// The maker's modular UPS over Modbus RTU: six reads of input registers and discrete
// inputs addressed with the device address, and shutdown and cancel through coil 5900.
// The slave address of each slot's last poll is kept for the control commands.
#include <string.h>

#include "modbus_map.h"
#include "ups_debug.h"
#include "ups_plugin.h"

extern "C" {
// Rounded unsigned division of the polling host.
uint32_t uint32_round_div(uint32_t dividend, uint32_t divisor);
}

namespace {

const char kDebugKey[] = "debug:ups.mzt";

// A debug line under the name of the step that owns it (the poll export, the parser of an
// index), whichever helper of this file runs that step's code.
#define MZT_DEBUG_IN(func, ...)                                                                          \
    do {                                                                                                 \
        if (ups_debug_on(kDebugKey))                                                                     \
            QX_LOG_AT(zlog_cat, QX_LOG_MODULE, QX_LOG_MODULE_LEN, func, sizeof(func) - 1, QX_LOG_DEBUG, \
                      __VA_ARGS__);                                                                      \
    } while (0)
const int kSlots = 32;
const uint16_t kShutdownCoil = 5900;

// Entry i: the device address of the last poll request for slot i + 1.
int32_t siAddr[kSlots];

uint16_t manager_u16(const uint8_t *manager, size_t off) {
    return static_cast<uint16_t>(manager[off] | manager[off + 1] << 8);
}

const MODBUS_FIELD_ST kData1[] = {
    mb_u(MB_F(stBattery.min_remain), 5001),
    mb_u(MB_F(stBattery.vol_remain), 5002),
    mb_s(MB_F(stBattery.temp_f), 5003),
    mb_u(MB_F(stInput.num_line), 5004),
    mb_u(MB_F(stInput.freq_a), 5005).same(3).div_round(10),
    mb_u(MB_F(stInput.vol_a), 5006).times(3),
    mb_u(MB_F(stInput.cur_a), 5009).times(3).mul(10),
    mb_na(MB_F(stInput.truepower_a)).times(3),
    mb_s(MB_F(stOutput.output_source), 5012),
    mb_u(MB_F(stOutput.num_line), 5013),
    mb_u(MB_F(stOutput.freq_f), 5014).div_round(10),
    mb_u(MB_F(stOutput.vol_a), 5015).times(3),
    mb_u(MB_F(stOutput.cur_a), 5018).times(3).mul(10),
    mb_u(MB_F(stOutput.truepower_a), 5021).times(3).mul(1000),
    mb_u(MB_F(stOutput.load_a), 5024).times(3).div_round(10),
    mb_const(MB_F(stSelf.ups_type), 0),
    mb_text(MB_TXT(manufacturer), "ZORLA"),
    mb_text(MB_TXT(model), "MZT"),
};

const MODBUS_FIELD_ST kData2[] = {
    mb_u(MB_F(stBypass.num_line), 5027),
    mb_u(MB_F(stBypass.freq_f), 5028).div_round(10),
    mb_u(MB_F(stBypass.vol_a), 5029).times(3),
    mb_u(MB_F(stBypass.cur_a), 5032).times(3).mul(10),
    mb_u(MB_F(stBypass.truepower_a), 5035).times(3).mul(1000),
    mb_u(MB_F(stConfig.input_vol), 5038),
    mb_u(MB_F(stConfig.input_freq), 5039).mul(10),
    mb_u(MB_F(stConfig.output_vol), 5040),
    mb_u(MB_F(stConfig.output_freq), 5041).mul(10),
    mb_u(MB_F(stConfig.output_power), 5042).mul(1000),
    mb_u(MB_F(stConfig.output_va), 5043).mul(1000),
    mb_u(MB_F(stConfig.batt_vol), 5044),
};

const MODBUS_FIELD_ST kData3[] = {
    mb_any(MB_F(stAlarm.batt_bad), {cb(5000), cb(5002), cb(5003)}),
    mb_any(MB_F(stAlarm.on_batt), {cb(5001)}),
    mb_any(MB_F(stAlarm.low_batt), {cb(5002)}),
    mb_any(MB_F(stAlarm.depleted_batt), {cb(5003)}),
    mb_any(MB_F(stAlarm.input_bad), {cb(5004)}),
    mb_any(MB_F(stAlarm.output_bad), {cb(5005), cb(5006)}),
    mb_any(MB_F(stAlarm.output_overload), {cb(5006)}),
    mb_any(MB_F(stAlarm.bypass_bad), {cb(5007)}),
    mb_any(MB_F(stAlarm.on_bypass), {cb(5008)}),
    mb_any(MB_F(stAlarm.ups_sys_off), {ncb(5009)}),
    mb_any(MB_F(stAlarm.upsoff), {ncb(5009)}),
    mb_any(MB_F(stAlarm.test_in_prog), {cb(5010)}),
    mb_any(MB_F(stAlarm.general_fault), {cb(5011)}),
    mb_batt_status(),
    mb_na(MB_F(stAlarm.outoff_as_req)),
    mb_na(MB_F(stAlarm.upsoff_as_req)),
    mb_na(MB_F(stAlarm.charger_fail)),
    mb_na(MB_F(stAlarm.ups_output_off)),
    mb_na(MB_F(stAlarm.fan_fail)),
    mb_na(MB_F(stAlarm.fuse_fail)),
    mb_na(MB_F(stAlarm.diag_test_fail)),
    mb_na(MB_F(stAlarm.await_power)),
    mb_na(MB_F(stAlarm.shut_pending)),
    mb_na(MB_F(stAlarm.shut_imminent)),
    mb_na(MB_F(stAlarm.refc_fail)),
};

const MODBUS_FIELD_ST kData4[] = {
    mb_u(MB_F(stBattery.runstate), 5131),
    mb_u(MB_F(stBattery.vol_f), 5139),
    mb_s(MB_F(stBattery.neg_vol_f), 5140),
};

const MODBUS_FIELD_ST kData5[] = {
    mb_any(MB_F(stSelf.mzt_word[0]), {rb(5306, 13)}),
};

const MODBUS_FIELD_ST kData6[] = {
    mb_u(MB_F(stSelf.mzt_word[1]), 5130),
    mb_u(MB_F(stSelf.mzt_word[2]), 5129),
};

void zorla_mzt_parse_data_1(const MODBUS_REPLY_ST *reply, UPS_DATA_ST *rec) {
    uint16_t raw = modbus_reg(reply, 5003);
    UPS_DEBUG(kDebugKey, "upsBatteryTemperature [%x %x] -> %d",
              static_cast<unsigned>(static_cast<int>(static_cast<signed char>(raw >> 8))),
              static_cast<unsigned>(static_cast<int>(static_cast<signed char>(raw & 0xFF))), rec->stBattery.temp_f);
}

// The battery currents depend on the run state: scaled from one register pair while
// charging (0), as they are from another while discharging (1, 2), else not reported.
void zorla_mzt_parse_data_4(const MODBUS_REPLY_ST *reply, UPS_DATA_ST *rec) {
    int32_t state = rec->stBattery.runstate;
    if (state == 0) {
        rec->stBattery.cur_f = modbus_reg(reply, 5141) * 10;
        rec->stBattery.neg_cur_f = modbus_reg(reply, 5142) * 10;
    } else if (state == 1 || state == 2) {
        rec->stBattery.cur_f = modbus_reg(reply, 5143);
        rec->stBattery.neg_cur_f = modbus_reg(reply, 5144);
    } else {
        rec->stBattery.cur_f = UPS_VALUE_NA;
        rec->stBattery.neg_cur_f = UPS_VALUE_NA;
    }
    UPS_DEBUG(kDebugKey, "upsBatteryRunState %d\n", state);
}

const MODBUS_STEP_ST kSteps[] = {
    {MODBUS_FN_READ_INPUT, 5000, 27, kData1, MB_COUNT(kData1), zorla_mzt_parse_data_1},
    {MODBUS_FN_READ_INPUT, 5027, 18, kData2, MB_COUNT(kData2), nullptr},
    {MODBUS_FN_READ_DISCRETE, 5000, 15, kData3, MB_COUNT(kData3), nullptr},
    {MODBUS_FN_READ_INPUT, 5131, 14, kData4, MB_COUNT(kData4), zorla_mzt_parse_data_4},
    {MODBUS_FN_READ_INPUT, 5306, 1, kData5, MB_COUNT(kData5), nullptr},
    {MODBUS_FN_READ_INPUT, 5129, 2, kData6, MB_COUNT(kData6), nullptr},
};

// Besides the shared check, the reply must come from the device address (compared as a
// 16-bit number, so an address above 255 never matches).
int zorla_mzt_check_recv(const uint8_t *rx, int len, const UPS_DATA_ST *rec) {
    if (!rec) return MODBUS_CHECK_EXCEPTION;
    if (!rx || len < 2) return MODBUS_CHECK_BAD_FRAME;
    if (rx[1] > 0x80 || rx[0] != rec->stManager.dev_addr) return MODBUS_CHECK_EXCEPTION;
    return modbus_check_reply(rx, len);
}

const MODBUS_MODEL_ST kModel = {kSteps, MB_COUNT(kSteps), MB_ADDR_DEVICE, zorla_mzt_check_recv, nullptr,
                                uint32_round_div};

int zorla_mzt_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *manager) {
    MZT_DEBUG_IN("ups_get_poll_cmd", "iCurPollIndex %d", idx);
    if (!manager) return 0;
    // Filed for every call, also for an index outside the cycle. A slot outside the table
    // is not filed.
    uint16_t slot = manager_u16(manager, offsetof(UPS_MANAGER_ST, slot));
    if (slot >= 1 && slot <= kSlots) siAddr[slot - 1] = manager_u16(manager, offsetof(UPS_MANAGER_ST, dev_addr));
    return modbus_poll_cmd(&kModel, idx, buf, size, manager);
}

int zorla_mzt_expect_recv_len(int idx) { return modbus_expect_recv_len(&kModel, idx); }

int zorla_mzt_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    if (idx == 4) MZT_DEBUG_IN("zorla_mzt_parse_data_4", "flag_i %d", zorla_mzt_check_recv(rx, len, rec));
    return modbus_parse_recv(&kModel, idx, rx, len, rec);
}

// Shutdown (9) and cancel shutdown (6): coil 5900 written with 00 00 or 00 01, addressed to
// the device whose address the entry `slot` of the table holds. p1 and p2 are not used.
int mzt_get_ctrl_cmd(int type, int p1, int p2, char *buf, int size, int slot) {
    (void)p1;
    (void)p2;
    memset(buf, 0, static_cast<size_t>(size));
    uint16_t value;
    if (type == 6)
        value = 1;
    else if (type == 9)
        value = 0;
    else
        return 0;
    if (slot < 0 || slot >= kSlots || size < MODBUS_REQUEST_LEN) return -1;
    return modbus_build_frame(static_cast<uint8_t>(siAddr[slot] & 0xFF), MODBUS_FN_WRITE_COIL, kShutdownCoil, value,
                              reinterpret_cast<uint8_t *>(buf), size);
}

}  // namespace

extern "C" const UPS_MODEL_ST g_stUpsModel = {
    1,
    "佐拉",
    "Zorla",
    33,
    "模块化",
    "MZT",
    MB_COUNT(kSteps),
    1,
    zorla_mzt_poll_cmd,
    zorla_mzt_expect_recv_len,
    zorla_mzt_parse_recv,
    nullptr,
    mzt_get_ctrl_cmd,
};
