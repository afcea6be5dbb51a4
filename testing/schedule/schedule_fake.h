// A recorded stand-in for the schedule service's outside calls: task and user rows from
// memory, table updates, run-log entries and commands kept for inspection, and a clock
// that the test sets (for the service and the scheduler's calculations alike).
#ifndef QX_SCHEDULE_FAKE_H
#define QX_SCHEDULE_FAKE_H

#include <time.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "schedule_pro.h"

namespace qxtest {

using Row = std::map<std::string, std::string>;

const long long kStrangerSession = 99;

struct ScheduleFake {
    std::vector<Row> tasks, users;
    int taskRc = 0, userRc = 0;
    int taskSelects = 0, userSelects = 0;
    // Results of the coming database writes (table updates and run-log entries), in
    // order; an empty list means success. Only writes that succeed are recorded below.
    std::deque<int> writeRcs;
    bool serverDown = false;  // every statement fails: the server cannot be reached
    bool readOnly = false;    // the server answers reads and fails every write (kept)
    int failedWrites = 0;
    // A write the server alone keeps failing (RS_ERR_UNAVAILABLE) while it takes every
    // other statement: the run-log entries of this time, the next times of this task.
    std::string failRunLogTime;
    int failTaskId = 0;
    // The coming run-log writes whose answer is lost: the row is stored all the same and
    // the call returns RS_ERR_UNAVAILABLE.
    int lostReplies = 0;
    // The coming run-log writes that the server still runs when the call gives up
    // (RS_ERR_UNAVAILABLE): until commit_stalled() stores their rows, their connections
    // are busy.
    int stalls = 0;
    std::vector<RUN_LOG_INFO_ST> stalledRows;
    std::set<long long> busyConns;  // connections whose session still runs a send (holds its lock)
    long long conn = 1;  // the server's id of the service's connection; each lost one gets a new id
    int runLogSends = 0;
    int runLogSendsInSession = 0;  // of those, sends in the session of their mark
    // Reads of the run log (marks and finds) and probes; results of the coming reads, in
    // order (an empty list means success). refuseReads: the server refuses every read of
    // the run log, as to a user without the right to it. The look at a connection's lock
    // reads no table: it fails only while the server is away.
    std::deque<int> readRcs;
    bool refuseReads = false;
    // The coming marks that find their lock held by another client's session
    // (kStrangerSession); the tokens of every mark, in order.
    int takenLocks = 0;
    std::vector<std::string> markTokens;
    int probes = 0, failedChecks = 0, runLogReads = 0;
    std::vector<std::pair<int, std::string>> updates;
    std::vector<RUN_LOG_INFO_ST> runLogs;  // the rows of the run log; the id of runLogs[i] is i + 1
    std::vector<CTRL_MSG_ST> sent;
    time_t now = 0;
};

// The one fake of the test process; reset() clears it and installs the clock.
ScheduleFake &schedule_fake();
void schedule_fake_reset();
// Calls that go to the fake; `real_send` sends commands on the bus instead.
SCHEDULE_IO_ST schedule_fake_io(bool real_send = false);
void set_now(const char *local_time);
// The server ends the statements it still ran: their rows are stored.
void commit_stalled();

// A task row with every column: daily at 08:00 from 2024-01-01, device 5.2, command 301.
Row task_row(int id);
Row user_row(int id, const std::string &name, const std::string &mail, const std::string &phone);
acl::db_rows make_rows(const std::vector<Row> &rows);

}  // namespace qxtest

#endif
