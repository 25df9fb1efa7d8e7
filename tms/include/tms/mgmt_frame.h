// The management-host frame shared by the terminal-management and key-management libraries:
// STX 0x02, command, 16-bit big-endian payload length L, payload, CRC-32 over command, length and
// payload, big-endian. Each library keeps its own buffers, receivers and codes.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace mgmtframe {

// CRC-32 of the frame (reflected 0xEDB88320, start all ones, complemented; as zlib's crc32).
uint32_t crc32(const uint8_t *data, size_t len);

// Writes the frame of payload[0..len) into out (len + 8 bytes; payload may lie inside out at
// offset 4 or anywhere else: it is moved, not copied over) and returns its size, len + 8. The
// CRC covers (len + 3) bytes taken modulo 65,536.
int build(uint8_t *out, uint8_t command, const uint8_t *payload, int len);

// True when the CRC after the payload of the frame at f (payload length len) matches.
bool crc_ok(const uint8_t *f, int len);

inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace mgmtframe
