// The PIN-pad answer parser: UnpackData over the bytes for each request kind, then the items of
// the reply (GetParam, GetIntParam). Input: a selector byte (request kind), then the answer.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "mpinpad/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 20000) return 0;
    static const uint8_t kinds[] = {0x02, 0xF1, 0xFF, 0x88, 0x90, 0xB0, 0x10, 0xF2};
    // Exactly the bytes received: AddressSanitizer sees a read past them.
    std::vector<unsigned char> frame(data + 1, data + size);
    if (frame.empty()) frame.push_back(0);
    auto c = std::make_unique<PinpadCommand>();
    memset(c.get(), 0, sizeof *c);
    c->frameKind = kinds[data[0] & 7];
    c->cmdClass = 2;
    c->cmdNumber = 1;
    int count = static_cast<int>(size - 1);
    if (count < 3) return 0;  // the receivers hand over whole frames of three bytes and more
    int r = UnpackData(frame.data(), count, c.get());
    if (r != 0 && r != PINPAD_ERR_SHORT && r != PINPAD_ERR_MISMATCH && r != PINPAD_ERR_CHECK) abort();
    if (r != 0) return 0;
    if (c->replyLength < 0 || c->replyLength > PINPAD_DATA_MAX) abort();
    int reply = c->frameKind == PINPAD_KIND_STX ? 0 : c->replyLength;
    // The reply in a buffer of its own size, so a read past the data shows.
    std::vector<unsigned char> items(c->replyData, c->replyData + reply);
    unsigned char out[32];
    for (int i = 0; i < 40; ++i) {
        int n = GetParam(items.data(), reply, i, out, (i * 7) % 33);
        if (n > 32 || n < -1) abort();
        (void)GetIntParam(items.data(), reply, i);
        if (n < 0) break;
    }
    return 0;
}
