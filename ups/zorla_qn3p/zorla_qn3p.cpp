// QN3/3 three-phase units: poll index n is query n of the three-phase query set.
#include "base_megatec_qn3p.h"
#include "ups_plugin.h"

extern "C" const UPS_MODEL_ST g_stUpsModel = {
    1,
    "佐拉",
    "Zorla",
    31,
    "QN3/3",
    "QN3/3",
    MEGATEC_QN3P_QUERIES,
    1,
    megatec_qn3p_poll_cmd,
    megatec_qn3p_expect_recv_len,
    megatec_qn3p_parse_recv,
    nullptr,
    megatec_qn3p_ctrl_cmd,
};
