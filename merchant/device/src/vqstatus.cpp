// The status bar.
#include "mdevice/vqstatus.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "core/termconfig.h"
#include "core/termshared.h"
#include "korva.h"
#include "mcore/calendar.h"
#include "mdevice/vqgprs.h"
#include "mdevice/vqmodem.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqwireless.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtime.h"

// Draws the status bar: date and time, language, and icons for connection, battery, card and
// paging. Icons reach the screen in two ways, by numbered slot or drawn at an x position on the
// bar's canvas, and the terminal model usually decides which. Both ways record the file shown
// under one mutex, so other threads can ask what is on the bar. UpdateStatusbar and DispIccIcon
// are endless loops that each need a thread, while their single-pass versions do the work. Within
// a pass the date comes before the icons, because its language label clears the bar to the right
// edge.
#define I ICON_DIR
#define J ICON_DIR_480
const char PHONE_ICON_PATH[3][65] = {I "modem-none.png", I "modem-none-blue.png", I "modem-blue.png"};
const char PHONE_ICON_PATH_480[3][65] = {J "modem-none.png", J "modem-none-blue.png", J "modem-blue.png"};
// Entries 0 to 5 are rising signal levels; entry 6 stands apart for a missing SIM.
const char SIGNAL_ICON_PATH[7][65] = {I "mobile0.png",  I "mobile20.png", I "mobile40.png",     I "mobile60.png",
                                      I "mobile80.png", I "mobile100.png", I "mobile_NoSim.png"};
const char SIGNAL_ICON_PATH_480[7][65] = {J "mobile0.png",  J "mobile20.png",  J "mobile40.png",    J "mobile60.png",
                                          J "mobile80.png", J "mobile100.png", J "mobile_NoSim.png"};
const char Wifi_ICON_PATH[4][65] = {I "wifiDeactive.png", I "wifi33percent.png", I "wifi66percent.png",
                                    I "wifi-active.png"};
const char Wifi_ICON_PATH_480[4][65] = {J "wifiDeactive.png", J "wifi33percent.png", J "wifi66percent.png",
                                        J "wifi-active.png"};
// Indexed by the battery code, so the order must not change; codes 8 and 9 both use the last
// entry.
const char BATTERY_ICON_PATH[9][65] = {I "battery15.png",  I "battery25.png",      I "battery50.png",
                                       I "battery75.png",  I "battery100.png",     I "batteryc.png",
                                       I "batterycFull.png", I "batteryn.png",     I "directChargeNoBattery.png"};
const char BATTERY_ICON_PATH_480[9][65] = {J "battery15.png",  J "battery25.png",      J "battery50.png",
                                           J "battery75.png",  J "battery100.png",     J "batteryc.png",
                                           J "batterycFull.png", J "batteryn.png",     J "directChargeNoBattery.png"};
// The x of each icon position on a 320-pixel screen. DispIcon picks among the three tables by
// screen width, so one position number means the same icon on each.
const int ICON_POSITION[14] = {10, 10, 34, 63, 90, 212, 236, 274, 297, 322, 10, 49, 88, 127};
// Positions 1, 2 and 9 share x = 5, so phone, empty mobile and Wi-Fi icons replace one another.
const int ICON_POSITION_480[14] = {10, 5, 5, 63, 90, 212, 39, 274, 297, 5, 322, 49, 88, 127};
const int ICON_POSITION_240[14] = {10, 10, 10, 63, 90, 212, 34, 274, 297, 322, 10, 49, 88, 127};

// Kind of the connection icon shown last: 1 phone, 2 mobile, 9 Wi-Fi, or 0 before the first.
std::atomic<int32_t> lastConnIcon{0};
std::atomic<uint8_t> icon_Up_Down_Mode{0};
QelColor color_sb = 0xFF555555u;
QelColor color_lightblue = 0xFFA7DCFAu;
QelColor color_black = 0xFF000000u;

namespace {

// Guards g_slots and g_drawn only, not the drawing itself.
std::mutex g_shown_mutex;
std::string g_slots[8];
std::string g_drawn[14];

// Without facility data the model is 0, with no touch and no Wi-Fi.
int model() { return _terminal_Facility ? _terminal_Facility->modelCode : 0; }
bool touch() { return _terminal_Facility && _terminal_Facility->touch; }
bool has_wifi() { return _terminal_Facility && _terminal_Facility->wifi; }
// The status bar runs on its own thread: it reads only the shared bytes of the configuration.
uint8_t cfg(int offset) { return TermConfig_SharedByte(static_cast<size_t>(offset)); }
uint8_t conn_type() { return cfg(584); }

// n must be 0 to 7 and is not checked here. A null file clears the slot and is recorded as an
// empty string.
void slot(int n, const char *file) {
    QelSetStatusbarIcon(n, file);
    std::lock_guard<std::mutex> lock(g_shown_mutex);
    g_slots[n] = file ? file : "";
}

QelCanvas *bar() { return QelStatusbarCanvas(); }
int bar_width() { return bar() ? bar()->width : Display_Size_Types.screenWidth; }
int bar_height() { return Display_Size_Types.statusBarHeight; }

void switch_conn(int kind) {
    // Wipes the old icon only when the kind changes, so a repeated refresh of the same kind needs
    // no extra clearing.
    if (lastConnIcon.load() != kind) VqScrHideAllConnIcon();
    lastConnIcon = kind;
}

// Type 5 shows mobile. Type 7 is dual: 0 means mobile is in use, and at -1, not yet known, byte
// 406 decides, with 5 for mobile.
bool mobile_shown() {
    int t = conn_type();
    int dual = IsWifiConnectedInDual.load();
    return t == 5 || (t == 7 && dual == 0) || (t == 7 && dual == -1 && cfg(406) == 5);
}
bool mobile_model() { int m = model(); return m == 1 || m == 2 || m == 4 || m == 5; }

// 1 Wi-Fi shown, 2 shown as "not yet known" (dual wireless), 0 not shown.
int wifi_shown() {
    int t = conn_type();
    int dual = IsWifiConnectedInDual.load();
    if (t == 6 || (t == 7 && dual == 1)) return 1;
    if (t == 7 && dual == -1 && cfg(406) == 6) return 2;
    return 0;
}

// Text in light blue (or colour) at x, vertically centred; cleared behind it when asked.
void status_text(int x, int y, int size, QelColor colour, const char *cp1256) {
    char utf[CP_SCREEN_MAX];
    memset(utf, 0, sizeof utf);
    Cp1256ToUtf8(cp1256, utf);
    // The canvas gets text already in visual order, so right-to-left text is reordered first. The
    // result is heap memory that must be freed here.
    char *vis = QelBidiStrdup(utf);
    QelCanvasDrawText(bar(), x, y, size, sg_font, 0, colour, vis ? vis : "");
    free(vis);
}

}  // namespace

const char *StatusbarSlotFile(int n) {
    // A copy per thread keeps the returned pointer valid after the lock is released, until the
    // same thread calls again. Out-of-range numbers give an empty string.
    static thread_local std::string copy;
    std::lock_guard<std::mutex> lock(g_shown_mutex);
    copy = n >= 0 && n < 8 ? g_slots[n] : "";
    return copy.c_str();
}

const char *StatusbarDrawnIcon(int position) {
    // Same lifetime as in StatusbarSlotFile: the next call on this thread replaces the text.
    static thread_local std::string copy;
    std::lock_guard<std::mutex> lock(g_shown_mutex);
    copy = position >= 0 && position < 14 ? g_drawn[position] : "";
    return copy.c_str();
}

void VqClrStatusIcons(void) {
    // Must finish before the lock below is taken: slot locks the same mutex, which is not
    // recursive, and would deadlock.
    for (int n = 0; n < 8; ++n) slot(n, nullptr);
    std::lock_guard<std::mutex> lock(g_shown_mutex);
    // Only forgets the records; pixels drawn on the canvas stay.
    for (auto &d : g_drawn) d.clear();
}

void DispIcon(const char *file, int position) {
    if (!file || position < 0 || position > 13) return;
    QelImg *img = QelImgLoadFromFile(file);
    // An image that cannot be loaded leaves both the bar and the record as they were.
    if (!img) return;
    int w = Display_Size_Types.screenWidth;
    // Any width other than 320 or 480 uses the 240 table.
    const int *table = w == 320 ? ICON_POSITION : w == 480 ? ICON_POSITION_480 : ICON_POSITION_240;
    int x = table[position];
    // Centres the icon: a bar of 24 and an image of 16 give y = 4.
    int y = (bar_height() - img->height) / 2;
    QelCanvasDrawRect(bar(), x, y, img->width, img->height, color_sb, 0, 1);
    // Clears what was there, so an older icon cannot show through transparent parts of the new
    // one.
    QelClearArea(bar(), x, y, img->width, img->height);
    QelCanvasDrawImg(bar(), x, y, img->width, img->height, 0, img);
    QelImgFree(img);
    std::lock_guard<std::mutex> lock(g_shown_mutex);
    g_drawn[position] = file;
}

namespace {
std::atomic<bool> g_card_shown{false};
}  // namespace

// While a card is in, the blue icon is redrawn on each call. The exchange makes the plain icon
// appear once, on the first call after removal, and not at all if no card was seen.
void DispIccIconOnce(void) {
    bool large = model() == 4;
    if (OsIccDetect(0) == 0) {
        DispIcon(large ? ICON_DIR_480 "card-blue.png" : ICON_DIR "card-blue.png", 4);
        g_card_shown = true;
    } else if (g_card_shown.exchange(false)) {
        DispIcon(large ? ICON_DIR_480 "card.png" : ICON_DIR "card.png", 4);
    }
}

// Never returns, so it needs its own thread; a card change shows within about half a second.
void DispIccIcon(void) {
    for (;;) {
        DispIccIconOnce();
        VqDelayMs(500);
    }
}

void VqScrHideAllConnIcon(void) {
    if (model() != 4) return;
    // Clears x 5 up to 39, the span left of the battery icon in ICON_POSITION_480; other models do
    // not use this area.
    QelClearArea(bar(), 5, 0, 39 - 5, bar_height());
}

// Shows the inactive form of an icon. The connection kinds 1, 2 and 9 first check that their link
// is the configured one, so they do not overwrite another link's icon.
void ScrShowEmptyIcon(unsigned char kind) {
    bool r67 = model() == 4;
    switch (kind) {
        case 1: {
            int t = conn_type();
            // Wireless types have no phone line; the same place belongs to their own icon.
            if (t == 5 || t == 6 || t == 7) return;
            if (r67) DispIcon(PHONE_ICON_PATH_480[0], 1);
            else if (model() != 1 && model() != 2) slot(0, PHONE_ICON_PATH[0]);
            return;
        }
        case 2:
            if (!mobile_model() || !mobile_shown()) return;
            if (r67) DispIcon(SIGNAL_ICON_PATH_480[0], 2);
            else slot(0, SIGNAL_ICON_PATH[0]);
            return;
        case 3: slot(3, ICON_DIR "printer.png"); return;
        case 4: slot(3, ICON_DIR "card.png"); return;
        case 5: slot(3, ICON_DIR "lock.png"); return;
        case 6:
            // strcmp gives non-zero for a difference, so the slot is set only when the type
            // matches none of the four names.
            if (strcmp(sg_szTermType, "v480") && strcmp(sg_szTermType, "V480") && strcmp(sg_szTermType, "v330") &&
                strcmp(sg_szTermType, "V330"))
                slot(1, BATTERY_ICON_PATH[0]);
            return;
        case 7:
            if (!touch()) slot(7, ICON_DIR "last.png");
            return;
        case 8:
            if (!touch()) slot(6, ICON_DIR "next.png");
            return;
        case 9:
            if (!has_wifi() || !wifi_shown()) return;
            if (r67) DispIcon(Wifi_ICON_PATH_480[0], 9);
            else slot(0, Wifi_ICON_PATH[0]);
            return;
        default: return;
    }
}

void CloseIcon(unsigned char kind) { ScrShowEmptyIcon(kind); }

// Chooses the icon from the connection type alone, without looking at the dual state: type 7 gives
// Wi-Fi unless byte 406 is 5. Type 0 draws nothing.
void ScrShowConnEmptyIcon(void) {
    int t = conn_type();
    bool r67 = model() == 4;
    if (t == 0) return;
    if (t == 6 || (t == 7 && cfg(406) != 5)) {
        if (r67) DispIcon(Wifi_ICON_PATH_480[0], 9);
        else slot(0, Wifi_ICON_PATH[0]);
    } else if (t == 5 || t == 7) {
        if (r67) DispIcon(SIGNAL_ICON_PATH_480[0], 2);
        else slot(0, SIGNAL_ICON_PATH[0]);
    } else {
        if (r67) DispIcon(PHONE_ICON_PATH_480[0], 1);
        else if (model() != 1 && model() != 2) slot(0, PHONE_ICON_PATH[0]);
    }
}

// A value of 0 means the inactive icon. For most kinds any other value only means "refresh", and
// the real level is read here; kind 1 uses the value itself as the icon index.
void VqScrSetIcon(unsigned char kind, unsigned char value) {
    if (kind == 0 || kind > 9) return;
    if (value == 0) {
        ScrShowEmptyIcon(kind);
        return;
    }
    bool r67 = model() == 4;
    switch (kind) {
        case 1: {
            int t = conn_type();
            if (t == 5 || t == 6 || t == 7) return;
            switch_conn(1);
            // Clamped to the last entry of the phone icons.
            int v = value > 2 ? 2 : value;
            if (r67) DispIcon(PHONE_ICON_PATH_480[v], 1);
            else if (model() != 1 && model() != 2) slot(0, PHONE_ICON_PATH[v]);
            return;
        }
        case 2: {
            if (!mobile_model() || !mobile_shown()) return;
            uint8_t digits[5];
            int level = VqWlGetSignal(digits);
            switch_conn(2);
            int index;
            // These two results select the missing-SIM icon and must be caught before the
            // arithmetic below.
            if (level == -3519 || level == 208) {
                index = 6;
            } else {
                // Level 3 becomes index 4, the 80 icon; levels above 4 are held at 5 so that entry
                // 6 is not reached.
                index = static_cast<uint8_t>(level + 1);
                if (index > 5) index = 5;
            }
            if (r67) DispIcon(SIGNAL_ICON_PATH_480[index], 0);
            else slot(0, SIGNAL_ICON_PATH[index]);
            return;
        }
        case 3: slot(1, ICON_DIR "printer-on.png"); return;
        case 4: slot(2, ICON_DIR "card-blue.png"); return;
        case 5: slot(2, ICON_DIR "lock-blue.png"); return;
        case 6: {
            int code = OsCheckBattery();
            // A failed or unknown battery read leaves the icon as it was.
            if (code < 0 || code > 9) return;
            // Code 9 would run past the nine entries, so it shares entry 8; the other codes index
            // directly.
            int index = code == 9 ? 8 : code;
            if (r67) DispIcon(BATTERY_ICON_PATH_480[index], 6);
            else if (model() == 1 || model() == 2 || model() == 5) slot(1, BATTERY_ICON_PATH[index]);
            return;
        }
        case 7:
            if (!touch()) slot(7, ICON_DIR "last-blue.png");
            return;
        case 8:
            if (!touch()) slot(6, ICON_DIR "next-blue.png");
            return;
        case 9: {
            if (!has_wifi()) return;
            int shown = wifi_shown();
            if (!shown) return;
            switch_conn(9);
            int index = 0;
            // While the dual state is unknown the index stays 0, the inactive icon, and the Wi-Fi
            // check is not made.
            if (shown == 1 && Wifi_ShowIcon.load() != 0) {
                int r = VQWifiCheck();
                if (r == 0 || r == 1) {
                    int rssi = currentConnectedRssi.load();
                    // Below -80 gives one step, -80 to -61 two and -60 to -1 three, so -70 shows
                    // the 66 percent icon. Zero or more is no usable reading and shows inactive.
                    index = rssi < -80 ? 1 : rssi <= -61 ? 2 : rssi <= -1 ? 3 : 0;
                }
            }
            if (r67) DispIcon(Wifi_ICON_PATH_480[index], 9);
            else if (model() == 2 || model() == 5) slot(0, Wifi_ICON_PATH[index]);
            return;
        }
        default: return;
    }
}

// Puts the language name 10 pixels after the date and clears from there to the right edge, so
// anything on that side must be drawn afterwards. The unnamed parameter is unused.
void UpdateLanguageInStatus(int width, int, int x, int y, int size, QelColor colour) {
    int lx = x + width + 10;
    int shift = model() == 4 ? 8 : 0;
    VqClrStatusBox(lx - shift, bar_width());
    const char *label = _TerminalLanguage.load() == 0 ? "\xDD\xC7\xD1\xD3\xED" : "English";
    status_text(lx, y, size, colour, label);
}

void UpdateShowDateInStatus(void) {
    int size = model() == 4 ? 20 : 14;
    QelColor colour = 0xFFB8B8B8u;
    unsigned char t[6];
    VqGetTime(t);
    // The clock bytes are BCD: 0x25 is 25, not 37.
    auto bcd = [](unsigned char b) { return (b >> 4) * 10 + (b & 0x0F); };
    CalendarDate d = MiladiToShamsi(bcd(t[1]), bcd(t[2]), 2000 + bcd(t[0]));
    VqGetTime(t);
    char text[48];
    // The time needs no conversion, since each BCD half is one digit: 0x14 prints as 14.
    snprintf(text, sizeof text, "%04d/%02d/%02d  %c%c:%c%c", static_cast<int>(d.year), static_cast<int>(d.month),
             static_cast<int>(d.day), '0' + (t[3] >> 4), '0' + (t[3] & 15), '0' + (t[4] >> 4), '0' + (t[4] & 15));
    char utf[CP_SCREEN_MAX];
    Cp1256ToUtf8(text, utf);
    int tw = QelTextWidth(sg_font, size, utf);
    // Centres by the measured width: a bar of 320 and a text of 120 give x = 100.
    int x = (bar_width() - tw) / 2;
    int y = (bar_height() - size) / 2;
    int width = tw, shift = 0;
    // Model 4 clears 4 pixels before the text and 16 after it. The wider width is also passed on,
    // so the language label starts 30 pixels after the text instead of 10.
    if (model() == 4) {
        width = tw + 20;
        shift = 4;
    }
    QelClearArea(bar(), x - shift, 0, width, bar_height());
    char *vis = QelBidiStrdup(utf);
    QelCanvasDrawText(bar(), x, y, size, sg_font, 0, colour, vis ? vis : "");
    free(vis);
    color_lightblue = 0xFFA7DCFAu;
    UpdateLanguageInStatus(width, 0, x, y, size, colour);
}

// The constants 5 and 1 only need to be non-zero: battery, Wi-Fi and mobile levels are read inside
// VqScrSetIcon. The phone icon does use its value, where 0 gives the empty one.
void UpdateStatusbarOnce(void) {
    UpdateShowDateInStatus();
    VqScrSetIcon(6, 5);
    VqScrSetIcon(9, 1);
    VqScrSetIcon(2, 1);
    VqScrSetIcon(1, icon_Phone_Mode.load());
    if (!touch()) {
        VqScrSetIcon(7, icon_Up_Down_Mode.load());
        VqScrSetIcon(8, icon_Up_Down_Mode.load());
    }
}

// Never returns; between passes the bar can be up to about five seconds old.
void UpdateStatusbar(void) {
    for (;;) {
        UpdateStatusbarOnce();
        VqDelayMs(5000);
    }
}

// A single pass that also resets the paging and phone modes on models without touch, so later
// passes start from inactive icons. It does not refresh Wi-Fi.
void UpdateStatusbarNoloop(void) {
    UpdateShowDateInStatus();
    if (!touch()) {
        icon_Up_Down_Mode = 0;
        icon_Phone_Mode = 0;
        ScrShowEmptyIcon(7);
        ScrShowEmptyIcon(8);
    }
    VqScrSetIcon(2, 1);
    VqScrSetIcon(6, 5);
    VqScrSetIcon(1, 0);
}

void VqClrStatus(void) {
    color_black = 0xFFFFFFFFu;
    QelClearArea(bar(), 0, 0, bar_width(), bar_height());
}

void VqClrStatusBox(int left, int right) {
    // An empty or reversed span is ignored, as when the label would start past the end of the bar.
    if (right > left) QelClearArea(bar(), left, 0, right - left, bar_height());
}

void ShowLangStatus(const char *text) {
    color_lightblue = 0xFFA7DCFAu;
    int x = Display_Size_Types.screenWidth == 240 ? 200 : 220;
    status_text(x, (bar_height() - 12) / 2, 12, color_lightblue, text);
}

// The second parameter is ignored: the text is always centred, so a bar of 24 and a size of 12
// give y = 6.
void VqStatusPrint(int x, int, int size, const char *text) {
    color_lightblue = 0xFFA7DCFAu;
    status_text(x, (bar_height() - size) / 2, size, color_lightblue, text);
}
