// Device data store on the memory database's LMDB environment.
#include "devstore.h"

#include <lmdb.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "mdbif.h"

namespace {

// "dev:" + two ints + the longest part name + an id fits easily.
constexpr size_t kKeySize = 96;

// Key text held by value, so building a key allocates nothing. len leaves out the terminator, and
// LMDB compares exactly len bytes: "dev:40.1:mng" is stored as 12 bytes.
struct Key {
    char text[kKeySize];
    size_t len;
};

// "dev:<type>.<index>:<part>" or, with an id, "dev:<type>.<index>:<part>:<id>".
Key device_key(int devType, int devIndex, const char *part) {
    Key k{};
    int n = snprintf(k.text, sizeof k.text, "dev:%d.%d:%s", devType, devIndex, part);
    // A failed snprintf gives length 0, which LMDB refuses as a key, so the caller gets
    // MDB_DEV_ERR_DB. The longest key, with two 11-character ints, a 10-character part and a
    // 10-digit id, takes 49 characters and is never cut off.
    k.len = n > 0 ? (size_t)n : 0;
    return k;
}

// The id is printed unsigned, so id 4294967295 keeps its own key and does not turn into "-1".
Key item_key(int devType, int devIndex, const char *part, uint32_t id) {
    Key k{};
    int n = snprintf(k.text, sizeof k.text, "dev:%d.%d:%s:%u", devType, devIndex, part, id);
    k.len = n > 0 ? (size_t)n : 0;
    return k;
}

// The result points into k, so the Key must outlive the LMDB call that uses it. The cast is needed
// because MDB_val has no const form; mdb_get and mdb_put do not write through the key.
MDB_val as_val(const Key &k) { return MDB_val{k.len, const_cast<char *>(k.text)}; }

// These names are part of the stored keys. Changing one makes the records already stored under it
// unreachable.
const char kMng[] = "mng";
const char kDatapList[] = "datap_list";
// The data-point and alarm lists hold bare uint32_t ids, with the definitions under keys of their
// own.
const char kDatapInfo[] = "datap_info";
const char kDatap[] = "datap";
const char kDatapStr[] = "datap_str";
const char kDatapExp[] = "datap_exp";
// Unlike the id lists, this one value holds the complete command definitions one after another, so
// there is no separate record per command.
const char kCmdList[] = "cmd_list";
const char kCmdParam[] = "cmd_param";
const char kAlarmList[] = "alarm_list";
const char kAlarmConf[] = "alarm_conf";
const char kAlarmStat[] = "alarm_stat";

// Upper bound of the device's id lists, far above any real device.
constexpr size_t kMaxListItems = 65536;

// Borrows the environment that mdbif_* owns; nothing here may close it. The outputs are written
// only on success.
int open_env(MDB_env **env, MDB_dbi *dbi) {
    void *e = nullptr;
    unsigned int d = 0;
    if (mdbif_env_get(&e, &d) != MDBIF_OK || !e) return MDB_DEV_ERR_OPEN;
    *env = static_cast<MDB_env *>(e);
    *dbi = d;
    return MDB_DEV_OK;
}

// Runs fn(txn, dbi) in a read-only transaction.
template <typename Fn>
int with_read(Fn fn) {
    MDB_env *env = nullptr;
    MDB_dbi dbi = 0;
    if (open_env(&env, &dbi) != MDB_DEV_OK) return MDB_DEV_ERR_OPEN;
    MDB_txn *txn = nullptr;
    // LMDB gives a thread one read transaction at a time by default, so fn must not call another
    // function that opens its own; it uses the *_in helpers with the txn it was given.
    if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0) return MDB_DEV_ERR_DB;
    int rc = fn(txn, dbi);
    // Ends the snapshot. Pointers from mdb_get are invalid from here on, so fn has to copy out
    // whatever the caller needs.
    mdb_txn_abort(txn);
    return rc;
}

// Runs fn(txn, dbi) in a write transaction, committed when fn returns >= 0.
template <typename Fn>
int with_write(Fn fn) {
    MDB_env *env = nullptr;
    MDB_dbi dbi = 0;
    if (open_env(&env, &dbi) != MDB_DEV_OK) return MDB_DEV_ERR_OPEN;
    MDB_txn *txn = nullptr;
    // LMDB admits one writer at a time, across processes too, so a read followed by a write inside
    // fn cannot lose another writer's update. Starting a second write transaction from within fn
    // would block forever.
    if (mdb_txn_begin(env, nullptr, 0, &txn) != 0) return MDB_DEV_ERR_DB;
    int rc = fn(txn, dbi);
    // Any negative result drops everything fn wrote, so a change that spans several keys is stored
    // completely or not at all.
    if (rc < 0) {
        mdb_txn_abort(txn);
        return rc;
    }
    // The commit frees the transaction even when it fails, so no abort may follow.
    if (mdb_txn_commit(txn) != 0) return MDB_DEV_ERR_DB;
    return rc;
}

// On success v points into the database's memory map. It stays valid only until the transaction
// ends or, in a write transaction, until the next update.
int lookup(MDB_txn *txn, MDB_dbi dbi, const Key &key, MDB_val *v) {
    MDB_val k = as_val(key);
    int rc = mdb_get(txn, dbi, &k, v);
    if (rc == MDB_NOTFOUND) return MDB_DEV_ERR_NOTFOUND;
    return rc == 0 ? MDB_DEV_OK : MDB_DEV_ERR_DB;
}

// A fixed-size record: the stored value must have exactly the record's size.
int get_record_in(MDB_txn *txn, MDB_dbi dbi, const Key &key, void *out, size_t size) {
    MDB_val v;
    int rc = lookup(txn, dbi, key, &v);
    if (rc != MDB_DEV_OK) return rc;
    // A size mismatch means the value was stored with another record layout; it is refused before
    // out is touched.
    if (v.mv_size != size) return MDB_DEV_ERR_SIZE;
    // LMDB does not promise alignment for the stored bytes, so the record is copied rather than
    // read through a cast pointer.
    memcpy(out, v.mv_data, size);
    return MDB_DEV_OK;
}

// Single-record read in a transaction of its own. Callers that already hold one use get_record_in
// instead.
int get_record(const Key &key, void *out, size_t size) {
    if (!out) return MDB_DEV_ERR_ARG;
    return with_read([&](MDB_txn *txn, MDB_dbi dbi) { return get_record_in(txn, dbi, key, out, size); });
}

// With flags 0 an existing value under the key is replaced. LMDB copies the data, so the caller's
// buffer is free again on return.
int put_in(MDB_txn *txn, MDB_dbi dbi, const Key &key, const void *data, size_t size) {
    MDB_val k = as_val(key), v{size, const_cast<void *>(data)};
    return mdb_put(txn, dbi, &k, &v, 0) == 0 ? MDB_DEV_OK : MDB_DEV_ERR_DB;
}

// Single-record write in a transaction of its own, committed before it returns.
int put_record(const Key &key, const void *data, size_t size) {
    if (!data) return MDB_DEV_ERR_ARG;
    return with_write([&](MDB_txn *txn, MDB_dbi dbi) { return put_in(txn, dbi, key, data, size); });
}

// A list is an array of `item` bytes; a stored length that is no multiple of it is refused.
int list_view(MDB_txn *txn, MDB_dbi dbi, const Key &key, size_t item, MDB_val *v, size_t *count) {
    int rc = lookup(txn, dbi, key, v);
    // The view is emptied as well, so a caller that takes a missing list as empty can go on with
    // count 0. On the other errors count is not set here.
    if (rc == MDB_DEV_ERR_NOTFOUND) {
        *v = MDB_val{0, nullptr};
        *count = 0;
        return rc;
    }
    if (rc != MDB_DEV_OK) return rc;
    // For id lists item is 4, so 12 stored bytes are 3 ids and 10 bytes are refused.
    if (v->mv_size % item != 0) return MDB_DEV_ERR_SIZE;
    *count = v->mv_size / item;
    return MDB_DEV_OK;
}

int get_list(const Key &key, void *out, int capacity, size_t item) {
    // A null out is accepted with capacity 0; the result is then 0 for an existing list and
    // MDB_DEV_ERR_NOTFOUND for a missing one.
    if (capacity < 0 || (capacity > 0 && !out)) return MDB_DEV_ERR_ARG;
    return with_read([&](MDB_txn *txn, MDB_dbi dbi) {
        MDB_val v;
        size_t count = 0;
        int rc = list_view(txn, dbi, key, item, &v, &count);
        if (rc != MDB_DEV_OK) return rc;
        // A list longer than the buffer is cut without an error: 10 stored items and capacity 4
        // give the first 4 and return 4. The full length comes from the base-info functions.
        size_t n = count < (size_t)capacity ? count : (size_t)capacity;
        if (n) memcpy(out, v.mv_data, n * item);
        return (int)n;
    });
}

// Appends `id` to an id list unless it is there already.
int add_id_in(MDB_txn *txn, MDB_dbi dbi, const Key &key, uint32_t id) {
    MDB_val v;
    size_t count = 0;
    int rc = list_view(txn, dbi, key, sizeof(uint32_t), &v, &count);
    // A missing list is the normal state before a device's first id and counts as empty.
    if (rc != MDB_DEV_OK && rc != MDB_DEV_ERR_NOTFOUND) return rc;
    std::vector<uint32_t> ids(count);
    // The ids are copied out before the put, because an update invalidates the pointer LMDB
    // returned.
    if (count) memcpy(ids.data(), v.mv_data, count * sizeof(uint32_t));
    // A known id is a success, not an error: the caller's transaction then commits the replaced
    // record and the list keeps its order.
    for (uint32_t have : ids)
        if (have == id) return MDB_DEV_OK;
    // Reached only for a new id. The error makes with_write abort, which also takes back the
    // record stored just before.
    if (ids.size() >= kMaxListItems) return MDB_DEV_ERR_FULL;
    ids.push_back(id);
    return put_in(txn, dbi, key, ids.data(), ids.size() * sizeof(uint32_t));
}

// Stores a record and enters its id in the device's list, in one transaction.
int put_listed_record(int devType, int devIndex, const char *list, const char *part, uint32_t id, const void *data,
                      size_t size) {
    if (!data) return MDB_DEV_ERR_ARG;
    Key listKey = device_key(devType, devIndex, list);
    Key recKey = item_key(devType, devIndex, part, id);
    // Record and list entry share one transaction, so a reader sees both or neither, and a listed
    // id always had its record stored with it.
    return with_write([&](MDB_txn *txn, MDB_dbi dbi) {
        int rc = put_in(txn, dbi, recKey, data, size);
        return rc == MDB_DEV_OK ? add_id_in(txn, dbi, listKey, id) : rc;
    });
}

// Copies the device's command list; ERR_NOTFOUND when it has none.
int read_cmds_in(MDB_txn *txn, MDB_dbi dbi, int devType, int devIndex, std::vector<TAV_DEV_CMD_ST> *cmds) {
    MDB_val v;
    size_t count = 0;
    int rc = list_view(txn, dbi, device_key(devType, devIndex, kCmdList), sizeof(TAV_DEV_CMD_ST), &v, &count);
    if (rc != MDB_DEV_OK) return rc;
    // The copy lets callers search or change the commands freely, even while they write in the
    // same transaction.
    cmds->resize(count);
    if (count) memcpy(cmds->data(), v.mv_data, count * sizeof(TAV_DEV_CMD_ST));
    return MDB_DEV_OK;
}

// Keeps loops over ParamIds inside the array whatever count is stored: a ParamNum of 200 is read
// as 128.
uint32_t param_count(const TAV_DEV_CMD_ST &cmd) {
    return cmd.ParamNum < MDB_DEV_CMD_PARAM_MAX ? cmd.ParamNum : MDB_DEV_CMD_PARAM_MAX;
}

}  // namespace

extern "C" {

// The device type is not used, because all types share the process's one environment. Result codes
// of mdbif_* are mapped to MDB_DEV_* here and in the functions below.
int mdb_dev_init(int) { return mdbif_init(0) == MDBIF_OK ? MDB_DEV_OK : MDB_DEV_ERR_OPEN; }

// Does nothing, since closing the shared environment would take it away from the other users in
// this process.
int mdb_dev_deinit(int) { return MDB_DEV_OK; }

int mdb_dev_get(const char *key, void *buf, int *len) {
    // Checked first because the error cases below write to *len.
    if (!len) return MDB_DEV_ERR_ARG;
    int rc = mdbif_get(key, buf, len);
    switch (rc) {
    case MDBIF_OK:
        return MDB_DEV_OK;
    case MDBIF_ERR_SIZE:
        return MDB_DEV_ERR_SIZE;  // *len holds the stored size
    case MDBIF_ERR_NOTFOUND:
        *len = 0;
        return MDB_DEV_ERR_NOTFOUND;
    case MDBIF_ERR_ARG:
        *len = 0;
        return MDB_DEV_ERR_ARG;
    case MDBIF_ERR_OPEN:
        *len = 0;
        return MDB_DEV_ERR_OPEN;
    default:
        *len = 0;
        return MDB_DEV_ERR_DB;
    }
}

int mdb_dev_get_dev_mng(int devType, int devIndex, DEV_MANAGE_ST *mng) {
    return get_record(device_key(devType, devIndex, kMng), mng, sizeof *mng);
}

int mdb_dev_get_datap_base_info(int devType, int devIndex, TAV_DEV_DATAP_BASE_INFO_ST *info) {
    if (!info) return MDB_DEV_ERR_ARG;
    return with_read([&](MDB_txn *txn, MDB_dbi dbi) {
        MDB_val v;
        // Both lists are read in one transaction, so the two counts belong to the same state of
        // the store.
        size_t points = 0, cmds = 0;
        int rcPoints = list_view(txn, dbi, device_key(devType, devIndex, kDatapList), sizeof(uint32_t), &v, &points);
        if (rcPoints != MDB_DEV_OK && rcPoints != MDB_DEV_ERR_NOTFOUND) return rcPoints;
        int rcCmds = list_view(txn, dbi, device_key(devType, devIndex, kCmdList), sizeof(TAV_DEV_CMD_ST), &v, &cmds);
        if (rcCmds != MDB_DEV_OK && rcCmds != MDB_DEV_ERR_NOTFOUND) return rcCmds;
        // A device with only one of the lists is valid and gets 0 for the other. With 5 points and
        // no command list the result is 5 and 0; only when both are missing is the device reported
        // as not found.
        if (rcPoints == MDB_DEV_ERR_NOTFOUND && rcCmds == MDB_DEV_ERR_NOTFOUND) return (int)MDB_DEV_ERR_NOTFOUND;
        info->DataPNum = (int32_t)points;
        info->CmdNum = (int32_t)cmds;
        return (int)MDB_DEV_OK;
    });
}

// The item struct is a single uint32_t, so the stored id array can be copied straight into it.
int mdb_dev_get_datap_list(int devType, int devIndex, TAV_DEV_DATAP_ITEM_ST *list, int capacity) {
    return get_list(device_key(devType, devIndex, kDatapList), list, capacity, sizeof *list);
}

int mdb_dev_get_datap_info(int devType, int devIndex, uint32_t dataId, TAV_DEV_DATAP_INFO_ST *info) {
    return get_record(item_key(devType, devIndex, kDatapInfo, dataId), info, sizeof *info);
}

int mdb_dev_get_datap(int devType, int devIndex, uint32_t dataId, MDB_DEV_POINT_ST *point) {
    return get_record(item_key(devType, devIndex, kDatap, dataId), point, sizeof *point);
}

int mdb_dev_get_datap_str(int devType, int devIndex, uint32_t dataId, MDB_DEV_POINT_STR_ST *point) {
    return get_record(item_key(devType, devIndex, kDatapStr, dataId), point, sizeof *point);
}

int mdb_dev_get_datap_exp(int devType, int devIndex, uint32_t dataId, MDB_DEV_POINT_EXP_ST *exp) {
    return get_record(item_key(devType, devIndex, kDatapExp, dataId), exp, sizeof *exp);
}

int mdb_dev_get_cmd_list(int devType, int devIndex, TAV_DEV_CMD_ST *list, int capacity) {
    return get_list(device_key(devType, devIndex, kCmdList), list, capacity, sizeof *list);
}

// Searches the copied command array from the front, since commands have no key of their own to
// look up.
int mdb_dev_get_cmd_info(int devType, int devIndex, uint32_t cmdId, TAV_DEV_CMD_ST *cmd) {
    if (!cmd) return MDB_DEV_ERR_ARG;
    return with_read([&](MDB_txn *txn, MDB_dbi dbi) {
        std::vector<TAV_DEV_CMD_ST> cmds;
        int rc = read_cmds_in(txn, dbi, devType, devIndex, &cmds);
        if (rc != MDB_DEV_OK) return rc;
        for (const TAV_DEV_CMD_ST &c : cmds)
            if (c.CmdId == cmdId) {
                *cmd = c;
                // The casts to int here give every return of the lambda one type, which its return
                // type deduction requires.
                return (int)MDB_DEV_OK;
            }
        return (int)MDB_DEV_ERR_NOTFOUND;
    });
}

int mdb_dev_get_cmd_param(int devType, int devIndex, uint32_t paramId, TAV_DEV_CMD_PARAM_ST *param) {
    return get_record(item_key(devType, devIndex, kCmdParam, paramId), param, sizeof *param);
}

// Several commands may share a type; the one stored first wins. *cmdId is left alone when none
// matches.
int mdb_dev_get_cmdId_by_type(int devType, int devIndex, int cmdType, int *cmdId) {
    if (!cmdId) return MDB_DEV_ERR_ARG;
    return with_read([&](MDB_txn *txn, MDB_dbi dbi) {
        std::vector<TAV_DEV_CMD_ST> cmds;
        int rc = read_cmds_in(txn, dbi, devType, devIndex, &cmds);
        if (rc != MDB_DEV_OK) return rc;
        for (const TAV_DEV_CMD_ST &c : cmds)
            if (c.CmdType == cmdType) {
                *cmdId = (int)c.CmdId;
                return (int)MDB_DEV_OK;
            }
        return (int)MDB_DEV_ERR_NOTFOUND;
    });
}

int mdb_dev_get_cmd_param_by_type(int devType, int devIndex, int paramType, TAV_DEV_CMD_PARAM_ST *param) {
    if (!param) return MDB_DEV_ERR_ARG;
    return with_read([&](MDB_txn *txn, MDB_dbi dbi) {
        std::vector<TAV_DEV_CMD_ST> cmds;
        int rc = read_cmds_in(txn, dbi, devType, devIndex, &cmds);
        if (rc != MDB_DEV_OK) return rc;
        for (const TAV_DEV_CMD_ST &c : cmds) {
            // Parameters are tried in the order of ParamIds within each command. If the first
            // command names 4 and 9 and only 9 has the wanted type, 9 is returned before the
            // second command is looked at.
            for (uint32_t j = 0; j < param_count(c); ++j) {
                TAV_DEV_CMD_PARAM_ST p;
                Key key = item_key(devType, devIndex, kCmdParam, c.ParamIds[j]);
                // A parameter id whose record is missing or has the wrong size is skipped, so one
                // bad reference does not end the search.
                if (get_record_in(txn, dbi, key, &p, sizeof p) == MDB_DEV_OK && p.ParamType == paramType) {
                    *param = p;
                    return (int)MDB_DEV_OK;
                }
            }
        }
        return (int)MDB_DEV_ERR_NOTFOUND;
    });
}

int mdb_dev_get_alarm_conf_base_info(int devType, int devIndex, TAV_ALARM_EVENT_BASE_INFO_ST *info) {
    if (!info) return MDB_DEV_ERR_ARG;
    return with_read([&](MDB_txn *txn, MDB_dbi dbi) {
        MDB_val v;
        size_t count = 0;
        int rc = list_view(txn, dbi, device_key(devType, devIndex, kAlarmList), sizeof(uint32_t), &v, &count);
        // Unlike the data-point counts, a missing alarm list is an error here, and info stays
        // unchanged.
        if (rc != MDB_DEV_OK) return rc;
        std::vector<uint32_t> ids(count);
        if (count) memcpy(ids.data(), v.mv_data, count * sizeof(uint32_t));
        int active = 0;
        for (uint32_t id : ids) {
            ALARM_STATUS_ST st;
            // An event without a readable state counts as inactive. Three listed events with
            // states 1, 0 and none give EventNum 3 and ActiveAlarmNum 1.
            if (get_record_in(txn, dbi, item_key(devType, devIndex, kAlarmStat, id), &st, sizeof st) == MDB_DEV_OK &&
                st.status == 1)
                ++active;
        }
        info->EventNum = (int32_t)count;
        info->ActiveAlarmNum = active;
        return (int)MDB_DEV_OK;
    });
}

int mdb_dev_get_alarm_list(int devType, int devIndex, TAV_ALARM_EVENT_ITEM_ST *list, int capacity) {
    return get_list(device_key(devType, devIndex, kAlarmList), list, capacity, sizeof *list);
}

int mdb_dev_get_alarm_conf(int devType, int devIndex, uint32_t eventId, TAV_ALARM_EVENT_CONFIG_ST *conf) {
    return get_record(item_key(devType, devIndex, kAlarmConf, eventId), conf, sizeof *conf);
}

int mdb_dev_get_alarm_stat(int devType, int devIndex, uint32_t eventId, ALARM_STATUS_ST *stat) {
    return get_record(item_key(devType, devIndex, kAlarmStat, eventId), stat, sizeof *stat);
}

int mdb_dev_get_alarm_stat_ex(ALARM_STATUS_ST *stat, int devType, int devIndex, uint32_t eventId, int) {
    return mdb_dev_get_alarm_stat(devType, devIndex, eventId, stat);
}

int mdb_dev_set_dev_mng(int devType, int devIndex, const DEV_MANAGE_ST *mng) {
    return put_record(device_key(devType, devIndex, kMng), mng, sizeof *mng);
}

// The value record is separate, so redefining a point leaves its stored value as it is.
int mdb_dev_set_datap_info(int devType, int devIndex, uint32_t dataId, const TAV_DEV_DATAP_INFO_ST *info) {
    return put_listed_record(devType, devIndex, kDatapList, kDatapInfo, dataId, info, sizeof *info);
}

// Does not touch the data-point list; a value stored for an id that was never defined is readable
// by id but is not listed.
int mdb_dev_set_datap(int devType, int devIndex, uint32_t dataId, const MDB_DEV_POINT_ST *point) {
    return put_record(item_key(devType, devIndex, kDatap, dataId), point, sizeof *point);
}

int mdb_dev_set_datap_str(int devType, int devIndex, uint32_t dataId, const MDB_DEV_POINT_STR_ST *point) {
    return put_record(item_key(devType, devIndex, kDatapStr, dataId), point, sizeof *point);
}

int mdb_dev_set_datap_exp(int devType, int devIndex, uint32_t dataId, const MDB_DEV_POINT_EXP_ST *exp) {
    return put_record(item_key(devType, devIndex, kDatapExp, dataId), exp, sizeof *exp);
}

int mdb_dev_set_cmd(int devType, int devIndex, const TAV_DEV_CMD_ST *cmd) {
    // A larger count would claim more ids than ParamIds holds. The check comes before the
    // transaction, so nothing is written.
    if (!cmd || cmd->ParamNum > MDB_DEV_CMD_PARAM_MAX) return MDB_DEV_ERR_ARG;
    // The whole array is read, changed and written back in one write transaction, so two processes
    // adding commands cannot overwrite each other's entry.
    return with_write([&](MDB_txn *txn, MDB_dbi dbi) {
        std::vector<TAV_DEV_CMD_ST> cmds;
        int rc = read_cmds_in(txn, dbi, devType, devIndex, &cmds);
        if (rc != MDB_DEV_OK && rc != MDB_DEV_ERR_NOTFOUND) return rc;
        bool replaced = false;
        for (TAV_DEV_CMD_ST &c : cmds)
            if (c.CmdId == cmd->CmdId) {
                // Replacing in place keeps the command's position, which decides the order of the
                // searches by type.
                c = *cmd;
                replaced = true;
                break;
            }
        if (!replaced) {
            if (cmds.size() >= kMaxListItems) return (int)MDB_DEV_ERR_FULL;
            cmds.push_back(*cmd);
        }
        return put_in(txn, dbi, device_key(devType, devIndex, kCmdList), cmds.data(),
                      cmds.size() * sizeof(TAV_DEV_CMD_ST));
    });
}

int mdb_dev_set_cmd_param(int devType, int devIndex, uint32_t paramId, const TAV_DEV_CMD_PARAM_ST *param) {
    return put_record(item_key(devType, devIndex, kCmdParam, paramId), param, sizeof *param);
}

int mdb_dev_set_alarm_conf(int devType, int devIndex, uint32_t eventId, const TAV_ALARM_EVENT_CONFIG_ST *conf) {
    return put_listed_record(devType, devIndex, kAlarmList, kAlarmConf, eventId, conf, sizeof *conf);
}

// The state is stored apart from the configuration and does not enter the event in the alarm list,
// so it counts as active only once mdb_dev_set_alarm_conf has listed the event.
int mdb_dev_set_alarm_stat(int devType, int devIndex, uint32_t eventId, const ALARM_STATUS_ST *stat) {
    return put_record(item_key(devType, devIndex, kAlarmStat, eventId), stat, sizeof *stat);
}

// Goes through mdbif_del_all, not with_write, and works on the key prefix that all records of the
// device share.
int mdb_dev_clear(int devType, int devIndex) {
    char prefix[kKeySize];
    snprintf(prefix, sizeof prefix, "dev:%d.%d", devType, devIndex);
    int rc = mdbif_del_all(prefix);
    // Zero or more is the number of deleted keys, so success must be tested with >= 0 and not
    // against MDB_DEV_OK.
    if (rc >= 0) return rc;
    return rc == MDBIF_ERR_OPEN ? MDB_DEV_ERR_OPEN : MDB_DEV_ERR_DB;
}

}  // extern "C"
