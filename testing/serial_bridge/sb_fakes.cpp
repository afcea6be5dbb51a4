#include "sb_fakes.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "testkit.h"

namespace qxtest {

namespace {

// The copy is to be run as a program, hence the execute bits set after writing.
void install(const std::string &name, const std::string &dest) {
    write_file(dest, read_file(std::string(QX_SB_FAKES_DIR) + "/" + name));
    chmod(dest.c_str(), 0755);
}

}  // namespace

void sb_install_fakes(const std::string &root) {
    install("ser2net", root + "/home/root/bin/ser2net");
    install("socat", root + "/home/root/bin/socat");
    install("start-stop-daemon", root + "/sbin/start-stop-daemon");
    install("killsocat.sh", root + "/home/root/scripts/killsocat.sh");
    make_dirs(root + "/var");
    make_dirs(root + "/home/root/config");
}

std::vector<std::string> sb_calls(const std::string &root) {
    std::vector<std::string> out;
    std::string path = root + "/calls.log";
    // No log simply means no calls so far, which is also the state sb_clear_calls leaves by
    // deleting the file.
    if (!file_exists(path)) return out;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> sb_calls_of(const std::string &root, const std::string &name) {
    std::vector<std::string> out;
    // Comparing one character past the name keeps longer names out: "socat" matches "socat [x]"
    // but not "socat2 [x]". A call without arguments may be the bare name, so equality counts too.
    for (const std::string &l : sb_calls(root))
        if (l.compare(0, name.size() + 1, name + " ") == 0 || l == name) out.push_back(l);
    return out;
}

void sb_clear_calls(const std::string &root) { unlink((root + "/calls.log").c_str()); }

int sb_socat_pid(const std::string &root, int port) {
    std::string lock = root + "/var/socat_" + std::to_string(port) + ".exits";
    if (!file_exists(lock)) return -1;
    std::string text = read_file(lock);
    // atoi gives 0 for empty or non-numeric text, which the next line turns into -1, the same
    // answer as for no lock.
    int pid = atoi(text.c_str());
    return pid > 0 ? pid : -1;
}

// Sends SIGTERM to the process named in each lock, then polls until the locks are gone, for about
// 2 s at most (100 rounds of 20 ms). Running out of time is not reported.
void sb_kill_socats(const std::string &root) {
    DIR *d = opendir((root + "/var").c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind("socat_", 0) != 0) continue;
        std::string lock = root + "/var/" + name;
        int pid = atoi(read_file(lock).c_str());
        // kill() with 0 or a negative id would signal a process group, the test's own in the case
        // of 0.
        if (pid > 0) kill(pid, SIGTERM);
    }
    closedir(d);
    // The fakes remove their lock files on the way out.
    for (int i = 0; i < 100; ++i) {
        bool any = false;
        d = opendir((root + "/var").c_str());
        if (!d) return;
        while (struct dirent *e = readdir(d)) any |= std::string(e->d_name).rfind("socat_", 0) == 0;
        closedir(d);
        if (!any) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string sb_bystander(const std::string &root) {
    std::string path = root + "/bystander";
    // exec makes sleep take over the shell's process id, so a signal to that id ends the sleep
    // itself.
    write_file(path, "#!/bin/sh\nexec sleep 60\n");
    chmod(path.c_str(), 0755);
    return path;
}

bool sb_process_gone(int pid) {
    std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    if (!file_exists(stat)) return true;
    // "<pid> (<name>) <state> ...": the state follows the last ')'.
    std::string text = read_file(stat);
    size_t close = text.rfind(')');
    // In "12 (sleep) Z" the last ')' is at index 9 and the state at 11. Text too short to hold a
    // state counts as gone, as the process may end between the check and the read.
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

// The table name goes into the SQL unquoted, so it must be a plain identifier.
std::vector<std::string> sb_port_tables_sql(const std::string &uart_table) {
    return {"CREATE TABLE " + uart_table +
                " (com_num INT, com_type INT, is_en INT, bandrate_index INT, stopbits INT, databits INT, "
                "evenbits INT, type_support INT, interval_ms INT, is_pass INT, dev_name VARCHAR(64))",
            "CREATE TABLE c_uart_15 (com_num INT, pass_mode INT, pass_option INT, tcp_port INT, pass_timeout INT, "
            "remote_ip VARCHAR(64))"};
}

bool sb_wait_for(int ms, const std::function<bool()> &pred) { return wait_until(pred, ms, 20); }

}  // namespace qxtest
