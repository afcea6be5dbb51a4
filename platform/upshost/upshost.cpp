// Stand-in for the platform's UPS polling host: loads one UPS plug-in, walks its poll cycle
// against one UPS on a serial line, can send one control command between two steps, and
// prints every step and the decoded record.
#include <getopt.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logsetup.h"
#include "mdbif.h"
#include "qx_log.h"
#include "ups_data.h"
#include "ups_fields.h"
#include "upshost_plugin.h"
#include "upshost_print.h"
#include "upshost_serial.h"

// Rounded unsigned division, offered to the plug-ins that need it. Division by 0 gives 0.
extern "C" __attribute__((visibility("default"))) uint32_t uint32_round_div(uint32_t dividend, uint32_t divisor) {
    // Compares the remainder with what is left to the next multiple instead of doubling it,
    // because 2 * r could overflow 32 bits. For 10 / 4, q is 2 and r is 2; 2 >= 4 - 2 holds, so
    // the result is 3. An exact half therefore rounds up.
    if (divisor == 0) return 0;
    uint32_t q = dividend / divisor, r = dividend % divisor;
    return r >= divisor - r ? q + 1 : q;
}

namespace {

const int kReplyBufSize = 1024;
// Also the upper limit poll_step accepts for a request length, so the length sent can't run past
// the buffer.
const int kRequestBufSize = 256;

struct Options {
    std::string plugin, device, category = "upshost";
    int baud = 2400;
    int cycles = 1;
    int steps = 0;  // 0: whole cycles
    int timeout_ms = 1000, silence_ms = 50;
    // ctrl_after counts steps from 1, because main raises its step counter before comparing the
    // two.
    int ctrl_type = 0, ctrl_p1 = 0, ctrl_p2 = 0, ctrl_after = 1;
    bool have_ctrl = false;
    bool raw = false;  // the record as stored integers, for engineers
    int parallel_addr = 1, dev_addr = 1, batt_num = 0, batt_vol = 0, batt_groups = 0, slot = 1;
    int up_load = 100, up_temp = 400;
    std::string name = "UPS1";
    std::vector<std::pair<std::string, int>> mdb_keys;
};

// One polled device: its line, its record and its place in the cycle.
struct Device {
    // Stays -1 until main has opened the line; main closes it once after the last step.
    int fd = -1;
    UPS_DATA_ST rec;
    // The plug-in's poll index, not the step number: each call about a request or reply takes it,
    // and main replaces it with what the plug-in names as next.
    int index = 1;
};

void usage(FILE *out) {
    fprintf(out,
            "usage: upshost --plugin LIB.so --device TTY [options]\n"
            "  --baud N            line speed, 8N1 (2400)\n"
            "  --cycles N          full poll cycles to run (1)\n"
            "  --steps N           run N steps instead of whole cycles\n"
            "  --ctrl T[,P1[,P2]]  build and send control command T once\n"
            "  --ctrl-after K      ... after step K (1)\n"
            "  --addr N --dev-addr N --slot N --batt-num N --batt-vol N --batt-groups N\n"
            "  --up-load N --up-temp N --name TEXT   manager block of the device\n"
            "  --timeout-ms N      reply time-out (1000); --silence-ms N quiet gap (50)\n"
            "  --mdb-set KEY=N     store an integer in the memory database first\n"
            "                      (e.g. debug:ups_so=1 for the plug-in's debug lines)\n"
            "  --log-category NAME zlog category of this process (upshost)\n"
            "  --raw               print the record as stored (integers, tenths, codes)\n"
            "                      instead of with units and meanings\n");
}

// Base 0 lets the user write 0x10 for 16, and makes 010 mean 8. Empty text, trailing characters
// and values outside plus or minus 2147483647 are refused, and *out is then left as it was.
bool parse_int(const char *text, int *out) {
    char *end = nullptr;
    long v = strtol(text, &end, 0);
    if (!text[0] || *end || v < -2147483647L || v > 2147483647L) return false;
    *out = static_cast<int>(v);
    return true;
}

// Splits "T,P1,P2" at the commas; parts left out stay 0, so "3,1" gives type 3 with parameters 1
// and 0. An empty part, as in "3,", fails in parse_int. The options are written only after the
// whole text has parsed.
bool parse_ctrl(const char *text, Options *o) {
    int vals[3] = {0, 0, 0};
    std::string s(text);
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t comma = s.find(',', start);
        std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!parse_int(part.c_str(), &vals[i])) return false;
        if (comma == std::string::npos) break;
        // A comma after the third number means a fourth part follows, which is refused instead of
        // ignored.
        if (i == 2) return false;
        start = comma + 1;
    }
    o->ctrl_type = vals[0];
    o->ctrl_p1 = vals[1];
    o->ctrl_p2 = vals[2];
    o->have_ctrl = true;
    return true;
}

// Fills *o from the command line and returns 0, or -1 after a message on stderr, which main turns
// into exit code 2. Options with a plain integer only choose a target in the switch and share the
// parse_int call below it; the others store their value themselves and continue with the next
// option.
int parse_options(int argc, char **argv, Options *o) {
    // The codes start at 1000 so that they can't collide with the character codes of 'p', 'd' and
    // 'h', which getopt_long returns through the same int.
    enum { O_BAUD = 1000, O_CYCLES, O_STEPS, O_CTRL, O_CTRL_AFTER, O_ADDR, O_DEV_ADDR, O_SLOT, O_BATT_NUM,
           O_BATT_VOL, O_BATT_GROUPS, O_UP_LOAD, O_UP_TEMP, O_NAME, O_TIMEOUT, O_SILENCE, O_MDB, O_CAT,
           O_RAW };
    static const struct option kLong[] = {
        {"plugin", required_argument, nullptr, 'p'},     {"device", required_argument, nullptr, 'd'},
        {"baud", required_argument, nullptr, O_BAUD},    {"cycles", required_argument, nullptr, O_CYCLES},
        {"steps", required_argument, nullptr, O_STEPS},  {"ctrl", required_argument, nullptr, O_CTRL},
        {"ctrl-after", required_argument, nullptr, O_CTRL_AFTER}, {"addr", required_argument, nullptr, O_ADDR},
        {"dev-addr", required_argument, nullptr, O_DEV_ADDR}, {"slot", required_argument, nullptr, O_SLOT},
        {"batt-num", required_argument, nullptr, O_BATT_NUM}, {"batt-vol", required_argument, nullptr, O_BATT_VOL},
        {"batt-groups", required_argument, nullptr, O_BATT_GROUPS}, {"up-load", required_argument, nullptr, O_UP_LOAD},
        {"up-temp", required_argument, nullptr, O_UP_TEMP}, {"name", required_argument, nullptr, O_NAME},
        {"timeout-ms", required_argument, nullptr, O_TIMEOUT}, {"silence-ms", required_argument, nullptr, O_SILENCE},
        {"mdb-set", required_argument, nullptr, O_MDB},  {"log-category", required_argument, nullptr, O_CAT},
        {"raw", no_argument, nullptr, O_RAW},
        {"help", no_argument, nullptr, 'h'},             {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "p:d:h", kLong, nullptr)) != -1) {
        int *target = nullptr;
        switch (c) {
        case 'p': o->plugin = optarg; continue;
        case 'd': o->device = optarg; continue;
        // Leaving straight from here is possible because neither the log nor the plug-in nor the
        // serial line has been opened yet.
        case 'h': usage(stdout); exit(0);
        case O_NAME: o->name = optarg; continue;
        case O_CAT: o->category = optarg; continue;
        case O_RAW: o->raw = true; continue;
        case O_CTRL:
            if (!parse_ctrl(optarg, o)) {
                fprintf(stderr, "upshost: bad --ctrl value\n");
                return -1;
            }
            continue;
        case O_MDB: {
            const char *eq = strchr(optarg, '=');
            int v;
            // The first '=' ends the key, so debug:ups_so=1 stores 1 under "debug:ups_so". An
            // empty key is refused, and so is a second '=', since it is no part of a number.
            if (!eq || eq == optarg || !parse_int(eq + 1, &v)) {
                fprintf(stderr, "upshost: bad --mdb-set value (KEY=N)\n");
                return -1;
            }
            o->mdb_keys.emplace_back(std::string(optarg, static_cast<size_t>(eq - optarg)), v);
            continue;
        }
        case O_BAUD: target = &o->baud; break;
        case O_CYCLES: target = &o->cycles; break;
        case O_STEPS: target = &o->steps; break;
        case O_CTRL_AFTER: target = &o->ctrl_after; break;
        case O_ADDR: target = &o->parallel_addr; break;
        case O_DEV_ADDR: target = &o->dev_addr; break;
        case O_SLOT: target = &o->slot; break;
        case O_BATT_NUM: target = &o->batt_num; break;
        case O_BATT_VOL: target = &o->batt_vol; break;
        case O_BATT_GROUPS: target = &o->batt_groups; break;
        case O_UP_LOAD: target = &o->up_load; break;
        case O_UP_TEMP: target = &o->up_temp; break;
        case O_TIMEOUT: target = &o->timeout_ms; break;
        case O_SILENCE: target = &o->silence_ms; break;
        default: usage(stderr); return -1;
        }
        if (!parse_int(optarg, target)) {
            fprintf(stderr, "upshost: bad number '%s'\n", optarg);
            return -1;
        }
    }
    // Checked after the loop, so the two required options may stand anywhere among the others.
    if (o->plugin.empty() || o->device.empty()) {
        usage(stderr);
        return -1;
    }
    return 0;
}

// Before the first poll every numeric word reads "not reported"; texts are empty; the
// manager block comes from the device's configuration.
void init_record(UPS_DATA_ST *rec, const Options &o) {
    // Zeroing comes first: it empties the texts and gives the numbers that are not I32 their
    // starting 0. The marker and the manager values are then written over it.
    memset(rec, 0, sizeof *rec);
    size_t count = 0;
    const UPS_FIELD_DESC_ST *fields = ups_fields_table(&count);
    for (size_t i = 0; i < count; ++i) {
        // Only the I32 fields can hold the "not reported" marker; upshost_field_is_set tests the
        // same type when it decides what to print as NA.
        if (fields[i].eType != UPS_FIELD_I32) continue;
        int32_t na = UPS_VALUE_NA;
        // Written through the byte offset from the field table, so a new I32 field needs only its
        // table entry to start out as not reported.
        memcpy(reinterpret_cast<uint8_t *>(rec) + fields[i].uiOffset, &na, sizeof na);
    }
    UPS_MANAGER_ST &m = rec->stManager;
    m.batt_num = static_cast<uint8_t>(o.batt_num);
    m.batt_group_num = static_cast<uint8_t>(o.batt_groups);
    m.batt_vol = static_cast<uint8_t>(o.batt_vol);
    m.up_load = static_cast<uint8_t>(o.up_load);
    m.parallel_addr = static_cast<uint8_t>(o.parallel_addr);
    // Kept in tenths of a degree: the default of 400 is printed as 40.0 °C.
    m.up_temp = static_cast<uint16_t>(o.up_temp);
    m.dev_addr = static_cast<uint16_t>(o.dev_addr);
    m.slot = static_cast<uint16_t>(o.slot);
    // A longer name is cut to the field and still ends with a terminator.
    snprintf(m.dev_name, sizeof m.dev_name, "%s", o.name.c_str());
}

void sleep_ms(int ms) {
    if (ms <= 0) return;
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the time still left in ts, so the next
    // round sleeps only the remainder instead of starting over.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// One step of the cycle; true when the reply was taken.
bool poll_step(const UPSHOST_PLUGIN_ST &pl, Device *dev, const Options &o, int step) {
    uint8_t req[kRequestBufSize];
    int idx = dev->index;
    // The plug-in also gets the manager block as plain bytes, so a request can depend on settings
    // such as the device's address.
    int n = pl.get_poll_cmd(idx, req, sizeof req, reinterpret_cast<const uint8_t *>(&dev->rec.stManager));
    // No usable request means that nothing is sent or parsed. The step still returns true, so main
    // counts it as taken and it doesn't affect the exit code.
    if (n <= 0 || n > kRequestBufSize) {
        printf("step %d index %d: no request\n", step, idx);
        return true;
    }
    int expect = pl.get_expect_recv_len(idx);
    if (upshost_serial_send(dev->fd, req, static_cast<size_t>(n)) != 0) {
        printf("step %d index %d: write failed\n", step, idx);
        LOG_ERROR("failed! ret = 0x%x", static_cast<unsigned>(-1));
        return false;
    }
    std::vector<uint8_t> rx(kReplyBufSize);
    int got = upshost_serial_read(dev->fd, rx.data(), rx.size(), expect, o.timeout_ms, o.silence_ms);
    // A failed read is treated like silence: the parser is still called, with length 0, and its
    // verdict decides the step.
    if (got < 0) got = 0;
    // The parser gets exactly the bytes that arrived.
    std::vector<uint8_t> reply(rx.begin(), rx.begin() + got);
    // An empty reply is passed as an explicit null, because data() of an empty vector may or may
    // not be null. The parser writes its values straight into the device's record.
    int rc = pl.parse_recv(idx, reply.empty() ? nullptr : reply.data(), got, &dev->rec);
    // The reply is cut after 80 bytes in this line only; the parser has already seen all of it.
    printf("step %d index %d: request \"%s\" (%d bytes), expect %d, received %d \"%s\", parse %d\n", step, idx,
           upshost_escaped(req, n).c_str(), n, expect, got, upshost_escaped(reply.data(), got, 80).c_str(), rc);
    if (rc != 0) LOG_WARN("index %d reply rejected (%d bytes, expected %d)", idx, got, expect);
    return rc == 0;
}

// Builds the command from the options and sends it on the line used for polling. The outcome is
// only printed: it changes neither the step counts nor the exit code.
void control_step(const UPSHOST_PLUGIN_ST &pl, Device *dev, const Options &o) {
    char cmd[64];
    memset(cmd, 0, sizeof cmd);
    int n = pl.get_ctrl_cmd(o.ctrl_type, o.ctrl_p1, o.ctrl_p2, cmd, sizeof cmd, o.slot);
    // Leaves the output line open; each branch below finishes it with its own text and newline.
    printf("control type %d (%d,%d): ", o.ctrl_type, o.ctrl_p1, o.ctrl_p2);
    if (n == 0) {
        printf("the plug-in has no control commands\n");
        return;
    }
    // The length is checked before the bytes are used, because it comes from the plug-in and a
    // value over 64 would make the send read beyond cmd.
    if (n < 0 || n > static_cast<int>(sizeof cmd)) {
        printf("refused by the plug-in (%d)\n", n);
        return;
    }
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(cmd);
    if (upshost_serial_send(dev->fd, bytes, static_cast<size_t>(n)) != 0) {
        printf("command \"%s\" (%d bytes), write failed\n", upshost_escaped(bytes, n).c_str(), n);
        return;
    }
    uint8_t rx[kReplyBufSize];
    // No reply length is known, hence the 0 for the expected count. The wait is four times the
    // quiet gap, 200 ms by default, instead of the full reply time-out. What arrives is counted
    // but not parsed.
    int got = upshost_serial_read(dev->fd, rx, sizeof rx, 0, o.silence_ms * 4, o.silence_ms);
    if (got < 0) got = 0;
    printf("command \"%s\" (%d bytes) sent, received %d bytes\n", upshost_escaped(bytes, n).c_str(), n, got);
    LOG_INFO("control command %d sent (%d bytes)", o.ctrl_type, n);
}

}  // namespace

// Exit codes: 2 for bad options, 1 when the plug-in or the serial line can't be used, 3 when at
// least one step was rejected, otherwise 0. A failure after loading releases what was acquired
// before it.
int main(int argc, char **argv) {
    Options o;
    // Step lines and log lines go to the same terminal or file in the order they happen.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (parse_options(argc, argv, &o) != 0) return 2;
    if (log_init(o.category.c_str()) != 0) fprintf(stderr, "upshost: no log configuration, logging off\n");

    // Stored before the plug-in is loaded, so its code finds the keys from its first call on.
    for (const auto &kv : o.mdb_keys)
        if (mdbif_set_int(kv.first.c_str(), kv.second) != MDBIF_OK)
            fprintf(stderr, "upshost: could not store %s in the memory database\n", kv.first.c_str());

    UPSHOST_PLUGIN_ST pl;
    char err[256];
    if (upshost_plugin_load(o.plugin.c_str(), &pl, err, sizeof err) != 0) {
        fprintf(stderr, "upshost: cannot use plug-in %s: %s\n", o.plugin.c_str(), err);
        log_fini();
        return 1;
    }
    // Both start as empty strings, so the line below has something valid to print even if the
    // plug-in writes nothing.
    char vendor[64] = "", model[64] = "";
    pl.get_category_des(vendor, sizeof vendor, 2);
    pl.get_protocol_identity_des(model, sizeof model, 2);
    printf("plug-in %s: version %d, category %d (%s), identity %d (%s)\n", o.plugin.c_str(),
           pl.get_protocol_version(), pl.get_protocol_category(), vendor, pl.get_protocol_identity(), model);

    Device dev;
    init_record(&dev.rec, o);
    // A copy taken before the first poll. upshost_record_text compares it with the final record to
    // tell host settings from values the plug-in wrote over them.
    const UPS_DATA_ST initial = dev.rec;
    dev.fd = upshost_serial_open(o.device.c_str(), o.baud);
    if (dev.fd < 0) {
        perror("upshost: cannot open the serial line");
        upshost_plugin_unload(&pl);
        log_fini();
        return 1;
    }
    LOG_INFO("polling %s at %d baud", o.device.c_str(), o.baud);

    int step = 0, taken = 0, rejected = 0, cycles_done = 0;
    for (;;) {
        // A positive --steps overrides --cycles. The test comes before the step, so --cycles 0
        // without --steps polls nothing and goes on to print the starting record.
        if (o.steps > 0 ? step >= o.steps : cycles_done >= o.cycles) break;
        ++step;
        if (poll_step(pl, &dev, o, step))
            ++taken;
        else
            ++rejected;
        // Runs before the index moves on, so the command falls between two polls. If the run ends
        // before step ctrl_after, it is not sent.
        if (o.have_ctrl && step == o.ctrl_after) control_step(pl, &dev, o);
        // The pause belongs to the request just made, so it is asked for before dev.index changes.
        sleep_ms(pl.get_span_to_next_cmd_ms(dev.index));
        int next = pl.get_next_poll_index(dev.index);
        // Indexes rise within a cycle, so one that doesn't rise marks the end: after 1, 2, 3 a
        // next index of 1 completes the cycle. With a single index, 1 <= 1 completes one at each
        // step.
        if (next <= dev.index) ++cycles_done;  // the cycle wrapped
        dev.index = next;
    }
    printf("%d steps: %d taken, %d rejected\n", step, taken, rejected);
    fputs((o.raw ? upshost_record_raw_text(&dev.rec) : upshost_record_text(&dev.rec, &initial)).c_str(), stdout);

    close(dev.fd);
    upshost_plugin_unload(&pl);
    log_fini();
    return rejected ? 3 : 0;
}
