// Prints what the memory database holds for one device (management record, data points,
// commands, alarm events), lists the configured devices of a type, or dumps one raw key.
// Reads only.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits.h>

#include "acl_glue.h"
#include "devstore.h"
#include "logsetup.h"
#include "mdbif.h"
#include "qx_hexdump.h"
#include "qx_log.h"
#include "rowstore_devconf.h"

// Serves both as the size of the raw record buffer and as the limit of what is dumped from it.
#define DEVPOINT_DUMP_SIZE 10240
// Travels up through the dump functions and becomes the exit status of the program.
#define DEVPOINT_ALLOC_FAILED 255

// Macros rather than functions, so that __LINE__ gives the line of the caller.
#define DEVPOINT_CALLOC(n, size) acl_calloc_glue(QX_LOG_MODULE, __LINE__, (n), (size))
#define DEVPOINT_FREE(p) acl_free_glue(QX_LOG_MODULE, __LINE__, (p))

// Texts of stored records are outside input: each is cut to its field before printing.
template <size_t N>
static void terminate_text(char (&text)[N]) {
    // N is deduced from the array type, so this accepts real char arrays and not pointers. A text
    // that ends earlier is unchanged; one that fills its field loses its last byte.
    text[N - 1] = '\0';
}

static void devpoint_usage(const char *prog) {
    printf("\nUsage:\n");
    printf("\t%s <devType> <devIndex>\n\n", prog);
    printf("\t%s dev_list <devType>\n\n", prog);
    printf("\t%s <key>\n\n", prog);
}

// A device type or index as typed; anything that is not a number in int range counts as 0.
static int devpoint_parse_int(const char *text) {
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    // end == text means that no digits were found. Digits followed by other characters still
    // count, so 12x gives 12. long can be wider than int, hence the separate range test.
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return 0;
    return static_cast<int>(v);
}

// Dumps one record by its key. len goes in as the size of the buffer, and the length line is
// printed whatever the result, so a failed lookup also leaves a trace.
static void test_mdb_dev_get_dump(const char *key) {
    char *buf = static_cast<char *>(DEVPOINT_CALLOC(1, DEVPOINT_DUMP_SIZE));
    if (!buf) return;
    int len = DEVPOINT_DUMP_SIZE;
    int ret = mdb_dev_get(key, buf, &len);
    printf("%s, data len %d\n", key, len);
    if (ret == MDB_DEV_OK) {
        // len may exceed the buffer after the call; the smaller of the two keeps the dump within
        // it.
        int size = len < DEVPOINT_DUMP_SIZE ? len : DEVPOINT_DUMP_SIZE;
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(buf);
        char hex[QX_HEXDUMP_HEX_SIZE];
        // The call advances off and fills hex one piece at a time until it returns false. These
        // pieces go to the debug log, while the length line above goes to stdout.
        for (int off = 0; qx_hexdump_next_hex(bytes, size, &off, hex);) LOG_DEBUG("%s", hex);
    }
    DEVPOINT_FREE(buf);
}

// Combines two sources: the configuration rows say which devices of the type exist, and the memory
// database gives the management record of each. If the query fails, the header and footer are
// printed with nothing between them.
static void test_print_dev_list(int devType) {
    printf("\n\n---------- dev list ----------\n");
    acl::db_rows rows;
    if (db_main_dev_conf_get(rows, -1, 1, devType) == 0) {
        for (const acl::db_row &row : rows.get_rows()) {
            int type = row.field_int("dev_type", 0);
            int index = row.field_int("dev_index", 0);
            DEV_MANAGE_ST stMng;
            // Zeroed first, so that a record the call does not fill prints as zeros and empty
            // texts. The other reads into single records below follow the same pattern.
            memset(&stMng, 0, sizeof(stMng));
            mdb_dev_get_dev_mng(type, index, &stMng);
            terminate_text(stMng.name);
            terminate_text(stMng.typeName);
            terminate_text(stMng.modelName);
            printf("[%d.%d] devId %d, enable %d, name %s, protocol %d, %s, %s\n", type, index, stMng.devId,
                   stMng.enable, stMng.name, stMng.protocol, stMng.typeName, stMng.modelName);
        }
    }
    printf("------------------------------\n");
    rows.clear();
}

// Decimals of a double point: how often the precision byte divides by 10 before it is
// 1 or less (10 -> 1, 100 -> 2).
static int devpoint_decimals(uint8_t precision) {
    int decimals = 0;
    // Precision 0 or 1 gives no decimals. Other values count their divisions as well: 50 goes to 5
    // and then 0, which makes 2.
    for (unsigned p = precision; p > 1; p /= 10) decimals++;
    return decimals;
}

// info is the description of the point, and its Type decides which record holds the current value:
// the numeric one for int and double, the text one for strings, and both for the expression kind.
// An unlisted type is printed by number and name, without a value.
static void print_data_point(int t, int n, int i, uint32_t d, const TAV_DEV_DATAP_INFO_ST &info) {
    // The signed copy matches the %d in the formats.
    int id = static_cast<int>(d);
    const uint32_t *ev = info.eventIds;
    switch (info.Type) {
    case MDB_DEV_KIND_INT: {
        MDB_DEV_POINT_ST point;
        memset(&point, 0, sizeof(point));
        mdb_dev_get_datap(t, n, d, &point);
        printf("[%d.%d][%3d][%5d] iVal %d, \t\tDefineType %d, %s, eventIds[%u,%u,%u,%u] %s\n", t, n, i, id,
               point.data.iVal, info.DefineType, info.Name, ev[0], ev[1], ev[2], ev[3], info.ParamText);
        break;
    }
    case MDB_DEV_KIND_DOUBLE: {
        MDB_DEV_POINT_ST point;
        memset(&point, 0, sizeof(point));
        mdb_dev_get_datap(t, n, d, &point);
        // %.*f takes the number of decimals as an int argument before the value: with precision
        // 100, 12.5 prints as 12.50.
        printf("[%d.%d][%3d][%5d] dVal %.*f, \t\tDefineType %d, %s, Precision %d, eventIds[%u,%u,%u,%u] %s\n", t, n,
               i, id, devpoint_decimals(point.ucPrecision), point.data.dVal, info.DefineType, info.Name,
               point.ucPrecision, ev[0], ev[1], ev[2], ev[3], info.ParamText);
        break;
    }
    case MDB_DEV_KIND_STRING: {
        MDB_DEV_POINT_STR_ST stStr;
        memset(&stStr, 0, sizeof(stStr));
        mdb_dev_get_datap_str(t, n, d, &stStr);
        terminate_text(stStr.szText);
        // Shows the first byte as a number too, so an empty text (0) differs from one that starts
        // with an unprintable byte. The cast keeps bytes from 128 up from printing as negative.
        printf("[%d.%d][%3d][%5d] cVal %d,%s, \t\tDefineType %d, %s\n", t, n, i, id,
               static_cast<unsigned char>(stStr.szText[0]), stStr.szText, info.DefineType, info.Name);
        break;
    }
    case MDB_DEV_KIND_EXP: {
        MDB_DEV_POINT_ST point;
        memset(&point, 0, sizeof(point));
        mdb_dev_get_datap(t, n, d, &point);
        // The value was read above with the numeric record; the expression text and its number
        // come from this second one.
        MDB_DEV_POINT_EXP_ST stExp;
        memset(&stExp, 0, sizeof(stExp));
        mdb_dev_get_datap_exp(t, n, d, &stExp);
        terminate_text(stExp.szText);
        // The precision byte is passed directly as the number of decimals, without
        // devpoint_decimals: 2 prints two decimals.
        printf("[%d.%d][%3d][%5d] dVal %.*f, \t\tDefineType %d, %s, exp %s,%d, Precision %d, "
               "eventIds[%u,%u,%u,%u] %s\n",
               t, n, i, id, static_cast<int>(point.ucPrecision), point.data.dVal, info.DefineType, info.Name,
               stExp.szText, stExp.ExpNum, point.ucPrecision, ev[0], ev[1], ev[2], ev[3], info.ParamText);
        break;
    }
    default:
        printf("[%d.%d][%3d][%5d] type %d, \t%s\n", t, n, i, id, info.Type, info.Name);
        break;
    }
}

// Fetches the ids in one call, then reads the description and the value of each point by id. base
// must already be filled, as its DataPNum sizes the array. Returns 0, or DEVPOINT_ALLOC_FAILED if
// there is no memory for the ids.
static int dump_data_points(int t, int n, const TAV_DEV_DATAP_BASE_INFO_ST &base) {
    printf("---------- data points list ----------\n");
    printf("[%d.%d] data points num %d, CmdNum %d\n", t, n, base.DataPNum, base.CmdNum);
    int count = base.DataPNum;
    TAV_DEV_DATAP_ITEM_ST *ids = nullptr;
    // A device without points needs no array; the loop below then does not run.
    if (count != 0) {
        ids = static_cast<TAV_DEV_DATAP_ITEM_ST *>(DEVPOINT_CALLOC(static_cast<size_t>(count), sizeof(*ids)));
        if (!ids) {
            LOG_ERROR("failed! ret = 0x%x", -1);
            return DEVPOINT_ALLOC_FAILED;
        }
        mdb_dev_get_datap_list(t, n, ids, count);
    }
    for (int i = 0; i < count; i++) {
        TAV_DEV_DATAP_INFO_ST stInfo;
        memset(&stInfo, 0, sizeof(stInfo));
        mdb_dev_get_datap_info(t, n, ids[i].DataId, &stInfo);
        // Both texts are cut here, before print_data_point passes them to printf as strings.
        terminate_text(stInfo.Name);
        terminate_text(stInfo.ParamText);
        print_data_point(t, n, i, ids[i].DataId, stInfo);
    }
    DEVPOINT_FREE(ids);
    printf("---------------------------------------\n");
    return 0;
}

// count comes from the same base record as the number of points. The list call delivers whole
// command records, but these hold just the ids of their parameters, so each parameter is read by a
// call of its own.
static int dump_commands(int t, int n, int count) {
    printf("----------      cmd list     ----------\n");
    TAV_DEV_CMD_ST *cmds = nullptr;
    if (count != 0) {
        cmds = static_cast<TAV_DEV_CMD_ST *>(DEVPOINT_CALLOC(static_cast<size_t>(count), sizeof(*cmds)));
        if (!cmds) {
            LOG_ERROR("failed! ret = 0x%x", -1);
            return DEVPOINT_ALLOC_FAILED;
        }
        mdb_dev_get_cmd_list(t, n, cmds, count);
    }
    // k starts at 1 because it is also the number printed, so the array is read at k - 1. The
    // parameter loop does the same with j.
    for (int k = 1; k <= count; k++) {
        TAV_DEV_CMD_ST &cmd = cmds[k - 1];
        terminate_text(cmd.Name);
        printf("[%d.%d][%5d] CmdId %d, ParamNum %d, \t%s\n", t, n, k, static_cast<int>(cmd.CmdId),
               static_cast<int>(cmd.ParamNum), cmd.Name);
        // A stored count beyond the id array cannot name more parameters than it holds.
        uint32_t params = cmd.ParamNum < MDB_DEV_CMD_PARAM_MAX ? cmd.ParamNum : MDB_DEV_CMD_PARAM_MAX;
        for (uint32_t j = 1; j <= params; j++) {
            TAV_DEV_CMD_PARAM_ST param;
            memset(&param, 0, sizeof(param));
            uint32_t paramId = cmd.ParamIds[j - 1];
            mdb_dev_get_cmd_param(t, n, paramId, &param);
            terminate_text(param.Name);
            printf("[%d.%d][%5d][%2d] ParamId %d, SetValue %d, Precision %d, \t%s\n", t, n, k, static_cast<int>(j),
                   static_cast<int>(paramId), param.SetValue, param.Precision, param.Name);
        }
    }
    DEVPOINT_FREE(cmds);
    printf("---------------------------------------\n");
    return 0;
}

// Reads its own base record for the event count, unlike the two lists before it, which share the
// one read by the caller. Each event is then joined from two records with the same id: its
// configuration and its current status.
static int dump_alarm_events(int t, int n) {
    TAV_ALARM_EVENT_BASE_INFO_ST base;
    memset(&base, 0, sizeof(base));
    mdb_dev_get_alarm_conf_base_info(t, n, &base);
    printf("[%d.%d] ActiveAlarmNum %d, EventNum %d\n", t, n, base.ActiveAlarmNum, base.EventNum);
    printf("---------- alarm events list ----------\n");
    int count = base.EventNum;
    TAV_ALARM_EVENT_ITEM_ST *ids = nullptr;
    if (count != 0) {
        ids = static_cast<TAV_ALARM_EVENT_ITEM_ST *>(DEVPOINT_CALLOC(static_cast<size_t>(count), sizeof(*ids)));
        if (!ids) {
            LOG_ERROR("failed! ret = 0x%x", -1);
            return DEVPOINT_ALLOC_FAILED;
        }
        mdb_dev_get_alarm_list(t, n, ids, count);
    }
    for (int i = 0; i < count; i++) {
        uint32_t d = ids[i].EventId;
        TAV_ALARM_EVENT_CONFIG_ST conf;
        memset(&conf, 0, sizeof(conf));
        mdb_dev_get_alarm_conf(t, n, d, &conf);
        // conf was zeroed, so EventType is also 0 when the call filled nothing. Such entries are
        // left out, but i still counts them, so the printed numbers can have gaps.
        if (conf.EventType == 0) continue;
        terminate_text(conf.Name);
        ALARM_STATUS_ST stat;
        memset(&stat, 0, sizeof(stat));
        mdb_dev_get_alarm_stat(t, n, d, &stat);
        // Enable shows the configured flag and then the one in the status record. AlarmVal shows
        // the two configured thresholds and, after the arrow, the value held in the status.
        printf("[%d.%d][%3d][%5d] Enable %d/%d, Status %d, EventType %d,%d, PointId %d, Delay %d,%d, "
               "AlarmVal %f,%f->%f, time %ld\t%s\n",
               t, n, i, static_cast<int>(d), conf.Enable, stat.enable, stat.status, conf.EventType, conf.EventType2,
               conf.PointId, conf.Delay, conf.Delay2, conf.Threshold, conf.Threshold2, stat.value,
               static_cast<long>(stat.time), conf.Name);
    }
    DEVPOINT_FREE(ids);
    printf("---------------------------------------\n");
    return 0;
}

// Prints one device from its management record down to its alarms. The base record is read here
// because its two counts drive the point list and the command list.
static int test_devpoint_dump(int t, int n) {
    mdb_dev_init(t);
    DEV_MANAGE_ST stMng;
    memset(&stMng, 0, sizeof(stMng));
    TAV_DEV_DATAP_BASE_INFO_ST base;
    memset(&base, 0, sizeof(base));
    mdb_dev_get_dev_mng(t, n, &stMng);
    mdb_dev_get_datap_base_info(t, n, &base);
    terminate_text(stMng.name);
    terminate_text(stMng.protocolFile);
    terminate_text(stMng.IP);
    printf("[%d.%d] devId %d, enable %d, name %s, protocol %d, protocol file %s, CommType %d, addr %d, IP %s:%d, "
           "col %d, Overtime %d, DataSaveSpan %d\n",
           t, n, stMng.devId, stMng.enable, stMng.name, stMng.protocol, stMng.protocolFile,
           stMng.CommType, stMng.addr, stMng.IP, stMng.port, stMng.col, stMng.Overtime,
           stMng.DataSaveSpan);

    // Each part runs only if the one before returned 0, so a failed allocation ends the dump
    // early. The failure is carried in ret rather than returned at once, so that mdb_dev_deinit
    // still pairs with the init above.
    int ret = dump_data_points(t, n, base);
    if (ret == 0) ret = dump_commands(t, n, base.CmdNum);
    if (ret == 0) ret = dump_alarm_events(t, n);
    mdb_dev_deinit(t);
    return ret;
}

// The number of arguments selects the mode: one is a raw key, more are a device list or a type and
// index. The word dev_list alone is therefore looked up as a key. The key and list modes exit with
// 0 even when nothing was found; a device dump can also exit with 255.
int main(int argc, char **argv) {
    if (argc < 2) {
        devpoint_usage(argv[0]);
        return 0;
    }
    log_init("test");
    mdbif_init(0);
    int ret = 0;
    if (argc == 2) {
        test_mdb_dev_get_dump(argv[1]);
    } else if (strcmp(argv[1], "dev_list") == 0) {
        // The list reads the configuration rows, so it is the one mode that opens the main
        // database. argv[2] exists here, since a single argument was handled above.
        db_main_open();
        test_print_dev_list(devpoint_parse_int(argv[2]));
        db_main_close();
    } else {
        // Arguments that are not numbers become 0, so a mistyped type or index asks for device 0
        // instead of stopping with an error.
        ret = test_devpoint_dump(devpoint_parse_int(argv[1]), devpoint_parse_int(argv[2]));
    }
    fflush(stdout);
    log_fini();
    return ret;
}
