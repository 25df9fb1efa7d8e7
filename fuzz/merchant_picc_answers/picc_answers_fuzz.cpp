// A card's answers to poll, selection and activation, as the reader hands them over, through the
// detection's length rules: any bytes give a serial of at most 10 bytes and a card information
// whose length byte counts exactly what follows, inside its 256 bytes.
// Input: the card type byte ('A' or 'B' by its low bit), then the poll answer (12 bytes), the SAK
// byte and the activation answer (the rest).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "mdevice/vqpicc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 14) return 0;
    const char type = (data[0] & 1) ? 'B' : 'A';
    uint8_t atq[16] = {}, sak[4] = {}, ats[260] = {};
    memcpy(atq, data + 1, 12);
    sak[0] = data[13];
    size_t rest = size - 14 > 254 ? 254 : size - 14;
    memcpy(ats, data + 14, rest);
    size_t uid = picc_uid_len(type, atq);
    if (uid != 0 && uid != 4 && uid != 7 && uid != 10) abort();
    uint8_t out[256 + 16];
    memset(out, 0xA5, sizeof out);
    for (const uint8_t *a : {static_cast<const uint8_t *>(nullptr), static_cast<const uint8_t *>(ats)}) {
        size_t n = picc_card_info(type, atq, sak, a, 254, out);
        if (n < 1 || n > 256 || out[0] != n - 1) abort();
        for (size_t i = 256; i < sizeof out; ++i)
            if (out[i] != 0xA5) abort();
    }
    return 0;
}
