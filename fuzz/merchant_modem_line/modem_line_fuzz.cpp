// The dial-up layer's reading of what comes off the telephone line: the modem hands over pieces
// of any length (up to the 2,048 bytes asked for), nothing, or a failure code, and VqModemRxd
// copies one message into a caller's buffer of exactly its capacity, or refuses it.
// Input: two bytes of buffer capacity (big-endian, at most 4,096), then the modem's answers: a
// length byte L and L bytes (L up to 253), 0xFE followed by two bytes of a negative code, or 0xFF
// (nothing within the wait). The modem's own receive below stands in for the platform's.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "mdevice/vqmodem.h"

namespace {

const uint8_t *g_in = nullptr;
size_t g_left = 0;
size_t g_calls = 0;

}  // namespace

// The platform's receive, answering from the input (this program's definition wins over the
// library's).
extern "C" int OsModemRecv(void *buf, int len, int) {
    ++g_calls;
    if (g_left == 0) return 0;
    const uint8_t op = *g_in++;
    --g_left;
    if (op == 0xFF) return 0;
    if (op == 0xFE) {
        if (g_left < 2) return -3100;
        int code = -((g_in[0] << 8 | g_in[1]) & 0x7FFF) - 1;
        g_in += 2;
        g_left -= 2;
        return code;
    }
    size_t n = op < g_left ? op : g_left;
    if (static_cast<int>(n) > len) n = static_cast<size_t>(len);
    memcpy(buf, g_in, n);
    g_in += n;
    g_left -= n;
    return static_cast<int>(n);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 8192) return 0;
    const int capacity = (data[0] << 8 | data[1]) % 4097;
    g_in = data + 2;
    g_left = size - 2;
    g_calls = 0;
    constexpr size_t kGuard = 32;
    std::vector<unsigned char> buf(static_cast<size_t>(capacity) + kGuard, 0xA5);
    for (int round = 0; round < 64 && g_left > 0; ++round) {
        const uint8_t *piece = g_in + 1;
        const size_t before = g_left;
        std::fill(buf.begin(), buf.end(), 0xA5);
        uint16_t len = 0xBEEF;
        int r = VqModemRxd(buf.data(), capacity, &len, 100);
        // Nothing is ever written past the capacity.
        for (size_t i = static_cast<size_t>(capacity); i < buf.size(); ++i)
            if (buf[i] != 0xA5) abort();
        if (r == 0) {
            // One piece as it came, within the buffer.
            if (len == 0 || len > capacity || len > 253 || before < 1u + len) abort();
            if (memcmp(buf.data(), piece, len) != 0) abort();
        } else {
            if (len != 0) abort();
            if (r != 12 && r != 255 && (r < 1 || r > 255)) abort();
        }
        if (r == 255)
            for (size_t i = 0; i < buf.size(); ++i)
                if (buf[i] != 0xA5) abort();
    }
    // The layer really read through the receive above.
    if (capacity > 0 && size > 2 && g_calls == 0) abort();
    unsigned char b = 0;
    int r = VqModemAsyncGet(&b);
    if (r < 0 || r > 255) abort();
    return 0;
}
