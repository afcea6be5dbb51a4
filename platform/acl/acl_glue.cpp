#include "acl_glue.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "qx_log.h"
#include "qx_path.h"

namespace {

std::atomic<long> s_lLiveBlocks{0};
pthread_mutex_t s_stMsgLock = PTHREAD_MUTEX_INITIALIZER;
int s_iMsgFd = -1;
char s_caMsgName[64];

// The unit starts its programs in their own directory and names the message log from
// there ("../log/acl.log"); a program started anywhere else (a tool run by hand) must
// still reach the same file.
#define ACL_PROGRAM_DIR "/home/root/bin"

// Canonical directory of `path`'s parent and its last component; false when the parent
// does not exist or the last component is not a plain file name. A relative path counts
// from the unit's program directory.
bool split_canonical(const char *path, std::string *dir, std::string *base) {
    std::string full = path;
    if (full.empty()) return false;
    if (full[0] != '/') full = qx_path(ACL_PROGRAM_DIR) + "/" + full;
    size_t slash = full.rfind('/');
    std::string parent = slash == 0 ? "/" : full.substr(0, slash);
    *base = full.substr(slash + 1);
    if (base->empty() || *base == "." || *base == "..") return false;
    char real[PATH_MAX];
    if (!realpath(parent.c_str(), real)) return false;
    *dir = real;
    return true;
}

bool inside(const std::string &dir, const std::string &root) {
    if (dir == root) return true;
    return dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 && dir[root.size()] == '/';
}

void write_line(int fd, const char *name, const char *text) {
    char stamp[32];
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
    dprintf(fd, "%s %s: %s\n", stamp, name, text);
}

}  // namespace

extern "C" {

void acl_lib_init(void) {}

int acl_msg_open(const char *log_file, const char *info_pre) {
    if (!log_file) return -1;
    std::string dir, base;
    char logroot[PATH_MAX];
    std::string unit_logs = qx_path("/home/root/log");
    if (!split_canonical(log_file, &dir, &base) || !realpath(unit_logs.c_str(), logroot) ||
        !inside(dir, logroot)) {
        LOG_WARN("acl message log %s is not inside %s, not opened", log_file, unit_logs.c_str());
        return -1;
    }
    std::string file = dir + "/" + base;
    // O_NOFOLLOW: a link planted in the log directory must not redirect the writes.
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
        LOG_WARN("acl message log %s: %s", file.c_str(), strerror(errno));
        return -1;
    }
    pthread_mutex_lock(&s_stMsgLock);
    if (s_iMsgFd >= 0) close(s_iMsgFd);
    s_iMsgFd = fd;
    snprintf(s_caMsgName, sizeof s_caMsgName, "%s", info_pre ? info_pre : "acl");
    write_line(fd, s_caMsgName, "message log opened");
    pthread_mutex_unlock(&s_stMsgLock);
    return 0;
}

void acl_msg_close(void) {
    pthread_mutex_lock(&s_stMsgLock);
    if (s_iMsgFd >= 0) close(s_iMsgFd);
    s_iMsgFd = -1;
    pthread_mutex_unlock(&s_stMsgLock);
}

void acl_msg_info(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    pthread_mutex_lock(&s_stMsgLock);
    if (s_iMsgFd >= 0) write_line(s_iMsgFd, s_caMsgName, text);
    pthread_mutex_unlock(&s_stMsgLock);
}

void *acl_calloc_glue(const char *fname, int line, size_t nmemb, size_t size) {
    void *p = size && nmemb > SIZE_MAX / size ? nullptr : calloc(nmemb, size);
    if (!p && nmemb && size) {
        LOG_ERROR("calloc %zu x %zu failed at %s:%d", nmemb, size, fname ? fname : "?", line);
        return nullptr;
    }
    if (p) s_lLiveBlocks.fetch_add(1);
    return p;
}

void *acl_malloc_glue(const char *fname, int line, size_t size) {
    void *p = malloc(size);
    if (!p && size) {
        LOG_ERROR("malloc %zu failed at %s:%d", size, fname ? fname : "?", line);
        return nullptr;
    }
    if (p) s_lLiveBlocks.fetch_add(1);
    return p;
}

void acl_free_glue(const char *fname, int line, void *ptr) {
    (void)fname;
    (void)line;
    if (!ptr) return;
    s_lLiveBlocks.fetch_sub(1);
    free(ptr);
}

long acl_glue_live_blocks(void) { return s_lLiveBlocks.load(); }

}  // extern "C"
