/*
 * Runs a program in a forked child with its output sent to temporary files, which the parent reads
 * back once the child has ended. It also writes a zlog configuration and parses the log that
 * results; the two share one line format, so a change to the separators or field order in
 * log_conf_text() needs the same change in read_log().
 */
#include "toolrun.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qxtool {

static std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::string &cwd,
                      const std::vector<std::pair<std::string, std::string>> &env) {
    // Output goes to files beside the working directory, so a chatty program can never
    // block on a full pipe.
    char out_tmpl[] = "/tmp/qx730-run-out-XXXXXX";
    char err_tmpl[] = "/tmp/qx730-run-err-XXXXXX";
    int out_fd = mkstemp(out_tmpl);
    int err_fd = mkstemp(err_tmpl);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");

    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        // The directory changes before execv, so a relative program path is looked up from cwd. A
        // failed chdir shows as status 126, a failed execv as 127.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto &kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        execv(program.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which exit()
        // would run and flush a second time.
        _exit(127);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    RunResult r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    close(out_fd);
    close(err_fd);
    // Read by name because the child's writes moved the file offset it shares with out_fd; a fresh
    // open starts at 0.
    r.out = slurp(out_tmpl);
    r.err = slurp(err_tmpl);
    unlink(out_tmpl);
    unlink(err_tmpl);
    return r;
}

std::ostream &operator<<(std::ostream &os, const LogLine &l) {
    return os << l.level << "|" << l.category << "|" << l.module << "|" << l.func << "|" << l.msg;
}

std::string log_conf_text(const std::string &log_path) {
    return "[formats]\nplain = \"%V|%c|%F|%U|%m%n\"\n[rules]\n*.* \"" + log_path + "\"; plain\n";
}

std::vector<LogLine> read_log(const std::string &log_path) {
    std::vector<LogLine> lines;
    std::ifstream in(log_path);
    std::string line;
    while (std::getline(in, line)) {
        LogLine l;
        std::stringstream fields(line);
        std::getline(fields, l.level, '|');
        std::getline(fields, l.category, '|');
        std::getline(fields, l.module, '|');
        std::getline(fields, l.func, '|');
        // The last field is read up to the line end, so a message "a|b" keeps its separator.
        std::getline(fields, l.msg);
        lines.push_back(l);
    }
    return lines;
}

}  // namespace qxtool
