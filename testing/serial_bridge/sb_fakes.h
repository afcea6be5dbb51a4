// Fake outside programs for the serial_bridge tests: ser2net, socat, start-stop-daemon
// and killsocat.sh laid under a unit tree ($QX730_ROOT). Each records one line per call
// in <root>/calls.log: the program's name, then every argument in brackets.
#ifndef QX_SB_FAKES_H
#define QX_SB_FAKES_H

#include <functional>
#include <string>
#include <vector>

namespace qxtest {

// Copies the fakes to <root>/home/root/bin, <root>/sbin and <root>/home/root/scripts and
// creates <root>/var and <root>/home/root/config.
void sb_install_fakes(const std::string &root);
// Recorded calls, in order.
std::vector<std::string> sb_calls(const std::string &root);
// Recorded calls of one program (lines starting with `name`).
std::vector<std::string> sb_calls_of(const std::string &root, const std::string &name);
void sb_clear_calls(const std::string &root);
// Process id of the fake socat holding port `port`'s lock file; -1 when none.
int sb_socat_pid(const std::string &root, int port);
// Ends every fake socat still running under `root`.
void sb_kill_socats(const std::string &root);
// Writes <root>/bystander, a program that only sleeps (a process that is no socat, to
// stand for one that took over a stale lock's process id); returns its path.
std::string sb_bystander(const std::string &root);
// True when process `pid` no longer runs (gone, or a zombie not yet reaped).
bool sb_process_gone(int pid);
// The MariaDB statements that create the port tables uart and serial_bridge read: the
// port settings under the name `uart_table` (c_uart, or the table behind a view of that
// name) and the bridge settings c_uart_15.
std::vector<std::string> sb_port_tables_sql(const std::string &uart_table = "c_uart");
// Waits up to `ms` for a predicate; true when it held.
bool sb_wait_for(int ms, const std::function<bool()> &pred);

}  // namespace qxtest

#endif
