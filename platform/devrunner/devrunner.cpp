// Device host stand-in.
#include "TAV_DeviceMonitorAppLib.h"

#include <cjson/cJSON.h>
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "TAV_DeviceCommon.h"
#include "logsetup.h"
#include "qx_log.h"
#include "qx_path.h"
#include "watchdog.h"

// Volatile because a signal handler writes it. Nothing here sets it back to 1, so a later init
// does not undo a stop.
volatile int g_isRunning = 1;
int g_iProcessPID = 0;

namespace {

typedef TAV_DeviceCommon *(*CREATE_DEVICE_FN)(void);

// One loaded device. The object's code lives in the library behind pHandle, so the handle must
// stay open as long as pDevice exists. Copying a slot copies just the pointers; Impl::unload frees
// them, not the slot itself.
struct DEVICE_SLOT_ST {
    void *pHandle;
    TAV_DeviceCommon *pDevice;
    DEVICE_CONFIG_ST stConf;
    std::string strModule;
};

void on_stop_signal(int) { g_isRunning = 0; }

void install_stop_handler() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

const char *base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The first "-c" with an argument after it wins; a "-c" in last place is ignored and the default
// path is used.
std::string conf_path(int argc, char **argv) {
    for (int i = 1; argv && i + 1 < argc; ++i)
        if (strcmp(argv[i], "-c") == 0) return argv[i + 1];
    return qx_path(DEVRUNNER_CONF_PATH);
}

bool read_text(const std::string &path, std::string *out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[8192];
    size_t n;
    bool ok = true;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        if (out->size() + n > DEVRUNNER_CONF_MAX_BYTES) {
            ok = false;
            break;
        }
        out->append(buf, n);
    }
    if (ferror(f)) ok = false;
    fclose(f);
    return ok;
}

int get_int(const cJSON *obj, const char *key, int def) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!cJSON_IsNumber(v)) return def;
    // Clamped before the cast, because converting a double outside the range of int is undefined:
    // 1e12 becomes INT_MAX.
    double d = v->valuedouble;
    if (d > INT_MAX) return INT_MAX;
    if (d < INT_MIN) return INT_MIN;
    return (int)d;
}

// Copies text member `key` into a field of `size` bytes; false when it does not fit.
bool get_text(const cJSON *obj, const char *key, char *field, size_t size) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, key);
    // A missing member is accepted and leaves the field as fill_conf zeroed it. The size counts
    // the terminator, so a 16-byte field takes 15 characters.
    if (!v) return true;
    if (!cJSON_IsString(v) || strlen(v->valuestring) >= size) return false;
    memcpy(field, v->valuestring, strlen(v->valuestring) + 1);
    return true;
}

bool get_extern_json(const cJSON *obj, char *field, size_t size) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, "externJson");
    if (!v) return true;
    if (cJSON_IsString(v)) return get_text(obj, "externJson", field, size);
    if (!cJSON_IsObject(v) && !cJSON_IsArray(v)) return false;
    // cJSON allocates the printed text, so it goes back through cJSON_free even when it is too
    // long for the field.
    char *text = cJSON_PrintUnformatted(v);
    bool ok = text && strlen(text) < size;
    if (ok) memcpy(field, text, strlen(text) + 1);
    cJSON_free(text);
    return ok;
}

// The device's configuration record; false when a field is unusable.
bool fill_conf(const cJSON *item, DEVICE_CONFIG_ST *conf) {
    memset(conf, 0, sizeof *conf);
    // The default -1 makes a missing number fail the range check, which comes before the narrowing
    // casts: 70000 is refused instead of wrapping to 4464.
    int type = get_int(item, "devType", -1), index = get_int(item, "devIndex", -1);
    if (type < 0 || type > 0xFFFF || index < 0 || index > 0xFFFF) return false;
    conf->devType = (uint16_t)type;
    conf->devIndex = (uint16_t)index;
    conf->devId = get_int(item, "devId", 0);
    conf->enable = get_int(item, "enable", 1) ? 1 : 0;
    conf->addr = (uint16_t)get_int(item, "addr", 0);
    conf->comPort = (uint8_t)get_int(item, "comPort", 0);
    conf->protocol = get_int(item, "protocol", 0);
    conf->Overtime = get_int(item, "Overtime", 30);
    conf->DataSaveSpan = (uint8_t)get_int(item, "DataSaveSpan", 0);
    conf->pollIntervalMs = get_int(item, "pollIntervalMs", 1000);
    conf->tcpPort = (uint16_t)get_int(item, "tcpPort", 0);
    conf->commType = get_int(item, "commType", 0);
    conf->group = get_int(item, "group", 0);
    conf->conf_flag = get_int(item, "conf_flag", 0);
    return get_text(item, "name", conf->name, sizeof conf->name) && get_text(item, "IP", conf->IP, sizeof conf->IP) &&
           get_extern_json(item, conf->externJson, sizeof conf->externJson);
}

}  // namespace

struct TAV_DeviceMonitorAppLib::Impl {
    bool bReady = false;
    bool bLogInit = false;
    bool bWatchdogInit = false;
    std::vector<DEVICE_SLOT_ST> devices;

    // Each failure gives back what was opened so far and drops just this device; init goes on with
    // the next entry. From push_back on, unload is responsible for the object and the handle.
    bool load(const cJSON *item) {
        const cJSON *m = cJSON_GetObjectItemCaseSensitive(item, "module");
        if (!cJSON_IsString(m) || !*m->valuestring || strchr(m->valuestring, '/')) {
            LOG_ERROR("device left out: \"module\" must be a file name in %s", DEVRUNNER_MODULE_DIR);
            return false;
        }
        DEVICE_SLOT_ST slot;
        slot.strModule = m->valuestring;
        if (!fill_conf(item, &slot.stConf)) {
            LOG_ERROR("device of %s left out: unusable configuration", slot.strModule.c_str());
            return false;
        }
        std::string path = qx_path(DEVRUNNER_MODULE_DIR) + "/" + slot.strModule;
        // RTLD_NOW makes unresolved functions fail here, not in the middle of a run, and
        // RTLD_LOCAL keeps one module's symbols from serving another. Several devices may name the
        // same library: each dlopen adds a reference and each slot's dlclose drops one.
        slot.pHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!slot.pHandle) {
            LOG_ERROR("cannot load %s: %s", path.c_str(), dlerror());
            return false;
        }
        auto create = reinterpret_cast<CREATE_DEVICE_FN>(dlsym(slot.pHandle, "createDevice"));
        slot.pDevice = create ? create() : nullptr;
        if (!slot.pDevice) {
            LOG_ERROR("%s: %s", path.c_str(), create ? "createDevice returned no object" : "no createDevice");
            dlclose(slot.pHandle);
            return false;
        }
        // The result is only logged, so the device joins the list and is run whatever init
        // returned.
        int rc = slot.pDevice->init(&slot.stConf, 0);
        LOG_INFO("device %d.%d of %s created, init %d", slot.stConf.devType, slot.stConf.devIndex,
                 slot.strModule.c_str(), rc);
        devices.push_back(slot);
        return true;
    }

    // release and the destructor run code from the module, so dlclose must come last. Emptying the
    // list lets a second call find nothing left to free.
    void unload() {
        for (DEVICE_SLOT_ST &d : devices) {
            d.pDevice->release();
            delete d.pDevice;
            dlclose(d.pHandle);
        }
        devices.clear();
    }
};

TAV_DeviceMonitorAppLib::TAV_DeviceMonitorAppLib() : m_pImpl(new Impl) {}

TAV_DeviceMonitorAppLib::~TAV_DeviceMonitorAppLib() {
    // Logging ends after the devices are gone, so they can still log while being released.
    m_pImpl->unload();
    if (m_pImpl->bLogInit) log_fini();
    delete m_pImpl;
}

int TAV_DeviceMonitorAppLib::init(int argc, char **argv) {
    // Drops the devices of an earlier call, so a repeated init does not double them. bReady turns
    // true only at the end, so an early return leaves run answering DEVRUNNER_NOT_READY.
    m_pImpl->unload();
    m_pImpl->bReady = false;
    if (!m_pImpl->bLogInit && argc > 0 && argv && argv[0]) {
        log_init(base_name(argv[0]));
        m_pImpl->bLogInit = true;
    }
    install_stop_handler();
    // The host attaches to the watchdog table before any module starts, so that the
    // modules' loops can register and beat there.
    if (!m_pImpl->bWatchdogInit && argc > 0 && argv && argv[0])
        m_pImpl->bWatchdogInit = daemon_init(base_name(argv[0])) == 0;

    std::string path = conf_path(argc, argv), text;
    if (!read_text(path, &text)) {
        LOG_ERROR("cannot read the device configuration %s", path.c_str());
        return -1;
    }
    cJSON *root = cJSON_ParseWithLength(text.data(), text.size());
    // The lookup and cJSON_Delete both accept a null root, so one check covers a parse failure and
    // a "devices" that is no array. Without "devices" the loop makes no pass and init still
    // succeeds; run then returns DEVRUNNER_IDLE.
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(root, "devices");
    if (!root || (list && !cJSON_IsArray(list))) {
        LOG_ERROR("device configuration %s is not usable", path.c_str());
        cJSON_Delete(root);
        return -1;
    }
    g_iProcessPID = get_int(root, "processId", 0);
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, list) {
        // Counts loaded devices, not array entries, so entries left out do not use up the limit.
        if (m_pImpl->devices.size() >= DEVRUNNER_MAX_DEVICES) {
            LOG_ERROR("more than %d devices: the rest is left out", DEVRUNNER_MAX_DEVICES);
            break;
        }
        if (cJSON_IsObject(item)) m_pImpl->load(item);
    }
    cJSON_Delete(root);
    m_pImpl->bReady = true;
    LOG_INFO("device host %d: %zu devices", g_iProcessPID, m_pImpl->devices.size());
    return 0;
}

int TAV_DeviceMonitorAppLib::run() {
    if (!m_pImpl->bReady) return DEVRUNNER_NOT_READY;
    if (m_pImpl->devices.empty()) return DEVRUNNER_IDLE;
    // Devices run one after the other in configuration order, so a slow one delays the rest.
    // enable and pollIntervalMs are handed to the device in its record and not looked at here.
    for (DEVICE_SLOT_ST &d : m_pImpl->devices) d.pDevice->run();
    return 0;
}

size_t TAV_DeviceMonitorAppLib::deviceCount() const { return m_pImpl->devices.size(); }
