// PED memory, delay and timer helpers.
//
// Timer ticks are 10 ms of the monotonic boot clock (the simulator's in tests), so setting the
// terminal's clock neither stretches nor voids a running PIN time-out or administrator window.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <type_traits>

#include "ped_alg/ped_mem.h"
#include "syscore/plat.h"

namespace {

struct Slot {
    std::atomic<uint32_t> start{0};
    std::atomic<uint32_t> duration{0};
};
Slot g_timers[PED_TIMER_SLOTS];
std::atomic<bool> g_timers_ready{false};

}  // namespace

extern "C" {

void *PedMalloc(size_t size, int mem_class) {
    if (mem_class != 0 && mem_class != 1) return nullptr;
    return malloc(size ? size : 1);
}

void PedWipe(void *buf, size_t len) {
    if (buf && len) explicit_bzero(buf, len);
}

void PedFree(void *block, size_t len) {
    if (!block) return;
    PedWipe(block, len);
    free(block);
}

void PedMemset(void *buf, int value, size_t len) {
    if (buf) memset(buf, value, len);
}

void vPedSleepMs(uint32_t ms) { plat_sleep_ns(static_cast<int64_t>(ms) * 1000000LL); }

uint32_t PedTickNow(void) {
    struct timespec ts;
    if (plat_clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
    // The boot clock counts up from 0: where time_t is 32 bits (32-bit ARM) its seconds are read
    // as an unsigned count, so that they go on past 2^31 s, and the rest is 64-bit arithmetic.
    uint64_t secs = static_cast<std::make_unsigned_t<time_t>>(ts.tv_sec);
    uint64_t ticks = secs * 100u + static_cast<uint64_t>(ts.tv_nsec) / 10000000u;
    return static_cast<uint32_t>(ticks);
}

void PedTimerSet(int slot, uint32_t ms) {
    if (slot < 0 || slot >= PED_TIMER_SLOTS) return;
    // Duration 0 first, so a reader never pairs the new start with an old duration as running.
    g_timers[slot].duration.store(0);
    g_timers[slot].start.store(PedTickNow());
    g_timers[slot].duration.store(ms / 10);
}

uint32_t s_ulPedTimerCheck(int slot) {
    if (slot < 0 || slot >= PED_TIMER_SLOTS) return 0;
    uint32_t d = g_timers[slot].duration.load();
    if (d == 0) return 0;
    uint32_t s = g_timers[slot].start.load();
    uint32_t now = PedTickNow();
    // Elapsed ticks in 32-bit arithmetic, across a wrap of the tick counter as well (counting the
    // wrap as one extra tick would let a timer run 10 ms long).
    uint32_t elapsed = now - s;
    return d >= elapsed ? d - elapsed : 0;
}

void s_PedTimersInit(void) {
    bool expected = false;
    if (!g_timers_ready.compare_exchange_strong(expected, true)) return;
    for (auto &t : g_timers) {
        t.duration.store(0);
        t.start.store(0);
    }
}

}  // extern "C"
