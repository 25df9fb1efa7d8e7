// For the fuzz targets that stand in libkinja's calls in process: a call fills every byte of the
// room it is given (ASan sees a room larger than the area) and reports the length and result that
// the pick byte (byte 0 of the input) chooses, true or a lie.
#pragma once

#include <stdint.h>
#include <string.h>

namespace libfill {

inline uint8_t g_pick = 0;

// The length a call reports for a room of n bytes.
inline int reported(int room) {
    switch (g_pick & 3) {
        case 0: return room;
        case 1: return room / 2;
        case 2: return room + 100;  // a lie past the room
        default: return -3;
    }
}
inline int result() { return (g_pick & 4) ? -1 : 0; }
inline void fill(void *out, int room) {
    if (out && room > 0) memset(out, 0x5A, static_cast<size_t>(room));
}
// Reads every byte of an input (ASan sees a length past the data).
inline void touch(const unsigned char *p, int n) {
    volatile unsigned char sink = 0;
    for (int i = 0; p && i < n; ++i) sink = static_cast<unsigned char>(sink ^ p[i]);
    (void)sink;
}

// A call with an output and a length in/out.
inline int out_call(int *length, unsigned char *out) {
    fill(out, *length);
    *length = reported(*length);
    return result();
}

}  // namespace libfill
