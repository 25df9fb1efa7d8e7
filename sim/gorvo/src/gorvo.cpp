// libgorvo's calls: GPedOpen, GPedQueryKeyInfo and GPedClose. Daemon mode: component 68
// commands 0, 2 and 1 on the PIN daemon's socket; the query sends the capacity (u32) and reads
// the result, the count (u32) and the 16-byte records. Script mode: the hub's records and result.
#include "gorvo.h"

#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "pedclient/pedclient.h"
#include "sim/client.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kComponent = 68;

pedclient::KeptClient g_client;

struct Script {
    bool daemon = true;
    int result = 0;
    Bytes records;
};

Script script(const char *call) {
    Script s;
    std::string body;
    if (sim::hub_request({"gorvo", "next", call}, &body) != 0) return s;
    std::istringstream in(body);
    std::string mode, hex;
    in >> s.result >> mode >> hex;
    s.daemon = mode != "script";
    if (hex != "-") pedclient::from_hex(hex, &s.records);
    return s;
}

// One request of component 68; the close (command 1) ends the connection.
int request(uint32_t command, const Bytes &payload, Bytes *answer) {
    return g_client.request(kComponent, command, payload, answer, 60000, command == 1);
}

uint32_t le32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int simple(const char *call, uint32_t command) {
    const Script s = script(call);
    const int r = s.daemon ? request(command, {}, nullptr) : s.result;
    sim::calllog(call, r, "%s", "");
    return r;
}

}  // namespace

extern "C" int GPedOpen(void) { return simple("GPedOpen", 0); }

extern "C" int GPedClose(void) { return simple("GPedClose", 1); }

extern "C" int GPedQueryKeyInfo(unsigned char *list, int *count) {
    if (!list || !count || *count < 0) return -1003;
    const int cap = *count;
    const Script s = script("GPedQueryKeyInfo");
    int r = s.result;
    Bytes records;
    if (s.daemon) {
        Bytes a;
        Bytes p = {static_cast<uint8_t>(cap), static_cast<uint8_t>(cap >> 8), static_cast<uint8_t>(cap >> 16),
                   static_cast<uint8_t>(cap >> 24)};
        r = request(2, p, &a);
        if (r == 0 && a.size() >= 8) {
            const size_t n = le32(a.data() + 4);
            const size_t have = (a.size() - 8) / GPED_KEY_INFO_LEN;
            records.assign(a.begin() + 8, a.begin() + 8 + static_cast<long>(std::min(n, have) * GPED_KEY_INFO_LEN));
        }
    } else {
        records = s.records;
    }
    if (r == 0) {
        const int n = std::min(cap, static_cast<int>(records.size() / GPED_KEY_INFO_LEN));
        if (n > 0) memcpy(list, records.data(), static_cast<size_t>(n) * GPED_KEY_INFO_LEN);
        *count = n;
    }
    sim::calllog("GPedQueryKeyInfo", r, "%d, %d", cap, r == 0 ? *count : 0);
    return r;
}
