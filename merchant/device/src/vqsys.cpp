// Software timers, the BCD clock and the system services.
#include "mdevice/vqsys.h"

#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>

#include "core/termconfig.h"
#include "korva.h"
#include "mcore/calendar.h"
#include "mdevice/vqstart.h"
#include "mui/msgbox.h"
#include <tslib.h>
#include "mdevice/vqkeys.h"
#include "qel/qel.h"

// Wraps the system calls for timers, clock, beeper, power and battery, and the touch panel, in
// small functions for the rest of the program. VqTimerSet starts a countdown in a slot and
// VqTimerCheck reports what is left, both in ticks of a tenth of a second. Clock input arrives as
// six BCD bytes and is checked before it reaches the system clock. Touch reading works on the
// shared g_ptsdev handle, so OpenTouchScreen has to succeed before GetPixel can return a touch.
// Model and battery choices come from _terminal_Facility, which may still be null.
TerminalFacility *_terminal_Facility = nullptr;

int VqModelCode(void) { return _terminal_Facility ? _terminal_Facility->modelCode : 0; }

std::atomic<uint8_t> _TerminalLowBattery{0};
struct tsdev *g_ptsdev = nullptr;
std::atomic<int32_t> current_X{0};
std::atomic<int32_t> current_Y{0};

namespace {

// One timer slot under a sequence lock: the listener and power threads set slot 0 while the main
// thread checks it. seq is odd while a writer rewrites the words; a reader copies the words and
// keeps the copy only when seq was even and unchanged around it. Writers never wait: a set that
// meets another set of the same slot in progress leaves that one to win.
struct TimerSlot {
    std::atomic<uint32_t> seq{0};
    std::atomic<uint32_t> slot{0};
    std::atomic<uint32_t> words[3] = {0, 0, 0};
};
TimerSlot g_timers[VQ_TIMER_SLOTS];

// Hands back a copy, so callers can read a field without a null test; until the pointer is set
// they get a default-built TerminalFacility.
TerminalFacility facility() {
    return _terminal_Facility ? *_terminal_Facility : TerminalFacility{};
}

bool bcd_byte(unsigned char b, int *out) {
    // Both nibbles must be decimal digits: 0x59 gives 5 * 10 + 9 = 59, while 0x5A is refused and
    // *out stays as it was.
    if ((b >> 4) > 9 || (b & 0x0F) > 9) return false;
    *out = (b >> 4) * 10 + (b & 0x0F);
    return true;
}

// The six BCD bytes as a date that exists; false for a nibble above 9 or an impossible date.
bool bcd_to_time(const unsigned char *bcd, ST_TIME *t) {
    int v[6];
    for (int i = 0; i < 6; ++i)
        if (!bcd_byte(bcd[i], &v[i])) return false;
    *t = ST_TIME{2000 + v[0], v[1], v[2], v[3], v[4], v[5], 0};
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t->iMonth < 1 || t->iMonth > 12 || t->iDay < 1 || t->iHour > 23 || t->iMinute > 59 ||
        t->iSecond > 59)
        return false;
    // February gains its 29th day only in a leap year, so the bytes 24 02 29 pass and 23 02 29
    // fail.
    int days = mdays[t->iMonth - 1] + (t->iMonth == 2 && MiladiIsLeap(t->iYear) ? 1 : 0);
    return t->iDay <= days;
}

uint8_t power_key_setting() {
    return _TermConfig && _TermConfig->powerKey == 2 ? 0 : 1;
}

}  // namespace

void VqTimerSet(uint8_t slot, uint16_t ticks) {
    if (slot >= VQ_TIMER_SLOTS) return;
    ST_TIMER t{};
    // One tick is 100 timer units, so 150 ticks become a timeout of 15000.
    OsTimerSet(&t, static_cast<uint32_t>(ticks) * 100u);
    TimerSlot &s = g_timers[slot];
    uint32_t seq = s.seq.load(std::memory_order_relaxed);
    // The exchange claims the slot by making seq odd. It fails when another thread claimed the
    // slot after the load above, and this set is then dropped.
    if ((seq & 1u) || !s.seq.compare_exchange_strong(seq, seq + 1, std::memory_order_acquire))
        return;  // another set of this slot is being stored right now
    // Keeps the word stores below from becoming visible before the odd seq; otherwise a reader
    // could copy new words and still find the old even number.
    std::atomic_thread_fence(std::memory_order_release);
    s.slot.store(slot, std::memory_order_relaxed);
    s.words[0].store(t.uiStart, std::memory_order_relaxed);
    s.words[1].store(t.uiTimeout, std::memory_order_relaxed);
    s.words[2].store(t.uiState, std::memory_order_relaxed);
    // Two above the starting value is even again but different, so a reader that began before this
    // set sees the change and copies once more.
    s.seq.store(seq + 2, std::memory_order_release);
}

uint16_t VqTimerCheck(uint8_t slot) {
    if (slot >= VQ_TIMER_SLOTS) return 0;
    const TimerSlot &s = g_timers[slot];
    ST_TIMER t;
    for (;;) {
        uint32_t before = s.seq.load(std::memory_order_acquire);
        // A writer is halfway through; yielding gives it the processor so that it can finish.
        if (before & 1u) {
            sched_yield();
            continue;
        }
        t.uiStart = s.words[0].load(std::memory_order_relaxed);
        t.uiTimeout = s.words[1].load(std::memory_order_relaxed);
        t.uiState = s.words[2].load(std::memory_order_relaxed);
        // Holds the word loads above ahead of the second seq load, so an unchanged number proves
        // the copy is whole.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s.seq.load(std::memory_order_relaxed) == before) break;
    }
    int32_t left = OsTimerCheck(&t);
    if (left == ERR_OS_BAD_ARG || left < 0) return 0;
    // Rounds down: 250 units left give 2 ticks, and fewer than 100 give 0, which callers take as
    // expired.
    return static_cast<uint16_t>(left / 100);
}

void VqDelayMs(uint16_t ms) {
    OsSleep(ms);
}

int VqSetTime(const unsigned char *bcd) {
    ST_TIME t;
    if (!bcd || !bcd_to_time(bcd, &t)) return 255;
    return OsSetTime(&t) == 0 ? 0 : 255;
}

// The bytes run year, month, day, hour, minute, second, with 2000 added to the year before the
// Shamsi conversion. The caller's buffer must have room for 32 bytes.
int VqGetStringTime(const unsigned char *bcd, char *out) {
    int v[6];
    if (!bcd || !out) return 255;
    for (int i = 0; i < 6; ++i)
        if (!bcd_byte(bcd[i], &v[i])) return 255;
    CalendarDate d = MiladiToShamsi(v[1], v[2], 2000 + v[0]);
    snprintf(out, 32, "%d/%02d/%02d-%02d:%02d:%02d", static_cast<int>(d.year),
             static_cast<int>(d.month), static_cast<int>(d.day), v[3], v[4], v[5]);
    return 0;
}

int VqReadSN(char *out) { return OsRegGetValue("ro.fac.sn", out); }
int VqEXReadSN(char *out) { return OsRegGetValue("ro.fac.pn", out); }
int VqReadPN(char *out) { return OsRegGetValue("ro.fac.mach", out); }

void VqBeef(int tone, int duration_ms) {
    if (tone >= 1 && tone <= 7) OsBeep(tone, duration_ms);
}

void VqTouchBeep(void) { VqBeef(2, 50); }

uint8_t VqGetBatteryLowStatus(void) {
    // Without a battery the stored flag is left alone, so the function returns its last value, 0
    // from the start.
    if (facility().battery) _TerminalLowBattery.store(OsCheckBattery() == 0 ? 1 : 0);
    return _TerminalLowBattery.load();
}

void VqSystemSleep(int mode) {
    OsPmRequest(mode == 0 ? 0 : 1);
    OsSysSleepEx(mode);
}

void VqSystemAllowScreenSaver(int flag) { OsPmRequest(flag == 1 ? 3 : 2); }

void VqForbidSleep(void) { OsPmRequest(0); }

void VqInitScreenSaver(void) {
    OsRegSetValue("persist.sys.backlighttime", "30");
    VqSystemAllowScreenSaver(facility().battery ? 1 : 0);
    VqSystemSleep(0);
}

void VqSetPowerKeyEnableStatus(uint8_t enable) {
    int model = facility().modelCode;
    bool confirm = !(model == 0 || model == 1 || model == 2 || model == 5);
    if (enable == 1) {
        OsPmRequest(5);
        OsRegSetValue("persist.sys.confirmshutdown", confirm ? "1" : "0");
    } else {
        OsPmRequest(4);
        OsRegSetValue("persist.sys.confirmshutdown", "0");
    }
}

void VqSetPowerKeyEnableStatusByTermConfig(void) { VqSetPowerKeyEnableStatus(power_key_setting()); }

void VqPowerOff(void) {
    VqSetPowerKeyEnableStatus(1);
    if (_TerminalLanguage.load() == 0) {
        MSG_Generator("\xce\xc7\xe3\xe6\xd4\x20\xd4\xcf\xe4\x20\xcf\xd3\xca\x90\xc7\xe5",
                      "\xe1\xd8\xdd\xc7\x20\xd5\xc8\xd1\x20\x98\xe4\xed\xcf\x20\x2e\x2e\x2e", " ",
                      "\x81\xed\xdb\xc7\xe3", 0, 1);
    } else {
        MSG_Generator("Powering off", "Please Wait", " ", "Message", 0, 1);
    }
    VqBeef(1, 100);
    // The loop ends when OsPowerOff returns 0 or when key 27 is read. A non-zero VqNoChqkbhit
    // leads to another power-off attempt, so Vqgetkey runs only after it has returned 0.
    int r = OsPowerOff();
    while (r != 0) {
        OsSleep(500);
        if (VqNoChqkbhit() != 0) {
            r = OsPowerOff();
            continue;
        }
        if (Vqgetkey() == 27) {
            // The power key was forced on at the top of VqPowerOff; a cancel puts the configured
            // setting back.
            VqSetPowerKeyEnableStatusByTermConfig();
            return;
        }
    }
}

// ---- touch panel ----

int OpenTouchScreen(void) {
    g_ptsdev = ts_open("/dev/input/event2", 1);
    if (!g_ptsdev) return -1;
    if (ts_config(g_ptsdev) != 0) {
        ts_close(g_ptsdev);
        g_ptsdev = nullptr;
        return -1;
    }
    return 0;
}

void CloseTouchScreen(void) {
    if (g_ptsdev) ts_close(g_ptsdev);
    g_ptsdev = nullptr;
}

// Returns 0 only when a sample without pressure is followed at once by one with pressure.
// Otherwise it gives -1 for no device or no data, or the positive select result, and leaves x and
// y untouched.
int GetPixel(int *x, int *y) {
    if (!g_ptsdev) return -1;
    int fd = ts_fd(g_ptsdev);
    // An fd_set has no room for a descriptor of FD_SETSIZE or above, and FD_SET would write
    // outside it.
    if (fd < 0 || fd >= FD_SETSIZE) return -1;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // The wait is 100 microseconds, so a caller can poll this in a loop without stalling.
    struct timeval tv = {0, 100};
    int n = select(fd + 1, &set, nullptr, nullptr, &tv);
    if (n <= 0) return -1;
    // The device is non-blocking: a missing sample ends the read, never waits for the next touch.
    struct ts_sample s;
    if (ts_read(g_ptsdev, &s, 1) != 1 || s.pressure != 0) return n;
    if (ts_read(g_ptsdev, &s, 1) != 1 || s.pressure == 0) return n;
    if (x) *x = s.x;
    if (y) *y = s.y;
    return 0;
}

int TestTouchScreen(void) {
    OpenTouchScreen();
    int x, y;
    while (GetPixel(&x, &y) != 0) {
    }
    CloseTouchScreen();
    return 0;
}

uint8_t VqTouchScr(void) {
    int x = 0, y = 0;
    int r = GetPixel(&x, &y);
    if (r == 0) {
        current_X.store(x);
        current_Y.store(y);
    }
    // The cast turns -1 into 255, so callers test for 0, the one result that also updates
    // current_X and current_Y.
    return static_cast<uint8_t>(r);
}

int VqTouchMute(int value) { return value; }

int VqGesture(void) { return QelGetGesture(gesture) > 0 ? 0 : 1; }

void *VqgetGestureData(void) { return gesture; }
