// In-process PED and key-inventory calls for the command tests, defined here so that they win
// over the platform libraries': each call is recorded in order (write calls with a copy of their
// block), results are set per call name, the inventory is a list of 16-byte records. Include in
// exactly one source file.
#pragma once

#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "gorvo.h"
#include "korva_ped.h"

namespace fakeped {

struct Call {
    std::string name;
    std::vector<uint8_t> data;  // the block or record
    int index = 0;
};

inline std::vector<Call> g_calls;
inline std::map<std::string, int> g_results;
inline std::vector<std::vector<uint8_t>> g_inventory;
inline int g_random_byte = 0xA7;

inline void reset() {
    g_calls.clear();
    g_results.clear();
    g_inventory.clear();
}

inline int record(const char *name, const unsigned char *data = nullptr, size_t n = 0, int index = 0) {
    Call c{name, {}, index};
    if (data) c.data.assign(data, data + n);
    g_calls.push_back(c);
    auto it = g_results.find(name);
    return it == g_results.end() ? 0 : it->second;
}

inline std::vector<std::string> names() {
    std::vector<std::string> v;
    for (const auto &c : g_calls) v.push_back(c.name);
    return v;
}

// The last call of that name, or nullptr.
inline const Call *last(const std::string &name) {
    for (auto it = g_calls.rbegin(); it != g_calls.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

// A 16-byte inventory record.
inline std::vector<uint8_t> key(uint8_t type, uint8_t index, uint32_t kcv) {
    std::vector<uint8_t> r(16, 0);
    r[0] = type;
    r[1] = index;
    r[13] = static_cast<uint8_t>(kcv >> 16);
    r[14] = static_cast<uint8_t>(kcv >> 8);
    r[15] = static_cast<uint8_t>(kcv);
    return r;
}

}  // namespace fakeped

extern "C" {
int OsGetRandom(unsigned char *buf, int len) {
    memset(buf, fakeped::g_random_byte, static_cast<size_t>(len));
    return 0;
}
int OsPedOpen(void) { return fakeped::record("OsPedOpen"); }
int OsPedClose(void) { return fakeped::record("OsPedClose"); }
int OsPedGetVer(unsigned char *) { return fakeped::record("OsPedGetVer"); }
int OsPedEraseKeys(void) { return fakeped::record("OsPedEraseKeys"); }
int OsPedWriteKey(const unsigned char *b) { return fakeped::record("OsPedWriteKey", b, OS_PED_KEY_BLOCK_LEN); }
int OsPedWriteTIK(const unsigned char *b) { return fakeped::record("OsPedWriteTIK", b, OS_PED_KEY_BLOCK_LEN); }
int OsPedWriteAesKey(const unsigned char *b) { return fakeped::record("OsPedWriteAesKey", b, OS_PED_KEY_BLOCK_LEN); }
int OsPedWriteRsaKey(int index, const unsigned char *r) {
    return fakeped::record("OsPedWriteRsaKey", r, OS_PED_RSA_RECORD_LEN, index);
}
int GPedOpen(void) { return fakeped::record("GPedOpen"); }
int GPedClose(void) { return fakeped::record("GPedClose"); }
int GPedQueryKeyInfo(unsigned char *list, int *count) {
    int r = fakeped::record("GPedQueryKeyInfo");
    if (r != 0) return r;
    int n = 0;
    for (const auto &k : fakeped::g_inventory) {
        if (n >= *count) break;
        memcpy(list + 16 * n, k.data(), 16);
        ++n;
    }
    *count = n;
    return 0;
}
}
