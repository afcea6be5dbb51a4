// Stand-in for the functions that the platform's device layer offers to the plug-ins and
// device modules it loads: the frame check value of the 0x7E bus frames, the byte swap of
// register texts, and the TCP links to network serial servers.
#ifndef QX_DEVLAYER_H
#define QX_DEVLAYER_H

#include <stdint.h>

#include <modbus/modbus.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEVLAYER_API __attribute__((visibility("default")))

// 16-bit check value of len bytes (CRC-16 with the Modbus polynomial 0xA001, reflected,
// start value 0xFFFF). The 0x7E frames carry it high byte first; 0 for len <= 0.
DEVLAYER_API uint16_t dev_crc_check16(const uint8_t *buf, int len);

// Checks a frame of len bytes whose last two bytes are the check value of the bytes before
// them, high byte first (a 0x7E frame without its closing 0x0D). 0 when it matches, -1 when
// it does not or the frame is too short to carry one.
DEVLAYER_API int dev_crc_judge(const uint8_t *frame, int len);

// Swaps the two bytes of each of `registers` 16-bit registers at buf in place, so a text that
// a device stores low byte first reads in order. Returns the number of bytes swapped (0 for
// registers <= 0 or a null buffer).
DEVLAYER_API int swap_high_low(uint8_t *buf, int registers);

// The open link when one is given, else a new Modbus-TCP link connected to ip:port, or null
// when the connection fails.
DEVLAYER_API modbus_t *dev_tcp_get_link(modbus_t *link, const char *ip, int port);
// Closes and frees *link and leaves null there.
DEVLAYER_API void dev_tcp_free_link(modbus_t **link);
// Receives up to n raw bytes within the link's response time-out: the count, 0 when
// nothing came in time, -1 on a closed or broken link.
DEVLAYER_API int dev_tcp_receive_msg(modbus_t *link, uint8_t *buf, int n);

#ifdef __cplusplus
}
#endif

#endif
