// State of one simulated flash partition, shared by the flash hub module (which lays it out and
// injects faults) and the in-process MTD handler (which reads and updates it under flock).
//
//   image  "<root>/dev/mtd/mtd<N>"        the partition's bytes (0xFF when erased)
//   state  "<root>/sim/mtd/mtd<N>.state"  FlashHeader, then one FlashBlock per erase block
#pragma once

#include <cstdint>
#include <string>

namespace sim {

constexpr uint32_t kFlashStateMagic = 0x48534C46;  // "FLSH"
constexpr uint32_t kFlashNoBadBlockSupport = 1u << 0;  // MEMGETBADBLOCK fails with EOPNOTSUPP
constexpr uint32_t kFlashPageSize = 2048;               // a write step: one page

struct FlashHeader {
    uint32_t magic;
    uint32_t size;
    uint32_t erase_size;
    uint32_t flags;
    uint32_t ecc_corrected;  // running ECC statistics
    uint32_t ecc_failed;
    uint32_t bad_blocks;
    uint32_t blocks;
    uint32_t cut_at;  // the power fails at this write step (erase of a block, write of a page); 0: never
    uint32_t steps;   // write steps counted since the cut was set
    char name[56];
};
static_assert(sizeof(FlashHeader) == 96, "flash state header");

struct FlashBlock {
    uint8_t bad;        // marked bad (from the start or by MEMSETBADBLOCK)
    uint8_t turns_bad;  // erases work, writes do not stick
    uint8_t pad[2];
    uint32_t ecc_corrected;  // added to the statistics on the block's next read
    uint32_t ecc_failed;
};
static_assert(sizeof(FlashBlock) == 12, "flash block state");

inline std::string flash_state_path(const std::string &root, int index) {
    return root + "/sim/mtd/mtd" + std::to_string(index) + ".state";
}
inline std::string flash_image_path(const std::string &root, int index) {
    return root + "/dev/mtd/mtd" + std::to_string(index);
}

}  // namespace sim
