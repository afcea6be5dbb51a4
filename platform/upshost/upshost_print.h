// What the polling host prints: device bytes escaped, and the UPS record for a person to
// read (each field with its meaning and its value in physical units, codes with their
// meaning, the host's own settings apart from what the UPS reported) or raw, as the
// stored integers, for engineers.
#ifndef UPSHOST_PRINT_H
#define UPSHOST_PRINT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "ups_data.h"

typedef struct UPSHOST_CODE_ST {
    int32_t iCode;
    const char *pcText;
} UPSHOST_CODE_ST;

// How one field of the record is shown. The field itself (offset, size, type) is the
// entry of ups_fields with the same block and name.
typedef struct UPSHOST_FIELD_VIEW_ST {
    const char *pcBlock;
    const char *pcName;
    const char *pcMeaning;
    bool bTenths;                // the record keeps tenths of the unit
    const char *pcUnit;          // "" for counts, codes and texts
    const UPSHOST_CODE_ST *pstCodes;  // meanings of a code field, or NULL
    size_t uiCodeCount;
    bool bHost;                  // filled by the host, never reported by the UPS
} UPSHOST_FIELD_VIEW_ST;

// Every shown field, in record order; *count receives the number of entries.
const UPSHOST_FIELD_VIEW_ST *upshost_field_views(size_t *count);
// The view of "block.name", or NULL.
const UPSHOST_FIELD_VIEW_ST *upshost_field_view_find(const char *block, const char *name);

// False for a word that reads "not reported" (UPS_VALUE_NA) and for an empty text.
bool upshost_field_is_set(const UPSHOST_FIELD_VIEW_ST *view, const UPS_DATA_ST *rec);
// The value as a person reads it: "228.7 V", "2 (normal)", "9 (unknown code)", a text in
// quotes, "NA" when not set.
std::string upshost_field_value_text(const UPSHOST_FIELD_VIEW_ST *view, const UPS_DATA_ST *rec);

// The whole record: what the UPS reported, block by block, with the fields it did not
// report named per block; then the host's settings. `initial` is the record as the host
// set it up before the first poll: a host setting that the plug-in overwrote from the
// UPS's replies is marked as such.
std::string upshost_record_text(const UPS_DATA_ST *rec, const UPS_DATA_ST *initial);
// Every field as "  block.name = <stored integer>", NA or a quoted text.
std::string upshost_record_raw_text(const UPS_DATA_ST *rec);

// Bytes shown on a terminal: printable ASCII as is, CR and LF as \r and \n, quote and
// backslash escaped, anything else as \xNN; at most `max` bytes, then "...".
std::string upshost_escaped(const uint8_t *data, int len, int max = 96);

#endif
