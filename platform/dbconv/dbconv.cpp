/*
 * Turns column texts into numbers and bounded or plain string copies. Most numeric converters pass
 * through parse_number, which accepts a text only as a whole, then scale, round or truncate in
 * double and clamp before the cast to the result type. db_if_common_atoi differs by reading just
 * the leading digits. No state is kept between calls.
 */
#include "dbconv.h"

#include <ctype.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The decimal number of the whole text (blanks around it allowed).
bool parse_number(const char *text, double *out) {
    if (!text) return false;
    while (isspace((unsigned char)*text)) ++text;
    if (!*text) return false;
    char *end = nullptr;
    double v = strtod(text, &end);
    // No digits leaves end at text. The finite check refuses "nan" and "inf", and also numbers too
    // large for a double.
    if (end == text || !isfinite(v)) return false;
    while (isspace((unsigned char)*end)) ++end;
    // Anything left after the blanks makes the whole text invalid, so "12abc" is not read as 12.
    if (*end) return false;
    *out = v;
    return true;
}

double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// text x scale, rounded and clamped to [lo, hi]; 0 for a text that is not a number.
double scaled(const char *text, int scale, double lo, double hi) {
    double v = 0;
    if (!parse_number(text, &v)) return 0;
    // Rounding comes before clamping, and clamping before the callers' casts, since an
    // out-of-range cast is undefined. "23.5" at scale 10 gives 235; "-2.5" at scale 1 rounds to
    // -3, which an unsigned range lifts to 0.
    return clamp(round(v * (double)scale), lo, hi);
}

}  // namespace

extern "C" {

int db_common_data_va(const char *text, int scale) { return (int)scaled(text, scale, INT_MIN, INT_MAX); }

int16_t db_common_data_va_int16(const char *text, int scale) {
    return (int16_t)scaled(text, scale, INT16_MIN, INT16_MAX);
}

uint16_t db_common_data_va_uint16(const char *text, int scale) { return (uint16_t)scaled(text, scale, 0, UINT16_MAX); }

int32_t db_common_data_va_int32(const char *text, int scale) {
    return (int32_t)scaled(text, scale, INT32_MIN, INT32_MAX);
}

uint32_t db_common_data_va_uint32(const char *text, int scale) {
    return (uint32_t)scaled(text, scale, 0, UINT32_MAX);
}

float db_common_data_va_float(const char *text, int scale) {
    double v = 0;
    if (!parse_number(text, &v)) return 0;
    // A product beyond the float range becomes the largest finite float, not infinity.
    return (float)clamp(v * (double)scale, -FLT_MAX, FLT_MAX);
}

float db_common_data_va_float_to_int(const char *text, int scale) {
    double v = 0;
    if (!parse_number(text, &v)) return 0;
    return (float)clamp(round(v * (double)scale), -FLT_MAX, FLT_MAX);
}

float db_common_data_va_float_ex(const char *text, int scale) {
    double v = 0;
    if (!parse_number(text, &v)) return 0;
    // Scales of 0 and below count as 1, which also prevents division by zero.
    return (float)clamp(v / (double)(scale < 1 ? 1 : scale), -FLT_MAX, FLT_MAX);
}

int db_common_status_va(const char *text) {
    double v = 0;
    if (!parse_number(text, &v)) return DBCONV_VALUE_NA;
    return (int)clamp(round(v), INT_MIN, INT_MAX);
}

int db_if_common_atoi(const char *text) {
    if (!text) return 0;
    // strtol saturates on overflow, and the checks below narrow the result where long is wider
    // than int.
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

int db_if_common_cp_specific_string(char *dest, const char *text, int size) {
    if (!dest || size < 1) return -1;
    // The search stops at size - 1, so a longer text is never scanned to its end.
    size_t n = text ? strnlen(text, (size_t)size - 1) : 0;
    if (n) memcpy(dest, text, n);
    dest[n] = '\0';
    return (int)n;
}

int db_if_common_cp_string(char *dest, const char *text) {
    if (!dest) return -1;
    size_t n = text ? strlen(text) : 0;
    if (n) memcpy(dest, text, n);
    dest[n] = '\0';
    return (int)n;
}

int common_atoi(const char *text) {
    double v = 0;
    if (!parse_number(text, &v)) return DBCONV_VALUE_NA;
    return (int)clamp(trunc(v), INT_MIN, INT_MAX);
}

int common_atoi_mul(const char *text, int mul) {
    double v = 0;
    if (!parse_number(text, &v)) return DBCONV_VALUE_NA;
    return (int)clamp(round(v * (double)mul), INT_MIN, INT_MAX);
}

float common_atof(const char *text) {
    double v = 0;
    if (!parse_number(text, &v)) return (float)DBCONV_VALUE_NA;
    return (float)clamp(v, -FLT_MAX, FLT_MAX);
}

int int32_round_div(int dividend, int divisor) {
    if (divisor == 0) return 0;
    // The wider type lets INT_MIN be negated without overflow.
    long long n = dividend, d = divisor;
    if (d < 0) {
        n = -n;
        d = -d;
    }
    // Adding half the divisor to a non-negative dividend rounds halves up; negative ones are
    // mirrored so that halves go away from zero. 235 / 10 is 240 / 10 = 24, and -235 / 10 gives
    // -24.
    long long q = n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
    // INT_MIN / -1 is one above INT_MAX and needs this clamp.
    return (int)(q > INT_MAX ? INT_MAX : (q < INT_MIN ? INT_MIN : q));
}

}  // extern "C"
