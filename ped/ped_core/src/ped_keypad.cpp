// The soft keypad and touch buttons (see ped_core/ped_keypad.h).
#include "ped_core/ped_keypad.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "ped_alg/ped_random.h"
#include "ped_core/ped_screen.h"
#include "ped_log.h"
#include "ped_screen_internal.h"
#include "syscore/termroot.h"

namespace {

// One button picture. The name is the file looked for in the icon folders; img stays null until
// load_keypad_img_from_file fills it, and the table owns it until free_keypad_img.
struct KeypadImage {
    char name[16];
    uint8_t visible;
    QelImg *img;
};

// Two sets of 14 pictures, indexed by set * 14 + picture: 0 to 9 are the digits, 10 to 13 the IMG_
// values.
KeypadImage g_images[PED_KEYPAD_IMAGES];
// The keypad type the pictures and colour were last loaded for. draw_soft_keypad reloads them when
// the property names another type.
std::atomic<int> g_current_type{-1};
// Background colour as alpha, red, green, blue from the high byte down.
std::atomic<uint32_t> g_color{0xFF202020u};
// The digit shown at each place. draw_soft_keypad takes both picture and key code from it, and
// PedKeypadDigitOrder hands it out.
int g_order[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0};

// IMG_SET2 is not a picture but the offset of the second set.
enum { IMG_CANCEL = 10, IMG_CLEAR = 11, IMG_ENTER = 12, IMG_EMPTY = 13, IMG_SET2 = 14 };

// The keypad and soft keyboard of the running PIN entry.
QelCanvas *g_pin_canvas = nullptr;
QelCanvas *g_pin_buttons[PED_KEYPAD_SLOTS];
QelCanvas *g_startup_button = nullptr;

// Set 1 with tail 10, for example, fills entry 24 with "1-cancel.png".
void init_names() {
    static const char *const kTail[14] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                          "cancel", "clear", "enter", "empty"};
    for (int set = 0; set < 2; set++)
        for (int i = 0; i < 14; i++) {
            KeypadImage &k = g_images[set * 14 + i];
            snprintf(k.name, sizeof k.name, "%d-%s.png", set, kTail[i]);
            k.visible = 1;
        }
}

// *out receives the mapped path even when nothing exists there, so the result must be checked
// before it is used.
bool mapped_exists(const std::string &platform, std::string *out = nullptr) {
    std::string m = term::map_path(platform);
    if (out) *out = m;
    return !m.empty() && access(m.c_str(), F_OK) == 0;
}

// Gives -1 when the property is unset, and 0 for text that does not start with a number.
int keypad_type() {
    char v[PROP_VALUE_MAX] = {0};
    property_get("persist.sys.ped.keypad.type", v, "-1");
    return atoi(v);
}

bool random_order_wanted() {
    char v[PROP_VALUE_MAX] = {0};
    property_get("persist.sys.keyboard.type", v, "");
    return v[0] == '1';
}

// A shuffle of the ten digits from the daemon's random source; false when the source fails
// (no keypad is then drawn: a predictable order must never be shown).
bool make_order(bool random) {
    int order[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
    if (random) {
        for (int i = 0; i < 10; i++) order[i] = i;
        // A Fisher-Yates shuffle: the last open position is swapped with one at or below it, then
        // closed. With n = 10 and r = 27, j is 7, so the digits at places 9 and 7 change places. j
        // may equal n - 1, which leaves a digit where it is.
        for (int n = 10; n >= 2; n--) {
            unsigned char b[4];
            if (OsGetRandom(b, 4) != 0) return false;
            uint32_t r = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
            int j = (int)(r % (uint32_t)n);
            int t = order[n - 1];
            order[n - 1] = order[j];
            order[j] = t;
        }
    }
    // g_order is replaced once the whole shuffle has succeeded, so a failing random source leaves
    // the previous order unchanged.
    memcpy(g_order, order, sizeof order);
    return true;
}

// BLANK is drawn as an empty button without a key code.
enum CellKind { DIGIT, CLEAR, ENTER, CANCEL, BLANK };
// x and y count from the corner of the keypad area, or from that of the screen when on_screen is
// set.
struct Cell {
    int x, y, w, h;
    CellKind kind;
    int place;       // digit place
    bool on_screen;  // placed on the screen, not in the area
};

// The rectangle is in screen pixels. random states that the layout allows shuffled digits; the
// keyboard property must ask for them as well. set2 chooses the second picture set.
struct Layout {
    int ax = 0, ay = 0, aw = 0, ah = 0;
    bool random = false;
    bool set2 = false;
    std::vector<Cell> cells;
};

// Twelve cells, 3 columns by 4 rows: places 0-8, CLEAR, place 9, ENTER.
void grid12(Layout &l, int w, int h, int dx, int dy, int ox, int oy) {
    for (int cell = 0; cell < 12; cell++) {
        int c = cell % 3, r = cell / 3;
        CellKind k = cell == 9 ? CLEAR : cell == 11 ? ENTER : DIGIT;
        // CLEAR and ENTER cells also get place 9 here, but place is read for DIGIT cells alone.
        int place = cell < 9 ? cell : 9;
        // Cell 10 is column 1, row 3: with steps of 160 by 82 and no offset it lands at 160, 246.
        l.cells.push_back({c * dx + ox, r * dy + oy, w, h, k, place, false});
    }
}

// Fills l for the model, keypad type and screen size. The coordinates are fixed pixels, so a
// screen of another size gives false and nothing is drawn.
bool layout_for(int type, int sw, int shh, int mode, Layout &l) {
    if (PedIsModel("W225")) {
        if (sw == 480 && shh == 800) {
            if (type == 2) {
                // The layout for type 2 does not allow shuffling, so its digits keep the order 1
                // to 9 and 0 whatever the keyboard property says.
                l = {0, 472, 480, 328, false, false, {}};
                grid12(l, 160, 82, 160, 82, 0, 0);
            } else if (type == 3) {
                l = {0, 420, 480, 380, true, false, {}};
                // Place 5, for example, lies at 2 * 150 + 15 = 315 and 1 * 90 + 10 = 100. This
                // layout holds digits alone, without CLEAR or ENTER cells.
                for (int p = 0; p < 9; p++) l.cells.push_back({(p % 3) * 150 + 15, (p / 3) * 90 + 10, 150, 90, DIGIT, p, false});
                l.cells.push_back({165, 280, 150, 90, DIGIT, 9, false});
            } else {
                l = {0, 510, 480, 290, true, false, {}};
                grid12(l, 148, 60, 157, 70, 9, 10);
            }
            return true;
        }
        if (sw == 800 && shh == 480) {
            l = {0, 330, 800, 150, type != 2, true, {}};
            for (int r = 0; r < 2; r++)
                for (int c = 0; c < 6; c++) {
                    // Two rows of six cells: the first five of a row are digits, the sixth is
                    // CLEAR above and ENTER below. Row 1, column 2 is place 1 * 5 + 2 = 7.
                    CellKind k = c == 5 ? (r == 0 ? CLEAR : ENTER) : DIGIT;
                    l.cells.push_back({c * 133 + 12, r * 70 + 10, 121, 60, k, r * 5 + c, false});
                }
            return true;
        }
        return false;
    }
    if (PedIsModel("RK71")) {
        if (sw != 320 || shh != 240) return false;
        l = {0, 52, 320, 188, true, false, {}};
        grid12(l, 106, 46, 107, 47, 1, 1);
        // The area starts at y = 52, so this 52-pixel button fits exactly above it, in the right
        // corner of the screen.
        l.cells.push_back({sw - 35, 0, 35, 52, CANCEL, 0, true});
        return true;
    }
    if (PedIsModel("R34") || PedIsModel("KN42")) {
        if (sw != 480 || shh != 272) return false;
        bool mode1_only = type == 1 || type == 4 || type == 5 || type == 6 || type == 7 || type == 8;
        // Mode 0 draws straight on the caller's canvas and is not offered for these types.
        if (mode == 0 && mode1_only) return false;
        if (type == 1) {
            l = {0, 104, 480, 168, true, false, {}};
            // Places run down the columns here: place 5 is column 1, row 2, at 121, 113. The
            // fourth column takes the tenth digit, CLEAR and ENTER.
            for (int p = 0; p < 9; p++) l.cells.push_back({(p / 3) * 120 + 1, (p % 3) * 56 + 1, 119, 55, DIGIT, p, false});
            l.cells.push_back({3 * 120 + 1, 1, 119, 55, DIGIT, 9, false});
            l.cells.push_back({3 * 120 + 1, 56 + 1, 119, 55, CLEAR, 0, false});
            l.cells.push_back({3 * 120 + 1, 2 * 56 + 1, 119, 55, ENTER, 0, false});
            l.cells.push_back({sw - 33, 5, 28, 28, CANCEL, 0, true});
        } else if (type == 4) {
            l = {240, 0, 240, 272, true, false, {}};
            for (int cell = 0; cell < 12; cell++) {
                // The tenth digit stands between two blanks. The four rows of 55 end at y = 220,
                // where the 52-pixel function row begins and fills the area to 272.
                CellKind k = (cell == 9 || cell == 11) ? BLANK : DIGIT;
                l.cells.push_back({(cell % 3) * 80 + 1, (cell / 3) * 55 + 1, 79, 54, k, cell < 9 ? cell : 9, false});
            }
            const CellKind bottom[3] = {CANCEL, CLEAR, ENTER};
            for (int c = 0; c < 3; c++) l.cells.push_back({c * 80, 272 - 52, 80, 52, bottom[c], 0, false});
        } else if (type == 6 || type == 7) {
            l = {236, 0, 244, 272, true, false, {}};
            for (int cell = 0; cell < 12; cell++) {
                CellKind k = cell == 9 ? CANCEL : cell == 11 ? CLEAR : DIGIT;
                l.cells.push_back({(cell % 3) * 81 + 1, (cell / 3) * 52 + 1, 80, 51, k, cell < 9 ? cell : 9, false});
            }
            // The four rows above end at 4 * 52 = 208, and ENTER takes 61 pixels from y = 210.
            l.cells.push_back({1, 272 - 62, 242, 61, ENTER, 0, false});
        } else if (type == 8) {
            l = {0, 136, 480, 136, true, false, {}};
            for (int cell = 0; cell < 12; cell++) {
                CellKind k = cell == 9 ? CANCEL : cell == 11 ? CLEAR : DIGIT;
                l.cells.push_back({(cell % 3) * 120 + 1, (cell / 3) * 34 + 1, 119, 33, k, cell < 9 ? cell : 9, false});
            }
            l.cells.push_back({sw - 119, 1, 135, 135, ENTER, 0, false});
        } else {
            // Type 5 puts the keypad on the left half of the screen; the remaining types put it on
            // the right, at 480 - 240 = 240.
            l = {type == 5 ? 0 : sw - 240, 0, 240, 272, true, false, {}};
            for (int p = 0; p < 9; p++) l.cells.push_back({(p % 3) * 80, (p / 3) * 55, 79, 54, DIGIT, p, false});
            l.cells.push_back({80, 165, 79, 54, DIGIT, 9, false});
            // CANCEL and ENTER are 107 high and so span the last two rows, from 165 to 272, with
            // the tenth digit and CLEAR stacked between them.
            l.cells.push_back({0, 165, 79, 107, CANCEL, 0, false});
            l.cells.push_back({160, 165, 79, 107, ENTER, 0, false});
            l.cells.push_back({80, 220, 79, 52, CLEAR, 0, false});
        }
        return true;
    }
    return false;
}

void log_refusal(int type) {
    const char *what = type == 1 ? "VESKA" : type == 4 ? "TRELUN" : type == 5 ? "ZUNITALY" : (type == 6 || type == 7) ? "DOVRA" : "BRAZIL";
    PedLog("GPED NOT SUPPORT PED_KEYPAD_%s_TYPE", what);
}

}  // namespace

extern "C" {

// True when there is no hardware keyboard and the touchscreen property does not start with "00".
// With both properties unset the answer is 0.
int s_IsTouchOnlyDevice(void) {
    char kb[PROP_VALUE_MAX] = {0}, ts[PROP_VALUE_MAX] = {0};
    property_get("ro.fac.keybroad", kb, "0");
    property_get("ro.fac.touchscreen", ts, "00");
    return kb[0] == '0' && strncmp(ts, "00", 2) != 0 ? 1 : 0;
}

// A hardware keyboard is tested first, so it gives 3 on whatever model; the models then give 1 or
// 2, and the rest 0.
int s_GetKeyboardKind(void) {
    char kb[PROP_VALUE_MAX] = {0};
    property_get("ro.fac.keybroad", kb, "0");
    if (strcmp(kb, "1") == 0) return 3;
    if (PedIsModel("R34") || PedIsModel("KN42") || PedIsModel("RK71")) return 1;
    if (PedIsModel("W225")) return 2;
    return 0;
}

// The buffer must hold the longest of these paths and its terminator, since no size is passed.
// Returns -1003 for a null buffer and -1015 on a device that is not touch-only.
int s_GetKeypadIconDir(char *buffer, int custom) {
    if (!buffer) return -1003;
    buffer[0] = 0;
    if (!s_IsTouchOnlyDevice()) return -1015;
    // Without a custom folder this falls through to the factory folder and still returns 0.
    if (custom == 1 && mapped_exists(PED_KEYPAD_CUSTOM_DIR)) {
        strcpy(buffer, PED_KEYPAD_CUSTOM_DIR);
        PedLog("INFO: Use the usr keypad icon!");
        return 0;
    }
    int type = keypad_type(), w = 0, h = 0;
    ScrGetLcdSize(&w, &h);
    // Stays empty for a model not listed below, so the caller gets 0 with an empty path.
    const char *dir = "";
    if (PedIsModel("W225")) {
        if (type == 3 && w == 480) dir = "/usr/share/tm/w225/keypad_np";
        else if (type == 2 && w == 480) dir = "/usr/share/tm/w225/ada/keypad_num";
        else dir = "/usr/share/tm/w225/normal/keypad_num";
    } else if (PedIsModel("RK71")) {
        dir = "/usr/share/tm/rk71/keypad_num/ped";
    } else if (PedIsModel("R34") || PedIsModel("KN42")) {
        dir = type == 1 ? "/usr/share/tm/r34/keypad_ped/type1"
              : type == 4 ? "/usr/share/tm/r34/keypad_ped/type2"
              : type == 6 ? "/usr/share/tm/r34/keypad_ped/type3"
              : type == 7 ? "/usr/share/tm/r34/keypad_ped/type4"
              : type == 8 ? "/usr/share/tm/r34/keypad_ped/type5"
                          : "/usr/share/tm/r34/keypad_ped/type0";
    }
    strcpy(buffer, dir);
    return 0;
}

// Looks up each picture on its own, first in the custom folder and then in the factory one, so a
// partial custom set is completed from the factory pictures.
int load_keypad_img_from_file(void) {
    if (!g_images[0].name[0]) init_names();
    char custom[128] = {0}, factory[128] = {0};
    int ret = s_GetKeypadIconDir(factory, 0);
    if (ret != 0) return ret;
    // Asking for the custom folder yields the factory path when there is none; clearing it then
    // avoids searching the same folder twice.
    if (s_GetKeypadIconDir(custom, 1) != 0 || strcmp(custom, factory) == 0) custom[0] = 0;
    for (int i = 0; i < PED_KEYPAD_IMAGES; i++) {
        std::string file;
        for (const char *dir : {custom, factory}) {
            if (!dir[0]) continue;
            std::string m;
            if (mapped_exists(std::string(dir) + "/" + g_images[i].name, &m)) {
                file = m;
                break;
            }
        }
        // A picture found in neither folder is no error; its entry keeps what it had.
        if (file.empty()) continue;
        QelImg *img = QelImgLoadFromFile(file.c_str());
        if (!img) {
            PedLog("ERR:load_keypad_img_from_file [QelImgLoadFromFile] img Idx = [%d] ERR !", i);
            return -3821;
        }
        // The old picture is freed after the new one has loaded, so a failed load does not leave
        // the entry empty.
        if (g_images[i].img) QelImgFree(g_images[i].img);
        g_images[i].img = img;
    }
    return 0;
}

// Frees the pictures in either case; with remove set to 1 it also deletes the custom icon folder.
// 0 means that the folder was deleted, so the -1 of a plain free is no failure.
int free_keypad_img(int remove) {
    for (KeypadImage &k : g_images) {
        if (k.img) QelImgFree(k.img);
        k.img = nullptr;
    }
    std::string m;
    if (remove == 1 && mapped_exists(PED_KEYPAD_CUSTOM_DIR, &m)) {
        std::error_code ec;
        std::filesystem::remove_all(m, ec);
        return ec ? -1 : 0;
    }
    return -1;
}

// Leaves *color unchanged on an unlisted model without the property, which is why callers pass in
// the current g_color.
void KeypadColorBgInit(uint32_t *color) {
    char v[PROP_VALUE_MAX] = {0};
    if (property_get("persist.sys.ped.keypad.color", v, "") > 0 && v[0]) {
        PedLog("INFO:KeypadColorBgInit ColorBgRegValue = %s", v);
        unsigned long rgba = strtoul(v, nullptr, 16);
        // The property is read as eight hex digits RRGGBBAA and turned into AARRGGBB: "112233FF"
        // becomes 0xFF112233. Shorter text shifts the channels, since the last two digits are
        // taken as alpha.
        uint32_t r = (rgba >> 24) & 0xFF, g = (rgba >> 16) & 0xFF, b = (rgba >> 8) & 0xFF, a = rgba & 0xFF;
        *color = a << 24 | r << 16 | g << 8 | b;
        return;
    }
    int type = keypad_type(), w = 0;
    ScrGetLcdSize(&w, nullptr);
    uint32_t rgb;
    if (PedIsModel("W225")) rgb = (type == 3 && w == 480) ? 0xFFFFFF : 0x202020;
    else if (PedIsModel("RK71")) rgb = 0x8E9CB7;
    else if (PedIsModel("R34") || PedIsModel("KN42"))
        rgb = type == 1 ? 0xCCCCCC : type == 4 ? 0x4597D6 : (type == 6 || type == 7) ? 0x252750 : type == 8 ? 0xDCDCDC : 0x45607D;
    else return;
    *color = 0xFF000000u | rgb;
}

void PedKeypadDigitOrder(int order[10]) { memcpy(order, g_order, sizeof g_order); }

// In mode 1 the keypad gets a new child canvas, which is returned and which the caller must
// destroy; otherwise it is drawn on the given canvas and that one is returned. The buttons go into
// the caller's array for destroy_soft_keypad.
QelCanvas *draw_soft_keypad(QelCanvas *canvas, QelCanvas *buttons[PED_KEYPAD_SLOTS], int mode) {
    if (!canvas || !buttons) return nullptr;
    int type = keypad_type();
    bool known = PedIsModel("W225") || PedIsModel("RK71") || PedIsModel("R34") || PedIsModel("KN42");
    if (!known) {
        PedLog("ERR: draw_soft_keypad error, mach = %s", PedScrModel());
        return nullptr;
    }
    bool r34 = PedIsModel("R34") || PedIsModel("KN42");
    // layout_for refuses the same types, but testing here logs the reason before any picture is
    // loaded.
    if (mode == 0 && r34 && (type == 1 || type == 4 || type == 5 || type == 6 || type == 7 || type == 8)) {
        log_refusal(type);
        return nullptr;
    }
    if (type != g_current_type.load()) {
        free_keypad_img(0);
        int ret = load_keypad_img_from_file();
        if (ret != 0) {
            PedLog("ERR:draw_soft_keypad[load_keypad_img_from_file] ERR! ret = %d", ret);
            return nullptr;
        }
        uint32_t c = g_color.load();
        KeypadColorBgInit(&c);
        g_color.store(c);
        // Stored after a successful load, so a failed one is tried again at the next call.
        g_current_type.store(type);
    }
    if (PedIsModel("W225")) PedLog("INFO:W225 ped keypad type is %02x", type);
    else if (r34) PedLog("INFO:R34 ped keypad type is %02x", type);
    int sw = 0, sh = 0;
    ScrGetLcdSize(&sw, &sh);
    Layout l;
    if (!layout_for(type, sw, sh, mode, l)) return nullptr;
    // The order is settled before any canvas or button is created, so a failure here has nothing
    // to undo.
    if (!make_order(l.random && random_order_wanted())) {
        PedLog("ERR: draw_soft_keypad [OsGetRandom] failed");
        return nullptr;
    }
    uint32_t color = g_color.load();
    QelCanvas *area = canvas;
    int ox = 0, oy = 0;
    if (mode == 1) {
        area = QelCreateCanvas(canvas, l.ax, l.ay, l.aw, l.ah);
        if (!area) return nullptr;
        QelCanvasSetBackground(area, 0, nullptr, color);
    } else {
        QelCanvasDrawRect(canvas, l.ax, l.ay, l.aw, l.ah, color, 0, 1);
        // Without a child canvas the cell positions must be moved by the corner of the area.
        ox = l.ax, oy = l.ay;
    }
    // Unused slots must be null, because destroy_soft_keypad goes through the whole array.
    for (int i = 0; i < PED_KEYPAD_SLOTS; i++) buttons[i] = nullptr;
    char mask[PROP_VALUE_MAX] = {0};
    property_get("persist.sys.ped.keypad.mask", mask, "");
    int slot = 0;
    int set = l.set2 ? IMG_SET2 : 0;
    for (const Cell &c : l.cells) {
        if (slot >= PED_KEYPAD_SLOTS) break;
        int img = IMG_EMPTY, key = 0;
        switch (c.kind) {
            case DIGIT: {
                int d = g_order[c.place];
                img = d;
                // Digits 1 to 9 give key codes 2 to 10, and 0 gives 11. The code follows the digit
                // drawn, not its place, so shuffling does not change what a button means.
                key = d == 0 ? 11 : d + 1;
                break;
            }
            case CLEAR: img = IMG_CLEAR, key = PED_KEY_CLEAR; break;
            case ENTER: img = IMG_ENTER, key = PED_KEY_ENTER; break;
            case CANCEL: img = IMG_CANCEL, key = PED_KEY_CANCEL; break;
            case BLANK: img = IMG_EMPTY, key = 0; break;
        }
        QelCanvas *parent = c.on_screen ? canvas : area;
        // On-screen cells hang on the caller's canvas, since they lie outside the keypad area and
        // would not fit in its child canvas.
        int bx = c.on_screen ? c.x : c.x + ox, by = c.on_screen ? c.y : c.y + oy;
        QelCanvas *b = QelCreateButton(parent, bx, by, c.w, c.h);
        // A button that cannot be created is left out without using a slot, so the array has no
        // gaps.
        if (!b) continue;
        QelButtonStat st{};
        // For the second set, digit 3 uses entry 14 + 3 = 17. Both button states get this picture.
        st.image = g_images[set + img].img;
        QelButtonSetStat(b, 0, &st);
        QelButtonSetStat(b, 1, &st);
        if (key) QelButtonSetKey(b, key);
        bool visible = g_images[set + img].visible != 0;
        // The masked cancel button is hidden but still created and stored, so it is destroyed with
        // the others.
        if (c.kind == CANCEL && c.on_screen && PedIsModel("RK71") && strncmp(mask, "cancel", 6) == 0) visible = false;
        QelShowWindow(b, visible ? 1 : 0, 0);
        buttons[slot++] = b;
    }
    if (mode == 1) QelShowWindow(area, 1, 0);
    KbFlush();
    ped_screen_internal::SetButtonDownAction("BEEP");
    return area;
}

// Pass destroyCanvas as 1 for a keypad drawn in mode 1; in mode 0 the canvas is the caller's own
// and is just hidden. The buttons go before the canvas they stand on, and cleared slots make a
// repeated call skip them.
void destroy_soft_keypad(QelCanvas *canvas, QelCanvas *buttons[PED_KEYPAD_SLOTS], int destroyCanvas) {
    if (canvas) QelShowWindow(canvas, 0, 0);
    for (int i = 0; buttons && i < PED_KEYPAD_SLOTS; i++) {
        if (!buttons[i]) continue;
        QelShowWindow(buttons[i], 0, 0);
        QelDestroyWindow(buttons[i]);
        buttons[i] = nullptr;
    }
    if (destroyCanvas == 1 && canvas) QelDestroyWindow(canvas);
    ped_screen_internal::SetButtonDownAction("");
}

// On a device or keyboard kind that needs no such button this returns 0 and leaves *image and
// *button alone, so callers should set both to null beforehand.
int draw_key_left_corner(QelImg **image, QelCanvas **button, int key) {
    int ret = 0;
    if (s_IsTouchOnlyDevice() && s_GetKeyboardKind() == 1 && PedScrCanvas()) {
        const char *file = key == PED_KEY_ENTER ? "/usr/share/tm/key-enter.png"
                           : key == PED_KEY_CANCEL ? "/usr/share/tm/key-cancel.png"
                                                   : nullptr;
        int w = 0, h = 0;
        ScrGetLcdSize(&w, &h);
        // Sizes double when both sides reach 480: a 320 by 240 screen gets a 40-pixel button at y
        // = 200, a 480 by 800 one an 80-pixel button at y = 720.
        int s = (w >= 480 && h >= 480) ? 2 : 1;
        QelImg *img = nullptr;
        if (file) {
            std::string m = term::map_path(file);
            img = m.empty() ? nullptr : QelImgLoadFromFile(m.c_str());
        }
        QelCanvas *b = QelCreateButton(PedScrCanvas(), 0, h - 40 * s, 40 * s, 40 * s);
        if (!b) {
            // Without a button nobody would receive the picture, so it is freed here.
            if (img) QelImgFree(img);
            ret = -1;
        } else {
            QelButtonStat normal{};
            normal.bg = 0xA0AFAFAFu;
            normal.image = img;
            normal.image_x = normal.image_y = 4 * s;
            QelButtonStat pressed = normal;
            pressed.bg = 0xFF2F2F2Fu;
            QelButtonSetStat(b, 0, &normal);
            QelButtonSetStat(b, 1, &pressed);
            QelButtonSetKey(b, key);
            QelShowWindow(b, 1, 0);
            // From here the caller owns both and gives them back through s_FreeTouchKeyButton. The
            // picture may be null if its file did not load.
            if (image) *image = img;
            if (button) *button = b;
        }
    }
    KbFlush();
    ped_screen_internal::SetButtonDownAction("BEEP");
    return ret;
}

// The button is destroyed before the picture it shows. Both pointers are cleared, so a second call
// does nothing.
void s_FreeTouchKeyButton(QelImg **image, QelCanvas **button) {
    if (button && *button) {
        QelDestroyWindow(*button);
        *button = nullptr;
    }
    if (image && *image) {
        QelImgFree(*image);
        *image = nullptr;
    }
}

// Puts a button without a picture over the middle of the screen that sends PED_KEY_CLEAR. On 320
// by 240 it starts at 80, 60 and measures 160 by 120. The result is 0 even when no button was
// made.
int s_CreateStartupKeyButton(void) {
    if (s_GetKeyboardKind() != 1 || !PedScrCanvas()) return 0;
    int w = 0, h = 0;
    ScrGetLcdSize(&w, &h);
    QelCanvas *b = QelCreateButton(PedScrCanvas(), w / 4, h / 4, w / 2, h / 2);
    if (!b) return 0;
    QelButtonStat st{};
    QelButtonSetStat(b, 0, &st);
    QelButtonSetStat(b, 1, &st);
    QelButtonSetKey(b, PED_KEY_CLEAR);
    QelShowWindow(b, 1, 0);
    // One handle is kept, so s_FreeStartupKeyButton must run before another button is created.
    g_startup_button = b;
    return 0;
}

void s_FreeStartupKeyButton(void) {
    if (g_startup_button) QelDestroyWindow(g_startup_button);
    g_startup_button = nullptr;
}

}  // extern "C"

namespace ped_screen_internal {

int IsTouchPinInput() {
    // && binds before ||, so the KN31 exception applies to the keypad test alone; the touch test
    // still counts on that model.
    return (s_IsPedKeypadExist() && !PedIsModel("KN31")) || s_IsPedTouchExist() ? 1 : 0;
}

// The colour is set even if loading fails, but the type is recorded on success alone, so that
// draw_soft_keypad can try again.
int KeypadInitForScreen() {
    int ret = load_keypad_img_from_file();
    uint32_t c = g_color.load();
    KeypadColorBgInit(&c);
    g_color.store(c);
    if (ret == 0) g_current_type.store(keypad_type());
    return ret;
}

void KeypadExit() {
    // The argument 1 also deletes the custom icon folder, so custom pictures do not outlast this
    // call.
    free_keypad_img(1);
    g_current_type.store(-1);
}

// Shows the system soft keyboard or the drawn keypad for a PIN entry. Returns 0 with nothing shown
// on a device that is not touch-only; PinKeypadEnd must follow with the same softKeyboard value.
int PinKeypadBegin(bool softKeyboard) {
    if (!s_IsTouchOnlyDevice()) return 0;
    if (softKeyboard) {
        QelShowSoftKeyboard(2, 1);
        SetButtonDownAction("BEEP");
        return 0;
    }
    if (!g_images[0].name[0]) init_names();
    bool any = false;
    for (const KeypadImage &k : g_images) any = any || k.img;
    // Loads just when no picture is present; a changed keypad type is dealt with in
    // draw_soft_keypad.
    if (!any) {
        int ret = load_keypad_img_from_file();
        if (ret != 0) {
            PedLog("ERR: load_keypad_img_from_file iRet = %d", ret);
            return ret;
        }
    }
    uint32_t c = g_color.load();
    KeypadColorBgInit(&c);
    g_color.store(c);
    // Mode 1 gives the keypad its own canvas, so ending the PIN entry can remove it without
    // touching the screen canvas.
    g_pin_canvas = draw_soft_keypad(PedScrCanvas(), g_pin_buttons, 1);
    if (!g_pin_canvas) {
        PedLog("ERR: iGetPin [draw_soft_keypad] error");
        return -1003;
    }
    return 0;
}

void PinKeypadEnd(bool softKeyboard) {
    if (!s_IsTouchOnlyDevice()) return;
    if (softKeyboard) {
        QelShowSoftKeyboard(2, 0);
        return;
    }
    // The last argument is 1 because PinKeypadBegin drew in mode 1. If drawing failed,
    // g_pin_canvas is null and there is nothing to remove.
    if (g_pin_canvas) destroy_soft_keypad(g_pin_canvas, g_pin_buttons, 1);
    g_pin_canvas = nullptr;
}

}  // namespace ped_screen_internal
