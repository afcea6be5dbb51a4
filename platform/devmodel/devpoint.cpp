/*
 * Wraps the mdb_dev_* store calls in plain-typed C functions that keep no state of their own, so
 * nothing is cached between calls. A setter reads the whole record, replaces the value and writes
 * the record back. The alarm functions that walk a device fetch its event list through alarm_ids,
 * then read each event's state and write it back only when its status has to change.
 */
#include "devpoint.h"

#include <string.h>
#include <time.h>

#include <vector>

#include "devstore.h"

extern "C" {

int devpoint_get_int(int devType, int devIndex, uint32_t dataId, int32_t *value) {
    MDB_DEV_POINT_ST point;
    memset(&point, 0, sizeof point);
    int rc = mdb_dev_get_datap(devType, devIndex, dataId, &point);
    if (rc == MDB_DEV_OK && value)
        *value = point.data.iVal;
    return rc;
}

int devpoint_get_double(int devType, int devIndex, uint32_t dataId, double *value) {
    MDB_DEV_POINT_ST point;
    memset(&point, 0, sizeof point);
    int rc = mdb_dev_get_datap(devType, devIndex, dataId, &point);
    if (rc == MDB_DEV_OK && value)
        *value = point.data.dVal;
    return rc;
}

int devpoint_get_str(int devType, int devIndex, uint32_t dataId, char *buf, size_t size) {
    if (!buf || size == 0)
        return MDB_DEV_ERR_ARG;
    MDB_DEV_POINT_STR_ST point;
    memset(&point, 0, sizeof point);
    int rc = mdb_dev_get_datap_str(devType, devIndex, dataId, &point);
    if (rc != MDB_DEV_OK)
        return rc;
    // The length is measured within szText's own size, so a field without a terminator is not read
    // past its end. With size 4, "running" gives n = 7, cut to 3, and buf receives "run" plus the
    // terminator.
    size_t n = strnlen(point.szText, sizeof point.szText);
    if (n >= size)
        n = size - 1;
    memcpy(buf, point.szText, n);
    buf[n] = '\0';
    return MDB_DEV_OK;
}

int devpoint_set_int(int devType, int devIndex, uint32_t dataId, int32_t value) {
    MDB_DEV_POINT_ST point;
    memset(&point, 0, sizeof point);
    // Any failed read, not just a missing point, leads to the integer kind; after a successful
    // read ucType goes back as it came.
    if (mdb_dev_get_datap(devType, devIndex, dataId, &point) != MDB_DEV_OK)
        point.ucType = MDB_DEV_KIND_INT;
    point.data.iVal = value;
    return mdb_dev_set_datap(devType, devIndex, dataId, &point);
}

int devpoint_set_double(int devType, int devIndex, uint32_t dataId, double value) {
    MDB_DEV_POINT_ST point;
    memset(&point, 0, sizeof point);
    if (mdb_dev_get_datap(devType, devIndex, dataId, &point) != MDB_DEV_OK)
        point.ucType = MDB_DEV_KIND_DOUBLE;
    point.data.dVal = value;
    return mdb_dev_set_datap(devType, devIndex, dataId, &point);
}

int devpoint_set_str(int devType, int devIndex, uint32_t dataId, const char *text) {
    MDB_DEV_POINT_STR_ST point;
    memset(&point, 0, sizeof point);
    mdb_dev_get_datap_str(devType, devIndex, dataId, &point);
    // Clearing the whole field keeps the tail of a longer old text out of the record and leaves
    // the last byte zero, which the strncpy below does not write. A null text is stored as an
    // empty one.
    memset(point.szText, 0, sizeof point.szText);
    if (text)
        strncpy(point.szText, text, sizeof point.szText - 1);
    point.ucType = MDB_DEV_KIND_STRING;
    return mdb_dev_set_datap_str(devType, devIndex, dataId, &point);
}

int devpoint_alarm_active(int devType, int devIndex, uint32_t eventId) {
    ALARM_STATUS_ST stat;
    memset(&stat, 0, sizeof stat);
    if (mdb_dev_get_alarm_stat_ex(&stat, devType, devIndex, eventId, 0) != MDB_DEV_OK)
        return 0;
    return stat.status == 1 ? 1 : 0;
}

// Asks for the configured count to size the buffer, then shrinks it to the number of entries
// delivered. A failed call gives an empty list, so callers cannot tell an error from a device
// without alarm events.
static std::vector<TAV_ALARM_EVENT_ITEM_ST> alarm_ids(int devType, int devIndex) {
    TAV_ALARM_EVENT_BASE_INFO_ST base;
    memset(&base, 0, sizeof base);
    std::vector<TAV_ALARM_EVENT_ITEM_ST> ids;
    if (mdb_dev_get_alarm_conf_base_info(devType, devIndex, &base) != MDB_DEV_OK || base.EventNum <= 0)
        return ids;
    ids.resize((size_t)base.EventNum);
    int n = mdb_dev_get_alarm_list(devType, devIndex, ids.data(), base.EventNum);
    ids.resize(n > 0 ? (size_t)n : 0);
    return ids;
}

// Comparisons are strict: with threshold 80, type 1 is false for 80 and true for 81. Types 3 and 4
// compare exactly, without a tolerance.
static bool alarm_condition(const TAV_ALARM_EVENT_CONFIG_ST &conf, double value) {
    switch (conf.EventType) {
    case 1: return value > conf.Threshold;
    case 2: return value < conf.Threshold;
    case 3: return value == conf.Threshold;
    case 4: return value != conf.Threshold;
    default: return false;
    }
}

int devpoint_judge_alarms(int devType, int devIndex, uint32_t dataId, double value) {
    int changed = 0;
    for (const TAV_ALARM_EVENT_ITEM_ST &item : alarm_ids(devType, devIndex)) {
        TAV_ALARM_EVENT_CONFIG_ST conf;
        memset(&conf, 0, sizeof conf);
        if (mdb_dev_get_alarm_conf(devType, devIndex, item.EventId, &conf) != MDB_DEV_OK)
            continue;
        // Type 0 leaves the stored state alone, while an unknown type such as 9 goes on, counts as
        // false and turns an active state inactive.
        if (!conf.Enable || conf.PointId != (int32_t)dataId || conf.EventType == 0)
            continue;
        ALARM_STATUS_ST stat;
        memset(&stat, 0, sizeof stat);
        mdb_dev_get_alarm_stat(devType, devIndex, item.EventId, &stat);
        uint8_t status = alarm_condition(conf, value) ? 1 : 0;
        // Time and value stay those of the moment the state flipped: for type 1 with threshold 80,
        // 85 stores status 1 with value 85, a following 90 is skipped, and 70 stores status 0 with
        // value 70.
        if (stat.status == status)
            continue;
        stat.enable = 1;
        stat.status = status;
        stat.time = (int32_t)time(nullptr);
        stat.value = value;
        if (mdb_dev_set_alarm_stat(devType, devIndex, item.EventId, &stat) == MDB_DEV_OK)
            changed++;
    }
    return changed;
}

int devpoint_clear_alarms(int devType, int devIndex, uint32_t keepPointId) {
    int changed = 0;
    for (const TAV_ALARM_EVENT_ITEM_ST &item : alarm_ids(devType, devIndex)) {
        // An event is kept only if its configuration can be read and names the point; when that
        // read fails, its state is cleared like the rest.
        if (keepPointId != 0) {
            TAV_ALARM_EVENT_CONFIG_ST conf;
            memset(&conf, 0, sizeof conf);
            if (mdb_dev_get_alarm_conf(devType, devIndex, item.EventId, &conf) == MDB_DEV_OK &&
                conf.PointId == (int32_t)keepPointId)
                continue;
        }
        ALARM_STATUS_ST stat;
        memset(&stat, 0, sizeof stat);
        if (mdb_dev_get_alarm_stat(devType, devIndex, item.EventId, &stat) != MDB_DEV_OK || stat.status == 0)
            continue;
        stat.status = 0;
        stat.time = (int32_t)time(nullptr);
        if (mdb_dev_set_alarm_stat(devType, devIndex, item.EventId, &stat) == MDB_DEV_OK)
            changed++;
    }
    return changed;
}

int devpoint_alarm_count(int devType, int devIndex) { return (int)alarm_ids(devType, devIndex).size(); }

int devpoint_cmd_count(int devType, int devIndex) {
    TAV_DEV_DATAP_BASE_INFO_ST base;
    memset(&base, 0, sizeof base);
    if (mdb_dev_get_datap_base_info(devType, devIndex, &base) != MDB_DEV_OK)
        return 0;
    return base.CmdNum;
}

int devpoint_list(int devType, int devIndex, uint32_t *ids, int32_t *kinds, int capacity) {
    TAV_DEV_DATAP_BASE_INFO_ST base;
    memset(&base, 0, sizeof base);
    int rc = mdb_dev_get_datap_base_info(devType, devIndex, &base);
    if (rc != MDB_DEV_OK)
        return rc == MDB_DEV_ERR_NOTFOUND ? 0 : rc;
    if (base.DataPNum <= 0)
        return 0;
    std::vector<TAV_DEV_DATAP_ITEM_ST> items((size_t)base.DataPNum);
    int n = mdb_dev_get_datap_list(devType, devIndex, items.data(), base.DataPNum);
    if (n < 0)
        return n;
    // With 12 points and capacity 5, five entries are filled and 12 is returned, so capacity 0
    // just asks for the count. Either array may be null, and a point whose definition cannot be
    // read gets kind 0.
    for (int i = 0; i < n && i < capacity; i++) {
        if (ids)
            ids[i] = items[(size_t)i].DataId;
        if (kinds) {
            TAV_DEV_DATAP_INFO_ST info;
            memset(&info, 0, sizeof info);
            kinds[i] = mdb_dev_get_datap_info(devType, devIndex, items[(size_t)i].DataId, &info) == MDB_DEV_OK
                           ? info.Type
                           : 0;
        }
    }
    return n;
}

int devpoint_has_value(int devType, int devIndex, uint32_t dataId) {
    MDB_DEV_POINT_ST point;
    if (mdb_dev_get_datap(devType, devIndex, dataId, &point) == MDB_DEV_OK)
        return 1;
    MDB_DEV_POINT_STR_ST text;
    return mdb_dev_get_datap_str(devType, devIndex, dataId, &text) == MDB_DEV_OK ? 1 : 0;
}

}  // extern "C"
