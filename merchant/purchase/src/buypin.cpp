// The PIN step of the purchase (see purchase/buy.h).
#include "purchase/buy.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "buytext.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "host/hostcrypto.h"
#include "mcore/amount.h"
#include "mcore/textops.h"
#include "mdevice/vqsys.h"
#include "payment/catalogue.h"
#include "mhost/purchasevars.h"
#include "purchase/wage.h"
#include "purchase/buylist.h"
#include "mpinpad/link.h"
#include "mpinpad/pinentry.h"
#include "mui/cardtrack.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "purchase/purchaseid.h"

using buytext::Text;

namespace {

// Takes the cardholder's PIN, turns it into a PIN block and starts the request. The terminal form,
// the pin pad entry and the pin pad's amount confirmation all hand the PIN to
// fnBuy_GetPin_Callback. That callback finds the PAN in Track2 or NFC_Tag, leaves the block in
// _CurrentValue.pinBlock for the request, and clears it once the request returns.
const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }

// The formatted amount, a space and the currency title, at most 29 characters.
std::string prompt_line(std::string *formatted_out = nullptr) {
    char formatted[40] = {0}, currency[40] = {0};
    // The amount is read by its field width, so it need not end in a zero.
    FormatAmount(std::string(_CurrentValue.amount, strnlen(_CurrentValue.amount, sizeof _CurrentValue.amount)).c_str(),
                 formatted);
    GetCurrencyTitle(static_cast<uint16_t>(cfg()[608] | cfg()[609] << 8), currency);
    if (formatted_out) *formatted_out = formatted;
    std::string line = std::string(formatted) + " " + currency;
    if (line.size() > 29) line.resize(29);
    return line;
}

const Text kCardHolder{"Card Holder Only", "الزاما توسط مشتري"};
const Text kPurchaseAmount{"Purchase Amount", "خريد به مبلغ:"};

}  // namespace

int fnBuy_GetPin(void) {
    const std::string line = prompt_line();
    const int token = NFC_Tag.kind, pin_kind = NFC_Tag.state;
    Text title = kPurchaseAmount;
    int min = 4, max = 4, type = 12;
    // Kind 1 with state 2 accepts 5 to 12 characters, the rest exactly 4. The empty branch for
    // kind 2 with state 1 keeps the default title even when BuyTypeID is -10 or -12.
    if (token == 1 && pin_kind == 2) {
        min = 5, max = 12, type = 20;
    } else if (token == 2 && pin_kind == 1) {
    } else if (BuyTypeID == -10) {
        title = Text{"Credit Amount", "افزايش اعتباربه مبلغ:"};
    } else if (BuyTypeID == -12) {
        title = Text{"Charge Amount", "شارژ کارت به مبلغ:"};
    }
    Frm_GetTxt(title.str().c_str(), line.c_str(), kCardHolder.str().c_str(), fnBuy_GetPin_Callback, min, max, type,
               nullptr);
    return 0;
}

int fnBuy_GetPin_Callback(char *pin) {
    memset(PANlen, 0, 21);
    // The PAN is what stands before the '=': with 16 digits in front, eq is 16 and 16 characters
    // are copied. An '=' at the very start gives no PAN.
    const int eq = IndexOf(Track2, 0, '=');
    const int token = NFC_Tag.kind;
    bool have_pan = false;
    if (eq >= 1 && (token == 0 || token == 2)) {
        memcpy(PANlen, Track2, static_cast<size_t>(eq < 29 ? eq : 29));
        have_pan = true;
    } else if (token == 1) {
        snprintf(PANlen, sizeof PANlen, "%.29s", NFC_Tag.pan);
        have_pan = true;
    }
    const size_t pin_len = pin ? strnlen(pin, 16) : 0;
    if (have_pan && pin) {
        unsigned char block[8];
        GenPinBlock(pin, PANlen, block, static_cast<int>(pin_len), static_cast<int>(strnlen(PANlen, sizeof PANlen)));
        memcpy(_CurrentValue.pinBlock, block, 8);
        // explicit_bzero, because a plain memset on a buffer about to go out of scope may be
        // optimised away.
        explicit_bzero(block, sizeof block);
    }
    // The clear PIN is used for the block only.
    if (pin) explicit_bzero(pin, pin_len);
    if (!have_pan) {
        // Nothing to send: the pad back to idle and the idle screen.
        CardData_Wipe();
        VQPP_Idle();
        FN_Show_App_Idle();
        return 0;
    }
    // For kind 1 the PAN serves the PIN block only; build_request sends the token in its place.
    if (token == 1) memset(PANlen, 0, 21);
    const int currency = cfg()[608] | cfg()[609] << 8;
    if (currency == 364) {
        if (BuyTypeID == -10)
            chargeWallet_PurchasePaymentService(13);
        else
            fnBuy_GenerateISOMsg();
    } else {
        fnBuy_WageInquery(1);
    }
    // Must stay after the calls above, since build_request reads the block for field 52.
    memset(_CurrentValue.pinBlock, 0, sizeof _CurrentValue.pinBlock);
    VQPP_Idle();
    return 0;
}

int fnBuy_GetPinPadConfirmAmount(void) {
    std::string formatted;
    const std::string line = prompt_line(&formatted);
    const Text l1{"Waiting For Pin", " در انتظار دريافت رمز"};
    const std::string a = l1.str(), t = buytext::kMessage.str();
    MSG_Generator(a.c_str(), line.c_str(), nullptr, t.c_str(), nullptr, 2);
    VQPPScrCls();
    const int r = VqPP_FrmTxtShow_ConfirmAmount2(formatted.c_str(), fnBuy_GetPin_Callback);
    VQPP_Idle();
    // Only 27 leads back to where the amount came from: the purchase id, the buy list or the
    // amount form.
    if (r != 27) return FN_Show_App_Idle();
    VqTimerSet(0, 200);
    if (BuyTypeID == -2) {
        if (PurchaseIdHasAmount(gs_stSelectedPurchaseId + 20)) return fnBuy_GetPurchaseIdEntryType();
        return fnBuy_GetAmount();
    }
    if (getAmountType == 1) return fnBuyList_GetSavedRecords("");
    return fnBuy_GetAmount();
}

int fnBuy_GetPinPadPin(void) {
    const std::string wait = buytext::pick("Waiting For Pin", " در انتظار دريافت رمز"), title = buytext::kMessage.str();
    if (NFC_Tag.kind == 1 && NFC_Tag.state == 2) {
        // PANlen is filled just for the duration of the pin pad call; the callback reads the PAN
        // from NFC_Tag itself.
        snprintf(PANlen, sizeof PANlen, "%.29s", NFC_Tag.pan);
        const int r = fnGetPin_BuyPinPad(nullptr, wait.c_str(), nullptr, 5, 12, 2, title.c_str(), fnBuy_GetPin_Callback);
        memset(PANlen, 0, 21);
        return r;
    }
    return fnGetPin_BuyPinPad(nullptr, wait.c_str(), nullptr, 4, 4, 1, title.c_str(), fnBuy_GetPin_Callback);
}

int fnBuy_GetPinPadMag(void) {
    const std::string line = buytext::pick("Waiting For Swipe Card", " در انتظار کشيدن کارت"), title = buytext::kMessage.str();
    // No callback here: the caller gets the pin pad's result as it is.
    return fnGetMag_BuyPinPad(nullptr, line.c_str(), nullptr, title.c_str());
}
