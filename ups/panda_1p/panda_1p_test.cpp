// libups_panda_1p: the family suite plus the single-phase-output RD reply.
#include <gtest/gtest.h>

#include "panda_suite.h"

// Declared extern in panda_suite.h, which gives this const external linkage so that the family
// suite can read it. The values must equal those in the plug-in's model table.
const PANDA_EXPECT_ST g_stPandaExpect = {UPS_PLUGIN_PATH, 25, "三进单出", "3IN 1OUT"};

using pandatest::parse;

namespace {

const int NA = UPS_VALUE_NA;
// Filled into the record before a parse; a field that still holds it afterwards was not written.
const int32_t SENT = upstest::kSentinelWord;

TEST(Panda1p, RdReply) {
    ASSERT_TRUE(pandatest::plugin().loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    // DVOB and DLOB are in the reply on purpose, to show that they are ignored. "DVBT-1 " has a
    // number shorter than six characters, so reading must stop at the blank.
    ASSERT_EQ(parse(2, "DVIA220.5 DVIB221.0 DVIC222.0 DVOA230.0 DVOB231.0 DLOA45.7 DLOB050 DHZF50.01 DTMP25.5 "
                       "DVBT-1 DTMB120 DVBL95",
                    &rec),
              0);
    const UPS_INPUT_ST &in = rec.stInput;
    EXPECT_EQ(in.vol_a, 2205);
    EXPECT_EQ(in.vol_b, 2210);
    EXPECT_EQ(in.vol_c, 2220);
    // The reported frequency is kept as the input's.
    EXPECT_EQ(in.freq_a, 500);
    EXPECT_EQ(in.freq_b, 500);
    EXPECT_EQ(in.freq_c, 500);
    for (int v : {in.cur_a, in.cur_b, in.cur_c, in.truepower_a, in.truepower_b, in.truepower_c}) EXPECT_EQ(v, NA);
    const UPS_OUTPUT_ST &o = rec.stOutput;
    EXPECT_EQ(o.vol_a, 2300);
    EXPECT_EQ(o.vol_b, SENT);  // single-phase output: DVOB is not read
    // 45.7 is cut to its integer part, not rounded to 46.
    EXPECT_EQ(o.load_a, 45);
    EXPECT_EQ(o.load_b, SENT);
    EXPECT_EQ(o.cur_a, NA);
    EXPECT_EQ(o.truepower_a, NA);
    EXPECT_EQ(o.cur_b, SENT);
    // DHZF fills the input frequencies; the output's own field is not touched by this model.
    EXPECT_EQ(o.freq_f, SENT);
    EXPECT_EQ(rec.stBattery.temp_f, 255);
    // -1 times 10 with the sign kept, where an unsigned store would give 0.
    EXPECT_EQ(rec.stBattery.vol_f, -10);
    EXPECT_EQ(rec.stBattery.min_remain, 120);
    EXPECT_EQ(rec.stBattery.vol_remain, 95);
    EXPECT_EQ(rec.stBattery.cur_f, NA);
    const UPS_BYPASS_ST &b = rec.stBypass;
    for (int v : {b.freq_f, b.vol_a, b.cur_a, b.truepower_a}) EXPECT_EQ(v, NA);
    EXPECT_EQ(in.num_line, 3);
    EXPECT_EQ(o.num_line, 1);
    EXPECT_EQ(b.num_line, 1);
    EXPECT_STREQ(rec.stIdent.manufacturer, "Panda");
    EXPECT_STREQ(rec.stIdent.model, "3G3C");
}

// A reply without a known key is still accepted. It separates three outcomes: the frequency turns
// into NA, the mapped voltage keeps the sentinel, and the fixed identity and phase count are
// written all the same.
TEST(Panda1p, RdWithoutKeys) {
    ASSERT_TRUE(pandatest::plugin().loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    ASSERT_EQ(parse(2, "?", &rec), 0);
    EXPECT_STREQ(rec.stIdent.model, "3G3C");
    EXPECT_EQ(rec.stInput.freq_a, NA);
    EXPECT_EQ(rec.stInput.freq_c, NA);
    EXPECT_EQ(rec.stInput.vol_a, SENT);
    EXPECT_EQ(rec.stBattery.cur_f, NA);
    EXPECT_EQ(rec.stOutput.num_line, 1);
}

}  // namespace
