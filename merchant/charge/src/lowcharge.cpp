// The low-value account's charge from a bank card (see charge/lowpay.h), the SAM card credit and
// the low-value advice senders (see charge/samcredit.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "charge/clcard.h"
#include "charge/lowpay.h"
#include "charge/samcredit.h"
#include "chargetext.h"
#include "core/termconfig.h"
#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/trnrecord.h"
#include "mcore/trntype.h"
#include "device/vqfile.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqpicc.h"
#include "mdevice/vqsys.h"
#include "mhost/advice.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/journal_log.h"
#include "mhost/purchasevars.h"
#include "mhost/reversal.h"
#include "mhost/settle.h"
#include "mhost/trninfo.h"
#include "mhost/trnmng.h"
#include "mpinpad/cless.h"
#include "mpinpad/notify.h"
#include "mdevice/vqprinter.h"
#include "mcore/appstate.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "print/receipts.h"
#include "purchase/sendverify.h"

using chargetext::field;
using chargetext::set;
using chargetext::Text;

namespace {

// Values compared with Vqgetkey: kCancel leaves a flow, kEnter confirms.
const int kCancel = 27, kEnter = 13;
const Text kChargeCredit{"Charge Credit", "افزايش اعتبار"};
const Text kCustomerReceipt{"Customer Receipt", "رسيد مشتري"};

// The terminal configuration as raw bytes, so settings are read by offset and a change to its
// layout shifts them all. The bytes must be unsigned: advice_0220 joins bytes 608 and 609 low byte
// first, so 44 and 1 give 44 + 256 = "300", and a sign-extended byte would spoil the sum.
const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }

// Frees the request and the shared answer msg1 together. Whatever is needed from either, such as
// receipt records or the reversal's key, must be taken before this.
void free_both(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
}

using chargetext::card_end;

// An end of the charge after its request: the request and answer freed, the PIN block and the
// card wiped, the idle screen; 0.
int to_idle(IsoMessage *req) {
    free_both(req);
    explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
    card_end();
    return 0;
}

// Vqkbhit gives 0 when a key is waiting, so the loop runs while there is none. There is no time
// limit: the caller stays here until a key is pressed.
int wait_key() {
    while (Vqkbhit() != 0) VqDelayMs(20);
    return Vqgetkey();
}

// Builds the receipt's record from the request, since there is no usable answer to take it from.
// It therefore has to run before the request is freed. The record is static and still holds the
// last receipt, hence the clearing.
void no_answer_receipt(IsoMessage *req) {
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransReqInf(req, &rec);
    const std::string first = kChargeCredit.str();
    Rep_Print_BadPurchase(first.c_str(), " ", " ", " ", &rec);
}

// A stored reversal is found by the date, time and trace number of its request (fields 13, 12 and
// 11), so this works only while the request is still filled.
int remove_reversal(IsoMessage *req) {
    return REV_Remove(field(*req, 13).c_str(), field(*req, 12).c_str(), field(*req, 11).c_str());
}

// The end when the exchange gave no usable answer. The stored reversal is left in place here,
// unlike in declined, because the host may have booked the payment without the terminal knowing.
int exchange_failed(IsoMessage *req, int r) {
    COMMS_Disconnect();
    chargetext::not_done_box(r == TRN_NO_REVERSAL);  // -3: the reversal could not be stored
    // Only these three results print a receipt; the others end with the box alone.
    if (r == TRN_NO_ANSWER || r == TRN_UNPACK || r == TRN_MISMATCH) no_answer_receipt(req);
    return to_idle(req);
}

int declined(IsoMessage *req, const char *message) {
    COMMS_Disconnect();
    // The added "00" guarantees two characters, so an empty field 39 reads as code 0 and a lone
    // "5" as 50. The mask turns an ASCII digit into its value: "51" is 0x35 0x31, which gives 5 *
    // 10 + 1 = 51.
    const std::string f39 = field(msg1, 39) + "00";
    const int code = (f39[0] & 0x0F) * 10 + (f39[1] & 0x0F);
    // The host has refused, so there is nothing to undo. The request is still needed as the key,
    // so this comes before to_idle.
    remove_reversal(req);
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(0, &msg1, &rec);
    // For these four codes the error receipt depends on configuration byte 769; for other codes it
    // is printed regardless. The message box below is shown in both cases.
    const bool gated = code == 51 || code == 55 || code == 61 || code == 75;
    if (!gated || cfg()[769] == 1) {
        const std::string title = kChargeCredit.str();
        Rep_PrintPurchaseErrorReport(title.c_str(), " ", nullptr, nullptr, &rec, 0, code, 1);
    }
    const std::string title = chargetext::kError.str(), footer = kCustomerReceipt.str();
    MSG_Generator(nullptr, message, footer.c_str(), title.c_str(), nullptr, 2);
    return to_idle(req);
}

// Offers the second receipt after the customer's one, when configuration byte 664 is 1. Only Enter
// prints it; another key or the timer running out skips it.
void merchant_copy(const TransactionRecord *rec) {
    if (cfg()[664] != 1) return;
    VqTimerSet(0, 200);
    const Text footer{"Prn Merchant Rcpt?", "چاپ رسيد پذيرنده؟"};
    chargetext::box(nullptr, &chargetext::kSuccessful, &footer, chargetext::kMessage, 2);
    while (VqTimerCheck(0) && Vqkbhit() != 0) VqDelayMs(20);
    // The wait above ends on a key or on the timer. Looking at Vqkbhit again tells the two apart,
    // so Vqgetkey is not called when no key is waiting.
    if (Vqkbhit() != 0 || Vqgetkey() != kEnter) return;
    const std::string title = chargetext::pick("Merchant Receipt", "رسيد پذيرنده"),
                      sign = chargetext::pick("Customer Signature", "امضا مشتري");
    Rep_PrintPurchaseReport(title.c_str(), sign.c_str(), " ", nullptr, rec, 1, nullptr, nullptr, nullptr);
}

// The start of an approval: the record from the answer, then the settlement (mhost/settle.h):
// the advice, the journal record (the commit point), the removal of the reversal; then
// "Successful". False, at the idle screen, when the approval was not kept (the reversal stays
// and undoes it); `tag` names the release log lines.
bool approval_stands(IsoMessage *req, TransactionRecord *rec, const char *tag) {
    // The callers pass a static record, which still holds the previous approval.
    memset(rec, 0, sizeof *rec);
    ISO_CreateTransInf(0, &msg1, rec);
    // The settlement gets pointers to the request, the answer and the record, so all three must
    // stay filled until Settle_Approval returns.
    SettleInput settle;
    settle.request = req;
    settle.answer = &msg1;
    settle.journal = rec;
    settle.advise = Flag_Shaparak ? 1 : 0;
    const int settled = Settle_Approval(settle);
    // Any result but SETTLE_KEPT counts as not done, even though the host approved. The customer
    // gets the same receipt as for a missing answer, and the box separately marks a storage
    // failure.
    if (settled != SETTLE_KEPT) {
        PrintLog_OnlyForRelease("%s 10 = %d", tag, settled);
        COMMS_Disconnect();
        NotificationAction(3);
        NotifyPinPad(1);
        no_answer_receipt(req);
        chargetext::not_done_box(settled == SETTLE_STORAGE);
        // This frees the request and the answer, so a caller that gets false must return at once
        // and touch neither. On true, both messages and the connection are still open and the
        // caller has to close them.
        to_idle(req);
        return false;
    }
    chargetext::box(nullptr, &chargetext::kSuccessful, &kCustomerReceipt, chargetext::kMessage, 2);
    return true;
}

// Prints the customer's receipt, then offers the merchant's. The approval is already settled by
// then, so nothing that goes wrong with the paper may turn it into a failure.
int approved(IsoMessage *req) {
    static TransactionRecord rec;
    if (!approval_stands(req, &rec, "CLConfig")) return 0;
    const std::string title = kCustomerReceipt.str(), stars(24, '*');
    int printed;
    if (HasField(&msg1, 55)) {
        const std::string f55 = field(msg1, 55);
        // The note from field 55 ends at its first zero byte. Without one, find gives npos and
        // substr takes the whole field.
        const std::string note = f55.substr(0, f55.find('\0'));
        printed = Rep_PrintPurchaseReport(title.c_str(), nullptr, note.c_str(), stars.c_str(), &rec, 0, nullptr, nullptr,
                                          nullptr);
    } else {
        printed = Rep_PrintPurchaseReport(title.c_str(), nullptr, nullptr, nullptr, &rec, 0, nullptr, nullptr, nullptr);
    }
    // Without a customer receipt the merchant's copy is not offered either.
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

// The PAN of the card in Track2: cut at the first '=' at positions 15 to 20; empty without one,
// never the previous card's.
void pan_of_track() {
    // PANlen holds the card number itself, not its length. It is cleared first so that a track
    // without a separator in range leaves it empty, which callers take as "no card".
    memset(PANlen, 0, sizeof PANlen);
    const size_t n = strnlen(Track2, sizeof Track2);
    // For a 16-digit number the '=' is at index 16, so i is 16 and exactly the 16 digits before it
    // are copied. An '=' at index 14 or earlier is not looked at, and i < n stops the search at
    // the end of a short track.
    for (size_t i = 15; i <= 20 && i < n; ++i)
        if (Track2[i] == '=') {
            memcpy(PANlen, Track2, i);
            return;
        }
}

// The format-0 PIN block of the 4-digit PIN and this card's PAN into the transaction input; the
// PIN wiped. False (nothing kept) without a PAN or a 4-digit PIN.
bool pin_block_of_track(char *pin) {
    // The PAN is cut again from the current Track2, so the PIN block is tied to the card just
    // swiped.
    pan_of_track();
    const size_t pan = strnlen(PANlen, sizeof PANlen);
    // The limit of 5 lets a longer PIN show itself: "12345" measures 5 and is refused, where a
    // limit of 4 would accept it. The tests run left to right, so GenPinBlock is reached only with
    // a PAN and a 4-digit PIN.
    const bool built = pan > 0 && pin && strnlen(pin, 5) == 4 &&
                       GenPinBlock(pin, PANlen, _CurrentValue.pinBlock, 4, static_cast<int>(pan)) >= 0;
    // Wipes the caller's own buffer, and does so on success and failure alike. It must stay after
    // GenPinBlock, which still reads the PIN.
    if (pin) explicit_bzero(pin, strlen(pin));
    // A failed attempt must not leave an earlier card's block behind to be sent.
    if (!built) explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
    return built;
}

// The amount with separators and "IRR" under "Amount:", "Confirm Amount" below.
void confirm_amount_box() {
    // Only draws the question; the caller waits for the key and decides what it means.
    char shown[40] = {0};
    FormatAmount(chargetext::text(_CurrentValue.amount, sizeof _CurrentValue.amount).c_str(), shown);
    const std::string irr = chargetext::pick("IRR", "ريال"), footer = chargetext::pick("Confirm Amount", "مورد تاييد مي باشد؟"),
                      title = chargetext::pick("Amount:", "مبلغ:");
    MSG_Generator(shown, irr.c_str(), footer.c_str(), title.c_str(), nullptr, 2);
}

// The amount form (1 to 12 digits, "IRR") under the title.
int ask_amount(const Text &title, FrmTextCallback next) {
    // Each text is held in a named string so that its c_str pointer stays valid through the form
    // call. The flow goes on in the callback `next`, not after the return.
    const std::string t = title.str(), prompt = chargetext::pick("Enter Amount", "مبلغ را وارد کنيد"),
                      footer = chargetext::pick("IRR", "ريال");
    Frm_GetTxt(t.c_str(), prompt.c_str(), footer.c_str(), next, 1, 12, 2, nullptr);
    return 0;
}

// The 0200 "000000" of a payment by the swiped card: PAN, amount and entry mode; the answer
// cleared.
void card_payment(IsoMessage *req) {
    // Both messages are overwritten without being freed, so an earlier transaction must already
    // have ended through free_both. Callers add the track, field 48 and the PIN block afterwards.
    memset(&msg1, 0, sizeof msg1);
    memset(req, 0, sizeof *req);
    SetTxnTypeStruct(0, 0, 1, 0);
    CreateMessage("0200", req);
    set(req, 2, chargetext::text(PANlen, sizeof PANlen));
    set(req, 3, "000000");
    set(req, 4, chargetext::text(_CurrentValue.amount, sizeof _CurrentValue.amount));
    SetTxnTypeField(req, &vq_TransactionType);
}

// Keeps at most 12 characters, the most the amount form accepts. A null amount leaves the field
// empty rather than keeping the previous one.
void keep_amount(const char *amount) {
    memset(_CurrentValue.amount, 0, sizeof _CurrentValue.amount);
    if (amount) memcpy(_CurrentValue.amount, amount, strnlen(amount, 12));
}

}  // namespace

// Starts the charge by setting where its later steps lead: a card swipe goes to fnCL_GetPin, and
// the confirmed PIN goes through Local_callback to fnCL_Charge_Callback. Both must be set before
// the first form opens.
int fnCL_Charge(int) {
    Lp_Type = 1;
    Local_callback = fnCL_Charge_Callback;
    UnRegisterEvent(EVT_CARD);
    RegisterEvent(EVT_CARD, fnCL_GetPin, 0);
    return fnCL_GetUserId();
}

int fnCL_GetAmount(int) { return ask_amount(chargetext::kMessage, fnCL_GetAmount_Callback); }

int fnCL_GetAmount_Callback(char *amount) {
    keep_amount(amount);
    return fnCL_SwipedCard();
}

// Waits for a swipe with no overall limit: when the timer runs out it is simply started again.
// Only Cancel gives up, and other keys are read and dropped.
int fnCL_SwipedCard(void) {
    const Text line{"Swipe Card", "لطفا کارت بکشيد..."}, title{"Attention", "توجه"};
    chargetext::box(nullptr, &line, nullptr, title, 2);
    VqTimerSet(0, 800);
    for (;;) {
        if (VqTimerCheck(0) == 0 || Vqkbhit() == 0) {
            if (Vqkbhit() == 0 && Vqgetkey() == kCancel) return card_end();
            if (VqTimerCheck(0) == 0) VqTimerSet(0, 800);
        }
        // VqMagSwiped gives 0 on a swipe. The track is not read here; the card event registered in
        // fnCL_Charge carries the flow on to the PIN.
        if (VqMagSwiped() == 0) return 0;
        VqDelayMs(20);
    }
}

// Minimum and maximum length are both 4, which matches the exact length pin_block_of_track
// demands.
int fnCL_GetPin(void *) {
    const std::string title = chargetext::kMessage.str(), prompt = chargetext::pick("Enter Pin", "رمز را وارد کنيد");
    Frm_GetTxt(title.c_str(), prompt.c_str(), "...", fnCL_GetPin_Callback, 4, 4, 1, nullptr);
    return 0;
}

int fnCL_GetPin_Callback(char *pin) {
    if (!pin_block_of_track(pin)) return card_end();
    confirm_amount_box();
    // Any key other than Cancel goes on with the payment here, while the SAM card's PIN step waits
    // for Enter.
    if (wait_key() == kCancel) {
        // This way out does not pass through to_idle, so the PIN block has to be wiped here.
        explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
        return card_end();
    }
    return Local_callback ? Local_callback() : card_end();
}

// Sends the bank card payment for the low-value account and picks one of three ends: no usable
// answer, declined or approved. Each of them frees the messages, wipes the PIN block and returns
// to the idle screen. The answer's field 3 is set to "000001" before declined or approved build
// their record from it.
int fnCL_Charge_Callback(void) {
    static IsoMessage req;
    CalltoCenter();
    card_payment(&req);
    set(&req, 32, "666666");
    set(&req, 35, chargetext::text(Track2, sizeof Track2));
    SetField(&req, 48, _CLUsr->userId, 7);
    // The PIN block is 8 binary bytes and may contain a zero, so it is set with its length and not
    // as text.
    SetField(&req, 52, _CurrentValue.pinBlock, 8);
    // A result of 0 means only that an answer is in msg1; field 39 still decides whether it is an
    // approval.
    const int r = trnMng_doTransaction(&req, &msg1, nullptr);
    if (r != 0) return exchange_failed(&req, r);
    set(&msg1, 3, "000001");
    char message[64] = {0};
    const std::string f39 = field(msg1, 39);
    // Non-zero means refused, with the text for the screen left in `message`.
    if (Txn_TransResponse(f39.c_str(), message) != 0) return declined(&req, message);
    return approved(&req);
}

// ---- the SAM card credit ----

char previousCreditBalance[20];
char newCreditBalance[20];
// The two choices under the balance, filled by InitFJGValues before each showing.
OptionItem i_Balance_Message[2];
// The serial of the card placed for the credit, after the payment; it is cleared before each
// detection try.
uint8_t Second_Serial[12];

namespace {

const Text kIncreaseCredit{"Increase Credit", "افزايش اعتبار"};
const Text kAttention{"Attention", "توجه"};
const Text kIrr{"IRR", "ريال"};

std::string with_separators(const std::string &digits) {
    char out[40] = {0};
    FormatAmount(digits.c_str(), out);
    return out;
}

// Field 48: the card's serial bytes '=' the bytes the SAM's balance read left, each up to a zero
// byte.
std::string jg_field48() {
    // Each part is at most 4 bytes, so the field has 9 at most. Serial bytes 41 42 00 43
    // contribute only "AB", because the zero byte ends the part. Without a card configuration the
    // field is just "=".
    const JgCardConfig *c = JG_MifareConfig;
    if (!c) return "=";
    const char *uid = reinterpret_cast<const char *>(c->uid), *head = reinterpret_cast<const char *>(c->balanceHead);
    return std::string(uid, strnlen(uid, 4)) + "=" + std::string(head, strnlen(head, 4));
}

// Differs from exchange_failed in its messages: a missing line shows no error box here, and the
// receipt comes before the box.
int jg_exchange_failed(IsoMessage *req, int r) {
    COMMS_Disconnect();
    if (r == TRN_NO_ANSWER || r == TRN_UNPACK || r == TRN_MISMATCH) no_answer_receipt(req);
    if (r != TRN_NO_LINK) chargetext::box(nullptr, &chargetext::kTxnError, nullptr, chargetext::kError, 1);
    return to_idle(req);
}

// Reads the answer code and gates the receipt by configuration byte 769 as declined does, but
// passes no title to the receipt and disconnects only after the message.
int jg_declined(IsoMessage *req, const char *message) {
    remove_reversal(req);
    const std::string f39 = field(msg1, 39) + "00";
    const int code = (f39[0] & 0x0F) * 10 + (f39[1] & 0x0F);
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(0, &msg1, &rec);
    const bool gated = code == 51 || code == 55 || code == 61 || code == 75;
    if (!gated || cfg()[769] == 1) Rep_PrintPurchaseErrorReport(nullptr, nullptr, nullptr, nullptr, &rec, 0, code, 1);
    const std::string title = chargetext::kError.str();
    MSG_Generator(nullptr, message, nullptr, title.c_str(), nullptr, 1);
    COMMS_Disconnect();
    return to_idle(req);
}

// The bank side is settled first, and only then is the customer asked to place the card for the
// credit.
int jg_approved(IsoMessage *req) {
    static TransactionRecord rec;
    if (!approval_stands(req, &rec, "CLCharge")) return 0;
    VqTimerSet(0, 200);
    // The stored advices go out over the connection that is still open, so this has to come before
    // the disconnect.
    if (Flag_Shaparak) fnCLCharge_JG_SendVerify();
    COMMS_Disconnect();
    // The messages and PIN block are finished with and are dropped before the wait for the card,
    // which can be long. The amount must stay, since fnPlaceRFCard_JG_Callback writes it to the
    // card.
    free_both(req);
    explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
    fnPlaceRFCard_JG();
    // The card step already ends in card_end on each of its paths, so card_end runs a second time
    // here.
    return card_end();
}

// The fields of the 0220 of a stored advice (the AdviceRecord's bytes) with field 48 as given
// (none when empty).
void advice_0220(IsoMessage *m, const AdviceRecord &a, const std::string &f48) {
    // Reads a fixed-width text from the stored record, stopping at a zero byte or at the width, so
    // a field that fills its space does not run into the next one.
    auto at = [&](size_t off, size_t width) {
        const char *p = reinterpret_cast<const char *>(a.raw + off);
        return std::string(p, strnlen(p, width));
    };
    set(m, 2, at(ADV_OFF_PAN, 20));
    set(m, 3, at(ADV_OFF_PROC, 7));
    set(m, 4, at(ADV_OFF_CONFIRM, 13));
    set(m, 11, at(ADV_OFF_TRACE, 7));
    // Time and date are taken by length, 6 and 4 bytes, and not up to a zero byte.
    SetField(m, 12, a.raw + ADV_OFF_TIME, 6);
    SetField(m, 13, a.raw + ADV_OFF_DATE, 4);
    set(m, 25, "14");
    set(m, 32, at(ADV_OFF_F32, 12));
    const std::string track = at(ADV_OFF_TRACK2, 41);
    // An advice stored without a track goes out without field 35 instead of with an empty one.
    if (!track.empty()) set(m, 35, track);
    set(m, 37, "0");
    set(m, 41, at(ADV_OFF_TID, 9));
    if (!f48.empty()) set(m, 48, f48);
    set(m, 49, std::to_string(cfg()[608] | cfg()[609] << 8));
    // The length of 8 takes in the seven characters and the literal's closing zero.
    SetField(m, 64, "2222222", 8);
}

// Sends the stored advices through the one advice walk (purchase/sendverify.h), with the
// low-value 0220: 1 when every advice went (the empty store then deleted), 0 when it stopped.
int send_advices(bool samText, int answerMax, int seconds) {
    // `samText` chooses field 48: the text kept in the advice, at most 30 bytes, or the constant
    // "q". A kept text that is empty leaves the field out.
    AdviceSending how;
    how.build = [samText](IsoMessage *m, const AdviceRecord &a) -> const char * {
        const std::string f48 = samText ? chargetext::text(reinterpret_cast<const char *>(a.raw + ADV_OFF_F48), 30) : "q";
        advice_0220(m, a, f48);
        return nullptr;
    };
    how.answerMax = answerMax;
    how.seconds = seconds;
    how.noticeFirst = true;
    // Every result other than 1 is reported as 0, so callers see just "all sent" or "stopped".
    return Ver_SendStoredAdvices(how) == 1 ? 1 : 0;
}

}  // namespace

int fnCL_SendVerify(void) { return send_advices(false, 600, 10); }
int fnCLCharge_JG_SendVerify(void) { return send_advices(true, 1400, 20); }

// The strings are static because the option items are given pointers into them, which must outlive
// this call while the form is in use. They are picked afresh each time, so the pointers are
// renewed as well.
int InitFJGValues(void) {
    static std::string add, cancel;
    add = chargetext::pick("Add Credit", "افزايش اعتبار");
    cancel = chargetext::pick("Cancel", "بازگشت");
    i_Balance_Message[0] = OptionItem{add.c_str(), 1, 2, 0};
    i_Balance_Message[1] = OptionItem{cancel.c_str(), 2, 2, 0};
    return 0;
}

// Shows the balance with the choice to add credit. At most 12 characters of it are used, and a
// null balance is shown as 0.
int fnShowBalance_JG(const char *balance) {
    UnRegisterEvent(1);
    UnRegisterEvent(2);
    InitFJGValues();
    memset(previousCreditBalance, 0, sizeof previousCreditBalance);
    const std::string shown = with_separators(balance ? chargetext::text(balance, 12) : "0");
    snprintf(previousCreditBalance, sizeof previousCreditBalance, "%s", shown.c_str());
    VqScrBackLight(1);
    const std::string title = chargetext::pick("RFCard balance", "موجودي کارت"),
                      prompt = std::string(previousCreditBalance) + " " + kIrr.str();
    // The cast to void * switches off the compiler's check of the callback, so a change to the
    // signature of fnShowBalance_JG_Callback would go unnoticed here.
    return Frm_GetType(title.c_str(), prompt.c_str(), reinterpret_cast<void *>(fnShowBalance_JG_Callback),
                       i_Balance_Message, 5);
}

int fnShowBalance_JG_Callback(int choice) {
    // Choice 1 is "Add Credit"; anything else ends the flow.
    if (choice != 1) return card_end();
    // The call to the centre starts before the swipe, so fnCLCharge_JG_GenerateISOMsg does not
    // make it again.
    CalltoCenter();
    return fnSwipeCard_JG();
}

// Unlike fnCL_SwipedCard, this reads the tracks itself and continues directly to the amount,
// without the card event.
int fnSwipeCard_JG(void) {
    const Text line{"Swipe Card", "لطفا کارت بکشيد..."};
    chargetext::box(nullptr, &line, nullptr, kAttention, 2);
    char t1[VQ_TRACK1_MAX + 1], t2[VQ_TRACK2_MAX + 1], t3[VQ_TRACK3_MAX + 1];
    for (;;) {
        if (Vqkbhit() == 0 && Vqgetkey() == kCancel) return card_end();
        if (VqMagSwiped() == 0) {
            // The bit with value 2 in the result says that track 2 was read, so a result of 3
            // passes and a result of 1 does not.
            if ((VqMagRead(t1, t2, t3) & 2) != 0) break;
            VqMagReset();  // a swipe without track 2: wait for the next
        }
        VqDelayMs(20);
    }
    memset(Track2, 0, sizeof Track2);
    snprintf(Track2, sizeof Track2, "%s", t2);
    // The local copies hold card data. explicit_bzero is used because a plain memset on buffers
    // that are not read again may be optimised away.
    explicit_bzero(t1, sizeof t1);
    explicit_bzero(t2, sizeof t2);
    explicit_bzero(t3, sizeof t3);
    // This card's PAN only: without one, nothing is asked or sent.
    pan_of_track();
    if (PANlen[0] == 0) return card_end();
    return fnCLCharge_JG_GetAmount();
}

int fnCLCharge_JG_GetAmount(void) { return ask_amount(kIncreaseCredit, fnCLCharge_JG_GetAmount_Callback); }

int fnCLCharge_JG_GetAmount_Callback(char *amount) {
    keep_amount(amount);
    return fnCLCharge_JG_GetPin();
}

int fnCLCharge_JG_GetPin(void) {
    const std::string title = kIncreaseCredit.str(), prompt = chargetext::pick("Enter Pin", "رمز را وارد کنيد");
    Frm_GetTxt(title.c_str(), prompt.c_str(), "...", fnCLCharge_JG_GetPin_Callback, 4, 4, 1, nullptr);
    return 0;
}

// Makes the PIN block, shows the amount, then waits for a decision. Enter sends the payment,
// Cancel wipes the block and ends, and other keys are ignored.
int fnCLCharge_JG_GetPin_Callback(char *pin) {
    if (!pin_block_of_track(pin)) return card_end();
    confirm_amount_box();
    for (;;) {
        const int key = wait_key();
        if (key == kCancel) {
            explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
            return card_end();
        }
        if (key == kEnter) return fnCLCharge_JG_GenerateISOMsg();
    }
}

// The payment behind a SAM card credit. Field 48 names the card to be credited, where
// fnCL_Charge_Callback puts the user ID, and field 32 is not set here.
int fnCLCharge_JG_GenerateISOMsg(void) {
    static IsoMessage req;
    card_payment(&req);
    set(&req, 35, chargetext::text(Track2, sizeof Track2));
    set(&req, 48, jg_field48());
    SetField(&req, 52, _CurrentValue.pinBlock, 8);
    const int r = trnMng_doTransaction(&req, &msg1, nullptr);
    if (r != 0) return jg_exchange_failed(&req, r);
    char message[64] = {0};
    const std::string f39 = field(msg1, 39);
    if (Txn_TransResponse(f39.c_str(), message) != 0) return jg_declined(&req, message);
    return jg_approved(&req);
}

int fnPlaceRFCard_JG(void) {
    const Text l1{"Place RFCard", "لطفا کارت را بر روي"}, l2{"on the device", "دستگاه قرار دهيد..."};
    chargetext::box(&l1, &l2, nullptr, kAttention, 2);
    VqPiccOpen();
    uint8_t type = 0;
    for (;;) {
        if (Vqkbhit() == 0 && Vqgetkey() == kCancel) {
            trnMng_SendReversals(1);
            return card_end();
        }
        // Cleared on each try so that no bytes of an earlier detection remain in the serial.
        memset(Second_Serial, 0, sizeof Second_Serial);
        if (VqPiccDetect('m', &type, Second_Serial, nullptr, nullptr) == 0) break;
        VqDelayMs(20);
    }
    if (Mifare_CheckSerial(Second_Serial) != 0) {
        const Text different{"Different Cards", "عدم تطابق کارت ها"};
        chargetext::box(nullptr, &different, nullptr, chargetext::kError, 1);
    }
    return fnPlaceRFCard_JG_Callback(Second_Serial);
}

int fnPlaceRFCard_JG_Callback(uint8_t *serial) {
    // The SAM is initialised first; if that fails, the card check is not run at all.
    if (Icc_Initialize_JG_SAM(CL_Serial) != 0 || Icc_Is_JG_Card(serial) != 0) {
        trnMng_SendReversals(1);
        return card_end();
    }
    char balance[24] = {0};
    // Writes the paid amount to the card and gets the resulting balance back as text. A non-zero
    // result is a code that JgCredit_FailureLines turns into words.
    const int r = Icc_ReadAndWrite_JG_Credit(cfg() + 585, chargetext::text(_CurrentValue.amount, sizeof _CurrentValue.amount).c_str(),
                                             balance);
    if (r != 0) {
        trnMng_SendReversals(1);
        return ShowAndPrintAppropriateMessage(r);
    }
    return fnCLCharge_JG_SuccessfulTransaction(balance);
}

// Shows the balance reported after the write, with the same 12-character limit and the same 0 for
// null as fnShowBalance_JG.
int fnCLCharge_JG_SuccessfulTransaction(const char *balance) {
    memset(newCreditBalance, 0, sizeof newCreditBalance);
    const std::string shown = with_separators(balance ? chargetext::text(balance, 12) : "0");
    snprintf(newCreditBalance, sizeof newCreditBalance, "%s", shown.c_str());
    const std::string l1 = chargetext::pick("New Credit", "اعتبار جديد:"),
                      l2 = std::string(newCreditBalance) + " " + kIrr.str(), title = chargetext::pick("Successful", "موفق");
    MSG_Generator(l1.c_str(), l2.c_str(), nullptr, title.c_str(), nullptr, 1);
    return card_end();
}

// Two screen lines per failure code, in Persian only. Codes 8, 9 and 16 to 23 have their own text;
// the rest, for example 10, get "unknown error".
JgFailureLines JgCredit_FailureLines(int code) {
    switch (code) {
    case 8: return {"شکست در درج", " بر روي کارت."};
    case 9: return {"ساختار تاريخ", " اشتباه است."};
    case 16: return {"بلاک شناسايي کارت", " نامعتبر است."};
    case 17: return {"عدم تطابق با", " کد مرکز."};
    case 18: return {"بلاک شارژ کارت", " نامعتبر است."};
    case 19: return {"عملکرد آخر کارت،", "نامشخص مي باشد."};
    case 20: return {"عملکرد آخر کارت،", "اشتباه مي باشد."};
    case 21: return {"اعتبار کارت بيش از", " سقف مجاز."};
    case 22: return {"هويت پايانه", "احراز نگرديد."};
    case 23: return {" ", "عدم ارتباط با ماژول."};
    default: return {" ", "خطاي نامشخص"};
    }
}

// Converts the lines to code page 1256 before they reach the screen. The converted strings are
// kept in variables because MSG_Generator is given pointers into them.
int ShowAndPrintAppropriateMessage(int code) {
    const JgFailureLines l = JgCredit_FailureLines(code);
    const std::string a = hosttext::cp1256(l.first), b = hosttext::cp1256(l.second), title = chargetext::kError.str();
    MSG_Generator(a.c_str(), b.c_str(), nullptr, title.c_str(), nullptr, 1);
    return card_end();
}
