// Any bytes as a boot-loader image: the signature check and the verify-header parse of the three
// kinds. The first byte chooses whether the image is taken as it is or given the first bytes of
// kind A, B or i.MX, so that mutations reach each kind's checks.
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <vector>

#include "installer/flash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static const uint8_t kMagic[3][4] = {
        {0x08, 0, 0, 0}, {0xA5, 0xA5, 0xA5, 0xA5}, {0xD1, 0x00, 0x20, 0x40}};
    std::vector<uint8_t> img(data + 1, data + size);
    if (data[0] < 3 && img.size() >= 4) memcpy(img.data(), kMagic[data[0]], 4);
    int r = check_boot_image_data(img.data(), img.size());
    if (r != 0 && r != -1 && r != -124 && r != -130) abort();
    int kind = 7;
    BootHeader h;
    r = parse_boot_header(img.data(), img.size(), &kind, &h);
    if (r == 0 ? kind < 0 || kind > 4 || h.chip[16] != 0 : r != -124 || kind != -1) abort();
    return 0;
}
