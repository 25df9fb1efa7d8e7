// Pixels of a framebuffer as the window shows them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace simwin {

// Converts count pixels of a framebuffer (16-bit RGB565 little-endian, or 32-bit B,G,R,x) into
// opaque 0xFFRRGGBB words. The 5- and 6-bit channels widen by repeating their top bits, as the
// screen snapshots do, so the window and a snapshot of the same frame agree pixel for pixel.
// bpp other than 16 and 32 gives black.
void convert_frame(const uint8_t *fb, int bpp, size_t count, uint32_t *out);

// The pixel format (an SDL_PixelFormatEnum) of the texture that shows a framebuffer of bpp bits:
// 0xFFRRGGBB words at every depth. (An RGB565 texture would make the upload a plain copy, but the
// renderer's own widening when it draws costs far more than convert_frame: see bench/simwin.)
uint32_t lcd_texture_format(int bpp);
// Fills a locked texture of lcd_texture_format(bpp) with a w x h framebuffer (nullptr: black).
void upload_frame(const uint8_t *fb, int w, int h, int bpp, void *dst, int pitch);

}  // namespace simwin
