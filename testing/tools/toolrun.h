// Runs a built program the way a technician would: in a chosen working directory, with
// its standard output and error captured.
#ifndef QX_TOOLRUN_H
#define QX_TOOLRUN_H

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace qxtool {

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// args excludes argv[0], which is the program path. `env` entries are added to (or
// replace entries of) the environment of the child.
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::string &cwd,
                      const std::vector<std::pair<std::string, std::string>> &env = {});

// One line of a tool's log as log_conf_text() writes it: "level|category|module|func|msg".
struct LogLine {
    std::string level, category, module, func, msg;
    bool operator==(const LogLine &o) const {
        return level == o.level && category == o.category && module == o.module && func == o.func && msg == o.msg;
    }
};
std::ostream &operator<<(std::ostream &os, const LogLine &l);

// A log configuration ("log.conf") that records every line of every category into
// `log_path` in the form read_log() splits.
std::string log_conf_text(const std::string &log_path);
// The lines of such a log; empty when the file does not exist.
std::vector<LogLine> read_log(const std::string &log_path);

}  // namespace qxtool

#endif
