// The last steps of a payment walk: the host text's confirmation, the PIN and the value text.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "core/le.h"
#include "core/termconfig.h"
#include "host/hostcrypto.h"
#include "mcore/amount.h"
#include "mcore/trntype.h"
#include "mdevice/vqsys.h"
#include "mpinpad/link.h"
#include "mstandin/ecr.h"
#include "mstandin/payment.h"
#include "purchase/pcresult.h"
#include "purchase/subsidy.h"
#include "mpinpad/pairing.h"
#include "print/receipts.h"
#include "mhost/purchasevars.h"
#include "purchase/wage.h"
#include "mui/cardtrack.h"
#include "mui/idle.h"
#include "payment/screens.h"
#include "paytext.h"

using namespace pay;

namespace {

// Takes the steps between a host's confirmation text and the sent payment: the text is shown,
// Enter leads to the PIN or amount form, and the form's callback builds the PIN block and starts
// the message step. The three payment families share pin_step, pin_callback and value_text, and
// the public functions only pick the family. Data moves through globals: the amount and PIN block
// in _CurrentValue, the entered parameters in _tmp_value. Forms hand the walk on through
// callbacks, so a return of 0 from a PIN step means that a form was started, not that a payment
// succeeded.
const char *kMessage() { return tx("پيغام", "Message"); }
const char *kConfirm() { return tx("مورد تاييد است؟", "Confirm Please"); }

struct Lines {
    std::string l[4];
    // A complete piece holds 17 characters, blanks included, so after four_lines this is true just
    // when the text was shorter than 17.
    bool empty() const { return l[0].empty() && l[1].empty() && l[2].empty() && l[3].empty(); }
};

// Four lines of 17 characters; a piece that is not complete stays empty.
Lines four_lines(const char *text, int length) {
    Lines out;
    // A length of 40 fills the first two lines (34 characters) and drops the last 6; a length of
    // 68 fills all four.
    for (int i = 0; i < 4; ++i)
        if (length >= 17 * (i + 1)) out.l[i] = std::string(text + 17 * i, 17);
    return out;
}

int model() { return _terminal_Facility ? _terminal_Facility->modelCode : 0; }

// Shows the four lines with the question and leaves the next step to onEnter. Model 4 gets a title
// and an empty fifth text, which moves the question to the sixth place; other models get no title
// and the question fifth.
int confirm_box_then(const Lines &ln, int (*onEnter)(void *)) {
    const bool r67 = model() == 4;
    const char *title = r67 ? kMessage() : nullptr;
    if (r67)
        return g_PaymentScreens.box4(ln.l[0].c_str(), ln.l[1].c_str(), ln.l[2].c_str(), ln.l[3].c_str(), "", kConfirm(),
                                     nullptr, title, onEnter, 0);
    return g_PaymentScreens.box4(ln.l[0].c_str(), ln.l[1].c_str(), ln.l[2].c_str(), ln.l[3].c_str(), kConfirm(), nullptr,
                                 nullptr, title, onEnter, 0);
}

// The box's key: Enter runs the next step, anything else ends the payment (the card wiped).
int pin_on_enter(void *data) {
    // A call without key data counts as key 0 and so ends the payment.
    int key = data ? *static_cast<int *>(data) : 0;
    if (key == 13) return fnPayment_GetPin();
    return card_end();
}
int max_on_enter(void *data) {
    int key = data ? *static_cast<int *>(data) : 0;
    if (key == 13) return fnPayment_GetMaxAmount();
    return card_end();
}

// Cuts the text into rows of width characters and reports the number of rows in count. With width
// 17, a length of 100 gives 6 rows, the last with 15 characters. Unlike four_lines, it keeps an
// incomplete last row.
void fill_page(MessagePage &page, const char *text, int length, int width, int *count) {
    int n = 0;
    // At width 17 both limits meet, as 50 rows of 17 are 850 characters; the row limit also stops
    // the loop at other widths before n passes 49.
    for (int at = 0; at < length && at < 850 && n < 50; at += width, ++n)
        snprintf(page.lines[n], sizeof page.lines[n], "%.*s", std::min(width, length - at), text + at);
    *count = n;
}

}  // namespace

// Picks the screen by length: over 68 the multi-line page, 17 to 68 the box, and under 17 no
// question at all, straight to the PIN. The length test comes first, so model 3 skips the box but
// still gets the page for a long text.
int fnPayment_ConfirmPaymentInfo(const char *text, int length) {
    if (length > 68) return fnPayment_ConfirmPaymentInfo_MultiLine(text, length, 17);
    Lines ln = four_lines(text, length);
    if (length < 17 || ln.empty() || model() == 3) return fnPayment_GetPin();
    return confirm_box_then(ln, pin_on_enter);
}

// Waits for the page's answer and runs the next step itself: 0 goes to the PIN, any other result
// ends the payment. The return value is the page's answer, not the result of the step that
// followed.
int fnPayment_ConfirmPaymentInfo_MultiLine(const char *text, int length, int width) {
    MessagePage page{};
    int n = 0;
    fill_page(page, text, length, width, &n);
    VqTimerSet(0, 400);
    put(page.title, kMessage());
    put(page.footer, kConfirm());
    int r = g_PaymentScreens.multiLine(&page, 0, 60, n, 0);
    if (r == 0) fnPayment_GetPin();
    else card_end();
    return r;
}

// Like fnPayment_ConfirmPaymentInfo, but the next step is the amount form, and a text over 68
// characters is cut to its first four lines instead of going to a page.
int fnPayment_ConfirmAmountInfo(const char *text, int length) {
    Lines ln = four_lines(text, std::min(length, 68));
    if (length < 17 || ln.empty()) return fnPayment_GetMaxAmount();
    return confirm_box_then(ln, max_on_enter);
}

// Only asks: it returns 1 for a confirmed page and 0 otherwise, and the caller must take the next
// step. The page starts zeroed, so a kind other than 1 or 2 has an empty footer.
int fnPayment_ConfirmPaymentInfo_MultiLine_Dynamic(const char *text, int length, int width, int kind) {
    MessagePage page{};
    int n = 0;
    fill_page(page, text, length, width, &n);
    put(page.title, kMessage());
    if (kind == 1) put(page.footer, tx("رسيد چاپ شود؟", "print Report?"));
    if (kind == 2) put(page.footer, kConfirm());
    return g_PaymentScreens.multiLine(&page, 0, 60, n, 0) == 0 ? 1 : 0;
}

// Returns 1 only when the customer agreed. Exactly 17 characters are a notice without a question,
// 18 to 68 a question box, more than 68 a page, and fewer than 17 are shown as an error.
int fnPayment_ConfirmPaymentInfo_Dynamic(const char *text, int length, int kind) {
    const bool reg = order_kind() == 3;
    if (!text || !text[0]) {
        g_PaymentScreens.box(tx("پاسخ نامعتبر", "Invalid Response"), nullptr, nullptr, tx("خطا", "Error"), nullptr, 1);
        return 0;
    }
    if (length > 68) return fnPayment_ConfirmPaymentInfo_MultiLine_Dynamic(text, length, 17, kind);
    Lines ln = four_lines(text, length);
    if (length == 17) {
        g_PaymentScreens.box(ln.l[0].c_str(), nullptr, nullptr, kMessage(), nullptr, 1);
        return 0;
    }
    if (length > 17 && !ln.empty()) {
        const char *q = kind == 1 ? tx("رسيد چاپ شود؟", "print Report?") : kind == 2 ? kConfirm() : "";
        g_PaymentScreens.box4(ln.l[3].c_str(), ln.l[2].c_str(), ln.l[1].c_str(), ln.l[0].c_str(), q, nullptr, nullptr,
                              kMessage(), nullptr, 2);
        // The box has no key handler here, so the key is read directly. For a register order, -1
        // is reported as 200 and any key but Enter as -6.
        int key = g_PaymentScreens.waitKey(200);
        if (key == 13) return 1;
        if (reg) SSP1126_CancelOp(key == -1 ? 200 : -6);
        return 0;
    }
    // Only texts of 1 to 16 characters get here, since the branches above take every longer one.
    VqTimerSet(0, 50);
    g_PaymentScreens.box(text, nullptr, nullptr, tx("خطا", "Error"), nullptr, 1);
    if (reg) SSP1126_CancelOp(-6);
    return 0;
}

/* ---- PIN ---- */
namespace {

// Asks for the PIN, with the amount when there is one, on the external pad or the terminal's own
// form. It returns 0 once a form is up; the family's callback goes on from there.
int pin_step(PayFamily f) {
    const int type = service_type();
    std::string unit = currency_title();
    bool valueTitle = false;
    // Type 10 in the plain family takes its unit from the active currency. If that text differs
    // from the texts of currencies 0 to 3, the title below says "Value" instead of "Paid Amount:".
    if (f == PayFamily::Plain && type == 10) {
        unit = getCurrencyTextID_2(getActiveCurrency());
        valueTitle = strcmp(unit.c_str(), getCurrencyTextID_2(0)) != 0 && strcmp(unit.c_str(), getCurrencyTextID_2(1)) != 0 &&
                     strcmp(unit.c_str(), getCurrencyTextID_2(2)) != 0 && strcmp(unit.c_str(), getCurrencyTextID_2(3)) != 0;
    }
    // The callback must belong to the same family as the form, because the family decides which
    // message is sent after the PIN.
    FrmTextCallback cb = f == PayFamily::Dynamic   ? fnPayment_GetPin_Callback_Dynamic
                         : f == PayFamily::Futures ? fnPayment_FuturesPay_GetPin_Callback
                                                   : fnPayment_GetPin_Callback;
    VqTimerSet(0, 200);
    const char *hint = tx("الزاما توسط مشتري", "Card Holder Only");
    std::string padAmount = _CurrentValue.amount;
    std::string prompt;
    // A zero amount leaves nothing to display, so only the PIN is asked and the subsidy check and
    // external pad below are passed over.
    if (digits_value(_CurrentValue.amount) == 0) {
        g_PaymentScreens.getTxt(kMessage(), tx("رمز را وارد کنيد", "Enter Pin"), hint, cb, 4, 4, 1, nullptr);
        return 0;
    }
    prompt = formatted(_CurrentValue.amount) + " " + unit;
    if (f == PayFamily::Dynamic) {
        // The pad gets the amount without leading zeros: "000000150000" becomes "150000".
        size_t z = padAmount.find_first_not_of('0');
        padAmount = z == std::string::npos ? "0" : padAmount.substr(z);
        // A service with a PK_RegisterId parameter shows only what is left after the coupon:
        // 500000 with a coupon of 120000 asks for 380000. _CurrentValue.amount stays as it was;
        // only the displayed texts change.
        if (fnPayment_Check_InputType(service_id(), PK_RegisterId)) {
            long long base = atoll(g_strSubsideServiceOrgAmount), coupon = atoll(g_strSubsideAmount);
            // Nothing would be left to pay by card, so the payment ends before a PIN is asked and
            // the PC is sent result "12".
            if (base == 0 || base <= coupon) {
                // On models 1, 2 and 4 the two text lines start one row lower, after an empty
                // first line.
                const bool shifted = model() == 4 || model() == 1 || model() == 2;
                const char *l1 = tx(" مبلغ کل از مبلغ کالابرگ ", "Amount is less than");
                const char *l2 = tx(" کمتر مي باشد ", "subside");
                g_PaymentScreens.box(shifted ? "" : l1, shifted ? l1 : l2, shifted ? l2 : nullptr,
                                     tx("مبلغ نامعتبر", "Invalid Amount"), nullptr, 2);
                fnSendFailorResultToPC("12", "Amount is less thansubside", nullptr, nullptr);
                return card_end();
            }
            char rest[32];
            snprintf(rest, sizeof rest, "%lld", base - coupon);
            prompt = formatted(rest) + tx("ريال", "IRR");
            padAmount = rest;
        }
    }
    PP_Test_PinPad_Module();
    const char *title = valueTitle ? tx("مقدار", "Value") : tx("مبلغ پرداختي:", "Paid Amount:");
    // The external pad is used only when it is configured and pedIsActive is 1 after the test
    // above; otherwise the terminal's own form asks. _IsPinPadPinEntry records the choice before
    // the form opens.
    if (_TermConfig && _TermConfig->externalPinPad == 1 && pedIsActive.load() == 1) {
        _IsPinPadPinEntry = 1;
        g_PaymentScreens.pinPadAmount(padAmount.c_str(), 4, 4, 1, cb, title);
        return 0;
    }
    _IsPinPadPinEntry = 0;
    g_PaymentScreens.getTxt(title, prompt.c_str(), hint, cb, 4, 4, 12, nullptr);
    return 0;
}

// Turns the PIN into a block, places it in _CurrentValue for the message step and returns that
// step's result. The PIN text, the local block and the shared block are each wiped as soon as they
// have served.
int pin_callback(PayFamily f, char *pin) {
    unsigned char block[8] = {0};
    int ok = GenPinBlock(pin, PANlen, block, static_cast<int>(strlen(pin)), static_cast<int>(strlen(PANlen)));
    // Wiped before the result is tested, so the PIN is also cleared when no block could be built.
    if (pin) explicit_bzero(pin, strlen(pin));
    if (ok != 0) return card_end();  // no PIN block: the payment ends, the card wiped
    memcpy(_CurrentValue.pinBlock, block, sizeof block);
    explicit_bzero(block, sizeof block);
    const int origin = order_kind();
    // Without a terminal configuration the currency does not count as rial, so the plain and
    // futures families take the wage inquiry.
    const bool rial = _TermConfig && rd_le16(_TermConfig->currency) == 364;
    int r = 0;
    // The order of the tests matters: the dynamic family never looks at the currency, and the
    // futures family never looks at the order's origin.
    if (f == PayFamily::Dynamic)
        r = origin == 3 || origin == 4 ? fnPayment_SSP1126_GenerateISOMsg_Dynamic() : fnPayment_GenerateISOMsg_Dynamic();
    else if (!rial) r = fnBuy_WageInquery(2);
    else if (f == PayFamily::Futures) r = fnPayment_FuturesPay_GenerateISOMsg();
    else r = origin == 3 || origin == 4 ? fnPayment_SSP1126_GenerateISOMsg() : g_PaymentScreens.exchange();
    // The message step has used the PIN block: it does not stay in memory.
    explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
    return r;
}

// The value by source in a family: true when the slot's value text is written.
bool gives_text(PayFamily f, uint8_t src) {
    switch (src) {
        case 1: case 4: case 7: case 8: case 9: case 11: case 12: case 13: case 14: case 31: return true;
        case 15: case 17: case 18: case 19: return f != PayFamily::Futures;
        case 20: return f == PayFamily::Dynamic;
        default: return false;
    }
}

// Writes "Service=" and then name=value pieces, each closed by "@". Service 12, one text slot
// named Tel with 345, and level 1 in the dynamic family give "Service=12@Tel=345@callno=1@".
void value_text(PayFamily f, char *out) {
    std::string s = "Service=";
    int32_t id = service_id();
    if (id > 0) s += std::to_string(id);
    s += "@";
    const int n = bounded_param_count();
    for (int i = 0; i < n && i < PAY_WALK_SLOTS; ++i) {
        const PaymentValueSlot &v = _tmp_value[i];
        // The name is written even when the slot gives no value, so a choice code of 0 or a source
        // without text still leaves "name=@" in its place.
        s += field(v.name, sizeof v.name) + "=";
        if (v.source == VS_Choice) {
            if (v.choiceCode != 0) s += std::to_string(v.choiceCode);
        } else if (gives_text(f, v.source)) {
            s += field(v.value, sizeof v.value);
        }
        s += "@";
    }
    if (f == PayFamily::Dynamic) s += "callno=" + std::to_string(ServiceStepLevel) + "@";
    memcpy(out, s.c_str(), s.size() + 1);
}

}  // namespace

int fnPayment_GetPin(void) { return pin_step(PayFamily::Plain); }
int fnPayment_GetPin_Dynamic(void) { return pin_step(PayFamily::Dynamic); }
int fnPayment_FuturesPay_GetPin(void) { return pin_step(PayFamily::Futures); }
// The forms hand over only the PIN, so each family needs its own function to carry the family into
// pin_callback.
int fnPayment_GetPin_Callback(char *pin) { return pin_callback(PayFamily::Plain, pin); }
int fnPayment_GetPin_Callback_Dynamic(char *pin) { return pin_callback(PayFamily::Dynamic, pin); }
int fnPayment_FuturesPay_GetPin_Callback(char *pin) { return pin_callback(PayFamily::Futures, pin); }
void fnPayment_GetValue(char *out) { value_text(PayFamily::Plain, out); }
void fnPayment_GetValue_Dynamic(char *out) { value_text(PayFamily::Dynamic, out); }
void fnPayment_FuturesPay_GetValue(char *out) { value_text(PayFamily::Futures, out); }

/* ---- the fuel remainder ---- */
char amountSTR[1000];

// Warns that the remainder is to be paid in cash, prints the customer's receipt, then asks about
// the merchant's. The customer's copy does not depend on an answer; the merchant's is printed only
// when the page returns 0. Both ways end at the idle screen.
void fn_DecisionFuelRemain(int) {
    // amountSTR is global and keeps its text after this call, so it is cleared before each new
    // remainder is written.
    memset(amountSTR, 0, sizeof amountSTR);
    std::string remain = formatted(std::to_string(RemainOfPayingAmount).c_str()) + fa("ريال");
    put(amountSTR, remain.c_str());
    MessagePage warn{};
    put(warn.title, fa("هشدار"));
    put(warn.lines[0], fa("مبلغ"));
    put(warn.lines[1], amountSTR);
    put(warn.lines[2], fa("نقدي پرداخت شود"));
    g_PaymentScreens.page(&warn, 0, 30);
    g_PaymentScreens.box(tx("در حال چاپ", "In printing"), nullptr, nullptr, kMessage(), nullptr, 2);
    Rep_PrintPaymentReport(tx("رسيد مشتري", "Customer Receipt"), tx("امضا مشتري", "Customer Signature"),
                           "************************", nullptr, &inf_fuel, 1, 0, nullptr, nullptr, nullptr);
    MessagePage ask{};
    put(ask.title, kMessage());
    put(ask.lines[0], tx("عمليات موفق", "Successful"));
    put(ask.lines[1], tx("چاپ رسيد پذيرنده؟", "Prn Merchant Rcpt?"));
    if (g_PaymentScreens.page(&ask, 0, 5) == 0) {
        g_PaymentScreens.box(tx("در حال چاپ", "In printing"), nullptr, nullptr, kMessage(), nullptr, 2);
        Rep_PrintPaymentReport(tx("رسيد پذيرنده", "Merchant Receipt"), tx("امضا مشتري", "Customer Signature"), nullptr,
                               nullptr, &inf_fuel, 1, 1, nullptr, nullptr, nullptr);
    }
    to_idle();
}
