/*
 * Checks the Modbus TCP plug-in from outside: read requests, decoding of replies into one record
 * per point, control requests and answers, and the device list merge. The decoding tests follow
 * one path: a Query supplies the points, reply_words or a hand-built buffer supplies the bytes,
 * and Results supplies the records with the reply length that the parser relies on. Results are
 * matched to points by position. The untouched checks show which bytes of a record the plug-in
 * must leave alone.
 */
#include <string.h>

#include <string>
#include <vector>

#include "proto_testhost.h"
#include "qx_log.h"

using nlohmann::json;
using prototest::Query;
using prototest::Results;

namespace {

class Snmp1 : public prototest::HostFixture {
protected:
    Snmp1() : HostFixture(PROTO_PLUGIN_PATH) {}

    // The plug-in's transaction counter is a static that advances on each call, so a test that
    // expects identifier 1 needs a plug-in that has not yet built a request. The 0xEE filler makes
    // a write past byte 11 visible.
    std::vector<unsigned char> request(int unit, int cmd, int start, int count) {
        _DYNAMIC_DATA_INFO info{};
        memset(info.send_buf, 0xEE, sizeof info.send_buf);
        info.unit_id = static_cast<uint8_t>(unit);
        Query q(cmd, start, count);
        EXPECT_EQ(plugin_.send_query(&info, q.conf()), 12);
        EXPECT_EQ(info.send_len, 12);
        EXPECT_EQ(info.send_buf[12], 0xEE);  // nothing written after the request
        return std::vector<unsigned char>(info.send_buf, info.send_buf + 12);
    }

    // A read reply for registers from `start`: MBAP header, function 3, byte count, words.
    static std::vector<unsigned char> reply_words(const std::vector<uint16_t> &words) {
        // The length field counts unit, function code and byte count besides the data: five words
        // give 13 there and 10 as byte count. Word k starts at offset 9 + 2k, which is where the
        // decoder looks for it.
        std::vector<unsigned char> r = {0x00, 0x01, 0x00, 0x00, 0x00,
                                        static_cast<unsigned char>(3 + 2 * words.size()), 0x01, 0x03,
                                        static_cast<unsigned char>(2 * words.size())};
        for (uint16_t w : words) {
            r.push_back(static_cast<unsigned char>(w >> 8));
            r.push_back(static_cast<unsigned char>(w & 0xFF));
        }
        return r;
    }

    // The module name must match as well, so the same text logged under another name does not
    // count.
    bool logged_by_module(int level, const std::string &msg) {
        for (const auto &r : log_.records())
            if (r.level == level && r.msg == msg && r.module == "proto_snmp1")
                return true;
        return false;
    }
};

TEST_F(Snmp1, ReadRequestBytes) {
    // Each number has bits above its field: 0x103 goes out as 03, 0x10064 as 00 64 and 0x2000A as
    // 00 0A.
    EXPECT_EQ(request(0x11, 0x103, 0x10064, 0x2000A),
              (std::vector<unsigned char>{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x11, 0x03, 0x00, 0x64, 0x00, 0x0A}));
    // The next request carries the next identifier; only the low bytes of the numbers go out.
    EXPECT_EQ(request(0xFF, 4, 0xABCD, 125),
              (std::vector<unsigned char>{0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 0xFF, 0x04, 0xAB, 0xCD, 0x00, 0x7D}));
}

TEST_F(Snmp1, TransactionIdentifierWrapsFrom65535ToZero) {
    _DYNAMIC_DATA_INFO info{};
    Query q(3, 0, 1);
    // The counter moves before each request, so the first carries 1 and request 65535 carries
    // 65535. One more call finds it at its limit and sets it to 0.
    for (int i = 1; i <= 65535; ++i) {
        ASSERT_EQ(plugin_.send_query(&info, q.conf()), 12);
        ASSERT_EQ(info.send_buf[0] << 8 | info.send_buf[1], i);
        // Six bytes follow the length field: unit, function code, two of start register and two of
        // count.
        ASSERT_EQ(info.send_buf[4] << 8 | info.send_buf[5], 6);
    }
    plugin_.send_query(&info, q.conf());
    EXPECT_EQ(info.send_buf[0] << 8 | info.send_buf[1], 0);
    plugin_.send_query(&info, q.conf());
    EXPECT_EQ(info.send_buf[0] << 8 | info.send_buf[1], 1);
}

TEST_F(Snmp1, DecodesEachPointFromItsRegister) {
    // Registers 100..104 of the query.
    Query q(3, 100, 5);
    const json meta = json::array({{{"p7", 12}}, {{"p8", 3}}, {{"p11", 40}}});
    struct Point {
        int type, reg, byte_order;
        const char *param, *ratio;
    } points[] = {
        {3, 102, 0, nullptr, "1"},    // 0: word 0x1234 high byte first
        {4, 102, 1, nullptr, "1"},    // 1: the same bytes low byte first
        {3, 101, 0, nullptr, "0.1"},  // 2: 2300 x the float nearest 0.1
        {1, 103, 1, nullptr, "10"},   // 3: the register's first byte, no factor
        {0x52, 104, 0, "4,3", nullptr},
        {0x51, 100, 0, "15,0", nullptr},
        {0x51, 100, 0, "22,9", nullptr},  // bit beyond 15 reads the sign bit
        {0x51, 104, 1, "4,2", nullptr},   // low byte first: word 0xF000, bit 4 is 0
    };
    for (const Point &p : points) {
        // Identifiers may repeat: points 0 and 1 both get 1102, yet each has its own record.
        DATA_POINT_NODE &n = q.add(1000 + p.reg);
        n.data_type = p.type;
        n.reg_addr = p.reg;
        n.byte_order = p.byte_order;
        n.param_text = p.param ? q.text(p.param) : nullptr;
        n.ratio_text = p.ratio ? q.text(p.ratio) : nullptr;
        n.meta = meta;
    }
    // These are registers 100 to 104. Register 102, for example, has index 2, so its bytes 12 34
    // stand at offset 9 + 2 * 2 = 13.
    std::vector<unsigned char> reply = reply_words({0x8000, 2300, 0x1234, 0xC8FF, 0x00F0});
    Results out(q.size(), nullptr, static_cast<int>(reply.size()));
    ASSERT_EQ(plugin_.parse_query(out.data(), reply.data(), 0, 0, q.conf()), 0);

    EXPECT_EQ(out[0].kind, TAV_VALUE_DOUBLE);
    EXPECT_EQ(out[0].dValue, 0x1234);
    EXPECT_EQ(out[1].dValue, 0x3412);
    // The factor is narrowed to float before the multiplication in double, so 0.1 becomes slightly
    // more than 0.1. Keeping it in double would change the result and fail these checks.
    EXPECT_EQ(out[2].dValue, 2300.0 * static_cast<double>(0.1f));
    EXPECT_DOUBLE_EQ(out[2].dValue, 230.00000342726707);
    EXPECT_NE(out[2].dValue, 230.0);
    // A byte type takes the first byte, 0xC8 = 200, whatever the byte order, and the factor text
    // "10" is not applied.
    EXPECT_EQ(out[3].dValue, 0xC8);
    EXPECT_EQ(out[4].kind, TAV_VALUE_INT);
    // "4,3" takes three bits from bit 4 of 0x00F0; all are set, so the value is 7. The second
    // number is also copied into param.
    EXPECT_EQ(out[4].iValue, 7);
    EXPECT_EQ(out[4].param, 3);
    EXPECT_EQ(out[5].iValue, 1);
    EXPECT_EQ(out[5].param, 0);
    // Position 22 is brought down to 15, the set top bit of 0x8000. For a single bit the 9 selects
    // nothing and is only copied into param.
    EXPECT_EQ(out[6].iValue, 1);
    EXPECT_EQ(out[6].param, 9);
    EXPECT_EQ(out[7].iValue, 0);
    for (size_t i = 0; i < q.size(); ++i) {
        EXPECT_EQ(out[i].dataId, 1000 + points[i].reg);
        ASSERT_NE(out[i].jsonText, nullptr);
        // The JSON library keeps object keys sorted, so the text has this order however the
        // plug-in inserts them.
        EXPECT_STREQ(out[i].jsonText, "{\"dev_index\":3,\"dev_type\":12,\"name_flag\":0}");
    }
    // Record 0's reply length and module stay as the caller set them.
    EXPECT_EQ(out[0].replyLen, static_cast<int>(reply.size()));
    EXPECT_TRUE(out.untouched(0, offsetof(_TAV_COMM_DATA, ucRes88), offsetof(_TAV_COMM_DATA, ucRes88) + 4));
}

TEST_F(Snmp1, BitFieldIsComposedAfreshAndParamCopied) {
    Query q(3, 0, 1);
    // Register address and byte order are not set here; the expected 7 needs both to be 0.
    DATA_POINT_NODE &n = q.add(7);
    n.data_type = 0x52;
    n.param_text = q.text("4,3");
    std::vector<unsigned char> reply = reply_words({0x00F0});
    Results out(1, nullptr, static_cast<int>(reply.size()));
    out[0].iValue = 0x7FFFFFFF;  // old value must not leak into the result
    ASSERT_EQ(plugin_.parse_query(out.data(), reply.data(), 0, 0, q.conf()), 0);
    EXPECT_EQ(out[0].iValue, 7);
    EXPECT_EQ(out[0].param, 3);
    // An integer result must not write into the text area of the record.
    EXPECT_TRUE(out.untouched(0, offsetof(_TAV_COMM_DATA, szValue), offsetof(_TAV_COMM_DATA, ucRes88)));
}

// A type that reads no bytes returns right after the identifier and identity text are stored,
// before the register range is looked at.
TEST_F(Snmp1, UnknownTypeGetsOnlyIdAndIdentity) {
    Query q(3, 0, 1);
    DATA_POINT_NODE &n = q.add(55);
    n.data_type = 7;
    n.name_flag = 5;  // and no metadata: every identity value is null
    std::vector<unsigned char> reply = reply_words({0x0102});
    Results out(1, nullptr, static_cast<int>(reply.size()));
    ASSERT_EQ(plugin_.parse_query(out.data(), reply.data(), 0, 0, q.conf()), 0);
    EXPECT_EQ(out[0].dataId, 55);
    EXPECT_STREQ(out[0].jsonText, "{\"dev_index\":null,\"dev_type\":null,\"name_flag\":5}");
    EXPECT_TRUE(out.untouched(0, offsetof(_TAV_COMM_DATA, param), offsetof(_TAV_COMM_DATA, jsonText)));
}

TEST_F(Snmp1, TextIsSwappedInPlaceAndCutAt63Characters) {
    Query q(3, 10, 50);
    DATA_POINT_NODE &n = q.add(9);
    n.data_type = 9;
    n.reg_addr = 10;
    n.param_text = q.text("50,2");
    std::string text(100, ' ');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('A' + i % 26);
    // An empty word list gives just the nine header bytes. Its byte count stays 0 although 102
    // bytes follow, which does no harm because the decoder goes by the reply length.
    std::vector<unsigned char> reply = reply_words({});
    // Registers hold the text low byte first; the swap puts it in reading order.
    for (size_t i = 0; i < text.size(); i += 2) {
        reply.push_back(static_cast<unsigned char>(text[i + 1]));
        reply.push_back(static_cast<unsigned char>(text[i]));
    }
    reply.push_back(0);
    reply.push_back(0);
    Results out(1, nullptr, static_cast<int>(reply.size()));
    ASSERT_EQ(plugin_.parse_query(out.data(), reply.data(), 0, 0, q.conf()), 0);
    EXPECT_EQ(out[0].kind, TAV_VALUE_STRING);
    EXPECT_EQ(out[0].param, 2);
    // One byte of the text field is kept for the closing zero. All 50 registers are still swapped
    // in the reply, although only 63 of the 100 characters are copied.
    EXPECT_EQ(std::string(out[0].szValue), text.substr(0, 63));
    EXPECT_EQ(reply[9], 'A');  // the caller's buffer now reads in order
    EXPECT_EQ(reply[10], 'B');
}

TEST_F(Snmp1, PointsOutsideTheReplyGetNoValue) {
    // The device answered fewer registers than asked; the reply buffer is exactly its size.
    Query q(3, 100, 10);
    struct Point {
        int type, reg;
        const char *param;
    } points[] = {
        {3, 101, nullptr},  // second byte lies past the end
        {1, 102, nullptr},
        {0x51, 99, "0,1"},  // before the data
        {9, 105, "1,0"},
    };
    // Register 101 starts at offset 11 and needs two bytes, ending at 13 in a 12-byte reply.
    // Registers 102 and 105 start at 13 and 19, past the end. Register 99 has index -1 and is
    // turned away by the check against the query. One rejected point does not stop the ones after
    // it.
    for (const Point &p : points) {
        DATA_POINT_NODE &n = q.add(p.reg);
        n.data_type = p.type;
        n.reg_addr = p.reg;
        n.param_text = p.param ? q.text(p.param) : nullptr;
        n.ratio_text = q.text("1");
    }
    std::vector<unsigned char> full = reply_words({0x0001, 0x0203});
    // Dropping the last byte cuts register 101 in half.
    std::vector<unsigned char> reply(full.begin(), full.end() - 1);
    Results out(q.size(), nullptr, static_cast<int>(reply.size()));
    ASSERT_EQ(plugin_.parse_query(out.data(), reply.data(), 0, 0, q.conf()), 0);
    for (size_t i = 0; i < q.size(); ++i) {
        EXPECT_EQ(out[i].dataId, points[i].reg);
        EXPECT_NE(out[i].jsonText, nullptr);
        EXPECT_TRUE(out.untouched(i, offsetof(_TAV_COMM_DATA, param), offsetof(_TAV_COMM_DATA, ucRes88)))
            << "record " << i;
    }
    EXPECT_TRUE(logged_by_module(QX_LOG_WARN, "data id 101: register 101 lies outside the reply of 12 bytes"));
}

TEST_F(Snmp1, TextRunningToTheEndOfTheReplyStopsThere) {
    Query q(3, 0, 2);
    DATA_POINT_NODE &n = q.add(1);
    n.data_type = 9;
    n.param_text = q.text("8,0");  // claims 8 registers, the reply holds 2
    // The reply has 13 bytes, so (13 - 9) / 2 = 2 registers are swapped instead of 8: 42 41 44 43
    // becomes 41 42 43 44. With no zero in the data, the copy ends at the reply length and the
    // terminator is added in the record.
    std::vector<unsigned char> reply = reply_words({0x4241, 0x4443});
    Results out(1, nullptr, static_cast<int>(reply.size()));
    ASSERT_EQ(plugin_.parse_query(out.data(), reply.data(), 0, 0, q.conf()), 0);
    EXPECT_STREQ(out[0].szValue, "ABCD");
}

// A query without points is a success, and record 0 stays unchanged too, since only a point causes
// a write.
TEST_F(Snmp1, EmptyPointListWritesNothing) {
    Query q(3, 0, 4);
    std::vector<unsigned char> reply = reply_words({1, 2, 3, 4});
    Results out(1, nullptr, static_cast<int>(reply.size()));
    EXPECT_EQ(plugin_.parse_query(out.data(), reply.data(), 0, 0, q.conf()), 0);
    EXPECT_TRUE(out.untouched(0));
}

TEST_F(Snmp1, MissingRecordsAreRefused) {
    Query q(3, 0, 1);
    std::vector<unsigned char> reply = reply_words({1});
    // The length 11 fits a one-word reply, nine header bytes plus two, so only the null pointers
    // can cause the refusals.
    Results out(1, nullptr, 11);
    EXPECT_EQ(plugin_.parse_query(nullptr, reply.data(), 0, 0, q.conf()), -1);
    EXPECT_EQ(plugin_.parse_query(out.data(), nullptr, 0, 0, q.conf()), -1);
    EXPECT_EQ(plugin_.parse_query(out.data(), reply.data(), 0, 0, nullptr), -1);
    EXPECT_EQ(plugin_.send_query(nullptr, q.conf()), 0);
    EXPECT_TRUE(logged_by_module(QX_LOG_ERROR, "failed! ret = 0xffffffff"));
}

TEST_F(Snmp1, ControlRequest) {
    struct Case {
        // The first byte is the unit minus 0x40, modulo 256: 0x41 gives 0x01, and 0x10 gives
        // -0x30, which is stored as 0xD0.
        uint8_t unit, value, first;
    } cases[] = {{0x41, 0x07, 0x01}, {0x10, 0xFF, 0xD0}, {0x40, 0x00, 0x00}};
    for (const Case &c : cases) {
        _DYNAMIC_DATA_INFO info{};
        memset(info.send_buf, 0xEE, sizeof info.send_buf);
        info.send_len = 99;
        info.unit_id = c.unit;
        // Only the first value byte is sent. The 0x55 must not appear, as the rest of the buffer
        // is expected to be zero.
        const unsigned char value[] = {c.value, 0x55};
        ASSERT_EQ(plugin_.send_control(&info, value), 2);
        EXPECT_EQ(info.send_buf[0], c.first);
        EXPECT_EQ(info.send_buf[1], c.value);
        for (size_t i = 2; i < sizeof info.send_buf; ++i)
            ASSERT_EQ(info.send_buf[i], 0) << i;
        // Unlike the read request, the control builder leaves send_len alone and gives its length
        // only as the return value.
        EXPECT_EQ(info.send_len, 99);
    }
}

// Only a negative length is a failure; an answer of zero bytes still counts as accepted.
TEST_F(Snmp1, ControlAnswerJudgedByLength) {
    EXPECT_EQ(plugin_.parse_control(nullptr, 0), 0);
    EXPECT_EQ(plugin_.parse_control(nullptr, 12), 0);
    EXPECT_EQ(plugin_.parse_control(nullptr, -5), -1);
    EXPECT_TRUE(logged_by_module(QX_LOG_INFO, "iLen ==== -5"));
}

TEST_F(Snmp1, DeviceListMergeAddsEachDeviceOnce) {
    const json meta = json::array({{{"p7", 3}}, {{"p8", 1}}, {{"p11", 40}}});
    json list;  // null: an empty list
    int count = 0;
    EXPECT_EQ(plugin_.special_data(&meta, &list, &count), 0);
    // The second call finds the same type and index among the counted entries and returns before
    // adding, so the count stays 1.
    EXPECT_EQ(plugin_.special_data(&meta, &list, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(list.dump(), "[{\"dev_index\":1,\"protocol_id\":40,\"type\":3}]");

    // Numbers match by value: an entry with type 3.0 is the same device.
    json stored = json::parse("[{\"type\":3.0,\"dev_index\":1,\"protocol_id\":7}]");
    int stored_count = 1;
    // Only type and index identify a device: the stored protocol id 7 differs from 40 and still
    // does not make a new entry.
    plugin_.special_data(&meta, &stored, &stored_count);
    EXPECT_EQ(stored_count, 1);
    EXPECT_EQ(stored.size(), 1u);

    // Another index is a new device, written at the caller's count.
    const json other = json::array({{{"p7", 3}}, {{"p8", 2}}, {{"p11", 40}}});
    plugin_.special_data(&other, &stored, &stored_count);
    EXPECT_EQ(stored_count, 2);
    EXPECT_EQ(stored[1]["dev_index"], 2);
    // Missing metadata gives null values.
    const json bare = json::array();
    // Type and index are null here, which matches neither stored device, so a third entry is
    // added.
    plugin_.special_data(&bare, &stored, &stored_count);
    EXPECT_EQ(stored_count, 3);
    EXPECT_TRUE(stored[2]["type"].is_null());
    EXPECT_TRUE(stored[2]["protocol_id"].is_null());
}

TEST_F(Snmp1, DeviceListMergeIntoAnEmptyListWritesTheFirstEntry) {
    const json meta = json::array({{{"p7", 5}}, {{"p8", 2}}, {{"p11", 9}}});
    for (bool null_list : {true, false}) {
        json list = null_list ? json() : json::array();
        // With no entries to search, the device goes to position 0. Writing at position 2 would
        // make the JSON array fill the gap with nulls. The count is still raised by one from the
        // caller's value, giving 3.
        int count = 2;  // a count that lags behind the emptied list
        EXPECT_EQ(plugin_.special_data(&meta, &list, &count), 0);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(list.dump(), "[{\"dev_index\":2,\"protocol_id\":9,\"type\":5}]");
    }
}

TEST_F(Snmp1, DeviceListMergeRefusesBadArguments) {
    const json meta = json::array({{{"p7", 3}}, {{"p8", 1}}});
    json list = json::array();
    int count = -1;
    // Refusal returns 0 just as success does, so only the unchanged count and list show that
    // nothing was merged.
    EXPECT_EQ(plugin_.special_data(&meta, &list, &count), 0);
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(plugin_.special_data(nullptr, &list, &count), 0);
    // The count is made valid again so that the null list, not the negative count, is what gets
    // refused.
    count = 0;
    EXPECT_EQ(plugin_.special_data(&meta, nullptr, &count), 0);
    EXPECT_EQ(plugin_.special_data(&meta, &list, nullptr), 0);
}

}  // namespace
