// The message of one step of a multi-step service: an inquiry (0100) whose answer is kept for the
// next step, the hand-over to the bill payment, or the payment (0200) with its journal, advice and
// receipts. A reversal the engine keeps for an inquiry is replaced by the payment's own.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "ecr/flattlv.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/appstate.h"
#include "mcore/services.h"
#include "mcore/trnrecord.h"
#include "mcore/trntype.h"
#include "mcore/validate.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mhost/advice.h"
#include "mhost/agent.h"
#include "mhost/comms.h"
#include "mhost/journal_log.h"
#include "mhost/purchasevars.h"
#include "mhost/reversal.h"
#include "mhost/settle.h"
#include "purchase/salesettle.h"
#include "mhost/trninfo.h"
#include "mhost/trnmng.h"
#include "mhost/trnresult.h"
#include "mpinpad/link.h"
#include "mpinpad/notify.h"
#include "mstandin/payment.h"
#include "purchase/subsidy.h"
#include "mdevice/vqprinter.h"
#include "purchase/wage.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "payment/dynamic.h"
#include "payment/inquiry.h"
#include "payment/invoiceinq.h"
#include "payment/message.h"
#include "payment/screens.h"
#include "print/receipts.h"
#include "purchase/pcresult.h"
#include "purchase/sendverify.h"
#include "ecr/ssp1126.h"
#include "ecr/ssp1126purchase.h"
#include "paytext.h"

using namespace pay;

// The bill receipt's host texts (print/receipts.h), filled by the steps below.
char field56_buf[50];
char field56_buf2[50];
char field56_buf3[50];

namespace {

const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }
int profile() { return cfg()[709]; }
const char *kError() { return tx("خطا", "Error"); }
const char *kMessage() { return tx("پيغام", "Message"); }

bool has(const std::string &s) { return !s.empty(); }
bool pin_given() {
    for (unsigned char b : _CurrentValue.pinBlock)
        if (b) return true;
    return false;
}
bool bill_group() {
    const PaymentServiceRecord *s = service();
    return s && BrindleParentID != 0 && rd_les32(s->groupId) == BrindleParentID;
}
bool input_type(int kind) { return fnPayment_Check_InputType(service_id(), kind) != 0; }
// An amount of the answer without its leading zeros ("0" when all zeros, "" when absent).
std::string no_zeros(const std::string &v) {
    const size_t z = v.find_first_not_of('0');
    return v.empty() ? "" : z == std::string::npos ? "0" : v.substr(z);
}

// The cash register's twin runs (fnPayment_SSP1126_GenerateISOMsg_Dynamic): the outcomes go to
// the register instead of the message boxes.
int g_registerDepth = 0;
bool reg() { return g_registerDepth > 0; }
int protocol() { return cfg()[460]; }
bool handshake_on() { return _TermConfig && rd_le16(_TermConfig->sspHandshake) == 1 && protocol() == 4; }
const char *kTxnError() { return tx("خطا در دريافت اطلاعات", "TXN Received Error"); }
// The display that goes with a report: a title and up to four lines.
MessagePage *report_page(const char *title, std::initializer_list<const char *> lines) {
    static MessagePage page;
    memset(&page, 0, sizeof page);
    put(page.title, title);
    int i = 0;
    for (const char *l : lines)
        if (i < 4 && l) put(page.lines[i++], l);
    return &page;
}
// A report without the answer's fields.
int report_bare(const char *code, const char *extra, TransactionRecord *rec, MessagePage *page) {
    msg1.headerLength = 0;
    return fnSendFailorResultToPC(code, extra, rec, page);
}
// The transaction type of a register step: the register's entry, the token kind, the PIN source.
void register_txn_type() {
    const int origin = protocol() == 5 ? 4 : 3;
    const int token = NFC_Tag.kind == 1 ? 2 : NFC_Tag.kind == 2 ? 3 : 0;
    SetTxnTypeStruct(origin, token, _IsPinPadPinEntry == 1 ? 2 : 1, 0);
}
bool register_cancelled() { return SSP1126CancledTransaction.load() == 1; }

// The coupon text kept from a subsidy inquiry's field 48.
constexpr size_t kCouponTextMax = 500;

struct Step {
    IsoMessage req;
    TrnMngOptions opts;
};

void free_step(Step &s) {
    ISO_FreeMem(&s.req);
    ISO_FreeMem(&msg1);
}
int end_step(Step &s) {
    free_step(s);
    COMMS_Disconnect();
    return card_end();
}
// An end of a register's step: the register's session takes over from here (no idle screen of
// the walk's own); the link closed and the card wiped; 0.
int register_end() {
    COMMS_Disconnect();
    CardData_Wipe();
    return 0;
}
int register_end(Step &s) {
    free_step(s);
    return register_end();
}
void receiving_error() {
    g_PaymentScreens.box(tx("خطا در دريافت اطلاعات", "Error Receiving Data"), nullptr, nullptr, kError(), nullptr, 1);
}

// The fields both kinds of step share: 22, 23, 32, 35, 48 and 52.
void common_fields(IsoMessage *req) {
    SetTxnTypeField(req, &vq_TransactionType);
    if (PaySrv_Segment >= 0 && !reg()) set_field(req, 32, field(reinterpret_cast<const char *>(cfg() + 695), 12));
    if (Track2[0]) set_field(req, 35, field(Track2, sizeof Track2));
    static char value[1200];
    memset(value, 0, sizeof value);
    fnPayment_GetValue_Dynamic(value);
    set_field(req, 48, value);
    req->keepField48 = 1;
    if (pin_given()) SetField(req, 52, _CurrentValue.pinBlock, 8);
}

// The inquiry's refusal: the host's text, the fixed lines, or "Error Receiving Data".
void inquiry_refused() {
    const std::string f55 = msg_field(msg1, 55);
    if (f55.empty()) {
        receiving_error();
        return;
    }
    char l[4][PAY_LINE_CHARS + 8];
    memset(l, 0, sizeof l);
    if (f55.size() < PAY_HOST_TEXT_MAX &&
        fnPayment_SplitResponseErrorText(f55.c_str(), static_cast<int>(f55.size()), l[0], l[1], l[2], l[3]) == 1)
        g_PaymentScreens.box4(l[0], l[1], l[2], l[3], nullptr, nullptr, nullptr, tx("خطاي سرويس", "Service Error"), nullptr, 7);
    else
        g_PaymentScreens.box4(tx("دريافت", "Received"), tx("متن خطا", "error text"), tx("نامعتبر است", "is not valid"), nullptr,
                              nullptr, nullptr, nullptr, tx("خطا در دريافت اطلاعات", "TXN Received Error"), nullptr, 7);
}

// Field 48 of an approved inquiry kept by mode; false when the service ends.
bool keep_field48(Step &s, const std::string &f48) {
    memset(buff48, 0, sizeof buff48);
    memcpy(buff48, f48.data(), f48.size());
    if (InvoiceFlag == 1 && InvoiceLevel == 1) {
        std::string invoices;
        const int r = payment_invoice_answer(f48, &invoices, &plen);
        if (r < 0) {
            if (reg()) {
                report_bare("26", nullptr, nullptr, report_page(kError(), {tx("فرمت نامعتبر", "Invalid Format")}));
                register_end(s);
                return false;
            }
            g_PaymentScreens.box(tx("فرمت نامعتبر", "Invalid Format"), nullptr, nullptr, kError(), nullptr, 1);
            end_step(s);
            return false;
        }
        memset(InvoiceBuff, 0, sizeof InvoiceBuff);
        memcpy(InvoiceBuff, invoices.data(), invoices.size());
        InvoiceBuffLen = static_cast<int>(invoices.size());
        if (r == 0)
            g_PaymentScreens.box(tx("صورتحساب", "Invoice(s) "), tx("يافت نشد", "Not Found"), nullptr, kMessage(), nullptr, 1);
    } else if (InvoiceFlag == 1) {
        memset(buff48, 0, sizeof buff48);
        memcpy(buff48, f48.data(), f48.size() - 1);
        const size_t at = f48.find('@');
        const std::string second = at == std::string::npos ? "" : f48.substr(at + 1);
        const size_t eq = second.find('=');
        put(_totalDueDate, eq == std::string::npos ? "" : second.substr(eq + 1, 8).c_str());
    } else if (Bill_ListFlag == 1) {
        memset(BillBuff, 0, sizeof BillBuff);
        memcpy(BillBuff, f48.data(), f48.size());
    }
    return true;
}

// The register's inquiry decline text: field 55 in pieces of 17 characters, in order with "\n"
// after each when there are fewer than 4, else in reverse order with " " after each.
std::string register_decline_text(const std::string &f55) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < f55.size(); at += 17) pieces.push_back(f55.substr(at, 17));
    std::string out;
    if (pieces.size() < 4) {
        for (const std::string &p : pieces) out += p + "\n";
    } else {
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) out += *it + " ";
    }
    return out;
}

int register_inquiry_declined(Step &s) {
    COMMS_Disconnect();
    REV_Remove(msg_field(s.req, 13).c_str(), msg_field(s.req, 12).c_str(), msg_field(s.req, 11).c_str());
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(0, &msg1, &rec);
    const std::string f39 = msg_field(msg1, 39), f55 = msg_field(msg1, 55);
    const int n = f39.size() >= 2 ? (f39[0] & 0x0F) * 10 + (f39[1] & 0x0F) : 0;
    char code[12];
    snprintf(code, sizeof code, "%d", SSP1126_MapResponseCode(n));
    std::string text;
    MessagePage *page;
    char l[4][PAY_LINE_CHARS + 8];
    memset(l, 0, sizeof l);
    if (f55.empty()) {
        text = tx("خطا در دريافت اطلاعات", "Error Receiving Data");
        page = report_page(kError(), {tx("خطا در دريافت اطلاعات", "Error Receiving Data")});
    } else {
        text = register_decline_text(f55);
        if (f55.size() < PAY_HOST_TEXT_MAX &&
            fnPayment_SplitResponseErrorText(f55.c_str(), static_cast<int>(f55.size()), l[0], l[1], l[2], l[3]) == 1)
            page = report_page(tx("خطاي سرويس", "Service Error"), {l[0], l[1], l[2], l[3]});
        else
            page = report_page(kTxnError(), {tx("دريافت", "Received"), tx("متن خطا", "error text"), tx("نامعتبر است", "is not valid")});
    }
    report_bare(code, text.c_str(), &rec, page);
    return register_end(s);
}

// The coupon of the register's subsidy inquiry: its amount (field 6) and text (field 48, the first
// 500 characters, which the payment's receipt prints), shown to the cardholder. A cancel there
// cancels the register's order and ends the step: false.
bool register_coupon_previewed(Step &s, const std::string &f6, const std::string &f48) {
    if (has(f6)) put(g_strSubsideAmount, f6.c_str());
    memset(_CurrentValue.flowText, 0, sizeof _CurrentValue.flowText);
    memcpy(_CurrentValue.flowText, f48.data(), std::min<size_t>(f48.size(), kCouponTextMax));
    if (fnSubsidy_PreviewSubsideInfo(_CurrentValue.amount, f6.c_str(), _CurrentValue.flowText, 1) != -6) return true;
    if (vq_TransactionType.origin == 3) SSP1126_CancelOp(-6);
    free_step(s);
    COMMS_Disconnect();
    return false;
}

int inquiry_step() {
    static Step s;
    memset(&s, 0, sizeof s);
    if (reg()) {
        register_txn_type();
        if (register_cancelled()) return register_end();
    }
    memset(&msg1, 0, sizeof msg1);
    CreateMessage("0100", &s.req);
    const bool judiciary = service_id() == JudiciaryPaymentSrv;
    set_field(&s.req, 2, judiciary ? PAY_JUDICIARY_PAN : field(PANlen, sizeof PANlen));
    set_field(&s.req, 3, PrCode_Msg);
    const std::string amount = field(_CurrentValue.amount, sizeof _CurrentValue.amount);
    set_field(&s.req, 4, amount.empty() ? "0" : amount);
    if (input_type(PK_RegisterId)) put(g_strSubsideServiceOrgAmount, sizeof g_strSubsideServiceOrgAmount, amount.c_str());
    common_fields(&s.req);
    if (f55SelectedInvoices[0]) {
        set_field(&s.req, 55, field(f55SelectedInvoices, sizeof f55SelectedInvoices));
        memset(f55SelectedInvoices, 0, sizeof f55SelectedInvoices);
    }
    if (judiciary && (!reg() || g_ucSspNewPaymentServiceFlag.load() == 1)) {
        s.opts.ownReceiveNotice = 1;
        put(s.opts.receiveNotice.title, kMessage());
        put(s.opts.receiveNotice.lines[1], tx("استعلام قوه قضاييه", "Judiciary Inquiry"));
        put(s.opts.receiveNotice.footer, tx("لطفا صبر کنيد", "Please Wait"));
    }
    // The engine keeps a reversal for this inquiry (and sends stored ones first).
    if (input_type(PK_ReversalData)) s.opts.forceReversal = 1;
    if (trnMng_doTransaction(&s.req, &msg1, &s.opts) != 0) {
        COMMS_Disconnect();
        if (reg())
            report_bare("26", nullptr, nullptr,
                        report_page(kError(), {tx("خطا در دريافت اطلاعات", "Error Receiving Data")}));
        else
            receiving_error();
        free_step(s);
        return card_end();
    }
    if (reg() && register_cancelled()) return register_end(s);
    char message[128] = {0};
    if (reg() && Txn_TransResponse(msg_field(msg1, 39).c_str(), message) != 0) return register_inquiry_declined(s);
    if (Txn_TransResponse(msg_field(msg1, 39).c_str(), message) != 0) {
        // No record, nothing printed; a reversal kept for the inquiry stays for the next exchange.
        COMMS_Disconnect();
        inquiry_refused();
        free_step(s);
        return card_end();
    }
    ++InvoiceLevel;
    const std::string f59 = msg_field(msg1, 59), f48 = msg_field(msg1, 48);
    if (f59.size() > PAY_DYN_ANSWER_MAX || f48.size() > PAY_DYN_ANSWER_MAX) {
        receiving_error();  // longer than the answer buffers: refused, never cut
        return end_step(s);
    }
    if (has(f59)) {
        memset(field63_buf, 0, sizeof field63_buf);
        memcpy(field63_buf, f59.data(), f59.size());
        if (Validate_PurchaseID(field63_buf) != 0) {
            if (reg()) {
                report_bare("26", nullptr, nullptr, report_page(kError(), {tx("نوع حساب نامعتبر", "Invalid AccountType")}));
                return register_end(s);
            }
            g_PaymentScreens.box(tx("نوع حساب نامعتبر", "Invalid AccountType"), nullptr, nullptr, kError(), nullptr, 1);
            return end_step(s);
        }
    }
    if (has(f48) && !keep_field48(s, f48)) return 0;
    const std::string f4 = msg_field(msg1, 4);
    if (has(f4) && digits_value(f4.c_str()) != digits_value(amount.c_str())) {
        const size_t z = f4.find_first_not_of('0');
        put(_CurrentValue.amount, z == std::string::npos ? "0" : f4.substr(z).c_str());
    }
    const std::string f56 = msg_field(msg1, 56), f55 = msg_field(msg1, 55);
    memset(field56_buf, 0, sizeof field56_buf);
    put(field56_buf, f56.c_str());
    // The register's inquiry receipt goes whenever there is one, bill group or not.
    const bool receipt = has(f56) && (reg() || !bill_group());
    int mode = receipt ? 1 : ServiceStepLevel < stepCount ? 2 : 0;
    if (receipt) NotificationAction(2);
    if (service_id() == JudiciaryPaymentSrv && (!reg() || g_ucSspNewPaymentServiceFlag.load() == 1)) mode = 0;
    // The register's subsidy service shows the coupon in place of the host's text.
    const bool coupon = reg() && input_type(PK_RegisterId);
    if (coupon && !register_coupon_previewed(s, msg_field(msg1, 6), f48)) return card_end();
    if (!coupon && has(f55) &&
        fnPayment_ConfirmPaymentInfo_Dynamic(f55.c_str(), static_cast<int>(f55.size()), mode) == 0) {
        if (!reg()) return end_step(s);
        msg1.headerLength = 0;
        return register_end(s);
    }
    if (receipt) {
        put(field56_buf, f56.c_str());
        static TransactionRecord rec;
        memset(&rec, 0, sizeof rec);
        ISO_CreateTransInf(2, &msg1, &rec);
        Rep_PrintPaymentInquiryReport("", "", nullptr, nullptr, &rec);
        if (reg()) to_idle();
    }
    if (input_type(PK_ReversalData)) {
        put(g_strInquiryReversalDate, msg_field(s.req, 13).c_str());
        put(g_strInquiryReversalTime, msg_field(s.req, 12).c_str());
        put(g_strInquiryReversalSerial, msg_field(s.req, 11).c_str());
    }
    const std::string f37 = msg_field(msg1, 37);
    if (input_type(PK_RegisterId) && has(f37)) put(g_strInquiryRRN, f37.c_str());
    if (coupon) Subsidy_SplitCouponText(f48.c_str());
    ++ServiceStepLevel;
    free_step(s);  // the link stays open for the next step
    return fnPayment_MainForm_Dynamic();
}

int bill_hand_over() {
    memset(field56_buf2, 0, sizeof field56_buf2);
    memset(field56_buf3, 0, sizeof field56_buf3);
    const int rows = bounded_param_count();
    for (int i = 0; i < rows; ++i) {
        const std::string hint = field(_VQParam[i].paramCode, sizeof _VQParam[i].paramCode);
        const bool phone = hint.rfind("99", 0) == 0, line = hint.rfind("10", 0) == 0;
        if (!phone && !line) continue;
        put(field56_buf2, _tmp_value[0].value);
        const std::string mobile = field(MobileType, sizeof MobileType);
        if (phone)
            put(field56_buf3, (std::string(fa("موبايل")) + (mobile.size() > 4 ? mobile.substr(4) : "")).c_str());
        else
            put(field56_buf3, mobile.c_str());
        break;
    }
    return fnPayBill_GetPin_Dynamic(Payment_BillId, Payment_PayId);
}

bool customer_fault(int code) { return code == 51 || code == 55 || code == 61 || code == 75; }

// The register's payment without a usable answer: "68" receive time-out, "98" cancelled wait, "06"
// unreadable, "97" another answer, "26" the rest; nothing when the register cancelled the order.
int register_payment_failed(Step &s, int r) {
    COMMS_Disconnect();
    NotifyPinPad(1);
    NotificationAction(3);
    const bool answerless = r == TRN_NO_ANSWER || r == TRN_UNPACK || r == TRN_MISMATCH;
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    if (answerless) ISO_CreateTransReqInf(&s.req, &rec);
    const bool subsidy = input_type(PK_RegisterId);
    const PaymentServiceRecord *sv = service();
    const std::string title = subsidy || !sv ? "" : field(sv->name, sizeof sv->name);
    if (register_cancelled()) {
        if (answerless) {
            g_PaymentScreens.box(kTxnError(), nullptr, nullptr, kError(), nullptr, 2);
            Rep_Print_BadPurchase(nullptr, tx("پرداخت خدمات", "Payment Service"), title.c_str(), " ", &rec);
        }
        free_step(s);
        return card_end();
    }
    const char *code = r == TRN_MISMATCH ? "97"
                       : r == TRN_NO_ANSWER || r == TRN_UNPACK
                           ? (s.opts.failureKind == -1 ? "68" : s.opts.failureKind == -2 ? "98" : "06")
                           : "26";
    report_bare(code, nullptr, answerless ? &rec : nullptr, report_page(kError(), {kTxnError()}));
    if (answerless) Rep_Print_BadPurchase(nullptr, tx("پرداخت خدمات", "Payment Service"), title.c_str(), " ", &rec);
    free_step(s);
    return card_end();
}

int payment_failed(Step &s, int r) {
    if (reg()) return register_payment_failed(s, r);
    COMMS_Disconnect();
    NotifyPinPad(1);
    NotificationAction(3);
    g_PaymentScreens.box(tx("خطا در دريافت اطلاعات", "TXN Received Error"), nullptr, nullptr, kError(), nullptr, 1);
    if (r == TRN_NO_ANSWER || r == TRN_UNPACK || r == TRN_MISMATCH) {
        static TransactionRecord rec;
        memset(&rec, 0, sizeof rec);
        ISO_CreateTransReqInf(&s.req, &rec);
        const PaymentServiceRecord *sv = service();
        Rep_Print_BadPurchase(nullptr, tx("پرداخت خدمات", "Payment Service"),
                              sv ? field(sv->name, sizeof sv->name).c_str() : "", " ", &rec);
    }
    free_step(s);
    return card_end();
}

int payment_declined(Step &s, const char *message) {
    COMMS_Disconnect();
    const int removed =
        REV_Remove(msg_field(s.req, 13).c_str(), msg_field(s.req, 12).c_str(), msg_field(s.req, 11).c_str());
    if (removed < 0) PrintLog_OnlyForRelease("DAYNAMICBUY Problem 1 = %d", removed);
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(1, &msg1, &rec);
    if (PaySrv_Segment >= 0) rec.f.receiptVariant = 12;
    NotifyPinPad(1);
    NotificationAction(3);
    const std::string f39 = msg_field(msg1, 39), f55 = msg_field(msg1, 55);
    const int code = f39.size() >= 2 ? (f39[0] & 0x0F) * 10 + (f39[1] & 0x0F) : 0;
    if (reg()) {
        // The register matches a decline to its card by the clear PAN, which the report masks and
        // hashes itself: the answer keeps it (the request's, when the answer carries none).
        if (!HasField(&msg1, 2) && HasField(&s.req, 2)) set_field(&msg1, 2, msg_field(s.req, 2));
        fnSendFailorResultToPC(f39.c_str(), nullptr, &rec, report_page(kError(), {message}));
        if (msg_field(msg1, 3) == "280000" && (!customer_fault(code) || cfg()[769] == 1)) {
            Rep_PrintPurchaseErrorReport(std::string(26, '*').c_str(), "", nullptr, nullptr, &rec, 0, code, 1);
            free_step(s);
            return card_end();
        }
    }
    if (!customer_fault(code) || cfg()[769] == 1) {
        const PaymentServiceRecord *sv = service();
        if (HasField(&msg1, 55))
            Rep_PrintPaymentErrorReport(tx("رسيد مشتري", "Customer Receipt"), std::string(24, '*').c_str(), f55.c_str(),
                                        &rec, _PaymentServiceID, code);
        else
            Rep_PrintPurchaseErrorReport(std::string(26, '*').c_str(), sv ? field(sv->name, sizeof sv->name).c_str() : "",
                                         nullptr, nullptr, &rec, 0, code, 1);
    }
    if (!reg()) g_PaymentScreens.box(message, nullptr, nullptr, kError(), nullptr, 1);
    free_step(s);
    return card_end();
}

// The register's approval cannot stand: code to the register ("12" refused under the handshake,
// "26" the reversal not removed), the "Purchase" no-answer receipt; the reversal stays pending.
int register_undone(Step &s, const char *code, const char *why = nullptr) {
    static TransactionRecord bad;
    memset(&bad, 0, sizeof bad);
    ISO_CreateTransReqInf(&s.req, &bad);
    fnSendFailorResultToPC(code, nullptr, &bad, report_page(kError(), {why ? why : kTxnError()}));
    NotificationAction(3);
    NotifyPinPad(1);
    Rep_Print_BadPurchase(nullptr, tx("خريد", "Purchase"), nullptr, " ", &bad);
    is_block_RS232 = 1;
    VQPP_Idle();
    COMMS_Disconnect();
    free_step(s);
    return card_end();
}

// The payment is undone by its pending reversal.
int payment_undone(Step &s, const char *why = nullptr) {
    NotifyPinPad(1);
    NotificationAction(3);
    g_PaymentScreens.box(why ? why : tx("خطا در دريافت اطلاعات", "TXN Received Error"), nullptr, nullptr, kError(), nullptr,
                         1);
    static TransactionRecord bad;
    memset(&bad, 0, sizeof bad);
    ISO_CreateTransReqInf(&s.req, &bad);
    Rep_Print_BadPurchase(nullptr, tx("خريد", "Purchase"), nullptr, " ", &bad);
    free_step(s);
    VQPP_Idle();
    return card_end();
}

int payment_approved(Step &s, uint64_t origAmount, uint64_t subsidy) {
    static TransactionRecord rec;
    RemainOfPayingAmount = 0;
    memset(&rec, 0, sizeof rec);
    // The register's payment has no fuel remainder.
    ISO_CreateTransInf(reg() && input_type(PK_RegisterId) ? 0 : 1, &msg1, &rec);
    if (!reg()) {
        memset(&inf_fuel, 0, sizeof inf_fuel);
        memcpy(&inf_fuel, &rec, sizeof rec);
        RemainOfPayingAmount = static_cast<int32_t>(digits_value(rec.f.amount41));
    }
    const bool handshake = reg() && handshake_on();
    int verdict = 0;
    if (handshake) {
        verdict = fnSendSuccessResultToPC(&rec);
        if (verdict == 5) return register_undone(s, "12");
    }
    const bool coupon = reg() && input_type(PK_RegisterId);
    if (coupon) {
        // The register's subsidy payment: the amounts as the switch answered them, the coupon's
        // reference from the inquiry.
        put(g_strSubsideServiceOrgAmount, field(_CurrentValue.amount, sizeof _CurrentValue.amount).c_str());
        put(g_strSubsideAmount, msg_field(msg1, 6).c_str());
        put(rec.f.amountBeforeSubsidy, no_zeros(msg_field(msg1, 4)).c_str());
        put(rec.f.f6Amount, no_zeros(msg_field(msg1, 5)).c_str());
        put(rec.f.subsidyAmount, no_zeros(msg_field(msg1, 6)).c_str());
        put(rec.f.subsidyRef, field(strRefId, sizeof strRefId).c_str());
    } else if (input_type(PK_RegisterId)) {
        snprintf(rec.f.amountBeforeSubsidy, sizeof rec.f.amountBeforeSubsidy, "%llu", static_cast<unsigned long long>(origAmount));
        snprintf(rec.f.subsidyAmount, sizeof rec.f.subsidyAmount, "%d", static_cast<int>(subsidy));
    }
    if (input_type(PK_RegisterId)) {
        rec.f.receiptVariant = 2;
        if (_TermConfig && rd_le16(_TermConfig->shiftManagement) == 1 && rd_le16(_ShiftConfig.state) == 1)
        {
            // A four-digit number fills the field and runs into the next NUL, as the record reads it.
            const std::string shift = std::to_string(rd_le16(_ShiftConfig.openNumber));
            memset(rec.f.shiftNumber, 0, sizeof rec.f.shiftNumber);
            memcpy(rec.f.shiftNumber, shift.data(), std::min(shift.size(), sizeof rec.f.shiftNumber));
        }
        const std::string f57 = msg_field(msg1, 57);
        if (!coupon && has(f57)) put(rec.f.subsidyRef, f57.c_str());
    }
    if (PaySrv_Segment >= 0 && PaySrv_Segment < BUYTYPE_CAP) {
        rec.f.receiptVariant = 12;
        put(rec.f.subtitle, field(BuyTypes[PaySrv_Segment].title, 17).c_str());
    }
    NotifyPinPad_OtherPayScreen(0);
    NotificationAction(2);

    ReceiptPrintConfig conf;
    getDefaultConfigForPrintTrnReceiptConfig(&conf);
    bool host_conf = false;
    const std::string f121 = msg_field(msg1, 121);
    if (profile() != 2 && f121.size() > 1) {
        host_conf = payment_receipt_config(f121, &conf);
        if (!host_conf) getDefaultConfigForPrintTrnReceiptConfig(&conf);
    }
    unsigned char result[56];
    memset(result, 0, sizeof result);
    memcpy(result, &conf, 4);
    unsigned char *receipt = profile() != 2 ? result : nullptr;
    if (coupon) {
        // The coupon's text of the inquiry is the receipt's.
        memset(rec.f.printText, 0, sizeof rec.f.printText);
        put(rec.f.printText, field(_CurrentValue.flowText, kCouponTextMax).c_str());
    } else {
        fnPayment_Inquiry_CreatePrintMessage_Dynamic(rec.f.printText, sizeof rec.f.printText);
    }
    if (_TermConfig && rd_le16(_TermConfig->currency) != 364) fnBuy_GenerateCurrMessage(rec.f.printText);
    // The settlement (mhost/settle.h): the advice (when advices go), the journal record (the
    // commit point), the removal of the reversal. Not kept, the stored reversal undoes the
    // payment, which ends "not done" (the storage message for a failed write). The receipts
    // below send the advices once printed.
    SettleInput settle = SaleSettlement(&s.req, &rec, receipt);
    settle.sendAdvices = nullptr;  // the receipts below send the advices once printed
    // The walk's last payment ends it, unless a remainder is left to pay on the main form.
    if (RemainOfPayingAmount == 0 && ServiceStepLevel >= stepCount) settle.wipeCard = CardData_Wipe;
    if (const int settled = Settle_Approval(settle); settled != SETTLE_KEPT) {
        const char *why = settled == SETTLE_STORAGE ? tx(SETTLE_STORAGE_FA, SETTLE_STORAGE_EN) : nullptr;
        return reg() ? register_undone(s, "26", why) : payment_undone(s, why);
    }

    char a41[13] = {0}, a43[13] = {0}, a44[13] = {0};
    const std::string f54 = msg_field(msg1, 54);
    if (has(f54)) CreditBalance(f54.c_str(), a41, a43, a44);
    auto bal = [](const char *t) { return t[0] ? t : nullptr; };
    const bool has55 = HasField(&msg1, 55);
    const std::string f55 = msg_field(msg1, 55);
    const char *stars = has55 ? "************************" : nullptr;
    const char *second = nullptr;
    if (reg()) {
        if (!handshake) fnSendSuccessResultToPC(&rec);
        if (handshake && verdict != 0 && verdict != 4 && verdict != 5)
            second = tx("*تاييددريافت نشد.به صندوق مراجعه کنيد*", "*No Confirmation.Refer to Admin*");
        g_PaymentScreens.box(tx("عمليات موفق", "Successful"), tx("رسيد مشتري", "Customer Receipt"), nullptr, kMessage(),
                             nullptr, 2);
    }
    int printed = 0;
    // The coupon's pages; its copies when the switch answered it as a coupon purchase.
    const ResultPage show = coupon ? displayTrnResult_SubsidePurchase : nullptr;
    const bool coupon_copies = coupon && msg_field(msg1, 3) == "280000";
    const bool print_customer = decide(conf.customerDirect, conf.customerScreen, true, false, &rec, show);
    if (receipt) {
        result[4] = print_customer ? 1 : 0;
        if (Flag_Shaparak) trnMng_UpdateVerify_Field121(&s.req, &msg1, receipt);
    }
    if (print_customer && coupon_copies)
        printed = Rep_PrintSubsidePurchaseReport(tx("مشتري", "Customer"), second ? second : has55 ? f55.c_str() : nullptr,
                                                 stars, nullptr, &rec, 0);
    else if (print_customer)
        printed = Rep_PrintPaymentReport(tx("رسيد مشتري", "Customer Receipt"), second, stars, has55 ? f55.c_str() : nullptr,
                                         &rec, 1, 0, bal(a41), bal(a43), bal(a44));
    // No merchant copy while a remainder is due.
    if (printed == 0 && RemainOfPayingAmount == 0 && (host_conf || cfg()[664] == 1)) {
        const bool print_merchant =
            decide(conf.merchantDirect, conf.merchantScreen, false, print_customer && printed == 0, &rec, show);
        if (print_merchant && coupon_copies)
            Rep_PrintSubsidePurchaseReport(tx("پذيرنده", "Merchant"), has55 ? f55.c_str() : nullptr, stars,
                                           tx("امضاء مشتري", "Customer Signature"), &rec, 1);
        else if (print_merchant)
            Rep_PrintPaymentReport(tx("رسيد پذيرنده", "Merchant Receipt"), tx("امضاء مشتري", "Customer Signature"), stars,
                                   has55 ? f55.c_str() : nullptr, &rec, 1, 1, nullptr, nullptr, nullptr);
        if (receipt && Flag_Shaparak) {
            result[5] = print_merchant ? 1 : 0;
            trnMng_UpdateVerify_Field121(&s.req, &msg1, receipt);
        }
    }
    if (Flag_Shaparak) fn_SendVerify();
    COMMS_Disconnect();
    if (RemainOfPayingAmount == 0)
        to_idle();
    else
        VqTimerSet(0, 200);  // the remainder's choice on the main form
    free_step(s);
    transactionISInProgress = 0;
    ++ServiceStepLevel;
    const int r = fnPayment_MainForm_Dynamic();
    COMMS_Disconnect();
    return r;
}

int payment_step() {
    static Step s;
    memset(&s, 0, sizeof s);
    const int p = cfg()[460];
    const int entry = (p == 2 && vq_TransactionType.origin == 2) || p == 3 ? 2 : 0;
    if (reg()) {
        register_txn_type();
        if (register_cancelled()) return register_end();
    } else {
        SetTxnTypeStruct(entry, 0, _IsPinPadPinEntry == 1 ? 2 : 1, 0);
    }
    memset(&msg1, 0, sizeof msg1);
    CreateMessage("0200", &s.req);
    set_field(&s.req, 2, field(PANlen, sizeof PANlen));
    set_field(&s.req, 3, PrCode_Msg);
    const std::string amount = field(_CurrentValue.amount, sizeof _CurrentValue.amount);
    set_field(&s.req, 4, amount);
    if (field63_buf[0]) set_field(&s.req, 24, "002");
    common_fields(&s.req);
    if (field63_buf[0]) set_field(&s.req, 63, field(field63_buf, sizeof field63_buf));
    const size_t refLen = strnlen(SSP1126ReferenceData, sizeof SSP1126ReferenceData);
    if (reg() && refLen > 0) set_field(&s.req, 47, "@SSPRF=" + std::string(SSP1126ReferenceData, refLen));
    if (profile() != 2) {
        unsigned char tlv[256];
        int32_t len = 0;
        if (TLV_GetTerminalGeneralInfoTlvBuffer(tlv, &len) && len > 0)
            set_field(&s.req, 121, upper_hex(tlv, static_cast<size_t>(len)));
    }
    uint64_t orig = 0, subsidy = 0;
    if (input_type(PK_RegisterId)) {
        orig = strtoull(g_strSubsideServiceOrgAmount, nullptr, 10);
        const uint64_t paid = strtoull(amount.c_str(), nullptr, 10);
        subsidy = paid > orig ? 0 : orig - paid;
        if (reg()) {
            // The register's subsidy payment: the inquiry's reference in field 37, no 84 and 85.
            if (g_strInquiryRRN[0]) set_field(&s.req, 37, field(g_strInquiryRRN, sizeof g_strInquiryRRN));
        } else {
            set_field(&s.req, 84, std::to_string(subsidy));
            set_field(&s.req, 85, field(g_strSubsideServiceOrgAmount, sizeof g_strSubsideServiceOrgAmount));
            put(s.opts.retrievalReference, g_strInquiryRRN);
        }
    }
    if (input_type(PK_ReversalData)) {
        // This payment replaces the inquiry's reversal: no stored reversal goes first.
        s.opts.supersede = 1;
        put(s.opts.supersededDate, g_strInquiryReversalDate);
        put(s.opts.supersededTime, g_strInquiryReversalTime);
        put(s.opts.supersededTrace, g_strInquiryReversalSerial);
    }
    const int r = trnMng_doTransaction(&s.req, &msg1, &s.opts);
    if (r != 0) return payment_failed(s, r);
    char message[128] = {0};
    if (Txn_TransResponse(msg_field(msg1, 39).c_str(), message) != 0) return payment_declined(s, message);
    return payment_approved(s, orig, subsidy);
}

}  // namespace

int fnPayment_SSP1126_GenerateISOMsg_Dynamic(void) {
    if (g_PaymentScreens.checkPrinter(0) != 0) {
        // No payment that cannot be printed: the register is told, nothing goes to the host.
        SSP1126_ResultReceivedWithRespCode(16, nullptr, "35", nullptr, "0", nullptr, 1);
        return card_end();
    }
    // The next step of the walk may come back here: the twin holds until the outermost ends.
    ++g_registerDepth;
    const int r = fnPayment_GenerateISOMsg_Dynamic();
    --g_registerDepth;
    return r;
}

int fnPayment_GenerateISOMsg_Dynamic(void) {
    memset(&inf_fuel, 0, sizeof inf_fuel);
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
    cancelByCoustomerMenu = 0;
    stepControl = 0;
    if (!service()) return card_end();
    const std::string mti = field(MTI_Msg, sizeof MTI_Msg);
    if (mti == "0100") return inquiry_step();
    if (mti == "0200") return strcmp(PrCode_Msg, PAY_BILL_PROC_CODE) == 0 ? bill_hand_over() : payment_step();
    return card_end();  // a step of another message type is not sent
}
