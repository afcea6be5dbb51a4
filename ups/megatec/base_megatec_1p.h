// The single-phase Megatec protocol (single-phase output, single- or three-phase input):
// Q1 status and measurements, I identification, F ratings. No state of its own: the Q1
// decoder combines the reply with the device's manager settings and with what earlier
// replies left in the record.
#ifndef BASE_MEGATEC_1P_H
#define BASE_MEGATEC_1P_H

#include <stdint.h>

#include "ups_data.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Poll index n is query n: 1 Q1, 2 I, 3 F, then 1 again. */
#define MEGATEC_1P_LAST_INDEX 3
#define MEGATEC_1P_WRAP_INDEX 1

int megatec_1p_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *manager);
int megatec_1p_expect_recv_len(int idx);
/* 0 taken, 3 rejected (nothing written). */
int megatec_1p_parse_recv(int idx, const uint8_t *rx, int len, UPS_DATA_ST *rec);

#ifdef __cplusplus
}
#endif

#endif
