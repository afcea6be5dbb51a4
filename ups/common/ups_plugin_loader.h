// Test side of the plug-in interface: loads a built UPS plug-in with dlopen the way the
// polling host does and binds the eleven exports; hands replies over in exactly-sized heap
// buffers; sentinel records and checks of exactly which record words a parse wrote.
// Header-only, for GoogleTest programs of every UPS plug-in; never compiled into a plug-in.
// Family test kits build on it and keep only what is their family's own.
#ifndef UPS_PLUGIN_LOADER_H
#define UPS_PLUGIN_LOADER_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>

#include <string>
#include <type_traits>
#include <vector>

#include "ups_data.h"

namespace upstest {

typedef int (*ParseFn)(int, const uint8_t *, int, UPS_DATA_ST *);

// The reply goes over in an exactly-sized heap copy, so that a read past its end is caught
// by the address sanitizer (an empty reply as a null pointer). `parse` is the plug-in's
// export or anything called the same way.
template <typename Parse>
int parse_exact(const Parse &parse, int idx, const std::vector<uint8_t> &reply, UPS_DATA_ST *rec) {
    if constexpr (std::is_pointer_v<Parse>) {
        if (!parse) {
            ADD_FAILURE() << "plug-in not loaded";
            return -100;
        }
    }
    if (reply.empty()) return parse(idx, nullptr, 0, rec);
    uint8_t *exact = new uint8_t[reply.size()];
    memcpy(exact, reply.data(), reply.size());
    int rc = parse(idx, exact, static_cast<int>(reply.size()), rec);
    delete[] exact;
    return rc;
}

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
    ParseFn parse = nullptr;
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

    int parse_exact(int idx, const std::vector<uint8_t> &reply, UPS_DATA_ST *rec) const {
        return upstest::parse_exact(parse, idx, reply, rec);
    }

    // The request of step idx as text ("" when there is none).
    std::string request(int idx, const uint8_t *manager = nullptr, int size = 64) const {
        std::vector<uint8_t> buf(static_cast<size_t>(size));
        int n = poll_cmd(idx, buf.data(), size, manager);
        if (n <= 0) return std::string();
        return std::string(buf.begin(), buf.begin() + n);
    }

    // Text written by a description getter and its result, or "<untouched>" when it wrote
    // nothing (with the result as well when `with_result` is set).
    static std::string text_of(int (*f)(char *, int, int), int lang, int size = 64, bool with_result = false) {
        std::vector<char> buf(static_cast<size_t>(size), '\x7f');
        int n = f(buf.data(), size, lang);
        if (buf[0] == '\x7f') return with_result ? "<untouched>/" + std::to_string(n) : "<untouched>";
        return std::string(buf.data()) + "/" + std::to_string(n);
    }
};

#ifdef UPS_PLUGIN_PATH
// The plug-in under test (UPS_PLUGIN_PATH, set by the build), loaded once per process.
inline PluginApi &plugin() {
    static PluginApi p(UPS_PLUGIN_PATH);
    return p;
}
#endif

// What the getters of a plug-in answer: category and identity numbers and their texts.
struct Getters {
    int category;
    std::string vendor_cn;
    std::string vendor_en;
    int identity;
    std::string model_cn;
    std::string model_en;
};

// Version 1, the numbers, the texts in both languages with their lengths, and nothing
// written (result 0) for a language that does not exist.
inline void expect_getters(const PluginApi &p, const Getters &g) {
    ASSERT_TRUE(p.loaded());
    EXPECT_EQ(p.version(), 1);
    EXPECT_EQ(p.category(), g.category);
    EXPECT_EQ(p.identity(), g.identity);
    auto with_len = [](const std::string &t) { return t + "/" + std::to_string(t.size()); };
    EXPECT_EQ(PluginApi::text_of(p.category_des, 1), with_len(g.vendor_cn));
    EXPECT_EQ(PluginApi::text_of(p.category_des, 2), with_len(g.vendor_en));
    EXPECT_EQ(PluginApi::text_of(p.identity_des, 1), with_len(g.model_cn));
    EXPECT_EQ(PluginApi::text_of(p.identity_des, 2), with_len(g.model_en));
    for (int lang : {-1, 0, 3}) {
        EXPECT_EQ(PluginApi::text_of(p.category_des, lang, 64, true), "<untouched>/0") << "language " << lang;
        EXPECT_EQ(PluginApi::text_of(p.identity_des, lang, 64, true), "<untouched>/0") << "language " << lang;
    }
}

// The byte of a sentinel record and the word it makes.
const uint8_t kSentinelByte = 0x5A;
const int32_t kSentinelWord = 0x5A5A5A5A;

// One control request and what it must give: the length returned and, when positive,
// the command text in a 32-byte buffer.
struct CtrlCase {
    int type, p1, p2;
    int result;
    std::string text;
};

inline void check_ctrl_cases(const PluginApi &p, const std::vector<CtrlCase> &cases) {
    for (const CtrlCase &c : cases) {
        std::vector<char> buf(32, '\0');
        int n = p.ctrl_cmd(c.type, c.p1, c.p2, buf.data(), 32, 0);
        EXPECT_EQ(n, c.result) << c.type << "," << c.p1 << "," << c.p2;
        if (n > 0) {
            EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), c.text) << c.type;
        }
    }
}

// A record of recognisable bytes, so that any write shows.
inline UPS_DATA_ST sentinel_record(uint8_t fill = kSentinelByte) {
    UPS_DATA_ST rec;
    memset(&rec, fill, sizeof rec);
    return rec;
}

inline bool record_unchanged(const UPS_DATA_ST &a, const UPS_DATA_ST &b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

// Byte offset of a record field.
#define UPS_REC_OFF(field) static_cast<size_t>(offsetof(UPS_DATA_ST, field))

static_assert(sizeof(UPS_DATA_ST) % 4 == 0, "record compared word by word");

inline int32_t word_at(const UPS_DATA_ST &rec, size_t off) {
    int32_t v;
    memcpy(&v, reinterpret_cast<const uint8_t *>(&rec) + off, sizeof v);
    return v;
}
inline void set_word(UPS_DATA_ST &rec, size_t off, int32_t v) {
    memcpy(reinterpret_cast<uint8_t *>(&rec) + off, &v, sizeof v);
}

// Byte offsets of the words in which two records differ, as "offset,offset,..." (empty
// when equal).
inline std::string record_diff(const UPS_DATA_ST &a, const UPS_DATA_ST &b) {
    std::string out;
    for (size_t off = 0; off < sizeof a; off += 4)
        if (word_at(a, off) != word_at(b, off)) out += (out.empty() ? "" : ",") + std::to_string(off);
    return out;
}

// Copies the words at `offsets` of `from` into `to`, so that a comparison then checks all
// other bytes.
inline void take_words(UPS_DATA_ST *to, const UPS_DATA_ST &from, const std::vector<size_t> &offsets) {
    for (size_t off : offsets) set_word(*to, off, word_at(from, off));
}

struct Write {
    size_t off;
    int32_t value;
};
struct Text {
    size_t off;
    std::string text;
};

// The record after a parse equals `before` with exactly these words and texts (each
// text with its terminating NUL) written; any other changed word is reported.
inline void expect_writes(const UPS_DATA_ST &before, const UPS_DATA_ST &after, const std::vector<Write> &writes,
                          const std::vector<Text> &texts = {}, const std::string &what = "") {
    UPS_DATA_ST expect = before;
    for (const Write &w : writes) set_word(expect, w.off, w.value);
    for (const Text &t : texts) memcpy(reinterpret_cast<uint8_t *>(&expect) + t.off, t.text.c_str(), t.text.size() + 1);
    for (size_t off = 0; off < sizeof(UPS_DATA_ST); off += 4) {
        if (word_at(after, off) != word_at(expect, off))
            ADD_FAILURE() << what << ": word at offset " << off << " is " << word_at(after, off) << ", expected "
                          << word_at(expect, off);
    }
}

}  // namespace upstest

#endif
