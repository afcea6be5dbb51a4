/*
 * Plays the host for a protocol plug-in under test: it loads the shared object, looks up its entry
 * points, and builds the queries and result records that tests pass to them. Load errors are
 * recorded as test failures and leave null function pointers, so a test must not call through
 * them. Results keeps a snapshot of its records to show which bytes a plug-in changed.
 */
#include "proto_testhost.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "devlayer.h"
#include "logsetup.h"
#include "mdbif.h"

namespace prototest {

template <typename Fn>
static Fn resolve(void *handle, const char *name) {
    void *sym = handle ? dlsym(handle, name) : nullptr;
    if (!sym)
        ADD_FAILURE() << "plug-in does not export " << name;
    return reinterpret_cast<Fn>(sym);
}

Plugin::Plugin(const char *path) {
    // RTLD_NOW binds every function at load, so one the host lacks fails here and not in the
    // middle of a test.
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
        return;
    }
    send_query = resolve<get_send_query_cmd_fn>(handle_, "get_send_query_cmd");
    parse_query = resolve<get_parser_query_respond_fn>(handle_, "get_parser_query_respond");
    send_control = resolve<get_send_control_cmd_fn>(handle_, "get_send_control_cmd");
    parse_control = resolve<get_parser_control_respond_fn>(handle_, "get_parser_control_respond");
    special_data = resolve<get_special_data_fn>(handle_, "get_special_data");
}

Plugin::~Plugin() {
    if (handle_)
        dlclose(handle_);
}

Query::Query(int cmd, int start_reg, int reg_count) {
    conf_.cmd = cmd;
    conf_.start_reg = start_reg;
    conf_.reg_count = reg_count;
}

// A deque keeps its elements in place as it grows at the end; a vector would move them and break
// the next pointers. The third call links nodes_[1] to nodes_[2].
DATA_POINT_NODE &Query::add(int data_id) {
    nodes_.emplace_back();
    DATA_POINT_NODE &node = nodes_.back();
    node.data_id = data_id;
    if (nodes_.size() == 1)
        conf_.point_list = &node;
    else
        nodes_[nodes_.size() - 2].next = &node;
    return node;
}

const char *Query::text(const std::string &s) {
    texts_.push_back(s);
    return texts_.back().c_str();
}

Results::Results(size_t n, MODULE_ST *module, int reply_len) : recs_(n) {
    for (_TAV_COMM_DATA &r : recs_) {
        memset(static_cast<void *>(&r), MARK, sizeof r);
        // The destructor frees this pointer, so it must be null and not marker bytes when no text
        // is stored.
        r.jsonText = nullptr;
    }
    if (n > 0) {
        recs_[0].module = module;
        recs_[0].replyLen = reply_len;
    }
    before_ = recs_;
}

Results::~Results() {
    for (_TAV_COMM_DATA &r : recs_)
        free(r.jsonText);
}

bool Results::untouched(size_t i) const { return untouched(i, 0, sizeof(_TAV_COMM_DATA)); }

// Compares raw bytes, so a plug-in that writes the marker value itself goes unnoticed.
bool Results::untouched(size_t i, size_t from, size_t to) const {
    const auto *now = reinterpret_cast<const unsigned char *>(&recs_[i]);
    const auto *was = reinterpret_cast<const unsigned char *>(&before_[i]);
    return memcmp(now + from, was + from, to - from) == 0;
}

std::vector<unsigned char> exact(std::initializer_list<unsigned char> bytes) {
    return std::vector<unsigned char>(bytes);
}

// The check value covers the body as passed in: 0x1234 would append 12 34 0D.
std::vector<unsigned char> close_btm_frame(std::vector<unsigned char> body) {
    const uint16_t crc = dev_crc_check16(body.data(), static_cast<int>(body.size()));
    body.push_back(static_cast<unsigned char>(crc >> 8));
    body.push_back(static_cast<unsigned char>(crc & 0xFF));
    body.push_back(0x0D);
    return body;
}

HostFixture::HostFixture(const char *plugin_path)
    : mdb_env_(MDBIF_DIR_ENV, mdb_dir_.path()), log_(&zlog_cat), plugin_(plugin_path) {}

// The assertion leaves only this function; the calling test goes on after a failure.
void HostFixture::set_debug(const char *key, int value) { ASSERT_EQ(mdbif_set_int(key, value), 0); }

}  // namespace prototest
