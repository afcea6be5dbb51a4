// Parser of the device base class: a protocol plug-in and the device's query description.
//
// Description (memory-database text under "devproto:<type>.<index>", JSON):
//   {"plugin": "libproto_x.so",
//    "queries": [{"cmd": 17, "start": 0, "count": 0, "expect": 14, "unit": 1,
//                 "points": [{"id": 30001, "flag": 1, "ratio": "0.1", "param": "0,0",
//                             "reg": 0, "type": 0, "order": 0}]}]}
// "plugin" is a file name (no directory) in $QX730_PROTO_DIR, default
// qx_path("/home/root/lib"). Every key but "plugin" may be left out (0, no points, factor
// text "1", parameter text "0,0").
#ifndef QX_DEVMODEL_PARSER_H
#define QX_DEVMODEL_PARSER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "proto_plugin.h"

#define DEVPROTO_KEY_FMT "devproto:%d.%d"
#define DEVPROTO_DIR_ENV "QX730_PROTO_DIR"
#define DEVPROTO_DIR_DEFAULT "/home/root/lib"
#define DEVPROTO_DESC_MAX 65536

class DevParser {
public:
    // Loads the description and the plug-in of a device; null (with the reason in *why)
    // when either is missing or unusable.
    static DevParser *open(int devType, int devIndex, int protocol, std::string *why);
    ~DevParser();
    DevParser(const DevParser &) = delete;
    DevParser &operator=(const DevParser &) = delete;

    size_t queryCount() const { return queries_.size(); }
    // Builds the request of query qi into buf (size bytes); returns its length (0 = none)
    // and the expected reply length of the description.
    int build(size_t qi, MODULE_ST *module, uint8_t unitDefault, uint8_t *buf, int size, int *expect);
    // Decodes a reply of len bytes (read from an exactly sized copy) into one record per
    // point of query qi; returns the plug-in's result. Records the plug-in left without a
    // value have kind 0.
    int parse(size_t qi, MODULE_ST *module, const uint8_t *reply, int len, std::vector<_TAV_COMM_DATA> *out);
    int buildControl(const uint8_t *value, uint8_t *buf, int size);
    int parseControl(int replyLen);

private:
    struct Point {
        int id = 0, flag = 0, reg = 0, type = 0, order = 0;
        std::string ratio = "1", param = "0,0";
    };
    struct Query {
        int cmd = 0, start = 0, count = 0, expect = 0, unit = -1;
        std::vector<Point> points;
    };
    DevParser() = default;
    // The query record with its node list; nodes live in *nodes.
    void makeQuery(size_t qi, _THIRDLIB_QUERY_CONF *conf, std::vector<DATA_POINT_NODE> *nodes);

    void *handle_ = nullptr;
    get_send_query_cmd_fn sendQuery_ = nullptr;
    get_parser_query_respond_fn parseQuery_ = nullptr;
    get_send_control_cmd_fn sendControl_ = nullptr;
    get_parser_control_respond_fn parseControl_ = nullptr;
    std::vector<Query> queries_;
    int devType_ = 0, devIndex_ = 0, protocol_ = 0;
};

#endif
