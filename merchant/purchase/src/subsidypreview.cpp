// The coupon preview: the invoice total, the coupon's part and the card's part, the coupon items
// a page at a time, and the countdown that lets the purchase go on (see purchase/subsidy.h).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "buytext.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "mcore/amount.h"
#include "mcore/language.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqport.h"
#include "mdevice/vqscreen.h"
#include "mdevice/vqsys.h"
#include "mui/forms.h"
#include "purchase/subsidy.h"

using buytext::Text;

namespace {

// The configuration is read as raw bytes at fixed offsets. Wider values are built from single
// bytes, low byte first, so neither alignment nor host byte order matters.
const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }
// Without a facility record the model counts as 0, which leads to the default layout and four
// items a page.
int model() { return _terminal_Facility ? _terminal_Facility->modelCode : 0; }

// value and title are line heights as well as the steps by which y moves, so the next line starts
// where the last one ends.
struct Rows {
    int value, title, font;
};
// Row heights of value and title lines and the font size: the summary without and with items,
// the countdown row and an item page. Model 3 has no layout of its own: that of models 0 and 5.
struct Layout {
    Rows plain, items, countdown, page;
};
Layout layout() {
    switch (model()) {
        case 1:
        case 2:
            return {{26, 27, 21}, {24, 25, 21}, {22, 23, 19}, {20, 21, 17}};
        case 4:
            return {{68, 69, 45}, {68, 69, 45}, {68, 69, 45}, {46, 47, 35}};
        default:
            return {{27, 29, 25}, {27, 29, 25}, {27, 29, 25}, {22, 25, 20}};
    }
}

// Strips the zero padding: "000000250000" becomes "250000". Null, empty and all-zero input give
// "", which money() shows as "0" and strtoull reads as 0.
std::string unpadded(const char *v) {
    std::string s = v ? v : "";
    const size_t i = s.find_first_not_of('0');
    return i == std::string::npos ? "" : s.substr(i);
}

std::string money(const std::string &digits) {
    char formatted[48] = {0}, title[40] = {0};
    FormatAmount(digits.empty() ? "0" : digits.c_str(), formatted);
    GetCurrencyTitle(static_cast<uint16_t>(cfg()[608] | cfg()[609] << 8), title);
    return std::string(formatted) + " " + title;
}

// The label first in the reading direction: on the right in Persian, on the left in English.
void row(int y, const Rows &r, int colour, const std::string &label, const std::string &value) {
    if (_TerminalLanguage != 0)
        VqScrPrint_justify(y, r.value, colour, 17, r.font, value.c_str(), label.c_str());
    else
        VqScrPrint_justify(y, r.value, colour, 17, r.font, label.c_str(), value.c_str());
}

void line(int y, const Rows &r, int colour, const std::string &t) {
    // The text is already in the terminal's language, so the same string fills both text
    // arguments.
    VqScrPrint_new_2(0, y, r.title, colour, r.font, t.c_str(), t.c_str());
}

// A cancel of the cash register that started this transaction, while its link is SSP1126.
bool register_cancelled() {
    if (cfg()[460] != 4 || SSP1126Operation.load() != 255) return false;
    const int medium = cfg()[461];
    bool arrived = false;
    // The two event calls answer 0 when something has arrived. The LAN is asked only while
    // is_block_RS232 is 0, and with another medium value nothing counts as arrived.
    if (medium == 1)
        arrived = is_block_RS232.load() == 0 && SSP1126LanReceiveEvent(nullptr) == 0;
    else if (medium == 3 || medium == 4)
        arrived = SSP1126RS232CheckEvent() == 0;
    // The message type is asked for only after an arrival; type 8 is the one taken as a cancel.
    return arrived && SSP1126IdentifyMsgType(2) == 8;
}

}  // namespace

// Cuts field 48 into sections ended by '@', then the "Items" section into records ended by '#'.
// "Items=Milk&1000#Rice&2000#@" gives Milk with 1000 and Rice with 2000. A section or record
// without its end mark is ignored, and null gives an empty list.
std::vector<SubsidyCouponItem> Subsidy_CouponItems(const char *f48) {
    std::vector<SubsidyCouponItem> out;
    const std::string t = f48 ? f48 : "";
    std::string items;
    bool found = false;
    size_t start = 0;
    for (size_t at = t.find('@'); at != std::string::npos && !found; start = at + 1, at = t.find('@', start)) {
        const std::string piece = t.substr(start, at - start);
        // Without '=' the whole piece is compared, so a bare "Items" ends the search with an empty
        // list. The first "Items" section wins.
        const size_t eq = piece.find('=');
        if (piece.substr(0, eq) == "Items") {
            items = eq == std::string::npos ? "" : piece.substr(eq + 1);
            found = true;
        }
    }
    start = 0;
    // At most 50 records are taken. An empty record between two '#' still becomes an item, with
    // empty name and amount.
    for (size_t at = items.find('#'); at != std::string::npos && out.size() < 50; start = at + 1, at = items.find('#', start)) {
        const std::string rec = items.substr(start, at - start);
        const size_t a = rec.find('&');
        SubsidyCouponItem it;
        it.name = rec.substr(0, a).substr(0, 220);
        if (a != std::string::npos) {
            const size_t b = rec.find('&', a + 1);
            // The amount ends at the second '&', if there is one: "Milk&1000&7" gives "1000", and
            // what follows is dropped. A record without '&' is all name and keeps an empty amount.
            it.amount = rec.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1).substr(0, 12);
        }
        out.push_back(it);
    }
    return out;
}

// Draws the summary once, then loops until an answer: 0 for Enter, -2 when the time runs out, -6
// for the cancel key or a cancel from the cash register.
int fnSubsidy_PreviewSubsideInfo(const char *total, const char *coupon, const char *f48, int purchaseType) {
    const Text kCoupon{"Coupon", "کالابرگ"}, kRegulation{"Market Regulation", "تنظيم بازار"};
    std::string header = kCoupon.str();
    if (purchaseType == 2) header += " - " + kRegulation.str();
    const std::string t = unpadded(total), c = unpadded(coupon);
    const unsigned long long tv = strtoull(t.c_str(), nullptr, 10), cv = strtoull(c.c_str(), nullptr, 10);
    // Total 250000 with coupon 100000 leaves 150000. A coupon above the total gives 0, as the
    // unsigned subtraction would otherwise wrap to a huge amount.
    const std::string pay = std::to_string(cv <= tv ? tv - cv : 0);
    const std::vector<SubsidyCouponItem> items = Subsidy_CouponItems(f48);
    const uint8_t b476 = _PosAuth.bytes[476];
    // Type 1 shows the coupon's part and, if there are any, the items. For type 2 byte 476 chooses
    // between them: 1 shows the part, 2 the items.
    const bool withdraw = purchaseType == 1 || (purchaseType == 2 && b476 == 1);
    const bool pages = !items.empty() && (purchaseType == 1 || (purchaseType == 2 && b476 == 2));
    const Layout L = layout();
    const int per_page = model() == 4 ? 5 : 4;
    const int count = static_cast<int>(items.size());

    Frm_ClearDisplay();
    VqScrClr();
    VqScrBackLight(1);
    // The summary starts below the countdown row, which the loop clears and redraws on its own.
    int y = L.countdown.title;
    const std::string lTotal = buytext::pick("Total Amount", "مبلغ کل"),
                      lCoupon = buytext::pick("Coupon Withdraw:", "کسر از کالابرگ:"),
                      lPay = buytext::pick("Pay Amount:", "قابل پرداخت:");
    if (!pages) {
        const Rows &r = L.plain;
        auto both = [&](const std::string &label, const std::string &value) {
            line(y, r, 17, label);
            y += r.title;
            line(y, r, 17, value);
            y += r.value;
        };
        line(y, r, 17, header);
        y += r.title;
        both(lTotal, money(t));
        if (withdraw) both(lCoupon, money(c));
        both(lPay, money(pay));
    } else {
        const Rows &r = L.items;
        line(y, r, 17, header);
        y += r.title;
        row(y, r, 17, lTotal, money(t));
        y += r.value;
        if (withdraw) {
            row(y, r, 17, lCoupon, money(c));
            y += r.value;
        }
        if (model() == 0 || model() == 3 || model() == 5) {
            row(y, r, 13, lPay, money(pay));
            y += r.value;
        } else {
            line(y, r, 17, lPay);
            y += r.title;
            line(y, r, 13, money(pay));
            y += r.value;
        }
    }
    // Item pages begin where the summary ended, so turning a page clears nothing above this point.
    const int below = y;

    // Rounds up: 9 items at 4 a page make (9 + 3) / 4 = 3 pages, and the time is then 5 + 3 * 2 =
    // 11 seconds.
    const int page_count = pages ? (count + per_page - 1) / per_page : 1;
    const int seconds = 5 + (page_count > 1 ? 3 * (page_count - 1) : 0);
    // The timer counts tenths of a second. Turning pages does not restart it.
    VqTimerSet(0, static_cast<uint16_t>(seconds * 10));
    int first = 0, shown_first = -1, shown_seconds = -1, result;
    // Drops keys pressed earlier, so that an old Enter cannot accept a preview nobody has seen.
    Vqkbflush();
    for (;;) {
        // Rounds up to whole seconds: 49 ticks left show 5, and 9 ticks show 1. The row is redrawn
        // only when this number changes.
        const int left = VqTimerCheck(0) / 10 + 1;
        if (left != shown_seconds && left > 0 && VqTimerCheck(0) != 0) {
            shown_seconds = left;
            VqClearLine_new_2(0, L.countdown.title, 0);
            line(0, L.countdown, 17, std::to_string(left));
        }
        // Expiry is tested before the register and the keyboard, so at zero the result is -2 even
        // if a key is waiting.
        if (VqTimerCheck(0) == 0) {
            result = -2;
            break;
        }
        if (register_cancelled()) {
            result = -6;
            break;
        }
        // shown_first starts at -1, so the first pass draws page one; later passes draw only after
        // first has changed.
        if (pages && first != shown_first) {
            shown_first = first;
            const int last = first + per_page < count ? first + per_page : count;
            char heading[160];
            snprintf(heading, sizeof heading, "%s - %d %s %d %s %d", buytext::pick("Coupon Items", "اقلام کالابرگ").c_str(),
                     first + 1, buytext::pick("To", "تا").c_str(), last, buytext::pick(" of ", " از ").c_str(), count);
            // Clears the heading and a full page of rows, so a short last page leaves no rows of
            // the page before it.
            VqClearLine_new_2(below, L.page.title + per_page * L.page.value, 0);
            line(below, L.page, 17, heading);
            for (int i = first; i < last; ++i)
                row(below + L.page.title + (i - first) * L.page.value, L.page, i % 2 ? 18 : 19,
                    items[static_cast<size_t>(i)].name, money(unpadded(items[static_cast<size_t>(i)].amount.c_str())));
        }
        if (VqNoChqkbhit() == 0) {
            const int key = VqNoChqGetkey();
            if (key == 13) {
                result = 0;
                break;
            }
            if (key == 27) {
                result = -6;
                break;
            }
            // Both directions wrap. With 9 items at 4 a page, up from the first page goes to (8 /
            // 4) * 4 = 8, the last page, and down from 8 goes to 0. A mapped key code of 0 matches
            // no key.
            if (pages && (key == '5' || (VQKEYUP_mapped && key == VQKEYUP_mapped)))
                first = first >= per_page ? first - per_page : ((count - 1) / per_page) * per_page;
            else if (pages && (key == '6' || (VQKEYDOWN_mapped && key == VQKEYDOWN_mapped)))
                first = first + per_page < count ? first + per_page : 0;
        } else {
            // The loop does not return to the event poll: it sleeps between its looks.
            VqDelayMs(20);
        }
    }
    // Every outcome passes here and leaves timer 0 running with 20 seconds, in place of what was
    // left of the countdown.
    VqTimerSet(0, 200);
    return result;
}
