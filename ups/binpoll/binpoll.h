// Single-byte-poll protocol of the TQ33-M and EP25 units: the request is one byte, the
// unit's address + 0xC0; the reply is 103 bytes: the request byte echoed, the length 0x67,
// a 99-byte status record and a 16-bit byte sum, low byte first.
#ifndef BINPOLL_H
#define BINPOLL_H

#include <stddef.h>
#include <stdint.h>

#include "bitrules.h"
#include "ups_data.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BINPOLL_REPLY_LEN 103
#define BINPOLL_LEN_BYTE 0x67
#define BINPOLL_SUM_POS 101

uint8_t binpoll_request_byte(uint8_t parallel_addr);
int binpoll_poll_cmd(int idx, uint8_t *buf, int size, const uint8_t *manager);
int binpoll_expect_recv_len(int idx);
// Byte 0 is the request byte of the record's unit and byte 1 the length byte.
int binpoll_header_ok(const uint8_t *reply, const UPS_DATA_ST *rec);
// The sum of the first n bytes compared with the sum field.
int binpoll_sum_ok(const uint8_t *reply, int n);

uint16_t binpoll_le16(const uint8_t *reply, int k);
uint16_t binpoll_be16(const uint8_t *reply, int k);

// What both models decode alike: remaining time and charge, battery temperature, input
// frequency, output voltages, loads and frequency, bypass voltages and frequency, the
// fixed ratings, and the words neither reports (NA).
void binpoll_decode_common(const uint8_t *reply, UPS_DATA_ST *rec);

#ifdef __cplusplus
}
#endif

#endif
