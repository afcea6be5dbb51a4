// Tasks and users, the due check, the command to the device and the reminders.
#include "schedule_pro.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <string>

#include "acl_glue.h"
#include "appsvc.h"
#include "baseutil.h"
#include "devstore.h"
#include "jobtimer.h"
#include "mdbif.h"
#include "qx_log.h"
#include "texttrans.h"

namespace {

time_t system_now() { return time(nullptr); }

int platform_send_ctrl(const CTRL_MSG_ST *msg) { return msg_send_notify(msg); }

const char kMarkedTask[] = "$begin$您设置的计划任务$end$";
const char kMarkedAt[] = "$begin$将在$end$";
const char kMarkedRun[] = "$begin$执行$end$";

time_t minute_of(time_t t) { return t - ((t % 60) + 60) % 60; }

// Copies a text into a fixed field, cut to the field, always terminated.
template <size_t N>
void copy_text(char (&field)[N], const char *text) {
    size_t n = text ? strnlen(text, N - 1) : 0;
    if (n) memcpy(field, text, n);
    field[n] = '\0';
}

std::string text_column(const acl::db_row &row, const char *name) {
    const char *v = row.field_value(name);
    return v ? v : "";
}

std::unique_ptr<SCHEDULE_TASK_ST_> task_from_row(const acl::db_row &row) {
    std::unique_ptr<SCHEDULE_TASK_ST_> t(new SCHEDULE_TASK_ST_);
    t->id = row.field_int("id", 0);
    t->name = text_column(row, "name");
    t->dev_id = row.field_int("dev_id", 0);
    t->dev_type = row.field_int("dev_type", 0);
    t->dev_index = row.field_int("dev_index", 0);
    t->is_exist = row.field_int("is_exist", 0);
    t->notify_msg_en = (uint8_t)row.field_int("notify_msg_en", 0);
    t->notify_email_en = (uint8_t)row.field_int("notify_email_en", 0);
    t->notify_user = text_column(row, "notify_user");
    t->notify_start_time = text_column(row, "notify_start_time");
    t->notify_time_type = (uint8_t)row.field_int("notify_time_type", 0);
    t->notify_date = text_column(row, "notify_date");
    t->notify_hour = text_column(row, "notify_hour");
    t->remind_time = (uint8_t)row.field_int("remind_time", 0);
    t->task_type = row.field_int("task_type", 0);
    t->task_param = text_column(row, "task_param");
    t->next_execute_time = text_column(row, "next_execute_time");
    t->dev_name = text_column(row, "dev_name");
    return t;
}

void fill_user(USER_INFO_ST *u, int id, const acl::db_row &row) {
    u->iUserId = id;
    zr_snprintf(u->caUserName, sizeof u->caUserName, "%s", text_column(row, "user_name").c_str());
    zr_snprintf(u->caName, sizeof u->caName, "%s", text_column(row, "name_f").c_str());
    zr_snprintf(u->caPhone, sizeof u->caPhone, "%s", text_column(row, "phone_f").c_str());
    zr_snprintf(u->caVoice, sizeof u->caVoice, "%s", text_column(row, "voice_f").c_str());
    zr_snprintf(u->caMail, sizeof u->caMail, "%s", text_column(row, "mail_f").c_str());
}

// The day count of an every-n-days task: the leading decimal number, 0 when there is none.
int day_count(const std::string &text) {
    long v = strtol(text.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

// A one-time task: due in its own minute (once), else its time while it lies ahead. Its
// seconds are dropped as the recurring rules drop them.
int once_due(SCHEDULE_CTX_ST *ctx, const SCHEDULE_TASK_ST_ &task, time_t *next) {
    time_t now = minute_of(ctx->stIo.pfnNow());
    std::string when = task.notify_start_time + " " + task.notify_hour;
    time_t t = minute_of(api_parse_datetime(when.c_str()));
    *next = 0;
    if (t > now) {
        *next = t;
        return 0;
    }
    if (t == now && t != task.last_run) {
        *next = t;
        return 1;
    }
    return 0;
}

// Whether the task is due now and its next time; -1 for a kind of recurrence that does
// not exist.
int task_due(SCHEDULE_CTX_ST *ctx, SCHEDULE_TASK_ST_ &task, time_t *next) {
    time_t n = 0;
    int due;
    switch (task.notify_time_type) {
        case SCHEDULE_EVERY_DAY:
            due = calculate_exec_time_every(task.last_run, task.notify_start_time.c_str(), task.notify_hour.c_str(), n);
            break;
        case SCHEDULE_EVERY_N_DAYS:
            due = calculate_exec_time_days(task.last_run, day_count(task.notify_date), task.notify_start_time.c_str(),
                                           task.notify_hour.c_str(), n);
            break;
        case SCHEDULE_WEEKDAYS:
            due = calculate_exec_time_week(task.last_run, task.notify_date.c_str(), task.notify_start_time.c_str(),
                                           task.notify_hour.c_str(), n);
            break;
        case SCHEDULE_ONCE:
            due = once_due(ctx, task, &n);
            break;
        default:
            return -1;
    }
    *next = n;
    return due ? 1 : 0;
}

// Memory-database key of a task's run state.
struct STATE_KEY_ST {
    explicit STATE_KEY_ST(int id) { snprintf(caKey, sizeof caKey, SCHEDULE_STATE_KEY_FMT, id); }
    char caKey[32];
};

// The run state a task left in the memory database; none when there is no record.
void load_run_state(SCHEDULE_TASK_ST_ &task) {
    SCHEDULE_RUN_STATE_ST st;
    memset(&st, 0, sizeof st);
    int len = (int)sizeof st;
    int rc = mdbif_get(STATE_KEY_ST(task.id).caKey, &st, &len);
    if (rc == MDBIF_ERR_NOTFOUND) return;
    if (rc != MDBIF_OK || len != (int)sizeof st) {
        LOG_ERROR("run state of task %d unreadable: %d", task.id, rc);
        return;
    }
    task.last_run = (time_t)st.llLastRun;
    task.last_remind = (time_t)st.llLastRemind;
}

// Stored before the command or reminder goes out: a restart in between loses that one
// occurrence rather than sending it twice.
void save_run_state(const SCHEDULE_TASK_ST_ &task) {
    SCHEDULE_RUN_STATE_ST st = {(int64_t)task.last_run, (int64_t)task.last_remind};
    int rc = mdbif_set(STATE_KEY_ST(task.id).caKey, &st, (int)sizeof st);
    if (rc != MDBIF_OK) LOG_ERROR("run state of task %d not stored: %d", task.id, rc);
}

void drop_run_state(int id) { mdbif_del(STATE_KEY_ST(id).caKey); }

using TASK_MAP = std::map<int, std::unique_ptr<SCHEDULE_TASK_ST_>>;

// One task per row, by id (a later row of the same id replaces the earlier). -1 when the
// text handling of a row failed.
int tasks_from_rows(const acl::db_rows &rows, TASK_MAP *tasks) {
    try {
        for (const acl::db_row &row : rows.get_rows()) {
            std::unique_ptr<SCHEDULE_TASK_ST_> t = task_from_row(row);
            int id = t->id;
            (*tasks)[id] = std::move(t);
        }
    } catch (const std::exception &e) {
        LOG_WARN("%s", e.what());
        return -1;
    }
    return 0;
}

// Whether an occurrence the old task expected is one of the new task too.
bool same_timing(const SCHEDULE_TASK_ST_ &a, const SCHEDULE_TASK_ST_ &b) {
    return a.notify_time_type == b.notify_time_type && a.notify_date == b.notify_date &&
           a.notify_start_time == b.notify_start_time && a.notify_hour == b.notify_hour;
}

// The new tasks take over the run state of the tasks they replace, or find it in the
// memory database; tasks that are gone take theirs with them.
void carry_run_state(const TASK_MAP &old_tasks, TASK_MAP *tasks) {
    for (auto &kv : *tasks) {
        auto it = old_tasks.find(kv.first);
        if (it == old_tasks.end()) {
            load_run_state(*kv.second);
            continue;
        }
        kv.second->last_run = it->second->last_run;
        kv.second->last_remind = it->second->last_remind;
        if (same_timing(*it->second, *kv.second)) kv.second->expected_run = it->second->expected_run;
    }
    for (const auto &kv : old_tasks)
        if (tasks->find(kv.first) == tasks->end()) drop_run_state(kv.first);
}

void store_next_text(SCHEDULE_CTX_ST *ctx, SCHEDULE_TASK_ST_ &task, const std::string &text) {
    task.next_execute_time = text;
    task.next_rewrite_in = 0;
    schedule_write_next_time(ctx, task.id, text.c_str());
}

// Whether a next time that did not reach the table is to be written again now: once its
// wait is over and no write waits for the server (a new write would push a kept one out).
bool next_time_unsaved(const SCHEDULE_CTX_ST *ctx, SCHEDULE_TASK_ST_ &task) {
    if (task.next_rewrite_in <= 0) return false;
    if (task.next_rewrite_in > 1) {
        --task.next_rewrite_in;
        return false;
    }
    return !schedule_writes_wait(ctx);
}

// An occurrence the last pass saw ahead whose minute passed without a pass in it (the pass
// came late: a database call that hung, a stalled host, a clock step) is not sent late.
void report_missed_run(SCHEDULE_CTX_ST *ctx, const SCHEDULE_TASK_ST_ &task) {
    time_t expected = task.expected_run;
    if (expected <= 0 || expected >= minute_of(ctx->stIo.pfnNow()) || expected == task.last_run) return;
    char text[64] = "";
    api_get_time_str(expected, text, sizeof text);
    LOG_WARN("task %d missed its run at %s: no pass in that minute, not sent late", task.id, text);
}

void evaluate_task(SCHEDULE_CTX_ST *ctx, SCHEDULE_TASK_ST_ &task) {
    time_t next = 0;
    int due = task_due(ctx, task, &next);
    if (due < 0) {
        task.expected_run = 0;
        return;
    }
    report_missed_run(ctx, task);
    task.expected_run = due ? 0 : next;
    char text[64] = "";
    if (next != 0) api_get_time_str(next, text, sizeof text);
    if (task.next_execute_time != text || next_time_unsaved(ctx, task)) store_next_text(ctx, task, text);
    if (due) {
        task.last_run = next;
        save_run_state(task);
        sendCtrlMsg(ctx, task);
        store_next_text(ctx, task, "");
        return;
    }
    if (next <= 0) return;
    time_t remind = next - (time_t)task.remind_time * 60;
    if (remind != task.last_remind && remind == minute_of(ctx->stIo.pfnNow())) {
        LOG_INFO("schedule_send_email");
        task.last_remind = remind;
        save_run_state(task);
        schedule_send_email(ctx, task);
        schedule_send_sms(ctx, task);
    }
}

template <size_t N>
void local_time_text(time_t t, char (&field)[N]) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    localtime_r(&t, &tm);
    char text[96];
    snprintf(text, sizeof text, "%4d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    copy_text(field, text);
}

// Looks a recipient number up; numbers outside the id range name no user.
const USER_INFO_ST *find_user(const SCHEDULE_CTX_ST *ctx, const char *digits) {
    long id = strtol(digits, nullptr, 10);
    if (id < INT_MIN || id > INT_MAX) return nullptr;
    auto it = ctx->mapUsers.find((int)id);
    return it == ctx->mapUsers.end() ? nullptr : it->second;
}

void add_recipient(const SCHEDULE_CTX_ST *ctx, const char *digits, NOTIFY_COMMON_MSG_ST *msg) {
    const USER_INFO_ST *u = find_user(ctx, digits);
    int n = msg->iRecvNum;
    if (!u || n >= NOTIFY_RECV_MAX) return;
    copy_text(msg->caName[n], u->caName);
    copy_text(msg->caMail[n], u->caMail);
    copy_text(msg->caPhone[n], u->caPhone);
    msg->iRecvNum = n + 1;
    LOG_INFO("pUser=%s,%s,%s", msg->caName[n], msg->caMail[n], msg->caPhone[n]);
}

int send_reminder(SCHEDULE_CTX_ST *ctx, const SCHEDULE_TASK_ST_ &task, int service, void **sock, bool with_dev_id) {
    std::unique_ptr<NOTIFY_COMMON_MSG_ST> msg(new NOTIFY_COMMON_MSG_ST);
    schedule_get_users(ctx, task, msg.get());
    get_send_des(task, msg->caText, sizeof msg->caText);
    msg->iMsgKind = NOTIFY_MSG_KIND_REMIND;
    msg->usDevType = (uint16_t)task.dev_type;
    msg->usDevIndex = (uint16_t)task.dev_index;
    msg->iTaskType = task.task_type;
    if (with_dev_id) msg->usDevId = (uint16_t)task.dev_id;
    if (!*sock) *sock = mq_create(MQ_KIND_PUSH, service, 0, 1000, 0);
    if (!*sock) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    int ret = mq_send(*sock, msg.get(), (int)sizeof *msg, 0);
    if (ret < 0) {
        LOG_ERROR("MsgSize %d, ret %d", (int)sizeof *msg, ret);
        mq_close(*sock);
        *sock = nullptr;
        return -1;
    }
    return 0;
}

}  // namespace

const SCHEDULE_IO_ST g_stScheduleIoPlatform = {system_now,
                                               db_schedule_select,
                                               db_schedule_task_update_time,
                                               db_main_get_user,
                                               db_main_add_run_log_info,
                                               db_main_add_run_log_info_in_session,
                                               platform_send_ctrl,
                                               schedule_mark_run_log,
                                               schedule_run_log_send_runs,
                                               schedule_find_run_log,
                                               schedule_probe_database};

SCHEDULE_CTX_ST::~SCHEDULE_CTX_ST() { schedule_release(this); }

void schedule_task_release(SCHEDULE_CTX_ST *ctx) { ctx->mapTasks.clear(); }

void schedule_user_release(SCHEDULE_CTX_ST *ctx) {
    for (auto &kv : ctx->mapUsers) acl_free_glue(__FILE__, __LINE__, kv.second);
    ctx->mapUsers.clear();
}

void schedule_release(SCHEDULE_CTX_ST *ctx) {
    schedule_user_release(ctx);
    schedule_task_release(ctx);
    if (ctx->pEmailSock) mq_close(ctx->pEmailSock);
    if (ctx->pSmsSock) mq_close(ctx->pSmsSock);
    ctx->pEmailSock = ctx->pSmsSock = nullptr;
}

int schedule_task_init(SCHEDULE_CTX_ST *ctx) {
    acl::db_rows rows;
    TASK_MAP tasks;
    int rc = ctx->stIo.pfnSelectTasks(SCHEDULE_TASK_SQL, rows) == 0 ? 0 : -1;
    if (rc == 0) {
        LOG_INFO("rows.size()====%d", (int)rows.size());
        rc = tasks_from_rows(rows, &tasks);
    }
    // A database outage must not cost the scheduled commands: keep the tasks as they are.
    ctx->bTasksStale = rc != 0;
    if (rc != 0) {
        LOG_ERROR("tasks not reloaded, keeping %d", (int)ctx->mapTasks.size());
        return -1;
    }
    carry_run_state(ctx->mapTasks, &tasks);
    ctx->mapTasks.swap(tasks);
    return 0;
}

int schedule_user_init(SCHEDULE_CTX_ST *ctx) {
    acl::db_rows rows;
    ctx->bUsersStale = ctx->stIo.pfnGetUsers(rows, nullptr, -1) != 0;
    if (ctx->bUsersStale) {
        LOG_ERROR("users not reloaded, keeping %d", (int)ctx->mapUsers.size());
        return -1;
    }
    schedule_user_release(ctx);
    for (const acl::db_row &row : rows.get_rows()) {
        int id = row.field_int("id", 0);
        USER_INFO_ST *&slot = ctx->mapUsers[id];
        if (!slot) slot = (USER_INFO_ST *)acl_calloc_glue(__FILE__, __LINE__, 1, sizeof(USER_INFO_ST));
        if (!slot) {
            LOG_ERROR("failed!");
            ctx->mapUsers.erase(id);
            continue;
        }
        fill_user(slot, id, row);
    }
    return 0;
}

void schedule_tasks(SCHEDULE_CTX_ST *ctx) {
    schedule_flush_writes(ctx);
    try {
        for (auto &kv : ctx->mapTasks) {
            SCHEDULE_TASK_ST_ &task = *kv.second;
            if (task.is_exist == 0) {
                task.expected_run = 0;
                continue;
            }
            evaluate_task(ctx, task);
        }
    } catch (const std::exception &e) {
        LOG_WARN("%s", e.what());
    }
}

void sendCtrlMsg(SCHEDULE_CTX_ST *ctx, const SCHEDULE_TASK_ST_ &task) {
    LOG_INFO("type %d, ctrl %d.%d, name %s", task.dev_type, task.dev_index, task.task_type, task.task_param.c_str());
    CTRL_MSG_ST msg;
    memset(&msg, 0, sizeof msg);
    msg.CtrlType = CTRL_TYPE_CONTROL;
    msg.DevType = (uint16_t)task.dev_type;
    msg.DevIndex = (uint16_t)task.dev_index;
    msg.CmdID = task.task_type;
    msg.Param1 = 2;  // sender: schedule
    copy_text(msg.Param3, task.task_param.c_str());

    RUN_LOG_INFO_ST entry;
    memset(&entry, 0, sizeof entry);
    local_time_text(ctx->stIo.pfnNow(), entry.caTime);
    entry.iType = RUN_LOG_TYPE_SCHEDULE;
    char op[256];
    if (source_to_trans(SCHEDULE_OPERATOR_TEXT, op, sizeof op) < 0) op[0] = '\0';
    copy_text(entry.caOperator, op);

    TAV_DEV_CMD_ST cmd;
    memset(&cmd, 0, sizeof cmd);
    mdb_dev_get_cmd_info(task.dev_type, task.dev_index, (uint32_t)task.task_type, &cmd);
    // The stored name may fill its field without a zero byte.
    std::string name(cmd.Name, strnlen(cmd.Name, sizeof cmd.Name));
    copy_text(entry.caContent, name.c_str());
    copy_text(msg.Param4, name.c_str());

    ctx->stIo.pfnSendCtrl(&msg);
    schedule_write_run_log(ctx, &entry);
}

void get_send_des(const SCHEDULE_TASK_ST_ &task, char *out, size_t size) {
    if (!out || size == 0) return;
    char what[256], at[256], run[256];
    if (source_to_trans(kMarkedTask, what, sizeof what) < 0) what[0] = '\0';
    if (source_to_trans(kMarkedAt, at, sizeof at) < 0) at[0] = '\0';
    if (source_to_trans(kMarkedRun, run, sizeof run) < 0) run[0] = '\0';
    snprintf(out, size, "%s:%s,%s%s%s", what, task.name.c_str(), at, task.next_execute_time.c_str(), run);
    LOG_INFO("%s", out);
}

void schedule_get_users(const SCHEDULE_CTX_ST *ctx, const SCHEDULE_TASK_ST_ &task, NOTIFY_COMMON_MSG_ST *msg) {
    memset(msg, 0, sizeof *msg);
    char digits[64];
    size_t len = 0;
    bool collecting = false;
    for (char c : task.notify_user) {
        if (c >= '0' && c <= '9') {
            if (len < sizeof digits - 1) digits[len++] = c;
            collecting = true;
            continue;
        }
        // Every other character ends a number, an empty one too (it reads as 0).
        digits[len] = '\0';
        add_recipient(ctx, digits, msg);
        len = 0;
        collecting = false;
    }
    if (collecting) {
        digits[len] = '\0';
        add_recipient(ctx, digits, msg);
    }
}

int schedule_send_email(SCHEDULE_CTX_ST *ctx, const SCHEDULE_TASK_ST_ &task) {
    if (task.notify_email_en != 1) return 0;
    return send_reminder(ctx, task, MSG_SVC_EMAIL, &ctx->pEmailSock, true);
}

int schedule_send_sms(SCHEDULE_CTX_ST *ctx, const SCHEDULE_TASK_ST_ &task) {
    if (task.notify_msg_en != 1) return 0;
    return send_reminder(ctx, task, MSG_SVC_SMS, &ctx->pSmsSock, false);
}
