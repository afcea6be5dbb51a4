/*
 * Tests the battery plug-in through its two entry points, the request builder and the answer
 * parser. The fixture's build() and parse() set up the host records, call the plug-in and hand
 * back the frame or the result records. Records and buffers are filled with known values
 * beforehand, so the tests can also check what the plug-in must leave alone. Expected frames and
 * simulated answers are both completed by the same host helper, which adds the check value and the
 * end byte.
 */
#include <math.h>
#include <string.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "devlayer.h"
#include "proto_testhost.h"
#include "qx_log.h"

using prototest::Query;
using prototest::Results;

namespace {

typedef std::vector<unsigned char> Bytes;

// An answer frame of the module at addr to command cmd with the given data bytes.
Bytes answer(unsigned addr, unsigned char cmd, const Bytes &data) {
    // The header takes six bytes, so data[0] becomes frame byte 6, the first offset the decoder
    // uses. Six data bytes give a frame of 6 + 6 + 3 = 15 bytes.
    Bytes body = {0x7E, static_cast<unsigned char>(addr >> 8), static_cast<unsigned char>(addr & 0xFF), 0x11,
                  cmd, static_cast<unsigned char>(data.size())};
    body.insert(body.end(), data.begin(), data.end());
    return prototest::close_btm_frame(body);
}

// Keeps the module, query, results and reply of the last parse() as members, so they are still
// there when a test inspects them. Each parse() replaces the results, so a pointer obtained from
// an earlier call must not be used afterwards.
class Btm6400 : public prototest::HostFixture {
protected:
    Btm6400() : HostFixture(PROTO_PLUGIN_PATH) {}

    // Builds the request for cmd and returns exactly the bytes the plug-in reported, or an empty
    // vector when it built none.
    Bytes build(int cmd, unsigned addr, float current, int expect_len) {
        MODULE_ST module{};
        module.module_addr = addr;
        module.set_current = current;
        _DYNAMIC_DATA_INFO info{};
        // The fill value makes a write behind the frame visible in the check further down.
        memset(info.send_buf, 0xEE, sizeof info.send_buf);
        info.send_len = 77;
        info.module = &module;
        Query q(cmd);
        const int len = plugin_.send_query(&info, q.conf());
        EXPECT_EQ(len, expect_len);
        EXPECT_EQ(info.send_len, 77);  // the length is the result only
        if (len <= 0)
            return Bytes();
        // The byte right after the reported length must still hold the fill, so the builder wrote
        // nothing there.
        EXPECT_EQ(info.send_buf[len], 0xEE);
        return Bytes(info.send_buf, info.send_buf + len);
    }

    // Parses `reply` (its own exactly sized buffer) for a query of cmd whose nodes have the
    // given item selectors and factors; the module that answered has address addr.
    int parse(int cmd, Bytes reply, unsigned addr, const std::vector<std::pair<int, const char *>> &points,
              Results **results) {
        module_.module_addr = addr;
        query_.reset(new Query(cmd));
        for (size_t i = 0; i < points.size(); ++i) {
            // Data ids follow the position in points: 500 for the first node, 501 for the second,
            // and so on.
            DATA_POINT_NODE &n = query_->add(500 + static_cast<int>(i));
            n.name_flag = points[i].first;
            n.ratio_text = query_->text(points[i].second);
        }
        // The parser takes the module and the reply length from record 0, so there is at least one
        // record even without points. The size must be read here, before reply is moved from.
        results_.reset(new Results(points.size() ? points.size() : 1, &module_, static_cast<int>(reply.size())));
        *results = results_.get();
        reply_ = std::move(reply);
        // An empty reply is passed as a null pointer, which the parser answers with -1 (missing
        // record), not with -10 (invalid reply).
        return plugin_.parse_query(results_->data(), reply_.empty() ? nullptr : reply_.data(), 0, 0,
                                   query_->conf());
    }

    // Counts only records logged under the plug-in's own module name, so lines from other modules
    // do not disturb the totals.
    int count_level(int level) {
        int n = 0;
        for (const auto &r : log_.records())
            n += r.level == level && r.module == "BTM6400";
        return n;
    }

    // Declared before results_, which receives its address, and therefore destroyed after it.
    MODULE_ST module_{};
    std::unique_ptr<Query> query_;
    std::unique_ptr<Results> results_;
    Bytes reply_;
};

TEST_F(Btm6400, ParameterQueryFrame) {
    // The two data bytes of a parameter query stay zero; with header and trailer this makes 6 + 2
    // + 3 = 11 bytes.
    Bytes body = {0x7E, 0x01, 0x02, 0x11, 0x11, 0x02, 0x00, 0x00};
    EXPECT_EQ(build(0x11, 0x0102, 0, 11), prototest::close_btm_frame(body));
    // Only the low 16 bits of the address are sent.
    Bytes frame = build(0x11, 0x30405, 0, 11);
    EXPECT_EQ(frame[1], 0x04);
    EXPECT_EQ(frame[2], 0x05);
}

TEST_F(Btm6400, CurrentFrameCarriesMilliampsSignedHighByteFirst) {
    // 1.5 A is 1500 mA = 0x05DC, and -0.25 A is -250 mA, in two's complement 0xFFFFFF06. 0.0019 A
    // is 1.9 mA and is sent as 1. NaN is sent as zero.
    struct Case {
        float current;
        Bytes data;
    } cases[] = {
        {1.5f, {0x00, 0x00, 0x05, 0xDC}},
        {-0.25f, {0xFF, 0xFF, 0xFF, 0x06}},
        {0.0019f, {0x00, 0x00, 0x00, 0x01}},  // truncated toward zero
        {-0.0019f, {0xFF, 0xFF, 0xFF, 0xFF}},
        {1e10f, {0x7F, 0xFF, 0xFF, 0xFF}},    // beyond the range: held at its end
        {-1e10f, {0x80, 0x00, 0x00, 0x00}},
        {NAN, {0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        Bytes body = {0x7E, 0x00, 0x07, 0x11, 0x15, 0x04};
        body.insert(body.end(), c.data.begin(), c.data.end());
        EXPECT_EQ(build(0x15, 7, c.current, 13), prototest::close_btm_frame(body)) << c.current;
    }
}

TEST_F(Btm6400, OtherCommandsBuildNothing) {
    // 0x115 has the low byte of the current command, so it shows that the command is compared as a
    // whole and not cut to one byte.
    for (int cmd : {0, 0x10, 0x12, 0x115})
        EXPECT_TRUE(build(cmd, 1, 0, 0).empty());
}

TEST_F(Btm6400, BuilderRefusesMissingRecords) {
    MODULE_ST module{};
    _DYNAMIC_DATA_INFO info{};
    Query q(0x11);
    EXPECT_EQ(plugin_.send_query(&info, q.conf()), 0);  // no module
    info.module = &module;
    EXPECT_EQ(plugin_.send_query(nullptr, q.conf()), 0);
    EXPECT_EQ(plugin_.send_query(&info, nullptr), 0);
    // The logged code is the value returned, 0, which for the builder also means that nothing is
    // to be sent.
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "failed! ret = 0x0"));
}

TEST_F(Btm6400, DecodesParameterAnswerBySelector) {
    struct Case {
        Bytes data;  // bytes 6..11
        int flag;
        const char *ratio;
        double value;
    } cases[] = {
        {{0x12, 0x34, 0, 0, 0, 0}, 1, "1", 0x1234},
        {{0xFF, 0xFF, 0, 0, 0, 0}, 1, "0.5", 65535 * 0.5},
        {{0, 0, 0x00, 0x64, 0, 0}, 2, "0.01", 100 * 0.01},
        {{0, 0, 0, 0, 0x80, 0x05}, 3, "0.1", -0.5},
        {{0, 0, 0, 0, 0x80, 0x01}, 3, "0.1", 0.0},  // minus one means no value
        {{0, 0, 0, 0, 0x00, 0x05}, 3, "0.1", 0.5},
        {{0, 0, 0, 0, 0xFF, 0xFF}, 3, "1", -32767},
    };
    // Selector 3 is sign and magnitude, not two's complement: 0x8005 is -5, times 0.1 gives -0.5,
    // and 0xFFFF is -32767, not -1.
    for (const Case &c : cases) {
        Results *out;
        ASSERT_EQ(parse(0x11, answer(9, 0x11, c.data), 9, {{c.flag, c.ratio}}, &out), 0);
        EXPECT_EQ((*out)[0].dataId, 500);
        EXPECT_EQ((*out)[0].kind, TAV_VALUE_DOUBLE);
        EXPECT_DOUBLE_EQ((*out)[0].dValue, c.value) << c.flag;
        // Only id, kind and value are written.
        EXPECT_TRUE(out->untouched(0, offsetof(_TAV_COMM_DATA, param), offsetof(_TAV_COMM_DATA, kind)));
        EXPECT_TRUE(out->untouched(0, offsetof(_TAV_COMM_DATA, iValue), offsetof(_TAV_COMM_DATA, dValue)));
        // The reply length is an input of the parser and must come back unchanged.
        EXPECT_EQ((*out)[0].replyLen, 15);
    }
}

TEST_F(Btm6400, UnknownSelectorsKeepTheirRecords) {
    Results *out;
    Bytes data = {0x00, 0x01, 0x00, 0x02, 0x00, 0x03};
    // A record belongs to the node at the same position, so nodes with unknown selectors still use
    // up an index. The fourth node writes record 3, with 3 * 2 = 6.
    ASSERT_EQ(parse(0x11, answer(1, 0x11, data), 1, {{7, "1"}, {2, "1"}, {0, "1"}, {3, "2"}}, &out), 0);
    EXPECT_TRUE(out->untouched(0));  // selector 7 belongs to the current answer
    EXPECT_EQ((*out)[1].dataId, 501);
    EXPECT_EQ((*out)[1].dValue, 2);
    EXPECT_TRUE(out->untouched(2));
    EXPECT_EQ((*out)[3].dataId, 503);
    EXPECT_EQ((*out)[3].dValue, 6);
}

TEST_F(Btm6400, DecodesCurrentAnswer) {
    Results *out;
    // The value starts at byte 10, behind four bytes that are not decoded. 0x80000064 is minus
    // 100, and the factor 0.001 makes it -0.1.
    Bytes data = {0, 0, 0, 0, 0x80, 0x00, 0x00, 0x64};  // bytes 6..13
    ASSERT_EQ(parse(0x15, answer(0x0203, 0x15, data), 0x0203, {{7, "0.001"}, {1, "1"}}, &out), 0);
    EXPECT_DOUBLE_EQ((*out)[0].dValue, -0.1);
    EXPECT_TRUE(out->untouched(1));

    // All magnitude bits set and the sign bit clear: the largest value this encoding can carry.
    data = {0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(parse(0x15, answer(0x0203, 0x15, data), 0x0203, {{7, "1"}}, &out), 0);
    EXPECT_EQ((*out)[0].dValue, 2147483647.0);
}

TEST_F(Btm6400, AnswerToAnotherCommandIsAcceptedButWritesNothing) {
    Results *out;
    Bytes data = {0, 0, 0, 0, 0x00, 0x00, 0x00, 0x64};
    // The parser picks the decoder by the command in the reply, and the decoder then compares it
    // with the command of the query. Selector 7 would fit the reply, yet nothing is written
    // because the query asked for 0x11.
    EXPECT_EQ(parse(0x11, answer(4, 0x15, data), 4, {{7, "1"}, {1, "1"}}, &out), 0);
    EXPECT_TRUE(out->untouched(0));
    EXPECT_TRUE(out->untouched(1));
    // An answer to a command without decoder is accepted as well.
    EXPECT_EQ(parse(0x11, answer(4, 0x33, {1, 2}), 4, {{1, "1"}}, &out), 0);
    EXPECT_TRUE(out->untouched(0));
}

TEST_F(Btm6400, InvalidRepliesAreRejected) {
    Bytes good = answer(6, 0x11, {0, 1, 0, 2, 0, 3});
    Bytes bad_head = good;
    bad_head[0] = 0x7F;
    Bytes bad_tail = good;
    ASSERT_EQ(bad_tail.size(), 15u);
    bad_tail[14] = 0x0A;
    Bytes bad_crc = good;
    // Changes one data bit and leaves the check value as it was, so head, tail and address still
    // pass and only the check value fails.
    bad_crc[7] ^= 0x40;
    struct Case {
        const char *name;
        Bytes reply;
    } cases[] = {
        {"empty", {}},
        {"single byte", {0x7E}},
        {"head and tail only", {0x7E, 0x0D}},
        {"short frame", {0x7E, 0x00, 0x06, 0x11, 0x0D}},
        {"head", bad_head},
        {"tail", bad_tail},
        {"check value", bad_crc},
        {"truncated", Bytes(good.begin(), good.end() - 1)},
    };
    // Calls the plug-in directly, not through parse(), which would turn the empty reply into a
    // null pointer and so into the result -1.
    for (Case &c : cases) {
        Results *out;
        const size_t len = c.reply.size();
        module_.module_addr = 6;
        query_.reset(new Query(0x11));
        query_->add(1).name_flag = 1;
        results_.reset(new Results(1, &module_, static_cast<int>(len)));
        out = results_.get();
        // Even an empty reply is a (zero-length) heap buffer of its own.
        std::unique_ptr<unsigned char[]> buf(new unsigned char[len ? len : 1]);
        // data() of an empty vector may be null, and memcpy() must not be given a null pointer
        // even for zero bytes.
        if (len)
            memcpy(buf.get(), c.reply.data(), len);
        EXPECT_EQ(plugin_.parse_query(out->data(), buf.get(), 0, 0, query_->conf()), -10) << c.name;
        EXPECT_TRUE(out->untouched(0)) << c.name;
    }
    // One warning for each of the eight cases.
    EXPECT_EQ(count_level(QX_LOG_WARN), 8);
    EXPECT_TRUE(log_.has(QX_LOG_WARN, "pRecBuf is invalid"));
}

TEST_F(Btm6400, AnswerOfAnotherModuleIsRejected) {
    Results *out;
    EXPECT_EQ(parse(0x11, answer(5, 0x11, {0, 1, 0, 2, 0, 3}), 6, {{1, "1"}}, &out), -10);
    EXPECT_TRUE(out->untouched(0));
    // The configured address comes first in the message, the received one second.
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "iCK1 : 6,  iCK2 : 5"));
    EXPECT_TRUE(log_.has(QX_LOG_WARN, "pRecBuf is invalid"));
    // The whole configured address is compared, not only the 16 bits on the wire.
    EXPECT_EQ(parse(0x11, answer(5, 0x11, {0, 1, 0, 2, 0, 3}), 0x10005, {{1, "1"}}, &out), -10);
}

TEST_F(Btm6400, ShortValidFrameDecodesOnlyWhatItCarries) {
    Results *out;
    // Two data bytes: selector 1 is there, selectors 2 and 3 are not.
    ASSERT_EQ(parse(0x11, answer(2, 0x11, {0x00, 0x2A}), 2, {{1, "1"}, {2, "1"}, {3, "1"}}, &out), 0);
    // The frame has 11 bytes, and values must end before the check value at byte 8. Selector 1
    // ends exactly there, while selector 2 would need bytes 8 and 9.
    EXPECT_EQ((*out)[0].dValue, 42);
    EXPECT_TRUE(out->untouched(1));
    EXPECT_TRUE(out->untouched(2));
    // Here the check value starts at byte 12 and the four-byte value would end at 14, so it is
    // skipped; the frame itself still counts as valid and the result is 0.
    ASSERT_EQ(parse(0x15, answer(2, 0x15, {0, 0, 0, 0, 0, 0}), 2, {{7, "1"}}, &out), 0);
    EXPECT_TRUE(out->untouched(0));
}

TEST_F(Btm6400, ParserRefusesMissingRecords) {
    MODULE_ST module{};
    Bytes reply = answer(1, 0x11, {0, 1, 0, 2, 0, 3});
    Query q(0x11);
    q.add(1).name_flag = 1;
    Results with_module(1, &module, static_cast<int>(reply.size()));
    // Differs from the other record only in the missing module, without which the parser has no
    // address to compare.
    Results without_module(1, nullptr, static_cast<int>(reply.size()));
    EXPECT_EQ(plugin_.parse_query(nullptr, reply.data(), 0, 0, q.conf()), -1);
    EXPECT_EQ(plugin_.parse_query(with_module.data(), nullptr, 0, 0, q.conf()), -1);
    EXPECT_EQ(plugin_.parse_query(with_module.data(), reply.data(), 0, 0, nullptr), -1);
    EXPECT_EQ(plugin_.parse_query(without_module.data(), reply.data(), 0, 0, q.conf()), -1);
    EXPECT_TRUE(with_module.untouched(0));
    // 0xffffffff is the result -1 printed as a 32-bit hexadecimal number.
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "failed! ret = 0xffffffff"));
}

TEST_F(Btm6400, DumpsFramesWhenDebugIsOn) {
    Results *out;
    // 17 bytes, one more than a dump line holds, so the dump takes two lines. The address 0x4142
    // does not match module 1, but the parser dumps the frame before checking it.
    Bytes reply = {0x7E, 0x41, 0x42, 0x43, 0x00, 0x01, 0x02, 0x03, 0x04,
                   0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0D};
    parse(0x11, reply, 1, {{1, "1"}}, &out);
    EXPECT_EQ(count_level(QX_LOG_DEBUG), 0);

    set_debug("debug:modquery", 1);
    parse(0x11, reply, 1, {{1, "1"}}, &out);
    // Each of the 15 absent bytes leaves three columns blank in the second line, 45 in all.
    const std::string spaces15(45, ' ');
    EXPECT_TRUE(log_.has(QX_LOG_DEBUG,
                         "[0000] 7e 41 42 43 00 01 02 03 04 05 06 07 08 09 0a 0b   ~ABC            "));
    EXPECT_TRUE(log_.has(QX_LOG_DEBUG, "[0016] 0d" + spaces15 + "    "));
    EXPECT_EQ(count_level(QX_LOG_DEBUG), 2);

    // The request is dumped after it is built.
    build(0x11, 0x7E7E, 0, 11);
    // The 11-byte request fits in one dump line, which raises the count from 2 to 3.
    EXPECT_EQ(count_level(QX_LOG_DEBUG), 3);
    const auto records = log_.records();
    // 7 characters of offset plus 8 bytes of 3 characters each make 31, so the comparison stops in
    // front of the check value.
    EXPECT_EQ(records.back().msg.substr(0, 31), "[0000] 7e 7e 7e 11 11 02 00 00 ");
}

}  // namespace
