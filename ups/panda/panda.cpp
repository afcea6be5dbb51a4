/*
 * Builds the two text requests and turns the replies into fields of the caller's record.
 * panda_parse_recv bounds the reply, then passes it to the status parser here or to the data
 * parser its caller supplies; that parser uses panda_apply_keys with its model's key table.
 * Nothing is kept here between calls, but the record itself carries state: when a status key is
 * absent, the status parser decides from the alarm words already in it.
 */
#include "panda.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ups_api.h"
#include "ups_plugin.h"

namespace {

// Characters taken after a data key. A shorter number may be followed by a blank or other text, at
// which strtod stops.
const size_t kDataValueLen = 6;

// Position just after the first occurrence of key, or NULL.
const char *panda_after_key(const PANDA_TEXT_ST *t, const char *key) {
    const size_t n = strlen(key);
    // memmem because the text is bounded by uLen and need not end in a NUL.
    const char *hit = static_cast<const char *>(memmem(t->pcText, t->uLen, key, n));
    return hit ? hit + n : nullptr;
}

// A status key's value: 1 when the character after it is "1", 0 for any other character or
// none. False when the key is missing.
bool panda_status_key(const PANDA_TEXT_ST *t, const char *key, int32_t *value) {
    const char *after = panda_after_key(t, key);
    if (!after) return false;
    const char *end = t->pcText + t->uLen;
    *value = after < end && *after == '1' ? 1 : 0;
    return true;
}

// The offset must be that of an int32_t field, since the word is written through this pointer.
int32_t *panda_word(UPS_DATA_ST *rec, size_t offset) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(rec) + offset);
}

// Unsigned and signed differ for readings below zero: -1.0 becomes 0 or -10. An unlisted value of
// how is handled as the integer part.
int32_t panda_store(double v, PANDA_STORE how) {
    switch (how) {
    case PANDA_X10_UNSIGNED:
        return ups_double_to_unsigned_word(v * 10);
    case PANDA_X10_SIGNED:
        return ups_double_to_signed_word(v * 10);
    case PANDA_INT_PART:
    default:
        return ups_double_to_signed_word(v);
    }
}

int panda_parse_rs(const PANDA_TEXT_ST *t, UPS_DATA_ST *rec) {
    UPS_ALARM_ST *a = &rec->stAlarm;
    int32_t v = 0;
    if (panda_status_key(t, "SOK", &v)) a->general_fault = v;
    if (panda_status_key(t, "SBM", &v)) a->on_batt = v;
    if (panda_status_key(t, "SUF", &v)) a->input_bad = v;
    if (panda_status_key(t, "SBL", &v)) {
        a->low_batt = v;
        rec->stBattery.status_f = v ? 3 : 2;
    } else {
        // Without SBL the earlier low_batt decides. The test is for exactly 1, so a field holding
        // UPS_VALUE_NA gives 2, not 3.
        rec->stBattery.status_f = a->low_batt == 1 ? 3 : 2;
    }
    if (panda_status_key(t, "SBP", &v)) a->on_bypass = v;
    // Must follow the key reads above. Bypass outranks battery: "SBM1SBP1" gives 4, "SBM1SBP0"
    // gives 5, neither gives 3.
    rec->stOutput.output_source = a->on_bypass == 1 ? 4 : a->on_batt == 1 ? 5 : 3;
    rec->stSelf.batt_charge = a->on_batt == 1 ? 1 : 0;
    return UPS_PARSE_OK;
}

}  // namespace

extern "C" {

int panda_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *) {
    const char *req = idx == 1 ? "RS\r" : idx == 2 ? "RD\r" : nullptr;
    if (!req || size < 3) return 0;
    memcpy(buf, req, 3);
    return 3;
}

int panda_expect_recv_len(int) { return 0; }

int panda_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec, PANDA_RD_PARSER rd) {
    const char *text = reinterpret_cast<const char *>(rx);
    const PANDA_TEXT_ST t = {text, strnlen(text, static_cast<size_t>(len))};
    if (idx == 1) return panda_parse_rs(&t, rec);
    if (idx == 2) return rd(&t, rec);
    return UPS_PARSE_REJECTED;
}

int panda_data_key(const PANDA_TEXT_ST *t, const char *key, double *value) {
    const char *after = panda_after_key(t, key);
    if (!after) return 0;
    size_t left = t->uLen - static_cast<size_t>(after - t->pcText);
    // The spare zero byte ends the copy for strtod. Near the end of the reply fewer characters are
    // copied: "DVOA2" yields 2. A key with no number behind it yields 0 and still counts as found.
    char num[kDataValueLen + 1] = {0};
    memcpy(num, after, left < kDataValueLen ? left : kDataValueLen);
    *value = strtod(num, nullptr);
    return 1;
}

void panda_apply_keys(const PANDA_TEXT_ST *t, const PANDA_KEY_MAP_ST *map, size_t n, UPS_DATA_ST *rec) {
    for (size_t i = 0; i < n; ++i) {
        double v = 0;
        if (panda_data_key(t, map[i].pcKey, &v)) *panda_word(rec, map[i].uOffset) = panda_store(v, map[i].eStore);
    }
}

void panda_fill_identity(UPS_DATA_ST *rec) {
    snprintf(rec->stIdent.manufacturer, sizeof rec->stIdent.manufacturer, "%s", "Panda");
    snprintf(rec->stIdent.model, sizeof rec->stIdent.model, "%s", "3G3C");
}

}  // extern "C"
