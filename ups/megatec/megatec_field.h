// Fixed-position fields of the Megatec family's ASCII replies, shared by its protocol
// bases. A reply is checked for its length and framing first; the readers then clip every
// field to the bytes before the closing CR, so no field read can leave the reply.
#ifndef MEGATEC_FIELD_H
#define MEGATEC_FIELD_H

#include <stddef.h>
#include <stdint.h>

#include "ups_data.h"

#ifdef __cplusplus
extern "C" {
#endif

// Width of the field of `width` characters at pos, clipped before the CR at len - 1.
int megatec_clip_width(int len, int pos, int width);
// The field read as a decimal number (str_2_float) or an integer (str_2_int); 0 when the
// field lies wholly at or past the CR.
double megatec_field_f(const uint8_t *rx, int len, int pos, int width);
int megatec_field_i(const uint8_t *rx, int len, int pos, int width);
// Field x 10 as a record word: unsigned (negative readings become 0) or signed.
int32_t megatec_x10_unsigned(const uint8_t *rx, int len, int pos, int width);
int32_t megatec_x10_signed(const uint8_t *rx, int len, int pos, int width);
// 1 when byte pos is the character '1', else 0. pos must lie inside the checked reply.
int32_t megatec_flag(const uint8_t *rx, int pos);
// True when every listed position holds a blank; the list ends at the first negative
// entry or after n entries. Positions must lie inside the checked reply.
int megatec_blanks_at(const uint8_t *rx, const int *positions, size_t n);
// The record word at a byte offset (offsetof into UPS_DATA_ST).
int32_t *megatec_word_at(UPS_DATA_ST *rec, size_t offset);
// Copies the reply bytes first..last into a text field of `size` bytes, NUL-terminated.
void megatec_copy_text(char *dst, size_t size, const uint8_t *rx, int first, int last);

#ifdef __cplusplus
}
#endif

#endif
