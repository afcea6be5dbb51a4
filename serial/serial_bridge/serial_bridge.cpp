// The bridge service: port records, ser2net files, the bridge programs and their watch.
#include "serial_bridge.h"

#include <arpa/inet.h>
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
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

extern char **environ;

const int sb_bandrate_arr[SB_SPEED_NUM] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

namespace {

// A text field of a record as a string, never reading past the field.
std::string field_text(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

std::string dev_name_of(const COM_ALL_PARAM_ST *p) {
    return field_text(p->stComParam.devName, sizeof p->stComParam.devName);
}

bool is_ser2net_mode(uint16_t mode) { return mode == SB_MODE_SER2NET_RAW || mode == SB_MODE_SER2NET_TELNET; }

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
    int port = p->stComParam.uiCom;
    if (!sb_valid_port(port)) {
        LOG_WARN("%s refused: port number %d", what, port);
        return 0;
    }
    return port;
}

}  // namespace

bool sb_valid_port(int port) { return port >= 1 && port <= 255; }

bool sb_valid_dev_name(const char *name, size_t size) {
    if (!name) return false;
    size_t len = strnlen(name, size);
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

QString sb_port_path(const char *fmt, int port) {
    char path[64];
    snprintf(path, sizeof path, fmt, port);
    return QString::fromStdString(qx_path(path));
}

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
    if (c.databits != 0) line += QString::asprintf(" %dDATABITS", c.databits);
    line += stop_bits_word(c.stopbits);
    line += " -RTSCTS";
    line += c.com_type == 1 ? " RS485" : " RS232";
    line += "\n";
    return line;
}

QString sb_socat_timeout_text(uint16_t timeout_ms) {
    float seconds = (float)timeout_ms / 1000.0f;
    return QString::asprintf("%f", (double)seconds);
}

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

QString sb_command_text(const QString &program, const QStringList &args) {
    QStringList all{program};
    all += args;
    return all.join(' ');
}

int sb_run_wait(const QString &program, const QStringList &args) {
    std::string prog = program.toStdString();
    std::vector<std::string> texts;
    texts.push_back(prog);
    for (const QString &a : args) texts.push_back(a.toStdString());
    std::vector<char *> argv;
    for (std::string &t : texts) argv.push_back(&t[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        LOG_ERROR("cannot start %s: %s", prog.c_str(), strerror(rc));
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool sb_socat_watch_step(COM_ALL_PARAM_ST *p, bool lock_present) {
    if (lock_present) {
        p->iRestartCount = 0;
        p->iWaitTicks = 0;
        return false;
    }
    if (p->iWaitTicks == 0) {
        p->iRestartCount += 1;
        p->iWaitTicks = 1;
        return false;
    }
    p->iWaitTicks += 1;
    int limit = p->iRestartCount <= SB_SOCAT_FAST_ROUNDS ? SB_SOCAT_FAST_TICKS : SB_SOCAT_SLOW_TICKS;
    if (p->iWaitTicks <= limit) return false;
    p->iWaitTicks = 0;
    return true;
}

// ---------------------------------------------------------------------------------

CSerialBridge::CSerialBridge() = default;

CSerialBridge::~CSerialBridge() { deinitComConfig(); }

void CSerialBridge::freePort(COM_ALL_PARAM_ST *p) { acl_free_glue(__FILE__, __LINE__, p); }

COM_ALL_PARAM_ST *CSerialBridge::readPort(int port) {
    void *mem = acl_calloc_glue(__FILE__, __LINE__, 1, sizeof(COM_ALL_PARAM_ST));
    if (!mem) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return nullptr;
    }
    COM_ALL_PARAM_ST *p = static_cast<COM_ALL_PARAM_ST *>(mem);
    db_main_get_uart_param(&p->stComParam, port);
    db_main_get_uart_extern_param(&p->stPassParam, port);
    return p;
}

void CSerialBridge::deinitComConfig() {
    for (COM_ALL_PARAM_ST *p : m_mapPorts) freePort(p);
    m_mapPorts.clear();
}

int CSerialBridge::initComConfig() {
    deinitComConfig();
    long long count = 0;
    acl::db_rows rows;
    if (db_main_select("SELECT COUNT(*) FROM c_uart_15", rows) == 0 && !rows.empty())
        count = rows[0]->field_int64(0, 0);
    if (count > SB_PORT_MAX) {
        LOG_WARN("%lld ports configured, the unit has %d", count, SB_PORT_MAX);
        count = SB_PORT_MAX;
    }
    for (int port = 1; port <= (int)count; ++port) {
        if (m_mapPorts.contains(port)) continue;
        COM_ALL_PARAM_ST *p = readPort(port);
        if (!p) continue;  // left out: nothing to bridge it with
        LOG_INFO("i=%d,pComParam->stComParam=%d", port - 1, p->stComParam.uiCom);
        m_mapPorts.insert(port, p);
    }
    return m_mapPorts.size();
}

void CSerialBridge::stopPort(const COM_ALL_PARAM_ST *p) {
    stopSer2net(p);
    stopSocat(p);
}

void CSerialBridge::startPort(const COM_ALL_PARAM_ST *p) {
    if (p->stComParam.is_pass == 0) return;
    uint16_t mode = p->stPassParam.usMode;
    if (is_ser2net_mode(mode)) {
        QString why;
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

void CSerialBridge::createConnect() {
    for (const COM_ALL_PARAM_ST *p : m_mapPorts) {
        stopPort(p);
        startPort(p);
    }
}

bool CSerialBridge::isConfigChange(const COM_ALL_PARAM_ST *a, const COM_ALL_PARAM_ST *b) {
    const COM_PARAM_ST &ca = a->stComParam, &cb = b->stComParam;
    const COM_PASS_PARAM &pa = a->stPassParam, &pb = b->stPassParam;
    if (ca.bandrate_index != cb.bandrate_index || ca.databits != cb.databits || ca.evenbits != cb.evenbits ||
        ca.is_pass != cb.is_pass || ca.stopbits != cb.stopbits || ca.com_type != cb.com_type)
        return true;
    if (pa.usTcpPort != pb.usTcpPort || pa.usMode != pb.usMode || pa.usOption != pb.usOption ||
        pa.usTimeout != pb.usTimeout)
        return true;
    return strncmp(pa.caRemoteIp, pb.caRemoteIp, sizeof pa.caRemoteIp) != 0;
}

void CSerialBridge::updateComConfig(int port) {
    if (port == 0) {
        initComConfig();
        createConnect();
        return;
    }
    SB_PORT_MAP::iterator it = m_mapPorts.find(port);
    if (it == m_mapPorts.end()) return;
    COM_ALL_PARAM_ST *fresh = readPort(port);
    if (!fresh) return;
    COM_ALL_PARAM_ST *old = it.value();
    if (!isConfigChange(old, fresh)) {
        freePort(fresh);
        return;
    }
    // The running programs are the old settings' (their device path may differ).
    stopPort(old);
    it.value() = fresh;
    freePort(old);
    startPort(fresh);
}

void CSerialBridge::watchSocat() {
    for (COM_ALL_PARAM_ST *p : m_mapPorts) {
        if (p->stComParam.is_pass == 0 || p->stPassParam.usMode != SB_MODE_SOCAT) continue;
        if (!sb_valid_port(p->stComParam.uiCom)) continue;
        bool present = QFile::exists(sb_port_path(SB_SOCAT_LOCK_FMT, p->stComParam.uiCom));
        if (sb_socat_watch_step(p, present)) startSocat(p);
    }
}

int CSerialBridge::writeSer2netConf(const COM_ALL_PARAM_ST *p) {
    QString why;
    QString line = sb_ser2net_conf_line(p, &why);
    if (line.isEmpty() || !sb_valid_port(p->stComParam.uiCom)) return -1;
    std::string path = sb_port_path(SB_SER2NET_CONF_FMT, p->stComParam.uiCom).toStdString();
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        LOG_ERROR("open failed = %s", path.c_str());
        return -1;
    }
    std::string text = line.toStdString();
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = (fclose(f) == 0) && ok;
    if (!ok) {
        LOG_ERROR("write failed = %s", path.c_str());
        return -1;
    }
    return 0;
}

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

int CSerialBridge::stopSer2net(const COM_ALL_PARAM_ST *p) {
    int port = checked_port(p, "ser2net stop");
    if (!port) return 0;
    QString program = QString::fromStdString(qx_path(SB_SSD_PROGRAM));
    QString pidfile = sb_port_path(SB_SER2NET_PID_FMT, port);
    QStringList stop{"--stop", "--retry", "3", "--pidfile", pidfile};
    LOG_INFO("%s", sb_command_text(program, stop).toStdString().c_str());
    sb_run_wait(program, stop);
    QStringList test{"--stop", "--test", "--pidfile", pidfile};
    int status = sb_run_wait(program, test);
    for (int i = 0; status == 0 && i < SB_SER2NET_STOP_CHECKS; ++i) {
        usleep(SB_SER2NET_STOP_CHECK_MS * 1000);
        status = sb_run_wait(program, test);
    }
    LOG_INFO("stop end");
    return status != 0 ? 1 : 0;
}

bool CSerialBridge::startSocat(const COM_ALL_PARAM_ST *p) {
    QString why;
    QStringList args = sb_socat_args(p, &why);
    if (args.isEmpty()) {
        LOG_ERROR("port %d: socat not started: %s", p->stComParam.uiCom, why.toStdString().c_str());
        return false;
    }
    QString program = QString::fromStdString(qx_path(SB_SOCAT_PROGRAM));
    LOG_INFO("%s", sb_command_text(program, args).toStdString().c_str());
    bool ok = QProcess::startDetached(program, args);
    LOG_INFO("stop end");
    return ok;
}

int CSerialBridge::stopSocat(const COM_ALL_PARAM_ST *p) {
    int port = checked_port(p, "socat stop");
    if (!port) return 0;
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

    initComConfig();
    createConnect();

    int watchdog_id = svc_loop_register(profile);
    const int ids[] = {CTRL_CMD_UART_CONF};
    void *ctrl = svc_ctrl_open(ids, 1);
    if (!ctrl) {
        LOG_ERROR("failed! val is NULL");
        deinitComConfig();
        svc_loop_exit(nullptr);
        return;
    }
    while (svc_running()) {
        svc_loop_active(profile, watchdog_id);
        CTRL_MSG_ST msg;
        if (svc_ctrl_poll(ctrl, ids, 1, profile->iCtrlLog, &msg)) updateComConfig(msg.DevIndex);
        watchSocat();
        svc_loop_sleep_ms(profile->iLoopPassMs);
    }
    // The bridge programs keep serving their ports; the next start restarts them.
    deinitComConfig();
    svc_loop_exit(ctrl);
}
