// State of the simulated battery-backed register area "/dev/bbl", shared by the bbl hub module
// (verbs) and the in-process node handler (reads, writes, ioctls) under flock of the state file
// "<root>/sim/bbl.state". A missing file is a fresh area: 64 zero bytes, both words 0.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

constexpr uint32_t kBblMagic = 0x314C4242;  // "BBL1"
constexpr uint32_t kBblIoctlStatus = 0x80046D06u;
constexpr uint32_t kBblIoctlSensors = 0x80046D00u;

struct BblState {
    uint32_t magic;
    uint8_t area[64];
    uint32_t status;       // ioctl 0x80046D06
    uint32_t sensors;      // ioctl 0x80046D00
    uint32_t fail_open;    // opens fail while non-zero
    uint32_t fail_reads;   // the next N reads come back short
    uint32_t short_write;  // the next write comes back short
};
static_assert(sizeof(BblState) == 88, "bbl state file");

inline std::string bbl_state_path(const std::string &root) { return root + "/sim/bbl.state"; }

}  // namespace sim
