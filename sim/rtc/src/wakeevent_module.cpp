// Hub verbs of the event nodes "/dev/poweroff_event" and "/dev/lcdsaver_wakeup_event" (state:
// sim/wakeeventstate.h; the reads are the in-process node handler of sim/devnodes):
//   pwrkey [press|show]     a power-key press: the next read of /dev/poweroff_event gives "1"
//   lcdsaver [wake|show]    a screen-saver wake: the next read of /dev/lcdsaver_wakeup_event gives "1"
// "show" prints "pending 0|1" and "count N". At start the module lays out both nodes under the
// root (an existing file is left as it is).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "sim/hub.h"
#include "sim/wakeeventstate.h"

namespace sim {
namespace {

bool edit(Hub &h, const std::function<void(WakeEventState &)> &fn) {
    int fd = open(wake_event_state_path(h.root()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    flock(fd, LOCK_EX);
    WakeEventState st{};
    if (pread(fd, &st, sizeof st, 0) != static_cast<ssize_t>(sizeof st) || st.magic != kWakeEventMagic)
        st = wake_event_fresh();
    fn(st);
    bool ok = pwrite(fd, &st, sizeof st, 0) == static_cast<ssize_t>(sizeof st);
    flock(fd, LOCK_UN);
    close(fd);
    return ok;
}

Hub::Verb event_verb(const std::string &verb, const std::string &act, bool power_key) {
    return [verb, act, power_key](Hub &h, const Request &r) {
        std::lock_guard<std::recursive_mutex> l(h.lock());
        std::string sub = r.word(1);
        if (r.words.size() > 2 || (sub != act && sub != "show" && !sub.empty()))
            return Reply::error(verb + " [" + act + "|show]");
        WakeEventState got{};
        bool ok = edit(h, [&](WakeEventState &st) {
            if (sub == act) {
                (power_key ? st.pwrkey_pending : st.lcdsaver_pending) = 1;
                (power_key ? st.pwrkey_presses : st.lcdsaver_wakes)++;
            }
            got = st;
        });
        if (!ok) return Reply::error(verb + ": no state file");
        if (sub == act) {
            h.record(verb + " " + act);
            return Reply::text("ok\n");
        }
        return Reply::text("pending " + std::to_string(power_key ? got.pwrkey_pending : got.lcdsaver_pending) +
                           "\ncount " + std::to_string(power_key ? got.pwrkey_presses : got.lcdsaver_wakes) +
                           "\n");
    };
}

void lay_out(Hub &h, const char *node) {
    std::string dev = h.path("/dev");
    mkdir(dev.c_str(), 0755);
    int fd = open(h.path(node).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) close(fd);
}

void init_wakeevents(Hub &h) {
    lay_out(h, "/dev/poweroff_event");
    lay_out(h, "/dev/lcdsaver_wakeup_event");
    h.add_verb("pwrkey", "pwrkey [press|show] - the power key's event node /dev/poweroff_event",
               event_verb("pwrkey", "press", true));
    h.add_verb("lcdsaver", "lcdsaver [wake|show] - the screen-saver wake node /dev/lcdsaver_wakeup_event",
               event_verb("lcdsaver", "wake", false));
}

}  // namespace

SIM_HUB_MODULE(wakeevents, init_wakeevents);

}  // namespace sim
