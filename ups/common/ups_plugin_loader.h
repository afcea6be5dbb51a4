// Test side of the plug-in interface: loads a built UPS plug-in with dlopen the way the
// polling host does and binds the eleven exports. Header-only, for GoogleTest programs;
// never compiled into a plug-in.
#ifndef UPS_PLUGIN_LOADER_H
#define UPS_PLUGIN_LOADER_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>

#include <string>
#include <vector>

#include "ups_data.h"

namespace upstest {

struct PluginApi {
    void *handle = nullptr;
    int (*version)() = nullptr;
    int (*category)() = nullptr;
    int (*category_des)(char *, int, int) = nullptr;
    int (*identity)() = nullptr;
    int (*identity_des)(char *, int, int) = nullptr;
    int (*next_index)(int) = nullptr;
    int (*span_ms)(int) = nullptr;
    int (*poll_cmd)(int, uint8_t *, int, const uint8_t *) = nullptr;
    int (*expect_len)(int) = nullptr;
    int (*parse)(int, const uint8_t *, int, UPS_DATA_ST *) = nullptr;
    int (*ctrl_cmd)(int, int, int, char *, int, int) = nullptr;

    // A plug-in keeps its state per loaded copy. With fresh set, a private copy of the file
    // is loaded, so the state starts as it does after the host loads the plug-in.
    explicit PluginApi(const char *path, bool fresh = false) {
        std::string load_path = path;
        if (fresh) load_path = private_copy(path);
        handle = load_path.empty() ? nullptr : dlopen(load_path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (fresh && !load_path.empty()) unlink(load_path.c_str());
        if (!handle) {
            const char *why = load_path.empty() ? "cannot copy the plug-in" : dlerror();
            ADD_FAILURE() << path << ": " << (why ? why : "not loaded");
            return;
        }
        bind(version, "ups_get_protocol_version");
        bind(category, "ups_get_protocol_category");
        bind(category_des, "ups_get_category_des");
        bind(identity, "ups_get_protocol_identity");
        bind(identity_des, "ups_get_protocol_identity_des");
        bind(next_index, "ups_get_next_poll_index");
        bind(span_ms, "ups_get_span_to_next_cmd_ms");
        bind(poll_cmd, "ups_get_poll_cmd");
        bind(expect_len, "ups_get_expect_recv_len");
        bind(parse, "ups_parse_recv");
        bind(ctrl_cmd, "ups_get_ctrl_cmd");
    }
    ~PluginApi() {
        if (handle) dlclose(handle);
    }
    PluginApi(const PluginApi &) = delete;
    PluginApi &operator=(const PluginApi &) = delete;

    template <typename F>
    void bind(F &f, const char *name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        if (!f) ADD_FAILURE() << "missing export " << name;
    }

    static std::string private_copy(const char *path) {
        char name[] = "/tmp/ups_plugin_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) return std::string();
        close(fd);
        std::ifstream in(path, std::ios::binary);
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        if (!in || !out) {
            unlink(name);
            return std::string();
        }
        return name;
    }

    bool loaded() const { return handle && parse; }

    // The reply goes over in an exactly-sized heap copy, so that a read past its end is
    // caught by the address sanitizer.
    int parse_exact(int idx, const std::vector<uint8_t> &reply, UPS_DATA_ST *rec) const {
        if (reply.empty()) return parse(idx, nullptr, 0, rec);
        uint8_t *exact = new uint8_t[reply.size()];
        memcpy(exact, reply.data(), reply.size());
        int rc = parse(idx, exact, static_cast<int>(reply.size()), rec);
        delete[] exact;
        return rc;
    }

    // The request of step idx as text ("" when there is none).
    std::string request(int idx, const uint8_t *manager = nullptr, int size = 64) const {
        std::vector<uint8_t> buf(static_cast<size_t>(size));
        int n = poll_cmd(idx, buf.data(), size, manager);
        if (n <= 0) return std::string();
        return std::string(buf.begin(), buf.begin() + n);
    }

    // Text written by a description getter, or "<untouched>" when it wrote nothing.
    static std::string text_of(int (*f)(char *, int, int), int lang, int size = 64) {
        std::vector<char> buf(static_cast<size_t>(size), '\x7f');
        int n = f(buf.data(), size, lang);
        if (buf[0] == '\x7f') return "<untouched>";
        return std::string(buf.data()) + "/" + std::to_string(n);
    }
};

// A record of recognisable bytes, so that any write shows.
inline UPS_DATA_ST sentinel_record(uint8_t fill = 0x5A) {
    UPS_DATA_ST rec;
    memset(&rec, fill, sizeof rec);
    return rec;
}

inline bool record_unchanged(const UPS_DATA_ST &a, const UPS_DATA_ST &b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace upstest

#endif
