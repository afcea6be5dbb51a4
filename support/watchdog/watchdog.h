// libwatchdog: the unit's table of supervised loops in SysV shared memory, the heart-beat
// that keeps a loop's slot alive, the supervisor's check, restart and reboot passes, the
// CPU and memory usage texts and a crash handler that writes a backtrace file.
//
// The library logs into the category `zlog_cat` of the process that loads it; programs
// link liblogsetup and zlog beside it.
#ifndef QX_WATCHDOG_H
#define QX_WATCHDOG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WD_API __attribute__((visibility("default")))

#define PROCESS_DAEMON_MAGIC 0x12398765u
#define PROCESS_DAEMON_SLOTS 256
#define PROCESS_NAME_SIZE 33     // 32 characters and the zero byte
#define PROCESS_RUNCMD_SIZE 256
#define PROCESS_REASON_SIZE 256
#define PROCESS_NOT_WATCHED 0xFFFF
// Added to the period by every heart-beat; the supervisor restarts a slot that counts down to it.
#define PROCESS_GRACE_SEC 40

// Request word of the table.
enum {
    DAEMON_REQ_NONE = 0,
    DAEMON_REQ_REBOOT = 1,
    DAEMON_REQ_RESTART_APPS = 2
};

// One supervised loop (332 bytes).
typedef struct {
    uint16_t usWatchDogSec;                 // countdown; 0xFFFF = not watched
    char caProcessName[PROCESS_NAME_SIZE];  // empty = free slot
    char caThreadName[PROCESS_NAME_SIZE];
    uint32_t uiLwpid;                       // kernel thread id of the last registration
    int32_t iPid;
    char caRunCmd[PROCESS_RUNCMD_SIZE];     // empty = restart by name
} PROCESS_SLOT_ST;

// The shared table (85260 bytes).
typedef struct {
    uint32_t uiMagic;
    uint16_t usSlotCount;  // high-water mark of slot positions ever used
    uint8_t aucReserved[2];
    PROCESS_SLOT_ST astSlot[PROCESS_DAEMON_SLOTS];
    int32_t iRequest;      // DAEMON_REQ_*
    char caReason[PROCESS_REASON_SIZE];
} PROCESS_DAEMON_ST;

#ifdef __cplusplus
static_assert(sizeof(PROCESS_SLOT_ST) == 332, "PROCESS_SLOT_ST layout");
static_assert(offsetof(PROCESS_SLOT_ST, usWatchDogSec) == 0, "PROCESS_SLOT_ST layout");
static_assert(offsetof(PROCESS_SLOT_ST, caProcessName) == 2, "PROCESS_SLOT_ST layout");
static_assert(offsetof(PROCESS_SLOT_ST, caThreadName) == 35, "PROCESS_SLOT_ST layout");
static_assert(offsetof(PROCESS_SLOT_ST, uiLwpid) == 68, "PROCESS_SLOT_ST layout");
static_assert(offsetof(PROCESS_SLOT_ST, iPid) == 72, "PROCESS_SLOT_ST layout");
static_assert(offsetof(PROCESS_SLOT_ST, caRunCmd) == 76, "PROCESS_SLOT_ST layout");
static_assert(sizeof(PROCESS_DAEMON_ST) == 85260, "PROCESS_DAEMON_ST layout");
static_assert(offsetof(PROCESS_DAEMON_ST, uiMagic) == 0, "PROCESS_DAEMON_ST layout");
static_assert(offsetof(PROCESS_DAEMON_ST, usSlotCount) == 4, "PROCESS_DAEMON_ST layout");
static_assert(offsetof(PROCESS_DAEMON_ST, aucReserved) == 6, "PROCESS_DAEMON_ST layout");
static_assert(offsetof(PROCESS_DAEMON_ST, astSlot) == 8, "PROCESS_DAEMON_ST layout");
static_assert(offsetof(PROCESS_DAEMON_ST, iRequest) == 85000, "PROCESS_DAEMON_ST layout");
static_assert(offsetof(PROCESS_DAEMON_ST, caReason) == 85004, "PROCESS_DAEMON_ST layout");
#else
_Static_assert(sizeof(PROCESS_SLOT_ST) == 332, "PROCESS_SLOT_ST layout");
_Static_assert(sizeof(PROCESS_DAEMON_ST) == 85260, "PROCESS_DAEMON_ST layout");
#endif

// Kernel CPU time counters (clock ticks) of the first line of /proc/stat.
typedef struct {
    uint64_t ullTotal;  // every field of the line
    uint64_t ullBusy;   // user + nice + system
} CPU_COUNTERS_ST;

// ---- table and heart-beat ----
// Attaches to the table under the application name (may be null); 0 or -1.
WD_API int daemon_init(const char *app_name);
// Frees every slot of this process; 0.
WD_API int daemon_deinit(void);
// Restart command carried by slots registered afterwards (at most 255 characters); 0.
WD_API int daemon_set_runCmd(const char *cmd);
// Takes (or reuses) a slot for a loop; slot index 0..255 or -1. Takes at least 3 s.
WD_API int daemon_proc_register(const char *name, int period_s);
// Registers "<name>.<n>".
WD_API int daemon_proc_register_ex(const char *name, int n, int period_s);
// Frees a slot; 0, or -1 for an index outside 0..255.
WD_API int daemon_proc_unregister(int index);
// Heart-beat: the slot's countdown becomes period + 40; 0, or -1 when ignored.
WD_API int daemon_proc_active(int index, int period_s);

WD_API int daemon_set_semvalue(int sem_id, int value);
WD_API int daemon_semaphore_p(int sem_id);
WD_API int daemon_semaphore_v(int sem_id);
// Runs a shell command, once more after 0.5 s if it fails; the last wait status, as
// system() gives it (-1 when the shell could not be run).
WD_API int daemon_system(const char *cmd);
// Sleeps the whole time, even when signals interrupt it.
WD_API void daemon_usleep(unsigned long usec);

// ---- supervision (for the supervisor process) ----
WD_API int daemon_proc_check(int level);
WD_API int daemon_proc_restart(int no_reboot);
WD_API int daemon_proc_failed_print(void);
WD_API int daemon_proc_print(void);
WD_API int daemon_detect_process(const char *name);
WD_API int daemon_os_reboot(void);
WD_API int daemon_reboot(const char *reason);
WD_API int daemon_restart_apps(const char *reason);

// ---- usage figures, clocks, crash report ----
WD_API int read_cpu_counters(CPU_COUNTERS_ST *counters);
WD_API float cpu_usage_calc(const CPU_COUNTERS_ST *earlier, const CPU_COUNTERS_ST *later);
// CPU usage in percent over a 3 s window.
WD_API float cpu_usage(void);
// Usage texts ("12.500%", "43.21%"); the buffers belong to the calling thread.
WD_API char *get_CPUUsage(void);
WD_API char *get_MEMUsage(void);
WD_API uint64_t daemon_get_monotonic_time_ms(void);
WD_API uint64_t daemon_get_run_time_ms(void);
// Arms the crash handler for SIGSEGV and SIGABRT; the report goes to
// /home/root/log/<name>.bt.
WD_API void daemon_signal_deal_ex(const char *name);
// The crash handler; never returns.
WD_API void daomon_signal_deal(int signo);

#ifdef __cplusplus
}
#endif

#endif
