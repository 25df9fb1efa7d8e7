// The screen background of the touch PIN-entry service on touch-only terminals: the application's
// frame buffer copied, converted to a raw picture, loaded and drawn on the PED canvas in the part
// of the screen that the soft keypad leaves free, before the keypad is drawn and in every polling
// round of the entry.
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <vector>

#include "ped_api/gped.h"
#include "ped_core/ped_screen.h"
#include "ped_log.h"
#include "syscore/devio.h"
#include "syscore/properties.h"

namespace {

int prop_int(const char *name, int def) {
    char v[PROP_VALUE_MAX] = {0};
    if (property_get(name, v, "") <= 0 || !v[0]) return def;
    return atoi(v);
}

uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The largest picture the raw-image loader takes (header included).
constexpr size_t kBgBlockMax = 1572864;

// The redraw's buffers, kept by the entry thread between its polling rounds.
thread_local std::vector<uint8_t> t_fbCopy, t_bgBlock;

// The frame-buffer rows the picture needs: in mode 0 it is drawn from the rectangle's corner
// (always row 0 here) and cut at the rectangle's bottom, so rows below it never show.
int shown_rows(int height, const int rect[4], int mode) {
    return mode == 0 && rect[1] == 0 && rect[3] < height ? rect[3] : height;
}

}  // namespace

extern "C" int GPedBackgroundBlock(const uint8_t *fb, int width, int height, int bpp, uint8_t *block) {
    if (!fb || !block || width < 1 || height < 1) return -1;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    put_le32(block, static_cast<uint32_t>(width));
    put_le32(block + 4, static_cast<uint32_t>(height));
    memset(block + 8, 0, 8);
    uint8_t *out = block + GPED_BG_HEADER;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Whole words through unaligned, aliasing types, in loops the compiler vectorises: the
    // service converts the whole frame buffer in every polling round.
    typedef uint16_t u16u __attribute__((aligned(1), may_alias));
    typedef uint32_t u32u __attribute__((aligned(1), may_alias));
    u32u *__restrict dst = reinterpret_cast<u32u *>(out);
    if (bpp == 32) {  // blue, green, red, unused: the bitmap's order, made opaque
        const u32u *__restrict src = reinterpret_cast<const u32u *>(fb);
        for (size_t i = 0; i < n; i++) dst[i] = src[i] | 0xFF000000u;
        return 0;
    }
    if (bpp == 16) {
        const u16u *__restrict src = reinterpret_cast<const u16u *>(fb);
        for (size_t i = 0; i < n; i++) {
            const uint32_t p = src[i];
            dst[i] = ((p << 3) & 0xF8u) | ((p << 5) & 0xFC00u) | ((p << 8) & 0xF80000u) | 0xFF000000u;
        }
        return 0;
    }
#endif
    switch (bpp) {
        case 32:  // blue, green, red, unused: the bitmap's order, made opaque
            for (size_t i = 0; i < n; i++) put_le32(out + 4 * i, le32(fb + 4 * i) | 0xFF000000u);
            break;
        case 24:
            for (size_t i = 0; i < n; i++) {
                const uint8_t *p = fb + 3 * i;
                put_le32(out + 4 * i, p[0] | p[1] << 8 | p[2] << 16 | 0xFF000000u);
            }
            break;
        case 16:
            for (size_t i = 0; i < n; i++) {
                const uint32_t p = fb[2 * i] | fb[2 * i + 1] << 8;
                const uint32_t r = (p >> 11) << 3, g = ((p >> 5) & 0x3Fu) << 2, b = (p & 0x1Fu) << 3;
                put_le32(out + 4 * i, b | g << 8 | r << 16 | 0xFF000000u);
            }
            break;
        case 8:
            for (size_t i = 0; i < n; i++) put_le32(out + 4 * i, fb[i] * 0x010101u | 0xFF000000u);
            break;
        default:
            return -1;
    }
    return 0;
}

extern "C" int GPedBackgroundPlace(int width, int height, int rect[4], int *mode) {
    if (prop_int("ro.fac.lcd.rotate", 0) != 0) return -1;
    const int ui = prop_int("persist.sys.ui.rotate", 0);
    int x = 0, y = 0, w = width, h = height, m = 0;
    if (ui == 90 || ui == 270) {
        h = height - 150;
        m = 3;
    } else if (ui != 0 && ui != 180) {
        return -1;
    } else if (PedIsModel("R34") || PedIsModel("KN42")) {
        w = 240;
    } else if (PedIsModel("W225")) {
        const int type = ui == 0 ? prop_int("persist.sys.ped.keypad.type", -1) : -1;
        h = height - (type == 2 ? 328 : type == 3 ? 380 : 290);
    } else {
        return -1;
    }
    if (w < 1 || h < 1) return -1;
    rect[0] = x, rect[1] = y, rect[2] = w, rect[3] = h;
    *mode = m;
    return 0;
}

extern "C" int GPedDrawBackground(QelCanvas *canvas, const uint8_t *fb, int width, int height, int bpp,
                                  const int rect[4], int mode) {
    if (!canvas || width < 1 || height < 1) return -1;
    height = shown_rows(height, rect, mode);
    const size_t len = GPED_BG_HEADER + static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    if (len > kBgBlockMax) {
        PedLog("ERR: No memory in %s", "refresh");
        return -1;
    }
    t_bgBlock.resize(len);
    if (GPedBackgroundBlock(fb, width, height, bpp, t_bgBlock.data()) != 0) return -1;
    QelImg *img = QelImgLoadFromMem(t_bgBlock.data(), static_cast<int>(len), QEL_IMG_RGBA);
    if (!img) {
        PedLog("ERR: No memory in %s", "refresh");
        return -1;
    }
    int r = QelCanvasDrawImg(canvas, rect[0], rect[1], rect[2], rect[3], mode, img);
    QelImgFree(img);
    return r == 0 ? 0 : -1;
}

extern "C" void GPedRedrawBackground(void) {
    QelCanvas *canvas = PedScrCanvas();
    if (!canvas) return;
    const char *node = "/dev/fb";
    int fd = dev_open(node, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        PedLog("ERR: open(%s) failed, fd = %d", node, fd);
        return;
    }
    fb_var_screeninfo v{};
    if (dev_ioctl(fd, FBIOGET_VSCREENINFO, &v) != 0) {
        PedLog("ERR: refresh [ioctl(%s)] failed : %s", node, strerror(errno));
        dev_close(fd);
        return;
    }
    const int w = static_cast<int>(v.xres), h = static_cast<int>(v.yres), bpp = static_cast<int>(v.bits_per_pixel);
    const size_t pixels = static_cast<size_t>(v.xres) * v.yres;
    int rect[4], mode = 0;
    if (pixels == 0 || GPED_BG_HEADER + pixels * 4 > kBgBlockMax || GPedBackgroundPlace(w, h, rect, &mode) != 0) {
        dev_close(fd);
        return;
    }
    const size_t size = pixels * v.bits_per_pixel / 8;
    void *map = dev_mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        PedLog("ERR: No memory in %s", "refresh");
        dev_close(fd);
        return;
    }
    const size_t shown = static_cast<size_t>(shown_rows(h, rect, mode)) * v.xres * v.bits_per_pixel / 8;
    t_fbCopy.resize(shown);
    memcpy(t_fbCopy.data(), map, shown);
    munmap(map, size);
    dev_close(fd);
    if (GPedDrawBackground(canvas, t_fbCopy.data(), w, h, bpp, rect, mode) == 0) QelShowWindow(canvas, 1, 0);
}
