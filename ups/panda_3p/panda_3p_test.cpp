// libups_panda_3p: the family suite plus the three-phase RD reply.
#include <gtest/gtest.h>

#include "panda_suite.h"

// Links the family suite to this model: the suite loads the plug-in from this path and expects
// this identity and these texts from its getters.
const PANDA_EXPECT_ST g_stPandaExpect = {UPS_PLUGIN_PATH, 26, "三进三出", "3IN 3OUT"};

using pandatest::parse;

namespace {

const int NA = UPS_VALUE_NA;
// Marks fields that a parse must leave alone, as opposed to NA, which the parser writes itself.
const int32_t SENT = upstest::kSentinelWord;

TEST(Panda3p, RdReply) {
    ASSERT_TRUE(pandatest::plugin().loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    // DVIC, DLOC and DTMP carry negative numbers to exercise the three ways of storing. The two
    // blanks after -1.0 pad it to six characters.
    ASSERT_EQ(parse(2, "DVIA220.5 DVIB221.0 DVIC-1.0  DVOA230.0 DVOB231.0 DVOC232.0 DLOA45.7 DLOB050 DLOC-5.5 "
                       "DHZF50.01 DTMP-2.5 DVBT272.49 DTMB120 DVBL95",
                    &rec),
              0);
    const UPS_INPUT_ST &in = rec.stInput;
    EXPECT_EQ(in.vol_a, 2205);
    EXPECT_EQ(in.vol_b, 2210);
    // -1.0 is stored unsigned, so it becomes 0 instead of -10.
    EXPECT_EQ(in.vol_c, 0);
    EXPECT_EQ(in.freq_a, 500);
    EXPECT_EQ(in.freq_b, 500);
    EXPECT_EQ(in.freq_c, 500);
    for (int v : {in.cur_a, in.cur_b, in.cur_c, in.truepower_a, in.truepower_b, in.truepower_c}) EXPECT_EQ(v, NA);
    const UPS_OUTPUT_ST &o = rec.stOutput;
    EXPECT_EQ(o.vol_a, 2300);
    EXPECT_EQ(o.vol_c, 2320);
    EXPECT_EQ(o.load_a, 45);
    EXPECT_EQ(o.load_b, 50);
    // -5.5 is cut toward zero, giving -5 and not -6.
    EXPECT_EQ(o.load_c, -5);
    for (int v : {o.cur_a, o.cur_b, o.cur_c, o.truepower_a, o.truepower_b, o.truepower_c, o.freq_f}) EXPECT_EQ(v, NA);
    // -2.5 times 10; temperatures keep their sign.
    EXPECT_EQ(rec.stBattery.temp_f, -25);
    EXPECT_EQ(rec.stBattery.vol_f, 2724);  // six characters: "272.49" read whole
    EXPECT_EQ(rec.stBattery.min_remain, 120);
    EXPECT_EQ(rec.stBattery.vol_remain, 95);
    // This model's parser does not write the battery current, unlike the single-phase-output one,
    // which sets it to NA.
    EXPECT_EQ(rec.stBattery.cur_f, SENT);
    const UPS_BYPASS_ST &b = rec.stBypass;
    for (int v : {b.freq_f, b.vol_a, b.cur_a, b.truepower_a}) EXPECT_EQ(v, NA);
    EXPECT_EQ(b.vol_b, SENT);
    EXPECT_EQ(in.num_line, 3);
    EXPECT_EQ(o.num_line, 3);
    EXPECT_EQ(b.num_line, 3);
    EXPECT_STREQ(rec.stIdent.manufacturer, "Panda");
    EXPECT_STREQ(rec.stIdent.model, "3G3C");
}

TEST(Panda3p, RdWithoutKeys) {
    ASSERT_TRUE(pandatest::plugin().loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    // A value that is neither the sentinel nor NA, so the copy into freq_c can be told apart from
    // a field left alone or marked.
    rec.stInput.freq_a = 499;
    ASSERT_EQ(parse(2, "nothing here", &rec), 0);
    EXPECT_STREQ(rec.stIdent.manufacturer, "Panda");
    EXPECT_EQ(rec.stInput.vol_a, SENT);
    EXPECT_EQ(rec.stBattery.vol_f, SENT);
    EXPECT_EQ(rec.stInput.freq_c, 499);  // copied from freq_a whatever the keys
    EXPECT_EQ(rec.stOutput.freq_f, NA);
    EXPECT_EQ(rec.stBypass.num_line, 3);
    // A value cut short by the end of the reply, and hostile numbers.
    ASSERT_EQ(parse(2, "DVOB1e300DVOA2", &rec), 0);
    // The six characters are "1e300D"; strtod reads 1e300, and the product with 10 is limited to
    // the largest word instead of overflowing.
    EXPECT_EQ(rec.stOutput.vol_b, INT32_MAX);
    // One character is left after the key, so 2 is read and stored as 20.
    EXPECT_EQ(rec.stOutput.vol_a, 20);
}

}  // namespace
