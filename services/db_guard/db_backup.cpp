// Backup configuration and the backup of one database file.
#include <cjson/cJSON.h>
#include <glib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "appsvc.h"
#include "baseutil.h"
#include "cjsonx.h"
#include "db_guard.h"
#include "mdbif.h"
#include "qx_log.h"
#include "qx_path.h"
#include "rowstore_backup.h"

namespace dbguard {

namespace {

TAV_Inotify s_tavInotify;

void sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

SleepMsFn s_pfnSleepMs = sleep_ms;

// Writes "<dir>/<name><suffix>" into `out`; false when it does not fit (a cut path
// would name another file).
bool build_path(char *out, size_t size, const char *dir, const char *name, const char *suffix) {
    size_t need = strlen(dir) + 1 + strlen(name) + strlen(suffix);
    if (need >= size) return false;
    zr_snprintf(out, size, "%s/%s%s", dir, name, suffix);
    return true;
}

// A configured name must stay below the database directory.
bool name_is_safe(const char *name) {
    if (name[0] == '/') return false;
    const char *p = name;
    while (*p) {
        const char *end = strchr(p, '/');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.') return false;
        if (!end) break;
        p = end + 1;
    }
    return true;
}

// Protects one configured file; false when the remaining elements are to be skipped.
bool protect_file(const cJSON *item) {
    if (!cJSON_IsObject(item)) {
        LOG_ERROR("failed!");
        return false;
    }
    char name[DB_BACKUP_NAME_SIZE];
    memset(name, 0, sizeof name);
    if (cJSON_GetObjectStringEx(item, name, "dbPath", "", sizeof name) != 0 || name[0] == '\0') {
        LOG_ERROR("failed!");
        return false;
    }
    int delay = cJSON_GetObjectInt(item, "delayTimeSec", DB_BACKUP_MIN_DELAY_SEC);
    if (delay < DB_BACKUP_MIN_DELAY_SEC) delay = DB_BACKUP_MIN_DELAY_SEC;

    char src[DB_BACKUP_PATH_SIZE], bak[DB_BACKUP_PATH_SIZE], spare[DB_BACKUP_PATH_SIZE];
    if (!name_is_safe(name) || !build_path(src, sizeof src, db_get_base_path(), name, "") ||
        !build_path(bak, sizeof bak, db_get_base_path_bak(), name, ".bak") ||
        !build_path(spare, sizeof spare, db_get_base_path_bak(), name, ".bak.1")) {
        LOG_ERROR("not protected: unusable database name \"%s\"", name);
        return true;
    }
    if (access(bak, F_OK) != 0) {
        LOG_INFO("%s -> %s", src, bak);
        file_copy(src, bak);
    }
    s_tavInotify.addWatchModify(name, src, _db_backup_cb, delay);
    return true;
}

}  // namespace

TAV_Inotify &watcher() { return s_tavInotify; }

void set_sleep(SleepMsFn fn) { s_pfnSleepMs = fn ? fn : sleep_ms; }

int _db_backup_init(void) {
    std::string conf = qx_path(DB_BACKUP_CONF_PATH);
    LOG_INFO("%s", conf.c_str());
    s_tavInotify.init();

    gchar *text = nullptr;
    gsize len = 0;
    if (!g_file_get_contents(conf.c_str(), &text, &len, nullptr) || len == 0) {
        g_free(text);
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    cJSON *root = cJSON_ParseWithLength(text, len);
    g_free(text);
    if (!root) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(root, "dbBackupList");
    if (!cJSON_IsArray(list)) {
        LOG_ERROR("failed!");
        cJSON_Delete(root);
        return -1;
    }
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, list) {
        if (!protect_file(item)) break;
    }
    cJSON_Delete(root);
    return (int)s_tavInotify.watchCount();
}

int _db_backup_cb(const char *name, const char *path) {
    if (!name || !path) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    if (mdbif_get_int(DB_GUARD_DEBUG_KEY) == 1) LOG_DEBUG("%s", name);
    char bak[DB_BACKUP_PATH_SIZE], spare[DB_BACKUP_PATH_SIZE];
    if (!build_path(bak, sizeof bak, db_get_base_path_bak(), name, ".bak") ||
        !build_path(spare, sizeof spare, db_get_base_path_bak(), name, ".bak.1")) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    // The spare keeps the last good copy while the backup is renewed. A failed backup
    // leaves ".bak" as it was (written aside and renamed), so ".bak" is never removed:
    // it is the last good copy, and without it the next start would copy the live file
    // unchecked in its place.
    if (file_copy(bak, spare) != 0) LOG_ERROR("spare copy failed %s -> %s", bak, spare);
    int rc = db_backup(bak, name, nullptr);
    if (rc == 0) {
        file_remove(spare);
        return 0;
    }
    if (rc == DB_BACKUP_ERR_CORRUPT) {
        msg_send_ctrl_msg(NOTICE_DB_CORRUPT, DB_CORRUPT_TEXT);
        s_pfnSleepMs(DB_CORRUPT_HOLD_MS);
        return rc;
    }
    LOG_WARN("db backup failed %s", name);
    s_pfnSleepMs(DB_RETRY_PAUSE_MS);
    if (db_backup(bak, name, nullptr) == 0) {
        file_remove(spare);
    } else {
        LOG_WARN("db backup failed again %s", name);
    }
    return 0;
}

}  // namespace dbguard
