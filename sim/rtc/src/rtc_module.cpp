// Hub verbs of the real-time clock (state: sim/rtcstate.h):
//   rtc show              "fail-reads N", the alarm ("alarm HH:MM:SS" or "alarm none") and
//                         "aie 0|1"
//   rtc fail read [N]     the next N (default 1) RTC_RD_TIME requests fail
//   rtc fail open|set|readback|aie   the next open / RTC_ALM_SET / RTC_ALM_READ / RTC_AIE_ON fails
//   rtc ok                no scripted failures
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "sim/hub.h"
#include "sim/protocol.h"
#include "sim/rtcstate.h"

namespace sim {
namespace {

// A missing word reads as an empty string, so callers can treat absent arguments as defaults
// without checking the count.
std::string w(const Request &r, size_t i) { return i < r.words.size() ? r.words[i] : ""; }

// Runs fn on the state as one read-modify-write under an exclusive file lock. Returns false when
// the file can't be opened or the state isn't written in full; fn has already run in the second
// case.
bool edit(Hub &h, const std::function<void(RtcState &)> &fn) {
    int fd = open(rtc_state_path(h.root()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    flock(fd, LOCK_EX);
    RtcState st{};
    // A newly created file gives a read of 0 bytes, so it takes this path, as does a wrong magic.
    // Both start from an all-zero state with the magic set.
    if (pread(fd, &st, sizeof st, 0) != static_cast<ssize_t>(sizeof st) || st.magic != kRtcMagic) {
        memset(&st, 0, sizeof st);
        st.magic = kRtcMagic;
    }
    // fn must not call edit() itself: the nested call would open the file anew and wait forever
    // for the lock held here.
    fn(st);
    bool ok = pwrite(fd, &st, sizeof st, 0) == static_cast<ssize_t>(sizeof st);
    flock(fd, LOCK_UN);
    close(fd);
    return ok;
}

Reply rtc_verb(Hub &h, const Request &r) {
    std::lock_guard<std::recursive_mutex> l(h.lock());
    std::string sub = w(r, 1);
    if (sub.empty() || sub == "show") {
        RtcState got{};
        // Reading goes through edit() too, so "show" creates a missing state file and writes the
        // state back unchanged.
        if (!edit(h, [&](RtcState &st) { got = st; })) return Reply::error("rtc: no state file");
        char alarm[32] = "none";
        if (got.alarm_set)
            snprintf(alarm, sizeof alarm, "%02d:%02d:%02d", got.alarm_hour, got.alarm_min,
                     got.alarm_sec);
        return Reply::text("fail-reads " + std::to_string(got.fail_reads) + "\nalarm " + alarm +
                           "\naie " + std::to_string(got.aie) + "\n");
    }
    // Has to come before the general "fail" branch, which doesn't know "read" and would end in the
    // usage error.
    if (sub == "fail" && w(r, 2) == "read") {
        std::string a = w(r, 3);
        // No count means 1. The number replaces the remaining count instead of adding to it, so 0
        // cancels pending read failures.
        auto n = a.empty() ? std::optional<int64_t>(1) : parse_int(a, 0, 1000000);
        if (!n) return Reply::error("rtc fail read [N]");
        if (!edit(h, [&](RtcState &st) { st.fail_reads = static_cast<uint32_t>(*n); }))
            return Reply::error("rtc: no state file");
        h.record("rtc fail read " + std::to_string(*n));
        return Reply::text("ok\n");
    }
    if (sub == "fail") {
        std::string kind = w(r, 2);
        bool ok = false;
        if (kind == "open" || kind == "set" || kind == "readback" || kind == "aie") {
            // The conditional chain yields a reference to the chosen field, so the assignment sets
            // that flag alone. The final case needs no test, because the check above admits just
            // four kinds; any other falls through to the usage error.
            ok = edit(h, [&](RtcState &st) {
                (kind == "open"  ? st.fail_open
                 : kind == "set" ? st.fail_set
                 : kind == "readback" ? st.fail_readback
                                      : st.fail_aie) = 1;
            });
            if (!ok) return Reply::error("rtc: no state file");
            h.record("rtc fail " + kind);
            return Reply::text("ok\n");
        }
    }
    if (sub == "ok") {
        // Clears the read count and the four flags but leaves the alarm and aie as they were.
        edit(h, [](RtcState &st) {
            st.fail_reads = st.fail_open = st.fail_set = st.fail_readback = st.fail_aie = 0;
        });
        return Reply::text("ok\n");
    }
    return Reply::error("rtc: show | fail read [N] | fail open|set|readback|aie | ok");
}

void init_rtc(Hub &h) {
    h.add_verb("rtc", "rtc [show|fail read [N]|fail open|set|readback|aie|ok] - the real-time clock /dev/rtc0", rtc_verb);
}

}  // namespace

SIM_HUB_MODULE(rtc, init_rtc);

}  // namespace sim
