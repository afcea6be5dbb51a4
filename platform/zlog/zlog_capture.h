// Test hook of the logging library: records every line logged to a non-null category,
// whatever the rules say, so tests can read back exactly what the code logged.
#ifndef QX_ZLOG_CAPTURE_H
#define QX_ZLOG_CAPTURE_H

#include <string>
#include <vector>

#include "zlog.h"

struct zlog_record {
    std::string category;
    std::string module;
    std::string func;
    long line;
    int level;
    std::string msg;
};

ZLOG_API void zlog_capture_start();
ZLOG_API std::vector<zlog_record> zlog_capture_peek();
ZLOG_API std::vector<zlog_record> zlog_capture_stop();

#endif
