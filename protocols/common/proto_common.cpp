/*
 * Turns a data point's parameter text, factor text and JSON metadata into plain values, falling
 * back to a default instead of raising an error.
 */
#include "proto_common.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

// Where long is 64 bits wide, a bare cast would turn 4294967296 into 0; this gives INT_MAX.
static int clamp_to_int(long v) {
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

void proto_parse_pair(const char *text, int *a, int *b) {
    *a = 0;
    *b = 0;
    if (!text)
        return;
    *a = clamp_to_int(strtol(text, nullptr, 10));
    const char *comma = strchr(text, ',');
    if (comma)
        *b = clamp_to_int(strtol(comma + 1, nullptr, 10));
}

double proto_parse_ratio(const char *text) {
    if (!text)
        return 1.0;
    // Text that does not start with a number gives 0, not 1.
    return strtod(text, nullptr);
}

nlohmann::json proto_meta_value(const nlohmann::json &meta, size_t index, const char *key) {
    if (!meta.is_array() || index >= meta.size())
        return nullptr;
    const nlohmann::json &element = meta[index];
    if (!element.is_object())
        return nullptr;
    const auto it = element.find(key);
    return it == element.end() ? nlohmann::json() : *it;
}
