// The payment request of a service an SSP1126 or central cash register ordered: the request of the
// terminal's own payment with the register's reference in field 47, and every outcome reported to
// the register (its verdict on an approval when the result handshake is on).
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/le.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "ecr/flattlv.h"
#include "ecr/ssp1126purchase.h"
#include "ecr/tlv.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/trnrecord.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mhost/advice.h"
#include "mhost/comms.h"
#include "mhost/journal_log.h"
#include "mhost/reversal.h"
#include "mhost/settle.h"
#include "mhost/trninfo.h"
#include "mhost/trnmng.h"
#include "mpinpad/link.h"
#include "mpinpad/notify.h"
#include "mstandin/payment.h"
#include "mdevice/vqprinter.h"
#include "mcore/appstate.h"
#include "mhost/purchasevars.h"
#include "purchase/wage.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/msgbox.h"
#include "payment/message.h"
#include "payment/screens.h"
#include "print/receipts.h"
#include "purchase/pcresult.h"
#include "purchase/sendverify.h"
#include "paytext.h"

using namespace pay;

namespace {

// What the register's reference may be in field 47 behind "@SSPRF=".
constexpr size_t kField47Max = 999;
const char kReferenceTag[] = "@SSPRF=";

const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }
int profile() { return cfg()[709]; }
int protocol() { return _TermConfig ? _TermConfig->PcPosProtocol : 0; }
bool handshake_on() { return _TermConfig && rd_le16(_TermConfig->sspHandshake) == 1 && protocol() == 4; }

const char *kErrorTitle() { return tx("خطا", "Error"); }
const char *kTxnError() { return tx("خطا در دريافت اطلاعات", "TXN Received Error"); }

void set(IsoMessage *m, int n, const std::string &v) { set_field(m, n, v); }

std::string service_title() {
    const PaymentServiceRecord *s = service();
    return s ? field(s->name, sizeof s->name) : "";
}

// The display that goes with a report: "Error" and one line.
MessagePage *error_page(const char *line) {
    static MessagePage page;
    memset(&page, 0, sizeof page);
    put(page.title, kErrorTitle());
    put(page.lines[0], line);
    return &page;
}

// Every end of the register's payment, once the register was told: the card is wiped here, after
// the register's report (which the settlement precedes) and the receipts.
int end_at_idle(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
    transactionISInProgress = 0;
    return card_end();
}

int remove_reversal(const IsoMessage &req) {
    return REV_Remove(msg_field(req, 13).c_str(), msg_field(req, 12).c_str(), msg_field(req, 11).c_str());
}

// Field 48: the value text, and for an invoice service (type 7, not 12) the invoice tail. False
// when it does not fit what the host takes (nothing is cut).
bool field48(std::string *out) {
    if (service_type() == 12) {
        char value[1200] = {0};
        fnPayment_GetValue(value);
        if (strnlen(value, sizeof value) >= PAY_F48_TEXT_MAX) return false;
        *out = value;
        return true;
    }
    return payment_field48(out);
}

// The request: as the terminal's own payment, with the register's reference in field 47, no
// segment (32) and none of the wallet scheme's fields.
bool build_request(IsoMessage *req) {
    const int origin = protocol() == 5 ? 4 : 3;
    vq_TransactionType.origin = static_cast<uint8_t>(origin);
    SetTxnTypeStruct(origin, 0, _IsPinPadPinEntry == 1 ? 2 : 1, 0);
    memset(&msg1, 0, sizeof msg1);
    std::string f48;
    if (!field48(&f48)) return false;
    const size_t refLen = strnlen(SSP1126ReferenceData, sizeof SSP1126ReferenceData);
    if (refLen > kField47Max - (sizeof kReferenceTag - 1)) return false;
    CreateMessage("0200", req);
    const PaymentServiceRecord *s = service();
    set(req, 2, field(PANlen, sizeof PANlen));
    set(req, 3, field(s->procCode, 6));
    set(req, 4, field(_CurrentValue.amount, sizeof _CurrentValue.amount));
    SetTxnTypeField(req, &vq_TransactionType);
    set(req, 35, field(Track2, sizeof Track2));
    if (refLen > 0) set(req, 47, kReferenceTag + std::string(SSP1126ReferenceData, refLen));
    set(req, 48, f48);
    req->keepField48 = 1;
    SetField(req, 52, _CurrentValue.pinBlock, 8);
    if (profile() != 2) {
        unsigned char tlv[256];
        int32_t len = 0;
        if (TLV_GetTerminalGeneralInfoTlvBuffer(tlv, &len) && len > 0)
            set(req, 121, upper_hex(tlv, static_cast<size_t>(len)));
    }
    return true;
}

// The register ended the order itself: nothing is reported.
bool register_cancelled() {
    return vq_TransactionType.origin == 3 && SSP1126CancledTransaction.load() == 1 &&
           SSP1126DuringCurrentProcess.load() == 0 && SSP1126Operation.load() == 0;
}

int no_answer(int r, const TrnMngOptions &opt, IsoMessage *req) {
    static TransactionRecord rec;
    COMMS_Disconnect();
    NotificationAction(3);
    NotifyPinPad(1);
    const bool lost = r == TRN_NO_ANSWER || r == TRN_UNPACK;
    if (lost || r == TRN_MISMATCH || !register_cancelled()) {
        memset(&rec, 0, sizeof rec);
        ISO_CreateTransReqInf(req, &rec);
        const char *code = !lost ? "26" : opt.failureKind == -1 ? "68" : opt.failureKind == -2 ? "98" : "06";
        // No message fields: the answer, if any, is not the register's business.
        msg1.headerLength = 0;
        // -3: the reversal could not be stored, nothing was sent.
        fnSendFailorResultToPC(code, nullptr, &rec,
                               error_page(r == TRN_NO_REVERSAL ? Settle_StorageMessage() : kTxnError()));
        if (lost || r == TRN_MISMATCH) {
            const std::string t = service_title();
            Rep_Print_BadPurchase(nullptr, tx("پرداخت خدمات", "Payment Service"), t.c_str(), " ", &rec);
        }
    }
    return end_at_idle(req);
}

bool customer_fault(int code) { return code == 51 || code == 55 || code == 61 || code == 75; }

int decline(IsoMessage *req, const char *message) {
    static TransactionRecord rec;
    COMMS_Disconnect();
    remove_reversal(*req);
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(1, &msg1, &rec);
    // The register matches a decline to its card by the clear PAN, which the report masks and
    // hashes itself: the answer keeps it (the request's, when the answer carries none).
    if (!HasField(&msg1, 2) && HasField(req, 2)) set(&msg1, 2, msg_field(*req, 2));
    const std::string f39 = msg_field(msg1, 39);
    const int code = f39.size() >= 2 ? (f39[0] & 0x0F) * 10 + (f39[1] & 0x0F) : 0;
    NotifyPinPadWithMessage(1, f39.c_str());
    NotificationAction(3);
    fnSendFailorResultToPC(f39.c_str(), nullptr, &rec, error_page(message));
    if (!customer_fault(code) || cfg()[769] == 1) {
        const std::string t = service_title();
        Rep_PrintPurchaseErrorReport(std::string(26, '*').c_str(), t.c_str(), nullptr, nullptr, &rec, 0, code, 1);
    }
    return end_at_idle(req);
}

// The approval cannot stand: "12" to the register, the no-answer receipt; the reversal stays.
// line: "TXN Received Error", or the storage message of an approval not kept.
int undo(IsoMessage *req, const char *line = nullptr) {
    static TransactionRecord bad;
    memset(&bad, 0, sizeof bad);
    ISO_CreateTransReqInf(req, &bad);
    fnSendFailorResultToPC("12", nullptr, &bad, error_page(line ? line : kTxnError()));
    NotificationAction(3);
    NotifyPinPad(1);
    Rep_Print_BadPurchase(nullptr, tx("خريد", "Purchase"), nullptr, " ", &bad);
    is_block_RS232 = 1;
    VQPP_Idle();
    COMMS_Disconnect();
    return end_at_idle(req);
}

int approval(IsoMessage *req) {
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(1, &msg1, &rec);
    RemainOfPayingAmount = 0;
    const bool handshake = handshake_on();
    int verdict = 0;
    if (handshake) {
        verdict = fnSendSuccessResultToPC(&rec);
        if (verdict == 5) return undo(req);
    }

    ReceiptPlan plan;
    plan_receipts(&plan);

    // Once the register's verdict is in, the settlement (mhost/settle.h): the advice, the
    // journal record (the commit point), the removal of the reversal; not kept, the reversal
    // undoes the payment. The receipts (print_copies) send the advices once printed.
    SettleInput settle;
    settle.request = req;
    settle.answer = &msg1;
    settle.journal = &rec;
    settle.advise = Flag_Shaparak ? 1 : 0;
    settle.receipt = plan.receipt;
    if (const int settled = Settle_Approval(settle); settled != SETTLE_KEPT)
        return undo(req, settled == SETTLE_STORAGE ? Settle_StorageMessage() : kTxnError());
    if (_TermConfig && rd_le16(_TermConfig->currency) != 364) fnBuy_GenerateCurrMessage(rec.f.printText);

    NotifyPinPad_OtherPayScreen(0);
    NotificationAction(2);
    if (!handshake) fnSendSuccessResultToPC(&rec);
    const char *second = handshake && verdict != 0 && verdict != 4 && verdict != 5
                             ? tx("*تاييددريافت نشد.به صندوق مراجعه کنيد*", "*No Confirmation.Refer to Admin*")
                             : nullptr;

    const bool has47 = HasField(&msg1, 47), has55 = HasField(&msg1, 55);
    const std::string f47 = msg_field(msg1, 47), f55 = msg_field(msg1, 55);
    if (has47) {
        if (has55) put(rec.f.subtitle, f55.c_str());
        put(rec.f.field48, f47.c_str());
    }
    const AnswerBalances bal;
    print_copies(req, &rec, &plan, has55, f55, [&] {
        const char *title = tx("رسيد مشتري", "Customer Receipt");
        return has55 ? Rep_PrintPaymentReport(title, second, std::string(24, '*').c_str(), f55.c_str(), &rec, 1, 0,
                                              bal.a41(), bal.a43(), bal.a44())
                     : Rep_PrintPaymentReport(title, second, nullptr, nullptr, &rec, 1, 0, bal.a41(), bal.a43(), bal.a44());
    });
    return end_at_idle(req);
}

}  // namespace

int fnPayment_SSP1126_GenerateISOMsg(void) {
    vq_TransactionType.origin = static_cast<uint8_t>(protocol() == 5 ? 4 : 3);
    if (g_PaymentScreens.checkPrinter(0) != 0) {
        // No payment that cannot be printed: the register is told, nothing goes to the host.
        SSP1126_ResultReceivedWithRespCode(16, nullptr, "35", nullptr, "0", nullptr, 1);
        return card_end();
    }
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
    static IsoMessage req;
    memset(&req, 0, sizeof req);
    if (!service()) return card_end();
    if (!build_request(&req)) {
        // A field 48 or reference longer than the host takes is not cut: nothing is sent.
        fnSendFailorResultToPC("04", nullptr, nullptr, error_page(tx("فرمت نامعتبر", "Invalid Format")));
        ISO_FreeMem(&req);
        return card_end();
    }
    TrnMngOptions opt;
    memset(&opt, 0, sizeof opt);
    const int r = trnMng_doTransaction(&req, &msg1, &opt);
    if (r != 0) return no_answer(r, opt, &req);
    char message[128] = {0};
    const std::string f39 = msg_field(msg1, 39);
    if (Txn_TransResponse(f39.c_str(), message) != 0) return decline(&req, message);
    return approval(&req);
}
