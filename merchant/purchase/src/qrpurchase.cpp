// The QR purchase through the providers of F26.DAT: the provider and amount, the request to the QR
// payment host ("910000" shows the answer's QR and inquires, "900000" carries the scanned code
// and its answer is the payment), the records, the advice, the journal and the receipts.
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/le.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "ecr/protocol2.h"
#include "ecr/ssp1126.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/appstate.h"
#include "mcore/filemng.h"
#include "mcore/services.h"
#include "mcore/trnrecord.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtime.h"
#include "mdevice/vqwindow.h"
#include "mhost/advice.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/journal_log.h"
#include "mhost/purchasevars.h"
#include "mhost/reversal.h"
#include "mhost/settle.h"
#include "mhost/trninfo.h"
#include "mhost/trnmng.h"
#include "mstandin/ecr.h"
#include "mpinpad/notify.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "mui/screens.h"
#include "payment/bill.h"
#include "print/receipts.h"
#include "purchase/qrpay.h"
#include "purchase/sendverify.h"
#include "qrflow.h"

// Takes a purchase paid by QR code from the choice of provider to the receipt.
// qrPayment_GetPurchaseOption picks the provider; a nonzero mode goes straight to
// qrPayment_GenerateQr, while mode 0 first puts the amount in QrScanAmount and starts the barcode
// reading. qrPayment_GenerateQr settles the amount and a new ID, and generateQR_IsoMessage
// connects, sends, judges the answer and, for kinds 1 and 3, settles the payment. After that, mode
// 0 answers the register and ends in generateQR_VerifyIsoMessage, and other modes file a waiting
// record, show the QR and inquire. The answer stays in the shared msg1 between these steps, so
// nothing may overwrite it before the register has been answered.
char QrScanAmount[13];

namespace {

using namespace qrflow;


// The provider's name for the no-answer receipt: the record of this type when there are several.
std::string provider_name(int type) {
    const WalletRecord *w = providers();
    if (!w) return "";
    // The first record is the fallback: a single provider is taken without comparing its type, and
    // so is a type that matches none of several.
    const WalletRecord *pick = &w[0];
    if (provider_count() > 1)
        for (int i = 0; i < g_sGlVars.walletCount; ++i)
            if (provider_type(w[i]) == type) {
                pick = &w[i];
                break;
            }
    // The name fields have a fixed size and may be full with no terminator, so strnlen bounds the
    // copy.
    return buytext::english() ? std::string(pick->text2, strnlen(pick->text2, sizeof pick->text2))
                              : std::string(pick->text1, strnlen(pick->text1, sizeof pick->text1));
}

// The register's answer when no valid answer came.
void register_no_answer(const IsoMessage *answer) {
    // The helpers for the register are called on the failure paths whatever started the sale; this
    // test makes them do nothing for a sale the register did not start.
    if (!from_register()) return;
    // Protocol 2 has two carriers: the LAN sender needs medium 1 and is_block_RS232 at 0, and any
    // other combination uses the second sender with the same arguments.
    if (protocol() == 2 && medium() == 1 && is_block_RS232 == 0)
        VqLAN_Send_Auth_Response("98", nullptr, "", "", "");
    else if (protocol() == 2)
        fn_Send_Auth_Response("98", nullptr, "", "", "");
    else if (protocol() == 3)
        fn_Send_Auth_Response_Gralvenor("98", nullptr, "", "");
    // Origin 3 is the SSP1126 register's flow, tested apart from the protocol. Its inquiry and its
    // payment have different answer calls, and QrInqueryTrn tells which one is waiting. The answer
    // may be null here, when nothing was received.
    if (origin() == 3) {
        if (QrInqueryTrn.load()) {
            SSP1126_ResultReceivedQrInquery(answer, "06");
        } else {
            SSP1126_ResultReceivedWithRespCode(17, answer, "06", nullptr, "", nullptr, 1);
        }
    }
}

// Passes a refusal on with the host's own code and the text of field 48. Protocol 3 is the
// exception: it gets "98" whatever the code was. For an SSP1126 payment "03" is turned into "09",
// while an inquiry reports "03" unchanged. It reads the answer, so it must run before the messages
// are freed.
void register_declined(const IsoMessage &answer, const std::string &code) {
    if (!from_register()) return;
    const std::string f48 = field(answer, 48);
    if (protocol() == 2 && medium() == 1 && is_block_RS232 == 0)
        VqLAN_Send_Auth_Response(code.c_str(), f48.c_str(), "", "", "");
    else if (protocol() == 2)
        fn_Send_Auth_Response(code.c_str(), f48.c_str(), "", "", "");
    else if (protocol() == 3)
        fn_Send_Auth_Response_Gralvenor("98", f48.c_str(), "", "");
    if (origin() == 3) {
        if (QrInqueryTrn.load())
            SSP1126_ResultReceivedQrInquery(&answer, code.c_str());
        else
            SSP1126_ResultReceivedWithRespCode(17, &answer, code == "03" ? "09" : code.c_str(), nullptr, "", nullptr, 1);
    }
}


void general_failure() { buytext::box(&buytext::kError, &kGeneralFailure, nullptr, buytext::kMessage, 1); }


// The amount of a list or typed entry (qrPayment_getAmount's menus).
int typed_amount(char *out) {
    char hint[40] = {};
    // The currency code is stored low byte first: bytes 0x34, 0x12 give 0x1234.
    GetCurrencyTitle(static_cast<uint16_t>(cfg()[608] | cfg()[609] << 8), hint);
    // Asks again after a zero amount, and ends with 1 for an accepted amount or 0 when the entry
    // is left.
    for (;;) {
        char text[16] = {};
        const std::string title = kQrPurchase.str(), prompt = buytext::pick("Enter Amount", "مبلغ را وارد کنيد");
        if (frm_getTxt_new(title.c_str(), prompt.c_str(), hint, "", 1, 12, 2, 0, 0, text, nullptr) != 0) return 0;
        // The padded copy serves just the zero test, so "", "0" and "000" are all caught by one
        // comparison. The caller gets the text as typed, without the padding: "5000" stays "5000".
        std::string padded(text);
        if (padded.size() < 12) padded.insert(0, 12 - padded.size(), '0');
        if (padded == "000000000000") {
            static const Text kInvalid{"Invalid Amount", "مبلغ نامعتبر"};
            buytext::box(nullptr, &kInvalid, nullptr, buytext::kError, 2);
            while (Vqkbhit() != 0) VqDelayMs(20);
            // The key that answers the error box decides: 27 (Esc) gives up the entry, any other
            // key returns to the prompt.
            if (Vqgetkey() == 27) return 0;
            continue;
        }
        // Writes at most 12 characters and the terminator, so the caller's buffer must hold 13
        // bytes.
        snprintf(out, 13, "%s", text);
        return 1;
    }
}

int listed_amount(char *out) {
    // The menu items keep pointers into these strings, so a title must be complete before its
    // c_str() is taken and must not change while the menu is open.
    static std::string titles[9];
    static OptionItem items[9];
    int n = 0;
    const BuyListRecord *list = BuyListValues;
    while (list && n < 9 && n < BuyListItemCount) {
        const std::string a(list[n].amount, strnlen(list[n].amount, sizeof list[n].amount));
        // The first empty or overlong entry ends the list instead of being skipped. This keeps
        // menu row n equal to list index n, which the lookup of the chosen amount relies on: with
        // entries "1000", "", "5000" one row is offered.
        if (a.empty() || a.size() > 12) break;
        char formatted[40] = {};
        FormatAmount(a.c_str(), formatted);
        titles[n] = buytext::pick("Item", "مبلغ") + "  " + formatted;
        items[n] = OptionItem{titles[n].c_str(), n, 0, 0};
        ++n;
    }
    if (n == 0) return 0;
    // The number of rows is given twice, in the first item and in the list header; both must
    // agree.
    items[0].count = n;
    OptionList l{};
    snprintf(l.title, sizeof l.title, "%s", kQrPurchase.str().c_str());
    l.count = static_cast<uint8_t>(n);
    l.items = items;
    const int r = frm_menu_AmountList(&l, 0, 40);
    // A result outside the offered rows counts as no choice, which keeps list[r] within the rows
    // that were checked above.
    if (r < 0 || r >= n) return 0;
    snprintf(out, 13, "%.12s", list[r].amount);
    return 1;
}

}  // namespace

// Returns 1 with the amount written, or 0 when the user leaves or the list gives nothing; callers
// treat 0 as the end of the purchase. The buffer must hold 13 bytes.
extern "C" int qrPayment_getAmount(char *amount) {
    const BuyListRecord *list = BuyListValues;
    const size_t first = list && BuyListItemCount > 0 ? strnlen(list[0].amount, sizeof list[0].amount) : 0;
    // The first list entry alone decides whether the menu appears: 1 to 11 characters offer typing
    // or the list, anything else goes directly to typing.
    if (first > 0 && first <= 11) {
        const std::string t1 = buytext::pick("Enter Amount", "ورود مبلغ"), t2 = buytext::pick("Amounts", "ليست مبالغ");
        OptionItem items[2] = {{t1.c_str(), 0, 2, 0}, {t2.c_str(), 1, 2, 0}};
        const int r = menu(kQrPurchase, items, 2);
        if (r == 0) return typed_amount(amount);
        if (r == 1) return listed_amount(amount);
        return 0;
    }
    return typed_amount(amount);
}

// Returns 0 for an approval, 255 when the reversal or serial could not be stored, and -1 for the
// other failures; the callers test for nonzero. On success request->hostRef and qrText are filled,
// and for a financial kind the payment is settled and info filled too. qrText must have kBuffer
// bytes. The link is left open on success and is the caller's to close.
extern "C" int generateQR_IsoMessage(QrRequest *request, char *qrText, int type, int mode, const char *scanned, int kind,
                                     QrReceiptInfo *info, int timeout) {
    VqTimerSet(0, 400);
    if (CalltoCenter_QR() != 0) {
        cancel_register(98);
        static const Text kConnection{"Connection Error", "عدم ارتباط با مرکز"};
        buytext::box(nullptr, &kConnection, nullptr, buytext::kMessage, 1);
        return -1;
    }
    if (COMSS_Check_QR() != 0) {
        error_box(kTxnError, 1);
        COMMS_Disconnect();
        cancel_register(98);
        FN_Show_App_Idle();
        return -1;
    }
    message_box(kSending);
    static IsoMessage req;
    // The ID heads field 48, which is built below as ID;type;mode: ID "A1" with type 2 and mode 1
    // gives "A1;2;1".
    const std::string qrId(request->qrId, strnlen(request->qrId, sizeof request->qrId));
    std::string stan;
    common_fields(&req, "0200", mode, std::string(request->amount, strnlen(request->amount, sizeof request->amount)),
                  &stan);
    SetTxnTypeField(&req, &vq_TransactionType);
    set(&req, 23, std::string("0") + (buytext::english() ? "1" : "0") + "0");
    set(&req, 48, qrId + ";" + std::to_string(type) + ";" + std::to_string(mode));
    // A scanned code travels only in mode 0; a null pointer is sent as empty text.
    if (mode == 0) set(&req, 57, scanned ? scanned : "");
    char sn[40] = {};
    VqReadSN(sn);
    set(&req, 56, std::string(sn) + "+POS");
    // The length of 8 takes in the seven digits and the literal's terminating NUL.
    SetField(&req, 64, "2222222", 8);
    // Kinds 1 and 3 are paid by this very answer, so they need a stored reversal and the
    // settlement below. For other kinds the answer moves no money yet, and both steps are left
    // out.
    const bool financial = kind == 1 || kind == 3;
    // The engine's order: the reversal of a financial request stored, the serial advanced, then
    // the request sent; the answer unpacked only when its MAC holds. The link is the QR host's,
    // made above; what waits for the switch is not sent to it.
    TrnMngOptions opt;
    // Options not named below must be zero, hence the clearing before the first assignment.
    memset(&opt, 0, sizeof opt);
    opt.callerLink = 1;
    opt.nothingStoredFirst = 1;
    opt.callerFields = 1;
    opt.noReversal = financial ? 0 : 1;
    // A provider without a positive timeout gets 80 seconds.
    opt.receiveSeconds = timeout > 0 ? timeout : 80;
    notice_page(&opt.sendNotice, kSending);
    notice_page(&opt.receiveNotice, kReceiving);
    opt.ownSendNotice = opt.ownReceiveNotice = 1;
    const int r = trnMng_doTransaction(&req, &msg1, &opt);
    VqTimerSet(0, 400);
    if (r == TRN_NO_REVERSAL) {
        // The reversal (or the serial) could not be stored: nothing was sent.
        cancel_register(98);
        COMMS_Disconnect();
        NotifyPinPad(1);
        NotificationAction(3);
        error_box(kStorageError, 1);
        FN_Show_App_Idle();
        free_both(&req);
        return 255;
    }
    if (r == TRN_PACK || r == TRN_SEND || r == TRN_NO_LINK || r == TRN_BLOCKED) {
        COMMS_Disconnect();
        error_box(kTxnError, 1);
        free_both(&req);
        return -1;
    }
    if (r != TRN_OK) {
        // No answer, one whose MAC failed, or another request's: nothing decided, the reversal
        // stays.
        snprintf(_CurrentValue.amount, sizeof _CurrentValue.amount, "%.12s", request->amount);
        // The receipt's record is built from the request, because there is no answer that could be
        // relied on for its fields.
        static TransactionRecord rec;
        memset(&rec, 0, sizeof rec);
        ISO_CreateTransReqInf(&req, &rec);
        // Null tells the register that nothing arrived; after the other failures msg1 is passed
        // along, still with the no-answer code.
        register_no_answer(r == TRN_NO_ANSWER ? nullptr : &msg1);
        COMMS_Disconnect();
        NotificationAction(3);
        NotifyPinPad(1);
        error_box(kTxnError, 1);
        const std::string title = buytext::pick("Purchase", "خريد با") + " " + provider_name(type);
        Rep_Print_BadPurchase(nullptr, title.c_str(), nullptr, nullptr, &rec);
        free_both(&req);
        return -1;
    }
    const std::string code = field(msg1, 39);
    char message[64] = {};
    // A matching answer without a result code is no approval.
    const int cls = code.empty() ? -1 : Txn_TransResponse(code.c_str(), message);
    if (cls != 0) {
        NotificationAction(3);
        // The register is told before the message box and before free_both releases msg1, from
        // which field 48 is read.
        register_declined(msg1, code);
        static const Text kTerminalNot{"Terminal Not", "ترمينال تعريف"}, kDefined{"Defined", "نشده است"};
        static const Text kMaxDaily{"Maximum Daily", "حداکثر تعداد مجاز"},
            kExceeded{"Transaction Exceeded", "تراکنش روزانه"};
        // Two codes have texts of their own and an empty code gets the general error; the rest
        // show the text Txn_TransResponse wrote into message.
        if (code == "03")
            buytext::box(&kTerminalNot, &kDefined, nullptr, buytext::kError, 1);
        else if (code == "65")
            buytext::box(&kMaxDaily, &kExceeded, nullptr, buytext::kError, 1);
        else if (code.empty())
            error_box(kTxnError, 1);
        else
            MSG_Generator(nullptr, message, nullptr, buytext::kError.str().c_str(), nullptr, 1);
        free_both(&req);
        COMMS_Disconnect();
        return -1;
    }
    const std::string f57 = field(msg1, 57);
    // The reference is cut to eight characters: "1234567890" becomes "12345678". Without field 57
    // nine zeros are copied, and the terminator set at index 8 leaves eight of them.
    if (f57.empty())
        memcpy(request->hostRef, "000000000", 9);
    else
        snprintf(request->hostRef, sizeof request->hostRef, "%.8s", f57.c_str());
    request->hostRef[8] = 0;
    const std::string f48 = field(msg1, 48);
    snprintf(qrText, kBuffer, "%s", f48.c_str());
    if (financial) {
        if (info) fill_receipt(*info, msg1);
        // The settlement (mhost/settle.h): the advice, the settled record of F28.DAT (a missing
        // file is created), the journal record (the commit point), the removal of the reversal.
        // Not kept, the stored reversal undoes the payment.
        const std::string amount(request->amount, strnlen(request->amount, sizeof request->amount));
        unsigned char receipt[56] = {};
        static TransactionRecord rec;
        memset(&rec, 0, sizeof rec);
        ISO_CreateTransInf(0, &msg1, &rec);
        rec.f.receiptVariant = static_cast<uint8_t>(type);
        // The callbacks capture local variables by reference, so this input must be used before
        // the function returns, as the call of Settle_Approval below does.
        SettleInput settle;
        settle.request = &req;
        settle.answer = &msg1;
        settle.journal = &rec;
        settle.advise = 1;
        settle.receipt = receipt;
        // The record goes to FN_QRLIST_SENT whatever the provider type. That is why undoGoods
        // passes type 2, the one type qrPayment_recordFile maps to that file; another type would
        // search the wrong file. The append's result is reduced to 0 or -1.
        settle.storeGoods = [&] {
            return qrPayment_appendRecord(FN_QRLIST_SENT, amount.c_str(), qrId.c_str(), QR_STATUS_SETTLED,
                                          request->hostRef) == 0
                       ? 0
                       : -1;
        };
        // The record filed for a payment that is not kept says so.
        settle.undoGoods = [&] { QRTransaction_UpdateRecord(qrId.c_str(), 2, 0, QR_STATUS_UNKNOWN); };
        // Does the whole ending of a payment that was not kept: the register's answer, the
        // disconnect, the message and the receipt. The failure branch after Settle_Approval
        // therefore has just the messages to free.
        settle.notDone = [&](int why) {
            static TransactionRecord bad;
            memset(&bad, 0, sizeof bad);
            ISO_CreateTransReqInf(&req, &bad);
            register_no_answer(nullptr);
            COMMS_Disconnect();
            NotificationAction(3);
            NotifyPinPad(1);
            error_box(why == SETTLE_STORAGE ? kStorageError : kTxnError, 1);
            const std::string title = buytext::pick("Purchase", "خريد با") + " " + provider_name(type);
            Rep_Print_BadPurchase(nullptr, title.c_str(), nullptr, nullptr, &bad);
        };
        if (Settle_Approval(settle) != SETTLE_KEPT) {
            free_both(&req);
            return -1;
        }
    }
    // msg1 is not released here, since qrPayment_GenerateQr still reads the result code from it.
    return 0;
}

// Ends an approved payment: result screen, receipts, then a fresh connection for the verification.
// info comes by value, so the fields set here do not reach the caller's copy. The record may be
// null, which leaves the reference empty.
extern "C" int generateQR_VerifyIsoMessage(const QrRecord *record, int type, QrReceiptInfo info) {
    NotificationAction(2);
    info.reserved0[0] = 2;
    info.reserved0[52] = 1;
    wr_le32(info.respCode, 100);
    info.logoCode = 0;
    info.copy = 0;
    info.footerLogo = 16;
    vqScr_destroyQr();
    MessagePage page;
    result_page(page, kQrPurchase, info);
    MSG_DisplayMessage(&page, 2, 60);
    // One byte longer than ref2 and zeroed, so the copy is terminated even when the field is full.
    char ref[sizeof record->ref2 + 1] = {};
    if (record) memcpy(ref, record->ref2, sizeof record->ref2);
    // The customer's receipt whatever key ended the screen.
    print_receipts(info, 0, type, ref);
    // Sending comes after printing, so a failing connection cannot hold back the receipt.
    CalltoCenter();
    fn_SendVerify();
    return 0;
}

// Null when there are no providers. A single record is returned untested; among several, the first
// whose values[1] is zero wins, or the first record when none has it.
const WalletRecord *qrPayment_scanProvider(void) {
    const WalletRecord *w = g_sGlVars.wallets;
    const int n = w ? g_sGlVars.walletCount : 0;
    if (n <= 0) return nullptr;
    for (int i = 0; n > 1 && i < n; ++i)
        if (rd_les32(w[i].values[1]) == 0) return &w[i];
    return &w[0];
}

extern "C" int qrPayment_GenerateQr(const char *scanned, int type, int mode, int kind, int timeout) {
    const char *file = qrPayment_recordFile(type);
    QrRequest request;
    memset(&request, 0, sizeof request);
    // Clears what the previous transaction left, so its origin cannot steer the register helpers
    // in this one.
    vq_TransactionType = TransactionType{};
    if (CheckPrinter(0) != 0) {
        FN_Show_App_Idle();
        return -1;
    }
    char amount[16] = {};
    if (mode != 0) {
        if (!qrPayment_getAmount(amount)) {
            FN_Show_App_Idle();
            return -1;
        }
    } else {
        // Mode 0 does not ask: QrScanAmount must have been filled before the call.
        snprintf(amount, 13, "%.12s", QrScanAmount);
    }
    if (GralvenorBuyType.load() == 2 && protocol() == 3) {
        vq_TransactionType.origin = 1;
        MessagePage page;
        memset(&page, 0, sizeof page);
        snprintf(page.title, sizeof page.title, "%s", kQrPurchase.str().c_str());
        snprintf(page.lines[0], sizeof page.lines[0], "%s", buytext::pick("Amount:", "مبلغ:").c_str());
        snprintf(page.lines[1], sizeof page.lines[1], "%s %s", Total_Amount, buytext::pick("IRR", "ريال").c_str());
        snprintf(page.lines[2], sizeof page.lines[2], "%s", buytext::pick("Confirm Amount", "مورد تاييد مي باشد؟").c_str());
        snprintf(page.footer, sizeof page.footer, "%s", buytext::pick("Confirm Amount", "تاييد مبلغ").c_str());
        // The result -6 is the one that stops the purchase here; any other way of closing the page
        // goes on with the amount.
        if (MSG_DisplayMessage(&page, 0, 0) == -6) {
            FN_Show_App_Idle();
            return -1;
        }
        // The register's total replaces whatever amount was set above.
        snprintf(amount, 13, "%.12s", Total_Amount);
    }
    // Keeps the shared amount equal to the one sent, since the register's total may just have
    // replaced it.
    if (mode == 0) snprintf(QrScanAmount, sizeof QrScanAmount, "%s", amount);
    snprintf(request.amount, sizeof request.amount, "%s", amount);
    snprintf(request.qrId, sizeof request.qrId, "%.40s", new_qr_id().c_str());
    static char qrText[kBuffer];
    memset(qrText, 0, sizeof qrText);
    static QrReceiptInfo info;
    memset(&info, 0, sizeof info);
    if (generateQR_IsoMessage(&request, qrText, type, mode, scanned, kind, &info, timeout) != 0) {
        if (mode == 1) vqScr_destroyQr();
        FN_Show_App_Idle();
        return -1;
    }
    // Built after the exchange because ref2 takes the host reference that the approved answer
    // supplied.
    QrRecord record;
    memset(&record, 0, sizeof record);
    snprintf(record.hdr.tag, sizeof record.hdr.tag, "%s", REC_TAG_V1);
    snprintf(record.amount, sizeof record.amount, "%.12s", request.amount);
    snprintf(record.serial, sizeof record.serial, "%s", request.qrId);
    snprintf(record.ref2, sizeof record.ref2, "%s", request.hostRef);
    if (mode != 0) {
        wr_les32(record.state, QR_STATUS_AWAITING);
        // The record is filed before the QR appears, so a code the customer can pay already has an
        // entry whose status can be updated. If it cannot be filed, the QR is not shown.
        if (qrPayment_appendRecord(file, record.amount, record.serial, QR_STATUS_AWAITING, record.ref2) != 0) {
            general_failure();
            return -1;
        }
        qrPayment_displayQr(kQrPurchase.str().c_str(), &request, qrText, 600);
        qrPayment_Inquiry(&record, type, timeout, mode);
    } else {
        // The register's answer first: the advice sender that ends the success step reuses the
        // answer object.
        if (from_register()) {
            // The register gets at most the first two characters of the code.
            const std::string code = field(msg1, 39).substr(0, 2);
            if (protocol() == 4) {
                if (QrInqueryTrn.load()) {
                    SSP1126_ResultReceivedQrInquery(&msg1, code.c_str());
                    // Cleared once the inquiry is answered, otherwise the next payment would be
                    // answered as an inquiry.
                    QrInqueryTrn = 0;
                } else {
                    SSP1126_ResultReceivedWithRespCode(17, &msg1, code.c_str(), nullptr, "", nullptr, 1);
                }
            } else {
                answer_register(code.c_str(), info);
            }
        }
        generateQR_VerifyIsoMessage(&record, type, info);
        message_box(kSending);
    }
    COMMS_Disconnect();
    FN_Show_App_Idle();
    return 0;
}

extern "C" int qrPayment_GetPurchaseOption(int) {
    const WalletRecord *w = entry_providers();
    if (!w) return FN_Show_App_Idle();
    const WalletRecord *chosen = &w[0];
    bool reader_test = true;
    // Both counts must reach 2 before w[1] is read; otherwise the first provider is taken without
    // a menu.
    if (provider_count() >= 2 && g_sGlVars.walletCount >= 2) {
        // The Persian names in either language, as the switch sends them.
        const std::string n0(w[0].text1, strnlen(w[0].text1, sizeof w[0].text1)),
            n1(w[1].text1, strnlen(w[1].text1, sizeof w[1].text1));
        OptionItem items[2] = {{n0.c_str(), 0, 2, 0}, {n1.c_str(), 1, 2, 0}};
        const int r = menu(kQrPurchase, items, 2);
        if (r != 0 && r != 1) return FN_Show_App_Idle();
        // The menu returns the item's own value, 0 or 1, which is also the index of the provider.
        chosen = &w[r];
        // A provider chosen from the menu skips the barcode reader test below, which applies when
        // there was no choice to make.
        reader_test = false;
    }
    if (provider_mode(*chosen) != 0) {
        qrPayment_GenerateQr("", provider_type(*chosen), provider_mode(*chosen), provider_kind(*chosen),
                             provider_timeout(*chosen));
        return 0;
    }
    // The setting is two bytes, low byte first, so 2 and 0 mean the value 2, which refuses the
    // scan before an amount is asked.
    if (reader_test && (cfg()[660] | cfg()[661] << 8) == 2) {
        static const Text kReader{"Barcode Scanner", "بارکدخوان"}, kOff{"is not Active", "فعال نمي باشد"};
        buytext::box(&kReader, &kOff, nullptr, buytext::kError, 1);
        return 0;
    }
    char amount[16] = {};
    if (!qrPayment_getAmount(amount)) return FN_Show_App_Idle();
    // The amount must be in place before the barcode reading starts, because mode 0 takes it from
    // here. Twelve digits and the terminator fill the 13 bytes exactly.
    memset(QrScanAmount, 0, sizeof QrScanAmount);
    snprintf(QrScanAmount, sizeof QrScanAmount, "%.12s", amount);
    return fnPayBill_GetBarcode(1);
}
