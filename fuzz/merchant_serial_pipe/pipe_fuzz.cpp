// The cash-register pipe as the cash register or scale sends it: TLV frames, authorisation
// requests, the cancel byte and the scale's amount frame. Input: a selector byte (receiver,
// protocol, medium), then the bytes on the line.
#include <stdlib.h>
#include <string.h>

#include "../common/fuzz_port.h"
#include "core/termconfig.h"
#include "mdevice/vqport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 20000) return 0;
    uint8_t sel = data[0];
    fuzzport::reset(data + 1, size - 1);
    memset(_TermConfig, 0, sizeof *_TermConfig);
    static const uint8_t protocols[] = {1, 2, 3, 4, 5, 6, 6, 0};
    _TermConfig->PcPosProtocol = protocols[(sel >> 2) & 7];
    _TermConfig->PcPosMedium = (sel & 0x20) ? 4 : 3;
    _TermConfig->scaleModel[0] = (sel & 0x40) ? 8 : 7;
    DEFAULT_COM_PORT = 0;
    memset(DibalAmount, 0x5A, sizeof DibalAmount);
    int r = 0;
    switch (sel & 3) {
        case 0:
            r = VqPipe_EVT();
            // The amount, when one was taken, is a text inside its 20 bytes.
            if (_TermConfig->PcPosProtocol == 6 && _TermConfig->scaleModel[0] == 8 &&
                !memchr(DibalAmount, 0, sizeof DibalAmount) && DibalAmount[0] != 0x5A)
                abort();
            break;
        case 1:
            r = VqReadECR_Auth_Request(0);
            break;
        case 2:
            r = VqPipe_CheckReset();
            if ((r == 0) != (CancelP1Transaction.load() == 1)) abort();
            break;
        default: {
            unsigned char buf[301];
            int count = -1;
            r = VqPortRecvsAll(0, buf, 300, &count);
            if (count < 0 || count > 300 || buf[300] != 0) abort();
            break;
        }
    }
    if (r != 0 && r != 255) abort();
    return 0;
}
