// The raw RGBA memory decoder. The header's width and height come from client applications of
// the PIN-entry daemon, so every size is computed in 64 bits and bounded before allocating.
#include <cstdint>
#include <cstring>

#include "qel/ftk_image_rgba.h"

namespace {
constexpr uint64_t kMaxPixelBytes = FTK_RGBA_MAX_BLOCK - FTK_RGBA_HEADER;

int32_t le32(const uint8_t *p) {
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}
}  // namespace

extern "C" {

FtkBitmap *ftk_image_rgba_decoder_decode_mem(FtkImageDecoder *, const void *address, size_t length) {
    return_val_if_fail(address != NULL, nullptr);
    if (length < FTK_RGBA_HEADER || length - FTK_RGBA_HEADER > kMaxPixelBytes) return nullptr;
    const uint8_t *d = static_cast<const uint8_t *>(address);
    int32_t w = le32(d), h = le32(d + 4);
    if (w < 1 || h < 1) return nullptr;
    uint64_t need = (uint64_t)w * (uint64_t)h * 4;
    if (need > kMaxPixelBytes) return nullptr;
    FtkBitmap *b = ftk_bitmap_create(w, h, 0xffffffffu);
    if (!b) return nullptr;
    uint64_t have = length - FTK_RGBA_HEADER;
    memcpy(ftk_bitmap_lock(b), d + FTK_RGBA_HEADER, (size_t)(need < have ? need : have));
    return b;
}

FtkImageDecoder *ftk_image_rgba_decoder_create(void) {
    static FtkImageDecoder d = {nullptr, nullptr, ftk_image_rgba_decoder_decode_mem, nullptr,
                                nullptr};
    return &d;
}

}  // extern "C"
