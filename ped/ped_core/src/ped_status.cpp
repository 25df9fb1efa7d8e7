// Self-test, formatting, PED state and tamper screens, and the wait between PIN entries.
#include "ped_core/ped_status.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>

#include "os/os_calls.h"
#include "ped_alg/ped_mem.h"
#include "ped_core/ped_firmver.h"
#include "ped_core/ped_keypad.h"
#include "ped_core/ped_neighbours.h"
#include "ped_core/ped_screen.h"
#include "ped_core/ped_security.h"
#include "ped_core/ped_state.h"
#include "ped_log.h"
#include "syscore/devio.h"
#include "syscore/plat.h"

namespace {

// Draws the self-test, formatting, state and tamper screens and reads the keys that answer them.
// Most screens follow one path: open, draw at rows chosen by screen height, wait for a key or a
// time, close; some error screens never return. For a tamper status, iShowSensorInfo shows the raw
// register, then one page per set bit found through the sensor table. The self-test and format
// screens come in On and Off pairs, where On sets a fixed brightness and Off restores the
// configured one. iPedWaitInterval is the default countdown between PIN entries.
constexpr int kWaitCancelled = -3807;
constexpr int kFnHoldMs = 3000;

struct Sensor {
    int bit;
    const char *name;
};
// Entry 0 is a placeholder without a bit. Bits 0..20 sit at index bit + 1 and bit 28 at index 22;
// iShowSensorInfo chooses its alarms by index, so the order matters.
const Sensor kTamperSensorTable[PED_TAMPER_SENSORS] = {
    {-1, "No tamper sensor"},
    {0, "Indicates under-temperature detection"},
    {1, "Indicates over-temperature detection"},
    {2, "Indicates low-frequency detection"},
    {3, "Indicates high-frequency detection"},
    {4, "Indicates battery under-voltage detection"},
    {5, "Indicates battery over-voltage detection"},
    {6, "Indicates coin cell under-voltage detection"},
    {7, "Indicates temperature rate of change"},
    {8, "Switch N0 detection"},
    {9, "Switch P0 detection"},
    {10, "Switch N1-P1 detection"},
    {11, "Switch N2-P2 detection"},
    {12, "Switch N3-P3 detection"},
    {13, "Switch N4-P4 detection"},
    {14, "Switch N5-P5 detection"},
    {15, "Switch N6-P6 detection"},
    {16, "Switch N7-P7 detection"},
    {17, "Switch N8-P8  detection"},
    {18, "Indicates temperature detection"},
    {19, "Indicates frequency detection"},
    {20, "Indicates voltage detection"},
    {28, "Failed to mount the filesystem"},
};

std::atomic<bool> g_sensor_shown{false};

std::string prop(const char *name, const char *def) {
    char v[PROP_VALUE_MAX] = {0};
    property_get(name, v, def);
    return v;
}

int width() {
    int w = 0, h = 0;
    ScrGetLcdSize(&w, &h);
    return w;
}
int height() {
    int w = 0, h = 0;
    ScrGetLcdSize(&w, &h);
    return h;
}
bool small_screen() { return height() < 400; }
// Picks between two layouts; screens less than 400 high use the first value.
int rows(int small, int large) { return small_screen() ? small : large; }
bool portrait() { return width() < height(); }

bool tip_type_1() { return prop("persist.sys.ped.tamper.tiptype", "") == "1"; }

void nap() {
    struct timespec ts = {0, 10 * 1000000L};
    nanosleep(&ts, nullptr);
}

// The next key of the queue; waits without limit.
int wait_any_key() {
    for (;;) {
        if (QelHasKey() == 1) return QelGetKey();
        nap();
    }
}

// Until the terminal's clock reaches deadline_ns: true when the key `want` came (other keys are
// read and dropped when consume is set, left in the queue otherwise).
bool key_before(int64_t deadline_ns, int want, bool consume) {
    // The key is checked before the clock, so a matching key already queued counts even when the
    // deadline has passed. With consume false the queue isn't touched and the result is false at
    // the deadline.
    for (;;) {
        if (consume && QelHasKey() == 1 && QelGetKey() == want) return true;
        if (plat_mono_ns() >= deadline_ns) return false;
        nap();
    }
}

// Reads exactly one input event; -1 (logged) on an error or a short read, 0 when none came in
// time_ms of the terminal's clock, 1 with *ev filled.
int read_event(int fd, struct input_event *ev, int time_ms) {
    // A negative time_ms waits without limit; the deadline is then never tested.
    int64_t deadline = plat_mono_ns() + static_cast<int64_t>(time_ms) * 1000000LL;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        // Short 10 ms polls let the deadline be measured on the terminal's own clock rather than
        // by poll.
        int r = poll(&p, 1, 10);
        if (r > 0) break;
        // An interrupted poll is retried; any other error goes on to the read, where a failure is
        // logged and returned.
        if (r < 0 && errno != EINTR) break;
        if (time_ms >= 0 && plat_mono_ns() >= deadline) return 0;
    }
    ssize_t n = dev_read(fd, ev, sizeof *ev);
    if (n != static_cast<ssize_t>(sizeof *ev)) {
        PedLog("ERR:%s [read] ret = %d, errno = %d", "rk71_get_key", static_cast<int>(n), errno);
        return -1;
    }
    return 1;
}

// Tells a short FN press (0) from one held for 3 s (1). An error, or a first event other than an
// FN press, gives -1.
int rk71_get_key() {
    int fd = dev_open("/dev/keypad_ped", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        PedLog("ERR:%s [open] keypad_fd = %d, errno = %d", "rk71_get_key", fd, errno);
        return -1;
    }
    struct input_event ev;
    int ret = -1;
    int r = read_event(fd, &ev, -1);
    if (r == 1 && ev.type == EV_KEY && ev.code == PED_KEY_FN && ev.value == 1) {
        int64_t deadline = plat_mono_ns() + static_cast<int64_t>(kFnHoldMs) * 1000000LL;
        ret = 1;
        for (;;) {
            // The time left is worked out anew for every event, so other events during the hold
            // don't extend the 3 s.
            int64_t left = (deadline - plat_mono_ns()) / 1000000LL;
            if (left <= 0) break;
            r = read_event(fd, &ev, static_cast<int>(left));
            if (r < 0) {
                ret = -1;
                break;
            }
            if (r == 0) break;
            // Only a release before the deadline makes the press short; if the time runs out
            // first, ret stays 1.
            if (ev.type == EV_KEY && ev.code == PED_KEY_FN && ev.value == 0) {
                ret = 0;
                break;
            }
        }
        if (ret == 0) PedLog("INFO: [%s] FN key pressed", "rk71_get_key");
        if (ret == 1) PedLog("INFO: [%s] FN key long pressed", "rk71_get_key");
    }
    dev_close(fd);
    return ret;
}

// Draws the text shared by both tamper screens; a negative codeRow leaves out the register line.
// The status is printed as eight hex digits, so 0x200 appears as 00000200.
void print_code_lines(uint32_t status, int codeRow) {
    bool t1 = tip_type_1();
    ScrPrint(rows(24, 36), 0, "%s",
             t1 ? "Sorry for the inconvenience" : PedIsModel("KN31") ? "TAMPERED!" : "PED TAMPERED!");
    ScrPrint(rows(60, 90), 0, "%s", t1 ? "this device is not in service" : "ALL KEYS WERE CLEARED");
    if (codeRow >= 0) ScrPrint(codeRow, 0, t1 ? "Code: %08X" : "BBL REG: %08X", status);
    std::string sn = prop("ro.fac.sn", "N/A");
    ScrPrint(portrait() ? rows(180, 270) : rows(132, 198), 0, "SN : %s", sn.c_str());
}

}  // namespace

extern "C" {

int PedTamperSensorBit(int index) {
    return index >= 0 && index < PED_TAMPER_SENSORS ? kTamperSensorTable[index].bit : -1;
}
const char *PedTamperSensorName(int index) {
    return index >= 0 && index < PED_TAMPER_SENSORS ? kTamperSensorTable[index].name : nullptr;
}

void s_RestoreBrightness(void) {
    std::string b = prop("persist.sys.lcd.brightness", "");
    // An unset property leaves the brightness as it is.
    if (!b.empty()) OsScrBrightness(atoi(b.c_str()));
}

void vPedDisplaySelfTestOn(void) {
    PedLog("INFO: Welcome to vPedDisplaySelfTestOn");
    OsScrBrightness(6);
    ScrPrint(height() / 2 - 24, 0, "SELF-TEST");
}

// Shows the result for 300 ms, then closes the screen and restores the brightness. Two cases never
// return: a version ending in 'R' at security level 3, and result -100.
void vPedDisplaySelfTestOff(int result) {
    PedLog("INFO: Welcome to vPedDisplaySelfTestOff");
    ScrCls();
    char version[64] = {0};
    iGetFirmVersion(version, sizeof version);
    size_t n = strlen(version);
    int level = PedSecurityLevel();
    if (n > 0 && version[n - 1] == 'R' && level == 3) {
        PedLog("INFO: iSystemStateCheck release env, security_level=%d", level);
        ScrPrint(height() / 2 - 24, 0, "Excep Error:0x%02x", 1);
        s_PedKeyBeep(500);
        for (;;) {
            // ENTER asks for a reboot; other keys are dropped and the error stays on screen.
            if (wait_any_key() == PED_KEY_ENTER) OsReboot();
        }
    }
    const char *text = result == 0       ? "Succeeded"
                       : result == -99   ? "Random Test Failed"
                       : result == -3845 ? "TRK Not Exist"
                       : result == -100  ? "SM Test Failed"
                                         : "Failed";
    ScrPrint(height() / 2 - 24, 0, "%s", text);
    if (result == -100) {
        for (;;) vPedSleepMs(1000);
    }
    vPedSleepMs(300);
    ScrClose();
    s_RestoreBrightness();
}

void vPedDisplayFormatOn(void) {
    PedLog("INFO: Welcome to vPedDisplayFormatOn");
    OsScrBrightness(6);
    ScrOpen();
    ScrCls();
    ScrPrint(height() / 2 - rows(12, 18), 0, "PED Formatting");
}

void vPedDisplayFormatOff(void) {
    PedLog("INFO: Welcome to vPedDisplayFormatOff");
    ScrCls();
    ScrClose();
    s_RestoreBrightness();
}

// Never returns, so the error stays up and the caller can't go on with a PED whose format failed.
void vPedFormatErrorInfoThenInfiniteLoop(void) {
    PedLog("INFO: Welcome to vPedFormatErrorInfoThenInfiniteLoop");
    ScrOpen();
    ScrPrint(height() / 2 - 24, 0, "PED Format Error");
    for (;;) vPedSleepMs(1000);
}

// A state outside 1..3 draws no text but still opens the screen, calls GetKeyMs and closes.
void vPedShowStateTip(int state) {
    ScrOpen();
    const char *text = state == 1 ? "PED BLANK"
                       : state == 2 ? "PED NORMAL"
                       : state == 3 ? (tip_type_1() ? "Out Of Service" : "PED TAMPERED")
                                    : nullptr;
    if (text) ScrPrint(height() / 2 - 12, 0, "%s", text);
    GetKeyMs(1000);
    ScrClose();
}

// Returns the previous size, which the caller passes to s_RestoreFontSize afterwards. With tip
// type 1, a W225 takes 16, or 28 when the screen is at least 400 high; without it the sizes are 24
// and 36.
int s_SetTamperFontSize(void) {
    int previous = PedScrFontSize();
    int size = 24;
    if (tip_type_1()) {
        if (PedIsModel("V592")) size = 14;
        else if (PedIsModel("W225") || PedIsModel("W185") || PedIsModel("R39")) size = 16;
    }
    if (height() >= 400) size += 12;
    PedScrSetFontSize(size);
    return previous;
}

void s_RestoreFontSize(int size) { PedScrSetFontSize(size); }

// Returns 0 on every path, so the caller can't tell whether the screen was shown. Nothing is drawn
// if ped_check_tamper is null or vAttackAction returns non-zero.
int iShowTamperInfo(void) {
    if (!ped_check_tamper) return 0;
    PedLog("INFO: Welcome to iShowTamperInfo");
    if (vAttackAction() != 0) return 0;
    ScrOpen();
    print_code_lines(0, -1);
    vPedSleepMs(500);
    SetTriggerState(-1);
    // An empty serial number gets a fixed 2 s pause, so such a terminal isn't held up waiting for
    // a key; otherwise an LCD model waits for one.
    if (s_IsSnEmpty()) {
        vPedSleepMs(2000);
    } else if (s_IsPedLcdExist()) {
        wait_any_key();
    }
    ScrClose();
    return 0;
}

// Reduces the key to 0, 1 or -1 by model; iShowSensorInfo takes 0 as the wish for details. Without
// an LCD it returns 0 at once.
int s_GetTamperKey(void) {
    if (!s_IsPedLcdExist()) return 0;
    if (PedIsModel("RK71")) return rk71_get_key();
    int k = wait_any_key();
    // On these two models every key but code 6 gives 0.
    if (PedIsModel("R34") || PedIsModel("KN42")) return k == 6 ? -1 : 0;
    if (k == PED_KEY_ENTER) return 0;
    // Code 105 counts only on KN31; elsewhere it falls through to -1.
    if (k == 1 || k == 6 || (PedIsModel("KN31") && k == 105)) return 1;
    return -1;
}

int iShowSensorInfo(uint32_t status) {
    g_sensor_shown.store(true);
    ScrOpen();
    // Called with 0 once before the tamper text is drawn, then with 1 ahead of each sensor page.
    ScrBackupRestore(0);
    int msgRow = rows(60, 90);
    int promptRow = height() - rows(60, 90);
    print_code_lines(status, portrait() ? rows(120, 180) : rows(96, 144));
    ScrPrint(promptRow, 0, "Press ENTER for details");
    s_PedTamperRegLog(status, 255);
    // The tests run left to right, so without an LCD, or on R34 and KN42, the details follow
    // without a key being read.
    bool details = !s_IsPedLcdExist() || PedIsModel("R34") || PedIsModel("KN42") || s_GetTamperKey() == 0;
    if (details) {
        // Lights and beeps stand in for the pages only on terminals without an LCD, and only if
        // the property is non-zero.
        bool signal = !s_IsPedLcdExist() && atoi(prop("ro.fac.security_mode", "0").c_str()) != 0;
        // Starts at 1 because entry 0 has bit -1, which can't be used as a shift count. A status
        // of 0x300 has bits 8 and 9 set and so shows entries 9 and 10.
        for (int i = 1; i < PED_TAMPER_SENSORS; ++i) {
            if (!(status & (1u << kTamperSensorTable[i].bit))) continue;
            PedLog("INFO: SensorInfo %s", kTamperSensorTable[i].name);
            s_PedTamperRegLog(status, i);
            ScrBackupRestore(1);
            ScrPrint(msgRow, 0, "%s", kTamperSensorTable[i].name);
            ScrPrint(promptRow, 0, "Press any key to continue.");
            if (s_IsPedLcdExist()) {
                // Flushing first keeps an earlier key press from dismissing this page before it is
                // read.
                KbFlush();
                wait_any_key();
            }
            if (signal) {
                vPedSleepMs(3000);
                // Entries 9 and 10 blink with their own number, 11..18 with 1..8, and from 19 on
                // the beep counts from 1, so entry 22 gives 4. Entries 1..8 have no signal of
                // their own, just the pause.
                if (i == 9 || i == 10) vPedAlarmBlink(i);
                else if (i >= 11 && i <= 18) vPedAlarmBlink(i - 10);
                else if (i >= 19) vPedAlarmBeep(i - 18);
            }
        }
    }
    ScrClose();
    return 0;
}

int PedSensorInfoShown(void) { return g_sensor_shown.load() ? 1 : 0; }
void PedSensorInfoForget(void) { g_sensor_shown.store(false); }

// Counts down on screen and returns 0 at the end or -3807 on CANCEL, which makes
// iPedCheckPinInputInterval give up the entry. Without an LCD a positive wait is refused with the
// same code instead of passing silently.
int iPedWaitInterval(int seconds) {
    if (!s_IsPedLcdExist()) return seconds > 0 ? kWaitCancelled : 0;
    ScrOpen();
    ScrPrint(height() / 3, 0, "Waiting");
    ScrBackupRestore(0);
    QelImg *img = nullptr;
    QelCanvas *button = nullptr;
    int r = draw_key_left_corner(&img, &button, PED_KEY_CANCEL);
    // A missing button is only logged; the countdown still runs.
    if (r != 0) PedLog("[iPedWaitInterval] draw_key_left_corner iRet = %d", r);
    // With this property at 1, keys pressed during the wait stay queued for later, and CANCEL
    // therefore doesn't end the countdown.
    bool retain = prop("persist.sys.ped.pinwait.retain", "") == "1";
    int ret = 0;
    for (int left = seconds; left > 0; --left) {
        ScrBackupRestore(1);
        ScrPrint(height() / 2, 0, "%d s", left);
        // Each number gets its own one-second deadline, so 20 shows 20 down to 1.
        int64_t deadline = plat_mono_ns() + 1000000000LL;
        if (key_before(deadline, PED_KEY_CANCEL, !retain)) {
            ret = kWaitCancelled;
            break;
        }
    }
    // Reached after both a cancel and a full countdown, so the button is freed before the screen
    // closes either way.
    s_FreeTouchKeyButton(&img, &button);
    ScrClose();
    return ret;
}

}  // extern "C"
