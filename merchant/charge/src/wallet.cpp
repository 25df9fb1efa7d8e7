// The charge wallet's exchanges and menu entry (see charge/wallet.h).
#include "charge/wallet.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "chargetext.h"
#include "core/termconfig.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/textops.h"
#include "mcore/trntype.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqstatus.h"
#include "mdevice/vqsys.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/purchasevars.h"
#include "mhost/reversal.h"
#include "mhost/trninfo.h"
#include "mhost/trnmng.h"
#include "mpinpad/link.h"
#include "mpinpad/notify.h"
#include "mdevice/vqprinter.h"
#include "mui/cardtrack.h"
#include "mui/idle.h"
#include "print/receipts.h"
#include "purchase/buy.h"

using chargetext::field;
using chargetext::set;
using chargetext::Text;
using chargetext::text;

char chargeWalletPurchase_RRN[13];
float pinChargeBounce, topupChargeBounce;
int _From_Date_ChargeWallet, _To_Date_ChargeWallet;
char fromDateStr_ChargeWallet[11], toDateStr_ChargeWallet[11];

namespace {

const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }

const char kWalletCard[] = "9879871111111111";

// The wallet's answers have their own message: the purchase or payment that calls "860000" still
// reads its own answer (msg1) afterwards.
IsoMessage g_answer;

bool is(const char *proc, const char *code) { return proc && strncmp(proc, code, 7) == 0; }

void free_both(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&g_answer);
}

// Digits without their leading zeros; "0" when nothing else is left.
std::string without_zeros(const std::string &digits) {
    const size_t i = digits.find_first_not_of('0');
    return i == std::string::npos ? std::string("0") : digits.substr(i);
}

std::string formatted(const std::string &digits) {
    if (digits.empty()) return "";
    char out[40] = {0};
    FormatAmount(digits.c_str(), out);
    return out;
}

void put_amount(char *slot, size_t width, const std::string &t) {
    memset(slot, 0, width);
    memcpy(slot, t.data(), t.size() < width ? t.size() : width - 1);
}

// Polls the keyboard for up to 20 s on timer 0: the key, or -1 when none came.
int wait_key() {
    VqTimerSet(0, 200);
    while (VqTimerCheck(0) && Vqkbhit() != 0) VqDelayMs(20);
    return Vqkbhit() == 0 ? Vqgetkey() : -1;
}

int engine_failed(int r, const char *proc, IsoMessage *req) {
    COMMS_Disconnect();
    if (r != TRN_NO_LINK) {
        NotifyPinPad(1);
        NotificationAction(3);
    }
    if (is(proc, "860000") && (r == TRN_NO_ANSWER || r == TRN_UNPACK || r == TRN_MISMATCH)) {
        static ChargeWalletRecord w;
        memset(&w, 0, sizeof w);
        ISO_CreateTransReqInf_WalletCharge(req, &w);
        const std::string title = chargetext::pick("Buy Wallet Credit", "افزايش اعتبار کيف شارژ");
        Rep_Print_BadPurchase_WalletCharge(nullptr, title.c_str(), nullptr, nullptr, &w);
    }
    if (r != TRN_NO_LINK) chargetext::box(nullptr, &chargetext::kTxnError, nullptr, chargetext::kError, 1);
    free_both(req);
    FN_Show_App_Idle();
    return -1;
}

// The merchant's failure receipt after a decline of 34, 43 or 63: the response text blinks its
// "Get Merchant Rcpt" footer for 11 steps of half a second; Escape skips the copy, any other key
// or none prints it.
void merchant_copy_prompt(const char *message, const ChargeWalletRecord *w, int code) {
    const std::string title = chargetext::kError.str();
    const std::string footer = chargetext::pick("Get Merchant Rcpt", "دريافت رسيد پذيرنده");
    bool key = false;
    for (int step = 1; step <= 11 && !key; ++step) {
        MSG_Generator(nullptr, message, step % 2 ? footer.c_str() : nullptr, title.c_str(), nullptr, 2);
        VqTimerSet(0, 5);
        while (VqTimerCheck(0) && Vqkbhit() != 0) VqDelayMs(20);
        key = Vqkbhit() == 0;
    }
    if (key && Vqgetkey() == 27) return;
    Rep_PrintChargeWalletPurchaseErrorReport("", nullptr, nullptr, nullptr, w, 1, code);
}

int declined(IsoMessage *req, const char *message) {
    COMMS_Disconnect();
    const std::string f39 = field(g_answer, 39);
    const int code = atoi(f39.substr(0, 2).c_str());
    static ChargeWalletRecord w;
    memset(&w, 0, sizeof w);
    ISO_CreateTransReqInf_WalletCharge(&g_answer, &w);
    NotifyPinPad(1);
    NotificationAction(3);
    if (code == 34 || code == 43 || code == 63) {
        Rep_PrintChargeWalletPurchaseErrorReport("", nullptr, nullptr, nullptr, &w, 0, code);
        merchant_copy_prompt(message, &w, code);
    } else if (code == 3) {
        const Text l1{"Terminal Not", "ترمينال تعريف"}, l2{"Defined", "نشده است"};
        chargetext::box(&l1, &l2, nullptr, chargetext::kError, 1);
    } else {
        const bool gated = code == 51 || code == 55 || code == 61 || code == 75;
        const std::string proc = text(w.f.procCode, sizeof w.f.procCode);
        if (proc != "850000" && (!gated || cfg()[769] == 1))
            Rep_PrintChargeWalletPurchaseErrorReport(proc.c_str(), nullptr, nullptr, nullptr, &w, 0, code);
        const std::string title = chargetext::kError.str();
        MSG_Generator(nullptr, message, nullptr, title.c_str(), nullptr, 1);
    }
    COMMS_Disconnect();
    free_both(req);
    VqPiccLight(1, 0);
    VQPP_Idle();
    FN_Show_App_Idle();
    return -1;
}

// The shown amount with its currency word.
std::string with_currency(const std::string &amount) { return amount + " " + chargetext::pick("IRR", "ريال"); }

int balance(IsoMessage *req, ChargeWalletRecord *w) {
    // The balance is the 12 digits at 8 to 19 of field 54; a shorter field has none.
    const std::string f54 = field(g_answer, 54);
    std::string digits = f54.size() >= 20 ? f54.substr(8, 12) : std::string();
    if (!digits.empty()) digits = without_zeros(digits);
    const std::string amount = formatted(digits);
    const std::string line = with_currency(amount);
    const std::string title = chargetext::pick("ChargeWallet balance", "موجودي کيف شارژ");
    MSG_Generator(nullptr, line.c_str(), nullptr, title.c_str(), nullptr, 2);
    const int key = wait_key();
    int out = 0;
    if (key >= 0 && key != 27) {
        if (CheckPrinter(1) != 0) {
            out = -1;
        } else {
            put_amount(w->f.amount, sizeof w->f.amount, amount);
            Rep_PrintChargeWalletBalance(w, nullptr);
        }
    }
    free_both(req);
    if (key != 27) VQPP_Idle();
    FN_Show_App_Idle();
    return out;
}

int credited(IsoMessage *req, ChargeWalletRecord *w, const TransactionRecord *purchase) {
    const std::string amount = formatted(without_zeros(field(g_answer, 4)));
    const std::string line = with_currency(amount);
    const std::string title = chargetext::pick("Credit Amount", "افزايش اعتباربه مبلغ:");
    const std::string footer = chargetext::pick("Print Receipt?", "   چاپ رسيد؟   ");
    MSG_Generator(nullptr, line.c_str(), footer.c_str(), title.c_str(), nullptr, 2);
    const int key = wait_key();
    if (key == 27) {
        free_both(req);
        return 0;
    }
    if (key >= 0) {
        if (CheckPrinter(1) != 0) {
            // The credit is approved and its reversal gone: it stands whatever its receipt does,
            // and so does the purchase or payment that pays it.
            free_both(req);
            VQPP_Idle();
            return 0;
        }
        put_amount(w->f.amount, sizeof w->f.amount, amount);
        Rep_PrintChargeWalletBalance(w, purchase);
    }
    free_both(req);
    VQPP_Idle();
    return 0;
}

int approved(const char *proc, IsoMessage *req, const TransactionRecord *purchase, const KeepPayment &keepPayment) {
    if (is(proc, "860000")) {
        const std::string date = field(*req, 13), time = field(*req, 12), trace = field(*req, 11);
        // The paying payment is kept first: not kept, the credit's reversal stays and undoes it.
        // Before the payment's journal record the credit's reversal names the payment, so that a
        // stop between that record and the removal below leaves a credit the reversal sender
        // keeps with its payment.
        const std::string payer = purchase ? text(purchase->f.stan, sizeof purchase->f.stan) : "";
        auto nameThePayment = [&] { return REV_NamePayingSale(date.c_str(), time.c_str(), trace.c_str(), payer.c_str()); };
        if (keepPayment && !keepPayment(nameThePayment)) {
            free_both(req);
            VQPP_Idle();
            return -1;
        }
        const int removed = REV_Remove(date.c_str(), time.c_str(), trace.c_str());
        if (removed != 0 && keepPayment) {
            // The credit stands: its reversal names the payment just journalled, and the reversal
            // sender clears it for that record.
            PrintLog_OnlyForRelease("CHARGE_WALLET Problem 1 = %d", removed);
        } else if (removed != 0) {
            // The stored reversal will undo the credit: the credit does not stand.
            PrintLog_OnlyForRelease("CHARGE_WALLET Problem 1 = %d", removed);
            NotifyPinPad(1);
            NotificationAction(3);
            chargetext::box(nullptr, &chargetext::kTxnError, nullptr, chargetext::kError, 1);
            free_both(req);
            VQPP_Idle();
            FN_Show_App_Idle();
            return -1;
        }
    }
    static ChargeWalletRecord w;
    memset(&w, 0, sizeof w);
    ISO_CreateChargeWalletTransInf(&g_answer, &w);
    if (is(proc, "840000")) {
        put_amount(_CurrentValue.walletBalance, sizeof _CurrentValue.walletBalance, without_zeros(field(g_answer, 4)));
        free_both(req);
        return 0;
    }
    if (is(proc, "890000")) {
        SplitItem parts[2];
        memset(parts, 0, sizeof parts);
        const std::string f48 = field(g_answer, 48);
        Str_Split(parts, f48.c_str(), ';');
        pinChargeBounce = static_cast<float>(atof(parts[0].text));
        topupChargeBounce = static_cast<float>(atof(parts[1].text));
        free_both(req);
        return 0;
    }
    if (!is(proc, "850000") && !is(proc, "860000") && !is(proc, "880000")) {
        COMMS_Disconnect();
        VQPP_Idle();
        FN_Show_App_Idle();
        free_both(req);
        return 0;
    }
    NotificationAction(2);
    NotifyPinPad(0);
    if (is(proc, "850000")) return balance(req, &w);
    if (is(proc, "860000")) return credited(req, &w, purchase);
    put_amount(w.f.amount, sizeof w.f.amount, formatted(without_zeros(field(g_answer, 4))));
    put_amount(w.f.f6Amount, sizeof w.f.f6Amount, formatted(without_zeros(field(g_answer, 5))));
    Rep_PrintChargeWalletBalance_Summery(&w, fromDateStr_ChargeWallet, toDateStr_ChargeWallet);
    free_both(req);
    VQPP_Idle();
    FN_Show_App_Idle();
    return 0;
}

int exchange(const char *proc, TransactionRecord *purchase, const KeepPayment &keepPayment) {
    const bool credit = is(proc, "860000");
    static IsoMessage req;
    memset(&req, 0, sizeof req);
    memset(&g_answer, 0, sizeof g_answer);
    CreateMessage(credit ? "0200" : "0100", &req);
    set(&req, 2, credit ? text(PANlen, sizeof PANlen) : std::string(kWalletCard));
    set(&req, 3, std::string(proc ? proc : "", proc ? strnlen(proc, 6) : 0));
    set(&req, 4, credit ? text(_CurrentValue.amount, sizeof _CurrentValue.amount) : std::string(12, '0'));
    SetTxnTypeField(&req, &vq_TransactionType);
    if (credit) set(&req, 37, text(chargeWalletPurchase_RRN, sizeof chargeWalletPurchase_RRN));
    if (is(proc, "880000")) {
        char range[40];
        snprintf(range, sizeof range, "%08d000000:%08d000000", _From_Date_ChargeWallet, _To_Date_ChargeWallet);
        set(&req, 48, range);
    }
    const int r = trnMng_doTransaction(&req, &g_answer, nullptr);
    char message[64] = {0};
    int out;
    if (r != 0)
        out = engine_failed(r, proc, &req);
    else if (Txn_TransResponse(field(g_answer, 39).c_str(), message) != 0)
        out = declined(&req, message);
    else
        out = approved(proc, &req, purchase, keepPayment);
    // The credit ends the flow of the card that paid it (its PAN went in field 2): every end
    // wipes the card.
    if (credit) CardData_Wipe();
    return out;
}

}  // namespace

int CreditChargeWallet_GenerateISOMsg(const char *proc, TransactionRecord *purchase) {
    return exchange(proc, purchase, nullptr);
}

int CreditChargeWallet_CreditPayment(TransactionRecord *payment, const KeepPayment &keepPayment) {
    return exchange("860000", payment, keepPayment);
}

int CreditChargeWallet_ChooseOperation(int operation) {
    // The credit purchase with the card swiped at idle (50) ends here when the printer or the
    // link fails: the card is wiped.
    auto failed = [operation] {
        if (operation == 50) CardData_Wipe();
        return -1;
    };
    if (CheckPrinter(0) != 0) {
        FN_Show_App_Idle();
        return failed();
    }
    const int r = CalltoCenter();
    if (r == -1198) {
        const Text l{"WiFi Not Connected", "ارتباط برقرار نشد"};
        chargetext::box(nullptr, &l, nullptr, chargetext::kError, 1);
        VqScrSetIcon(9, 0);
        return failed();
    }
    VqTimerSet(0, 400);
    if (r != 0) {
        if (r == -2) VqDelayMs(200);
        const Text l{"Connection Error", "عدم ارتباط با مرکز"};
        chargetext::box(nullptr, &l, nullptr, chargetext::kMessage, 1);
        return failed();
    }
    switch (operation) {
        case 0:
            CreditChargeWallet_GenerateISOMsg("850000", nullptr);
            break;
        case 1:
            fnBuy_GetMerchantPin(0);
            break;
        case 3:
            if (CreditChargeWallet_GenerateISOMsg("890000", nullptr) == 0)
                Rep_PrintChargeWalletGift(&pinChargeBounce, &topupChargeBounce);
            break;
        case 4:
            CreditChargeWallet_GenerateISOMsg("880000", nullptr);
            break;
        case 50:
            fnBuy_GetMerchantPin(1);
            break;
        default:
            break;
    }
    return 0;
}
