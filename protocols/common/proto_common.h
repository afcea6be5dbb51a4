// Helpers compiled into every protocol plug-in (hidden there).
#ifndef QX_PROTO_COMMON_H
#define QX_PROTO_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "proto_records.h"

// Error line of a missing record or a failed call.
#define PROTO_FAILED_FMT "failed! ret = 0x%x"

// True when the memory-database integer under key is 1.
bool proto_debug_on(const char *key);

// Logs len bytes at DEBUG under the given module name, 16 bytes a line: "[offset]",
// " xx" per byte (blanks for the missing columns of the last line), then the printable
// characters (others as blanks).
void proto_hex_dump(const char *module, size_t module_len, const uint8_t *buf, int len);

// The two decimal integers "a,b" of a point's parameter text: a from the start, b after the
// first comma (0 when there is no comma or no text).
void proto_parse_pair(const char *text, int *a, int *b);

// A point's factor text as a decimal number; a point without a factor text scales by 1.
double proto_parse_ratio(const char *text);

// The value of key in element index of a point's metadata array; null when the element or
// the key is missing (or the metadata is not an array of objects).
nlohmann::json proto_meta_value(const nlohmann::json &meta, size_t index, const char *key);

#endif
