// Timers and clock on the simulated terminal's clock.
#include <time.h>

#include "korva.h"
#include "sim/client.h"
#include "sim/protocol.h"

namespace {
// OsTimerSet stores this mark and OsTimerCheck demands it, so a zero-filled timer is refused
// instead of being read as one that runs.
constexpr uint32_t kTimerStarted = 0x544D5231u;  // "TMR1"

// The cast keeps the low 32 bits, so the count wraps after about 49.7 days. Differences must be
// taken in uint32_t: a start of 0xFFFFFFFB and a reading of 5 give 10 ms.
uint32_t mono_ms() {
    return static_cast<uint32_t>(sim::mono_ns() / 1000000LL);
}

bool valid_date(const ST_TIME *t) {
    if (t->iYear < 1970 || t->iYear > 2099 || t->iMonth < 1 || t->iMonth > 12 || t->iDay < 1 ||
        t->iHour < 0 || t->iHour > 23 || t->iMinute < 0 || t->iMinute > 59 || t->iSecond < 0 ||
        t->iSecond > 59)
        return false;
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int y = t->iYear;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month was range-checked above, so the index stays within the table. February 29 passes
    // for 2024 (28 + 1) and fails for 2025.
    return t->iDay <= mdays[t->iMonth - 1] + (t->iMonth == 2 && leap ? 1 : 0);
}
}  // namespace

extern "C" int OsTimerSet(ST_TIMER *timer, uint32_t ms) {
    if (!timer) return ERR_OS_BAD_ARG;
    timer->uiStart = mono_ms();
    timer->uiTimeout = ms;
    timer->uiState = kTimerStarted;
    sim::calllog_hot("OsTimerSet", 0, "%u", ms);
    return 0;
}

extern "C" int32_t OsTimerCheck(const ST_TIMER *timer) {
    if (!timer || timer->uiState != kTimerStarted) return ERR_OS_BAD_ARG;
    uint32_t elapsed = mono_ms() - timer->uiStart;  // wraps correctly
    int32_t r = ERR_OS_BAD_ARG;
    // A timer whose time is up gives the same code as one never started. With a timeout of 0 the
    // test 0 < 0 fails, so it is expired at once.
    if (elapsed < timer->uiTimeout) {
        const uint32_t left = timer->uiTimeout - elapsed;
        // Without the cap a remainder above INT32_MAX would turn negative in the signed result and
        // look like an error code.
        r = left > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(left);
    }
    sim::calllog_timer("OsTimerCheck", r, "%u", timer->uiTimeout);
    return r;
}

extern "C" void OsSleep(uint32_t ms) {
    // The end is fixed before the call is logged: a test that sees the line may step the clock.
    const int64_t target = sim::mono_ns() + static_cast<int64_t>(ms) * 1000000LL;
    sim::calllog_hot("OsSleep", 0, "%u", ms);
    if (ms > 0) sim::sleep_until_mono_ns(target);
}

extern "C" uint32_t OsGetTickCount(void) {
    return mono_ms();
}

extern "C" void OsGetTime(ST_TIME *t) {
    if (!t) return;
    // From 64-bit seconds: past January 2038 too, where the terminal's time_t ends.
    const sim::CivilTime c = sim::civil_from_unix(sim::wall_ns() / 1000000000LL);
    t->iYear = static_cast<int>(c.year);
    t->iMonth = c.month;
    t->iDay = c.day;
    t->iHour = c.hour;
    t->iMinute = c.minute;
    t->iSecond = c.second;
    t->iDayOfWeek = c.weekday;
}

extern "C" int OsSetTime(const ST_TIME *t) {
    int r;
    if (!t || !valid_date(t)) {
        r = ERR_OS_BAD_ARG;
    } else {
        char iso[32];
        snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d", t->iYear, t->iMonth, t->iDay,
                 t->iHour, t->iMinute, t->iSecond);
        // The terminal's clock is the hub's; the PC's clock is never touched.
        r = sim::hub_request({"time", "set", iso}) == 0 ? 0 : ERR_OS_INTERNAL;
    }
    // Refused dates are logged too, with their code; a null pointer has no fields to print.
    if (t) {
        sim::calllog("OsSetTime", r, "%04d-%02d-%02d %02d:%02d:%02d", t->iYear, t->iMonth, t->iDay,
                     t->iHour, t->iMinute, t->iSecond);
    }
    return r;
}
