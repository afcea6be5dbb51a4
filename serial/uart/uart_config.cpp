// Port table from the port file, the port-parameter cache, the database rows of the
// ports and notice 213.
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "appsvc.h"
#include "cjsonx.h"
#include "qx_log.h"
#include "qx_path.h"
#include "service_start.h"
#include "uart.h"
#include "rowstore_uart.h"

extern "C" {
UART_ST g_stUART;
COM_PARAM_ST uart_param_t[UART_MAX_NUM];
// 0 is a valid descriptor, and elements beyond the initializer list would become 0, so the list
// has to grow with UART_MAX_NUM.
int uart_fd[UART_MAX_NUM] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int uart_config_reset_flag[UART_MAX_NUM];
Watchdog_st uart_watchdog[UART_MAX_NUM];
}

namespace {

std::mutex s_configLock;   // each read and write of a slot's parameters
std::mutex s_dbLock;       // the SQL read of one port
void *s_pCtrlSocket = nullptr;

// Used both to open the control socket and to poll it; the count of 1 passed in both calls must
// follow this list.
const int s_aiNoticeIds[] = {CTRL_CMD_UART_CONF};

constexpr int kHwVerRetries = 30;

bool slot_ok(int slot) { return slot >= 0 && slot < UART_MAX_NUM; }

// Asks once, then up to 30 more times a second apart, so a version that never turns positive
// delays the start by about 30 seconds but does not stop it.
void wait_hw_version() {
    int ver = 0;
    get_hw_ver(&ver, 0);
    for (int i = 0; ver <= 0 && i < kHwVerRetries; ++i) {
        sleep(1);
        get_hw_ver(&ver, 0);
    }
    LOG_INFO("HwVer %d, %d", ver, UART_HW_NUMBER);
    // The value has no further use.
}

// On failure `out` is untouched and there is nothing to free. The length is passed on, so embedded
// zero bytes do not cut the text short.
bool read_whole_file(const char *path, std::string *out) {
    gchar *text = nullptr;
    gsize len = 0;
    if (!g_file_get_contents(path, &text, &len, nullptr)) return false;
    out->assign(text, len);
    g_free(text);
    return true;
}

// The slot comes from the entry's id, not from its place in the list: id 3 fills com[2]. An id out
// of range is skipped, and a repeated id replaces the earlier entry completely.
void fill_slot_from_file(const cJSON *entry) {
    int id = cJSON_GetObjectInt(entry, "id", 0);
    if (id < 1 || id > UART_FILE_MAX_ID) return;
    int type_support = cJSON_GetObjectInt(entry, "typeSupport", 0);
    COM_PARAM_ST *p = &g_stUART.com[id - 1];
    memset(p, 0, sizeof *p);
    cJSON_GetObjectStringEx(entry, p->devName, "devName", "", sizeof p->devName);
    p->typeSupport = (uint8_t)type_support;
    // Any typeSupport other than 1 gives 0, so the file cannot produce a com_type that
    // uart_type_config refuses.
    p->com_type = type_support == 1 ? 1 : 0;
    p->uiCom = (uint8_t)id;
    p->is_en = 1;
    p->bandrate_index = UART_DEFAULT_BANDRATE_INDEX;
    p->stopbits = 1;
    p->databits = 8;
    p->evenbits = 0;
    p->interval = 0;
    p->is_pass = 0;
    LOG_DEBUG("id %d, devName %s, %d", id, p->devName, type_support);
}

}  // namespace

extern "C" {

const int uart_bandrate_arr[UART_SPEED_NUM] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// Microseconds, indexed by bandrate_index. uart_pause_us adds this to the port's interval: index 3
// with an interval of 20 ms pauses 20000 + 10000 = 30000.
const int uart_10char_time[UART_SPEED_NUM] = {80000, 40000, 20000, 10000, 5000, 2500, 1250, 630};
// The pace between single bytes of a long frame, and the per-character share of the first read
// wait.
const int uart_1char_time[UART_SPEED_NUM] = {24000, 12000, 2000, 1000, 500, 250, 125, 63};
// The least wait for a further chunk: at index 3, a request asking for 20000 still waits 80000.
const int uart_5char_time[UART_SPEED_NUM] = {600000, 280000, 140000, 80000, 40000, 4000, 2000, 1000};

// An index out of range falls back to the slowest speed, whose waits are the longest in each
// table.
int uart_timing_index(int bandrate_index) {
    return (bandrate_index >= 0 && bandrate_index < UART_SPEED_NUM) ? bandrate_index : 0;
}

int uart_bandrate_of(int bandrate_index) {
    return (bandrate_index >= 0 && bandrate_index < UART_SPEED_NUM) ? uart_bandrate_arr[bandrate_index] : 0;
}

int uart_read_com_config(const char *path) {
    LOG_INFO("%s", path);
    std::string text;
    cJSON *root = nullptr;
    if (read_whole_file(path, &text) && !text.empty()) root = cJSON_ParseWithLength(text.data(), text.size());
    if (!root) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    int rc = 0;
    unsigned int num = (unsigned int)cJSON_GetObjectInt(root, "comNum", 0);
    // A negative comNum becomes a huge unsigned value and is capped here as well.
    if (num >= UART_MAX_NUM) num = UART_MAX_NUM;
    g_stUART.comNum = num;
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(root, "comList");
    if (!list) {
        LOG_ERROR("failed!");
        g_stUART.comNum = 0;
        rc = -1;
    } else {
        for (unsigned int n = 0; n < num; ++n) {
            const cJSON *entry = cJSON_IsArray(list) ? cJSON_GetArrayItem(list, (int)n) : nullptr;
            // A list shorter than comNum, or one that is not an array, ends here. Slots already
            // filled keep their values, but the count drops to 0.
            if (!entry) {
                LOG_ERROR("failed!");
                g_stUART.comNum = 0;
                rc = -1;
                break;
            }
            fill_slot_from_file(entry);
        }
    }
    cJSON_Delete(root);
    return rc;
}

int uart_get_com_param(COM_PARAM_ST *param, int slot) {
    if (!param || !slot_ok(slot)) return -1;
    std::lock_guard<std::mutex> guard(s_configLock);
    return get_uart_com_param(param, slot);
}

int uart_set_com_param(const COM_PARAM_ST *param, int slot) {
    if (!param || !slot_ok(slot)) return -1;
    std::lock_guard<std::mutex> guard(s_configLock);
    // The table and the cache are written under one lock, so another caller of these functions
    // cannot come between the two.
    g_stUART.com[slot] = *param;
    return set_uart_com_param(param, slot);
}

int uart_config_set_reset_flag(int slot) {
    if (!slot_ok(slot)) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    // Raised by the thread that handles notices and read by the port's worker, hence the atomic
    // access.
    __atomic_store_n(&uart_config_reset_flag[slot], 1, __ATOMIC_SEQ_CST);
    return 0;
}

int uart_config_get_reset_flag(int slot) {
    return slot_ok(slot) ? __atomic_load_n(&uart_config_reset_flag[slot], __ATOMIC_SEQ_CST) : 0;
}

void uart_config_clear_reset_flag(int slot) {
    if (slot_ok(slot)) __atomic_store_n(&uart_config_reset_flag[slot], 0, __ATOMIC_SEQ_CST);
}

// Lays the database row over the cached record and asks for a restart only if something changed. A
// missing row or a failed query leaves new_param equal to the old one, so nothing happens.
int uart_init_com_param_by_index(int slot) {
    if (!slot_ok(slot)) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    COM_PARAM_ST old_param, new_param;
    memset(&old_param, 0, sizeof old_param);
    memset(&new_param, 0, sizeof new_param);
    uart_get_com_param(&old_param, slot);
    uart_get_com_param(&new_param, slot);
    {
        std::lock_guard<std::mutex> guard(s_dbLock);
        db_main_get_uart_param(&new_param, slot + 1);
    }
    // Capped before the comparison: otherwise a row above the limit would differ from the capped
    // cache each time and restart the port on every notice.
    if (new_param.interval > UART_INTERVAL_MAX_MS) new_param.interval = UART_INTERVAL_MAX_MS;
    if (memcmp(&old_param, &new_param, sizeof old_param) == 0) return 0;
    LOG_INFO("uart config reset com-%d", slot + 1);
    {
        std::lock_guard<std::mutex> guard(s_configLock);
        // The cache must be written before the flag is raised, because the worker that sees the
        // flag reloads its parameters from the cache.
        set_uart_com_param(&new_param, slot);
    }
    return uart_config_set_reset_flag(slot);
}

int uart_config_init(void) {
    std::string path = qx_path(UART_CONF_FILE);
    LOG_INFO("%d, %s", UART_HW_NUMBER, path.c_str());
    wait_hw_version();

    memset(&g_stUART, 0, sizeof g_stUART);
    uart_read_com_config(path.c_str());
    for (int slot = 0; slot < UART_MAX_NUM; ++slot) {
        // Slots without a port are written too, as zeroed records, so the cache holds no older
        // port there. Only real ports get a database row.
        COM_PARAM_ST param = g_stUART.com[slot];
        uart_set_com_param(&param, slot);
        if (param.uiCom != 0) db_main_set_uart_param(&param);
    }

    s_pCtrlSocket = svc_ctrl_open(s_aiNoticeIds, 1);
    if (!s_pCtrlSocket) {
        LOG_ERROR("failed! val is NULL");
        return UART_ERR_CTRL_SOCKET;
    }
    // Rows that already existed were not overwritten above, so their settings now take precedence
    // over the file's defaults.
    for (int slot = 0; slot < UART_MAX_NUM; ++slot)
        if (g_stUART.com[slot].uiCom != 0) uart_init_com_param_by_index(slot);
    return 0;
}

void *uart_config_ctrl_socket(void) { return s_pCtrlSocket; }

int uart_config_handle_notice(const CTRL_MSG_ST *msg) {
    if (!msg || msg->CtrlType != CTRL_TYPE_CONFIG || msg->CmdID != CTRL_CMD_UART_CONF) return 0;
    // DevIndex is 1-based, so UART_MAX_NUM itself is valid and means the last slot; 0 stands for
    // the first comNum slots.
    if (msg->DevIndex > UART_MAX_NUM) {
        LOG_ERROR("failed! ret = 0x%x", -1);
        return -1;
    }
    if (msg->DevIndex != 0) return uart_init_com_param_by_index(msg->DevIndex - 1);
    for (unsigned int slot = 0; slot < g_stUART.comNum && slot < UART_MAX_NUM; ++slot)
        uart_init_com_param_by_index((int)slot);
    return 0;
}

// Takes at most one notice per call, and uart_process calls it on every pass.
int uart_config_update_msg(void) {
    CTRL_MSG_ST msg;
    if (!svc_ctrl_poll(s_pCtrlSocket, s_aiNoticeIds, 1, SVC_CTRL_LOG_UART, &msg)) return 0;
    return uart_config_handle_notice(&msg);
}

}  // extern "C"
