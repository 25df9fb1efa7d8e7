// The additional-amounts text of a host response, read into credit balances.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mcore/amount.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *text = static_cast<char *>(malloc(size + 1));
    if (size) memcpy(text, data, size);
    text[size] = 0;
    char *outs[3];
    for (auto &o : outs) {
        // Each output is its own 13-byte block, 12 characters and the NUL, so an overrun leaves
        // the allocation.
        o = static_cast<char *>(malloc(13));
        // Already terminated, so an output the call leaves alone still passes the NUL check.
        strcpy(o, "untouched");
    }
    CreditBalance(text, outs[0], outs[1], outs[2]);
    for (auto &o : outs) {
        if (!memchr(o, 0, 13)) abort();
        free(o);
    }
    free(text);
    return 0;
}
