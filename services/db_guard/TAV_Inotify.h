// Watches files for changes with inotify and calls a file's callback once a quiet time
// has passed since the first change that was not handled yet.
#ifndef QX_TAV_INOTIFY_H
#define QX_TAV_INOTIFY_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <mutex>
#include <vector>

#define TAV_INOTIFY_BUF_SIZE 10240      // bytes of events read per pass
#define TAV_INOTIFY_WAIT_MS 1000        // longest wait for events per pass
#define TAV_INOTIFY_KEY_SIZE 256
#define TAV_INOTIFY_PATH_SIZE 512
#define TAV_INOTIFY_DEBUG_KEY "debug:db_backup"

// Called with the entry's key name and path when its quiet time has passed.
typedef int (*TAV_INOTIFY_CB)(const char *name, const char *path);

typedef struct TAV_InotifyEntry_ST {
    int iWd;                               // watch descriptor
    char caKey[TAV_INOTIFY_KEY_SIZE];      // key name; also the name of its change counter
    char caPath[TAV_INOTIFY_PATH_SIZE];    // watched path
    uint64_t ullFirstChangeMs;             // monotonic ms of the first unhandled change, 0 = none
    int64_t llQuietMs;                     // quiet time after the first change
    TAV_INOTIFY_CB pfnCallback;
} TAV_InotifyEntry_ST;

class TAV_Inotify {
public:
    typedef uint64_t (*ClockFn)(void);

    TAV_Inotify();
    ~TAV_Inotify();
    TAV_Inotify(const TAV_Inotify &) = delete;
    TAV_Inotify &operator=(const TAV_Inotify &) = delete;

    int init();
    int openInotifyFd();
    int closeInotifyFd();
    // Watch descriptor, or a negative value when the watch could not be added.
    int addWatchModify(const char *key, const char *path, TAV_INOTIFY_CB callback, int quiet_sec);
    int rmWatch(const char *path);
    // One pass: wait for events, read them, handle at most one due entry.
    int process();
    void release();

    // Steps of a pass. checkEvents: the count of readable descriptors (0 after the wait
    // ran out), -1 without a descriptor. handleEvents: 1 when an entry was handled.
    int checkEvents();
    int readEvents();
    int handleEvents();
    // Walks `len` bytes of inotify events (a 16-byte header, then the name) and notes the
    // first change of every watched file without a pending one; an event cut off at the
    // end is dropped. Returns the number of files that became pending.
    int markEvents(const char *buf, size_t len);

    // The clock (monotonic ms) and the longest wait per pass; replaced by tests.
    void setClock(ClockFn clock) { m_pfnClock = clock; }
    void setWaitMs(int ms) { m_iWaitMs = ms; }
    size_t watchCount();
    // Copies of the entries in watch-descriptor order.
    std::vector<TAV_InotifyEntry_ST> entries();

private:
    int markEventsLocked(const char *buf, size_t len);

    int m_iFd;
    std::map<int, TAV_InotifyEntry_ST *> m_mapWatch;
    std::mutex m_mutex;
    char *m_pcBuf;
    ClockFn m_pfnClock;
    int m_iWaitMs;
};

#endif
