/* Helpers shared by every UPS plug-in: check sums, byte and text converters, and the
 * saturating conversions that keep hostile device fields from overflowing. They are
 * compiled into each plug-in and stay hidden there. */
#ifndef UPS_API_H
#define UPS_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Modbus RTU CRC-16 of len bytes. Bits 15..8 hold the byte sent first on the wire.
 * NULL data gives 0; len 0 gives 0xFFFF. */
uint16_t crc16_check(const uint8_t *data, uint8_t len);

/* Big-endian 16-bit words. The signed form maps 80 00 to UPS_VALUE_NA. */
uint16_t two_uint8_to_uint16(const uint8_t *p);
int32_t two_uint8_to_int16(const uint8_t *p);

/* Decimal field of at most 15 characters (leading blanks skipped, stops at the first
 * character that cannot continue the number). 0 for NULL, an empty text or no number. */
double str_2_float(const char *field, int width);
/* The same with an integer conversion ("220.5" gives 220), saturated to the int range. */
int str_2_int(const char *field, int width);

uint16_t sum_to_uint16(const uint8_t *data, int len);
uint32_t sum_to_uint32(const uint8_t *data, int len);

/* Upper-case hexadecimal digit of the low four bits of v. */
char hex_to_bcd(unsigned v);

/* Conversions of a scaled reading into a record word, never undefined for NaN, infinity
 * or huge values: the unsigned form gives 0 for negative readings and NaN and saturates at
 * INT32_MAX; the signed form keeps the sign, gives 0 for NaN and saturates at both ends.
 * The fraction is dropped. */
int32_t ups_double_to_unsigned_word(double v);
int32_t ups_double_to_signed_word(double v);
/* a * b saturated to the int32 range. */
int32_t ups_mul_sat(int32_t a, int32_t b);

#ifdef __cplusplus
}
#endif

#endif
