// Address text of the link settings pages: ConnConfig_ParseIp over any bytes (up to the first NUL)
// against a plain split of the text into dot-separated groups, and a good address printed back as
// "nnn.nnn.nnn.nnn" must read to the same value.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "settings/connconfig.h"

namespace {

// Four groups of one to three decimal digits, each 0 to 255.
bool reference(const std::string &text, uint32_t *addr) {
    std::vector<std::string> groups(1);
    for (char c : text) {
        if (c == '.') groups.emplace_back();
        else groups.back() += c;
    }
    if (groups.size() != 4) return false;
    uint32_t out = 0;
    for (auto &g : groups) {
        if (g.empty() || g.size() > 3) return false;
        unsigned v = 0;
        for (char c : g) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if (v > 255) return false;
        out = (out << 8) | v;
    }
    *addr = out;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    const char *bytes = reinterpret_cast<const char *>(data);
    const std::string text = size ? std::string(bytes, strnlen(bytes, size)) : std::string();  // an empty input may come as null
    uint32_t want = 0, got = 0xDEADBEEF;
    const bool ok = reference(text, &want);
    const int r = ConnConfig_ParseIp(text.c_str(), &got);
    if (r != 0 && r != 1) abort();
    if (r != (ok ? 1 : 0)) abort();
    if (!ok && got != 0xDEADBEEF) abort();  // a refused text leaves the output alone
    if (ConnConfig_ParseIp(text.c_str(), nullptr) != r) abort();
    if (ok) {
        if (got != want) abort();
        char shown[16];
        snprintf(shown, sizeof shown, "%03u.%03u.%03u.%03u", got >> 24, (got >> 16) & 255, (got >> 8) & 255, got & 255);
        uint32_t again = 0;
        if (ConnConfig_ParseIp(shown, &again) != 1 || again != got) abort();
    }
    return 0;
}
