/*
 * Builds eight-byte requests and decides whether a received reply is fit to decode, with no state
 * kept between calls. Both directions rely on crc16_check, whose high-order byte goes first on the
 * wire. modbus_data_len gives the data size alone; the frame around it adds MODBUS_REPLY_OVERHEAD
 * bytes.
 */
#include "modbus_rtu.h"

#include "ups_api.h"

extern "C" {

int modbus_build_frame(uint8_t addr, uint8_t fn, uint16_t first, uint16_t value, uint8_t *buf, int size) {
    if (!buf || size < MODBUS_REQUEST_LEN) return 0;
    buf[0] = addr;
    buf[1] = fn;
    buf[2] = static_cast<uint8_t>(first >> 8);
    buf[3] = static_cast<uint8_t>(first & 0xFF);
    buf[4] = static_cast<uint8_t>(value >> 8);
    buf[5] = static_cast<uint8_t>(value & 0xFF);
    uint16_t crc = crc16_check(buf, 6);
    buf[6] = static_cast<uint8_t>(crc >> 8);
    buf[7] = static_cast<uint8_t>(crc & 0xFF);
    return MODBUS_REQUEST_LEN;
}

int modbus_data_len(uint8_t fn, uint16_t count) {
    switch (fn) {
    case MODBUS_FN_READ_HOLDING:
    case MODBUS_FN_READ_INPUT:
        return 2 * count;
    case MODBUS_FN_READ_COILS:
    case MODBUS_FN_READ_DISCRETE:
        return (count + 7) / 8;
    default:
        return 0;
    }
}

int modbus_check_reply(const uint8_t *rx, int len) {
    if (!rx || len < 2) return MODBUS_CHECK_BAD_FRAME;
    if (rx[1] > 0x80) return MODBUS_CHECK_EXCEPTION;
    if (len < MODBUS_REPLY_HEAD) return MODBUS_CHECK_BAD_FRAME;
    int n = rx[2];
    // The CRC runs over an 8-bit count of bytes: a longer frame could not be checked whole.
    if (n + MODBUS_REPLY_HEAD > 255) return MODBUS_CHECK_BAD_FRAME;
    // n is at most 252 here. Passing this test keeps rx[n + 4], the last byte read below, inside
    // len; bytes after it are ignored, so a reply with trailing bytes still passes.
    if (len < n + MODBUS_REPLY_OVERHEAD) return MODBUS_CHECK_BAD_FRAME;
    uint16_t crc = crc16_check(rx, static_cast<uint8_t>(n + MODBUS_REPLY_HEAD));
    if (static_cast<uint8_t>(crc >> 8) != rx[n + 3] || static_cast<uint8_t>(crc & 0xFF) != rx[n + 4])
        return MODBUS_CHECK_BAD_FRAME;
    return MODBUS_CHECK_OK;
}

}  // extern "C"
