// Getters, requests and the RS status parser, the same in both Panda plug-ins.
#include "panda_suite.h"

#include <gtest/gtest.h>
#include <string.h>

using pandatest::parse;
using upstest::PluginApi;

namespace pandatest {

PluginApi &plugin() {
    // Built on first use and then shared by the tests of this program, so the plug-in object is
    // created once with the path from the model's own test file.
    static PluginApi p(g_stPandaExpect.pcPluginPath);
    return p;
}

}  // namespace pandatest

namespace {

const int32_t SENT = upstest::kSentinelWord;

TEST(PandaFamily, Getters) {
    PluginApi &p = pandatest::plugin();
    // Four Chinese characters take three bytes each in UTF-8, hence 12. The check catches a source
    // file saved in another encoding.
    ASSERT_EQ(strlen(g_stPandaExpect.pcModelCn), 12u);
    ASSERT_EQ(strlen(g_stPandaExpect.pcModelEn), 8u);
    upstest::expect_getters(p, {9, "熊猫", "PANDA", g_stPandaExpect.iIdentity, g_stPandaExpect.pcModelCn,
                                g_stPandaExpect.pcModelEn});
    // Pairs of current index and expected next one: 2 wraps to 1, and 5, which lies outside the
    // cycle, also restarts at 1.
    const int next[][2] = {{0, 1}, {1, 2}, {2, 1}, {5, 1}};
    for (const auto &c : next) EXPECT_EQ(p.next_index(c[0]), c[1]) << c[0];
    EXPECT_EQ(p.span_ms(2), 0);
    char buf[8];
    EXPECT_EQ(p.ctrl_cmd(1, 0, 0, buf, sizeof buf, 1), 0);
}

TEST(PandaFamily, Requests) {
    PluginApi &p = pandatest::plugin();
    ASSERT_TRUE(p.loaded());
    EXPECT_EQ(p.request(1), "RS\r");
    EXPECT_EQ(p.request(2), "RD\r");
    for (int idx : {-1, 0, 3}) EXPECT_EQ(p.request(idx), "") << idx;
    for (int idx = 0; idx <= 3; ++idx) EXPECT_EQ(p.expect_len(idx), 0);
    std::vector<uint8_t> buf(4, 0xAA);
    // A request needs three bytes, so size 2 is refused. panda_poll_cmd writes nothing then; the
    // zero expected in buf[1] comes from the call path around it, and the untouched 0xAA shows
    // that nothing is written beyond the stated size.
    EXPECT_EQ(p.poll_cmd(2, buf.data(), 2, nullptr), 0);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[2], 0xAA);
}

TEST(PandaFamily, UnknownIndexRejected) {
    ASSERT_TRUE(pandatest::plugin().loaded());
    UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
    // The reply holds valid status keys, so the index alone can cause the rejection, and a parser
    // run by mistake would show up as a changed record.
    for (int idx : {0, 3, -1}) EXPECT_EQ(parse(idx, "SOK1SBM1", &rec), 3) << idx;
    EXPECT_TRUE(upstest::record_unchanged(rec, before));
}

TEST(PandaFamily, StatusKeys) {
    ASSERT_TRUE(pandatest::plugin().loaded());
    // The two prior values are put into the record before parsing; the rest is expected
    // afterwards. SENT among the expected values means the field was not written. In the third row
    // low_batt starts as the sentinel, which is not 1, so status_f becomes 2.
    struct Case {
        const char *reply;
        int32_t prior_low, prior_bypass;
        int general_fault, on_batt, input_bad, low_batt, status_f, on_bypass, source, charge;
    } cases[] = {
        {"SOK1SBM0SUF0SBL0SBP0", SENT, SENT, 1, 0, 0, 0, 2, 0, 3, 0},
        {"SOK0SBM1SUF1SBL1SBP0", SENT, SENT, 0, 1, 1, 1, 3, 0, 5, 1},
        {"SBM1SBP1", SENT, SENT, SENT, 1, SENT, SENT, 2, 1, 4, 1},
        // Without SBP, a bypass reading left from before decides.
        {"SBM1", 0, 1, SENT, 1, SENT, 0, 2, 1, 4, 1},
        {"SBM1", 1, 0, SENT, 1, SENT, 1, 3, 0, 5, 1},
        // Only "1" counts; the first occurrence of a key counts; a key at the very end reads 0.
        {"SBM2 SBM1 SUFx", 0, 0, SENT, 0, 0, 0, 2, 0, 3, 0},
        {"xxSBL", 0, 0, SENT, SENT, SENT, 0, 2, 0, 3, 0},
        {"", 0, 0, SENT, SENT, SENT, 0, 2, 0, 3, 0},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = upstest::sentinel_record();
        rec.stAlarm.low_batt = c.prior_low;
        rec.stAlarm.on_bypass = c.prior_bypass;
        // The empty row is sent as a single NUL byte: the parser cuts the text there to length
        // zero, and the reply is still accepted.
        if (c.reply[0])
            ASSERT_EQ(parse(1, c.reply, &rec), 0) << c.reply;
        else
            ASSERT_EQ(pandatest::plugin().parse_exact(1, std::vector<uint8_t>(1, 0), &rec), 0);
        EXPECT_EQ(rec.stAlarm.general_fault, c.general_fault) << c.reply;
        EXPECT_EQ(rec.stAlarm.on_batt, c.on_batt) << c.reply;
        EXPECT_EQ(rec.stAlarm.input_bad, c.input_bad) << c.reply;
        EXPECT_EQ(rec.stAlarm.low_batt, c.low_batt) << c.reply;
        EXPECT_EQ(rec.stBattery.status_f, c.status_f) << c.reply;
        EXPECT_EQ(rec.stAlarm.on_bypass, c.on_bypass) << c.reply;
        // Derived from the flags after the parse, prior ones included: "SBM1" gives 4 with an
        // earlier bypass of 1 but 5 with 0.
        EXPECT_EQ(rec.stOutput.output_source, c.source) << c.reply;
        EXPECT_EQ(rec.stSelf.batt_charge, c.charge) << c.reply;
    }
}

// Text after a NUL is not part of the reply.
TEST(PandaFamily, TextEndsAtNul) {
    ASSERT_TRUE(pandatest::plugin().loaded());
    UPS_DATA_ST rec = upstest::sentinel_record();
    // The length 9 is needed because a string built from the bare literal would stop at the NUL.
    // If the parser read on, SBM1 would set on_batt to 1.
    ASSERT_EQ(pandatest::plugin().parse_exact(1, pandatest::text(std::string("SOK0\0SBM1", 9)), &rec), 0);
    EXPECT_EQ(rec.stAlarm.general_fault, 0);
    EXPECT_EQ(rec.stAlarm.on_batt, SENT);
}

}  // namespace
