// The environment of a private unit tree in a directory `dir`, for as long as the object
// lives: the unit's files under `dir` (QX730_ROOT), the memory database in dir/mdb, the
// bus sockets in dir/bus, the single-instance locks in dir/run, and the watchdog table
// keyed on dir/dev instead of the kernel's /dev, so that services run side by side by
// tests (or by the system bring-up) never share a table. Programs started meanwhile
// inherit all of it.
#ifndef QX_UNIT_ENV_H
#define QX_UNIT_ENV_H

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "appsvc.h"
#include "mdbif.h"
#include "qx_path.h"
#include "testkit.h"

namespace qxtest {

class UnitEnv {
public:
    explicit UnitEnv(const std::string &dir)
        : root_(QX_PATH_ROOT_ENV, dir),
          dev_(QX_PATH_DEV_DIR_ENV, dir + "/dev"),
          mdb_(MDBIF_DIR_ENV, dir + "/mdb"),
          bus_(APPSVC_BUS_DIR_ENV, dir + "/bus"),
          lock_(APPSVC_LOCK_DIR_ENV, dir + "/run") {
        make_dirs(dir + "/dev");
        make_dirs(dir + "/run");
    }
    UnitEnv(const UnitEnv &) = delete;
    UnitEnv &operator=(const UnitEnv &) = delete;

    // The variables it sets.
    static std::vector<const char *> names() {
        return {QX_PATH_ROOT_ENV, QX_PATH_DEV_DIR_ENV, MDBIF_DIR_ENV, APPSVC_BUS_DIR_ENV, APPSVC_LOCK_DIR_ENV};
    }

private:
    ScopedEnv root_, dev_, mdb_, bus_, lock_;
};

// Whether no process holds the lock file `path` (one that does not exist is free).
inline bool lock_file_free(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT;
    bool free_now = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free_now;
}

// Whether no running program holds the single-instance lock of `name` in the tree `dir`.
inline bool instance_lock_free(const std::string &dir, const std::string &name) {
    return lock_file_free(dir + "/run/" + name + ".pid");
}

// One rule of a unit's "log.conf": every level of `category` into the file `path`.
inline std::string log_conf_rule(const std::string &category, const std::string &path) {
    return category + ".DEBUG \"" + path + "\"\n";
}

}  // namespace qxtest

#endif
