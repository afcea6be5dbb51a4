// Why the back end must be linked ahead of the facade: linked after it, the facade's
// placeholders answer every call and the back end's own check says so. The program
// linked that way runs as a child, so that its warning is caught where it is printed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "testkit.h"

namespace {

TEST(LinkOrder, BackEndLinkedAfterTheFacadeIsShadowed) {
    qxtest::TempDir root;
    qxtest::make_dirs(root / "data");
    const std::string out = root / "probe.out";
    int pid = qxtest::spawn_tied({QX_ORDER_PROBE, root.path()}, out);
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_TRUE(qxtest::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000))
        << "the probe did not end";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::string text = qxtest::read_file(out);
    EXPECT_NE(std::string::npos, text.find("sqlback: the SQL back end is shadowed by other definitions; "
                                           "link it ahead of libdatafacade\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("bound 0\n")) << text;
    // The placeholder answers: no table, and no database made.
    EXPECT_NE(std::string::npos, text.find("gettable 0 table none\n")) << text;
    EXPECT_FALSE(qxtest::file_exists(root / "data/qx730_dev.db"));
}

}  // namespace
