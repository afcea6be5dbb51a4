// The three-phase ASCII query set of the QN3/3 line: fifteen queries answered by
// fixed-length replies "(...\r" with fields at fixed positions.
#ifndef BASE_MEGATEC_QN3P_H
#define BASE_MEGATEC_QN3P_H

#include <stdint.h>

#include "ups_data.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MEGATEC_QN3P_QUERIES 15
#define MEGATEC_QN3P_DEBUG_KEY "debug:ups_so"

// Request of query idx (1..15) into buf; its length, or 0 for an unknown index or a
// buffer too small for it (nothing is written then).
int megatec_qn3p_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *manager);
// Exact reply length of query idx; 0 for an unknown index.
int megatec_qn3p_expect_recv_len(int idx);
// Checks and decodes the reply to query idx: 0 taken, 3 rejected (nothing written).
int megatec_qn3p_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec);
// Megatec control commands with "CS\r" as cancel-shutdown.
int megatec_qn3p_ctrl_cmd(int type, int p1, int p2, char *buf, int size, int slot);

#ifdef __cplusplus
}
#endif

#endif
