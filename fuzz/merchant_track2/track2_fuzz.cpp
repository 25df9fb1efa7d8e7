// Packed track 2 (field 35 in BCD) unpacked into a track-2 record. Input: the length argument
// (signed byte; 0 or less takes it from the data), then the packed bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mcore/validate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    int len = static_cast<int8_t>(data[0]);
    // The routine reads at most the length byte, 19 packed bytes and 3 expiry bytes.
    unsigned char packed[23] = {};
    size_t n = size - 1 < sizeof packed ? size - 1 : sizeof packed;
    memcpy(packed, data + 1, n);
    unsigned char *out = static_cast<unsigned char *>(malloc(45));
    int end = isoTrack2Data2CardNo2(packed, len, out);
    if (end < 1 || end >= 45 || out[end] != 0 || out[0] > 38) abort();
    free(out);
    return 0;
}
