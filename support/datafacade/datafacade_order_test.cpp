// Why the back end must be linked ahead of the facade: linked after it, the facade's
// placeholders answer every call and the back end's own check says so.
#include <gtest/gtest.h>

#include "datafacade.h"
#include "qx_log.h"
#include "sqlback.h"
#include "testkit.h"

namespace {

TEST(LinkOrder, BackEndLinkedAfterTheFacadeIsShadowed) {
    qxtest::TestLog log(&zlog_cat);
    qxtest::TempDir root;
    qxtest::make_dirs(root / "data");
    EXPECT_EQ(0, sqlback_is_bound());
    sqliteif_init(root.path().c_str());  // a placeholder too: nothing happens
    DB_INFO_ST info{};
    db_init(DB_TYPE_SQLITE, &info);
    int cols = 0, rows = 0;
    void *table = nullptr;
    EXPECT_EQ(0, db_gettable("SELECT 1", &cols, &rows, &table, DB_SELECT_DEV_FILE));
    EXPECT_EQ(0, cols);
    EXPECT_EQ(nullptr, table);
    EXPECT_FALSE(qxtest::file_exists(root / "data/qx730_dev.db"));
}

}  // namespace
