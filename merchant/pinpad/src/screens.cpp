// The pad's shared customer screens and beep patterns, each a short run of classic commands.
#include <string.h>

#include "mcore/language.h"
#include "mdevice/vqsys.h"
#include "mpinpad/link.h"

namespace {
// Draws short customer messages on the pad and plays its beep patterns. Each screen picks its text
// by the terminal language, where 0 means Persian and any other value English, then clears the pad
// and writes line by line. Persian texts are raw code-page bytes, so their lengths count bytes.
bool english() { return _TerminalLanguage.load() != 0; }

// Texts in the pad's code page (Windows-1256).
constexpr char kBalanceFa[] = "\xe3\xe6\xcc\xe6\xcf\xed            \xd1\xed\xc7\xe1";
constexpr char kBalanceEn[] = "Balance           :IRR";
static_assert(sizeof kBalanceFa - 1 == 22 && sizeof kBalanceEn - 1 == 22, "the balance label is 22 bytes");
constexpr char kMessageCentredFa[] = "            \x81\xed\xdb\xc7\xe3";
constexpr char kMessageCentredEn[] = "         Message";
constexpr char kMessageFa[] = "\x81\xed\xdb\xc7\xe3";
constexpr char kMessageEn[] = "Message";
constexpr char kProcessingFa[] = "\xcf\xd1 \xcd\xc7\xe1 \xc7\xe4\xca\xde\xc7\xe1 \xc7\xd8\xe1\xc7\xda\xc7\xca";
constexpr char kProcessingEn[] = "   Processing data";
constexpr char kSwipeFa[] = "\x98\xc7\xd1\xca \xd1\xc7 \xc8\x98\xd4\xed\xcf";
constexpr char kSwipeEn[] = "Swipe Card";

// The count stops one byte past PINPAD_CLASSIC_MAX, so an overlong text goes on with a length
// above that limit instead of being cut to fit.
int write_line(int line, const char *text) {
    return VQPPScrWrDataFarsi(0, line, reinterpret_cast<const uint8_t *>(text),
                              static_cast<int>(strnlen(text, PINPAD_CLASSIC_MAX + 1)));
}
}  // namespace

// Nothing is sent unless a pad is configured and pedIsActive is exactly 1; otherwise the answer is
// 0.
int VQPP_Idle(void) {
    if (!PinpadConfigured() || pedIsActive.load() != 1) return 0;
    return VQPPCancel();
}

// An empty or null part leaves its line blank after the clear. The result is that of the last line
// written, so with both texts given the title's result is dropped.
int VqPP_ShowMessage(const char *title, const char *text) {
    if (!PinpadConfigured()) return 0;
    VQPPScrCls();
    int r = 0;
    if (title && title[0]) r = write_line(0, title);
    if (text && text[0]) r = write_line(2, text);
    return r;
}

int VqPP_FrmTxtShow_RemainAmount(const char *amountText) {
    VQPPScrCls();
    write_line(0, english() ? kBalanceEn : kBalanceFa);
    return VQPPScrPrint(0, 1, amountText ? amountText : "");
}

int VqPP_SendAndReciveData(void) {
    VqPP_ShowMessage(english() ? kMessageCentredEn : kMessageCentredFa, english() ? kProcessingEn : kProcessingFa);
    return 0;
}

int VqPP_SendAndReciveData_OtherPayScreen(void) {
    VqPP_ShowMessage(english() ? kMessageEn : kMessageFa, english() ? kProcessingEn : kProcessingFa);
    return 0;
}

int VqPP_FrmTxtShowSwipe(void) {
    VQPPScrCls();
    return write_line(0, english() ? kSwipeEn : kSwipeFa);
}

namespace {
struct Step {
    int tone;
    int32_t ms;
    uint16_t pause;
};
// N is deduced from the braced list, so a pattern can have any number of steps; a pause of 0 skips
// the delay.
template <size_t N>
void beeps(const Step (&steps)[N]) {
    for (const Step &s : steps) {
        VQPPBeef(s.tone, s.ms);  // the patterns go on whatever a beep answers
        if (s.pause) VqDelayMs(s.pause);
    }
}
}  // namespace

void VqPP_BeepInit(void) { beeps({Step{1, 350, 100}, Step{3, 250, 100}, Step{1, 250, 0}}); }
// The closing pause of 100 holds the caller back after the last beep, while the other two patterns
// return straight after theirs.
void VqPP_BeepGetPass(void) { beeps({Step{1, 250, 200}, Step{3, 150, 100}}); }
void VqPP_BeepSwipe(void) { beeps({Step{1, 350, 10}, Step{3, 150, 0}}); }
