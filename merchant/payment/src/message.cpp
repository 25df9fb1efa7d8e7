// The payment request of a single-step service and everything its answer settles: the journal,
// the pending reversal, the advice, the register report, the pad notices and the receipts.
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/le.h"
#include "core/smallsvc.h"
#include "core/termconfig.h"
#include "ecr/flattlv.h"
#include "ecr/tlv.h"
#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/services.h"
#include "mcore/trnrecord.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqsys.h"
#include "mhost/advice.h"
#include "mhost/comms.h"
#include "mhost/journal_log.h"
#include "mhost/reversal.h"
#include "mhost/settle.h"
#include "purchase/salesettle.h"
#include "mhost/trninfo.h"
#include "mhost/trnmng.h"
#include "mhost/trnresult.h"
#include "charge/wallet.h"
#include "mpinpad/notify.h"
#include "mstandin/ecr.h"
#include "mstandin/payment.h"
#include "mpinpad/link.h"
#include "print/receipts.h"
#include "mcore/appstate.h"
#include "mhost/purchasevars.h"
#include "purchase/wage.h"
#include "mui/cardtrack.h"
#include "mui/msgbox.h"
#include "payment/message.h"
#include "payment/screens.h"
#include "print/receipts.h"
#include "purchase/sendverify.h"
#include "paytext.h"

using namespace pay;

namespace pay {

// An absent field and a field with a null pointer both give an empty string, so a caller that must
// tell absent from empty asks HasField itself. The text is built from the stored length, so NUL
// bytes inside a field survive, and it is a copy that stays valid after the message is freed.
std::string msg_field(const IsoMessage &m, int n) {
    if (!HasField(&m, n) || !m.fields[n]) return "";
    return std::string(reinterpret_cast<const char *>(m.fields[n]->data), static_cast<size_t>(m.fields[n]->len));
}
// The length is passed explicitly, so a value may hold NUL bytes, and its own terminator is not
// counted.
void set_field(IsoMessage *m, int n, const std::string &v) { SetField(m, n, v.data(), static_cast<int>(v.size())); }

// Two characters per byte, high nibble first: the byte 0x3A gives "3A". Size limits on the text
// are therefore twice the limits on the bytes.
std::string upper_hex(const unsigned char *p, size_t n) {
    static const char d[] = "0123456789ABCDEF";
    std::string o;
    o.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        o += d[p[i] >> 4];
        o += d[p[i] & 15];
    }
    return o;
}

}  // namespace pay

namespace {

// A raw byte view of the configuration. The pointer is not checked here, so every reader built on
// it needs _TermConfig to be loaded.
const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }
// The value 2 turns off both uses of field 121: the terminal information in the request and the
// host's receipt configuration in the answer.
int profile() { return cfg()[709]; }
// The values 2 and 3 select a register that is told the result; with any other value
// report_to_register has nothing to send.
int protocol() { return cfg()[460]; }
std::string cfg_text(int off, size_t n) { return field(reinterpret_cast<const char *>(cfg() + off), n); }

void set(IsoMessage *m, int n, const std::string &v) { set_field(m, n, v); }

const char *kErrorTitle() { return tx("خطا", "Error"); }
const char *kMessageTitle() { return tx("پيغام", "Message"); }
void txn_error() {
    g_PaymentScreens.box(tx("خطا در دريافت اطلاعات", "TXN Received Error"), nullptr, nullptr, kErrorTitle(), nullptr, 1);
}
void storage_error() {
    g_PaymentScreens.box(tx(SETTLE_STORAGE_FA, SETTLE_STORAGE_EN), nullptr, nullptr, kErrorTitle(), nullptr, 1);
}
void invalid_format() {
    g_PaymentScreens.box(tx("فرمت نامعتبر", "Invalid Format"), nullptr, nullptr, kErrorTitle(), nullptr, 1);
}

// Takes the shared answer msg1 along with the request, so whatever still reads either message,
// such as the field 121 updates or the balances, has to run before it.
void free_both(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
}

// The common way out once a request exists, used by the failing paths and by the wallet credit;
// the result is whatever card_end gives.
int end_at_idle(IsoMessage *req) {
    free_both(req);
    return card_end();
}

// A separate condition from service type 10. Type 10 shapes the request and adds the campaign
// block, while this flag selects ChargeWalletRecord and the second exchange in approval.
bool wallet_credit() { return paymentService_ChargeWallet != 0; }

// 0 stands for no valid selection; build_request then puts 364 in field 49.
uint8_t campaign_currency() {
    if (SelectedCampaign < 0 || SelectedCampaign >= PAY_CAMPAIGNS) return 0;
    return camps[SelectedCampaign].currency;
}

// Null when the selection lies outside the table, so each caller tests the pointer before using
// it.
const CampaignInfo *campaign() {
    return SelectedCampaign >= 0 && SelectedCampaign < PAY_CAMPAIGNS ? &camps[SelectedCampaign] : nullptr;
}

// Written byte by byte, so neither the alignment of p nor the byte order of the processor matters:
// 0x01020304 is stored as 04 03 02 01.
void put_le32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// The 104-byte campaign block at byte 1002 of a wallet-scheme journal record.
void payment_fill_campaign_block(TransactionRecord *rec) {
    unsigned char *b = rec->raw + PAY_CAMPAIGN_BLOCK_AT;
    // The block is cleared before the campaign is looked up, so a record without a campaign holds
    // zeros here instead of leftovers, and every gap between the values below is zero as well.
    memset(b, 0, PAY_CAMPAIGN_BLOCK_SIZE);
    const CampaignInfo *c = campaign();
    if (!c) return;
    put_le32(b, static_cast<uint32_t>(c->id));
    b[4] = c->currency;
    b[5] = c->kind1;
    // For other kinds bytes 8 to 11 stay zero from the memset.
    if (c->kind1 == 1) put_le32(b + 8, QuilletPayCount);
    put_le32(b + 16, static_cast<uint32_t>(c->minDiscount));
    put_le32(b + 20, static_cast<uint32_t>(c->maxDiscount));
    // The 64-bit discount is stored as two halves, low half first, so bytes 24 to 31 read as one
    // little-endian number.
    put_le32(b + 24, static_cast<uint32_t>(static_cast<uint64_t>(QuilletDiscount)));
    put_le32(b + 28, static_cast<uint32_t>(static_cast<uint64_t>(QuilletDiscount) >> 32));
    // The name fits its room with its NUL, whatever the campaign holds.
    const size_t n = strnlen(c->name, sizeof c->name) < PAY_CAMPAIGN_BLOCK_SIZE - 34 ? strnlen(c->name, sizeof c->name)
                                                                                        : PAY_CAMPAIGN_BLOCK_SIZE - 34;
    // A length byte, then the name from byte 33. In the 104-byte block n is at most 70, so the
    // longest name ends at byte 102 and the cleared byte 103 remains as its NUL.
    b[32] = static_cast<unsigned char>(n);
    memcpy(b + 33, c->name, n);
}

// Field 48 of the request: the value text, and for invoice services the invoice tail. False (and
// nothing sent) when a part does not fit the room the host's format gives it.
namespace {
// Builds the field as readable text followed by an optional hex tail. Both payment flows share it;
// the family picks the value function and the service types that carry an invoice. The output is
// written only on success, so a caller that gets false has an unchanged string.
bool field48_of(PayFamily family, std::string *out) {
    char value[1200] = {0};
    if (family == PayFamily::Futures)
        fnPayment_FuturesPay_GetValue(value);
    else
        fnPayment_GetValue(value);
    std::string text = value;
    const int type = service_type();
    std::string hex;
    // The instalment walk sends the invoice tail for type 7 only, and the payment type alone for 8.
    const bool invoice = family == PayFamily::Futures ? type == 7 : type == 7 || type == 12;
    if (family == PayFamily::Futures && type == 8) text += "@paymenttype=" + field(_definedType, sizeof _definedType);
    if (invoice) {
        text += "@uid=" + field(st_PaymentInvoice[0].invoiceId, sizeof st_PaymentInvoice[0].invoiceId);
        text += "@paymenttype=" + field(_definedType, sizeof _definedType);
        // Without shared items the tail is left out and the field is still valid; with a count but
        // no tree the field is refused rather than sent incomplete.
        if (sharedCount > 0) {
            if (!_tlv_buff) return false;
            // The tree's encoded size: tag, at most three length octets, the content.
            const int content = CalcLength(_tlv_buff);
            // getTLV is given no buffer size, so the content is measured before it writes. Each
            // byte becomes two hex characters, hence half the hex limit; the 8 spare bytes of the
            // buffer take the tag and the length octets.
            if (content < 0 || content > PAY_F48_TLV_HEX_MAX / 2) return false;
            unsigned char tlv[PAY_F48_TLV_HEX_MAX / 2 + 8];
            const int n = getTLV(_tlv_buff, tlv);
            // The second check covers the whole encoding. Content exactly at the limit passes the
            // first check, but its tag and length then push the hex text over the maximum and the
            // field is refused.
            if (n <= 0 || 2 * n > PAY_F48_TLV_HEX_MAX) return false;
            hex = "@tlv=" + upper_hex(tlv, static_cast<size_t>(n));
        }
    }
    // The readable part has its own limit and the hex tail is not counted in it. The longest text
    // accepted is one character below PAY_F48_TEXT_MAX.
    if (text.size() >= PAY_F48_TEXT_MAX) return false;
    *out = text + hex;
    return true;
}
}  // namespace

bool payment_field48(std::string *out) { return field48_of(PayFamily::Plain, out); }

namespace {

// The request of the payment; false when field 48 cannot be sent.
bool build_request(IsoMessage *req) {
    // The conjunction binds first: entry is 2 for protocol 2 when the transaction's origin is 2,
    // and for protocol 3 whatever the origin; otherwise it is 0.
    const int p = protocol();
    const int entry = (p == 2 && vq_TransactionType.origin == 2) || p == 3 ? 2 : 0;
    SetTxnTypeStruct(entry, 0, _IsPinPadPinEntry == 1 ? 2 : 1, 0);
    // This drops the field pointers without releasing them, so the previous transaction must
    // already have freed its answer through free_both.
    memset(&msg1, 0, sizeof msg1);
    std::string f48;
    // Field 48 is tried before CreateMessage, so on a refusal the request is still as the caller
    // zeroed it and can be handed to end_at_idle.
    if (!payment_field48(&f48)) return false;
    CreateMessage("0200", req);
    const PaymentServiceRecord *s = service();
    set(req, 2, field(PANlen, sizeof PANlen));
    set(req, 3, field(s->procCode, 6));
    set(req, 4, field(_CurrentValue.amount, sizeof _CurrentValue.amount));
    SetTxnTypeField(req, &vq_TransactionType);
    // Field 32 goes out only when a segment is chosen; a negative PaySrv_Segment means none.
    if (PaySrv_Segment >= 0) set(req, 32, cfg_text(695, 12));
    set(req, 35, field(Track2, sizeof Track2));
    set(req, 48, f48);
    req->keepField48 = 1;
    const bool wallet = s->serviceType == 10;
    if (wallet) {
        const uint8_t cur = campaign_currency();
        set(req, 49, std::to_string(cur ? cur : 364));
    }
    // The PIN block is binary and may contain zero bytes, so it is set with its fixed length of 8
    // and not as text.
    SetField(req, 52, _CurrentValue.pinBlock, 8);
    // These wallet values must stay below the general ones: fields 3 and 48 were already set above
    // and are set again here.
    if (wallet) {
        set(req, 3, PAY_WALLET_PROC_CODE);
        set(req, 42, PAY_WALLET_MERCHANT_ID);
        char sn[64] = {0};
        const int sn_len = VqReadSN(sn);
        unsigned char item[80];
        int pos = 0;
        // A serial number length outside 1 to 63 is sent as an empty item, so the tag is present
        // in either case.
        fwTlvSet(item, &pos, 0x02, sn, sn_len > 0 && sn_len < 64 ? sn_len : 0);
        set(req, 48, upper_hex(item, static_cast<size_t>(pos)));
        unsigned char list[32];
        pos = 0;
        const CampaignInfo *c = campaign();
        // The campaign number is sent high byte first, the reverse of the journal's campaign
        // block: 258 goes out as 00 00 01 02. Without a campaign the item is still sent, holding
        // 0.
        const uint32_t id = c ? static_cast<uint32_t>(c->id) : 0;
        const unsigned char idb[4] = {static_cast<unsigned char>(id >> 24), static_cast<unsigned char>(id >> 16),
                                      static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)};
        fwTlvSet(list, &pos, 0x37, idb, 4);
        if (c && c->kind1 == 1) fwTlvSet(list, &pos, 0x38, &QuilletPayCount, 1);
        unsigned char amt[6];
        const uint64_t real = static_cast<uint64_t>(RealAmount);
        // The amount is six binary bytes, high byte first, not decimal digits: 1000000 becomes 00
        // 00 00 0F 42 40. It is taken from RealAmount, whereas field 4 carries
        // _CurrentValue.amount.
        for (int i = 0; i < 6; ++i) amt[i] = static_cast<unsigned char>(real >> (8 * (5 - i)));
        fwTlvSet(list, &pos, 0x44, amt, 6);
        set(req, 55, upper_hex(list, static_cast<size_t>(pos)));
    }
    // Field 121 is optional: if the terminal information cannot be built or is empty, the request
    // goes without it.
    if (profile() != 2) {
        unsigned char tlv[256];
        int32_t len = 0;
        if (TLV_GetTerminalGeneralInfoTlvBuffer(tlv, &len) && len > 0)
            set(req, 121, upper_hex(tlv, static_cast<size_t>(len)));
    }
    return true;
}

// The result to a protocol-2 or retail-chain register; 0 when none is due.
int report_to_register(const char *code, const TransactionRecord *rec) {
    // The failing paths pass no record; the register then gets the result code and the batch text
    // with the other values empty.
    const std::string stan = rec ? field(rec->f.stan, sizeof rec->f.stan) : "";
    const std::string appr = rec ? field(rec->f.approval, sizeof rec->f.approval) : "";
    const std::string rrn = rec ? field(rec->f.rrn, sizeof rec->f.rrn) : "";
    const std::string batch = cfg_text(617, 7);
    if (protocol() == 3) return fn_Send_Auth_Response_Gralvenor(code, stan.c_str(), batch.c_str(), appr.c_str());
    if (protocol() == 2 && vq_TransactionType.origin == 2) {
        // Under protocol 2 configuration byte 461 picks the channel: 1 reports through the VqLAN
        // function, any other value through the ordinary one.
        if (cfg()[461] != 1) return fn_Send_Auth_Response(code, stan.c_str(), batch.c_str(), appr.c_str(), rrn.c_str());
        return VqLAN_Send_Auth_Response(code, stan.c_str(), batch.c_str(), appr.c_str(), rrn.c_str());
    }
    // 0 also covers the case where nothing was due, because approval takes any other value as a
    // register that could not be told and gives the payment up.
    return 0;
}

std::string service_title() {
    const PaymentServiceRecord *s = service();
    return s ? field(s->name, sizeof s->name) : "";
}

// Handles each non-zero result of trnMng_doTransaction. The answer cannot be relied on here, so
// the receipt records are built from the request, and the request is freed last for that reason.
int no_answer(int r, IsoMessage *req) {
    // The records are static and keep the values of the previous payment, so they are cleared
    // before each use.
    static TransactionRecord rec;
    COMMS_Disconnect();
    NotificationAction(3);
    NotifyPinPad(1);
    const bool wallet = service_type() == 10;
    // For these three results a receipt for the unfinished payment is printed from the request.
    // The other results show a message without printing.
    if (r == TRN_NO_ANSWER || r == TRN_UNPACK || r == TRN_MISMATCH) {
        static ChargeWalletRecord cw;
        memset(&rec, 0, sizeof rec);
        memset(&cw, 0, sizeof cw);
        if (wallet_credit())
            ISO_CreateTransReqInf_WalletCharge(req, &cw);
        else
            ISO_CreateTransReqInf(req, &rec);
        report_to_register("12", nullptr);
        if (wallet) payment_fill_campaign_block(&rec);
        txn_error();
        const std::string t = service_title();
        // The credit is tested before type 10 because it fills a different record: cw holds the
        // data in that case and rec was not filled from the request.
        if (wallet_credit())
            Rep_Print_BadPurchase_WalletCharge(nullptr, tx("شارژ اعتبار", "Charge Credit"), t.c_str(), " ", &cw);
        else if (wallet)
            Rep_Print_BadPurchase(nullptr, tx("خريد کيلت", "Quillet Buy"), nullptr, " ", &rec);
        else
            Rep_Print_BadPurchase(nullptr, tx("پرداخت خدمات", "Payment Service"), t.c_str(), " ", &rec);
    } else {
        report_to_register("12", nullptr);
        if (r == TRN_NO_REVERSAL)
            storage_error();  // the reversal could not be stored: nothing was sent
        else
            txn_error();
    }
    return end_at_idle(req);
}

// For these codes no error receipt is printed unless configuration byte 769 is 1; the message box
// is shown all the same.
bool customer_fault(int code) { return code == 51 || code == 55 || code == 61 || code == 75; }

// Handles an answer that refuses the payment. The message text was filled by Txn_TransResponse in
// the caller, and the wallet branch passes the same buffer on before it is shown.
int decline(IsoMessage *req, char *message) {
    static TransactionRecord rec;
    COMMS_Disconnect();
    const std::string f39 = msg_field(msg1, 39);
    // The low nibble of an ASCII digit is its value: "51" is 0x35 0x31, giving 5 * 10 + 1 = 51. A
    // response code shorter than two characters counts as 0, which is not a customer fault, so its
    // receipt is printed.
    const int code = f39.size() >= 2 ? (f39[0] & 0x0F) * 10 + (f39[1] & 0x0F) : 0;
    const bool wallet = service_type() == 10;
    // A refusal settles the payment, so its pending reversal is removed, found by fields 13, 12
    // and 11 of the request. Wallet answers of 90 and above keep it, so that the reversal can
    // still go out.
    if (!(wallet && code >= 90))
        REV_Remove(msg_field(*req, 13).c_str(), msg_field(*req, 12).c_str(), msg_field(*req, 11).c_str());
    static ChargeWalletRecord cw;
    memset(&rec, 0, sizeof rec);
    memset(&cw, 0, sizeof cw);
    // The credit record is filled from the answer, the ordinary record from the request.
    if (wallet_credit())
        ISO_CreateTransReqInf_WalletCharge(&msg1, &cw);
    else
        ISO_CreateTransReqInf(req, &rec);
    if (PaySrv_Segment >= 0) rec.f.receiptVariant = 12;
    NotifyPinPadWithMessage(1, f39.c_str());
    NotificationAction(3);
    report_to_register(f39.c_str(), nullptr);
    // A type 10 refusal prints no receipt; it gets the campaign block and its own response
    // handling instead.
    if (wallet) {
        payment_fill_campaign_block(&rec);
        Txn_QuilletTransResponse(f39.c_str(), message);
    } else if (!customer_fault(code) || cfg()[769] == 1) {
        const std::string t = service_title();
        if (wallet_credit()) {
            // Field 55 carries the host's own text. When present it is printed in place of the
            // service title, and the row of asterisks is 24 long instead of 26.
            const bool has55 = HasField(&msg1, 55);
            const std::string f55 = msg_field(msg1, 55);
            Rep_PrintChargeWalletPurchaseErrorReport(has55 ? tx("رسيد مشتري", "Customer Receipt") : PAY_WALLET_CREDIT_PROC_CODE,
                                                     std::string(has55 ? 24 : 26, '*').c_str(),
                                                     has55 ? f55.c_str() : t.c_str(), nullptr, &cw, 0, code);
        } else if (HasField(&msg1, 55)) {
            const std::string f55 = msg_field(msg1, 55);
            Rep_PrintPaymentErrorReport(tx("رسيد مشتري", "Customer Receipt"), std::string(24, '*').c_str(), f55.c_str(),
                                        &rec, _PaymentServiceID, code);
        } else {
            Rep_PrintPurchaseErrorReport(std::string(26, '*').c_str(), t.c_str(), nullptr, nullptr, &rec, 0, code, 1);
        }
    }
    g_PaymentScreens.box(message, nullptr, nullptr, kErrorTitle(), nullptr, 1);
    return end_at_idle(req);
}

}  // namespace

namespace pay {

// Shows the page of one copy: 0 Enter, 1 Cancel, -2 time-out.
int page(TransactionRecord *rec, bool customer, const char *prompt, ResultPage show) {
    // A null show selects the standard result page, which is what print_copies gets, since it
    // passes no page of its own.
    return (show ? show : displayTrnResult_PaymentService)(rec, customer ? 1 : 0, prompt, 20);
}

// Whether to print one copy by its pair of the receipt configuration, with the screens it asks.
bool decide(uint8_t direct, uint8_t screen, bool customer, bool customer_printed, TransactionRecord *rec,
            ResultPage show) {
    const char *footer = customer ? tx("رسيد مشتري", "Customer Receipt") : tx("رسيد پذيرنده", "Merchant Receipt");
    auto printing = [] { g_PaymentScreens.box(tx("در حال چاپ", "In printing"), nullptr, nullptr, kMessageTitle(), nullptr, 2); };
    // Prints without asking. Before the merchant copy the operator is first told to take the
    // customer copy, but only if that one really came out.
    if (direct == 1 && screen == 0) {
        if (!customer && customer_printed) {
            MessagePage p;
            memset(&p, 0, sizeof p);
            put(p.title, kMessageTitle());
            put(p.lines[0], tx("لطفا رسيد را برداريد", "Please take receipt"));
            g_PaymentScreens.page(&p, 0, 10);
        }
        g_PaymentScreens.box(tx("عمليات موفق", "Successful"), footer, nullptr, kMessageTitle(), nullptr, 2);
        return true;
    }
    // Printing has to be requested: only Enter prints, so Cancel and a time-out (-2) both skip the
    // copy.
    if (direct == 0 && screen == 1) {
        if (page(rec, customer, tx("چاپ رسيد با کليد تائيد", "Press Enter for Print"), show) != 0) return false;
        printing();
        return true;
    }
    // Printing is the default here: only Cancel stops it, and a time-out prints. This is the
    // opposite outcome from the pair above on the same time-out.
    if (direct == 1 && screen == 1) {
        if (page(rec, customer, tx("رسيد چاپ شود؟", "Print Receipt?"), show) == 1) return false;
        printing();
        return true;
    }
    // The result page is still shown, but its key is ignored because there is no copy to confirm.
    if (direct == 0 && screen == 0) {
        page(rec, customer, tx("بدون چاپ رسيد", "Not Print Receipt"), show);
        return false;
    }
    // Neither a page nor a copy. Pairs not listed, such as direct 1 with screen 2, fall through to
    // the last line and print without a screen.
    if (direct == 0 && screen == 2) return false;
    return true;
}

void plan_receipts(ReceiptPlan *plan) {
    // The defaults hold unless the host sends a usable configuration. They are loaded again after
    // a failed parse, since that may have changed part of conf.
    getDefaultConfigForPrintTrnReceiptConfig(&plan->conf);
    plan->host_conf = false;
    const std::string f121 = msg_field(msg1, 121);
    if (profile() != 2 && f121.size() > 1) {
        if (payment_receipt_config(f121, &plan->conf))
            plan->host_conf = true;
        else
            getDefaultConfigForPrintTrnReceiptConfig(&plan->conf);
    }
    memset(plan->result, 0, sizeof plan->result);
    // The first four bytes repeat the configuration in use; print_copies later fills bytes 4 and 5
    // with its decisions for the customer and merchant copies.
    memcpy(plan->result, &plan->conf, 4);
    // Null for profile 2, which switches off the field 121 updates. Otherwise it points into the
    // plan itself, so the plan must stay in place while the settlement and the receipts use it.
    plan->receipt = profile() != 2 ? plan->result : nullptr;
}

// Reads field 54 from msg1 on construction, so the object has to be created before the answer is
// freed. Without the field CreditBalance is not called.
AnswerBalances::AnswerBalances() {
    const std::string f54 = msg_field(msg1, 54);
    if (!f54.empty()) CreditBalance(f54.c_str(), a41_, a43_, a44_);
}

void print_copies(IsoMessage *req, TransactionRecord *rec, ReceiptPlan *plan, bool has55, const std::string &f55,
                  const std::function<int()> &customer_copy) {
    // 0 means no failure, not that paper came out: if the customer copy is declined it stays 0,
    // and the merchant copy and the advices still follow.
    int printed = 0;
    bool customer_printed = false;
    const bool print_customer = decide(plan->conf.customerDirect, plan->conf.customerScreen, true, false, rec);
    if (plan->receipt) {
        // Records the decision before the printing starts, so it is 1 even if the printer then
        // fails.
        plan->result[4] = print_customer ? 1 : 0;
        trnMng_UpdateVerify_Field121(req, &msg1, plan->receipt);
    }
    if (print_customer) {
        printed = customer_copy();
        customer_printed = printed == 0;
    }
    // The merchant copy; a customer copy that failed skips it and the advices (the stored advice
    // goes later).
    if (printed == 0 && (plan->host_conf || cfg()[664] == 1)) {
        // The screens for the merchant copy depend on whether the customer copy was really
        // printed, hence the separate flag beside the print result.
        const bool print_merchant = decide(plan->conf.merchantDirect, plan->conf.merchantScreen, false, customer_printed, rec);
        if (print_merchant)
            Rep_PrintPaymentReport(tx("رسيد پذيرنده", "Merchant Receipt"), tx("امضاء مشتري", "Customer Signature"),
                                   has55 ? std::string(24, '*').c_str() : nullptr, has55 ? f55.c_str() : nullptr, rec,
                                   1, 1, nullptr, nullptr, nullptr);
        if (plan->receipt) {
            plan->result[5] = print_merchant ? 1 : 0;
            trnMng_UpdateVerify_Field121(req, &msg1, plan->receipt);
        }
    }
    // The advices go last, after both field 121 updates, so the receipt decisions are in place
    // before sending. The line is dropped only afterwards.
    if (printed == 0 && Flag_Shaparak) fn_SendVerify();
    COMMS_Disconnect();
}

}  // namespace pay

namespace {

// The payment is undone by its pending reversal: the no-answer receipt and the error.
int undone(IsoMessage *req) {
    // Nothing is sent or removed here. The reversal stored with the request is left on file, and
    // that is what undoes the payment later.
    static TransactionRecord bad;
    memset(&bad, 0, sizeof bad);
    ISO_CreateTransReqInf(req, &bad);
    NotificationAction(3);
    NotifyPinPad(1);
    Rep_Print_BadPurchase(nullptr, tx("خريد", "Purchase"), nullptr, " ", &bad);
    txn_error();
    return -1;
}

// Takes an approved answer through to the receipts: build the journal record, tell the register,
// settle, then print. Up to the settlement the reversal is still pending, so an early exit leaves
// the payment to be undone. The wallet credit branches off before the ordinary settlement and has
// its own ending.
int approval(IsoMessage *req) {
    static TransactionRecord rec;
    const int type = service_type();
    RemainOfPayingAmount = 0;
    memset(&inf_fuel, 0, sizeof inf_fuel);
    static ChargeWalletRecord cw;
    memset(&rec, 0, sizeof rec);
    memset(&cw, 0, sizeof cw);
    // A credit fills two records from the same answer: cw for the credit and rec for the payment
    // that is journalled.
    if (wallet_credit()) {
        ISO_CreateChargeWalletTransInf(&msg1, &cw);
        ISO_CreateTransInf(1, &msg1, &rec);
    } else {
        ISO_CreateTransInf(1, &msg1, &rec);
        // Copies the full size of the record, so inf_fuel must be at least as large as
        // TransactionRecord.
        memcpy(&inf_fuel, &rec, sizeof rec);
        RemainOfPayingAmount = static_cast<int32_t>(digits_value(rec.f.amount41));
    }
    if (type == 10) payment_fill_campaign_block(&rec);
    NotifyPinPad_OtherPayScreen(0);
    // The register is told before anything is journalled. If it cannot be told, the payment is not
    // kept, so the register and the terminal do not end with different results.
    if (report_to_register("00", &rec) != 0) {
        undone(req);
        is_block_RS232 = 1;
        transactionISInProgress = 0;
        return end_at_idle(req);
    }

    ReceiptPlan plan;
    plan_receipts(&plan);
    // The segment indexes BuyTypes, so both bounds are tested; a segment outside the table leaves
    // the subtitle alone.
    if (!wallet_credit() && PaySrv_Segment >= 0 && PaySrv_Segment < BUYTYPE_CAP) {
        rec.f.receiptVariant = 12;
        put(rec.f.subtitle, field(BuyTypes[PaySrv_Segment].title, 17).c_str());
    }
    if (_TermConfig && rd_le16(_TermConfig->currency) != 364)
        fnBuy_GenerateCurrMessage(wallet_credit() ? cw.f.printText : rec.f.printText);
    // With a discount the record's amount becomes RealAmount, and the amount sent in field 4 moves
    // to f6Amount. For a price of 100000 sent as 90000, amount holds 100000 and f6Amount holds
    // 90000. This must precede the settlement, which journals the record.
    if (type == 10 && QuilletDiscount > 0) {
        snprintf(rec.f.amount, sizeof rec.f.amount, "%lld", static_cast<long long>(RealAmount));
        put(rec.f.f6Amount, field(_CurrentValue.amount, sizeof _CurrentValue.amount).c_str());
    }
    const bool has47 = HasField(&msg1, 47), has55 = HasField(&msg1, 55);
    const std::string f47 = msg_field(msg1, 47), f55 = msg_field(msg1, 55);
    // With field 47 present, the host text of field 55 replaces a subtitle set from BuyTypes
    // above, and field 47 is kept in the record's field48.
    if (has47) {
        if (has55) put(rec.f.subtitle, f55.c_str());
        put(rec.f.field48, f47.c_str());
    }

    unsigned char *receipt = plan.receipt;
    // A payment the settlement does not keep: its reversal undoes it.
    auto not_done = [req](int why) {
        // Both ways print the same receipt and leave the reversal pending; they differ in the
        // closing message, which names the storage fault only when the settlement failed on
        // storage.
        if (why != SETTLE_STORAGE) {
            undone(req);
            return;
        }
        static TransactionRecord bad;
        memset(&bad, 0, sizeof bad);
        ISO_CreateTransReqInf(req, &bad);
        NotificationAction(3);
        NotifyPinPad(1);
        Rep_Print_BadPurchase(nullptr, tx("خريد", "Purchase"), nullptr, " ", &bad);
        storage_error();
    };
    if (wallet_credit()) {
        // The wallet is credited by a second exchange; the payment stands only when the credit is
        // approved. The payment is then settled before the credit's reversal goes: a payment that
        // cannot be kept leaves both reversals, and the credit is undone with it.
        put(chargeWalletPurchase_RRN, field(cw.f.rrn, sizeof cw.f.rrn).c_str());
        SettleInput settle = SaleSettlement(req, &rec, receipt);
        settle.advise = 1;  // the credited payment's advice is stored whatever Flag_Shaparak says
        settle.notDone = not_done;
        settle.sendAdvices = nullptr;  // sent once the credit's receipt is done
        // Stays false if the credit is not approved and the callback is not run, so the advices
        // below are sent only for a payment that was settled.
        bool kept = false;
        // The callback captures settle and kept by reference and runs inside this call. Its result
        // tells the credit flow whether the payment was kept.
        CreditChargeWallet_CreditPayment(&rec, [&](const std::function<int()> &nameThePayment) {
            settle.storeGoods = nameThePayment;  // on file before the payment's journal record
            return kept = Settle_Approval(settle) == SETTLE_KEPT;
        });
        if (kept) {
            fn_SendVerify();
            COMMS_Disconnect();
            is_block_RS232 = 1;
        }
        return end_at_idle(req);
    }
    // The settlement (mhost/settle.h): the advice, the journal record (the commit point), the
    // removal of the reversal; not kept, the reversal undoes the payment.
    SettleInput settle = SaleSettlement(req, &rec, receipt);
    settle.sendAdvices = nullptr;  // the receipts (print_copies) send the advices once printed
    settle.notDone = not_done;
    settle.wipeCard = CardData_Wipe;
    // The failure was already shown and printed through notDone, so only the messages remain to be
    // released.
    if (Settle_Approval(settle) != SETTLE_KEPT) return end_at_idle(req);
    NotificationAction(2);

    const AnswerBalances bal;
    print_copies(req, &rec, &plan, has55, f55, [&]() -> int {
        const char *title = tx("رسيد مشتري", "Customer Receipt");
        if (!has55) {
            // A remaining amount suppresses this copy but reports success, so the merchant copy
            // and the advices are not skipped.
            if (RemainOfPayingAmount != 0) return 0;
            return Rep_PrintPaymentReport(title, nullptr, nullptr, nullptr, &rec, 1, 0, bal.a41(), bal.a43(), bal.a44());
        }
        if (has47) {
            // One QR code per piece closed by ';', under the host's text.
            std::string rest = f47;
            bool first = true;
            // Each piece is cut off the front after printing, with a feed of 50 between codes.
            // "A;B;C" prints A and B; C has no closing semicolon and is ignored.
            for (size_t semi; (semi = rest.find(';')) != std::string::npos; rest.erase(0, semi + 1)) {
                if (!first) VqPrnStep(50);
                servicePaymentAdditional_printQr(f55.c_str(), rest.substr(0, semi).c_str());
                first = false;
            }
            const int model = VqModelCode();
            VqPrnStep(model == 1 || model == 4 ? 10 : 30);
            VqPrnStart();
            logoDone = 1;
            RemainOfPayingAmount = 0;
            return Rep_PrintPaymentReport(title, nullptr, nullptr, nullptr, &rec, 1, 0, bal.a41(), bal.a43(), bal.a44());
        }
        return Rep_PrintPaymentReport(title, nullptr, std::string(24, '*').c_str(), f55.c_str(), &rec, 1, 0, bal.a41(),
                                      bal.a43(), bal.a44());
    });
    // The messages can go only now: print_copies uses both of them for the field 121 updates.
    free_both(req);
    transactionISInProgress = 0;
    return to_idle();
}

}  // namespace

// The host's receipt configuration from answer field 121 (hex text from its third character).
bool payment_receipt_config(const std::string &f121, ReceiptPrintConfig *conf) {
    // Two characters or fewer leave nothing after the prefix that is skipped below.
    if (f121.size() <= 2) return false;
    const std::string hex = f121.substr(2);
    // Counts whole bytes, so an odd last digit is dropped: "A1B" after the prefix gives one byte,
    // A1.
    const int n = static_cast<int>(hex.size() / 2);
    if (n <= 0) return false;
    std::string bytes(static_cast<size_t>(n) + 1, '\0');
    str2bcd(hex.c_str(), reinterpret_cast<unsigned char *>(bytes.data()), n * 2, ISO_ALIGN_LEFT, 0);
    return TLV_GetPrintTrnReceiptConfig(reinterpret_cast<const unsigned char *>(bytes.data()), n, conf) != 0;
}

// Builds the request, exchanges it and hands the outcome to one of three endings: no_answer when
// the exchange failed, decline when the host refused, approval otherwise. Each of them frees the
// messages and brings the terminal back to idle.
int fnPayment_GenerateISOMsg(void) {
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
    memset(&inf_fuel, 0, sizeof inf_fuel);
    // The request is static and is zeroed at every start, which would lose its field pointers;
    // each path that has built it therefore has to release it before returning.
    static IsoMessage req;
    memset(&req, 0, sizeof req);
    if (!service()) return card_end();
    if (!build_request(&req)) {
        // A field 48 longer than the host takes is not cut: nothing is sent.
        invalid_format();
        return end_at_idle(&req);
    }
    const int r = trnMng_doTransaction(&req, &msg1, nullptr);
    if (r != 0) return no_answer(r, &req);
    char message[128] = {0};
    const std::string f39 = msg_field(msg1, 39);
    // Non-zero means refused, and the same call fills the message that decline shows.
    if (Txn_TransResponse(f39.c_str(), message) != 0) return decline(&req, message);
    return approval(&req);
}

// The instalment twin: processing code "650000", no reversal kept by the engine, no register
// report, campaign, wallet or host receipt configuration; the customer copy is always printed.
int fnPayment_FuturesPay_GenerateISOMsg(void) {
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
    static IsoMessage req;
    memset(&req, 0, sizeof req);
    if (!service()) return card_end();
    SetTxnTypeStruct(0, 0, _IsPinPadPinEntry == 1 ? 2 : 1, 0);
    memset(&msg1, 0, sizeof msg1);
    std::string f48;
    // Tried before CreateMessage, so at this point neither message holds any field and the flow
    // can leave without freeing.
    if (!field48_of(PayFamily::Futures, &f48)) {
        invalid_format();
        return card_end();
    }
    CreateMessage("0200", &req);
    set(&req, 2, field(PANlen, sizeof PANlen));
    set(&req, 3, PAY_INSTALMENT_PROC_CODE);
    set(&req, 4, field(_CurrentValue.amount, sizeof _CurrentValue.amount));
    SetTxnTypeField(&req, &vq_TransactionType);
    set(&req, 35, field(Track2, sizeof Track2));
    set(&req, 48, f48);
    req.keepField48 = 1;
    SetField(&req, 52, _CurrentValue.pinBlock, 8);

    const int r = trnMng_doTransaction(&req, &msg1, nullptr);
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    if (r != 0) {
        // The error box comes before the receipt here, and the receipt is limited to the same
        // three results as in no_answer.
        COMMS_Disconnect();
        NotificationAction(3);
        NotifyPinPad(1);
        txn_error();
        if (r == TRN_NO_ANSWER || r == TRN_UNPACK || r == TRN_MISMATCH) {
            ISO_CreateTransReqInf(&req, &rec);
            const std::string t = service_title();
            Rep_Print_BadPurchase(nullptr, tx("پرداخت خدمات", "Payment Service"), t.c_str(), " ", &rec);
        }
        return end_at_idle(&req);
    }
    char message[128] = {0};
    const std::string f39 = msg_field(msg1, 39);
    const bool has55 = HasField(&msg1, 55);
    const std::string f55 = msg_field(msg1, 55);
    if (Txn_TransResponse(f39.c_str(), message) != 0) {
        COMMS_Disconnect();
        // The same digit decoding as in decline. No reversal is removed on this path because none
        // was stored for an instalment.
        const int code = f39.size() >= 2 ? (f39[0] & 0x0F) * 10 + (f39[1] & 0x0F) : 0;
        ISO_CreateTransInf(0, &msg1, &rec);
        NotifyPinPadWithMessage(1, f39.c_str());
        NotificationAction(3);
        if (!customer_fault(code) || cfg()[769] == 1) {
            if (has55)
                Rep_PrintPaymentErrorReport(tx("رسيد مشتري", "Customer Receipt"), std::string(24, '*').c_str(),
                                            f55.c_str(), &rec, _PaymentServiceID, code);
            else
                Rep_PrintPurchaseErrorReport("", nullptr, nullptr, nullptr, &rec, 0, code, 1);
        }
        g_PaymentScreens.box(message, nullptr, nullptr, kErrorTitle(), nullptr, 1);
        return end_at_idle(&req);
    }

    ISO_CreateTransInf(0, &msg1, &rec);
    NotifyPinPad_OtherPayScreen(0);
    if (_TermConfig && rd_le16(_TermConfig->currency) != 364) fnBuy_GenerateCurrMessage(rec.f.printText);
    // The settlement (mhost/settle.h): the journal record is the commit point. The engine keeps no
    // reversal of an instalment and the flow stores no advice; not journalled, the instalment is
    // not done: the storage message, no receipt.
    SettleInput settle;
    settle.request = &req;
    settle.answer = &msg1;
    settle.journal = &rec;
    settle.advise = 0;
    settle.reversal = 0;
    // The reason is ignored, since every failure to keep an instalment ends in the same storage
    // message. The line is dropped first because no advice will be sent on it.
    settle.notDone = [](int) {
        COMMS_Disconnect();
        NotificationAction(3);
        NotifyPinPad(1);
        storage_error();
    };
    // Captures the record and the field 55 text by reference, so it has to run before this
    // function returns, as it does within Settle_Approval.
    settle.print = [&] {
        NotificationAction(2);
        g_PaymentScreens.box(tx("عمليات موفق", "Successful"), tx("رسيد مشتري", "Customer Receipt"), nullptr,
                             kMessageTitle(), nullptr, 2);
        const int printed = Rep_PrintPaymentReport(tx("رسيد مشتري", "Customer Receipt"), nullptr,
                                                   has55 ? std::string(24, '*').c_str() : nullptr,
                                                   has55 ? f55.c_str() : nullptr, &rec, 1, 0, nullptr, nullptr, nullptr);
        // The merchant copy is offered only after a customer copy that printed, and only when
        // configuration byte 664 is 1.
        if (printed == 0 && cfg()[664] == 1) {
            g_PaymentScreens.box(tx("عمليات موفق", "Successful"), tx("رسيد پذيرنده چاپ شود؟", "Prn Merchant Rcpt?"),
                                 nullptr, kMessageTitle(), nullptr, 2);
            // Key 13 prints the copy; any other key or result of the wait skips it.
            if (g_PaymentScreens.waitKey(200) == 13)
                Rep_PrintPaymentReport(tx("رسيد پذيرنده", "Merchant Receipt"), tx("امضاء مشتري", "Customer Signature"),
                                       has55 ? std::string(24, '*').c_str() : nullptr, has55 ? f55.c_str() : nullptr,
                                       &rec, 1, 1, nullptr, nullptr, nullptr);
        }
        // Advices other flows left are sent after the receipts.
        if (Flag_Shaparak) fn_SendVerify();
        COMMS_Disconnect();
    };
    settle.wipeCard = CardData_Wipe;
    if (Settle_Approval(settle) != SETTLE_KEPT) return end_at_idle(&req);
    // Freed after the settlement, which holds pointers to both messages and runs the print step
    // before it returns.
    free_both(&req);
    transactionISInProgress = 0;
    return to_idle();
}
