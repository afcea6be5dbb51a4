// The maker's single-phase-output units on the single-phase Megatec queries, with the
// Megatec control commands ("C\r" cancels a shutdown on these units).
#include "base_megatec_1p.h"
#include "megatec_ctrl.h"
#include "ups_plugin.h"

namespace {

int zorla_1p_ctrl_cmd(int type, int p1, int p2, char *buf, int size, int) {
    return megatec_ctrl_cmd(type, p1, p2, buf, size, MEGATEC_CANCEL_SHUTDOWN_C);
}

}  // namespace

extern "C" const UPS_MODEL_ST g_stUpsModel = {
    1,
    "佐拉",
    "Zorla",
    0,
    "单进单出/三进单出",
    "1IN 1OUT/3IN 1OUT",
    MEGATEC_1P_LAST_INDEX,
    MEGATEC_1P_WRAP_INDEX,
    megatec_1p_poll_cmd,
    megatec_1p_expect_recv_len,
    megatec_1p_parse_recv,
    nullptr,
    zorla_1p_ctrl_cmd,
};
