// Replies of a simulated QN3/3 UPS: the fifteen queries of the three-phase query set,
// each answered by a fixed-length "(...\r" reply built from named values, with faults
// that can be injected per query.
#ifndef UPSSIM_REPLIES_H
#define UPSSIM_REPLIES_H

#include <map>
#include <string>
#include <vector>

namespace upssim {

enum class Fault { None, Silence, Short, Long, BadFrame };

class Qn3Unit {
public:
    Qn3Unit();
    // Sets a named value (see keys()); false for an unknown key. The text is placed in
    // its field, padded at its start (with "#" for the model, blanks elsewhere) or cut.
    bool set(const std::string &key, const std::string &text);
    // Sets QWS warning position pos (1..64) to "1" (on) or "0".
    bool set_warning(int pos, bool on);
    // Sets a fault for one query ("QGS") or every query ("*"); false for an unknown query.
    bool set_fault(const std::string &query, Fault fault);
    // The reply to one request line (query text without the CR). has_reply is false for
    // silence, control commands and unknown requests.
    std::string answer(const std::string &request, bool *has_reply) const;
    bool is_query(const std::string &request) const;
    std::vector<std::string> keys() const;

private:
    std::map<std::string, std::string> values_;
    std::map<std::string, Fault> faults_;
    std::string warnings_;  // positions 1..64 of QWS
};

bool parse_fault(const std::string &name, Fault *fault);

}  // namespace upssim

#endif
