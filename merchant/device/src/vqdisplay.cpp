// Display start-up, the screen-geometry record, signed idle logos, the code-page conversion and
// the clears of the merchant application's screen layer.
#include "mdevice/vqdisplay.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/termconfig.h"
#include "device/appkeys.h"
#include "device/vqfile.h"
#include "host/des.h"
#include "host/hostcrypto.h"
#include "korva.h"
#include "mcore/calendar.h"
#include "mcore/conv.h"
#include "mdevice/vqidle.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqscreen.h"
#include "mdevice/vqsys.h"
#include "syscore/termroot.h"

#include "defaultpics.inc"

// Brings up the screen and supplies its layout, idle logos, text conversion and clears. QelInit
// reads the model and factory properties, opens the display and records its size;
// Display_SetGeometry then fills in the layout for a width. Logo checks compare against the logo
// size set there, so the geometry must be in place before VqLogoInit lists the usable logos. The
// converters turn cp1256 text into UTF-8, and the clears repaint with the shared colours and
// background image.
DisplaySizeTypes Display_Size_Types;
int32_t prdType = 1;
char sg_szTermType[65];
unsigned char g_ucTmsCapability = 1;
unsigned char g_ucPcPosCapability = 1;
QelFont *sg_font = nullptr;
QelImg *bg_img = nullptr;
QelColor color_bg = 0xFFE1E1E1u;
QelColor color_bgTouch = 0xFFFFFFFFu;
QelColor color_fg = 0xFFE1E1E1u;
unsigned char sg_reversal_flag = 0;
std::atomic<unsigned char> g_isIndianType{1};
// Canvases for touch terminals, picked by index in the clears; a null entry means there is nothing
// to clear.
QelCanvas *_Canvas[2] = {nullptr, nullptr};
int gl_x = 0, gl_y = 0;
// Static storage, so the strings handed to QelOpen outlive QelInit.
char g_szQelOpenArgs[2][32];

const char Idle_Logo_Address[BG_COUNT][65] = {
    "./data/logo1Signed.png", "./data/logo2Signed.png", "./data/logo3Signed.png",
    "./data/logo4Signed.png", "./data/logo5Signed.png", "./data/logo6Signed.png",
    "./data/logo7Signed.png", "./data/logo8Signed.png", "./data/logo9Signed.png",
    "./data/logo10Signed.png"};
// Usable logos are packed from index 0, and each number is its index plus one.
BgEntry BgArr[BG_COUNT];
// Counts the valid signed logos only. It stays 0 when BgArr[0] holds the fallback picture.
int32_t LOGOCOUNT = BG_COUNT;

/* Each digit, then the UTF-8 text of its Extended Arabic-Indic form, zero-padded. */
const unsigned char NumMap[10][11] = {
    {'0', 0xDB, 0xB0}, {'1', 0xDB, 0xB1}, {'2', 0xDB, 0xB2}, {'3', 0xDB, 0xB3}, {'4', 0xDB, 0xB4},
    {'5', 0xDB, 0xB5}, {'6', 0xDB, 0xB6}, {'7', 0xDB, 0xB7}, {'8', 0xDB, 0xB8}, {'9', 0xDB, 0xB9}};

namespace {

// Without a facility record the callers read zeros, meaning no touch and model code 0.
const TerminalFacility &fac() {
    static TerminalFacility none{};
    return _terminal_Facility ? *_terminal_Facility : none;
}

bool touch_terminal() { return fac().touch != 0; }

// A factory property into a cleared 128-byte buffer.
std::string prop(const char *name) {
    // Clearing first makes a lookup that writes nothing come back as an empty string.
    char value[128];
    memset(value, 0, sizeof value);
    OsRegGetValue(name, value);
    value[sizeof value - 1] = 0;
    return value;
}

struct Model {
    const char *name;
    int32_t code;
    int32_t statusBar;
};
// Names must equal the stored part number exactly; a longer part number that merely begins with
// one does not match.
constexpr Model kModels[] = {{"v480", 0, 18}, {"v590", 1, 30}, {"v330", 3, 18},
                             {"v592", 2, 30}, {"R67", 4, 46},  {"W245", 5, 18}};

}  // namespace

/* ---- geometry ---- */

int Display_SetGeometry(int width) {
    // Fields 0..8, 12, 13, 16 by width; 14 and 15 follow the screen.
    struct Column {
        int width;
        int32_t f[9];
        int32_t icon, text, logoHeight;
    };
    static const Column kColumns[] = {
        {320, {5, 4, 64, 0, 8, 8, 0, 4, 4}, 0, 4, 182},
        {240, {6, 6, 64, 0, 12, 14, 0, 6, 4}, 4, 6, 226},
        {480, {6, 6, 64, 0, 30, 16, 0, 6, 6}, 4, 6, 626},
    };
    for (const Column &c : kColumns) {
        if (c.width != width) continue;
        DisplaySizeTypes &d = Display_Size_Types;
        // Walks nine consecutive int32_t members from menuRowsPerPage on, so their order in
        // DisplaySizeTypes must match f[]. Inserting or moving a member there would shift the
        // values without a compile error.
        int32_t *head = &d.menuRowsPerPage;
        for (int i = 0; i < 9; ++i) head[i] = c.f[i];
        d.iconTilesPerPage = c.icon;
        d.textTilesPerPage = c.text;
        d.logoWidth = width;
        // Copies the height that QelInit recorded, so QelInit has to run first.
        d.screenHeight2 = d.screenHeight;
        d.logoHeight = c.logoHeight;
        return 0;
    }
    // An unlisted width leaves the whole record as it was.
    return -1;
}

/* ---- start-up ---- */

int QelInit(void) {
    // With no facility record the detected flags land in this scratch copy and are dropped, but
    // the display is still opened.
    TerminalFacility scratch{};
    TerminalFacility &f = _terminal_Facility ? *_terminal_Facility : scratch;
    int32_t statusBar = 18;
    memset(sg_szTermType, 0, sizeof sg_szTermType);
    {
        char pn[128] = {0};
        VqReadPN(pn);
        // Copies 64 of the 65 bytes; the memset above supplies the final NUL.
        memcpy(sg_szTermType, pn, sizeof sg_szTermType - 1);
    }

    // The tests differ by property: battery needs exactly "1", Ethernet any text but "0", and the
    // others any text at all. Flags are only raised here, so a value already set in the record
    // survives a missing property.
    std::string v = prop("ro.fac.battery");
    if (v == "1") f.battery = 1;
    if (!prop("ro.fac.modem").empty()) f.modem = 1;
    v = prop("ro.fac.eth");
    if (!v.empty() && v != "0") f.ethernet = 1;
    if (!prop("ro.fac.wifi").empty()) f.wifi = 1;
    if (!prop("ro.fac.radio").empty()) f.cellular = 1;
    if (!prop("ro.fac.touchscreen").empty()) f.touch = 1;

    g_ucTmsCapability = 1;
    // When no name matches, the model code and prdType keep their earlier values and the status
    // bar stays at 18.
    for (const Model &m : kModels) {
        if (strcmp(sg_szTermType, m.name) != 0) continue;
        f.modelCode = m.code;
        prdType = m.code;
        statusBar = m.statusBar;
        // This model takes its own up and down key codes and has both capabilities switched off.
        if (m.code == 5) {
            VQKEYUP_mapped = 21;
            VQKEYDOWN_mapped = 7;
            g_ucTmsCapability = 0;
            g_ucPcPosCapability = 0;
        }
        break;
    }
    Display_Size_Types.statusBarHeight = statusBar;

    v = prop("ro.fac.lcd.rotate");
    // "ROTATE=" takes 7 bytes, so 24 characters of value and the NUL fill the 32-byte argument
    // exactly.
    snprintf(g_szQelOpenArgs[0], sizeof g_szQelOpenArgs[0], "ROTATE=%.24s", v.empty() ? "0" : v.c_str());
    snprintf(g_szQelOpenArgs[1], sizeof g_szQelOpenArgs[1], "STATUSBAR=%d", statusBar);
    char *argv[3] = {g_szQelOpenArgs[0], g_szQelOpenArgs[1], nullptr};
    QelOpen(2, argv);

    QelCanvas *root = QelRootCanvas();
    QelCanvasSetBackground(root, 0, nullptr, f.touch ? color_bgTouch : color_bg);
    // Only the width is taken from the canvas; the height is fixed for each width. A missing root
    // or an unknown width ends up as 480 by 800.
    int w = root ? root->width : 0;
    if (w == 320) {
        Display_Size_Types.screenWidth = 320;
        Display_Size_Types.screenHeight = 240;
    } else if (w == 240) {
        Display_Size_Types.screenWidth = 240;
        Display_Size_Types.screenHeight = 320;
    } else {
        Display_Size_Types.screenWidth = 480;
        Display_Size_Types.screenHeight = 800;
    }
    sg_font = QelCreateFont(SCREEN_FONT_FILE, 0, 0);
    VqScrForgetWidths();
    // A missing font is the only failure reported, and by then the display is open and the sizes
    // are set.
    return sg_font ? 0 : -1;
}

int VqDisplayInit(void) { return QelInit() < 0 ? -1 : 0; }

// Returns 0 when the font is found and -1 when not, so the result must not be tested as a boolean.
// At most 64 names are looked at.
int HasFont(const char *name) {
    if (!name) return -1;
    static char names[64][128];
    int n = OsEnumFont(names, 64);
    for (int i = 0; i < n; ++i)
        if (strncmp(names[i], name, 128) == 0) return 0;
    return -1;
}

void ShowFontError(void) {
    QelCanvas *bar = QelCreateCanvas(QelRootCanvas(), 0, 0, Display_Size_Types.screenWidth, 30);
    if (!bar) return;
    QelCanvasSetBackground(bar, 0, nullptr, color_bg);
    const char *text = "Font Error";
    int tw = QelTextWidth(sg_font, 24, text);
    // Centres the text, then shifts it 10 to the right: a width of 320 and text 100 wide give 120.
    int x = (Display_Size_Types.screenWidth - tw) / 2 + 10;
    QelCanvasDrawText(bar, x, 3, 24, sg_font, 0, 0xFFFFFFFFu, text);
    QelShowWindow(bar, 1, 0);
}

/* ---- idle logos ---- */

namespace {

// The stamp's MAC: CBC-MAC of the 104 bytes before it under "imagekey".
void image_mac(const unsigned char *head104, unsigned char mac[8]) {
    unsigned char key[24];
    AppKeys_Get(AK_IMAGE, key);
    unsigned char data[104];
    memcpy(data, head104, sizeof data);
    CalcMac(data, key, mac, 104, 8);
    des_wipe(key, sizeof key);
}

// Gathers the differences of all eight bytes before deciding, so the time taken does not depend on
// where the first one lies.
bool same_mac(const unsigned char *a, const unsigned char *b) {
    unsigned char diff = 0;
    for (int i = 0; i < 8; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

// Returns 1 for a valid logo and 255 for every failure, so callers must compare with 1. The
// trailer is the picture's last 100 bytes, the width and height in BCD, then the 8-byte MAC.
int VqLogoIsValid(const char *name) {
    if (!name) return 255;
    // Only read: a read-only logo is as good as a writable one.
    int fd = term_open(name, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return 255;
    unsigned char t[LOGO_TRAILER];
    struct stat st;
    ssize_t got = -1;
    // The size test keeps the read offset from going negative; a shorter file leaves got at -1 and
    // is refused below.
    if (fstat(fd, &st) == 0 && st.st_size >= LOGO_TRAILER)
        got = pread(fd, t, sizeof t, st.st_size - LOGO_TRAILER);
    close(fd);
    if (got != LOGO_TRAILER) return 255;
    unsigned char bcd[2];
    // The stamped size must equal the current logo area: a picture stamped 320 by 182 is refused
    // when the geometry is 240 by 226.
    int_to_bcd(bcd, Display_Size_Types.logoWidth, 2);
    if (memcmp(t + 100, bcd, 2) != 0) return 255;
    int_to_bcd(bcd, Display_Size_Types.logoHeight, 2);
    if (memcmp(t + 102, bcd, 2) != 0) return 255;
    unsigned char mac[8];
    image_mac(t, mac);
    int ok = same_mac(mac, t + 104);
    memset(mac, 0, sizeof mac);
    return ok ? 1 : 255;
}

// Builds the 12 bytes to append to a picture: four of BCD size, then the MAC. Sizes stop at 9999
// because each gets two BCD bytes, and the picture needs 100 bytes because its tail goes into the
// MAC.
int LogoStamp(const unsigned char *image, uint32_t len, int width, int height,
              unsigned char stamp[12]) {
    if (!image || !stamp || len < 100 || width < 0 || width > 9999 || height < 0 || height > 9999)
        return -1;
    unsigned char head[104];
    memcpy(head, image + len - 100, 100);
    int_to_bcd(head + 100, width, 2);
    int_to_bcd(head + 102, height, 2);
    memcpy(stamp, head + 100, 4);
    image_mac(head, stamp + 4);
    return 0;
}

// Gives the caller a malloc'ed copy of the built-in picture with its stamp, to be released with
// free. Widths other than 320 and 480 get the 240 picture. On failure the outputs are left
// untouched.
int DefaultPicSigned(int width, unsigned char **data, uint32_t *len) {
    if (!data || !len) return -1;
    const unsigned char *pic = DefaultPicArray_240;
    uint32_t n = sizeof DefaultPicArray_240;
    int w = 240, h = 226;
    if (width == 320) {
        pic = DefaultPicArray_320, n = sizeof DefaultPicArray_320, w = 320, h = 182;
    } else if (width == 480) {
        pic = DefaultPicArray_480, n = sizeof DefaultPicArray_480, w = 480, h = 626;
    }
    unsigned char *out = static_cast<unsigned char *>(malloc(n + 12));
    if (!out) return -1;
    memcpy(out, pic, n);
    LogoStamp(pic, n, w, h, out + n);
    *data = out;
    *len = n + 12;
    return 0;
}

void VqLogoInit(void) {
    memset(BgArr, 0, sizeof BgArr);
    LOGOCOUNT = BG_COUNT;
    int next = 0;
    for (int i = 0; i < BG_COUNT; ++i) {
        // Vqfexist gives 0 for a file that is there, the reverse of a usual boolean.
        if (Vqfexist(Idle_Logo_Address[i]) != 0 || VqLogoIsValid(Idle_Logo_Address[i]) != 1) {
            --LOGOCOUNT;
            continue;
        }
        BgArr[next].number = next + 1;
        BgArr[next].valid = 1;
        memset(BgArr[next].name, 0, sizeof BgArr[next].name);
        memcpy(BgArr[next].name, Idle_Logo_Address[i], strnlen(Idle_Logo_Address[i], 64));
        // Advances only for accepted logos, which leaves no gaps: if just logos 1 and 3 pass, logo
        // 3 sits in BgArr[1] with number 2.
        ++next;
    }
    if (LOGOCOUNT != 0) return;

    int w = Display_Size_Types.screenWidth;
    const char *res = w == 320   ? "./res/BgLogo/320/DefaultPicSigned.png"
                      : w == 480 ? "./res/BgLogo/480/DefaultPicSigned.png"
                                 : "./res/BgLogo/240/DefaultPicSigned.png";
    const char *chosen = res;
    // The shipped resource must pass the same stamp check as the idle logos; otherwise a freshly
    // stamped built-in picture is written and used.
    if (Vqfexist(res) != 0 || VqLogoIsValid(res) != 1) {
        chosen = "DefaultPicSigned.png";
        unsigned char *pic = nullptr;
        uint32_t len = 0;
        // Replaced whole: a longer, older file must not leave its tail behind the new picture.
        if (DefaultPicSigned(w, &pic, &len) == 0) VqReplaceFile("./DefaultPicSigned.png", pic, len);
        // The pointer starts as null, so this is harmless when no picture was produced.
        free(pic);
    }
    BgArr[0].number = 1;
    BgArr[0].valid = 1;
    memset(BgArr[0].name, 0, sizeof BgArr[0].name);
    memcpy(BgArr[0].name, chosen, strlen(chosen));
}

/* ---- code page ---- */

namespace {

// Converts into out (limit bytes with the NUL); Persian digits when persian. Cut at the last
// whole character that leaves room for the NUL.
void convert(const char *text, char *out, int limit, bool persian) {
    // Each thread has its own work buffer. A limit passed in must not exceed its size, as the
    // converter may fill that many bytes.
    static thread_local char utf[CP_SCREEN_MAX + 1];
    memset(utf, 0, sizeof utf);
    OsCodeConvert("cp1256", "UTF-8", text, static_cast<int>(strlen(text)), utf, limit);
    utf[limit - 1] = 0;
    // A converter that filled the buffer may have cut a character: drop an incomplete tail.
    size_t n = strlen(utf);
    size_t keep = 0;
    for (size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(utf[i]);
        // The top bits of the lead byte give the character's length: 0xDB >> 5 is 6, so two bytes.
        // A byte that fits no pattern counts as one, so the scan still moves on.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (i + len > n) break;
        i += len;
        keep = i;
    }
    utf[keep] = 0;
    size_t o = 0;
    for (size_t i = 0; i < keep;) {
        unsigned char c = static_cast<unsigned char>(utf[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        const char *src = utf + i;
        if (persian && c >= '0' && c <= '9') {
            // Skips the ASCII digit at the front of the entry, so '5' is written as DB B5.
            src = reinterpret_cast<const char *>(NumMap[c - '0'] + 1);
            len = 2;
        }
        // Digits grow from one byte to two, so text that fitted before may not fit now. With a
        // limit of 10, five digits yield four, as the fifth would need a tenth byte.
        if (o + len > static_cast<size_t>(limit) - 1) break;
        memcpy(out + o, src, len);
        o += len;
        // For a replaced digit len is the output length, while the source moves on by one byte.
        i += (persian && c >= '0' && c <= '9') ? 1 : len;
    }
    out[o] = 0;
}

}  // namespace

// The output buffer must hold CP_SCREEN_MAX bytes. Null arguments return 255 and write nothing.
int Cp1256ToUtf8(const char *text, char *out) {
    if (!text || !out) return 255;
    bool persian = g_isIndianType.load() && _TerminalLanguage.load() == 0;
    convert(text, out, CP_SCREEN_MAX, persian);
    return 0;
}

// Returns one static buffer shared by all callers, so the text must be used or copied before the
// next call.
char *Cp1256ToUtf8_2(const char *text) {
    static char buf[CP_RECEIPT_MAX];
    if (!text) return nullptr;
    const uint8_t *cfg = reinterpret_cast<const uint8_t *>(_TermConfig);
    // Persian digits here also need configuration byte 693 to be 1; without a configuration the
    // digits stay ASCII.
    bool persian = cfg && cfg[693] == 1 && g_isIndianType.load() && _TerminalLanguage.load() == 0;
    convert(text, buf, CP_RECEIPT_MAX, persian);
    return buf;
}

/* ---- clears ---- */

void VqScrCls(void) {
    QelCanvas *root = QelRootCanvas();
    QelCanvasSetBackground(root, 0, bg_img, touch_terminal() ? color_bgTouch : color_bg);
    QelClearArea(root, 0, 0, Display_Size_Types.screenWidth, Display_Size_Types.screenHeight);
}

void VqScrClr(void) {
    VqTurnOffAllGifs();
    VqScrCls();
}

void VqScrClsByNavType(unsigned char kind) {
    // Kinds 0 and 1 clear just their own canvas on touch terminals. If that canvas is missing
    // nothing is cleared, whereas other kinds and non-touch terminals clear the root.
    if (touch_terminal() && kind < 2) {
        QelCanvas *c = _Canvas[kind];
        if (!c) return;
        QelCanvasSetBackground(c, 0, bg_img, color_bgTouch);
        QelClearArea(c, 0, 0, Display_Size_Types.screenWidth, Display_Size_Types.screenHeight);
        return;
    }
    VqScrCls();
}

void VqScrClrLine(unsigned char first, unsigned char last) {
    int model = fac().modelCode;
    int h = (model == 1 || model == 2) ? 50 : model == 4 ? 70 : 45;
    auto row = [h](int n) { return (n % 2 == 0 ? n / 2 : n / 2 + 1) * h; };
    int top = row(first), bottom = row(last);
    QelCanvas *c = touch_terminal() ? _Canvas[1] : QelRootCanvas();
    // Lines that round to the same row clear nothing: 1 and 2 both give 45.
    if (!c || bottom <= top) return;
    QelClearArea(c, 0, top, Display_Size_Types.screenWidth, bottom - top);
}

int VqScrGray(int value) { return value; }

// Off asks for brightness level 1, not 0.
void VqScrBackLight(unsigned char on) { VqScrBrightness(on ? 10 : 1); }

void VqScrGotoxy(unsigned char column, unsigned char row) {
    // Columns count on a grid of 128 across the screen: column 64 on a 320-wide screen gives 160.
    gl_x = column * Display_Size_Types.screenWidth / 128;
    gl_y = row * glBigFontSize;
}

QelColor CLcdGetBgColor(void) { return sg_reversal_flag ? color_fg : color_bg; }

// The two position arguments are ignored, and the result is 0 even when no image could be loaded.
int CLcdBgDrawImg(int, int, const char *name) {
    if (!name) return 0;
    if (bg_img) {
        QelImgFree(bg_img);
        // Reset before loading, so a failed load leaves no freed image behind and later clears use
        // the plain colour.
        bg_img = nullptr;
    }
    // A bare name such as "bg.png" becomes "/data/bg.png"; a name containing a slash is used as
    // given.
    std::string file = strchr(name, '/') ? std::string(name) : std::string("/data/") + name;
    bg_img = QelImgLoadFromFile(file.c_str());
    if (bg_img) QelCanvasSetBackground(QelRootCanvas(), 0, bg_img, color_bg);
    return 0;
}
