// Records of the schedule service: the notification pushed to the mail and SMS services,
// the user record and the in-memory task.
#ifndef QX_SCHEDULE_TYPES_H
#define QX_SCHEDULE_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>

// E-mail and SMS notification: 49822 bytes, no padding, zero wherever nothing is written.
#define NOTIFY_RECV_MAX 128
#define NOTIFY_ADDR_LEN 64
#define NOTIFY_TEXT_LEN 512
#define NOTIFY_MSG_KIND_REMIND 2

#pragma pack(push, 1)
typedef struct NOTIFY_COMMON_MSG_ST {
    int32_t iMsgKind;                              // NOTIFY_MSG_KIND_REMIND
    uint16_t usDevId;                              // e-mail: the task's device id; SMS: 0
    uint16_t usDevType;
    uint16_t usDevIndex;
    uint8_t rsv1[4];
    int32_t iTaskType;                             // the task's command id
    uint8_t rsv2[24708];
    char caText[NOTIFY_TEXT_LEN];                  // reminder text
    int32_t iRecvNum;                              // recipients, 0..128
    char caMail[NOTIFY_RECV_MAX][NOTIFY_ADDR_LEN];
    char caPhone[NOTIFY_RECV_MAX][NOTIFY_ADDR_LEN];
    char caName[NOTIFY_RECV_MAX][NOTIFY_ADDR_LEN];
    uint8_t rsv3[4];
} NOTIFY_COMMON_MSG_ST;
#pragma pack(pop)
static_assert(sizeof(NOTIFY_COMMON_MSG_ST) == 49822, "NOTIFY_COMMON_MSG_ST size");
static_assert(offsetof(NOTIFY_COMMON_MSG_ST, usDevId) == 4, "NOTIFY_COMMON_MSG_ST.usDevId");
static_assert(offsetof(NOTIFY_COMMON_MSG_ST, usDevType) == 6, "NOTIFY_COMMON_MSG_ST.usDevType");
static_assert(offsetof(NOTIFY_COMMON_MSG_ST, usDevIndex) == 8, "NOTIFY_COMMON_MSG_ST.usDevIndex");
static_assert(offsetof(NOTIFY_COMMON_MSG_ST, iTaskType) == 14, "NOTIFY_COMMON_MSG_ST.iTaskType");
static_assert(offsetof(NOTIFY_COMMON_MSG_ST, caText) == 24726, "NOTIFY_COMMON_MSG_ST.caText");
static_assert(offsetof(NOTIFY_COMMON_MSG_ST, iRecvNum) == 25238, "NOTIFY_COMMON_MSG_ST.iRecvNum");
static_assert(offsetof(NOTIFY_COMMON_MSG_ST, caMail) == 25242, "NOTIFY_COMMON_MSG_ST.caMail");
static_assert(offsetof(NOTIFY_COMMON_MSG_ST, caPhone) == 33434, "NOTIFY_COMMON_MSG_ST.caPhone");
static_assert(offsetof(NOTIFY_COMMON_MSG_ST, caName) == 41626, "NOTIFY_COMMON_MSG_ST.caName");

// A user as the reminders need it; 768 bytes from the platform's allocator.
typedef struct USER_INFO_ST {
    int32_t iUserId;
    char caUserName[64];  // "user_name"
    char caName[64];      // "name_f"
    char caPhone[64];     // "phone_f"
    char caVoice[64];     // "voice_f"
    char caMail[256];     // "mail_f"
    char rsv[252];
} USER_INFO_ST;
static_assert(sizeof(USER_INFO_ST) == 768, "USER_INFO_ST size");

// Kinds of recurrence (notify_time_type).
enum {
    SCHEDULE_EVERY_DAY = 1,
    SCHEDULE_EVERY_N_DAYS = 2,
    SCHEDULE_WEEKDAYS = 3,
    SCHEDULE_ONCE = 4
};

// Run state of one task, kept in the memory database under SCHEDULE_STATE_KEY_FMT with
// the task id: it outlives the service, so that neither a reload nor a restart sends an
// occurrence or its reminders twice. Times in seconds since the epoch, 0 = none.
#define SCHEDULE_STATE_KEY_FMT "schedule:task.%d"
typedef struct SCHEDULE_RUN_STATE_ST {
    int64_t llLastRun;     // the occurrence that ran last
    int64_t llLastRemind;  // the reminder time that went out last
} SCHEDULE_RUN_STATE_ST;
static_assert(sizeof(SCHEDULE_RUN_STATE_ST) == 16, "SCHEDULE_RUN_STATE_ST size");

// One row of c_schedule_task_v1 and its run state.
struct SCHEDULE_TASK_ST_ {
    int id = 0;
    std::string name;
    int dev_id = 0;
    int dev_type = 0;
    int dev_index = 0;
    int is_exist = 0;
    uint8_t notify_msg_en = 0;
    uint8_t notify_email_en = 0;
    std::string notify_user;
    std::string notify_start_time;
    uint8_t notify_time_type = 0;
    std::string notify_date;
    std::string notify_hour;
    uint8_t remind_time = 0;
    int task_type = 0;
    std::string task_param;
    std::string next_execute_time;
    time_t last_run = 0;     // the occurrence that ran last
    time_t last_remind = 0;  // the reminder time that went out last
    int next_rewrite_in = 0; // > 0: next_execute_time did not reach the table; passes until it is written again
    time_t expected_run = 0; // the occurrence the last pass saw ahead; 0 = none
    std::string dev_name;
};

#endif
