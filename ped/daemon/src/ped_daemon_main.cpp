// The daemon's start-up sequence and its background threads (see ped_daemon_main.h).
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "os/os_calls.h"
#include "platform_os/os_sysreq.h"
#include "ped_alg/ped_mem.h"
#include "ped_components.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_cleanup.h"
#include "ped_core/ped_deploy.h"
#include "ped_api/ped_df_ecc.h"
#include "ped_api/ped_pci.h"
#include "ped_api/gped.h"
#include "ped_api/gped_keyinfo.h"
#include "ped_api/ped_rki.h"
#include "ped_api/ped_curve.h"
#include "ped_api/ped_lki.h"
#include "ped_core/ped_hooks.h"
#include "ped_keyManage/ped_init.h"
#include "ped_core/ped_keypad.h"
#include "ped_core/ped_prompt.h"
#include "ped_core/ped_screen.h"
#include "ped_core/ped_security.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_status.h"
#include "ped_core/ped_storage.h"
#include "ped_core/ped_tamper.h"
#include "ped_daemon/ped_ipc.h"
#include "ped_daemon_main.h"
#include "ped_log.h"
#include "ped_session.h"
#include "ped_shutdown.h"
#include "syscore/devio.h"
#include "syscore/plat.h"
#include "syscore/termroot.h"

namespace {

// Brings the daemon up in a fixed order and then turns the calling thread into the request server,
// while detached threads do the periodic checks, the status LED and the scheduled reboots.
// PedDaemonMain hardens the process, fills the hook table and takes the pid-file lock before it
// initializes the PED; the check and reboot threads start only after that, and init_socket_server
// comes last because it blocks. The three thread functions loop without returning and keep their
// working state in local variables, sharing the hook table and the PED's own runtime state.
int g_log_fd = -1;  // the main log buffer, for the fatal-signal handler

// An unset property yields def, so callers compare the text without a separate test for absence.
std::string prop(const char *name, const char *def) {
    char v[PROP_VALUE_MAX] = {0};
    property_get(name, v, def);
    return v;
}

// Whole seconds with the fraction dropped, or -1 when the clock can't be read; reboot_thread tests
// for the negative value.
int64_t clock_s(clockid_t id) {
    struct timespec ts;
    if (plat_clock_gettime(id, &ts) != 0) return -1;
    return static_cast<int64_t>(ts.tv_sec);
}

// Only async-signal-safe calls: the number is formatted by hand, the record goes out in one
// writev, and the process ends with _exit.
void fatal_signal(int sig) {
    char msg[48] = "\ntessard capture signal [";
    size_t n = strlen("\ntessard capture signal [");
    char digits[12];
    int d = 0;
    unsigned v = static_cast<unsigned>(sig);
    // The loop body runs at least once so that 0 still gives a digit. Digits come out lowest
    // first, 15 as '5' then '1', and the next loop turns them round.
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && d < 11);
    while (d) msg[n++] = digits[--d];
    msg[n++] = ']';
    msg[n++] = '\n';
    msg[n++] = '\0';
    if (g_log_fd >= 0) {
        char prio = 4;
        char tag[] = "tessard";
        // The record is the priority byte, the tag with its terminating zero and the message with
        // its own, hence sizeof tag and an n that counts the final zero.
        struct iovec vec[3] = {{&prio, 1}, {tag, sizeof tag}, {msg, n}};
        ssize_t r = writev(g_log_fd, vec, 3);
        (void)r;
    }
    // SIGTERM and SIGINT arrive here too, so an ordinary stop request also ends with status 255.
    _exit(255);
}

void child_ended(int) {
    // The signal may land between a failed call and the test of its errno, so the interrupted code
    // must find the value unchanged.
    int saved = errno;
    PedReapTamperReports();
    errno = saved;
}

void install_handlers() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = fatal_signal;
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // With SIGPIPE ignored, a write to a closed peer returns EPIPE instead of ending the daemon.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
    sa.sa_handler = child_ended;
    // SA_NOCLDSTOP keeps merely stopped children from running the handler. SA_RESTART doesn't
    // cover select, which is why check_thread has to accept EINTR.
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
}

// The pid file stays open and locked while the daemon lives.
int g_pid_fd = -1;

void lock_instance() {
    // There is no O_TRUNC, so a second instance can't wipe the running one's pid before the lock
    // turns it away.
    int fd = term_open(PED_PID_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        PedLog("ERR: can't open %s: %s", PED_PID_FILE, strerror(errno));
        exit(1);
    }
    if (lock_pid_file(fd) != 0) {
        // A lock held by another process may be reported with either error code, so both mean a
        // running daemon.
        if (errno == EACCES || errno == EAGAIN) {
            PedLog("ERR: PED daemon already running");
        } else {
            PedLog("ERR: can't lock %s: %s", PED_PID_FILE, strerror(errno));
        }
        exit(1);
    }
    char text[24];
    int len = snprintf(text, sizeof text, "%ld", static_cast<long>(getpid()));
    // The old text is cut off only once the lock is held. The terminating zero is written too: pid
    // 812 gives len 3 and four bytes. A failure is only logged, since the lock and not the text
    // keeps instances apart.
    if (ftruncate(fd, 0) != 0 || write(fd, text, static_cast<size_t>(len) + 1) != len + 1)
        PedLog("ERR: can't write %s: %s", PED_PID_FILE, strerror(errno));
    g_pid_fd = fd;
}

void write_version() {
    // Mask 0 lets mkdir apply 0775 exactly, 027 turns fopen's 0666 into 0640, and the last call
    // puts back the 077 that PedDaemonMain set. The mask belongs to the whole process, so it has
    // to be restored.
    umask(0);
    std::string dir = term::map_path(PED_VERSION_DIR);
    if (access(dir.c_str(), F_OK) != 0 && mkdir(dir.c_str(), 0775) != 0)
        PedLog("ERR: s_WritePedVer[mkdir] ret=%d, err: errno[%d]", -1, errno);
    umask(027);
    FILE *f = fopen(term::map_path(PED_VERSION_FILE).c_str(), "w");
    if (!f) {
        PedLog("ERR: s_WritePedVer[fopen] err: errno[%d]", errno);
    } else {
        fputs("SW:303\n", f);
        fclose(f);
    }
    umask(077);
}

void check_serial_number() {
    char last[64] = {0};
    if (s_PedReadLastSn(last) != 0) PedLog("ERR: %s()--failed", "ped_check_sn_change");
    std::string cur = prop("ro.fac.sn", "");
    PedLog("INFO: ped_check_sn_change: szCurSN:%s, szLastSN:%s", cur.c_str(), last);
    // A stored serial number that differs from the current one, even an empty current one, raises
    // the trigger. With none stored, the current one is saved as the reference for later starts.
    if (last[0] && cur != last) {
        vAttackTrigger(4, 23);
    } else if (!last[0] && !cur.empty()) {
        s_PedSaveCurSn(cur.c_str());
    }
}

// Both clocks run on together, suspend included, so this difference moves when the wall clock is
// changed and not as time passes.
int64_t wall_minus_boot() { return clock_s(CLOCK_REALTIME) - clock_s(CLOCK_BOOTTIME); }

void *check_thread(void *) {
    std::string fifo = term::map_path(PED_CHECK_FIFO);
    // mkfifo fails on an existing name, so a FIFO left from an earlier run has to go first.
    unlink(fifo.c_str());
    int fd = -1;
    if (mkfifo(fifo.c_str(), 0622) != 0) {
        PedLog("ERR: ped_check_ipc_thread  mkfifo : %s", strerror(errno));
    } else {
        // The process mask 077 would cut 0622 down to 0600, so the write permission for others is
        // set explicitly.
        chmod(fifo.c_str(), 0622);
        // Opening for both reading and writing keeps a writer present, so the FIFO doesn't report
        // end of file when the last sender closes it.
        fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            unlink(fifo.c_str());
            PedLog("ERR: ped_check_ipc_thread open %s : %s", PED_CHECK_FIFO, strerror(errno));
        }
    }
    PedClockWatch watch;
    PedClockWatchInit(&watch, wall_minus_boot());
    PedHooks *h = PedHooksTable();
    for (;;) {
        // Without the FIFO the thread still paces itself at one second, so the checks at the end
        // of the pass go on.
        if (fd < 0) {
            vPedSleepMs(1000);
        } else {
            // The wait is cut into short real-time slices so that the simulated clock's second
            // is what paces the pass.
            int64_t start = clock_s(CLOCK_BOOTTIME);
            bool readable = false;
            do {
                // select overwrites the set and may alter the time-out, so both are built anew for
                // each slice.
                fd_set set;
                FD_ZERO(&set);
                FD_SET(fd, &set);
                struct timeval tv = {0, 50000};
                int r = select(fd + 1, &set, nullptr, nullptr, &tv);
                // An interrupted wait counts as nothing to read and the clock decides whether to
                // go on; another error costs one second and then the pass continues.
                if (r < 0 && errno != EINTR) {
                    PedLog("ERR: ped_check_ipc_thread select : %s", strerror(errno));
                    vPedSleepMs(1000);
                    break;
                }
                readable = r > 0;
            } while (!readable && clock_s(CLOCK_BOOTTIME) - start < 1);
            if (readable) {
                uint8_t buf[256];
                ssize_t n = read(fd, buf, sizeof buf);
                if (n < 0) {
                    PedLog("ERR: ped_check_ipc_thread read : %s", strerror(errno));
                } else {
                    int event = -1;
                    char text[256];
                    if (PedParseCheckRecord(buf, static_cast<int>(n), &event, text, sizeof text) != 0) {
                        PedLog("ERR: ped_check_ipc_thread bad record, len=%d", static_cast<int>(n));
                    } else {
                        PedLog("INFO: ped_check_ipc_thread read event=%d, len=%d, %s", event, buf[1], text);
                        // Event 0 is the one acted on; others are just logged. The PIN interval is
                        // adjusted only when the clock really moved by the amount the record
                        // claims.
                        if (event == 0) {
                            if (PedClockWatchAccept(&watch, wall_minus_boot(), text))
                                s_PedAdjustPinIntervalTime(text);
                            else
                                PedLog("ERR: ped_check_ipc_thread time change %s does not match the clock, ignored",
                                       text);
                        }
                    }
                }
            }
        }
        // The file is removed and the sync call made before the trigger is raised.
        if (IsNeedClearData() == 1) {
            unlink(term::map_path("/data/security/TLK_DATA").c_str());
            OsSysSync();
            PedLog("ERR: [iHasPwmSignal] iRet = 1, Need Clear Data!");
            vAttackTrigger(4, 30);
        }
        if (__atomic_load_n(&ped_check_tamper, __ATOMIC_SEQ_CST)) iSekVerify();
        s_PedCheckKeyFeatureA();
        // These two hooks are optional, so a null entry is skipped. The checks run about once a
        // second, or sooner when a record ends the wait early.
        if (h->RkiExpiryCheck) h->RkiExpiryCheck();
        if (h->LkiExpiryCheck) h->LkiExpiryCheck();
        PedWfsPinExpire();
    }
    return nullptr;
}

void *status_led_thread(void *) {
    for (;;) {
        if (IsNeedClearData() == 1) {
            vPedSetStatusLed(0);
        } else {
            vPedSleepMs(1000);
            // In other states this branch leaves the LED as it is.
            if (PedRuntimeState() == PED_STATE_TAMPERED) vPedSetStatusLed(1);
        }
    }
    return nullptr;
}

// Coming back from OsReboot means no reboot took place, so callers must be able to carry on.
void reboot_now() {
    int r = OsReboot();
    PedLog("ERR: Defensor reboot refused, ret = %d", r);
}

void countdown_and_reboot(int seconds) {
    vPedScreenSaverEnable(0);
    // The remaining time can be zero or negative once the moment has passed: a cycle of 86400 at
    // uptime 86410 gives -10, shown as 1.
    if (seconds < 1) seconds = 1;
    vPedShowSecureReboot(seconds);
    reboot_now();
}

void *reboot_thread(void *) {
    int64_t wall = clock_s(CLOCK_REALTIME), boot = clock_s(CLOCK_BOOTTIME);
    char start[24];
    snprintf(start, sizeof start, "%lld", static_cast<long long>(wall - boot));
    property_set("ro.sys.start.time", start);
    read_keyinfo(static_cast<time_t>(wall));
    int64_t lastKeyinfo = boot;
    int cycle = PedRebootCycleSeconds(prop("persist.sys.ped.reboot.cycle", "24").c_str());
    PedLog("reboot interval = %d h", cycle / 3600);
    // The early notice is due at uptime 84600, which is 1800 s before 24 hours, so shorter cycles
    // go without it.
    bool earlyAllowed = cycle >= 86400;
    char exclude[1024] = "";
    if (PedDeployValue("reboot.exclude_pn", exclude, sizeof exclude) < 0) exclude[0] = '\0';
    // Decided once at thread start. When it is false, the loop below only refreshes the key
    // information.
    bool reboots = prop("ro.fac.security_mode", "0") != "0" && PedSecurityLevel() == 0 &&
                   PedRebootBoardQualifies(prop("ro.fac.boardid", "").c_str(), prop("ro.fac.pn", "").c_str(), exclude);
    bool lcd = s_IsPedLcdExist() != 0;
    bool noticeSent = false;
    std::string lastDaily;
    int dailySecond = 4 * 3600;
    // -1 means that no target is set and the next pass has to calculate one.
    int64_t dailyTarget = -1;
    bool dailyNotice = false;
    for (;;) {
        vPedSleepMs(1000);
        int64_t now = clock_s(CLOCK_REALTIME);
        int64_t up = clock_s(CLOCK_BOOTTIME);
        // At least 86400 s since the last refresh, measured on the boot clock so that setting the
        // wall clock neither hurries nor delays it.
        if (up - lastKeyinfo > 86399) {
            read_keyinfo(static_cast<time_t>(now));
            lastKeyinfo = up;
        }
        if (!reboots) continue;
        if (prop("persist.sys.reboot.time.enable", "0") == "1") {
            std::string t = prop("persist.sys.ped.reboot.time", "040000");
            // The property is read on every pass, so a new time takes effect without a restart; a
            // target cleared after a refused reboot is renewed here as well.
            if (t != lastDaily || dailyTarget < 0) {
                lastDaily = t;
                dailySecond = PedRebootDailySecond(t.c_str());
                PedLog("INFO: reboot time: %d:%d:%d", dailySecond / 3600, dailySecond / 60 % 60, dailySecond % 60);
                dailyTarget = PedRebootDailyTarget(now, dailySecond);
                dailyNotice = false;
            }
            int64_t left = dailyTarget - now;
            // The five-second window tolerates a late pass: for a 04:00:00 target the notice goes
            // out between 03:30:00 and 03:30:04. A target set with less time left gets none.
            if (!dailyNotice && left <= 1800 && left >= 1796) {
                broadcast_by_pm();
                dailyNotice = true;
            }
            if (lcd && left <= 120) {
                countdown_and_reboot(static_cast<int>(left));
                // Reached only when the reboot was refused.
                dailyTarget = -1;
                continue;
            }
            if (left <= 0) {
                reboot_now();
                dailyTarget = -1;
                continue;
            }
        }
        // The daily rule above needs only the wall clock, so it is tested before a boot-clock
        // failure ends the pass.
        if (up < 0) {
            PedLog("clock_gettime CLOCK_BOOTTIME failed: %s\n", strerror(errno));
            continue;
        }
        if (earlyAllowed && !noticeSent && up > 84599 && up < cycle) {
            broadcast_by_pm();
            noticeSent = true;
        }
        // With a display the countdown fills the last two minutes: a cycle of 86400 starts it at
        // 86280. If the reboot is refused, the condition still holds and the next pass tries
        // again.
        if (lcd && up >= cycle - 120) {
            countdown_and_reboot(static_cast<int>(cycle - up));
        } else if (!lcd && up >= cycle) {
            reboot_now();
        }
    }
    return nullptr;
}

bool start_detached(void *(*fn)(void *), size_t stack, const char *name, bool ledStyle) {
    pthread_attr_t attr;
    const char *pre = ledStyle ? "LOG_ERR, " : "ERR: ";
    // The pthread calls return their error instead of setting errno, so r is what gets logged. The
    // attribute object is destroyed on each path after a successful init.
    int r = pthread_attr_init(&attr);
    if (r != 0) {
        PedLog("%spthread_attr_init[%s] fail: [%s]", pre, name, strerror(r));
        return false;
    }
    if ((r = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED)) != 0) {
        PedLog("%spthread_attr_setdetachstate[%s] fail: [%s]", pre, name, strerror(r));
        pthread_attr_destroy(&attr);
        return false;
    }
    // A stack of 0 keeps the system's default size.
    if (stack) pthread_attr_setstacksize(&attr, stack);
    pthread_t t;
    if ((r = pthread_create(&t, &attr, fn, nullptr)) != 0) {
        PedLog("%sPED Daemon thread[%s] create fail: [%s]", pre, name, strerror(r));
        pthread_attr_destroy(&attr);
        return false;
    }
    pthread_attr_destroy(&attr);
    return true;
}

}  // namespace

int PedDaemonMain(void) {
    PedHardenProcess();
    umask(077);
    PedHooksTable()->CheckMFPvkMain = CheckMFPvkMain;
    // The GPED service's start-up and the key inventory behind the key-information log.
    GPedInstallHooks();
    GPedInstallKeyInfoHook();
    PedRkiInstallHooks();
    PedLkiInstallHooks();
    PedCurveInstallHooks();
    PedDFInstallHooks();
    PedEraseInstallHooks();
    // Opened before the handlers are installed, so that an early fatal signal can already be
    // recorded.
    g_log_fd = dev_open("/dev/log/main", O_WRONLY | O_CLOEXEC);
    install_handlers();
    // A second instance exits here, before it changes a property or touches the screen and the
    // PED.
    lock_instance();
    if (property_init() != 0) PedLog("ERR: property init fail\n");
    property_set("rt.app.ped.erasekey.mode", "1");
    std::string mach = prop("ro.fac.mach", "");
    PedScrSetModel(mach.c_str());
    PedLog("INFO: security_level = %d", PedLoadSecurityLevel());

    // The PED screen with the devices; the start-up key button on a touch-only terminal.
    if (int ret = ScrInit(); ret != 0 && ret != -1015) PedLog("ERR: main [ScrInit] iRet = %d", ret);
    bool touchOnly = s_IsTouchOnlyDevice() == 1;
    if (touchOnly) s_CreateStartupKeyButton();
    vPedDisplaySelfTestOn();
    iBblInit();

    // A negative answer means no status thread. A failed start is tolerated here, unlike that of
    // the check thread.
    if (IsNeedClearData() >= 0) start_detached(status_led_thread, 0, "ped_pwm_t", false);

    int result = iPedInit();
    // -3845 still allows the self-check; if that passes, result stays -3845 and is what gets
    // displayed and logged.
    if (result != 0 && result != -3845) {
        PedLog("ERR: PED initialize error %d", result);
    } else {
        int self = iPedSelfCheckup(1);
        if (self != 0) result = self;
    }
    write_version();
    vPedDisplaySelfTestOff(result);
    PedLog("INFO: Initialize PED, ret = %d!", result);
    check_serial_number();

    if (PedSecurityLevel() != 3) {
        PedLog("INFO: Enable Check SEK...");
        // The daemon doesn't run without these checks unless the security level is 3, so a failed
        // start ends it.
        if (!start_detached(check_thread, 524288, "check", false)) exit(1);
    }
    // The start-up key is read while the PED still holds the keypad.
    int key = KbHit() == 0 ? GetKey() : -1;
    ScrClose();

    PedStartShutdownServer();
    if (PedHooksTable()->GpedServerStart) PedHooksTable()->GpedServerStart();

    // Key 223 counts only without a touch panel, 3 only when the device isn't touch-only, and 14
    // only when it is. With no key pressed the value is -1, which matches none.
    if ((key == 223 && !s_IsPedTouchExist()) || (key == 3 && !touchOnly) || (key == 14 && touchOnly))
        property_set("rt.app.keyman.key", "2");
    if (touchOnly) s_FreeStartupKeyButton();

    // Started after the property is set, so that keyman can find the choice at its own start.
    property_set("ctl.start", "keyman");
    PedSetStartDone(1);
    vPedStartUpLightLED(1);

    PedLog("Defensor: Enable Wait Sleep...\n");
    start_detached(reboot_thread, 0, "check", true);

    // Must precede the server, which answers a request for an unregistered component with
    // ERR_PED_UNSUPPORTED.
    PedRegisterSessionSwitches();
    // Blocks while connections are served. It returns 0 after the accept loop has ended and the
    // workers are joined, and -1 when setting up fails.
    int r = init_socket_server();
    ScrExit();
    return r == 0 ? 0 : 1;
}
