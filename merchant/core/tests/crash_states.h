// The before and after states of the crash test, shared by the test and its writer program.
#pragma once

#include <string.h>

#include <vector>

#include "core/records.h"

namespace crash {

// A configuration record filled through every byte, so that a torn file shows.
inline TerminalConfig config(uint8_t seed, const char *tid) {
    TerminalConfig c;
    auto *b = reinterpret_cast<uint8_t *>(&c);
    for (size_t i = 0; i < sizeof c; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 13);
    memcpy(c.hdr.tag, REC_TAG_V1, REC_TAG_SIZE);
    memcpy(c.terminalId, tid, 9);
    return c;
}
inline TerminalConfig config_a() {
    return config(0x11, "11111111");
}
inline TerminalConfig config_b() {
    return config(0x77, "22222222");
}

inline std::vector<TerminalAccountRecord> accounts(int n, char mark) {
    std::vector<TerminalAccountRecord> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        TerminalAccountRecord &a = v[static_cast<size_t>(i)];
        memset(&a, mark, sizeof a);
        memcpy(a.hdr.tag, REC_TAG_V1, REC_TAG_SIZE);
        a.active = static_cast<char>('0' + i);
    }
    return v;
}

inline std::vector<uint8_t> keys(char mark) {
    std::vector<uint8_t> k(sizeof(KeyFileRecord));
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = static_cast<uint8_t>(mark + i);
    return k;
}

}  // namespace crash
