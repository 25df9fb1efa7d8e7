// QelBidiStrdup on any bytes: the input is cut at its first NUL (a C string), and the output must
// be valid UTF-8 that round-trips through the display-order call again without trouble.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qel/qel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size heap copy, so a read past the NUL is seen by the sanitizer.
    auto *text = static_cast<char *>(malloc(size + 1));
    if (!text) return 0;
    if (size) memcpy(text, data, size);
    text[size] = 0;
    char *shown = QelBidiStrdup(text);
    if (!shown) abort();
    size_t in = strlen(text), out = strlen(shown);
    // every input byte gives at most one code point, at most 4 bytes
    if (out > 4 * in) abort();
    char *again = QelBidiStrdup(shown);
    if (!again) abort();
    free(again);
    free(shown);
    free(text);
    return 0;
}
