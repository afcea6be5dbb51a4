// Times schedule's run-log writes, with the platform's database layer, on a private MariaDB
// server whose run log is filled to each of the sizes given (default 10,000 and 2,000,000
// rows):
//   write       a write while none waits: the entry's mark, then the row;
//   check       the look for the row of a send that went unanswered: whether that send
//               still runs, then the count above its mark;
//   outage      one pass making 60 writes kept through an outage;
//   full count  for comparison, a count of the rows identical to an entry over the whole
//               table, which no write of the service makes;
//   commands    the client commands of a write while none waits, by kind, as the server's
//               general query log records them.
// Usage: schedule_run_log_bench [rows...]. Not a test: the figures depend on the machine.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "datafacade.h"
#include "dbconf.h"
#include "mariadb_fixture.h"
#include "rowstore.h"
#include "schedule_db.h"
#include "schedule_pro.h"
#include "testkit.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kTimed = 200;        // writes and checks timed at each size
const int kOutageWrites = 60;  // writes kept through an outage
const int kCounted = 10;       // writes whose commands are counted

RUN_LOG_INFO_ST entry(int n) {
    RUN_LOG_INFO_ST e;
    memset(&e, 0, sizeof e);
    snprintf(e.caTime, sizeof e.caTime, "2026-12-%02d %02d:%02d:00", 1 + n / 1440 % 28, n / 60 % 24, n % 60);
    e.iType = RUN_LOG_TYPE_SCHEDULE;
    snprintf(e.caOperator, sizeof e.caOperator, "system");
    snprintf(e.caContent, sizeof e.caContent, "Start pump %d", n % 7);
    return e;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Figures {
    double median, worst;
};

Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

int unavailable() { return RS_ERR_UNAVAILABLE; }
int unavailable_mark(const char *, SCHEDULE_RUN_LOG_MARK_ST *) { return RS_ERR_UNAVAILABLE; }
int unavailable_write(const RUN_LOG_INFO_ST *) { return RS_ERR_UNAVAILABLE; }

bool fill(qxtest::MariaDbServer *db, long long rows, std::string *why) {
    *why = qxtest::schedule_db_create(db);
    // Rows unlike the entries timed, in batches the server's small log takes.
    for (long long done = 0; why->empty() && done < rows; done += 100000) {
        long long n = std::min(100000LL, rows - done);
        *why = db->exec("INSERT INTO d_run_log (log_time, log_type, operator, content) SELECT "
                        "CONCAT('2025-01-01 00:00:', LPAD(seq % 60, 2, '0')), 4, 'system', CONCAT('Stop fan ', seq % 9) "
                        "FROM seq_1_to_" +
                        std::to_string(n));
    }
    return why->empty();
}

// The client commands of kCounted writes on the service's connection, by kind, as the
// server's general query log records them (it is on only meanwhile: it slows every
// statement); "" when they cannot be read.
std::string commands_per_write(qxtest::MariaDbServer *db, SCHEDULE_CTX_ST *ctx, int first) {
    acl::db_rows own;
    if (db_main_select("SELECT CONNECTION_ID()", own) != 0 || own.size() != 1) return "";
    const std::string session = own[0]->field_value(0) ? own[0]->field_value(0) : "";
    for (const char *sql : {"SET GLOBAL general_log = 0", "SET GLOBAL log_output = 'TABLE'", "TRUNCATE mysql.general_log",
                            "SET GLOBAL general_log = 1"})
        if (!db->admin(sql).empty()) return "";
    bool made = true;
    for (int i = 0; i < kCounted; ++i) {
        RUN_LOG_INFO_ST e = entry(first + i);
        made = schedule_write_run_log(ctx, &e) == SCHEDULE_WRITE_MADE && made;
    }
    db->admin("SET GLOBAL general_log = 0");
    if (!made) return "";
    return db->admin_scalar("SELECT CONCAT(GROUP_CONCAT(CONCAT(n, ' ', command_type) ORDER BY command_type SEPARATOR "
                            "', '), ' (', SUM(n), ' in all)') FROM (SELECT command_type, TRIM(TRAILING '.' FROM "
                            "TRIM(TRAILING '0' FROM ROUND(COUNT(*) / " +
                            std::to_string(kCounted) + ", 2))) AS n FROM mysql.general_log WHERE thread_id = " +
                            session + " GROUP BY command_type) c");
}

void run_size(qxtest::MariaDbServer *db, long long rows) {
    std::string why;
    auto began = Clock::now();
    if (!fill(db, rows, &why)) {
        fprintf(stderr, "cannot fill the run log to %lld rows: %s\n", rows, why.c_str());
        exit(1);
    }
    printf("%lld rows (filled in %.0f s)\n", rows, ms_since(began) / 1000);

    SCHEDULE_CTX_ST ctx(g_stScheduleIoPlatform);
    std::vector<double> writes, checks;
    for (int i = 0; i < kTimed; ++i) {
        RUN_LOG_INFO_ST e = entry(i);
        auto t = Clock::now();
        if (schedule_write_run_log(&ctx, &e) != SCHEDULE_WRITE_MADE) {
            fprintf(stderr, "a write was not made\n");
            exit(1);
        }
        writes.push_back(ms_since(t));
    }
    SCHEDULE_RUN_LOG_MARK_ST mark;
    if (g_stScheduleIoPlatform.pfnMarkRunLog(ctx.caRunLogToken, &mark) != 0) exit(1);
    mark.llTopId -= kTimed;  // the check of the first entry timed above, as after its send
    for (int i = 0; i < kTimed; ++i) {
        RUN_LOG_INFO_ST e = entry(0);
        long long found = 0;
        auto t = Clock::now();
        if (g_stScheduleIoPlatform.pfnRunLogSendRuns(&mark) != 0 ||
            g_stScheduleIoPlatform.pfnFindRunLog(&e, &mark, &found) != 0 || found != 1) {
            fprintf(stderr, "the check did not find the row\n");
            exit(1);
        }
        checks.push_back(ms_since(t));
    }

    // Kept while the server is away, then made by one pass.
    ctx.stIo.pfnProbe = unavailable;
    ctx.stIo.pfnMarkRunLog = unavailable_mark;
    ctx.stIo.pfnAddRunLog = ctx.stIo.pfnAddRunLogInSession = unavailable_write;
    for (int i = 0; i < kOutageWrites; ++i) {
        RUN_LOG_INFO_ST e = entry(kTimed + i);
        schedule_write_run_log(&ctx, &e);
    }
    ctx.stIo = g_stScheduleIoPlatform;
    auto t = Clock::now();
    int left = schedule_flush_writes(&ctx);
    double outage = ms_since(t);

    RUN_LOG_INFO_ST e = entry(0);
    const RUN_LOG_TEXTS_ST texts(e);
    acl::db_rows counted;
    t = Clock::now();
    int rc = db_main_select_bound("SELECT COUNT(*) FROM d_run_log WHERE log_time=? AND log_type=? AND operator=? AND "
                                  "content=?",
                                  texts.params, 4, counted);
    double full = ms_since(t);
    const std::string commands = commands_per_write(db, &ctx, kTimed + kOutageWrites);

    Figures w = figures(writes), c = figures(checks);
    printf("  write       median %7.2f ms, slowest %7.2f ms (%d writes)\n", w.median, w.worst, kTimed);
    printf("  check       median %7.2f ms, slowest %7.2f ms (%d checks)\n", c.median, c.worst, kTimed);
    printf("  outage      %7.2f ms for one pass making %d kept writes (%d left)\n", outage, kOutageWrites, left);
    printf("  full count  %7.2f ms%s\n", full, rc == 0 ? "" : " (failed)");
    printf("  commands    %s per write\n", commands.empty() ? "(not counted)" : commands.c_str());
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<long long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(atoll(argv[i]));
    if (sizes.empty()) sizes = {10000, 2000000};
    for (long long n : sizes)
        if (n < kTimed) {
            fprintf(stderr, "usage: %s [rows...] (each at least %d)\n", argv[0], kTimed);
            return 2;
        }
    qxtest::TempDir root;
    qxtest::ScopedEnv env("QX730_ROOT", root.path());
    std::string why;
    std::unique_ptr<qxtest::MariaDbServer> db = qxtest::MariaDbServer::start_own("qx_bench", &why);
    if (!db) {
        fprintf(stderr, "cannot start a MariaDB server: %s\n", why.c_str());
        return 1;
    }
    if (!db->write_db_conf(root.path())) return 1;
    DB_INFO_ST info{};
    db_init(DB_TYPE_MYSQL, &info);
    if (db_common_open() != 0) {
        fprintf(stderr, "cannot connect to the server\n");
        return 1;
    }
    for (long long n : sizes) run_size(db.get(), n);
    db_release();
    return 0;
}
