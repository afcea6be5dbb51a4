/*
 * Opens a serial device in raw mode, sends requests and collects replies by length or by silence.
 * The caller owns the descriptor that the open returns and passes it to send and read. Send
 * discards input still waiting, so the next read starts with bytes that arrived after that point.
 * Reads are paced by poll() with limits taken from a monotonic clock, because the line is set up
 * so that read() itself does not wait.
 */
#include "upshost_serial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

struct BaudMap {
    int baud;
    speed_t speed;
};
const BaudMap kBauds[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                          {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Waits up to ms for input; 1 readable, 0 quiet, -1 error.
int wait_readable(int fd, long ms) {
    if (ms < 0) ms = 0;
    struct pollfd p = {fd, POLLIN, 0};
    for (;;) {
        int rc = poll(&p, 1, static_cast<int>(ms));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return rc;
        // A hangup or error flag counts as -1 only when no input is pending, so bytes that came
        // before a hangup are still read.
        return (p.revents & POLLIN) ? 1 : -1;
    }
}

}  // namespace

int upshost_serial_open(const char *path, int baud) {
    speed_t speed = 0;
    bool found = false;
    for (const BaudMap &b : kBauds)
        if (b.baud == baud) {
            speed = b.speed;
            found = true;
        }
    if (!found) {
        errno = EINVAL;
        return -1;
    }
    int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        close(fd);
        return -1;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSTOPB | PARENB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // With VMIN and VTIME both 0, read() returns at once with what is there, which leaves the
    // timing to poll().
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int upshost_serial_send(int fd, const uint8_t *data, size_t len) {
    tcflush(fd, TCIFLUSH);
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int upshost_serial_read(int fd, uint8_t *buf, size_t size, int expect, int timeout_ms, int silence_ms) {
    size_t got = 0;
    long deadline = now_ms() + timeout_ms;
    while (got < size) {
        bool have_all = expect > 0 && got >= static_cast<size_t>(expect);
        bool quiet_mode = have_all || (expect <= 0 && got > 0);
        // With expect 8, timeout 1000 and silence 50, five bytes received at 300 ms leave 700 ms
        // to wait; once eight are in, each wait is 50 ms, even past the deadline.
        long wait = quiet_mode ? silence_ms : deadline - now_ms();
        if (!quiet_mode && wait <= 0) break;
        int rc = wait_readable(fd, wait);
        if (rc < 0) return got ? static_cast<int>(got) : -1;
        if (rc == 0) break;
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return got ? static_cast<int>(got) : -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int>(got);
}
