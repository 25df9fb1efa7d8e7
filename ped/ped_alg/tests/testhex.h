// Hex helpers for the tests.
#pragma once

#include <string>
#include <vector>

namespace pedtest {

using Bytes = std::vector<unsigned char>;

// Spaces are skipped and an odd last digit is dropped: "0a 1" gives the single byte 0a. A pair
// that does not start with a hex digit can make stoi throw.
inline Bytes H(const std::string &hex) {
    Bytes b;
    std::string h;
    for (char c : hex) {
        if (c != ' ') h += c;
    }
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

// High half first, in lower case: 0x5A gives "5a". Expected strings must be lower case too.
inline std::string X(const unsigned char *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
inline std::string X(const Bytes &b) { return X(b.data(), b.size()); }

inline Bytes S(const std::string &s) { return Bytes(s.begin(), s.end()); }

}  // namespace pedtest
