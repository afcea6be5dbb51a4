// A control-bus subscriber made the way the services make theirs, whose passes the test
// drives: between two commands on standard input the main thread does not touch the
// socket, as a service's main thread in a long pass does not.
//   bus_subscriber_fixture <cmd id>...
// Prints "subscribed" once the socket exists. Commands, one a line:
//   poll <ms> [<text>]  receive without waiting every 10 ms for <ms>, or until 200 ms
//                       after a message whose third parameter is <text>; prints
//                       "got <id> <param3>" for each message, then "polled"
// Ends at the end of its input.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "appsvc.h"

namespace {

void poll_for(void *sub, int ms, const char *until) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    char buf[CTRL_MSG_RECV_SIZE];
    do {
        memset(buf, 0, sizeof buf);
        while (mq_recv(sub, buf, sizeof buf, 1) > 0) {
            CTRL_MSG_ST msg;
            memcpy(&msg, buf, sizeof msg);
            msg.Param3[sizeof msg.Param3 - 1] = '\0';
            printf("got %d %s\n", msg.CmdID, msg.Param3);
            // A little longer, so that a second copy would still be seen.
            if (*until && strcmp(msg.Param3, until) == 0)
                deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(200));
            memset(buf, 0, sizeof buf);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    printf("polled\n");
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    void *sub = mq_create(MQ_KIND_SUB, MSG_SVC_CTRL, 0, 0, 0);
    if (!sub) {
        fprintf(stderr, "bus_subscriber_fixture: no subscriber socket\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) mq_subscribe(sub, atoi(argv[i]));
    printf("subscribed\n");
    fflush(stdout);
    char line[128];
    while (fgets(line, sizeof line, stdin)) {
        int ms = 0;
        char until[64] = "";
        if (sscanf(line, "poll %d %63s", &ms, until) >= 1 && ms >= 0 && ms <= 60000) poll_for(sub, ms, until);
    }
    mq_close(sub);
    return 0;
}
