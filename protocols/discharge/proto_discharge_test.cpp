/*
 * Calls the heart-beat plug-in through its exported functions and compares request bytes, return
 * codes, log records and memory that must stay as it was. The fixture hands PROTO_PLUGIN_PATH to
 * the host fixture, and the tests then work through its plugin_ and log_. Buffers are filled with
 * a marker byte first, so a write outside the expected bytes shows up.
 */
#include <string.h>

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

const Bytes HEART_BEAT = {0x01, 0x03, 0x00, 0x00, 0x00, 0x08, 0x44, 0x0C};

class Discharge : public prototest::HostFixture {
protected:
    Discharge() : HostFixture(PROTO_PLUGIN_PATH) {}

    // The builder reports its length only through the return value: send_len must keep the 77 set
    // here. Byte 8 still being 0xEE shows that it wrote no ninth byte.
    Bytes build(_THIRDLIB_QUERY_CONF *q) {
        _DYNAMIC_DATA_INFO info{};
        memset(info.send_buf, 0xEE, sizeof info.send_buf);
        info.send_len = 77;
        EXPECT_EQ(plugin_.send_query(&info, q), 8);
        EXPECT_EQ(info.send_len, 77);
        EXPECT_EQ(info.send_buf[8], 0xEE);
        return Bytes(info.send_buf, info.send_buf + 8);
    }
};

// Function, start register, count and points of the query have no influence, and a null query
// gives the same eight bytes.
TEST_F(Discharge, HeartBeatRequestIsFixed) {
    Query read_query(3, 100, 20);
    read_query.add(1).name_flag = 7;
    EXPECT_EQ(build(read_query.conf()), HEART_BEAT);
    EXPECT_EQ(build(nullptr), HEART_BEAT);
    // The last two bytes are the Modbus check value of the first six, low byte first.
    EXPECT_EQ(dev_crc_check16(HEART_BEAT.data(), 6), HEART_BEAT[6] | HEART_BEAT[7] << 8);
}

// Ten-byte-or-longer answers are not required: the three-byte head alone passes, while a wrong
// function code, byte count or slave fails.
TEST_F(Discharge, AnswerIsJudgedByItsFirstThreeBytes) {
    Bytes full = {0x01, 0x03, 0x10};
    for (int i = 0; i < 16; ++i)
        full.push_back(static_cast<unsigned char>(i * 17));
    full.push_back(0x12);  // any check value
    full.push_back(0x34);
    struct Case {
        const char *name;
        Bytes reply;
        int result;
    } cases[] = {
        {"full answer", full, 0},
        {"head only", {0x01, 0x03, 0x10}, 0},
        {"exception", {0x01, 0x83, 0x02, 0xC0, 0xF1}, -1},
        {"byte count", {0x01, 0x03, 0x0E}, -1},
        {"slave", {0x02, 0x03, 0x10}, -1},
        {"too short", {0x01, 0x03}, -1},
        {"one byte", {0x01}, -1},
    };
    for (const Case &c : cases) {
        // Two points are listed so that both records can be checked: even an accepted answer
        // writes no result.
        Query q(3);
        q.add(1);
        q.add(2);
        Results out(2, nullptr, static_cast<int>(c.reply.size()));
        Bytes reply = c.reply;  // exactly sized heap copy
        EXPECT_EQ(plugin_.parse_query(out.data(), reply.data(), 0, 0, q.conf()), c.result) << c.name;
        EXPECT_TRUE(out.untouched(0)) << c.name;
        EXPECT_TRUE(out.untouched(1)) << c.name;
    }
    // An empty reply (nothing received) is rejected without being read.
    Results out(1, nullptr, 0);
    // The byte matches the start of a good answer, but the reply length of 0 makes the parser
    // return before it compares. The null query does not matter, as the parser ignores it.
    std::unique_ptr<unsigned char[]> empty(new unsigned char[1]{0x01});
    EXPECT_EQ(plugin_.parse_query(out.data(), empty.get(), 0, 0, nullptr), -1);
    EXPECT_TRUE(log_.records().empty());  // a wrong answer is not logged
}

TEST_F(Discharge, MissingRecordsAreRefused) {
    // A length of 3 would pass the length check, so the refusal can only come from the null reply.
    Results out(1, nullptr, 3);
    EXPECT_EQ(plugin_.parse_query(out.data(), nullptr, 0, 0, nullptr), -1);
    // The log format prints -1 in hexadecimal, hence eight f digits.
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "failed! ret = 0xffffffff"));
    EXPECT_TRUE(out.untouched(0));
    EXPECT_EQ(plugin_.send_query(nullptr, nullptr), 0);
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "failed! ret = 0x0"));
    for (const auto &r : log_.records())
        EXPECT_EQ(r.module, "proto_discharge");
}

TEST_F(Discharge, ControlAndDeviceListExportsDoNothing) {
    EXPECT_EQ(plugin_.send_control(nullptr, nullptr), 0);
    // Even a negative length gives 0 here, because this plug-in's control parser ignores its
    // arguments.
    EXPECT_EQ(plugin_.parse_control(nullptr, -5), 0);
    EXPECT_EQ(plugin_.special_data(nullptr, nullptr, nullptr), 0);
    _DYNAMIC_DATA_INFO info{};
    memset(info.send_buf, 0xEE, sizeof info.send_buf);
    const unsigned char value = 1;
    EXPECT_EQ(plugin_.send_control(&info, &value), 0);
    EXPECT_EQ(info.send_buf[0], 0xEE);
    nlohmann::json meta = nlohmann::json::array({{{"p7", 1}}, {{"p8", 2}}});
    nlohmann::json list = nlohmann::json::array();
    int count = 0;
    EXPECT_EQ(plugin_.special_data(&meta, &list, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(list.empty());
}

TEST_F(Discharge, DumpsTheRequestWhenDebugIsOn) {
    build(nullptr);
    EXPECT_TRUE(log_.records().empty());
    set_debug("debug:discharge", 1);
    build(nullptr);
    ASSERT_EQ(log_.records().size(), 1u);
    const auto r = log_.records()[0];
    EXPECT_EQ(r.level, QX_LOG_DEBUG);
    EXPECT_EQ(r.module, "proto_discharge");
    // Eight bytes fill half of the 16 columns; the other eight take three blanks each, so 24.
    // After the three-blank separator only 0x44 is printable, as D, with six blanks before it and
    // one after.
    EXPECT_EQ(r.msg, "[0000] 01 03 00 00 00 08 44 0c" + std::string(24, ' ') + "   " + "      D ");
}

}  // namespace
