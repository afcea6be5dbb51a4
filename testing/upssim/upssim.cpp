// A simulated QN3/3 UPS on a pseudo-terminal. Prints "PTY <slave path>" on its first
// output line, optionally links the slave under a given name, then answers every query
// line (ended by CR) until SIGTERM or SIGINT. Control commands are reported, not answered.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "upssim_replies.h"

namespace {

// The signal handler sets this flag and the main loop tests it. volatile sig_atomic_t is the type
// the language lets a handler write while other code reads it.
volatile sig_atomic_t s_iStop = 0;

void on_signal(int) { s_iStop = 1; }

void usage(FILE *out) {
    fprintf(out,
            "usage: upssim [--link PATH] [--set KEY=TEXT]... [--warn POS]... [--fault QUERY=KIND]...\n"
            "  --set KEY=TEXT     value of a reply field (--keys lists them)\n"
            "  --warn POS         QWS warning position POS (1..64) reads 1\n"
            "  --fault Q=KIND     reply to query Q (or *) with KIND: silence short long badframe\n"
            "  --link PATH        symbolic link to the pty (removed at exit)\n");
}

// Makes a request readable in the log: CR becomes \r and other bytes outside 32..126 become \x
// with two hex digits, so byte 7 prints as \x07. Looping over unsigned char keeps bytes from 128
// up positive, so they also fit in two digits.
std::string printable(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c >= 32 && c < 127)
            out += static_cast<char>(c);
        else {
            char tmp[8];
            snprintf(tmp, sizeof tmp, "\\x%02x", c);
            out += tmp;
        }
    }
    return out;
}

// write may accept only part of the data, so the loop goes on from the count done so far. An
// interrupted call is repeated; another error or a zero return gives false.
bool write_all(int fd, const std::string &s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    upssim::Qn3Unit unit;
    std::string link;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // v is the argument after the option, or empty when there is none. --link and --warn test
        // argc for a missing value, while --set and --fault need just an '=' in v, which an empty
        // v cannot have.
        std::string v = i + 1 < argc ? argv[i + 1] : "";
        size_t eq = v.find('=');
        if (a == "--keys") {
            for (const std::string &k : unit.keys()) printf("%s\n", k.c_str());
            return 0;
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--link" && i + 1 < argc) {
            link = v;
        } else if (a == "--set" && eq != std::string::npos) {
            // The split is at the first '=', so the text may hold more of them: model=A=B sets
            // model to A=B.
            if (!unit.set(v.substr(0, eq), v.substr(eq + 1))) {
                fprintf(stderr, "upssim: unknown key %s\n", v.substr(0, eq).c_str());
                return 2;
            }
        } else if (a == "--warn" && i + 1 < argc) {
            // atoi gives 0 for text without a leading number, and set_warning refuses 0 as out of
            // range.
            if (!unit.set_warning(atoi(v.c_str()), true)) {
                fprintf(stderr, "upssim: warning position must be 1..64\n");
                return 2;
            }
        } else if (a == "--fault" && eq != std::string::npos) {
            upssim::Fault f;
            if (!upssim::parse_fault(v.substr(eq + 1), &f) || !unit.set_fault(v.substr(0, eq), f)) {
                fprintf(stderr, "upssim: bad fault %s\n", v.c_str());
                return 2;
            }
        } else {
            usage(stderr);
            return 2;
        }
        // The options that reach this point have used a value; this skips it, and the loop's own
        // step then skips the option name.
        ++i;
    }

    int master = -1, slave = -1;
    char name[256];
    struct termios raw;
    memset(&raw, 0, sizeof raw);
    // Raw mode keeps the terminal layer from echoing bytes or turning CR into a newline, either of
    // which would spoil requests and replies that end in CR.
    cfmakeraw(&raw);
    raw.c_cflag |= CS8 | CLOCAL | CREAD;
    cfsetispeed(&raw, B2400);
    cfsetospeed(&raw, B2400);
    if (openpty(&master, &slave, name, &raw, nullptr) != 0) {
        perror("upssim: openpty");
        return 1;
    }
    // The simulator keeps its own slave descriptor so the line stays up between the
    // poller's sessions.
    if (!link.empty()) {
        // symlink fails if the name already exists, so a link left by an earlier run goes first.
        unlink(link.c_str());
        if (symlink(name, link.c_str()) != 0) {
            perror("upssim: symlink");
            return 1;
        }
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Printed once the handlers are in place, so whoever reads this line may send SIGTERM at once
    // and the link is still removed.
    printf("PTY %s\n", name);
    // Output to a pipe is buffered in full, so without the flush a parent waiting for the path
    // would wait on.
    fflush(stdout);

    // Lives outside the loop because a request can arrive in pieces over several reads, and one
    // read can hold several requests.
    std::string line;
    while (!s_iStop) {
        struct pollfd p = {master, POLLIN, 0};
        // The 200 ms limit bounds the delay when a signal lands between the loop test and poll and
        // so does not interrupt it.
        int rc = poll(&p, 1, 200);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) break;
        if (rc == 0 || !(p.revents & POLLIN)) continue;
        char buf[256];
        ssize_t n = read(master, buf, sizeof buf);
        // A pty master reports EIO while nobody has the slave open; it counts as passing, like an
        // interrupted read.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EIO)) continue;
        if (n <= 0) break;
        for (ssize_t k = 0; k < n; ++k) {
            if (buf[k] != '\r') {
                // Bytes beyond 128 are dropped until the next CR, so input without a CR cannot
                // grow the line further.
                if (line.size() < 128) line += buf[k];
                continue;
            }
            bool has_reply = false;
            std::string reply = unit.answer(line, &has_reply);
            if (has_reply) {
                write_all(master, reply);
                fprintf(stderr, "upssim: %s -> %zu bytes\n", line.c_str(), reply.size());
            } else if (unit.is_query(line)) {
                // answer() reports no reply both for a silenced query and for a command; is_query
                // tells the two apart for the log.
                fprintf(stderr, "upssim: %s -> no reply (silence)\n", line.c_str());
            } else {
                fprintf(stderr, "upssim: control command \"%s\\r\" received\n", printable(line).c_str());
            }
            line.clear();
        }
    }
    if (!link.empty()) unlink(link.c_str());
    close(slave);
    close(master);
    return 0;
}
