// Message boxes and message pages (mui/msgbox.h).
#include "mui/msgbox.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/termconfig.h"
#include "mcore/language.h"
#include "mcore/trntype.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqidle.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqscreen.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtiles.h"
#include "mdevice/vqwindow.h"
#include "mstandin/ecr.h"
#include "mcore/appstate.h"
#include "mui/idle.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/screens.h"
#include "mui/uitrace.h"
#include "uiinternal.h"
#include "uitexts.h"

// Draws message boxes, paged text and option lists on the terminal screen, then either waits for
// an answer or hands the keys to a callback. A box stores its callback in the variable below
// before the key event is registered, and the key handler and the OK button later read it from
// there. Boxes, message pages and the scrolling lists share timer 0, so a new wait replaces the
// time left from the previous one. Pages go through a layout choice, a drawing step and a key loop
// that turns keys into small result codes, mostly 0 for Enter, -6 for Cancel and -2 for expiry.
// The last three functions draw one page of a list or menu and leave the keys to their caller.
MsgCallback _callback1 = nullptr;
// Raised to 1 after a box of type 2 or 5, which returns without waiting and without showing the
// idle screen itself. Being atomic, it can be set and read from different threads without a lock.
std::atomic<uint8_t> showIdleState{0};

namespace {

// Without a facility record the terminal counts as having no touch screen, and model() then gives
// 0, which falls into the default layouts.
bool touch() { return _terminal_Facility && _terminal_Facility->touch; }
int model() { return _terminal_Facility ? _terminal_Facility->modelCode : 0; }
bool nonempty(const char *t) { return t && t[0]; }
// Left in English, right in Persian.
unsigned char english_alignment() { return _TerminalLanguage == 1 ? 2 : 1; }

void box_clear() {
    if (touch()) {
        Vq_CleareTileItemsHide();
        Vq_ScrClsBuyNavType(1);
    } else {
        VqScrClr();
    }
}

// Timer 0 at ticks; the first key ends the wait (the key is read and dropped).
void wait_any_key(uint16_t ticks, bool register_aware) {
    VqTimerSet(0, ticks);
    while (VqTimerCheck(0) != 0) {
        // Both key checks return 0 when a key is waiting, the reverse of the usual kbhit
        // convention. The check and the read must come from the same family, so the flag picks
        // both.
        if (register_aware ? Vqkbhit() == 0 : VqNoChqkbhit() == 0) {
            if (register_aware)
                Vqgetkey();
            else
                VqNoChqGetkey();
            return;
        }
    }
}

// Timer 0 at 50 ticks: Enter 0, Cancel or expiry -6; other keys are ignored (no restart).
int wait_enter_cancel() {
    VqTimerSet(0, 50);
    while (VqTimerCheck(0) != 0) {
        // Nothing sleeps here: the loop polls until a key arrives or the timer reads 0. An ignored
        // key leaves the timer running, so pressing other keys cannot prolong the box.
        if (VqNoChqkbhit() != 0) continue;
        uint8_t k = VqNoChqGetkey();
        if (k == 13) return 0;
        if (k == 27) return -6;
    }
    return -6;
}

void register_box_handler() {
    UiTraceName(reinterpret_cast<const void *>(&MSG_KeyPressHanlder), "MSG_KeyPressHanlder");
    // The handler finds its callback through _callback1, so the box must have stored it before
    // this registration.
    RegisterEvent(EVT_KEY, MSG_KeyPressHanlder, 0);
}

// What follows a drawn box, by type: 2 and 5 leave the idle screen due; 3 hands the keys to the
// callback (without one, back to idle); 4 waits for a key (`register_aware`: keys of the register
// link count) and goes back to idle; the others hand the keys to the callback or, without one, take
// the answer from `wait` and go back to idle. `result` is returned when no wait gives one.
int after_box(int type, MsgCallback callback, bool register_aware, int result, int (*wait)()) {
    switch (type) {
    case 2:
    case 5:
        showIdleState = 1;
        break;
    case 3:
        if (callback)
            register_box_handler();
        else
            FN_Show_App_Idle();
        break;
    case 4:
        wait_any_key(50, register_aware);
        FN_Show_App_Idle();
        break;
    default:
        // MSG_CALLBACK_MARKER is not null, so it takes this branch too: the handler is registered,
        // the function returns at once with the given result, and the caller reads the keys.
        if (callback) {
            register_box_handler();
        } else {
            // The answer is taken before the idle screen replaces the box, so the text stays
            // visible during the whole wait.
            result = wait();
            FN_Show_App_Idle();
        }
        break;
    }
    return result;
}

// Timer 0 at 100 ticks: the first key is the answer, expiry -6.
int wait_key_or_expiry() {
    VqTimerSet(0, 100);
    while (VqTimerCheck(0) != 0) {
        // The key is returned raw, so Enter comes back as 13 here, while wait_enter_cancel turns
        // it into 0.
        if (VqNoChqkbhit() == 0) return VqNoChqGetkey();
    }
    return -6;
}

}  // namespace

void MSG_Show_Title(const char *text, int) {
    if (text) VqScrPrintCenter(0, 130, text);
}

// The box itself; lines are traced unless they may hold typed text (a form's initial text).
int16_t msg_box(const char *line1, const char *line2, const char *line3, const char *title,
                MsgCallback callback, int type, bool trace_lines) {
    // 27 is what the caller gets whenever no answer was read: with a callback, and for types 2, 3,
    // 4, 5 and 7. A type 0 box without a callback gives 0 for Enter and -6 for Cancel or expiry
    // instead.
    int16_t result = 27;
    if (touch()) Vq_UI_CreateNewWindow(1);
    // A later box overwrites this slot, so keys always go to the callback of the newest box. A
    // null callback is stored too, which stops an older one from being called by mistake.
    _callback1 = callback;
    // The box goes to the screen in one hand-over to the UI library's GUI thread.
    QelBatchBegin();
    box_clear();
    if (title) MSG_Show_Title(title, 0);
    VqTurnOffAllGifs();
    if (type == 1 || type == 6) VqDisplayGif(4, 1);
    if (type == 5) VqDisplayGif(3, 1);
    if (line1) VqScrPrintCenter(2, 1, line1);
    if (line2) VqScrPrintCenter(4, 1, line2);
    if (line3) VqScrPrintCenter(static_cast<unsigned char>(Display_Size_Types.msgFooterRow), 129, line3);
    if (touch() && (type == 0 || type == 6)) display_SetFooterTile(st_Tile_MSG_Btns_OK_Cancel);
    // The batch has to close before the wait below, otherwise the box would still be held back
    // while the user is expected to answer it.
    QelBatchEnd();

    // Type 7 waits for a key and stays.
    if (type == 7)
        wait_any_key(50, false);
    else
        result = static_cast<int16_t>(after_box(type, callback, false, result, wait_enter_cancel));
    // With tracing of lines off, nulls go out in place of the three lines, but the title is still
    // traced. Text that may have been typed therefore belongs in the lines and not in the title.
    UiTrace("MSG_Generator", type, result, title, trace_lines ? line1 : nullptr,
            trace_lines ? line2 : nullptr, trace_lines ? line3 : nullptr);
    return result;
}

int16_t MSG_Generator(const char *line1, const char *line2, const char *line3, const char *title,
                      MsgCallback callback, int type) {
    return msg_box(line1, line2, line3, title, callback, type, true);
}

// Event handler for the keys of a box that has a callback. The data points to a 32-bit key code;
// null data reads as key 0, which does nothing. Enter returns whatever the callback returns, and
// other keys return 0.
int MSG_KeyPressHanlder(void *data) {
    int32_t key = data ? *static_cast<int32_t *>(data) : 0;
    if (key == 13) {
        MsgCallback cb = _callback1;
        // The marker 1 stands for "the caller reads the keys itself": nothing to call.
        if (cb && cb != MSG_CALLBACK_MARKER) return cb(data);
        return 0;
    }
    if (key == 27) {
        const TerminalConfig *c = _TermConfig;
        int p = c ? c->PcPosProtocol : 0;
        // Cancel first sends a result with code 98 over the register link when protocol 4 has
        // operation 255, or protocol 5 has a transaction with a non-zero origin. Without a
        // configuration the protocol reads as 0 and nothing is sent. The idle screen follows in
        // either case.
        if ((p == 4 && SSP1126Operation.load() == 255) || (p == 5 && vq_TransactionType.origin != 0))
            SSP1126_ResultReceivedWithRespCode(5, nullptr, "98", nullptr, "0", nullptr, 1);
        FN_Show_App_Idle();
    }
    return 0;
}

void fn_btnok(void) {
    MsgCallback cb = _callback1;
    if (cb && cb != MSG_CALLBACK_MARKER) {
        // The button passes the value 1, not key code 13, so a callback can receive either for a
        // confirmation. The pointer is to a local variable and is valid only during the call.
        int32_t one = 1;
        cb(&one);
    } else {
        FN_Show_App_Idle();
    }
}

void fn_btnCancel(void) { FN_Show_App_Idle(); }

int MSG_Generator4Line(const char *l1, const char *l2, const char *l3, const char *l4, const char *l5,
                       const char *l6, const char *footer, const char *title, MsgCallback callback,
                       int type) {
    int m = model();
    int size = (m == 1 || m == 2) ? 16 : m == 4 ? 30 : 26;
    _callback1 = callback;
    VqScrClr();
    if (touch()) Vq_UI_CreateNewWindow(1);
    int offset = 0;
    if (nonempty(title)) {
        box_clear();
        MSG_Show_Title(title, 0);
        offset = 2;
    }
    if (type == 1) VqDisplayGif(4, 1);
    if (type == 5) VqDisplayGif(3, 1);
    const char *lines[6] = {l1, l2, l3, l4, l5, l6};
    for (int i = 0; i < 6; ++i) {
        // An empty line is skipped but keeps its place, because the row comes from the index. With
        // a title, l3 is printed on row 2 + 2 * 2 = 6 even if l2 is empty.
        if (!nonempty(lines[i])) continue;
        if (strlen(lines[i]) <= 25) size = (m == 1 || m == 2) ? 20 : m == 4 ? 40 : 24;
        VqScrPrintCenterSizeWindowType(static_cast<unsigned char>(offset + 2 * i), 1, lines[i], size);
    }
    if (footer) VqScrPrintCenter(static_cast<unsigned char>(Display_Size_Types.msgFooterRow), 129, footer);
    if (touch() && (type == 0 || type == 6)) display_SetFooterTile(st_Tile_MSG_Btns_OK_Cancel);

    // Unlike msg_box, the result starts at 0, so a box handed to a callback returns 0. Without a
    // callback, types 0, 1, 6 and 7 return the raw key or -6, and type 4 also accepts keys of the
    // register link.
    int result = after_box(type, callback, true, 0, wait_key_or_expiry);
    UiTrace("MSG_Generator4Line", type, result, title, l1, l2, l3);
    return result;
}

/* ---- message pages ---- */

namespace {

// Measures for one page: line and title are band heights, lineFont and titleFont are text sizes,
// and slots is how many entries of the page's lines are walked when drawing.
struct PageLayout {
    int line, title, lineFont, titleFont, slots;
};

PageLayout display_layout(const MessagePage *p) {
    int m = model();
    if (m == 1 || m == 2) return {28, 30, 20, 22, 5};
    if (m == 4) return {68, 70, 44, 46, 5};
    // On the remaining models the text grows when the last lines are unused. The total height
    // stays similar: 45 + 3 * 44 = 177, 39 + 4 * 36 = 183 and 36 + 5 * 30 = 186. A filled fifth
    // line forces five slots even if the fourth is empty.
    bool l4 = p->lines[3][0] != 0, l5 = p->lines[4][0] != 0;
    if (!l4 && !l5) return {44, 45, 30, 30, 3};
    if (!l5) return {36, 39, 29, 29, 4};
    return {30, 36, 25, 27, 5};
}

// Zero in a page record means that no colour was chosen, so a zeroed record gets the defaults and
// colour 0 cannot be requested.
int colour_or(int32_t c, int fallback) { return c ? c : fallback; }

// A field of the page as a bounded text (the record may lack a NUL).
std::string field(const char *f, size_t n) { return std::string(f, strnlen(f, n)); }

// The mapped code counts only when it is not 0, otherwise an unmapped key would make code 0 act as
// an arrow. The same holds for is_down.
bool is_up(int k) { return k == 5 || (VQKEYUP_mapped && k == VQKEYUP_mapped); }
bool is_down(int k) { return k == 6 || (VQKEYDOWN_mapped && k == VQKEYDOWN_mapped); }

}  // namespace

namespace {

// The preview's layout by the number of lines it shows (non-empty lines plus the footer).
PageLayout preview_layout(const MessagePage *p) {
    int n = 0;
    for (int i = 0; i < 50; ++i)
        if (p->lines[i][0]) ++n;
    // The footer counts as a line, so a page with seven lines and a footer has n = 8 and uses row
    // 11 - 8 = 3 of the table.
    if (p->footer[0]) ++n;
    static const PageLayout big[] = {{18, 19, 14, 15, 0}, {20, 21, 16, 17, 0}, {22, 23, 18, 19, 0},
                                     {24, 25, 20, 21, 0}, {26, 27, 20, 21, 0}, {28, 30, 20, 21, 0},
                                     {28, 30, 20, 21, 0}};
    static const PageLayout r67[] = {{51, 52, 39, 40, 0}, {56, 57, 44, 45, 0}, {62, 63, 44, 45, 0},
                                     {68, 69, 44, 45, 0}, {68, 69, 44, 45, 0}, {68, 69, 44, 45, 0},
                                     {68, 69, 44, 45, 0}};
    static const PageLayout small[] = {{18, 21, 15, 16, 0}, {20, 23, 17, 18, 0}, {22, 25, 19, 20, 0},
                                       {24, 27, 21, 22, 0}, {27, 29, 24, 25, 0}, {31, 31, 27, 27, 0},
                                       {36, 36, 28, 29, 0}};
    // Rows of the tables: 11, 10, 9, 8, 7, 6, then 5 or fewer (more than 11 read as 11).
    int row = n >= 11 ? 0 : n <= 5 ? 6 : 11 - n;
    int m = model();
    PageLayout L = (m == 1 || m == 2) ? big[row] : m == 4 ? r67[row] : small[row];
    // The tables hold 0 here because the slot count depends on the page. Drawing walks the entries
    // from index 0 up to this count, so the filled lines should be packed at the start of the
    // page.
    L.slots = n;
    return L;
}

// Draws a message page: title band, the slots' lines, the footer above the soft-key band.
void draw_message_page(const MessagePage *page, const PageLayout &L, int softkeys, int mode, const char *what) {
    if (touch())
        Frm_ClearDisplay();
    else
        VqScrClr();
    VqScrBackLight(1);
    int y = 0;
    // The page's texts are copied through field() before use, since the print calls need a
    // terminated string and a completely filled field has no terminator.
    std::string title = field(page->title, sizeof page->title);
    if (!title.empty()) {
        VqClearLine_new_2(0, L.title, colour_or(page->titleBackColor, 13));
        VqScrPrint_new_2(english_alignment(), 0, L.title, colour_or(page->titleTextColor, 14), L.titleFont,
                         title.c_str(), title.c_str());
        y = L.title;
    }
    for (int i = 0; i < L.slots && i < 50; ++i) {
        std::string line = field(page->lines[i], sizeof page->lines[i]);
        if (!line.empty())
            VqScrPrint_new_2(english_alignment(), y, L.line, colour_or(page->lineColors[i], 17), L.lineFont,
                             line.c_str(), line.c_str());
        // The position advances for an empty line as well, so blank entries act as vertical
        // spacing.
        y += L.line;
    }
    std::string footer = field(page->footer, sizeof page->footer);
    if (!footer.empty()) {
        // The footer band has the title's height and is measured up from the bottom, above the
        // status bar and the soft keys. The caller passes the soft-key height because it differs
        // between the two page functions.
        int fy = Display_Size_Types.screenHeight - L.title - Display_Size_Types.statusBarHeight - softkeys;
        VqClearLine_new_2(fy, L.title, colour_or(page->footerBackColor, 15));
        VqScrPrint_new_2(english_alignment(), fy, L.title, colour_or(page->footerTextColor, 16), L.lineFont,
                         footer.c_str(), footer.c_str());
    }
    if (touch()) {
        if (mode == 7) display_SetFooterTile(st_Tile_MSG_Btns_NextPrev_OK_Cancel);
        if (mode == 0) display_SetFooterTile(st_Tile_MSG_Btns_OK_Cancel);
    }
    // Keys pressed before the page was visible are dropped, so a stale Enter cannot answer a page
    // the user has not yet read.
    Vqkbflush();
    const std::string l1 = field(page->lines[0], sizeof page->lines[0]), l2 = field(page->lines[1], sizeof page->lines[1]),
                      l3 = field(page->lines[2], sizeof page->lines[2]);
    UiTrace(what, mode, 0, title.c_str(), l1.c_str(), l2.c_str(), l3.c_str());
}

// The wait of a message page by mode (0, 7, 9); timer 0 at 200 ticks afterwards.
int wait_message_page(int mode, int seconds) {
    // Ten ticks make a second. The timer takes 16 bits: 6553 seconds give 65530 ticks, which still
    // fits, while 6554 would give 65540 and wrap to 4, so larger values are held at 65535. Zero or
    // negative seconds mean no time limit.
    const uint16_t ticks = static_cast<uint16_t>(seconds > 0 ? (seconds > 6553 ? 65535 : seconds * 10) : 0);
    if (ticks) VqTimerSet(0, ticks);
    int result;
    for (;;) {
        if (ticks && VqTimerCheck(0) == 0) {
            result = -2;
            break;
        }
        if (VqNoChqkbhit() != 0) continue;
        int k = VqNoChqGetkey();
        if (k == 13) { result = 0; break; }
        if (k == 27) { result = -6; break; }
        // The arrows, key 8 and '1' have a meaning only in their own mode. Elsewhere they fall
        // through to the restart below like an unknown key.
        if (mode == 7 && is_up(k)) { result = 8; break; }
        if (mode == 7 && is_down(k)) { result = 7; break; }
        if (mode == 7 && k == 8) { result = 9; break; }
        if (mode == 9 && k == '1') { result = 10; break; }
        // A key without a meaning still shows that someone is present, so the full time starts
        // again. Without a limit the timer is left alone.
        if (ticks) VqTimerSet(0, ticks);
    }
    VqTimerSet(0, 200);
    return result;
}

}  // namespace

int MSG_DisplayMessage(MessagePage *page, int mode, int seconds) {
    if (!page || (mode != 0 && mode != 2 && mode != 7 && mode != 9)) return -1;
    draw_message_page(page, display_layout(page), model() == 4 ? 128 : 0, mode, "MSG_DisplayMessage");
    // Mode 2 only draws and returns 0 at once, leaving timer 0 untouched. The preview function
    // returns -2 in that mode and sets the timer to 200 ticks.
    if (mode == 2) return 0;
    return wait_message_page(mode, seconds);
}

int MSG_DisplayMessage_OnlyPreview(MessagePage *page, int mode, int seconds) {
    if (!page || (mode != 0 && mode != 2 && mode != 7 && mode != 9)) return -1;
    // Model 3 is refused before anything is drawn, with the same -1 as a null page or an unknown
    // mode.
    if (model() == 3) return -1;
    int softkeys = model() == 4 ? 128 : touch() ? 64 : 0;
    draw_message_page(page, preview_layout(page), softkeys, mode, "MSG_DisplayMessage_OnlyPreview");
    if (mode == 2) {
        VqTimerSet(0, 200);
        return -2;
    }
    return wait_message_page(mode, seconds);
}

int MSG_DisplayMessage_TransactionDetail_R67(MessagePage *page, int mode, int seconds, int *selection, int count) {
    (void)mode;
    if (seconds <= 0) seconds = 30;
    // Cleared before the page is checked, so the caller reads -1 after every outcome except a real
    // choice.
    if (selection) *selection = -1;
    if (!page) return -1;
    if (count > 50) count = 50;
    if (count < 0) count = 0;
    std::vector<std::string> texts;
    // The items below keep pointers into these strings. All texts are therefore added before the
    // first pointer is taken, and the vector must live until the list call returns.
    texts.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) texts.push_back(field(page->lines[i], sizeof page->lines[i]));
    // At least one element is allocated, so an empty list still passes a valid items pointer along
    // with a count of 0.
    std::vector<OptionItem> items(static_cast<size_t>(count ? count : 1));
    for (int i = 0; i < count; ++i) items[static_cast<size_t>(i)] = OptionItem{texts[static_cast<size_t>(i)].c_str(), i, count, 0};
    OptionList list{};
    snprintf(list.title, sizeof list.title, "%s", field(page->title, sizeof page->title).c_str());
    // The cast cannot lose anything because count was limited to 0 to 50 above.
    list.count = static_cast<uint8_t>(count);
    list.items = items.data();
    int r = frm_menu_ReportList(&list, 0, seconds, 0, 0);
    // The list's codes are translated to those of the message pages: -1 becomes -2, and -2 becomes
    // -6. Other values are stored as the chosen index, and 0 is returned.
    if (r == -1) return -2;
    if (r == -2) return -6;
    if (selection) *selection = r;
    return 0;
}

int MSG_DisplayMessage_TransactionDetail_New(MessagePage *page, int mode, int seconds, int *selection, int count) {
    int m = model();
    if (m == 4 || m == 1 || m == 2) return MSG_DisplayMessage_TransactionDetail_R67(page, mode, seconds, selection, count);
    if (!page || (mode != 7 && mode != 0 && mode != 2)) return -1;
    if (seconds <= 0) seconds = 30;
    if (count > 50) count = 50;
    if (count < 1) count = 1;
    // The selection is also an input: a valid index on entry becomes the first highlighted row,
    // and anything else starts at row 0. It must be read before the next line overwrites it with
    // -1.
    int hi = selection && *selection >= 0 && *selection < count ? *selection : 0;
    if (selection) *selection = -1;
    const int per = 5, lineH = 30, titleH = 36, font = 24, titleFont = 27;
    VqScrBackLight(1);
    Vqkbflush();
    // Redraws the whole page around the highlight. It captures by reference, so the key loop just
    // changes hi and calls it again.
    auto draw = [&] {
        if (touch())
            Frm_ClearDisplay();
        else
            VqScrClr();
        std::string title = field(page->title, sizeof page->title);
        VqClearLine_new_2(0, titleH, 13);
        VqScrPrint_new_2(english_alignment(), 0, titleH, 14, titleFont, title.c_str(), title.c_str());
        // The visible page follows from the highlight. With hi = 7, 7 / 5 = 1, so entries 5 to 9
        // are shown and the third row is marked.
        int shown = hi / per;
        int y = titleH;
        for (int i = shown * per; i < (shown + 1) * per && i < count; ++i) {
            std::string t = field(page->lines[i], sizeof page->lines[i]);
            // The highlight band goes down before the text, which would otherwise be painted over.
            // An empty entry still gets its band and its row.
            if (i == hi) VqClearLine_new_2(y, lineH, 8);
            if (!t.empty()) VqScrPrint_new_2(english_alignment(), y, lineH, 17, font, t.c_str(), t.c_str());
            y += lineH;
        }
        if (touch()) {
            if (mode == 7) display_SetFooterTile(st_Tile_MSG_Btns_NextPrev_OK_Cancel);
            if (mode == 0) display_SetFooterTile(st_Tile_MSG_Btns_OK_Cancel);
        }
        UiTrace("MSG_DisplayMessage_TransactionDetail_New", hi, 0, title.c_str());
    };
    draw();
    int result;
    for (;;) {
        if (VqTimerCheck(0) == 0) {
            result = -2;
            break;
        }
        if (Vqkbhit() != 0) continue;
        int k = Vqgetkey();
        if (k == 13) {
            if (selection) *selection = hi;
            result = 0;
            break;
        }
        if (k == 27) {
            result = -6;
            break;
        }
        if (is_up(k)) {
            // The highlight wraps at both ends and crosses pages: with 12 entries, Up on entry 0
            // moves to entry 11 and shows the third page.
            hi = hi == 0 ? count - 1 : hi - 1;
            draw();
        } else if (is_down(k)) {
            hi = hi == count - 1 ? 0 : hi + 1;
            draw();
        } else if (k >= '1' && k <= '9') {
            // A digit picks a row of the visible page at once, without Enter. On page 2, '3' gives
            // 1 * 5 + 3 - 1 = 7. With 12 entries the third page has 12 - 10 = 2 rows, so '3' is
            // ignored there.
            int d = k - '0', page_no = hi / per + 1;
            // The last page holds count mod 5 rows (a full page when count is a multiple of 5).
            int rows_here = page_no == (count - 1) / per + 1 ? count - (page_no - 1) * per : per;
            if (d <= rows_here) {
                if (selection) *selection = (page_no - 1) * per + d - 1;
                result = 0;
                break;
            }
        } else {
            VqTimerSet(0, static_cast<uint16_t>(seconds > 6553 ? 65535 : seconds * 10));
        }
    }
    VqTimerSet(0, 200);
    return result;
}

int MSG_Generator_MultiLine(MessagePage *page, int mode, int seconds, int lineCount, int) {
    if (!page || (mode != 7 && mode != 0 && mode != 2)) return -1;
    if (seconds <= 0) seconds = 60;
    int m = model();
    int line = 30, titleH = 36, font = 24, titleFont = 27, per = 4;
    if (m == 1 || m == 2) line = 28, titleH = 30, font = 20, titleFont = 22, per = 5;
    // A footer on model 4 costs two lines per page: eight lines reach down to 70 + 8 * 68 = 614,
    // while six end at 478 and leave room below.
    if (m == 4) line = 68, titleH = 70, font = 41, titleFont = 46, per = page->footer[0] ? 6 : 8;
    // Decided once, before the first drawing, because draw() writes its caption into page->title.
    // Testing the title again later would find it filled and freeze the caption at the first page.
    // The caller's record keeps the last caption.
    bool pageTitles = page->title[0] == 0;
    if (lineCount > 50) lineCount = 50;
    if (lineCount < 0) lineCount = 0;
    // Rounds up, so 9 lines at 4 per page give (9 + 3) / 4 = 3 pages. No lines at all still give
    // one page, which shows the title and footer.
    int pages = (lineCount + per - 1) / per;
    if (pages < 1) pages = 1;
    int cur = 1;
    VqScrBackLight(1);
    Vqkbflush();
    bool fa = _TerminalLanguage == 0;
    auto draw = [&]() {
        if (touch())
            Frm_ClearDisplay();
        else
            VqScrClr();
        if (pageTitles)
            snprintf(page->title, sizeof page->title, "%s %d %s %d", fa ? FA_PAGE : "page", cur,
                     fa ? FA_OF : " of ", pages);
        std::string title = field(page->title, sizeof page->title);
        VqClearLine_new_2(0, titleH, 13);
        VqScrPrint_new_2(english_alignment(), 0, titleH, 14, titleFont, title.c_str(), title.c_str());
        int y = titleH;
        for (int i = (cur - 1) * per; i < cur * per && i < lineCount; ++i) {
            std::string t = field(page->lines[i], sizeof page->lines[i]);
            // An empty line takes no space here, so the following lines move up, unlike in
            // draw_message_page where it keeps its slot.
            if (t.empty()) continue;
            VqScrPrint_new_2(english_alignment(), y, line, 17, font, t.c_str(), t.c_str());
            y += line;
        }
        std::string footer = field(page->footer, sizeof page->footer);
        if (!footer.empty())
            VqScrPrintCenter(static_cast<unsigned char>(Display_Size_Types.msgFooterRow), 129, footer.c_str());
        if (touch()) {
            if (mode == 7) display_SetFooterTile(st_Tile_MSG_Btns_NextPrev_OK_Cancel);
            if (mode == 0) display_SetFooterTile(st_Tile_MSG_Btns_OK_Cancel);
        }
        UiTrace("MSG_Generator_MultiLine", cur, 0, title.c_str());
    };
    draw();
    for (;;) {
        if (VqTimerCheck(0) == 0) {
            VqTimerSet(0, 200);
            return -2;
        }
        if (Vqkbhit() != 0) continue;
        int k = Vqgetkey();
        if (k == 13) { VqTimerSet(0, 200); return 0; }
        if (k == 27) { VqTimerSet(0, 200); return -6; }
        if (is_up(k)) {
            // Paging stops at the first and last page instead of wrapping, and nothing is redrawn
            // when the page does not change.
            if (cur > 1) { --cur; draw(); }
        } else if (is_down(k)) {
            if (cur < pages) { ++cur; draw(); }
        } else if (k >= '1' && k <= '9') {
            // A digit jumps straight to that page, so only the first nine can be reached this way.
            // A number beyond the last page is ignored.
            if (k - '0' <= pages) { cur = k - '0'; draw(); }
        } else {
            VqTimerSet(0, static_cast<uint16_t>(seconds * 10));
        }
    }
}

/* ---- the form engine's page drawings ---- */

namespace {
void list_clear() {
    if (touch()) {
        Vq_CleareTileItemsHide();
        Vq_ScrClsBuyNavType(1);
    } else {
        VqScrClr();
    }
}
// A layout that leaves its row count at zero or below gets the fallback, so a page always has rows
// to fill.
int rows_or(int r, int fallback) { return r > 0 ? r : fallback; }
}  // namespace

void MSG_ListShow(const char *title, const OptionItem *list, const uint8_t *marks, int page, int pages) {
    const char *t = title ? title : "";
    // The word between the page numbers follows the title's own script, judged by its first byte,
    // and not the terminal language. An empty title counts as not Latin.
    bool latin = (t[0] >= 'A' && t[0] <= 'Z') || (t[0] >= 'a' && t[0] <= 'z');
    char caption[160];
    snprintf(caption, sizeof caption, "%s  %d%s%d", t, page + 1, latin ? " of " : FA_OF, pages);
    list_clear();
    MSG_Show_Title(caption, 0);
    UiTrace("MSG_ListShow", page, 0, caption);
    if (!list) return;
    // The total is read from the first item, so a non-null list must hold at least one element
    // even when its count is 0.
    int n = list[0].count, r = rows_or(Display_Size_Types.listItemsPerPage, 4);
    for (int k = 0; k < r; ++k) {
        // The page is zero-based: with 4 rows, page 1 and k = 2 give item 6, printed on screen row
        // 6. The marks are indexed by this absolute item number, not by the position on the page.
        int i = page * r + k;
        if (i >= n || i >= FRM_MAX_ITEMS) break;
        char text[64] = {};
        // The number is the position on the page + 1 (the call adds the 1 to the position).
        AddIndexToMenuItemText(k, r, list[i].title ? list[i].title : "", text, 49);
        VqScrPrint(129, static_cast<unsigned char>(2 * (k + 1)), marks && marks[i] ? 128 : 1, text);
        UiTrace("row", 2 * (k + 1), marks && marks[i] ? 128 : 1, text);
    }
}

void MSG_MenuShow(const char *title, const char *footer, const OptionItem *list, const uint8_t *marks, int page,
                  int pages) {
    char caption[160];
    // Here the terminal language picks the word between the numbers, whereas MSG_ListShow goes by
    // the title.
    snprintf(caption, sizeof caption, "%s - %d%s%d", title ? title : "", page + 1,
             _TerminalLanguage == 1 ? " of " : FA_OF, pages);
    list_clear();
    if (nonempty(footer))
        VqScrPrintCenterSize_New(0, static_cast<unsigned char>(Display_Size_Types.msgFooterRow), 64, footer);
    MSG_Show_Title(caption, 0);
    UiTrace("MSG_MenuShow", page, 0, caption);
    if (!list) return;
    int n = list[0].count, r = rows_or(Display_Size_Types.menuRowsPerPage, 4);
    for (int k = 0; k < r; ++k) {
        int i = page * r + k;
        if (i >= n || i >= FRM_MAX_ITEMS) break;
        char text[64] = {};
        AddIndexToMenuItemText(k, r, list[i].title ? list[i].title : "", text, 49);
        bool marked = marks && marks[i];
        // Touch screens draw into the tile for the position on the page, so the same tiles are
        // reused on every page while the item index moves on.
        if (touch())
            drawTile(&i_ST_TILE_FormWithHeaderText[k], marked ? 128 : 1, text, 1, 1, 3);
        else
            VqScrPrint(129, static_cast<unsigned char>(2 * (k + 1)), marked ? 128 : 1, text);
        UiTrace("row", 2 * (k + 1), marked ? 128 : 1, text);
    }
}

void MSG_EditMenuShow(const char *caption, const OptionItem *list, int page, int, int row) {
    list_clear();
    int r = rows_or(Display_Size_Types.menuRowsPerPage, 4);
    int n = list ? list[0].count : 0;
    // Without a list the loop is skipped, but the caption is still drawn below.
    for (int k = 0; k < r && list; ++k) {
        int i = page * r + k;
        if (i >= n || i >= FRM_MAX_ITEMS) break;
        char text[64] = {};
        // Numbered by the absolute position + 1 (no wrap at the page size).
        AddIndexToMenuItemText(i, 0, list[i].title ? list[i].title : "", text, 49);
        // The row is relative to the page, so it is compared with k and not with i. On page 1 with
        // 4 rows, row 0 highlights item 4, which is numbered 5.
        if (touch())
            drawTile(&i_ST_TILE_Form[k], k == row ? 128 : 0, text, 1, 1, 3);
        else
            VqScrPrint(129, static_cast<unsigned char>(2 * k + 2), k == row ? 128 : 0, text);
        UiTrace("row", 2 * k + 2, k == row ? 128 : 0, text);
    }
    const char *c = caption ? caption : "";
    if (touch())
        drawTile(&i_ST_TILE_Form_Save[0], row == r ? 128 : 0, c, 1, 1, 3);
    else
        VqScrPrintCenter(static_cast<unsigned char>(Display_Size_Types.msgFooterRow), row == r ? 128 : 0, c);
    UiTrace("MSG_EditMenuShow", page, row, c);
}
