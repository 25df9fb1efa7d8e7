// The key-injection calls of the simulated terminal: each asks the hub for its scripted result
// (0 when none is scripted or there is no hub) and goes to the call log with what it was given.
#include "kinja.h"

#include <openssl/sha.h>
#include <stdlib.h>

#include <string>

#include "sim/client.h"

namespace {

int answer(const char *call) {
    std::string body;
    if (sim::hub_request({"kinja", "next", call}, &body) != 0) return 0;
    return static_cast<int>(strtol(body.c_str(), nullptr, 10));
}

}  // namespace

extern "C" int RkiOpen(void) {
    int r = answer("open");
    sim::calllog("RkiOpen", r, "%s", "");
    return r;
}

extern "C" int RkiInjectKey(unsigned int length, const unsigned char *data, int mode) {
    int r = answer("inject");
    unsigned char md[SHA256_DIGEST_LENGTH];
    char hex[2 * SHA256_DIGEST_LENGTH + 1] = "-";
    if (data) {
        SHA256(data, length, md);
        static const char kDigits[] = "0123456789abcdef";
        for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
            hex[2 * i] = kDigits[md[i] >> 4];
            hex[2 * i + 1] = kDigits[md[i] & 15];
        }
        hex[2 * SHA256_DIGEST_LENGTH] = 0;
    }
    sim::calllog("RkiInjectKey", r, "%u, %s, %d", length, hex, mode);
    return r;
}

extern "C" int RkiClose(void) {
    int r = answer("close");
    sim::calllog("RkiClose", r, "%s", "");
    return r;
}
