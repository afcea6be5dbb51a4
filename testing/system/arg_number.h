// Whole-number arguments of the system check's command-line tools.
#ifndef QX_ARG_NUMBER_H
#define QX_ARG_NUMBER_H

#include <errno.h>
#include <stdlib.h>

// True, with *value set, when `text` is a decimal number in [low, high] and nothing else.
inline bool parse_number(const char *text, long low, long high, long *value) {
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high) return false;
    *value = v;
    return true;
}

#endif
