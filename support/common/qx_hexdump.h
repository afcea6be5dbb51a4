// The frame dump of the debug output: 16 bytes a line, "[%4.4d]" offset, " %2.2x" per
// byte, and beside it the printable characters. Callers log each line in their own
// module; some show only the hex part.
#ifndef QX_HEXDUMP_H
#define QX_HEXDUMP_H

#include <stdint.h>
#include <stdio.h>

enum {
    QX_HEXDUMP_LINE_BYTES = 16,
    QX_HEXDUMP_HEX_SIZE = 64,   // "[" + any int + "]" + 16 x " xx" + NUL
    QX_HEXDUMP_TEXT_SIZE = QX_HEXDUMP_LINE_BYTES + 1
};

// Formats the line of `data` (`len` bytes) that starts at `off`: `hex` gets the offset
// and the bytes, padded with blanks to a full line when `pad` is set; `text` gets each
// byte as itself when printable, else a blank. Returns the number of bytes in the line.
static inline int qx_hexdump_line(const uint8_t *data, int len, int off, int pad,
                                  char hex[QX_HEXDUMP_HEX_SIZE], char text[QX_HEXDUMP_TEXT_SIZE]) {
    int n = len - off;
    if (n < 0) n = 0;
    if (n > QX_HEXDUMP_LINE_BYTES) n = QX_HEXDUMP_LINE_BYTES;
    int h = snprintf(hex, QX_HEXDUMP_HEX_SIZE, "[%4.4d]", off);
    for (int i = 0; i < QX_HEXDUMP_LINE_BYTES && h < QX_HEXDUMP_HEX_SIZE; ++i) {
        if (i < n)
            h += snprintf(hex + h, (size_t)(QX_HEXDUMP_HEX_SIZE - h), " %2.2x", data[off + i]);
        else if (pad)
            h += snprintf(hex + h, (size_t)(QX_HEXDUMP_HEX_SIZE - h), "   ");
    }
    for (int i = 0; i < n; ++i) {
        uint8_t c = data[off + i];
        text[i] = (c >= 0x20 && c <= 0x7e) ? (char)c : ' ';
    }
    text[n] = '\0';
    return n;
}

// Steps through the hex lines of a stored value's dump: every full line, then the rest,
// or an empty line when the data ends on a line boundary. `*off` starts at 0; returns 1
// with the next line in `hex`, 0 once the dump is complete.
static inline int qx_hexdump_next_hex(const uint8_t *data, int len, int *off, char hex[QX_HEXDUMP_HEX_SIZE]) {
    if (len < 0) len = 0;
    if (*off > len) return 0;
    if (*off == len) {
        hex[0] = '\0';
        *off = len + 1;
        return 1;
    }
    char text[QX_HEXDUMP_TEXT_SIZE];
    int n = qx_hexdump_line(data, len, *off, 0, hex, text);
    *off = n == QX_HEXDUMP_LINE_BYTES ? *off + n : len + 1;
    return 1;
}

#endif
