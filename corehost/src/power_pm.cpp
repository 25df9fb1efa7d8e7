// The power manager: its state thread, the service "drovak.system.pm", the settings reload, the
// screen-on and screensaver actions, the sleep conditions, the input devices and the power key.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "corehost/access.h"
#include "corehost/pm_service.h"
#include "corehost/power.h"
#include "corehost/services.h"
#include "syscore/devio.h"
#include "syscore/logger.h"
#include "syscore/plat.h"
#include "syscore/properties.h"

namespace corehost {

// Shared by the state thread and the service handler. Fields used from both sides are read with
// load(), while state and prev_state are plain and need state_lock.
PmCtx pm_ctx;
// Held by pm_handler for a whole request, including one that waits for a sleep to end, so requests
// run one at a time.
pthread_mutex_t pm_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t state_lock = PTHREAD_MUTEX_INITIALIZER;

PmHooks pm_hooks = {pm_handler, s_pm_init, battery_thread_start};

namespace {

constexpr const char *kTag = "pm";
constexpr const char *kExtSleep = "/sys/devices/platform/misc/ext_gpio_wakeup/online";
constexpr const char *kKeypadDisable = "/dev/keypad_disable";

// The monotonic clock keeps a change of the wall clock from ending or stretching the standby and
// sleep countdowns.
int64_t mono_s() {
    timespec ts{};
    plat_clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

int prop_int(const char *name, const char *def) {
    char v[PROP_VALUE_MAX];
    property_get(name, v, def);
    return atoi(v);
}

// Must run before the screensaver writes its own levels, since screen_on_actions restores from
// these. A file that cannot be read is stored as -1.
void save_levels() {
    pm_ctx.saved_brightness = read_int_file(kLcdBrightness);
    pm_ctx.saved_keypad_bl = read_int_file(kKeypadBacklight);
    pm_ctx.saved_buzzer = read_int_file(kBuzzerEnable);
}

}  // namespace

bool charger_boot() { return strcmp(pm_ctx.boot_mode, "charger") == 0; }

const char *state_name(int s) {
    switch (s) {
        case S_NORMAL: return "S_NORMAL";
        case S_STANDBY_TICK: return "S_STANDBY_TICK";
        case S_STANDBY: return "S_STANDBY";
        case S_POWEROFF: return "S_POWEROFF";
        case S_SLEEP_TICK: return "S_SLEEP_TICK";
        case S_SLEEP: return "S_SLEEP";
        case S_REBOOT: return "S_REBOOT";
        default: return "UnKnow Err";
    }
}

int get_state() {
    pthread_mutex_lock(&state_lock);
    int s = pm_ctx.state;
    pthread_mutex_unlock(&state_lock);
    // States are positive numbers, so anything else is reported as -1 and falls into the default
    // branch of pm_state_step.
    return s > 0 ? s : -1;
}

// The normal way to change state. S_REBOOT and S_POWEROFF are final: once in either, a call is
// silently ignored, so callers that must report a refusal check the state themselves. Entering a
// tick state restarts its countdown, even from the same state.
void set_state(int s) {
    pthread_mutex_lock(&state_lock);
    if (pm_ctx.state == S_REBOOT || pm_ctx.state == S_POWEROFF) {
        pthread_mutex_unlock(&state_lock);
        return;
    }
    pm_ctx.prev_state = pm_ctx.state;
    pm_ctx.state = s;
    pthread_mutex_unlock(&state_lock);
    if (s == S_STANDBY_TICK) pm_ctx.standby_tick_start = mono_s();
    if (s == S_SLEEP_TICK) pm_ctx.sleep_tick_start = mono_s();
}

// Skips the check for final states and does not start a countdown; use set_state where either
// matters.
void force_state(int s) {
    pthread_mutex_lock(&state_lock);
    pm_ctx.prev_state = pm_ctx.state;
    pm_ctx.state = s;
    pthread_mutex_unlock(&state_lock);
}

int s_app_lock(int kind) {
    static const char *const names[] = {"PM_QUERY_SLEEP", "PM_QUERY_SCREENSAVER",
                                        "PM_QUERY_POWEROFF"};
    if (kind < 1 || kind > 3) return -1;
    // Kinds are 1 to 3 here and one lower in pm_query_lock: 3 asks for kind 2, the power-off veto.
    // A failed query counts as no veto.
    int r = pm_query_lock(kind - 1) == 1 ? 1 : 0;
    __android_log_print(kLogInfo, kTag, "<%s> lock %s = %d\n", "s_app_lock", names[kind - 1], r);
    return r;
}

// 0 means allowed, -1 that the ped file does not read 0, -2 that a client holds a screensaver
// veto.
int screensaver_allowed() {
    int v = read_int_file("/sys/devices/platform/lcd_fb/ped");
    if (v != 0) return -1;  // unreadable (-1) or claimed by the PIN-entry daemon
    return s_app_lock(2) == 1 ? -2 : 0;
}

// Zero means power-off may go ahead, despite the name reading like a yes/no test.
int poweroff_forbidden() { return s_app_lock(3) == 1 ? -1 : 0; }

// 0 means allowed and -1 not. The model must match exactly, and its property must be "1".
int bms_sleep_allowed(const char *model) {
    char v[PROP_VALUE_MAX];
    if (strcmp(model, "KN908") == 0) {
        property_get("ro.fac.eth", v, "");
        if (strcmp(v, "1") == 0) return 0;
    }
    if (strcmp(model, "KN42") == 0) {
        property_get("rt.sys.bms.sleep", v, "");
        if (strcmp(v, "1") == 0) return 0;
    }
    return -1;
}

// Returns 0 if the device may sleep, otherwise a negative reason or the external line's own value.
// The order is the policy: the external line outranks everything, then come client vetoes and USB,
// and further down an explicit request skips the checks on battery status and sleep time.
int s_check_sleep() {
    int def = 0;
    if (pm_ctx.external_sleep_line.load()) {
        int v = read_int_file(kExtSleep);
        // A line reading 1 allows sleep at once, before any client veto is asked. Another value
        // becomes the default result, so 0 still permits sleep later on, while an unreadable line
        // (-1) refuses it.
        if (v == 1) return 0;
        def = v;
    }
    if (s_app_lock(1) == 1) {
        __android_log_print(kLogInfo, kTag, "<func:%s,line:%d> app lock, cannot sleep\n",
                            "s_check_sleep", 1040);
        return -2;
    }
    if (read_int_file("/sys/devices/virtual/ttydev/ttydev/usb_online") == 1) {
        __android_log_print(kLogInfo, kTag, "<func:%s,line:%d> usb insert, cannot sleep\n",
                            "s_check_sleep", 1045);
        return -3;
    }
    if (bms_sleep_allowed(pm_ctx.model) == 0) return 0;
    const char *status_path = "/sys/class/power_supply/battery/status";
    // For these devices, a power source other than 3 counts as power inserted and refuses sleep,
    // even for an explicit request.
    if ((os_type == 4 || strcasecmp(pm_ctx.model, "r67") == 0) && dev_file_exists(status_path) &&
        power_source() != 3) {
        __android_log_print(kLogInfo, kTag, "<func:%s,line:%d> power insert, cannot sleep\n",
                            "s_check_sleep", 1054);
        return -3;
    }
    // sleep_level2 sets this flag before calling here, which is how its request passes without a
    // sleep time being configured.
    if (pm_ctx.sleep_requested.load()) return def;
    if (strncasecmp(pm_ctx.model, "w225", 4) == 0 || strncasecmp(pm_ctx.model, "r83", 3) == 0)
        return 0;
    char status[64];
    int r;
    if (!read_first_line(status_path, status, sizeof status) ||
        strncmp(status, "Charging", 8) == 0 || strncmp(status, "Full", 4) == 0 ||
        strncmp(status, "Discharging", 11) == 0)
        r = -4;
    else if (pm_ctx.sleep_time.load() == 0)
        r = -5;
    else
        r = def;
    if (r != 0) __android_log_print(kLogInfo, kTag, "<%s,%d> cannot sleep:%d\n", "s_check_sleep",
                                    1070, r);
    return r;
}

// ---- settings ----------------------------------------------------------------------------------

void pm_reload_settings() {
    int bt = prop_int("persist.sys.backlighttime", "0");
    // A stored 10 becomes 60 seconds, while 45 stays as it is. 0 is kept, because pm_state_step
    // takes it as "no screensaver timeout".
    if (bt >= 1 && bt <= 29) bt = 60;
    pm_ctx.backlight_time = bt;
    pm_ctx.sleep_time = prop_int("persist.sys.sleeptime", "0");
    pm_ctx.sleep_wait_time = prop_int("persist.sys.sleepwaittime", "0");
    char aw[PROP_VALUE_MAX];
    property_get("persist.sys.autowaketime", aw, "unknown");
    int a = 0;
    // "unknown" stands for a property that is not set. Otherwise "-5" gives 0, "100" gives 128 and
    // "50000" gives 43200. An explicitly requested sleep gets 0 instead.
    if (!pm_ctx.sleep_requested.load() && strcmp(aw, "unknown") != 0) {
        a = atoi(aw);
        if (a < 0) a = 0;
        else if (a >= 1 && a <= 127) a = 128;
        else if (a > 43200) a = 43200;
    }
    pm_ctx.autowake_time = a;
    int lv = prop_int("persist.sys.lcdsaverbrightness", "0");
    pm_ctx.saver_level = lv < 0 ? 0 : lv > 10 ? 10 : lv;
    pm_ctx.backlight_key_disabled = prop_int("persist.sys.key.disablescreen", "0") > 0;
    pm_ctx.powerkey_disabled = prop_int("persist.sys.disableoffkey", "0") > 0;
    int d = prop_int("persist.sys.delayshutdown", "0");
    pm_ctx.shutdown_delay = d < 0 ? 0 : d > 600 ? 600 : d;
    // These fixed values overwrite what was just read, so the properties have no effect in a
    // charger boot: the screen goes dark after 30 seconds, automatic sleep is off and the power
    // key stays enabled.
    if (charger_boot()) {
        pm_ctx.confirm_shutdown = 0;
        pm_ctx.saver_level = 0;
        pm_ctx.backlight_time = 30;
        pm_ctx.sleep_time = 0;
        pm_ctx.powerkey_disabled = 0;
        pm_ctx.backlight_key_disabled = 1;
        pm_ctx.shutdown_delay = 0;
    } else {
        pm_ctx.confirm_shutdown =
            prop_int("persist.sys.confirmshutdown", os_type == 1 || os_type == 2 ? "0" : "1") > 0;
    }
    // Checked on every reload, so the line can start a sleep from any state that is not final. The
    // flag marks it as a request for s_check_sleep.
    if (pm_ctx.external_sleep_line.load() && read_int_file(kExtSleep) == 1) {
        __android_log_print(kLogInfo, kTag, "<%s> will sleep\n", "s_process_external_sleep_event");
        pm_ctx.sleep_requested = 1;
        set_state(S_SLEEP);
    }
}

// ---- screen ------------------------------------------------------------------------------------

void screen_on_actions() {
    // Runs for each S_NORMAL step and again after a sleep. Inputs come back first; then the saved
    // levels are restored if the screensaver was on, or the current levels are saved if it was
    // not.
    inputs_disable(0);
    bool was_on = pm_ctx.screensaver_on.load() != 0;
    if (was_on) {
        int r = tell_ped_cmd("screensaver_off");
        if (r != 1)
            __android_log_print(kLogInfo, kTag, "send screensaver_off to ped was failed, ret:%d\n",
                                r);
        // The daemon has been told to leave the screen before this 100 ms pause, and the
        // brightness comes back after it. A failed or refused message is logged and does not keep
        // the screen dark.
        plat_sleep_ns(100000000LL);
        int b = pm_ctx.saved_brightness.load();
        // A saved brightness of 0 would restore a dark screen, so 100 replaces it; the other
        // branch makes the same substitution.
        write_int_file(kLcdBrightness, b == 0 ? 100 : b);
        write_int_file(kKeypadBacklight, pm_ctx.saved_keypad_bl.load());
        write_int_file(kBuzzerEnable, pm_ctx.saved_buzzer.load());
    } else {
        save_levels();
        if (pm_ctx.saved_brightness.load() == 0) {
            pm_ctx.saved_brightness = 100;
            write_int_file(kLcdBrightness, 100);
        }
    }
    // Clearing this flag also releases a service request waiting in sleep_level2.
    pm_ctx.sleep_requested = 0;
    pm_ctx.poweroff_requested = 0;
    // Clients hear of the exit after the levels have been restored. The log line follows an
    // invalid event number, not a client that missed the event.
    if (was_on && pm_broadcast_event(PM_MSG_EXIT_SCREENSAVER) != 0)
        __android_log_print(kLogInfo, kTag, "PM_MSG_EXIT_SCREENSAVER fail\n");
    pm_ctx.screensaver_on = 0;
}

void screensaver_actions() {
    // Clients are told before the brightness drops and the inputs are disabled.
    if (pm_broadcast_event(PM_MSG_ENTER_SCREENSAVER) != 0)
        __android_log_print(kLogInfo, kTag, "PM_MSG_ENTER_SCREENSAVER fail\n");
    save_levels();
    // Kept so that poll_input can wake the screen when power is plugged in or pulled out.
    pm_ctx.saver_power_source = power_source();
    int level = pm_ctx.saver_level.load();
    int b = 0;
    if (level > 0) {
        char m[5] = {};
        // Just the first four characters of the model are compared, so a longer name starting with
        // "v330" gets that range, unlike in brightness_of_level. An empty model becomes " " and
        // falls to the last branch. Level 3 on "w205" gives 2 * 245 / 9 + 5 = 59.
        memcpy(m, pm_ctx.model[0] ? pm_ctx.model : " ", pm_ctx.model[0] ? 4 : 1);
        int c = level - 1;
        if (strcmp(m, "v330") == 0)
            b = c * 158 / 9 + 92;
        else if (strcmp(m, "v480") == 0)
            b = c * 240 / 9 + 10;
        else if (strcmp(m, "w205") == 0)
            b = c * 245 / 9 + 5;
        else if (strncasecmp(m, "r67", 3) == 0)
            b = c * 160 / 9 + 90;
        else
            b = c * 158 / 9 + 92;
        if (b < 0) b = 0;
    }
    write_int_file(kLcdBrightness, b);
    write_int_file(kKeypadBacklight, 0);
    write_int_file(kBuzzerEnable, 0);
    // In a charger boot the inputs stay enabled, because there read_keys uses a key to bring the
    // screen back.
    if (!charger_boot()) inputs_disable(1);
    // The daemon is told only when the screen goes fully dark; a dimmed screensaver is not
    // announced to it.
    if (b == 0) tell_ped_cmd("screensaver_on");
    pm_ctx.screensaver_on = 1;
    pm_ctx.sleep_requested = 0;
    pm_ctx.poweroff_requested = 0;
}

// ---- thread ------------------------------------------------------------------------------------

void pm_state_step() {
    // One step of the state machine, run on the power manager's thread. The idle path is S_NORMAL,
    // S_STANDBY_TICK, S_STANDBY, S_SLEEP_TICK, S_SLEEP and back to S_NORMAL, at most one case per
    // call. Service requests on another thread can change the state at any point, so long cases
    // read it again before moving on.
    int64_t now = mono_s();
    switch (get_state()) {
        case S_NORMAL:
            screen_on_actions();
            // Restoring the screen can take seconds if the daemon does not answer, and a request
            // may have chosen another state meanwhile; this check keeps it from being overwritten.
            if (get_state() == S_NORMAL) set_state(S_STANDBY_TICK);
            break;
        case S_STANDBY_TICK: {
            int bt = pm_ctx.backlight_time.load();
            // With a start at 100 and a time of 60, standby begins at the first step where the
            // clock reads 160 or more. Key and touch input move the start forward.
            if (bt != 0 && now >= pm_ctx.standby_tick_start.load() + bt) set_state(S_STANDBY);
            break;
        }
        case S_STANDBY:
            if (screensaver_allowed() != 0) {
                // A refusal goes through S_NORMAL, which starts a new countdown, so the
                // screensaver is tried again after another full backlight time.
                set_state(S_NORMAL);
            } else {
                screensaver_actions();
                set_state(S_SLEEP_TICK);
            }
            break;
        case S_SLEEP_TICK: {
            int st = pm_ctx.sleep_time.load();
            if (st != 0 && now >= pm_ctx.sleep_tick_start.load() + st) set_state(S_SLEEP);
            break;
        }
        case S_SLEEP:
            if (s_check_sleep() != 0) {
                // A refused sleep returns to the state it came from. Coming from S_SLEEP_TICK,
                // set_state restarts that countdown, so the next attempt waits a full sleep time.
                // Clearing the flag releases a request that was waiting for this sleep.
                pthread_mutex_lock(&state_lock);
                int prev = pm_ctx.prev_state;
                pthread_mutex_unlock(&state_lock);
                set_state(prev);
                pm_ctx.sleep_requested = 0;
            } else {
                __android_log_print(kLogInfo, kTag, "autowake=%lu, external_sleep=%d\n",
                                    static_cast<unsigned long>(pm_ctx.autowake_time.load()),
                                    pm_ctx.sleep_requested.load());
                sleep_sequence();
                // A reboot or power-off requested during the sleep must win, so the wake-up steps
                // run only if the state is still S_SLEEP.
                if (get_state() == S_SLEEP) {
                    set_state(S_NORMAL);
                    screen_on_actions();
                    set_state(S_STANDBY_TICK);
                    // Closing and reopening gives the input devices fresh descriptors after the
                    // sleep.
                    input_devices_open(0);
                    input_devices_open(1);
                }
            }
            break;
        case S_POWEROFF:
            // The state is final, so if the sequence returns, the next pass calls it again.
            poweroff_sequence();
            break;
        case S_REBOOT:
            reboot_sequence();
            break;
        default:
            break;
    }
}

void pm_pass() {
    // Nine passes with a 100 ms pause each make a reload roughly once a second. It comes before
    // the step so that the step works with the new settings.
    if (++pm_ctx.pass % 9 == 0) pm_reload_settings();
    pm_state_step();
    poll_input();
}

// Must finish before the state thread starts, as it rebuilds pm_ctx in place without a lock that
// covers it.
void pm_ctx_init() {
    // The context holds plain descriptor numbers, so open devices are closed before those numbers
    // are lost.
    for (int fd : {pm_ctx.fd_touch.load(), pm_ctx.fd_keypad.load(), pm_ctx.fd_keypad_ped.load(),
                   pm_ctx.fd_power.load()})
        if (fd >= 0) dev_close(fd);
    // Atomic members cannot be copy-assigned, so the object is destroyed and built again at the
    // same address, which keeps every reference to pm_ctx valid.
    pm_ctx.~PmCtx();
    new (&pm_ctx) PmCtx();
    char v[PROP_VALUE_MAX];
    property_get("ro.fac.mach", v, "");
    snprintf(pm_ctx.model, sizeof pm_ctx.model, "%.59s", v);
    pm_ctx.backlight_key = prop_int("ro.backlightkey", "0");
    pm_ctx.powerkey_reboots = prop_int("ro.powerreboot", "0");
    property_get("ro.fac.drovak.bootmode", v, "");
    snprintf(pm_ctx.boot_mode, sizeof pm_ctx.boot_mode, "%.31s", v);
    pm_ctx.external_sleep_line = dev_file_exists(kExtSleep) ? 1 : 0;
    // Needs the model and boot mode set above, and runs before save_levels so that the saved
    // values are the ones just applied.
    apply_device_settings();
    pthread_mutex_lock(&state_lock);
    // Both fields are set directly, so that prev_state also starts as a real state to return to.
    pm_ctx.state = pm_ctx.prev_state = S_NORMAL;
    pthread_mutex_unlock(&state_lock);
    save_levels();
    input_devices_open(1);
    const char *m = pm_ctx.model;
    if (strcasecmp(m, "w185") == 0 || strcasecmp(m, "w190") == 0 || strcasecmp(m, "R67") == 0 ||
        strcasecmp(m, "R45") == 0) {
        pm_ctx.wake_detect = 1;
        property_get("ro.fac.coulomb_counter", v, "unknown");
        // A wait of 2 applies to R67 when its coulomb counter property is set; the other listed
        // models get 0. The check below can put it back to 0.
        pm_ctx.wake_detect_wait = strcasecmp(m, "R67") == 0 && strcmp(v, "unknown") != 0 ? 2 : 0;
    }
    if (bms_sleep_allowed(m) == 0) {
        pm_ctx.wake_detect = 1;
        pm_ctx.wake_detect_wait = 0;
    }
    __android_log_print(kLogInfo, kTag, "<%s> support_wakeup_detect:%d\n", "s_pm_init",
                        pm_ctx.wake_detect.load());
}

namespace {
void *pm_thread(void *) {
    // The pause comes on top of the time a pass takes, so countdowns are checked about ten times a
    // second when nothing blocks.
    for (;;) {
        pm_pass();
        plat_sleep_ns(100000000LL);
    }
    return nullptr;
}
}  // namespace

void s_pm_init() {
    pm_ctx_init();
    pthread_t t;
    if (pthread_create(&t, nullptr, pm_thread, nullptr) == 0) pthread_detach(t);
}

// ---- service -----------------------------------------------------------------------------------

uint32_t pm_read_request(uint32_t code, BinderIo *msg, PmRequest *out) {
    // Codes 3 and 103 are the ones that carry a word; for the rest word stays 0, which is also
    // what the access check then sees. Returns 0 or kEINVAL.
    out->code = code;
    out->word = 0;
    if (code == 3 || code == 103) {
        // A word must be there: a request that ran out is malformed.
        size_t before = msg ? msg->data_avail : 0;
        if (!msg || before < 4) return kEINVAL;
        out->word = static_cast<int32_t>(bio_get_uint32(msg));
    }
    return 0;
}

namespace {

// Asks for a sleep and returns when it is over or has been refused. It waits for the state thread
// to clear sleep_requested, so calling it on that thread would wait for itself.
uint32_t sleep_level2() {
    int s = get_state();
    if (s == S_POWEROFF || s == S_REBOOT) {
        __android_log_print(kLogInfo, kTag, "<%s> sleep fail, status:%s\n", "pm_handler",
                            state_name(s));
        return kEBUSY;
    }
    // Set before the check because s_check_sleep reads it, and taken back if the answer is no.
    pm_ctx.sleep_requested = 1;
    if (s_check_sleep() != 0) {
        pm_ctx.sleep_requested = 0;
        __android_log_print(kLogInfo, kTag, "<%s %d> not meet sleep conditions\n", "pm_handler",
                            __LINE__);
        return kEBUSY;
    }
    set_state(S_SLEEP);
    while (pm_ctx.sleep_requested.load()) plat_sleep_ns(20000000LL);
    return 0;
}

}  // namespace

// Carries out a request whose access has already been checked and returns its status. Both words
// and nwords may be null; the spare variables then take the writes.
uint32_t pm_request(const PmRequest &req, uint32_t euid, int32_t words[4], int *nwords) {
    int32_t spare[4];
    int spare_n = 0;
    if (!words) words = spare;
    if (!nwords) nwords = &spare_n;
    *nwords = 0;
    switch (req.code) {
        case 1:
            __android_log_print(kLogInfo, kTag, "<func:%s, line:%d> try to reboot\n", "pm_handler",
                                __LINE__);
            // A power-off veto also blocks a reboot, except for uid 0. Code 2 below has no such
            // exception.
            if (s_app_lock(3) == 1 && euid != 0) {
                __android_log_print(kLogInfo, kTag, "%s cannot reboot\n", "pm_handler");
                return kEBUSY;
            }
            __android_log_print(kLogInfo, kTag, "%s will reboot\n", "pm_handler");
            // The uid is stored before the state changes, because the state thread may start the
            // sequence as soon as it sees S_REBOOT.
            pm_ctx.requester_uid = static_cast<int>(euid);
            prop_add_one("persist.sys.reboot.cnt");
            set_state(S_REBOOT);
            return 0;
        case 2:
            __android_log_print(kLogInfo, kTag, "<func:%s, line:%d> try to poweroff\n",
                                "pm_handler", __LINE__);
            pm_ctx.poweroff_requested = 1;
            if (s_app_lock(3) == 1) {
                pm_ctx.poweroff_requested = 0;
                __android_log_print(kLogInfo, kTag, "%s cannot poweroff\n", "pm_handler");
                return kEBUSY;
            }
            __android_log_print(kLogInfo, kTag, "%s will poweroff\n", "pm_handler");
            pm_ctx.requester_uid = static_cast<int>(euid);
            set_state(S_POWEROFF);
            return 0;
        case 3: {
            __android_log_print(kLogInfo, kTag, "<func:%s, line:%d> PM_SYS_SLEEP_EX: sleep_level=%d\n",
                                "pm_handler", __LINE__, req.word);
            int s = get_state();
            switch (req.word) {
                case 0:
                    if (s == S_NORMAL) return 0;
                    if (s == S_POWEROFF) return kEBUSY;
                    if (s == S_REBOOT) return kEBUSY;  // final: set_state would not leave it
                    set_state(S_NORMAL);
                    return 0;
                case 1:
                    // Success means that standby has been requested: the state thread asks
                    // screensaver_allowed again, and a veto set in between still sends it back to
                    // S_NORMAL.
                    if ((s == S_NORMAL || s == S_STANDBY_TICK) && screensaver_allowed() == 0) {
                        set_state(S_STANDBY);
                        return 0;
                    }
                    return kEBUSY;
                case 2:
                    return sleep_level2();
                default:
                    return kEINVAL;
            }
        }
        case 4:
            __android_log_print(kLogInfo, kTag, "<func:%s, line:%d> PM_GOING_TO_REBOOT.\n",
                                "pm_handler", __LINE__);
            pm_broadcast_event(PM_MSG_GOING_TO_REBOOT);
            return 0;
        case 100:
            // Here and in code 101 the value itself travels in the status word, so a negative one
            // reaches the caller as a large unsigned number.
            return static_cast<uint32_t>(battery_level());
        case 101:
            return static_cast<uint32_t>(battery_warnings_changed());
        case 102: {
            int m = 0, c = 0, u = 0, l = 0;
            // A failed read still answers with four words, all zero, and status 0.
            if (charge_info(&m, &c, &u, &l) != 0) m = c = u = l = 0;
            words[0] = m;
            words[1] = c;
            words[2] = u;
            words[3] = l;
            *nwords = 4;
            return 0;
        }
        case 103: {
            // Set for the duration of sleep_level2, which returns after the sleep has ended, and
            // then cleared so that it does not carry over to a later one.
            pm_ctx.timed_sleep = req.word;
            __android_log_print(kLogInfo, kTag, "<%s, %d> PM_SYS_SLEEP_TIME,%d\n", "pm_handler",
                                __LINE__, req.word);
            uint32_t r = sleep_level2();
            pm_ctx.timed_sleep = 0;
            return r;
        }
        default:
            return kEINVAL;
    }
}

int pm_handler(BinderState *, binder_transaction_data *txn, BinderIo *msg, BinderIo *reply,
               void *) {
    pthread_mutex_lock(&pm_lock);
    PmRequest req;
    int32_t words[4];
    int n = 0;
    uint32_t r = pm_read_request(txn->code, msg, &req);
    // The level of code 3 picks its row: the request is read before the table is asked.
    if (r == 0 && !access_allowed(Service::Pm, req.code, txn->sender_euid, req.word)) r = kEACCES;
    if (r == 0) r = pm_request(req, txn->sender_euid, words, &n);
    // Data words come first and the status last. A request that was malformed or denied leaves n
    // at 0, so its reply is the status alone.
    for (int i = 0; i < n; ++i) bio_put_uint32(reply, static_cast<uint32_t>(words[i]));
    bio_put_uint32(reply, r);
    pthread_mutex_unlock(&pm_lock);
    // Failures travel in the reply, so the handler itself returns 0 for them too.
    return 0;
}

// ---- input devices -----------------------------------------------------------------------------

void input_devices_open(int open) {
    // Non-zero opens the devices that are closed, and zero closes those that are open, so repeated
    // calls are harmless. A failed open leaves a negative descriptor, which the next opening call
    // tries again.
    struct Dev {
        std::atomic<int> *fd;
        const char *path;
    } devs[] = {{&pm_ctx.fd_touch, "/dev/tp"},
                {&pm_ctx.fd_keypad, "/dev/keypad"},
                {&pm_ctx.fd_keypad_ped, "/dev/keypad_ped"},
                {&pm_ctx.fd_power, "/dev/input/event0"}};
    for (Dev &d : devs) {
        int fd = d.fd->load();
        if (open) {
            if (fd < 0) d.fd->store(dev_open(d.path, O_RDONLY | O_CLOEXEC));
        } else if (fd >= 0) {
            dev_close(fd);
            d.fd->store(-1);
        }
    }
}

// Acts on the release of the key, not the press. Returns the index of the event it handled, -1 if
// none matched, and 0 also when the key is not configured or disabled. The first matching event
// ends the search, so a batch leads to one action at most.
int process_backlight_key(const struct input_event *ev, int count) {
    if (!ev) return -1;
    int key = pm_ctx.backlight_key.load();
    if (key == 0 || pm_ctx.backlight_key_disabled.load()) return 0;
    for (int i = 0; i < count; ++i) {
        if (ev[i].code != key) continue;
        if (ev[i].value == 1) {
            pm_ctx.backlight_key_held = 1;
        } else if (ev[i].value == 0) {
            pm_ctx.backlight_key_held = 0;
            // After a cancelled shutdown, the next release just returns to S_NORMAL and uses up
            // the flag; without this it could switch off the screen that the cancel had kept on.
            if (pm_ctx.poweroff_cancelled.load()) {
                set_state(S_NORMAL);
                pm_ctx.poweroff_cancelled = 0;
            } else {
                int s = get_state();
                if (s == S_NORMAL || s == S_STANDBY_TICK) set_state(S_STANDBY);
            }
        }
        return i;
    }
    return -1;
}

namespace {

void read_keys(int fd) {
    // The bytes are viewed as input_event records below, which needs their alignment.
    alignas(struct input_event) char buf[1024];
    ssize_t n = dev_read(fd, buf, sizeof buf);
    // Any readable event counts as activity, whichever key it belongs to.
    if (get_state() == S_STANDBY_TICK) pm_ctx.standby_tick_start = mono_s();
    if (charger_boot() && pm_ctx.screensaver_on.load()) set_state(S_NORMAL);
    // Counts whole records: with 24-byte events, 72 bytes give 3. A failed or empty read gives 0,
    // so no stale buffer content is looked at.
    int count = n > 0 ? static_cast<int>(n / static_cast<ssize_t>(sizeof(struct input_event))) : 0;
    process_backlight_key(reinterpret_cast<const struct input_event *>(buf), count);
}

void light_screen() {
    char v[PROP_VALUE_MAX];
    int b = property_get("persist.sys.lcd.brightness", v, nullptr) > 0 ? atoi(v) : 0;
    // A missing value, or one of 2 or less, becomes 8.
    if (b <= 2) b = 8;
    write_int_file(kLcdBrightness, b);
    inputs_disable(0);
}

void cancel_to_normal() {
    // process_backlight_key consumes this flag at the next release of the backlight key.
    pm_ctx.poweroff_cancelled = 1;
    set_state(S_NORMAL);
}

}  // namespace

// Turns a power key event into a reboot or power-off. First the daemon may cancel, then the
// clients' vetoes are asked, and the state changes last. Returns -1 if there was no event or the
// key is disabled, and 0 if it was cancelled.
int s_process_poweroff() {
    if (read_int_file("/dev/poweroff_event") <= 0) return -1;
    if (pm_ctx.powerkey_disabled.load()) {
        __android_log_print(kLogInfo, kTag, "disable offkey, can't shutdown by offkey\n");
        return -1;
    }
    // Runs before the daemon is asked, so that its question does not meet a dark screen or
    // disabled inputs. An unreadable file gives -1, which also leads to lighting the screen.
    if (read_int_file(kLcdBrightness) <= 1 || read_int_file(kKeypadDisable) != 0) light_screen();
    if (pm_ctx.powerkey_reboots.load() == 1) {
        int a = tell_ped_reboot();
        // Just an answer other than "yes" cancels; -1 from a failed exchange carries on to the
        // veto check and the reboot.
        if (a == 0) {
            __android_log_print(kLogInfo, kTag, "<%s> cancel reboot\n", "s_process_reboot");
            cancel_to_normal();
            return 0;
        }
        // The veto is asked after the daemon, so one that a client sets while the question is open
        // still counts.
        if (poweroff_forbidden() != 0) {
            __android_log_print(kLogInfo, kTag, "<%s> app forbid poweroff, change to S_NORMAL\n",
                                "s_process_reboot");
            cancel_to_normal();
            return 0;
        }
        __android_log_print(kLogInfo, kTag, "<%s> will reboot\n", "s_process_reboot");
        set_state(S_REBOOT);
        pm_ctx.reason_powerkey = 1;
        return a;
    }
    if (pm_ctx.confirm_shutdown.load()) {
        if (tell_ped_poweroff() == 0) {
            __android_log_print(kLogInfo, kTag, "<%s> cancel poweroff\n", "s_process_poweroff");
            cancel_to_normal();
            return 0;
        }
    }
    if (poweroff_forbidden() != 0) {
        __android_log_print(kLogInfo, kTag, "<%s> app forbid poweroff, change to S_NORMAL\n",
                            "s_process_poweroff");
        cancel_to_normal();
        return 0;
    }
    __android_log_print(kLogInfo, kTag, "<%s> will shutdown\n", "s_process_poweroff");
    pm_ctx.reason_powerkey = 1;
    // In a charger boot the key leads to a restart, and the power-off counter is not raised.
    if (charger_boot()) {
        set_state(S_REBOOT);
    } else {
        prop_add_one("persist.sys.powerkey.offcnt");
        set_state(S_POWEROFF);
    }
    return 0;
}

int poll_input() {
    struct pollfd p[4];
    int map[4];
    int n = 0;
    int fds[4] = {pm_ctx.fd_keypad.load(), pm_ctx.fd_power.load(), pm_ctx.fd_touch.load(),
                  pm_ctx.fd_keypad_ped.load()};
    // Closed devices are left out of the poll set, and map leads back to the device: with the
    // keypad closed, entry 0 is the power key and map[0] is 1.
    for (int i = 0; i < 4; ++i) {
        if (fds[i] < 0) continue;
        p[n].fd = fds[i];
        p[n].events = POLLIN;
        p[n].revents = 0;
        map[n++] = i;
    }
    if (n > 0) {
        // A zero timeout keeps the state thread from waiting here.
        int r = poll(p, static_cast<nfds_t>(n), 0);
        if (r > 0) {
            for (int j = 0; j < n; ++j) {
                if (!(p[j].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                int i = map[j];
                if (i == 0 || i == 1) {
                    read_keys(fds[i]);
                } else {
                    // Touch and keypad_ped data are read and dropped, because unread data would
                    // make the next poll report them again. Touch also restarts the standby
                    // countdown.
                    char buf[1024];
                    dev_read(fds[i], buf, sizeof buf);
                    if (i == 2 && get_state() == S_STANDBY_TICK)
                        pm_ctx.standby_tick_start = mono_s();
                }
            }
        } else if (pm_ctx.screensaver_on.load()) {
            int wake = read_int_file("/dev/lcdsaver_wakeup_event");
            bool src_changed =
                (power_source() == 3) != (pm_ctx.saver_power_source.load() == 3);
            int s = get_state();
            if ((wake == 1 || src_changed) &&
                (s == S_STANDBY || s == S_SLEEP_TICK || s == S_SLEEP || s == S_NORMAL))
                set_state(S_NORMAL);
        }
    }
    // The power key has its own event file, so it is checked on every pass, whether or not an
    // input device is open.
    s_process_poweroff();
    return 0;
}

}  // namespace corehost
