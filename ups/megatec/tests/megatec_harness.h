// Test harness of the Megatec family's plug-ins: framed replies, the poll-map and framing
// checks of the family. Loading, exactly-sized replies and sentinel records come from the
// shared UPS plug-in loader.
#ifndef MEGATEC_HARNESS_H
#define MEGATEC_HARNESS_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "ups_data.h"
#include "ups_plugin_loader.h"

// What one plug-in of the family must answer; each plug-in's test defines it.
struct MEGATEC_EXPECT_ST {
    const char *pcPath;
    int iCategory;
    const char *pcVendorCn;
    const char *pcVendorEn;
    int iIdentity;
    const char *pcModelCn;
    const char *pcModelEn;
    int iLastIndex;  // N of the poll cycle (the cycle wraps to 1)
    bool bCtrl;      // Megatec control commands with "C\r" as cancel-shutdown
};
extern const MEGATEC_EXPECT_ST g_stMegatecExpect;

using MegatecPlugin = upstest::PluginApi;
using upstest::kSentinelWord;

// Loaded once per process; a failure to load fails the calling test.
MegatecPlugin &megatec_plugin();

#define MEGATEC_PLUGIN(p)                \
    MegatecPlugin &p = megatec_plugin(); \
    ASSERT_NE(p.handle, nullptr) << "plug-in not loaded"

struct MegatecField {
    int pos;
    std::string text;
};

// A framed reply: `lead` first, CR last, `fill` between, fields placed at their positions.
std::vector<uint8_t> megatec_reply(int len, char lead, const std::vector<MegatecField> &fields = {}, char fill = ' ');

// Hands the reply over in an exactly-sized heap buffer (the address sanitizer then catches
// any read past it) and returns the parse result.
int megatec_parse(int idx, const std::vector<uint8_t> &reply, UPS_DATA_ST *rec);

// One query of a plug-in's poll map as the tests know it.
struct MegatecQuery {
    int idx;
    const char *request;
    int len;
    char lead;
    std::vector<int> blanks;
};

// A framed reply to q: blanks at their positions, fields placed, `fill` elsewhere.
std::vector<uint8_t> megatec_framed_reply(const MegatecQuery &q, const std::vector<MegatecField> &fields = {},
                                          char fill = '0');

// Requests and reply lengths of every index from -1 to 10: those of `queries`, none else.
void megatec_expect_poll_map(const std::vector<MegatecQuery> &queries);

// Every framing fault of every query (length, first byte, CR, each blank) is rejected
// without writing a byte of the record; the good reply is taken. `parse` hands a reply over.
typedef int (*MegatecParseFn)(int idx, const std::vector<uint8_t> &reply, UPS_DATA_ST *rec);
void megatec_expect_framing_checked(const std::vector<MegatecQuery> &queries, MegatecParseFn parse);

#endif
