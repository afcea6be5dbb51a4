// Database settings from "/home/root/config/db.conf": key=value lines (host, port, user,
// password, dbname, basepath; socket, the server's local socket, is the SQL back end's,
// which reads the same file). The file holds a password, so it is read only when it is
// a regular file of this user that nobody else may read; the password is never logged.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "appsvc.h"
#include "qx_log.h"
#include "qx_path.h"

namespace {

constexpr size_t kMaxConfBytes = 8192;
// A local socket's path with its NUL.
constexpr size_t kSocketPathSize = sizeof(sockaddr_un::sun_path);

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool copy_text(char *field, size_t width, const std::string &value) {
    if (value.size() >= width) return false;
    memset(field, 0, width);
    memcpy(field, value.data(), value.size());
    return true;
}

bool parse_port(const std::string &value, int32_t *port) {
    if (value.empty() || value.size() > 5) return false;
    char *end = nullptr;
    long v = strtol(value.c_str(), &end, 10);
    if (*end != '\0' || v < 1 || v > 65535) return false;
    *port = (int32_t)v;
    return true;
}

// Applies one key=value line to `rec`; false when the line is not a valid setting.
bool apply_setting(DB_INFO_ST *rec, const std::string &key, const std::string &value) {
    if (key == "host") return copy_text(rec->host, sizeof rec->host, value);
    if (key == "port") return parse_port(value, &rec->port);
    if (key == "user") return copy_text(rec->user, sizeof rec->user, value);
    if (key == "password") return copy_text(rec->password, sizeof rec->password, value);
    if (key == "dbname") return copy_text(rec->dbName, sizeof rec->dbName, value);
    if (key == "basepath") return copy_text(rec->basePath, sizeof rec->basePath, value);
    // Not part of the record: the SQL back end connects through it.
    if (key == "socket") return value.size() < kSocketPathSize;
    return false;
}

int read_private_file(const std::string &path, std::string *out) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            LOG_INFO("no database configuration %s, built-in settings kept", path.c_str());
        else
            LOG_ERROR("database configuration %s not opened: %s", path.c_str(), strerror(errno));
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        LOG_ERROR("database configuration %s ignored: it must be a file of this user that only its owner may read",
                  path.c_str());
        close(fd);
        return -1;
    }
    char buf[kMaxConfBytes];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n < 0) return -1;
    out->assign(buf, (size_t)n);
    memset(buf, 0, sizeof buf);
    return 0;
}

}  // namespace

extern "C" int app_conf_update_db_info(DB_INFO_ST *info) {
    if (!info) return -1;
    std::string path = qx_path(APPSVC_DB_CONF_PATH);
    std::string text;
    if (read_private_file(path, &text) != 0) return -1;

    DB_INFO_ST rec = *info;
    size_t pos = 0;
    int line_no = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = trim(text.substr(pos, nl - pos));
        pos = nl + 1;
        ++line_no;
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? line : trim(line.substr(0, eq));
        std::string value = eq == std::string::npos ? "" : trim(line.substr(eq + 1));
        if (eq == std::string::npos || !apply_setting(&rec, key, value))
            LOG_WARN("%s line %d: setting \"%s\" ignored", path.c_str(), line_no, key.c_str());
        std::fill(value.begin(), value.end(), '\0');
    }
    std::fill(text.begin(), text.end(), '\0');
    *info = rec;
    memset(&rec, 0, sizeof rec);
    LOG_INFO("database settings: host %s, port %d, user %s, database %s, base path %s, password %s", info->host,
             info->port, info->user, info->dbName, info->basePath, info->password[0] ? "set" : "empty");
    return 0;
}
