/*
 * Loads a device's query description from the memory database together with its protocol plug-in,
 * then translates between the plug-in's records and plain byte buffers. Objects come only from
 * open, which gives null and a reason unless the description, the library and its four entry
 * points are all there. build and parse each rebuild the plug-in's query record through makeQuery,
 * and nothing is remembered between them. The caller must therefore pass parse the same query
 * index it gave build.
 */
#include "devmodel_parser.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <nlohmann/json.hpp>

#include "mdbif.h"
#include "qx_log.h"
#include "qx_path.h"

namespace {

int int_of(const nlohmann::json &obj, const char *key, int dflt) {
    auto it = obj.find(key);
    // Only integers count: "start": 1.5 or "start": "3" gives the default, just like a missing
    // key.
    if (it == obj.end() || !it->is_number_integer())
        return dflt;
    return it->get<int>();
}

std::string text_of(const nlohmann::json &obj, const char *key, const char *dflt) {
    auto it = obj.find(key);
    if (it == obj.end())
        return dflt;
    if (it->is_string())
        return it->get<std::string>();
    // A bare number is accepted as text, so "ratio": 0.1 and "ratio": "0.1" both give 0.1 as a
    // string.
    if (it->is_number())
        return it->dump();
    return dflt;
}

// A plug-in named by configuration may only be a file of the plug-in directory.
bool plugin_name_ok(const std::string &name) {
    return !name.empty() && name.size() < 128 && name.find('/') == std::string::npos && name != "." &&
           name != "..";
}

std::string plugin_dir() {
    const char *env = getenv(DEVPROTO_DIR_ENV);
    // An empty variable counts as unset; otherwise the path would start at the root directory.
    return env && *env ? std::string(env) : qx_path(DEVPROTO_DIR_DEFAULT);
}

}  // namespace

DevParser *DevParser::open(int devType, int devIndex, int protocol, std::string *why) {
    char key[64];
    snprintf(key, sizeof key, DEVPROTO_KEY_FMT, devType, devIndex);
    // len goes in as the buffer's capacity and comes back as the length of the text, which bounds
    // the parse below.
    std::vector<char> text(DEVPROTO_DESC_MAX);
    int len = (int)text.size();
    if (mdbif_get(key, text.data(), &len) != MDBIF_OK) {
        *why = std::string("no query description ") + key;
        return nullptr;
    }
    nlohmann::json desc = nlohmann::json::parse(text.begin(), text.begin() + len, nullptr, false);
    if (!desc.is_object() || !desc.contains("plugin") || !desc["plugin"].is_string()) {
        *why = std::string("unreadable query description ") + key;
        return nullptr;
    }
    std::string name = desc["plugin"].get<std::string>();
    if (!plugin_name_ok(name)) {
        *why = "plug-in name refused";
        return nullptr;
    }
    // With a slash in the path dlopen loads exactly this file; a bare name would be searched for
    // in the system's library directories.
    std::string path = plugin_dir() + "/" + name;
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a poll. RTLD_LOCAL
    // keeps the equally named entry points of different plug-ins apart.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *err = dlerror();
        *why = std::string("cannot load ") + path + ": " + (err ? err : "?");
        return nullptr;
    }
    DevParser *p = new DevParser;
    // The handle is stored first so that the delete on the failure path below also unloads the
    // library.
    p->handle_ = handle;
    p->sendQuery_ = reinterpret_cast<get_send_query_cmd_fn>(dlsym(handle, "get_send_query_cmd"));
    p->parseQuery_ = reinterpret_cast<get_parser_query_respond_fn>(dlsym(handle, "get_parser_query_respond"));
    p->sendControl_ = reinterpret_cast<get_send_control_cmd_fn>(dlsym(handle, "get_send_control_cmd"));
    p->parseControl_ = reinterpret_cast<get_parser_control_respond_fn>(dlsym(handle, "get_parser_control_respond"));
    // All four functions are required, even of a plug-in that never builds a control request, so
    // later calls need no null checks.
    if (!p->sendQuery_ || !p->parseQuery_ || !p->sendControl_ || !p->parseControl_) {
        *why = std::string("incomplete plug-in ") + path;
        delete p;
        return nullptr;
    }
    p->devType_ = devType;
    p->devIndex_ = devIndex;
    p->protocol_ = protocol;
    auto qs = desc.find("queries");
    // A description without a query list still gives a usable parser, with a query count of 0.
    if (qs != desc.end() && qs->is_array()) {
        for (const auto &qj : *qs) {
            // Skipped entries take no index: if the first of three entries is not an object, query
            // 0 is the second one.
            if (!qj.is_object())
                continue;
            Query q;
            q.cmd = int_of(qj, "cmd", 0);
            q.start = int_of(qj, "start", 0);
            q.count = int_of(qj, "count", 0);
            q.expect = int_of(qj, "expect", 0);
            // -1 stands for no unit in the description; build then uses the caller's default.
            q.unit = int_of(qj, "unit", -1);
            auto ps = qj.find("points");
            if (ps != qj.end() && ps->is_array()) {
                for (const auto &pj : *ps) {
                    if (!pj.is_object())
                        continue;
                    Point pt;
                    pt.id = int_of(pj, "id", 0);
                    pt.flag = int_of(pj, "flag", 0);
                    pt.reg = int_of(pj, "reg", 0);
                    pt.type = int_of(pj, "type", 0);
                    pt.order = int_of(pj, "order", 0);
                    pt.ratio = text_of(pj, "ratio", "1");
                    pt.param = text_of(pj, "param", "0,0");
                    q.points.push_back(pt);
                }
            }
            p->queries_.push_back(q);
        }
    }
    return p;
}

DevParser::~DevParser() {
    if (handle_)
        dlclose(handle_);
}

// The record points into *nodes, and the nodes point at texts held in queries_. Both must stay
// unchanged for as long as the plug-in uses *conf.
void DevParser::makeQuery(size_t qi, _THIRDLIB_QUERY_CONF *conf, std::vector<DATA_POINT_NODE> *nodes) {
    const Query &q = queries_[qi];
    memset(static_cast<void *>(conf), 0, sizeof *conf);
    conf->cmd = q.cmd;
    conf->start_reg = q.start;
    conf->reg_count = q.count;
    nodes->clear();
    // The vector gets its final size before any link is taken, because growing it later would move
    // the nodes and leave the next pointers dangling.
    nodes->resize(q.points.size());
    for (size_t i = 0; i < q.points.size(); i++) {
        DATA_POINT_NODE &n = (*nodes)[i];
        const Point &pt = q.points[i];
        n.next = i + 1 < q.points.size() ? &(*nodes)[i + 1] : nullptr;
        n.reg_addr = pt.reg;
        n.data_type = pt.type;
        n.byte_order = pt.order;
        n.data_id = pt.id;
        n.param_text = pt.param.c_str();
        n.ratio_text = pt.ratio.c_str();
        // This makes an array of three one-key objects, such as [{"p7": 50}, {"p8": 3}, ...], not
        // a single object.
        n.meta = nlohmann::json::array({{{"p7", devType_}}, {{"p8", devIndex_}}, {{"p11", protocol_}}});
        n.name_flag = pt.flag;
    }
    conf->point_list = nodes->empty() ? nullptr : nodes->data();
}

int DevParser::build(size_t qi, MODULE_ST *module, uint8_t unitDefault, uint8_t *buf, int size, int *expect) {
    // Whenever 0 is returned, buf and *expect are left as they were.
    if (qi >= queries_.size())
        return 0;
    _THIRDLIB_QUERY_CONF conf;
    std::vector<DATA_POINT_NODE> nodes;
    makeQuery(qi, &conf, &nodes);
    _DYNAMIC_DATA_INFO info;
    memset(&info, 0, sizeof info);
    // Unit 0 counts as given; only a negative one selects the default.
    info.unit_id = queries_[qi].unit >= 0 ? (uint8_t)queries_[qi].unit : unitDefault;
    info.module = module;
    int len = sendQuery_(&info, &conf);
    if (len <= 0)
        return 0;
    // The length reported by the plug-in is cut first to its own buffer, then to the caller's, so
    // the copy stays inside both. An overlong request is shortened, not refused.
    if (len > (int)sizeof info.send_buf)
        len = (int)sizeof info.send_buf;
    if (len > size)
        len = size;
    memcpy(buf, info.send_buf, (size_t)len);
    *expect = queries_[qi].expect;
    return len;
}

int DevParser::parse(size_t qi, MODULE_ST *module, const uint8_t *reply, int len,
                     std::vector<_TAV_COMM_DATA> *out) {
    if (qi >= queries_.size())
        return -1;
    _THIRDLIB_QUERY_CONF conf;
    std::vector<DATA_POINT_NODE> nodes;
    makeQuery(qi, &conf, &nodes);
    // At least one record: record 0 carries the module and the reply length.
    out->assign(nodes.empty() ? 1 : nodes.size(), _TAV_COMM_DATA());
    for (_TAV_COMM_DATA &r : *out)
        memset(static_cast<void *>(&r), 0, sizeof r);
    (*out)[0].module = module;
    (*out)[0].replyLen = len;
    // Working on a copy keeps the caller's reply intact whatever the plug-in does to the bytes.
    std::vector<unsigned char> copy(reply, reply + len);
    int rc = parseQuery_(out->data(), copy.empty() ? nullptr : copy.data(), 0, 0, &conf);
    // Without points, the single record served only to carry the module and length in, so it is
    // not handed out as a result.
    if (nodes.empty())
        out->clear();
    return rc;
}

// Unlike build, this takes no query index and leaves unit and module zero. A result of 0 means the
// plug-in made no request for this value.
int DevParser::buildControl(const uint8_t *value, uint8_t *buf, int size) {
    _DYNAMIC_DATA_INFO info;
    memset(&info, 0, sizeof info);
    int len = sendControl_(&info, value);
    if (len <= 0)
        return 0;
    if (len > (int)sizeof info.send_buf)
        len = (int)sizeof info.send_buf;
    if (len > size)
        len = size;
    memcpy(buf, info.send_buf, (size_t)len);
    return len;
}

// The plug-in gets no record here, only the length of the reply.
int DevParser::parseControl(int replyLen) { return parseControl_(nullptr, replyLen); }
