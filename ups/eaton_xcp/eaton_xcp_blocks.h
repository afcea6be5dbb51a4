// XCP reply blocks: reassembly of a reply from its blocks, and the decoders of the
// identification, meter and alarm blocks into the plug-in's tables and the record.
#ifndef EATON_XCP_BLOCKS_H
#define EATON_XCP_BLOCKS_H

#include <stdint.h>

#include "ups_data.h"

#define XCP_START_BYTE 0xAB
#define XCP_MAX_BLOCKS 20
#define XCP_METER_COUNT 92
#define XCP_ALARM_BYTES 41
#define XCP_ID_BLOCK_SIZE 512
#define XCP_METERS_BLOCK_SIZE 368
#define XCP_ALARMS_BLOCK_SIZE 360

/* Reply block types. */
#define XCP_BLOCK_ID 1
#define XCP_BLOCK_METERS 4
#define XCP_BLOCK_ALARMS 5
#define XCP_BLOCK_OTHER 6 /* framed, carries nothing used */

/* Block: AB, type, n, sequence (bit 7: last block), n data bytes, check sum. */
#define XCP_BLOCK_HEADER 4
#define XCP_BLOCK_OVERHEAD 5

/* The byte that makes the 8-bit sum of len bytes and itself 0; 0 for len 0 or below. */
uint8_t bits8_checksum(const uint8_t *data, int len);

/* Reassembles the blocks laid end to end in rx and decodes the reply by its block type:
 * 0 when taken (or when 20 blocks passed without a last one: nothing decoded then),
 * 3 when rejected (record and tables unchanged). */
int eaton_xcp_parse(const uint8_t *rx, int len, UPS_DATA_ST *rec);

#endif
