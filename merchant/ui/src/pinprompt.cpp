// The PIN-pad purchase prompts: the PIN, the amount confirmation with the PIN and the card swipe
// taken on the external pad (mui/idle.h).
#include <stdio.h>
#include <string.h>

#include "core/le.h"
#include "core/termconfig.h"
#include "mcore/amount.h"
#include "mstandin/ecr.h"
#include "mpinpad/link.h"
#include "mpinpad/pinentry.h"
#include "mpinpad/events.h"
#include "mui/cardtrack.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/menu.h"
#include "mui/msgbox.h"
#include "idleint.h"
#include "idletexts.h"
#include "uitexts.h"

using namespace idle;

namespace {

// The flow is abandoned: the register that drives it gets a cancel, the pad and the terminal go
// back to idle.
int abandon(bool cancel_register) {
    if (cancel_register) SSP1126_CancelOp(0);
    VQPP_Idle();
    FN_Show_App_Idle();
    return 0;
}

bool ssp_operation_running() { return SSP1126Operation.load() == 255; }

}  // namespace

int fnGetPin_BuyPinPad(const char *line1, const char *line2, const char *hint, int minLen, int maxLen, int kind,
                       const char *title, FrmTextCallback callback) {
    _callback = callback;
    char lengths[32];
    snprintf(lengths, sizeof lengths, "1,%d,%d", minLen, maxLen);
    // The PAN ends at the first '=' of the track 2 when it is at positions 15 to 20.
    const char *eq = static_cast<const char *>(memchr(Track2, '=', strnlen(Track2, sizeof Track2)));
    if (eq) {
        const size_t pos = static_cast<size_t>(eq - Track2);
        if (pos >= 15 && pos <= 20) {
            memset(PANlen, 0, sizeof PANlen);
            memcpy(PANlen, Track2, pos);
        }
    }
    VqPP_FrmTxtShowPass(kind);
    char pan_field[17] = {};
    VqPP_CalIso9564Pan(PANlen, pan_field);
    MSG_Generator(line1, line2, hint, title, nullptr, 2);
    uint8_t block[8] = {};
    const int r = ExPedGetPinBlockCustom(22, pan_field, lengths, 0, 30000, block);
    if (r != 0) return abandon((protocol() == 4 || protocol() == 5) && ssp_operation_running());
    char pin[32] = {};
    const int d = VqPP_DecryptPinBlock(block, pan_field, pin);
    explicit_bzero(block, sizeof block);
    if (d != 0) {
        // A block the pad's key does not decipher ends the flow as a pad failure does.
        explicit_bzero(pin, sizeof pin);
        return abandon((protocol() == 4 || protocol() == 5) && ssp_operation_running());
    }
    if (_callback) _callback(pin);
    explicit_bzero(pin, sizeof pin);
    return 1;
}

int fn_GetPinPadConfirmAmount(const char *amount, int, int, int, FrmTextCallback callback, const char *title) {
    _callback = callback;
    char separated[64] = {};
    char currency[64] = {};
    FormatAmount(amount ? amount : "", separated);
    GetCurrencyTitle(rd_le16(cfg().currency), currency);
    char line[140];
    snprintf(line, sizeof line, "%s %s", separated, currency);
    const bool en = english();
    const char *shown_title = title && title[0] ? title : (en ? "Message" : FA_MESSAGE);
    MSG_Generator(en ? "Waiting For Pin" : FA_WAITING_PIN, line, nullptr, shown_title, nullptr, 2);
    VQPPScrCls();
    // The pad asks for the swipe itself when no card has been read.
    const int r = VqPP_FrmTxtShow_ConfirmAmount2(separated, callback);
    if (r == 27)
        return abandon((protocol() == 4 && ssp_operation_running()) || protocol() == 5);
    return r & 0xff;
}

int fnGetMag_BuyPinPad(const char *line1, const char *line2, const char *hint, const char *title) {
    memset(Track2, 0, sizeof Track2);
    MSG_Generator(line1, line2, hint, title, nullptr, 2);
    VqPP_FrmTxtShowSwipe();
    ExPedMagReset();
    char swipe[38] = {};
    const int r = ExPedMagSwipe(20, swipe);
    if (r == 2 || r == 3 || r == 6 || r == 7) {
        memcpy(Track2, swipe, sizeof swipe);
        Track2[sizeof swipe] = 0;
        explicit_bzero(swipe, sizeof swipe);
        return 1;
    }
    return abandon((protocol() == 4 || protocol() == 5) && ssp_operation_running());
}
