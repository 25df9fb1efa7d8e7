// Beeper, back lights, battery and power, through the hub.
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "korva.h"
#include "sim/client.h"
#include "sim/exitcodes.h"
#include "sim/protocol.h"

namespace {

// Sends a request whose answer is one number; fallback when no hub answers.
int hub_number(const std::vector<std::string> &words, int fallback) {
    std::string body;
    if (sim::hub_request(words, &body) != 0) return fallback;
    // Only the first line is parsed, so "-3\n" gives -3. Text that is no number, or one outside
    // the 32-bit range, gives the fallback just as a missing hub does.
    auto v = sim::parse_int(body.substr(0, body.find('\n')), INT32_MIN, INT32_MAX);
    return v ? static_cast<int>(*v) : fallback;
}

// An accepted power-off or reboot ends the program as the terminal would: at once.
[[noreturn]] void go_down(int status, const char *what) {
    fprintf(stderr, "korva: %s accepted, process ends (status %d)\n", what, status);
    // _exit() neither flushes stdio buffers nor runs exit handlers, so output still waiting in
    // them would be lost without these flushes.
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

// The sequence number of the next event to hand out. It belongs to the process, not to a thread,
// so an event taken by one caller is not given to the next.
std::atomic<uint32_t> g_pm_seen{0};
std::atomic<bool> g_pm_started{false};

}  // namespace

extern "C" int OsBeep(int tone, int duration_ms) {
    // Checked here without asking the hub. The call returns at once; the duration is only logged.
    int r = (tone < 1 || tone > 7 || duration_ms < 0) ? ERR_OS_BAD_ARG : 0;
    sim::calllog("OsBeep", r, "%d, %d", tone, duration_ms);
    return r;
}

extern "C" int OsKbBacklight(int on) {
    // The answer is dropped, so the call gives 0 with or without a hub.
    hub_number({"screen", "kblight", std::to_string(on)}, 0);
    sim::calllog("OsKbBacklight", 0, "%d", on);
    return 0;
}

extern "C" int OsScrBrightness(int level) {
    int r = 0;
    if (level < 0 || level > 10) {
        r = ERR_OS_BAD_ARG;
    } else {
        hub_number({"screen", "brightness", std::to_string(level)}, 0);
    }
    sim::calllog("OsScrBrightness", r, "%d", level);
    return r;
}

extern "C" int OsCheckBattery(void) {
    const sim::HubShm *s = sim::shm();
    int r = s ? s->battery.load(std::memory_order_relaxed) : 4;
    sim::calllog_hot("OsCheckBattery", r, "%s", "");
    return r;
}

extern "C" int OsPowerOff(void) {
    // Without a hub nothing can refuse: the request is taken as accepted.
    int r = hub_number({"power", "poweroff"}, 0);
    // The log line has to come before go_down(), which does not return.
    sim::calllog("OsPowerOff", r, "%s", "");
    if (r == 0) go_down(SIM_EXIT_POWEROFF, "power-off");
    return r;
}

extern "C" int OsReboot(void) {
    int r = hub_number({"power", "reboot"}, 0);
    sim::calllog("OsReboot", r, "%s", "");
    if (r == 0) go_down(SIM_EXIT_REBOOT, "reboot");
    return r;
}

extern "C" int OsPmRequest(int request) {
    int r = hub_number({"pm", "request", std::to_string(request)}, 0);
    sim::calllog("OsPmRequest", r, "%d", request);
    return r;
}

extern "C" int OsSysSleepEx(int mode) {
    int r = hub_number({"pm", "sleep", std::to_string(mode)}, 0);
    sim::calllog("OsSysSleepEx", r, "%d", mode);
    return r;
}

extern "C" int OsPmGetEvent(int timeout_ms) {
    // A negative timeout counts as 0: the ring is looked at once and the call returns.
    const int64_t deadline =
        sim::mono_ns() + static_cast<int64_t>(timeout_ms > 0 ? timeout_ms : 0) * 1000000LL;
    for (;;) {
        const sim::HubShm *s = sim::shm();
        if (s) {
            uint32_t seq = s->pm_seq.load(std::memory_order_acquire);
            // Broadcasts made before this process first asked are not its own.
            if (!g_pm_started.exchange(true)) g_pm_seen.store(seq);
            // The unsigned difference stays right when the counter wraps: seen 0xFFFFFFFE and seq
            // 1 mean 3 events waiting. If more are waiting than the ring holds, the oldest are
            // overwritten, so reading skips to the oldest one still there.
            uint32_t seen = g_pm_seen.load(std::memory_order_relaxed);
            if (seq - seen > static_cast<uint32_t>(sim::kPmEventRing))
                seen = seq - sim::kPmEventRing;
            if (seen != seq) {
                int ev = s->pm_events[seen % sim::kPmEventRing].load(std::memory_order_relaxed);
                // One event per call; later ones wait for the next calls.
                g_pm_seen.store(seen + 1, std::memory_order_relaxed);
                sim::calllog("OsPmGetEvent", ev, "%d", timeout_ms);
                return ev;
            }
        }
        if (timeout_ms <= 0 || sim::mono_ns() >= deadline) return 0;
        // The page is polled every 10 ms, and fetched anew in each round, so a hub that comes up
        // during the wait is seen.
        sim::sleep_ns(10000000LL);
    }
}
