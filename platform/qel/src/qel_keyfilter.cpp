// The main window's key filter: key presses reach the key queue on release, a held Enter shifts
// the keys pressed meanwhile by 28, and a long press is reported once as the pair 254, code.
// Runs on the GUI thread; the five words live in the library state so that wait-idle and resume
// can clear them.
#include "qel_priv.h"

namespace {

enum Word { kCancelHeld = 0, kLongPress = 1, kModifier = 2, kModifierUsed = 3, kLastDown = 4 };
constexpr int kEnter = 28;
constexpr int kCancel = 223;
constexpr int kLongPressMarker = 254;

std::atomic<int> &word(Word w) { return qel::flags().keyfilter[w]; }

}  // namespace

extern "C" Ret qel_key_filter(void *, void *event) {
    auto *e = static_cast<FtkEvent *>(event);
    if (!e) return RET_OK;
    const int c = e->u.key.code;
    switch (e->type) {
    case FTK_EVT_KEY_DOWN:
        if (c == kEnter) word(kModifier) = kEnter;
        if (c == kCancel) word(kCancelHeld) = 1;
        word(kLastDown) = c;
        return RET_REMOVE;
    case FTK_EVT_KEY_LONG_PRESS:
        if (!word(kCancelHeld) && !word(kModifier) && !word(kLongPress) && c == word(kLastDown)) {
            qel_key_push(kLongPressMarker);
            qel_key_push(c);
            word(kLastDown) = 0;
            word(kLongPress) = c;
        }
        return RET_OK;
    case FTK_EVT_KEY_UP:
        if (c == kCancel) word(kCancelHeld) = 0;
        if (word(kLongPress) && c == word(kLongPress)) {
            word(kLongPress) = 0;
            return RET_OK;  // the release of a reported long press passes on
        }
        if (!word(kModifier)) {
            qel_key_push(c);
        } else if (c == kEnter) {
            if (!word(kModifierUsed)) qel_key_push(kEnter);
            word(kModifier) = 0;
            word(kModifierUsed) = 0;
        } else {
            qel_key_push(c + kEnter);
            word(kModifierUsed) = 1;
        }
        return RET_REMOVE;
    default:
        return RET_OK;
    }
}
