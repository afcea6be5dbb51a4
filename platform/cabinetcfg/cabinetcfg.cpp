/*
 * Keeps cabinet points, cabinet configurations and device status records in one process-wide store
 * and serves them through C functions. The cabinetcfg_ calls fill or empty the store, and the get_
 * calls read it. Points and configurations are handed out as pointers into the store, whereas
 * status records are copied into the caller's buffer. Arguments are checked before the store is
 * indexed.
 */
#include "cabinetcfg.h"

#include <string.h>

#include <mutex>
#include <vector>

namespace {

struct Cabinet {
    // The position fixes the conf id: the point at index i has id i + 1, so points may only be
    // appended.
    std::vector<PdcDataPoint> points;
    PdcConfig config;
};

struct Store {
    std::mutex lock;
    Cabinet cabinets[CABCFG_CABINETS];
    // An empty vector means that nothing is stored. Otherwise it holds exactly two records, which
    // lets get_pd_status copy a fixed length.
    std::vector<uint8_t> pd[CABCFG_PD_DEVICES];
    std::vector<uint8_t> hvdc[CABCFG_HVDC_DEVICES];
    Store() { reset(); }
    // Takes no lock itself: cabinetcfg_reset already holds the mutex, which is not recursive.
    void reset() {
        for (Cabinet &c : cabinets) {
            c.points.clear();
            memset(&c.config, 0, sizeof c.config);
        }
        for (auto &r : pd) r.clear();
        for (auto &r : hvdc) r.clear();
    }
};

Store &store() {
    static Store s;
    return s;
}

bool valid_cabinet(int cabinet) { return cabinet >= 0 && cabinet < CABCFG_CABINETS; }

// Stores the low byte first, so 0x0102 becomes 02 01. Writing bytes avoids a misaligned 16-bit
// access at the odd offsets.
void put_u16(uint8_t field[2], unsigned v) {
    field[0] = (uint8_t)v;
    field[1] = (uint8_t)(v >> 8);
}

}  // namespace

extern "C" {

int get_pdc_extra(const char *key, int cabinet) {
    if (!key || strcmp(key, "conf_id_max") != 0 || !valid_cabinet(cabinet)) return 0;
    std::lock_guard<std::mutex> g(store().lock);
    return (int)store().cabinets[cabinet].points.size();
}

int get_pdc_datap(const PdcDataPoint **point, int cabinet, int conf_id) {
    if (!point) return -1;
    *point = nullptr;
    if (!valid_cabinet(cabinet)) return -1;
    std::lock_guard<std::mutex> g(store().lock);
    const std::vector<PdcDataPoint> &pts = store().cabinets[cabinet].points;
    // Id 0 must be refused before the subtraction below. With two points stored, ids 1 and 2 reach
    // indexes 0 and 1, and 3 fails.
    if (conf_id < 1 || (size_t)conf_id > pts.size()) return -1;
    *point = &pts[(size_t)conf_id - 1];
    return 0;
}

const PdcConfig *get_pdc_config(int cabinet) {
    if (!valid_cabinet(cabinet)) return nullptr;
    return &store().cabinets[cabinet].config;
}

int get_pd_status(void *status, int dev, int sub) {
    (void)sub;
    if (!status || dev < 0 || dev >= CABCFG_PD_DEVICES) return -1;
    std::lock_guard<std::mutex> g(store().lock);
    const std::vector<uint8_t> &r = store().pd[dev];
    if (r.empty())
        memset(status, 0, 2 * CABCFG_PD_STATUS_SIZE);
    else
        memcpy(status, r.data(), 2 * CABCFG_PD_STATUS_SIZE);
    return 0;
}

int get_hvdc_status_judge(void *status, int dev_index, int unused) {
    (void)unused;
    if (!status || dev_index < 1 || dev_index > CABCFG_HVDC_DEVICES) return -1;
    std::lock_guard<std::mutex> g(store().lock);
    // Devices count from 1 here, so device 32 uses the last slot, 31.
    const std::vector<uint8_t> &r = store().hvdc[dev_index - 1];
    if (r.empty())
        memset(status, 0, CABCFG_HVDC_STATUS_SIZE);
    else
        memcpy(status, r.data(), CABCFG_HVDC_STATUS_SIZE);
    return 0;
}

int pd_dev_multiple_status_into_one(const uint8_t *group, int len) {
    if (!group) return 0;
    // Only the value 1 counts; 255 does not. A length of 0 or less skips the loop and gives 0.
    for (int i = 0; i < len; ++i)
        if (group[i] == 1) return 1;
    return 0;
}

void cabinetcfg_reset(void) {
    std::lock_guard<std::mutex> g(store().lock);
    store().reset();
}

int cabinetcfg_add_point(int cabinet, const PdcDataPoint *point) {
    if (!point || !valid_cabinet(cabinet)) return -1;
    std::lock_guard<std::mutex> g(store().lock);
    std::vector<PdcDataPoint> &pts = store().cabinets[cabinet].points;
    if (pts.size() >= CABCFG_POINTS) return -1;
    pts.push_back(*point);
    return 0;
}

int cabinetcfg_set_config(int cabinet, uint8_t link_status, uint16_t modules, const uint16_t *sub_switches) {
    if (!valid_cabinet(cabinet)) return -1;
    std::lock_guard<std::mutex> g(store().lock);
    PdcConfig &c = store().cabinets[cabinet].config;
    c.link_status = link_status;
    put_u16(c.module_count, modules);
    // Runs over all the module slots so that counts from an earlier call do not survive. With
    // modules = 2, slots 2 to 7 become 0, and sub_switches is read only at 0 and 1.
    for (unsigned m = 0; m < CABCFG_MODULES; ++m)
        put_u16(c.sub_switch_count[m], sub_switches && m < modules ? sub_switches[m] : 0);
    return 0;
}

int cabinetcfg_set_pd_status(int dev, const void *two_records) {
    if (!two_records || dev < 0 || dev >= CABCFG_PD_DEVICES) return -1;
    std::lock_guard<std::mutex> g(store().lock);
    const uint8_t *p = (const uint8_t *)two_records;
    store().pd[dev].assign(p, p + 2 * CABCFG_PD_STATUS_SIZE);
    return 0;
}

int cabinetcfg_set_hvdc_status(int dev_index, const void *record) {
    if (!record || dev_index < 1 || dev_index > CABCFG_HVDC_DEVICES) return -1;
    std::lock_guard<std::mutex> g(store().lock);
    const uint8_t *p = (const uint8_t *)record;
    store().hvdc[dev_index - 1].assign(p, p + CABCFG_HVDC_STATUS_SIZE);
    return 0;
}

}  // extern "C"
