// Serial line of the polling host: termios 8N1 raw, and a read that waits for the
// expected length (or, without one, for a short silence).
#ifndef UPSHOST_SERIAL_H
#define UPSHOST_SERIAL_H

#include <stddef.h>
#include <stdint.h>

// Opens and configures the line; the descriptor, or -1 (errno set). Unknown baud: -1.
int upshost_serial_open(const char *path, int baud);
// Drops unread input, then writes all len bytes; 0 or -1.
int upshost_serial_send(int fd, const uint8_t *data, size_t len);
// Reads into buf (size bytes). With expect > 0 it waits until expect bytes arrived or
// timeout_ms passed, then takes whatever follows until silence_ms of quiet, so a reply
// that is too long shows as such. With expect <= 0 it reads until silence_ms of quiet
// after the first byte, or timeout_ms. Returns the byte count, or -1 on a read error.
int upshost_serial_read(int fd, uint8_t *buf, size_t size, int expect, int timeout_ms, int silence_ms);

#endif
