// Texts and small helpers of the charge flows: texts kept in UTF-8 and shown or printed in
// Windows-1256 when the terminal speaks Persian (the host link's text helpers).
#pragma once

#include <string.h>

#include <string>

#include "core/termconfig.h"
#include "host/iso8583.h"
#include "hosttext.h"
#include "mhost/settle.h"
#include "mui/cardtrack.h"
#include "mui/idle.h"
#include "mui/msgbox.h"

namespace chargetext {

using hosttext::pick;

struct Text {
    const char *en;
    const char *fa;
    std::string str() const { return pick(en, fa); }
};

inline const Text kError{"Error", "خطا"};
inline const Text kMessage{"Message", "پيغام"};
inline const Text kTxnError{"TXN Received Error", "خطا در تراکنش"};
inline const Text kSuccessful{"Successful", "عمليات موفق"};
inline const Text kReceiptNotPrinted{"Receipt not printed", "رسيد چاپ نشد"};
inline const Text kPrepaidRecharge{"Prepaid Recharge", "خريد شارژ"};
inline const Text kStorageError{SETTLE_STORAGE_EN, SETTLE_STORAGE_FA};

// A box: line 1 and 2 (either may be null), footer, title, type.
inline int16_t box(const Text *l1, const Text *l2, const Text *footer, const Text &title, int type) {
    std::string a = l1 ? l1->str() : "", b = l2 ? l2->str() : "", f = footer ? footer->str() : "";
    std::string t = title.str();
    return MSG_Generator(l1 ? a.c_str() : nullptr, l2 ? b.c_str() : nullptr, footer ? f.c_str() : nullptr, t.c_str(),
                         nullptr, type);
}

// The "Error" box of a sale that was not done: the storage fault's text (an approval or a
// reversal that could not be stored), else "TXN Received Error".
inline int16_t not_done_box(bool storage) {
    return box(nullptr, storage ? &kStorageError : &kTxnError, nullptr, kError, 1);
}

// An end of a charge flow that read a card: nothing of it stays in memory (the card's texts, and
// the contactless card's serial and block as the idle poll read them; the poll reads them again
// for the next flow), then the idle screen; what the idle screen returns.
inline int card_end() {
    CardData_Wipe();
    explicit_bzero(CL_Buff, sizeof CL_Buff);
    explicit_bzero(CL_Serial, sizeof CL_Serial);
    return FN_Show_App_Idle();
}

inline std::string field(const IsoMessage &m, int n) {
    if (!HasField(&m, n) || !m.fields[n]) return "";
    return std::string(reinterpret_cast<const char *>(m.fields[n]->data), static_cast<size_t>(m.fields[n]->len));
}
inline void set(IsoMessage *m, int n, const std::string &v) { SetField(m, n, v.data(), static_cast<int>(v.size())); }
inline std::string text(const char *p, size_t width) { return std::string(p, strnlen(p, width)); }
// The terminal configuration's bytes, by offset.
inline const unsigned char *config_bytes() { return reinterpret_cast<const unsigned char *>(_TermConfig); }

// The merchant password is still the factory default: the box asking for its change (lines L1
// and L2 under "Message", up to 5 s or a key), then the password change, which goes on with
// `next` once done. Returns what the change returns.
int force_password_change(const Text &l1, const Text &l2, int (*next)(void));

}  // namespace chargetext
