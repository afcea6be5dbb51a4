/*
 * Builds the replies of the simulated unit from one static table of queries, which gives the reply
 * lengths, field positions and default texts. The constructor copies the defaults into a map by
 * key, the setters change texts, warning positions and faults, and answer() puts them together
 * anew on each call, so a change shows in the next reply. A reply is framed first, then filled,
 * and a fault is applied last to the finished bytes. Adding a query or field to the table also
 * makes it known to keys(), set() and set_fault().
 */
#include "upssim_replies.h"

#include <string.h>

namespace upssim {

namespace {

// pos counts from 0 at the opening '(', so a first field sits at 1. pos + width must stay below
// the reply's len, or the field would overwrite the closing CR: batt_block_vol ends at 43 + 4 = 47
// in a reply of 48. Keys must differ across queries too, since they share one map.
struct FieldDef {
    int pos, width;
    const char *key;
    const char *def;  // default text
    char pad;
};

// len counts the whole reply, with '(' and CR.
struct QueryDef {
    const char *query;
    int len;
    std::vector<FieldDef> fields;
};

// Field positions of the replies; values without a meaning to the poller are kept as
// plausible fillers so the replies look like a unit's.
const std::vector<QueryDef> &queries() {
    // Built on the first call and kept until the program ends, so pointers into it stay valid. QWS
    // lists no fields because answer() fills it from the warning string: 1 + 64 + 1 = 66 bytes.
    // Bytes between fields stay blank and separate them.
    static const std::vector<QueryDef> kQueries = {
        {"QMD", 48, {{1, 15, "model", "QN3-30K", '#'}, {17, 7, "rated_va", "30000", ' '}, {25, 3, "pf", "0.9", ' '},
                     {29, 3, "phases", "3/3", ' '}, {33, 3, "rated_in_vol", "380", ' '}, {37, 2, "rated_out_code", "22", ' '},
                     {40, 2, "batt_count", "32", ' '}, {43, 4, "batt_block_vol", "12.0", ' '}}},
        {"QWS", 66, {}},
        {"QMOD", 3, {{1, 1, "mode", "L", ' '}}},
        {"QRI", 22, {{1, 20, "rating", "220.0 045 240.0 50.0", ' '}}},
        {"Q3PV", 37, {{1, 5, "in_vol_a", "220.1", ' '}, {7, 5, "in_vol_b", "221.3", ' '},
                      {13, 5, "in_vol_c", "219.8", ' '}, {19, 17, "in_vol_ll", "381.2 382.0 380.5", ' '}}},
        {"Q3PC", 19, {{1, 5, "in_cur_a", "012.3", ' '}, {7, 5, "in_cur_b", "011.8", ' '},
                      {13, 5, "in_cur_c", "012.0", ' '}}},
        {"Q3OV", 37, {{1, 5, "out_vol_a", "230.0", ' '}, {7, 5, "out_vol_b", "229.8", ' '},
                      {13, 5, "out_vol_c", "230.2", ' '}, {19, 17, "out_vol_ll", "398.4 398.0 398.7", ' '}}},
        {"Q3OC", 19, {{1, 5, "out_cur_a", "010.5", ' '}, {7, 5, "out_cur_b", "010.2", ' '},
                      {13, 5, "out_cur_c", "010.9", ' '}}},
        {"Q3YV", 37, {{1, 5, "byp_vol_a", "220.0", ' '}, {7, 5, "byp_vol_b", "220.4", ' '},
                      {13, 5, "byp_vol_c", "219.6", ' '}, {19, 17, "byp_vol_ll", "381.0 381.6 380.9", ' '}}},
        {"QYF", 6, {{1, 4, "byp_freq", "50.0", ' '}}},
        {"Q3YC", 19, {{1, 5, "byp_cur_a", "000.0", ' '}, {7, 5, "byp_cur_b", "000.0", ' '},
                      {13, 5, "byp_cur_c", "000.0", ' '}}},
        {"Q3LD", 17, {{1, 5, "load_a", "035.0", ' '}, {7, 5, "load_b", "036.0", ' '}, {13, 3, "load_c", "034", ' '}}},
        {"QBV", 21, {{1, 5, "batt_vol", "435.6", ' '}, {7, 2, "batt_num", "32", ' '}, {10, 2, "batt_groups", "01", ' '},
                     {13, 3, "batt_capacity", "095", ' '}, {17, 3, "batt_minutes", "120", ' '}}},
        {"QTPR", 25, {{1, 5, "batt_temp", "025.5", ' '}, {7, 17, "temps", "026.0 027.0 028.0", ' '}}},
        {"QGS", 76, {{1, 5, "in_vol", "220.1", ' '}, {7, 4, "in_freq", "50.0", ' '}, {12, 5, "out_vol", "230.0", ' '},
                     {18, 4, "out_freq", "50.0", ' '}, {23, 5, "out_cur", "010.5", ' '}, {29, 3, "load", "035", ' '},
                     {33, 5, "pos_bus", "400.1", ' '}, {39, 5, "neg_bus", "400.3", ' '}, {45, 5, "batt_vol_pos", "217.8", ' '},
                     {51, 5, "batt_vol_neg", "217.8", ' '}, {57, 5, "max_temp", "035.0", ' '}}},
    };
    return kQueries;
}

// The match is exact and case-sensitive; an unknown or empty request gives null.
const QueryDef *find_query(const std::string &q) {
    for (const QueryDef &d : queries())
        if (q == d.query) return &d;
    return nullptr;
}

// Returns exactly width bytes, so that putting a field in never shifts the rest of the reply.
// QN3-30K in 15 places gets eight '#' in front; a text that is too long keeps its start, so
// 1234567 in 5 places becomes 12345.
std::string fit(const std::string &text, int width, char pad) {
    if (static_cast<int>(text.size()) >= width) return text.substr(0, static_cast<size_t>(width));
    return std::string(static_cast<size_t>(width) - text.size(), pad) + text;
}

}  // namespace

// Leaves *fault untouched when the name is unknown.
bool parse_fault(const std::string &name, Fault *fault) {
    static const std::map<std::string, Fault> kNames = {{"none", Fault::None},   {"silence", Fault::Silence},
                                                        {"short", Fault::Short}, {"long", Fault::Long},
                                                        {"badframe", Fault::BadFrame}};
    auto it = kNames.find(name);
    if (it == kNames.end()) return false;
    *fault = it->second;
    return true;
}

// Starts with the 64 warnings off and gives every key in the table a value, which lets answer()
// use at() without a missing key.
Qn3Unit::Qn3Unit() : warnings_(64, '0') {
    for (const QueryDef &q : queries())
        for (const FieldDef &f : q.fields) values_[f.key] = f.def;
}

// Changes existing keys only. The text is stored at full length and fitted to its field when a
// reply is built.
bool Qn3Unit::set(const std::string &key, const std::string &text) {
    auto it = values_.find(key);
    if (it == values_.end()) return false;
    it->second = text;
    return true;
}

// Position 1 is index 0 here. The string goes into the reply from byte 1, so position 8 ends up as
// reply byte 8.
bool Qn3Unit::set_warning(int pos, bool on) {
    if (pos < 1 || pos > 64) return false;
    warnings_[static_cast<size_t>(pos - 1)] = on ? '1' : '0';
    return true;
}

// The latest setting wins for a query: "*" with silence and then QGS with none silences all but
// QGS, while the reverse order silences QGS too.
bool Qn3Unit::set_fault(const std::string &query, Fault fault) {
    if (query == "*") {
        for (const QueryDef &q : queries()) faults_[q.query] = fault;
        return true;
    }
    if (!find_query(query)) return false;
    faults_[query] = fault;
    return true;
}

bool Qn3Unit::is_query(const std::string &request) const { return find_query(request) != nullptr; }

// The map keeps the keys sorted, so they come out in alphabetical order and not in the order of
// the table.
std::vector<std::string> Qn3Unit::keys() const {
    std::vector<std::string> out;
    for (const auto &kv : values_) out.push_back(kv.first);
    return out;
}

std::string Qn3Unit::answer(const std::string &request, bool *has_reply) const {
    *has_reply = false;
    const QueryDef *q = find_query(request);
    if (!q) return "";
    std::string r(static_cast<size_t>(q->len), ' ');
    r[0] = '(';
    r[r.size() - 1] = '\r';
    // Covers bytes 1..64 and leaves the CR at byte 65 alone.
    if (request == "QWS") r.replace(1, 64, warnings_);
    for (const FieldDef &f : q->fields)
        r.replace(static_cast<size_t>(f.pos), static_cast<size_t>(f.width), fit(values_.at(f.key), f.width, f.pad));

    auto fi = faults_.find(request);
    Fault fault = fi == faults_.end() ? Fault::None : fi->second;
    switch (fault) {
    case Fault::None: break;
    // Returns before has_reply is set, so the caller sees the same result as for an unknown
    // request.
    case Fault::Silence: return "";
    // Takes one byte from the middle, so '(' and CR stay and just the length is wrong: QGS shrinks
    // from 76 to 75.
    case Fault::Short: r.erase(r.size() / 2, 1); break;
    // Adds a blank before the CR, so the frame still ends properly but is one byte too long.
    case Fault::Long: r.insert(r.size() - 1, " "); break;
    // The length stays right and just the opening character is wrong.
    case Fault::BadFrame: r[0] = '#'; break;
    }
    *has_reply = true;
    return r;
}

}  // namespace upssim
