/*
 * Checks and reorders bytes exchanged with devices and moves raw bytes over Modbus TCP links. A
 * link comes from dev_tcp_get_link, is read by dev_tcp_receive_msg and ends in dev_tcp_free_link;
 * nothing is remembered here, so the caller owns it.
 */
#include "devlayer.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

uint16_t dev_crc_check16(const uint8_t *buf, int len) {
    uint16_t crc = 0xFFFF;
    if (!buf)
        return crc;
    for (int i = 0; i < len; ++i) {
        crc ^= buf[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

int dev_crc_judge(const uint8_t *frame, int len) {
    if (!frame || len < 3)
        return -1;
    // Trailing bytes 0C 44 give 0x0C44; the length test above leaves at least one byte to check.
    const uint16_t sent = static_cast<uint16_t>(frame[len - 2] << 8 | frame[len - 1]);
    return dev_crc_check16(frame, len - 2) == sent ? 0 : -1;
}

int swap_high_low(uint8_t *buf, int registers) {
    if (!buf || registers <= 0)
        return 0;
    for (int i = 0; i < registers; ++i) {
        const uint8_t t = buf[2 * i];
        buf[2 * i] = buf[2 * i + 1];
        buf[2 * i + 1] = t;
    }
    return registers * 2;
}

modbus_t *dev_tcp_get_link(modbus_t *link, const char *ip, int port) {
    if (link)
        return link;
    if (!ip || port <= 0 || port > 65535)
        return nullptr;
    modbus_t *ctx = modbus_new_tcp(ip, port);
    if (!ctx)
        return nullptr;
    if (modbus_connect(ctx) != 0) {
        modbus_free(ctx);
        return nullptr;
    }
    return ctx;
}

void dev_tcp_free_link(modbus_t **link) {
    if (!link || !*link)
        return;
    modbus_close(*link);
    modbus_free(*link);
    *link = nullptr;
}

int dev_tcp_receive_msg(modbus_t *link, uint8_t *buf, int n) {
    if (!link || !buf || n <= 0)
        return -1;
    const int fd = modbus_get_socket(link);
    if (fd < 0)
        return -1;
    uint32_t sec = 0, usec = 0;
    modbus_get_response_timeout(link, &sec, &usec);
    const long long ms = static_cast<long long>(sec) * 1000 + usec / 1000;
    struct pollfd pfd = {fd, POLLIN, 0};
    int r;
    do {
        // A signal restarts the wait with the full time-out. With 0 s and 100000 us, ms is 100; a
        // part below one millisecond is dropped.
        r = poll(&pfd, 1, ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms));
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return -1;
    if (r == 0)
        return 0;
    // TCP has no frame borders: this takes what has arrived, so one frame may need several calls.
    const ssize_t got = recv(fd, buf, static_cast<size_t>(n), 0);
    if (got <= 0)
        return -1;  // peer closed or broken link
    return static_cast<int>(got);
}
