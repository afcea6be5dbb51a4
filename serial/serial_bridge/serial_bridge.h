// serial_bridge: makes local serial ports reachable over TCP. Each bridged port gets one
// bridge program: a ser2net server (raw or telnet) or a socat client that connects the
// port to a remote TCP server. Ports come from the SQL database; notice 213 reloads them.
#ifndef QX_SERIAL_BRIDGE_H
#define QX_SERIAL_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "appsvc_types.h"
#include "rowstore_uart.h"

// One port's record, kept in the port map.
typedef struct COM_ALL_PARAM_ST {
    COM_PARAM_ST stComParam;
    COM_PASS_PARAM stPassParam;
    int32_t iRestartCount;    // socat restart rounds since the lock file was last seen
    int32_t iWaitTicks;       // loop passes since the lock file was found missing
} COM_ALL_PARAM_ST;
static_assert(sizeof(COM_ALL_PARAM_ST) == 208, "COM_ALL_PARAM_ST size");
static_assert(offsetof(COM_ALL_PARAM_ST, stPassParam) == 44, "COM_ALL_PARAM_ST.stPassParam");
static_assert(offsetof(COM_ALL_PARAM_ST, iRestartCount) == 200, "COM_ALL_PARAM_ST.iRestartCount");
static_assert(offsetof(COM_ALL_PARAM_ST, iWaitTicks) == 204, "COM_ALL_PARAM_ST.iWaitTicks");

enum {
    SB_MODE_SER2NET_RAW = 0,
    SB_MODE_SOCAT = 1,
    SB_MODE_SER2NET_TELNET = 3
};

#define SB_SPEED_NUM 8
#define SB_PORT_MAX UART_PORT_MAX  // ports the unit has; a larger count is cut to it

// Outside programs and files (each through qx_path).
#define SB_SER2NET_PROGRAM "/home/root/bin/ser2net"
#define SB_SOCAT_PROGRAM "/home/root/bin/socat"
#define SB_SSD_PROGRAM "/sbin/start-stop-daemon"
#define SB_KILLSOCAT_SCRIPT "/home/root/scripts/killsocat.sh"
#define SB_SER2NET_CONF_FMT "/home/root/config/ser2net_%d.conf"
#define SB_SER2NET_PID_FMT "/var/ser2net_%d.pid"
#define SB_SOCAT_LOCK_FMT "/var/socat_%d.exits"

// Socat watch: passes to wait before a restart, in the first rounds and later on.
#define SB_SOCAT_FAST_ROUNDS 3
#define SB_SOCAT_FAST_TICKS 5
#define SB_SOCAT_SLOW_TICKS 119
// A lock file that holds no process id is taken for a socat that is just starting for
// this long, in seconds (socat writes its id right after creating the file).
#define SB_LOCK_SETTLE_S 5
// Bytes of a process's command line looked at to tell a socat (its own is far shorter).
#define SB_CMDLINE_MAX 4096
// Checks of a ser2net stop after the first one, 0.5 s apart.
#define SB_SER2NET_STOP_CHECKS 7
#define SB_SER2NET_STOP_CHECK_MS 500

extern const int sb_bandrate_arr[SB_SPEED_NUM];

// ---- checks of database values before they reach a file or a command line ----
// A device path "/dev/..." of letters, digits and "/_.-" only, without "..", that ends
// within `size` bytes. Nothing in it can act as a ser2net field or a socat option.
bool sb_valid_dev_name(const char *name, size_t size);
// A dotted IPv4 address that ends within `size` bytes.
bool sb_valid_ipv4(const char *text, size_t size);
// A port number that can be used in a file or program name (1..255).
bool sb_valid_port(int port);

// ---- texts and argument vectors ----
// The ser2net configuration line of a port, with its newline; "" when the port's values
// cannot make a valid line (the reason goes to *why).
QString sb_ser2net_conf_line(const COM_ALL_PARAM_ST *p, QString *why = nullptr);
// Effective paths of the per-port files.
QString sb_port_path(const char *fmt, int port);
// The socat argument vector of a port (program not included); empty when refused.
QStringList sb_socat_args(const COM_ALL_PARAM_ST *p, QString *why = nullptr);
// The -t value: the milliseconds in seconds, single precision, six decimals.
QString sb_socat_timeout_text(uint16_t timeout_ms);
// A command line for log lines: program and arguments separated by spaces.
QString sb_command_text(const QString &program, const QStringList &args);
// Runs a program with these arguments (no shell) and waits for it: its exit status,
// 128 + signal when it was killed, -1 when it could not be started.
int sb_run_wait(const QString &program, const QStringList &args);

// State of a port's socat lock file.
enum {
    SB_LOCK_MISSING = 0,  // no lock file: no socat serves the port
    SB_LOCK_HELD,         // held by the port's socat (running, or just starting)
    SB_LOCK_STALE         // left behind by a socat that no longer runs (killed, crashed)
};
// The state of port `port`'s lock file (read only; nothing is removed).
int sb_socat_lock_state(int port);
// Whether process `pid` runs the socat program with the lock file `lock_path`.
bool sb_pid_is_socat(int pid, const std::string &lock_path);

// One pass of the socat watch for a port whose lock file is in `lock_state` (a stale
// lock already removed). Updates the counters; true when socat is to be started now.
bool sb_socat_watch_step(COM_ALL_PARAM_ST *p, int lock_state);

// The port map: port number (1-based) to its record, in port order. The records come
// from the platform allocator and belong to the map.
typedef QMap<int, COM_ALL_PARAM_ST *> SB_PORT_MAP;

class CSerialBridge {
public:
    CSerialBridge();
    ~CSerialBridge();
    CSerialBridge(const CSerialBridge &) = delete;
    CSerialBridge &operator=(const CSerialBridge &) = delete;

    // Runs the service until a stop is requested (or the control bus is unavailable).
    void mainLoop();

    // Loads every port from the database and frees the earlier records; when the database
    // cannot be read the earlier records stay. The number of ports in the map.
    int initComConfig();
    void deinitComConfig();
    // Stops and restarts every port's bridge program.
    void createConnect();
    // Notice 213: port 0 = all ports, else that port when it changed. Settings that cannot
    // be read from the database leave the ports as they are.
    void updateComConfig(int port);
    // One pass of the socat watch over every bridged socat port.
    void watchSocat();

    const SB_PORT_MAP &ports() const { return m_mapPorts; }

    static int startSer2net(const COM_ALL_PARAM_ST *p);
    static int stopSer2net(const COM_ALL_PARAM_ST *p);
    static bool startSocat(const COM_ALL_PARAM_ST *p);
    static int stopSocat(const COM_ALL_PARAM_ST *p);
    // Writes the port's ser2net file; 0, or -1 when it was not written.
    static int writeSer2netConf(const COM_ALL_PARAM_ST *p);
    static bool isConfigChange(const COM_ALL_PARAM_ST *a, const COM_ALL_PARAM_ST *b);

private:
    enum { READ_OK = 0, READ_NO_MEMORY, READ_DB_FAILED };
    // The number of ports in the table; 0, or -1 when the query failed.
    static int countPorts(long long *count);
    // Every port of the table into `out` (empty at the call); 0, or -1 (and `out` empty)
    // when the database could not be read.
    static int loadPorts(SB_PORT_MAP *out);
    // Reads one port's settings into a fresh record (*out; null unless READ_OK).
    static int readPort(int port, COM_ALL_PARAM_ST **out);
    static void freePort(COM_ALL_PARAM_ST *p);
    static void freePorts(SB_PORT_MAP *ports);
    // Notice 213 for all ports.
    void reloadAll();
    // The lock state of a port; a stale lock file is removed (its process id is never
    // handed on: it may belong to another process by now).
    static int settleSocatLock(int port);
    // Stops both bridge programs of a port.
    static void stopPort(const COM_ALL_PARAM_ST *p);
    // Starts the bridge program that a bridged port's settings ask for.
    static void startPort(const COM_ALL_PARAM_ST *p);

    SB_PORT_MAP m_mapPorts;
};

#endif
