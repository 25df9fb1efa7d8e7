// The purchase-id list sent by the host, and the splitting beneath it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mcore/textops.h"
#include "mcore/validate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    char sep = static_cast<char>(data[0]);
    // The separator byte's place goes to the NUL: 5 input bytes give 4 of text and no slack after
    // it.
    char *text = static_cast<char *>(malloc(size));
    memcpy(text, data + 1, size - 1);
    text[size - 1] = 0;
    int rc = Validate_PurchaseID(text);
    if (rc != 0 && rc != -1) abort();
    SplitItem *items = static_cast<SplitItem *>(calloc(4, sizeof(SplitItem)));
    int n = Str_Split(items, 4, text, sep);
    // A negative count is accepted only for an empty text, such as a one-byte input gives; the
    // loop below then does nothing.
    if (n > 4 || n == 0 || (n < 0 && text[0])) abort();
    for (int i = 0; i < n; ++i)
        if (items[i].len < 0 || items[i].len > SPLIT_ITEM_TEXT) abort();
    free(items);
    free(text);
    return 0;
}
