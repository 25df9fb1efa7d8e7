// Transaction result pages.
#include "mhost/trnresult.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/le.h"
#include "mcore/amount.h"
#include "mcore/datetext.h"
#include "mcore/language.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqscreen.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtiles.h"
#include "mdevice/vqwindow.h"
#include "print/receipts.h"

namespace {

// One text in both screen languages. t() hands the chosen pointer on as it is and the pages build
// std::string from it, so an entry needs both members set.
struct Text {
    const char *en;
    const char *fa;
};
#include "trnresult_texts.inc"

// Colour identifiers of the screen layer.
enum { TEXT_INFO = 1, BAND_TITLE = 2, BAND_TITLE_SERVICE = 3, BACK_INFO = 5, BACK_AMOUNT = 6,
       TEXT_TITLE = 9, BACK_COUPON = 13, NO_BACK = -1 };
enum { KEY_ENTER = 13, KEY_ESC = 27 };

// small and large are row heights, fs and fl the font values used in them. The pairing is loose:
// the payment service titles put font fl into a small row.
struct Metrics {
    int small, large, fs, fl;
};

// Gives 0 while _terminal_Facility is null, which selects the default metrics and the combined
// reference row in displayTrnResult().
int model() { return _terminal_Facility ? _terminal_Facility->modelCode : 0; }
bool touch() { return _terminal_Facility && _terminal_Facility->touch; }

// The flag matters for model 4 alone: there it lowers the row heights from 62 and 68 to 57 and 63,
// and the fonts from 38 and 44 to 33 and 39.
Metrics metrics(bool subsidy) {
    switch (model()) {
        case 1:
        case 2: return {22, 26, 16, 20};
        case 4: return subsidy ? Metrics{57, 63, 33, 39} : Metrics{62, 68, 38, 44};
        default: return {21, 24, 16, 20};
    }
}

// Language 1 is English; any other value falls through to Persian.
bool english() { return _TerminalLanguage == 1; }
const char *t(const Text &x) { return english() ? x.en : x.fa; }

// Stops at the first NUL or after n bytes, so a field without a terminator can be read too. n must
// not exceed the size of the field.
std::string str(const char *p, size_t n) { return std::string(p, strnlen(p, n)); }

// Rows laid from the top, each moving the next down by its height.
class Page {
  public:
    explicit Page(Metrics m) : m_(m) {}
    const Metrics &m() const { return m_; }
    // Paints the full row in the background colour first, then prints over it; in the other order
    // the text would be wiped. The caller has already picked the language, so both text arguments
    // get the same string.
    void band(int h, int back, int colour, int font, const std::string &text) {
        VqClearLine_new_2(y_, h, back);
        VqScrPrint_new_2(0, y_, h, colour, font, text.c_str(), text.c_str());
        y_ += h;
    }
    // Paints no background of its own; the text lands on whatever frame_start() left on the
    // screen.
    void line(int h, int colour, int font, const std::string &text) {
        VqScrPrint_new_2(0, y_, h, colour, font, text.c_str(), text.c_str());
        y_ += h;
    }
    // English: label left, value right; Persian: label right, value left.
    void row(int h, int back, int colour, int font, const std::string &label, const std::string &value) {
        // The first of the two strings ends up on the right and the second on the left, so
        // swapping them mirrors the row for the language.
        if (english()) VqScrPrint_justify(y_, h, back, colour, font, value.c_str(), label.c_str());
        else VqScrPrint_justify(y_, h, back, colour, font, label.c_str(), value.c_str());
        y_ += h;
    }

  private:
    Metrics m_;
    int y_ = 0;
};

// Expects the amount as digit text, the way the record holds it; a computed number has to pass
// through std::to_string first. The title appended is the one for prnCurrency.
std::string money(const std::string &amount) {
    char formatted[64] = {0}, title[64] = {0};
    FormatAmount(amount.c_str(), formatted);
    GetCurrencyTitle(prnCurrency, title);
    return std::string(formatted) + " " + title;
}

// First 6, "-**-", last 4; a PAN shorter than 10 characters shows "**" alone.
std::string masked(const TransactionFields &r) {
    std::string pan = str(r.pan, sizeof r.pan);
    // Ten is the least length at which the first six and the last four do not overlap.
    // 1234567890123456 becomes 123456-**-3456.
    if (pan.size() < 10) return "**";
    return pan.substr(0, 6) + "-**-" + pan.substr(pan.size() - 4);
}

std::string trimmed(std::string s) {
    size_t a = s.find_first_not_of(' ');
    // A blank or empty string leaves here, so that the length below is not computed from npos. For
    // "  AB " a is 2 and b is 3, which keeps 2 characters.
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

std::string date_time(const TransactionFields &r) {
    char out[64] = {0};
    FormatTime_Print(out, r.dateTime);
    return out;
}

// The page's view of the record, with the NULs the pages write into it.
void cut_fields(TransactionFields &r) {
    // These writes stay in the caller's record after the page closes. The pages read the fields
    // with limits one larger (9, 7, 13, 30), so the reads end at these NULs and show at most 8, 6,
    // 12 and 29 characters.
    r.terminalId[8] = 0;
    r.approval[6] = 0;
    r.rrn[12] = 0;
    r.cardLabel[19] = 0;
    r.settleAccount[29] = 0;
}

void frame_start() {
    // Has to run before the first row is printed, because it clears the screen. On touch models a
    // new window is opened and the tiles are hidden after that.
    VqScrClr();
    VqScrBackLight(1);
    if (touch()) {
        Vq_UI_CreateNewWindow(1);
        Vq_CleareTileItemsHide();
        Vq_ScrClsBuyNavType(1);
    } else {
        VqScrClr();
    }
}

// The prompt, then the wait on timer 0.
int frame_end(Page &p, const char *prompt, int timeout) {
    // The prompt takes the next free row, so this call comes after the page's last row. A null
    // prompt gives an empty line.
    p.line(p.m().small, TEXT_INFO, p.m().fs, prompt ? prompt : "");
    // Drops keys pressed before the page was complete; otherwise an old Enter would close it at
    // once.
    Vqkbflush();
    if (touch()) display_SetFooterTile(st_Tile_MSG_Btns_OK_Cancel);
    if (timeout <= 0) timeout = 30;
    // Ten ticks per unit of timeout, so the default of 30 gives 300. 6553 is the largest value
    // whose product, 65530, fits 16 bits; anything above is held at 65535 instead of wrapping to a
    // short wait.
    uint16_t ticks = static_cast<uint16_t>(timeout > 6553 ? 65535 : timeout * 10);
    VqTimerSet(0, ticks);
    for (;;) {
        // -2 reports that the time ran out, as against 0 for Enter and 1 for Esc. The pages return
        // this result unchanged.
        if (VqTimerCheck(0) == 0) return -2;
        if (Vqkbhit() == 0) {
            uint8_t key = VqNoChqGetkey();
            if (key == KEY_ENTER) return 0;
            if (key == KEY_ESC) return 1;
            // Any other key keeps the page open and starts the full wait again.
            VqTimerSet(0, ticks);
        } else {
            VqDelayMs(20);
        }
    }
}

void terminal_row(Page &p, const TransactionFields &r, int back) {
    p.row(p.m().small, back, TEXT_INFO, p.m().fs, t(kTerminalId), str(r.terminalId, 9));
}

// The label comes from the record and gets a colon added; if it is blank, the standard text is
// used as it stands.
void card_row(Page &p, const TransactionFields &r, int back) {
    std::string label = trimmed(str(r.cardLabel, sizeof r.cardLabel));
    label = label.empty() ? t(kCardNumber) : label + ":";
    p.row(p.m().small, back, TEXT_INFO, p.m().fs, label, masked(r));
}

// Label and value are joined in the same order: rrn stands under kRrn, approval under kTrace.
void reference_row(Page &p, const TransactionFields &r) {
    p.row(p.m().large, BACK_INFO, TEXT_INFO, p.m().fl, std::string(t(kRrn)) + "/" + t(kTrace),
          str(r.rrn, 13) + "/" + str(r.approval, 7));
}

void settlement_row(Page &p, const TransactionFields &r) {
    p.row(p.m().small, BACK_INFO, TEXT_INFO, p.m().fs, t(kSettlement), str(r.settleAccount, 30));
}

// An empty field counts as no difference, so no extra amount row appears for it. The comparison is
// on text, not value: "0500" and "500" differ.
bool differs(const char *a, size_t n, const std::string &amount) {
    std::string s = str(a, n);
    return !s.empty() && s != amount;
}

}  // namespace

// copy 1 is the customer's page and any other value the merchant's. cut_fields() must come before
// the rows that read the record, and frame_start() before the first of them.
extern "C" int displayTrnResult(TransactionRecord *rec, int copy, const char *prompt, int timeout) {
    TransactionFields &r = rec->f;
    cut_fields(r);
    Page p(metrics(false));
    const Metrics &m = p.m();
    frame_start();
    std::string proc = str(r.procCode, 7), amount = str(r.amount, 13);
    bool customer = copy == 1;
    bool purchase = proc == "000000";
    p.band(m.large, BAND_TITLE, TEXT_TITLE, m.fl,
           t(purchase ? (customer ? kBuyCustomer : kBuyMerchant) : kSuccessful));
    // A nonzero count replaces two things: the line naming the kind of purchase, and the terminal
    // row further down.
    uint32_t count = rd_le32(r.purchaseCount);
    if (count != 0) {
        p.row(m.small, BACK_INFO, TEXT_INFO, m.fs, t(kPurchaseCount), std::to_string(count));
    } else if (!purchase) {
        p.line(m.small, TEXT_INFO, m.fs,
               std::string(t(proc == "800000" ? kPurchaseWithId : kPurchase)) + " - " +
                   t(customer ? kCustomerReceipt : kMerchantReceipt));
    }
    if (count == 0) terminal_row(p, r, BACK_INFO);
    card_row(p, r, NO_BACK);
    // Models 0 and 5 show both references in one row above the date. The others split them, with
    // the trace above the date and the RRN below it.
    bool combined = model() == 0 || model() == 5;
    if (combined) reference_row(p, r);
    else p.row(m.small, BACK_INFO, TEXT_INFO, m.fs, t(kTrace), str(r.approval, 7));
    p.line(m.small, TEXT_INFO, m.fs, date_time(r));
    if (!combined) p.row(m.small, BACK_INFO, TEXT_INFO, m.fs, t(kRrn), str(r.rrn, 13));
    bool f6 = differs(r.f6Amount, 13, amount), settled = differs(r.settledAmount, 13, amount);
    // The plain amount is left out when both other amounts differ from it, since each of those has
    // its own row. With one differing, models 1 and 2 use a small row here: on model 1 that is 22
    // plus 26 instead of 52.
    if (!(f6 && settled)) {
        int h = ((model() == 1 || model() == 2) && (f6 || settled)) ? m.small : m.large;
        p.row(h, BACK_AMOUNT, TEXT_TITLE, m.fl, t(kAmount), money(amount));
    }
    if (f6) p.row(m.large, BACK_AMOUNT, TEXT_TITLE, m.fl, t(kAffectiveAmount), money(str(r.f6Amount, 13)));
    if (settled)
        p.row(m.large, BACK_AMOUNT, TEXT_TITLE, m.fl, t(kSettledAmount), money(str(r.settledAmount, 13)));
    // An account text of three characters or fewer is treated as none.
    if (!customer && strnlen(r.settleAccount, 30) > 3) settlement_row(p, r);
    return frame_end(p, prompt, timeout);
}

// The copies differ in content: the merchant sees terminal, date and settlement account, the
// customer the card and balance texts held in printText.
extern "C" int displayTrnResult_ChargeManCard(TransactionRecord *rec, int copy, const char *prompt, int timeout) {
    TransactionFields &r = rec->f;
    cut_fields(r);
    Page p(metrics(false));
    const Metrics &m = p.m();
    frame_start();
    bool customer = copy == 1;
    std::string amount = str(r.amount, 13);
    p.band(m.large, BAND_TITLE, TEXT_TITLE, m.fl, t(kManCardCharge));
    p.band(m.large, BAND_TITLE, TEXT_TITLE, m.fl, t(customer ? kCustomerReceipt : kMerchantReceipt));
    if (!customer) terminal_row(p, r, BACK_INFO);
    card_row(p, r, NO_BACK);
    if (!customer) p.line(m.small, TEXT_INFO, m.fs, date_time(r));
    reference_row(p, r);
    bool f6 = differs(r.f6Amount, 13, amount), settled = differs(r.settledAmount, 13, amount);
    if (!(f6 && settled)) {
        int h = ((model() == 1 || model() == 2) && (f6 || settled)) ? m.small : m.large;
        p.row(h, BACK_AMOUNT, TEXT_TITLE, m.fl, t(kAmount), money(amount));
    }
    if (f6) p.row(m.large, BACK_AMOUNT, TEXT_TITLE, m.fl, t(kAffectiveAmount), money(str(r.f6Amount, 13)));
    if (customer) {
        const char *slots = r.printText;  // five 20-byte slots of the city-card charge
        p.row(m.small, BACK_INFO, TEXT_INFO, m.fs, t(kManCard), str(slots, 20));
        // Slots start at multiples of 20, so 40 is the third, read here as the balance. The slot
        // at 20 is not shown.
        p.row(m.large, BACK_AMOUNT, TEXT_TITLE, m.fl, t(kManCardBalance), money(str(slots + 40, 20)));
        // The fourth slot must be exactly "0" for the code in the fifth to appear; an empty slot
        // hides it.
        if (str(slots + 60, 20) == "0")
            p.row(m.small, BACK_INFO, TEXT_INFO, m.fs, t(kDiscCode), str(slots + 80, 20));
    }
    if (!customer && strnlen(r.settleAccount, 30) > 3) settlement_row(p, r);
    return frame_end(p, prompt, timeout);
}

extern "C" int displayTrnResult_PaymentService(TransactionRecord *rec, int copy, const char *prompt, int timeout) {
    TransactionFields &r = rec->f;
    cut_fields(r);
    Page p(metrics(false));
    const Metrics &m = p.m();
    frame_start();
    bool customer = copy == 1;
    std::string amount = str(r.amount, 13);
    p.band(m.small, BAND_TITLE_SERVICE, TEXT_TITLE, m.fl, t(customer ? kCustomerRcp : kMerchantRcp));
    std::string group;
    uint32_t gid = rd_le32(r.payGroupId);
    // The first entry with this id and a nonzero tag byte wins. The whole table is scanned because
    // unused entries may lie between used ones.
    for (int i = 0; i < PAYGROUP_CAP; ++i) {
        if (rd_le32(_PaySrvcGroups[i].groupId) == gid && _PaySrvcGroups[i].hdr.tag[0]) {
            group = str(_PaySrvcGroups[i].name, sizeof _PaySrvcGroups[i].name);
            break;
        }
    }
    // Reached when no entry matched and also when the matching one has an empty name.
    if (group.empty()) group = t(r.receiptVariant == 12 ? kPaymentSegment : kPaymentService);
    p.band(m.small, BAND_TITLE, TEXT_TITLE, m.fl, group);
    if (customer) terminal_row(p, r, NO_BACK);
    card_row(p, r, BACK_INFO);
    p.line(m.small, TEXT_INFO, m.fs, date_time(r));
    reference_row(p, r);
    std::string subsidy = str(r.subsidyAmount, 13);
    // atoll gives 0 for an empty field, so a missing subsidy draws no row.
    if (r.receiptVariant == 2 && atoll(subsidy.c_str()) > 0)
        p.row(m.small, BACK_COUPON, TEXT_INFO, m.fl, t(kCouponWithdraw), " " + money(subsidy));
    if (!amount.empty()) p.row(m.small, BACK_AMOUNT, TEXT_TITLE, m.fl, t(kAmount), money(amount));
    if (differs(r.f6Amount, 13, amount))
        p.row(m.large, BACK_AMOUNT, TEXT_TITLE, m.fl, t(kAffectiveAmount), money(str(r.f6Amount, 13)));
    if (!customer) settlement_row(p, r);
    return frame_end(p, prompt, timeout);
}

extern "C" int displayTrnResult_SubsidePurchase(TransactionRecord *rec, int copy, const char *prompt, int timeout) {
    TransactionFields &r = rec->f;
    cut_fields(r);
    Page p(metrics(true));
    const Metrics &m = p.m();
    frame_start();
    bool customer = copy == 1;
    std::string amount = str(r.amount, 13), f6 = str(r.f6Amount, 13);
    p.band(m.small, BAND_TITLE_SERVICE, TEXT_TITLE, m.fs, t(customer ? kCustomerRcp : kMerchantRcp));
    std::string subtitle = str(r.subtitle, sizeof r.subtitle);
    p.band(m.small, BAND_TITLE, TEXT_TITLE, m.fs, subtitle.empty() ? t(kCoupon) : std::string(t(kCoupon)) + " - " + subtitle);
    if (customer) terminal_row(p, r, NO_BACK);
    card_row(p, r, BACK_INFO);
    p.line(m.small, TEXT_INFO, m.fs, date_time(r));
    reference_row(p, r);
    long long before = atoll(str(r.amountBeforeSubsidy, 13).c_str());
    long long subsidy = atoll(str(r.subsidyAmount, 13).c_str());
    // The part paid by card: 500000 before and 120000 of subsidy leave 380000. A subsidy equal to
    // or above the price gives 0 rather than a negative amount.
    long long card = before > subsidy ? before - subsidy : 0;
    std::string card_text = std::to_string(card);
    if (subsidy > 0) {
        p.row(m.small, BACK_COUPON, TEXT_INFO, m.fl, t(kPayFromCredit), " " + money(std::to_string(subsidy)));
        // Shown when f6Amount is missing or confirms the computed card part. The row for a
        // deviating f6Amount below needs the opposite, so a page has at most one of the two.
        if ((card_text == f6 || f6.empty()) && card > 0)
            p.row(m.small, BACK_AMOUNT, TEXT_TITLE, m.fl, t(kPayFromCard), money(card_text));
    }
    if (!amount.empty()) p.row(m.small, BACK_COUPON, TEXT_INFO, m.fl, t(kAmount), money(amount));
    if (!f6.empty() && card_text != f6)
        p.row(m.large, BACK_AMOUNT, TEXT_TITLE, m.fl, t(kAffectiveAmount), money(f6));
    // Here any nonempty account is shown, unlike the limit of more than three characters on the
    // purchase page.
    if (!customer && strnlen(r.settleAccount, 30) > 0) settlement_row(p, r);
    return frame_end(p, prompt, timeout);
}
