// The register purchase's request and its outcome (see purchase/ptpbuy.h).
#include "purchase/ptpbuy.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "buytext.h"
#include "core/filemng.h"
#include "core/smallsvc.h"
#include "core/termconfig.h"
#include "ecr/flattlv.h"
#include "ecr/ssp1126.h"
#include "ecr/tlv.h"
#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/textops.h"
#include "mcore/trnrecord.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mhost/advice.h"
#include "mhost/agent.h"
#include "mhost/comms.h"
#include "mhost/journal_log.h"
#include "mhost/reversal.h"
#include "mhost/settle.h"
#include "purchase/salesettle.h"
#include "mhost/trninfo.h"
#include "mhost/trnmng.h"
#include "mpinpad/link.h"
#include "mpinpad/notify.h"
#include "mstandin/ecr.h"
#include "mdevice/vqprinter.h"
#include "mcore/appstate.h"
#include "mhost/purchasevars.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "print/receipts.h"
#include "purchase/buy.h"
#include "purchase/sendverify.h"

using buytext::Text;

namespace {

const TerminalConfig &cfg() { return *_TermConfig; }
int protocol() { return cfg().PcPosProtocol; }
bool lan() { return cfg().PcPosMedium == 1; }
// The model is held as two bytes, low byte first: 7 then 0 reads as 7, 0 then 1 as 256.
int scale() { return cfg().scaleModel[0] | cfg().scaleModel[1] << 8; }
bool tlv_register() { return protocol() == 1 || scale() == 7; }
int profile() { return cfg().switchProfile; }
// Protocols 2, 4 and 5 may name a buy type of their own.
bool register_buy_type() {
    const int p = protocol();
    // atoi gives 0 for an empty or non-numeric text, so protocol 4 with an empty purchaseType
    // counts as having no buy type. Protocols 1, 3 and 6 give false whatever purchaseType holds.
    return (p == 2 || p == 4 || p == 5) && atoi(purchaseType) > 0;
}

// An absent field and an empty one both come back as "", so a caller that must tell them apart
// asks HasField as well. The copy goes by length, so zero bytes inside the data survive, and it
// stays valid after free_both.
std::string field(const IsoMessage &m, int n) {
    if (!HasField(&m, n) || !m.fields[n]) return "";
    return std::string(reinterpret_cast<const char *>(m.fields[n]->data), static_cast<size_t>(m.fields[n]->len));
}
void set(IsoMessage *m, int n, const std::string &v) { SetField(m, n, v.data(), static_cast<int>(v.size())); }
// The fixed-width globals may fill their whole width without an ending zero, so the length is
// bounded before the copy.
std::string text(const char *p, size_t width) { return std::string(p, strnlen(p, width)); }

const Text kTxnError{"TXN Received Error", "خطا در تراکنش"};
const Text kStorageError{SETTLE_STORAGE_EN, SETTLE_STORAGE_FA};

// The register's request as hex text: the tree written back flat (the scale's message for the
// Dibal scale).
std::string request_hex() {
    int len = 0;
    // This pair takes the 90 bytes already in Rs232_Buff as they stand. Otherwise getTLV
    // overwrites that buffer with the flattened tree, and with no tree the request is empty.
    if (protocol() == 6 && scale() == 8)
        len = 90;
    else if (_tlv_buff)
        len = getTLV(_tlv_buff, Rs232_Buff);
    // A negative length counts as an empty request, and the upper limit leaves one byte of
    // Rs232_Buff for the ending zero.
    if (len < 0) len = 0;
    if (len >= static_cast<int>(sizeof Rs232_Buff)) len = static_cast<int>(sizeof Rs232_Buff) - 1;
    Rs232_Buff[len] = 0;
    // Two characters for each byte: the scale's 90 bytes become 180. The string gets its full size
    // first because Byte2Str writes straight into it.
    std::string hex(static_cast<size_t>(2 * len), '\0');
    Byte2Str(Rs232_Buff, hex.data(), len);
    return hex;
}

// Fills the 0200 request from the globals left by the card, PIN and register steps. BuyTypeID
// steers fields 3, 24, 48 and 63, so the order in which it is read and cleared below matters.
void build_request(IsoMessage *req) {
    const int p = protocol(), token = NFC_Tag.kind;
    // The first match wins. Protocols 4 and 5 come before the scale test, and the scale test
    // before protocols 2 and 3: protocol 2 with scale 7 gives 1, not 2. Protocol 6 with a scale
    // other than 7 or 8 stays 0.
    int source = 0;
    if (p == 4)
        source = 3;
    else if (p == 5)
        source = 4;
    else if (p == 1 || scale() == 7 || scale() == 8)
        source = 1;
    else if (p == 2 || p == 3)
        source = 2;
    // The last argument leaves protocol 2 out, although register_buy_type accepts it.
    SetTxnTypeStruct(source, token == 1 ? 2 : token == 2 ? 3 : 0, _IsPinPadPinEntry == 1 ? 2 : 1,
                     (p == 4 || p == 5) && atoi(purchaseType) > 0 ? 1 : 0);
    // The answer is wiped here, not freed. Each outcome function therefore has to end in
    // free_both, or the field memory of the last run would lose its only pointers.
    memset(&msg1, 0, sizeof msg1);
    CreateMessage("0200", req);
    // With tag kind 1 no field 2 is sent; approval then takes the card number from the answer.
    if ((token == 0 || token == 2) && PANlen[0]) set(req, 2, text(PANlen, sizeof PANlen));
    // A set Flag_Sabtsrv outranks BuyTypeID. Type -6 keeps "000000" here and differs from a plain
    // purchase only through fields 24 and 63.
    if (Flag_Sabtsrv > 0)
        set(req, 3, "600000");
    else if (BuyTypeID == -2 || BuyTypeID == -5 || BuyTypeID == -7)
        set(req, 3, "800000");
    else
        set(req, 3, "000000");
    set(req, 4, text(_CurrentValue.amount, sizeof _CurrentValue.amount));
    SetTxnTypeField(req, &vq_TransactionType);
    if (BuyTypeID == -5) set(req, 24, "001");
    if (BuyTypeID == -6 || BuyTypeID == -7) set(req, 24, "002");
    // Exactly one of the two fields is sent: 36 with the tag's token for kind 1, 35 with Track2
    // for every other kind.
    if (token != 1)
        set(req, 35, text(Track2, sizeof Track2));
    else
        set(req, 36, text(NFC_Tag.token, sizeof NFC_Tag.token));
    if (SSP1126ReferenceData[0]) set(req, 47, "@SSPRF=" + text(SSP1126ReferenceData, sizeof SSP1126ReferenceData));
    // Field 48 has three forms, tried in this order. Flag 3 with the request bytes 12 34 (hex)
    // gives "Service=3@tlv=1234"; buy type 7 with parameter 55 gives "BT=7;BP=55"; otherwise the
    // bare hex text goes out.
    if (Flag_Sabtsrv > 0) {
        set(req, 48, "Service=" + std::to_string(Flag_Sabtsrv) + "@tlv=" + request_hex());
    } else if (register_buy_type()) {
        // The typed parameter goes after "BP=", as in the cashier's own purchase.
        set(req, 48, "BT=" + text(purchaseType, sizeof purchaseType) + ";BP=" + text(tmpParamV, sizeof tmpParamV));
        // Cleared before field 63 is decided, so the id data of types -2, -5, -6 and -7 stays out
        // of a purchase typed by the register, and approval does not move or clear that data
        // either.
        BuyTypeID = 0;
    } else {
        set(req, 48, request_hex());
    }
    req->keepField48 = 1;
    // The PIN block is eight raw bytes that may include zeros, so its length is given outright and
    // not measured as text.
    SetField(req, 52, _CurrentValue.pinBlock, 8);
    if (BuyTypeID == -2) set(req, 63, text(SSPPurchaseID, 30));
    if (BuyTypeID == -5 || BuyTypeID == -6 || BuyTypeID == -7) set(req, 63, text(SSPPurchaseMID, sizeof SSPPurchaseMID));
    if (profile() != 2) {
        // The call is told no buffer size, so its output has to fit 256 bytes. A failure or a zero
        // length just leaves field 121 out, and the purchase goes on.
        unsigned char tlv[256];
        int32_t len = 0;
        if (TLV_GetTerminalGeneralInfoTlvBuffer(tlv, &len) && len > 0) {
            std::string hex(static_cast<size_t>(2 * len), '\0');
            bcd2str2(tlv, hex.data(), len);
            set(req, 121, hex);
        }
    }
    // Comes after field 48, because request_hex reads _tlv_buff.
    FreeTlvMem();
}

void free_both(IsoMessage *req) {
    // The answer is the global msg1, so both messages go together. Nothing may read a field of
    // either one afterwards; strings taken earlier through field() stay good.
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
}

// The record of a purchase that did not happen, from the request, with the register's buy-type
// marker.
void request_record(IsoMessage *req, TransactionRecord *rec, bool had_buy_type) {
    // Reads the request's fields, so it has to run before free_both. BuyTypeID is reset only when
    // the register named the type.
    memset(rec, 0, sizeof *rec);
    ISO_CreateTransReqInf(req, rec);
    if (had_buy_type) {
        rec->f.receiptVariant = 11;
        BuyTypeID = 0;
    }
}

void error_page(MessagePage *page, const std::string &line) {
    memset(page, 0, sizeof *page);
    snprintf(page->title, sizeof page->title, "%s", buytext::kError.str().c_str());
    snprintf(page->lines[0], sizeof page->lines[0], "%s", line.c_str());
}

void bad_purchase(TransactionRecord *rec) { Rep_Print_BadPurchase(nullptr, buytext::pick("Purchase", "خريد").c_str(), nullptr, nullptr, rec); }

// The engine's failures before an answer could be used.
int no_answer(int r, const TrnMngOptions &opt, IsoMessage *req, bool had_buy_type) {
    // Static storage keeps the last run's contents, so request_record and error_page refill both
    // before they are used.
    static TransactionRecord rec;
    static MessagePage page;
    if (r == TRN_NO_ANSWER || r == TRN_UNPACK || r == TRN_MISMATCH) {
        request_record(req, &rec, had_buy_type);
        error_page(&page, kTxnError.str());
        // On a mismatch the register is told "97" before the line is dropped. In the other two
        // cases the disconnect, the notices and the failure receipt come first and the register is
        // told last.
        if (r == TRN_MISMATCH) {
            fnSendFailorResultToPC("97", nullptr, &rec, &page);
            COMMS_Disconnect();
            NotifyPinPad(1);
            NotificationAction(3);
        } else {
            msg1.headerLength = 0;
            COMMS_Disconnect();
            NotificationAction(3);
            NotifyPinPad(1);
            // opt was zeroed by the caller before the engine got it, so a failure that sets no
            // kind ends as "06".
            const char *code = opt.failureKind == -1 ? "68" : opt.failureKind == -2 ? "98" : "06";
            bad_purchase(&rec);
            fnSendFailorResultToPC(code, nullptr, &rec, &page);
            free_both(req);
            is_block_RS232 = 1;
            FN_Show_App_Idle();
            return r;
        }
        bad_purchase(&rec);
        FN_Show_App_Idle();
        free_both(req);
        is_block_RS232 = 1;
        return r;
    }
    // No exchange took place: the register hears "12".
    const Text send{"Send To PC", " ارسال به صندوق"};
    buytext::box(&send, nullptr, nullptr, buytext::kMessage, 2);
    const int p = protocol();
    const std::string batch = text(cfg().batchNumber, sizeof cfg().batchNumber);
    // Protocol 4 answers this way only while SSP1126Operation is 255. Protocol 2 has two senders,
    // picked by the medium: the LAN one when PcPosMedium is 1.
    if (p == 5 || (p == 4 && SSP1126Operation == 255))
        SSP1126_ResultReceivedWithRespCode(0, &msg1, "12", nullptr, "0", nullptr, 1);
    else if (p == 2 && !lan())
        fn_Send_Auth_Response("12", "", batch.c_str(), "      ", "");
    else if (p == 2)
        VqLAN_Send_Auth_Response("12", "", batch.c_str(), "      ", "");
    else if (p == 3)
        fn_Send_Auth_Response_Gralvenor("12", "", batch.c_str(), "      ");
    else if (tlv_register()) {
        // The reply is built in the same buffer that held the register's request, so the old bytes
        // are cleared first. BuildRspTlv returns the length that is sent.
        memset(Rs232_Buff, 0, sizeof Rs232_Buff);
        const int len = BuildRspTlv(nullptr, 150, Rs232_Buff);
        VqPortSends(Rs232_Buff, static_cast<uint16_t>(len));
    }
    COMMS_Disconnect();
    NotificationAction(3);
    NotifyPinPad(1);
    // -3: the reversal could not be stored, nothing was sent.
    buytext::box(r == TRN_NO_REVERSAL ? &kStorageError : &kTxnError, nullptr, nullptr, buytext::kError, 1);
    free_both(req);
    is_block_RS232 = 1;
    return r;
}

// The host answered and refused. For the caller this is a finished run, so it returns 0 as an
// approval does; undone returns -1 and no_answer the engine's code.
int decline(IsoMessage *req, const char *message) {
    static TransactionRecord rec;
    static MessagePage page;
    const std::string f39 = field(msg1, 39);
    NotificationAction(3);
    NotifyPinPadWithMessage(1, f39.c_str());
    COMMS_Disconnect();
    // Builds the number from the low four bits of the first two characters: "51" gives 5 * 10 + 1
    // = 51. Letters fold onto digits, so "A1" gives 11, and a text shorter than two characters
    // gives 0. The register and the pinpad still get the original text.
    const int code = f39.size() >= 2 ? 10 * (f39[0] & 0x0F) + (f39[1] & 0x0F) : 0;
    // A refused purchase leaves nothing to undo, so its stored reversal goes. It is found by the
    // request's own date, time and trace number (fields 13, 12, 11), which have to be read before
    // free_both.
    REV_Remove(field(*req, 13).c_str(), field(*req, 12).c_str(), field(*req, 11).c_str());
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(0, &msg1, &rec);
    // These three codes get the card-kept copies in place of the failure receipt, and the register
    // gets no message page.
    if (code == 34 || code == 43 || code == 63) {
        fnSendFailorResultToPC(f39.c_str(), nullptr, &rec, nullptr);
        buytext::card_kept_copies(message, nullptr, &rec, code);
    } else {
        error_page(&page, message);
        fnSendFailorResultToPC(f39.c_str(), nullptr, &rec, &page);
        // The four listed codes print only when failReceipt is 1; other codes print regardless.
        // Code 51 with failReceipt 0 prints nothing, while code 12 does.
        if (!(code == 51 || code == 55 || code == 61 || code == 75) || cfg().failReceipt == 1)
            Rep_PrintPurchaseErrorReport(nullptr, nullptr, nullptr, nullptr, &rec, 1, code, 1);
    }
    COMMS_Disconnect();
    free_both(req);
    memset(Rs232_Buff, 0, sizeof Rs232_Buff);
    VqPiccLight(1, 0);
    FN_Show_App_Idle();
    return 0;
}

// An approval that does not stand (the register refused it, or the reversal could not be
// removed): "12" to the register and the failure receipt.
// line: "TXN Received Error", or the storage message of an approval not kept.
int undone(IsoMessage *req, bool had_buy_type, const Text &line = kTxnError) {
    static TransactionRecord rec;
    static MessagePage page;
    error_page(&page, line.str());
    // The record comes from the request, not from the answer, since the approval no longer counts.
    // REV_Remove is not called here, unlike in decline: the reversal is what undoes the purchase
    // at the host.
    request_record(req, &rec, had_buy_type);
    fnSendFailorResultToPC("12", nullptr, &rec, &page);
    NotificationAction(3);
    NotifyPinPad(1);
    bad_purchase(&rec);
    free_both(req);
    is_block_RS232 = 1;
    VQPP_Idle();
    FN_Show_App_Idle();
    return -1;
}

int approval(IsoMessage *req, bool had_buy_type) {
    static TransactionRecord rec;
    const int p = protocol();
    // The request carried a token and no card number for this kind, so the record and receipts
    // depend on the number the host sends back.
    if (NFC_Tag.kind == 1 && HasField(&msg1, 2)) snprintf(PANlen, sizeof PANlen, "%s", field(msg1, 2).c_str());
    char a41[13] = {0}, a43[13] = {0}, a44[13] = {0};
    const std::string f54 = field(msg1, 54);
    const bool has54 = !f54.empty();
    // The three texts hold up to 12 characters each. One that CreditBalance leaves empty is later
    // passed as null to the customer receipt.
    if (has54) CreditBalance(f54.c_str(), a41, a43, a44);
    if (BuyTypeID == -2) {
        // The id moves to its public copy and the original is cleared, so the next purchase cannot
        // send it again in field 63.
        snprintf(PublicPurchaseID, sizeof PublicPurchaseID, "%s", text(SSPPurchaseID, 30).c_str());
        memset(SSPPurchaseID, 0, sizeof SSPPurchaseID);
    } else if (BuyTypeID == -5 || BuyTypeID == -7) {
        memset(PublicPurchaseMID, 0, sizeof PublicPurchaseMID);
        // Copies bytes 20 to 96 of each 97-byte record, for at most 20 records; the first 20 bytes
        // of each copy stay zero.
        for (int i = 0; i < PurchaseMIDCount && i < 20; ++i)
            memcpy(PublicPurchaseMID[i] + 20, purchaseMIdInfo[i] + 20, 77);
        memset(SSPPurchaseMID, 0, sizeof SSPPurchaseMID);
    }
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(0, &msg1, &rec);
    rec.f.purchaseFlow[0] = 1;
    rec.f.purchaseFlow[1] = rec.f.purchaseFlow[2] = rec.f.purchaseFlow[3] = 0;
    rec.f.receiptVariant = 11;
    if (had_buy_type) {
        // The first entry with the same code gives the subtitle, cut to 17 characters. Without a
        // match the subtitle stays as ISO_CreateTransInf left it.
        for (int i = 0; i < 30; ++i)
            if (strncmp(BuyTypes[i].code, purchaseType, sizeof BuyTypes[i].code) == 0 && BuyTypes[i].code[0]) {
                snprintf(rec.f.subtitle, sizeof rec.f.subtitle, "%s", text(BuyTypes[i].title, 17).c_str());
                break;
            }
    }
    const std::string f55 = field(msg1, 55);
    const bool has55 = HasField(&msg1, 55);

    ReceiptPrintConfig conf;
    getDefaultConfigForPrintTrnReceiptConfig(&conf);
    bool host_conf = false;
    const std::string f121 = field(msg1, 121);
    // At least two characters are needed, because substr(2) throws on a shorter text. Exactly two
    // leave n at 0, which keeps the defaults.
    if (profile() != 2 && f121.size() > 1) {
        const std::string hex = f121.substr(2);
        std::string bytes(hex.size() / 2 + 1, '\0');
        // Works on whole pairs only: after the two leading characters, 8 digits give 4 bytes, and
        // 9 also give 4 with the last digit ignored. If the parse then fails, the defaults are set
        // again, since conf had been handed over for writing.
        const int n = static_cast<int>(hex.size() / 2);
        str2bcd(hex.c_str(), reinterpret_cast<unsigned char *>(bytes.data()), n * 2, ISO_ALIGN_LEFT, 0);
        if (n > 0 && TLV_GetPrintTrnReceiptConfig(reinterpret_cast<const unsigned char *>(bytes.data()), n, &conf))
            host_conf = true;
        else
            getDefaultConfigForPrintTrnReceiptConfig(&conf);
    }

    // With the result handshake the register must confirm the approval before it counts.
    const bool handshake = (cfg().sspHandshake[0] | cfg().sspHandshake[1] << 8) == 1 && p == 4;
    int confirmed = 0;
    if (handshake) {
        // The register is asked before anything is settled. Result 5 is its refusal and ends in
        // undone; any other nonzero result lets the purchase stand, but the customer receipt gets
        // a note.
        confirmed = fnSendSuccessResultToPC(&rec);
        if (confirmed == 5) return undone(req, had_buy_type);
    }
    // The settlement (mhost/settle.h): the advice, the journal record (the commit point), the
    // removal of the reversal, then the receipts and the advices sent; not kept, the reversal
    // undoes the purchase.
    unsigned char info[56];
    // Bytes 0 to 3 carry the print settings, byte 4 tells whether the customer copy was chosen and
    // byte 5 the same for the merchant copy. Profile 2 uses a null receipt, which skips every
    // field 121 update below.
    memset(info, 0, sizeof info);
    memcpy(info, &conf, 4);
    unsigned char *receipt = profile() != 2 ? info : nullptr;
    SettleInput settle = SaleSettlement(req, &rec, receipt);
    // The lambda captures locals by reference, so it may only run while this function is active,
    // inside Settle_Approval.
    settle.print = [&] {
    int told = confirmed;
    // Without the handshake the register first hears of success here, once the purchase is kept.
    // One that is not kept gets only the "12" from undone.
    if (!handshake) told = fnSendSuccessResultToPC(&rec);
    (void)told;
    UnRegisterEvent(EVT_SSP1126);
    inOrderToWhenIWantTocancel = 0;
    NotificationAction(2);
    NotifyPinPad(0);

    // The customer copy.
    int printed = 0;
    if (buyflow::receipt_copy(conf.customerDirect, conf.customerScreen, true, false, &rec)) {
        rec.f.purchaseFlow[0] = 1;
        if (receipt) {
            // The flag is set and field 121 updated before printing starts; the branch without a
            // copy records 0 in the same way.
            info[4] = 1;
            trnMng_UpdateVerify_Field121(req, &msg1, receipt);
        }
        std::string note;
        if (handshake && confirmed != 0 && confirmed != 5)
            note = buytext::pick("*No Confirmation.Refer to Admin*", "*تاييددريافت نشد.به صندوق مراجعه کنيد*");
        // The result also decides about the merchant copy: anything but 0 skips it. When the
        // customer copy was not wanted, printed is still 0 and the merchant copy can follow.
        printed = Rep_PrintPurchaseReport(buytext::pick("Customer Receipt", "رسيد مشتري").c_str(),
                                          note.empty() ? nullptr : note.c_str(), has55 ? f55.c_str() : nullptr, nullptr,
                                          &rec, 0, has54 && a41[0] ? a41 : nullptr, has54 && a43[0] ? a43 : nullptr,
                                          has54 && a44[0] ? a44 : nullptr);
    } else if (receipt) {
        info[4] = 0;
        trnMng_UpdateVerify_Field121(req, &msg1, receipt);
    }
    // The merchant copy.
    if (printed == 0 && (host_conf || cfg().merchantReceipt == 1)) {
        const bool has56 = HasField(&msg1, 56);
        const std::string f56 = field(msg1, 56), stars(24, '*');
        // This point is reached when the host sent usable print settings or the terminal's own
        // setting asks for the copy; receipt_copy then has the final say.
        if (buyflow::receipt_copy(conf.merchantDirect, conf.merchantScreen, false, true, &rec)) {
            info[5] = 1;
            if (receipt) trnMng_UpdateVerify_Field121(req, &msg1, receipt);
            rec.f.purchaseFlow[0] = 1;
            Rep_PrintPurchaseReport(buytext::pick("Merchant Receipt", "رسيد پذيرنده").c_str(), nullptr,
                                    has56 ? f56.c_str() : nullptr, has56 ? stars.c_str() : nullptr, &rec, 1, nullptr,
                                    nullptr, nullptr);
        } else {
            info[5] = 0;
            if (receipt) trnMng_UpdateVerify_Field121(req, &msg1, receipt);
        }
    }
    };
    // The messages have to live until this call returns, as the settlement and the print step read
    // both. On failure undone frees them, so control must leave at once.
    if (const int settled = Settle_Approval(settle); settled != SETTLE_KEPT)
        return undone(req, had_buy_type, settled == SETTLE_STORAGE ? kStorageError : kTxnError);
    free_both(req);
    VqPiccLight(1, 0);
    is_block_RS232 = 1;
    FN_Show_App_Idle();
    return 0;
}

}  // namespace

// Runs one purchase from the globals: build the request, exchange it, then hand over to exactly
// one outcome. no_answer takes engine failures, decline a refusal by the host, and approval
// everything else. Each of them tells the register and frees both messages.
int fnPtPBuy_GenerateISOMsg(void) {
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
    // Taken once, before the exchange, and passed along, so all outcomes work from the same
    // answer.
    const bool had_buy_type = register_buy_type();
    static IsoMessage req;
    memset(&req, 0, sizeof req);
    build_request(&req);
    TrnMngOptions opt;
    memset(&opt, 0, sizeof opt);
    const int r = trnMng_doTransaction(&req, &msg1, &opt);
    if (r != 0) return no_answer(r, opt, &req, had_buy_type);
    char message[64] = {0};
    const std::string f39 = field(msg1, 39);
    if (Txn_TransResponse(f39.c_str(), message) != 0) return decline(&req, message);
    return approval(&req, had_buy_type);
}
