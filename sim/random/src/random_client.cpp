// The random call of the simulated terminal (see sim/random.h).
#include <errno.h>
#include <sys/random.h>

#include <mutex>

#include "sim/client.h"
#include "sim/random.h"

namespace {

// Guards the three variables below for the whole simulated call, so threads of one process take
// turns on one stream and one byte budget. They are per process, while the settings are shared.
std::mutex g_mu;
uint32_t g_generation = ~0u;
uint64_t g_state = 0;
uint64_t g_delivered = 0;

// Adds an odd constant to the state and returns a mixed copy of it, so the output depends only on
// the seed and the number of earlier draws.
uint64_t splitmix64(uint64_t &s) {
    uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

ssize_t real_getrandom(void *buf, size_t len, unsigned int flags) {
    return getrandom(buf, len, flags);
}

ssize_t simulated(void *buf, size_t len, unsigned int flags);

}  // namespace

extern "C" ssize_t plat_getrandom(void *buf, size_t len, unsigned int flags) {
    ssize_t n = simulated(buf, len, flags);
    // Logs the length the caller asked for; the chunk and fail limits shorten only the copy inside
    // simulated().
    sim::calllog_hot("getrandom", static_cast<long>(n), "%zu, %u", len, flags);
    return n;
}

namespace {

ssize_t simulated(void *buf, size_t len, unsigned int flags) {
    auto *r = static_cast<sim::RandomShm *>(sim::shm_region(sim::kRandomRegion));
    if (!r) return real_getrandom(buf, len, flags);
    std::lock_guard<std::mutex> lock(g_mu);
    uint32_t gen = r->generation.load();
    // Any change of the count restarts the stream and the byte budget, even when the command
    // altered only the chunk.
    if (gen != g_generation) {
        g_generation = gen;
        g_state = r->seed.load();
        g_delivered = 0;
    }
    uint32_t chunk = r->chunk.load();
    if (chunk && len > chunk) len = chunk;
    uint32_t mode = r->mode.load();
    if (mode == sim::kRandomFail) {
        // The comparison keeps the unsigned subtraction from wrapping. With fail_after 10 and 8
        // bytes delivered, left is 2: a 16-byte request is cut to 2, and once those arrive the
        // next call gives EIO.
        uint64_t left = r->fail_after.load() > g_delivered ? r->fail_after.load() - g_delivered : 0;
        if (left == 0) {
            errno = EIO;
            return -1;
        }
        if (len > left) len = static_cast<size_t>(left);
        ssize_t n = real_getrandom(buf, len, flags);
        if (n > 0) g_delivered += static_cast<uint64_t>(n);
        return n;
    }
    if (mode == sim::kRandomSeeded) {
        auto *p = static_cast<unsigned char *>(buf);
        // Each 8 bytes take one draw, lowest byte first. The unused rest of a draw is dropped: 10
        // bytes use two draws, and the next call starts with a third, so the split into calls
        // affects the stream.
        for (size_t i = 0; i < len; i += 8) {
            uint64_t v = splitmix64(g_state);
            for (size_t j = 0; j < 8 && i + j < len; ++j) p[i + j] = static_cast<unsigned char>(v >> (8 * j));
        }
        g_delivered += len;
        return static_cast<ssize_t>(len);
    }
    return real_getrandom(buf, len, flags);
}

}  // namespace
