// Panda units with three-phase input and single-phase output: the RD reply carries three
// input voltages and one output phase. The frequency the unit reports is the input's and is
// kept for all three input phases.
#include "panda.h"
#include "ups_api.h"
#include "ups_plugin.h"

namespace {

#define P1_AT(member) offsetof(UPS_DATA_ST, member)

// DHZF is left out because the parser reads it separately, to store UPS_VALUE_NA when it is
// absent. DVOB and DLOB have no entry, so a reply that carries them leaves phase b alone.
const PANDA_KEY_MAP_ST s_astRdKeys[] = {
    {"DVIA", P1_AT(stInput.vol_a), PANDA_X10_UNSIGNED},   {"DVIB", P1_AT(stInput.vol_b), PANDA_X10_UNSIGNED},
    {"DVIC", P1_AT(stInput.vol_c), PANDA_X10_UNSIGNED},   {"DVOA", P1_AT(stOutput.vol_a), PANDA_X10_UNSIGNED},
    {"DLOA", P1_AT(stOutput.load_a), PANDA_INT_PART},     {"DTMP", P1_AT(stBattery.temp_f), PANDA_X10_SIGNED},
    {"DVBT", P1_AT(stBattery.vol_f), PANDA_X10_SIGNED},   {"DTMB", P1_AT(stBattery.min_remain), PANDA_INT_PART},
    {"DVBL", P1_AT(stBattery.vol_remain), PANDA_INT_PART},
};

// Accepts any text. Keys found in the table overwrite their fields and missing ones keep the
// earlier value, while the words set below are rewritten on each reply.
int panda_1p_parse_rd(const PANDA_TEXT_ST *t, UPS_DATA_ST *rec) {
    panda_apply_keys(t, s_astRdKeys, sizeof s_astRdKeys / sizeof s_astRdKeys[0], rec);
    rec->stBattery.cur_f = UPS_VALUE_NA;
    panda_fill_identity(rec);

    UPS_INPUT_ST *in = &rec->stInput;
    in->cur_a = in->cur_b = in->cur_c = UPS_VALUE_NA;
    in->truepower_a = in->truepower_b = in->truepower_c = UPS_VALUE_NA;
    double hz = 0;
    // The number is stored in tenths with the rest dropped: 50.01 becomes 500. All three phases
    // get the same result, so none keeps a frequency from an earlier reply.
    in->freq_a = in->freq_b = in->freq_c =
        panda_data_key(t, "DHZF", &hz) ? ups_double_to_unsigned_word(hz * 10) : UPS_VALUE_NA;

    // Phase a alone is marked, in line with the single output phase set below.
    rec->stOutput.cur_a = rec->stOutput.truepower_a = UPS_VALUE_NA;
    UPS_BYPASS_ST *bp = &rec->stBypass;
    bp->freq_f = bp->vol_a = bp->cur_a = bp->truepower_a = UPS_VALUE_NA;

    in->num_line = 3;
    rec->stOutput.num_line = bp->num_line = 1;
    return UPS_PARSE_OK;
}

// Gives the shared dispatcher this model's data parser while keeping the four-parameter form used
// in the model table.
int panda_1p_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    return panda_parse_recv(idx, rx, len, rec, panda_1p_parse_rd);
}

}  // namespace

// The identity 25 and the texts are repeated in g_stPandaExpect of this model's test, so change
// both together.
extern "C" const UPS_MODEL_ST g_stUpsModel = {
    9,
    "熊猫",
    "PANDA",
    25,
    "三进单出",
    "3IN 1OUT",
    2,
    1,
    panda_poll_cmd,
    panda_expect_recv_len,
    panda_1p_parse_recv,
    nullptr,
    nullptr,
};
