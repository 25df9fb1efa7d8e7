// The TypeC pad link's receive half (handshake bytes, answer frame, check byte, EOT) and the
// answer readers of K03, K04, K06 and K07, on a line that brings the input. Input: a selector
// byte, then the bytes.
#include <vector>

#include "../../keymgr/tests/fakeport.h"
#include "keymgr/pedrki.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 20000) return 0;
    const uint8_t sel = data[0];
    fakeport::reset();
    SetRkiDownloadMode(2);
    fakeport::answer(fakeport::Bytes(data + 1, data + size));
    static const unsigned short rooms[] = {0, 1, 16, 2048};
    unsigned short room = rooms[(sel >> 2) & 3];
    // Exactly the caller's room: AddressSanitizer sees a write past it.
    std::vector<unsigned char> out(room ? room : 1);
    switch (sel & 3) {
        case 0: {
            unsigned short n = room;
            const unsigned char d[2] = {1, 2};
            TypeC_PedRkiGetDevAuthData(1, 2, d, &n, out.data());
            if (n > room) __builtin_trap();
            break;
        }
        case 1:
            TypeC_PedRkiGetDevId(room, out.data());
            break;
        case 2: {
            std::vector<unsigned char> info(2048);
            TypeC_PedRkiReadInfo(1, info.data());
            break;
        }
        default: {
            unsigned short n = room;
            TypeC_PedRkiReadPuk(1, &n, out.data());
            if (n > room) __builtin_trap();
            break;
        }
    }
    return 0;
}
