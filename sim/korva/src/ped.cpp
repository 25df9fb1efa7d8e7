// The PIN-entry device calls of the simulated libkorva. Daemon mode (the default): each call is
// one request of the PIN daemon's component 64 on "/tmp/PED_DAEMON_SERVER". Script mode
// (simctl korvaped mode script): each call gives its scripted result, and every written block is
// appended in hex to "<root>/sim/ped/blocks.log" (the simulator's test keys only). The call log
// shows the lengths and the block's type bytes (0-3, 11, 12, 37), never key bytes.
#include "korva_ped.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "pedclient/pedclient.h"
#include "sim/client.h"
#include "syscore/termroot.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Script {
    bool daemon = true;
    int result = 0;
};

// The hub's answer for a call: "RESULT daemon|script"; daemon mode without a hub.
Script script(const char *call) {
    Script s;
    std::string body;
    if (sim::hub_request({"korvaped", "next", call}, &body) != 0) return s;
    std::istringstream in(body);
    std::string mode;
    in >> s.result >> mode;
    s.daemon = mode != "script";
    return s;
}

constexpr int kAnswerWaitMs = 60000;
constexpr uint32_t kComponent = 64;

pedclient::KeptClient g_client;

void le32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One request of component 64; the close (command 1) ends the connection.
int request(uint32_t command, const Bytes &payload, Bytes *answer = nullptr) {
    return g_client.request(kComponent, command, payload, answer, kAnswerWaitMs, command == 1);
}

void log_block(const char *call, const unsigned char *b, size_t n) {
    const std::string dir = term::map_path("/sim/ped");
    mkdir(term::map_path("/sim").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    FILE *f = fopen((dir + "/blocks.log").c_str(), "a");
    if (!f) return;
    fprintf(f, "%s ", call);
    for (size_t i = 0; i < n; ++i) fprintf(f, "%02X", b[i]);
    fprintf(f, "\n");
    fclose(f);
}

int write_block(const char *call, uint32_t command, const unsigned char *block) {
    if (!block) return -1003;
    const Script s = script(call);
    int r;
    if (s.daemon) {
        r = request(command, Bytes(block, block + OS_PED_KEY_BLOCK_LEN));
    } else {
        log_block(call, block, OS_PED_KEY_BLOCK_LEN);
        r = s.result;
    }
    sim::calllog(call, r, "%d, %02X %02X %02X %02X, %02X, %02X, %02X", OS_PED_KEY_BLOCK_LEN, block[0], block[1],
                 block[2], block[3], block[11], block[12], block[37]);
    return r;
}

int simple(const char *call, uint32_t command) {
    const Script s = script(call);
    const int r = s.daemon ? request(command, {}) : s.result;
    sim::calllog(call, r, "%s", "");
    return r;
}

}  // namespace

extern "C" int OsPedOpen(void) { return simple("OsPedOpen", 0); }

extern "C" int OsPedClose(void) { return simple("OsPedClose", 1); }

extern "C" int OsPedEraseKeys(void) { return simple("OsPedEraseKeys", 6); }

extern "C" int OsPedGetVer(unsigned char *ver) {
    if (!ver) return -1003;
    const Script s = script("OsPedGetVer");
    int r = s.result;
    if (s.daemon) {
        Bytes a;
        r = request(2, {}, &a);
        if (r == 0) {
            const size_t n = a.size() > 4 ? std::min<size_t>(a.size() - 4, 15) : 0;
            memcpy(ver, a.data() + 4, n);
            ver[n] = 0;
        }
    } else if (r == 0) {
        strcpy(reinterpret_cast<char *>(ver), "3.1");
    }
    sim::calllog("OsPedGetVer", r, "%s", "");
    return r;
}

extern "C" int OsPedWriteKey(const unsigned char *block) { return write_block("OsPedWriteKey", 10, block); }

extern "C" int OsPedWriteTIK(const unsigned char *block) { return write_block("OsPedWriteTIK", 12, block); }

extern "C" int OsPedWriteAesKey(const unsigned char *block) { return write_block("OsPedWriteAesKey", 31, block); }

// The daemon's record: the same fields, with the key-information length (128) at 1,032 and the
// text at 1,036.
extern "C" int OsPedWriteRsaKey(int index, const unsigned char *record) {
    if (!record) return -1003;
    const Script s = script("OsPedWriteRsaKey");
    int r;
    if (s.daemon) {
        Bytes p;
        le32(p, static_cast<uint32_t>(index));
        p.insert(p.end(), record, record + 1032);
        le32(p, 128);
        p.insert(p.end(), record + 1032, record + OS_PED_RSA_RECORD_LEN);
        r = request(26, p);
        explicit_bzero(p.data(), p.size());
    } else {
        log_block("OsPedWriteRsaKey", record, OS_PED_RSA_RECORD_LEN);
        r = s.result;
    }
    const unsigned mod_bits = record[0] | record[1] << 8 | record[2] << 16 | static_cast<unsigned>(record[3]) << 24;
    const unsigned exp_bits =
        record[516] | record[517] << 8 | record[518] << 16 | static_cast<unsigned>(record[519]) << 24;
    sim::calllog("OsPedWriteRsaKey", r, "%d, %d, %u, %u", index, OS_PED_RSA_RECORD_LEN, mod_bits, exp_bits);
    return r;
}

// Command 17: key index, the 8-byte vector, the length, the data and the mode; the answer's
// length and output follow its result. Script mode: a scripted 0 leaves out untouched.
extern "C" int OsPedDes(int index, const unsigned char *iv, const unsigned char *data, int length, unsigned char *out,
                        int mode) {
    if (!data || !out || length < 0) return -1003;
    const Script s = script("OsPedDes");
    int r = s.result;
    if (s.daemon) {
        Bytes p;
        le32(p, static_cast<uint32_t>(index));
        static const unsigned char kZero[8] = {};
        const unsigned char *v = iv ? iv : kZero;
        p.insert(p.end(), v, v + 8);
        le32(p, static_cast<uint32_t>(length));
        p.insert(p.end(), data, data + length);
        le32(p, static_cast<uint32_t>(mode));
        Bytes a;
        r = request(17, p, &a);
        explicit_bzero(p.data(), p.size());
        if (r == 0) {
            const uint32_t n = a.size() >= 8 ? (a[4] | a[5] << 8 | a[6] << 16 | static_cast<uint32_t>(a[7]) << 24) : 0;
            if (n != static_cast<uint32_t>(length) || a.size() < 8 + n) {
                r = -1;
            } else {
                memcpy(out, a.data() + 8, n);
            }
        }
        explicit_bzero(a.data(), a.size());
    }
    sim::calllog("OsPedDes", r, "%d, %d, %d", index, length, mode);
    return r;
}
