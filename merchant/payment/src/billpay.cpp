// Utility bills: the PIN step, the 0200 "400000" and everything its answer settles (journal,
// pending reversal, advice, receipt, the register's result).
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "core/le.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mdevice/vqnotify.h"
#include "mhost/advice.h"
#include "mhost/comms.h"
#include "mhost/journal_log.h"
#include "mhost/purchasevars.h"
#include "mhost/reversal.h"
#include "mhost/settle.h"
#include "mhost/trninfo.h"
#include "mhost/trnmng.h"
#include "mpinpad/link.h"
#include "mpinpad/notify.h"
#include "mpinpad/pairing.h"
#include "mstandin/ecr.h"
#include "mdevice/vqprinter.h"
#include "mcore/appstate.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "payment/bill.h"
#include "payment/dynamic.h"
#include "payment/screens.h"
#include "print/receipts.h"
#include "purchase/pcresult.h"
#include "purchase/sendverify.h"
#include "billtext.h"
#include "paytext.h"

using namespace pay;

namespace {

// Takes a bill from its PIN prompt to its receipt. pin_step shows the amount and names a callback
// for the PIN; the callback turns the PIN into a block and picks the plain or the register-driven
// exchange. Both exchanges send one request, get the answer in msg1 and the journal record in
// Billinf, and settle an approval before they print. BillId, PayId, Track2, PANlen and
// _CurrentValue are shared globals, so the steps must run in this order, for one bill at a time.
// Once an exchange has begun, every path leaves through bill_finish.
int profile() { return _TermConfig ? _TermConfig->switchProfile : 0; }
int protocol() { return _TermConfig ? _TermConfig->PcPosProtocol : 0; }
bool wallet_token() { return NFC_Tag.kind == 1; }
// A wallet token in state 2 gets the limits 5 and 12 in pin_step, where other cards get 4 and 4.
bool second_pin() { return wallet_token() && NFC_Tag.state == 2; }
const char *kError() { return tx("خطا", "Error"); }


int pin_step(FrmTextCallback cb) {
    char amount[16] = {0};
    GetBillAmount(amount);
    // A zero amount ends here, before a PIN is asked. The link is dropped as well, since no
    // exchange will follow that could close it.
    if (amount_is_zero(amount)) {
        COMMS_Disconnect();
        g_PaymentScreens.box(tx("مبلغ شناسه پرداخت", "Pay ID Amount"), tx("صفر ريال است", "is Zero IRR"),
                             tx("بدهي ندارد", "No Debt"), kError(), nullptr, 1);
        return to_idle();
    }
    // BillType has to be filled before the prompts below, which take it, and
    // bill_success_and_receipt passes it on to the receipt.
    if (GetBillType(BillType) != 0) return to_idle();
    const std::string line = formatted(amount) + " " + tx("ريال", "IRR");
    PP_Test_PinPad_Module();
    const bool second = second_pin();
    // The external pad is used only when it is both configured and active at this moment;
    // otherwise the terminal's own prompt asks. _IsPinPadPinEntry keeps the choice, because
    // bill_build reads it later to put 2 or 1 into the transaction type.
    if (_TermConfig && _TermConfig->externalPinPad == 1 && pedIsActive.load() == 1) {
        _IsPinPadPinEntry = 1;
        g_PaymentScreens.pinPadAmount(amount, second ? 5 : 4, second ? 12 : 4, second ? 2 : 1, cb, BillType);
        return 0;
    }
    _IsPinPadPinEntry = 0;
    g_PaymentScreens.getTxt(BillType, line.c_str(), tx("الزاما توسط مشتري", "Card Holder Only"), cb, second ? 5 : 4,
                            second ? 12 : 4, second ? 20 : 12, nullptr);
    return 0;
}

std::string amount_digits() {
    char a[16] = {0};
    GetBillAmount(a);
    return a;
}

}  // namespace

namespace pay {

void bill_txn_error() {
    g_PaymentScreens.box(tx("خطا در دريافت اطلاعات", "TXN Received Error"), nullptr, nullptr, kError(), nullptr, 1);
}

bool bill_pin_block(char *pin) {
    memset(PANlen, 0, sizeof PANlen);
    // The separator must follow at least one character: a track that starts with '=' has no PAN
    // and is refused like a track without any '='.
    const char *eq = strchr(Track2, '=');
    bool ok = false;
    if (wallet_token()) {
        put(PANlen, NFC_Tag.pan);
        ok = true;
    } else if (eq && eq > Track2) {
        cut_pan();
        ok = true;
    }
    if (ok) {
        unsigned char block[8] = {0};
        // The PIN block depends on the PAN, so PANlen is filled first. The copy below is made even
        // on failure, so the block of an earlier bill does not linger in _CurrentValue.
        ok = GenPinBlock(pin, PANlen, block, static_cast<int>(strlen(pin)), static_cast<int>(strlen(PANlen))) == 0;
        memcpy(_CurrentValue.pinBlock, block, sizeof block);
        explicit_bzero(block, sizeof block);
    }
    explicit_bzero(pin, strlen(pin));
    // A wallet token sends no field 2.
    if (wallet_token()) memset(PANlen, 0, sizeof PANlen);
    return ok;
}

uint8_t bill_card_kind() { return wallet_token() ? 2 : NFC_Tag.kind == 2 ? 3 : 0; }

// Expects the IDs, the track or token and the PIN block of bill_pin_block to be in place. msg1 is
// cleared without being freed, so the previous bill must have gone through bill_finish.
void bill_build(IsoMessage *req, int origin, int cardKind, bool amount, bool reference) {
    SetTxnTypeStruct(origin, cardKind, _IsPinPadPinEntry == 1 ? 2 : 1, 0);
    memset(&msg1, 0, sizeof msg1);
    CreateMessage("0200", req);
    if (!wallet_token()) set_field(req, 2, field(PANlen, sizeof PANlen));
    set_field(req, 3, "400000");
    // Both callers ask for field 4 only under profile 2. Otherwise the request carries the sum
    // just inside the payment ID of field 48.
    if (amount) set_field(req, 4, amount_digits());
    SetTxnTypeField(req, &vq_TransactionType);
    if (wallet_token())
        set_field(req, 36, field(NFC_Tag.token, sizeof NFC_Tag.token));
    else
        set_field(req, 35, field(Track2, sizeof Track2));
    if (reference && SSP1126ReferenceData[0]) set_field(req, 47, field(SSP1126ReferenceData, sizeof SSP1126ReferenceData));
    // Both IDs travel as one text: bill ID 1234567 with payment ID 89012 gives "1234567=89012".
    set_field(req, 48, field(BillId, sizeof BillId) + "=" + field(PayId, sizeof PayId));
    SetField(req, 52, _CurrentValue.pinBlock, 8);
    explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
}

// Every end of the bill after its exchange: nothing of the card stays in memory.
int bill_finish(IsoMessage *req) {
    // This has to come last: the journal steps read req and msg1, and DynamicFlag decides whether
    // the customer's ID is saved, so none of them can be used after this call.
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
    DynamicFlag = 0;
    return card_end();
}

void bill_wallet_pan_from_answer() {
    // bill_pin_block left PANlen empty for a wallet token, so the answer is the only source of the
    // PAN here. Callers run this before the settlement.
    if (wallet_token() && HasField(&msg1, 2)) put(PANlen, msg_field(msg1, 2).c_str());
}

namespace {
// The bill's journal record from the answer. A bill's amount is the one its payment ID carries,
// and the switch answers a bill sent without field 4 without one: the record (and so the
// receipt, its reprints and the reports) takes the amount of the payment ID then, not "0".
void journal_bill() {
    ISO_CreateTransInf(0, &msg1, &Billinf);
    if (HasField(&msg1, 4)) return;
    const std::string amount = amount_digits();
    memset(Billinf.f.amount, 0, sizeof Billinf.f.amount);
    // At most one byte less than the field's size goes into the zeroed field, so the amount keeps
    // its NUL.
    memcpy(Billinf.f.amount, amount.data(), std::min(amount.size(), sizeof Billinf.f.amount - 1));
    memcpy(Billinf.f.settledAmount, Billinf.f.amount, sizeof Billinf.f.amount);
}

}  // namespace

// The settlement of an approval (mhost/settle.h): the advice (under profile 2 with advices), the
// journal record (the commit point), the removal of the reversal. The receipt sends the advices.
int bill_settle_approval(IsoMessage *req, const char *logLine) {
    // Billinf must be complete before Settle_Approval gets the pointer to it.
    journal_bill();
    SettleInput settle;
    settle.request = req;
    settle.answer = &msg1;
    settle.journal = &Billinf;
    // bill_success_and_receipt calls fn_SendVerify under this same condition. Change the two
    // together, or advices would be asked for here and not sent there.
    settle.advise = profile() == 2 && Flag_Shaparak ? 1 : 0;
    settle.wipeCard = CardData_Wipe;  // the receipt prints from the journal record
    const int settled = Settle_Approval(settle);
    if (settled != SETTLE_KEPT) PrintLog_OnlyForRelease(logLine, settled);
    return settled;
}

void bill_not_done(IsoMessage *req, int why) {
    // The journal record is made from req, so this must run while the request is intact, before
    // bill_finish.
    bill_unanswered(req);
    if (why == SETTLE_STORAGE)
        g_PaymentScreens.box(tx(SETTLE_STORAGE_FA, SETTLE_STORAGE_EN), nullptr, nullptr, kError(), nullptr, 1);
    else
        bill_txn_error();
}

int bill_success_and_receipt() {
    NotifyPinPad(0);
    NotificationAction(2);
    // Taken from Billinf and not from msg1, so the box and the receipt show the same record.
    const std::string approval = field(Billinf.f.approval, sizeof Billinf.f.approval);
    g_PaymentScreens.box(tx("شماره پيگيري:", "Trace Number:"), approval.c_str(), tx("در حال چاپ رسيد", "Printing Receipt"),
                         tx("عمليات موفق", "Successful"), nullptr, 2);
    const int printed = Rep_BillPrint(BillType, nullptr, nullptr, nullptr, &Billinf);
    // Under profile 2 the exchange leaves the link up after an approval, so the advices go out
    // before it is closed here. Under the other profiles it was closed right after the answer.
    if (printed == 0 && profile() == 2) {
        if (Flag_Shaparak) fn_SendVerify();
        COMMS_Disconnect();
    }
    return printed;
}

void bill_unanswered(IsoMessage *req) {
    // Drops what journal_bill took from the answer, such as the approval number, so that the
    // record describes the request alone.
    memset(&Billinf, 0, sizeof Billinf);
    ISO_CreateTransReqInf(req, &Billinf);
    NotificationAction(3);
    NotifyPinPad(1);
}

// The low four bits of an ASCII digit are its value: "27" is 0x32 0x37, which gives 2 * 10 + 7 =
// 27. Characters after the second are ignored.
int bill_code(const std::string &f39) { return f39.size() >= 2 ? (f39[0] & 0x0F) * 10 + (f39[1] & 0x0F) : -1; }

int bill_exchange(IsoMessage *req, int origin, int cardKind, bool amount, bool reference, TrnMngOptions *opt) {
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
    memset(&Billinf, 0, sizeof Billinf);
    memset(req, 0, sizeof *req);
    bill_build(req, origin, cardKind, amount, reference);
    // Starting from zero, a failureKind the engine does not set makes bill_no_answer_code give
    // "06".
    if (opt) memset(opt, 0, sizeof *opt);
    return trnMng_doTransaction(req, &msg1, opt);
}

const char *bill_no_answer_code(const TrnMngOptions &opt) {
    return opt.failureKind == -1 ? "68" : opt.failureKind == -2 ? "98" : "06";
}

// Unlike bill_not_done, this makes no journal record itself. The request is freed on return, so
// the caller must be finished with it.
int bill_engine_failed(IsoMessage *req) {
    COMMS_Disconnect();
    NotifyPinPad(1);
    NotificationAction(3);
    bill_txn_error();
    return bill_finish(req);
}

bool bill_declined(const std::string &f39, char *message) {
    // A result of 0 means approved, and the link is then left alone because the profile decides
    // how long it is needed. After a decline the callers still owe the PIN pad its message and the
    // customer or register the text.
    if (Txn_TransResponse(f39.c_str(), message) == 0) return false;
    COMMS_Disconnect();
    NotificationAction(3);
    return true;
}

}  // namespace pay

int fnPayBill_GetPin(void) { return pin_step(fnPayBill_GetPin_Callback); }

int fnPayBill_GetPin_Dynamic(const char *billId, const char *payId) {
    memset(BillId, 0, sizeof BillId);
    memset(PayId, 0, sizeof PayId);
    // A null ID becomes empty text, which the length test below refuses. Clearing both buffers
    // first leaves no tail of a longer earlier ID.
    put(BillId, billId ? billId : "");
    put(PayId, payId ? payId : "");
    // The walk's IDs are taken as they are, but one without an amount part (fewer than five
    // digits) or with other characters cannot be paid.
    const size_t p = strnlen(PayId, sizeof PayId), b = strnlen(BillId, sizeof BillId);
    // The loops stop at the first bad character: "12a45" passes the length test and fails at index
    // 2. Digits only also keeps '=' out of the IDs, where it would blur the separator of field 48.
    bool digits = p >= 5 && b >= 1;
    for (size_t i = 0; digits && i < p; ++i) digits = PayId[i] >= '0' && PayId[i] <= '9';
    for (size_t i = 0; digits && i < b; ++i) digits = BillId[i] >= '0' && BillId[i] <= '9';
    if (!digits) {
        g_PaymentScreens.box(kInvalidPayId(), nullptr, nullptr, kError(), nullptr, 1);
        return to_idle();
    }
    return pin_step(fnPayBill_GetPin_Callback_Dynamic);
}

int fnPayBill_GetPin_Callback(char *pin) {
    // Set before any return, so a 1 left behind by a cancelled walk cannot mark this bill.
    DynamicFlag = 0;
    if (!pin || !bill_pin_block(pin)) return card_end();
    // With a register operation running, or under protocol 5, the register must get the result,
    // which only the SSP1126 exchange sends.
    if (ssp1126_running() || protocol() == 5) return fnPayBill_SSP1126_GenerateISOMsg();
    return fnPayBill_GenerateISOMsg();
}

int fnPayBill_GetPin_Callback_Dynamic(char *pin) {
    DynamicFlag = 1;
    if (!pin || !bill_pin_block(pin)) return card_end();
    // The walk uses the plain exchange whatever the protocol is, so no register result is sent for
    // it.
    return fnPayBill_GenerateISOMsg();
}

int fnPayBill_GenerateISOMsg(void) {
    static IsoMessage req;
    const int r = bill_exchange(&req, 0, 0, profile() == 2, false, nullptr);
    if (r != 0) return bill_engine_failed(&req);
    if (profile() != 2) COMMS_Disconnect();
    char message[128] = {0};
    const std::string f39 = msg_field(msg1, 39);
    if (bill_declined(f39, message)) {
        NotifyPinPadWithMessage(1, f39.c_str());
        if (bill_code(f39) == 27)
            g_PaymentScreens.box(tx("قبض قبلا", "Bill was paid"), tx("پرداخت شده است", "already"), nullptr, kError(), nullptr, 1);
        else
            g_PaymentScreens.box(message, nullptr, nullptr, kError(), nullptr, 1);
        return bill_finish(&req);
    }
    bill_wallet_pan_from_answer();
    // Settlement comes before any success notice or receipt, because an approval that is not kept
    // has to end as a failure.
    if (const int settled = bill_settle_approval(&req, "PayBillFile 20 = %d"); settled != SETTLE_KEPT) {
        bill_not_done(&req, settled);
        return bill_finish(&req);
    }
    bill_success_and_receipt();
    // A bill the multi-step walk handed over: the ID the customer used may be kept for the next time.
    if (DynamicFlag == 1 && payment_save_id_on())
        SaveID_Brindle(BrindleType, BrindleID);
    return bill_finish(&req);
}

int fnPayBill_SSP1126_GenerateISOMsg(void) {
    static IsoMessage req;
    TrnMngOptions opt;
    const int r = bill_exchange(&req, protocol() == 5 ? 4 : 3, bill_card_kind(), profile() == 2, true, &opt);
    if (r != 0) {
        // No answer, or one that could not be unpacked, gets its code from opt. Other failures
        // send "26", with a first argument of 2 for a mismatch and 0 for the rest.
        if (r == TRN_NO_ANSWER || r == TRN_UNPACK)
            SSP1126_ResultReceivedWithRespCode(2, nullptr, bill_no_answer_code(opt), nullptr, "0", nullptr, 1);
        else
            SSP1126_ResultReceivedWithRespCode(r == TRN_MISMATCH ? 2 : 0, nullptr, "26", nullptr, "0", nullptr, 1);
        return bill_engine_failed(&req);
    }
    if (profile() != 2) COMMS_Disconnect();
    char message[128] = {0};
    const std::string f39 = msg_field(msg1, 39);
    if (bill_declined(f39, message)) {
        // The text is not boxed here as in the plain exchange; it is packed into page and handed
        // over with the code.
        MessagePage page;
        memset(&page, 0, sizeof page);
        put(page.title, kError());
        if (bill_code(f39) == 27) {
            put(page.lines[0], tx("قبض قبلا", "Bill was paid"));
            put(page.lines[1], tx("پرداخت شده است", "already"));
        } else {
            put(page.lines[0], message);
        }
        fnSendFailorResultToPC(bill_code(f39) == 27 ? "27" : f39.c_str(), nullptr, nullptr, &page);
        NotifyPinPadWithMessage(1, f39.c_str());
        return bill_finish(&req);
    }
    bill_wallet_pan_from_answer();
    bool failed = false;
    // In this handshake the register is asked before the settlement and can stop it: a return of 5
    // counts as failed. In the other case it is told of success without a check of the result.
    if (_TermConfig && rd_le16(_TermConfig->sspHandshake) == 1 && protocol() == 4 && profile() == 2) {
        g_PaymentScreens.box(tx("ارسال به صندوق", "Send To PC"), nullptr, nullptr, tx("پيغام", "Message"), nullptr, 2);
        failed = SSP1126_ResultReceivedWithRespCode(2, nullptr, "00", nullptr, "0", nullptr, 1) == 5;
    } else {
        // The record the register is told about carries the bill's amount, as its journal will.
        journal_bill();
        fnSendSuccessResultToPC(&Billinf);
    }
    // After a failed hand-over the settlement is never run, so the reversal stays. SETTLE_REFUSED
    // then leads bill_not_done to the general error, not the storage message.
    const int settled = failed ? SETTLE_REFUSED : bill_settle_approval(&req, "paybillFile 10 = %d");
    if (settled != SETTLE_KEPT) {
        // The register may already have had a success message from above, so this "26" makes
        // failure the last result it hears.
        SSP1126_ResultReceivedWithRespCode(2, nullptr, "26", nullptr, "0", nullptr, 1);
        bill_not_done(&req, settled);
        return bill_finish(&req);
    }
    bill_success_and_receipt();
    return bill_finish(&req);
}
