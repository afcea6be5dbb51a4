// Runs a built program the way a technician would: in a chosen working directory, with
// its standard output and error captured.
#ifndef QX_TOOLRUN_H
#define QX_TOOLRUN_H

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

}  // namespace qxtool

#endif
