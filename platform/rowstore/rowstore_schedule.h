// The SQL access library's calls for scheduled tasks, users and the run log.
//
// Tables (MySQL back end):
//   c_schedule_task_v1  the scheduled tasks; `next_execute_time` is written back here
//   c_user              id, user_name, name_f, phone_f, voice_f, mail_f
//   d_run_log           id (auto), log_time, log_type, operator, content
// Texts enter the statements only as bound parameters.
#ifndef QX_ROWSTORE_SCHEDULE_H
#define QX_ROWSTORE_SCHEDULE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "acl_db.h"
#include "rowstore.h"

// One run-log entry: 1696 bytes, zero wherever nothing is written.
typedef struct RUN_LOG_INFO_ST {
    int32_t iId;            // 0: the database gives the id
    char caTime[32];        // local time "YYYY-MM-DD HH:MM:SS"
    char rsv1[36];
    int32_t iType;          // entry type (4 = scheduled command)
    char rsv2[32];
    char caOperator[32];    // who acted
    char rsv3[1042];
    char caContent[256];    // what was done (the command name)
    char rsv4[258];
} RUN_LOG_INFO_ST;
static_assert(sizeof(RUN_LOG_INFO_ST) == 1696, "RUN_LOG_INFO_ST size");
static_assert(offsetof(RUN_LOG_INFO_ST, caTime) == 4, "RUN_LOG_INFO_ST.caTime");
static_assert(offsetof(RUN_LOG_INFO_ST, iType) == 72, "RUN_LOG_INFO_ST.iType");
static_assert(offsetof(RUN_LOG_INFO_ST, caOperator) == 108, "RUN_LOG_INFO_ST.caOperator");
static_assert(offsetof(RUN_LOG_INFO_ST, caContent) == 1182, "RUN_LOG_INFO_ST.caContent");

#define RUN_LOG_TYPE_SCHEDULE 4

// The texts an entry is stored with, in the order of the columns log_time, log_type,
// operator, content: each field up to its width. The statement that stores an entry and
// every statement that looks for it bind these, so that all of them see one text.
struct RUN_LOG_TEXTS_ST {
    explicit RUN_LOG_TEXTS_ST(const RUN_LOG_INFO_ST &e)
        : texts{field(e.caTime), std::to_string(e.iType), field(e.caOperator), field(e.caContent)},
          params{texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str()} {}
    RUN_LOG_TEXTS_ST(const RUN_LOG_TEXTS_ST &) = delete;
    RUN_LOG_TEXTS_ST &operator=(const RUN_LOG_TEXTS_ST &) = delete;
    bool operator==(const RUN_LOG_TEXTS_ST &o) const {
        for (int i = 0; i < 4; ++i)
            if (texts[i] != o.texts[i]) return false;
        return true;
    }

    const std::string texts[4];
    const char *const params[4];

private:
    template <size_t N>
    static std::string field(const char (&f)[N]) {
        return std::string(f, strnlen(f, N));
    }
};

// A SELECT on the task table (through the facade, like db_main_select). 0 = success.
RS_EXPORT int db_schedule_select(const char *sql, acl::db_rows &rows);
// The users; `name` (user_name) null and `id` -1 = no condition. Ordered by id. 0 = success.
RS_EXPORT int db_main_get_user(acl::db_rows &rows, const char *name, int id);

extern "C" {
// Writes `next_execute_time` of task `id`. 0 = the statement ran, else RS_ERR_*.
RS_EXPORT int db_schedule_task_update_time(int id, const char *text);
// Stores one entry; its texts are read up to their field's width. 0 = stored, else
// RS_ERR_*. Like any statement, it goes out on a new connection when it finds the one
// before closed.
RS_EXPORT int db_main_add_run_log_info(const RUN_LOG_INFO_ST *info);
// The same, in the session of the statement before it or not at all: an entry that finds
// the connection closed is not sent on a new one (unavailable), so that a caller that read
// the session's state just before knows the session it went out in.
RS_EXPORT int db_main_add_run_log_info_in_session(const RUN_LOG_INFO_ST *info);
}

#endif
