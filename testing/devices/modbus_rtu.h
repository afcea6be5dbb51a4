// Modbus RTU check value, for the simulated devices of the tests and of the system
// bring-up (header only: no test library needed).
#ifndef QX_DEVTEST_MODBUS_RTU_H
#define QX_DEVTEST_MODBUS_RTU_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace devtest {

inline uint16_t modbus_crc(const uint8_t *buf, size_t len) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < len; i++) {
        crc ^= buf[i];
        for (int b = 0; b < 8; b++)
            crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
    }
    return crc;
}

// The bytes with their Modbus CRC appended (low byte first).
inline std::vector<uint8_t> with_modbus_crc(std::vector<uint8_t> body) {
    uint16_t crc = modbus_crc(body.data(), body.size());
    body.push_back((uint8_t)crc);
    body.push_back((uint8_t)(crc >> 8));
    return body;
}

}  // namespace devtest

#endif
