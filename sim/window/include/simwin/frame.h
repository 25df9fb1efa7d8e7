// Pixels of a framebuffer as the window shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simwin {

// Converts count pixels of a framebuffer (16-bit RGB565 little-endian, or 32-bit B,G,R,x) into
// XRGB words 0x??RRGGBB, whose top byte is no part of the picture (0 from 16 bits, the fourth
// byte from 32 bits). The 5- and 6-bit channels widen by repeating their top bits, as the screen
// snapshots do, so the window and a snapshot of the same frame agree pixel for pixel. bpp other
// than 16 and 32 gives black.
void convert_frame(const uint8_t *fb, int bpp, size_t count, uint32_t *out);

// The RGB565 converters this processor can run, the one convert_frame uses first (for tests).
struct Converter16 {
    using Fn = void (*)(const uint8_t *fb, size_t count, uint32_t *out);
    const char *name;
    Fn fn;
};
const std::vector<Converter16> &converters16();

// The pixel format (an SDL_PixelFormatEnum) of the texture that shows a framebuffer of bpp bits:
// XRGB8888 at every depth, the format of the window's own surface under X11 and SDL's offscreen
// driver, so that drawing the texture is a copy: no blending, no conversion. (An RGB565 texture
// would make the upload a plain copy, but the renderer's own widening when it draws costs far
// more than convert_frame: see bench/simwin.)
uint32_t lcd_texture_format(int bpp);
// Fills a locked texture of lcd_texture_format(bpp) with a w x h framebuffer (nullptr: black).
void upload_frame(const uint8_t *fb, int w, int h, int bpp, void *dst, int pitch);

}  // namespace simwin
