/*
 * Reads a key=value settings file into the caller's DB_INFO_ST and optional socket buffer.
 * dbconf_read opens and checks the file, then hands each line's trimmed key and value to apply,
 * which picks the field and converts the text through set_text or parse_port. Values collect in
 * copies that reach the caller only once the whole file is accepted.
 */
#include "dbconf.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qx_log.h"

namespace {

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// `size` includes the terminating zero, so a 16-byte field takes at most 15 bytes. A value that
// does not fit leaves the field untouched.
bool set_text(char *field, size_t size, const std::string &value) {
    if (value.size() >= size) return false;
    memset(field, 0, size);
    memcpy(field, value.data(), value.size());
    return true;
}

bool parse_port(const std::string &value, int32_t *port) {
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it, so a stale error would reject a good
    // port.
    errno = 0;
    long v = strtol(value.c_str(), &end, 10);
    // `*end` catches trailing text, as in "3306x"; an empty value needs its own test because there
    // *end is already zero.
    if (value.empty() || errno || *end || v < 1 || v > 65535) return false;
    *port = (int32_t)v;
    return true;
}

// Applies one key; false when the value does not fit or is not valid. The value is
// never logged: it may be the password.
bool apply(const std::string &key, const std::string &value, DB_INFO_ST *info, char *socket, size_t socket_size,
           const char *path, int line) {
    if (key == "host") return set_text(info->host, sizeof info->host, value);
    if (key == "port") return parse_port(value, &info->port);
    if (key == "user") return set_text(info->user, sizeof info->user, value);
    if (key == "password") return set_text(info->password, sizeof info->password, value);
    if (key == "dbname") return set_text(info->dbName, sizeof info->dbName, value);
    if (key == "basepath") return set_text(info->basePath, sizeof info->basePath, value);
    // Without a socket buffer the key is accepted and its value dropped.
    if (key == "socket") return !socket || set_text(socket, socket_size, value);
    LOG_WARN("%s:%d: unknown key %s ignored", path, line, key.c_str());
    return true;
}

}  // namespace

extern "C" int dbconf_read(const char *path, DB_INFO_ST *info, char *socket, size_t socket_size) {
    if (!path || !info) return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return 1;
        LOG_ERROR("database settings %s: %s", path, strerror(errno));
        return -1;
    }
    struct stat st;
    // Checked on the open descriptor, so the file examined is the one read even if the path is
    // replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        LOG_ERROR("database settings %s is not a regular file, refused", path);
        close(fd);
        return -1;
    }
    // Mode 0640 leaves 0040 under this mask and is refused; 0600 passes.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_uid != geteuid()) {
        LOG_ERROR("database settings %s may be read by others than its owner (mode %03o), refused", path,
                  (unsigned)(st.st_mode & 0777));
        close(fd);
        return -1;
    }
    FILE *fp = fdopen(fd, "r");
    if (!fp) {
        close(fd);
        return -1;
    }
    // Parse into copies so that a bad file changes nothing.
    DB_INFO_ST work = *info;
    if (socket_size == 0) socket = nullptr;
    // Starts from the caller's bytes, so a file without a socket key keeps the current value.
    std::vector<char> sock_buf(socket ? socket_size : 1, '\0');
    if (socket) memcpy(sock_buf.data(), socket, socket_size);
    char *line = nullptr;
    size_t cap = 0;
    int number = 0, rc = 0;
    while (getline(&line, &cap, fp) >= 0) {
        ++number;
        std::string text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        size_t eq = text.find('=');
        // Splits at the first '=': "password=a=b" gives "a=b". A line without '=' or starting with
        // it gets an empty key and ends the read.
        std::string key = eq == std::string::npos ? "" : trim(text.substr(0, eq));
        if (key.empty()) {
            LOG_ERROR("%s:%d: not a key=value line", path, number);
            rc = -1;
            break;
        }
        // A repeated key overwrites the earlier value.
        if (!apply(key, trim(text.substr(eq + 1)), &work, socket ? sock_buf.data() : nullptr, sock_buf.size(), path,
                   number)) {
            LOG_ERROR("%s:%d: value of %s is too long or not valid", path, number, key.c_str());
            rc = -1;
            break;
        }
    }
    if (line) {
        // The buffer held the password: clear it before it goes back to the heap.
        explicit_bzero(line, cap);
        free(line);
    }
    fclose(fp);
    if (rc == 0) {
        *info = work;
        if (socket) memcpy(socket, sock_buf.data(), socket_size);
    }
    // This copy may hold the password too, so it is cleared on success and failure alike.
    explicit_bzero(&work, sizeof work);
    return rc;
}
