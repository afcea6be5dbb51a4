// The watchdog table: attachment, loop registration and heart-beats, the supervisor's
// check and restart passes, reboot and restart requests, and the usage texts.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "qx_log.h"
#include "qx_path.h"
#include "watchdog.h"
#include "watchdog_hooks.h"

namespace {

// Slots store the restart command in a fixed field, so text is cut to 255 characters to leave room
// for the zero byte.
constexpr int RUN_CMD_MAX_CHARS = PROCESS_RUNCMD_SIZE - 1;
constexpr int NAME_MAX_CHARS = PROCESS_NAME_SIZE - 1;
constexpr int FAIL_RING_SIZE = 5;
// Five failed slots within this many seconds of run time reboot the unit.
constexpr uint64_t REBOOT_WINDOW_S = 300;
// Gap between the two counter readings in cpu_usage. Whatever prints the usage line, registration
// included, is held up for these 3 seconds.
constexpr unsigned long CPU_SAMPLE_US = 3000000;
constexpr unsigned long REBOOT_PAUSE_US = 3000000;
constexpr unsigned long KILL_PAUSE_US = 3000000;
constexpr unsigned long RESTART_PAUSE_US = 5000000;
// How long a process that finds the semaphore waits for its creator to set it up.
constexpr int SEM_INIT_WAIT_TRIES = 100;
constexpr unsigned long SEM_INIT_WAIT_US = 20000;
constexpr size_t USAGE_TEXT_SIZE = 256;
constexpr size_t PIPE_LINE_SIZE = 512;
constexpr size_t PROC_LINE_SIZE = 256;

// Run times of slot failures, gathered in groups of five. It lives in the memory of the process
// that runs the restart pass, not in the shared table, so it starts empty again with each
// daemon_init.
struct FAIL_RING_ST {
    int iCount;
    uint64_t aullTime[FAIL_RING_SIZE];
};

int s_iSemId = -1;
PROCESS_DAEMON_ST *s_pstProcessDaemon = nullptr;
// Half of a slot's identity: a registration matches on this name together with the loop name.
// While it is empty daemon_proc_register refuses to work.
char s_caProcessName[PROCESS_NAME_SIZE];
int s_iPid;
char s_caRunCmd[PROCESS_RUNCMD_SIZE];
FAIL_RING_ST s_stFailRing;

// Per thread, so that loops registering at once do not tear each other's texts.
thread_local char s_caCpuUsage[USAGE_TEXT_SIZE];
thread_local char s_caMemUsage[USAGE_TEXT_SIZE];

// The kernel's thread id, the number shown by ps and top for a thread, which differs from a
// pthread_t.
uint32_t current_lwpid() { return (uint32_t)syscall(SYS_gettid); }

// Copies at most NAME_MAX_CHARS characters; the field always ends with a zero byte.
void copy_name(char (&dst)[PROCESS_NAME_SIZE], const char *src) { snprintf(dst, sizeof(dst), "%.*s", NAME_MAX_CHARS, src); }

// An empty process name is what marks a slot as free. Countdown, pid and command stay behind, so
// code that walks the table has to test the name before it trusts the rest.
void free_slot(PROCESS_SLOT_ST *slot) {
    slot->caProcessName[0] = '\0';
    slot->caThreadName[0] = '\0';
}

// Slots worth walking; never beyond the table whatever the shared count says.
int slot_limit() {
    int count = s_pstProcessDaemon->usSlotCount;
    return count > PROCESS_DAEMON_SLOTS ? PROCESS_DAEMON_SLOTS : count;
}

// The result must be handed on to table_unlock, which needs it to know whether there is anything
// to release.
bool table_lock() { return daemon_semaphore_p(s_iSemId) == 0; }

// A lock that failed is not released: that would free a lock some other process holds.
void table_unlock(bool locked) {
    if (locked) daemon_semaphore_v(s_iSemId);
}

// Sleeps through the CPU sampling window before it logs. Both pointers stay valid together because
// the two texts have separate buffers.
void log_usage() {
    const char *cpu = get_CPUUsage();
    const char *mem = get_MEMUsage();
    LOG_ERROR("CPUUsage=%s,MEMUsage=%s ", cpu, mem);
}

// Names from the shared table reach a shell only when they are plain program names.
bool shell_safe_name(const char *name, size_t field_size) {
    size_t len = strnlen(name, field_size);
    if (len == 0 || len > (size_t)NAME_MAX_CHARS || len == field_size) return false;
    for (size_t i = 0; i < len; ++i) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

// The refused name may lack its zero byte, so a bounded copy of at most 32 characters is logged
// instead of the field itself.
void refuse_name(const char *name, size_t field_size) {
    char shown[PROCESS_NAME_SIZE];
    int len = (int)strnlen(name, field_size < (size_t)NAME_MAX_CHARS ? field_size : (size_t)NAME_MAX_CHARS);
    snprintf(shown, sizeof(shown), "%.*s", len, name);
    LOG_ERROR("process name refused for a shell command: %s", shown);
}

// ---- semaphore set-up ----
bool semaphore_initialised(int sem_id) {
    struct semid_ds ds;
    union {
        int val;
        struct semid_ds *buf;
        unsigned short *array;
    } arg;
    arg.buf = &ds;
    if (semctl(sem_id, 0, IPC_STAT, arg) == -1) return false;
    return ds.sem_otime != 0;  // the creator's first semop marks it ready
}

// Only the creator sets the value; everyone else waits until the creator has done so.
int attach_semaphore(key_t key) {
    // IPC_EXCL lets exactly one process succeed here, and that one becomes the creator. The others
    // get EEXIST and open the existing semaphore below.
    int sem_id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (sem_id >= 0) {
        if (daemon_set_semvalue(sem_id, 1) != 0) return -1;
        // This take and release leaves the value at 1, but stamps sem_otime, which is the sign the
        // waiting processes look for.
        if (daemon_semaphore_p(sem_id) == 0) daemon_semaphore_v(sem_id);
        return sem_id;
    }
    if (errno != EEXIST) return -1;
    sem_id = semget(key, 1, 0);
    if (sem_id < 0) return -1;
    // 100 tries of 20 ms give the creator about 2 seconds.
    for (int i = 0; i < SEM_INIT_WAIT_TRIES; ++i) {
        if (semaphore_initialised(sem_id)) return sem_id;
        wd_sleep_us(SEM_INIT_WAIT_US);
    }
    // Its creator died between creating and setting it up.
    LOG_WARN("semid 0x%x never initialised, taking it over", sem_id);
    if (daemon_set_semvalue(sem_id, 1) != 0) return -1;
    if (daemon_semaphore_p(sem_id) == 0) daemon_semaphore_v(sem_id);
    return sem_id;
}

// Shared memory outlives the processes that use it, so the table is cleared only when the magic
// number is absent. Later processes find the number and leave the registered slots alone. The test
// and the clearing sit under one lock, so two starting processes cannot both clear.
void init_table_once() {
    bool locked = table_lock();
    if (s_pstProcessDaemon->uiMagic != PROCESS_DAEMON_MAGIC) {
        LOG_INFO("init");
        memset(s_pstProcessDaemon, 0, sizeof(*s_pstProcessDaemon));
        s_pstProcessDaemon->uiMagic = PROCESS_DAEMON_MAGIC;
    }
    table_unlock(locked);
}

// Slots of an earlier run of this program are reduced to the first one.
void drop_duplicate_slots() {
    int limit = slot_limit();
    bool kept = false;
    for (int i = 0; i < limit; ++i) {
        PROCESS_SLOT_ST *slot = &s_pstProcessDaemon->astSlot[i];
        if (strncmp(slot->caProcessName, s_caProcessName, PROCESS_NAME_SIZE) != 0) continue;
        if (!kept)
            kept = true;
        else
            free_slot(slot);
    }
}

// ---- restart ----
bool reboot_rule_met(uint64_t first_ms, uint64_t fifth_ms) { return fifth_ms - first_ms <= REBOOT_WINDOW_S * 1000; }

// All loops of one process share its pid. Killing it silences them all, so the other slots are
// freed first; otherwise each would run down by itself and restart the new process again. The
// failed slot stays, because its name and command are still needed.
void free_sibling_slots(int failed, int32_t pid) {
    int limit = slot_limit();
    for (int j = 0; j < limit; ++j) {
        PROCESS_SLOT_ST *slot = &s_pstProcessDaemon->astSlot[j];
        if (j != failed && slot->iPid == pid) free_slot(slot);
    }
}

// Used for slots that carry their own command. The old process is killed by pid first, so that two
// copies do not run side by side.
void daemon_proc_restart_process(const PROCESS_SLOT_ST *slot) {
    char cmd[PROCESS_RUNCMD_SIZE + 32];
    char run_cmd[PROCESS_RUNCMD_SIZE];
    snprintf(run_cmd, sizeof(run_cmd), "%.*s", RUN_CMD_MAX_CHARS, slot->caRunCmd);
    // Pid 0 must not reach the shell: "kill -9 0" signals the whole process group of the caller,
    // which would take the supervisor down too.
    if (slot->iPid != 0) {
        snprintf(cmd, sizeof(cmd), "kill -9 %u", (unsigned)slot->iPid);
        daemon_system(cmd);
    } else {
        LOG_ERROR("pid %d", slot->iPid);
    }
    LOG_WARN("last pid %d, restart proc %s", slot->iPid, run_cmd);
    daemon_system(run_cmd);
}

// Fallback for slots without a command. It knows only the name, so killall ends every process of
// that name, and the program is then started from the fixed binary directory.
void daemon_proc_restart_process_by_name(const PROCESS_SLOT_ST *slot) {
    if (!shell_safe_name(slot->caProcessName, sizeof(slot->caProcessName))) {
        refuse_name(slot->caProcessName, sizeof(slot->caProcessName));
        return;
    }
    const char *name = slot->caProcessName;
    char cmd[PATH_MAX * 2 + 64];
    LOG_WARN("restart proc %s", name);
    snprintf(cmd, sizeof(cmd), "killall -9 %s", name);
    daemon_system(cmd);
    wd_sleep_us(KILL_PAUSE_US);
    // This program is started through spawn-fcgi, which opens the listening socket and hands it
    // over. Other programs are started directly; the trailing ampersand puts them in the
    // background so the shell returns at once.
    if (strcmp(name, "tav_factory_cgi") == 0)
        snprintf(cmd, sizeof(cmd), "%s -a 127.0.0.1 -p 8088 -f %s", qx_path("/home/root/bin/spawn-fcgi").c_str(),
                 qx_path("/home/root/bin/tav_factory_cgi").c_str());
    else
        snprintf(cmd, sizeof(cmd), "cd %s && ./%s &", qx_path("/home/root/bin").c_str(), name);
    daemon_system(cmd);
    LOG_INFO("--------> %s", cmd);
}

// The reason text lives in shared memory; read it only up to its own size.
void copy_reason(char (&out)[PROCESS_REASON_SIZE]) {
    snprintf(out, sizeof(out), "%.*s", PROCESS_REASON_SIZE - 1, s_pstProcessDaemon->caReason);
}

void store_reason(const char *reason) {
    LOG_ERROR("%s", reason);
    snprintf(s_pstProcessDaemon->caReason, sizeof(s_pstProcessDaemon->caReason), "%s", reason);
}

}  // namespace

// ================= table and heart-beat =================

extern "C" int daemon_init(const char *app_name) {
    char dev[PATH_MAX];
    if (!qx_path_r("/dev", dev, sizeof(dev))) {
        LOG_ERROR("sem_key error");
        return -1;
    }
    // ftok derives the key from the path and the id, so each process that uses the same directory
    // reaches the same semaphore and table. The second id keeps the memory key apart from this
    // one.
    key_t sem_key = ftok(dev, 0);
    if (sem_key == -1) {
        LOG_ERROR("sem_key error");
        return -1;
    }
    key_t shm_key = ftok(dev, 'b');
    if (shm_key == -1) {
        LOG_ERROR("shm_key error");
        return -1;
    }
    int sem_id = attach_semaphore(sem_key);
    if (sem_id < 0) {
        LOG_ERROR("semget error");
        return -1;
    }
    LOG_DEBUG("semid 0x%x", sem_id);
    // The size matters for an existing segment too: shmget fails if the segment is smaller than
    // asked for, so a grown table layout cannot attach to an old one.
    int shm_id = shmget(shm_key, sizeof(PROCESS_DAEMON_ST), IPC_CREAT | 0600);
    if (shm_id < 0) {
        LOG_ERROR("shmget error");
        return -1;
    }
    void *addr = shmat(shm_id, nullptr, 0);
    if (addr == (void *)-1) {
        LOG_ERROR("shmat error");
        return -1;
    }
    // Each shmat maps the segment at a new address, so a repeated call drops the earlier mapping
    // here. The statics change only after all steps that can fail, which leaves an earlier
    // attachment usable when a second call fails.
    if (s_pstProcessDaemon && s_pstProcessDaemon != addr) shmdt(s_pstProcessDaemon);
    s_iSemId = sem_id;
    s_pstProcessDaemon = (PROCESS_DAEMON_ST *)addr;

    init_table_once();

    // A null name keeps whatever name was set before.
    if (app_name) copy_name(s_caProcessName, app_name);
    s_iPid = (int)getpid();
    LOG_INFO("%s, pid %d", s_caProcessName, s_iPid);
    memset(&s_stFailRing, 0, sizeof(s_stFailRing));

    if (strcmp(s_caProcessName, "daemon") != 0) {
        char cmd[64];
        snprintf(cmd, sizeof(cmd), "renice -n 0 -p %u", (unsigned)s_iPid);
        daemon_system(cmd);
    }
    drop_duplicate_slots();
    return 0;
}

// Slots are found by pid, not by name, so another running process with the same name keeps its
// slots. The table stays attached and the process may register again.
extern "C" int daemon_deinit(void) {
    if (!s_pstProcessDaemon) return 0;
    bool locked = table_lock();
    int limit = slot_limit();
    for (int i = 0; i < limit; ++i) {
        PROCESS_SLOT_ST *slot = &s_pstProcessDaemon->astSlot[i];
        if (slot->iPid != s_iPid) continue;
        slot->iPid = 0;
        free_slot(slot);
        slot->caRunCmd[0] = '\0';
    }
    table_unlock(locked);
    return 0;
}

// The text is only kept in this process; a slot gets its copy when it is newly taken. Call this
// before daemon_proc_register. A null argument leaves the earlier command in place.
extern "C" int daemon_set_runCmd(const char *cmd) {
    if (!cmd) return 0;
    snprintf(s_caRunCmd, sizeof(s_caRunCmd), "%.*s", RUN_CMD_MAX_CHARS, cmd);
    LOG_INFO("%s", s_caRunCmd);
    return 0;
}

extern "C" int daemon_proc_register(const char *name, int period_s) {
    // Comes before the lock is taken, so that other processes' heart-beats are not held up by the
    // CPU sampling.
    log_usage();
    if (!s_pstProcessDaemon) {
        LOG_ERROR("no init");
        return -1;
    }
    if (!s_caProcessName[0]) {
        LOG_ERROR("unknown process name!");
        return -1;
    }
    if (!name) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    char thread_name[PROCESS_NAME_SIZE];
    copy_name(thread_name, name);
    // With a period of 60 the countdown starts at 100, and 60 supervisor checks without a
    // heart-beat bring it to 40, where the restart is due. The sum is kept in 16 bits, so a period
    // of 65495 lands on 0xFFFF, the mark for a slot that is not watched.
    const uint16_t countdown = (uint16_t)((unsigned)period_s + PROCESS_GRACE_SEC);
    const uint32_t lwpid = current_lwpid();

    LOG_INFO("%s", name);
    bool locked = table_lock();
    const int count = slot_limit();
    // Starts one past the used slots, meaning append. The scan lowers it to the first gap, but
    // runs on to the end, since this loop's own slot may lie behind that gap.
    int free_index = count;
    for (int i = 0; i < count; ++i) {
        PROCESS_SLOT_ST *slot = &s_pstProcessDaemon->astSlot[i];
        if (!slot->caProcessName[0] && i < free_index) {
            LOG_INFO("availIndex %d", i);
            free_index = i;
        }
        if (strncmp(slot->caThreadName, thread_name, PROCESS_NAME_SIZE) == 0 &&
            strncmp(slot->caProcessName, s_caProcessName, PROCESS_NAME_SIZE) == 0) {
            // A loop that registers again keeps its index and gets a fresh countdown, thread id
            // and pid. The restart command stored in the slot is left as it was.
            slot->usWatchDogSec = countdown;
            slot->uiLwpid = lwpid;
            slot->iPid = s_iPid;
            LOG_INFO("already registered (%d/%d):%d,%s:%s, pid %d, lwpid %u", i, count, countdown, s_caProcessName, name,
                     s_iPid, lwpid);
            table_unlock(locked);
            return i;
        }
    }
    if (free_index >= PROCESS_DAEMON_SLOTS) {
        table_unlock(locked);
        LOG_WARN("max %d, ProName %s, lwpid %ld", PROCESS_DAEMON_SLOTS, name, (long)lwpid);
        return -1;
    }
    PROCESS_SLOT_ST *slot = &s_pstProcessDaemon->astSlot[free_index];
    slot->usWatchDogSec = countdown;
    slot->uiLwpid = lwpid;
    memcpy(slot->caThreadName, thread_name, sizeof(thread_name));
    memcpy(slot->caProcessName, s_caProcessName, sizeof(s_caProcessName));
    slot->iPid = s_iPid;
    memcpy(slot->caRunCmd, s_caRunCmd, sizeof(s_caRunCmd));
    LOG_INFO("(%d/%d):%d,%s:%s, pid %d, lwpid %u", free_index, count, countdown, s_caProcessName, name, s_iPid, lwpid);
    // Only an append raises the count: with 10 slots in use, index 10 makes it 11, while filling a
    // gap at index 4 leaves it at 10.
    if (free_index == count) s_pstProcessDaemon->usSlotCount = (uint16_t)(count + 1);
    table_unlock(locked);
    LOG_INFO("%s, ret %d", name, free_index);
    return free_index;
}

extern "C" int daemon_proc_register_ex(const char *name, int n, int period_s) {
    if (!name) return daemon_proc_register(nullptr, period_s);
    char full[NAME_MAX_CHARS + 1] = {};
    // The joined text holds at most 31 characters here. Loops of one process whose texts agree up
    // to that point share a slot.
    snprintf(full, sizeof(full) - 1, "%s.%d", name, n);
    return daemon_proc_register(full, period_s);
}

// The count is not lowered, because slots behind this one may be in use; the gap is filled by a
// later registration.
extern "C" int daemon_proc_unregister(int index) {
    if (index < 0 || index >= PROCESS_DAEMON_SLOTS || !s_pstProcessDaemon) return -1;
    bool locked = table_lock();
    PROCESS_SLOT_ST *slot = &s_pstProcessDaemon->astSlot[index];
    slot->caProcessName[0] = '\0';
    slot->caRunCmd[0] = '\0';
    table_unlock(locked);
    return 0;
}

// The index must be the one daemon_proc_register returned. Each call sets the full countdown anew,
// whatever was left of it, so a loop has to call more often than its period runs out.
extern "C" int daemon_proc_active(int index, int period_s) {
    if (index < 0 || index >= PROCESS_DAEMON_SLOTS || !s_pstProcessDaemon) return -1;
    bool locked = table_lock();
    s_pstProcessDaemon->astSlot[index].usWatchDogSec = (uint16_t)((unsigned)period_s + PROCESS_GRACE_SEC);
    table_unlock(locked);
    return 0;
}

// ================= supervision =================

extern "C" int daemon_detect_process(const char *name) {
    if (!name || !*name) return 0;
    if (!shell_safe_name(name, PROCESS_NAME_SIZE)) {
        refuse_name(name, PROCESS_NAME_SIZE);
        return 0;
    }
    char cmd[128];
    snprintf(cmd, sizeof(cmd), "ps aux | grep '%s' | grep -v 'grep' | wc -l ", name);
    FILE *fp = wd_open_pipe(cmd);
    if (!fp) return 0;
    int found = 0;
    char line[PIPE_LINE_SIZE];
    while (fgets(line, sizeof(line), fp)) {
        long value = strtol(line, nullptr, 10);
        if (value > 0) {
            found = value > INT_MAX ? INT_MAX : (int)value;
            break;
        }
    }
    wd_close_pipe(fp);
    return found;
}

extern "C" int daemon_os_reboot(void) {
    // Writes cached file data to disk before the restart can cut it off.
    daemon_system("sync");
    return daemon_system("reboot");
}

// One tick of the supervisor: it lowers each watched countdown by one, then serves a pending
// request. It only reports slots that run out; daemon_proc_restart acts on the same values, so it
// has to run before the next check moves them on. Returns how many slots reached 40 or 0, or -1
// after a reboot request.
extern "C" int daemon_proc_check(int level) {
    if (!s_pstProcessDaemon) return 0;
    bool locked = table_lock();
    int reached = 0;
    for (int i = 0; i < slot_limit(); ++i) {
        PROCESS_SLOT_ST *slot = &s_pstProcessDaemon->astSlot[i];
        if (!slot->caProcessName[0] || slot->usWatchDogSec == PROCESS_NOT_WATCHED) continue;
        if (level == 2)
            LOG_DEBUG("[%d] proc %s:%s, lwpid %u, WatchDogSec %d", i, slot->caProcessName, slot->caThreadName, slot->uiLwpid,
                      slot->usWatchDogSec);
        // Stops at zero; one more step down would wrap to 0xFFFF and turn the slot into one that
        // is not watched.
        if (slot->usWatchDogSec == 0) continue;
        slot->usWatchDogSec--;
        if (slot->usWatchDogSec == PROCESS_GRACE_SEC) {
            ++reached;
            int running = daemon_detect_process(slot->caProcessName);
            if (running > 0) {
                LOG_ERROR("[%d] %s:%s pid %u:%u Timeout ! %d\n\n", i, slot->caProcessName, slot->caThreadName,
                          (unsigned)slot->iPid, slot->uiLwpid, running);
            } else if (!(strcmp(slot->caProcessName, "arm_webkit") == 0 &&
                         access(qx_path("/tmp/webkit_restart").c_str(), F_OK) == 0)) {
                // The web front end restarting itself on purpose is not a failure worth a line.
                LOG_ERROR("[%d] %s:%s pid %u:%u Fail ! %d\n\n", i, slot->caProcessName, slot->caThreadName,
                          (unsigned)slot->iPid, slot->uiLwpid, running);
            }
        } else if (slot->usWatchDogSec == 0) {
            ++reached;
            LOG_ERROR("[%d] %s:%s restart Fail !!! %d\n\n", i, slot->caProcessName, slot->caThreadName,
                      daemon_detect_process(slot->caProcessName));
        }
    }
    char reason[PROCESS_REASON_SIZE];
    if (s_pstProcessDaemon->iRequest == DAEMON_REQ_REBOOT) {
        copy_reason(reason);
        LOG_ERROR("app reboot %s !!!\n\n", reason);
        log_usage();
        // Cleared before the command runs, so that one request is served once and not again at the
        // next check.
        s_pstProcessDaemon->iRequest = DAEMON_REQ_NONE;
        table_unlock(locked);
        daemon_os_reboot();
        return -1;
    }
    if (s_pstProcessDaemon->iRequest == DAEMON_REQ_RESTART_APPS) {
        copy_reason(reason);
        LOG_ERROR("app restart %s !!!\n\n", reason);
        log_usage();
        s_pstProcessDaemon->iRequest = DAEMON_REQ_NONE;
        table_unlock(locked);
        daemon_system(qx_path("/home/root/scripts/restartapp.sh").c_str());
        return reached;
    }
    table_unlock(locked);
    return reached;
}

// Acts on two exact countdown values: 40 means the heart-beat is overdue and the process is
// restarted, 0 means the restart did not help and the unit is rebooted. A nonzero argument holds
// back the reboots, but not the restarts. Returns the number of restarts, or -1 when a reboot was
// ordered.
extern "C" int daemon_proc_restart(int no_reboot) {
    if (!s_pstProcessDaemon) return 0;
    bool locked = table_lock();
    if (s_pstProcessDaemon->usSlotCount == 0) {
        table_unlock(locked);
        LOG_INFO("%d", 0);
        return 0;
    }
    int restarted = 0;
    bool rebooting = false;
    for (int i = 0; i < slot_limit(); ++i) {
        PROCESS_SLOT_ST *slot = &s_pstProcessDaemon->astSlot[i];
        if (!slot->caProcessName[0]) continue;
        if (slot->usWatchDogSec == PROCESS_GRACE_SEC) {
            s_stFailRing.aullTime[s_stFailRing.iCount] = wd_run_time_ms();
            s_stFailRing.iCount++;
            LOG_ERROR("[%d]  caProcessName %s caThreadName %s failed!", i, slot->caProcessName, slot->caThreadName);
            // The count goes back to 0 at the fifth entry, which keeps the index inside the array.
            // Groups therefore do not overlap: failures 1 to 5 are judged together, then 6 to 10,
            // never 2 to 6.
            if (s_stFailRing.iCount >= FAIL_RING_SIZE) {
                s_stFailRing.iCount = 0;
                uint64_t first = s_stFailRing.aullTime[0];
                uint64_t fifth = s_stFailRing.aullTime[FAIL_RING_SIZE - 1];
                if (reboot_rule_met(first, fifth)) {
                    log_usage();
                    LOG_ERROR("!!!!! reboot, %llu -> %llu", (unsigned long long)first, (unsigned long long)fifth);
                    if (no_reboot == 0) {
                        table_unlock(locked);
                        wd_sleep_us(REBOOT_PAUSE_US);
                        daemon_os_reboot();
                        return -1;
                    }
                    wd_sleep_us(REBOOT_PAUSE_US);
                }
            }
            ++restarted;
            free_sibling_slots(i, slot->iPid);
            if (slot->caRunCmd[0])
                daemon_proc_restart_process(slot);
            else
                daemon_proc_restart_process_by_name(slot);
            wd_sleep_us(RESTART_PAUSE_US);
        } else if (slot->usWatchDogSec == 0) {
            LOG_ERROR("[%d] restart caProcessName %s caThreadName %s failed!", i, slot->caProcessName, slot->caThreadName);
            log_usage();
            LOG_ERROR("!!!!! reboot ...\n\n\n\n\n");
            wd_sleep_us(REBOOT_PAUSE_US);
            if (no_reboot == 0) {
                rebooting = true;
                daemon_os_reboot();
            }
        }
    }
    table_unlock(locked);
    LOG_INFO("%d", restarted);
    return rebooting ? -1 : restarted;
}

extern "C" int daemon_proc_failed_print(void) {
    if (!s_pstProcessDaemon) return 0;
    bool locked = table_lock();
    for (int i = 0; i < slot_limit(); ++i) {
        PROCESS_SLOT_ST *slot = &s_pstProcessDaemon->astSlot[i];
        if (slot->usWatchDogSec == PROCESS_GRACE_SEC) {
            LOG_WARN("failed! [%d] proc %s:%s", i, slot->caProcessName, slot->caThreadName);
        } else if (slot->usWatchDogSec == 0) {
            // Lifts the slot off zero, so a restart pass that follows does not reboot because of
            // it. From 255 it takes 215 checks to come down to 40 again.
            slot->usWatchDogSec = 255;
            LOG_WARN("failed!!! [%d] proc %s:%s", i, slot->caProcessName, slot->caThreadName);
        }
    }
    table_unlock(locked);
    return 0;
}

// Takes no lock, so the rows are a rough view and not one single moment. Free slots are listed
// too, with an empty process name.
extern "C" int daemon_proc_print(void) {
    if (!s_pstProcessDaemon) return 0;
    for (int i = 0; i < slot_limit(); ++i) {
        const PROCESS_SLOT_ST *slot = &s_pstProcessDaemon->astSlot[i];
        LOG_DEBUG("[%3d] proc %s,\t%s, pid %d, lwpid %u, WatchDogSec %d", i, slot->caProcessName, slot->caThreadName,
                  slot->iPid, slot->uiLwpid, slot->usWatchDogSec);
    }
    return 0;
}

extern "C" int daemon_reboot(const char *reason) {
    if (!s_pstProcessDaemon) return 0;
    // Without a reason the text of an earlier request stays in the table and is what the
    // supervisor will log.
    if (reason) store_reason(reason);
    log_usage();
    daemon_os_reboot();
    // Should the first attempt not take the unit down, the supervisor tries again.
    s_pstProcessDaemon->iRequest = DAEMON_REQ_REBOOT;
    return 0;
}

// Only leaves the request in the table; the restart script is run by the process that calls
// daemon_proc_check, at its next pass. The reason is stored first so that it is in place when the
// request is seen.
extern "C" int daemon_restart_apps(const char *reason) {
    if (!s_pstProcessDaemon) return 0;
    if (reason) store_reason(reason);
    s_pstProcessDaemon->iRequest = DAEMON_REQ_RESTART_APPS;
    return 0;
}

// ================= usage figures =================

extern "C" int read_cpu_counters(CPU_COUNTERS_ST *counters) {
    if (!counters) return -1;
    // Cleared first, so that a failed read leaves zeros and not stale figures.
    counters->ullTotal = 0;
    counters->ullBusy = 0;
    FILE *fp = fopen(qx_path("/proc/stat").c_str(), "r");
    if (!fp) {
        LOG_ERROR("error: can't read the /proc/stat");
        return -1;
    }
    char line[PROC_LINE_SIZE];
    if (!fgets(line, sizeof(line), fp)) {
        LOG_ERROR("error: invalid cpu counters in /proc/stat");
        fclose(fp);
        return -1;
    }
    fclose(fp);
    char *save = nullptr;
    int index = 0;
    for (char *tok = strtok_r(line, " \n", &save); tok; tok = strtok_r(nullptr, " \n", &save), ++index) {
        if (index == 0) continue;  // the "cpu" label
        uint64_t value = strtoull(tok, nullptr, 10);
        counters->ullTotal += value;
        // Idle and the remaining fields count only towards the total.
        if (index <= 3) counters->ullBusy += value;  // user, nice, system
    }
    return 0;
}

// The counters grow from boot on, so only differences say something about the present. If busy
// rose by 1250 and total by 10000 ticks, the result is 12.5. A total that did not grow gives 0,
// which also avoids a division by zero.
extern "C" float cpu_usage_calc(const CPU_COUNTERS_ST *earlier, const CPU_COUNTERS_ST *later) {
    if (!earlier || !later || later->ullTotal <= earlier->ullTotal) return 0.0f;
    // The signed step keeps a busy counter that went backwards a small negative number instead of
    // a huge positive one.
    float busy = (float)(int64_t)(later->ullBusy - earlier->ullBusy);
    float total = (float)(later->ullTotal - earlier->ullTotal);
    return busy / total * 100.0f;
}

extern "C" float cpu_usage(void) {
    CPU_COUNTERS_ST earlier = {}, later = {};
    read_cpu_counters(&earlier);
    wd_sleep_us(CPU_SAMPLE_US);
    read_cpu_counters(&later);
    return cpu_usage_calc(&earlier, &later);
}

extern "C" char *get_CPUUsage(void) {
    snprintf(s_caCpuUsage, sizeof(s_caCpuUsage), "%0.3f%s", cpu_usage(), "%");
    return s_caCpuUsage;
}

// On failure the buffer is returned unchanged: the calling thread's last good text, or an empty
// one before the first success.
extern "C" char *get_MEMUsage(void) {
    FILE *fp = fopen(qx_path("/proc/meminfo").c_str(), "r");
    if (!fp) {
        LOG_ERROR("open failed!");
        return s_caMemUsage;
    }
    long values[5] = {};
    char line[PROC_LINE_SIZE];
    for (int i = 0; i < 5 && fgets(line, sizeof(line), fp); ++i) {
        // Each field is as large as the line buffer, and the 255 in the format leaves room for the
        // zero byte.
        char label[PROC_LINE_SIZE], unit[PROC_LINE_SIZE];
        long value = 0;
        if (sscanf(line, "%255s %ld %255s", label, &value, unit) >= 2) values[i] = value;
    }
    fclose(fp);
    long total = values[0], mem_free = values[1], buffers = values[3], cached = values[4];
    LOG_INFO("Total %ld  free %ld", total, mem_free + buffers + cached);
    if (total == 0) return s_caMemUsage;
    // Buffers and page cache count as free, since the kernel can give most of them back. With
    // total 1000000, free 300000, buffers 50000 and cached 217900, 432100 are in use, which prints
    // as 43.21%.
    float usage = (float)(total - mem_free - buffers - cached) / (float)total * 100.0f;
    snprintf(s_caMemUsage, sizeof(s_caMemUsage), "%0.2f%s", usage, "%");
    LOG_INFO("mem %s", s_caMemUsage);
    return s_caMemUsage;
}
