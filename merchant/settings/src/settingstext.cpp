// Helpers shared by the settings sources (see settingstext.h).
#include "settingstext.h"

#include <stdio.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "core/termshared.h"
#include "mcore/language.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtime.h"
#include "mui/msgbox.h"
#include "mui/screens.h"
#include "settings/connconfig.h"
#include "settings/options.h"
#include "settings/pickers.h"

// Supplies the settings pages with bilingual text, message boxes, form wrappers and configuration
// saving. Language 0 selects the second string and any other language the first, and the other
// helpers pass their wording through this choice. Edits follow a fixed order: copy the
// configuration, ask with settings_ask_save, change the live copy, then call
// settings_write_or_restore with the earlier copy. The page helpers copy caller text into screen
// structures and turn screen results into page results.
const char *settings_tr(const char *en, const char *fa) {
    return _TerminalLanguage == 0 ? fa : en;
}

// Differences are collected over all n bytes with no early exit and no stop at a NUL, so both
// buffers must hold n readable bytes. A length of 0 counts as equal.
bool settings_equal(const char *a, const char *b, size_t n) {
    unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

void settings_now_text(char out[13]) {
    unsigned char t[6] = {};
    VqGetTime(t);
    // Hex formatting prints packed decimal bytes as they read, so 0x24 becomes "24". Five pairs
    // after "20" make 12 characters, which with the NUL fill the 13 bytes exactly.
    snprintf(out, 13, "20%02X%02X%02X%02X%02X", t[0], t[1], t[2], t[3], t[4]);
}

bool settings_write_config() {
    return fileMng_UpdateTerminalConfig(_TermConfig) != 0;
}

void settings_general_failure() {
    MSG_Generator(settings_tr("Error", "\xce\xd8\xc7"),
                  settings_tr("General Failure", "\xce\xd8\xc7 \xcf\xd1 \xda\xe3\xe1\xed\xc7\xca"),
                  nullptr, settings_tr("Message", "\x81\xed\xdb\xc7\xe3"), nullptr, 1);
}

void settings_locked_box() {
    MSG_Generator(settings_tr("Too many wrong", "\xe6\xd1\xe6\xcf \xd1\xe3\xd2 \xc8\xed\xd4"),
                  settings_tr("password was entered", "\xc7\xd2 \xcd\xcf \xe3\xcc\xc7\xd2"),
                  nullptr, settings_tr("Error", "\xce\xd8\xc7"), nullptr, 1);
}

const char *settings_message_title() { return settings_tr("Message", "\x81\xed\xdb\xc7\xe3"); }

void settings_error_in_operation() {
    MSG_Generator(settings_tr("Error in Operation", "\xce\xd8\xc7 \xcf\xd1 \xda\xe3\xe1\xed\xc7\xca"), nullptr, nullptr,
                  settings_tr("Attention", "\xca\xe6\xcc\xe5"), nullptr, 1);
}

// Returns 1 for OK, 0 when the picker ends without a choice, and 2 for Cancel after showing the
// error box. Callers must compare with 1, since 2 is also nonzero.
int settings_ask_save() {
    uint8_t ok = 1;
    const int r = frm_getOkCancelStatus(settings_message_title(),
                                        settings_tr("Changes Save?", "\xd0\xce\xed\xd1\xe5 \xd3\xc7\xd2\xed \xd4\xe6\xcf\xbf"), 0,
                                        settings_page::kPageSeconds, &ok);
    if (r < 0) return 0;
    if (ok == 1) return 1;
    settings_error_in_operation();
    return 2;
}

// The live configuration is written as it stands, so the caller edits it first. On failure the
// earlier copy is handed back, so that memory does not keep settings the file lacks.
bool settings_write_or_restore(const TerminalConfig &before) {
    if (settings_write_config()) return true;
    TermConfig_Replace(&before);
    settings_general_failure();
    return false;
}

// Returns 1 for enable, 2 for disable, or -1 when the page ends without a choice. Working on a
// copy leaves the caller's stored byte alone.
int settings_enable_page(const char *prompt, uint8_t stored) {
    uint8_t v = stored;
    if (frm_getEnableDisableStatus(settings_message_title(), prompt, 0, settings_page::kPageSeconds, &v) < 0) return -1;
    return v;
}

// Uses timer 0, so a count the caller had running on it is lost. The tick count is cut to 16 bits.
void settings_pause(int ticks) {
    VqTimerSet(0, static_cast<uint16_t>(ticks));
    while (VqTimerCheck(0) != 0) {
        if (VqNoChqkbhit() == 0) {
            // The key is consumed here so that the next page does not take it as its own input.
            VqNoChqGetkey();
            break;
        }
        VqDelayMs(20);
    }
    VqTimerSet(0, 200);
}

namespace settings_page {

void message(const char *title, const char *l1, const char *l2, const char *l3, int mode, int seconds,
             int *answer) {
    static MessagePage page;
    // The page is static and keeps the previous message, so it is cleared before the new text is
    // put in.
    memset(&page, 0, sizeof page);
    put(page.title, title);
    put(page.lines[0], l1);
    put(page.lines[1], l2);
    put(page.lines[2], l3);
    const int r = MSG_DisplayMessage(&page, mode, seconds);
    if (answer) *answer = r;
}

int text_form(const char *title, const char *prompt, const char *line3, int minLen, int maxLen, int type,
              char *text) {
    const int r = frm_getTxt_new(title, prompt, line3, "", minLen, maxLen, type, kPageSeconds, 1, text, nullptr);
    return page_result(r);
}

int list_page(const char *title, const char *prompt, OptionItem *items, int n, int current, int allowBack,
              int *value) {
    // An empty list is answered with 3 at once, before any item is touched or a screen is shown.
    if (n < 1) return 3;
    OptionList list{};
    put(list.title, title);
    put(list.text2, prompt);
    list.count = static_cast<uint8_t>(n);
    list.initial = static_cast<uint8_t>(OptionItems_IndexOf(items, n, current));
    list.items = items;
    const int r = frm_list(&list, allowBack, kPageSeconds);
    // The caller receives the item's value, not its row. An index at or past n is reported below
    // as -1 and leaves *value alone.
    if (r >= 0 && r < n && value) *value = items[r].value;
    return page_result(r < n ? r : -1);
}

int address_form(const char *title, const char *prompt, char (&field)[16]) {
    char text[16];
    // Editing happens in a copy, so leaving the form or entering bad text never changes the
    // caller's field.
    put(text, field);
    for (;;) {
        const int r = text_form(title, prompt, "", 15, 15, 8, text);
        if (r != 0) return r;
        if (ConnConfig_ParseIp(text, nullptr)) break;
        // Text that does not parse is discarded and the form reopens with the stored address. The
        // loop ends only with a valid address or a nonzero form result.
        put(text, field);
    }
    put(field, text);
    return 0;
}

}  // namespace settings_page
