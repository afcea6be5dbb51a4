// The real back ends take the place of the facade's placeholders: in this program, which
// links them ahead of the facade, and in plug-ins that it loads with dlopen.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "datafacade.h"
#include "dbconf.h"
#include "mariadb_fixture.h"
#include "qx_log.h"
#include "sqlback.h"
#include "testkit.h"

namespace {

// Holds one loaded plug-in and its entry points. The pointers are usable only while the object
// lives, because the destructor unloads the library; after a failed load they all stay null and
// ok() is false.
struct Probe {
    void *handle = nullptr;
    int (*init)(int, const char *) = nullptr;
    int (*exec)(const char *) = nullptr;
    int (*read)(const char *, char *, int) = nullptr;
    int (*scalar)(const char *, char *, int) = nullptr;

    explicit Probe(const char *path) {
        // RTLD_NOW binds the plug-in's undefined functions here, so a missing db_* name fails the
        // load instead of a later call. RTLD_LOCAL keeps the plug-in's own symbols from serving
        // libraries loaded later.
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        init = (int (*)(int, const char *))dlsym(handle, "probe_init");
        exec = (int (*)(const char *))dlsym(handle, "probe_exec");
        read = (int (*)(const char *, char *, int))dlsym(handle, "probe_read");
        scalar = (int (*)(const char *, char *, int))dlsym(handle, "probe_scalar");
    }
    ~Probe() {
        if (handle) dlclose(handle);
    }
    bool ok() const { return init && exec && read && scalar; }
};

// Gives each test a MySQL table with known rows and a temporary root for the files. Members are
// built in declaration order, so root_ must stay ahead of env_, which takes its path.
class BackEndBinding : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = qxtest::MariaDbServer::shared();
        ASSERT_NE(nullptr, server_);
        // The server is shared between tests, so the table may already exist; emptying and
        // refilling it gives each test the same three rows.
        ASSERT_EQ("", server_->exec("CREATE TABLE IF NOT EXISTS t (id INT, name VARCHAR(32))"));
        ASSERT_EQ("", server_->exec("DELETE FROM t"));
        ASSERT_EQ("", server_->exec("INSERT INTO t VALUES (1, 'from-mysql'), (2, 'b'), (3, 'c')"));
        const std::string conf = root_.path() + DBCONF_PATH;
        qxtest::write_file(conf, "user=" + server_->user() + "\npassword=" + server_->password() + "\ndbname=" +
                                     server_->database() + "\nsocket=" + server_->socket() + "\n");
        ASSERT_EQ(0, chmod(conf.c_str(), 0600));
        qxtest::make_dirs(root_ / "home/root/data");
    }
    // Runs before the members are destroyed, so the root, its variable and the log are still there
    // during the release.
    void TearDown() override { db_release(); }

    qxtest::TempDir root_;
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    qxtest::TestLog log_{&zlog_cat};
    qxtest::MariaDbServer *server_ = nullptr;
};

TEST_F(BackEndBinding, ProgramReachesTheRealBackEnds) {
    EXPECT_EQ(1, sqlback_is_bound());
    DB_INFO_ST info{};
    db_init(DB_TYPE_MYSQL, &info);
    int cols = 0, rows = 0;
    void *table = nullptr;
    ASSERT_EQ(0, db_gettable("SELECT name FROM t ORDER BY id", &cols, &rows, &table, DB_SELECT_DEV_FILE));
    EXPECT_EQ(1, cols);
    EXPECT_EQ(3, rows);
    db_releasetable(table);
    // The direct call reaches the same back end as the facade.
    char buf[1024] = {0};
    mysqlif_getscalar("SELECT COUNT(*) FROM t", buf, sizeof buf);
    EXPECT_STREQ("3", buf);

    db_init(DB_TYPE_SQLITE, &info);
    ASSERT_EQ(0, db_exesql("CREATE TABLE s (v TEXT)", DB_SELECT_DEV_FILE));
    ASSERT_EQ(0, db_exesql("INSERT INTO s VALUES ('from-sqlite')", DB_SELECT_DEV_FILE));
    memset(buf, 0, sizeof buf);
    table = nullptr;
    ASSERT_EQ(0, db_gettable("SELECT v FROM s", &cols, &rows, &table, DB_SELECT_DEV_FILE));
    char *text = nullptr;
    // The first call moves onto the first row, so it has to come before db_getcol. The text
    // belongs to the table and is compared before the release.
    ASSERT_NE(0, db_nextrow(table));
    ASSERT_EQ(0, db_getcol(&text, 0, table));
    EXPECT_STREQ("from-sqlite", text);
    db_releasetable(table);
}

// Each probe goes out of scope at the end of its round, so one plug-in is closed before the next
// is opened.
TEST_F(BackEndBinding, PluginsLoadedWithDlopenReachTheRealBackEnds) {
    for (const char *path : {QX_PROBE_PLUGIN, QX_PROBE_LINKED_PLUGIN}) {
        SCOPED_TRACE(path);
        Probe probe(path);
        ASSERT_TRUE(probe.ok()) << dlerror();
        probe.init(DB_TYPE_MYSQL, nullptr);
        char out[1024] = {0};
        // Placeholders would give 1 here, a query that ran without columns; 0 means a row was
        // really read.
        ASSERT_EQ(0, probe.read("SELECT name FROM t WHERE id=1 limit 1", out, sizeof out));
        EXPECT_STREQ("from-mysql", out);
        memset(out, 0, sizeof out);
        // Goes straight to mysqlif_getscalar without the facade's switch, so it shows that the
        // back-end name itself is bound to the real function.
        probe.scalar("SELECT COUNT(*) FROM t", out, sizeof out);
        EXPECT_STREQ("3", out);
    }
}

}  // namespace
