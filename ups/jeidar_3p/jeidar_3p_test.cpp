// libups_jeidar_3p through dlopen: the family's model and protocol suites, with what this
// plug-in's getters and control builder must answer.
#include "megatec_harness.h"

const MEGATEC_EXPECT_ST g_stMegatecExpect = {
    UPS_PLUGIN_PATH, 12, "捷益达", "JEIDAR", 29, "三进三出", "3IN 3OUT", 6, false,
};
