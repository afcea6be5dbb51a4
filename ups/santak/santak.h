// Santak ASCII protocols: a two-letter query ended by CR, a reply of fixed-position fields.
// Positions count from the "(" of the long reply form; a reply is copied into a cleared
// work buffer first, so every field read stays inside it whatever the reply's form.
#ifndef SANTAK_H
#define SANTAK_H

#include <stddef.h>
#include <stdint.h>

#include "ups_api.h"
#include "ups_data.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SANTAK_WORK_SIZE 128

typedef struct SANTAK_WORK_ST {
    char acText[SANTAK_WORK_SIZE]; /* NUL after the copied reply, always */
} SANTAK_WORK_ST;

// Copies len reply bytes to position `at` of a cleared work buffer. False when they do not fit.
int santak_work_load(SANTAK_WORK_ST *w, const uint8_t *rx, int len, int at);

// The request text into buf; 0 when it does not fit.
int santak_write_request(const char *text, uint8_t *buf, int size);

// Field of `width` characters at pos, as a decimal number or an integer.
double santak_f(const SANTAK_WORK_ST *w, int pos, int width);
int32_t santak_i(const SANTAK_WORK_ST *w, int pos, int width);
// Field x factor as a record word: unsigned (negative readings become 0) or signed.
int32_t santak_scaled(const SANTAK_WORK_ST *w, int pos, int width, double factor);
int32_t santak_scaled_signed(const SANTAK_WORK_ST *w, int pos, int width, double factor);
// 1 when the character at pos is "1".
int32_t santak_flag(const SANTAK_WORK_ST *w, int pos);

// Maker and model texts, fixed ratings (220 V, 50.0 Hz, the others 0), the phase counts
// of the input, output and bypass blocks, the unit-status words that the protocol does
// not carry (0) and the alarm words it does not report (NA).
void santak_fill_fixed(UPS_DATA_ST *rec, const char *model, int32_t num_line);

#ifdef __cplusplus
}
#endif

#endif
