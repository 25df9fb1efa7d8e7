// The purchase request and its result (see purchase/buy.h).
#include "purchase/buy.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "buytext.h"
#include "core/filemng.h"
#include "core/records.h"
#include "core/smallsvc.h"
#include "core/termconfig.h"
#include "ecr/flattlv.h"
#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/trnrecord.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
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
#include "payment/walk.h"
#include "mstandin/payment.h"
#include "mpinpad/link.h"
#include "mdevice/vqprinter.h"
#include "mcore/appstate.h"
#include "mhost/purchasevars.h"
#include "purchase/wage.h"
#include "mui/cardtrack.h"
#include "mui/idle.h"
#include "print/receipts.h"
#include "purchase/sendverify.h"

using buytext::Text;

namespace {

// Sends the purchase to the host and carries the answer through to receipts and the idle screen.
// fnBuy_GenerateISOMsg builds the request from _CurrentValue, Track2, NFC_Tag and BuyTypeID, and
// the answer arrives in the shared msg1. From there control goes to no_answer, decline or
// approval, which also release the messages and the line. approval hands its printing and failure
// steps to Settle_Approval as callbacks, so those run inside the settlement and not in the order
// they are written.
const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }
// The value 2 switches off the use of field 121: no terminal data in the request, no host receipt
// configuration and no receipt result.
int profile() { return cfg()[709]; }
// Guards the indexing of BuyTypes; the negative values of BuyTypeID select other flows and must
// never be used as an index.
bool buy_type() { return BuyTypeID >= 0 && BuyTypeID <= 29; }
bool with_id() { return BuyTypeID == -2 || BuyTypeID == -5 || BuyTypeID == -7; }

std::string field(const IsoMessage &m, int n) {
    // An absent field and an empty one both give "". Where the difference matters, the caller asks
    // HasField as well.
    if (!HasField(&m, n) || !m.fields[n]) return "";
    return std::string(reinterpret_cast<const char *>(m.fields[n]->data), static_cast<size_t>(m.fields[n]->len));
}
void set(IsoMessage *m, int n, const std::string &v) { SetField(m, n, v.data(), static_cast<int>(v.size())); }
// Reads a fixed-width array that may be full and so have no terminating zero.
std::string text(const char *p, size_t width) { return std::string(p, strnlen(p, width)); }

const Text kTxnError{"TXN Received Error", "خطا در دريافت اطلاعات"};
const Text kStorageError{SETTLE_STORAGE_EN, SETTLE_STORAGE_FA};

void error_box(const Text &line2) { buytext::box(nullptr, &line2, nullptr, buytext::kError, 1); }

// The titles of the purchase id and the buy type's category and title on a record.
void mark_record(TransactionRecord *rec) {
    // Titles are written only when set, so an empty one leaves the record as it was. Call this
    // after the record is built, because building starts with clearing it.
    if (strPurchaseIDTitleFa[0]) snprintf(rec->f.purchaseIdTitleFa, sizeof rec->f.purchaseIdTitleFa, "%s", strPurchaseIDTitleFa);
    if (strPurchaseIDTitleEn[0]) snprintf(rec->f.purchaseIdTitleEn, sizeof rec->f.purchaseIdTitleEn, "%s", strPurchaseIDTitleEn);
    if (buy_type()) rec->f.receiptVariant = 11;
}

// The receipt that tells the cardholder a deduction will be returned, from the request.
void bad_purchase_receipt(IsoMessage *req, TransactionRecord *rec) {
    memset(rec, 0, sizeof *rec);
    // Uses what was sent, since there may be no usable answer in msg1.
    ISO_CreateTransReqInf(req, rec);
    mark_record(rec);
    std::string title = with_id() ? buytext::pick("Purchase With ID", "خريد شناسه دار") : buytext::pick("Purchase", "خريد");
    Rep_Print_BadPurchase(nullptr, title.c_str(), nullptr, nullptr, rec);
}

// Nothing may read fields of either message after this, so receipts and reversal keys have to be
// taken first.
void free_both(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
}

void build_request(IsoMessage *req) {
    const int token = NFC_Tag.kind;
    SetTxnTypeStruct(0, token == 1 ? 2 : token == 2 ? 3 : 0, _IsPinPadPinEntry == 1 ? 2 : 1, buy_type() ? 1 : 0);
    // Keeps an earlier answer from being read if this exchange fails. It only zeroes and does not
    // release, so the previous purchase must already have freed its fields.
    memset(&msg1, 0, sizeof msg1);
    CreateMessage("0200", req);
    // Kind 1 has no PAN to send; its token goes out in field 36 instead.
    if ((token == 0 || token == 2) && PANlen[0]) set(req, 2, text(PANlen, sizeof PANlen));
    set(req, 3, with_id() ? "800000" : "000000");
    set(req, 4, text(_CurrentValue.amount, sizeof _CurrentValue.amount));
    SetTxnTypeField(req, &vq_TransactionType);
    // Only -5, -6 and -7 carry field 24; for the others it is left out.
    if (BuyTypeID == -5) set(req, 24, "001");
    if (BuyTypeID == -6 || BuyTypeID == -7) set(req, 24, "002");
    if (buy_type()) set(req, 32, text(reinterpret_cast<const char *>(cfg() + 695), 12));
    // Field 33 stays in the object for the flows that read it; the packer leaves it out.
    if (token == 1)
        set(req, 33, text(NFC_Tag.first, 6));
    else
        set(req, 33, text(Track2, 6));
    if (token != 1)
        set(req, 35, text(Track2, sizeof Track2));
    else
        set(req, 36, text(NFC_Tag.token, sizeof NFC_Tag.token));
    if (buy_type()) {
        const BuyTypeRecord &bt = BuyTypes[BuyTypeID];
        // For example, code "12" and parameter "777" give "BT=12;BP=777".
        std::string f48 = "BT=" + text(bt.code, sizeof bt.code) + ";BP=" +
                          text(_CurrentValue.paramValue, sizeof _CurrentValue.paramValue);
        set(req, 48, f48);
    }
    req->keepField48 = 1;
    // Binary data with a fixed length: going through text() would cut it at the first zero byte.
    SetField(req, 52, _CurrentValue.pinBlock, 8);
    // The id starts 20 characters into the selected record. BuyTypeID -2 sends at most 30
    // characters of it, -5 and -7 at most 77.
    if (BuyTypeID == -2) set(req, 63, text(gs_stSelectedPurchaseId + 20, 30));
    if (BuyTypeID == -5 || BuyTypeID == -7) set(req, 63, text(gs_stSelectedPurchaseId + 20, 77));
    if (profile() != 2) buyflow::set_terminal_info(req);
}

// Shows the page of one copy: 0 Enter, 1 Cancel, -2 time-out.
int page(TransactionRecord *rec, bool customer, const Text &prompt) {
    std::string p = prompt.str();
    if (BuyTypeID == -12) return displayTrnResult_ChargeManCard(rec, customer ? 1 : 0, p.c_str(), 20);
    return displayTrnResult(rec, customer ? 1 : 0, p.c_str(), 20);
}

const Text kInPrinting{"In printing", "در حال چاپ"};
const Text kSuccessful{"Successful", "عمليات موفق"};
const Text kPressEnter{"Press Enter for Print", "چاپ رسيد با کليد تائيد"};
const Text kPrintReceipt{"Print Receipt?", "رسيد چاپ شود؟"};
const Text kNotPrint{"Not Print Receipt", "بدون چاپ رسيد"};

// Whether to print one copy by its pair of the receipt configuration, with the screens it asks.
bool decide(uint8_t direct, uint8_t screen, bool customer, bool customer_printed, TransactionRecord *rec) {
    const Text footer = customer ? Text{"Customer Receipt", "رسيد مشتري"} : Text{"Merchant Receipt", "رسيد پذيرنده"};
    auto printing = [] { buytext::box(nullptr, &kInPrinting, nullptr, buytext::kMessage, 2); };
    if (direct == 1 && screen == 0) {
        // For BuyTypeID -12 the customer copy needs Enter even in the direct mode.
        if (customer && BuyTypeID == -12) {
            if (page(rec, true, kPressEnter) != 0) return false;
            printing();
            return true;
        }
        // The second slip would come out behind the first, so the customer copy is to be taken
        // before the merchant copy starts.
        if (!customer && customer_printed) {
            MessagePage p;
            memset(&p, 0, sizeof p);
            snprintf(p.title, sizeof p.title, "%s", buytext::kMessage.str().c_str());
            snprintf(p.lines[0], sizeof p.lines[0], "%s", buytext::pick("Please take receipt", "لطفا رسيد را برداريد").c_str());
            MSG_DisplayMessage(&p, 0, 10);
        }
        buytext::box(nullptr, &kSuccessful, &footer, buytext::kMessage, 2);
        return true;
    }
    if (direct == 0 && screen == 1) {
        if (page(rec, customer, kPressEnter) != 0) return false;
        printing();
        return true;
    }
    if (direct == 1 && screen == 1) {
        int r = page(rec, customer, kPrintReceipt);
        // A time-out (-2) still prints, as only Cancel refuses. The customer copy for -12 is
        // stricter and needs Enter.
        if (r == 1 || (customer && BuyTypeID == -12 && r != 0)) return false;
        printing();
        return true;
    }
    if (direct == 0 && screen == 0) {
        page(rec, customer, kNotPrint);
        return false;
    }
    if (direct == 0 && screen == 2) return false;
    return true;
}

int no_answer(int r, IsoMessage *req) {
    // The range is tested before the table is indexed. Service type 11 ends here, without an error
    // box or a receipt.
    if (_PaymentServiceID >= 0 && _PaymentServiceID < PaymentServiceCount &&
        _PaymentService[_PaymentServiceID].serviceType == 11) {
        fn_DecisionFuelRemain(2);
        COMMS_Disconnect();
        free_both(req);
        CardData_Wipe();
        FN_Show_App_Idle();
        return r;
    }
    COMMS_Disconnect();
    NotificationAction(3);
    NotifyPinPad(1);
    VqPiccLight(1, 0);
    if (r == TRN_NO_REVERSAL)
        error_box(kStorageError);  // the reversal could not be stored: nothing was sent
    else if (r != TRN_NO_LINK)
        error_box(kTxnError);
    // In these cases the request may have reached the host and the account may have been debited,
    // so the cardholder gets a slip. It is built from req and so has to come before free_both.
    if (r == TRN_NO_ANSWER || r == TRN_UNPACK || r == TRN_MISMATCH) {
        static TransactionRecord rec;
        bad_purchase_receipt(req, &rec);
    }
    free_both(req);
    CardData_Wipe();
    FN_Show_App_Idle();
    return r;
}

int decline(IsoMessage *req, const char *message) {
    static TransactionRecord rec;
    COMMS_Disconnect();
    // The host has refused, so there is nothing to undo; a reversal left in store could still be
    // sent. It is found by fields 13, 12 and 11 of the request.
    REV_Remove(field(*req, 13).c_str(), field(*req, 12).c_str(), field(*req, 11).c_str());
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(0, &msg1, &rec);
    mark_record(&rec);
    const std::string f39 = field(msg1, 39);
    // Only the first two characters count: "51" gives 51, and an empty field 39 gives 0.
    const int code = atoi(f39.substr(0, 2).c_str());
    NotifyPinPadWithMessage(1, f39.c_str());
    NotificationAction(3);
    if (code == 34 || code == 43 || code == 63) {
        buytext::card_kept_copies(nullptr, message, &rec, code);
    } else {
        // Codes 51, 55, 61 and 75 print a slip only if configuration byte 769 is 1; other codes
        // print one regardless. With 51 and the byte at 0, the cardholder just sees the message.
        if (!(code == 51 || code == 55 || code == 61 || code == 75) || cfg()[769] == 1)
            Rep_PrintPurchaseErrorReport(nullptr, nullptr, nullptr, nullptr, &rec, 1, code, 1);
        const std::string title = buytext::kError.str();
        MSG_Generator(nullptr, message, nullptr, title.c_str(), nullptr, 1);
    }
    COMMS_Disconnect();
    free_both(req);
    CardData_Wipe();
    VqPiccLight(1, 0);
    VQPP_Idle();
    FN_Show_App_Idle();
    return 0;
}

int approval(IsoMessage *req) {
    static TransactionRecord rec;
    const int token = NFC_Tag.kind;
    // PANlen was emptied for kind 1 before the request, so the PAN is taken from the answer if the
    // host sent one.
    if (token == 1 && HasField(&msg1, 2))
        snprintf(PANlen, sizeof PANlen, "%s", field(msg1, 2).c_str());
    if (BuyTypeID == -2)
        snprintf(PublicPurchaseID, sizeof PublicPurchaseID, "%s",
                 text(gs_stSelectedPurchaseId + 20, 30).c_str());
    memset(&rec, 0, sizeof rec);
    ISO_CreateTransInf(0, &msg1, &rec);
    rec.f.purchaseFlow[0] = 1;
    rec.f.purchaseFlow[1] = rec.f.purchaseFlow[2] = rec.f.purchaseFlow[3] = 0;
    mark_record(&rec);
    // Set after mark_record, whose variant 11 applies only to BuyTypeID 0 to 29.
    if (BuyTypeID == -12) rec.f.receiptVariant = 15;
    if (buy_type())
        snprintf(rec.f.subtitle, sizeof rec.f.subtitle, "%s",
                 text(BuyTypes[BuyTypeID].title, 17).c_str());
    const uint16_t currency = static_cast<uint16_t>(cfg()[608] | cfg()[609] << 8);
    if (currency != 364) {
        // In another currency the record shows the amount that was entered, not the one taken from
        // the answer.
        snprintf(rec.f.amount, sizeof rec.f.amount, "%s",
                 text(_CurrentValue.amount, sizeof _CurrentValue.amount).c_str());
        fnBuy_GenerateCurrMessage(rec.f.printText);
    }

    // The receipt configuration: the defaults, or the host's from field 121.
    ReceiptPrintConfig conf;
    // conf is usable either way; the return value only tells whether the host supplied it.
    const bool host_conf = buyflow::receipt_config(&conf);

    // The settlement: the advice (when advices go), the journal record (the commit point), the
    // removal of the reversal, the receipts, the advices sent. Not kept, the stored reversal
    // undoes the purchase.
    unsigned char result[56];
    memset(result, 0, sizeof result);
    // Bytes 0 to 3 hold the configuration in force, byte 4 tells whether the customer copy was
    // chosen and byte 5 whether the merchant copy was.
    memcpy(result, &conf, 4);
    // Null means that no receipt result is reported, and each update below tests for it.
    unsigned char *receipt = profile() != 2 ? result : nullptr;
    bool receipt_failed = false;
    SettleInput settle = SaleSettlement(req, &rec, receipt);
    // The wallet credit that follows a wallet purchase sends the card's PAN: that flow's end wipes.
    if (BuyTypeID != -10) settle.wipeCard = CardData_Wipe;
    settle.notDone = [req](int why) {
        // The stored reversal undoes the purchase: it counts as not done.
        NotifyPinPad(1);
        NotificationAction(3);
        static TransactionRecord bad;
        // Goes into a record of its own, so rec, which the settlement holds, is not overwritten.
        bad_purchase_receipt(req, &bad);
        error_box(why == SETTLE_STORAGE ? kStorageError : kTxnError);
    };
    // Captures the locals of approval by reference, so it must run before approval returns and
    // must not be kept for later.
    settle.print = [&] {
        NotificationAction(2);
        NotifyPinPad(0);

        char a41[13] = {0}, a43[13] = {0}, a44[13] = {0};
        const std::string f54 = field(msg1, 54);
        const bool has54 = !f54.empty();
        if (has54) CreditBalance(f54.c_str(), a41, a43, a44);
        const std::string f55 = field(msg1, 55);
        const bool has55 = HasField(&msg1, 55);

        // The customer copy.
        int printed_result = 0;
        bool customer_printed = false;
        if (decide(conf.customerDirect, conf.customerScreen, true, false, &rec)) {
            if (receipt) {
                // Reported before printing starts, so the 1 says that the copy was chosen, not
                // that paper came out.
                result[4] = 1;
                trnMng_UpdateVerify_Field121(req, &msg1, receipt);
            }
            printed_result = Rep_PrintPurchaseReport(
                buytext::pick("Customer Receipt", "رسيد مشتري").c_str(), nullptr,
                has55 ? f55.c_str() : nullptr, nullptr, &rec, 0, has54 ? a41 : nullptr,
                has54 ? a43 : nullptr, has54 ? a44 : nullptr);
            customer_printed = printed_result == 0;
        } else if (receipt) {
            result[4] = 0;
            trnMng_UpdateVerify_Field121(req, &msg1, receipt);
        }
        // Stays 0 when the copy was declined, so only a real printing failure gets here.
        if (printed_result != 0) {
            // The purchase is approved and journalled: the cashier must not charge the card again.
            // The receipt can be printed again from the journal.
            const Text l2{"Receipt not printed", "رسيد چاپ نشد"};
            buytext::box(&kSuccessful, &l2, nullptr, buytext::kMessage, 1);
            VqPiccLight(2, 0);
            // Carries the failure out of the callback, and the return skips the merchant copy.
            receipt_failed = true;
            return;
        }

        // The merchant copy.
        if (host_conf || cfg()[664] == 1) {
            // The extra amount is in field 56 for currency 364 and in field 55 for the others.
            const std::string amount = currency == 364 ? field(msg1, 56) : f55;
            const bool has_amount = HasField(&msg1, currency == 364 ? 56 : 55);
            const std::string stars(24, '*');
            if (decide(conf.merchantDirect, conf.merchantScreen, false, customer_printed, &rec)) {
                Rep_PrintPurchaseReport(buytext::pick("Merchant Receipt", "رسيد پذيرنده").c_str(),
                                        nullptr, has_amount ? amount.c_str() : nullptr,
                                        has_amount ? stars.c_str() : nullptr, &rec, 1, nullptr,
                                        nullptr, nullptr);
                result[5] = 1;
            } else {
                result[5] = 0;
            }
            if (receipt) trnMng_UpdateVerify_Field121(req, &msg1, receipt);
        }
        VqPiccLight(2, 0);
    };
    // The print callback sets receipt_failed during this call, so the flag has no meaning before
    // it.
    if (Settle_Approval(settle) != SETTLE_KEPT) {
        free_both(req);
        CardData_Wipe();  // the wallet purchase's too: no credit follows
        VQPP_Idle();
        FN_Show_App_Idle();
        return -1;
    }
    if (receipt_failed) {
        COMMS_Disconnect();
        free_both(req);
        CardData_Wipe();  // the wallet purchase's too: no credit follows
        VQPP_Idle();
        FN_Show_App_Idle();
        // Still 0: the purchase stands although its receipt is missing.
        return 0;
    }
    if (BuyTypeID == -10) {
        snprintf(chargeWalletPurchase_RRN, sizeof chargeWalletPurchase_RRN, "%s",
                 text(rec.f.rrn, 12).c_str());
        // The credit needs the card's data and rec, so the wipe and the release of the messages
        // come after it.
        CreditChargeWallet_GenerateISOMsg("860000", &rec);
        free_both(req);
        COMMS_Disconnect();
        CardData_Wipe();
        return 0;
    }
    // No wipe here: for these flows CardData_Wipe was given to the settlement as wipeCard.
    COMMS_Disconnect();
    free_both(req);
    VQPP_Idle();
    FN_Show_App_Idle();
    return 0;
}

}  // namespace

// Prints the first copy, waits for a key while the footer blinks, then prints the second. Only key
// 27 suppresses the second copy; if nobody presses anything, it is printed after the last turn.
void buytext::card_kept_copies(const char *line1, const char *line2, TransactionRecord *rec, int code) {
    Rep_PrintPurchaseErrorReport(nullptr, nullptr, nullptr, nullptr, rec, 1, code, 1);
    const Text footer{"Get Merchant Rcpt", "دريافت رسيد پذيرنده"};
    const std::string title = kError.str(), foot = footer.str();
    MSG_Generator(line1, line2, foot.c_str(), title.c_str(), nullptr, 2);
    // At most 11 turns. The footer is on at the start, goes off in turn 0 and comes back in turn
    // 1. Vqkbhit() returning 0 means a key is waiting and ends both loops.
    for (int i = 0; i < 11 && Vqkbhit() != 0; ++i) {
        VqTimerSet(0, 5);
        while (VqTimerCheck(0) && Vqkbhit() != 0) VqDelayMs(20);
        if (Vqkbhit() == 0) break;
        MSG_Generator(line1, line2, (i % 2 == 0) ? nullptr : foot.c_str(), title.c_str(), nullptr, 2);
    }
    // The key is read only if one is waiting, so this does not block.
    const bool skip = Vqkbhit() == 0 && Vqgetkey() == 27;
    if (!skip) Rep_PrintPurchaseErrorReport(nullptr, nullptr, nullptr, nullptr, rec, 0, code, 0);
}

void buyflow::set_terminal_info(IsoMessage *req) {
    unsigned char tlv[256];
    int32_t len = 0;
    if (TLV_GetTerminalGeneralInfoTlvBuffer(tlv, &len) && len > 0) {
        // Two hex characters for each byte, so 3 bytes make 6 characters. If there is no data,
        // field 121 is left out.
        std::string hex(static_cast<size_t>(2 * len), '\0');
        bcd2str2(tlv, hex.data(), len);
        set(req, 121, hex);
    }
}

bool buyflow::receipt_config(ReceiptPrintConfig *conf) {
    getDefaultConfigForPrintTrnReceiptConfig(conf);
    const std::string f121 = field(msg1, 121);
    // With at least two characters present, substr(2) below cannot go out of range; exactly two
    // give an empty string and so the defaults.
    if (profile() == 2 || f121.size() <= 1) return false;
    const std::string hex = f121.substr(2);
    std::string bytes(hex.size() / 2 + 1, '\0');
    // Whole bytes only: 9 hex characters give n = 4, and the last one is ignored.
    const int n = static_cast<int>(hex.size() / 2);
    str2bcd(hex.c_str(), reinterpret_cast<unsigned char *>(bytes.data()), n * 2, ISO_ALIGN_LEFT, 0);
    if (n > 0 && TLV_GetPrintTrnReceiptConfig(reinterpret_cast<const unsigned char *>(bytes.data()), n, conf)) return true;
    // The failed parse may already have changed part of conf, so the defaults are set again.
    getDefaultConfigForPrintTrnReceiptConfig(conf);
    return false;
}

bool buyflow::receipt_copy(uint8_t direct, uint8_t screen, bool customer, bool customer_printed, TransactionRecord *rec) {
    // Opens decide, which is local to this file, to the other purchase flows.
    return decide(direct, screen, customer, customer_printed, rec);
}

int fnBuy_GenerateISOMsg(void) {
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
    // Static and zeroed for each purchase, so two purchases cannot run at once.
    static IsoMessage req;
    memset(&req, 0, sizeof req);
    build_request(&req);
    const int r = trnMng_doTransaction(&req, &msg1, nullptr);
    int out;
    // Any non-zero result means there is no answer to evaluate, so field 39 is looked at only in
    // the other branch.
    if (r != 0) {
        out = no_answer(r, &req);
    } else {
        char message[64] = {0};
        const std::string f39 = field(msg1, 39);
        // Non-zero means refused, and the text for the screen is then in message.
        if (Txn_TransResponse(f39.c_str(), message) != 0)
            out = decline(&req, message);
        else
            out = approval(&req);
    }
    // The PIN block is not kept past the purchase.
    explicit_bzero(_CurrentValue.pinBlock, sizeof _CurrentValue.pinBlock);
    return out;
}
