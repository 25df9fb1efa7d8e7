// Simulated clocks, read from the hub's state page without a system call beyond clock_gettime.
#include <time.h>

#include "sim/client.h"

namespace sim {

int64_t real_mono_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t scale_ns(int64_t ns, int64_t mul, int64_t div) {
    // ns = q * div + r, with r of ns's sign and |r| < div: q * mul + r * mul / div is exact.
    const int64_t q = ns / div, r = ns % div;
    return q * mul + r * mul / div;
}

namespace {

struct ClockSnap {
    int64_t anchor_real, anchor_sim, rate_milli, wall_minus_mono, boot_sim;
};

bool snap(ClockSnap &c) {
    const HubShm *s = shm();
    if (!s) return false;
    for (;;) {
        uint32_t s1 = s->clock_seq.load(std::memory_order_acquire);
        if (s1 & 1u) continue;
        c.anchor_real = s->anchor_real_ns.load(std::memory_order_relaxed);
        c.anchor_sim = s->anchor_sim_ns.load(std::memory_order_relaxed);
        c.rate_milli = s->rate_milli.load(std::memory_order_relaxed);
        c.wall_minus_mono = s->wall_minus_mono_ns.load(std::memory_order_relaxed);
        c.boot_sim = s->boot_sim_ns.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s->clock_seq.load(std::memory_order_relaxed) == s1) return true;
    }
}

int64_t mono_from(const ClockSnap &c, int64_t real) {
    return c.anchor_sim + scale_ns(real - c.anchor_real, c.rate_milli, 1000);
}

}  // namespace

int64_t mono_ns() {
    ClockSnap c;
    int64_t real = real_mono_ns();
    if (!snap(c)) return real;
    return mono_from(c, real);
}

int64_t wall_ns() {
    ClockSnap c;
    if (!snap(c)) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    }
    return mono_from(c, real_mono_ns()) + c.wall_minus_mono;
}

int64_t boot_ns() {
    ClockSnap c;
    if (!snap(c)) {
        struct timespec ts;
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    }
    return mono_from(c, real_mono_ns()) - c.boot_sim;
}

void sleep_ns(int64_t ns) {
    if (ns <= 0) return;
    sleep_until_mono_ns(mono_ns() + ns);
}

void sleep_until_mono_ns(int64_t target) {
    for (;;) {
        ClockSnap c;
        int64_t real_wait;
        if (!snap(c)) {
            real_wait = target - real_mono_ns();
        } else {
            int64_t left = target - mono_from(c, real_mono_ns());
            if (left <= 0) return;
            // Real time still to wait at the current rate; re-check often enough to follow a
            // rate change or a step made by the hub meanwhile.
            real_wait =
                c.rate_milli > 0 ? scale_ns(left, 1000, c.rate_milli) : 1000000;
            if (real_wait > 20000000) real_wait = 20000000;
            if (real_wait < 1000) real_wait = 1000;
        }
        if (real_wait <= 0) return;
        struct timespec ts {
            static_cast<time_t>(real_wait / 1000000000LL),
                static_cast<long>(real_wait % 1000000000LL)
        };
        nanosleep(&ts, nullptr);
        if (!shm() && real_mono_ns() >= target) return;
    }
}

}  // namespace sim
