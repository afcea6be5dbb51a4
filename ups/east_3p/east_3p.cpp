// EAST three-in three-out units on the Megatec three-phase queries; no control commands.
#include "base_megatec_3p.h"
#include "ups_plugin.h"

extern "C" const UPS_MODEL_ST g_stUpsModel = {
    6,
    "易事特",
    "EAST",
    3,
    "三进三出",
    "3IN 3OUT",
    MEGATEC_3P_LAST_INDEX,
    MEGATEC_3P_WRAP_INDEX,
    megatec_3p_poll_cmd,
    megatec_3p_expect_recv_len,
    megatec_3p_parse_recv,
    nullptr,
    nullptr,
};
