// The flat TLV buffers of field 121 as the switch sends them: the four scans and the
// receipt-print configuration reader. Input: a tag byte, then the buffer (in an allocation of its
// own size, so a read past it is the sanitizer's). A found value lies inside the buffer, the
// configuration takes only 0, 1 and 2 over the defaults, and a buffer the scans call valid
// rebuilds element by element to the same bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "ecr/flattlv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 + 2000) return 0;
    const int tag = data[0];
    const int n = static_cast<int>(size - 1);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size - 1 ? size - 1 : 1]);
    memcpy(buf.get(), data + 1, size - 1);

    const int valid = TLV_CheckTlvBufferValidation(buf.get(), n);
    const int found = TLV_FindTagInBuffer(buf.get(), n, tag);
    int32_t len = -1, len2 = -1;
    unsigned char value[256];
    if (TLV_GetTagBufferLen(buf.get(), n, tag, &len) != found) abort();
    if (TLV_GetTagBuffer(buf.get(), n, tag, value, &len2) != found) abort();
    if (found && (len != len2 || len < 0 || len > 255 || len > n - 2)) abort();
    if ((valid != 0 && valid != 1) || (found != 0 && found != 1)) abort();

    ReceiptPrintConfig config;
    getDefaultConfigForPrintTrnReceiptConfig(&config);
    const int r = TLV_GetPrintTrnReceiptConfig(buf.get(), n, &config);
    if (r != 0 && r != 1) abort();
    if (r && !valid) abort();
    const uint8_t *c = &config.customerDirect;
    for (int i = 0; i < 4; ++i)
        if (c[i] > 2) abort();
    uint8_t pair[2] = {7, 7};
    if (TLV_GetPrintReceiptConfig(buf.get(), n, pair) && ((pair[0] > 2 && pair[0] != 7) || (pair[1] > 2 && pair[1] != 7)))
        abort();

    // A valid buffer of non-empty elements with non-zero tags, up to 255 bytes, rebuilds the same.
    if (valid && n <= 255) {
        unsigned char out[256];
        uint8_t out_len = 0;
        bool buildable = true;
        for (int pos = 0; pos < n && buildable; pos += 2 + buf[pos + 1]) {
            if (buf[pos] == 0 || buf[pos + 1] == 0) {
                buildable = false;
                break;
            }
            if (!TLV_AddToTlvBuffer(buf[pos], buf[pos + 1], buf.get() + pos + 2, out, &out_len)) abort();
        }
        if (buildable && (out_len != n || memcmp(out, buf.get(), static_cast<size_t>(n)) != 0)) abort();
    }
    return 0;
}
