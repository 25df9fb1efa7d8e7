// "/dev/system_sleep": the suspend node, present when the terminal root has the file. A write
// ("mem", "DEEPSLEEP") suspends the terminal: the word goes to the hub's event log and into the
// file, and the write returns only at the resume, which comes from "simctl suspend wake [SRC]" or
// from the RTC alarm ("/dev/rtc0" with its interrupt on) once the simulated wall clock reaches
// it. Before returning, the source is written to "/sys/posinfo/wakeup_src".
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "sim/client.h"
#include "sim/rtcstate.h"
#include "sim/suspendstate.h"
#include "syscore/devio.h"
#include "syscore/termroot.h"

namespace {

int match(const char *path) { return strcmp(path, "/dev/system_sleep") == 0; }

// Runs fn on the state under the lock; false when the state cannot be kept.
template <typename F>
bool with_state(F fn) {
    int fd = open(sim::suspend_state_path(term_root()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    flock(fd, LOCK_EX);
    sim::SuspendState st{};
    if (pread(fd, &st, sizeof st, 0) != static_cast<ssize_t>(sizeof st) || st.magic != sim::kSuspendMagic)
        st = sim::suspend_fresh();
    fn(st);
    bool ok = pwrite(fd, &st, sizeof st, 0) == static_cast<ssize_t>(sizeof st);
    flock(fd, LOCK_UN);
    close(fd);
    return ok;
}

// The wall-clock second at which the RTC alarm fires for a suspend that began at start_s, or -1
// when no alarm with its interrupt is set. The alarm is a time of day (UTC): its next occurrence.
int64_t alarm_at(int64_t start_s) {
    int fd = open(sim::rtc_state_path(term_root()).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    flock(fd, LOCK_SH);
    sim::RtcState st{};
    bool ok = pread(fd, &st, sizeof st, 0) == static_cast<ssize_t>(sizeof st) && st.magic == sim::kRtcMagic;
    flock(fd, LOCK_UN);
    close(fd);
    if (!ok || !st.alarm_set || !st.aie) return -1;
    int64_t tod = int64_t{st.alarm_hour} * 3600 + int64_t{st.alarm_min} * 60 + st.alarm_sec;
    int64_t day = start_s - start_s % 86400;
    int64_t at = day + tod;
    if (at <= start_s) at += 86400;
    return at;
}

void write_source(int src) {
    std::string dir = std::string(term_root()) + "/sys";
    mkdir(dir.c_str(), 0755);
    dir += "/posinfo";
    mkdir(dir.c_str(), 0755);
    std::string p = dir + "/wakeup_src";
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    std::string v = std::to_string(src);
    (void)!write(fd, v.data(), v.size());
    close(fd);
}

int node_open(const char *, const char *mapped, int flags, void **) {
    struct stat st;
    if (stat(mapped, &st) != 0) return -1;  // errno from stat: no such node on this terminal
    return open(mapped, (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC);
}

int node_close(int fd, void *) { return close(fd); }

ssize_t node_write(int fd, void *, const void *buf, size_t n) {
    std::string word(static_cast<const char *>(buf), n < 15 ? n : 15);
    while (!word.empty() && (word.back() == '\n' || word.back() == '\0')) word.pop_back();
    // The event first: a wake can only come once the state says suspended.
    sim::hub_request({"suspend", "enter", word});
    uint32_t wakes = 0;
    if (!with_state([&](sim::SuspendState &st) {
            wakes = st.wakes;
            st.suspended = 1;
            st.suspends++;
            memset(st.word, 0, sizeof st.word);
            memcpy(st.word, word.data(), word.size());
        })) {
        errno = EIO;
        return -1;
    }
    if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, buf, n, 0);
    sim::calllog("system_sleep", static_cast<long>(n), "%s", word.c_str());
    int64_t start_s = sim::wall_ns() / 1000000000LL;
    int src = -1;
    bool by_alarm = false;
    for (;;) {
        with_state([&](sim::SuspendState &st) {
            if (st.wakes != wakes) {
                src = st.wake_src;
            } else {
                int64_t at = alarm_at(start_s);
                if (at >= 0 && sim::wall_ns() / 1000000000LL >= at) {
                    src = st.alarm_src;
                    by_alarm = true;
                }
            }
            if (src >= 0) st.suspended = 0;
        });
        if (src >= 0) break;
        struct timespec ts{0, 2000000};
        nanosleep(&ts, nullptr);
    }
    write_source(src);
    if (by_alarm) sim::hub_request({"suspend", "resumed", "alarm", std::to_string(src)});
    sim::calllog("system_resume", src, "%s", by_alarm ? "alarm" : "wake");
    return static_cast<ssize_t>(n);
}

const devio_ops kSuspendOps = {"suspend", match, node_open, node_close, nullptr, node_write, nullptr,
                               nullptr, nullptr};

}  // namespace

extern const devio_ops *const kSimSuspendOps = &kSuspendOps;
