#include "testkit.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

void starter_handler(int) {}

// The starter's own handler is replaced by the program's: a stop signal sent at once
// after the start, before the program runs, must still end it (the way the system
// keeper stops what it has just started when the start fails).
TEST(SpawnTied, StopSignalRightAfterTheStartEndsTheProgram) {
    struct sigaction sa, old;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = starter_handler;
    ASSERT_EQ(0, sigaction(SIGTERM, &sa, &old));
    qxtest::TempDir dir;
    // A handful of starts: on a busy machine the signal may come after the program runs.
    for (int i = 0; i < 20; ++i) {
        int pid = qxtest::spawn_tied({"/bin/sleep", "30"}, dir / "out");
        ASSERT_GT(pid, 0);
        ASSERT_EQ(0, kill(pid, SIGTERM));
        int status = 0;
        bool ended = qxtest::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5000);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ASSERT_TRUE(ended) << "start " << i << ": SIGTERM was lost";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "start " << i << ", status " << status;
    }
    sigaction(SIGTERM, &old, nullptr);
}

}  // namespace
