// An in-process pad line for the pad-link tests: the platform's port, tick and sleep calls,
// defined here so that they win over the shared library's. What the library sends is handed to a
// scripted pad at once; what the pad answers waits in a queue; a read that finds the queue empty
// lets its time-out pass on a pretend clock. Include in exactly one source file.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "korva.h"

namespace fakeport {

using Bytes = std::vector<unsigned char>;

inline uint32_t g_clock_ms = 0;
inline std::deque<unsigned char> g_in;         // pad -> terminal
inline std::vector<Bytes> g_sent;              // each OsPortSend
inline std::vector<std::string> g_calls;       // "OsPortOpen(3, 9600,8,e,1)", "OsSleep(107)"
inline std::function<void(const Bytes &)> g_pad;  // sees every send
inline int g_open_result = 0;

inline void reset() {
    g_clock_ms = 0;
    g_in.clear();
    g_sent.clear();
    g_calls.clear();
    g_pad = nullptr;
    g_open_result = 0;
}

inline void answer(const Bytes &b) { g_in.insert(g_in.end(), b.begin(), b.end()); }

// Every byte the terminal sent, in order.
inline Bytes all_sent() {
    Bytes all;
    for (const auto &b : g_sent) all.insert(all.end(), b.begin(), b.end());
    return all;
}

}  // namespace fakeport

extern "C" {

int OsPortOpen(int port, const char *attr) {
    fakeport::g_calls.push_back("OsPortOpen(" + std::to_string(port) + ", " + (attr ? attr : "NULL") + ")");
    return fakeport::g_open_result;
}

int OsPortClose(int port) {
    fakeport::g_calls.push_back("OsPortClose(" + std::to_string(port) + ")");
    return 0;
}

int OsPortSend(int, const void *data, int len) {
    if (len < 0 || (len > 0 && !data) || len > 8192) return -1003;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    fakeport::Bytes b(p, p + len);
    fakeport::g_sent.push_back(b);
    if (fakeport::g_pad) fakeport::g_pad(b);
    return 0;
}

int OsPortRecv(int, void *buf, int len, int timeout_ms) {
    using namespace fakeport;
    if (len == 0) return 0;
    if (!buf || len < 0 || timeout_ms < 0 || timeout_ms > 25500) return -1003;
    size_t n = std::min(static_cast<size_t>(len), g_in.size());
    unsigned char *out = static_cast<unsigned char *>(buf);
    for (size_t i = 0; i < n; ++i) {
        out[i] = g_in.front();
        g_in.pop_front();
    }
    if (n == 0) g_clock_ms += static_cast<uint32_t>(std::max(timeout_ms, 100));
    return static_cast<int>(n);
}

uint32_t OsGetTickCount(void) { return fakeport::g_clock_ms; }

void OsSleep(uint32_t ms) {
    fakeport::g_clock_ms += ms;
    fakeport::g_calls.push_back("OsSleep(" + std::to_string(ms) + ")");
}

}  // extern "C"
