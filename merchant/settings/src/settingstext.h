// Helpers shared by the settings sources: texts by language, the record write, the boxes.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The English text, or the Persian one (Windows-1256) while the terminal language is 0.
const char *settings_tr(const char *en, const char *fa);
// Compares n bytes without stopping at the first difference.
bool settings_equal(const char *a, const char *b, size_t n);
// The terminal clock as "YYYYMMDDhhmm" (12 characters and a NUL).
void settings_now_text(char out[13]);
// Writes the configuration in memory to F2.DAT: true when written.
bool settings_write_config();
// "Error" / "General Failure" under "Message".
void settings_general_failure();
// "Too many wrong" / "password was entered" under "Error".
void settings_locked_box();
// "Message" in the terminal language.
const char *settings_message_title();
// "Error in Operation" under "Attention" (error box).
void settings_error_in_operation();
// "Changes Save?" with OK or Cancel under "Message" (no back, 60 s): 1 on OK; 2 on the Cancel
// answer, after "Error in Operation"; 0 on a time-out or the Cancel key (nothing shown).
int settings_ask_save();
struct TerminalConfig;
// Writes the configuration in memory; when that fails, puts `before` back into it and shows
// "General Failure". True when written.
bool settings_write_or_restore(const TerminalConfig &before);
// The enable-or-disable picker under "Message" (no back, 60 s) on the stored flag: the choice
// (1 or 2), or -1 on a time-out or Cancel.
int settings_enable_page(const char *prompt, uint8_t stored);
// Waits until `ticks` of timer 0 pass or a key comes (the key is taken); timer 0 gets 200 after.
void settings_pause(int ticks);

#include <stdint.h>
#include <string.h>

#include "mui/forms.h"

// The page helpers of the settings flows.
namespace settings_page {
constexpr int kPageSeconds = 60;

inline unsigned le16(const uint8_t *b) { return static_cast<unsigned>(b[0] | (b[1] << 8)); }
inline void set_le16(uint8_t *b, unsigned v) {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
// Copies src (null: empty) into the field, cut to its size, with a NUL.
template <size_t N> void put(char (&dst)[N], const char *src) {
    const size_t n = src ? strnlen(src, N - 1) : 0;
    if (n) memmove(dst, src, n);
    dst[n] = 0;
}
// frm_* result to page result: a choice 0, back 2, cancel or time-out 3.
inline int page_result(int r) { return r >= 0 ? 0 : r == -3 ? 2 : 3; }
// A message page of three lines (MSG_DisplayMessage); its result in *answer (optional).
void message(const char *title, const char *l1, const char *l2, const char *l3, int mode, int seconds,
             int *answer = nullptr);
// A text form of the settings pages (60 s, back allowed); initial in text. 0/2/3.
int text_form(const char *title, const char *prompt, const char *line3, int minLen, int maxLen, int type,
              char *text);
// A list page (frm_list, 60 s) on the item of current: 0 with the value, 2 back, 3 cancel.
int list_page(const char *title, const char *prompt, OptionItem *items, int n, int current, int allowBack,
              int *value);
// An address form that takes only four decimal octets; the text stays as typed.
int address_form(const char *title, const char *prompt, char (&field)[16]);
}  // namespace settings_page
