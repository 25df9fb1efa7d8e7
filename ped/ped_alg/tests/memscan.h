// Looks for a key in this process's writable memory, as an attacker who can read it would.
//
// The key is never held in clear by the scan: the caller passes it XOR-masked and each candidate
// byte is unmasked on the fly, so the only clear copies the scan can find are the ones the code
// under test left behind.
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace memscan {

constexpr unsigned char kMask = 0x5A;

// The masked form of a clear key (the caller wipes its clear copy after this).
inline std::vector<unsigned char> mask(const unsigned char *key, size_t len) {
    std::vector<unsigned char> m(key, key + len);
    for (auto &b : m) b ^= kMask;
    return m;
}

// For each masked key, the places in the readable and writable mappings of this process (from
// /proc/self/maps, read through /proc/self/mem) that hold its unmasked bytes; -1 each when the
// memory cannot be read. Mappings of 128 MiB or more (the sanitizer's shadow) are left out.
inline std::vector<int> count(const std::vector<std::vector<unsigned char>> &masked) {
    std::vector<int> found(masked.size(), 0);
    size_t longest = 1;
    for (auto &m : masked) longest = m.size() > longest ? m.size() : longest;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    {
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);) {
            std::istringstream in(line);
            std::string span, perms;
            in >> span >> perms;
            if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
            uint64_t lo = std::stoull(span.substr(0, span.find('-')), nullptr, 16);
            uint64_t hi = std::stoull(span.substr(span.find('-') + 1), nullptr, 16);
            if (hi - lo >= (uint64_t(128) << 20)) continue;
            ranges.push_back({lo, hi});
        }
    }
    int fd = open("/proc/self/mem", O_RDONLY);
    if (fd < 0) return std::vector<int>(masked.size(), -1);
    const size_t chunk = size_t(1) << 20;
    std::vector<unsigned char> buf(chunk + longest);
    for (auto &r : ranges) {
        for (uint64_t at = r.first; at < r.second; at += chunk) {
            uint64_t left = r.second - at;
            size_t want = static_cast<size_t>(left < chunk + longest ? left : chunk + longest);
            ssize_t got = pread(fd, buf.data(), want, static_cast<off_t>(at));
            if (got <= 0) break;
            const size_t have = static_cast<size_t>(got);
            // Places from chunk on are searched with the next chunk.
            const size_t starts = have < chunk ? have : chunk;
            for (size_t i = 0; i < starts; ++i) {
                const unsigned char b = static_cast<unsigned char>(buf[i] ^ kMask);
                for (size_t p = 0; p < masked.size(); ++p) {
                    const auto &m = masked[p];
                    if (b != m[0] || i + m.size() > have) continue;
                    size_t k = 1;
                    while (k < m.size() && (buf[i + k] ^ kMask) == m[k]) ++k;
                    found[p] += k == m.size();
                }
            }
        }
    }
    close(fd);
    // The buffer held whatever it read last: leave no copy of a found key in it either.
    std::fill(buf.begin(), buf.end(), 0);
    return found;
}

}  // namespace memscan
