// What the pad sends back and the terminal reads: the readers of the card-reader answers (the
// detection answer, the APDU answer, the block read, the raw exchange, the idle poll of the pad's
// event frames) on the bytes on the line; the PIN block deciphered under the session PIN key with
// the PAN field taken out (VqPP_DecryptPinBlock), and the PAN field of a card's number
// (VqPP_CalIso9564Pan). Input: a selector byte, then the bytes on the line, or for the decipher 16
// key bytes, the 8-byte block and the PAN text.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../common/fuzz_port.h"
#include "mpinpad/events.h"
#include "mpinpad/pairing.h"
#include "mpinpad/pinentry.h"

namespace {

int decipher(const uint8_t *data, size_t size) {
    if (size < 24 || size > 4096) return 0;
    memcpy(_T_TPK, data, 16);
    std::vector<uint8_t> block(data + 16, data + 24);
    std::string pan(reinterpret_cast<const char *>(data + 24), size - 24);
    // Exactly the callers' rooms: AddressSanitizer sees a write past them.
    std::vector<char> field(17);
    VqPP_CalIso9564Pan(pan.c_str(), field.data());
    if (strlen(field.data()) != 16 || memcmp(field.data(), "0000", 4) != 0) abort();
    std::vector<char> out(13, 'x');
    const int r = VqPP_DecryptPinBlock(block.data(), field.data(), out.data());
    const size_t n = strnlen(out.data(), out.size());
    if (n == out.size()) abort();
    if (r == 0) {
        if (n < 4 || n > 12) abort();
        for (size_t i = 0; i < n; ++i)
            if (out[i] < '0' || out[i] > '9') abort();
    } else if (r != -1 || n != 0) {
        abort();
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 20000) return 0;
    const uint8_t sel = data[0];
    if (sel % 6 == 5) return decipher(data + 1, size - 1);
    fuzzport::reset(data + 1, size - 1);
    ExSetCommParam(3, nullptr);
    // Exactly the callers' rooms: AddressSanitizer sees a write past them.
    switch (sel % 6) {
        case 0: {
            std::vector<uint8_t> type(1), serial(10), cid(1), other(4);
            VqPP_PiccDetect(109, type.data(), serial.data(), cid.data(), other.data());
            break;
        }
        case 1: {
            ApduCommand c = {{0x00, 0xA4, 0x04, 0x00}, 5, {'T', 'o', 'l', 'v', 'a'}, 128};
            std::vector<ApduResponse> r(1);
            if (VqPP_PiccIsoCommand(0, &c, r.data()) == 0 && r[0].LenOut > sizeof r[0].DataOut) abort();
            _VqPP_PiccIsoCommand(0, &c, r.data());
            break;
        }
        case 2: {
            std::vector<uint8_t> block(16);
            VqPP_M1ReadBlock(28, block.data());
            break;
        }
        case 3: {
            const int room = 1 + (sel >> 3);
            std::vector<uint8_t> out(static_cast<size_t>(room));
            int n = 0;
            static const uint8_t req[3] = {1, 2, 3};
            VqPP_PiccCmdExchange(3, req, &n, out.data(), room);
            break;
        }
        default: {
            std::vector<uint8_t> type(1), serial(12), cid(1), other(1);
            const int r = VQPinPadClessCheckEvent(type.data(), serial.data(), cid.data(), other.data());
            const int s = g_stExCmdInfo.status;
            // 1 is a card event (command 5 with status 2, 3, 6 or 7), or a frame whose own
            // status is 1: every other frame gives its status.
            if (r == 1 && !(s == 1 || s == 2 || s == 3 || s == 6 || s == 7)) abort();
            break;
        }
    }
    return 0;
}
