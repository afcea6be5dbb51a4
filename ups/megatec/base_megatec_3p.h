// The three-phase variant of the Megatec protocol: Q1, I and F plus the group queries
// G1, G2, G3 and GF ("!" replies). Keeps one buffer: the last framed G2 reply, which the
// G3 decoder reads. It is shared by every device the loaded plug-in serves, so calls for
// different devices must not overlap.
#ifndef BASE_MEGATEC_3P_H
#define BASE_MEGATEC_3P_H

#include <stdint.h>

#include "ups_data.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Poll cycle: 1 G1, 2 G2, 3 G3, 4 GF, 5 I, 6 Q1, then 1 again; index 8 (F) is answered
 * when asked for but not part of the cycle. */
#define MEGATEC_3P_LAST_INDEX 6
#define MEGATEC_3P_WRAP_INDEX 1
#define MEGATEC_3P_G2_LEN 28

/* Request of poll index idx into buf; its length, or 0 for an index without a request or
 * a buffer too small for it. */
int megatec_3p_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *manager);
/* Exact reply length of poll index idx; 0 for an index without a request. */
int megatec_3p_expect_recv_len(int idx);
/* Checks and decodes the reply to poll index idx: 0 taken, 3 rejected (the record is
 * left as it was; a G2 reply that is framed but lacks its blanks is still saved). */
int megatec_3p_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec);

#ifdef __cplusplus
}
#endif

#endif
