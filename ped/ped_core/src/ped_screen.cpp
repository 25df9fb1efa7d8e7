// The daemon's screen layer over the UI library (see ped_core/ped_screen.h).
#include "ped_core/ped_screen.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "ped_alg/ped_mem.h"
#include "ped_core/ped_pin.h"
#include "ped_core/ped_state.h"
#include "ped_log.h"
#include "ped_screen_internal.h"
#include "syscore/devio.h"
#include "syscore/termroot.h"

// Drives the device's screen through the Qel library and moves the keypad, touch and LCD switches
// on and off. s_PedUiInit probes the three switch files into guiPedHwInfo, and later calls branch
// on those bits, mostly becoming no-ops or log output without an LCD. Shared state sits in g_scr:
// the library session (canvas, font, captured images) and open_count, which text output needs
// above zero. ScrInit or one of the open calls starts the session, ScrClose lowers the count, and
// ScrExit ends the session. Canvas and font belong to one session, so they are cleared around
// QelClose and must be fetched again after it.
uint32_t guiPedHwInfo = 0;

namespace {

// Colours are packed with alpha in the top byte, then red, green and blue, as PedRgb565ToColor
// builds them, so this is opaque black.
constexpr uint32_t kDefaultColor = 0xFF000000u;
constexpr uint32_t kBgColor = 0xFFFFFFFFu;
// Timer slot armed and polled by GetKeyMs; another user of the same slot during a wait would
// change its timeout.
constexpr int kTimerGetKey = 14;

// The atomics cover single loads and stores. The pointers and the string are plain, so a sequence
// touching several members needs the callers to serialise, for which PedScrLock exists.
struct PedScreenContext {
    // Number of nested opens. Text output is refused at zero, and ScrClose switches the devices
    // back and hides the window when it finds exactly 1.
    std::atomic<int32_t> open_count{0};
    // Panel plus UI rotation in degrees, as last computed by screen_rotation; it may exceed 360,
    // so rotated_fb_image reduces it.
    std::atomic<int32_t> rotation{0};
    // The UI rotation property as read, before the per-model exception, so that s_RotateRefrsh
    // compares like with like.
    std::atomic<int32_t> ui_rotation{0};
    // Taken once by capture_if_none and set as background by ScrCls; freed on a rotation restart
    // and in ScrExit.
    QelImg *capture = nullptr;
    QelImg *backup = nullptr;
    // Owned here, and unlike capture and backup it outlives ScrExit and a rotation restart.
    // PedSetPinBackground replaces it and PedScrForget frees it.
    QelImg *pin_bg = nullptr;
    std::string pin_bg_source;
    std::atomic<int> pin_bg_mode{0};
    // Cursor for Lcdprintf, set by ScrGotoxyEx. Drawing text does not advance it.
    std::atomic<int> x{0}, y{0};
    // A saved size of -1 means nothing is saved, and ScrClose then leaves the current size alone.
    std::atomic<int> font_size{24}, saved_font_size{-1};
    std::atomic<uint32_t> color{kDefaultColor}, saved_color{kDefaultColor};
    std::atomic<int> align{0};
    char model[61] = {0};
    // Obtained from QelRootCanvas and never freed here; null whenever no session is running, which
    // is what the many canvas checks rely on.
    QelCanvas *canvas = nullptr;
    QelFont *font = nullptr;
    // True from a completed s_PedUiInit until QelClose; teardown code tests it so that the library
    // is not closed twice.
    std::atomic<bool> ui_started{false};
};

PedScreenContext g_scr;
std::mutex g_scr_mutex;

// "QEL_BUTTON_DOWN_ACTION": put into the environment once, before the library's first open (the
// GUI thread reads it with getenv); later only the bytes of its value change.
char g_button_env[] = "QEL_BUTTON_DOWN_ACTION=\0\0\0\0\0\0\0\0";
// sizeof counts the literal's terminator, hence the -1; the result is the offset of the value's
// first byte.
constexpr size_t kButtonEnvName = sizeof "QEL_BUTTON_DOWN_ACTION=" - 1;
std::once_flag g_button_env_once;

// The path is mapped under the terminal root before it is tested, and a path that cannot be mapped
// counts as absent.
bool exists(const char *path) {
    char mapped[512];
    if (term_map_path(path, mapped, sizeof mapped) < 0) return false;
    return access(mapped, F_OK) == 0;
}

// A canvas 320 high gives 24 and one 400 high gives 36. With no canvas the answer is also 36.
int height_font() {
    QelCanvas *c = g_scr.canvas;
    return c && c->height < 400 ? 24 : 36;
}

bool tampered() { return PedRuntimeState() == PED_STATE_TAMPERED; }

// The default covers a missing or empty property. Text that is not a number comes back as 0 from
// atoi, not as the default.
int prop_int(const char *name, int def) {
    char v[PROP_VALUE_MAX] = {0};
    if (property_get(name, v, "") <= 0 || !v[0]) return def;
    return atoi(v);
}

// Does nothing without a canvas, as does set_bg, so callers need no check of their own.
void show(int on) {
    if (g_scr.canvas) QelShowWindow(g_scr.canvas, on, 0);
}

void set_bg(QelImg *img) {
    if (g_scr.canvas) QelCanvasSetBackground(g_scr.canvas, 0, img, kBgColor);
}

// The first capture is kept, so later opens in the same session do not photograph their own
// window.
void capture_if_none() {
    if (g_scr.capture) return;
    vPedSleepMs(1);
    g_scr.capture = QelCaptureScreen();
}

// Writes value to a switch file; with check, reads it back until it matches (bounded).
bool switch_one(const char *path, int value, bool check) {
    char text[4];
    int n = snprintf(text, sizeof text, "%d", value);
    // The pause falls between attempts, so a switch that answers at once costs no delay.
    for (int attempt = 0; attempt < PED_SWITCH_TRIES; attempt++) {
        if (attempt) vPedSleepMs(PED_SWITCH_GAP_MS);
        int fd = dev_open(path, O_WRONLY);
        if (fd >= 0) {
            (void)dev_write(fd, text, (size_t)n);
            dev_close(fd);
        }
        // An unchecked write counts as done after one attempt, even if the open failed; this lets
        // iPedSwitchDevices pass over devices that are not fitted.
        if (!check) return true;
        // Reopened for reading, so the value is read from the start of the file and reflects what
        // the driver now reports.
        fd = dev_open(path, O_RDONLY);
        char back = 0;
        if (fd >= 0) {
            ssize_t r = dev_read(fd, &back, 1);
            dev_close(fd);
            // Comparing one character is enough because iPedSwitchDevices passes just 0 or 1.
            if (r == 1 && back == text[0]) return true;
        }
    }
    return false;
}

// On success the descriptor is returned open and the caller must close it after use; on failure it
// is already closed and the result is -1.
int fb_info(const char *node, fb_var_screeninfo *v, const char *who) {
    int fd = dev_open(node, O_RDWR);
    if (fd < 0) {
        PedLog("ERR: %s [open(fb0)] failed : %s", who, strerror(errno));
        return -1;
    }
    if (dev_ioctl(fd, FBIOGET_VSCREENINFO, v) != 0) {
        PedLog("ERR: %s [ioctl(fb0)] failed : %s", who, strerror(errno));
        dev_close(fd);
        return -1;
    }
    return fd;
}

// After truncation the result is the length the full text would have had, so it can be size or
// more and must not be used as an index into buf.
int vformat(char *buf, size_t size, const char *fmt, va_list ap) {
    int n = vsnprintf(buf, size, fmt, ap);
    return n < 0 ? 0 : n;
}

// The length of the longest prefix of text (at most len bytes) that ends on a character boundary.
size_t utf8_trim(const char *text, size_t len) {
    while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) len--;
    return len;
}

}  // namespace

namespace ped_screen_internal {
// Value must not be null. Text beyond the 8 bytes reserved in g_button_env is cut off.
void SetButtonDownAction(const char *value) {
    // putenv keeps the pointer instead of copying the string, so the array must stay alive, and
    // later edits to its bytes show up in getenv.
    std::call_once(g_button_env_once, [] { putenv(g_button_env); });
    char *v = g_button_env + kButtonEnvName;
    // The final byte is left out of the room, so it stays zero and the value is terminated even at
    // full length.
    size_t room = sizeof g_button_env - kButtonEnvName - 1;
    size_t n = strnlen(value, room);
    // The old value is cut first, so a reader sees the old text, a prefix of it, or the new one.
    __atomic_store_n(&v[0], '\0', __ATOMIC_RELEASE);
    for (size_t i = n; i < room; i++) __atomic_store_n(&v[i], '\0', __ATOMIC_RELAXED);
    // Bytes go in from the last down to index 1 while v[0] is still zero, so a reader meanwhile
    // sees an empty string. Storing v[0] last makes the value appear: for a two-byte value, index
    // 1 is written here and index 0 below.
    for (size_t i = n; i-- > 1;) __atomic_store_n(&v[i], value[i], __ATOMIC_RELAXED);
    if (n) __atomic_store_n(&v[0], value[0], __ATOMIC_RELEASE);
}
}  // namespace ped_screen_internal

extern "C" {

// These three answer from the last probe in s_PedUiInit, so before the first one and after
// PedScrForget they all return 0.
int s_IsPedKeypadExist(void) { return (guiPedHwInfo & PED_HW_KEYPAD) ? 1 : 0; }
int s_IsPedTouchExist(void) { return (guiPedHwInfo & PED_HW_TOUCH) ? 1 : 0; }
int s_IsPedLcdExist(void) { return (guiPedHwInfo & PED_HW_LCD) ? 1 : 0; }

// Null clears the name, and names longer than 60 characters are cut.
void PedScrSetModel(const char *mach) {
    snprintf(g_scr.model, sizeof g_scr.model, "%s", mach ? mach : "");
}
const char *PedScrModel(void) { return g_scr.model; }
int PedIsModel(const char *name) { return strcasecmp(g_scr.model, name) == 0; }

// The channels are shifted up and their low bits stay zero, so full white 0xFFFF becomes
// 0xFFF8FCF8, not 0xFFFFFFFF.
uint32_t PedRgb565ToColor(uint16_t c) {
    uint32_t r = (uint32_t)(c >> 11) << 3, g = (uint32_t)((c >> 5) & 0x3F) << 2, b = (uint32_t)(c & 0x1F) << 3;
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// Adds the fixed panel rotation to the user's UI rotation, records the sum for rotated_fb_image
// and returns it for the library's ROTATE argument.
static int screen_rotation(void) {
    int lcd = prop_int("ro.fac.lcd.rotate", 0);
    char v[PROP_VALUE_MAX] = {0};
    int ui = 0;
    if (property_get("persist.sys.ui.rotate", v, "") > 0 && v[0]) {
        ui = atoi(v);
        g_scr.ui_rotation.store(ui);
    }
    // On these two models a UI rotation of 90 or 270 is treated as 0, while 180 still applies.
    // ui_rotation has already kept the raw value.
    if ((PedIsModel("R34") || PedIsModel("KN42")) && (ui == 90 || ui == 270)) ui = 0;
    g_scr.rotation.store(lcd + ui);
    return lcd + ui;
}

// Probes the hardware, then either joins a running session by raising the count and clearing the
// screen, or opens the library from scratch. Returns 0, the error of QelOpen, or -1 when the font
// cannot be created.
int s_PedUiInit(void) {
    uint32_t hw = 0;
    if (exists(PED_SW_KEYPAD)) hw |= PED_HW_KEYPAD;
    if (exists(PED_SW_TOUCH)) hw |= PED_HW_TOUCH;
    if (exists(PED_SW_LCD)) hw |= PED_HW_LCD;
    // Stored before the rest runs because ScrCls below asks s_IsPedLcdExist, which reads it.
    guiPedHwInfo = hw;
    PedLog("s_PedUiInit[Start] guiPedHwInfo = %08X", hw);
    if (g_scr.open_count.load() > 0 && g_scr.canvas) {
        g_scr.open_count.fetch_add(1);
        show(0);
        ScrCls();
        // ScrCls has just put the captured screen behind the window; this takes it off again, so
        // the order of the two matters.
        set_bg(nullptr);
        show(1);
        return 0;
    }
    std::string args[5];
    int argc = 0;
    args[argc++] = (hw & PED_HW_LCD) ? "FB=/dev/fb_ped" : "FB=NULL";
    if (hw & PED_HW_KEYPAD) args[argc++] = "INPUT=/dev/keypad_ped";
    if (hw & PED_HW_TOUCH) args[argc++] = "INPUT=/dev/tp_ped";
    // With neither input device present the library is told so explicitly; otherwise there is one
    // INPUT entry per device.
    if (!(hw & (PED_HW_KEYPAD | PED_HW_TOUCH))) args[argc++] = "INPUT=NULL";
    args[argc++] = "ROTATE=" + std::to_string(screen_rotation());
    char *argv[6];
    // Pointers are taken once the strings are complete, since assigning to a string may move its
    // buffer. At most four entries are filled (FB, two INPUT, ROTATE), leaving room for the
    // closing null.
    for (int i = 0; i < argc; i++) argv[i] = args[i].data();
    argv[argc] = nullptr;
    g_scr.open_count.store(0);
    ped_screen_internal::SetButtonDownAction("");
    int ret = QelOpen(argc, argv);
    if (ret != 0) {
        PedLog("ERR:s_PedUiInit[QelOpen] FAIL, iRet = %d", ret);
        return ret;
    }
    g_scr.font = QelCreateFont("/usr/font/tm_font", 0, 0);
    if (!g_scr.font) {
        // Ends the session just opened, so that a failed start can be retried with a new QelOpen.
        QelClose();
        return -1;
    }
    g_scr.canvas = QelRootCanvas();
    // Set after font and canvas have been stored, so a true flag implies that the start ran to its
    // end.
    g_scr.ui_started.store(true);
    g_scr.open_count.store(1);
    return 0;
}

// Restarts the library when the UI rotation property has changed, and starts it if it was not
// running. On success after a restart the count is 0, so the caller's open is treated as the first
// one.
int s_RotateRefrsh(void) {
    int ui = prop_int("persist.sys.ui.rotate", 0);
    if (ui == g_scr.ui_rotation.load() && g_scr.ui_started.load()) return 0;
    if (g_scr.ui_started.load()) {
        // Font and images are released before QelClose, while the library that made them is still
        // open.
        if (g_scr.font) QelDestroyFont(g_scr.font);
        g_scr.font = nullptr;
        g_scr.canvas = nullptr;
        if (g_scr.capture) QelImgFree(g_scr.capture);
        if (g_scr.backup) QelImgFree(g_scr.backup);
        g_scr.capture = g_scr.backup = nullptr;
        QelClose();
        g_scr.ui_started.store(false);
    }
    // Zero makes s_PedUiInit take its full open path instead of joining a session.
    g_scr.open_count.store(0);
    int ret = s_PedUiInit();
    // s_PedUiInit counts itself as one open. The open calls do their own counting, so that one is
    // taken back; otherwise ScrOpen would skip its capture and device switch.
    if (ret == 0) g_scr.open_count.store(0);
    return ret;
}

// Writes 1 or 0 to the three switch files. Switching on fails with -3821 if a fitted device does
// not confirm; switching off logs such a failure, carries on with the rest and returns 0.
int iPedSwitchDevices(int on) {
    if (g_scr.ui_started.load()) QelWaitIdle(0);
    const struct {
        const char *path;
        uint32_t bit;
    } devs[] = {{PED_SW_KEYPAD, PED_HW_KEYPAD}, {PED_SW_TOUCH, PED_HW_TOUCH}, {PED_SW_LCD, PED_HW_LCD}};
    int value = on ? 1 : 0;
    for (auto &d : devs) {
        // Read-back is demanded just for devices found by the probe; the others get one unchecked
        // write.
        bool check = (guiPedHwInfo & d.bit) != 0;
        if (switch_one(d.path, value, check)) continue;
        if (value == 1) {
            // Keys must not stay with one side while the other draws: hand everything back.
            PedLog("ERR: iPedSwitchDevices [%s] does not read back 1", d.path);
            // Recurses one level at most, because a call with 0 never enters this branch.
            iPedSwitchDevices(0);
            return -3821;
        }
        PedLog("ERR: iPedSwitchDevices [%s] does not read back 0", d.path);
    }
    // Keys queued before the handover are dropped, so they cannot count as input for the new
    // screen.
    if (value == 1 && g_scr.ui_started.load()) QelClearKey();
    return 0;
}

// Remembers the current size for ScrClose and picks one to suit the canvas. In the tampered state
// both sizes stay as they are.
static void set_font_by_height(void) {
    if (!tampered()) {
        g_scr.saved_font_size.store(g_scr.font_size.load());
        g_scr.font_size.store(height_font());
    }
}

// Starts or joins the session, resets font, colour and cursor, places the PIN mask, then switches
// the devices over. The keypad is set up last, once the switches have been confirmed.
int ScrInit(void) {
    int ret = s_PedUiInit();
    if (ret != 0) {
        PedLog("ERR:ScrInit[s_PedUiInit] FAIL, iRet = %d", ret);
        return ret;
    }
    int w = g_scr.canvas ? g_scr.canvas->width : 0, h = g_scr.canvas ? g_scr.canvas->height : 0;
    int size = height_font();
    g_scr.font_size.store(size);
    // The mask goes to a fixed spot on one model, to a quarter of the width on two, and otherwise
    // to the middle: a 320 by 480 canvas gives 160, 240. The RK71 test is case-sensitive, while
    // PedIsModel ignores case.
    int x = strcmp(g_scr.model, "RK71") == 0 ? 142 : (PedIsModel("R34") || PedIsModel("KN42")) ? w / 4 : w / 2;
    int y = strcmp(g_scr.model, "RK71") == 0 ? 18 : h / 2;
    int ox, oy, ofs, oal;
    uint16_t oc;
    // The current layout is read for its colour alone, which is handed back unchanged with the new
    // position and size.
    PedPinGetMaskLayout(&ox, &oy, &ofs, &oc, &oal);
    PedPinSetMaskLayout(x, y, size, oc, 1);
    g_scr.color.store(kDefaultColor);
    g_scr.x.store(0);
    g_scr.y.store(0);
    if (s_IsPedLcdExist()) {
        set_bg(nullptr);
        show(1);
        capture_if_none();
    }
    ret = iPedSwitchDevices(1);
    if (ret != 0) return ret;
    return ped_screen_internal::KeypadInitForScreen();
}

// Opens the screen with default colour and a size chosen by canvas height, saving the old ones for
// ScrClose. Without an LCD it comes down to switching the devices.
int ScrOpen(void) {
    if (!s_IsPedLcdExist() && g_scr.ui_started.load()) return iPedSwitchDevices(1);
    int ret = s_RotateRefrsh();
    if (ret != 0) return ret;
    // Asked again because s_RotateRefrsh may just have probed the hardware; before the first probe
    // the LCD bit reads as absent.
    if (!s_IsPedLcdExist()) return iPedSwitchDevices(1);
    g_scr.saved_color.store(g_scr.color.load());
    g_scr.color.store(kDefaultColor);
    set_font_by_height();
    // A nested open clears the window and raises the count, but does not write the switches again,
    // as the first open did that.
    if (g_scr.open_count.load() > 0) {
        g_scr.open_count.fetch_add(1);
        show(0);
        ScrCls();
        set_bg(nullptr);
        show(1);
        return 0;
    }
    g_scr.open_count.store(1);
    set_bg(nullptr);
    show(1);
    capture_if_none();
    ret = iPedSwitchDevices(1);
    if (ret != 0) {
        // The open is undone when the devices did not switch, so text output is refused again.
        g_scr.open_count.store(0);
        show(0);
    }
    return ret;
}

// Shows the window over the given image and counts the open. It neither switches devices nor saves
// colour and font, which is left to the caller, and it does not take over the image.
int ScrOpenWithBG(QelImg *image) {
    int ret = s_RotateRefrsh();
    if (ret != 0) {
        PedLog("ERR:[ScrOpenWithBG] s_RotateRefrsh iRet = %d", ret);
        return ret;
    }
    if (g_scr.open_count.load() > 0) {
        g_scr.open_count.fetch_add(1);
        show(0);
    } else {
        g_scr.open_count.store(1);
    }
    if (g_scr.canvas) QelCanvasSetBackground(g_scr.canvas, 0, image, kBgColor);
    show(1);
    return 0;
}

// Turns the current frame buffer content into an image matching the screen rotation. The caller
// must free it.
static QelImg *rotated_fb_image(void) {
    QelImg *img = GetPinBgFromFbData(nullptr, 0);
    if (!img) return nullptr;
    int r = g_scr.rotation.load() % 360;
    // A stored rotation of 450 reduces to 90 and selects mode 3. Values other than 90, 180 and 270
    // leave the image as it is.
    int mode = r == 90 ? 3 : r == 180 ? 2 : r == 270 ? 1 : 0;
    if (mode) QelImgTransform(img, mode);
    return img;
}

// Undoes an open whose device switch failed.
static int open_failed(int ret) {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last open and
    // the window is hidden; with outer opens left it stays visible.
    if (g_scr.open_count.load() > 0 && g_scr.open_count.fetch_sub(1) == 1) show(0);
    return ret;
}

// Opens with the custom background if one is set, otherwise with a picture of the current frame
// buffer, and then switches the devices over. Unlike ScrOpen it leaves text colour and font size
// alone.
int ScrOpenForPinEntry(void) {
    if (!s_IsPedLcdExist() && g_scr.ui_started.load()) return iPedSwitchDevices(1);
    // The custom path needs the image, a non-zero mode and non-empty source bytes together;
    // lacking one of them, the default background is used.
    if (g_scr.pin_bg && g_scr.pin_bg_mode.load() != 0 && !g_scr.pin_bg_source.empty()) {
        int ret = ScrOpenWithBG(g_scr.pin_bg);
        if (ret == 0) {
            ret = iPedSwitchDevices(1);
            if (ret != 0) return open_failed(ret);
        }
        PedLog("INFO: ScrOpenForPinEntry draw custom background iRet = %d", ret);
        return ret;
    }
    int ret = s_RotateRefrsh();
    if (ret != 0) return ret;
    if (!s_IsPedLcdExist()) return iPedSwitchDevices(1);
    QelImg *img = rotated_fb_image();
    if (!img) {
        PedLog("ERR: ScrOpenForPinEntry [GetPinBgFromFbData] failed");
        return -1;
    }
    ret = ScrOpenWithBG(img);
    if (ret == 0) {
        ret = iPedSwitchDevices(1);
        // ret already holds the switch error, so the value returned by open_failed is not needed
        // here.
        if (ret != 0) open_failed(ret);
    }
    QelImgFree(img);
    PedLog("INFO: ScrOpenForPinEntry draw default background  iRet = %d", ret);
    return ret;
}

// Follows the default path of ScrOpenForPinEntry without looking at the custom background, and in
// addition sets default colour and font size.
int ScrOpenForOther(void) {
    int ret = s_RotateRefrsh();
    if (ret != 0) return ret;
    if (!s_IsPedLcdExist()) return iPedSwitchDevices(1);
    QelImg *img = rotated_fb_image();
    if (!img) {
        PedLog("ERR: ScrOpenForPinEntry [GetPinBgFromFbData] failed");
        return -1;
    }
    ret = ScrOpenWithBG(img);
    if (ret == 0) {
        ret = iPedSwitchDevices(1);
        if (ret != 0) open_failed(ret);
    }
    QelImgFree(img);
    // Colour and size are saved after the open succeeded, so a failed call leaves nothing for
    // ScrClose to restore.
    if (ret == 0) {
        g_scr.saved_color.store(g_scr.color.load());
        g_scr.color.store(kDefaultColor);
        set_font_by_height();
    }
    PedLog("INFO: ScrOpenForOther draw default background  iRet = %d", ret);
    return ret;
}

// Restores colour and font size and lowers the count. The switches go back and the window is
// hidden on the last close; inner closes leave the display up.
int ScrClose(void) {
    if (!s_IsPedLcdExist()) return iPedSwitchDevices(0);
    g_scr.color.store(g_scr.saved_color.load());
    if (!tampered() && g_scr.saved_font_size.load() != -1) {
        g_scr.font_size.store(g_scr.saved_font_size.load());
        // Marks the saved size as used, so a further close does not apply it again.
        g_scr.saved_font_size.store(-1);
    }
    if (g_scr.open_count.load() == 1) {
        iPedSwitchDevices(0);
        show(0);
    }
    // The test keeps surplus closes from taking the count below zero.
    if (g_scr.open_count.load() > 0) g_scr.open_count.fetch_sub(1);
    return 0;
}

// Ends the session whatever the open count. The custom PIN background is not released here, so it
// is still set for the next session.
int ScrExit(void) {
    ped_screen_internal::KeypadExit();
    if (g_scr.ui_started.load()) {
        if (g_scr.font) QelDestroyFont(g_scr.font);
        if (g_scr.capture) QelImgFree(g_scr.capture);
        if (g_scr.backup) QelImgFree(g_scr.backup);
        g_scr.font = nullptr;
        g_scr.capture = g_scr.backup = nullptr;
        g_scr.canvas = nullptr;
        QelClose();
        g_scr.ui_started.store(false);
    }
    g_scr.open_count.store(0);
    return 0;
}

// Puts the settings back to their starting values and drops the custom background. The model name
// and the cursor are kept, and the hardware bits stay 0 until the next s_PedUiInit.
void PedScrForget(void) {
    if (g_scr.pin_bg) QelImgFree(g_scr.pin_bg);  // images go back while the library is open
    g_scr.pin_bg = nullptr;
    ScrExit();
    g_scr.pin_bg_source.clear();
    g_scr.pin_bg_mode.store(0);
    g_scr.font_size.store(24);
    g_scr.saved_font_size.store(-1);
    g_scr.color.store(kDefaultColor);
    g_scr.saved_color.store(kDefaultColor);
    g_scr.ui_rotation.store(0);
    g_scr.rotation.store(0);
    g_scr.align.store(0);
    guiPedHwInfo = 0;
}

// Clears the whole canvas and puts the captured screen behind it. Returns 0 without an LCD and -1
// when nothing is open.
int ScrCls(void) {
    if (!s_IsPedLcdExist()) return 0;
    if (g_scr.open_count.load() <= 0 || !g_scr.canvas) {
        PedLog("ERR: [ScrCls]src dev not opened!");
        return -1;
    }
    QelClearArea(g_scr.canvas, 0, 0, g_scr.canvas->width, g_scr.canvas->height);
    set_bg(g_scr.capture);
    return 0;
}

// Zero takes a new backup and frees the previous one; another value puts the backup behind the
// window. The backup is kept afterwards, so it can be restored repeatedly, and -2 means there is
// none.
int ScrBackupRestore(int restore) {
    if (!s_IsPedLcdExist() || !g_scr.canvas) return 0;
    if (restore == 0) {
        if (g_scr.backup) QelImgFree(g_scr.backup);
        vPedSleepMs(1);
        g_scr.backup = QelCaptureScreen();
        return 0;
    }
    if (!g_scr.backup) return -2;
    set_bg(g_scr.backup);
    return 0;
}

// Copies the visible pixels of one frame buffer device to another. Without an LCD it switches the
// devices on instead and reports 0.
int ScrCopyFB(const char *source, const char *target) {
    if (!s_IsPedLcdExist()) {
        iPedSwitchDevices(1);
        return 0;
    }
    fb_var_screeninfo v{};
    int src = dev_open(source, O_RDONLY);
    if (src < 0) {
        PedLog("ERR: open(%s) failed, fd = %d", source, src);
        return -1;
    }
    int dst = dev_open(target, O_RDWR);
    if (dst < 0) {
        PedLog("ERR: open(%s) failed, fd = %d", target, dst);
        dev_close(src);
        return -1;
    }
    int ret = -1;
    if (dev_ioctl(src, FBIOGET_VSCREENINFO, &v) == 0) {
        // Size comes from the source alone and is used for both mappings, so the target must be at
        // least as large. For example, 320 by 240 at 16 bits is 153600 bytes.
        size_t size = (size_t)v.xres * v.yres * v.bits_per_pixel / 8;
        void *a = dev_mmap(nullptr, size, PROT_READ, MAP_SHARED, src, 0);
        void *b = dev_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, dst, 0);
        if (a != MAP_FAILED && b != MAP_FAILED) {
            memcpy(b, a, size);
            ret = 0;
        } else {
            PedLog("ERR: No memory in %s", "ScrCopyFB");
        }
        // Each mapping is tested by itself, since one may have succeeded where the other failed.
        if (a != MAP_FAILED) munmap(a, size);
        if (b != MAP_FAILED) munmap(b, size);
    }
    dev_close(src);
    dev_close(dst);
    return ret;
}

// Bytes needed for the visible resolution, or -1: 320 by 480 at 32 bits gives 614400.
int GetFbSize(void) {
    fb_var_screeninfo v{};
    int fd = dev_open("/dev/fb", O_RDONLY);
    if (fd < 0) {
        PedLog("ERR: GetFbSize [open(fb0)] failed : %s", strerror(errno));
        return -1;
    }
    if (dev_ioctl(fd, FBIOGET_VSCREENINFO, &v) != 0) {
        PedLog("ERR: GetFbSize [ioctl(fb0)] failed : %s", strerror(errno));
        dev_close(fd);
        return -1;
    }
    dev_close(fd);
    return (int)((size_t)v.xres * v.yres * v.bits_per_pixel / 8);
}

// Converts RGB565, or 32-bit pixels stored blue first, into red, green, blue, alpha bytes with
// alpha 255. out must hold four bytes per pixel, and other depths are refused before anything is
// written.
int PedFbToRgba(const uint8_t *data, int width, int height, int bpp, uint8_t *out) {
    size_t n = (size_t)width * (size_t)height;
    if (bpp != 16 && bpp != 32) {
        PedLog("ERR: FrambufferToRgba not support bpp = %d!", bpp);
        return -1;
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Whole words through unaligned, aliasing types, in loops the compiler vectorises.
    typedef uint16_t u16u __attribute__((aligned(1), may_alias));
    typedef uint32_t u32u __attribute__((aligned(1), may_alias));
    u32u *__restrict dst = reinterpret_cast<u32u *>(out);
    if (bpp == 16) {
        // Eight pixels at a time, kept in 16-bit lanes: red and green make the low half of each
        // output pixel, blue and the opaque alpha the high half; the halves are then interleaved.
        typedef uint16_t v8u16 __attribute__((vector_size(16)));
        size_t i = 0;
        // The bound keeps whole vectors inside the data; the up to seven pixels left over go
        // through the scalar loop below.
        for (; i + 8 <= n; i += 8) {
            v8u16 p;
            memcpy(&p, data + 2 * i, sizeof p);
            // Pure red 0xF800 gives 0x00F8 here, as the left shift pushes the red bits out of the
            // 16-bit lane, and 0xFF00 in ba. In memory that is F8 00 00 FF.
            v8u16 rg = ((p >> 8) & 0xF8) | ((p << 5) & 0xFC00);
            v8u16 ba = ((p << 3) & 0xF8) | 0xFF00;
            // Indices 0 to 7 select lanes of rg and 8 to 15 lanes of ba, so each pixel's halves
            // end up side by side: pixels 0 to 3 in first, 4 to 7 in second.
            v8u16 first = __builtin_shufflevector(rg, ba, 0, 8, 1, 9, 2, 10, 3, 11);
            v8u16 second = __builtin_shufflevector(rg, ba, 4, 12, 5, 13, 6, 14, 7, 15);
            memcpy(out + 4 * i, &first, sizeof first);
            memcpy(out + 4 * i + 16, &second, sizeof second);
        }
        const u16u *__restrict src = reinterpret_cast<const u16u *>(data);
        for (; i < n; i++) {
            uint32_t p = src[i];
            // Gives the same result as the vector path, with blue moved from bits 0-4 up to bits
            // 19-23 in one shift.
            dst[i] = ((p >> 8) & 0xF8u) | ((p << 5) & 0xFC00u) | ((p << 19) & 0xF80000u) | 0xFF000000u;
        }
    } else {
        const u32u *__restrict src = reinterpret_cast<const u32u *>(data);
        for (size_t i = 0; i < n; i++) {
            uint32_t v = src[i];
            // Red and blue change places, green stays, and the source's top byte is replaced by
            // full alpha: 0x00112233 becomes 0xFF332211, stored as 11 22 33 FF.
            dst[i] = ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16) | 0xFF000000u;
        }
    }
#else
    // Works byte by byte and so does not depend on the host's byte order; 16-bit pixels are read
    // low byte first.
    for (size_t i = 0; i < n; i++) {
        if (bpp == 16) {
            uint16_t p = (uint16_t)(data[2 * i] | data[2 * i + 1] << 8);
            out[4 * i] = (uint8_t)((p >> 11) << 3);
            out[4 * i + 1] = (uint8_t)(((p >> 5) & 0x3F) << 2);
            out[4 * i + 2] = (uint8_t)((p & 0x1F) << 3);
        } else {
            out[4 * i] = data[4 * i + 2];
            out[4 * i + 1] = data[4 * i + 1];
            out[4 * i + 2] = data[4 * i];
        }
        out[4 * i + 3] = 255;
    }
#endif
    return 0;
}

// Converts the given pixels, or the live frame buffer when data is null. The caller frees the
// returned buffer, and the output parameters are written on success only.
uint8_t *FrambufferToRgba(const uint8_t *data, int length, int *outSize, int *outWidth, int *outHeight) {
    fb_var_screeninfo v{};
    int fd = fb_info("/dev/fb", &v, "FrambufferToRgba");
    if (fd < 0) return nullptr;
    size_t size = (size_t)v.xres * v.yres * v.bits_per_pixel / 8;
    const uint8_t *src = data;
    // Also serves as the marker for nothing mapped, so the cleanup below leaves caller-supplied
    // data alone.
    void *map = MAP_FAILED;
    if (data) {
        // Supplied data carries no geometry of its own, so it must have exactly the size of the
        // current screen mode.
        if ((size_t)length != size || length < 0) {
            PedLog("ERR: FrambufferToRgba wrong frame buffer data length, %d:%d", (int)size, length);
            dev_close(fd);
            return nullptr;
        }
    } else {
        map = dev_mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            PedLog("ERR: FrambufferToRgba [mmap] failed : %s", strerror(errno));
            dev_close(fd);
            return nullptr;
        }
        src = static_cast<const uint8_t *>(map);
    }
    size_t pixels = (size_t)v.xres * v.yres;
    // At least one byte is requested, because malloc(0) may return null and would look like a
    // failure.
    uint8_t *rgba = static_cast<uint8_t *>(malloc(pixels > 0 ? pixels * 4 : 1));
    if (!rgba) PedLog("ERR: FrambufferToRgba [malloc pRgba] failed : %s", strerror(errno));
    if (rgba && PedFbToRgba(src, (int)v.xres, (int)v.yres, (int)v.bits_per_pixel, rgba) != 0) {
        free(rgba);
        rgba = nullptr;
    }
    if (map != MAP_FAILED) munmap(map, size);
    dev_close(fd);
    if (rgba) {
        if (outSize) *outSize = (int)(pixels * 4);
        if (outWidth) *outWidth = (int)v.xres;
        if (outHeight) *outHeight = (int)v.yres;
    }
    return rgba;
}

// Supplied pixels go through FrambufferToRgba; with null data the live frame buffer is mapped and
// passed to the library directly. Either way the caller owns the image, and null means failure.
QelImg *GetPinBgFromFbData(const uint8_t *data, int length) {
    if (data) {
        int size = 0, w = 0, h = 0;
        uint8_t *rgba = FrambufferToRgba(data, length, &size, &w, &h);
        if (!rgba) {
            PedLog("ERR: GetPinBgFromFbData [FrambufferToRgba] failed");
            return nullptr;
        }
        QelImg *img = QelRgbaToImg(rgba, size, w, h);
        free(rgba);
        if (!img) PedLog("ERR: GetPinBgFromFbData [QelRgbaToImg] failed");
        return img;
    }
    PedLog("Welcome to PedGetQelImgFromFbData!");
    fb_var_screeninfo v{};
    int fd = fb_info("/dev/fb", &v, "PedGetQelImgFromFbData");
    if (fd < 0) return nullptr;
    size_t size = (size_t)v.xres * v.yres * v.bits_per_pixel / 8;
    void *map = dev_mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        PedLog("ERR: PedGetQelImgFromFbData [mmap] failed : %s", strerror(errno));
        dev_close(fd);
        return nullptr;
    }
    QelImg *img = QelFrameBufferToImg(map, (int)size, (int)v.xres, (int)v.yres);
    munmap(map, size);
    dev_close(fd);
    return img;
}

// The result doubles as the type argument of QelImgLoadFromMem: 0 for BMP, 1 for PNG, -1 for
// anything else. Length is tested before the bytes are read, so short input is simply unknown.
int s_CheckImgType(const uint8_t *data, int length) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (data && length >= 2 && data[0] == 'B' && data[1] == 'M') {
        PedLog("INFO: s_CheckImgType : this img is a bmp img !");
        return 0;
    }
    if (data && length >= 8 && memcmp(data, kPng, 8) == 0) {
        PedLog("INFO: s_CheckImgType : this img is a png img !");
        return 1;
    }
    PedLog("INFO: s_CheckImgType : this img is unknown !");
    return -1;
}

// Data of an unrecognised type is turned away before the library's decoder sees it. The caller
// owns the returned image.
QelImg *GetPinBgFromBmp(const uint8_t *data, int length) {
    if (!data || length <= 0) return nullptr;
    int type = s_CheckImgType(data, length);
    if (type < 0) return nullptr;
    QelImg *img = QelImgLoadFromMem(data, length, type);
    if (!img) PedLog("ERR: GetPinBgFromBmp [QelImgLoadFromMem] failed");
    return img;
}

// Takes ownership of image and frees the one held before, so the same pointer must not be passed
// again. A null image removes the custom background.
void PedSetPinBackground(QelImg *image, int mode, const uint8_t *source, int length) {
    if (g_scr.pin_bg) QelImgFree(g_scr.pin_bg);
    g_scr.pin_bg = image;
    // The length is passed explicitly, so zero bytes within the image data are kept. Null or an
    // empty length leaves the source empty, which makes ScrOpenForPinEntry use the default
    // background.
    g_scr.pin_bg_source.assign(source ? reinterpret_cast<const char *>(source) : "", source && length > 0 ? (size_t)length : 0);
    g_scr.pin_bg_mode.store(image ? mode : 0);
}
int PedPinBackgroundMode(void) { return g_scr.pin_bg_mode.load(); }

// Draws text from x, y and wraps it over as many lines as fit above the bottom edge; what remains
// is dropped. Wrapping is by character, not by word.
int s_ScrTextOut(int x, int y, const char *text) {
    if (!s_IsPedLcdExist()) return 0;
    if (g_scr.open_count.load() <= 0 || !g_scr.canvas) {
        PedLog("ERR: LCD device not opened yet!\n");
        return -1;
    }
    int w = g_scr.canvas->width, h = g_scr.canvas->height;
    if (x < 0 || y < 0 || x >= w || y >= h) {
        PedLog("ERR: parameter error!\n");
        return -3;
    }
    if (!text) {
        PedLog("ERR: parameter cannot be NULL (txt)!\n");
        return -4;
    }
    size_t total = strlen(text);
    char *piece = static_cast<char *>(malloc(total + 1));
    if (!piece) {
        PedLog("ERR: No memory in %s()!\n", "s_ScrTextOut");
        return -5;
    }
    int size = g_scr.font_size.load();
    int ret = 0;
    size_t at = 0;
    while (at < total && y < h) {
        size_t len = total - at;
        memcpy(piece, text + at, len);
        piece[len] = 0;
        // Whole characters are dropped from the end until the piece fits.
        while (len > 0 && QelTextWidth(g_scr.font, size, piece) > w - x) {
            // Removes the last character whole: for bytes 61 C3 A9, len 3 asks for 2, finds the
            // continuation byte A9 there and steps back to 1, leaving the single letter.
            len = utf8_trim(piece, len - 1);
            piece[len] = 0;
        }
        if (len == 0) {  // not even one character fits: take one anyway
            // Guarantees that at grows on each pass; otherwise a font wider than the remaining
            // space would loop forever.
            len = 1;
            while (at + len < total && (static_cast<unsigned char>(text[at + len]) & 0xC0) == 0x80) len++;
            memcpy(piece, text + at, len);
            piece[len] = 0;
        }
        ret = QelCanvasDrawText(g_scr.canvas, x, y, size, g_scr.font, 0, g_scr.color.load(), piece);
        at += len;
        // Continuation lines start at the left edge and have the full width: from x 300 on a 320
        // canvas the first line has 20 pixels, the next 320.
        x = 0;
        y += size;
    }
    free(piece);
    show(1);
    // Result of the last line drawn; errors from earlier lines are overwritten.
    return ret;
}

// Prints at the stored cursor without moving it, so a second call draws over the first. Formatted
// text is cut at 1023 bytes, and without an LCD it goes to the log.
int Lcdprintf(const char *fmt, ...) {
    if (!fmt) {
        PedLog("ERR: format string cannot be NULL!\n");
        return -3;
    }
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vformat(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (!s_IsPedLcdExist()) {
        PedLog("Lcdprintf: %s", buf);
        return 0;
    }
    if (g_scr.open_count.load() <= 0) {
        PedLog("ERR: LCD device not opened yet!\n");
        return -1;
    }
    int r = s_ScrTextOut(g_scr.x.load(), g_scr.y.load(), buf);
    return r < 0 ? r : 0;
}

// Prints centred on row y, with the same 1023-byte limit and the same fallback to the log as
// Lcdprintf.
int ScrPrint(int y, int attr, const char *fmt, ...) {
    (void)attr;
    if (!fmt) {
        PedLog("ERR: parameter cannot be NULL!\n");
        return -3;
    }
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vformat(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (!s_IsPedLcdExist()) {
        PedLog("ScrPrint: %s", buf);
        return 0;
    }
    if (g_scr.open_count.load() <= 0 || !g_scr.canvas) {
        PedLog("ERR: LCD device not opened yet!\n");
        return -1;
    }
    if (y < 0 || y >= g_scr.canvas->height) return -4;
    int tw = QelTextWidth(g_scr.font, g_scr.font_size.load(), buf);
    // Text 100 wide on a 320 canvas starts at 110. Text as wide as the canvas or wider starts at 0
    // and is wrapped by s_ScrTextOut.
    int x = tw < g_scr.canvas->width ? (g_scr.canvas->width - tw) / 2 : 0;
    int r = s_ScrTextOut(x, y, buf);
    return r < 0 ? r : 0;
}

// Prints with x as the left end, middle or right end of the text, depending on attr. The limits
// include the canvas width and height themselves, so a right-aligned label may end on the edge.
int LabelPrint(int x, int y, int attr, const char *fmt, ...) {
    if (!fmt) {
        PedLog("ERR: [LabelPrint]parameter cannot be NULL!\n");
        return -3;
    }
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vformat(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (!s_IsPedLcdExist()) {
        PedLog("LabelPrint:%s", buf);
        return 0;
    }
    if (g_scr.open_count.load() <= 0 || !g_scr.canvas) {
        PedLog("ERR: [LabelPrint]LCD device not opened yet!\n");
        return -1;
    }
    if (x < 0 || x > g_scr.canvas->width) {
        PedLog("ERR: [LabelPrint]parameter error: incorrect X coordinate!\n");
        return -4;
    }
    if (y < 0 || y > g_scr.canvas->height) {
        PedLog("ERR: [LabelPrint]parameter error: incorrect Y coordinate!\n");
        return -4;
    }
    int tw = QelTextWidth(g_scr.font, g_scr.font_size.load(), buf);
    // Bits 1 and 2 of attr hold the alignment: attr 2 gives 1 (centred), attr 4 gives 2 (right),
    // other values start at x. With x 160 and text 100 wide that means 110, 60 and 160.
    int align = (attr >> 1) & 3;
    int start = align == 1 ? x - tw / 2 : align == 2 ? x - tw : x;
    if (start < 0) {
        PedLog("ERR: [LabelPrint]parameter error! pixel_X=%d\n", start);
        // A label reaching past the left edge is moved to 0 and still drawn, not refused.
        start = 0;
    }
    if (start >= g_scr.canvas->width || y >= g_scr.canvas->height) return 0;  // nothing visible
    int r = s_ScrTextOut(start, y, buf);
    return r < 0 ? r : 0;
}

// Sets the cursor for Lcdprintf. Without a canvas there are no limits to check against and the
// values are stored as given.
int ScrGotoxyEx(int x, int y) {
    if (s_IsPedLcdExist() && (g_scr.open_count.load() <= 0 || !g_scr.canvas)) {
        PedLog("ERR: [ScrGotoxyEx]LCD device not opened yet!\n");
        return -1;
    }
    if (g_scr.canvas) {
        if (x < 0 || x > g_scr.canvas->width) {
            PedLog("ERR: [ScrGotoxyEx]parameter error: incorrect X coordinate!\n");
            return -3;
        }
        if (y < 0 || y > g_scr.canvas->height) {
            PedLog("ERR: [ScrGotoxyEx]parameter error: incorrect Y coordinate\n");
            return -3;
        }
    }
    g_scr.x.store(x);
    g_scr.y.store(y);
    return 0;
}

int ScrGetxyEx(int *x, int *y) {
    if (!x || !y) {
        PedLog("ERR: parameters cannot be NULL!\n");
        return -3;
    }
    if (s_IsPedLcdExist() && g_scr.open_count.load() <= 0) {
        PedLog("ERR: LCD device not opened yet!\n");
        return -1;
    }
    *x = g_scr.x.load();
    *y = g_scr.y.load();
    return 0;
}

// The colour is applied in each call, while an unsupported size or alignment is ignored and the
// old one kept. Size 36 is accepted just on canvases at least 400 high.
int ScrSetTextAttr(int fontSize, uint16_t rgb565, int align) {
    g_scr.color.store(PedRgb565ToColor(rgb565));
    bool tall = g_scr.canvas && g_scr.canvas->height >= 400;
    if (fontSize == 16 || fontSize == 24 || fontSize == 32 || fontSize == 48 || (fontSize == 36 && tall))
        g_scr.font_size.store(fontSize);
    if (align >= 0 && align < 3) g_scr.align.store(align);
    return 0;
}

int ScrDrawImg(QelImg *image, int x, int y) {
    if (!s_IsPedLcdExist()) return 0;
    if (!g_scr.canvas || !image) return -1;
    int r = QelCanvasDrawImg(g_scr.canvas, x, y, image->width, image->height, 0, image);
    show(1);
    return r;
}

// Clears the rectangle the image would cover at x, y; of the image, only its width and height are
// read.
int ScrClearImg(QelImg *image, int x, int y) {
    if (!s_IsPedLcdExist()) return 0;
    if (!g_scr.canvas || !image) return -1;
    return QelClearArea(g_scr.canvas, x, y, image->width, image->height);
}

// Either pointer may be null, and without a canvas the size is reported as 0.
int ScrGetLcdSize(int *width, int *height) {
    if (width) *width = g_scr.canvas ? g_scr.canvas->width : 0;
    if (height) *height = g_scr.canvas ? g_scr.canvas->height : 0;
    return 0;
}

int PedScrFontSize(void) { return g_scr.font_size.load(); }
// Accepts any positive size, unlike ScrSetTextAttr with its fixed choice.
void PedScrSetFontSize(int size) {
    if (size > 0) g_scr.font_size.store(size);
}
uint32_t PedScrTextColor(void) { return g_scr.color.load(); }
int PedScrOpenCount(void) { return g_scr.open_count.load(); }
// This pointer and the font below are borrowed. A rotation restart or ScrExit ends their life, so
// they should be fetched anew and not stored.
QelCanvas *PedScrCanvas(void) { return g_scr.canvas; }
QelFont *PedScrFont(void) { return g_scr.font; }

// The result is inverted against the usual sense: 0 means a key is waiting, -1 means none.
int KbHit(void) { return QelHasKey() == 1 ? 0 : -1; }
int GetKey(void) { return QelGetKey(); }
void KbFlush(void) { QelClearKey(); }

// Waits up to ms for a key and returns 0 if none came; zero or a negative ms polls once without
// waiting.
int GetKeyMs(int ms) {
    if (ms <= 0) return QelHasKey() == 1 ? QelGetKey() : 0;
    PedTimerSet(kTimerGetKey, (uint32_t)ms);
    for (;;) {
        // Keys are tested before the timer, so one that arrived during the last sleep is still
        // returned when time has run out.
        if (QelHasKey() == 1) return QelGetKey();
        if (s_ulPedTimerCheck(kTimerGetKey) == 0) return 0;
        vPedSleepMs(100);
    }
}

int s_GetKeyTimeout(int ms) {
    long sleeps = 0;
    for (;;) {
        vPedSleepMs(10);
        if (QelHasKey() == 1) return QelGetKey();
        // Time is counted in 10 ms sleeps: ms 50 gives up at the sixth, after about 60 ms. With ms
        // 0 the wait has no end.
        if (ms != 0 && ++sleeps > ms / 10) return 0;
    }
}

// Returns 1 if the file cannot be opened, -1 if the write failed or was short, and 0 when the
// whole text was written.
static int write_attr(const char *path, const char *text) {
    int fd = dev_open(path, O_WRONLY);
    if (fd < 0) return 1;
    ssize_t w = dev_write(fd, text, strlen(text));
    dev_close(fd);
    return w == (ssize_t)strlen(text) ? 0 : -1;
}

// Blocks for 110 ms before sounding. Frequency and duration are written ahead of the trigger so
// that they apply to this beep, and the trigger's result alone is returned.
int s_PedKeyBeep(int ms) {
    vPedSleepMs(110);
    char freq[16], dur[16];
    // Compares four characters, so every model name beginning with w205 gets the higher tone.
    snprintf(freq, sizeof freq, "%d", strncmp(g_scr.model, "w205", 4) == 0 ? 2300 : 880);
    snprintf(dur, sizeof dur, "%d", ms);
    write_attr("/sys/devices/platform/keypad/buzzer_user_freq", freq);
    write_attr("/sys/devices/platform/keypad/buzzer_user_duration", dur);
    return write_attr("/sys/devices/platform/keypad/buzzer_user_trigger", "1");
}

// Not recursive: a thread that holds the lock must not take it again, and the same thread must
// release it.
void PedScrLock(void) { g_scr_mutex.lock(); }
void PedScrUnlock(void) { g_scr_mutex.unlock(); }

}  // extern "C"
