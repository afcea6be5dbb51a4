// The device layer as the protocol plug-in tests play it: loads a built plug-in with
// dlopen, builds queries with their data-point lists, provides result records whose
// untouched bytes can be checked, and a private memory database for the debug keys.
// The test program links the functions a plug-in binds from its host (device layer
// stand-in, base library, log set-up).
#ifndef QX_PROTO_TESTHOST_H
#define QX_PROTO_TESTHOST_H

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "proto_plugin.h"
#include "testkit.h"

namespace prototest {

// A loaded plug-in and its five exports.
class Plugin {
public:
    explicit Plugin(const char *path);
    ~Plugin();
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    get_send_query_cmd_fn send_query = nullptr;
    get_parser_query_respond_fn parse_query = nullptr;
    get_send_control_cmd_fn send_control = nullptr;
    get_parser_control_respond_fn parse_control = nullptr;
    get_special_data_fn special_data = nullptr;

private:
    void *handle_ = nullptr;
};

// A query and its list of data points; nodes and texts stay where they are while the
// query lives.
class Query {
public:
    explicit Query(int cmd, int start_reg = 0, int reg_count = 0);
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;
    // Appends a node with its data id; the other fields are zero until the test sets them.
    DATA_POINT_NODE &add(int data_id);
    // A zero-terminated text that lives as long as the query.
    const char *text(const std::string &s);
    _THIRDLIB_QUERY_CONF *conf() { return &conf_; }
    size_t size() const { return nodes_.size(); }

private:
    _THIRDLIB_QUERY_CONF conf_{};
    std::deque<DATA_POINT_NODE> nodes_;
    std::deque<std::string> texts_;
};

// n result records as the device layer hands them over: every byte set to a marker except
// jsonText (null), and record 0's module and reply length. Frees the JSON texts a plug-in
// stored.
class Results {
public:
    static constexpr unsigned char MARK = 0x5A;
    Results(size_t n, MODULE_ST *module, int reply_len);
    ~Results();
    _TAV_COMM_DATA *data() { return recs_.data(); }
    _TAV_COMM_DATA &operator[](size_t i) { return recs_[i]; }
    // True when record i is exactly as it was handed over.
    bool untouched(size_t i) const;
    // True when bytes [from, to) of record i are as they were handed over.
    bool untouched(size_t i, size_t from, size_t to) const;

private:
    std::vector<_TAV_COMM_DATA> recs_;
    std::vector<_TAV_COMM_DATA> before_;
};

// A reply in a heap buffer of exactly its length, so a read past it is caught.
std::vector<unsigned char> exact(std::initializer_list<unsigned char> bytes);

// Appends the check value of the 0x7E frames (device layer's, high byte first) and 0x0D.
std::vector<unsigned char> close_btm_frame(std::vector<unsigned char> body);

// Base fixture: private memory database, captured log, the loaded plug-in.
class HostFixture : public ::testing::Test {
protected:
    explicit HostFixture(const char *plugin_path);
    void set_debug(const char *key, int value);

    qxtest::TempDir mdb_dir_;
    qxtest::ScopedEnv mdb_env_;
    qxtest::TestLog log_;
    Plugin plugin_;
};

}  // namespace prototest

#endif
