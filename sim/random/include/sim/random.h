// The platform's random call, getrandom(2), as the simulated terminal gives it.
//
// By default it is the PC's getrandom(2). A test can switch it, for every program of the terminal,
// with simctl:
//   random real               the PC's getrandom(2)
//   random seed N             a deterministic stream from seed N (restarts in each program at
//                             every random command)
//   random chunk C            at most C bytes per call (short reads; 0: no limit)
//   random fail [AFTER]       fails with EIO (after AFTER more bytes in each program)
#pragma once

// plat_getrandom is the platform's random port (syscore/plat.h); this library is its simulated
// implementation.
#include "syscore/plat.h"
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
#include <atomic>
#include <cstdint>

namespace sim {

struct RandomShm {
    std::atomic<uint32_t> mode;  // 0 real, 1 seeded, 2 fail
    std::atomic<uint32_t> generation;
    std::atomic<uint64_t> seed;
    std::atomic<uint32_t> chunk;
    std::atomic<uint32_t> fail_after;
};
constexpr const char *kRandomRegion = "random";
enum RandomMode : uint32_t { kRandomReal = 0, kRandomSeeded = 1, kRandomFail = 2 };

}  // namespace sim
#endif
