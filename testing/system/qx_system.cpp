// qx_system: the whole system on a development host, against simulated devices. It lays
// out a unit tree in one directory, starts a private MariaDB server with the tables the
// services read, the bus broker, the simulated serial devices, the five services and
// dev_host, and keeps them until SIGTERM or SIGINT; then it stops everything in the
// reverse order and checks that every service is gone and its locks are free. In the
// platform's place it also writes what the unit holds for the devices dev_host hosts:
// their c_dev_conf rows and their records in the memory database.
//   qx_system --dir DIR [--prefix PREFIX]
// Everything it starts dies with it. A program that ends on its own is reaped, logged
// and recorded, never restarted. scripts/run-system.sh runs it in the background;
// DIR/system.state tells how far it got ("state starting", "up", "degraded" once a
// program ended on its own, "failed"; after the stop "down", "down-failed", "failed" or
// "failed-unclean") and lists every program as "running" or "ended <how> at <time>";
// DIR/system.env holds the environment of the tree for the maintenance tools.
// Descriptors it inherits stay its own: run-system.sh hands it the tree's lock that way,
// held as long as the keeper lives and by none of the programs it starts.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TAV_DevDischarge.h"
#include "appsvc.h"
#include "devmodel_parser.h"
#include "devrecords.h"
#include "devstore_fixture.h"
#include "mariadb_fixture.h"
#include "mdbif.h"
#include "modbus_rtu.h"
#include "sb_fakes.h"
#include "schedule_db.h"
#include "svc_fixture.h"
#include "sys_monitor.h"
#include "testkit.h"
#include "uartsim.h"
#include "unit_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStartLimit = 120s;  // for the whole start, MariaDB included
constexpr auto kStopLimit = 20s;    // per program after SIGTERM (the services' own stop takes 10 s)
constexpr size_t kMaxDirLen = 80;   // bus socket paths must fit into 107 bytes
constexpr const char *kDatabase = "brionet";
constexpr int kHostProcessId = 1;  // "processId" of dev_host's configuration
// Written again for every program started, so that a look during the start sees how far
// it got.
constexpr const char *kStarting = "starting";

volatile sig_atomic_t s_iStop = 0;
void on_stop_signal(int) { s_iStop = 1; }

// ---- what runs --------------------------------------------------------------------------

struct Program {
    const char *pcName;       // file name in an install prefix
    const char *pcBuildPath;  // where the build put it
    const char *pcPrefixDir;  // "bin" or "lib" under an install prefix; null: always the build's
};

struct ServiceDef {
    Program stProg;
    const char *pcCategory;  // log category of log.conf
    const char *pcReady;     // log text once its main loop runs (registration "<name>, ret <index>")
    bool bLocks;             // takes the platform's single-instance lock "<name>.pid"
};

// Start order; the stop runs backwards.
const ServiceDef kServices[] = {
    {{"uart", QX_UART_PATH, "bin"}, "uart", "p_uart, ret ", true},
    {{"serial_bridge", QX_SERIAL_BRIDGE_PATH, "bin"}, "serial_bridge", "p_SerialBridge, ret ", true},
    {{"schedule", QX_SCHEDULE_PATH, "bin"}, "schedule", "p_schedule, ret ", true},
    {{"db_guard", QX_DB_GUARD_PATH, "bin"}, "db", "db_guard, ret ", true},
    {{"monitor", QX_MONITOR_PATH, "bin"}, "monitor", "monitor, ret ", true},
    {{"dev_host", QX_DEV_HOST_PATH, "bin"}, "dev_host", "device host ", false},
};

const Program kBroker = {"msgbroker", QX_MSGBROKER_PATH, "bin"};
const Program kUpsSim = {"upssim", QX_UPSSIM_PATH, nullptr};  // test-only, never installed

// The serial ports of the unit: a simulated device on each.
enum class PortDevice { UpsSim, DischargeTester, Silent };
struct PortDef {
    int iCom;  // 1-based port number
    bool bRs485;
    bool bBridged;  // serial_bridge runs ser2net for it; uart answers its requests empty
    int iTcpPort;   // ser2net's port when bridged
    PortDevice eDevice;
    const char *pcWhat;
};
const PortDef kPorts[] = {
    {1, false, false, 4001, PortDevice::UpsSim, "simulated QN3/3 UPS (upssim): queries such as QMD\\r"},
    {2, true, false, 4002, PortDevice::DischargeTester,
     "simulated discharge tester (Modbus RTU slave 1), polled by dev_host through uart"},
    {3, false, true, 4003, PortDevice::Silent,
     "no device; serial_bridge runs ser2net for TCP port 4003 (a stand-in that only records the call)"},
};

// What dev_host hosts, linked into its module folder (also the protocol plug-ins' folder).
struct ModuleDef {
    const char *pcFile;
    const char *pcBuildPath;
};
const ModuleDef kModules[] = {
    {"libdev_discharge.so", DEV_DISCHARGE_PATH},
    {"libproto_discharge.so", PROTO_DISCHARGE_PATH},
};

// A device that dev_host hosts. One definition serves its entry of dev_host's
// configuration, its query description, its c_dev_conf row and the records the platform
// keeps for a configured device in the memory database.
struct PointDef {
    uint32_t uiId;
    int iKind;  // MDB_DEV_KIND_*
    const char *pcName;
    int32_t iFirst;           // first value of an integer point
    const char *pcFirstText;  // first value of a string point
    uint32_t uiEvent;         // its alarm event, 0 = none
};
struct CommandDef {
    uint32_t uiId;
    const char *pcName;
};
struct EventDef {
    uint32_t uiId;
    uint32_t uiPoint;
    uint8_t ucType;  // 1 above, 2 below, 3 equal to, 4 other than the threshold
    double dThreshold;
    const char *pcName;
};
struct DeviceDef {
    int iRowId;  // id of its c_dev_conf row, devId of its management record
    const char *pcModule;
    int iType, iIndex;
    const char *pcName;
    int iComPort, iAddr, iPollMs, iOvertime;
    const char *pcPlugin, *pcQueries;      // query description: plug-in and queries (JSON)
    const char *pcTypeName, *pcModelName;  // the two texts of the device list
    std::vector<PointDef> vPoints;
    std::vector<CommandDef> vCommands;
    std::vector<EventDef> vEvents;
};
enum { kEventLinkLost = 1 };
// The discharge tester on port 2: its heart-beat keeps the link point up to date.
const DeviceDef kDevices[] = {
    {1, "libdev_discharge.so", 43, 1, "discharge tester", 2, 1, 2000, 30, "libproto_discharge.so",
     R"([{"cmd": 3, "expect": 21}])", "battery discharge tester", "Modbus RTU",
     {{DATAP_COMM_STATUS, MDB_DEV_KIND_INT, "communication status", COMM_STATUS_UNKNOWN, nullptr, kEventLinkLost},
      {DATAP_DEV_NAME, MDB_DEV_KIND_STRING, "device name", 0, "discharge tester", 0},
      {DATAP_DISCHARGE_STATUS, MDB_DEV_KIND_INT, "discharge status", 0, nullptr, 0}},
     {{DISCHARGE_CMD_START, "start discharge"}, {DISCHARGE_CMD_STOP, "stop discharge"}},
     {{kEventLinkLost, DATAP_COMM_STATUS, 3, COMM_STATUS_LOST, "communication lost"}}},
};

// The tester of slave 1 answers "read 8 holding registers from 0" with 16 data bytes
// (the heart-beat), and the register writes of the start and the stop command (registers
// 0 and 1 set to 4, 60 and to 4, 10) with the write's own header.
std::vector<uartsim::Rule> discharge_tester_rules() {
    auto text = [](const std::vector<uint8_t> &b) { return std::string(b.begin(), b.end()); };
    std::vector<uint8_t> registers = {0x01, 0x03, 0x10};
    registers.resize(3 + 16, 0);
    const std::vector<uint8_t> written = {0x01, 0x10, 0x00, 0x00, 0x00, 0x02};
    std::vector<uartsim::Rule> rules = {
        {text(devtest::with_modbus_crc({0x01, 0x03, 0x00, 0x00, 0x00, 0x08})), text(devtest::with_modbus_crc(registers))}};
    for (uint8_t seconds : {0x3C, 0x0A}) {
        std::vector<uint8_t> write = written;
        write.insert(write.end(), {0x04, 0x00, 0x04, 0x00, seconds});
        rules.push_back({text(devtest::with_modbus_crc(write)), text(devtest::with_modbus_crc(written))});
    }
    return rules;
}

// ---- small helpers ------------------------------------------------------------------------

std::string now_text() {
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%F %T", &tm);
    return buf;
}

void say(const std::string &line) {
    printf("%s %s\n", now_text().c_str(), line.c_str());
    fflush(stdout);
}

std::string tail_of(const std::string &path, size_t max = 1500) {
    if (!qxtest::file_exists(path)) return "(no " + path + ")";
    std::string text = qxtest::read_file(path);
    return text.size() > max ? "..." + text.substr(text.size() - max) : text;
}

// Written aside and renamed, so a reader never sees half a file.
bool write_atomically(const std::string &path, const std::string &text) {
    std::string tmp = path + ".new";
    try {
        qxtest::write_file(tmp, text);
    } catch (const std::exception &) {
        return false;
    }
    return rename(tmp.c_str(), path.c_str()) == 0;
}

// Not empty, and only letters, digits, "_-." and the characters of `more`.
bool plain_text(const std::string &text, const char *more) {
    for (char c : text)
        if (c == '\0' || (!isalnum((unsigned char)c) && !strchr("_-.", c) && !strchr(more, c))) return false;
    return !text.empty();
}

bool plain_path(const std::string &path) { return plain_text(path, "/"); }

// Marks every descriptor inherited from the starter close-on-exec: the keeper keeps
// them, the programs it starts do not get them. A program that outlives the keeper must
// not keep the starter's lock of the tree.
bool keep_inherited_descriptors() {
    DIR *d = opendir("/proc/self/fd");
    if (!d) return false;
    bool ok = true;
    while (struct dirent *e = readdir(d)) {
        char *end = nullptr;
        long fd = strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == dirfd(d)) continue;
        int flags = fcntl((int)fd, F_GETFD);
        ok = flags >= 0 && fcntl((int)fd, F_SETFD, flags | FD_CLOEXEC) == 0 && ok;
    }
    closedir(d);
    return ok;
}

// How a child ended, from its wait status.
std::string end_text(int status) {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    return "wait status " + std::to_string(status);
}

// Texts of the keeper's own device table go into SQL; they hold no quote or escape.
bool sql_plain(const char *text) { return plain_text(text, " "); }

// The device's entry of dev_host's configuration.
std::string host_conf_entry(const DeviceDef &d) {
    return std::string("{\"module\": \"") + d.pcModule + "\", \"devType\": " + std::to_string(d.iType) +
           ", \"devIndex\": " + std::to_string(d.iIndex) + ", \"name\": \"" + d.pcName +
           "\", \"comPort\": " + std::to_string(d.iComPort) + ", \"addr\": " + std::to_string(d.iAddr) +
           ", \"pollIntervalMs\": " + std::to_string(d.iPollMs) + ", \"Overtime\": " + std::to_string(d.iOvertime) +
           "}";
}

// ---- the system -----------------------------------------------------------------------------

struct Running {
    std::string strName;
    pid_t iPid;
    std::string strLock;  // lock file, empty when it takes none
    std::string strLog;   // its log, empty when it has none of its own
    std::string strOut;   // standard output and error
    const char *pcReady;  // a service's ready text; null for the helpers
    bool bFixture;        // the MariaDB server: its fixture reaps it
    bool bEnded;          // reaped; its pid is never signalled again
    std::string strEnd;    // how it ended ("exit status 0", "killed by signal 9")
    std::string strEndAt;  // and when
    const std::string &where() const { return strLog.empty() ? strOut : strLog; }
    // Where to look after its end: a crash's last words are in its output, not its log.
    std::string see() const { return "see " + strOut + (strLog.empty() ? "" : " and " + strLog); }
    std::string who() const { return strName + " (pid " + std::to_string(iPid) + ")"; }
};

class System {
public:
    System(std::string dir, std::string prefix)
        : dir_(std::move(dir)), prefix_(std::move(prefix)), log_dir_(dir_ + "/home/root/log") {}

    int run();

private:
    std::string path_of(const Program &p) const {
        if (prefix_.empty() || !p.pcPrefixDir) return p.pcBuildPath;
        return prefix_ + "/" + p.pcPrefixDir + "/" + p.pcName;
    }
    bool fail(const std::string &why) {
        say("ERROR: " + why);
        failure_ = why;
        return false;
    }
    // True (and the start failed) once a stop signal came.
    bool stop_requested() {
        if (!s_iStop) return false;
        fail("stop requested during the start");
        return true;
    }

    bool check_programs();
    void clear_tree();
    bool start_database();
    bool start_broker();
    bool start_devices();
    bool write_unit_files();
    bool store_device_records(const DeviceDef &d);
    bool start_services();
    bool wait_ready();
    void write_state(const std::string &state);
    void print_summary();
    void watch();
    bool stop_all();
    bool stop_one(Running &r);
    bool watchdog_table_released();

    Running *spawn(const std::string &name, const std::vector<std::string> &argv, const char *ready = nullptr,
                   const std::string &lock = "", const std::string &log = "");
    bool reap(Running &r);
    int reap_ended();
    bool any_ended() const;
    std::string ended_list() const;
    bool fail_ended_during_start();
    bool wait_during_start(const std::function<bool()> &done, std::chrono::milliseconds limit,
                           const std::function<std::string()> &late);

    std::string dir_, prefix_, log_dir_, failure_;
    std::unique_ptr<qxtest::UnitEnv> env_;
    std::unique_ptr<qxtest::MariaDbServer> db_;
    std::vector<std::unique_ptr<uartsim::PtyDevice>> ptys_;
    std::vector<std::string> port_paths_;  // per kPorts entry
    std::vector<Running> running_;
};

Running *System::spawn(const std::string &name, const std::vector<std::string> &argv, const char *ready,
                       const std::string &lock, const std::string &log) {
    std::string out = log_dir_ + "/" + name + ".out";
    pid_t pid = qxtest::spawn_tied(argv, out, dir_ + "/home/root/bin");
    if (pid <= 0) {
        fail("cannot start " + argv[0]);
        return nullptr;
    }
    running_.push_back({name, pid, lock, log, out, ready, false, false, "", ""});
    write_state(kStarting);
    return &running_.back();
}

// True when the child has ended just now; it is reaped then, here and nowhere else, so
// that its pid is never signalled after the kernel may have given it to another process.
bool System::reap(Running &r) {
    if (r.bEnded) return false;
    int status = 0;
    bool gone;
    if (r.bFixture) {
        gone = db_ && db_->ended(&status);
    } else {
        pid_t got = waitpid(r.iPid, &status, WNOHANG);
        gone = got == r.iPid || (got < 0 && errno == ECHILD);
        if (got < 0) status = -1;
    }
    if (!gone) return false;
    r.bEnded = true;
    r.strEnd = status == -1 ? "gone (no child of the keeper any more)" : end_text(status);
    r.strEndAt = now_text();
    return true;
}

// Reaps every program that has ended on its own since the last look and logs it; the
// number of them.
int System::reap_ended() {
    int n = 0;
    for (Running &r : running_)
        if (reap(r)) {
            say("ERROR: " + r.who() + " ended: " + r.strEnd + "; " + r.see());
            ++n;
        }
    return n;
}

bool System::any_ended() const {
    for (const Running &r : running_)
        if (r.bEnded) return true;
    return false;
}

// "name (how at time), ..." of every program that has ended.
std::string System::ended_list() const {
    std::string list;
    for (const Running &r : running_)
        if (r.bEnded)
            list += (list.empty() ? "" : ", ") + r.strName + " (" + r.strEnd + " at " + r.strEndAt + ")";
    return list;
}

bool System::fail_ended_during_start() {
    std::string why = "ended during the start: " + ended_list();
    for (const Running &r : running_) {
        if (!r.bEnded) continue;
        why += "\n" + r.who() + ", " + r.strEnd + ":\n" + tail_of(r.strOut);
        if (!r.strLog.empty()) why += "\n" + tail_of(r.strLog);
    }
    return fail(why);
}

// Waits until `done` holds; a program that ends, a stop asked for or the limit (with the
// text of `late`) fail the start.
bool System::wait_during_start(const std::function<bool()> &done, std::chrono::milliseconds limit,
                               const std::function<std::string()> &late) {
    bool held = false;
    qxtest::wait_until(
        [&] {
            reap_ended();
            held = !any_ended() && done();
            return held || s_iStop || any_ended();
        },
        (int)std::max(limit.count(), (decltype(limit.count()))0), 20);
    if (any_ended()) return fail_ended_during_start();
    if (stop_requested()) return false;
    return held || fail(late());
}

bool System::check_programs() {
    std::vector<Program> all = {kBroker, kUpsSim};
    for (const ServiceDef &s : kServices) all.push_back(s.stProg);
    for (const ModuleDef &m : kModules) all.push_back({m.pcFile, m.pcBuildPath, "lib"});
    for (const Program &p : all)
        if (access(path_of(p).c_str(), R_OK) != 0) return fail(path_of(p) + " is not there (not built or installed?)");
    return true;
}

// Every run starts from a fresh tree; a watchdog table left by a run that was killed goes
// with its directory. system.log (this run's output) and system.lock (the starter's lock
// of the tree, held while this runs) stay.
void System::clear_tree() {
    if (qxtest::file_exists(dir_ + "/dev")) qxtest::remove_watchdog_table(dir_ + "/dev");
    for (const char *sub : {"home", "var", "sbin", "dev", "mdb", "bus", "run", "calls.log", "ser2net_seen.log",
                            "system.env", "system.state"})
        qxtest::remove_tree(dir_ + "/" + sub);
    qxtest::make_dirs(log_dir_);
    qxtest::make_dirs(dir_ + "/home/root/bin");
}

// A private MariaDB server with the tables uart, serial_bridge and schedule read, and the
// configuration rows of the devices dev_host hosts.
bool System::start_database() {
    std::string why;
    db_ = qxtest::MariaDbServer::start_own(kDatabase, &why);
    if (!db_) return fail("MariaDB: " + why);
    running_.push_back({"mariadb", db_->pid(), "", db_->dir() + "/error.log", db_->dir() + "/server.log", nullptr,
                        true, false, "", ""});
    write_state(kStarting);
    std::vector<std::string> sql = qxtest::sb_port_tables_sql();
    sql.insert(sql.end(), {
        "INSERT INTO c_user VALUES (1, 'admin', 'Administrator', '', '', '')",
        // Every day at 08:00: schedule keeps next_execute_time up to date and at that
        // minute sends the hosted tester's start command and logs the run with the
        // command's name.
        "INSERT INTO c_schedule_task_v1 VALUES (1, 'daily discharge test', 1, 43, 1, 1, 0, 0, '1', '2024-01-01', 1, "
        "'', '08:00', 10, " + std::to_string(DISCHARGE_CMD_START) + ", '', '', 'discharge tester')",
        "CREATE TABLE c_dev_conf (id INT, dev_type INT, dev_index INT, name_f VARCHAR(64), is_en INT, "
        "is_exists INT, protocol_index INT)",
    });
    for (const DeviceDef &d : kDevices) {
        if (!sql_plain(d.pcName)) return fail(std::string("not a plain device name: ") + d.pcName);
        sql.push_back("INSERT INTO c_dev_conf VALUES (" + std::to_string(d.iRowId) + ", " + std::to_string(d.iType) +
                      ", " + std::to_string(d.iIndex) + ", '" + d.pcName + "', 1, 1, 0)");
    }
    for (size_t i = 0; i < sizeof kPorts / sizeof kPorts[0]; ++i) {
        const PortDef &p = kPorts[i];
        if (!plain_path(port_paths_[i])) return fail("unexpected device path " + port_paths_[i]);
        sql.push_back("INSERT INTO c_uart VALUES (" + std::to_string(p.iCom) + ", " + (p.bRs485 ? "1" : "0") +
                      ", 1, 3, 1, 8, 0, " + (p.bRs485 ? "1" : "0") + ", 0, " + (p.bBridged ? "1" : "0") + ", '" +
                      port_paths_[i] + "')");
        // Rows 1..COUNT(*): serial_bridge numbers its ports by the row count.
        sql.push_back("INSERT INTO c_uart_15 VALUES (" + std::to_string(p.iCom) + ", 0, 0, " +
                      std::to_string(p.iTcpPort) + ", 600, '')");
    }
    std::string err = qxtest::schedule_db_create(db_.get());
    if (!err.empty()) return fail("schedule tables: " + err);
    for (const std::string &s : sql) {
        err = db_->exec(s);
        if (!err.empty()) return fail("SQL " + s + ": " + err);
    }
    if (!db_->write_db_conf(dir_)) return fail("cannot write db.conf");
    return reap_ended() == 0 || fail_ended_during_start();
}

bool System::start_broker() {
    Running *broker = spawn("msgbroker", {path_of(kBroker)}, nullptr, dir_ + "/bus/bus_19.lock");
    if (!broker) return false;
    std::string out = broker->strOut;
    return wait_during_start([this] { return qxtest::file_exists(dir_ + "/bus/bus_19.out"); }, 10s,
                             [&] { return "the bus broker did not come up: " + tail_of(out); });
}

// The simulated devices: upssim as a program of its own (it prints its line first), the
// others on pseudo-terminals of this process.
bool System::start_devices() {
    for (const PortDef &p : kPorts) {
        if (p.eDevice != PortDevice::UpsSim) {
            ptys_.emplace_back(new uartsim::PtyDevice);
            if (p.eDevice == PortDevice::DischargeTester)
                for (const uartsim::Rule &rule : discharge_tester_rules()) ptys_.back()->on(rule);
            port_paths_.push_back(ptys_.back()->path());
            continue;
        }
        Running *sim = spawn("upssim", {path_of(kUpsSim)});
        if (!sim) return false;
        std::string out = sim->strOut, path;
        auto pty_line = [&] {
            std::string text = qxtest::file_exists(out) ? qxtest::read_file(out) : "";
            size_t at = text.find("PTY ");
            size_t end = at == std::string::npos ? at : text.find('\n', at);
            if (end != std::string::npos) path = text.substr(at + 4, end - at - 4);
            return !path.empty();
        };
        if (!wait_during_start(pty_line, 10s, [&] { return "upssim did not start: " + tail_of(out); })) return false;
        port_paths_.push_back(path);
    }
    return true;
}

bool System::write_unit_files() {
    const std::string config = dir_ + "/home/root/config";
    // Logging: each service's category into its own file. "sys" must be defined for a
    // service to start, though nothing of the system logs into it.
    std::string conf = "[rules]\n";
    for (const ServiceDef &s : kServices)
        conf += qxtest::log_conf_rule(s.pcCategory, log_dir_ + "/" + s.stProg.pcName + ".log");
    conf += qxtest::log_conf_rule("sys", log_dir_ + "/sys.log");
    conf += qxtest::log_conf_rule("test", log_dir_ + "/tools.log");  // devpoint_dump and kvstore_put
    qxtest::write_file(config + "/log.conf", conf);

    // uart's port file.
    std::string list;
    for (size_t i = 0; i < sizeof kPorts / sizeof kPorts[0]; ++i)
        list += std::string(list.empty() ? "" : ", ") + "{\"id\": " + std::to_string(kPorts[i].iCom) +
                ", \"devName\": \"" + port_paths_[i] + "\", \"typeSupport\": " + (kPorts[i].bRs485 ? "1" : "0") + "}";
    qxtest::write_file(
        config + "/uartConf_Brioway3_0_inner.json",
        "{\"comNum\": " + std::to_string(sizeof kPorts / sizeof kPorts[0]) + ", \"comList\": [" + list + "]}\n");

    // serial_bridge's outside programs: stand-ins that record their calls in calls.log.
    qxtest::sb_install_fakes(dir_);

    // db_guard: one database file to protect.
    qxtest::make_dirs(dir_ + "/home/root/data");
    qxtest::make_sqlite_db(dir_ + "/home/root/data/qx730.db", 20);
    qxtest::write_file(config + "//dbBackupConf.json",
                       "{\"dbBackupList\": [{\"dbPath\": \"qx730.db\", \"delayTimeSec\": 60}]}\n");

    // dev_host: its configuration, the module folder, and for each device its query
    // description and the records the platform keeps for it.
    qxtest::make_dirs(dir_ + "/home/root/lib");
    for (const ModuleDef &m : kModules) {
        std::string link = dir_ + "/home/root/lib/" + m.pcFile;
        std::string target = path_of({m.pcFile, m.pcBuildPath, "lib"});
        if (symlink(target.c_str(), link.c_str()) != 0) return fail("cannot link " + link);
    }
    std::string devices;
    for (const DeviceDef &d : kDevices) {
        devices += (devices.empty() ? "\n    " : ",\n    ") + host_conf_entry(d);
        char key[64];
        snprintf(key, sizeof key, DEVPROTO_KEY_FMT, d.iType, d.iIndex);
        std::string proto = std::string("{\"plugin\": \"") + d.pcPlugin + "\", \"queries\": " + d.pcQueries + "}";
        if (mdbif_set(key, proto.data(), (int)proto.size()) != 0 || !store_device_records(d))
            return fail("cannot write the memory database in " + dir_ + "/mdb");
    }
    qxtest::write_file(config + "/devHostConf.json",
                       "{\"processId\": " + std::to_string(kHostProcessId) + ", \"devices\": [" + devices + "]}\n");

    // Memory database: the system is ready, the reset input reads 0.
    char di_key[32];
    snprintf(di_key, sizeof di_key, APPSVC_DI_KEY_FMT, HW_RESET_INPUT);
    if (mdbif_set_int(APPSVC_READY_KEY, 1) != 0 || mdbif_set_int(di_key, 0) != 0)
        return fail("cannot write the memory database in " + dir_ + "/mdb");

    // The tree's environment, for the tools.
    std::string env;
    for (const char *name : qxtest::UnitEnv::names())
        env += std::string("export ") + name + "='" + (getenv(name) ? getenv(name) : "") + "'\n";
    return write_atomically(dir_ + "/system.env", env) || fail("cannot write system.env");
}

// What the platform holds for a configured device before its module runs: the management
// record, the data points with their first values, the commands and the alarm events.
// The module then only updates values (the base class keeps the points that are defined).
bool System::store_device_records(const DeviceDef &d) {
    const int t = d.iType, n = d.iIndex;
    DEV_MANAGE_ST mng = qxtest::make_mng(d.iRowId, d.pcName);
    mng.addr = (uint16_t)d.iAddr;
    mng.comPort = (uint8_t)d.iComPort;
    mng.Overtime = d.iOvertime;
    mng.pollIntervalMs = d.iPollMs;
    qxtest::set_text(mng.typeName, d.pcTypeName);
    qxtest::set_text(mng.protocolFile, d.pcPlugin);
    qxtest::set_text(mng.modelName, d.pcModelName);
    bool ok = mdb_dev_set_dev_mng(t, n, &mng) == MDB_DEV_OK;
    for (const PointDef &p : d.vPoints) {
        TAV_DEV_DATAP_INFO_ST info = qxtest::make_point_info(p.iKind, p.pcName, 0, {p.uiEvent});
        ok = ok && mdb_dev_set_datap_info(t, n, p.uiId, &info) == MDB_DEV_OK;
        if (p.iKind == MDB_DEV_KIND_STRING) {
            MDB_DEV_POINT_STR_ST first = qxtest::make_str_point(p.pcFirstText ? p.pcFirstText : "");
            ok = ok && mdb_dev_set_datap_str(t, n, p.uiId, &first) == MDB_DEV_OK;
        } else {
            MDB_DEV_POINT_ST first = qxtest::make_int_point(p.iFirst);
            ok = ok && p.iKind == MDB_DEV_KIND_INT && mdb_dev_set_datap(t, n, p.uiId, &first) == MDB_DEV_OK;
        }
    }
    for (const CommandDef &c : d.vCommands) {
        TAV_DEV_CMD_ST cmd = qxtest::make_cmd(c.uiId, c.pcName, 0, {});
        ok = ok && mdb_dev_set_cmd(t, n, &cmd) == MDB_DEV_OK;
    }
    for (const EventDef &e : d.vEvents) {
        TAV_ALARM_EVENT_CONFIG_ST conf = qxtest::make_alarm_conf(e.uiId, (int)e.uiPoint, e.ucType, e.pcName);
        conf.Enable = 1;
        conf.Threshold = e.dThreshold;
        ALARM_STATUS_ST stat = qxtest::make_alarm_stat(1, 0, 0, 0);
        ok = ok && mdb_dev_set_alarm_conf(t, n, e.uiId, &conf) == MDB_DEV_OK &&
             mdb_dev_set_alarm_stat(t, n, e.uiId, &stat) == MDB_DEV_OK;
    }
    return ok;
}

bool System::start_services() {
    for (const ServiceDef &s : kServices) {
        if (stop_requested()) return false;
        std::string lock = s.bLocks ? dir_ + "/run/" + s.stProg.pcName + ".pid" : "";
        if (!spawn(s.stProg.pcName, {path_of(s.stProg)}, s.pcReady, lock, log_dir_ + "/" + s.stProg.pcName + ".log"))
            return false;
    }
    return true;
}

// Every service has registered its main loop with the watchdog (or, for dev_host, hosts
// its devices); uart has registered a worker for every port.
bool System::wait_ready() {
    std::vector<std::pair<size_t, std::string>> waits;  // index in running_, text
    for (size_t i = 0; i < running_.size(); ++i) {
        if (!running_[i].pcReady) continue;
        waits.push_back({i, running_[i].pcReady});
        if (running_[i].strName == "uart")
            for (size_t p = 0; p < sizeof kPorts / sizeof kPorts[0]; ++p)
                waits.push_back({i, "t_Uart" + std::to_string(p) + ", ret "});
    }
    auto deadline = Clock::now() + kStartLimit;
    for (const auto &w : waits) {
        const Running &r = running_[w.first];
        std::string log;
        auto seen = [&] {
            log = qxtest::file_exists(r.strLog) ? qxtest::read_file(r.strLog) : "";
            return log.find(w.second) != std::string::npos;
        };
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto late = [&] {
            return r.strName + " not up (no \"" + w.second + "\" in " + r.strLog + "):\n" + tail_of(r.strLog);
        };
        if (!wait_during_start(seen, left, late)) return false;
        if (log.compare(log.find(w.second) + w.second.size(), 1, "-") == 0)
            return fail(r.strName + ": the watchdog refused \"" + w.second + "\"");
    }
    return true;
}

// "<kind> <name> <pid> <lock or -> <log> <output> running" or "... ended <how> at <time>"
// for every program.
void System::write_state(const std::string &state) {
    std::ostringstream s;
    s << "state " << state << "\n";
    if (!failure_.empty()) s << "failure " << failure_.substr(0, failure_.find('\n')) << "\n";
    s << "keeper " << getpid() << "\n";
    for (const Running &r : running_) {
        s << (r.pcReady ? "service " : "helper ") << r.strName << " " << r.iPid << " "
          << (r.strLock.empty() ? "-" : r.strLock) << " " << r.where() << " " << r.strOut;
        if (r.bEnded)
            s << " ended " << r.strEnd << " at " << r.strEndAt << "\n";
        else
            s << " running\n";
    }
    if (!write_atomically(dir_ + "/system.state", s.str())) say("ERROR: cannot write " + dir_ + "/system.state");
}

void System::print_summary() {
    auto rel = [this](const std::string &path) {
        return path.compare(0, dir_.size() + 1, dir_ + "/") == 0 ? path.substr(dir_.size() + 1) : path;
    };
    char line[512];
    say("QX730 system up in " + dir_ + " (= QX730_ROOT; paths below are relative to it), keeper pid " +
        std::to_string(getpid()));
    say(prefix_.empty() ? std::string("  programs from the build")
                        : "  programs from the install prefix " + prefix_ +
                              " (the services, dev_host, its modules and the broker; upssim from the build)");
    for (bool services : {true, false})
        for (const Running &r : running_) {
            if ((r.pcReady != nullptr) != services) continue;
            std::string log = r.strLog.empty() ? "" : "log " + rel(r.strLog) + ", ";
            snprintf(line, sizeof line, "  %-14s pid %-7d %soutput %s", r.strName.c_str(), (int)r.iPid, log.c_str(),
                     rel(r.strOut).c_str());
            say(line);
        }
    for (size_t i = 0; i < sizeof kPorts / sizeof kPorts[0]; ++i) {
        snprintf(line, sizeof line, "  port %d %-11s %s", kPorts[i].iCom, port_paths_[i].c_str(), kPorts[i].pcWhat);
        say(line);
    }
    for (const DeviceDef &d : kDevices) {
        snprintf(line, sizeof line, "  device %d.%d %s (%s) on port %d: c_dev_conf row %d, memory database dev:%d.%d:*",
                 d.iType, d.iIndex, d.pcName, d.pcModule, d.iComPort, d.iRowId, d.iType, d.iIndex);
        say(line);
    }
    say("  MariaDB: socket " + db_->socket() + ", database " + db_->database() + ", user " + db_->user() +
        ", settings home/root/config/db.conf");
    say("  bus bus/, memory database mdb/, locks run/, run log " + rel(log_dir_) +
        "/run.log, bridge program calls calls.log");
}

// Until a stop signal: a program that ends on its own is reaped, logged and recorded.
void System::watch() {
    while (!s_iStop) {
        if (reap_ended() > 0) write_state("degraded");
        std::this_thread::sleep_for(200ms);
    }
}

bool System::stop_one(Running &r) {
    if (r.bEnded) {
        say(r.who() + " had already ended at " + r.strEndAt + ": " + r.strEnd);
        return true;
    }
    auto reaped = [&] { return reap(r); };
    kill(r.iPid, SIGTERM);
    if (qxtest::wait_until(reaped, (int)std::chrono::milliseconds(kStopLimit).count(), 20)) {
        say(r.who() + " ended: " + r.strEnd);
        return true;
    }
    kill(r.iPid, SIGKILL);
    qxtest::wait_until(reaped, 5000, 20);
    return fail(r.who() + " did not end within " + std::to_string(kStopLimit.count()) + " s of SIGTERM" +
                (r.bEnded ? "; killed" : "; not even SIGKILL ended it"));
}

// The table's lock is free and nobody is attached any more; then the table goes.
bool System::watchdog_table_released() {
    std::string key_dir = dir_ + "/dev";
    bool ok = true;
    int sem = semget(ftok(key_dir.c_str(), 0), 0, 0);
    if (sem >= 0 && semctl(sem, 0, GETVAL) != 1) ok = fail("the watchdog table's semaphore is still held");
    int shm = shmget(ftok(key_dir.c_str(), 'b'), 0, 0);
    struct shmid_ds ds;
    if (shm >= 0 && shmctl(shm, IPC_STAT, &ds) == 0 && ds.shm_nattch != 0)
        ok = fail("the watchdog table is still attached " + std::to_string(ds.shm_nattch) + " times");
    if (ok) qxtest::remove_watchdog_table(key_dir);
    return ok;
}

bool System::stop_all() {
    bool ok = true;
    // Services first, last started first; the helpers they use after them.
    for (bool services : {true, false})
        for (auto r = running_.rbegin(); r != running_.rend(); ++r)
            if ((r->pcReady != nullptr) == services) ok = stop_one(*r) && ok;
    qxtest::sb_kill_socats(dir_);  // bridge programs outlive serial_bridge on purpose
    ptys_.clear();
    if (db_) db_->stop();  // a server that did not get as far as the list above, and its directory
    for (const Running &r : running_) {
        if (!r.bEnded) ok = fail(r.who() + " is still there");
        if (!r.strLock.empty() && !qxtest::lock_file_free(r.strLock)) ok = fail("the lock " + r.strLock + " is still held");
    }
    ok = watchdog_table_released() && ok;
    mdbif_deinit();
    return ok;
}

int System::run() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    // A stop during the start is looked at between the steps; a step's own waits (the
    // database set-up waits for its programs) must not take the signal for a failure.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Started in the background by a shell, the keeper may have inherited SIGQUIT ignored;
    // the programs it starts get the default, as on the unit.
    signal(SIGQUIT, SIG_DFL);

    bool up = keep_inherited_descriptors() ||
              fail("cannot keep the inherited descriptors from the programs (/proc/self/fd)");
    up = up && check_programs();
    if (up) {
        clear_tree();
        write_state(kStarting);
        env_.reset(new qxtest::UnitEnv(dir_));
        try {
            up = start_broker() && start_devices() && !stop_requested() && start_database() && write_unit_files() &&
                 start_services() && wait_ready();
        } catch (const std::exception &e) {  // the fixtures' file helpers throw
            up = fail(e.what());
        }
    }
    if (up) {
        write_state("up");
        print_summary();
        watch();
        say("stopping");
    } else {
        write_state("failed");
    }
    std::string lost = ended_list();  // before the stop
    bool down = stop_all();
    write_state(up ? (down ? "down" : "down-failed") : (down ? "failed" : "failed-unclean"));
    std::string note = lost.empty() ? "" : "; ended before the stop: " + lost;
    say((down ? "everything stopped, every lock free" : "ERROR: the stop was not clean") + note);
    return up && down ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir, prefix;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--dir")
            dir = argv[i + 1];
        else if (opt == "--prefix")
            prefix = argv[i + 1];
        else
            dir.clear(), i = argc;
    }
    char real[PATH_MAX];
    if (argc % 2 == 0 || dir.empty() || !realpath(dir.c_str(), real)) {
        fprintf(stderr, "usage: %s --dir EXISTING_DIR [--prefix INSTALL_PREFIX]\n", argv[0]);
        return 2;
    }
    dir = real;
    // The path goes into configuration files, shell commands and the tools' environment.
    if (!plain_path(dir)) {
        fprintf(stderr, "%s: use a directory path of letters, digits and \"/_-.\" only, not %s\n", argv[0],
                dir.c_str());
        return 2;
    }
    if (dir.size() > kMaxDirLen) {
        fprintf(stderr, "%s: %s is too long for the bus sockets (at most %zu characters)\n", argv[0], dir.c_str(),
                kMaxDirLen);
        return 2;
    }
    if (!prefix.empty() && realpath(prefix.c_str(), real)) prefix = real;
    return System(dir, prefix).run();
}
