// Opening a port, its speed and line format, and its restart.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>

#include "appsvc.h"
#include "qx_log.h"
#include "uart.h"

namespace {

// One lock serves all slots, so restarts of different ports run one after another.
std::mutex s_restartLock;   // the whole of a port restart

// Storing -1 matters as much as the close: the system may give the same descriptor number to
// another open, and the read and write paths tell a closed port by a negative uart_fd.
void close_quietly(int slot) {
    if (uart_fd[slot] >= 0) close(uart_fd[slot]);
    uart_fd[slot] = -1;
}

// Opens the port and sets its line driver (RS-232 or RS-485).
int uart_type_config(int slot) {
    const COM_PARAM_ST *p = &uart_param_t[slot];
    // uiCom is the 1-based port number, so 0 marks a slot that no port file entry has filled.
    if (p->uiCom == 0) {
        uart_fd[slot] = -1;
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    // devName may fill its whole array without a terminator; the extra byte makes room for one.
    char path[sizeof p->devName + 1];
    memcpy(path, p->devName, sizeof p->devName);
    path[sizeof p->devName] = '\0';
    LOG_INFO("index %d, %s", slot, path);
    // O_NOCTTY keeps the port from becoming the controlling terminal, and O_CLOEXEC keeps it out
    // of programs started with exec.
    int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        uart_fd[slot] = -1;
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    uart_fd[slot] = fd;
    // The range test runs first, so a com_type above 1 never reaches io_uart_set. That call takes
    // the 1-based port number: slot 2 is port 3.
    if (p->com_type > 1 || io_uart_set(fd, slot + 1, p->com_type) == -1) {
        // A port that cannot be set up is not kept open.
        close_quietly(slot);
        return -1;
    }
    return 0;
}

// Speed and line format of the opened port.
int uart_config(int slot) {
    const COM_PARAM_ST *p = &uart_param_t[slot];
    int fd = uart_fd[slot];
    LOG_INFO("index %d, BandRate %d\n", slot, uart_bandrate_of(p->bandrate_index));
    uart_set_speed(fd, p->bandrate_index);
    uart_set_parity(fd, p->databits, p->stopbits, p->evenbits);
    tcflush(fd, TCIOFLUSH);
    return 0;
}

}  // namespace

extern "C" {

// Shares its index with uart_bandrate_arr: index 3 is B9600 here and 9600 there. The B constants
// are termios codes, not rates, so both tables must keep the same order.
const unsigned int uart_speed_arr[UART_SPEED_NUM] = {B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};

int uart_set_speed(int fd, int bandrate_index) {
    struct termios opt;
    if (tcgetattr(fd, &opt) != 0) return -1;
    if (bandrate_index < 0 || bandrate_index >= UART_SPEED_NUM) return 0;  // speed stays as it was
    tcflush(fd, TCIOFLUSH);
    cfsetispeed(&opt, uart_speed_arr[bandrate_index]);
    cfsetospeed(&opt, uart_speed_arr[bandrate_index]);
    int rc = tcsetattr(fd, TCSANOW, &opt);
    if (rc != 0) perror("tcsetattr fd");
    // Discards what arrived while the speed was changing, since those bytes may be garbled.
    tcflush(fd, TCIOFLUSH);
    return rc == 0 ? 0 : -1;
}

// All changes are made in a local copy and reach the port in the single tcsetattr at the end, so
// an unsupported value returns -1 with the line format as it was.
int uart_set_parity(int fd, int databits, int stopbits, int parity) {
    struct termios opt;
    if (tcgetattr(fd, &opt) != 0) {
        perror("SetupSerial 1");
        return -1;
    }
    // The size bits are a field, not flags: with CS8 left set, adding CS7 would still give 8 data
    // bits.
    opt.c_cflag &= ~(tcflag_t)(CSIZE | CRTSCTS);
    opt.c_cflag |= CLOCAL | CREAD;
    // Binary frames must arrive unchanged: ICRNL would turn 0x0D into 0x0A, ISTRIP would cut the
    // eighth bit, and IXON would take 0x11 and 0x13 as flow control.
    opt.c_iflag &= ~(tcflag_t)(IXON | ICRNL | ISTRIP | INPCK | BRKINT);
    opt.c_lflag &= ~(tcflag_t)(ISIG | ICANON | ECHO | ECHOE);
    opt.c_oflag &= ~(tcflag_t)OPOST;

    switch (databits) {
        case 5: opt.c_cflag |= CS5; break;
        case 6: opt.c_cflag |= CS6; break;
        case 7: opt.c_cflag |= CS7; break;
        case 8: opt.c_cflag |= CS8; break;
        default:
            LOG_INFO("#### Unsupported databits(%d) error #### \n", databits);
            return -1;
    }
    switch (parity) {
        case 0: opt.c_cflag &= ~(tcflag_t)PARENB; break;
        case 1:
            opt.c_iflag |= INPCK;
            opt.c_cflag |= PARENB | PARODD;
            break;
        case 2:
            opt.c_iflag |= INPCK;
            opt.c_cflag |= PARENB;
            opt.c_cflag &= ~(tcflag_t)PARODD;
            break;
        case 3:  // space: always with 8 data bits
            // With CMSPAR the parity bit is constant, and PARODD chooses mark over space. The size
            // chosen above is replaced, so a request for 7 data bits ends up as CS8.
            opt.c_cflag |= CMSPAR | PARENB;
            opt.c_cflag &= ~(tcflag_t)CSIZE;
            opt.c_cflag |= CS8;
            break;
        case 4:  // mark: always with 8 data bits
            opt.c_cflag |= CMSPAR | PARODD | PARENB;
            opt.c_cflag &= ~(tcflag_t)CSIZE;
            opt.c_cflag |= CS8;
            break;
        default:
            LOG_INFO("####Unsupported parity error####\n\n");
            return -1;
    }
    switch (stopbits) {
        case 1: opt.c_cflag &= ~(tcflag_t)CSTOPB; break;
        case 2: opt.c_cflag |= CSTOPB; break;
        default:
            LOG_INFO("####Unsupported stop bits error####\n\n");
            return -1;
    }
    tcflush(fd, TCIFLUSH);
    // With both at 0, read returns at once with whatever is there. The waiting is done by the poll
    // in read_datas_tty.
    opt.c_cc[VTIME] = 0;
    opt.c_cc[VMIN] = 0;
    if (tcsetattr(fd, TCSANOW, &opt) != 0) {
        perror("SetupSerial 3 error");
        return -1;
    }
    return 0;
}

// uart_param_t[slot] must be loaded first; uart_task and uart_restart both do so from the cache.
int uart_init(int slot) {
    if (slot < 0 || slot >= UART_MAX_NUM) return -1;
    if (uart_type_config(slot) != 0) return -1;
    return uart_config(slot);
}

int uart_restart(int slot) {
    if (slot < 0 || slot >= UART_MAX_NUM) return -1;
    std::unique_lock<std::mutex> guard(s_restartLock);
    int fd = uart_fd[slot];
    // A port left closed by a failed restart has nothing to close: open it again.
    if (fd >= 0) {
        tcflush(fd, TCIOFLUSH);
        if (close(fd) != 0) {
            guard.unlock();
            LOG_INFO("uart close failed [%d]", slot);
            return -1;
        }
    }
    uart_fd[slot] = -1;
    // Changed settings reach the port here: the cached record replaces the one in use before the
    // port is opened again.
    uart_get_com_param(&uart_param_t[slot], slot);
    if (uart_init(slot) != 0) {
        LOG_INFO("uart init failed %d", slot);
        return -1;
    }
    const COM_PARAM_ST *p = &uart_param_t[slot];
    LOG_INFO("uart %d init successed. fd=%d, bandrate,data,stop,parity[%d,%d,%d,%d] \n", slot, uart_fd[slot],
             uart_bandrate_of(p->bandrate_index), p->databits, p->stopbits, p->evenbits);
    // Index 0 (1200 baud) is a success too, so callers must test for a negative result, not for
    // zero.
    return p->bandrate_index;
}

}  // extern "C"
