// Code-page conversion of host texts, both directions. Every Windows-1256 text comes back whole
// from its UTF-8 form.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mcore/services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 100000) return 0;
    int n = static_cast<int>(size);
    unsigned char *in = static_cast<unsigned char *>(malloc(size ? size : 1));
    if (size) memcpy(in, data, size);
    // UTF-8 to Windows-1256: at most one byte out per byte in.
    unsigned char *cp = static_cast<unsigned char *>(malloc(size ? size : 1));
    int m = ConvertCodePage(in, n, cp, 1);
    if (m < 0 || m > n) abort();
    // Windows-1256 to UTF-8 and back.
    unsigned char *utf8 = static_cast<unsigned char *>(malloc(size * 3 + 1));
    int u = ConvertCodePage(in, n, utf8, 0);
    if (u < n || u > 3 * n) abort();
    unsigned char *back = static_cast<unsigned char *>(malloc(static_cast<size_t>(u) + 1));
    int b = ConvertCodePage(utf8, u, back, 1);
    if (b != n || (size && memcmp(back, in, size) != 0)) abort();
    free(back);
    free(utf8);
    free(cp);
    free(in);
    return 0;
}
