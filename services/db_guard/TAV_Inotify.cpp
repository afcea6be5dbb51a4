// File watcher on inotify.
#include "TAV_Inotify.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "acl_glue.h"
#include "baseutil.h"
#include "mdbif.h"
#include "qx_log.h"

namespace {

// Turns inotify change events into delayed callbacks, with one heap entry per watch descriptor in
// a map. process() drives a pass: checkEvents() polls, readEvents() passes the bytes to
// markEventsLocked(), which stamps an entry's first change time, and handleEvents() calls back for
// one entry whose quiet time is over. init() has to come before polling and reading, because it
// supplies their descriptor and buffer; release() gives up both and frees the entries. The debug
// switch is looked up again at each use.
bool debug_on() { return mdbif_get_int(TAV_INOTIFY_DEBUG_KEY) == 1; }

}  // namespace

TAV_Inotify::TAV_Inotify()
    : m_iFd(-1), m_pcBuf(nullptr), m_pfnClock(api_get_monotonic_time_ms), m_iWaitMs(TAV_INOTIFY_WAIT_MS) {}

TAV_Inotify::~TAV_Inotify() { release(); }

int TAV_Inotify::init() {
    int rc = openInotifyFd();
    if (!m_pcBuf) m_pcBuf = static_cast<char *>(malloc(TAV_INOTIFY_BUF_SIZE));
    return rc;
}

int TAV_Inotify::openInotifyFd() {
    closeInotifyFd();
    m_iFd = inotify_init1(IN_CLOEXEC);
    if (m_iFd < 0) {
        LOG_ERROR("inotify_init failed");
        return -1;
    }
    return 0;
}

int TAV_Inotify::closeInotifyFd() {
    if (m_iFd < 0) return 0;
    // The member is cleared before close(), so a failed close leaves no descriptor number behind
    // that a later call could close again.
    int fd = m_iFd;
    m_iFd = -1;
    if (close(fd) != 0) {
        LOG_ERROR("close failed");
        return -1;
    }
    return 0;
}

int TAV_Inotify::addWatchModify(const char *key, const char *path, TAV_INOTIFY_CB callback, int quiet_sec) {
    if (m_iFd < 0 || !key || !path) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    // inotify returns the same descriptor for a file this instance already watches, which is how a
    // duplicate is found below.
    int wd = inotify_add_watch(m_iFd, path, IN_MODIFY);
    if (wd < 0) {
        LOG_ERROR("Cannot add watch for \"%s\" with event mask %lX", path, (unsigned long)IN_MODIFY);
        return wd;
    }
    LOG_INFO("Watching %s, %d", path, wd);
    if (m_mapWatch.count(wd)) return wd;  // the same file again: the first entry stays
    // Zeroed memory matters here: ullFirstChangeMs has to start at 0, meaning no pending change.
    auto *e = static_cast<TAV_InotifyEntry_ST *>(acl_calloc_glue(__FILE__, __LINE__, 1, sizeof(TAV_InotifyEntry_ST)));
    if (!e) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        // Undo the kernel watch, so that none stays without an entry.
        inotify_rm_watch(m_iFd, wd);
        return -1;
    }
    e->iWd = wd;
    snprintf(e->caKey, sizeof e->caKey, "%s", key);
    snprintf(e->caPath, sizeof e->caPath, "%s", path);
    e->pfnCallback = callback;
    // Widened before the multiplication, so a large number of seconds does not overflow int.
    e->llQuietMs = (int64_t)quiet_sec * 1000;
    m_mapWatch[wd] = e;
    return wd;
}

int TAV_Inotify::rmWatch(const char *path) {
    if (m_iFd < 0 || !path) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto it = m_mapWatch.begin(); it != m_mapWatch.end(); ++it) {
        if (strcmp(it->second->caPath, path) != 0) continue;
        // A failed removal is only logged; the entry goes either way.
        if (inotify_rm_watch(m_iFd, it->first) != 0) LOG_ERROR("inotify_rm_watch failed");
        acl_free_glue(__FILE__, __LINE__, it->second);
        m_mapWatch.erase(it);
        return 0;
    }
    return -1;
}

int TAV_Inotify::checkEvents() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_iFd < 0) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    struct pollfd pfd = {m_iFd, POLLIN, 0};
    return poll(&pfd, 1, m_iWaitMs);
}

int TAV_Inotify::readEvents() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_pcBuf || m_iFd < 0) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    ssize_t n = read(m_iFd, m_pcBuf, TAV_INOTIFY_BUF_SIZE);
    if (n <= 0) return n == 0 || errno == EAGAIN || errno == EINTR ? 0 : -1;
    return markEventsLocked(m_pcBuf, (size_t)n);
}

int TAV_Inotify::markEvents(const char *buf, size_t len) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return markEventsLocked(buf, len);
}

// The caller holds m_mutex, which is not recursive; that is why readEvents() comes here directly
// and not through markEvents().
int TAV_Inotify::markEventsLocked(const char *buf, size_t len) {
    if (!buf) return 0;
    bool debug = debug_on();
    int marked = 0;
    size_t off = 0;
    const size_t header = sizeof(struct inotify_event);
    while (off + header <= len) {
        struct inotify_event ev;
        // Copied out because an event inside the buffer need not be aligned for the struct.
        memcpy(&ev, buf + off, header);
        if (ev.len > len - off - header) break;  // cut off: never read past what came
        off += header + ev.len;
        auto it = m_mapWatch.find(ev.wd);
        if (it == m_mapWatch.end()) continue;
        TAV_InotifyEntry_ST *e = it->second;
        if (e->ullFirstChangeMs == 0) {
            e->ullFirstChangeMs = m_pfnClock();
            ++marked;
        }
        if (debug) LOG_DEBUG("wd %d, %s, %llu\n", e->iWd, e->caPath, (unsigned long long)e->ullFirstChangeMs);
    }
    return marked;
}

int TAV_Inotify::handleEvents() {
    uint64_t now = m_pfnClock();
    for (auto &kv : m_mapWatch) {
        TAV_InotifyEntry_ST *e = kv.second;
        // The quiet time must be exceeded: a change at 1000 with 60000 ms is skipped at 61000 and
        // handled at 61001.
        if (e->ullFirstChangeMs == 0 || e->ullFirstChangeMs + (uint64_t)e->llQuietMs >= now) continue;
        if (e->pfnCallback) e->pfnCallback(e->caKey, e->caPath);
        if (debug_on()) LOG_DEBUG("wd %d, %s, %llu\n", e->iWd, e->caPath, (unsigned long long)e->ullFirstChangeMs);
        // Counts handled changes, whatever the callback returned.
        mdbif_incr(e->caKey, 1);
        // Changes written while the callback ran are still queued in inotify; the next pass reads
        // them and makes the entry pending again.
        e->ullFirstChangeMs = 0;
        return 1;
    }
    return 0;
}

int TAV_Inotify::process() {
    int count = checkEvents();
    if (count < 0) return -1;
    // The descriptor is blocking, so it is read only after poll() reported data.
    if (count > 0) readEvents();
    handleEvents();
    return 0;
}

void TAV_Inotify::release() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (auto &kv : m_mapWatch) acl_free_glue(__FILE__, __LINE__, kv.second);
        m_mapWatch.clear();
    }
    closeInotifyFd();
    free(m_pcBuf);
    m_pcBuf = nullptr;
}

size_t TAV_Inotify::watchCount() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_mapWatch.size();
}

std::vector<TAV_InotifyEntry_ST> TAV_Inotify::entries() {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<TAV_InotifyEntry_ST> out;
    for (auto &kv : m_mapWatch) out.push_back(*kv.second);
    return out;
}
