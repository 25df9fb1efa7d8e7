// Texts of the purchase flows: kept in UTF-8 here and shown or printed in Windows-1256 when the
// terminal speaks Persian, like every text of the application (the host link's text helpers).
#pragma once

#include <string>

#include "hosttext.h"
#include "mcore/trnrecord.h"
#include "mdevice/vqnotify.h"
#include "mui/msgbox.h"

namespace buytext {

using hosttext::cp1256;
using hosttext::english;
using hosttext::pick;

struct Text {
    const char *en;
    const char *fa;
    std::string str() const { return pick(en, fa); }
};

inline const Text kError{"Error", "خطا"};
inline const Text kMessage{"Message", "پيغام"};

// A box: line 1 and 2 (either may be null), footer (line 3), title, callback, type.
inline int16_t box(const Text *l1, const Text *l2, const Text *footer, const Text &title, int type,
                   MsgCallback cb = nullptr) {
    std::string a = l1 ? l1->str() : "", b = l2 ? l2->str() : "", f = footer ? footer->str() : "";
    std::string t = title.str();
    return MSG_Generator(l1 ? a.c_str() : nullptr, l2 ? b.c_str() : nullptr, footer ? f.c_str() : nullptr, t.c_str(),
                         cb, type);
}

// The ending of an inquiry whose exchange failed: the error notification and the box "TXN
// Received Error" under "Error" (waits up to 5 s).
inline void exchange_failed_box() {
    NotificationAction(3);
    const Text l1{"TXN Received Error", "خطا در تراکنش"};
    box(&l1, nullptr, nullptr, kError, 1);
}

// The declines that keep the card (codes 34, 43 and 63): the customer copy, then the message
// under "Error" with "Get Merchant Rcpt" blinking for up to 11 half-seconds; ESC then skips the
// merchant copy, any other key or no key prints it. `line1` and `line2` as MSG_Generator takes them.
void card_kept_copies(const char *line1, const char *line2, TransactionRecord *rec, int code);

}  // namespace buytext
