// The host's printout of the UPS record: values in the scale and unit the record defines,
// codes with their meaning, the host's settings apart from what the UPS reported, and the
// raw form unchanged.
#include "upshost_print.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ups_fields.h"

namespace {

// As the host sets a record up before the first poll: every word "not reported", texts
// empty, the manager block from the device's configuration.
UPS_DATA_ST fresh_record() {
    UPS_DATA_ST rec;
    memset(&rec, 0, sizeof rec);
    size_t count = 0;
    const UPS_FIELD_DESC_ST *fields = ups_fields_table(&count);
    const int32_t na = UPS_VALUE_NA;
    for (size_t i = 0; i < count; ++i)
        if (fields[i].eType == UPS_FIELD_I32) memcpy(reinterpret_cast<uint8_t *>(&rec) + fields[i].uiOffset, &na, 4);
    rec.stManager.up_load = 100;
    rec.stManager.up_temp = 400;
    rec.stManager.slot = 1;
    snprintf(rec.stManager.dev_name, sizeof rec.stManager.dev_name, "UPS1");
    return rec;
}

// Stores v in the numeric field block.name with the field's own width.
bool store(UPS_DATA_ST *rec, const char *block, const char *name, long v) {
    const UPS_FIELD_DESC_ST *f = ups_fields_find(block, name);
    if (!f) return false;
    uint8_t *p = reinterpret_cast<uint8_t *>(rec) + f->uiOffset;
    int32_t i32 = static_cast<int32_t>(v);
    uint16_t u16 = static_cast<uint16_t>(v);
    switch (f->eType) {
    case UPS_FIELD_I32: memcpy(p, &i32, sizeof i32); return true;
    case UPS_FIELD_U8: *p = static_cast<uint8_t>(v); return true;
    case UPS_FIELD_U16: memcpy(p, &u16, sizeof u16); return true;
    case UPS_FIELD_TEXT: break;
    }
    return false;
}

std::string value_text(const UPS_DATA_ST &rec, const char *block, const char *name) {
    const UPSHOST_FIELD_VIEW_ST *view = upshost_field_view_find(block, name);
    return view ? upshost_field_value_text(view, &rec) : "<no view>";
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Index of the first line that starts with `start` and ends with `end`, or -1.
int line_index(const std::vector<std::string> &lines, const std::string &start, const std::string &end = "") {
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (l.compare(0, start.size(), start) == 0 && l.size() >= start.size() + end.size() &&
            l.compare(l.size() - end.size(), end.size(), end) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// Scales, units and code meanings as the record defines them, one case per row.
TEST(UpsHostPrint, ValuesInTheRecordsScaleAndUnit) {
    struct Case {
        const char *block, *name;
        long stored;
        const char *shown;
    } cases[] = {
        {"input", "vol_a", 2287, "228.7 V"},
        {"input", "cur_b", 118, "11.8 A"},
        {"input", "freq_c", 500, "50.0 Hz"},
        {"input", "truepower_a", 1500, "1500 W"},
        {"input", "num_line", 3, "3"},
        {"output", "vol_c", 2302, "230.2 V"},
        {"output", "load_c", 101, "101 %"},
        {"bypass", "freq_f", 499, "49.9 Hz"},
        {"battery", "vol_f", 4350, "435.0 V"},
        {"battery", "cur_f", 0, "0.0 A"},
        {"battery", "temp_f", -50, "-5.0 °C"},
        {"battery", "temp_f", -5, "-0.5 °C"},
        {"battery", "min_remain", 120, "120 min"},
        {"battery", "sec_on_batt", 30, "30 s"},
        {"battery", "vol_remain", 95, "95 %"},
        // Ratings: whole volts, but frequencies in tenths; the single-phase rating in tenths.
        {"config", "input_vol", 380, "380 V"},
        {"config", "output_freq", 500, "50.0 Hz"},
        {"config", "rated_vol", 2200, "220.0 V"},
        {"config", "rated_freq", 600, "60.0 Hz"},
        {"config", "output_va", 30000, "30000 VA"},
        {"config", "low_batt_time", 5, "5 min"},
        {"battery", "status_f", 1, "1 (unknown)"},
        {"battery", "status_f", 2, "2 (normal)"},
        {"battery", "status_f", 3, "3 (low)"},
        {"battery", "status_f", 4, "4 (depleted)"},
        {"battery", "status_f", 9, "9 (unknown code)"},
        {"output", "output_source", 3, "3 (normal, on inverter)"},
        {"output", "output_source", 5, "5 (battery)"},
        {"output", "output_source", 10, "10 (output switched off)"},
        {"output", "output_source", 8, "8 (unknown code)"},
        {"config", "audible_status", 3, "3 (muted)"},
        {"config", "audible_status", 0, "0 (unknown code)"},
        {"alarm", "fan_fail", 1, "1 (active)"},
        {"alarm", "batt_bad", 0, "0 (not active)"},
        {"alarm", "upsoff", 2, "2 (unknown code)"},
        {"self", "inverter_run", 1, "1 (yes)"},
        {"self", "ups_type", 0, "0"},
        {"input", "vol_a", UPS_VALUE_NA, "NA"},
        {"alarm", "fan_fail", UPS_VALUE_NA, "NA"},
        {"input", "vol_a", INT32_MIN, "-214748364.8 V"},
        {"manager", "up_temp", 400, "40.0 °C"},
        {"manager", "up_load", 100, "100 %"},
        {"manager", "batt_vol", 12, "12 V"},
        {"manager", "slot", 65535, "65535"},
    };
    for (const Case &c : cases) {
        UPS_DATA_ST rec = fresh_record();
        ASSERT_TRUE(store(&rec, c.block, c.name, c.stored)) << c.block << "." << c.name;
        EXPECT_EQ(value_text(rec, c.block, c.name), c.shown) << c.block << "." << c.name << " = " << c.stored;
    }
}

TEST(UpsHostPrint, TextsQuotedEscapedAndBounded) {
    UPS_DATA_ST rec = fresh_record();
    EXPECT_EQ(value_text(rec, "ident", "model"), "NA");
    snprintf(rec.stIdent.model, sizeof rec.stIdent.model, "QN3-40K");
    EXPECT_EQ(value_text(rec, "ident", "model"), "\"QN3-40K\"");
    snprintf(rec.stIdent.model, sizeof rec.stIdent.model, "A\"b\r\x01");
    EXPECT_EQ(value_text(rec, "ident", "model"), "\"A\\\"b\\r\\x01\"");
    // A text that fills its array has no NUL: it ends at the array, not in the next field.
    memset(rec.stIdent.model, 'M', sizeof rec.stIdent.model);
    snprintf(rec.stIdent.soft_ver, sizeof rec.stIdent.soft_ver, "V1");
    EXPECT_EQ(value_text(rec, "ident", "model"), "\"" + std::string(sizeof rec.stIdent.model, 'M') + "\"");
}

// Every field of the record is shown exactly once, in record order, and the host's own
// fields are those the record says the host fills.
TEST(UpsHostPrint, EveryFieldHasOneView) {
    size_t nfields = 0, nviews = 0;
    const UPS_FIELD_DESC_ST *fields = ups_fields_table(&nfields);
    const UPSHOST_FIELD_VIEW_ST *views = upshost_field_views(&nviews);
    ASSERT_EQ(nviews, nfields);
    for (size_t i = 0; i < nfields; ++i) {
        EXPECT_STREQ(views[i].pcBlock, fields[i].pcBlock) << i;
        EXPECT_STREQ(views[i].pcName, fields[i].pcName) << i;
        EXPECT_NE(views[i].pcMeaning[0], '\0') << fields[i].pcName;
        if (views[i].pstCodes) {
            EXPECT_EQ(fields[i].eType, UPS_FIELD_I32) << fields[i].pcName;
        }
        bool host = strcmp(fields[i].pcBlock, "manager") == 0 || strcmp(fields[i].pcName, "upsOnTimestamp") == 0 ||
                    strcmp(fields[i].pcName, "upsOffTimestamp") == 0 ||
                    strncmp(fields[i].pcName, "output_power_", 13) == 0;
        EXPECT_EQ(views[i].bHost, host) << fields[i].pcBlock << "." << fields[i].pcName;
    }
}

TEST(UpsHostPrint, RecordTextKeepsTheHostSettingsApart) {
    UPS_DATA_ST initial = fresh_record();
    UPS_DATA_ST rec = initial;
    snprintf(rec.stIdent.model, sizeof rec.stIdent.model, "QN3-40K");
    rec.stInput.vol_a = 2287;
    rec.stBattery.status_f = 2;
    rec.stAlarm.fan_fail = 1;
    rec.stAlarm.batt_bad = 0;
    rec.stManager.batt_num = 32;  // as the three-phase query set reports it

    std::vector<std::string> lines = lines_of(upshost_record_text(&rec, &initial));
    int vol = line_index(lines, "    input.vol_a ", " 228.7 V");
    int status = line_index(lines, "    battery.status_f ", " 2 (normal)");
    int fan = line_index(lines, "    alarm.fan_fail ", " 1 (active)");
    int host = line_index(lines, "device settings held by the host");
    int name = line_index(lines, "    manager.dev_name ", " \"UPS1\"");
    int batt_num = line_index(lines, "    manager.batt_num ", " 32");
    int up_temp = line_index(lines, "    manager.up_temp ", " 40.0 °C");
    ASSERT_GE(vol, 0);
    ASSERT_GE(status, 0);
    ASSERT_GE(fan, 0);
    ASSERT_GE(host, 0);
    EXPECT_GT(host, fan);
    EXPECT_GT(name, host);
    EXPECT_GT(batt_num, host);
    EXPECT_GT(up_temp, host);
    // The plug-in's write over a host setting is told; a setting left as it was is not.
    ASSERT_GE(batt_num, 0);
    ASSERT_LT(static_cast<size_t>(batt_num) + 1, lines.size());
    EXPECT_EQ(lines[batt_num + 1], std::string(30, ' ') +
                                       "(written by the plug-in from the UPS's replies; the host had set 0)");
    ASSERT_GE(up_temp, 0);
    EXPECT_EQ(lines[up_temp + 1].find("(written by the plug-in"), std::string::npos) << lines[up_temp + 1];
    for (size_t i = 0; i < lines.size(); ++i) {
        bool manager = lines[i].find("manager.") != std::string::npos;
        if (manager) {
            EXPECT_GT(static_cast<int>(i), host) << lines[i];
        }
        EXPECT_LE(lines[i].size(), 110u) << lines[i];
    }
    // What the UPS did not report is named under its block; the host's unset fields in
    // its own section.
    int input = line_index(lines, "  input:");
    int input_na = line_index(lines, "    not reported (NA): line_bads,");
    EXPECT_GT(input_na, input);
    EXPECT_LT(input_na, host);
    EXPECT_EQ(line_index(lines, "    input.cur_a"), -1);
    int unset = line_index(lines, "    not set by this host: config.output_power_A,");
    EXPECT_GT(unset, host);
    EXPECT_EQ(line_index(lines, "    self.upsOnTimestamp"), -1);
    // A block with nothing reported still shows, with every field named.
    int bypass = line_index(lines, "  bypass:");
    ASSERT_GE(bypass, 0);
    EXPECT_EQ(line_index(lines, "    not reported (NA): freq_f, num_line, vol_a,"), bypass + 1);
}

TEST(UpsHostPrint, RawTextKeepsTheStoredIntegers) {
    UPS_DATA_ST rec = fresh_record();
    snprintf(rec.stIdent.model, sizeof rec.stIdent.model, "QN3-40K");
    rec.stInput.vol_a = 2287;
    rec.stBattery.temp_f = -50;
    rec.stManager.slot = 2;
    std::vector<std::string> lines = lines_of(upshost_record_raw_text(&rec));
    size_t count = 0;
    ups_fields_table(&count);
    ASSERT_EQ(lines.size(), count + 1);
    EXPECT_EQ(lines[0], "record:");
    for (const char *l : {"  ident.model = \"QN3-40K\"", "  ident.soft_ver = \"\"", "  input.vol_a = 2287",
                          "  battery.temp_f = -50", "  battery.cur_f = NA", "  manager.up_temp = 400",
                          "  manager.slot = 2", "  manager.dev_name = \"UPS1\""})
        EXPECT_NE(std::find(lines.begin(), lines.end(), l), lines.end()) << l;
}

}  // namespace
