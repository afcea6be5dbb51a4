// db_guard on a private unit tree: file watches on inotify, the backup configuration,
// backup rotation on real SQLite files and the corrupt-database notice on the bus.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/inotify.h>

#include <string>
#include <vector>

#include "appsvc.h"
#include "db_guard.h"
#include "logsetup.h"
#include "mdbif.h"
#include "qx_log.h"
#include "rowstore_backup.h"
#include "svc_fixture.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;

// Drives the watcher and the backup callback through real files and real inotify events, but with
// time under the tests' control. The fixture gives the shared watcher a fake clock and a zero
// wait, and replaces the callback's pause with a recorder, so quiet times of minutes pass by
// adding to s_ullNow. Tests change a file, run process() once to mark the change, move the clock
// and run process() again to handle it. The file-level variables hold the clock and the recorded
// calls and pauses, and SetUp() resets them for each case.
uint64_t s_ullNow = 1000;
uint64_t fake_clock() { return s_ullNow; }

// Pauses requested by the backup callback, in order; recording them replaces the waiting and shows
// which failure path ran.
std::vector<unsigned> s_sleeps;
void record_sleep(unsigned ms) { s_sleeps.push_back(ms); }

// One watcher callback with the fake time at which it came, so tests can measure the gap between
// two calls.
struct CallRecord {
    std::string name, path;
    uint64_t at;
};
std::vector<CallRecord> s_calls;
int record_call(const char *name, const char *path) {
    s_calls.push_back({name, path, s_ullNow});
    return 0;
}

// Members are built in order of declaration and destroyed in reverse, so root_ comes first: the
// environment values and paths below are made from it, and the directory outlives them.
class DbGuard : public ::testing::Test {
protected:
    qxtest::TempDir root_;
    qxtest::ScopedEnv env_{"QX730_ROOT", root_.path()};
    qxtest::ScopedEnv bus_{APPSVC_BUS_DIR_ENV, root_ / "bus"};
    qxtest::ScopedEnv mdb_{MDBIF_DIR_ENV, root_ / "mdb"};
    qxtest::TestLog log_{&zlog_cat};
    std::string data_ = root_ / "home/root/data";
    std::string conf_ = root_ / "home/root/config//dbBackupConf.json";
    // The watcher is one object for the whole process, so its watches, clock and wait carry over
    // from case to case unless SetUp() replaces them.
    TAV_Inotify &w_ = dbguard::watcher();

    void SetUp() override {
        mdbif_deinit();  // each case has its own memory database
        // Drops the watches and the descriptor of the previous case. A test therefore starts
        // without a descriptor and has to call init() itself or through _db_backup_init().
        w_.release();
        s_ullNow = 1000;
        s_sleeps.clear();
        s_calls.clear();
        qxtest::make_dirs(data_);
        w_.setClock(fake_clock);
        // With no wait, a pass without events returns at once. Events of a finished write are
        // already queued, so nothing is missed.
        w_.setWaitMs(0);
        dbguard::set_sleep(record_sleep);
    }

    // Appends to a file: one IN_MODIFY.
    static void touch(const std::string &path) {
        // Append mode keeps the old content; opening with truncation could raise a modify event of
        // its own.
        FILE *f = fopen(path.c_str(), "a");
        ASSERT_NE(nullptr, f);
        fputs("x", f);
        fclose(f);
    }

    // A record of exactly this level and message among those from index `from` on.
    bool logged_since(size_t from, int level, const std::string &msg) const {
        std::vector<zlog_record> r = log_.records();
        for (size_t i = from; i < r.size(); ++i)
            if (r[i].level == level && r[i].msg == msg) return true;
        return false;
    }

    // Looks for a part of a message at any level, for texts that are only a piece of the logged
    // line.
    bool logged(const std::string &text) const {
        for (const std::string &m : log_.messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
};

// ---- the watcher ----

TEST_F(DbGuard, BurstOfChangesIsHandledOnceAfterQuietTime) {
    ASSERT_EQ(0, w_.init());
    std::string f = data_ + "/f";
    qxtest::write_file(f, "");
    int wd = w_.addWatchModify("f.db", f.c_str(), record_call, 60);
    ASSERT_GE(wd, 0);
    EXPECT_TRUE(log_.has(QX_LOG_INFO, "Watching " + f + ", " + std::to_string(wd)));

    // All fifty events are read in one pass under the same clock value, and only the first one
    // stamps the entry.
    for (int i = 0; i < 50; ++i) touch(f);
    ASSERT_EQ(0, w_.process());
    s_ullNow += 30000;  // later changes while pending do not move the time
    touch(f);
    ASSERT_EQ(0, w_.process());
    // The stamp is still 1000 although the last write came at 31000, so the quiet time runs from
    // the first change.
    auto e = w_.entries();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(1000u, e[0].ullFirstChangeMs);
    EXPECT_EQ(60000, e[0].llQuietMs);
    EXPECT_TRUE(s_calls.empty());

    // At 61000 the sum 1000 + 60000 equals the clock, which is not enough; one millisecond later
    // the entry is due.
    s_ullNow = 1000 + 60000;  // not yet: the quiet time must be exceeded
    ASSERT_EQ(0, w_.process());
    EXPECT_TRUE(s_calls.empty());
    s_ullNow += 1;
    ASSERT_EQ(0, w_.process());
    ASSERT_EQ(1u, s_calls.size());
    EXPECT_EQ("f.db", s_calls[0].name);
    EXPECT_EQ(f, s_calls[0].path);
    // handleEvents() raises the counter named by the entry's key, so it matches the number of
    // callbacks.
    EXPECT_EQ(1, mdbif_get_int("f.db"));
    EXPECT_EQ(0u, w_.entries()[0].ullFirstChangeMs);

    s_ullNow += 1000000;  // nothing pending: nothing more happens
    ASSERT_EQ(0, w_.process());
    EXPECT_EQ(1u, s_calls.size());
    EXPECT_EQ(1, mdbif_get_int("f.db"));
}

// Shows that constant writing cannot put off the callback, because later events leave the first
// stamp alone.
TEST_F(DbGuard, SteadyWritesAreBackedUpEveryQuietTimeNotAfterTheyStop) {
    ASSERT_EQ(0, w_.init());
    std::string f = data_ + "/f";
    qxtest::write_file(f, "");
    ASSERT_GE(w_.addWatchModify("f.db", f.c_str(), record_call, 60), 0);
    s_ullNow = 1000;
    // One write and one pass per fake second. The stamp of 1000 is due at 62000, the write at
    // 63000 stamps anew, and so on: calls come at 62000, 124000, 186000 and 248000. The fifth
    // would need 310000, but the loop ends at 300000.
    for (int sec = 0; sec < 300; ++sec, s_ullNow += 1000) {
        touch(f);
        ASSERT_EQ(0, w_.process());
    }
    ASSERT_EQ(4u, s_calls.size());
    for (size_t i = 1; i < s_calls.size(); ++i) {
        // The gap is 62000 here: the quiet time, one second until it is exceeded and one second
        // until the next write stamps the entry.
        uint64_t gap = s_calls[i].at - s_calls[i - 1].at;
        EXPECT_GE(gap, 60000u);
        EXPECT_LE(gap, 63000u);
    }
    EXPECT_EQ(4, mdbif_get_int("f.db"));
}

// A pass handles at most one entry, so a slow callback for one file delays the others to later
// passes.
TEST_F(DbGuard, TwoDueFilesAreHandledInConsecutivePassesLowerDescriptorFirst) {
    ASSERT_EQ(0, w_.init());
    std::string a = data_ + "/a", b = data_ + "/b";
    qxtest::write_file(a, "");
    qxtest::write_file(b, "");
    int wa = w_.addWatchModify("a.db", a.c_str(), record_call, 60);
    int wb = w_.addWatchModify("b.db", b.c_str(), record_call, 60);
    ASSERT_LT(wa, wb);
    // The file with the higher descriptor is changed first, to show that the map's order decides
    // and not the order of the changes.
    touch(b);
    touch(a);
    ASSERT_EQ(0, w_.process());
    s_ullNow += 70000;
    ASSERT_EQ(0, w_.process());
    ASSERT_EQ(1u, s_calls.size());
    EXPECT_EQ("a.db", s_calls[0].name);
    ASSERT_EQ(0, w_.process());
    ASSERT_EQ(2u, s_calls.size());
    EXPECT_EQ("b.db", s_calls[1].name);
}

// An entry is found by its path when removed and by its descriptor when an event arrives; both
// lookups have to cope with a miss.
TEST_F(DbGuard, RemovedWatchAndUnknownFilesAreIgnored) {
    ASSERT_EQ(0, w_.init());
    std::string a = data_ + "/a";
    qxtest::write_file(a, "");
    ASSERT_GE(w_.addWatchModify("a.db", a.c_str(), record_call, 60), 0);
    // The same path again keeps the first entry.
    ASSERT_GE(w_.addWatchModify("other", a.c_str(), record_call, 300), 0);
    ASSERT_EQ(1u, w_.watchCount());
    EXPECT_STREQ("a.db", w_.entries()[0].caKey);
    EXPECT_EQ(-1, w_.rmWatch((data_ + "/none").c_str()));
    ASSERT_EQ(0, w_.rmWatch(a.c_str()));
    EXPECT_EQ(0u, w_.watchCount());
    // The file still exists and changes, but its watch is gone. What is left in the queue names a
    // descriptor without an entry and is skipped.
    touch(a);
    ASSERT_EQ(0, w_.process());
    s_ullNow += 100000;
    ASSERT_EQ(0, w_.process());
    EXPECT_TRUE(s_calls.empty());
}

TEST_F(DbGuard, DebugSwitchLogsEvents) {
    ASSERT_EQ(0, w_.init());
    ASSERT_EQ(0, mdbif_set_int(TAV_INOTIFY_DEBUG_KEY, 1));
    std::string a = data_ + "/a";
    qxtest::write_file(a, "");
    int wd = w_.addWatchModify("a.db", a.c_str(), record_call, 60);
    touch(a);
    ASSERT_EQ(0, w_.process());
    // The stamp in the text is the fake clock's start value, and the line break belongs to the
    // logged message.
    EXPECT_TRUE(log_.has(QX_LOG_DEBUG, "wd " + std::to_string(wd) + ", " + a + ", 1000\n"));
}

// Relies on SetUp() having released the watcher. The same guards must hold again after release()
// at the end.
TEST_F(DbGuard, WithoutDescriptorEveryStepFails) {
    std::string a = data_ + "/a";
    qxtest::write_file(a, "");
    EXPECT_EQ(-1, w_.addWatchModify("a.db", a.c_str(), record_call, 60));
    EXPECT_EQ(-1, w_.rmWatch(a.c_str()));
    EXPECT_EQ(-1, w_.checkEvents());
    EXPECT_EQ(-1, w_.readEvents());
    EXPECT_EQ(-1, w_.process());
    // The result -1 is printed as an unsigned hexadecimal number.
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "failed! ret = 0xffffffff"));

    ASSERT_EQ(0, w_.init());
    std::string missing = data_ + "/missing";
    // The descriptor is valid here, so this failure comes from inotify_add_watch() itself, which
    // needs an existing path.
    EXPECT_LT(w_.addWatchModify("m.db", missing.c_str(), record_call, 60), 0);
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "Cannot add watch for \"" + missing + "\" with event mask 2"));
    w_.release();
    EXPECT_EQ(-1, w_.checkEvents());
}

// Events as the kernel lays them out, in exactly-sized heap buffers.
struct EventHeader {  // struct inotify_event without its name
    int32_t wd;
    uint32_t mask, cookie, len;
};
// The test events are only meaningful while this copy has the size of the kernel's header, which
// the walk uses as its step.
static_assert(sizeof(EventHeader) == sizeof(struct inotify_event), "inotify event header");

// The length field is given apart from the name, so that a header can claim more bytes than really
// follow it.
std::vector<char> event_bytes(int wd, const std::string &name, uint32_t len_field) {
    EventHeader ev = {wd, IN_MODIFY, 0, len_field};
    std::vector<char> out(sizeof ev + name.size());
    memcpy(out.data(), &ev, sizeof ev);
    if (!name.empty()) memcpy(out.data() + sizeof ev, name.data(), name.size());
    return out;
}
std::vector<char> event_bytes(int wd, const std::string &name) { return event_bytes(wd, name, (uint32_t)name.size()); }

// Feeds made-up buffers to markEvents(), because the kernel delivers whole events and would not
// produce the cut ones.
TEST_F(DbGuard, EventWalkStopsAtCutOffEvents) {
    ASSERT_EQ(0, w_.init());
    std::string a = data_ + "/a", b = data_ + "/b";
    qxtest::write_file(a, "");
    qxtest::write_file(b, "");
    int wa = w_.addWatchModify("a.db", a.c_str(), record_call, 60);
    int wb = w_.addWatchModify("b.db", b.c_str(), record_call, 60);
    struct Case {
        const char *what;
        std::vector<char> bytes;
        int marked;
    };
    // The walk has to step over 16 header and 16 name bytes of an event nobody watches, and then
    // find the second event at offset 32.
    std::vector<char> two = event_bytes(999, std::string(16, '\0'));  // unknown watch, with a name
    std::vector<char> eb = event_bytes(wb, "");
    two.insert(two.end(), eb.begin(), eb.end());
    std::vector<char> cut_name = event_bytes(wa, std::string(32, 'n'));
    // 47 bytes remain: after the 16-byte header there are 31, fewer than the 32 the event claims.
    cut_name.resize(cut_name.size() - 1);  // the name runs past the end
    std::vector<char> cut_header = event_bytes(wa, "");
    // One byte short of a header, so the loop is not entered.
    cut_header.resize(15);
    // Added to the 16-byte header in 32-bit arithmetic, this length would wrap to 0; the walk
    // compares it with the bytes left instead.
    std::vector<char> huge = event_bytes(wa, "", 0xFFFFFFF0u);
    Case cases[] = {
        {"unknown then known", two, 1},
        {"name cut off", cut_name, 0},
        {"header cut off", cut_header, 0},
        {"length beyond the buffer", huge, 0},
        {"empty", {}, 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has to start with nothing pending, or an entry left over would not be counted
        // as newly marked.
        for (const auto &e : w_.entries()) ASSERT_EQ(0u, e.ullFirstChangeMs);
        // A buffer of exactly the event's size lets a memory checker see a read past the end. The
        // empty case passes a null pointer.
        char *heap = c.bytes.empty() ? nullptr : new char[c.bytes.size()];
        if (heap) memcpy(heap, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(c.marked, w_.markEvents(heap, c.bytes.size()));
        delete[] heap;
        s_ullNow += 100000;
        // The clock has moved beyond the 60-second quiet time, so this empties whatever the case
        // marked, one entry per call.
        while (w_.handleEvents() == 1) {
        }
    }
    // Only the first case marked a file, so its callback is the only one over all the cases.
    ASSERT_EQ(1u, s_calls.size());
    EXPECT_EQ("b.db", s_calls[0].name);
    (void)wa;
}

// ---- configuration ----

TEST_F(DbGuard, ConfigurationEdgeCases) {
    // A configuration that cannot be used gives -1, while a valid but empty list gives 0, the
    // number of files watched.
    struct Case {
        const char *what;
        const char *text;  // nullptr: no file
        int result;
    } cases[] = {
        {"missing file", nullptr, -1},
        {"empty file", "", -1},
        {"not JSON", "{\"dbBackupList\": [", -1},
        {"no list", "{\"other\": []}", -1},
        {"list not an array", "{\"dbBackupList\": {\"dbPath\": \"a.db\"}}", -1},
        {"empty list", "{\"dbBackupList\": []}", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's file, which the case without a file depends on.
        unlink(conf_.c_str());
        if (c.text) qxtest::write_file(conf_, c.text);
        EXPECT_EQ(c.result, dbguard::_db_backup_init());
        EXPECT_EQ(0u, w_.watchCount());
    }
    EXPECT_TRUE(log_.has(QX_LOG_INFO, conf_));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "failed! ret = 0xffffffff"));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "failed!"));
}

TEST_F(DbGuard, QuietTimesNamesAndStopAtUnreadableElement) {
    // Longer than a configured name may be: the name is cut to 127 characters, and the file
    // created below carries the cut name so that it can be watched.
    std::string long_name(150, 'n');
    for (const char *n : {"a.db", "b.db", "c.db", "d.db", "e.db"}) qxtest::write_file(data_ + "/" + n, "");
    qxtest::write_file(data_ + "/" + long_name.substr(0, 127), "");
    // Delays of 10 and -5 and a missing one all become 60 seconds. The name leading out of the
    // directory is skipped and the list goes on, but the element without a name ends it, so e.db
    // is not watched although its file exists.
    qxtest::write_file(conf_, "{\"dbBackupList\": ["
                              "{\"dbPath\": \"a.db\", \"delayTimeSec\": 10},"
                              "{\"dbPath\": \"b.db\", \"delayTimeSec\": 300},"
                              "{\"dbPath\": \"c.db\"},"
                              "{\"dbPath\": \"d.db\", \"delayTimeSec\": -5},"
                              "{\"dbPath\": \"../escape.db\"},"
                              "{\"dbPath\": \"" + long_name + "\", \"delayTimeSec\": 61},"
                              "{\"delayTimeSec\": 100},"
                              "{\"dbPath\": \"e.db\"}]}");
    EXPECT_EQ(5, dbguard::_db_backup_init());
    auto e = w_.entries();
    ASSERT_EQ(5u, e.size());
    struct Want {
        std::string key;
        int64_t quiet;
    } want[] = {{"a.db", 60000}, {"b.db", 300000}, {"c.db", 60000}, {"d.db", 60000}, {long_name.substr(0, 127), 61000}};
    // Entries come in descriptor order, which is the order of the list because inotify hands out
    // rising numbers.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(want[i].key, e[i].caKey);
        EXPECT_EQ(data_ + "/" + want[i].key, e[i].caPath);
        EXPECT_EQ(want[i].quiet, e[i].llQuietMs);
    }
    EXPECT_TRUE(logged("not protected: unusable database name \"../escape.db\""));
    EXPECT_FALSE(qxtest::file_exists(root_ / "home/root/escape.db.bak"));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "failed!"));  // the element without a name ends the list
}

TEST_F(DbGuard, MissingBackupIsCreatedBeforeTheWatchExistingOneKept) {
    qxtest::make_sqlite_db(data_ + "/a.db", 10);
    qxtest::make_sqlite_db(data_ + "/b.db", 10);
    // This content is no database, so any renewal of the existing backup would show.
    qxtest::write_file(data_ + "/b.db.bak", "earlier backup");
    qxtest::write_file(conf_, "{\"dbBackupList\": [{\"dbPath\": \"a.db\"}, {\"dbPath\": \"b.db\"}]}");
    EXPECT_EQ(2, dbguard::_db_backup_init());
    EXPECT_EQ(10, qxtest::sqlite_row_count(data_ + "/a.db.bak"));
    EXPECT_EQ("earlier backup", qxtest::read_file(data_ + "/b.db.bak"));
    EXPECT_TRUE(log_.has(QX_LOG_INFO, data_ + "/a.db -> " + data_ + "/a.db.bak"));
    // The copy came before the watch: it raised no change.
    ASSERT_EQ(0, w_.process());
    for (const auto &x : w_.entries()) EXPECT_EQ(0u, x.ullFirstChangeMs);
}

// ---- backup rotation ----

TEST_F(DbGuard, ChangeRenewsBackupAndDropsSpare) {
    std::string db = data_ + "/a.db", bak = db + ".bak", spare = db + ".bak.1";
    qxtest::make_sqlite_db(db, 10);
    qxtest::write_file(conf_, "{\"dbBackupList\": [{\"dbPath\": \"a.db\", \"delayTimeSec\": 60}]}");
    ASSERT_EQ(1, dbguard::_db_backup_init());
    // Changes the file after its first backup, so a count of 17 can only come from a renewed copy,
    // not from the initial one with 10 rows.
    qxtest::add_sqlite_rows(db, 7);
    ASSERT_EQ(0, w_.process());
    s_ullNow += 60001;
    ASSERT_EQ(0, w_.process());
    EXPECT_EQ(17, qxtest::sqlite_row_count(bak));
    EXPECT_FALSE(qxtest::file_exists(spare));
    EXPECT_EQ(1, mdbif_get_int("a.db"));
    // No pause means that the first attempt succeeded.
    EXPECT_TRUE(s_sleeps.empty());
}

TEST_F(DbGuard, CorruptDatabaseIsReportedOnTheBusAndBothCopiesStay) {
    // The broker has to run before the listener connects, and the listener before the notice is
    // sent.
    qxtest::Broker broker;
    ASSERT_TRUE(broker.running());
    qxtest::CtrlListener listener({NOTICE_DB_CORRUPT});
    ASSERT_TRUE(listener.ok());

    std::string db = data_ + "/a.db", bak = db + ".bak", spare = db + ".bak.1";
    qxtest::make_sqlite_db(db, 300);
    qxtest::write_file(conf_, "{\"dbBackupList\": [{\"dbPath\": \"a.db\"}]}");
    ASSERT_EQ(1, dbguard::_db_backup_init());
    // Damaged only after the start made its copy, so the backup holds the 300 good rows.
    qxtest::damage_page(db, 3);
    ASSERT_EQ(0, w_.process());
    s_ullNow += 60001;
    ASSERT_EQ(0, w_.process());

    CTRL_MSG_ST m;
    ASSERT_TRUE(listener.receive(&m, 5s));
    EXPECT_EQ(NOTICE_DB_CORRUPT, m.CmdID);
    EXPECT_STREQ(DB_CORRUPT_TEXT, m.Param3);
    EXPECT_FALSE(listener.receive(&m, 300ms));  // once per handled change
    EXPECT_EQ(300, qxtest::sqlite_row_count(bak));
    // The callback returns on corruption before it removes the spare, so the copy made ahead of
    // the attempt is still there.
    EXPECT_EQ(300, qxtest::sqlite_row_count(spare));
    // Only the hold after the report was requested: a corrupt database is not tried a second time.
    EXPECT_EQ(std::vector<unsigned>{DB_CORRUPT_HOLD_MS}, s_sleeps);
    // The change counts as handled although the callback returned an error.
    EXPECT_EQ(1, mdbif_get_int("a.db"));
}

// A failed backup leaves ".bak" as it was (it is written aside and renamed), so the last
// good copy is never removed, whether the spare copy was made or not.
TEST_F(DbGuard, FailedBackupsNeverRemoveTheLastGoodCopy) {
    std::string db = data_ + "/a.db", bak = db + ".bak", spare = db + ".bak.1";
    struct Case {
        const char *what;
        bool spare_blocked;  // a directory stands where the spare's temporary file goes
        int spare_rows;      // rows of ".bak.1" afterwards, -1 = none
    } cases[] = {
        {"spare written", false, 4},
        {"spare copy fails", true, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases use the same paths, so the blocking directories and copies of the first must
        // be gone.
        qxtest::remove_tree(data_);
        qxtest::make_dirs(data_);
        // Different row counts tell the files apart afterwards: 9 is the live database, 4 the
        // earlier backup.
        qxtest::make_sqlite_db(db, 9);
        qxtest::make_sqlite_db(bak, 4);
        // Both backup attempts fail: their temporary file cannot be created.
        qxtest::make_dirs(bak + ".tmp");
        if (c.spare_blocked) qxtest::make_dirs(spare + ".tmp");
        s_sleeps.clear();
        // Log records add up over the cases; searching from here keeps a message of the first case
        // from satisfying the second.
        size_t from = log_.records().size();
        // Two failed attempts still return 0; only the log shows them.
        EXPECT_EQ(0, dbguard::_db_backup_cb("a.db", db.c_str()));
        EXPECT_EQ(4, qxtest::sqlite_row_count(bak));
        EXPECT_EQ(c.spare_rows, qxtest::file_exists(spare) ? qxtest::sqlite_row_count(spare) : -1);
        EXPECT_EQ(9, qxtest::sqlite_row_count(db));
        // One pause between the two attempts and none after the second.
        EXPECT_EQ(std::vector<unsigned>{DB_RETRY_PAUSE_MS}, s_sleeps);
        EXPECT_TRUE(logged_since(from, QX_LOG_WARN, "db backup failed a.db"));
        EXPECT_TRUE(logged_since(from, QX_LOG_WARN, "db backup failed again a.db"));
        EXPECT_EQ(c.spare_blocked, logged_since(from, QX_LOG_ERROR, "spare copy failed " + bak + " -> " + spare));
    }
}

std::string s_strRepairPath;
// Stands in for the pause and creates the database during it, so the state changes exactly between
// the two attempts.
void repair_during_pause(unsigned ms) {
    s_sleeps.push_back(ms);
    qxtest::make_sqlite_db(s_strRepairPath, 9);
}

TEST_F(DbGuard, SecondAttemptAfterPauseCanSucceed) {
    std::string db = data_ + "/a.db", bak = db + ".bak", spare = db + ".bak.1";
    // Only a backup exists at first; the live database is missing, which makes the first attempt
    // fail.
    qxtest::make_sqlite_db(bak, 4);
    s_strRepairPath = db;
    dbguard::set_sleep(repair_during_pause);
    EXPECT_EQ(0, dbguard::_db_backup_cb("a.db", db.c_str()));
    // The 9 rows come from the database created during the pause, so the second attempt replaced
    // the backup of 4 rows.
    EXPECT_EQ(9, qxtest::sqlite_row_count(bak));
    EXPECT_FALSE(qxtest::file_exists(spare));
    EXPECT_TRUE(log_.has(QX_LOG_WARN, "db backup failed a.db"));
    EXPECT_FALSE(logged("failed again"));
}

TEST_F(DbGuard, CallbackArgumentsAndDebugSwitch) {
    EXPECT_EQ(-1, dbguard::_db_backup_cb(nullptr, "p"));
    EXPECT_EQ(-1, dbguard::_db_backup_cb("a.db", nullptr));
    EXPECT_TRUE(log_.has(QX_LOG_ERROR, "failed! ret = 0xffffffff"));
    ASSERT_EQ(0, mdbif_set_int(DB_GUARD_DEBUG_KEY, 1));
    // There is no earlier backup to put aside here; the callback goes on regardless and creates
    // the first one.
    qxtest::make_sqlite_db(data_ + "/a.db", 1);
    EXPECT_EQ(0, dbguard::_db_backup_cb("a.db", (data_ + "/a.db").c_str()));
    EXPECT_TRUE(log_.has(QX_LOG_DEBUG, "a.db"));
    EXPECT_EQ(1, qxtest::sqlite_row_count(data_ + "/a.db.bak"));
}

}  // namespace
