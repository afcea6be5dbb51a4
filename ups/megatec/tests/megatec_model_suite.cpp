// What every plug-in of the family answers alike: the getters, the poll cycle, the
// control builder (or its absence) and the handling of bad arguments.
#include <stdio.h>

#include "megatec_harness.h"

// Implements the harness helpers and runs the tests that every plug-in of the family shares, with
// g_stMegatecExpect supplying the expected answers. One plug-in object, built on first use, serves
// all helpers and tests in the process, and a failed load is not retried. Replies are built as
// byte vectors, passed to the parser and judged by return code and by comparing the record with a
// sentinel copy. The poll-map and framing checks take their queries from the caller, while the
// tests at the end need only the expectation record.
MegatecPlugin &megatec_plugin() {
    static MegatecPlugin p(g_stMegatecExpect.pcPath);
    return p;
}

// Fields are written last, so one may deliberately overwrite the lead or the CR, and at() throws
// if a field runs past the end. len must be at least 1; with exactly 1 the CR replaces the lead.
std::vector<uint8_t> megatec_reply(int len, char lead, const std::vector<MegatecField> &fields, char fill) {
    std::vector<uint8_t> r(static_cast<size_t>(len), static_cast<uint8_t>(fill));
    r[0] = static_cast<uint8_t>(lead);
    r[static_cast<size_t>(len) - 1] = '\r';
    for (const MegatecField &f : fields)
        for (size_t i = 0; i < f.text.size(); ++i) r.at(static_cast<size_t>(f.pos) + i) = static_cast<uint8_t>(f.text[i]);
    return r;
}

int megatec_parse(int idx, const std::vector<uint8_t> &reply, UPS_DATA_ST *rec) {
    return megatec_plugin().parse_exact(idx, reply, rec);
}

// Blanks go in after the fill and before the fields, so field text that covers a blank position
// wins. Blank positions are not range-checked and must be below q.len.
std::vector<uint8_t> megatec_framed_reply(const MegatecQuery &q, const std::vector<MegatecField> &fields, char fill) {
    std::vector<uint8_t> r = megatec_reply(q.len, q.lead, {}, fill);
    for (int b : q.blanks) r[static_cast<size_t>(b)] = ' ';
    for (const MegatecField &f : fields)
        for (size_t i = 0; i < f.text.size(); ++i) r.at(static_cast<size_t>(f.pos) + i) = static_cast<uint8_t>(f.text[i]);
    return r;
}

// Walks indexes beyond both ends of the map, so an index without a query must give no request and
// an expected length of 0. queries must not be empty, because the small-buffer part uses its first
// entry.
void megatec_expect_poll_map(const std::vector<MegatecQuery> &queries) {
    MegatecPlugin &p = megatec_plugin();
    ASSERT_NE(p.handle, nullptr);
    for (int idx = -1; idx <= 10; ++idx) {
        const MegatecQuery *q = nullptr;
        for (const MegatecQuery &k : queries)
            if (k.idx == idx) q = &k;
        // The plug-in is told 16 of the 24 bytes; the last eight keep 0xAA and reveal a write past
        // the given size.
        std::vector<uint8_t> buf(24, 0xAA);
        int n = p.poll_cmd(idx, buf.data(), 16, nullptr);
        EXPECT_EQ(p.expect_len(idx), q ? q->len : 0) << idx;
        if (q) {
            // Must stop here on a mismatch, since n is used next as the end of a range in buf.
            ASSERT_EQ(n, static_cast<int>(strlen(q->request))) << idx;
            EXPECT_EQ(std::string(buf.begin(), buf.begin() + n), q->request) << idx;
        } else {
            EXPECT_EQ(n, 0) << idx;
        }
        // Cleared over the given size, untouched beyond it.
        for (int i = q ? n : 0; i < 16; ++i) ASSERT_EQ(buf[static_cast<size_t>(i)], 0) << idx << " at " << i;
        for (int i = 16; i < 24; ++i) ASSERT_EQ(buf[static_cast<size_t>(i)], 0xAA) << idx;
    }
    // A buffer too small for the request: nothing to send, nothing written past it.
    const MegatecQuery &q = queries.front();
    // The request needs no room for a NUL: a three-byte request is refused at size 2 and returned
    // whole at size 3. It may be at most eight bytes long to fit buf.
    int need = static_cast<int>(strlen(q.request));
    std::vector<uint8_t> buf(8, 0xAA);
    EXPECT_EQ(p.poll_cmd(q.idx, buf.data(), need - 1, nullptr), 0);
    for (size_t i = static_cast<size_t>(need - 1); i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xAA);
    EXPECT_EQ(p.poll_cmd(q.idx, buf.data(), need, nullptr), need);
    EXPECT_EQ(p.poll_cmd(q.idx, buf.data(), 0, nullptr), 0);
    EXPECT_EQ(p.poll_cmd(q.idx, nullptr, 16, nullptr), 0);
}

void megatec_expect_framing_checked(const std::vector<MegatecQuery> &queries, MegatecParseFn parse) {
    for (const MegatecQuery &q : queries) {
        // Filling with '1' leaves the listed blanks as the only spaces, so each bad frame differs
        // from a good one by a known change.
        std::vector<uint8_t> good = megatec_framed_reply(q, {}, '1');
        std::vector<std::pair<std::string, std::vector<uint8_t>>> bad;
        bad.push_back({"no CR (one short)", std::vector<uint8_t>(good.begin(), good.end() - 1)});
        std::vector<uint8_t> r = good;
        // Removing the byte after the lead keeps both lead and CR, so those two checks alone
        // cannot reject the frame; the length has to.
        r.erase(r.begin() + 1);
        bad.push_back({"one short", r});
        r = good;
        r.insert(r.begin() + 1, '1');
        bad.push_back({"one long", r});
        // The query's own lead is skipped, as that frame would be valid and must not be expected
        // to fail.
        for (char lead : {'(', '#', '!', 'x'})
            if (lead != q.lead) {
                r = good;
                r[0] = static_cast<uint8_t>(lead);
                bad.push_back({std::string("lead ") + lead, r});
            }
        r = good;
        r.back() = '1';
        bad.push_back({"last byte not CR", r});
        for (int b : q.blanks) {
            r = good;
            r[static_cast<size_t>(b)] = '1';
            bad.push_back({"no blank at " + std::to_string(b), r});
        }
        bad.push_back({"one byte", std::vector<uint8_t>(1, static_cast<uint8_t>(q.lead))});
        bad.push_back({"lead and CR", {static_cast<uint8_t>(q.lead), '\r'}});
        for (const auto &c : bad) {
            // A fresh record for each bad frame ties any stray write to the frame that caused it.
            UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
            EXPECT_EQ(parse(q.idx, c.second, &rec), 3) << q.request << c.first;
            EXPECT_EQ(upstest::record_diff(rec, before), "") << q.request << c.first;
        }
        UPS_DATA_ST rec = upstest::sentinel_record();
        EXPECT_EQ(parse(q.idx, good, &rec), 0) << q.request;
    }
}

namespace {

// A size of 4 leaves three characters and the NUL, so a name "ABCDE" gives "ABC/5". The English
// model name must have at least three characters.
TEST(MegatecModel, Getters) {
    MEGATEC_PLUGIN(p);
    const MEGATEC_EXPECT_ST &e = g_stMegatecExpect;
    upstest::expect_getters(p, {e.iCategory, e.pcVendorCn, e.pcVendorEn, e.iIdentity, e.pcModelCn, e.pcModelEn});
    // Cut to the buffer; the result is the full length as snprintf reports it.
    EXPECT_EQ(MegatecPlugin::text_of(p.identity_des, 2, 4),
              std::string(e.pcModelEn, 3) + "/" + std::to_string(strlen(e.pcModelEn)));
}

TEST(MegatecModel, PollCycle) {
    MEGATEC_PLUGIN(p);
    int n = g_stMegatecExpect.iLastIndex;
    // Below N the index just goes up by one, even from -5; from N on it returns to 1. The fixed
    // rows hold only for N from 2 to 8.
    const int cases[][2] = {{-5, -4}, {0, 1}, {1, 2}, {n - 1, n}, {n, 1}, {n + 1, 1}, {8, 1}, {1000, 1}};
    for (const auto &c : cases) EXPECT_EQ(p.next_index(c[0]), c[1]) << c[0];
    for (int idx = -1; idx <= 10; ++idx) EXPECT_EQ(p.span_ms(idx), 0) << idx;
    // A host walking the cycle from its start asks for indexes 1..N and nothing else.
    int idx = p.next_index(0);
    // Three full rounds prove the wrap repeats: with N = 3 the indexes run 1, 2, 3, 1, 2, 3, 1, 2,
    // 3.
    for (int step = 0; step < 3 * n; ++step) {
        ASSERT_GE(idx, 1);
        ASSERT_LE(idx, n);
        EXPECT_EQ(idx, step % n + 1);
        idx = p.next_index(idx);
    }
}

TEST(MegatecModel, ControlCommands) {
    MEGATEC_PLUGIN(p);
    if (!g_stMegatecExpect.bCtrl) {
        // No control commands: 0 for every call, the buffer left alone.
        for (int type = -1; type <= 12; ++type)
            for (int p1 : {-1, 0, 30, 120, 10000}) {
                std::vector<char> buf(32, 'x');
                EXPECT_EQ(p.ctrl_cmd(type, p1, 10, buf.data(), 32, 1), 0) << type << "," << p1;
                EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(32, 'x')) << type;
            }
        EXPECT_EQ(p.ctrl_cmd(1, 0, 0, nullptr, 0, 0), 0);
        return;
    }
    // Each row holds type, two parameters, expected length and text. Delays under 60 become
    // tenths, cut down: 59 / 6 gives "S.9", while 60 gives "S01". Type 5 accepts 12 and 600 but
    // refuses 11 and 601.
    const std::vector<upstest::CtrlCase> cases = {
        {1, 0, 0, 2, "T\r"},           {2, 0, 0, 3, "TL\r"},          {3, 7, 0, 4, "T07\r"},
        {3, 99, 0, 4, "T99\r"},        {3, 100, 0, -1, ""},           {3, -1, 0, -1, ""},
        {4, 0, 0, 2, "Q\r"},           {5, 59, 0, 4, "S.9\r"},        {5, 60, 0, 4, "S01\r"},
        {5, 12, 0, 4, "S.2\r"},        {5, 600, 0, 4, "S10\r"},       {5, 11, 0, -1, ""},
        {5, 601, 0, -1, ""},           {6, 0, 0, 2, "C\r"},           {7, 0, 0, 3, "CT\r"},
        {8, 120, 10, 9, "S02R0010\r"}, {8, 30, 9999, 9, "S.5R9999\r"}, {8, 120, 10000, -1, ""},
        {9, 0, 0, 4, "S.2\r"},         {10, 15, 0, 9, "S.2R0015\r"},  {10, -1, 0, -1, ""},
        {0, 0, 0, -1, ""},             {11, 0, 0, -1, ""},
    };
    upstest::check_ctrl_cases(p, cases);
    // "C\r" needs three bytes with its NUL: a two-byte buffer is refused, nothing beyond it written.
    std::vector<char> small(8, 'x');
    EXPECT_EQ(p.ctrl_cmd(6, 0, 0, small.data(), 2, 0), -1);
    for (size_t i = 2; i < small.size(); ++i) EXPECT_EQ(small[i], 'x');
    // The returned length leaves out the NUL, so a three-byte buffer yields 2.
    EXPECT_EQ(p.ctrl_cmd(6, 0, 0, small.data(), 3, 0), 2);
    EXPECT_EQ(p.ctrl_cmd(6, 0, 0, nullptr, 3, 0), -1);
}

// All calls share one record, so the single comparison at the end covers every rejected call.
TEST(MegatecModel, BadParseArgumentsAreRejected) {
    MEGATEC_PLUGIN(p);
    UPS_DATA_ST rec = upstest::sentinel_record(), before = rec;
    std::vector<uint8_t> r = megatec_reply(47, '(');
    EXPECT_EQ(p.parse(1, nullptr, 47, &rec), 3);
    EXPECT_EQ(p.parse(1, r.data(), 0, &rec), 3);
    EXPECT_EQ(p.parse(1, r.data(), -47, &rec), 3);
    EXPECT_EQ(p.parse(1, r.data(), 47, nullptr), 3);
    for (int idx : {0, -1, 9, 100}) EXPECT_EQ(megatec_parse(idx, r, &rec), 3) << idx;
    EXPECT_EQ(upstest::record_diff(rec, before), "");
}

}  // namespace
