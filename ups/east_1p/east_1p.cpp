// EAST single-phase-output units on the single-phase Megatec queries; no control commands.
#include "base_megatec_1p.h"
#include "ups_plugin.h"

extern "C" const UPS_MODEL_ST g_stUpsModel = {
    6,
    "易事特",
    "EAST",
    2,
    "单进单出/三进单出",
    "1IN 1OUT/3IN 1OUT",
    MEGATEC_1P_LAST_INDEX,
    MEGATEC_1P_WRAP_INDEX,
    megatec_1p_poll_cmd,
    megatec_1p_expect_recv_len,
    megatec_1p_parse_recv,
    nullptr,
    nullptr,
};
