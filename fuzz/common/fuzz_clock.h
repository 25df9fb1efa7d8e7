// A fast terminal clock for a fuzz target whose code waits on the terminal's clock (a time-out
// loop with no key to end it, a pause): the hub's state page, "<root>/sim/hub.shm", made in the
// target's private terminal root (fuzz_termroot.h) with the clock at a thousand times real speed,
// so that a time-out of seconds passes in milliseconds. Each input starts from the same simulated
// instant, whatever the inputs before it did with the time.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>

#include "fuzz_termroot.h"
#include "sim/client.h"
#include "sim/hubshm.h"

// Call at the start of every input: the first call makes the root and the page.
inline void fuzz_fast_clock(const char *prefix) {
    static sim::HubShm *page = [prefix] {
        fuzz_enter_terminal_root(prefix);
        std::filesystem::create_directories("sim");
        int fd = open("sim/hub.shm", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(sim::kHubShmSize)) != 0) abort();
        void *p = mmap(nullptr, sim::kHubShmSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (p == MAP_FAILED) abort();
        auto *s = static_cast<sim::HubShm *>(p);
        s->version.store(sim::kHubShmVersion);
        s->battery.store(4);  // full, as without a hub
        s->rate_milli.store(1000 * 1000);
        s->magic.store(sim::kHubShmMagic, std::memory_order_release);
        sim::client_reset();  // a look made before the page was there maps it now
        return s;
    }();
    // 2026-01-01 00:00:00 UTC at a simulated uptime of one hour.
    constexpr int64_t kStartMono = 3600LL * 1000000000LL;
    constexpr int64_t kStartWall = 1767225600LL * 1000000000LL;
    page->clock_seq.fetch_add(1, std::memory_order_acq_rel);  // odd: being rewritten
    page->anchor_real_ns.store(sim::real_mono_ns(), std::memory_order_relaxed);
    page->anchor_sim_ns.store(kStartMono, std::memory_order_relaxed);
    page->wall_minus_mono_ns.store(kStartWall - kStartMono, std::memory_order_relaxed);
    page->boot_sim_ns.store(0, std::memory_order_relaxed);
    page->clock_seq.fetch_add(1, std::memory_order_release);
}
