// Panda three-phase units: the RD reply carries three input and three output phases.
#include "panda.h"
#include "ups_plugin.h"

namespace {

#define P3_AT(member) offsetof(UPS_DATA_ST, member)

// DHZF fills freq_a alone; the parser copies it to the other two phases afterwards.
const PANDA_KEY_MAP_ST s_astRdKeys[] = {
    {"DVIA", P3_AT(stInput.vol_a), PANDA_X10_UNSIGNED},   {"DVIB", P3_AT(stInput.vol_b), PANDA_X10_UNSIGNED},
    {"DVIC", P3_AT(stInput.vol_c), PANDA_X10_UNSIGNED},   {"DVOA", P3_AT(stOutput.vol_a), PANDA_X10_UNSIGNED},
    {"DVOB", P3_AT(stOutput.vol_b), PANDA_X10_UNSIGNED},  {"DVOC", P3_AT(stOutput.vol_c), PANDA_X10_UNSIGNED},
    {"DLOA", P3_AT(stOutput.load_a), PANDA_INT_PART},     {"DLOB", P3_AT(stOutput.load_b), PANDA_INT_PART},
    {"DLOC", P3_AT(stOutput.load_c), PANDA_INT_PART},     {"DHZF", P3_AT(stInput.freq_a), PANDA_X10_UNSIGNED},
    {"DTMP", P3_AT(stBattery.temp_f), PANDA_X10_SIGNED},  {"DVBT", P3_AT(stBattery.vol_f), PANDA_X10_SIGNED},
    {"DTMB", P3_AT(stBattery.min_remain), PANDA_INT_PART}, {"DVBL", P3_AT(stBattery.vol_remain), PANDA_INT_PART},
};

// Accepts any text, like the status parser. The table is applied first because the frequency copy
// below depends on its result.
int panda_3p_parse_rd(const PANDA_TEXT_ST *t, UPS_DATA_ST *rec) {
    panda_apply_keys(t, s_astRdKeys, sizeof s_astRdKeys / sizeof s_astRdKeys[0], rec);
    panda_fill_identity(rec);

    UPS_INPUT_ST *in = &rec->stInput;
    // Must come after panda_apply_keys. When DHZF is missing, freq_a still holds its earlier value
    // and that is what gets copied: 499 before the reply gives 499 in all three phases.
    in->freq_b = in->freq_c = in->freq_a;
    in->cur_a = in->cur_b = in->cur_c = UPS_VALUE_NA;
    in->truepower_a = in->truepower_b = in->truepower_c = UPS_VALUE_NA;

    UPS_OUTPUT_ST *out = &rec->stOutput;
    out->cur_a = out->cur_b = out->cur_c = UPS_VALUE_NA;
    out->truepower_a = out->truepower_b = out->truepower_c = UPS_VALUE_NA;
    // The reply's DHZF is treated as the input frequency, so the output's is marked as not
    // available.
    out->freq_f = UPS_VALUE_NA;

    UPS_BYPASS_ST *bp = &rec->stBypass;
    bp->freq_f = bp->vol_a = bp->cur_a = bp->truepower_a = UPS_VALUE_NA;

    // Written on each data reply, whichever keys it carries.
    in->num_line = out->num_line = bp->num_line = 3;
    return UPS_PARSE_OK;
}

// Binds this model's data parser to the shared dispatcher, which needs it as an extra argument
// that the model table's function type lacks.
int panda_3p_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec) {
    return panda_parse_recv(idx, rx, len, rec, panda_3p_parse_rd);
}

}  // namespace

// Shares the request and length functions with the single-phase-output model; the parser, the
// identity 26 and the model texts are its own. The family suite compares these with
// g_stPandaExpect.
extern "C" const UPS_MODEL_ST g_stUpsModel = {
    9,
    "熊猫",
    "PANDA",
    26,
    "三进三出",
    "3IN 3OUT",
    2,
    1,
    panda_poll_cmd,
    panda_expect_recv_len,
    panda_3p_parse_recv,
    nullptr,
    nullptr,
};
