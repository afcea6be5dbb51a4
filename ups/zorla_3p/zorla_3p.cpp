// The maker's three-in three-out units on the Megatec three-phase queries, with the
// Megatec control commands ("C\r" cancels a shutdown on these units).
#include "base_megatec_3p.h"
#include "megatec_ctrl.h"
#include "ups_plugin.h"

namespace {

int zorla_3p_ctrl_cmd(int type, int p1, int p2, char *buf, int size, int) {
    return megatec_ctrl_cmd(type, p1, p2, buf, size, MEGATEC_CANCEL_SHUTDOWN_C);
}

}  // namespace

extern "C" const UPS_MODEL_ST g_stUpsModel = {
    1,
    "佐拉",
    "Zorla",
    1,
    "三进三出",
    "3IN 3OUT",
    MEGATEC_3P_LAST_INDEX,
    MEGATEC_3P_WRAP_INDEX,
    megatec_3p_poll_cmd,
    megatec_3p_expect_recv_len,
    megatec_3p_parse_recv,
    nullptr,
    zorla_3p_ctrl_cmd,
};
