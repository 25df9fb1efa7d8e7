// Shared state of the simulated binder driver in the hub's page: the pretend uids that a test
// gives processes ("simctl binder euid PID UID"), read by the driver for every transaction.
#pragma once

#include <atomic>
#include <cstdint>

namespace simbinder {

constexpr const char *kBinderShmRegion = "binder";
constexpr uint32_t kBinderOverrideMax = 32;

struct BinderOverrides {
    std::atomic<uint32_t> count;
    struct {
        std::atomic<int32_t> pid;
        std::atomic<uint32_t> uid;
    } entry[kBinderOverrideMax];
};

}  // namespace simbinder
