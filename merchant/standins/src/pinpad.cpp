// Stand-ins for the external PIN pad (see mstandin/pinpad.h).
#include "mstandin/pinpad.h"

std::atomic<uint8_t> pedIsActive{1};

namespace standin_pinpad {
std::vector<int> notices;
void reset() {
    notices.clear();
    pedIsActive = 1;
}
}  // namespace standin_pinpad

int GetRecvPackLen(const unsigned char *frame) {
    switch (frame[0]) {
        case 0x02: case 0xF0: case 0xF1: case 0xF2: case 0xF3: case 0xFF:
            return (frame[1] << 8 | frame[2]) + 4;
        default:
            return frame[1] + 3;
    }
}

extern "C" int NotifyPinPad(int kind) {
    standin_pinpad::notices.push_back(kind);
    return 0;
}
