// The bridge service: port records, ser2net files, the bridge programs and their watch.
#include "serial_bridge.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <QFile>
#include <QProcess>

#include "acl_glue.h"
#include "appsvc.h"
#include "qx_log.h"
#include "qx_path.h"
#include "rowstore.h"
#include "rowstore_uart.h"
#include "service_start.h"

// Passed to posix_spawn so that started programs inherit this service's environment.
extern char **environ;

// Indexed by bandrate_index: 3 gives 9600, 7 gives 115200. The index must be checked against
// SB_SPEED_NUM before the lookup.
const int sb_bandrate_arr[SB_SPEED_NUM] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

namespace {

// A text field of a record as a string, never reading past the field.
std::string field_text(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

std::string dev_name_of(const COM_ALL_PARAM_ST *p) {
    return field_text(p->stComParam.devName, sizeof p->stComParam.devName);
}

bool is_ser2net_mode(uint16_t mode) { return mode == SB_MODE_SER2NET_RAW || mode == SB_MODE_SER2NET_TELNET; }

// The words carry their own leading space so that they can be appended to the ser2net line as they
// are; an empty word leaves the option out.
const char *parity_word(uint8_t evenbits) {
    switch (evenbits) {
        case 0: return " NONE";
        case 1: return " ODD";
        case 2: return " EVEN";
        default: return "";  // space and mark have no ser2net word
    }
}

const char *stop_bits_word(uint8_t stopbits) {
    switch (stopbits) {
        case 1: return " 1STOPBIT";
        case 2: return " 2STOPBITS";
        default: return "";
    }
}

void set_why(QString *why, const QString &text) {
    if (why) *why = text;
}

// The port number of a record when it may name files and commands, else 0 (logged).
int checked_port(const COM_ALL_PARAM_ST *p, const char *what) {
    // 0 can stand for a refusal because valid port numbers begin at 1.
    int port = p->stComParam.uiCom;
    if (!sb_valid_port(port)) {
        LOG_WARN("%s refused: port number %d", what, port);
        return 0;
    }
    return port;
}

}  // namespace

bool sb_valid_port(int port) { return port >= 1 && port <= 255; }

// Accepts a path by a list of allowed characters, since the name ends up in a ser2net line and a
// socat address, where colons and commas are separators. "/dev/ttyS1" passes; "/dev/" alone,
// "/dev/ttyS1,raw" and "/dev/../etc" do not.
bool sb_valid_dev_name(const char *name, size_t size) {
    if (!name) return false;
    size_t len = strnlen(name, size);
    // len == size means there is no NUL inside the field. This has to be ruled out first, because
    // strstr below needs a terminated string.
    if (len == size || len <= 5 || strncmp(name, "/dev/", 5) != 0) return false;
    for (size_t i = 0; i < len; ++i) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                  c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return strstr(name, "..") == nullptr;
}

bool sb_valid_ipv4(const char *text, size_t size) {
    if (!text) return false;
    size_t len = strnlen(text, size);
    if (len == size || len == 0) return false;
    // inet_pton takes exactly four dotted decimal parts and nothing else.
    struct in_addr addr;
    return inet_pton(AF_INET, std::string(text, len).c_str(), &addr) == 1;
}

// fmt must contain exactly one int conversion, which takes the port number. The formatted path is
// cut to 63 characters before qx_path maps it.
QString sb_port_path(const char *fmt, int port) {
    char path[64];
    snprintf(path, sizeof path, fmt, port);
    return QString::fromStdString(qx_path(path));
}

// Builds the one line of a port's configuration, or returns an empty string and sets why. TCP port
// 4001, raw mode, timeout 0, /dev/ttyS1, speed index 3, no parity, 8 data bits, 1 stop bit and
// com_type 1 give "4001:raw:0:/dev/ttyS1:9600 NONE 8DATABITS 1STOPBIT -RTSCTS RS485".
QString sb_ser2net_conf_line(const COM_ALL_PARAM_ST *p, QString *why) {
    const COM_PARAM_ST &c = p->stComParam;
    const COM_PASS_PARAM &pass = p->stPassParam;
    if (!sb_valid_dev_name(c.devName, sizeof c.devName)) {
        set_why(why, "device path not allowed");
        return QString();
    }
    if (c.bandrate_index >= SB_SPEED_NUM) {
        set_why(why, QString::asprintf("baud rate index %d outside the table", c.bandrate_index));
        return QString();
    }
    if (pass.usTcpPort == 0) {
        set_why(why, "TCP port 0");
        return QString();
    }
    std::string dev = dev_name_of(p);
    QString line = QString::asprintf("%d:%s:%d:%s:%d", pass.usTcpPort,
                                     pass.usMode == SB_MODE_SER2NET_TELNET ? "telnet" : "raw", pass.usTimeout,
                                     dev.c_str(), sb_bandrate_arr[c.bandrate_index]);
    line += parity_word(c.evenbits);
    // 0 data bits means the option is left out and ser2net applies its own default.
    if (c.databits != 0) line += QString::asprintf(" %dDATABITS", c.databits);
    line += stop_bits_word(c.stopbits);
    line += " -RTSCTS";
    line += c.com_type == 1 ? " RS485" : " RS232";
    line += "\n";
    return line;
}

// Converts milliseconds to the seconds that socat's -t expects: 1500 becomes "1.500000", 0 becomes
// "0.000000".
QString sb_socat_timeout_text(uint16_t timeout_ms) {
    float seconds = (float)timeout_ms / 1000.0f;
    return QString::asprintf("%f", (double)seconds);
}

// Returns socat's options followed by its two addresses, or an empty list with why set.
// sb_pid_is_socat later recognises the process by the "-L" argument and the lock path right after
// it, so a change to that pair must be made in both places.
QStringList sb_socat_args(const COM_ALL_PARAM_ST *p, QString *why) {
    const COM_PARAM_ST &c = p->stComParam;
    const COM_PASS_PARAM &pass = p->stPassParam;
    if (!sb_valid_port(c.uiCom)) {
        set_why(why, QString::asprintf("port number %d", c.uiCom));
        return QStringList();
    }
    // Commas, colons and '!' would add socat address options or addresses.
    if (!sb_valid_dev_name(c.devName, sizeof c.devName)) {
        set_why(why, "device path not allowed");
        return QStringList();
    }
    if (!sb_valid_ipv4(pass.caRemoteIp, sizeof pass.caRemoteIp)) {
        set_why(why, "remote address is not an IPv4 address");
        return QStringList();
    }
    if (pass.usTcpPort == 0) {
        set_why(why, "TCP port 0");
        return QStringList();
    }
    std::string dev = dev_name_of(p);
    std::string ip = field_text(pass.caRemoteIp, sizeof pass.caRemoteIp);
    return QStringList{"-t",
                       sb_socat_timeout_text(pass.usTimeout),
                       "-L",
                       sb_port_path(SB_SOCAT_LOCK_FMT, c.uiCom),
                       QString::fromStdString(dev) + ",raw,nonblock,ignoreeof,echo=0",
                       QString::asprintf("TCP4:%s:%d", ip.c_str(), pass.usTcpPort)};
}

// Gives a readable form for the log. Arguments are joined without quoting, so the text is not
// meant to be executed.
QString sb_command_text(const QString &program, const QStringList &args) {
    QStringList all{program};
    all += args;
    return all.join(' ');
}

// Runs a program to its end and returns its exit status, 128 plus the signal number if a signal
// ended it, or -1 if it could not be started or waited for. No shell is involved, so arguments
// arrive unchanged. The caller is blocked meanwhile, the main loop included.
int sb_run_wait(const QString &program, const QStringList &args) {
    std::string prog = program.toStdString();
    std::vector<std::string> texts;
    texts.push_back(prog);
    for (const QString &a : args) texts.push_back(a.toStdString());
    std::vector<char *> argv;
    // The pointers lead into the strings of texts, so they are taken after the last push_back; a
    // growing vector would move the strings and leave them dangling.
    for (std::string &t : texts) argv.push_back(&t[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, and it does not search PATH,
    // so program has to be a path.
    int rc = posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        LOG_ERROR("cannot start %s: %s", prog.c_str(), strerror(rc));
        return -1;
    }
    int status = 0;
    // A signal may interrupt the wait; giving up then would lose the status and leave a zombie.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Same convention as a shell: a program ended by signal 9 yields 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// A process id from an old lock file may since have been given to another process. It therefore
// counts as this port's socat when its command line holds both the socat program and this lock
// path after "-L".
bool sb_pid_is_socat(int pid, const std::string &lock_path) {
    if (pid <= 0) return false;
    // The kernel's own process table, not the unit tree: the process id is a real one.
    char path[48];
    snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
    FILE *f = fopen(path, "r");
    if (!f) return false;
    char buf[SB_CMDLINE_MAX];
    size_t len = fread(buf, 1, sizeof buf, f);
    fclose(f);
    // NUL-separated arguments; a script's interpreter comes first, then the script.
    const std::string program = qx_path(SB_SOCAT_PROGRAM);
    bool is_program = false, has_lock = false, after_l = false;
    for (size_t start = 0; start < len;) {
        size_t end = start;
        while (end < len && buf[end] != '\0') ++end;
        std::string arg(buf + start, end - start);
        is_program |= arg == program;
        // Uses after_l as set by the previous argument, so it must come before the update below.
        // For "-L" followed by the lock path, the first turn sets after_l and the second finds the
        // lock.
        has_lock |= after_l && arg == lock_path;
        after_l = arg == "-L";
        start = end + 1;
    }
    return is_program && has_lock;
}

// Tells whether a port's lock file is missing, held by a running socat or left behind. Doubtful
// cases count as held, since a stale answer makes settleSocatLock delete the file.
int sb_socat_lock_state(int port) {
    const QString lock_path = sb_port_path(SB_SOCAT_LOCK_FMT, port);
    if (!QFile::exists(lock_path)) return SB_LOCK_MISSING;
    const std::string lock = lock_path.toStdString();
    FILE *f = fopen(lock.c_str(), "r");
    // The file may vanish between the existence check and the open, which is then simply a missing
    // lock.
    if (!f) return errno == ENOENT ? SB_LOCK_MISSING : SB_LOCK_HELD;  // unreadable: leave it alone
    char text[24] = {0};
    size_t len = fread(text, 1, sizeof text - 1, f);
    struct stat st;
    bool dated = fstat(fileno(f), &st) == 0;
    fclose(f);
    text[len] = '\0';
    char *end = nullptr;
    errno = 0;
    long pid = strtol(text, &end, 10);
    // Accepts one positive number with nothing but white space after it: "1234\n" passes, an empty
    // file or "12x" does not.
    bool has_pid = errno == 0 && end != text && pid > 0 && pid <= INT_MAX && strspn(end, " \t\r\n") == strlen(end);
    // A lock without a usable process id may still be in the middle of being written, so it
    // becomes stale only when older than SB_LOCK_SETTLE_S seconds. If its age is unknown it stays
    // held.
    if (!has_pid) return dated && time(nullptr) - st.st_mtime > SB_LOCK_SETTLE_S ? SB_LOCK_STALE : SB_LOCK_HELD;
    return sb_pid_is_socat((int)pid, lock) ? SB_LOCK_HELD : SB_LOCK_STALE;
}

// Decides, once per pass of the main loop, whether a port's socat has to be started now.
// iRestartCount counts the rounds since the lock was last held, and iWaitTicks counts the passes
// within the current round, 0 meaning that no round is open.
bool sb_socat_watch_step(COM_ALL_PARAM_ST *p, int lock_state) {
    if (lock_state == SB_LOCK_HELD) {
        // A held lock clears both counters, so a later failure begins again with the fast rounds.
        p->iRestartCount = 0;
        p->iWaitTicks = 0;
        return false;
    }
    if (lock_state == SB_LOCK_STALE) {
        // The program ended without removing its lock (killed, crashed): a new round that
        // starts at once while the rounds are fast, else waits like a missing lock file.
        p->iRestartCount += 1;
        if (p->iRestartCount <= SB_SOCAT_FAST_ROUNDS) {
            p->iWaitTicks = 0;
            return true;
        }
        // Opens a waiting round that is already counted. Once the stale file has been removed, the
        // next pass sees a missing lock and goes on counting ticks without raising iRestartCount
        // again.
        p->iWaitTicks = 1;
        return false;
    }
    // The first pass without a lock merely opens the round, which gives a socat that was just
    // started time to create its file.
    if (p->iWaitTicks == 0) {
        p->iRestartCount += 1;
        p->iWaitTicks = 1;
        return false;
    }
    p->iWaitTicks += 1;
    // With a limit of 3, the opening pass sets 1, the next two reach 2 and 3, and the following
    // one reaches 4 and starts socat. Rounds beyond SB_SOCAT_FAST_ROUNDS use the slow limit.
    int limit = p->iRestartCount <= SB_SOCAT_FAST_ROUNDS ? SB_SOCAT_FAST_TICKS : SB_SOCAT_SLOW_TICKS;
    if (p->iWaitTicks <= limit) return false;
    // Closes the round; if the lock is still missing on the next pass, a new one opens with a
    // higher count.
    p->iWaitTicks = 0;
    return true;
}

// ---------------------------------------------------------------------------------

CSerialBridge::CSerialBridge() = default;

// Frees the records and leaves the bridge programs running.
CSerialBridge::~CSerialBridge() { deinitComConfig(); }

// Counterpart of acl_calloc_glue in readPort; the records must not be released by delete or free.
void CSerialBridge::freePort(COM_ALL_PARAM_ST *p) { acl_free_glue(__FILE__, __LINE__, p); }

void CSerialBridge::freePorts(SB_PORT_MAP *ports) {
    for (COM_ALL_PARAM_ST *p : *ports) freePort(p);
    ports->clear();
}

int CSerialBridge::countPorts(long long *count) {
    acl::db_rows rows;
    if (db_main_select("SELECT COUNT(*) FROM c_uart_15", rows) != 0) return -1;
    *count = rows.empty() ? 0 : rows[0]->field_int64(0, 0);
    return 0;
}

// On READ_OK the caller owns *out and releases it with freePort; on the other results *out is
// null. A port without rows still gives READ_OK, with its fields as they were allocated.
int CSerialBridge::readPort(int port, COM_ALL_PARAM_ST **out) {
    *out = nullptr;
    void *mem = acl_calloc_glue(__FILE__, __LINE__, 1, sizeof(COM_ALL_PARAM_ST));
    if (!mem) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return READ_NO_MEMORY;
    }
    COM_ALL_PARAM_ST *p = static_cast<COM_ALL_PARAM_ST *>(mem);
    int com_rc = db_main_get_uart_param(&p->stComParam, port);
    int pass_rc = db_main_get_uart_extern_param(&p->stPassParam, port);
    // A port without a row reads like a failed query: the table count tells an outage
    // apart, which must not pass for a port that is no longer bridged.
    long long count = 0;
    // The count query runs only if one of the reads failed. If it succeeds, the database is
    // reachable and the row is just absent.
    if ((com_rc != 0 || pass_rc != 0) && countPorts(&count) != 0) {
        freePort(p);
        return READ_DB_FAILED;
    }
    *out = p;
    return READ_OK;
}

// The row count decides which ports are tried: 3 rows mean ports 1, 2 and 3. The load is all or
// nothing with respect to the database, so on -1 the map has been emptied.
int CSerialBridge::loadPorts(SB_PORT_MAP *out) {
    long long count = 0;
    if (countPorts(&count) != 0) return -1;
    if (count > SB_PORT_MAX) {
        LOG_WARN("%lld ports configured, the unit has %d", count, SB_PORT_MAX);
        count = SB_PORT_MAX;
    }
    for (int port = 1; port <= (int)count; ++port) {
        COM_ALL_PARAM_ST *p = nullptr;
        if (readPort(port, &p) == READ_DB_FAILED) {
            freePorts(out);
            return -1;
        }
        if (!p) continue;  // left out: nothing to bridge it with
        LOG_INFO("i=%d,pComParam->stComParam=%d", port - 1, p->stComParam.uiCom);
        // From here the map owns the record. The key is the port number asked for, not the uiCom
        // field read from the row.
        out->insert(port, p);
    }
    return 0;
}

void CSerialBridge::deinitComConfig() { freePorts(&m_mapPorts); }

int CSerialBridge::initComConfig() {
    SB_PORT_MAP fresh;
    // Loads into a separate map first, so a failed query leaves the current records untouched.
    if (loadPorts(&fresh) != 0) {
        LOG_ERROR("port settings not read, database query failed: %d ports kept", m_mapPorts.size());
        return m_mapPorts.size();
    }
    deinitComConfig();
    m_mapPorts.swap(fresh);
    return m_mapPorts.size();
}

// Stops both kinds whatever the record's mode, since the program still running may have been
// started under another mode.
void CSerialBridge::stopPort(const COM_ALL_PARAM_ST *p) {
    stopSer2net(p);
    stopSocat(p);
}

void CSerialBridge::startPort(const COM_ALL_PARAM_ST *p) {
    if (p->stComParam.is_pass == 0) return;
    uint16_t mode = p->stPassParam.usMode;
    if (is_ser2net_mode(mode)) {
        QString why;
        // Built here purely as a check. writeSer2netConf refuses the same records, but its result
        // is not used, and ser2net would then start on whatever file is already there.
        if (sb_ser2net_conf_line(p, &why).isEmpty()) {
            LOG_ERROR("port %d: ser2net not started: %s", p->stComParam.uiCom, why.toStdString().c_str());
            return;
        }
        writeSer2netConf(p);  // an unwritable file is logged; ser2net still starts
        startSer2net(p);
    } else if (mode == SB_MODE_SOCAT) {
        startSocat(p);
    }
}

// Bridge programs outlive the service, so those left from its previous run are stopped before new
// ones claim the same device and TCP port.
void CSerialBridge::createConnect() {
    for (const COM_ALL_PARAM_ST *p : m_mapPorts) {
        stopPort(p);
        startPort(p);
    }
}

// Compares the settings that make updateComConfig restart a port. The device path is not among
// them; reloadAll restarts ports without asking this method.
bool CSerialBridge::isConfigChange(const COM_ALL_PARAM_ST *a, const COM_ALL_PARAM_ST *b) {
    const COM_PARAM_ST &ca = a->stComParam, &cb = b->stComParam;
    const COM_PASS_PARAM &pa = a->stPassParam, &pb = b->stPassParam;
    if (ca.bandrate_index != cb.bandrate_index || ca.databits != cb.databits || ca.evenbits != cb.evenbits ||
        ca.is_pass != cb.is_pass || ca.stopbits != cb.stopbits || ca.com_type != cb.com_type)
        return true;
    if (pa.usTcpPort != pb.usTcpPort || pa.usMode != pb.usMode || pa.usOption != pb.usOption ||
        pa.usTimeout != pb.usTimeout)
        return true;
    // The comparison ends at the NUL, so leftover bytes behind the address do not count as a
    // change.
    return strncmp(pa.caRemoteIp, pb.caRemoteIp, sizeof pa.caRemoteIp) != 0;
}

void CSerialBridge::reloadAll() {
    SB_PORT_MAP fresh;
    if (loadPorts(&fresh) != 0) {
        LOG_ERROR("port settings not reloaded, database query failed: %d ports kept", m_mapPorts.size());
        return;
    }
    // What runs was started from the stored records: a port whose device path changed, or
    // that left the table, is stopped with the record it was started with. Ports new to
    // the table are stopped whatever their settings, as at start.
    for (const COM_ALL_PARAM_ST *p : m_mapPorts) stopPort(p);
    for (SB_PORT_MAP::const_iterator it = fresh.constBegin(); it != fresh.constEnd(); ++it)
        if (!m_mapPorts.contains(it.key())) stopPort(it.value());
    // The old records are freed only now because stopPort above still reads them.
    deinitComConfig();
    m_mapPorts.swap(fresh);
    // Starting waits until every port has been stopped, so a device or TCP port that moved from
    // one record to another is not started while its former user has yet to be stopped.
    for (const COM_ALL_PARAM_ST *p : m_mapPorts) startPort(p);
}

// Port 0 reloads everything. Another number affects a port already in the map; one that is not
// there is ignored, so new ports come in through the full reload.
void CSerialBridge::updateComConfig(int port) {
    if (port == 0) {
        reloadAll();
        return;
    }
    SB_PORT_MAP::iterator it = m_mapPorts.find(port);
    if (it == m_mapPorts.end()) return;
    COM_ALL_PARAM_ST *fresh = nullptr;
    if (readPort(port, &fresh) == READ_DB_FAILED) {
        LOG_ERROR("port %d settings not reloaded, database query failed: kept", port);
        return;
    }
    // Without memory for the new record the old one stays and its programs keep running.
    if (!fresh) return;
    COM_ALL_PARAM_ST *old = it.value();
    if (!isConfigChange(old, fresh)) {
        // The old record stays in the map together with its restart counters, so an update without
        // changes does not disturb the watch.
        freePort(fresh);
        return;
    }
    // The running programs are the old settings' (their device path may differ).
    stopPort(old);
    // The map entry is replaced before the old record is freed, so it does not point to released
    // memory.
    it.value() = fresh;
    freePort(old);
    startPort(fresh);
}

// Returns the state found before the removal. The caller therefore still sees SB_LOCK_STALE, which
// sb_socat_watch_step treats differently from a missing lock.
int CSerialBridge::settleSocatLock(int port) {
    int state = sb_socat_lock_state(port);
    if (state != SB_LOCK_STALE) return state;
    std::string lock = sb_port_path(SB_SOCAT_LOCK_FMT, port).toStdString();
    LOG_WARN("port %d: lock file %s left by a socat that no longer runs, removed", port, lock.c_str());
    // ENOENT is no error here: the file is already gone, as wanted.
    if (unlink(lock.c_str()) != 0 && errno != ENOENT) LOG_ERROR("unlink %s: %s", lock.c_str(), strerror(errno));
    return state;
}

void CSerialBridge::watchSocat() {
    for (COM_ALL_PARAM_ST *p : m_mapPorts) {
        if (p->stComParam.is_pass == 0 || p->stPassParam.usMode != SB_MODE_SOCAT) continue;
        if (!sb_valid_port(p->stComParam.uiCom)) continue;
        // The order matters: settleSocatLock removes a stale file first, then the step decides,
        // then socat starts. With the old file in place, socat's -L would refuse to run.
        if (sb_socat_watch_step(p, settleSocatLock(p->stComParam.uiCom))) startSocat(p);
    }
}

int CSerialBridge::writeSer2netConf(const COM_ALL_PARAM_ST *p) {
    QString why;
    QString line = sb_ser2net_conf_line(p, &why);
    if (line.isEmpty() || !sb_valid_port(p->stComParam.uiCom)) return -1;
    std::string path = sb_port_path(SB_SER2NET_CONF_FMT, p->stComParam.uiCom).toStdString();
    // Opening with "w" empties the file, so it holds this port's single line and nothing from
    // before.
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        LOG_ERROR("open failed = %s", path.c_str());
        return -1;
    }
    std::string text = line.toStdString();
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered data may fail to reach the file as late as fclose, so its result counts too. It
    // stands first in the expression so that the file is closed even after a short write.
    ok = (fclose(f) == 0) && ok;
    if (!ok) {
        LOG_ERROR("write failed = %s", path.c_str());
        return -1;
    }
    return 0;
}

// Returns 0 on success and 1 on failure or refusal. ser2net is given no foreground option and
// detaches by itself, so the wait ends while the daemon lives on; -P makes it write the pid file
// that stopSer2net needs.
int CSerialBridge::startSer2net(const COM_ALL_PARAM_ST *p) {
    LOG_INFO("pComParam->stComParam.uiCom = %d", p->stComParam.uiCom);
    int port = checked_port(p, "ser2net start");
    if (!port) return 1;
    QString program = QString::fromStdString(qx_path(SB_SER2NET_PROGRAM));
    QStringList args{"-c", sb_port_path(SB_SER2NET_CONF_FMT, port), "-P", sb_port_path(SB_SER2NET_PID_FMT, port)};
    LOG_INFO("strCmdStart.toStdString().data()======%s", sb_command_text(program, args).toStdString().c_str());
    int status = sb_run_wait(program, args);
    LOG_INFO("1");
    return status != 0 ? 1 : 0;
}

// The result has the opposite sense to startSer2net: 1 when the last test ended with a non-zero
// status, 0 when it still ended with 0 or the port was refused.
int CSerialBridge::stopSer2net(const COM_ALL_PARAM_ST *p) {
    int port = checked_port(p, "ser2net stop");
    if (!port) return 0;
    QString program = QString::fromStdString(qx_path(SB_SSD_PROGRAM));
    QString pidfile = sb_port_path(SB_SER2NET_PID_FMT, port);
    QStringList stop{"--stop", "--retry", "3", "--pidfile", pidfile};
    LOG_INFO("%s", sb_command_text(program, stop).toStdString().c_str());
    sb_run_wait(program, stop);
    // With --test nothing is signalled; status 0 means that a process matching the pid file still
    // exists, so the loop below checks again up to SB_SER2NET_STOP_CHECKS times.
    QStringList test{"--stop", "--test", "--pidfile", pidfile};
    int status = sb_run_wait(program, test);
    for (int i = 0; status == 0 && i < SB_SER2NET_STOP_CHECKS; ++i) {
        usleep(SB_SER2NET_STOP_CHECK_MS * 1000);
        status = sb_run_wait(program, test);
    }
    LOG_INFO("stop end");
    return status != 0 ? 1 : 0;
}

// True means that the process was launched, not that the bridge works; whether it holds its lock
// is found out later by watchSocat.
bool CSerialBridge::startSocat(const COM_ALL_PARAM_ST *p) {
    QString why;
    QStringList args = sb_socat_args(p, &why);
    if (args.isEmpty()) {
        LOG_ERROR("port %d: socat not started: %s", p->stComParam.uiCom, why.toStdString().c_str());
        return false;
    }
    QString program = QString::fromStdString(qx_path(SB_SOCAT_PROGRAM));
    LOG_INFO("%s", sb_command_text(program, args).toStdString().c_str());
    // Detached, so the service neither waits for socat nor takes it down when it ends.
    bool ok = QProcess::startDetached(program, args);
    LOG_INFO("stop end");
    return ok;
}

int CSerialBridge::stopSocat(const COM_ALL_PARAM_ST *p) {
    int port = checked_port(p, "socat stop");
    if (!port) return 0;
    settleSocatLock(port);  // the kill script is never handed the id of a stale lock
    // The device path is the kill script's first argument, so it has to pass the same check as at
    // start.
    if (!sb_valid_dev_name(p->stComParam.devName, sizeof p->stComParam.devName)) {
        LOG_WARN("socat stop refused: port %d, device path not allowed", port);
        return 0;
    }
    QString program = QString::fromStdString(qx_path(SB_KILLSOCAT_SCRIPT));
    QStringList args{QString::fromStdString(dev_name_of(p)), sb_port_path(SB_SOCAT_LOCK_FMT, port)};
    LOG_INFO("%s", sb_command_text(program, args).toStdString().c_str());
    int status = sb_run_wait(program, args);
    LOG_INFO("stop end");
    return status != 0 ? 1 : 0;
}

void CSerialBridge::mainLoop() {
    const SVC_PROFILE_ST *profile = svc_profile("serial_bridge");
    LOG_INFO("SerialBridge pid = %d \n", (int)getpid());
    print_to_log(1, "SerialBridge pid=%d, ver %s", (int)getpid(), get_software_ver());

    // The records must be loaded before createConnect, which walks the map.
    initComConfig();
    // Loading may have waited for the database: after a stop request the bridge programs
    // are left as they are, as at every end of the service.
    if (svc_running()) createConnect();

    int watchdog_id = svc_loop_register(profile);
    const int ids[] = {CTRL_CMD_UART_CONF};
    void *ctrl = svc_ctrl_open(ids, 1);
    // Without the control channel the loop is not entered. The records are freed, but programs
    // already started by createConnect keep running.
    if (!ctrl) {
        LOG_ERROR("failed! val is NULL");
        deinitComConfig();
        svc_loop_exit(nullptr);
        return;
    }
    // A pass takes at most one control message. The ticks in sb_socat_watch_step are counted in
    // these passes, so iLoopPassMs also sets the pace of socat restarts.
    while (svc_running()) {
        svc_loop_active(profile, watchdog_id);
        CTRL_MSG_ST msg;
        // DevIndex carries the port number, with 0 for all ports. The update runs before the
        // watch, so watchSocat already works on the new records.
        if (svc_ctrl_poll(ctrl, ids, 1, profile->iCtrlLog, &msg)) updateComConfig(msg.DevIndex);
        watchSocat();
        svc_loop_sleep_ms(profile->iLoopPassMs);
    }
    // The bridge programs keep serving their ports; the next start restarts them.
    deinitComConfig();
    svc_loop_exit(ctrl);
}
