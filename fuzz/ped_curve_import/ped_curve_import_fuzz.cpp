// X25519 sessions on outside bytes: the payloads of commands 4 to 11 (with the key of an open
// session in front, or as sent), and the key-information block, both as sent and as a plain block
// enciphered under the fixed key so that its fields are reached. Byte 0 picks the reader. Files
// go to a terminal root of the target's own, never the PC's.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ped_alg/ped_cipher.h"
#include "ped_api/ped_curve.h"
#include "ped_core/ped_deploy.h"
#include "../common/fuzz_termroot.h"

namespace {

const uint8_t kKey[32] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                          0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65,
                          0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
const char *kKeyHex = "00112233445566778899AABBCCDDEEFF102132435465768798A9BACBDCEDFE0F";
uint8_t g_session[32];

// A private terminal root with the curve deployment values and one open session.
void own_root() {
    if (!fuzz_enter_terminal_root("curvefuzz")) return;
    mkdir("data", 0700);
    mkdir("data/security", 0700);
    FILE *f = fopen("data/security/deploy_values", "w");
    if (!f) abort();
    fprintf(f, "curve.keyinfo_key=%s\n", kKeyHex);
    for (int i = 0; i < 4; ++i) fprintf(f, "curve.label.%d=%s\n", i, kKeyHex);
    fclose(f);
    PedDeployForget();
    CurveAuthInit();
    std::vector<uint8_t> out(64);
    uint32_t n = 0;
    PedCurveCommand(-1, 0, nullptr, 0, out.data(), static_cast<uint32_t>(out.size()), &n);
    if (n == 36) memcpy(g_session, out.data() + 4, 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 70000) return 0;
    own_root();
    const uint8_t pick = data[0];
    std::vector<uint8_t> exact(data + 1, data + size);  // exact size: ASan sees overruns
    switch (pick % 4) {
        case 0:
        case 1: {
            // Commands 4 to 11. Command 10 never runs with the open session: it would wait for a
            // PIN on the PED's keypad.
            const uint32_t cmd = 4 + (pick >> 2) % 8;
            if (pick & 0x80 && cmd != 10) exact.insert(exact.begin(), g_session, g_session + 32);
            std::vector<uint8_t> payload(exact);
            std::vector<uint8_t> out(70000);
            uint32_t n = 0;
            PedCurveCommand(-1, cmd, payload.empty() ? nullptr : payload.data(), static_cast<uint32_t>(payload.size()),
                            out.data(), static_cast<uint32_t>(out.size()), &n);
            if (n > out.size()) abort();
            break;
        }
        case 2: {
            char sn[16];
            const int r = CurveUnPackKeyInfo(kKey, static_cast<int>(exact.size()), exact.empty() ? nullptr : exact.data(), sn);
            if (r == 0 && (sn[15] != 0 || strlen(sn) == 0)) abort();
            break;
        }
        default: {
            // A plain block enciphered under the fixed key: the unpack sees the fuzzer's fields.
            std::vector<uint8_t> plain(exact);
            plain.resize((plain.size() + 15) / 16 * 16);
            std::vector<uint8_t> block(plain.size());
            if (!plain.empty()) iECB(plain.data(), block.data(), static_cast<int>(plain.size()), kKey, 32, 0x31);
            char sn[16];
            const int r = CurveUnPackKeyInfo(kKey, static_cast<int>(block.size()), block.empty() ? nullptr : block.data(), sn);
            if (r == 0) {
                if (sn[15] != 0 || strlen(sn) == 0) abort();
                for (const char *c = sn; *c; ++c)
                    if (!isalnum(static_cast<unsigned char>(*c))) abort();
            }
            break;
        }
    }
    return 0;
}
