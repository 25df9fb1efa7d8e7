// Settings and layout commands of component 64: version, PIN-entry interval, key erasure, key
// options, asterisk and icon layouts.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <atomic>

#include "ped_api/ped_pci.h"
#include "os/os_calls.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_hooks.h"
#include "ped_core/ped_keypad.h"
#include "ped_core/ped_pin.h"
#include "ped_core/ped_screen.h"
#include "ped_core/ped_state.h"
#include "ped_keyManage/ped_init.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_log.h"
#include "syscore/termroot.h"

namespace {

// Tells PedSetIntervalTime to leave the current setting alone. It has to be tested before the
// clamping, which would otherwise turn it into the maximum.
constexpr uint32_t kIntervalUnchanged = 0xFFFFFFFFu;
constexpr uint32_t kIntervalDefaultMs = 30000;
constexpr uint32_t kIntervalMinMs = 1000;
constexpr uint32_t kIntervalMaxMs = 600000;

// The cancel option (the PIN layer keeps it but gives no reader); -1 is the default behaviour.
std::atomic<int32_t> g_cancel_option{-1};

// Clears the icon images and their layout together, so neither is left behind without the other.
void drop_icons() {
    PedPinSetIcons(nullptr, nullptr);
    PedPinSetIconLayout(0, 0, 0, 0, 0);
}

}  // namespace

// Fills a fixed 6-byte field: the three characters of the version, then three zero bytes. ver6
// must have room for all six.
extern "C" int PedGetVer(uint8_t *ver6) {
    memset(ver6, 0, 6);
    memcpy(ver6, "3.1", 3);
    return 0;
}

// Sets the PIN-entry interval. 0 selects 30 seconds, and other values are clamped to between 1
// second and 10 minutes, so the call succeeds for every input.
extern "C" int PedSetIntervalTime(uint32_t ms) {
    if (ms == kIntervalUnchanged) return 0;
    if (ms == 0) ms = kIntervalDefaultMs;
    if (ms < kIntervalMinMs) ms = kIntervalMinMs;
    if (ms > kIntervalMaxMs) ms = kIntervalMaxMs;
    // The window is four times the interval: 500 is raised to 1000 and gives 4000 ms. The largest
    // product is 2400000, so it cannot overflow.
    PedSetPinIntervalWindowMs(ms * 4);
    return 0;
}

// Erases the key files, then runs the iPedDFInit hook if one is set, then rebuilds the check-value
// table, which would otherwise still describe erased keys. A failure stops the sequence, and the
// later steps do not run.
extern "C" int PedEraseKeyFiles(void) {
    int r = iEraseAllKeyFiles();
    if (r != 0) {
        PedLog("ERR: [PedEraseKeys]iEraseKeyFile(AllKeys)=%d", r);
        return r;
    }
    PedHooks *hooks = PedHooksTable();
    r = hooks->iPedDFInit ? hooks->iPedDFInit(1) : 0;
    if (r != 0) {
        PedLog("ERR: [PedEraseKeys]iPedDFKeyInit(Format)=%d", r);
        return r;
    }
    iInitMkskKcvTab();
    return 0;
}

// Registers the erasure without the state update that PedEraseKeys adds, so whoever calls the hook
// has to deal with the state.
extern "C" void PedEraseInstallHooks(void) { PedHooksTable()->PedEraseKeysOnAttack = PedEraseKeyFiles; }

extern "C" int PedEraseKeys(void) {
    vPedLog("******PED ERASE ALLKEYS START******");
    int r = PedEraseKeyFiles();
    if (r != 0) return r;
    // The state moves to blank only after the erasure has succeeded, and a device that is already
    // blank is not updated again.
    if (PedRuntimeState() != PED_STATE_BLANK) r = iPedUpdateStateInfo(PED_STATE_BLANK, 255);
    vPedLog("******PED ERASE ALLKEYS FINISH, ret=%d******", r);
    return r;
}

// One number selects both the key and its behaviour: 0 and 1 set clear, 2 to 4 set end, 5 sets
// cancel, and 255 puts all three back to -1. The current values are read first because
// PedSetPinKeyOptions takes the three together, so the other two keep theirs.
extern "C" int PedSetFunctionKey(uint32_t option) {
    int32_t clearMode = PedPinOption(1), endMode = PedPinOption(2), cancelMode = g_cancel_option.load();
    if (option <= 1)
        clearMode = static_cast<int32_t>(option);
    else if (option <= 4)
        endMode = static_cast<int32_t>(option);
    else if (option == 5)
        cancelMode = 5;
    else if (option == 255)
        clearMode = endMode = cancelMode = -1;
    else
        return ERR_PED_BAD_ARG;
    g_cancel_option.store(cancelMode);
    PedSetPinKeyOptions(clearMode, endMode, cancelMode);
    return 0;
}

// Sets how the PIN asterisks are drawn. Only the low 16 bits of fgColor are used.
extern "C" int PedSetAsteriskLayout(int x, int y, int fontSize, uint32_t fgColor, uint8_t align) {
    PedLog("INFO: PedSetAsteriskLayout]x=%d, y=%d, fontSize=%d, align=0x%2x, fgColor=0x%x\n", x, y, fontSize, align,
           fgColor);
    PedPinSetMaskLayout(x, y, fontSize, static_cast<uint16_t>(fgColor), align);
    ScrSetTextAttr(fontSize, static_cast<uint16_t>(fgColor), align);
    // Icons and asterisks are alternative ways to show the digits, so choosing an asterisk layout
    // removes icons set earlier.
    drop_icons();
    return 0;
}

// Shows PIN digits as images, with an optional background image that is used when pinIconBgLen is
// above 0. If either image fails to load, the icon layout and the icons are both cleared,
// including a set that worked before.
extern "C" int PedSetPinIconLayout(int x, int y, int interval, int iconNum, const char *pinIcon, int pinIconLen,
                                   const char *pinIconBg, int pinIconBgLen) {
    PedLog("INFO: PedSetPinIconLayout x=%d,y=%d,Interval=%d,IconNum=%d,PinIcon=%s,PinIconBG=%s", x, y, interval,
           iconNum, pinIcon ? pinIcon : "", pinIconBg ? pinIconBg : "");
    int width = 0, height = 0;
    ScrGetLcdSize(&width, &height);
    // Both edges of the screen count as valid positions, and a background length needs a
    // background path with it.
    if (x < 0 || x > width || y < 0 || y > height || interval < 0 || !pinIcon || pinIconLen < 1 ||
        pinIconLen > 255 || pinIconBgLen < 0 || pinIconBgLen > 255 || (pinIconBgLen > 0 && !pinIconBg))
        return ERR_PED_BAD_ARG;
    PedPinSetIconLayout(1, x, y, interval, iconNum);
    QelImg *icon = QelImgLoadFromFile(pinIcon);
    QelImg *bg = nullptr;
    if (icon && pinIconBgLen > 0) bg = QelImgLoadFromFile(pinIconBg);
    if (!icon || (pinIconBgLen > 0 && !bg)) {
        // Until PedPinSetIcons is called the images belong to this function, so whichever one did
        // load is freed here.
        if (icon) QelImgFree(icon);
        if (bg) QelImgFree(bg);
        drop_icons();
        return ERR_PED_IMAGE;
    }
    PedPinSetIcons(icon, bg);
    return 0;
}

namespace {

constexpr const char *kFbFile = "/data/tmp/fb.tmp";
constexpr const char *kPinBgFile = "/data/security/pbg.bmp";
constexpr const char *kKeypadStaging = "/data/tmp/keypad_path";

// The bytes of the last framebuffer background (command 50 mode 1 compares against them).
std::mutex g_bg_mu;
// Guarded by g_bg_mu. Empty unless the background was set from framebuffer data.
std::vector<uint8_t> g_bg_source;

// An empty mapping means there is no usable path, and nothing is removed.
void remove_mapped(const char *path) {
    std::string m = term::map_path(path);
    if (!m.empty()) unlink(m.c_str());
}

// Reads the client's file: no link is followed and only a regular file is taken.
int read_fb_file(std::vector<uint8_t> *out) {
    int fd = term_open(kFbFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    struct stat st;
    // Checks the open descriptor and not the path, so the file examined is the one that gets read
    // even if the name is replaced meanwhile.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        PedLog("ERR: PedSetPinBg [stat] failed : %s", strerror(fd < 0 ? errno : EINVAL));
        if (fd >= 0) close(fd);
        return ERR_PED_FILE_OP;
    }
    try {
        out->resize(static_cast<size_t>(st.st_size));
    } catch (...) {
        close(fd);
        PedLog("ERR: PedSetPinBg [malloc] failed : %s", strerror(ENOMEM));
        return ERR_PED_NO_MORE_BUF;
    }
    size_t got = 0;
    // read may return less than asked, so it is repeated until the buffer is full. End of file or
    // an error leaves got short, and the test below refuses that, as it does an empty file.
    while (got < out->size()) {
        ssize_t n = read(fd, out->data() + got, out->size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != out->size() || got == 0) {
        PedLog("ERR: PedSetPinBg [iPedStorageRead] USER_FB_DATA_FILE ret = %d", ERR_PED_FILE_OP);
        return ERR_PED_FILE_OP;
    }
    return 0;
}

// Loads the client's file and installs it as the PIN background: framebuffer data for mode 1, a
// BMP for mode 2. The file is read before the lock is taken, and a failure leaves the current
// background in place.
int set_pin_bg(uint8_t mode) {
    std::vector<uint8_t> bytes;
    int r = read_fb_file(&bytes);
    if (r != 0) return r;
    std::lock_guard<std::mutex> l(g_bg_mu);
    if (mode == 1) {
        // The same bytes as last time need no new decoding, provided that background is still the
        // active one.
        if (PedPinBackgroundMode() == 1 && g_bg_source == bytes) return 0;
        QelImg *img = GetPinBgFromFbData(bytes.data(), static_cast<int>(bytes.size()));
        if (!img) {
            PedLog("ERR: PedSetPinBg [GetPinBgFromFbData] failed");
            return ERR_PED_FORMAT;
        }
        PedSetPinBackground(img, 1, bytes.data(), static_cast<int>(bytes.size()));
        // Swapped only after PedSetPinBackground has used the bytes; from here on the local vector
        // holds the old ones.
        g_bg_source.swap(bytes);
    } else {
        int fbSize = GetFbSize();
        if (fbSize <= 0) {
            PedLog("ERR: PedSetPinBg [GetFbSize] ret = %d", fbSize);
            return ERR_PED_FORMAT;
        }
        QelImg *img = GetPinBgFromBmp(bytes.data(), static_cast<int>(bytes.size()));
        if (!img) {
            PedLog("ERR: PedSetPinBg [GetPinBgFromBmp] failed");
            return ERR_PED_FORMAT;
        }
        PedSetPinBackground(img, 2, bytes.data(), static_cast<int>(bytes.size()));
        // The kept bytes no longer match what is shown, so they are dropped.
        g_bg_source.clear();
    }
    PedLog("INFO: PedSetPinBg set pin bg ok, Mode=%d, gXuiImgPinBg=0x%x", mode, 1u);
    return 0;
}

// Reports failure through the return value, not an exception, and replaces an existing target. The
// copy is set to be readable and writable by its owner alone.
bool copy_file(const std::string &from, const std::string &to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return false;
    chmod(to.c_str(), 0600);
    return true;
}

// Two sets of 13 images, with prefixes 0 and 1: ten digits, cancel, clear and enter. Other names
// in the client's directory are ignored.
const char *const kKeypadNames[26] = {
    "0-0.png", "0-1.png", "0-2.png", "0-3.png", "0-4.png", "0-5.png", "0-6.png", "0-7.png", "0-8.png",
    "0-9.png", "0-cancel.png", "0-clear.png", "0-enter.png", "1-0.png", "1-1.png", "1-2.png", "1-3.png",
    "1-4.png", "1-5.png", "1-6.png", "1-7.png", "1-8.png", "1-9.png", "1-cancel.png", "1-clear.png",
    "1-enter.png"};

// The staging directory, made by the daemon with mode 0700; an existing entry that is not that
// (a link, a file, another owner's directory) is refused.
int make_staging(std::string *out) {
    *out = term::map_path(kKeypadStaging);
    if (out->empty()) return ERR_PED_FORMAT;
    struct stat st;
    // lstat looks at the entry itself, so a link is refused and not followed. A directory owned by
    // this process is removed with its contents, which keeps icons of an earlier run out of this
    // one.
    if (lstat(out->c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return ERR_PED_FORMAT;
        std::error_code ec;
        std::filesystem::remove_all(*out, ec);
    }
    // Also fails if the old directory could not be removed, so a returned staging directory starts
    // empty.
    if (mkdir(out->c_str(), 0700) != 0) return ERR_PED_FORMAT;
    return 0;
}

// Works in two passes: the first copies the icons to staging and verifies their signatures, the
// second copies them to the custom directory. One bad signature ends the command before the custom
// directory is touched.
int install_keypad(const char *dir) {
    std::string staging;
    int r = make_staging(&staging);
    if (r != 0) return r;
    // Declared only after make_staging has succeeded, so it removes a directory made here and not
    // an entry that was refused.
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } cleanup{staging};
    const size_t dl = strlen(dir);
    for (const char *name : kKeypadNames) {
        // Adds a slash only when dir lacks one: "/a" and "/a/" both give "/a/0-0.png".
        std::string src = std::string(dir) + (dl && dir[dl - 1] == '/' ? "" : "/") + name;
        std::string mapped = term::map_path(src.c_str());
        struct stat st;
        // Icons the client did not supply are skipped, so a partial set is allowed.
        if (mapped.empty() || stat(mapped.c_str(), &st) != 0) continue;
        // The copy is verified, not the client's file, so what is checked is what gets installed.
        std::string copy = staging + "/" + name;
        if (!copy_file(mapped, copy)) {
            PedLog("ERR:PedCustomKeypad [CopyFile] fail, iRet = %d", -1);
            return ERR_PED_FORMAT;
        }
        // OsVerifySign gets the unmapped path, while the copy above was written through the mapped
        // one; both name the same file.
        std::string copyPlatform = std::string(kKeypadStaging) + "/" + name;
        r = OsVerifySign(copyPlatform.c_str(), 0);
        if (r != 0) {
            PedLog("ERR:PedCustomKeypad [OsVerifySign] iRet = %d\n file name is %s\n", r, src.c_str());
            return ERR_PED_SIGNATURE;
        }
    }
    PedLog("INFO: Welcome PedCustomKeypad copy file");
    std::string target = term::map_path(PED_KEYPAD_CUSTOM_DIR);
    if (target.empty()) return ERR_PED_FORMAT;
    int copied = 0;
    for (const char *name : kKeypadNames) {
        std::string from = staging + "/" + name;
        struct stat st;
        if (stat(from.c_str(), &st) != 0) continue;
        // The directory is created only once there is an icon to put in it; one that already
        // exists is kept, along with icons the new set does not replace.
        if (copied == 0) mkdir(target.c_str(), 0700);
        if (copy_file(from, target + "/" + name)) ++copied;
    }
    if (copied == 0) {
        PedLog("ERR: PedCustomKeypad [ped_copy_file] fail  ret = [ERR_FILE_NOT_EXIST]!");
        return ERR_FILE_NOT_EXIST;
    }
    PedLog("copy custom keypad ico success !");
    return 0;
}

}  // namespace

// Mode 0 removes the background and both files. Modes 1 and 2 require data to be present, but the
// image itself comes from the framebuffer file, which the client has to write before the call.
extern "C" int PedSetPinBg(uint8_t mode, const uint8_t *data, uint32_t len) {
    PedLog("INFO: PedSetPinBg Mode=%d", mode);
    if (mode > 2) return ERR_PED_BAD_ARG;
    if (mode == 0) {
        {
            std::lock_guard<std::mutex> l(g_bg_mu);
            PedSetPinBackground(nullptr, 0, nullptr, 0);
            g_bg_source.clear();
        }
        remove_mapped(kPinBgFile);
        remove_mapped(kFbFile);
        return 0;
    }
    if (!data || len == 0) return ERR_PED_BAD_ARG;
    int r = set_pin_bg(mode);
    // Removed after success and failure alike, so each request needs a freshly written file.
    remove_mapped(kFbFile);
    return r;
}

// Customises the soft keypad on touch-only devices. Mode 0 clears the stored colour and reloads
// the images; other modes store a colour, install icons, or do both.
extern "C" int PedCustomKeypad(const char *iconPath, uint32_t colourFlag, const uint8_t *c, uint8_t mode) {
    PedLog("INFO: Welcome to PedCustomKeypad! Mode = %02X", mode);
    if (colourFlag > 1) return ERR_PED_INTERNAL;
    if (!s_IsTouchOnlyDevice()) {
        PedLog("ERR: PedCustomKeypad Not Need Draw Soft Keypad !");
        return ERR_PED_UNSUPPORTED;
    }
    if (mode == 0) {
        int r = property_set("persist.sys.ped.keypad.color", "");
        if (r != 0) {
            PedLog("ERR:set fail ! PedCustomKeypad[property_set] fail ! iRet = %d", r);
            return ERR_PED_FILE_OP;
        }
        std::string custom = term::map_path(PED_KEYPAD_CUSTOM_DIR);
        struct stat st;
        if (!custom.empty() && stat(custom.c_str(), &st) == 0) {
            r = free_keypad_img(1);
            if (r != 0) {
                PedLog("ERR:PedCustomKeypad [free_keypad_img] fail ! iRet = %d", r);
                return ERR_PED_FORMAT;
            }
        }
        return load_keypad_img_from_file();
    }
    // Four bytes become eight hexadecimal characters plus the terminator, which fills text
    // exactly: FF 10 20 0A is stored as "ff10200a".
    if (colourFlag == 1 && c) {
        char text[9];
        snprintf(text, sizeof text, "%02x%02x%02x%02x", c[0], c[1], c[2], c[3]);
        PedLog("INFO:PedCustomKeypad Color KeypadBg is %s", text);
        property_set("persist.sys.ped.keypad.color", text);
    }
    // A colour without icons is a complete request, so a missing path counts as success.
    if (!iconPath || !iconPath[0]) {
        PedLog("INFO: PedCustomKeypad IconPath no exit, only custom bg color !");
        return 0;
    }
    int r = install_keypad(iconPath);
    // Images are reloaded only after the install has succeeded; otherwise the loaded ones stay in
    // use.
    if (r == 0) r = load_keypad_img_from_file();
    return r;
}
