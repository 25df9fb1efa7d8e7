// Screen backlight and the rotated screen size.
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "os/os_calls.h"
#include "syscore/plat.h"
#include "syscore/devio.h"
#include "syscore/logger.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

// Sets the backlight from a level of 0 to 10 and reports the screen size as the user sees it.
// OsScrBrightness turns the level into a brightness number through the curve of the terminal's
// model and writes it as text to the backlight node. screen_size_rotated asks the framebuffer for
// its resolution and swaps the two sides when a property says the panel is mounted turned.
static_assert(FBIOGET_VSCREENINFO == 0x4600, "FBIOGET_VSCREENINFO");

namespace {

constexpr const char *kBacklight = "/sys/class/backlight/pwm-backlight/brightness";

struct Curve {
    const char *prefix;
    int base, span;
};

// Backlight values by model: base + (level - 1) * span / 9, so level 10 gives 250.
const Curve kCurves[] = {
    {"v330", 92, 158}, {"v480", 10, 240}, {"w205", 5, 245}, {"r67", 90, 160}};

int backlight_value(int level) {
    // Level 0 must leave before the formula, which would give 92 - 17 = 75 on the default curve
    // and keep the light on.
    if (level == 0) return 0;
    property_init();
    char model[PROP_VALUE_MAX];
    property_get("ro.fac.mach", model, " ");
    // A model that matches no prefix keeps this curve, the same numbers as "v330".
    Curve c{"", 92, 158};
    for (const Curve &k : kCurves)
        if (strncasecmp(model, k.prefix, strlen(k.prefix)) == 0) c = k;
    // Multiplying before dividing keeps the top exact: 9 * 158 / 9 is 158, while 158 / 9 taken
    // first is 17 and would end at 245. Level 5 gives 92 + 632 / 9 = 162.
    return c.base + (level - 1) * c.span / 9;
}

}  // namespace

extern "C" void OsScrBrightness(int level) {
    if (level > 10) {
        plat_calllog("OsScrBrightness", 0, "%d", level);
        return;
    }
    // Negative levels count as 0, while levels above 10 were turned away before and leave the
    // light as it is.
    int value = backlight_value(level < 0 ? 0 : level);
    int fd = term_open(kBacklight, O_WRONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        __android_log_print(4, "", "open %s error, errno %d", kBacklight, errno);
    } else {
        char text[16];
        int n = snprintf(text, sizeof text, "%d", value);
        ssize_t w = write(fd, text, static_cast<size_t>(n));
        (void)w;
        close(fd);
    }
    plat_calllog("OsScrBrightness", value, "%d", level);
}

extern "C" void screen_size_rotated(int *width, int *height) {
    if (!width || !height) return;
    int fd = dev_open("/dev/fb", O_RDWR);
    struct fb_var_screeninfo vi;
    memset(&vi, 0, sizeof vi);
    if (dev_ioctl(fd, FBIOGET_VSCREENINFO, &vi) < 0) {
        __android_log_print(4, "", "ioctl %d (/dev/fb) error, errno %d", fd, errno);
        *width = 0;
        *height = 0;
    } else {
        property_init();
        char rotate[PROP_VALUE_MAX];
        property_get("ro.fac.lcd.rotate", rotate, "0");
        // A quarter turn either way swaps the sides, so 720 by 1280 is reported as 1280 by 720;
        // "0" and "180" keep them.
        bool turned = strncmp(rotate, "90", 2) == 0 || strncmp(rotate, "270", 3) == 0;
        *width = static_cast<int>(turned ? vi.yres : vi.xres);
        *height = static_cast<int>(turned ? vi.xres : vi.yres);
    }
    if (fd >= 0) dev_close(fd);
}
