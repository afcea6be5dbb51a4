// A host that links no SQL library at all loads a plug-in that links the facade with the
// real back ends: within the plug-in the back end still comes first.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "testkit.h"

namespace {

TEST(BareHost, PluginWithItsOwnBackEndReachesIt) {
    qxtest::TempDir root;
    qxtest::make_dirs(root / "data");
    const char *path = QX_PROBE_LINKED_PLUGIN;
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, h) << dlerror();
    auto init = (int (*)(int, const char *))dlsym(h, "probe_init");
    auto exec = (int (*)(const char *))dlsym(h, "probe_exec");
    auto read = (int (*)(const char *, char *, int))dlsym(h, "probe_read");
    ASSERT_TRUE(init && exec && read);
    // The host has none of these names; only the plug-in's dependencies do.
    EXPECT_EQ(nullptr, dlsym(RTLD_DEFAULT, "db_gettable"));
    init(1, root.path().c_str());
    ASSERT_EQ(0, exec("CREATE TABLE s (v TEXT)"));
    ASSERT_EQ(0, exec("INSERT INTO s VALUES ('real')"));
    char out[64] = {0};
    EXPECT_EQ(0, read("SELECT v FROM s", out, sizeof out));
    EXPECT_STREQ("real", out);
    EXPECT_TRUE(qxtest::file_exists(root / "data/qx730_dev.db"));
    auto close_db = (int (*)(void))dlsym(h, "probe_close");
    ASSERT_NE(nullptr, close_db);
    EXPECT_EQ(0, close_db());
    dlclose(h);
}

}  // namespace
