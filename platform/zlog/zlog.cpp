// Logging library with the zlog C interface (see zlog.h for the configuration subset).
//
// Invariants:
//  - g_conf is non-null exactly while the library is initialised.
//  - Category objects live from their first lookup until zlog_fini(); reloads never free them,
//    so handles held by other libraries stay valid. Rules are matched by name at log time.
//  - g_lock is held shared by every log call and exclusively by init, reload and fini.
#include "zlog.h"
#include "zlog_capture.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <vector>

struct zlog_category_s {
    std::string name;
};

namespace {

// One element of a parsed pattern. "%-5V" becomes conv 'V', left true, width 5; width 0 means no
// padding.
struct Piece {
    char conv;          // 0 = literal text, else the conversion letter ('M' = %ms, 'u' = %us)
    std::string text;   // literal text, or the strftime pattern of %d
    bool left;          // '-' flag
    int width;
};

struct Format {
    std::vector<Piece> pieces;
};

enum class Output { Stdout, Stderr, File };

struct Rule {
    std::string category;   // "*" = every category
    char modifier;          // ' ' = at least, '=' = exactly, '!' = all but
    int level;              // -1 = every level
    Output output;
    std::string path;
    // -1 for a file until the first message that the rule takes; for stdout and stderr it is the
    // process's own descriptor, which this library must not close.
    int fd;
    // Shared because several rules can name one format, and because the name table in load_config
    // is gone once loading ends.
    std::shared_ptr<Format> format;
};

struct Config {
    std::vector<Rule> rules;
    std::mutex open_lock;   // guards the lazy open of file outputs
    // Runs when reload or fini drops the configuration under the exclusive g_lock, so no log call
    // can still be writing to these descriptors.
    ~Config() {
        for (auto &r : rules)
            if (r.fd >= 0 && r.output == Output::File) close(r.fd);
    }
};

std::shared_mutex g_lock;
std::unique_ptr<Config> g_conf;
std::string g_conf_path;
std::map<std::string, std::unique_ptr<zlog_category_s>> g_categories;

// Guards g_captured separately from g_lock: log calls hold g_lock only shared, so two threads may
// append a record at the same moment.
std::mutex g_capture_lock;
// Atomic so that zlog() can test it without taking g_capture_lock on each message while no capture
// runs.
std::atomic<bool> g_capturing{false};
std::vector<zlog_record> g_captured;

const char *kDefaultFormat = "%d %V [%p:%F:%L] %m%n";

std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Matches without regard to case. Returns -1 for "*" (every level) and -2 for an unknown name, so
// callers must tell the two negative results apart.
int level_from_name(const std::string &name) {
    static const struct { const char *name; int level; } kLevels[] = {
        {"DEBUG", ZLOG_LEVEL_DEBUG}, {"INFO", ZLOG_LEVEL_INFO},   {"NOTICE", ZLOG_LEVEL_NOTICE},
        {"WARN", ZLOG_LEVEL_WARN},   {"ERROR", ZLOG_LEVEL_ERROR}, {"FATAL", ZLOG_LEVEL_FATAL},
    };
    if (name == "*") return -1;
    for (const auto &l : kLevels)
        if (strcasecmp(l.name, name.c_str()) == 0) return l.level;
    return -2;
}

const char *level_name(int level) {
    switch (level) {
    case ZLOG_LEVEL_DEBUG: return "DEBUG";
    case ZLOG_LEVEL_INFO: return "INFO";
    case ZLOG_LEVEL_NOTICE: return "NOTICE";
    case ZLOG_LEVEL_WARN: return "WARN";
    case ZLOG_LEVEL_ERROR: return "ERROR";
    case ZLOG_LEVEL_FATAL: return "FATAL";
    default: return "UNKNOWN";
    }
}

// Parses a format pattern; returns false on an unknown conversion.
bool parse_pattern(const std::string &pat, Format &out) {
    std::string lit;
    for (size_t i = 0; i < pat.size(); ++i) {
        if (pat[i] != '%') {
            lit += pat[i];
            continue;
        }
        if (++i >= pat.size()) return false;
        if (pat[i] == '%') {
            lit += '%';
            continue;
        }
        Piece p{0, "", false, 0};
        if (pat[i] == '-') {
            p.left = true;
            if (++i >= pat.size()) return false;
        }
        while (i < pat.size() && isdigit(static_cast<unsigned char>(pat[i]))) {
            // Tested before the next digit is added, so four digits are accepted (999 * 10 + 9 =
            // 9999) and a fifth is refused, long before the int could overflow.
            if (p.width > 999) return false;
            p.width = p.width * 10 + (pat[i++] - '0');
        }
        if (i >= pat.size()) return false;
        char c = pat[i];
        if (c == 'd') {
            p.text = "%F %T";
            // "%d(%H:%M)" stores "%H:%M" as the strftime pattern. The index is left on the closing
            // parenthesis, and the loop's own increment steps past it. Without parentheses the
            // default above stays.
            if (i + 1 < pat.size() && pat[i + 1] == '(') {
                size_t close_at = pat.find(')', i + 2);
                if (close_at == std::string::npos) return false;
                p.text = pat.substr(i + 2, close_at - i - 2);
                i = close_at;
            }
        } else if (c == 'm' && i + 1 < pat.size() && pat[i + 1] == 's') {
            // "%ms" has to be recognised before the plain "%m" below, otherwise it would print the
            // message followed by an "s". As a result a message cannot be directly followed by a
            // literal "s". A "%u" without the "s" is refused.
            c = 'M';
            ++i;
        } else if (c == 'u' && i + 1 < pat.size() && pat[i + 1] == 's') {
            ++i;
        } else if (!strchr("VvcFULmnpt", c)) {
            return false;
        }
        // Literal text gathered so far goes out before the conversion, which keeps the pieces in
        // pattern order.
        if (!lit.empty()) out.pieces.push_back(Piece{0, lit, false, 0});
        lit.clear();
        p.conv = c;
        out.pieces.push_back(p);
    }
    if (!lit.empty()) out.pieces.push_back(Piece{0, lit, false, 0});
    return true;
}

// Reads a quoted string at pos and moves pos just past the closing quote. There is no escape for a
// quote inside the text. On failure pos and out stay unchanged.
bool parse_quoted(const std::string &s, size_t &pos, std::string &out) {
    if (pos >= s.size() || s[pos] != '"') return false;
    size_t end = s.find('"', pos + 1);
    if (end == std::string::npos) return false;
    out = s.substr(pos + 1, end - pos - 1);
    pos = end + 1;
    return true;
}

// Splits a line such as app.=WARN "out.log"; brief into category "app", modifier '=', the level of
// WARN, file "out.log" and format "brief". The selector ends at the first blank, and the output
// and format follow. A false return may leave the rule half filled, so the caller must discard it.
bool parse_rule(const std::string &line, const std::map<std::string, std::shared_ptr<Format>> &formats,
                Rule &rule) {
    size_t sp = line.find_first_of(" \t");
    if (sp == std::string::npos) return false;
    std::string selector = line.substr(0, sp);
    std::string rest = trim(line.substr(sp));
    size_t dot = selector.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    rule.category = selector.substr(0, dot);
    for (char c : rule.category)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '*')) return false;
    // An asterisk is accepted only as the whole category; a name such as "ab*" is refused because
    // matching knows no prefixes.
    if (rule.category.find('*') != std::string::npos && rule.category != "*") return false;
    std::string lv = selector.substr(dot + 1);
    rule.modifier = ' ';
    if (!lv.empty() && (lv[0] == '=' || lv[0] == '!')) {
        rule.modifier = lv[0];
        lv = lv.substr(1);
    }
    rule.level = level_from_name(lv);
    if (rule.level == -2) return false;
    // "=*" and "!*" are refused: with every level selected, "exactly" and "all but" have no level
    // to compare with.
    if (rule.level == -1 && rule.modifier != ' ') return false;

    rule.fd = -1;
    size_t pos = 0;
    if (rest.compare(0, 7, ">stdout") == 0) {
        rule.output = Output::Stdout;
        rule.fd = STDOUT_FILENO;
        pos = 7;
    } else if (rest.compare(0, 7, ">stderr") == 0) {
        rule.output = Output::Stderr;
        rule.fd = STDERR_FILENO;
        pos = 7;
    } else {
        rule.output = Output::File;
        if (!parse_quoted(rest, pos, rule.path) || rule.path.empty()) return false;
    }
    std::string tail = trim(rest.substr(pos));
    std::string fmt_name;
    if (!tail.empty()) {
        // This also catches text stuck to the output name: ">stdoutx" passes the prefix test above
        // but leaves "x" here.
        if (tail[0] != ';') return false;
        fmt_name = trim(tail.substr(1));
        if (fmt_name.empty()) return false;
    }
    if (fmt_name.empty()) {
        auto f = std::make_shared<Format>();
        parse_pattern(kDefaultFormat, *f);
        rule.format = f;
    } else {
        auto it = formats.find(fmt_name);
        // Formats are looked up while the rule is being parsed, so a format must be defined above
        // the rules that use it.
        if (it == formats.end()) return false;
        rule.format = it->second;
    }
    return true;
}

// Builds a complete new configuration without touching the global one. One bad line gives null for
// the whole file, so callers never install a partly read configuration. Log files are not opened
// here but at the first message for them.
std::unique_ptr<Config> load_config(const char *path) {
    if (!path) return nullptr;
    std::ifstream in(path);
    if (!in) return nullptr;
    auto conf = std::make_unique<Config>();
    std::map<std::string, std::shared_ptr<Format>> formats;
    enum { None, Formats, Rules } section = None;
    std::string raw;
    while (std::getline(in, raw)) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line == "[formats]") {
            section = Formats;
        } else if (line == "[rules]") {
            section = Rules;
        } else if (section == Formats) {
            // Splits at the first '=', so the quoted pattern may itself contain one.
            size_t eq = line.find('=');
            if (eq == std::string::npos) return nullptr;
            std::string name = trim(line.substr(0, eq));
            std::string value = trim(line.substr(eq + 1));
            size_t pos = 0;
            std::string pattern;
            // Requiring pos to reach the end refuses anything after the closing quote.
            if (name.empty() || !parse_quoted(value, pos, pattern) || pos != value.size()) return nullptr;
            auto f = std::make_shared<Format>();
            if (!parse_pattern(pattern, *f)) return nullptr;
            // A repeated name replaces the entry for later rules, while rules already parsed keep
            // the format they hold.
            formats[name] = f;
        } else if (section == Rules) {
            Rule r;
            if (!parse_rule(line, formats, r)) return nullptr;
            conf->rules.push_back(std::move(r));
        } else {
            return nullptr;
        }
    }
    // The normal end of the file also ends the loop with a failed getline, so only bad() tells a
    // read error from it.
    if (in.bad()) return nullptr;
    return conf;
}

bool rule_names(const Rule &r, const std::string &cat) { return r.category == "*" || r.category == cat; }

// With a rule at WARN, ' ' takes levels whose value is WARN's or higher, '=' takes WARN alone, and
// '!' takes all others, lower ones included.
bool rule_takes(const Rule &r, int level) {
    if (r.level == -1) return true;
    switch (r.modifier) {
    case '=': return level == r.level;
    case '!': return level != r.level;
    default: return level >= r.level;
    }
}

// The width is a minimum and never cuts: at width 5 "INFO" becomes " INFO", or "INFO " with the
// '-' flag, while a longer "NOTICE" passes whole.
void append_padded(std::string &out, const Piece &p, const std::string &value) {
    if (p.width <= 0 || value.size() >= static_cast<size_t>(p.width)) {
        out += value;
        return;
    }
    std::string pad(p.width - value.size(), ' ');
    out += p.left ? value + pad : pad + value;
}

// Borrows the pointers given to zlog(), so it must not outlive that call. The single timestamp
// makes all outputs of one message show the same time.
struct Event {
    const zlog_category_s *cat;
    const char *file;
    size_t filelen;
    const char *func;
    size_t funclen;
    long line;
    int level;
    const std::string *msg;
    struct timeval tv;
};

std::string render(const Format &f, const Event &e) {
    std::string out;
    char buf[128];
    for (const auto &p : f.pieces) {
        switch (p.conv) {
        case 0: out += p.text; break;
        case 'd': {
            struct tm tm;
            time_t t = e.tv.tv_sec;
            localtime_r(&t, &tm);
            // strftime returns 0 when the result does not fit in buf, whose contents are then
            // undefined; building the string from n gives an empty text in that case.
            size_t n = strftime(buf, sizeof buf, p.text.c_str(), &tm);
            append_padded(out, p, std::string(buf, n));
            break;
        }
        // 45678 microseconds print as "045" here and as "045678" for %us. The leading zeros are
        // needed to place the digits after a decimal point. A width in the pattern has no effect
        // on either.
        case 'M': snprintf(buf, sizeof buf, "%03ld", static_cast<long>(e.tv.tv_usec / 1000)); out += buf; break;
        case 'u': snprintf(buf, sizeof buf, "%06ld", static_cast<long>(e.tv.tv_usec)); out += buf; break;
        case 'V': append_padded(out, p, level_name(e.level)); break;
        case 'v': {
            std::string s = level_name(e.level);
            for (auto &ch : s) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            append_padded(out, p, s);
            break;
        }
        case 'c': append_padded(out, p, e.cat->name); break;
        // The length comes from the caller, so the text is not searched for a terminator; a null
        // pointer gives an empty text.
        case 'F': append_padded(out, p, std::string(e.file ? e.file : "", e.file ? e.filelen : 0)); break;
        case 'U': append_padded(out, p, std::string(e.func ? e.func : "", e.func ? e.funclen : 0)); break;
        case 'L': append_padded(out, p, std::to_string(e.line)); break;
        case 'm': out += *e.msg; break;
        case 'n': out += '\n'; break;
        case 'p': append_padded(out, p, std::to_string(getpid())); break;
        case 't':
            snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(pthread_self()));
            append_padded(out, p, buf);
            break;
        }
    }
    return out;
}

// Continues after short writes and signals. On another error the rest of the line is dropped,
// since zlog() has no result through which to report it.
void write_all(int fd, const std::string &s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

int output_fd(Config &conf, Rule &r) {
    if (r.output != Output::File) return r.fd;
    // Log calls share g_lock, so two threads can reach an unopened file together; this lock lets
    // one open it and the other reuse the descriptor. A failed open leaves -1, and the next
    // message for the rule tries again.
    std::lock_guard<std::mutex> g(conf.open_lock);
    if (r.fd < 0) r.fd = open(r.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    return r.fd;
}

bool any_rule_names(const Config &conf, const std::string &name) {
    for (const auto &r : conf.rules)
        if (rule_names(r, name)) return true;
    return false;
}

}  // namespace

extern "C" {

int zlog_init(const char *config) {
    std::unique_lock<std::shared_mutex> g(g_lock);
    if (g_conf) return -1;
    auto conf = load_config(config);
    // Also stops a null path, for which load_config returns null, before it is assigned to the
    // string below.
    if (!conf) return -1;
    g_conf = std::move(conf);
    g_conf_path = config;
    return 0;
}

// Null means the path used last. The new file is loaded before anything is replaced, so on failure
// the old rules and path stay in force.
int zlog_reload(const char *config) {
    std::unique_lock<std::shared_mutex> g(g_lock);
    if (!g_conf) return -1;
    std::string path = config ? config : g_conf_path;
    auto conf = load_config(path.c_str());
    if (!conf) return -1;
    // Frees the old configuration and closes its files. The new rules open theirs at the next
    // message, so a log file that was renamed is created afresh under its configured path.
    g_conf = std::move(conf);
    g_conf_path = path;
    return 0;
}

void zlog_fini(void) {
    std::unique_lock<std::shared_mutex> g(g_lock);
    g_conf.reset();
    g_conf_path.clear();
    // Frees the objects behind all handles given out, so callers must stop using them and look
    // their categories up again after the next init.
    g_categories.clear();
}

zlog_category_t *zlog_get_category(const char *cname) {
    if (!cname) return nullptr;
    // Exclusive because the lookup may insert into the map. The same name gives the same pointer
    // until fini.
    std::unique_lock<std::shared_mutex> g(g_lock);
    // The name must match a rule at the time of the lookup. A handle given out earlier survives a
    // reload that removes its rule, but its messages then match nothing.
    if (!g_conf || !any_rule_names(*g_conf, cname)) return nullptr;
    auto &slot = g_categories[cname];
    if (!slot) slot.reset(new zlog_category_s{cname});
    return slot.get();
}

void zlog(zlog_category_t *category, const char *file, size_t filelen, const char *func, size_t funclen,
          long line, int level, const char *format, ...) {
    if (!category || !format) return;
    std::string msg;
    {
        va_list ap;
        va_start(ap, format);
        char small[512];
        va_list ap2;
        // The first vsnprintf uses up ap, so the second pass for long messages needs its own copy.
        va_copy(ap2, ap);
        int n = vsnprintf(small, sizeof small, format, ap);
        // Up to 511 characters fit beside the terminator. For n = 512 the string is sized to 513,
        // filled, then cut back to 512 to drop the terminator. If formatting fails, the message
        // stays empty but is still logged.
        if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
            msg.assign(small, static_cast<size_t>(n));
        } else if (n >= 0) {
            msg.resize(static_cast<size_t>(n) + 1);
            vsnprintf(&msg[0], msg.size(), format, ap2);
            msg.resize(static_cast<size_t>(n));
        }
        va_end(ap2);
        va_end(ap);
    }
    Event e{category, file, filelen, func, funclen, line, level, &msg, {}};
    // Taken before waiting for g_lock, so a reload in progress does not shift the recorded time.
    gettimeofday(&e.tv, nullptr);

    std::shared_lock<std::shared_mutex> g(g_lock);
    // Capture comes before the configuration and the rules are consulted, so it also records
    // messages that no rule would take.
    if (g_capturing.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> cg(g_capture_lock);
        g_captured.push_back(zlog_record{category->name, std::string(file ? file : "", file ? filelen : 0),
                                         std::string(func ? func : "", func ? funclen : 0), line, level, msg});
    }
    if (!g_conf) return;
    // There is no stop at the first match: a message is written once for each rule that takes it,
    // so two matching rules for one output print it twice.
    for (auto &r : g_conf->rules) {
        if (!rule_names(r, category->name) || !rule_takes(r, level)) continue;
        int fd = output_fd(*g_conf, r);
        if (fd >= 0) write_all(fd, render(*r.format, e));
    }
}

}  // extern "C"

// Drops records left from an earlier capture, so each capture starts empty.
void zlog_capture_start() {
    std::lock_guard<std::mutex> cg(g_capture_lock);
    g_captured.clear();
    g_capturing = true;
}

// Returns a copy and leaves the capture running.
std::vector<zlog_record> zlog_capture_peek() {
    std::lock_guard<std::mutex> cg(g_capture_lock);
    return g_captured;
}

std::vector<zlog_record> zlog_capture_stop() {
    std::lock_guard<std::mutex> cg(g_capture_lock);
    g_capturing = false;
    std::vector<zlog_record> out;
    // The swap hands the records to the caller and leaves the shared list empty.
    out.swap(g_captured);
    return out;
}
