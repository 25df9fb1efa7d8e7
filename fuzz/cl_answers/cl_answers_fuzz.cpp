// The contactless answers over fuzzer-made records: the phone's wallet and token answers
// (ApduResponse: 2-byte length, data, SW1, SW2, whatever the length claims), the SAM scheme's
// credit answer and balance bytes, and the amount texts sent to it. The first byte chooses.
#include <string.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mpinpad/cless.h"

namespace {

// The record as the transport hands it over: the fuzzer's bytes laid over it.
ApduResponse answer_of(const uint8_t *data, size_t size) {
    ApduResponse a;
    memset(&a, 0, sizeof a);
    memcpy(&a, data, size < sizeof a ? size : sizeof a);
    return a;
}

bool digits(const char *s, size_t max) {
    size_t n = strnlen(s, max + 1);
    if (n == 0 || n > max) return false;
    for (size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return n == 1 || s[0] != '0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    ++data;
    --size;
    switch (choice % 4) {
        case 0: {  // the wallet token's checks and copy into the 600-byte buffer
            ApduResponse a = answer_of(data, size);
            std::vector<char> out(NFC_TOKEN_BUF, '#');
            int r = NfcWalletAnswer(&a, choice & 0x80, out.data(), out.size());
            if (r != NFC_TOKEN_OK && r != NFC_TOKEN_ANSWER && r != NFC_TOKEN_NUL) abort();
            if (r == NFC_TOKEN_ANSWER && out[0] != '#') abort();  // untouched
            if (r == NFC_TOKEN_OK && strnlen(out.data(), out.size()) != a.LenOut) abort();
            if (r == NFC_TOKEN_NUL && strnlen(out.data(), out.size()) >= a.LenOut) abort();
            break;
        }
        case 1: {  // the token text into a buffer of any size: bounded and terminated
            ApduResponse a = answer_of(data, size);
            size_t cap = 1 + (choice >> 2) * 16;
            std::vector<char> out(cap, '#');
            size_t n = NfcCopyAnswerText(&a, out.data(), out.size());
            if (n >= cap || out[n] != 0 || strnlen(out.data(), cap) != n) abort();
            if (n > a.LenOut || n > sizeof a.DataOut) abort();
            break;
        }
        case 2: {  // the SAM's credit answer and balance bytes
            uint8_t answer[58] = {};
            memcpy(answer, data, size < sizeof answer ? size : sizeof answer);
            JgWriteAnswer w;
            memset(&w, 0xEE, sizeof w);
            JgParseWriteAnswer(answer, &w);
            if (!digits(w.balance, 11)) abort();
            if (memcmp(w.block20, answer + 17, 16) != 0 || w.secondBlock != answer[33]) abort();
            char text[12];
            if (ExtractBalance(answer, text) != 255 || !digits(text, 11)) abort();
            uint64_t v = static_cast<uint64_t>(answer[0]) | static_cast<uint64_t>(answer[1]) << 8 |
                         static_cast<uint64_t>(answer[2]) << 16 | static_cast<uint64_t>(answer[3]) << 24;
            if (std::to_string(v * 10) != text) abort();
            break;
        }
        default: {  // the amount text of a credit
            std::string text(reinterpret_cast<const char *>(data), size);
            uint8_t out[3] = {0xEE, 0xEE, 0xEE};
            int64_t value = ConvertAmount(text.c_str(), out);
            uint32_t units = out[0] | out[1] << 8 | out[2] << 16;
            if (value < 0 ? units != 0 : static_cast<uint64_t>(value) / 10 != units) abort();
            break;
        }
    }
    return 0;
}
