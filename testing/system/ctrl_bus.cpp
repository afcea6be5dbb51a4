// qx_ctrl_bus: the control bus from outside, as the unit's other programs use it.
//   qx_ctrl_bus notice NUMBER
//     publishes one configuration notice (234: the scheduled tasks changed, 208: the users),
//     as the configuration pages do after a change of a table;
//   qx_ctrl_bus listen CMD_ID SECONDS
//     prints every message of command id CMD_ID published on the bus for SECONDS, one line
//     each with the local time it came ("listening" first, once subscribed):
//     "YYYY-MM-DD HH:MM:SS CtrlType 1, dev 43.1, CmdID 334, Param1 2, Param3 <text>".
// The bus is the one of QX730_BUS_DIR. Exit status: 0 = done (a notice handed to the bus),
// 1 = no broker there or the bus failed, 2 = bad use.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <zmq.h>

#include "appsvc.h"
#include "arg_number.h"
#include "msgbus_internal.h"

namespace {

const char *bus_dir() { return getenv(APPSVC_BUS_DIR_ENV) ? getenv(APPSVC_BUS_DIR_ENV) : "(not set)"; }

// The broker's end of the control bus ("in" or "out") is there. The bus connects to it
// lazily: without this look a missing broker would pass for one that takes nothing.
bool broker_there(const char *kind) {
    char ep[160];
    struct stat st;
    if (mq_endpoint(ep, sizeof ep, kind, MSG_SVC_CTRL, 0) == 0 && stat(ep + strlen("ipc://"), &st) == 0 &&
        S_ISSOCK(st.st_mode))
        return true;
    fprintf(stderr, "no bus broker in %s\n", bus_dir());
    return false;
}

int send_notice(long number) {
    if (!broker_there("in")) return 1;
    int rc = msg_send_notify((int)number, 0, 0, 0, 0, nullptr, nullptr, 0);
    // A closed publisher hands what it holds to the broker only while its context lives:
    // ending the context waits for that (at most the publisher's linger).
    msg_release();
    zmq_ctx_term(appsvc_bus_context());
    if (rc == 0) return 0;
    fprintf(stderr, "notice %ld not sent (QX730_BUS_DIR=%s)\n", number, bus_dir());
    return 1;
}

int listen(long cmd_id, long seconds) {
    if (!broker_there("out")) return 1;
    void *sock = mq_create(MQ_KIND_SUB, MSG_SVC_CTRL, 0, 500, 0);
    if (!sock || mq_subscribe(sock, (int)cmd_id) != 0) {
        fprintf(stderr, "cannot subscribe to the control bus (QX730_BUS_DIR=%s)\n", bus_dir());
        if (sock) mq_close(sock);
        return 1;
    }
    printf("listening\n");
    fflush(stdout);
    time_t end = time(nullptr) + seconds;
    while (time(nullptr) < end) {
        char buf[CTRL_MSG_RECV_SIZE];
        int n = mq_recv(sock, buf, (int)sizeof buf, 0);
        if (n < (int)sizeof(CTRL_MSG_ST)) continue;  // the wait ran out, or not a control message
        CTRL_MSG_ST msg;
        memcpy(&msg, buf, sizeof msg);
        time_t now = time(nullptr);
        struct tm tm;
        char at[32];
        localtime_r(&now, &tm);
        strftime(at, sizeof at, "%F %T", &tm);
        printf("%s CtrlType %u, dev %u.%u, CmdID %d, Param1 %d, Param3 %.*s\n", at, msg.CtrlType, msg.DevType,
               msg.DevIndex, msg.CmdID, msg.Param1, (int)strnlen(msg.Param3, sizeof msg.Param3), msg.Param3);
        fflush(stdout);
    }
    mq_close(sock);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    long a = 0, b = 0;
    if (argc == 3 && strcmp(argv[1], "notice") == 0 && parse_number(argv[2], 1, 65535, &a)) return send_notice(a);
    if (argc == 4 && strcmp(argv[1], "listen") == 0 && parse_number(argv[2], 0, INT32_MAX, &a) &&
        parse_number(argv[3], 1, 3600, &b))
        return listen(a, b);
    fprintf(stderr, "usage: %s notice NUMBER | listen CMD_ID SECONDS  (NUMBER 1..65535, SECONDS 1..3600)\n", argv[0]);
    return 2;
}
