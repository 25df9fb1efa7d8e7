// Flat TLV items of host and cash-register messages. Input: the tag, the output size, the items.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mcore/services.h"

// Two checks share one input: the items are searched for the tag in an exactly sized heap copy,
// then up to 300 of the same bytes become a value that fwTlvSet writes and fwTlvGet must return
// unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 70000) return 0;
    unsigned char tag = data[0];
    int max = data[1];
    size_t n = size - 2;
    unsigned char *buf = static_cast<unsigned char *>(malloc(n ? n : 1));
    memcpy(buf, data + 2, n);
    unsigned char *out = static_cast<unsigned char *>(malloc(static_cast<size_t>(max) + 1));
    // Neither a valid length nor 0, so a return of 0 or -2 that leaves the length unset aborts
    // below.
    int found = -7;
    int rc = fwTlvGetX(buf, static_cast<int>(n), tag, out, &found, max);
    if (rc == 0 && (found < 0 || found > 65535)) abort();
    if (rc == -2 && found != 0) abort();
    if (rc != 0 && rc != -1 && rc != -2) abort();
    // What the writer makes, the reader finds.
    if (n <= 300) {
        // The writer must advance pos by the value plus three bytes: 300 bytes end at 303.
        unsigned char *items = static_cast<unsigned char *>(malloc(n + 3));
        int pos = 0;
        fwTlvSet(items, &pos, tag, buf, static_cast<int>(n));
        unsigned char *back = static_cast<unsigned char *>(malloc(n ? n : 1));
        if (pos != static_cast<int>(n) + 3 || fwTlvGet(items, pos, tag, back, &found) != 0 ||
            found != static_cast<int>(n) || memcmp(back, buf, n) != 0)
            abort();
        free(back);
        free(items);
    }
    free(out);
    free(buf);
    return 0;
}
