/*
 * Evaluates table rules against a binary reply and stores each verdict as 1 or 0 in a record word
 * found by byte offset. The offsets are not checked, so a table must hold only offsets of int32_t
 * members.
 */
#include "bitrules.h"

namespace {

bool bitrules_holds(const uint8_t *reply, size_t len, const BIT_COND_ST &c) {
    if (c.uByte >= len) return false;
    const uint8_t b = reply[c.uByte];
    switch (c.uKind) {
    case BIT_ANY_SET:
        return (b & c.uArg) != 0;
    case BIT_ALL_CLEAR:
        return (b & c.uArg) == 0;
    case BYTE_NOT_ZERO:
        return b != 0;
    case BYTE_ABOVE:
        return b > c.uArg;
    case BYTE_AT_LEAST:
        return b >= c.uArg;
    case BYTE_EQUALS:
        return b == c.uArg;
    default:
        return false;
    }
}

bool bitrules_rule_holds(const uint8_t *reply, size_t len, const BIT_RULE_ST &r) {
    bool any = false;
    for (const BIT_COND_ST &c : r.astCond) {
        // Kind 0 ends the list early; a rule that fills all twelve conditions needs no end mark.
        if (c.uKind == 0) break;
        const bool h = bitrules_holds(reply, len, c);
        if (r.uAll && !h) return false;
        any = any || h;
    }
    // An empty list gives false even with uAll set, because no condition was seen to hold.
    return any;
}

}  // namespace

extern "C" {

int32_t *bitrules_word(UPS_DATA_ST *rec, size_t offset) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(rec) + offset);
}

void bitrules_apply(const uint8_t *reply, size_t len, const BIT_RULE_ST *rules, size_t n, UPS_DATA_ST *rec) {
    for (size_t i = 0; i < n; ++i) *bitrules_word(rec, rules[i].uOffset) = bitrules_rule_holds(reply, len, rules[i]) ? 1 : 0;
}

void bitrules_set_na(UPS_DATA_ST *rec, const size_t *offsets, size_t n) {
    for (size_t i = 0; i < n; ++i) *bitrules_word(rec, offsets[i]) = UPS_VALUE_NA;
}

}  // extern "C"
