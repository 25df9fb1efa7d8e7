// Local key injection's messages on outside bytes: the injection list walk under a fixed
// protection key (both protection kinds), the tool-made private-key message under a fixed
// transport key, the handshake signature and certificate messages of a peer and the tool's token.
// Byte 0 picks the reader. Keys that decode are written to a terminal root of the target's own,
// never the PC's.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ped_api/ped_lki.h"
#include "ped_api/ped_rki.h"
#include "../common/fuzz_termroot.h"

namespace {

const uint8_t kKey[32] = {0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54,
                          0x55, 0x56, 0x57, 0x58, 0x59, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB,
                          0xCD, 0xEF, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};

// A private terminal root: the fuzz target's own working folder.
void own_root() {
    if (!fuzz_enter_terminal_root("lkimsgfuzz")) return;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > 70000) return 0;
    own_root();
    const uint8_t pick = data[0];
    const size_t split = data[1] | data[2] << 8;
    std::vector<uint8_t> exact(data + 3, data + size);  // exact size: ASan sees overruns
    const uint8_t *m = exact.empty() ? nullptr : exact.data();
    const int len = static_cast<int>(exact.size());
    switch (pick % 6) {
        case 0:
        case 1: {
            uint8_t out[8200];
            int out_len = static_cast<int>(sizeof out);
            const int r = s_PedInjectTr31Key(len, m, pick % 2 ? PEDLKI_KBPK_AES : PEDLKI_KBPK_TDES, pick % 2 ? 32 : 24,
                                             kKey, &out_len, out);
            if (out_len < 0 || out_len > static_cast<int>(sizeof out)) abort();
            (void)r;
            break;
        }
        case 2: {
            uint8_t plain[PEDRKI_PVK_PLAIN_MAX];
            const int r = s_PedRkiDecodePvk(PED_TAG_D2D_PVK, len, m, kKey, pick & 0x10 ? 16 : 24, plain);
            if (r > PEDRKI_PVK_PLAIN_MAX) abort();
            break;
        }
        case 3: {
            // Signature message, then certificate message.
            const int a = static_cast<int>(split % (exact.size() + 1));
            PedLkiVerifyHandShakePuk(a, a ? m : nullptr, len - a, len - a ? m + a : nullptr);
            break;
        }
        case 4:
            PedLkiCheckL3Cert(len, m);
            break;
        default:
            PedLkiGenCertTkData(64, 24);
            PedLkiVerifyDevAuthToken(len, m);
            break;
    }
    return 0;
}
