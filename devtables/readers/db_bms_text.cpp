// Texts of the BMS work-status and battery-status codes.
#include "devtables.h"

namespace {
const char s_caUnknown[] = "未知";
const char *const s_pcaWorkStatus[] = {"电池巡检", "电池维护", "内阻检测"};  // codes 1 to 3
const char *const s_pcaBattStatus[] = {"离线", "充电", "放电"};              // codes 1 to 3

const char *status_text(const char *const *texts, int code) {
    return code >= 1 && code <= 3 ? texts[code - 1] : s_caUnknown;
}
}  // namespace

DT_API const char *db_bms_get_workstatus(int code) { return status_text(s_pcaWorkStatus, code); }

DT_API const char *db_bms_get_battstatus(int code) { return status_text(s_pcaBattStatus, code); }
