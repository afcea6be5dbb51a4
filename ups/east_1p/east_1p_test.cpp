// libups_east_1p through dlopen: the family's model and protocol suites, with what this
// plug-in's getters and control builder must answer.
#include "megatec_harness.h"

const MEGATEC_EXPECT_ST g_stMegatecExpect = {
    UPS_PLUGIN_PATH, 6, "易事特", "EAST", 2, "单进单出/三进单出", "1IN 1OUT/3IN 1OUT", 3, false,
};
