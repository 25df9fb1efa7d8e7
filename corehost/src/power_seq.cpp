// The sleep, wake, power-off and reboot sequences of the power manager, the wake alarm and the
// freezing of user processes during a battery-watched sleep.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/rtc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "corehost/pm_service.h"
#include "corehost/power.h"
#include "corehost/services.h"
#include "platform_os/os_ident.h"
#include "platform_os/os_ident.h"
#include "platform_os/os_sysreq.h"
#include "syscore/devio.h"
#include "syscore/logger.h"
#include "syscore/plat.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

namespace corehost {

namespace {

// Runs the power manager's end-of-activity sequences as straight blocking calls: each one
// broadcasts an event, tells outside services over binder, darkens the panel, and then suspends,
// powers off or reboots. The requests, timings and saved device values come from the shared
// pm_ctx, and parts of it are cleared once used, so the order of reads matters. Sleep can be one
// suspend or a loop of shorter ones, in which the wake alarm is set again and the battery is
// checked between suspends. In the looped form user processes may be stopped with SIGSTOP, and the
// same pid list is continued afterwards.
constexpr const char *kTag = "pm";
constexpr const char *kDimSleep = "/sys/posinfo/dim_sleep";
constexpr int kMaxFrozen = 512;

// One notice to an outside binder service on bs: skipped when the service is not registered.
void notice(BinderState *bs, const char *name, uint32_t code, int word, bool has_word) {
    // A null bs is accepted, so callers can pass the result of binder_start() without checking it.
    if (!bs) return;
    uint32_t h = svcmgr_lookup(bs, 0, name);
    if (!h) return;
    alignas(8) char data[256];
    BinderIo msg, reply;
    bio_init(&msg, data, sizeof data, 4);
    if (has_word) bio_put_uint32(&msg, static_cast<uint32_t>(word));
    // binder_done() is reached only after a successful call, because only then is there a reply to
    // finish with. The word in the reply is read and dropped.
    if (binder_call(bs, &msg, &reply, h, code) != 0) {
        fprintf(stderr, "%s: binder_call failed\n", name);
        return;
    }
    bio_get_uint32(&reply);
    binder_done(bs, &msg, &reply);
}

bool ub745_condition() {
    char v[PROP_VALUE_MAX];
    // A missing property reads as an empty string, which fails the comparison, so the answer is
    // then false.
    property_get("init.svc.ubservice", v, "");
    return strcmp(v, "running") == 0 && strcasecmp(pm_ctx.model, "R45") == 0;
}

// The power-off and reboot notices.
void poweroff_notices() {
    __android_log_print(kLogInfo, kTag, "tell_ipservices_poweroff start\n");
    BinderState *bs = binder_start(1);
    notice(bs, "ipservices.cbinder", 5, 2, true);
    // This lookup goes through the shared global binder state, which is why it is not stopped at
    // the end, unlike bs and bb, which are started here.
    BinderState *g = binder_global_bs();
    uint32_t h = g ? svcmgr_lookup(g, 0, "dhmservice.cbinder") : 0;
    if (!h) {
        __android_log_print(kLogError, kTag, "%s: Failed to connect service\n", "dhmservice.cbinder");
    } else {
        alignas(8) char data[64];
        BinderIo msg, reply;
        bio_init(&msg, data, sizeof data, 4);
        if (binder_call(g, &msg, &reply, h, 8) != 0) {
            __android_log_print(kLogError, kTag, "%s: binder_call failed\n", "dhmservice.cbinder");
        } else {
            binder_done(g, &msg, &reply);
        }
    }
    __android_log_print(kLogError, "[BlackBox]", "PM Poweroff Notify\n");
    BinderState *bb = binder_start(1);
    if (bb) {
        uint32_t hb = svcmgr_lookup(bb, 0, "blackbox.cbinder");
        if (hb) {
            alignas(8) char data[64];
            BinderIo msg, reply;
            bio_init(&msg, data, sizeof data, 4);
            if (binder_call(bb, &msg, &reply, hb, 9) != 0)
                __android_log_print(kLogError, kTag, "%s: binder_call failed\n",
                                    "blackbox.cbinder");
            else
                binder_done(bb, &msg, &reply);
        }
        binder_stop(bb);
    }
    if (bs) binder_stop(bs);
}

void reason_line(const char *what) {
    char line[96];
    int uid = pm_ctx.requester_uid.load();
    // The power key flag wins over the uid. Without it, a uid above 998 is logged as "user" and
    // the rest as "ped": uid 1000 gives "shutdown: user, uid: 1000".
    const char *who = pm_ctx.reason_powerkey.load() ? "powerkey" : uid > 998 ? "user" : "ped";
    snprintf(line, sizeof line, "\n%s: %s, uid: %d", what, who, uid);
    battery_log_append(line, 1);
    // Both fields are cleared so that a later line does not inherit this cause. Code that still
    // needs requester_uid must read it before calling reason_line().
    pm_ctx.reason_powerkey = 0;
    pm_ctx.requester_uid = 0;
}

void dim_sleep(int v) {
    char d[PROP_VALUE_MAX];
    property_get("persist.sys.dim.enable", d, "0");
    // The write needs both the sysfs file and the property set to 1; with the default "0" it does
    // nothing.
    if (dev_file_exists(kDimSleep) && atoi(d) == 1) write_int_file(kDimSleep, v);
}

// Writes the suspend word; returns when the system has resumed.
void suspend_now() {
    // Type 3 takes its own word, types 1, 2 and 4 take "mem", and other values return without
    // suspending. The caller gets no result, so it carries on as if the system had slept and
    // resumed.
    const char *word = os_type == 3 ? "DEEPSLEEP" : (os_type >= 1 && os_type <= 4) ? "mem" : nullptr;
    if (!word) {
        __android_log_print(kLogInfo, kTag, "unkonw os, cannot goto sleep\n");
        return;
    }
    int fd = dev_open("/dev/system_sleep", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    dev_write(fd, word, strlen(word));
    dev_close(fd);
}

void signal_processes(const int *list, int n, int sig) {
    for (int i = 0; i < n; ++i) OsSignalProcess(list[i], sig);
}

}  // namespace

// Maps a battery level to the longest stretch of sleep, in seconds, before the battery is looked
// at again: the lower the level, the sooner. Unknown levels get the shortest stretch, one hour.
// The top value, 43200, equals the upper limit in set_autowakeup_time(), so no interval is cut
// there.
int wake_interval(int level) {
    switch (level) {
        case 0: return 3600;
        case 1: return 3 * 3600;
        case 2: return 9 * 3600;
        case 3:
        case 4: return 12 * 3600;
        default: return 3600;
    }
}

// Sets the alarm that many seconds from now. On the RTC path a negative result names the step that
// failed: -1 open, -2 read time, -3 set alarm, -4 read back, -5 enable. The type 3 path returns 0
// whether or not its device file exists, and passes the value on without the limits below.
int set_autowakeup_time(int seconds) {
    if (os_type == 3) {
        if (dev_file_exists("/dev/sleep_wakeup_time"))
            write_int_file("/dev/sleep_wakeup_time", seconds);
        return 0;
    }
    // Zero stays zero, 1 to 59 are raised to a minute, and anything over twelve hours is cut to
    // 43200. So 30 becomes 60 and 50000 becomes 43200.
    if (seconds < 0) seconds = 0;
    else if (seconds >= 1 && seconds <= 59) seconds = 60;
    else if (seconds > 43200) seconds = 43200;
    const char *fn = "set_autowakeup_time";
    int fd = dev_open("/dev/rtc0", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        __android_log_print(kLogInfo, kTag, "<%s> open rtc file fail:%s\n", fn, strerror(errno));
        return -1;
    }
    struct rtc_time t {};
    int r = 0;
    if (dev_ioctl(fd, RTC_RD_TIME, &t) != 0) {
        __android_log_print(kLogInfo, kTag, "<%s> RTC_RD_TIME ioctl fail:%s\n", fn, strerror(errno));
        r = -2;
    } else {
        // Adds the seconds by carrying into minutes and hours. At 23:59:30 plus 60, s is 90 and m
        // is 60, so the alarm is 00:00:30. The date fields are not advanced; the twelve-hour limit
        // means midnight is crossed at most once, so the time of day alone names the moment.
        int s = t.tm_sec + seconds;
        int m = t.tm_min + s / 60;
        t.tm_sec = s % 60;
        int h = t.tm_hour + m / 60;
        t.tm_min = m % 60;
        t.tm_hour = h % 24;
        struct rtc_time back {};
        if (dev_ioctl(fd, RTC_ALM_SET, &t) != 0) {
            __android_log_print(kLogInfo, kTag, "<%s> RTC_ALM_SET ioctl fail:%s\n", fn,
                                strerror(errno));
            r = -3;
        } else if (dev_ioctl(fd, RTC_ALM_READ, &back) != 0) {
            __android_log_print(kLogInfo, kTag, "<%s> RTC_ALM_READ ioctl fail:%s\n", fn,
                                strerror(errno));
            r = -4;
        } else if (dev_ioctl(fd, RTC_AIE_ON, 0) != 0) {
            __android_log_print(kLogInfo, kTag, "<%s> RTC_AIE_ON ioctl fail:%s\n", fn,
                                strerror(errno));
            r = -5;
        }
    }
    dev_close(fd);
    return r;
}

// Fills list with the pids that may be stopped and returns how many. It needs a mounted procfs and
// returns 0 if the directory cannot be opened. The count is bounded by both max and kMaxFrozen,
// and entries past that are left running.
int list_user_processes(int *list, int max) {
    // The names keep the parentheses they have in the stat file. The kernel cuts a process name to
    // 15 characters, hence the shortened "(bsa_server_daem)".
    static const char *const skip[] = {"(corehostd)", "(servicemanager)", "(ipservice)",
                                       "(logwrapper)", "(wpa_supplicant_)", "(bsa_server_daem)",
                                       "(bsa_server)"};
    std::string proc = term::map_path("/proc");
    DIR *d = opendir(proc.c_str());
    if (!d) return 0;
    int n = 0;
    while (struct dirent *e = readdir(d)) {
        if (n >= max || n >= kMaxFrozen) break;
        const char *name = e->d_name;
        // Only all-digit names are process directories; the rest of /proc is passed over.
        if (!name[0] || strspn(name, "0123456789") != strlen(name)) continue;
        char path[300];
        snprintf(path, sizeof path, "%s/%s/%s", "/proc", name, "stat");
        char stat[32];
        if (!read_first_line(path, stat, sizeof stat)) continue;
        char comm[32] = {};
        int pid = 0, ppid = -1;
        char st = 0;
        // An entry that does not yield all four fields is left out, and so is never stopped.
        if (sscanf(stat, "%d %31s %c %d", &pid, comm, &st, &ppid) < 4) continue;
        // Parent 0 belongs to init and kthreadd, and parent 2 to the kernel threads that kthreadd
        // starts.
        bool skipped = ppid == 0 || ppid == 2;
        for (const char *s : skip)
            if (strcmp(comm, s) == 0) skipped = true;
        if (!skipped) list[n++] = atoi(name);
    }
    closedir(d);
    return n;
}

// Clears the two enable properties, then looks at the daemons up to three times, 10 ms apart. The
// final 100 ms pause is taken in every case, so the wait is at most about 130 ms and never
// confirms that the daemons stopped.
void stop_card_reader_daemons() {
    property_set("rt.app.kn_cr.enable", "0");
    property_set("rt.app.kn_scr.enable", "0");
    for (int i = 0; i < 3; ++i) {
        char a[PROP_VALUE_MAX], b[PROP_VALUE_MAX];
        // The default makes a daemon with no state property count as stopped.
        property_get("init.svc.scr_kn_daemon", a, "stopped");
        property_get("init.svc.cr_kn_daemon", b, "stopped");
        if (strcmp(a, "stopped") == 0 && strcmp(b, "stopped") == 0) break;
        plat_sleep_ns(10000000LL);
    }
    plat_sleep_ns(100000000LL);
}

void sleep_sequence() {
    if (pm_broadcast_event(PM_MSG_ENTER_SLEEP) != 0)
        __android_log_print(kLogInfo, kTag, "PM_MSG_ENTER_SLEEP fail\n");
    int wait = pm_ctx.sleep_wait_time.load();
    // The power-off check runs at least once, even with no waiting time; a wait of 5 gives five
    // checks one second apart. A result of 0 leaves before any device is touched.
    for (int i = 0; i < (wait > 0 ? wait : 1); ++i) {
        if (s_process_poweroff() == 0) return;
        if (wait > 0) plat_sleep_ns(1000000000LL);
    }
    // An app lock sends the state back to the previous one. prev_state is copied under state_lock,
    // which is released before set_state() is called. The next state check then skips the suspend,
    // while the exit broadcast at the end still goes out.
    if (s_app_lock(1) == 1 && get_state() == S_SLEEP) {
        pthread_mutex_lock(&state_lock);
        int prev = pm_ctx.prev_state;
        pthread_mutex_unlock(&state_lock);
        set_state(prev);
    }
    if (get_state() == S_SLEEP) {
        bool ub = ub745_condition();
        BinderState *bs_ub = nullptr;
        if (ub) {
            bs_ub = binder_start(1);
            notice(bs_ub, "ub745.delegate.service", 100, 1, true);
            plat_sleep_ns(1000000000LL);
        }
        // These connections stay open through the whole sleep, since the end notices use them and
        // the loop below uses bs_ip after each timed wake.
        BinderState *bs_ip = binder_start(1), *bs_bt = binder_start(1), *bs_gps = binder_start(1);
        notice(bs_ip, "ipservices.cbinder", 4, 1, true);
        notice(bs_bt, "bluetooth.cbinder", 6, 1, true);
        notice(bs_gps, "gps.cbinder", 7, 1, true);

        if (pm_ctx.screensaver_on.load()) {
            int r = tell_ped_cmd("screensaver_off");
            if (r != 1)
                __android_log_print(kLogInfo, kTag,
                                    "send screensaver_off to ped was failed, ret:%d\n", r);
        }
        tell_ped_sleep();
        // The choice is kept in a local so that saving and restoring agree even if the flags
        // change in between. The values must be read before the zeros are written, or zeros would
        // be restored.
        bool restore = pm_ctx.sleep_requested.load() && !pm_ctx.screensaver_on.load();
        if (restore) {
            pm_ctx.saved_brightness = read_int_file(kLcdBrightness);
            pm_ctx.saved_keypad_bl = read_int_file(kKeypadBacklight);
            pm_ctx.saved_buzzer = read_int_file(kBuzzerEnable);
        }
        write_int_file(kLcdBrightness, 0);
        write_int_file(kKeypadBacklight, 0);
        write_int_file(kBuzzerEnable, 0);
        inputs_disable(1);

        // A requested sleep uses its own timer, other sleeps the configured one. Zero or less
        // means there is no deadline.
        int autowake =
            pm_ctx.sleep_requested.load() ? pm_ctx.timed_sleep.load() : pm_ctx.autowake_time.load();
        bool watched = false, mounted = false;
        int remaining = -1;
        int frozen[kMaxFrozen];
        int nfrozen = 0;
        if (pm_ctx.wake_detect.load()) {
            watched = true;
            // Listing processes needs procfs. If it cannot be mounted, the sleep falls back to the
            // unwatched form; mounted records that the mount was made here and has to be undone
            // here.
            if (!OsProcfsMounted()) {
                if (OsProcfsMount() == 0)
                    mounted = true;
                else
                    watched = false;
            }
        }
        if (!watched) {
            if (autowake > 0) set_autowakeup_time(autowake);
        } else {
            int level = battery_level();
            int unit = wake_interval(level);
            __android_log_print(kLogInfo, kTag, "<%s, %d> unit:%d, level:%d\n", "s_pos_control",
                                1637, unit, level);
            // A sleep is split only if it exceeds the interval by more than 128 seconds. At level
            // 1, with autowake 30000, the first alarm is 10800 and remaining is 19200.
            if (autowake > unit + 128) {
                nfrozen = list_user_processes(frozen, kMaxFrozen);
                signal_processes(frozen, nfrozen, SIGSTOP);
                set_autowakeup_time(unit);
                remaining = autowake - unit;
            } else if (autowake > 0) {
                set_autowakeup_time(autowake);
                // The whole sleep fits in one alarm, so nothing is frozen, and a remaining of 0
                // makes the first wake end the loop.
                remaining = 0;
            } else {
                nfrozen = list_user_processes(frozen, kMaxFrozen);
                signal_processes(frozen, nfrozen, SIGSTOP);
                set_autowakeup_time(unit);
                remaining = -1;
            }
        }
        dim_sleep(1);
        for (;;) {
            suspend_now();
            if (!watched) break;
            // Only a wake whose source reads 2 can lead to another suspend, and only while time
            // remains or no deadline was set. Any other wake ends the sleep.
            bool check_wake = read_int_file("/sys/posinfo/wakeup_src") == 2 &&
                              (autowake <= 0 || remaining > 0);
            if (!check_wake) break;
            prop_add_one("persist.sys.wakeup.detect.cnt");
            mark_voltage_stale();
            bool woke = false;
            // Polls every half second, so a wake_detect_wait of 5 gives ten polls over five
            // seconds. Zero skips the polling and goes straight to the battery check.
            for (int t = 0; t < pm_ctx.wake_detect_wait.load() * 2; ++t) {
                if (read_int_file("/dev/lcdsaver_wakeup_event") == 1) {
                    woke = true;
                    break;
                }
                plat_sleep_ns(500000000LL);
            }
            if (woke) break;
            int level = battery_level();
            // At level 0 the device is powered off instead of being suspended again. If the call
            // is refused, the break leads to the normal wake path, which continues the frozen
            // processes.
            if (level == 0) {
                battery_log_append("\nshutdown: battery run out, uid: 0", 1);
                prop_add_one("persist.sys.batterylow.offcnt");
                OsSysSync();
                if (OsSysPowerOff() == 0) OsSysAwaitPowerOff();
                break;
            }
            notice(bs_ip, "ipservices.cbinder", 4, 0, true);
            int unit = wake_interval(level);
            if (autowake <= 0) {
                set_autowakeup_time(unit);
            } else {
                // Takes a full interval unless the rest is shorter than the interval plus 128
                // seconds. Continuing with 19200 left at level 1, it sets 10800, leaving 8400; the
                // next pass sets 8400 and leaves 0, so the wake after that ends the sleep.
                int v = unit + 127 < remaining ? unit : remaining;
                set_autowakeup_time(v);
                remaining -= v;
            }
            notice(bs_ip, "ipservices.cbinder", 4, 1, true);
        }
        if (watched) {
            // Uses the list taken before the suspend, so exactly the processes that were signalled
            // get SIGCONT; nfrozen is 0 if none were.
            signal_processes(frozen, nfrozen, SIGCONT);
            set_autowakeup_time(0);
        } else if (autowake > 0) {
            set_autowakeup_time(0);
        }
        if (mounted) OsProcfsUmount();
        tell_ped_wake();
        notice(bs_ip, "ipservices.cbinder", 4, 0, true);
        notice(bs_bt, "bluetooth.cbinder", 6, 0, true);
        notice(bs_gps, "gps.cbinder", 7, 0, true);
        if (ub) notice(bs_ub, "ub745.delegate.service", 100, 0, true);
        for (BinderState *b : {bs_ip, bs_bt, bs_gps, bs_ub})
            if (b) binder_stop(b);
        if (restore) {
            write_int_file(kLcdBrightness, pm_ctx.saved_brightness.load());
            write_int_file(kKeypadBacklight, pm_ctx.saved_keypad_bl.load());
            write_int_file(kBuzzerEnable, pm_ctx.saved_buzzer.load());
        }
    }
    // Cleared only here, after the timer choice and the restore decision have used it.
    pm_ctx.sleep_requested = 0;
    if (pm_broadcast_event(PM_MSG_EXIT_SLEEP) != 0)
        __android_log_print(kLogInfo, kTag, "PM_MSG_EXIT_SLEEP fail\n");
    dim_sleep(0);
}

void poweroff_sequence() {
    if (pm_broadcast_event(PM_MSG_ENTER_POWEROFF) != 0)
        __android_log_print(kLogInfo, kTag, "PM_MSG_ENTER_POWEROFF fail\n");
    int delay = pm_ctx.shutdown_delay.load();
    // An explicit request skips the delay; otherwise the thread sleeps here for the full time.
    if (!pm_ctx.poweroff_requested.load() && delay != 0) {
        __android_log_print(kLogInfo, kTag, "<%s> wait %d s, then begin poweroff\n",
                            "s_pos_control", delay);
        plat_sleep_ns(static_cast<int64_t>(delay) * 1000000000LL);
    }
    // Asked after the delay, so a refusal made during the wait still counts, and before the
    // notices, so no outside service has been told yet when the state returns to normal.
    if (poweroff_forbidden() != 0) {
        __android_log_print(kLogInfo, kTag, "<%s> app forbid poweroff, change to S_NORMAL\n",
                            "s_pos_control");
        pm_ctx.poweroff_cancelled = 1;
        force_state(S_NORMAL);
        return;
    }
    poweroff_notices();
    write_int_file(kLcdBrightness, 0);
    write_int_file(kKeypadBacklight, 0);
    write_int_file(kBuzzerEnable, 0);
    write_int_file("/dev/keypad_disable", 1);
    if (pm_ctx.fd_touch.load() >= 0) write_int_file("/dev/tp_disable", 1);
    if (pm_ctx.fd_power.load() >= 0) write_int_file("/dev/power_keypad_disable", 1);
    // The database flush and the log line come before OsSysSync(), so that what they write is
    // covered by the sync.
    c_db_flush();
    reason_line("shutdown");
    pm_ctx.poweroff_requested = 0;
    OsSysSync();
    if (OsSysPowerOff() == 0) OsSysAwaitPowerOff();
    plat_sleep_ns(1000000000LL);  // refused: the state stays final, try again on the next pass
}

// Unlike the power-off sequence, this one does not ask poweroff_forbidden(), so an app cannot turn
// it back here.
void reboot_sequence() {
    if (pm_broadcast_event(PM_MSG_ENTER_POWEROFF) != 0)
        __android_log_print(kLogInfo, kTag, "S_REBOOT: PM_MSG_ENTER_POWEROFF fail\n");
    int delay = pm_ctx.shutdown_delay.load();
    // The delay is skipped for uid 0. This test has to come before reason_line(), which resets
    // requester_uid to 0.
    if (delay != 0 && pm_ctx.requester_uid.load() != 0) {
        __android_log_print(kLogInfo, kTag, "<%s> wait %d s, then begin reboot\n", "s_pos_control",
                            delay);
        plat_sleep_ns(static_cast<int64_t>(delay) * 1000000000LL);
    }
    poweroff_notices();
    write_int_file(kLcdBrightness, 0);
    write_int_file(kKeypadBacklight, 0);
    write_int_file(kBuzzerEnable, 0);
    stop_card_reader_daemons();
    inputs_disable(1);
    c_db_flush();
    reason_line("reboot");
    OsSysSync();
    // The mark is taken before the reboot is requested, because plat_await_reboot() is given it to
    // wait on.
    int64_t mark = plat_reboot_mark();
    if (OsSysReboot() == 0) plat_await_reboot(mark);
    // Reached when the request is refused or the wait returns; the pause keeps a repeated call
    // from spinning.
    plat_sleep_ns(1000000000LL);
}

}  // namespace corehost
