// Value converters of the platform: the functions that turn a column text of the SQL
// database into the number or text of a record field. The device-table readers resolve
// them from the process that loads them; this stand-in gives tests and hosts a working
// set with the same names and calling forms.
//
// Numbers: a column text is a decimal number with optional blanks around it ("23.5",
// "-4", " 7 "). The numeric converters multiply it by the scale, round half away from
// zero and clamp the result to the range of their result type. A null, empty or
// non-numeric text (also "nan", "inf" or trailing garbage) gives 0, except where a
// function says otherwise.
// Texts: copies are always cut to the destination with a terminating NUL.
#ifndef QX_DBCONV_H
#define QX_DBCONV_H

#include <stdint.h>

#define DBCONV_EXPORT __attribute__((visibility("default")))

// Result of db_common_status_va and common_atoi for a text that is not a number.
#define DBCONV_VALUE_NA (-9999)

#ifdef __cplusplus
extern "C" {
#endif

DBCONV_EXPORT int db_common_data_va(const char *text, int scale);
DBCONV_EXPORT int16_t db_common_data_va_int16(const char *text, int scale);
DBCONV_EXPORT uint16_t db_common_data_va_uint16(const char *text, int scale);
DBCONV_EXPORT int32_t db_common_data_va_int32(const char *text, int scale);
DBCONV_EXPORT uint32_t db_common_data_va_uint32(const char *text, int scale);

// Floating-point forms: text x scale as a float; _to_int rounds that to a whole number;
// _ex divides by the scale instead (a scale below 1 counts as 1).
DBCONV_EXPORT float db_common_data_va_float(const char *text, int scale);
DBCONV_EXPORT float db_common_data_va_float_to_int(const char *text, int scale);
DBCONV_EXPORT float db_common_data_va_float_ex(const char *text, int scale);

// An alarm or status word: the number rounded to an int; DBCONV_VALUE_NA when the text
// is not a number (the device did not report it).
DBCONV_EXPORT int db_common_status_va(const char *text);

// The leading integer of the text as atoi reads it, clamped to int; 0 for no digits.
DBCONV_EXPORT int db_if_common_atoi(const char *text);

// Copies text into dest of `size` bytes (cut to size - 1 bytes plus NUL). Returns the
// number of bytes copied, -1 for a null destination or a size below 1.
DBCONV_EXPORT int db_if_common_cp_specific_string(char *dest, const char *text, int size);

// Copies the whole text with its NUL into dest: the caller guarantees that it fits.
// Returns the number of bytes copied, -1 for a null destination.
DBCONV_EXPORT int db_if_common_cp_string(char *dest, const char *text);

// The number truncated toward zero, clamped to int; DBCONV_VALUE_NA when not a number.
DBCONV_EXPORT int common_atoi(const char *text);
// The number times mul, rounded, clamped to int; DBCONV_VALUE_NA when not a number.
DBCONV_EXPORT int common_atoi_mul(const char *text, int mul);
// The number as a float; DBCONV_VALUE_NA when not a number.
DBCONV_EXPORT float common_atof(const char *text);

// dividend / divisor rounded to the nearest integer, halves away from zero, clamped to
// int. A divisor of 0 gives 0 (callers must not pass one).
DBCONV_EXPORT int int32_round_div(int dividend, int divisor);

#ifdef __cplusplus
}
#endif

#endif
