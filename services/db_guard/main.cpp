// db_guard: keeps backup copies of the database files and reports a corrupt database.
#include <unistd.h>

#include "db_guard.h"
#include "service_start.h"

namespace {

constexpr unsigned kPauseUs = 100 * 1000;  // rest after each pass

void prepare(void *) { dbguard::_db_backup_init(); }

}  // namespace

int main(int argc, char **argv) {
    const SVC_PROFILE_ST *profile = svc_profile("db_guard");
    if (!profile) return 1;
    SVC_START(profile, argc, argv, prepare, nullptr, nullptr);
    int wd = svc_loop_register(profile);
    for (;;) {
        svc_loop_active(profile, wd);
        dbguard::watcher().process();
        usleep(kPauseUs);
    }
}
