// Port-parameter cache (in the memory database, so every service sees the same
// parameters), line mode of a serial port, and uart's pending-device list.
#include <errno.h>
#include <linux/serial.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>

#include "appsvc.h"
#include "mdbif.h"

#ifndef ENOIOCTLCMD
#define ENOIOCTLCMD 515
#endif

namespace {

bool port_index_ok(int index) { return index >= 0 && index < UART_PORT_MAX; }

// Answers to the RS-485 query from lines without a switchable driver (pseudo-terminals,
// plain UARTs, and emulators that do not know the request at all): such a line is already
// in the only mode it has.
bool no_rs485_switch(int err) {
    static const int kAnswers[] = {ENOTTY, EINVAL, ENOIOCTLCMD, EOPNOTSUPP, ENOSYS};
    for (int answer : kAnswers)
        if (err == answer) return true;
    return false;
}

void param_key(char *key, size_t size, int index) { snprintf(key, size, APPSVC_UART_PARAM_KEY_FMT, index); }

}  // namespace

extern "C" {

int get_uart_com_param(COM_PARAM_ST *param, int index) {
    if (!param || !port_index_ok(index)) return -1;
    char key[32];
    param_key(key, sizeof key, index);
    COM_PARAM_ST stored;
    int len = sizeof stored;
    if (mdbif_get(key, &stored, &len) != MDBIF_OK || len != (int)sizeof stored) return -1;
    *param = stored;
    return 0;
}

int set_uart_com_param(const COM_PARAM_ST *param, int index) {
    if (!param || !port_index_ok(index)) return -1;
    char key[32];
    param_key(key, sizeof key, index);
    return mdbif_set(key, param, sizeof *param) == MDBIF_OK ? 0 : -1;
}

int io_uart_set(int fd, int port, int com_type) {
    if (fd < 0 || port < 1 || port > UART_PORT_MAX || com_type < 0 || com_type > 1) return -1;
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) return -1;
    struct serial_rs485 rs;
    memset(&rs, 0, sizeof rs);
    if (ioctl(fd, TIOCGRS485, &rs) != 0) return no_rs485_switch(errno) ? 0 : -1;
    if (com_type == 1) {
        rs.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        rs.flags &= ~(unsigned)SER_RS485_RTS_AFTER_SEND;
    } else {
        rs.flags &= ~(unsigned)SER_RS485_ENABLED;
    }
    return ioctl(fd, TIOCSRS485, &rs) == 0 ? 0 : -1;
}

gint common_msg_find(gconstpointer a, gconstpointer b) {
    const COMMON_MSG_ST *x = static_cast<const COMMON_MSG_ST *>(a);
    const COMMON_MSG_ST *y = static_cast<const COMMON_MSG_ST *>(b);
    if (!x || !y) return 1;
    return (x->uiDevType == y->uiDevType && x->uiDevIndex == y->uiDevIndex) ? 0 : 1;
}

COMMON_MSG_ST *common_msg_new(const COMMON_MSG_ST *entry) {
    if (!entry) return nullptr;
    COMMON_MSG_ST *copy = g_new(COMMON_MSG_ST, 1);
    *copy = *entry;
    return copy;
}

void common_msg_free(COMMON_MSG_ST *entry) { g_free(entry); }

int common_msg_push_tail_or_update(GQueue *queue, const COMMON_MSG_ST *entry) {
    if (!queue || !entry) return -1;
    GList *found = g_queue_find_custom(queue, entry, common_msg_find);
    if (found) {
        *static_cast<COMMON_MSG_ST *>(found->data) = *entry;
        return 0;
    }
    g_queue_push_tail(queue, common_msg_new(entry));
    return 0;
}

}  // extern "C"
