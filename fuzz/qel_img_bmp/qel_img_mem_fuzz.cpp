// QelImgLoadFromMem on arbitrary bytes with one decoder type (QEL_FUZZ_TYPE): an image is made
// only from data that holds every pixel it claims, and all of it can be read back.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "../common/qel_fuzz_open.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!qel_fuzz_open() || size > (1u << 21)) return 0;
    QelImg *img = QelImgLoadFromMem(data, (int)size, QEL_FUZZ_TYPE);
    if (!img) return 0;
    std::vector<uint8_t> out((size_t)img->width * (size_t)img->height * 4, 0);
    QelImgToRgba(img, out.data());
    volatile uint8_t sink = out.empty() ? 0 : out.back();
    (void)sink;
    QelImgFree(img);
    return 0;
}
