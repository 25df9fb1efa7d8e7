// Layout of the hub's shared state page, "<root>/sim/hub.shm".
//
// The hub maps it read-write; every program of the terminal maps it read-only, so that the calls
// that are polled in tight loops (timers, clocks, event polls) read it without a socket round trip.
// Everything in it is a lock-free atomic: it is shared between processes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace sim {

constexpr uint32_t kHubShmMagic = 0x484D4953;  // "SIMH"
constexpr uint32_t kHubShmVersion = 1;
constexpr size_t kHubShmSize = 1u << 20;
constexpr size_t kHubShmHeaderSize = 4096;  // regions start here
constexpr int kPmEventRing = 32;
constexpr int kShmRegionSlots = 64;

// Call-log switches.
constexpr uint32_t kCallLogOn = 1u << 0;   // record stand-in calls
constexpr uint32_t kCallLogHot = 1u << 1;  // also the calls polled in tight loops
constexpr uint32_t kCallLogTimers = 1u << 2;  // also every timer check (OsTimerCheck)

struct ShmRegion {
    char name[32];
    std::atomic<uint32_t> offset;  // 0 while the slot is free
    std::atomic<uint32_t> size;
};

struct HubShm {
    std::atomic<uint32_t> magic;
    std::atomic<uint32_t> version;
    std::atomic<int32_t> hub_pid;

    // Clock, under a sequence lock (odd while the hub rewrites it).
    //   sim_mono = anchor_sim_ns + (real_mono - anchor_real_ns) * rate_milli / 1000
    //   sim_wall = sim_mono + wall_minus_mono_ns
    //   sim_boot = sim_mono - boot_sim_ns
    std::atomic<uint32_t> clock_seq;
    std::atomic<int64_t> anchor_real_ns;
    std::atomic<int64_t> anchor_sim_ns;
    std::atomic<int64_t> rate_milli;  // 1000 = real speed, 0 = frozen
    std::atomic<int64_t> wall_minus_mono_ns;
    std::atomic<int64_t> boot_sim_ns;

    // Battery: the value OsCheckBattery answers (0 empty..4 full, 5 charging, 6 charged,
    // 7 no battery, 9 direct charge without battery).
    std::atomic<int32_t> battery;

    // Power-manager broadcasts (3 screen saver started, 4 screen saver ended, ...). Event number
    // n (1-based) is pm_events[(n - 1) % kPmEventRing]; pm_seq is the number of the last one.
    std::atomic<uint32_t> pm_seq;
    std::atomic<int32_t> pm_events[kPmEventRing];

    std::atomic<uint32_t> calllog_flags;

    // Named regions that hub modules allocate for their own shared state.
    std::atomic<uint32_t> region_next;  // next free offset
    ShmRegion regions[kShmRegionSlots];
};

static_assert(sizeof(HubShm) <= kHubShmHeaderSize, "hub header outgrew its page");

// The region of the file-system module ("simctl fs"): how many free-space and free-memory figures
// a test scripted. While there is none, OsFreeSpace and OsFreeMemory answer the PC's figures
// without a round trip to the hub (the key stores check the free space before every write).
constexpr char kFsRegion[] = "fs";
struct FsShm {
    std::atomic<uint32_t> scripted;
};
static_assert(std::atomic<int64_t>::is_always_lock_free, "shared atomics must be lock-free");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared atomics must be lock-free");

}  // namespace sim
