// Fuzz target: the nvram loader on a mutated erase block (the flash's bytes), then lookups,
// changes and a walk of what was loaded.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "corehost/nvram.h"

namespace {

int walk(void *ctx, const char *text) {
    *static_cast<size_t *>(ctx) += strlen(text);
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = [] { return freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)quiet;
    // An exact-size copy, so that a read past the block is caught.
    std::vector<uint8_t> block(data, data + size);
    // A record whose CRC holds is the one whose entries load: half the inputs get theirs mended
    // (the last byte's low bit picks), so the entry walk is reached as often as the refusal.
    if (size >= NVRAM_HEADER_SIZE && (data[size - 1] & 1)) {
        const uint32_t len = static_cast<uint32_t>(block[4]) | static_cast<uint32_t>(block[5]) << 8 |
                             static_cast<uint32_t>(block[6]) << 16 | static_cast<uint32_t>(block[7]) << 24;
        if (len > 9 && len <= size) block[8] = nvram_crc8(block.data() + 9, len - 9);
    }
    if (nvram_load_block(block.data(), block.size()) == 0) {
        size_t total = 0;
        nvram_foreach(walk, &total);
        const char *v = nvram_get("feature");
        if (v) total += strlen(v);
        nvram_get("");
        nvram_set("feature", "0x00000001");
        if (!nvram_get("feature") || strcmp(nvram_get("feature"), "0x00000001") != 0) abort();
        // A foreign record may hold a name twice: an unset removes the newest only.
        nvram_unset("feature");
    }
    nvram_release();
    return 0;
}
