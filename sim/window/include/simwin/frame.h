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

}  // namespace simwin
