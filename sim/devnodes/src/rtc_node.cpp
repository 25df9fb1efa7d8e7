// "/dev/rtc0": the real-time clock. RTC_RD_TIME answers the simulated wall clock in UTC; a read
// that "simctl rtc fail read" scripted fails with EIO. Requests and results go to the call log.
#include <errno.h>
#include <fcntl.h>
#include <linux/rtc.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "sim/client.h"
#include "sim/rtcstate.h"
#include "syscore/devio.h"
#include "syscore/termroot.h"

namespace {

// Serves the clock path through a table of handlers whose open returns a descriptor on the
// simulator's state file, so every later request reads and rewrites that file through the
// descriptor it was given. node_ioctl answers the time request itself and passes the four alarm
// requests to alarm_ioctl. Each state change is a read, modify and write under an exclusive flock,
// so processes that take the same lock do not lose each other's updates. Scripted failures are
// counters in that state, lowered by one for each failure given out.
int match(const char *path) { return strcmp(path, "/dev/rtc0") == 0; }

// Runs fn on the state under the lock (a missing or short state is a fresh one); false when the
// state cannot be kept.
template <typename F>
bool with_state(int fd, F fn) {
    flock(fd, LOCK_EX);
    sim::RtcState st{};
    // A short read still fills the leading fields, and the rest stays zero from the initialiser,
    // so the magic can be tested even when the size does not match.
    if (pread(fd, &st, sizeof st, 0) != static_cast<ssize_t>(sizeof st) || st.magic != sim::kRtcMagic) {
        sim::RtcState fresh{};
        fresh.magic = sim::kRtcMagic;
        // An older, shorter state keeps its read failures.
        if (st.magic == sim::kRtcMagic) fresh.fail_reads = st.fail_reads;
        st = fresh;
    }
    fn(st);
    bool ok = pwrite(fd, &st, sizeof st, 0) == static_cast<ssize_t>(sizeof st);
    flock(fd, LOCK_UN);
    return ok;
}

// Takes one failure of a counter.
bool take(uint32_t &n) {
    // The counter is unsigned, so lowering it at zero would wrap round and make nearly every later
    // call fail.
    if (n == 0) return false;
    --n;
    return true;
}

int node_open(const char *, const char *, int, void **) {
    std::string sp = sim::rtc_state_path(term_root());
    int fd = open(sp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        errno = ENODEV;
        return -1;
    }
    bool fail = false;
    // With fail_open at 2, two opens fail with EIO and the third succeeds. This call also writes a
    // full state into a file just created.
    with_state(fd, [&](sim::RtcState &st) { fail = take(st.fail_open); });
    if (fail) {
        close(fd);
        sim::calllog("rtc_open", -1, "%s", "EIO");
        errno = EIO;
        return -1;
    }
    return fd;
}

int node_close(int fd, void *) { return close(fd); }

// Takes one scripted failure, if any is left.
bool take_failure(int fd) {
    flock(fd, LOCK_EX);
    sim::RtcState st{};
    bool fail = false;
    // Unlike with_state, this does not rebuild a missing or short state: it counts as no failure,
    // and the file is written only when the counter changes.
    if (pread(fd, &st, sizeof st, 0) == static_cast<ssize_t>(sizeof st) && st.magic == sim::kRtcMagic &&
        st.fail_reads > 0) {
        st.fail_reads--;
        (void)!pwrite(fd, &st, sizeof st, 0);
        fail = true;
    }
    flock(fd, LOCK_UN);
    return fail;
}

int alarm_ioctl(int fd, unsigned long request, void *arg) {
    int r = 0;
    // Returning from the lambda leaves only the lambda, so with_state still writes the state back
    // and a failure just taken stays counted.
    with_state(fd, [&](sim::RtcState &st) {
        if (request == RTC_ALM_SET) {
            if (take(st.fail_set)) {
                r = -1;
                return;
            }
            struct rtc_time t;
            memcpy(&t, arg, sizeof t);
            // Only the time of day is kept. The interrupt flag is separate, so setting an alarm
            // does not switch it on.
            st.alarm_set = 1;
            st.alarm_hour = t.tm_hour;
            st.alarm_min = t.tm_min;
            st.alarm_sec = t.tm_sec;
        } else if (request == RTC_ALM_READ) {
            if (take(st.fail_readback)) {
                r = -1;
                return;
            }
            struct rtc_time t;
            memset(&t, 0, sizeof t);
            t.tm_hour = st.alarm_hour;
            t.tm_min = st.alarm_min;
            t.tm_sec = st.alarm_sec;
            memcpy(arg, &t, sizeof t);
        } else if (request == RTC_AIE_ON) {
            if (take(st.fail_aie)) {
                r = -1;
                return;
            }
            st.aie = 1;
        } else {
            // node_ioctl passes just four requests, so what is left here is RTC_AIE_OFF.
            st.aie = 0;
        }
    });
    const char *name = request == RTC_ALM_SET    ? "rtc_alarm_set"
                       : request == RTC_ALM_READ ? "rtc_alarm_read"
                       : request == RTC_AIE_ON   ? "rtc_aie_on"
                                                 : "rtc_aie_off";
    sim::calllog(name, r, "%s", r ? "EIO" : "");
    // Set after the log call, which could otherwise overwrite errno.
    if (r) errno = EIO;
    return r;
}

int node_ioctl(int fd, void *, unsigned long request, void *arg) {
    if (request == RTC_ALM_SET || request == RTC_ALM_READ || request == RTC_AIE_ON ||
        request == RTC_AIE_OFF) {
        if (!arg && (request == RTC_ALM_SET || request == RTC_ALM_READ)) {
            errno = EFAULT;
            return -1;
        }
        return alarm_ioctl(fd, request, arg);
    }
    if (request != RTC_RD_TIME) {
        sim::calllog("rtc_ioctl", -1, "0x%lx", request);
        errno = ENOTTY;
        return -1;
    }
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    if (take_failure(fd)) {
        sim::calllog("rtc_read_time", -1, "%s", "EIO");
        errno = EIO;
        return -1;
    }
    time_t t = static_cast<time_t>(sim::wall_ns() / 1000000000LL);
    struct tm tm;
    gmtime_r(&t, &tm);
    struct rtc_time rt;
    memset(&rt, 0, sizeof rt);
    // Both structures count months from 0 and years from 1900, so the fields copy unconverted:
    // 2024 is 124 in each.
    rt.tm_sec = tm.tm_sec;
    rt.tm_min = tm.tm_min;
    rt.tm_hour = tm.tm_hour;
    rt.tm_mday = tm.tm_mday;
    rt.tm_mon = tm.tm_mon;
    rt.tm_year = tm.tm_year;
    rt.tm_wday = tm.tm_wday;
    rt.tm_yday = tm.tm_yday;
    memcpy(arg, &rt, sizeof rt);
    sim::calllog("rtc_read_time", 0, "%s", "");
    return 0;
}

const devio_ops kRtcOps = {"rtc", match, node_open, node_close, nullptr, nullptr, nullptr,
                           node_ioctl, nullptr};

}  // namespace

// A const object at namespace scope has internal linkage by default; extern makes this pointer
// visible to other source files.
extern const devio_ops *const kSimRtcOps = &kRtcOps;
