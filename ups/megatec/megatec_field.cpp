/*
 * Reads and converts fields at fixed places in a framed reply, with no state of its own. The
 * number readers pass through megatec_clip_width, and the x10 pair builds on megatec_field_f. The
 * flag, blank and text helpers index the reply directly, so their positions must already be known
 * to fit.
 */
#include "megatec_field.h"

#include <string.h>

#include "ups_api.h"

extern "C" {

int megatec_clip_width(int len, int pos, int width) {
    // With len 22 the CR is at 21, so pos 17 leaves room for 4 characters: width 4 stays 4, width
    // 9 becomes 4.
    int room = (len - 1) - pos;
    if (pos < 0 || room <= 0 || width <= 0) return 0;
    return width < room ? width : room;
}

double megatec_field_f(const uint8_t *rx, int len, int pos, int width) {
    int w = megatec_clip_width(len, pos, width);
    return w ? str_2_float(reinterpret_cast<const char *>(rx) + pos, w) : 0.0;
}

int megatec_field_i(const uint8_t *rx, int len, int pos, int width) {
    int w = megatec_clip_width(len, pos, width);
    return w ? str_2_int(reinterpret_cast<const char *>(rx) + pos, w) : 0;
}

int32_t megatec_x10_unsigned(const uint8_t *rx, int len, int pos, int width) {
    return ups_double_to_unsigned_word(megatec_field_f(rx, len, pos, width) * 10.0);
}

int32_t megatec_x10_signed(const uint8_t *rx, int len, int pos, int width) {
    return ups_double_to_signed_word(megatec_field_f(rx, len, pos, width) * 10.0);
}

int32_t megatec_flag(const uint8_t *rx, int pos) { return rx[pos] == '1' ? 1 : 0; }

int megatec_blanks_at(const uint8_t *rx, const int *positions, size_t n) {
    for (size_t i = 0; i < n && positions[i] >= 0; ++i)
        if (rx[positions[i]] != ' ') return 0;
    return 1;
}

int32_t *megatec_word_at(UPS_DATA_ST *rec, size_t offset) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<uint8_t *>(rec) + offset);
}

void megatec_copy_text(char *dst, size_t size, const uint8_t *rx, int first, int last) {
    if (size == 0) return;
    size_t n = last >= first ? static_cast<size_t>(last - first + 1) : 0;
    // A text too long for the field is cut, which leaves one byte for the NUL.
    if (n > size - 1) n = size - 1;
    memcpy(dst, rx + first, n);
    dst[n] = '\0';
}

}  // extern "C"
