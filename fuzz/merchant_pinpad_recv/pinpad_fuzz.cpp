// The PIN-pad frame receivers: VqPinPadPortRecv, _VqPinPadPortRecv, _VqPinPadPortRecvIdle (and
// the short-form VqPinPadRecvResp) on what the pad sends. Input: a selector byte (receiver, buffer
// size, request), then the bytes on the line.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "../common/fuzz_port.h"
#include "mdevice/vqport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 20000) return 0;
    uint8_t sel = data[0];
    fuzzport::reset(data + 1, size - 1);
    static const int maxima[] = {3, 7, 64, 300, 1024, 8192, 5, 259};
    int max = maxima[(sel >> 2) & 7];
    // Exactly the room the caller has: AddressSanitizer sees a write past it.
    std::vector<unsigned char> buf(static_cast<size_t>(max));
    uint8_t sub = (sel & 0x20) ? 42 : 1;
    int r;
    switch (sel & 3) {
        case 0:
            r = VqPinPadPortRecv(3, buf.data(), max, 1000, 0xFF, 2, sub, 0);
            break;
        case 1:
            r = _VqPinPadPortRecv(3, buf.data(), max, 1000, 0xFF, 2, sub);
            break;
        case 2:
            r = _VqPinPadPortRecvIdle(3, buf.data(), max, 0);
            break;
        default: {
            if (max < 259) return 0;
            int len = -1;
            r = VqPinPadRecvResp(0xC1, buf.data(), &len, (sel & 0x40) ? 0 : 200);
            if (r == 0 && (len < 3 || len > 258)) abort();
            if (r != 0 && r != 255 && r != -6) abort();
            return 0;
        }
    }
    if (r != 255 && (r < 1 || r > max)) abort();
    return 0;
}
