// State of the simulated encrypting card-reader head behind "/dev/msr", shared by the msr hub
// module (verbs) and the in-process node handler (ioctls) under flock of the state file
// "<root>/sim/msrhead.state". A missing file is a fresh head: encrypting, no serial, no key.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

constexpr uint32_t kMsrHeadMagic = 0x3144484Du;  // "MHD1"
constexpr unsigned long kMsrGetType = 0x8004F502ul;
constexpr unsigned long kMsrReadSn = 0x8004F50Aul;
constexpr unsigned long kMsrWriteSn = 0x4004F50Aul;
constexpr unsigned long kMsrKeyStatus = 0x8004F503ul;
constexpr unsigned long kMsrAuth = 0xF50Bul;
constexpr unsigned long kMsrUpdate = 0xF50Cul;

struct MsrHeadState {
    uint32_t magic;
    uint32_t type;       // 0 encrypting, 1 plain
    uint32_t has_serial;
    uint8_t serial[8];
    uint32_t has_key;
    uint8_t key[16];
    uint32_t refuse;     // a request refused with EIO (0 none)
};
static_assert(sizeof(MsrHeadState) == 44, "msr head state file");

// The request block of the serial and key requests: {pointer, length}, native layout.
struct MsrBuf {
    unsigned char *buf;
    int len;
};

inline std::string msr_head_state_path(const std::string &root) { return root + "/sim/msrhead.state"; }

}  // namespace sim
