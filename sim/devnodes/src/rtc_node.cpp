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

int match(const char *path) { return strcmp(path, "/dev/rtc0") == 0; }

int node_open(const char *, const char *, int, void **) {
    std::string sp = sim::rtc_state_path(term_root());
    int fd = open(sp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        errno = ENODEV;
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
    if (pread(fd, &st, sizeof st, 0) == static_cast<ssize_t>(sizeof st) && st.magic == sim::kRtcMagic &&
        st.fail_reads > 0) {
        st.fail_reads--;
        (void)!pwrite(fd, &st, sizeof st, 0);
        fail = true;
    }
    flock(fd, LOCK_UN);
    return fail;
}

int node_ioctl(int fd, void *, unsigned long request, void *arg) {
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

extern const devio_ops *const kSimRtcOps = &kRtcOps;
