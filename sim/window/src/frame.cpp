#include "simwin/frame.h"

#include <cstring>

namespace simwin {

void convert_frame(const uint8_t *fb, int bpp, size_t count, uint32_t *out) {
    if (bpp == 32) {
        for (size_t i = 0; i < count; i++) {
            uint32_t v;
            memcpy(&v, fb + i * 4, 4);
            out[i] = v | 0xff000000u;
        }
    } else if (bpp == 16) {
        for (size_t i = 0; i < count; i++) {
            uint32_t v = (uint32_t)fb[i * 2] | (uint32_t)fb[i * 2 + 1] << 8;
            uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
            out[i] = 0xff000000u | (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
        }
    } else {
        memset(out, 0, count * 4);
        for (size_t i = 0; i < count; i++) out[i] = 0xff000000u;
    }
}

}  // namespace simwin
