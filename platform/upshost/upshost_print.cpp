/*
 * Turns a decoded UPS record into text, either for reading, with units and meanings, or raw, as
 * the stored integers. The readable form is driven by a table of views, each tying a block and
 * field name to a meaning, a scale and perhaps a code list; the name is looked up in the field
 * table, which gives the offset, size and type for fetching the value. Views marked as host
 * settings go into a section of their own at the end. The raw form walks the field table directly
 * and needs no views. Nothing here changes the record.
 */
#include "upshost_print.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "ups_fields.h"

namespace {

// code_text searches these lists by value, so they may have gaps and need no order. A value that
// isn't listed is still printed, as an unknown code.
const UPSHOST_CODE_ST kBatteryStatus[] = {{1, "unknown"}, {2, "normal"}, {3, "low"}, {4, "depleted"}};
const UPSHOST_CODE_ST kOutputSource[] = {{1, "other"},   {2, "none"},    {3, "normal, on inverter"},
                                         {4, "bypass"},  {5, "battery"}, {6, "booster"},
                                         {7, "reducer"}, {10, "output switched off"}};
const UPSHOST_CODE_ST kAudible[] = {{1, "disabled"}, {2, "enabled"}, {3, "muted"}};
const UPSHOST_CODE_ST kAlarm[] = {{0, "not active"}, {1, "active"}};
const UPSHOST_CODE_ST kYesNo[] = {{0, "no"}, {1, "yes"}};

// Scale of a number as the record keeps it.
const bool kTenths = true;
const bool kWhole = false;

// The field name becomes plain text here, so the compiler can't check it against the record. A
// misspelt name finds no field, and the view is then listed as not reported for good.
#define VIEW(block, name, meaning, tenths, unit, host) \
    { block, #name, meaning, tenths, unit, nullptr, 0, host }
#define NUM(block, name, meaning, tenths, unit) VIEW(block, name, meaning, tenths, unit, false)
#define TEXT(block, name, meaning) VIEW(block, name, meaning, false, "", false)
// The entry count comes from sizeof, so codes must be the name of an array; a pointer would give a
// wrong count.
#define CODE(block, name, meaning, codes) \
    { block, #name, meaning, false, "", codes, sizeof codes / sizeof codes[0], false }
#define ALARM(name, meaning) CODE("alarm", name, meaning, kAlarm)
#define FLAG(name, meaning) CODE("self", name, meaning, kYesNo)
// The host mark, not the block, decides the section: config.output_power_A is printed among the
// host settings although the rest of its block stands under "ratings".
#define HOST_NUM(block, name, meaning, tenths, unit) VIEW(block, name, meaning, tenths, unit, true)
#define HOST_TEXT(block, name, meaning) VIEW(block, name, meaning, false, "", true)
// The three phases of one quantity: <prefix>_a, _b, _c.
#define PHASES(block, prefix, meaning, tenths, unit)                             \
    {block, #prefix "_a", meaning ", phase A", tenths, unit, nullptr, 0, false}, \
    {block, #prefix "_b", meaning ", phase B", tenths, unit, nullptr, 0, false}, \
    {block, #prefix "_c", meaning ", phase C", tenths, unit, nullptr, 0, false}

// Scales and units as the record keeps them: readings of the battery, input, output and
// bypass blocks in tenths; ratings in whole volts, but frequencies in tenths there too.
const UPSHOST_FIELD_VIEW_ST s_stViews[] = {
    TEXT("ident", manufacturer, "maker's name"),
    TEXT("ident", model, "model text"),
    TEXT("ident", soft_ver, "firmware version"),
    TEXT("ident", agent_soft_ver, "communication agent version"),
    TEXT("ident", ident_name, "name or serial number"),
    TEXT("ident", attached_dev, "attached devices"),
    CODE("battery", status_f, "battery status", kBatteryStatus),
    NUM("battery", sec_on_batt, "time on battery", kWhole, "s"),
    NUM("battery", min_remain, "run time left", kWhole, "min"),
    NUM("battery", vol_remain, "charge left", kWhole, "%"),
    NUM("battery", vol_f, "battery voltage", kTenths, "V"),
    NUM("battery", neg_vol_f, "negative string voltage", kTenths, "V"),
    NUM("battery", cur_f, "battery current", kTenths, "A"),
    NUM("battery", neg_cur_f, "negative string current", kTenths, "A"),
    NUM("battery", temp_f, "battery temperature", kTenths, "°C"),
    NUM("battery", runstate, "run state (the protocol's own number)", kWhole, ""),
    NUM("input", line_bads, "input line failures so far", kWhole, ""),
    NUM("input", num_line, "input phases", kWhole, ""),
    PHASES("input", vol, "voltage", kTenths, "V"),
    PHASES("input", cur, "current", kTenths, "A"),
    PHASES("input", freq, "frequency", kTenths, "Hz"),
    PHASES("input", truepower, "real power", kWhole, "W"),
    CODE("output", output_source, "output source", kOutputSource),
    NUM("output", freq_f, "frequency", kTenths, "Hz"),
    NUM("output", num_line, "output phases", kWhole, ""),
    PHASES("output", vol, "voltage", kTenths, "V"),
    PHASES("output", cur, "current", kTenths, "A"),
    PHASES("output", truepower, "real power", kWhole, "W"),
    PHASES("output", load, "load of rated", kWhole, "%"),
    NUM("bypass", freq_f, "frequency", kTenths, "Hz"),
    NUM("bypass", num_line, "bypass phases", kWhole, ""),
    PHASES("bypass", vol, "voltage", kTenths, "V"),
    PHASES("bypass", cur, "current", kTenths, "A"),
    PHASES("bypass", truepower, "real power", kWhole, "W"),
    NUM("config", input_vol, "rated input voltage", kWhole, "V"),
    NUM("config", input_freq, "rated input frequency", kTenths, "Hz"),
    NUM("config", output_vol, "rated output voltage", kWhole, "V"),
    NUM("config", output_freq, "rated output frequency", kTenths, "Hz"),
    NUM("config", output_va, "rated apparent power", kWhole, "VA"),
    NUM("config", output_power, "rated real power", kWhole, "W"),
    NUM("config", low_batt_time, "low battery signalled at run time left", kWhole, "min"),
    CODE("config", audible_status, "alarm sounder", kAudible),
    NUM("config", low_transfer_vol, "to battery below input voltage", kWhole, "V"),
    NUM("config", high_transfer_vol, "to battery above input voltage", kWhole, "V"),
    NUM("config", rated_vol, "rated voltage (single-phase rating)", kTenths, "V"),
    NUM("config", rated_cur, "rated current", kWhole, "A"),
    NUM("config", batt_vol, "rated battery voltage", kWhole, "V"),
    NUM("config", rated_freq, "rated frequency (single-phase rating)", kTenths, "Hz"),
    HOST_NUM("config", output_power_A, "rated real power, output phase A", kWhole, "W"),
    HOST_NUM("config", output_power_B, "rated real power, output phase B", kWhole, "W"),
    HOST_NUM("config", output_power_C, "rated real power, output phase C", kWhole, "W"),
    ALARM(batt_bad, "battery bad"),
    ALARM(on_batt, "on battery"),
    ALARM(low_batt, "battery low"),
    ALARM(depleted_batt, "battery depleted"),
    ALARM(temp_bad, "temperature out of range"),
    ALARM(input_bad, "input out of range"),
    ALARM(output_bad, "output out of range"),
    ALARM(output_overload, "output overload"),
    ALARM(on_bypass, "on bypass"),
    ALARM(bypass_bad, "bypass out of range"),
    ALARM(outoff_as_req, "output off as requested"),
    ALARM(upsoff_as_req, "UPS off as requested"),
    ALARM(charger_fail, "charger failure"),
    ALARM(ups_output_off, "UPS output off"),
    ALARM(ups_sys_off, "UPS system off"),
    ALARM(fan_fail, "fan failure"),
    ALARM(fuse_fail, "fuse failure"),
    ALARM(general_fault, "general fault"),
    ALARM(diag_test_fail, "self-test failed"),
    ALARM(comm_lost, "communication lost"),
    ALARM(await_power, "awaiting power"),
    ALARM(shut_pending, "shutdown pending"),
    ALARM(shut_imminent, "shutdown imminent"),
    ALARM(test_in_prog, "test in progress"),
    ALARM(refc_fail, "rectifier failure"),
    ALARM(inve_fail, "inverter failure"),
    ALARM(upsoff, "UPS off"),
    FLAG(rectifier_run, "rectifier running"),
    FLAG(inverter_run, "inverter running"),
    FLAG(batt_charge, "battery charging"),
    FLAG(batt_float, "battery on float charge"),
    FLAG(batt_switch, "battery breaker closed"),
    FLAG(input_switch, "input breaker closed"),
    FLAG(output_switch, "output breaker closed"),
    FLAG(bypass_switch, "bypass breaker closed"),
    NUM("self", ups_type, "kind of unit (protocol's number, 0 = not told)", kWhole, ""),
    HOST_TEXT("self", upsOnTimestamp, "last switch-on"),
    HOST_TEXT("self", upsOffTimestamp, "last switch-off"),
    HOST_NUM("manager", batt_num, "battery blocks per string", kWhole, ""),
    HOST_NUM("manager", batt_group_num, "battery strings", kWhole, ""),
    HOST_NUM("manager", batt_vol, "voltage of one battery block", kWhole, "V"),
    HOST_NUM("manager", up_load, "overload threshold", kWhole, "%"),
    HOST_NUM("manager", parallel_addr, "bus address of the unit", kWhole, ""),
    HOST_NUM("manager", is_nxl_bypass, "unit-kind switch of some register maps", kWhole, ""),
    HOST_NUM("manager", up_temp, "battery over-temperature threshold", kTenths, "°C"),
    HOST_TEXT("manager", batt_start, "batteries installed on"),
    HOST_TEXT("manager", batt_expire, "batteries expire on"),
    HOST_NUM("manager", dev_addr, "device address on its bus", kWhole, ""),
    HOST_TEXT("manager", dev_name, "device name"),
    HOST_NUM("manager", slot, "slot among the host's UPS devices", kWhole, ""),
};

// pcBlock must equal the block text of the views exactly, as they are matched by strcmp; pcTitle
// is only the printed heading.
struct Section {
    const char *pcBlock;
    const char *pcTitle;
};

// Printed in this order. "manager" is absent because all its views carry the host mark, and
// append_host_section prints those. A new block with device views needs an entry here, or its
// fields won't appear in the readable text.
const Section kDeviceSections[] = {
    {"ident", "identification"}, {"battery", "battery"}, {"input", "input"},  {"output", "output"},
    {"bypass", "bypass"},        {"config", "ratings"},  {"alarm", "alarms"}, {"self", "unit status"},
};

const int kIndent = 4;
// Column widths are counted in bytes, so a text with characters outside ASCII would fill its
// column with fewer visible ones.
const int kNameWidth = 26;
const int kMeaningWidth = 40;
const size_t kListWidth = 96;

// The bridge from a view to its place in the record. The result can be null, for a null view or a
// name the field table doesn't have, so callers test it before using the offset.
const UPS_FIELD_DESC_ST *field_of(const UPSHOST_FIELD_VIEW_ST *view) {
    return view ? ups_fields_find(view->pcBlock, view->pcName) : nullptr;
}

const uint8_t *bytes_of(const UPS_DATA_ST *rec, const UPS_FIELD_DESC_ST *field) {
    return reinterpret_cast<const uint8_t *>(rec) + field->uiOffset;
}

// Bounded by the field size, because a text that fills its field completely may have no
// terminator.
int text_length(const UPS_DATA_ST *rec, const UPS_FIELD_DESC_ST *field) {
    return static_cast<int>(strnlen(reinterpret_cast<const char *>(bytes_of(rec, field)), field->uiSize));
}

std::string quoted_text(const UPS_DATA_ST *rec, const UPS_FIELD_DESC_ST *field) {
    int n = text_length(rec, field);
    // The length is also passed as the limit, so a record text is never shortened with "...".
    return "\"" + upshost_escaped(bytes_of(rec, field), n, n) + "\"";
}

// Tenths in integer arithmetic, so that no reading is rounded and the most negative word
// has a magnitude too.
std::string number_text(long value, bool tenths, const char *unit) {
    char buf[48];
    if (tenths) {
        unsigned long magnitude =
            value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
        // The sign is written separately because the whole part alone would lose it: -5 has
        // magnitude 5, giving "-" and 0.5, so "-0.5". A stored 231 gives "23.1".
        snprintf(buf, sizeof buf, "%s%lu.%lu", value < 0 ? "-" : "", magnitude / 10, magnitude % 10);
    } else {
        snprintf(buf, sizeof buf, "%ld", value);
    }
    std::string out(buf);
    // Counts and plain numbers have an empty unit and get no trailing space.
    if (unit && unit[0]) {
        out += ' ';
        out += unit;
    }
    return out;
}

// Keeps the number beside its meaning, so nothing is lost for a code the list lacks: for the
// output source, 3 gives "3 (normal, on inverter)" and 9 gives "9 (unknown code)".
std::string code_text(long value, const UPSHOST_FIELD_VIEW_ST *view) {
    const char *meaning = "unknown code";
    for (size_t i = 0; i < view->uiCodeCount; ++i)
        if (view->pstCodes[i].iCode == value) meaning = view->pstCodes[i].pcText;
    char buf[32];
    snprintf(buf, sizeof buf, "%ld", value);
    return std::string(buf) + " (" + meaning + ")";
}

std::string padded(const std::string &text, int width) {
    // Text that fills or exceeds its column still gets one space, so two columns never run
    // together. The test also keeps the subtraction from going below zero. "alarm.batt_bad" has 14
    // bytes and gets 12 spaces at width 26.
    return text.size() >= static_cast<size_t>(width) ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string full_name(const UPSHOST_FIELD_VIEW_ST &view) { return std::string(view.pcBlock) + "." + view.pcName; }

// Returns the line without its newline; the callers add it.
std::string field_line(const UPSHOST_FIELD_VIEW_ST &view, const UPS_DATA_ST *rec) {
    return std::string(kIndent, ' ') + padded(full_name(view), kNameWidth) + padded(view.pcMeaning, kMeaningWidth) +
           upshost_field_value_text(&view, rec);
}

// "    <title> a, b, c" wrapped under itself.
void append_name_list(std::string *out, const std::string &title, const std::vector<std::string> &names) {
    // With no names the title is left out too, so a fully reported block has no "not reported"
    // line.
    if (names.empty()) return;
    std::string line = "    " + title;
    for (size_t i = 0; i < names.size(); ++i) {
        // The space and comma belong to the item, so the width test below counts them and a
        // wrapped line ends with its comma.
        std::string item = " " + names[i] + (i + 1 < names.size() ? "," : "");
        // Wrapping happens only between names. A name longer than the limit would stay whole on
        // its own line and exceed the 96 bytes.
        if (line.size() + item.size() > kListWidth) {
            *out += line + "\n";
            line = "      ";
        }
        line += item;
    }
    *out += line + "\n";
}

// Compares the stored bytes over the full field size, which works for texts and numbers alike
// without knowing the type.
bool same_bytes(const UPS_DATA_ST *a, const UPS_DATA_ST *b, const UPS_FIELD_DESC_ST *field) {
    return memcmp(bytes_of(a, field), bytes_of(b, field), field->uiSize) == 0;
}

// One pass over the views sorts the block's fields into printed lines and names without a value.
// The names follow the lines as one compact list, which keeps the many NA fields of a simple UPS
// from hiding its readings.
void append_device_section(std::string *out, const Section &section, const UPS_DATA_ST *rec) {
    std::vector<std::string> missing;
    std::string lines;
    for (const UPSHOST_FIELD_VIEW_ST &view : s_stViews) {
        // Host settings are skipped even when their block matches, since they would otherwise look
        // like readings from the device.
        if (view.bHost || strcmp(view.pcBlock, section.pcBlock) != 0) continue;
        if (upshost_field_is_set(&view, rec))
            lines += field_line(view, rec) + "\n";
        else
            missing.push_back(view.pcName);
    }
    *out += "  " + std::string(section.pcTitle) + ":\n" + lines;
    append_name_list(out, "not reported (NA):", missing);
}

// Lists the fields marked as host settings from all blocks, and those without a value by full
// name, because here the block isn't clear from the heading. A null initial record only suppresses
// the notes on changed values.
void append_host_section(std::string *out, const UPS_DATA_ST *rec, const UPS_DATA_ST *initial) {
    std::vector<std::string> unset;
    *out += "device settings held by the host (its configuration of the device, not reported by the UPS):\n";
    for (const UPSHOST_FIELD_VIEW_ST &view : s_stViews) {
        if (!view.bHost) continue;
        if (!upshost_field_is_set(&view, rec)) {
            unset.push_back(full_name(view));
            continue;
        }
        *out += field_line(view, rec) + "\n";
        const UPS_FIELD_DESC_ST *field = field_of(&view);
        // A difference from the starting copy means that polling changed the field. The note is
        // indented by 4 + 26 = 30 columns, to where the meanings start, and gives the old value; a
        // text that was empty then reads NA.
        if (initial && field && !same_bytes(rec, initial, field))
            *out += std::string(kIndent + kNameWidth, ' ') +
                    "(written by the plug-in from the UPS's replies; the host had set " +
                    upshost_field_value_text(&view, initial) + ")\n";
    }
    append_name_list(out, "not set by this host:", unset);
}

}  // namespace

// Hands out the static table itself, so the caller must not free it. count may be null if the size
// isn't wanted.
const UPSHOST_FIELD_VIEW_ST *upshost_field_views(size_t *count) {
    if (count) *count = sizeof s_stViews / sizeof s_stViews[0];
    return s_stViews;
}

// Searches from the start and returns a pointer into the static table, or null when an argument is
// null or no view has that block and name.
const UPSHOST_FIELD_VIEW_ST *upshost_field_view_find(const char *block, const char *name) {
    if (!block || !name) return nullptr;
    for (const UPSHOST_FIELD_VIEW_ST &v : s_stViews)
        if (strcmp(v.pcBlock, block) == 0 && strcmp(v.pcName, name) == 0) return &v;
    return nullptr;
}

// What counts as a value depends on the stored type: a text must not be empty and an I32 must
// differ from the NA marker. Other number types have no marker and always count as set, so a 0 in
// them is printed as 0. An unknown field or a null record counts as not set.
bool upshost_field_is_set(const UPSHOST_FIELD_VIEW_ST *view, const UPS_DATA_ST *rec) {
    const UPS_FIELD_DESC_ST *field = field_of(view);
    if (!field || !rec) return false;
    if (field->eType == UPS_FIELD_TEXT) return text_length(rec, field) > 0;
    return !(field->eType == UPS_FIELD_I32 && ups_fields_get_number(rec, field) == UPS_VALUE_NA);
}

std::string upshost_field_value_text(const UPSHOST_FIELD_VIEW_ST *view, const UPS_DATA_ST *rec) {
    const UPS_FIELD_DESC_ST *field = field_of(view);
    if (!field || !rec) return "?";
    // Must come before the number is formatted; otherwise the marker would be printed as a huge
    // reading or as an unknown code.
    if (!upshost_field_is_set(view, rec)) return "NA";
    if (field->eType == UPS_FIELD_TEXT) return quoted_text(rec, field);
    long value = ups_fields_get_number(rec, field);
    // A code list takes precedence over scale and unit, which the CODE views leave at whole and
    // empty.
    if (view->pstCodes) return code_text(value, view);
    return number_text(value, view->bTenths, view->pcUnit);
}

// The device sections come first, in table order, then the host settings. rec is expected to be
// valid, while initial may be null.
std::string upshost_record_text(const UPS_DATA_ST *rec, const UPS_DATA_ST *initial) {
    std::string out = "the decoded record: what the UPS reported, block by block (field, meaning, value):\n";
    for (const Section &section : kDeviceSections) append_device_section(&out, section, rec);
    append_host_section(&out, rec, initial);
    return out;
}

// Walks the field table instead of the views, so fields without a view appear too. Numbers are
// left unscaled: a voltage shown as 23.1 V in the readable form is 231 here.
std::string upshost_record_raw_text(const UPS_DATA_ST *rec) {
    size_t count = 0;
    const UPS_FIELD_DESC_ST *fields = ups_fields_table(&count);
    std::string out = "record:\n";
    for (size_t i = 0; i < count; ++i) {
        const UPS_FIELD_DESC_ST &f = fields[i];
        out += std::string("  ") + f.pcBlock + "." + f.pcName + " = ";
        if (f.eType == UPS_FIELD_TEXT) {
            // An empty text appears as a pair of quotes here, whereas the readable form calls it
            // NA.
            out += quoted_text(rec, &f) + "\n";
            continue;
        }
        long v = ups_fields_get_number(rec, &f);
        char buf[32];
        // The type is tested as well, because only an I32 uses this value as a marker.
        if (f.eType == UPS_FIELD_I32 && v == UPS_VALUE_NA)
            snprintf(buf, sizeof buf, "NA");
        else
            snprintf(buf, sizeof buf, "%ld", v);
        out += std::string(buf) + "\n";
    }
    return out;
}

// Makes raw bytes printable on one line. max limits the input bytes, not the output characters,
// which can be four times as many. With a length of 0 or less, data isn't touched, so it may be
// null.
std::string upshost_escaped(const uint8_t *data, int len, int max) {
    std::string out;
    for (int i = 0; i < len && i < max; ++i) {
        uint8_t b = data[i];
        if (b == '\r')
            out += "\\r";
        else if (b == '\n')
            out += "\\n";
        else if (b == '"' || b == '\\') {
            // Quotes and backslashes get a backslash in front, so the closing quote added by the
            // callers stays recognisable and a real backslash can't be taken for the start of an
            // escape.
            out += '\\';
            out += static_cast<char>(b);
        } else if (b >= 32 && b < 127)
            out += static_cast<char>(b);
        else {
            char tmp[8];
            // Always two hex digits, so a byte of 7 becomes \x07. Bytes from 127 up take this way
            // too, so an accented letter in UTF-8 appears as two escapes.
            snprintf(tmp, sizeof tmp, "\\x%02x", b);
            out += tmp;
        }
    }
    // The dots show that input was left out; at exactly max bytes nothing is missing and none are
    // added.
    if (len > max) out += "...";
    return out;
}
