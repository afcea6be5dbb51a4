// The query table of the Megatec single-letter protocol bases: each query is a short
// request ended by CR and answered by a reply of fixed length with a known first byte,
// CR last and blanks at fixed positions. One checker frames every reply before its
// decoder reads a byte of it. Also the decoders of the I and F replies that the
// three-phase and single-phase bases share.
#ifndef MEGATEC_QUERY_H
#define MEGATEC_QUERY_H

#include <stddef.h>
#include <stdint.h>

#include "ups_data.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MEGATEC_REJECTED 3

/* Decodes a reply that has passed the checks of its query; returns 0 or MEGATEC_REJECTED. */
typedef int (*MEGATEC_DECODE_FN)(const uint8_t *rx, int len, UPS_DATA_ST *rec);

typedef struct MEGATEC_QUERY_ST {
    const char *pcRequest; /* request text, CR included */
    int iReplyLen;         /* exact length of a good reply */
    char cLead;            /* first byte of a good reply */
    const int *piBlank;    /* positions that must hold blanks (checked before decoding) */
    size_t uiBlanks;
    MEGATEC_DECODE_FN decode;
} MEGATEC_QUERY_ST;

/* Writes the request of q into buf; its length, or 0 when q is NULL or buf too small. */
int megatec_query_request(const MEGATEC_QUERY_ST *q, uint8_t *buf, int size);
/* Checks length, first byte, closing CR and blanks of a reply to q, then decodes it.
 * 0 when taken; MEGATEC_REJECTED (nothing written) for a NULL query or a bad reply. */
int megatec_query_parse(const MEGATEC_QUERY_ST *q, const uint8_t *rx, int len, UPS_DATA_ST *rec);

/* Blanks of the Q1 status reply (7 positions). */
extern const int g_aiMegatecQ1Blanks[7];

/* I (39 bytes): manufacturer 1-15, model 17-26, firmware 28-37, blanks kept. */
int megatec_decode_ident(const uint8_t *rx, int len, UPS_DATA_ST *rec);
/* F (22 bytes), the ratings every model of the family reports: input and output voltage
 * from the rated voltage at 1 (whole volts), input and output frequency from 17 (0.1 Hz);
 * the ratings the reply lacks are marked not reported. */
int megatec_decode_f_ratings(const uint8_t *rx, int len, UPS_DATA_ST *rec);

#ifdef __cplusplus
}
#endif

#endif
