// The LZARI decoder on arbitrary streams with any announced length: bytes 0..1 are the length
// (0..65,535), the rest the stream. Nothing may be written past the announced length.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    size_t want = static_cast<size_t>(data[0] << 8 | data[1]);
    std::vector<uint8_t> out(want + 64, 0xA5);
    tms::lzari_decode(data + 2, size - 2, out.data(), want);
    for (size_t i = want; i < out.size(); i++)
        if (out[i] != 0xA5) __builtin_trap();
    return 0;
}
