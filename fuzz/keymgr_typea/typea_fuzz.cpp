// The TypeA pad link's readers: TypeA_UnpackData on any bytes against a request of each kind,
// and a whole operation (port reader, reply checks, the echo exchange's scan of what follows) on
// a line that brings the input. Input: a selector byte, then the bytes.
#include <string.h>

#include <vector>

#include "../../keymgr/tests/fakeport.h"
#include "keymgr/pedrki.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 3 * TYPEA_BUF_SIZE) return 0;
    const uint8_t sel = data[0];
    static TypeAPack p;
    memset(&p, 0, sizeof p);
    static const unsigned char kinds[] = {0xFF, 0xF1, 0x02, 0xF0, 0xF2, 0xF3, 0xB1, 0x41};
    p.kind = kinds[sel & 7];
    p.cls = 0x09;
    p.cmd = (sel & 0x10) ? 0xA2 : 0x01;
    p.send[0] = 0x31;
    p.send_len = 1;
    // Exactly the bytes given: AddressSanitizer sees a read past them.
    std::vector<unsigned char> frame(data + 1, data + size);
    TypeA_UnpackData(frame.data(), static_cast<int>(frame.size()), &p);

    fakeport::reset();
    SetRkiDownloadMode(1);
    fakeport::answer(fakeport::Bytes(data + 1, data + size));
    switch ((sel >> 5) & 3) {
        case 0:
            TypeA_PedRkiOpen();
            break;
        case 1: {
            std::vector<unsigned char> info(2048);
            TypeA_PedRkiReadInfo(1, info.data());
            break;
        }
        case 2: {
            std::vector<unsigned char> id(16);
            TypeA_PedRkiGetDevId(16, id.data());
            break;
        }
        default: {
            std::vector<unsigned char> key(32);
            int n = 32;
            TypeA_PedRkiReadPuk(1, &n, key.data());
            if (n < 0 || n > 32) __builtin_trap();
            break;
        }
    }
    return 0;
}
