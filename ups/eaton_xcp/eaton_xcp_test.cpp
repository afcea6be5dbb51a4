// libups_eaton_xcp as the polling host sees it: loaded with dlopen, called through the
// eleven exports, replies handed over in exactly-sized heap buffers. The plug-in keeps
// its identification, meter and alarm tables per loaded copy, so each test loads a
// private copy and starts from the state after loading.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ups_data.h"
#include "ups_plugin_loader.h"

using upstest::PluginApi;
using Bytes = std::vector<uint8_t>;

namespace {

// Type bytes of the three decoded replies. They go into the block header and, unlike the step
// index, choose the decoder.
const int kId = 1, kMeters = 4, kAlarms = 5;

// Calculated here and not through the plug-in, so the framing is checked against a second
// implementation. Data whose sum ends in 00 gets check byte 0.
uint8_t checksum(const Bytes &b) {
    unsigned sum = 0;
    for (uint8_t x : b) sum += x;
    return static_cast<uint8_t>(0x100u - (sum & 0xFFu));
}

// The length field is one byte, so data may hold at most 255 bytes. The caller puts the last-block
// mark, 0x80, into seq itself.
Bytes block(int type, int seq, const Bytes &data) {
    Bytes b = {0xAB, static_cast<uint8_t>(type), static_cast<uint8_t>(data.size()), static_cast<uint8_t>(seq)};
    b.insert(b.end(), data.begin(), data.end());
    // The sum covers the header as well, so it can be appended only after everything else is in
    // place.
    b.push_back(checksum(b));
    return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The data cut into blocks of at most chunk bytes, numbered from first, the last marked.
Bytes reply(int type, const Bytes &data, int first = 1, size_t chunk = 255) {
    // Example: 600 bytes become blocks of 255, 255 and 90 bytes with the sequence bytes 0x01, 0x02
    // and 0x83. Empty data still gives one block, marked as last, because the loop tests at its
    // end.
    Bytes out;
    size_t at = 0;
    int seq = first;
    do {
        size_t n = std::min(chunk, data.size() - at);
        bool last = at + n == data.size();
        Bytes part(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
        Bytes b = block(type, seq | (last ? 0x80 : 0), part);
        out.insert(out.end(), b.begin(), b.end());
        at += n;
        ++seq;
    } while (at < data.size());
    return out;
}

// Contents of an identification block. The defaults describe a three-phase 30 kVA unit with one
// version entry and empty maps; each test changes what it needs.
struct Ident {
    std::vector<std::pair<uint8_t, uint8_t>> versions = {{0x12, 0x34}};
    uint8_t kva = 30;
    uint16_t va50 = 0;  // used when kva is 0
    uint8_t phases = 3;
    std::string model = "9355-30";
    Bytes meter_map;
    Bytes alarm_map;
    int model_len = -1;  // the length byte when it should lie
};

// Writes the fields in the order in which read_id_layout walks them. The version, model and map
// lengths are single bytes, so none of these parts may exceed 255 entries.
Bytes id_data(const Ident &id) {
    Bytes d = {static_cast<uint8_t>(id.versions.size())};
    for (const auto &v : id.versions) {
        d.push_back(v.first);
        d.push_back(v.second);
    }
    d.push_back(id.kva);
    // The two extra bytes exist only with a kVA byte of 0, low byte first, as the decoder expects.
    if (id.kva == 0) {
        d.push_back(static_cast<uint8_t>(id.va50 & 0xFF));
        d.push_back(static_cast<uint8_t>(id.va50 >> 8));
    }
    d.push_back(id.phases);
    // An arbitrary value in the byte that the decoder steps over.
    d.push_back(0x77);  // not read
    d.push_back(static_cast<uint8_t>(id.model_len >= 0 ? id.model_len : static_cast<int>(id.model.size())));
    d.insert(d.end(), id.model.begin(), id.model.end());
    d.push_back(static_cast<uint8_t>(id.meter_map.size()));
    d.insert(d.end(), id.meter_map.begin(), id.meter_map.end());
    d.push_back(static_cast<uint8_t>(id.alarm_map.size()));
    d.insert(d.end(), id.alarm_map.begin(), id.alarm_map.end());
    return d;
}

// Samples of two format ranges: 0xA0 lies between 0x98 and 0xEF, where the word is stored as it
// is, and 0x10 lies within 0x01 to 0x97, where it is read as a float.
const uint8_t kRaw = 0xA0, kFloat = 0x10;

uint32_t float_bits(float f) {
    uint32_t w;
    memcpy(&w, &f, sizeof w);
    return w;
}

// Meter map of the given size, every meter in raw format unless listed.
Bytes meter_map(size_t size, const std::map<int, uint8_t> &formats = {}) {
    Bytes m(size, kRaw);
    // at() throws for a listed meter beyond the map, so a mistake in a test shows up at once.
    for (const auto &f : formats) m.at(static_cast<size_t>(f.first)) = f.second;
    return m;
}

// Meter data for a map: one little-endian word per present meter, in meter order.
Bytes meter_data(const Bytes &map, const std::map<int, uint32_t> &words) {
    Bytes d;
    for (size_t i = 0; i < map.size() && i < 92; ++i) {
        // A word given for a meter with format 0 is not sent, just as a UPS without that meter
        // would leave it out.
        if (map[i] == 0) continue;
        auto it = words.find(static_cast<int>(i));
        // Meters that the test does not list are sent as 0, which overwrites their earlier
        // reading.
        uint32_t w = it == words.end() ? 0 : it->second;
        for (int k = 0; k < 4; ++k) d.push_back(static_cast<uint8_t>(w >> (8 * k)));
    }
    return d;
}

// One state byte per supported alarm, in map order.
Bytes alarm_data(const Bytes &map, const std::set<int> &active) {
    // The result is as long as the number of bits set in the map. Active alarms that the map does
    // not name are left out.
    Bytes d;
    for (size_t j = 0; j < map.size() && j < 41; ++j)
        for (int k = 0; k < 8; ++k)
            if ((map[j] >> k) & 1) d.push_back(active.count(static_cast<int>(8 * j) + k) ? 1 : 0);
    return d;
}

// Names all 328 alarms, so a reply built from it carries 328 state bytes.
const Bytes kAllAlarms(41, 0xFF);

// One loaded plug-in with one record. The record starts filled with a sentinel, so a word that the
// plug-in does not write still reads 0x5A5A5A5A.
struct Xcp {
    PluginApi p{UPS_PLUGIN_PATH, true};
    UPS_DATA_ST rec = upstest::sentinel_record();

    int parse(int idx, const Bytes &r) { return p.parse_exact(idx, r, &rec); }
    // A failing ASSERT leaves only this helper; the test that called it goes on.
    void identify(const Ident &id) { ASSERT_EQ(parse(4, reply(kId, id_data(id))), 0); }
    // The map must be the one last identified: the words are packed by it here and unpacked by the
    // plug-in's own copy.
    void meters(const Bytes &map, const std::map<int, uint32_t> &words) {
        ASSERT_EQ(parse(5, reply(kMeters, meter_data(map, words))), 0);
    }
    // As with meters(), the map given here has to match the identified one, or the states land on
    // other alarms.
    void alarms(const Bytes &map, const std::set<int> &active) {
        ASSERT_EQ(parse(6, reply(kAlarms, alarm_data(map, active))), 0);
    }
};

TEST(EatonXcp, Getters) {
    PluginApi p(UPS_PLUGIN_PATH);
    upstest::expect_getters(p, {5, "伊顿", "EATON", 13, "XCP", "XCP"});
    const int next[][2] = {{0, 1}, {1, 2}, {3, 4}, {5, 6}, {6, 4}, {7, 4}};
    // The start-up steps lead on to 4, the first polled step. From the last step, 6, and from an
    // index past it, the sequence goes back to 4, so start-up is not repeated.
    for (const auto &c : next) EXPECT_EQ(p.next_index(c[0]), c[1]) << c[0];
    for (int idx = 0; idx <= 7; ++idx) EXPECT_EQ(p.span_ms(idx), 0);
    char buf[16];
    EXPECT_EQ(p.ctrl_cmd(1, 0, 0, buf, sizeof buf, 1), 0);
}

TEST(EatonXcp, PollRequests) {
    PluginApi p(UPS_PLUGIN_PATH);
    ASSERT_TRUE(p.loaded());
    const Bytes want[7] = {{},
                           {0x1B},
                           {0xAB, 0x04, 0xCF, 0x69, 0xE8, 0xD5, 0x5C},
                           {0xAB, 0x01, 0xA0, 0xB4},
                           {0xAB, 0x01, 0x31, 0x23},
                           {0xAB, 0x01, 0x34, 0x20},
                           {0xAB, 0x01, 0x35, 0x1F}};
    // -1 for the three start-up steps, whose replies are not used; 0 for the polled ones, whose
    // length varies.
    const int expect[7] = {0, -1, -1, -1, 0, 0, 0};
    for (int idx = 1; idx <= 6; ++idx) {
        std::string req = p.request(idx);
        EXPECT_EQ(Bytes(req.begin(), req.end()), want[idx]) << idx;
        EXPECT_EQ(p.expect_len(idx), expect[idx]) << idx;
        // The wake-up request is a single byte without a check byte, so it is left out of the sum
        // test.
        if (want[idx].size() > 1) {
            unsigned sum = 0;
            for (uint8_t b : want[idx]) sum += b;
            EXPECT_EQ(sum & 0xFF, 0u) << idx;  // the check byte makes the sum 0
        }
    }
    // Indexes around the valid range give no request and clear exactly the 8 bytes offered.
    // xcp_poll_cmd returns before writing, so the zeros come from the export around it.
    for (int idx : {0, 7, -1}) {
        std::vector<uint8_t> buf(16, 0xAA);
        EXPECT_EQ(p.poll_cmd(idx, buf.data(), 8, nullptr), 0) << idx;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[static_cast<size_t>(i)], 0) << idx;
        EXPECT_EQ(buf[8], 0xAA);
        EXPECT_EQ(p.expect_len(idx), 0) << idx;
    }
    // The longest request has 7 bytes. A buffer of 6 gets nothing, not a cut request, while
    // exactly 7 is enough.
    std::vector<uint8_t> small(6, 0xAA);
    EXPECT_EQ(p.poll_cmd(2, small.data(), 6, nullptr), 0);
    std::vector<uint8_t> exact(7);
    EXPECT_EQ(p.poll_cmd(2, exact.data(), 7, nullptr), 7);
}

TEST(EatonXcp, OnlyThePolledStepsAreParsed) {
    Xcp x;
    ASSERT_TRUE(x.p.loaded());
    UPS_DATA_ST before = x.rec;
    Bytes good = reply(kId, id_data(Ident{}));
    // The reply itself is valid, so the refusal can come only from the step index.
    for (int idx : {1, 2, 3, 0, 7, -4}) EXPECT_EQ(x.parse(idx, good), 3) << idx;
    EXPECT_TRUE(upstest::record_unchanged(x.rec, before));
    // The block type decides what a reply is, not the step.
    EXPECT_EQ(x.parse(6, good), 0);
    EXPECT_STREQ(x.rec.stIdent.manufacturer, "EATON Corporation");
}

TEST(EatonXcp, IdentificationInTwoBlocks) {
    Ident id;
    id.versions = {{0x12, 0x34}, {0x56, 0x78}};
    id.meter_map = meter_map(92);
    id.alarm_map = kAllAlarms;
    Bytes data = id_data(id);
    // The data is 151 bytes long. The check keeps the split below within it if the defaults of
    // Ident change.
    ASSERT_GT(data.size(), 60u);
    // The cut falls inside the meter map, so the maps are right only if both parts are joined
    // without a gap.
    Bytes first(data.begin(), data.begin() + 60), rest(data.begin() + 60, data.end());

    Xcp x;
    ASSERT_TRUE(x.p.loaded());
    UPS_DATA_ST before = x.rec;
    // Both blocks are sound in themselves, but number 3 follows number 1.
    EXPECT_EQ(x.parse(4, join({block(kId, 0x01, first), block(kId, 0x83, rest)})), 3);  // sequence gap
    EXPECT_TRUE(upstest::record_unchanged(x.rec, before));

    // 0x82 is number 2 with the last-block mark. Success after the refused reply shows that
    // nothing of the first attempt was kept.
    ASSERT_EQ(x.parse(4, join({block(kId, 0x01, first), block(kId, 0x82, rest)})), 0);
    EXPECT_STREQ(x.rec.stIdent.soft_ver, "Ver-02-1234-5678");
    EXPECT_STREQ(x.rec.stIdent.model, "9355-30");
    EXPECT_STREQ(x.rec.stIdent.manufacturer, "EATON Corporation");
    EXPECT_EQ(x.rec.stOutput.num_line, 3);
    const UPS_CONFIG_ST &c = x.rec.stConfig;
    EXPECT_EQ(c.output_va, 30000);
    EXPECT_EQ(c.input_vol, 220);
    EXPECT_EQ(c.output_vol, 220);
    EXPECT_EQ(c.input_freq, 500);
    EXPECT_EQ(c.output_freq, 500);
    EXPECT_EQ(c.output_power, 0);
    EXPECT_EQ(c.low_batt_time, 0);
    EXPECT_EQ(c.audible_status, 0);
    EXPECT_EQ(c.low_transfer_vol, 0);
    EXPECT_EQ(c.high_transfer_vol, 0);
    EXPECT_EQ(c.rated_vol, 0x5A5A5A5A);  // not carried
    EXPECT_EQ(x.rec.stInput.num_line, 0x5A5A5A5A);

    // Any first sequence number will do, and a single block may be the last one.
    EXPECT_EQ(x.parse(4, join({block(kId, 0x10, first), block(kId, 0x91, rest)})), 0);
    EXPECT_EQ(x.parse(4, block(kId, 0x85, data)), 0);
}

TEST(EatonXcp, IdentificationTexts) {
    struct Case {
        std::vector<std::pair<uint8_t, uint8_t>> versions;
        std::string model;
        int model_len;
        std::string soft_ver, model_text;
    };
    // 40 entries would need 206 characters, far more than the version text can hold.
    std::vector<std::pair<uint8_t, uint8_t>> many(40, {0xAB, 0xCD});
    // The model is longer than the 63 characters that the record keeps.
    std::string long_model(100, 'M');
    const Case cases[] = {
        {{}, "X", -1, "Ver-00", "X"},
        {{{0x01, 0x0A}}, "", -1, "Ver-01-1a", ""},
        {{{0x00, 0x00}, {0xFF, 0x10}}, "9155", -1, "Ver-02-00-ff10", "9155"},
        {many, long_model, -1, "", std::string(63, 'M')},
        {{}, std::string(63, 'N'), -1, "Ver-00", std::string(63, 'N')},
    };
    for (const Case &c : cases) {
        Ident id;
        id.versions = c.versions;
        id.model = c.model;
        Xcp x;
        ASSERT_TRUE(x.p.loaded());
        x.identify(id);
        if (!c.soft_ver.empty()) {
            EXPECT_EQ(std::string(x.rec.stIdent.soft_ver), c.soft_ver);
        } else {
            std::string v = x.rec.stIdent.soft_ver;
            // The 6 characters of "Ver-40" and eleven entries of 5 make 61; the next entry is cut
            // to "-a", which fills the text to 63 characters.
            EXPECT_EQ(v.size(), 63u);
            EXPECT_EQ(v.substr(0, 11), "Ver-40-abcd");
        }
        EXPECT_EQ(std::string(x.rec.stIdent.model), c.model_text);
        // The rest of the field must be zero, not just the terminator. The sentinel fill of the
        // record would show here otherwise.
        for (size_t i = c.model_text.size(); i < sizeof x.rec.stIdent.model; ++i)
            ASSERT_EQ(x.rec.stIdent.model[i], 0) << "model byte " << i;
        for (size_t i = strlen(x.rec.stIdent.soft_ver); i < sizeof x.rec.stIdent.soft_ver; ++i)
            ASSERT_EQ(x.rec.stIdent.soft_ver[i], 0) << "version byte " << i;
    }
}

TEST(EatonXcp, RatedPower) {
    struct Case {
        uint8_t kva;
        uint16_t va50;
        uint8_t phases;
        // The first case sends the rating in 50 VA units: 0x012C is 300, so 15000 VA. The third
        // takes the largest count, 3276750 VA, and the last shows that a rating of 0 is accepted.
        int va;
    } cases[] = {{0, 0x012C, 1, 15000}, {30, 0, 3, 30000}, {0, 0xFFFF, 3, 65535 * 50}, {0, 0, 3, 0}};
    for (const Case &c : cases) {
        Ident id;
        id.kva = c.kva;
        id.va50 = c.va50;
        id.phases = c.phases;
        Xcp x;
        ASSERT_TRUE(x.p.loaded());
        x.identify(id);
        EXPECT_EQ(x.rec.stConfig.output_va, c.va);
        EXPECT_EQ(x.rec.stOutput.num_line, c.phases);
    }
}

// An identification block whose layout runs past its data is refused whole.
TEST(EatonXcp, IdentificationThatEndsEarly) {
    // Small maps keep the block at 30 bytes, so each of the cuts below hits a known field.
    Ident id;
    id.meter_map = meter_map(10);
    id.alarm_map = Bytes(4, 0xFF);
    Bytes full = id_data(id);
    Ident lying = id;
    // A model length of 200 points far beyond the data that is really there.
    lying.model_len = 200;
    // In order: the last alarm map byte missing, an end right after the version entry, the false
    // model length, and 40 announced versions with two bytes behind them. The framing of all four
    // is valid, so only the layout walk can refuse them.
    std::vector<Bytes> bad = {Bytes(full.begin(), full.end() - 1), Bytes(full.begin(), full.begin() + 3),
                              id_data(lying), Bytes{40, 1, 2}};
    for (size_t i = 0; i < bad.size(); ++i) {
        Xcp x;
        ASSERT_TRUE(x.p.loaded());
        UPS_DATA_ST before = x.rec;
        EXPECT_EQ(x.parse(4, reply(kId, bad[i])), 3) << i;
        EXPECT_TRUE(upstest::record_unchanged(x.rec, before)) << i;
    }
}

TEST(EatonXcp, FramingFaultsAreRejected) {
    Bytes data(40, 0x11);
    // Each block takes 20 + 5 = 25 bytes, so the second one starts at offset 25, which the cases
    // below rely on.
    Bytes good = join({block(kMeters, 1, Bytes(data.begin(), data.begin() + 20)),
                       block(kMeters, 0x82, Bytes(data.begin() + 20, data.end()))});
    // Works on a copy and leaves the check byte as it was; good itself stays intact for the final
    // parse.
    auto with = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b.at(at) = v;
        return b;
    };
    // Each block is valid alone. Only the change from meters to alarms within one reply is wrong.
    Bytes type_change = join({block(kMeters, 1, Bytes(20, 1)), block(kAlarms, 0x82, Bytes(20, 1))});
    Bytes bad_sum = good;
    // Changes one data bit, so the check byte no longer matches.
    bad_sum[10] ^= 0x01;
    // Announces 200 data bytes where 5 follow. Its check byte is right for the bytes present, so
    // the length test is what has to stop it.
    Bytes long_header = {0xAB, kMeters, 200, 0x81, 1, 2, 3, 4, 5};
    long_header.push_back(checksum(long_header));
    const std::pair<const char *, Bytes> cases[] = {
        {"start byte", with(0, 0xAA)},
        {"start byte of the second block", with(25, 0x00)},
        {"unknown type", block(2, 0x81, Bytes(4, 0))},
        {"type 0", block(0, 0x81, Bytes(4, 0))},
        {"type changes", type_change},
        {"check sum", bad_sum},
        {"sequence gap", join({block(kMeters, 1, Bytes(4, 0)), block(kMeters, 0x83, Bytes(4, 0))})},
        {"sequence repeated", join({block(kMeters, 5, Bytes(4, 0)), block(kMeters, 0x85, Bytes(4, 0))})},
        {"one byte short", Bytes(good.begin(), good.end() - 1)},
        {"last block missing", Bytes(good.begin(), good.begin() + 25)},
        {"length beyond the reply", long_header},
        {"header cut", Bytes{0xAB, kMeters, 0}},
        {"start byte alone", Bytes{0xAB}},
    };
    // One loaded copy serves all cases, so a case that left something behind could disturb the
    // next.
    Xcp x;
    ASSERT_TRUE(x.p.loaded());
    for (const auto &c : cases) {
        UPS_DATA_ST before = x.rec;
        EXPECT_EQ(x.parse(5, c.second), 3) << c.first;
        EXPECT_TRUE(upstest::record_unchanged(x.rec, before)) << c.first;
    }
    // The untouched reply is accepted afterwards, so the refusals came from the changes and not
    // from the base.
    EXPECT_EQ(x.parse(5, good), 0);
    // Bytes after the last block are not read.
    Bytes longer = good;
    // A lone start byte would be refused as a cut header if it were looked at.
    longer.push_back(0xAB);
    EXPECT_EQ(x.parse(5, longer), 0);
}

// A block may not start at or beyond the end of the buffer its data goes to.
TEST(EatonXcp, BlocksBeyondTheBuffer) {
    Xcp x;
    ASSERT_TRUE(x.p.loaded());
    UPS_DATA_ST before = x.rec;
    // Alarm buffer of 360: the third 255-byte block would start at reply offset 520.
    EXPECT_EQ(x.parse(6, reply(kAlarms, Bytes(600, 0))), 3);
    // Identification buffer of 512: the third block starts at 520.
    EXPECT_EQ(x.parse(4, reply(kId, Bytes(600, 0))), 3);
    // The blocks before the one out of range were already gathered, yet nothing of them reached
    // the record.
    EXPECT_TRUE(upstest::record_unchanged(x.rec, before));
    // Two full blocks fit: the second is cut to the buffer and still decodes.
    EXPECT_EQ(x.parse(6, reply(kAlarms, Bytes(510, 0))), 0);
    // No identification was made, so no state is decoded. The word still turns from the sentinel
    // to 0, which shows that the reply was taken.
    EXPECT_EQ(x.rec.stAlarm.on_batt, 0);
}

TEST(EatonXcp, TwentyBlocksWithoutALastOneDecodeNothing) {
    Xcp x;
    ASSERT_TRUE(x.p.loaded());
    UPS_DATA_ST before = x.rec;
    Bytes r;
    // Numbers 1 to 20 in sequence, none with the last-block mark.
    for (int i = 1; i <= 20; ++i) {
        Bytes b = block(kAlarms, i, Bytes(2, 1));
        r.insert(r.end(), b.begin(), b.end());
    }
    // The result is 0 although the record stays as it was, so a caller cannot tell from it that
    // anything was decoded.
    EXPECT_EQ(x.parse(6, r), 0);
    Bytes b21 = block(kAlarms, 0x80 | 21, Bytes(2, 1));
    r.insert(r.end(), b21.begin(), b21.end());
    EXPECT_EQ(x.parse(6, r), 0);  // the 21st block is never looked at
    EXPECT_TRUE(upstest::record_unchanged(x.rec, before));
    // A type 6 reply passes and changes nothing.
    EXPECT_EQ(x.parse(6, block(6, 0x81, Bytes(8, 0x55))), 0);
    EXPECT_TRUE(upstest::record_unchanged(x.rec, before));
}

// Before any identification the maps are empty: a meter reply decodes nothing and
// maps the zeros the tables hold at load.
TEST(EatonXcp, MetersBeforeIdentification) {
    Xcp x;
    ASSERT_TRUE(x.p.loaded());
    // Non-zero data makes the test meaningful: the readings below are 0 because no map names a
    // meter, not because zeros were sent.
    ASSERT_EQ(x.parse(5, reply(kMeters, Bytes(16, 0x42))), 0);
    EXPECT_EQ(x.rec.stBattery.vol_f, 0);
    EXPECT_EQ(x.rec.stBattery.cur_f, 0);
    EXPECT_EQ(x.rec.stInput.vol_a, 0);
    EXPECT_EQ(x.rec.stInput.truepower_a, 0);
    EXPECT_EQ(x.rec.stOutput.load_a, 0);
    // The phase counts are constants written on each meter reply, whatever the tables hold.
    EXPECT_EQ(x.rec.stInput.num_line, 3);
    EXPECT_EQ(x.rec.stBypass.num_line, 3);
    EXPECT_EQ(x.rec.stBypass.cur_a, 0);
    ASSERT_EQ(x.parse(6, reply(kAlarms, Bytes(8, 1))), 0);
    // With no alarm set, each choice ends in its default: status 2, source 3, inverter running
    // because 169 is clear, rectifier running because input_bad is 0.
    EXPECT_EQ(x.rec.stBattery.status_f, 2);
    EXPECT_EQ(x.rec.stOutput.output_source, 3);
    EXPECT_EQ(x.rec.stSelf.inverter_run, 1);
    EXPECT_EQ(x.rec.stSelf.rectifier_run, 1);
    EXPECT_EQ(x.rec.stAlarm.on_batt, 0);
    EXPECT_EQ(x.rec.stAlarm.refc_fail, 0x5A5A5A5A);  // never written
    EXPECT_EQ(x.rec.stSelf.batt_charge, 0x5A5A5A5A);
}

TEST(EatonXcp, MeterFormats) {
    Xcp x;
    ASSERT_TRUE(x.p.loaded());
    Ident id;
    // 0x97 and 0xEF are the upper ends of the float and raw ranges, so meters 77 and 78 check the
    // borders. 0xF2 is fixed point with a shift of 2.
    id.meter_map = meter_map(92, {{32, kFloat}, {33, 0xF2}, {34, kFloat}, {35, 0}, {56, kFloat}, {77, 0x97}, {78, 0xEF}});
    id.alarm_map = kAllAlarms;
    x.identify(id);
    // Meter 35 is listed, but meter_data leaves its word out because its format is 0. If the
    // plug-in still consumed a word for it, meters 56, 77 and 78 would read their neighbours'
    // data.
    x.meters(id.meter_map, {{32, float_bits(-12.7f)},
                            {33, 1000},             // fixed point, 2 fraction bits: 250
                            {34, float_bits(54.9f)},  // 54
                            {35, 7200},             // absent: consumes nothing, reads 0
                            {36, 600},
                            {56, float_bits(-230.0f)},
                            {77, float_bits(1e20f)},
                            {78, 0xFFFFFFFFu}});
    // The magnitude 12.7 is cut to 12 and then scaled by 10. The sign survives only in the
    // separate float, since the table entry is 0.
    EXPECT_EQ(x.rec.stBattery.cur_f, 120);
    // 1000 shifted right by 2 is 250, stored times 10.
    EXPECT_EQ(x.rec.stBattery.vol_f, 2500);
    EXPECT_EQ(x.rec.stBattery.vol_remain, 54);
    // Proves that the 7200 was not taken: it would give 120 minutes.
    EXPECT_EQ(x.rec.stBattery.min_remain, 0);
    EXPECT_EQ(x.rec.stInput.vol_a, 0);                // negative float reading
    EXPECT_EQ(x.rec.stBattery.temp_f, INT32_MAX);     // huge reading, capped
    EXPECT_EQ(x.rec.stOutput.vol_a, INT32_MAX);       // raw word beyond the record's range
}

TEST(EatonXcp, MeterMapping) {
    Xcp x;
    ASSERT_TRUE(x.p.loaded());
    Ident id;
    // Without meter 26 the input factor has to be derived from meters 22 and 24.
    id.meter_map = meter_map(92, {{26, 0}});
    id.alarm_map = kAllAlarms;
    x.identify(id);
    x.meters(id.meter_map, {{35, 3660}, {34, 87}, {33, 410}, {77, 25}, {56, 200}, {57, 230}, {58, 231}, {18, 5},
                            {19, 10}, {20, 1}, {28, 50}, {22, 75}, {24, 100}, {21, 80}, {23, 100}, {27, 49},
                            {78, 230}, {79, 220}, {80, 0}, {65, 5}, {66, 4}, {67, 9}, {30, 51}, {53, 221},
                            {54, 222}, {55, 223}});
    const UPS_DATA_ST &r = x.rec;
    // 3660 / 60 = 61.
    EXPECT_EQ(r.stBattery.min_remain, 61);
    EXPECT_EQ(r.stBattery.vol_remain, 87);
    EXPECT_EQ(r.stBattery.vol_f, 4100);
    EXPECT_EQ(r.stBattery.temp_f, 25);
    EXPECT_EQ(r.stInput.vol_a, 2000);
    EXPECT_EQ(r.stInput.vol_c, 2310);
    EXPECT_EQ(r.stInput.cur_b, 100);
    EXPECT_EQ(r.stInput.freq_a, 500);
    EXPECT_EQ(r.stInput.freq_c, 500);
    // No input power factor measured: 75 / 100.
    EXPECT_EQ(r.stInput.truepower_a, 750);
    // 230 V * 10 A * 0.75 = 1725.
    EXPECT_EQ(r.stInput.truepower_b, 1725);
    EXPECT_EQ(r.stInput.truepower_c, 173);  // 231 x 0.75 = 173.25
    EXPECT_EQ(r.stOutput.freq_f, 490);
    EXPECT_EQ(r.stOutput.vol_b, 2200);
    EXPECT_EQ(r.stOutput.cur_c, 90);
    // No output powers reported: volts x amps x 80 / 100.
    EXPECT_EQ(r.stOutput.truepower_a, 920);
    EXPECT_EQ(r.stOutput.truepower_b, 704);
    EXPECT_EQ(r.stOutput.truepower_c, 0);
    // No loads reported: volts x amps x 100 / (30000 VA / 3).
    EXPECT_EQ(r.stOutput.load_a, 11);
    EXPECT_EQ(r.stOutput.load_b, 8);
    EXPECT_EQ(r.stOutput.load_c, 0);
    EXPECT_EQ(r.stBypass.freq_f, 510);
    EXPECT_EQ(r.stBypass.vol_c, 2230);
    // No alarm reply has arrived yet, so alarm 169 is clear and the bypass gets 0 although output
    // currents are present.
    EXPECT_EQ(r.stBypass.cur_a, 0);  // not on bypass
    EXPECT_EQ(r.stBypass.truepower_a, 0);

    // Reported powers and loads are taken as they are; a measured power factor is used.
    x.meters(id.meter_map, {{82, 900}, {83, 0}, {84, 0}, {47, 40}, {48, 0}, {49, 0}, {56, 200}, {18, 5},
                            {78, 230}, {65, 5}});
    // The computed value would be 230 * 5 * 1.0 = 1150, so 900 can only be the reported one.
    EXPECT_EQ(x.rec.stOutput.truepower_a, 900);
    EXPECT_EQ(x.rec.stOutput.truepower_b, 0);
    // The computed load would be 11 percent; a single reported phase switches all three to
    // reported values.
    EXPECT_EQ(x.rec.stOutput.load_a, 40);
    EXPECT_EQ(x.rec.stOutput.load_b, 0);
    // Meter 26 is absent from the map (reads 0), M24 is now 0: no input power.
    EXPECT_EQ(x.rec.stInput.truepower_a, 0);
}

TEST(EatonXcp, PowerFactorFromTheUps) {
    Xcp x;
    ASSERT_TRUE(x.p.loaded());
    Ident id;
    // Every meter is raw here. A float format would cut the factor 0.5 to 0, and the plug-in would
    // derive one instead.
    id.meter_map = meter_map(92);
    id.alarm_map = kAllAlarms;
    x.identify(id);
    // Raw format keeps the float's bits, so meter 26 is read as the factor 0.5.
    x.meters(id.meter_map, {{26, float_bits(0.5f)}, {22, 75}, {24, 100}, {21, 80}, {23, 100}, {56, 200}, {18, 5},
                            {78, 230}, {65, 5}});
    // 200 * 5 * 0.5 = 500. The factor derived from meters 22 and 24 would have given 750.
    EXPECT_EQ(x.rec.stInput.truepower_a, 500);
    EXPECT_EQ(x.rec.stOutput.truepower_a, 1150);  // output factor 1.0 when the input one was measured
}

// The computed input power factor is kept in the meter table: while meter 26 lies beyond
// a later, shorter map it stays in use.
TEST(EatonXcp, MetersBeyondTheMapKeepTheirValues) {
    Xcp x;
    ASSERT_TRUE(x.p.loaded());
    Ident id;
    id.meter_map = meter_map(92, {{26, 0}});
    id.alarm_map = kAllAlarms;
    x.identify(id);
    // Leaves three things behind for the second half: the computed factor 0.75 in entry 26, 200 V
    // in meter 56 and 410 in meter 33.
    x.meters(id.meter_map, {{22, 75}, {24, 100}, {56, 200}, {18, 5}, {33, 410}});
    EXPECT_EQ(x.rec.stInput.truepower_a, 750);
    EXPECT_EQ(x.rec.stBattery.vol_f, 4100);

    Ident shorter = id;
    // 26 entries cover meters 0 to 25, so meter 26 is the first one beyond the map.
    shorter.meter_map = meter_map(26);
    x.identify(shorter);
    // The new powers would give a factor of 0.5 and a result of 400, which makes the kept factor
    // visible.
    x.meters(shorter.meter_map, {{22, 50}, {24, 100}, {18, 4}});
    EXPECT_EQ(x.rec.stBattery.vol_f, 4100);        // meter 33 beyond the map
    EXPECT_EQ(x.rec.stInput.truepower_a, 600);     // 200 x 4 x 0.75, the kept factor
}

// A broken or cut identification reply leaves the maps of the last good one in force.
TEST(EatonXcp, InterruptedIdentificationKeepsTheMaps) {
    Ident good;
    // With format 0xF1, meter 33 is halved, which gives the readings below a value that depends on
    // this map.
    good.meter_map = meter_map(92, {{33, 0xF1}});
    good.alarm_map = kAllAlarms;
    Ident other;
    other.model = "OTHER";
    // Differs from the good map in two ways: four absent meters shift the words, and meter 33 is a
    // float. If any of it came into force, the last reading would change.
    other.meter_map = meter_map(40, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {33, kFloat}});
    other.alarm_map = Bytes(2, 0x01);
    Bytes other_data = id_data(other);
    // 30 bytes reach into the meter map, so the interruption comes after some of the new map has
    // arrived.
    Bytes head(other_data.begin(), other_data.begin() + 30), tail(other_data.begin() + 30, other_data.end());
    Bytes bad_tail = block(kId, 0x82, tail);
    // Inverting the check byte is certain to make it wrong.
    bad_tail.back() ^= 0xFF;
    const std::pair<const char *, Bytes> interruptions[] = {
        {"bad check sum in block 2", join({block(kId, 0x01, head), bad_tail})},
        {"last block missing", block(kId, 0x01, head)},
        {"second block cut", join({block(kId, 0x01, head), Bytes(bad_tail.begin(), bad_tail.begin() + 10)})},
        {"sequence gap", join({block(kId, 0x01, head), block(kId, 0x83, tail)})},
    };
    for (const auto &c : interruptions) {
        // A fresh copy for each case, so that each begins with the good maps and no history.
        Xcp x;
        ASSERT_TRUE(x.p.loaded());
        x.identify(good);
        x.meters(good.meter_map, {{33, 4000}});
        // 4000 halved is 2000, stored times 10.
        ASSERT_EQ(x.rec.stBattery.vol_f, 20000);
        UPS_DATA_ST before = x.rec;
        EXPECT_EQ(x.parse(4, c.second), 3) << c.first;
        EXPECT_TRUE(upstest::record_unchanged(x.rec, before)) << c.first;
        // A new reading is needed here: repeating the old one would also pass if the meters were
        // no longer decoded. 3000 halved and scaled gives 15000.
        x.meters(good.meter_map, {{33, 3000}});
        EXPECT_EQ(x.rec.stBattery.vol_f, 15000) << c.first;
        EXPECT_STREQ(x.rec.stIdent.model, "9355-30") << c.first;
    }
}

// One alarm at a time through a full map (the states need two blocks): each sets its word.
TEST(EatonXcp, AlarmMapping) {
    // The expected mapping is written out again here, so a number changed in the plug-in's own
    // lists makes the test fail.
    struct Row {
        std::vector<int> alarms;
        size_t word;
    };
#define ROW(member, ...) Row{{__VA_ARGS__}, offsetof(UPS_DATA_ST, member)}
    const Row rows[] = {
        ROW(stAlarm.batt_bad, 149, 191, 199, 247),
        ROW(stAlarm.on_batt, 168),
        ROW(stAlarm.low_batt, 56),
        ROW(stAlarm.depleted_batt, 126, 174),
        ROW(stAlarm.temp_bad, 20, 21, 24, 69, 73, 111, 177, 200, 201, 223, 264),
        ROW(stAlarm.input_bad, 6, 7, 8, 57, 59, 67, 90, 118, 308),
        ROW(stAlarm.output_bad, 58),
        ROW(stAlarm.output_overload, 25, 27, 50, 102, 103, 104, 159, 243),
        ROW(stAlarm.on_bypass, 13, 94, 169, 186, 312),
        ROW(stAlarm.bypass_bad, 3, 4, 5, 105, 119, 142),
        ROW(stAlarm.outoff_as_req, 189),
        ROW(stAlarm.upsoff_as_req, 92, 97),
        ROW(stAlarm.charger_fail, 22, 23, 30, 34, 64, 65, 66, 76, 77, 208),
        ROW(stAlarm.ups_output_off, 137),
        ROW(stSelf.output_switch, 137),
        ROW(stAlarm.ups_sys_off, 12, 170),
        ROW(stAlarm.fan_fail, 193),
        ROW(stAlarm.fuse_fail, 192),
        ROW(stAlarm.general_fault, 26, 28, 29, 37, 47, 49, 51, 54, 60, 62, 63, 68, 70, 71, 72, 74, 78, 89, 101, 114,
            115, 116, 120, 121, 125, 133, 135, 146, 194, 209, 224, 231, 241, 244),
        ROW(stAlarm.diag_test_fail, 53, 79, 80, 81, 82, 83, 84, 86, 87, 88, 136, 176, 219),
        ROW(stAlarm.comm_lost, 85, 211, 216, 240),
        ROW(stAlarm.await_power, 52, 184, 210),
        ROW(stAlarm.shut_pending, 206),
        ROW(stAlarm.shut_imminent, 55),
        ROW(stAlarm.test_in_prog, 256),
        ROW(stSelf.batt_float, 151),
        ROW(stSelf.batt_switch, 107),
        ROW(stSelf.input_switch, 106),
        ROW(stSelf.bypass_switch, 109),
    };
#undef ROW
    Xcp x;
    ASSERT_TRUE(x.p.loaded());
    Ident id;
    // One meter is enough, since this test sends no meter reply.
    id.meter_map = meter_map(1);
    id.alarm_map = kAllAlarms;
    x.identify(id);
    // Makes sure that the replies really need more than one block, so the joining is exercised
    // along with the mapping.
    ASSERT_GT(alarm_data(kAllAlarms, {}).size(), 255u);
    // Reads a record word by its offset, the same way in which the plug-in writes it.
    auto word = [&](size_t off) {
        int32_t v;
        memcpy(&v, reinterpret_cast<const uint8_t *>(&x.rec) + off, sizeof v);
        return v;
    };
    // Sets all words to 0 first. They still hold the sentinel, and the sums below need 0 or 1.
    x.alarms(kAllAlarms, {});
    for (const Row &r : rows) EXPECT_EQ(word(r.word), 0) << "offset " << r.word;
    for (const Row &r : rows)
        for (int a : r.alarms) {
            // The full map sends a state for every alarm, so this reply also clears the alarm of
            // the previous round.
            x.alarms(kAllAlarms, {a});
            EXPECT_EQ(word(r.word), 1) << "alarm " << a;
            int set = 0;
            // The sum over all rows finds an alarm that sets a foreign word as well as its own.
            for (const Row &other : rows) set += word(other.word);
            // Alarm 137 sets two words; every other alarm exactly one.
            EXPECT_EQ(set, a == 137 ? 2 : 1) << "alarm " << a;
        }
}

TEST(EatonXcp, StatusSourceAndRunFlags) {
    struct Case {
        // Alarms sent as active. The numbers after them are the expected battery status, output
        // source, rectifier flag and inverter flag, in that order.
        std::set<int> active;
        int status, source, rectifier, inverter;
    } cases[] = {
        {{}, 2, 3, 1, 1},
        {{126, 56, 149}, 4, 3, 1, 1},
        {{174}, 4, 3, 1, 1},
        {{56, 191}, 3, 3, 1, 1},
        {{247}, 1, 3, 1, 1},
        {{245, 168, 169}, 2, 3, 1, 0},
        {{168, 169}, 2, 5, 1, 0},
        {{169, 196}, 2, 4, 1, 0},
        {{196, 197}, 2, 7, 1, 1},
        {{197, 198}, 2, 6, 1, 1},
        {{198}, 2, 1, 1, 1},
        {{6}, 2, 3, 0, 1},
        {{6, 245}, 2, 3, 1, 1},
    };
    // One copy can serve all cases because the full map rewrites every state each time.
    Xcp x;
    ASSERT_TRUE(x.p.loaded());
    Ident id;
    id.meter_map = meter_map(1);
    id.alarm_map = kAllAlarms;
    x.identify(id);
    int n = 0;
    for (const Case &c : cases) {
        // The cases with several alarms check the order of the decisions. With 245, 168 and 169
        // set, the source is 3, while the inverter flag follows 169 alone and is 0.
        x.alarms(kAllAlarms, c.active);
        EXPECT_EQ(x.rec.stBattery.status_f, c.status) << "case " << n;
        EXPECT_EQ(x.rec.stOutput.output_source, c.source) << "case " << n;
        // Alarm 6 sets input_bad and so clears this flag, unless 245 is set too.
        EXPECT_EQ(x.rec.stSelf.rectifier_run, c.rectifier) << "case " << n;
        EXPECT_EQ(x.rec.stSelf.inverter_run, c.inverter) << "case " << n;
        EXPECT_EQ(x.rec.stSelf.ups_type, 0);
        ++n;
    }
}

// Only the alarms that the map names are updated; the others keep their states, also
// across a new identification.
TEST(EatonXcp, AlarmStatesOutsideTheMapAreKept) {
    Xcp x;
    ASSERT_TRUE(x.p.loaded());
    Ident id;
    id.meter_map = meter_map(92);
    // 22 bytes reach up to byte 21, which holds alarms 168 to 175; all others are outside the map.
    id.alarm_map = Bytes(22, 0);
    id.alarm_map[21] = 0x07;  // alarms 168, 169, 170
    x.identify(id);
    x.alarms(id.alarm_map, {168, 169, 170});
    EXPECT_EQ(x.rec.stAlarm.on_batt, 1);
    EXPECT_EQ(x.rec.stAlarm.on_bypass, 1);
    EXPECT_EQ(x.rec.stAlarm.ups_sys_off, 1);

    Ident narrower = id;
    // Bit 1 is gone, so alarm 169 no longer has a state byte and the reply shrinks to two bytes.
    narrower.alarm_map[21] = 0x05;  // 168 and 170 only, states 1 and 0
    x.identify(narrower);
    // Sends the states 1 and 0. If the plug-in counted 169 in, the 0 would go to it and 170 would
    // stay set.
    x.alarms(narrower.alarm_map, {168});
    EXPECT_EQ(x.rec.stAlarm.on_batt, 1);
    EXPECT_EQ(x.rec.stAlarm.ups_sys_off, 0);
    EXPECT_EQ(x.rec.stAlarm.on_bypass, 1);  // 169 kept
    // Follows the kept alarm 169, although the reply did not mention it.
    EXPECT_EQ(x.rec.stSelf.inverter_run, 0);

    // On bypass (169 kept set), the bypass takes the output currents and powers.
    x.meters(id.meter_map, {{65, 12}, {66, 13}, {67, 14}, {82, 2000}, {83, 2100}, {84, 2200}});
    // 12 A stored times 10.
    EXPECT_EQ(x.rec.stBypass.cur_a, 120);
    EXPECT_EQ(x.rec.stBypass.cur_c, 140);
    EXPECT_EQ(x.rec.stBypass.truepower_b, 2100);
    // 168 cleared, 169 still kept: still on bypass.
    x.alarms(narrower.alarm_map, {});
    x.meters(id.meter_map, {{65, 12}, {82, 2000}});
    EXPECT_EQ(x.rec.stBypass.cur_a, 120);
    // Through the wider map again: on battery alone leaves the bypass empty.
    x.identify(id);
    // The wider map names 169 again, so its state is sent as 0 and finally clears it.
    x.alarms(id.alarm_map, {168});
    x.meters(id.meter_map, {{65, 12}, {82, 2000}});
    // Of the alarms behind on_bypass, only 169 had been set, so the word returns to 0 with it.
    EXPECT_EQ(x.rec.stAlarm.on_bypass, 0);
    // The meters still report 12 A at the output, so the 0 comes from the cleared alarm and not
    // from the reading.
    EXPECT_EQ(x.rec.stBypass.cur_a, 0);
    EXPECT_EQ(x.rec.stBypass.truepower_a, 0);
}

// A single-block alarm reply with sequence byte 81 is taken and decoded.
TEST(EatonXcp, SingleBlockAlarmReply) {
    Xcp x;
    ASSERT_TRUE(x.p.loaded());
    Ident id;
    id.meter_map = meter_map(1);
    id.alarm_map = Bytes(8, 0);
    // Byte 7, bit 0 is 7 * 8 + 0 = 56, the only alarm in the map, so one state byte makes a
    // complete reply.
    id.alarm_map[7] = 0x01;  // alarm 56
    x.identify(id);
    ASSERT_EQ(x.parse(6, block(kAlarms, 0x81, Bytes{1})), 0);
    EXPECT_EQ(x.rec.stAlarm.low_batt, 1);
    // Status 3 belongs to alarm 56 when neither 126 nor 174 is set.
    EXPECT_EQ(x.rec.stBattery.status_f, 3);
}

}  // namespace
