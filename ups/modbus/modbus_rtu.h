/* Modbus RTU as the UPS plug-ins speak it: the eight-byte read and write-coil requests,
 * the full length of a read reply, and the shared reply check. A reply is checked for
 * length and framing before any data byte of it is read. */
#ifndef MODBUS_RTU_H
#define MODBUS_RTU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MODBUS_FN_READ_COILS 1
#define MODBUS_FN_READ_DISCRETE 2
#define MODBUS_FN_READ_HOLDING 3
#define MODBUS_FN_READ_INPUT 4
#define MODBUS_FN_WRITE_COIL 5

#define MODBUS_REQUEST_LEN 8
/* Slave address, function, byte count before the data; two CRC bytes after it. */
#define MODBUS_REPLY_HEAD 3
#define MODBUS_REPLY_OVERHEAD 5

/* Results of the reply checks. */
#define MODBUS_CHECK_OK 0
#define MODBUS_CHECK_EXCEPTION 1 /* exception reply, or (modular model) not its address */
#define MODBUS_CHECK_BAD_FRAME 3 /* CRC mismatch, or fewer bytes than the frame claims */

/* Writes addr, fn, first (2 bytes), value (2 bytes) and the CRC into buf: the read request
 * (value = register or bit count) and the write-single-coil request share this frame.
 * Returns 8, or 0 when buf is NULL or smaller than 8 bytes (nothing written). */
int modbus_build_frame(uint8_t addr, uint8_t fn, uint16_t first, uint16_t value, uint8_t *buf, int size);

/* Data bytes of a good reply to a read of count registers (functions 3, 4) or count bits
 * (functions 1, 2); 0 for any other function. */
int modbus_data_len(uint8_t fn, uint16_t count);

/* The shared reply check: EXCEPTION when the function byte is above 0x80; else BAD_FRAME
 * when the frame that byte 2 announces is longer than len or cannot be covered by the
 * 8-bit CRC count, or when its CRC differs; else OK. The slave address is not compared. */
int modbus_check_reply(const uint8_t *rx, int len);

#ifdef __cplusplus
}
#endif

#endif
