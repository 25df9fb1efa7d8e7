// The key-injection calls of the simulated terminal: each asks the hub for its scripted answer
// (result 0 when none is scripted or there is no hub) and goes to the call log with what it was
// given: numbers as they are, byte strings as their length and SHA-256. An answer may carry the
// bytes the call writes out and a delay on the simulated clock.
#include "kinja.h"

#include <openssl/sha.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "sim/client.h"

namespace {

struct Answer {
    int result = 0;
    std::vector<unsigned char> out;
};

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The hub's answer: "RESULT [HEX|-] [DELAY_MS]".
Answer answer(const char *call) {
    Answer a;
    std::string body;
    if (sim::hub_request({"kinja", "next", call}, &body) != 0) return a;
    std::istringstream in(body);
    long r = 0;
    std::string hex;
    long delay = 0;
    in >> r >> hex >> delay;
    a.result = static_cast<int>(r);
    if (hex != "-" && hex.size() % 2 == 0) {
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
            if (hi < 0 || lo < 0) break;
            a.out.push_back(static_cast<unsigned char>(hi << 4 | lo));
        }
    }
    if (delay > 0) sim::sleep_until_mono_ns(sim::mono_ns() + static_cast<int64_t>(delay) * 1000000LL);
    return a;
}

// "len:sha256hex" of a byte string, "-" for a null pointer.
std::string digest(const void *data, size_t len) {
    if (!data) return "-";
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(static_cast<const unsigned char *>(data), len, md);
    static const char kDigits[] = "0123456789abcdef";
    std::string s = std::to_string(len) + ":";
    for (unsigned char b : md) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

std::string sha_only(const void *data, size_t len) {
    if (!data) return "-";
    std::string d = digest(data, len);
    return d.substr(d.find(':') + 1);
}

// Copies the scripted bytes to out (at most room); the count copied.
size_t put(const Answer &a, unsigned char *out, size_t room) {
    if (!out) return 0;
    size_t n = std::min(room, a.out.size());
    if (n) memcpy(out, a.out.data(), n);
    return n;
}

}  // namespace

extern "C" int RkiOpen(void) {
    int r = answer("open").result;
    sim::calllog("RkiOpen", r, "%s", "");
    return r;
}

extern "C" int RkiInjectKey(unsigned int length, const unsigned char *data, int mode) {
    int r = answer("inject").result;
    sim::calllog("RkiInjectKey", r, "%u, %s, %d", length, sha_only(data, length).c_str(), mode);
    return r;
}

extern "C" int RkiClose(void) {
    int r = answer("close").result;
    sim::calllog("RkiClose", r, "%s", "");
    return r;
}

extern "C" int RkiReadInfo(unsigned char item, unsigned char *out) {
    Answer a = answer("RkiReadInfo");
    size_t n = put(a, out, 2048);
    sim::calllog("RkiReadInfo", a.result, "%u, out %zu", item, n);
    return a.result;
}

extern "C" int RkiGetDevAuthData(unsigned char key_index, unsigned short length,
                                 const unsigned char *data, int *out_length, unsigned char *out) {
    Answer a = answer("RkiGetDevAuthData");
    int room = out_length ? *out_length : 0;
    size_t n = put(a, out, room > 0 ? static_cast<size_t>(room) : 0);
    if (out_length && !a.out.empty()) *out_length = static_cast<int>(n);
    sim::calllog("RkiGetDevAuthData", a.result, "%u, %u, %s, %d, out %zu", key_index, length,
                 digest(data, length).c_str(), room, n);
    return a.result;
}

extern "C" int RkiGenDevAuthData(unsigned char a, unsigned char b) {
    int r = answer("RkiGenDevAuthData").result;
    sim::calllog("RkiGenDevAuthData", r, "%u, %u", a, b);
    return r;
}

extern "C" int RkiWritePuk(unsigned char index, unsigned short length1, const unsigned char *data1,
                           unsigned short length2, const unsigned char *data2) {
    int r = answer("RkiWritePuk").result;
    sim::calllog("RkiWritePuk", r, "%u, %s, %s", index, digest(data1, length1).c_str(),
                 digest(data2, length2).c_str());
    return r;
}

extern "C" int RkiVerifyDevAuthToken(unsigned char length, const unsigned char *token) {
    int r = answer("RkiVerifyDevAuthToken").result;
    sim::calllog("RkiVerifyDevAuthToken", r, "%s", digest(token, length).c_str());
    return r;
}

extern "C" int RkiWriteInfo(unsigned char item, unsigned short length, const unsigned char *data) {
    int r = answer("RkiWriteInfo").result;
    sim::calllog("RkiWriteInfo", r, "%u, %s", item, digest(data, length).c_str());
    return r;
}

extern "C" int RkiReadPuk(unsigned char index, int *length, unsigned char *out) {
    Answer a = answer("RkiReadPuk");
    int room = length ? *length : 0;
    size_t n = put(a, out, room > 0 ? static_cast<size_t>(room) : 0);
    if (length && !a.out.empty()) *length = static_cast<int>(n);
    sim::calllog("RkiReadPuk", a.result, "%u, %d, out %zu", index, room, n);
    return a.result;
}

extern "C" int RkiVerifyPuk(unsigned char index, unsigned short length, const unsigned char *data) {
    int r = answer("RkiVerifyPuk").result;
    sim::calllog("RkiVerifyPuk", r, "%u, %s", index, digest(data, length).c_str());
    return r;
}

extern "C" int RkiGetDevId(unsigned short limit, unsigned char *out) {
    Answer a = answer("RkiGetDevId");
    size_t n = put(a, out, limit);
    sim::calllog("RkiGetDevId", a.result, "%u, out %zu", limit, n);
    return a.result;
}

extern "C" int RkiUnBindWithKeyList(int count, const unsigned char *list) {
    int r = answer("RkiUnBindWithKeyList").result;
    sim::calllog("RkiUnBindWithKeyList", r, "%d, %s", count,
                 digest(list, count > 0 ? static_cast<size_t>(count) : 0).c_str());
    return r;
}

extern "C" int RkiGenEcdhDevKey(unsigned short length, const unsigned char *host_data,
                                unsigned short *out_length, unsigned char *out) {
    Answer a = answer("RkiGenEcdhDevKey");
    unsigned short room = out_length ? *out_length : 0;
    size_t n = put(a, out, room);
    if (out_length && !a.out.empty()) *out_length = static_cast<unsigned short>(n);
    sim::calllog("RkiGenEcdhDevKey", a.result, "%s, %u, out %zu", digest(host_data, length).c_str(),
                 room, n);
    return a.result;
}

extern "C" int RkiMakeEcdhKey(unsigned short length, const unsigned char *data) {
    int r = answer("RkiMakeEcdhKey").result;
    sim::calllog("RkiMakeEcdhKey", r, "%s", digest(data, length).c_str());
    return r;
}

extern "C" int RkiGenDevCsr(unsigned char key_index, const char *cid, const char *cinfo, int months,
                            int *csr_length, unsigned char *csr, int *blob_length,
                            unsigned char *blob) {
    Answer a = answer("RkiGenDevCsr");
    int csr_room = csr_length ? *csr_length : 0, blob_room = blob_length ? *blob_length : 0;
    size_t n = put(a, csr, csr_room > 0 ? static_cast<size_t>(csr_room) : 0);
    if (csr_length && !a.out.empty()) *csr_length = static_cast<int>(n);
    sim::calllog("RkiGenDevCsr", a.result, "%u, %s, %s, %d, %d, %d, out %zu", key_index,
                 digest(cid, cid ? strlen(cid) : 0).c_str(), digest(cinfo, cinfo ? strlen(cinfo) : 0).c_str(),
                 months, csr_room, blob_room, n);
    (void)blob;
    return a.result;
}

extern "C" int RkiWriteDevAuthKey(unsigned char key_index, unsigned short length,
                                  const unsigned char *data, unsigned short blob_length,
                                  const unsigned char *blob) {
    int r = answer("RkiWriteDevAuthKey").result;
    sim::calllog("RkiWriteDevAuthKey", r, "%u, %s, %s", key_index, digest(data, length).c_str(),
                 digest(blob, blob_length).c_str());
    return r;
}
