#include "testkit.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qxtest {

TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qx730-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() { remove_tree(path_); }

void make_dirs(const std::string &path) {
    std::string cur;
    std::stringstream ss(path);
    std::string part;
    if (!path.empty() && path[0] == '/') cur = "";
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        cur += "/" + part;
        mkdir(cur.c_str(), 0755);
    }
}

void write_file(const std::string &path, const std::string &content) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

void remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            while (struct dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                remove_tree(path + "/" + n);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

TestLog::TestLog(zlog_category_t **handle, const char *category) : handle_(handle) {
    std::string conf = dir_ / "log.conf";
    write_file(conf, "[formats]\nplain = \"%V %c %F:%U:%L %m%n\"\n[rules]\n*.* \"" + (dir_ / "all.log") +
                         "\"; plain\n");
    zlog_fini();
    if (zlog_init(conf.c_str()) != 0) throw std::runtime_error("zlog_init failed");
    if (handle_) *handle_ = zlog_get_category(category);
    zlog_capture_start();
}

TestLog::~TestLog() {
    zlog_capture_stop();
    if (handle_) *handle_ = nullptr;
    zlog_fini();
}

std::vector<std::string> TestLog::messages() const {
    std::vector<std::string> out;
    for (const auto &r : zlog_capture_peek()) out.push_back(r.msg);
    return out;
}

bool TestLog::has(int level, const std::string &msg) const {
    for (const auto &r : zlog_capture_peek())
        if (r.level == level && r.msg == msg) return true;
    return false;
}

ScopedEnv::ScopedEnv(const char *name, const std::string &value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace qxtest
