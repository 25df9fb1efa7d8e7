// Hub verbs of the suspend node "/dev/system_sleep" (state: sim/suspendstate.h; the blocking
// write is the in-process node handler of sim/devnodes):
//   suspend show            "suspended 0|1", "suspends N", "word WORD", "alarm-src N"
//   suspend wake [SRC]      resumes a suspended terminal with source SRC (default 0)
//   suspend alarm-src N     the source an RTC-alarm resume writes (default 2)
//   suspend enter WORD      (the node) a suspend began: event "suspend WORD"
//   suspend resumed alarm N (the node) the RTC alarm resumed: event "resume alarm N"
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"
#include "sim/suspendstate.h"

namespace sim {
namespace {

std::string w(const Request &r, size_t i) { return i < r.words.size() ? r.words[i] : ""; }

bool edit(Hub &h, const std::function<void(SuspendState &)> &fn) {
    int fd = open(suspend_state_path(h.root()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    flock(fd, LOCK_EX);
    SuspendState st{};
    if (pread(fd, &st, sizeof st, 0) != static_cast<ssize_t>(sizeof st) || st.magic != kSuspendMagic)
        st = suspend_fresh();
    fn(st);
    bool ok = pwrite(fd, &st, sizeof st, 0) == static_cast<ssize_t>(sizeof st);
    flock(fd, LOCK_UN);
    close(fd);
    return ok;
}

bool printable(const std::string &s) {
    if (s.empty() || s.size() > 15) return false;
    for (char c : s)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

Reply suspend_verb(Hub &h, const Request &r) {
    std::lock_guard<std::recursive_mutex> l(h.lock());
    std::string sub = w(r, 1);
    if (sub.empty() || sub == "show") {
        SuspendState got{};
        if (!edit(h, [&](SuspendState &st) { got = st; })) return Reply::error("suspend: no state file");
        got.word[sizeof got.word - 1] = 0;
        return Reply::text("suspended " + std::to_string(got.suspended) + "\nsuspends " +
                           std::to_string(got.suspends) + "\nword " + got.word + "\nalarm-src " +
                           std::to_string(got.alarm_src) + "\n");
    }
    if (sub == "wake") {
        std::string a = w(r, 2);
        auto src = a.empty() ? std::optional<int64_t>(0) : parse_int(a, 0, 255);
        if (!src) return Reply::error("suspend wake [SRC]");
        if (!edit(h, [&](SuspendState &st) {
                st.wakes++;
                st.wake_src = static_cast<int32_t>(*src);
            }))
            return Reply::error("suspend: no state file");
        h.record("resume wake " + std::to_string(*src));
        return Reply::text("ok\n");
    }
    if (sub == "alarm-src") {
        auto src = parse_int(w(r, 2), 0, 255);
        if (!src) return Reply::error("suspend alarm-src N");
        if (!edit(h, [&](SuspendState &st) { st.alarm_src = static_cast<int32_t>(*src); }))
            return Reply::error("suspend: no state file");
        return Reply::text("ok\n");
    }
    if (sub == "enter" && printable(w(r, 2))) {
        h.record("suspend " + w(r, 2));
        return Reply::text("ok\n");
    }
    if (sub == "resumed" && w(r, 2) == "alarm") {
        auto src = parse_int(w(r, 3), 0, 255);
        if (!src) return Reply::error("suspend resumed alarm N");
        h.record("resume alarm " + std::to_string(*src));
        return Reply::text("ok\n");
    }
    return Reply::error("suspend: show | wake [SRC] | alarm-src N");
}

void init_suspend(Hub &h) {
    h.add_verb("suspend", "suspend [show|wake [SRC]|alarm-src N] - the suspend node /dev/system_sleep",
               suspend_verb);
}

}  // namespace

SIM_HUB_MODULE(suspend, init_suspend);

}  // namespace sim
