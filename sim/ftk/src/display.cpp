// Displays. The toolkit draws on a 32-bit logical screen canvas (rotated by "ROTATE="); after
// each repaint pass the updated area is converted into the display's own pixels (16-bit RGB565
// or 32-bit B,G,R,x) in the mapped framebuffer, which other processes read directly.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ftk/sim_screen.h"
#include "ftk_priv.h"
#include "syscore/devio.h"

// Keeps one current display and carries drawn areas from the logical canvas into its pixels.
// ftk_set_display takes ownership of a display and builds the canvas g_screen to match it. A
// drawing pass then runs from screen_begin, which makes the sequence word odd, to screen_update,
// which copies the area and makes the word even again. A mapped 32-bit display without rotation
// needs no copy, because its canvas draws straight into the mapping.
struct FtkDisplay {
    int width, height, bpp;
    int fd;
    uint8_t *pixels;
    size_t size;
    bool mapped;
    std::atomic<uint32_t> *seq;  // odd while a pass draws (simscreen::frame_seq_word), or null
};

namespace {
FtkDisplay *g_display = nullptr;
FtkCanvas *g_screen = nullptr;
}  // namespace

namespace ftk {

FtkCanvas *screen_canvas() { return g_screen; }

// Counts up only from an even value, so several calls before one update still leave the word odd.
void screen_begin() {
    if (g_display && g_display->seq && !(g_display->seq->load() & 1)) g_display->seq->fetch_add(1);
}

void screen_update(const FtkRect &rect) {
    if (!g_display || !g_screen) return;
    FtkRect r = rect;
    if (!intersect(r, FtkRect{0, 0, g_screen->bitmap->w, g_screen->bitmap->h})) return;
    ftk_drawlog_line("update %d,%d,%d,%d", r.x, r.y, r.width, r.height);
    if (!g_display->mapped) return;
    struct Notify {  // viewers of the framebuffer learn of the update once it is complete
        std::atomic<uint32_t> *seq;
        // Runs on every return below, the drawn-in-place one included, so the word turns even only
        // after the pixels are in place.
        ~Notify() {
            if (seq && (seq->load() & 1)) seq->fetch_add(1);
            simscreen::notify_frame();
        }
    } notify{g_display->seq};
    const FtkBitmap *b = g_screen->bitmap;
    int rot = ftk_get_rotate();
    int pw = g_display->width, ph = g_display->height;
    if (b->bits == reinterpret_cast<const FtkColor *>(g_display->pixels)) return;  // drawn in place
    if (rot == 0 && g_display->bpp == 32) {
        for (int j = r.y; j < r.y + r.height && j < ph; j++) {
            const FtkColor *src = b->bits + (size_t)j * b->w + r.x;
            uint32_t *dst = reinterpret_cast<uint32_t *>(g_display->pixels) + (size_t)j * pw + r.x;
            // Cuts the row at the panel edge: with pw 480, r.x 400 and a width of 100, only 80
            // pixels are copied.
            int n = r.x + r.width <= pw ? r.width : pw - r.x;
            memcpy(dst, src, sizeof(uint32_t) * (size_t)n);  // the fourth byte is unused
        }
        return;
    }
    for (int j = r.y; j < r.y + r.height; j++) {
        const FtkColor *row = b->bits + (size_t)j * b->w;
        for (int i = r.x; i < r.x + r.width; i++) {
            int px, py;
            // Turns a canvas point (i, j) into a panel point. On a 480x800 panel at 90 degrees the
            // canvas is 800x480, and its origin lands at (479, 0). to_logical in input.cpp is the
            // inverse, so the two must change together.
            switch (rot) {
                case 90: px = pw - 1 - j, py = i; break;
                case 180: px = pw - 1 - i, py = ph - 1 - j; break;
                case 270: px = j, py = ph - 1 - i; break;
                default: px = i, py = j; break;
            }
            // The canvas keeps the size it got in ftk_set_display while the rotation is read anew
            // for each update, so points can fall outside the panel.
            if (px < 0 || py < 0 || px >= pw || py >= ph) continue;
            FtkColor c = row[i];
            size_t off = (size_t)py * pw + px;
            if (g_display->bpp == 16) {
                // Keeps the top 5, 6 and 5 bits of red, green and blue: 0xffff8000 gives 31, 32
                // and 0, packed as 0xfc00.
                uint16_t v = (uint16_t)(((c >> 19) & 31) << 11 | ((c >> 10) & 63) << 5 | ((c >> 3) & 31));
                memcpy(g_display->pixels + off * 2, &v, 2);
            } else {
                uint32_t v = c;
                memcpy(g_display->pixels + off * 4, &v, 4);
            }
        }
    }
}

}  // namespace ftk

extern "C" {

FtkDisplay *ftk_display_fb_create(const char *path) {
    if (!path) return nullptr;
    simscreen::register_fb_nodes();
    int fd = dev_open(path, O_RDWR);
    if (fd < 0) return nullptr;
    fb_var_screeninfo v{};
    if (dev_ioctl(fd, FBIOGET_VSCREENINFO, &v) != 0 || v.xres == 0 || v.yres == 0 ||
        (v.bits_per_pixel != 16 && v.bits_per_pixel != 32)) {
        dev_close(fd);
        return nullptr;
    }
    // Size in bytes: 480x800 at 16 bits gives 768000. The same value is kept for the munmap in
    // ftk_display_destroy.
    size_t size = (size_t)v.xres * v.yres * v.bits_per_pixel / 8;
    void *map = dev_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        dev_close(fd);
        return nullptr;
    }
    auto *d = new (std::nothrow) FtkDisplay{(int)v.xres, (int)v.yres, (int)v.bits_per_pixel, fd,
                                            static_cast<uint8_t *>(map), size, true,
                                            simscreen::frame_seq_word(path, true)};
    if (!d) {
        munmap(map, size);
        dev_close(fd);
    }
    return d;
}

// Gives a display without a device. As mapped is false, screen_update returns before it touches
// the pixels, and ftk_display_destroy frees them instead of unmapping.
FtkDisplay *ftk_display_null_create(void) {
    auto *d = new (std::nothrow) FtkDisplay{1, 1, 32, -1, nullptr, 4, false, nullptr};
    if (!d) return nullptr;
    d->pixels = static_cast<uint8_t *>(calloc(1, 4));
    if (!d->pixels) {
        delete d;
        return nullptr;
    }
    return d;
}

void ftk_display_destroy(FtkDisplay *d) {
    if (!d) return;
    if (d->seq) {  // a pass cut short leaves no viewer waiting
        if (d->seq->load() & 1) d->seq->fetch_add(1);
        // munmap needs a page-aligned address, so the word's address is rounded down to its
        // 4096-byte page: 0x10040 becomes 0x10000.
        munmap(reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(d->seq) & ~(uintptr_t)4095), 64);
    }
    if (d->mapped) {
        munmap(d->pixels, d->size);
        dev_close(d->fd);
    } else {
        free(d->pixels);
    }
    delete d;
}

int ftk_display_width(const FtkDisplay *d) { return d ? d->width : 0; }
int ftk_display_height(const FtkDisplay *d) { return d ? d->height : 0; }
int ftk_display_bits_per_pixel(const FtkDisplay *d) { return d ? d->bpp : 0; }

void ftk_set_display(FtkDisplay *d) {
    // Setting the current display again must do nothing, or the code below would destroy d and
    // then go on using it.
    if (g_display == d) return;
    // The canvas goes before the display because its bits may point into the display's mapping.
    ftk_canvas_destroy(g_screen);
    ftk_display_destroy(g_display);
    g_display = d;
    g_screen = nullptr;
    if (!d) return;
    // A quarter turn swaps the canvas sides, so a 480x800 panel gets an 800x480 canvas.
    bool turned = ftk_get_rotate() == 90 || ftk_get_rotate() == 270;
    g_screen = ftk_canvas_create(turned ? d->height : d->width, turned ? d->width : d->height,
                                 0xff000000u);
    if (g_screen && d->mapped && d->bpp == 32 && ftk_get_rotate() == 0) {
        // Same layout as the framebuffer: draw straight into the mapping, keeping what it shows.
        free(g_screen->bitmap->bits);
        g_screen->bitmap->bits = reinterpret_cast<FtkColor *>(d->pixels);
        // Marks the bits as not owned by the bitmap, since ftk_display_destroy unmaps them.
        g_screen->bitmap->external = true;
    }
    if (g_screen) ftk_canvas_set_log_name(g_screen, "screen");
}

FtkDisplay *ftk_default_display(void) { return g_display; }

Ret ftk_display_lock_screen(FtkBitmap **bitmap) {
    if (!g_screen || !bitmap) return RET_FAIL;
    return ftk_canvas_lock_buffer(g_screen, bitmap);
}
Ret ftk_display_unlock_screen(void) { return g_screen ? RET_OK : RET_FAIL; }

// Logical size after rotation, unlike ftk_display_width, which gives the panel's own width.
int ftk_screen_width(void) { return g_screen ? g_screen->bitmap->w : 0; }
int ftk_screen_height(void) { return g_screen ? g_screen->bitmap->h : 0; }

}  // extern "C"
