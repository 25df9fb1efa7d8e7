// The frame's CRC-32 and builder, shared by both client libraries.
#include "tms/mgmt_frame.h"

#include <string.h>

namespace mgmtframe {

namespace {

// Slicing by eight: eight bytes per step through eight tables (byte loads, any byte order).
struct CrcTable {
    // t[k][i] is the CRC contribution of byte i with k more bytes after it, so each table is
    // derived from the one before.
    uint32_t t[8][256];
    CrcTable() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; i++)
            for (int k = 1; k < 8; k++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};
const CrcTable kCrc;

}  // namespace

uint32_t crc32(const uint8_t *data, size_t len) {
    uint32_t c = 0xFFFFFFFFu;
    const auto &t = kCrc.t;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        const uint8_t *p = data + i;
        uint32_t lo = c ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
        // The first byte has seven more behind it in the step and uses t[7]; the last uses t[0].
        // The running CRC is folded into the first four bytes only.
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; i < len; i++) c = t[0][(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// out needs len + 8 bytes. The payload moves first, since it may overlap the header about to be
// written. The CRC skips the 0x02 start byte and covers command, length and payload: len 5 gives 8
// bytes checked and 13 returned.
int build(uint8_t *out, uint8_t command, const uint8_t *payload, int len) {
    if (len && payload != out + 4) memmove(out + 4, payload, static_cast<size_t>(len));
    out[0] = 0x02;
    out[1] = command;
    out[2] = static_cast<uint8_t>(len >> 8);
    out[3] = static_cast<uint8_t>(len);
    uint32_t c = crc32(out + 1, static_cast<uint16_t>(len + 3));
    uint8_t *t = out + 4 + len;
    t[0] = static_cast<uint8_t>(c >> 24);
    t[1] = static_cast<uint8_t>(c >> 16);
    t[2] = static_cast<uint8_t>(c >> 8);
    t[3] = static_cast<uint8_t>(c);
    return len + 8;
}

// f must hold len + 8 readable bytes; the CRC is stored high byte first, as build writes it.
bool crc_ok(const uint8_t *f, int len) {
    return crc32(f + 1, static_cast<uint16_t>(len + 3)) == be32(f + 4 + len);
}

}  // namespace mgmtframe
