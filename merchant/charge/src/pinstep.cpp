// The card holder's PIN step of the charge sales (see pinstep.h).
#include "pinstep.h"

#include <string.h>

#include "chargetext.h"
#include "core/termconfig.h"
#include "host/hostcrypto.h"
#include "mcore/amount.h"
#include "mcore/textops.h"
#include "mcore/trnrecord.h"
#include "mhost/purchasevars.h"
#include "mpinpad/link.h"
#include "mpinpad/pairing.h"
#include "mui/cardtrack.h"
#include "mui/idle.h"
#include "purchase/buy.h"

namespace chargepin_step {

int ask(const std::string &title, const std::string &amount, FrmTextCallback callback) {
    char formatted[40] = {0};
    FormatAmount(amount.c_str(), formatted);
    const std::string line = std::string(formatted) + " " + chargetext::pick("IRR", "ريال");
    PP_Test_PinPad_Module();
    if (reinterpret_cast<const unsigned char *>(_TermConfig)[665] == 1 && pedIsActive.load() == 1) {
        // build_request reads this flag later and passes 2 instead of 1 to SetTxnTypeStruct, so
        // both branches set it; a value left from an earlier sale would describe the wrong kind of
        // PIN entry.
        _IsPinPadPinEntry = 1;
        return fn_GetPinPadConfirmAmount(amount.c_str(), 4, 4, 1, callback, title.c_str());
    }
    _IsPinPadPinEntry = 0;
    const std::string hint = chargetext::pick("Card Holder Only", "الزاما توسط مشتري");
    Frm_GetTxt(title.c_str(), line.c_str(), hint.c_str(), callback, 4, 4, 12, nullptr);
    return 0;
}

bool to_block(char *pin) {
    memset(PANlen, 0, 21);
    // Measured once, before anything is wiped, because the same length feeds GenPinBlock and both
    // wipes. No more than 16 bytes are read or cleared.
    const size_t pin_len = pin ? strnlen(pin, 16) : 0;
    const int eq = IndexOf(Track2, 0, '=');
    // The card number is the part of Track2 before '='. A separator in first place gives 0, an
    // empty number, and is refused as well.
    if (eq < 1 || !pin) {
        if (pin) explicit_bzero(pin, pin_len);
        return false;
    }
    memcpy(PANlen, Track2, static_cast<size_t>(eq < 29 ? eq : 29));
    unsigned char block[8];
    GenPinBlock(pin, PANlen, block, static_cast<int>(pin_len), static_cast<int>(strnlen(PANlen, sizeof PANlen)));
    memcpy(_CurrentValue.pinBlock, block, 8);
    explicit_bzero(block, sizeof block);
    // The PIN goes only after GenPinBlock has read it; from here on it exists just as the block in
    // _CurrentValue, which run clears at the end of the sale.
    explicit_bzero(pin, pin_len);
    return true;
}

}  // namespace chargepin_step
