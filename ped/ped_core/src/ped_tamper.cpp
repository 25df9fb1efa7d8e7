// The tamper response (see ped_core/ped_tamper.h).
#include "ped_core/ped_tamper.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "os/os_calls.h"
#include "ped_alg/ped_mem.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_cleanup.h"
#include "ped_core/ped_firmver.h"
#include "ped_core/ped_hooks.h"
#include "ped_core/ped_prompt.h"
#include "ped_core/ped_screen.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_status.h"
#include "ped_log.h"
#include "syscore/binder.h"
#include "syscore/devio.h"
#include "syscore/plat.h"
#include "syscore/termroot.h"

// Answers a tamper event: it marks the PED tampered in memory and in storage, calls the key erase
// hook, raises the alarm, writes logs and shows the cause on the screen. vAttackTrigger runs these
// steps in a fixed order and admits one event at a time through a semaphore. Within it,
// iCheckUpSensor reads the sensor word and calls tell_blackbox_tamper, which signals the blackbox
// service, leaves a mark file and dumps the log. The buzzer, LED and backlight helpers write short
// texts to device files and sleep in the calling thread, so their time adds to the caller's.
int ped_check_tamper = 1;

namespace {

std::atomic<int> g_start_done{0};
// Set once this process has asked for the blackbox service, so that later events do not ask again.
std::atomic<int> g_blackbox_started{0};

pthread_once_t g_sem_once = PTHREAD_ONCE_INIT;
sem_t g_sem;
int g_sem_err = -1;  // errno of sem_init, 0 when the semaphore is usable

// Starts at 1, so one thread can hold it. The error goes into a variable because a pthread_once
// routine cannot return a value.
void sem_make() { g_sem_err = sem_init(&g_sem, 0, 1) == 0 ? 0 : errno; }

int write_text(const char *path, const char *text) {
    int fd = dev_open(path, O_WRONLY);
    if (fd < 0) return -1;
    ssize_t w = dev_write(fd, text, strlen(text));
    dev_close(fd);
    // A short write counts as a failure too, as a device file would then have received only part
    // of the value.
    return w == static_cast<ssize_t>(strlen(text)) ? 0 : -1;
}

const char *const kBuzzerTrigger = "/sys/devices/platform/keypad/buzzer_user_trigger";
const char *const kBuzzerDuration = "/sys/devices/platform/keypad/buzzer_user_duration";
const char *const kBuzzerFreq = "/sys/devices/platform/keypad/buzzer_user_freq";
const char *const kRfRed = "/sys/devices/platform/misc/rf_red/power";
const char *const kRfGreen = "/sys/devices/platform/misc/rf_green/power";
const char *const kPowerLed = "/sys/devices/platform/misc/power_led/power";
const char *const kStatusLed = "/sys/devices/platform/misc/status_led/power";
const char *const kDpaGpio = "/sys/devices/platform/misc/dpa_gpio/power";
const char *const kBacklight = "/sys/class/backlight/pwm-backlight/brightness";

// Returns a string of its own, so prop(...).c_str() is valid only until the end of the statement
// that uses it.
std::string prop(const char *name, const char *def) {
    char v[PROP_VALUE_MAX] = {0};
    property_get(name, v, def);
    return v;
}

int read_text(const char *path, char *buf, size_t size) {
    int fd = dev_open(path, O_RDONLY);
    if (fd < 0) return -1;
    // One byte is kept back for the terminator, and longer contents are cut. A newline in the file
    // stays in the text, so a saved setting is written back as it was read.
    ssize_t n = dev_read(fd, buf, size - 1);
    dev_close(fd);
    if (n < 0) return -1;
    buf[n] = '\0';
    return 0;
}

// The dump of the daemon's log lines into "/data/tmp/pedlogcat/<time>.txt".
int s_iDumpPedLogcat() {
    std::string dir = term::map_path(PED_LOGCAT_DIR);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        mkdir(dir.c_str(), 0755);
        // The umask can remove bits from the mode given to mkdir, so the mode is set again.
        chmod(dir.c_str(), 0755);
    }
    struct timespec now;
    plat_clock_gettime(CLOCK_REALTIME, &now);
    time_t t = now.tv_sec;
    struct tm tm;
    localtime_r(&t, &tm);
    // Eight BCD bytes: century, year, month, day, hour, minute, second, hundredths.
    char stamp[64];
    int year = tm.tm_year + 1900;
    // A dump made on 5 March 2024 at 14:07:09.42 is stamped "2024030514070942"; the last pair
    // comes from 420000000 / 10000000 = 42.
    snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d%02d%02d%02d", (year / 100) % 100, year % 100,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
             static_cast<int>(now.tv_nsec / 10000000));
    char name[128];
    snprintf(name, sizeof name, "%s%s.txt", PED_LOGCAT_DIR, stamp);
    int fd = term_open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        PedLog("ERR: %s [fopen] errno = [%d]", "s_iDumpPedLogcat", errno);
        return -1;
    }
    fchmod(fd, 0644);
    close(fd);
    char os[64] = "N/A";
    iGetFirmVersion(os, sizeof os);
    PedLog("INFO: s_iDumpPedLogcat env boot:%s, SN=%s, pn=%s, ubi_status=%s, OS:%s bbl_status=%s",
           prop("ro.fac.bootver", "").c_str(), prop("ro.fac.sn", "").c_str(), prop("ro.fac.pn", "N/A").c_str(),
           prop("rt.app.ubi.status", "OK").c_str(), os, prop("ro.fac.bbl_status", "N/A").c_str());
    // Everything the child needs is made before the fork (the daemon has threads).
    std::string program = term::map_path("/usr/bin/logcat");
    char a0[] = "logcat", a1[] = "-ds", a2[] = "tessard", a3[] = "-f";
    char *argv[] = {a0, a1, a2, a3, name, nullptr};
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // On success execv does not return, so exit code 13 means that logcat could not be
        // started, which the parent turns into -3. _exit skips the exit handlers copied from the
        // parent.
        execv(program.c_str(), argv);
        _exit(13);
    }
    int status = 0;
    pid_t w;
    // A signal can interrupt the wait; without the retry the child would be left uncollected and
    // the dump reported as failed.
    do {
        w = waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w != pid) return -2;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 13) return -3;
    // Other endings of logcat, even with an error code or by a signal, count as success.
    return 0;
}

}  // namespace

extern "C" {

void PedSetStartDone(int done) { g_start_done.store(done ? 1 : 0); }
int PedStartDone(void) { return g_start_done.load(); }

// Returns 0 once the sequence has run, even if single steps failed, as those are only logged.
// -3819 means that the semaphore could not be made or that another event is still being handled;
// the new event is then dropped, not queued.
int vAttackTrigger(int attackType, int attackInfo) {
    int check = __atomic_load_n(&ped_check_tamper, __ATOMIC_SEQ_CST);
    int done = PedStartDone();
    PedLog("INFO: Welcome to vAttackTrigger[AttackType=%d, AttackInfo=%d ped_check_tamper=%d, "
           "ped_start_done=%d]",
           attackType, attackInfo, check, done);
    vPedLog("PED TAMPER[AttackType=%d, AttackInfo=%d ped_check_tamper=%d, ped_start_done=%d]", attackType,
            attackInfo, check, done);
    // One semaphore for the life of the process, made by whichever event comes first.
    pthread_once(&g_sem_once, sem_make);
    // sem_make runs only once, so a failure there is permanent and each later event ends here as
    // well.
    if (g_sem_err != 0) {
        PedLog("ERR: iAttackProcessInit [sem_init] : %s", strerror(g_sem_err));
        PedLog("ERR: vAttackTrigger [iAttackEnter] iRet = %d", -3819);
        return -3819;
    }
    // Does not wait, because the event in progress may take seconds; the three alarm blinks alone
    // last about 3 seconds.
    if (sem_trywait(&g_sem) != 0) {
        PedLog("ERR: vAttackEnter [sem_trywait] : %s", strerror(errno));
        PedLog("ERR: vAttackTrigger [iAttackEnter] iRet = %d", -3819);
        return -3819;
    }
    std::string act = prop("persist.sys.ped.tamper.act", "0");
    PedLog("INFO: vAttackTrigger ped.tamper.act = %s", act.c_str());
    if (act == "1") {
        // Put back to "0" before the reboot, since a persist property outlives it and the next
        // event would reboot again. If OsReboot returns, the normal response carries on.
        property_set("persist.sys.ped.tamper.act", "0");
        int r = OsReboot();
        PedLog("ERR: vAttackTrigger [OsReboot] ret = %d", r);
    }
    PedSensorInfoForget();
    // The state in memory is set first, so this process already counts as tampered if storing the
    // state fails.
    PedSetRuntimeState(PED_STATE_TAMPERED);
    // The state is also stored, so that a restarted daemon does not serve a tampered PED. With
    // the storage key gone the header cannot be written; the keys are unusable then anyway.
    int stored = iPedUpdateStateInfo(PED_STATE_TAMPERED, 255);
    if (stored != 0) PedLog("ERR: vAttackTrigger [iPedUpdateStateInfo] ret = %d", stored);
    // Every attack event takes the keys; the state stays tampered (key loads are refused) until
    // an erase of all keys returns the PED to blank.
    if (PedHooks *hooks = PedHooksTable(); hooks->PedEraseKeysOnAttack) {
        // The erase is reached through a hook table and skipped when its entry is null. A failure
        // is logged and does not stop the remaining steps.
        int erased = hooks->PedEraseKeysOnAttack();
        if (erased != 0) PedLog("ERR: vAttackTrigger [PedEraseKeysOnAttack] ret = %d", erased);
    }
    if (!(guiPedHwInfo & 0x04)) vPedAlarmBlink(3);
    s_AttackDeleteApp();
    s_PedTamperLog(attackType, attackInfo);
    vPedLogRecord(9, attackType);
    s_BblClearLockFlag(attackInfo);
    iCheckUpSensor();
    vTamperReport();
    // Runs after iCheckUpSensor, so the general tamper screen appears only if the sensor screen is
    // not reported as shown.
    if (!PedSensorInfoShown()) {
        vPedScreenSaverEnable(0);
        int size = s_SetTamperFontSize();
        iShowTamperInfo();
        if (size) s_RestoreFontSize(size);
    }
    // Each path past sem_trywait must reach this post. An early return added in between would make
    // all later events fail with -3819.
    if (sem_post(&g_sem) != 0) PedLog("ERR: vAttackEnter [sem_post] : %s", strerror(errno));
    return 0;
}

int vAttackAction(void) {
    PedLog("INFO: vAttackAction ro.fac.security_mode value=%s", prop("ro.fac.security_mode", "").c_str());
    return 0;
}

void SetTriggerState(int value) {
    char text[16];
    // Always eight hex digits, so a status of 0x10 is written as "0x00000010".
    snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    int fd = dev_open(PED_TRIGGER_STATE_FILE, O_WRONLY);
    if (fd < 0) {
        PedLog("ERR: SetTriggerState [open] %s : %s", PED_TRIGGER_STATE_FILE, strerror(errno));
        return;
    }
    if (dev_write(fd, text, strlen(text)) != static_cast<ssize_t>(strlen(text)))
        PedLog("ERR: SetTriggerState [write] %s : %s", PED_TRIGGER_STATE_FILE, strerror(errno));
    dev_close(fd);
}

int s_IsSnEmpty(void) { return prop("ro.fac.sn", "").empty() ? 1 : 0; }

// Gives 1 when the status file starts with '1', 0 when it starts otherwise, is empty or cannot be
// read, and -1 when the question does not apply: security mode is "0" or unset, or there is no
// status file.
int IsNeedClearData(void) {
    if (prop("ro.fac.security_mode", "0") == "0") return -1;
    std::string p = term::map_path(PED_PWM_STATUS_FILE);
    if (access(p.c_str(), F_OK) != 0) return -1;
    int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        PedLog("ERR: IsNeedClearData[open] fail, err mesg[%s]", strerror(errno));
        return 0;
    }
    char c = 0;
    ssize_t n = read(fd, &c, 1);
    close(fd);
    return n == 1 && c == '1' ? 1 : 0;
}

void s_AttackDeleteApp(void) {
    std::string v = prop("persist.sys.attack_delete_app", "0");
    // Text that is not a number reads as 0 and keeps the apps; any other number, even a negative
    // one, deletes them.
    if (strtol(v.c_str(), nullptr, 10) != 0) {
        PedLog("attacked, will delete app\n");
        vDeleteKeysAndApps();
    } else {
        PedLog("attacked, not delete app\n");
    }
}

// The result is that of the log dump alone. Trouble with the service or the mark file does not
// stop the steps after it.
int tell_blackbox_tamper(void) {
    // The start is requested at most once, and only if init does not report the service as
    // running. Nothing waits for it to come up, so the lookup below may find no handle and skip
    // the call.
    if (!g_blackbox_started.load() && prop("init.svc.blackbox", "stopped") != "running") {
        property_set("ctl.start", "blackbox");
        g_blackbox_started.store(1);
    }
    if (struct BinderState *bs = binder_start(1)) {
        uint32_t handle = svcmgr_lookup(bs, 0, "blackbox.cbinder");
        if (handle) {
            unsigned char data[4096];
            struct BinderIo msg, reply;
            bio_init(&msg, data, sizeof data, 4);
            if (binder_call(bs, &msg, &reply, handle, 9) != 0) {
                PedLog("%s: binder_call failed\n", "tell_blackbox_tamper");
            } else {
                bio_get_uint32(&reply);
                binder_done(bs, &msg, &reply);
            }
        }
        binder_stop(bs);
    }
    std::string mark = term::map_path(PED_TAMPER_MARK_FILE);
    // An existing mark file is left as it is. A new one gets its mode again through fchmod, since
    // the umask can narrow it.
    if (access(mark.c_str(), F_OK) != 0) {
        int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            PedLog("ERR: vAttackTrigger [CreatTamperFile] errmsg=[%s]", strerror(errno));
        } else {
            fchmod(fd, 0666);
            close(fd);
        }
    }
    return s_iDumpPedLogcat();
}

// With a sensor bit set the result is that of iShowSensorInfo; with none it is that of the log
// dump, and -203 means that the sensor device is not open.
int iCheckUpSensor(void) {
    int fd = PedBblFd();
    if (fd < 0) {
        PedLog("ERR: [iCheckUpSensor]open dev/bbl error [%d]", fd);
        return -203;
    }
    uint32_t status = 0;
    int io = dev_ioctl(fd, PED_BBL_IOCTL_SENSORS, &status);
    PedLog("INFO: iCheckUpSensor ioctl=%d, status=0x%08x", io, status);
    int ret = tell_blackbox_tamper();
    if (ret != 0) PedLog("INFO: %s [s_iDumpPedLogcat] iRet = %d", "iCheckUpSensor", ret);
    // A failed UBI status is added as one more bit, so it is stored and shown like a sensor:
    // 0x00000002 becomes 0x10000002, and a status of 0 is no longer clear.
    if (prop("rt.app.ubi.status", "OK") == "FAIL") status |= 0x10000000u;
    if (status != 0) {
        vPedScreenSaverEnable(0);
        SetTriggerState(static_cast<int>(status));
        int size = s_SetTamperFontSize();
        ret = iShowSensorInfo(status);
        s_RestoreFontSize(size);
        PedLog("ERR: iCheckUpSensor iShowSensorInfo=%d", ret);
    } else {
        // With no bit set, the trigger file gets "0xffffffff" instead of zero.
        SetTriggerState(static_cast<int>(0xFFFFFFFFu));
    }
    return ret;
}

// Each round takes one second, half on and half off, so a count of 3 holds the caller for 3
// seconds. Write errors are ignored, so a missing LED does not silence the buzzer.
void vPedAlarmBlink(int count) {
    for (int i = 0; i < count; ++i) {
        write_text(kBuzzerTrigger, "1");
        write_text(kRfRed, "1");
        write_text(kRfGreen, "1");
        vPedSleepMs(500);
        write_text(kBuzzerTrigger, "0");
        write_text(kRfRed, "0");
        write_text(kRfGreen, "0");
        vPedSleepMs(500);
    }
}

// One long phase of 2 seconds comes first, then count short ones of a second each, so a count of 3
// takes about 5 seconds.
void vPedAlarmBeep(int count) {
    write_text(kBuzzerDuration, "500");
    write_text(kBuzzerTrigger, "1");
    vPedSleepMs(2000);
    write_text(kBuzzerTrigger, "0");
    write_text(kBuzzerDuration, "100");
    for (int i = 0; i < count; ++i) {
        write_text(kBuzzerTrigger, "1");
        vPedSleepMs(500);
        write_text(kBuzzerTrigger, "0");
        vPedSleepMs(500);
    }
}

void vPedStartUpLightLED(int seconds) {
    PedLog("Welcome to vPedStartUpLightLED!");
    // Machines with bit 0x04 set are left out, except for the KN503, whose name is compared
    // without regard to case.
    if ((guiPedHwInfo & 0x04) && strcasecmp(prop("ro.fac.mach", "").c_str(), "KN503") != 0) return;
    if (write_text(kRfRed, "0") != 0) PedLog("ERR: vPedStartUpLightLED open %s : %s", kRfRed, strerror(errno));
    if (write_text(kRfGreen, "1") != 0) {
        PedLog("ERR: vPedStartUpLightLED open %s : %s", kRfGreen, strerror(errno));
        return;
    }
    // With bit 0x01 clear the call blocks for the given seconds and then turns green off; with it
    // set, the call returns at once and green stays lit.
    if (!(guiPedHwInfo & 0x01)) {
        vPedSleepMs(static_cast<uint32_t>(seconds) * 1000u);
        write_text(kRfGreen, "0");
    }
}

// Mode 0 blinks the status LED once, which takes a second, and mode 1 leaves it on. Other modes
// only turn the power LED off. s_PedLedIdle brings back the idle lights.
void vPedSetStatusLed(int mode) {
    if (write_text(kPowerLed, "0") != 0) PedLog("green_fd = %d, error mesege is %s", -1, strerror(errno));
    if (mode == 0) {
        write_text(kStatusLed, "1");
        vPedSleepMs(500);
        write_text(kStatusLed, "0");
        vPedSleepMs(500);
    } else if (mode == 1) {
        write_text(kStatusLed, "1");
    }
}

void s_PedLedIdle(void) {
    write_text(kStatusLed, "0");
    write_text(kPowerLed, "1");
}

// The length is in milliseconds but the wait in microseconds, so a beep of 100 ms is matched by a
// waitUs of 100000. The old settings return when the wait ends, whatever ms says.
void vPedBeep(uint32_t ms, uint32_t waitUs, uint32_t freq) {
    char savedFreq[32] = "", savedDur[32] = "";
    // Without the old frequency there would be nothing to restore, so no beep is made.
    if (read_text(kBuzzerFreq, savedFreq, sizeof savedFreq) != 0) {
        PedLog("ERR: vPedBeep open %s error, errno=%d", kBuzzerFreq, errno);
        return;
    }
    read_text(kBuzzerDuration, savedDur, sizeof savedDur);
    char text[16];
    snprintf(text, sizeof text, "%u", freq);
    write_text(kBuzzerFreq, text);
    snprintf(text, sizeof text, "%u", ms);
    write_text(kBuzzerDuration, text);
    write_text(kBuzzerTrigger, "1");
    // Widened before the multiplication: 5000000 microseconds are 5000000000 ns, too many for 32
    // bits.
    plat_sleep_ns(static_cast<int64_t>(waitUs) * 1000);
    write_text(kBuzzerFreq, savedFreq);
    write_text(kBuzzerDuration, savedDur);
}

void vPedLcdLight(uint32_t delayUs, uint32_t holdUs) {
    plat_sleep_ns(static_cast<int64_t>(delayUs) * 1000);
    char saved[32] = "";
    if (read_text(kBacklight, saved, sizeof saved) != 0) {
        PedLog("ERR: vPedLcdLight open %s error, errno=%d", kBacklight, errno);
        return;
    }
    // The backlight goes dark only after its old brightness has been read, so that it can be
    // restored after holdUs.
    write_text(kBacklight, "0");
    plat_sleep_ns(static_cast<int64_t>(holdUs) * 1000);
    write_text(kBacklight, saved);
}

void s_DpaGpioPower(int on) {
    // Values other than 0 and 1 are ignored, whereas s_DpaEnable takes any nonzero value as on.
    if (on != 0 && on != 1) return;
    if (write_text(kDpaGpio, on ? "1" : "0") != 0) PedLog("LOG_ERR, dpa_fd %d", -1);
}

void s_DpaEnable(int on) { write_text("/dev/dpa_enable", on ? "1" : "0"); }

}  // extern "C"
