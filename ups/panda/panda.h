// Panda keyword protocol: "RS\r" (status) and "RD\r" (data). Replies are text in which a
// four-letter data key is followed by a six-character number and a three-letter status key
// by one character. A reply is read up to its first NUL and never past its length.
#ifndef PANDA_H
#define PANDA_H

#include <stddef.h>
#include <stdint.h>

#include "ups_data.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PANDA_TEXT_ST {
    const char *pcText;
    size_t uLen;
} PANDA_TEXT_ST;

// How a data key's number is stored.
typedef enum PANDA_STORE {
    PANDA_X10_UNSIGNED, /* x 10, a negative reading stores 0 */
    PANDA_X10_SIGNED,   /* x 10, sign kept */
    PANDA_INT_PART,     /* the integer part */
} PANDA_STORE;

typedef struct PANDA_KEY_MAP_ST {
    const char *pcKey;  /* four letters */
    size_t uOffset;     /* offsetof in UPS_DATA_ST */
    PANDA_STORE eStore;
} PANDA_KEY_MAP_ST;

typedef int (*PANDA_RD_PARSER)(const PANDA_TEXT_ST *t, UPS_DATA_ST *rec);

int panda_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *manager);
int panda_expect_recv_len(int idx);
// Index 1 goes to the shared RS parser, index 2 to the model's RD parser; others are rejected.
int panda_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec, PANDA_RD_PARSER rd);

// The number after the first occurrence of a data key; false when the key is missing.
int panda_data_key(const PANDA_TEXT_ST *t, const char *key, double *value);
// Stores every key of the map that the reply carries; a missing key leaves its field.
void panda_apply_keys(const PANDA_TEXT_ST *t, const PANDA_KEY_MAP_ST *map, size_t n, UPS_DATA_ST *rec);
// The identity texts that both models write after an RD reply.
void panda_fill_identity(UPS_DATA_ST *rec);

#ifdef __cplusplus
}
#endif

#endif
