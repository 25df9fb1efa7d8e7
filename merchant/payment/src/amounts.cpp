// The amount steps of the payment walks, the campaign discount and the unit words.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "core/le.h"
#include "core/termconfig.h"
#include "core/filemng.h"
#include "mcore/amount.h"
#include "mcore/language.h"
#include "mcore/trntype.h"
#include "mdevice/vqsys.h"
#include "mpinpad/link.h"
#include "mstandin/payment.h"
#include "mpinpad/pinentry.h"
#include "mhost/purchasevars.h"
#include "purchase/buy.h"
#include "mui/events.h"
#include "payment/screens.h"
#include "paytext.h"

CampaignInfo camps[PAY_CAMPAIGNS];
// A negative or out-of-range value means no campaign is chosen; chosen_campaign() turns that into
// a null pointer.
int SelectedCampaign = -1;
// RealAmount holds the amount as entered and QuilletDiscount what the campaign took off it. Both
// go back to 0 on every plain parameter amount and are filled again for service type 10 with a
// chosen campaign.
int64_t RealAmount = 0, QuilletDiscount = 0;
// Instalment count of the accepted campaign; stays 0 for a campaign that is not paid in
// instalments.
uint8_t QuilletPayCount = 0;
// _gList holds the group codes and AmountList the amounts entered for them, matched by index:
// AmountList[2] belongs to the group in _gList[2].
SplitItem _gList[PAY_GROUP_ITEMS];
SplitItem AmountList[PAY_GROUP_ITEMS];
// State of the group-amount step, kept here because it spans several forms: _ArrCount is the
// number of groups, _iIndex the group being asked and _pIndex the value slot whose choice named
// the groups.
int _ArrCount = 0, _iIndex = 0, _pIndex = 0;

using namespace pay;

// Code 0 and every code outside 1 to 7 give the rial word. money_unit() relies on this when it
// asks for code 0.
const char *getCurrencyTextID_2(int code) {
    switch (code) {
        case 1: return tx("دلار", "Dollar");
        case 2: return tx("يورو", "Euro");
        case 3: return tx("بيت کوين", "Bitcoin");
        case 4: return tx("عدد", "Number");
        case 5: return tx("کوپن", "Coupon");
        case 6: return tx("کيلو", "Kilo");
        case 7: return tx("ليتر", "Litre");
        default: return tx("ريال", "IRR");
    }
}

int64_t calculateDiscount(const CampaignInfo *c, int64_t amount) {
    if (amount <= 0) return 0;
    if (!c) return amount;
    // The percentage in hundredths of a per cent, p; the discount amount * p / 10000 is kept
    // exact as q + r / 10000 (0 <= r < 10000), 64-bit throughout (no wider type on 32-bit ARM).
    const int64_t p = static_cast<int64_t>(c->percentWhole) * 100 + c->percentHundredths;
    // Splitting the amount at 10000 keeps the products small: low stays below 10000 * 25755 even
    // with both percentage bytes at 255, and no digit of the exact discount is lost.
    const int64_t low = (amount % 10000) * p;
    int64_t q = (amount / 10000) * p + low / 10000, r = low % 10000;
    // A bound of 0 means that bound is not set.
    if (c->minDiscount != 0 || c->maxDiscount != 0) {
        // min > q + r/10000 exactly when min > q; max < q + r/10000 when max < q, or max == q and r > 0.
        if (c->minDiscount != 0 && c->minDiscount > q) q = c->minDiscount, r = 0;
        // The upper bound is applied after the lower one, so it wins if the two conflict. Setting
        // r to 0 matters: a bound is a whole amount, and a leftover fraction would take one more
        // unit off the result.
        if (c->maxDiscount != 0 && (c->maxDiscount < q || (c->maxDiscount == q && r > 0))) q = c->maxDiscount, r = 0;
        // Without a percentage, equal bounds stand for a fixed discount: 5000 and 5000 take 5000
        // off whatever the amount is.
        if (p == 0 && c->minDiscount == c->maxDiscount) q = c->minDiscount, r = 0;
    }
    // amount - q - r/10000, truncated toward zero, 0 when negative.
    if (q >= amount) return 0;
    // Any fraction of discount left in r lowers the truncated payable amount by one whole unit.
    return r > 0 ? amount - q - 1 : amount - q;
}

namespace {

// Tells money (rial, dollar, euro, bitcoin) from quantities such as litre or coupon, which decides
// between the "amount" and "value" wordings. It compares words, so the unit must come from
// getCurrencyTextID_2() in the language now in force.
bool money_unit(const char *unit) {
    return strcmp(unit, getCurrencyTextID_2(0)) == 0 || strcmp(unit, getCurrencyTextID_2(1)) == 0 ||
           strcmp(unit, getCurrencyTextID_2(2)) == 0 || strcmp(unit, getCurrencyTextID_2(3)) == 0;
}

const char *kMessage() { return tx("پيغام", "Message"); }
const char *kEnterAmount() { return tx("مبلغ را وارد کنيد", "Enter Amount"); }

// The value slot of the current step. Both accessors read _pK at the time of the call, so a step
// must write its slot before it advances _pK.
PaymentValueSlot &slot() { return _tmp_value[std::min(std::max(_pK, 0), PAY_WALK_SLOTS - 1)]; }
// Clamped to the 15 parameter rows while slot() is clamped to 30 slots: with _pK at 20, slot() is
// entry 20 but row() stays at entry 14.
const PaymentParameterRecord &row() { return _VQParam[std::min(std::max(_pK, 0), PAY_WALK_ROWS - 1)]; }

// Register mode: the amount request goes to the register; false when the walk stays here.
bool ask_register(int *result) {
    // Without a register order the cashier types the amount here.
    if (order_kind() == 0) return false;
    // Group entries carry their group code before the first star; the single amount uses 0 there.
    std::string item = std::string("0*") + kEnterAmount() + "*";
    size_t used = strlen(SSP1126PaymentServiceAmounts);
    // An entry that does not fit with its NUL is left out whole, so the text never ends in half an
    // entry.
    if (used + item.size() < sizeof SSP1126PaymentServiceAmounts)
        memcpy(SSP1126PaymentServiceAmounts + used, item.c_str(), item.size() + 1);
    *result = fnPayment_SendToPcPOS() == 255 ? to_idle() : 0;
    // True means the calling step is over and must return *result at once; the form must not open
    // as well.
    return true;
}

// The synchronous amount form and its common result handling: 1 with digits, else the result.
int amount_form(const char *title, const char *prompt, const char *unit, bool cancelToIdle, char *digits) {
    // The caller's buffer must hold 12 digits and a NUL. A result of 1 means go on to the
    // callback; 0 means the next screen is already shown, so callers just pass it up.
    digits[0] = 0;
    int r = g_PaymentScreens.getTxtNew(title, prompt, "", unit, 1, 12, 2, 0, 0, digits, nullptr);
    if (r == 0) {
        byBackToCustomerMenu = 0;
        cancelByCoustomerMenu = 0;
        return 1;
    }
    if (r == -1) {
        byBackToCustomerMenu = 0;
        cancelByCoustomerMenu = 0;
        to_idle();
        return 0;
    }
    if (r == -2) {
        // Cancel has two targets: the menu when the step was reached from the customer menu,
        // otherwise the idle screen. The flags are cleared on both ways so that they do not leak
        // into the next payment.
        if (byBackToCustomerMenu && !cancelToIdle) {
            byBackToCustomerMenu = 0;
            VqTimerSet(0, 400);
            cancelByCoustomerMenu = 0;
            g_PaymentScreens.drawMenu(0);
            return 0;
        }
        byBackToCustomerMenu = 0;
        cancelByCoustomerMenu = 0;
        to_idle();
        return 0;
    }
    return r;
}

// The refusal and its key wait: true when the step is to be asked again.
bool refuse_and_retry(int ticks) {
    invalid_amount();
    int k = g_PaymentScreens.waitKey(ticks);
    if (k == -1 || k == 27) {
        to_idle();
        return false;
    }
    return true;
}

// The unit title the walk picked up goes before the terminal's own currency title.
std::string unit_of_walk() { return gs_szCurrencyTitle[0] ? gs_szCurrencyTitle : currency_title(); }

// When the walk has a currency-title parameter, its slot receives the digits too, so that the
// amount also stands in that parameter's value.
void store_amount(const char *digits) {
    put(_CurrentValue.amount, digits);
    if (gs_szCurrencyTitle[0] && gs_szCurrencyTitleParaIndex >= 0 && gs_szCurrencyTitleParaIndex < PAY_WALK_SLOTS)
        put(_tmp_value[gs_szCurrencyTitleParaIndex].value, digits);
}

// The pad's confirmation of an amount: true when confirmed (or no pad).
bool pad_confirms(const char *digits) {
    if (!_TermConfig || _TermConfig->externalPinPad != 1 || pedIsActive.load() != 1) return true;
    std::string line = formatted(digits) + " " + currency_title();
    g_PaymentScreens.box(tx(" در انتظار تاييد مبلغ", "Waiting For Amount"), line.c_str(), nullptr, kMessage(), nullptr, 2);
    int r = VqPP_FrmTxtShow_ConfirmAmount_Old(formatted(digits).c_str());
    if (r == 13 || r == -3334) {
        VQPPScrCls();
        return true;
    }
    VQPP_Idle();
    return false;
}

// Types 7 and 12 need the host's inquiry before the payment; the other types go straight to the
// PIN.
int after_amount() {
    int t = service_type();
    if (t == 7 || t == 12) return g_PaymentScreens.inquiry();
    return fnPayment_GetPin();
}

}  // namespace

/* ---- plain amount ---- */
int fnPayment_GetAmount(void) {
    int r = 0;
    if (ask_register(&r)) return r;
    char digits[16];
    int got = amount_form(kMessage(), kEnterAmount(), unit_of_walk().c_str(), false, digits);
    return got == 1 ? fnPayment_GetAmount_Callback(digits) : got;
}

// Zero is refused before anything is stored, so a repeated form starts from unchanged values.
int fnPayment_GetAmount_Callback(char *digits) {
    if (amount_is_zero(digits)) return refuse_and_retry(200) ? fnPayment_GetAmount() : 0;
    store_amount(digits);
    return after_amount();
}

/* ---- amount with a maximum ---- */
int fnPayment_GetMaxAmount(void) {
    std::string title = std::string(tx("حداکثرمبلغ", "Max Amount")) + formatted(_CurrentValue.amount);
    char digits[16];
    int got = amount_form(title.c_str(), kEnterAmount(), unit_of_walk().c_str(), false, digits);
    return got == 1 ? fnPayment_GetMax_Amount_Callback(digits) : got;
}

int fnPayment_GetMax_Amount_Callback(char *digits) {
    if (amount_is_zero(digits)) return refuse_and_retry(200) ? fnPayment_GetMaxAmount() : 0;
    // Compared as numbers, so leading zeros do not matter, and the maximum itself is allowed: with
    // 50000, an entry of 50000 passes and 50001 is refused.
    if (strtoull(digits, nullptr, 10) > strtoull(_CurrentValue.amount, nullptr, 10)) {
        invalid_amount();
        g_PaymentScreens.waitKey(50);
        VqTimerSet(0, 200);
        // Asking again works because the maximum has not been overwritten yet; store_amount() runs
        // after the check.
        return fnPayment_GetMaxAmount();
    }
    // From here on the maximum is gone: _CurrentValue.amount is now the amount to pay.
    store_amount(digits);
    return fnPayment_GetPin();
}

/* ---- total amount (kind 8) ---- */
namespace {
// One step for the three families. Only the plain one can hand the request to a register, and the
// multi-step one shows a fixed "IRR" instead of the terminal's currency title.
int total_step(PayFamily f) {
    int r = 0;
    if (f == PayFamily::Plain && ask_register(&r)) return r;
    char digits[16];
    const char *unit = f == PayFamily::Dynamic ? "IRR" : nullptr;
    std::string u = unit ? unit : currency_title();
    int got = amount_form(kMessage(), kEnterAmount(), u.c_str(), false, digits);
    if (got != 1) return got;
    if (f == PayFamily::Futures) return fnPayment_FuturesPay_GetTotalAmount_Callback(digits);
    if (f == PayFamily::Dynamic) return fnPayment_GetTotalAmount_Callback_Dynamic(digits);
    return fnPayment_GetTotalAmount_Callback(digits);
}

int total_callback(PayFamily f, char *digits) {
    // The instalment family takes the digits as they are, with neither the zero check nor the
    // pad's confirmation.
    if (f != PayFamily::Futures) {
        if (amount_is_zero(digits)) return refuse_and_retry(0) ? total_step(f) : 0;
        if (!pad_confirms(digits)) return to_idle();
    }
    put(slot().value, digits);
    slot().source = VS_TotalAmount;
    put(_CurrentValue.amount, digits);
    // Advance after the slot is written, because slot() follows _pK; next_step() then handles the
    // following parameter.
    ++_pK;
    return next_step(f);
}
}  // namespace

int fnPayment_GetTotalAmount(void) { return total_step(PayFamily::Plain); }
int fnPayment_GetTotalAmount_Callback(char *d) { return total_callback(PayFamily::Plain, d); }
int fnPayment_GetTotalAmount_Dynamic(void) { return total_step(PayFamily::Dynamic); }
int fnPayment_GetTotalAmount_Callback_Dynamic(char *d) { return total_callback(PayFamily::Dynamic, d); }
int fnPayment_FuturesPay_GetTotalAmount(void) { return total_step(PayFamily::Futures); }
int fnPayment_FuturesPay_GetTotalAmount_Callback(char *d) { return total_callback(PayFamily::Futures, d); }

/* ---- parameter amount (kinds 11 and 31) ---- */
namespace {

const CampaignInfo *chosen_campaign() {
    return SelectedCampaign >= 0 && SelectedCampaign < PAY_CAMPAIGNS ? &camps[SelectedCampaign] : nullptr;
}

// The campaign's texts of the amount form: title, bottom line and prompt.
void campaign_texts(const CampaignInfo &c, std::string &title, std::string &bottom, std::string &prompt) {
    const bool pct = c.percentWhole != 0 || c.percentHundredths != 0;
    title = pct ? tx("کمپين نقدي مي باشد", "Cash Campaign") : tx("کمپين بدون تخفيف است", "Discountless Campaign");
    char buf[120] = "";
    const char *dwc = tx("تخفيف با اعمال شرايط", "Discount with Conditions");
    if (pct) {
        // The hundredths are padded to two digits: bytes 12 and 5 read "12.05%", not "12.5%".
        if (c.percentHundredths == 0) snprintf(buf, sizeof buf, "%u%% %s", c.percentWhole, dwc);
        else snprintf(buf, sizeof buf, "%u.%02u%% %s", c.percentWhole, c.percentHundredths, dwc);
    } else if (c.instalment == 1) {
        if (c.fewest == c.most)
            snprintf(buf, sizeof buf, "%s %d %s", tx("خريداقساطي طي", "Hire Purchase by"), c.fewest, tx("قسط", "Payment"));
        else
            snprintf(buf, sizeof buf, "%s %d-%d %s", tx("اقساطي بين", "Count Between"), c.fewest, c.most,
                     tx("قسط", "Payment"));
    } else if (c.minDiscount != 0 && c.minDiscount == c.maxDiscount) {
        title = tx("کمپين نقدي مي باشد", "Cash Campaign");
        snprintf(buf, sizeof buf, "%s", dwc);
    }
    bottom = buf;
    // The prompt names the campaign's own unit, which may differ from the terminal's currency.
    const char *unit = getCurrencyTextID_2(c.currency);
    prompt = std::string(money_unit(unit) ? tx("ورود مبلغ به", "Enter Amount in ") : tx("ورود مقدار به", "Enter Value in ")) +
             " " + unit;
}

// The campaign argument counts for the plain family alone; the other two families ignore it.
int param_step(PayFamily f, int campaign) {
    int r = 0;
    if (f == PayFamily::Plain) {
        // Stored before the register is asked, because that path returns early and the amount
        // arrives later.
        SelectedCampaign = campaign;
        if (ask_register(&r)) return r;
    }
    std::string title = kMessage(), bottom = currency_title(), prompt = kEnterAmount();
    if (f == PayFamily::Dynamic) {
        std::string p = field(row().prompt, sizeof row().prompt);
        if (!p.empty()) title = p;
        bottom = "IRR";
    }
    const int type = service_type();
    if (f == PayFamily::Plain && type == 10 && chosen_campaign()) campaign_texts(*chosen_campaign(), title, bottom, prompt);
    // These two types bypass amount_form(), whose Cancel could lead back to the customer menu.
    if (f == PayFamily::Plain && (type == 9 || type == 10)) {
        // Cancel always ends at the idle screen for the card-first services.
        char digits[16] = {0};
        int got = g_PaymentScreens.getTxtNew(title.c_str(), prompt.c_str(), "", bottom.c_str(), 1, 12, 2, 0, 0, digits,
                                             nullptr);
        if (got == -2) byBackToCustomerMenu = 0;
        if (got != 0) {
            cancelByCoustomerMenu = 0;
            if (got == -1 || got == -2) to_idle();
            return got == -1 || got == -2 ? 0 : got;
        }
        byBackToCustomerMenu = 0;
        cancelByCoustomerMenu = 0;
        return fnPayment_GetParamAmount_Callback(digits);
    }
    char digits[16];
    int got = amount_form(title.c_str(), prompt.c_str(), bottom.c_str(), false, digits);
    if (got != 1) return got;
    if (f == PayFamily::Dynamic) return fnPayment_GetParamAmount_Callback_Dynamic(digits);
    if (f == PayFamily::Futures) return fnPayment_FuturesPay_GetParamAmount_Callback(digits);
    return fnPayment_GetParamAmount_Callback(digits);
}

// The campaign's summary and instalment count; false when the payment stops.
bool campaign_summary(const CampaignInfo &c, int64_t pay) {
    MessagePage page{};
    const char *unit = getCurrencyTextID_2(c.currency);
    const char *cont = tx("آيا پرداخت را تاييد مي نماييد؟", "Do you continue payment?");
    char paytext[32];
    snprintf(paytext, sizeof paytext, "%lld", static_cast<long long>(pay));
    const bool fixed = c.percentWhole == 0 && c.percentHundredths == 0 && c.minDiscount != 0 &&
                       c.minDiscount == c.maxDiscount;
    // Tested first, since a free payment would also match the cases below, such as a fixed
    // discount as large as the amount.
    if (pay == 0) {
        put(page.lines[0], tx("مبلغ نهايي کمپين انتخاب شده", "Amount of Selected Campaign"));
        put(page.lines[1], tx("بعد از تخفيف رايگان مي باشد", "is free after discount"));
        put(page.lines[2], cont);
    } else if (fixed) {
        put(page.lines[0], tx("مبلغ نهايي بعد از تخفيف", "Final Amount after Discount"));
        put(page.lines[1], (formatted(paytext) + " " + unit).c_str());
        put(page.lines[2], cont);
    } else {
        char disc[32];
        snprintf(disc, sizeof disc, "%lld", static_cast<long long>(QuilletDiscount));
        if (QuilletDiscount > 0) {
            put(page.lines[0], tx("مقدار تخفيف", "Discount Amount"));
            put(page.lines[1], formatted(disc).c_str());
        } else {
            put(page.lines[0], tx("کمپين بدون تخفيف است", "Discountless Campaign"));
        }
        put(page.lines[2], money_unit(unit) ? tx("مبلغ قابل پرداخت", "Amount For Pay") : tx("مقدار", "Value"));
        put(page.lines[3], formatted(paytext).c_str());
        put(page.lines[4], unit);
    }
    // Any result but 0, a time-out included, counts as a refusal.
    if (g_PaymentScreens.page(&page, 0, 10) != 0) {
        transactionISInProgress = 0;
        to_idle();
        return false;
    }
    QuilletPayCount = 0;
    if (c.instalment != 1) return true;
    char line[80];
    // With equal limits there is nothing to choose: the count is taken over and shown for
    // information.
    if (c.fewest == c.most) {
        QuilletPayCount = c.fewest;
        MessagePage p2{};
        snprintf(p2.lines[0], sizeof p2.lines[0], "%s %d %s", fa("خريد اقساطي طي"), c.fewest, fa("قسط"));
        g_PaymentScreens.page(&p2, 0, 5);
        return true;
    }
    snprintf(line, sizeof line, "%s %d %s %d %s", fa("اقساطي بين"), c.fewest, fa("تا"), c.most, fa("قسط"));
    char count[8] = {0};
    if (g_PaymentScreens.getTxtNew(kMessage(), line, "", tx("تعداد اقساط", "Payment Count"), 1, 4, 19, 0, 0, count,
                                   nullptr) != 0)
        count[0] = 0;
    // A cancelled or timed-out form left the text empty, which reads as 0 and falls under the
    // range check.
    int n = atoi(count);
    QuilletPayCount = static_cast<uint8_t>(n);
    // The check uses the full number, not the stored byte: an entry of 300 is stored as 44 but
    // refused as 300. An accepted count fits the byte because both limits are bytes.
    if (n < c.fewest || n > c.most) {
        MessagePage p3{};
        put(p3.lines[0], tx("تعداد اقساط وارد شده", "Payment Count is"));
        put(p3.lines[1], tx("خارج از محدوده مجاز است", "exceeded"));
        g_PaymentScreens.page(&p3, 0, 5);
        to_idle();
        return false;
    }
    return true;
}

// Puts the amount to pay, after any discount, into the current value and the slot. Example: 200000
// with 10 % and an upper bound of 15000 gives pay = 185000 and QuilletDiscount = 15000; the slot
// gets "185000" and RealAmount keeps 200000.
int param_callback(PayFamily f, char *digits) {
    const bool kind31 = row().inputType == PK_ParamAmountZero;
    char amount[24];
    put(amount, digits);
    if (f == PayFamily::Plain) {
        // Cleared first so that a payment without a campaign does not carry the figures of an
        // earlier one.
        RealAmount = 0;
        QuilletDiscount = 0;
        if (service_type() == 10 && chosen_campaign()) {
            const CampaignInfo &c = *chosen_campaign();
            RealAmount = digits_value(digits);
            int64_t pay = calculateDiscount(&c, RealAmount);
            setActiveCurrency(c.currency);
            snprintf(amount, sizeof amount, "%lld", static_cast<long long>(pay));
            QuilletDiscount = RealAmount - pay;
            if (!campaign_summary(c, pay)) return 0;
        }
    }
    // The entered digits are tested, not the discounted amount: a campaign that makes the payment
    // free must pass, while an entry of zero is refused unless the parameter is of kind 31.
    if (f != PayFamily::Futures && amount_is_zero(digits) && !kind31) {
        if (f == PayFamily::Dynamic) return refuse_and_retry(200) ? param_step(f, 0) : 0;
        return refuse_and_retry(0) ? param_step(f, 0) : 0;
    }
    put(_CurrentValue.amount, amount);
    put(slot().value, amount);
    slot().source = kind31 ? VS_ParamAmountZero : VS_ParamAmount;
    // The multi-step family goes on with its next parameter. For the other two this amount ends
    // the walk, so _pK stays and the PIN follows.
    if (f == PayFamily::Dynamic) {
        ++_pK;
        return next_step(f);
    }
    return f == PayFamily::Futures ? fnPayment_FuturesPay_GetPin() : fnPayment_GetPin();
}

}  // namespace

int fnPayment_GetParamAmount(int campaign) { return param_step(PayFamily::Plain, campaign); }
int fnPayment_GetParamAmount_Callback(char *d) { return param_callback(PayFamily::Plain, d); }
int fnPayment_GetParamAmount_Dynamic(int campaign) { return param_step(PayFamily::Dynamic, campaign); }
int fnPayment_GetParamAmount_Callback_Dynamic(char *d) { return param_callback(PayFamily::Dynamic, d); }
int fnPayment_FuturesPay_GetParamAmount(int campaign) { return param_step(PayFamily::Futures, campaign); }
int fnPayment_FuturesPay_GetParamAmount_Callback(char *d) { return param_callback(PayFamily::Futures, d); }

/* ---- group amounts (kind 9) ---- */
namespace {

// The loop and its callbacks take no family argument, so build_groups() leaves it here for them;
// one group entry can run at a time.
PayFamily g_groupFamily = PayFamily::Plain;

bool item_is_zero_code(int i) { return digits_value(_gList[i].text) == 0; }

// Turns the choice in slot s, such as "1,3,4", into the list of groups and starts asking for their
// amounts. An empty choice, one with too many items or an "all" without matching items shows the
// refusal and ends at the idle screen.
int build_groups(PayFamily f, int s) {
    g_groupFamily = f;
    memset(_gList, 0, sizeof _gList);
    memset(AmountList, 0, sizeof AmountList);
    _pIndex = s;
    _ArrCount = 0;
    _iIndex = 0;
    const char *value = s >= 0 && s < PAY_WALK_SLOTS ? _tmp_value[s].value : "";
    // More than 15 items cannot be held: refused like an empty choice.
    int commas = 0;
    // Counted before splitting because _gList has 15 places: 14 commas are the most that fit.
    for (const char *c = value; *c; ++c) commas += *c == ',';
    int n = value[0] && commas < PAY_GROUP_ITEMS ? Str_Split(_gList, value, ',') : -1;
    bool all = false;
    // A "0" anywhere in the choice means all groups, so "2,0" is the same as "0".
    for (int i = 0; i < n; ++i) all = all || strcmp(_gList[i].text, "0") == 0;
    if (all) {
        memset(_gList, 0, sizeof _gList);
        n = 0;
        int multi = -1;
        // The full set comes from the list of the first multi-choice parameter among the collected
        // rows.
        for (int i = 0; i < rows_collected && multi < 0; ++i)
            if (_VQParam[i].inputType == PK_MultiChoice) multi = _VQParam[i].paramNumber;
        const int items = std::min(std::max(PaymentParamListCount, 0), static_cast<int>(PAYPARAMLIST_CAP));
        for (int i = 0; multi >= 0 && i < items; ++i)
            if (_PaymentParamList[i].paramNumber == multi) {
                // More groups than places refuses the whole entry instead of dropping some of
                // them.
                if (n == PAY_GROUP_ITEMS) {
                    n = -1;
                    break;
                }
                // A group's code is the last decimal digit of the item's value: 23 becomes "3",
                // and 20 becomes "0", which the loop treats as a group without an amount.
                snprintf(_gList[n].text, sizeof _gList[n].text, "%d", _PaymentParamList[i].value % 10);
                _gList[n].len = static_cast<int32_t>(strlen(_gList[n].text));
                ++n;
            }
    }
    if (n <= 0) {
        invalid_amount();
        g_PaymentScreens.waitKey(50);
        return to_idle();
    }
    _ArrCount = n;
    _iIndex = 0;
    return fnPayment_GetPartialAmount_Loop();
}

bool last_item(int i) { return i + 1 >= _ArrCount || _gList[i + 1].text[0] == 0; }

// Must run while _iIndex still points at the last group, since it sets how many amounts are
// summed.
int finish_groups() {
    char sum[64] = {0};
    mSum_Int_StringArray(AmountList, sum, _iIndex + 1);
    return fnPayment_GetPartialAmount_Callback(sum);
}

}  // namespace

int fnPayment_GetPartialAmount(int s) { return build_groups(PayFamily::Plain, s); }
int fnPayment_GetPartialAmount_Dynamic(int s) { return build_groups(PayFamily::Dynamic, s); }
int fnPayment_FuturesPay_GetPartialAmount(int s) { return build_groups(PayFamily::Futures, s); }

// For the cashier this asks for one group per call: the form's callback stores the amount,
// advances _iIndex and calls back in here. For a register it runs through all groups, collects
// their prompts and sends them together at the last one.
int fnPayment_GetPartialAmount_Loop(void) {
    const PayFamily f = g_groupFamily;
    const bool reg = f == PayFamily::Plain && order_kind() != 0;
    for (; _iIndex < _ArrCount; ++_iIndex) {
        const int code = static_cast<int>(digits_value(_gList[_iIndex].text));
        if (item_is_zero_code(_iIndex)) {
            // The instalment family records a "0" for a skipped group, the others leave it empty
            // and it drops out of the joined text. With groups 3, 0 and 5 and amounts 1000 and
            // 2000, the slot gets "1000,0,2000" for instalments and "1000,2000" otherwise.
            if (f == PayFamily::Futures) {
                put(AmountList[_iIndex].text, "0");
                AmountList[_iIndex].len = 1;
            }
            if (last_item(_iIndex)) {
                if (reg) return fnPayment_SendToPcPOS() == 255 ? to_idle() : 0;
                return finish_groups();
            }
            continue;
        }
        // Zeroed because fnPayment_GetParamTitle() adds no NUL and leaves the buffer alone when it
        // finds no title.
        char title[64] = {0};
        fnPayment_GetParamTitle(_pIndex, code, title);
        std::string prompt = std::string(tx("مبلغ گروه ", "Group Amount")) + title;
        if (reg) {
            char item[160];
            snprintf(item, sizeof item, "%d*%s*", code, prompt.c_str());
            size_t used = strlen(SSP1126PaymentServiceAmounts);
            if (used + strlen(item) < sizeof SSP1126PaymentServiceAmounts)
                memcpy(SSP1126PaymentServiceAmounts + used, item, strlen(item) + 1);
            if (last_item(_iIndex)) return fnPayment_SendToPcPOS() == 255 ? to_idle() : 0;
            continue;
        }
        std::string unit = f == PayFamily::Plain ? currency_title() : "IRR";
        char digits[16];
        int got = amount_form(kMessage(), prompt.c_str(), unit.c_str(), false, digits);
        if (got != 1) return got;
        return fnPayment_GetPartialAmount_Loop_Callback(digits);
    }
    return 0;
}

int fnPayment_GetPartialAmount_Loop_Callback(char *digits) {
    if (_iIndex < 0 || _iIndex >= PAY_GROUP_ITEMS) return to_idle();
    put(AmountList[_iIndex].text, digits);
    AmountList[_iIndex].len = static_cast<int32_t>(strlen(AmountList[_iIndex].text));
    // Sum before advancing: finish_groups() needs _iIndex at the group just stored.
    if (last_item(_iIndex)) return finish_groups();
    ++_iIndex;
    return fnPayment_GetPartialAmount_Loop();
}

int fnPayment_GetPartialAmount_Callback(char *sum) {
    const PayFamily f = g_groupFamily;
    // Each amount has at most 12 digits but their sum may have more: 600000000000 twice gives 13
    // digits and is refused. The instalment family skips this check and the one for zero.
    if (f != PayFamily::Futures && (strlen(sum) > 12 || amount_is_zero(sum))) {
        invalid_amount();
        g_PaymentScreens.waitKey(50);
        return to_idle();
    }
    put(_CurrentValue.amount, sum);
    std::string joined;
    for (int i = 0; i <= _iIndex && i < PAY_GROUP_ITEMS; ++i)
        if (AmountList[i].text[0]) joined += (joined.empty() ? "" : ",") + std::string(AmountList[i].text);
    // The amounts go into the slot at _pK, a step of their own; the choice in the slot at _pIndex
    // stays as it was.
    put(slot().value, joined.c_str());
    slot().source = VS_GroupAmounts;
    ++_pK;
    return next_step(f);
}

/* ---- the register's amounts ---- */
int fnSSP1126GetAmountsParameter(char (*texts)[17], const char *, int count) {
    if (!texts || count < 1) return -6;
    char total[18];
    put(total, texts[0]);
    std::string line = std::string(total) + " " + tx("ريال", "IRR");
    put(_CurrentValue.amount, total);
    std::string shares;
    // A text may fill all 17 bytes without a NUL, hence the bounded length.
    for (int i = 1; i < count; ++i) shares += std::string(texts[i], strnlen(texts[i], 17)) + ",";
    if (!shares.empty()) shares.pop_back();
    put(slot().value, shares.c_str());
    slot().source = VS_GroupAmounts;
    ++_pK;
    // An active external pad replaces the confirmation on the terminal's screen, also when the
    // register chose with its shortcut; without the pad the shortcut skips the question.
    if (_TermConfig && _TermConfig->externalPinPad == 1 && pedIsActive.load() == 1) {
        if (!pad_confirms(total)) return -6;
    } else if (SelectedParam != PAY_SELECT_ALL_SHORTCUT) {
        MessagePage page{};
        put(page.title, tx("پيام:", "Message:"));
        put(page.lines[0], tx("مبلغ:", "Amount:"));
        put(page.lines[1], line.c_str());
        put(page.lines[2], tx("مورد تاييد مي باشد؟", "Confirm Amount"));
        int r = g_PaymentScreens.page(&page, 0, 0);
        if (r != 0) return -6;
    }
    // _pK already points past the amounts, so the main form goes on with the next parameter. The
    // result of the continuation is not passed on: 0 tells the caller that the amounts were
    // confirmed.
    switch (service_type()) {
        case 7: g_PaymentScreens.inquiry(); break;
        case 0: fnPayment_GetPin(); break;
        default: fnPayment_MainForm(); break;
    }
    return 0;
}
