// The key-injection key messages on outside bytes: the list walks of formats 08 and 0C under a
// fixed key-transport key, multi-block keys, the outer items of format 09 and its signed content,
// and the format-0A worker under a fixed transport key. Byte 0 picks the reader, bytes 1 to 4 the
// count. Keys that decode are written to a terminal root of the target's own, never the PC's.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ped_api/ped_rki.h"
#include "../common/fuzz_termroot.h"

namespace {

const uint8_t kKey[24] = {0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55,
                          0x56, 0x57, 0x58, 0x59, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// A private terminal root: the fuzz target's own working folder.
void own_root() {
    if (!fuzz_enter_terminal_root("rkimsgfuzz")) return;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5 || size > 70000) return 0;
    own_root();
    const uint8_t pick = data[0];
    const uint32_t count = static_cast<uint32_t>(data[1]) << 24 | static_cast<uint32_t>(data[2]) << 16 |
                           static_cast<uint32_t>(data[3]) << 8 | data[4];
    std::vector<uint8_t> exact(data + 5, data + size);  // exact size: ASan sees overruns
    const uint8_t *m = exact.empty() ? nullptr : exact.data();
    const int len = static_cast<int>(exact.size());
    const int key_len = pick & 0x10 ? 16 : 24;
    int r = 0;
    switch (pick % 7) {
        case 0:
            r = s_PedRkiWalkKeyList(len, m, count, key_len, kKey, 0);
            break;
        case 1:
            r = s_PedRkiWalkKeyList(len, m, count, key_len, kKey, 1);
            break;
        case 2:
            r = s_PedRkiInjectTr31MultiBlk(len, m, key_len, kKey);
            break;
        case 3:
            r = s_PedRkiInjectFmt09Key(len, m);
            break;
        case 4:
            r = s_PedRkiInjectFmt09List(len, m);
            break;
        case 5: {
            uint8_t out[4096];
            int out_len = static_cast<int>(count % sizeof out);
            r = s_PedLkiInjectTr31Key(len, m, key_len, kKey, &out_len, out);
            if (r == 0 && (out_len < 0 || out_len > static_cast<int>(sizeof out))) abort();
            break;
        }
        default:
            r = s_PedRkiInjectFmt0CKey(len, m);
            break;
    }
    if (r > 0) abort();  // every reader answers 0 or a negative code
    return 0;
}
