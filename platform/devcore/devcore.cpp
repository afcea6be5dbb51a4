/*
 * Implements device host functions over three sources: an SQL table for LED colours, the memory
 * database for the visit mode and battery data, and a JSON text for device parameters. Each
 * function checks its pointers, fetches or stores its values and reports failure as -1. Values
 * that are missing or malformed inside an otherwise readable source become 0 instead of failing
 * the call.
 */
#include "devcore.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <nlohmann/json.hpp>

#include "mdbif.h"
#include "qx_log.h"
#include "rowstore.h"

namespace {

// The integer of column `name` of the first row; `fallback` when missing or not a number.
int32_t column_int(const acl::db_rows &rows, const char *name, int32_t fallback) {
    // Looks for the column by name first, so an absent one gives the fallback. The result must
    // hold at least one row, because rows[0] is read; the caller returns early when it is empty.
    for (const std::string &n : rows.get_names()) {
        if (n != name) continue;
        const char *text = rows[0]->field_value(name);
        if (!text || !*text) return fallback;
        char *end = nullptr;
        long v = strtol(text, &end, 10);
        // The whole text must be an integer within 32 bits: "12x" gives the fallback, not 12.
        return *end == '\0' && v >= INT32_MIN && v <= INT32_MAX ? (int32_t)v : fallback;
    }
    return fallback;
}

}  // namespace

extern "C" {

int db_main_get_iomm_led_color_conf(IOMM_LED_COLOR_CONF_ST *conf) {
    if (!conf) return -1;
    // Only the integer keys enter the statement.
    char sql[192];
    snprintf(sql, sizeof sql,
             "SELECT * FROM c_iomm_led_color WHERE dev_type=%d AND dev_index=%d AND union_id=%d LIMIT 1",
             (int)conf->devType, (int)conf->devIndex, (int)conf->unionId);
    acl::db_rows rows;
    if (db_main_select(sql, rows) != 0) return -1;
    // No matching row is not an error: 0 is returned and the caller's colours stay as they were,
    // while 1 means they were filled.
    if (rows.empty()) return 0;
    conf->countA = column_int(rows, "count_a", 0);
    conf->redA = column_int(rows, "red_a", 0);
    conf->greenA = column_int(rows, "green_a", 0);
    conf->blueA = column_int(rows, "blue_a", 0);
    conf->countB = column_int(rows, "count_b", 0);
    conf->redB = column_int(rows, "red_b", 0);
    conf->greenB = column_int(rows, "green_b", 0);
    conf->blueB = column_int(rows, "blue_b", 0);
    return 1;
}

int get_home_cgi_bar_status_data(ST_BAR_STATUS_PARAM *bar, int flag) {
    (void)flag;
    if (!bar) return -1;
    memset(bar, 0, sizeof *bar);
    bar->iVisitMode = mdbif_get_int(DEVCORE_VISIT_MODE_KEY) != 0 ? 1 : 0;
    return 0;
}

int db_deviceUsrDf_parse_extern_json(ST_DEVICE_DEFINED_PARAM *param, const char *json) {
    if (!param) return -1;
    // Clearing comes before the text is checked, so a failed parse leaves zeros, not old values.
    memset(param, 0, sizeof *param);
    if (!json) return -1;
    // The false argument turns off exceptions; a malformed text yields a discarded value, which
    // the object test refuses.
    nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    if (!j.is_object()) return -1;
    auto get_u32 = [&](const char *key) -> uint32_t {
        auto it = j.find(key);
        // Negative numbers, fractions and quoted digits are not unsigned integers and count as 0.
        if (it == j.end() || !it->is_number_unsigned()) return 0;
        // Read in 64 bits so that 4294967296 is recognised as too large and gives 0 instead of
        // wrapping.
        uint64_t v = it->get<uint64_t>();
        return v <= UINT32_MAX ? (uint32_t)v : 0;
    };
    param->uiHallParam = get_u32("uiHallParam");
    param->uiModuleID = get_u32("uiModuleID");
    return 0;
}

int db_battery_update_version_status(uint32_t moduleId, const char *version, int status) {
    if (!version) return -1;
    char key[64], text[DEVCORE_VERSION_LEN];
    size_t n = strnlen(version, sizeof text - 1);
    memcpy(text, version, n);
    text[n] = '\0';
    snprintf(key, sizeof key, "battery:%u:version", moduleId);
    int rc = mdbif_set(key, text, (int)n);
    // The status is written only after the version was stored, and -1 leaves the stored status
    // untouched. If the status write fails, the call returns -1 although the new version remains.
    if (rc == 0 && status != -1) {
        snprintf(key, sizeof key, "battery:%u:status", moduleId);
        rc = mdbif_set_int(key, status);
    }
    if (rc != 0) LOG_ERROR("failed! ret = 0x%x", rc);
    return rc == 0 ? 0 : -1;
}

}  // extern "C"
