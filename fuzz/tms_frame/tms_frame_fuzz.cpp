// The management-host frame receivers on arbitrary link input. Byte 0 chooses the receiver
// (even: block reads of a stream link, odd: byte reads of the dial-up modem) and byte 1 the size
// of each block read; the rest is what the link delivers.
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "session.h"

namespace {
const uint8_t *g_in;
size_t g_len, g_pos, g_chunk;

int rd(int, void *buf, int size, int) {
    if (g_pos >= g_len) return 0;
    size_t n = std::min({g_chunk, g_len - g_pos, static_cast<size_t>(size)});
    memcpy(buf, g_in + g_pos, n);
    g_pos += n;
    return static_cast<int>(n);
}
int rd_byte(int, uint8_t *b, int) {
    if (g_pos >= g_len) return 602;
    *b = g_in[g_pos++];
    return 0;
}
int snd(int, const void *, int) { return 0; }
void nop(int) {}
int conn(TmsConnectParams *, int *h) {
    *h = 0;
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    tms::g_ops = {conn, snd, rd, rd_byte, nop, nop};
    tms::g_link.type = (data[0] & 1) ? TMS_LINK_MODEM : TMS_LINK_LAN;
    g_chunk = data[1] ? data[1] * 97u : 24576u;
    g_in = data + 2;
    g_len = size - 2;
    g_pos = 0;
    int len = 0;
    if (tms::KesTRUMRecvPack(0, 0x36, &len) == 0 && (len < 0 || len > tms::kFrameBuf)) __builtin_trap();
    g_pos = 0;
    uint8_t out[256];
    if (tms::KesTRUMRecvControlPack(0, out, &len) == 0 && (len < 0 || len > 248)) __builtin_trap();
    return 0;
}
