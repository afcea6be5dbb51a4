// Alarm and status words decoded from bits and bytes of a binary reply by a table: each
// rule sets one record word to 1 when any (or all) of its conditions hold, else 0. A
// condition on a byte that the reply does not have is false.
#ifndef BITRULES_H
#define BITRULES_H

#include <stddef.h>
#include <stdint.h>

#include "ups_data.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum BIT_COND_KIND {
    BIT_ANY_SET = 1, /* (byte & arg) != 0 */
    BIT_ALL_CLEAR,   /* (byte & arg) == 0 */
    BYTE_NOT_ZERO,   /* byte != 0 */
    BYTE_ABOVE,      /* byte > arg */
    BYTE_AT_LEAST,   /* byte >= arg */
    BYTE_EQUALS,     /* byte == arg */
} BIT_COND_KIND;

typedef struct BIT_COND_ST {
    uint8_t uKind; /* BIT_COND_KIND; 0 ends the list */
    uint8_t uArg;
    uint16_t uByte; /* reply byte */
} BIT_COND_ST;

#define BIT_RULE_MAX_CONDS 12

typedef struct BIT_RULE_ST {
    size_t uOffset; /* offsetof in UPS_DATA_ST of the word to set */
    uint8_t uAll;   /* 1: all conditions must hold; 0: any one */
    BIT_COND_ST astCond[BIT_RULE_MAX_CONDS];
} BIT_RULE_ST;

// Applies every rule to the reply of len bytes.
void bitrules_apply(const uint8_t *reply, size_t len, const BIT_RULE_ST *rules, size_t n, UPS_DATA_ST *rec);
// Writes UPS_VALUE_NA into the words at the given offsets.
void bitrules_set_na(UPS_DATA_ST *rec, const size_t *offsets, size_t n);
// The record word at a byte offset.
int32_t *bitrules_word(UPS_DATA_ST *rec, size_t offset);

#ifdef __cplusplus
}
#endif

#endif
