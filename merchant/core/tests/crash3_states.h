// Before and after states of the ring, circular-file and migration crash test, shared by the
// test and its writer program.
#pragma once

#include <string.h>

#include <vector>

#include "core/le.h"

namespace crash3 {

using Bytes = std::vector<uint8_t>;

inline Bytes rec(int i, size_t size) {
    Bytes b(size);
    for (size_t k = 0; k < size; ++k)
        b[k] = static_cast<uint8_t>(i * 37 + k * 7);
    return b;
}

constexpr int kRingSize = 80;
constexpr int kRingMax = 3;
constexpr int kCircSize = 92;
constexpr int kUnsentSize = 1000;

// F24.DAT holding one unsent list: count 1, then the text zero-filled to 1,000 bytes.
inline Bytes unsent_file(const char *text) {
    Bytes f(2 + kUnsentSize, 0);
    wr_le16(f.data(), 1);
    memcpy(&f[2], text, strlen(text));
    return f;
}

// An old journal record: tag "SVER_1", the rest filled.
inline Bytes old_trn(int i) {
    Bytes b = rec(i, 4428);
    memcpy(b.data(), "SVER_1", 7);
    return b;
}

// Its converted form.
inline Bytes new_trn(int i) {
    Bytes b = old_trn(i);
    memcpy(b.data(), "SVER_2", 7);
    b.resize(4476, 0);
    return b;
}

// A journal ring file of the given records and stored count.
inline Bytes ring_file(uint16_t count, const std::vector<Bytes> &slots) {
    Bytes f(2);
    wr_le16(f.data(), count);
    for (auto &s : slots)
        f.insert(f.end(), s.begin(), s.end());
    return f;
}

}  // namespace crash3
