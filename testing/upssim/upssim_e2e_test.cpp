// The whole road: the simulated UPS on a pty, the polling host with libups_zorla_qn3p,
// a full poll cycle and a control command, checked in the host's record printed as stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testkit.h"

namespace {

// Runs the simulator as a child process, with its stdout on a pipe that yields the pty path and
// its stderr in a log file. When a start step fails, pty() stays empty, which the tests assert
// against first. The destructor stops the child, so a test that an ASSERT ends early leaves no
// process behind.
class Simulator {
public:
    Simulator(const qxtest::TempDir &dir, const std::vector<std::string> &args) : log_(dir / "sim.log") {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            int err = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) dup2(err, 2);
            close(out[0]);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(UPSSIM_PATH));
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            // execv finds the end of the argument list by this null pointer.
            argv.push_back(nullptr);
            execv(UPSSIM_PATH, argv.data());
            // Reached when execv fails. _exit skips the exit handlers and the stdio buffers that
            // fork copied from the test process.
            _exit(127);
        }
        // The parent has to drop its write end: while it stays open, fgets would never see end of
        // file if the child died without printing.
        close(out[1]);
        FILE *f = fdopen(out[0], "r");
        char line[512] = "";
        if (f && fgets(line, sizeof line, f)) {
            std::string l(line);
            // Cuts off "PTY " and the newline: in "PTY /dev/pts/5\n" the newline is at index 14,
            // so 10 characters are taken from index 4.
            if (l.rfind("PTY ", 0) == 0) pty_ = l.substr(4, l.find('\n') - 4);
        }
        if (f) fclose(f);
    }
    ~Simulator() { stop(); }
    // Waits for the child to end, so the log is complete afterwards. Resetting pid_ lets the
    // destructor call this again without signalling a process id that is no longer ours.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    const std::string &pty() const { return pty_; }
    std::string log() const { return qxtest::read_file(log_); }

private:
    pid_t pid_ = -1;
    std::string pty_;
    std::string log_;
};

// status stays -1 when the command could not be started or did not exit normally.
struct HostRun {
    std::string out;
    int status = -1;
};

// Runs the host through the shell and collects stdout and stderr together in out. The paths stand
// in single quotes, while extra is left bare so that it can carry several options. The database
// directory is set under the test's own temporary directory.
HostRun run_host(const qxtest::TempDir &dir, const std::string &pty, const std::string &extra) {
    std::string cmd = "QX730_MDB_DIR='" + dir.path() + "/mdb' '" UPSHOST_PATH "' --plugin '" UPS_PLUGIN_PATH
                      "' --device '" + pty + "' --timeout-ms 300 --silence-ms 30 --raw " + extra + " 2>&1";
    HostRun r;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Matches whole lines. The newline put in front lets the first line match too, and the closing one
// keeps "output.cur_c = 10" from matching "output.cur_c = 109".
bool has_line(const std::string &out, const std::string &line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// The expected numbers follow from the simulator's texts, with decimals stored as tenths: the set
// 231.4 becomes 2314, the set -05.0 becomes -50 and the default 219.8 of in_vol_c becomes 2198,
// while load_c stays 101. The model must come back without the '#' characters that pad it in the
// reply.
TEST(UpsRoad, FullCycleAndControlCommand) {
    qxtest::TempDir dir;
    Simulator sim(dir, {"--set", "in_vol_a=231.4", "--set", "model=QN3-40K", "--set", "mode=B", "--warn", "8",
                        "--set", "load_c=101", "--set", "batt_temp=-05.0"});
    ASSERT_FALSE(sim.pty().empty());
    HostRun r = run_host(dir, sim.pty(), "--ctrl 5,90 --ctrl-after 3 --slot 2");
    sim.stop();
    EXPECT_EQ(r.status, 0) << r.out;
    const char *expect[] = {
        "plug-in " UPS_PLUGIN_PATH ": version 1, category 1 (Zorla), identity 31 (QN3/3)",
        "15 steps: 15 taken, 0 rejected",
        "control type 5 (90,0): command \"S01\\r\" (4 bytes) sent, received 0 bytes",
        "  ident.model = \"QN3-40K\"",
        "  input.num_line = 3",
        "  input.vol_a = 2314",
        "  input.vol_c = 2198",
        "  input.cur_b = 118",
        "  input.freq_c = 500",
        "  output.vol_b = 2298",
        "  output.cur_c = 109",
        "  output.load_c = 101",
        "  output.freq_f = 500",
        "  output.output_source = 3",
        "  bypass.vol_a = 2200",
        "  bypass.freq_f = 500",
        "  battery.vol_f = 4350",
        "  battery.min_remain = 120",
        "  battery.temp_f = -50",
        "  battery.status_f = 3",
        "  battery.cur_f = NA",
        "  alarm.low_batt = 1",
        "  alarm.on_batt = 1",
        "  alarm.batt_bad = 0",
        "  alarm.upsoff = NA",
        "  config.output_power = NA",
        "  manager.batt_num = 32",
        "  manager.batt_group_num = 1",
        "  manager.batt_vol = 12",
        "  manager.slot = 2",
    };
    for (const char *line : expect) EXPECT_TRUE(has_line(r.out, line)) << "missing: " << line << "\n" << r.out;
    // Byte counts include the framing: QMOD and CR make 5, and the reply is '(', the mode letter
    // set above and CR.
    EXPECT_TRUE(has_line(r.out, "step 3 index 3: request \"QMOD\\r\" (5 bytes), expect 3, received 3 \"(B\\r\", parse 0"))
        << r.out;
    std::string log = sim.log();
    EXPECT_NE(log.find("control command \"S01\\r\" received"), std::string::npos) << log;
    // 76 is the length the reply table gives for QGS.
    EXPECT_NE(log.find("QGS -> 76 bytes"), std::string::npos) << log;
}

// Puts one kind of fault on each of four queries, so 11 of the 15 steps remain. Fields of the
// rejected replies must stay NA or empty, while intact replies still arrive, such as 012.3 from
// Q3PC as 123.
TEST(UpsRoad, FaultyRepliesAreRejectedAndLeaveTheirFields) {
    qxtest::TempDir dir;
    Simulator sim(dir, {"--fault", "QMD=badframe", "--fault", "Q3PV=long", "--fault", "QTPR=silence", "--fault",
                        "QGS=short"});
    ASSERT_FALSE(sim.pty().empty());
    HostRun r = run_host(dir, sim.pty(), "");
    sim.stop();
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_TRUE(has_line(r.out, "15 steps: 11 taken, 4 rejected")) << r.out;
    const char *expect[] = {
        "  ident.model = \"\"",  "  input.vol_a = NA",     "  battery.temp_f = NA", "  input.freq_a = NA",
        "  output.freq_f = NA", "  output.vol_a = 2300", "  input.cur_a = 123",   "  manager.batt_num = 32",
    };
    for (const char *line : expect) EXPECT_TRUE(has_line(r.out, line)) << "missing: " << line << "\n" << r.out;
    // The long fault adds one byte to the 37 of this reply.
    EXPECT_NE(r.out.find("index 5: request \"Q3PV\\r\" (5 bytes), expect 37, received 38"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("index 14: request \"QTPR\\r\" (5 bytes), expect 25, received 0"), std::string::npos) << r.out;
}

}  // namespace
