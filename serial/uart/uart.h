// uart: the serial-port service. One worker thread per configured local port serves the
// serial requests of bus service 29 for that port; the main thread follows notice 213.
#ifndef QX_UART_H
#define QX_UART_H

#include <glib.h>
#include <stddef.h>
#include <stdint.h>

#include "appsvc_types.h"
#include "devmsg.h"

#define UART_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define UART_ASSERT static_assert
#else
#define UART_ASSERT _Static_assert
#endif

#define UART_MAX_NUM UART_PORT_MAX          // 20 slots; slot i is port number i + 1
#define UART_FILE_MAX_ID 19                 // port numbers the port file may configure
#define UART_SPEED_NUM 8                    // entries of the speed tables
#define UART_DEFAULT_BANDRATE_INDEX 3       // 9600 baud
#define UART_INTERVAL_MAX_MS 1000
#define UART_CONF_FILE "/home/root/config/uartConf_Brioway3_0_inner.json"
#define UART_HW_NUMBER 15
#define UART_ERR_CTRL_SOCKET (-20201)

#define UART_TASK_PRIORITY 50
#define UART_TASK_STACK 32768
#define UART_WATCHDOG_PERIOD_S 60
// A worker waiting on its port (a request may ask for half an hour) beats its watchdog
// entry at least this often, well within the period.
#define UART_ALIVE_SLICE_US 1000000
#define UART_4G_DEV_TYPE 17                 // the only device type served on port 1 with 4G on
#define UART_FLUSH_AFTER_READ_SLOTS 10      // slots 0..9 discard their queues after a read

// Memory-database switches and counters.
#define UART_DEBUG_KEY "debug:uart"
#define UART_STAT_KEY_FMT "stat:mq:uart.%ld"
#define UART_STAT_RECV_KEY_FMT "stat:mq:uart.%ld.recv"

// The port table as read from the port file.
typedef struct UART_ST {
    uint32_t comNum;                  // entries read from the file, at most 20
    COM_PARAM_ST com[UART_MAX_NUM];   // slot i = port number i + 1
} UART_ST;
UART_ASSERT(sizeof(UART_ST) == 4 + 44 * UART_MAX_NUM, "UART_ST size");
UART_ASSERT(offsetof(UART_ST, com) == 4, "UART_ST.com");

// A port worker's watchdog entry.
typedef struct Watchdog_st {
    uint16_t usId;
    char caName[16];                  // "t_Uart%d" with the 0-based slot
} Watchdog_st;

#ifdef __cplusplus
extern "C" {
#endif

UART_API extern UART_ST g_stUART;
extern COM_PARAM_ST uart_param_t[UART_MAX_NUM];   // each worker's own copy of its parameters
extern int uart_fd[UART_MAX_NUM];                  // -1 = closed
extern int uart_config_reset_flag[UART_MAX_NUM];   // 1 = parameters changed, restart the port
extern Watchdog_st uart_watchdog[UART_MAX_NUM];

// Speed tables, indexed by bandrate_index 0..7 (times in microseconds).
extern const int uart_bandrate_arr[UART_SPEED_NUM];
extern const unsigned int uart_speed_arr[UART_SPEED_NUM];
extern const int uart_10char_time[UART_SPEED_NUM];
extern const int uart_1char_time[UART_SPEED_NUM];
extern const int uart_5char_time[UART_SPEED_NUM];

// The table row used for timings: the index itself for 0..7; for an index outside the
// tables the slowest row, whose waits are long enough for any speed the port keeps.
int uart_timing_index(int bandrate_index);
// Baud rate for log lines; 0 for an index outside the table.
int uart_bandrate_of(int bandrate_index);

// ---- configuration (uart_config.cpp) ----
int uart_config_init(void);
// Reads the port file into g_stUART (zeroed by the caller). 0, or -1 for a missing or
// bad file (comNum is then 0; slots already filled stay).
int uart_read_com_config(const char *path);
int uart_get_com_param(COM_PARAM_ST *param, int slot);
int uart_set_com_param(const COM_PARAM_ST *param, int slot);
int uart_init_com_param_by_index(int slot);
// One non-waiting receive on the control bus; handles notice 213.
int uart_config_update_msg(void);
// What a received notice 213 does (DevIndex 0 = all configured entries, 1..20 one port).
int uart_config_handle_notice(const CTRL_MSG_ST *msg);
int uart_config_set_reset_flag(int slot);
int uart_config_get_reset_flag(int slot);
void uart_config_clear_reset_flag(int slot);
// The control-bus socket of uart_config_init (NULL when none).
void *uart_config_ctrl_socket(void);

// ---- port set-up (uart_api.cpp) ----
int uart_init(int slot);
// Closes and re-opens the port; the port's bandrate_index, or -1.
int uart_restart(int slot);
// Speed and line format of an open descriptor (exposed for tests).
int uart_set_speed(int fd, int bandrate_index);
int uart_set_parity(int fd, int databits, int stopbits, int parity);

// ---- port worker (uart_pro.cpp) ----
// Starts one worker per configured slot, then follows notices for ever.
void uart_process(void);
// The part of uart_process before its loop (exposed for tests).
void uart_workers_start(void);
void *uart_task(void *arg);

// Writes a frame: bytes written (a length of 0 or less counts as 1).
int write_datas_tty(int slot, const uint8_t *data, int len, int pace_us);
// Reads the answer to `req` after `written` bytes went out, using the slot's
// bandrate_index; bytes received into buf (which holds at least `size` bytes).
int read_datas_tty(int slot, int bandrate_index, const DEVICE_MSG_SEND_ST *req, int written, uint8_t *buf,
                   int size);
// Test seam: called by a read after each chunk, once the wait for the next one is set, so
// that a test can stand there for a worker preempted at that point. Null in the unit.
typedef void (*UART_AFTER_CHUNK_FN)(int slot);
void uart_set_after_chunk_hook(UART_AFTER_CHUNK_FN fn);

// Waits of a transaction in microseconds.
int64_t uart_first_wait_us(int bandrate_index, int written, int expect_len, int32_t recv_timeout_us);
uint32_t uart_chunk_wait_us(int bandrate_index, uint32_t char_timeout_us);
int uart_read_remaining(int expect_len);
// Pause after a transaction.
int64_t uart_pause_us(int bandrate_index, int interval_ms);

// Pending-device list and restart policy. Result of one update:
enum {
    UART_PENDING_NONE = 0,
    UART_PENDING_OTHER_ANSWERED,   // another device answered: no restart (pause 100 ms)
    UART_PENDING_RESTART           // restart the port (pause 1 s)
};
typedef struct UART_PENDING_ST {
    GQueue *pstQueue;
    uint64_t ullLastRestartSec;    // run-time seconds of the last restart by the policy
    int iSlot;
} UART_PENDING_ST;
// One transaction of device (type, index): `answered` = bytes came back or nothing was
// sent. Does not sleep or restart: the caller acts on the result.
int uart_pending_update(UART_PENDING_ST *pending, uint32_t dev_type, uint32_t dev_index, int answered,
                        uint64_t now_ms, uint64_t now_sec);
// Another entry that answered after `entry`'s silence began; NULL when none.
COMMON_MSG_ST *common_msg_find_normal_dev(GQueue *queue, const COMMON_MSG_ST *entry);
// Removes and frees at most one entry older than 100 s; 1 when one was removed.
int common_msg_delete_timeout(GQueue *queue, uint64_t now_ms);

// Frame dump at DEBUG: 16 bytes a line, with (chars 1) or without the printable part.
void uart_dump_frame(const uint8_t *data, int len, int chars);
// The debug switch of a port (1-based): "debug:uart:<port>.0" reads 1.
int uart_debug_on(int port);

#ifdef __cplusplus
}
#endif

#undef UART_ASSERT

#endif
