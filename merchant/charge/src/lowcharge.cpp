// The low-value account's charge from a bank card (see charge/lowpay.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "charge/lowpay.h"
#include "chargetext.h"
#include "core/termconfig.h"
#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/trnrecord.h"
#include "mcore/trntype.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqsys.h"
#include "mhost/advice.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/journal_log.h"
#include "mhost/purchasevars.h"
#include "mhost/reversal.h"
#include "mhost/trninfo.h"
#include "mhost/trnmng.h"
#include "mpinpad/notify.h"
#include "mstandin/print.h"
#include "mstandin/purchase.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "print/receipts.h"

using chargetext::field;
using chargetext::set;
using chargetext::Text;

namespace {

const int kCancel = 27, kEnter = 13;
const Text kChargeCredit{"Charge Credit", "افزايش اعتبار"};
const Text kCustomerReceipt{"Customer Receipt", "رسيد مشتري"};

const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }

void free_both(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
}

int to_idle(IsoMessage *req) {
    free_both(req);
    explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
    FN_Show_App_Idle();
    return 0;
}

int wait_key() {
    while (Vqkbhit() != 0) VqDelayMs(20);
    return Vqgetkey();
}

void no_answer_receipt(IsoMessage *req) {
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransReqInf(req, &rec);
    const std::string first = kChargeCredit.str();
    Rep_Print_BadPurchase(first.c_str(), " ", " ", " ", &rec);
}

int remove_reversal(IsoMessage *req) {
    return REV_Remove(field(*req, 13).c_str(), field(*req, 12).c_str(), field(*req, 11).c_str());
}

int exchange_failed(IsoMessage *req, int r) {
    COMMS_Disconnect();
    chargetext::box(nullptr, &chargetext::kTxnError, nullptr, chargetext::kError, 1);
    if (r == TRN_NO_ANSWER || r == TRN_UNPACK || r == TRN_MISMATCH) no_answer_receipt(req);
    return to_idle(req);
}

int declined(IsoMessage *req, const char *message) {
    COMMS_Disconnect();
    const std::string f39 = field(msg1, 39) + "00";
    const int code = (f39[0] & 0x0F) * 10 + (f39[1] & 0x0F);
    remove_reversal(req);
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(0, &msg1, &rec);
    const bool gated = code == 51 || code == 55 || code == 61 || code == 75;
    if (!gated || cfg()[769] == 1) {
        const std::string title = kChargeCredit.str();
        Rep_PrintPurchaseErrorReport(title.c_str(), " ", nullptr, nullptr, &rec, 0, code, 1);
    }
    const std::string title = chargetext::kError.str(), footer = kCustomerReceipt.str();
    MSG_Generator(nullptr, message, footer.c_str(), title.c_str(), nullptr, 2);
    return to_idle(req);
}

void merchant_copy(const TransactionRecord *rec) {
    if (cfg()[664] != 1) return;
    VqTimerSet(0, 200);
    const Text footer{"Prn Merchant Rcpt?", "چاپ رسيد پذيرنده؟"};
    chargetext::box(nullptr, &chargetext::kSuccessful, &footer, chargetext::kMessage, 2);
    while (VqTimerCheck(0) && Vqkbhit() != 0) VqDelayMs(20);
    if (Vqkbhit() != 0 || Vqgetkey() != kEnter) return;
    const std::string title = chargetext::pick("Merchant Receipt", "رسيد پذيرنده"),
                      sign = chargetext::pick("Customer Signature", "امضا مشتري");
    Rep_PrintPurchaseReport(title.c_str(), sign.c_str(), " ", nullptr, rec, 1, nullptr, nullptr, nullptr);
}

int approved(IsoMessage *req) {
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(0, &msg1, &rec);
    chargetext::box(nullptr, &chargetext::kSuccessful, &kCustomerReceipt, chargetext::kMessage, 2);
    // The advice before the removal of the reversal: a stop in between leaves a reversal that the
    // stored advice clears, never an approved charge the switch is not told of.
    int saved = -1;
    if (Flag_Shaparak) saved = trnMng_SaveVerify(req, &msg1, nullptr);
    const int removed = remove_reversal(req);
    if (removed < 0 && !(Flag_Shaparak && saved > 0)) {
        PrintLog_OnlyForRelease("CLConfig 10 = %d", removed);
        COMMS_Disconnect();
        NotificationAction(3);
        NotifyPinPad(1);
        no_answer_receipt(req);
        chargetext::box(nullptr, &chargetext::kTxnError, nullptr, chargetext::kError, 1);
        return to_idle(req);
    }
    const int logged = ISO_CreateLog(&rec);
    if (logged < 0) PrintLog_OnlyForRelease("CLConfig 20 = %d", logged);
    const std::string title = kCustomerReceipt.str(), stars(24, '*');
    int printed;
    if (HasField(&msg1, 55)) {
        const std::string f55 = field(msg1, 55);
        const std::string note = f55.substr(0, f55.find('\0'));
        printed = Rep_PrintPurchaseReport(title.c_str(), nullptr, note.c_str(), stars.c_str(), &rec, 0, nullptr, nullptr,
                                          nullptr);
    } else {
        printed = Rep_PrintPurchaseReport(title.c_str(), nullptr, nullptr, nullptr, &rec, 0, nullptr, nullptr, nullptr);
    }
    if (printed != 0) {
        // Approved, journalled and reported: only the paper is missing.
        COMMS_Disconnect();
        chargetext::box(&chargetext::kSuccessful, &chargetext::kReceiptNotPrinted, nullptr, chargetext::kMessage, 1);
        return to_idle(req);
    }
    merchant_copy(&rec);
    COMMS_Disconnect();
    return to_idle(req);
}

}  // namespace

int fnCL_Charge(int) {
    Lp_Type = 1;
    Local_callback = fnCL_Charge_Callback;
    UnRegisterEvent(EVT_CARD);
    RegisterEvent(EVT_CARD, fnCL_GetPin, 0);
    return fnCL_GetUserId();
}

int fnCL_GetAmount(int) {
    const std::string title = chargetext::kMessage.str(), prompt = chargetext::pick("Enter Amount", "مبلغ را وارد کنيد"),
                      footer = chargetext::pick("IRR", "ريال");
    Frm_GetTxt(title.c_str(), prompt.c_str(), footer.c_str(), fnCL_GetAmount_Callback, 1, 12, 2, nullptr);
    return 0;
}

int fnCL_GetAmount_Callback(char *amount) {
    memset(_CurrentValue.amount, 0, sizeof _CurrentValue.amount);
    if (amount) memcpy(_CurrentValue.amount, amount, strnlen(amount, 12));
    return fnCL_SwipedCard();
}

int fnCL_SwipedCard(void) {
    const Text line{"Swipe Card", "لطفا کارت بکشيد..."}, title{"Attention", "توجه"};
    chargetext::box(nullptr, &line, nullptr, title, 2);
    VqTimerSet(0, 800);
    for (;;) {
        if (VqTimerCheck(0) == 0 || Vqkbhit() == 0) {
            if (Vqkbhit() == 0 && Vqgetkey() == kCancel) return FN_Show_App_Idle();
            if (VqTimerCheck(0) == 0) VqTimerSet(0, 800);
        }
        if (VqMagSwiped() == 0) return 0;
        VqDelayMs(20);
    }
}

int fnCL_GetPin(void *) {
    const std::string title = chargetext::kMessage.str(), prompt = chargetext::pick("Enter Pin", "رمز را وارد کنيد");
    Frm_GetTxt(title.c_str(), prompt.c_str(), "...", fnCL_GetPin_Callback, 4, 4, 1, nullptr);
    return 0;
}

int fnCL_GetPin_Callback(char *pin) {
    // The PAN of this card only: a track without '=' at 15 to 20 sends nothing.
    memset(PANlen, 0, sizeof PANlen);
    for (size_t i = 15; i <= 20 && i < strnlen(Track2, sizeof Track2); ++i)
        if (Track2[i] == '=') {
            memcpy(PANlen, Track2, i);
            break;
        }
    const size_t pan = strnlen(PANlen, sizeof PANlen);
    const bool built = pan > 0 && pin && strnlen(pin, 5) == 4 &&
                       GenPinBlock(pin, PANlen, _CurrentValue.pinBlock, 4, static_cast<int>(pan)) >= 0;
    if (pin) explicit_bzero(pin, strlen(pin));
    if (!built) {
        explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
        return FN_Show_App_Idle();
    }
    char shown[40] = {0};
    FormatAmount(chargetext::text(_CurrentValue.amount, sizeof _CurrentValue.amount).c_str(), shown);
    const std::string irr = chargetext::pick("IRR", "ريال"), footer = chargetext::pick("Confirm Amount", "مورد تاييد مي باشد؟"),
                      title = chargetext::pick("Amount:", "مبلغ:");
    MSG_Generator(shown, irr.c_str(), footer.c_str(), title.c_str(), nullptr, 2);
    if (wait_key() == kCancel) {
        explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
        return FN_Show_App_Idle();
    }
    return Local_callback ? Local_callback() : FN_Show_App_Idle();
}

int fnCL_Charge_Callback(void) {
    static IsoMessage req;
    CalltoCenter();
    memset(&msg1, 0, sizeof msg1);
    memset(&req, 0, sizeof req);
    SetTxnTypeStruct(0, 0, 1, 0);
    CreateMessage("0200", &req);
    set(&req, 2, chargetext::text(PANlen, sizeof PANlen));
    set(&req, 3, "000000");
    set(&req, 4, chargetext::text(_CurrentValue.amount, sizeof _CurrentValue.amount));
    SetTxnTypeField(&req, &vq_TransactionType);
    set(&req, 32, "666666");
    set(&req, 35, chargetext::text(Track2, sizeof Track2));
    SetField(&req, 48, _CLUsr->userId, 7);
    SetField(&req, 52, _CurrentValue.pinBlock, 8);
    const int r = trnMng_doTransaction(&req, &msg1, nullptr);
    if (r != 0) return exchange_failed(&req, r);
    set(&msg1, 3, "000001");
    char message[64] = {0};
    const std::string f39 = field(msg1, 39);
    if (Txn_TransResponse(f39.c_str(), message) != 0) return declined(&req, message);
    return approved(&req);
}
