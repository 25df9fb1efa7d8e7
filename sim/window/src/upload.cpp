// Framebuffers into the window's LCD texture.
#include <SDL_pixels.h>

#include <cstring>

#include "simwin/frame.h"

namespace simwin {

uint32_t lcd_texture_format(int) { return SDL_PIXELFORMAT_RGB888; }

// Source rows are packed at w * bpp / 8 bytes, while destination rows start pitch bytes apart, so
// padding after w * 4 forces the row-by-row path.
void upload_frame(const uint8_t *fb, int w, int h, int bpp, void *dst, int pitch) {
    auto *out = static_cast<uint8_t *>(dst);
    size_t row = (size_t)w * (size_t)(bpp / 8);
    if (fb && (size_t)pitch == (size_t)w * 4) {  // rows back to back: one run
        convert_frame(fb, bpp, (size_t)w * (size_t)h, reinterpret_cast<uint32_t *>(out));
        return;
    }
    for (int y = 0; y < h; y++) {
        auto *o = reinterpret_cast<uint32_t *>(out + (size_t)y * (size_t)pitch);
        // Without a framebuffer the locked texture memory is still written, from a null source.
        if (fb) convert_frame(fb + (size_t)y * row, bpp, (size_t)w, o);
        else convert_frame(nullptr, 0, (size_t)w, o);
    }
}

}  // namespace simwin
