// The QR inquiry: the automatic inquiries after a QR was shown, the menu's inquiry of the last, a
// chosen or a typed QR ID, and the settling of a paid QR (journal, record, result, receipts and
// the register's answer).
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/fileroller.h"
#include "core/le.h"
#include "core/records.h"
#include "ecr/protocol2.h"
#include "ecr/ssp1126.h"
#include "host/hostcrypto.h"
#include "host/respcode.h"
#include "mcore/amount.h"
#include "mcore/appstate.h"
#include "mcore/services.h"
#include "mcore/trnrecord.h"
#include "mdevice/vqidle.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqwindow.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/journal_log.h"
#include "mhost/settle.h"
#include "mhost/trninfo.h"
#include "mhost/trnmng.h"
#include "mstandin/ecr.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "mui/screens.h"
#include "print/receipts.h"
#include "purchase/qrpay.h"
#include "qrflow.h"

// Asks the host whether a QR was paid and, when it was, journals the payment, settles its record,
// answers the register and prints. qrPayment_GetInqueryOption picks the provider for the menu, and
// qrPayment_Inquiry then takes either the automatic path, when it is given a record, or the menu
// path, where the cashier picks or types an ID. Both paths end in qrPayment_InquiryLevel, which
// makes one exchange and handles its outcome. Its answer stays in the shared msg1 until free_both,
// and a return of 1, still pending, is what makes the automatic path ask a second time.
int32_t pcposInquery = 0;

namespace {

using namespace qrflow;


void stop_animation() { VqDisplayGif(5, 0); }



// The result or decline line of a response code.
std::string decline_text(int code, const std::string &f39) {
    // These four codes have their own lines; the rest are looked up with the raw field 39 text,
    // not the number.
    static const Text k68{"Please inquiry again", "لطفا مجددا استعلام نماييد"},
        k25{"Payment was not done", "پرداخت انجام نشده"}, k9{"Wait for verify", "در انتظار تاييد"};
    switch (code) {
        case 68: return k68.str();
        case 25: return k25.str();
        case 9: return k9.str();
        case 96: return kTxnError.str();
        default: {
            // Zeroed first, so a code for which the lookup writes nothing gives an empty line.
            char message[64] = {};
            Txn_TransResponse(f39.c_str(), message);
            return message;
        }
    }
}

// The page that sends the cashier to the menu's "last QR" inquiry.
void go_to_menu_page() {
    MessagePage page;
    memset(&page, 0, sizeof page);
    snprintf(page.title, sizeof page.title, "%s", kQrPurchase.str().c_str());
    const Text lines[4] = {{"in order to get Reciept", "جهت دريافت رسيد"},
                           {"please go to Menu", "از منوي کارتخوان"},
                           {"thne choose Inquery", "گزينه استعلام آخرين QR"},
                           {"last QR Transaction", "را انتخاب فرماييد"}};
    for (int i = 0; i < 4; ++i) snprintf(page.lines[i], sizeof page.lines[i], "%s", lines[i].str().c_str());
    MSG_DisplayMessage(&page, 0, 30);
}

uint16_t currency() { return static_cast<uint16_t>(cfg()[608] | cfg()[609] << 8); }

}  // namespace

// stage is 0 to 2 for the menu's choice (last, chosen, typed) and 3 or 4 for the first and second
// automatic inquiry; origin_ is 1 for automatic and 2 for the menu. Returns 1 while the payment is
// pending and -1 for every other outcome, a settled payment included, so -1 must not be read as a
// failure.
extern "C" int qrPayment_InquiryLevel(QrRecord *record, int origin_, int type, int stage, int receiptKind, int timeout,
                                      int mode) {
    // BcdAmountTemp is cleared here and later overwritten with the answer's amount. The saved
    // value is needed again for the protocol 3 register's answer.
    unsigned char savedBcd[sizeof BcdAmountTemp];
    memcpy(savedBcd, BcdAmountTemp, sizeof savedBcd);
    memset(BcdAmountTemp, 0, sizeof BcdAmountTemp);
    VqTimerSet(0, 400);
    const bool shown = stage == 3 || stage == 4;
    // Checked before anything is sent, so a printer problem ends the inquiry with the record
    // unchanged and still open to a later one.
    if (CheckPrinter(0) != 0) {
        stop_animation();
        if (stage == 3) vqScr_destroyQr();
        cancel_register(35);
        FN_Show_App_Idle();
        return -1;
    }
    // The second automatic inquiry takes the QR off the screen and shows a progress animation
    // instead. The first leaves it up so that the customer can still scan it.
    if (stage == 4) {
        vqScr_destroyQr();
        static const Text kInProgress{"In Progress", "در حال پرداخت"};
        message_box(kInProgress);
        VqDisplayGif(5, 1);
        VqTimerSet(0, 400);
    }
    SetTxnTypeStruct(vq_TransactionType.origin, 0, 1, 0);
    static IsoMessage req;
    // Field 48 is built from this ID without its leading zeros, the provider type and who asks:
    // "00123" of type 1 gives "123;1;1" for an automatic inquiry and "123;1;2" from the menu.
    const std::string qrId(record->serial, strnlen(record->serial, sizeof record->serial));
    std::string stan;
    common_fields(&req, "0100", mode, std::string(record->amount, strnlen(record->amount, sizeof record->amount)), &stan);
    set(&req, 48, unpadded(qrId) + ";" + std::to_string(type) + (origin_ == 1 ? ";1" : ";2"));
    // The menu's inquiry connects by itself when there is no link yet. The automatic one relies on
    // the link already made, and the check further down stops both when it is missing.
    if (origin_ == 2) {
        if (COMSS_Check_QR() != 0) CalltoCenter_QR();
        message_box(kSending);
    }
    set(&req, 49, std::to_string(currency()));
    // The length of 8 takes in the literal's terminating zero as the last byte.
    SetField(&req, 64, "2222222", 8);
    // The shared exit for requests that did not go out: link, animation, QR, register and messages
    // are all cleaned up in one place.
    auto not_sent = [&](const Text &line) {
        COMMS_Disconnect();
        stop_animation();
        if (stage == 3) vqScr_destroyQr();
        error_box(line, 1);
        cancel_register(98);
        FN_Show_App_Idle();
        free_both(&req);
        return -1;
    };
    if (COMSS_Check_QR() != 0) return not_sent(kTxnError);
    // The engine's order over the QR host's link made above: the serial advanced, the inquiry
    // sent, the answer unpacked only when its MAC holds. What waits for the switch is not sent
    // to it; an automatic inquiry leaves the QR on the screen.
    TrnMngOptions opt;
    // Options not named below must be off, hence the clearing first.
    memset(&opt, 0, sizeof opt);
    opt.callerLink = 1;
    opt.nothingStoredFirst = 1;
    opt.callerFields = 1;
    opt.noReversal = 1;
    // A time-out of 0 or less from the provider's record becomes 80 seconds.
    opt.receiveSeconds = timeout > 0 ? timeout : 80;
    if (origin_ == 2) {
        notice_page(&opt.sendNotice, kSending);
        notice_page(&opt.receiveNotice, kReceiving);
        opt.ownSendNotice = opt.ownReceiveNotice = 1;
    } else {
        opt.silent = 1;
    }
    const int r = trnMng_doTransaction(&req, &msg1, &opt);
    if (r == TRN_NO_REVERSAL) return not_sent(kStorageError);  // the serial could not be stored
    if (r == TRN_PACK || r == TRN_SEND || r == TRN_NO_LINK || r == TRN_BLOCKED) return not_sent(kTxnError);
    // The request went out but its result is not known, so nothing is stored. A cashier whose
    // customer was shown the QR is directed to the menu to ask again; the other cases get an error
    // box.
    if (r == TRN_NO_ANSWER) {
        stop_animation();
        NotificationAction(3);
        if (shown && !from_register()) {
            if (mode == 1) vqScr_destroyQr();
            go_to_menu_page();
        } else {
            error_box(kTxnError, from_register() ? 2 : 1);
        }
        free_both(&req);
        cancel_register(98);
        return -1;
    }
    // A wrong answer, and (mended) a matching answer without a result code, change nothing.
    auto wrong_answer = [&]() {
        NotificationAction(3);
        error_box(kTxnError, 1);
        if (protocol() == 4) FirstAlpha = 0;
        free_both(&req);
        stop_animation();
        if (shown && mode == 1) vqScr_destroyQr();
        cancel_register(98);
        FN_Show_App_Idle();
        QrRegisterWay = 0;
        return -1;
    };
    // An answer whose MAC failed, or another request's.
    if (r != TRN_OK || memcmp(msg1.mti, "0110", 4) != 0 || field(msg1, 11) != stan) return wrong_answer();
    const std::string f39 = field(msg1, 39);
    // Two digits become a number: "25" gives 2 * 10 + 5 = 25.
    const int code = f39.size() >= 2 ? (f39[0] - '0') * 10 + (f39[1] - '0') : 0;
    if (!HasField(&msg1, 47)) {
        NotificationAction(3);
        error_box(kTxnError, 1);
        free_both(&req);
        cancel_register(98);
        return -1;
    }
    const std::string f47 = field(msg1, 47);
    if (f47 == "1") return 1;  // pending: no screen, the next inquiry follows
    // An empty field 39 has left code at 0, which means paid below, so this check has to come
    // before code is used.
    if (f39.empty()) return wrong_answer();
    // Static, so the previous inquiry's data must be cleared: fill_receipt does not write every
    // member.
    static QrReceiptInfo info;
    memset(&info, 0, sizeof info);
    fill_receipt(info, msg1);
    info.reserved0[0] = 2;
    info.reserved0[52] = 1;
    wr_le32(info.respCode, static_cast<uint32_t>(code));
    info.logoCode = 0;
    info.copy = 0;
    info.footerLogo = 16;
    char ref[12] = {};
    if (HasField(&msg1, 57)) {
        snprintf(ref, sizeof ref, "%.11s", field(msg1, 57).c_str());
    } else {
        // Without field 57 the reference comes from the stored record; when that is not found
        // either, ref stays empty.
        QrRecord found;
        if (QRTransaction_FindRecord(qrId.c_str(), type, &found) == 2)
            snprintf(ref, sizeof ref, "%.*s", static_cast<int>(sizeof found.ref2), found.ref2);
    }
    const std::string f4 = field(msg1, 4), f6 = field(msg1, 6);
    // str2bcd gets exactly 12 digits: "5000" is padded to "000000005000", and a longer field keeps
    // its first 12 characters.
    if (!f4.empty()) str2bcd(std::string(12 - std::min<size_t>(12, f4.size()), '0').append(f4).substr(0, 12).c_str(), BcdAmountTemp, 12, 0, 0);
    if (!f6.empty()) str2bcd(std::string(12 - std::min<size_t>(12, f6.size()), '0').append(f6).substr(0, 12).c_str(), BcdAmountBonusTemp, 12, 0, 0);
    // From here to the return the payment is not approved: no journal entry is made and the record
    // is not settled, so it can be asked about again.
    if (code != 0) {
        stop_animation();
        if (shown && mode == 1) vqScr_destroyQr();
        NotificationAction(3);
        const std::string line = decline_text(code, f39), title = buytext::kError.str();
        MSG_Generator(nullptr, line.c_str(), nullptr, title.c_str(), nullptr, from_register() ? 2 : 1);
        if (from_register()) {
            if (protocol() == 3) fn_Send_Auth_Response_Gralvenor(f39.c_str(), field(msg1, 48).c_str(), "", "");
            if (protocol() == 4) SSP1126_ResultReceivedWithRespCode_QR(17, &msg1, f39.c_str(), "");
        }
        // These four codes print no slip. After the others the screen stays until Enter, Esc or
        // the timer.
        if (code != 89 && code != 9 && code != 96 && code != 25) {
            Rep_PrintQrBadInquiry(&info, f39.substr(0, 2).c_str());
            VqTimerSet(1, 30);
            while (VqTimerCheck(1) != 0) {
                // A result of 0 means a key is waiting, so Vqgetkey is called only then and the
                // loop keeps watching the timer.
                if (Vqkbhit() == 0) {
                    const int k = Vqgetkey();
                    if (k == 13 || k == 27) break;
                }
                VqDelayMs(20);
            }
        }
        FirstAlpha = 0;
        QrRegisterWay = 0;
        FN_Show_App_Idle();
        free_both(&req);
        return -1;
    }
    if (shown && mode == 1) vqScr_destroyQr();
    MessagePage page;
    // Built before the register is answered, because the protocol 4 branch replaces info.amount
    // with the raw field 4.
    result_page(page, stage == 4 ? kQrPurchase : kQrInquiry, info);
    if (from_register()) {
        char text[8];
        snprintf(text, sizeof text, "%02d", code);
        if (protocol() == 3) {
            // By now the global holds the answer's amount; the value it had on entry is put back
            // for this register's answer.
            memcpy(BcdAmountTemp, savedBcd, sizeof savedBcd);
            fn_Send_Auth_Response_Gralvenor(text, info.stan, "", info.rrn);
            // The one record is settled below, as for the other registers: the file's other
            // records still await their payment.
        } else if (protocol() == 2) {
            answer_register(text, info);
        } else if (protocol() == 4) {
            snprintf(info.amount, sizeof info.amount, "%s", f4.c_str());
            SSP1126_ResultReceivedWithRespCode_QRWay(17, &msg1, text, info.amount, pcposInquery);
            VqDelayMs(1000);
        }
    }
    // A typed ID only shows and prints its result, as its record was filled with nothing but the
    // serial. A record already settled is skipped too, so asking again about a paid QR does not
    // journal it twice.
    if (stage != 2 && rd_les32(record->state) != QR_STATUS_SETTLED) {
        static TransactionRecord rec;
        memset(&rec, 0, sizeof rec);
        ISO_CreateTransInf(0, &msg1, &rec);
        rec.f.receiptVariant = static_cast<uint8_t>(type);
        memset(rec.f.amount05, 0, sizeof rec.f.amount05);
        // The reference is kept in this member, cut to nine characters.
        snprintf(rec.f.amount05, 10, "%.9s", ref);
        rec.raw[2346] = 0;
        // A request with a non-zero display mode carries 910000; both kinds are journalled as
        // 900000.
        if (strncmp(rec.f.procCode, "910000", 6) == 0) memcpy(rec.f.procCode, "900000", 6);
        // The settlement (mhost/settle.h): the journal record is the commit point (an inquiry has
        // no reversal or advice). Not journalled, the record keeps awaiting: the next inquiry
        // settles it.
        SettleInput settle;
        // These are pointers, so the request, the answer and rec must stay intact until
        // Settle_Approval returns; free_both comes after it.
        settle.request = &req;
        settle.answer = &msg1;
        settle.journal = &rec;
        settle.notDone = [](int) {
            NotificationAction(3);
            error_box(kStorageError, 1);
        };
        // Leaves before the record is marked and before the success page, even though the host
        // reported the payment.
        if (Settle_Approval(settle) != SETTLE_KEPT) {
            FirstAlpha = 0;
            free_both(&req);
            FN_Show_App_Idle();
            return -1;
        }
        // Settled where the record is (the type's file, else the other one); a copy only when
        // neither file holds the QR ID.
        const std::string amount(record->amount, strnlen(record->amount, sizeof record->amount));
        QRTransaction_SettleRecord(qrId.c_str(), type, QR_STATUS_SETTLED, amount.c_str(), ref);
    }
    NotificationAction(2);
    // The payment is already settled at this point, so declining the page only skips the receipts.
    if (MSG_DisplayMessage(&page, 0, 60) == 0) print_receipts(info, receiptKind, type, ref);
    FirstAlpha = 0;
    free_both(&req);
    FN_Show_App_Idle();
    return -1;
}

// Returns 0 when no inquiry was made (cancelled, no records, a failed read) and 1 when one was,
// whatever its outcome. The record passed in has to be zeroed, because the chosen and typed cases
// fill only part of it.
extern "C" int qrPayment_getQrInquiryRequestInfo(void *buffer, int type, int timeout, int mode) {
    QrRecord *record = static_cast<QrRecord *>(buffer);
    const char *file = qrPayment_recordFile(type);
    const int count = qrPayment_getQrSerialListCount(type);
    const std::string t0 = buytext::pick("Last QR", "آخرين QR"), t1 = buytext::cp1256("انتخاب شناسه"),
                      t2 = buytext::cp1256("ورود شناسه");
    OptionItem items[3] = {{t0.c_str(), 0, 3, 0}, {t1.c_str(), 1, 3, 0}, {t2.c_str(), 2, 3, 0}};
    const int choice = menu(kQrInquiry, items, 3);
    if (choice < 0 || choice > 2) return 0;
    // The last and the chosen QR need stored records; a typed ID can be asked about without them.
    if (choice <= 1 && count <= 0) {
        static const Text kNotDone{"QR Payment was not done", "پرداخت QR انجام نشده"};
        buytext::box(nullptr, &kNotDone, nullptr, kQrInquiry, 1);
        return 0;
    }
    if (choice == 0) {
        // Records count from 1 and the newest is last, so the count is also its number: with 3
        // records, record 3 is read.
        if (FileRoller_ReadRecord(file, static_cast<uint32_t>(count), record, sizeof *record) != 0) {
            buytext::box(&buytext::kError, &kGeneralFailure, nullptr, buytext::kMessage, 1);
            return 0;
        }
    } else if (choice == 1) {
        uint8_t index = 0;
        // The browser gives an index from 0, hence the + 1 in the read: index 2 is record 3.
        if (fnQRID_DisplayIDList(&index, count, type) != 0) return 0;
        QrRecord chosen;
        if (FileRoller_ReadRecord(file, static_cast<uint32_t>(index) + 1, &chosen, sizeof chosen) != 0) return 0;
        // Not the amount: the inquiry of a chosen record sends an empty field 4.
        memcpy(record->serial, chosen.serial, sizeof record->serial);
        memcpy(record->ref2, chosen.ref2, sizeof record->ref2);
        memcpy(record->state, chosen.state, sizeof record->state);
    } else {
        char text[48] = {};
        const std::string title = kQrInquiry.str(), prompt = buytext::cp1256("شناسه");
        if (frm_getTxt_new(title.c_str(), prompt.c_str(), "...", "", 15, 40, 9, 60, 0, text, nullptr) != 0) return 0;
        snprintf(record->serial, sizeof record->serial, "%.40s", text);
    }
    // choice doubles as the stage. The result is dropped, since InquiryLevel has already shown it.
    qrPayment_InquiryLevel(record, 2, type, choice, 1, timeout, mode);
    return 1;
}

extern "C" int qrPayment_Inquiry(const QrRecord *record, int type, int timeout, int mode) {
    QrRecord r;
    memset(&r, 0, sizeof r);
    // A record with a serial means a QR was just shown. Null or an empty serial opens the menu
    // instead.
    if (record && record->serial[0] != 0) {
        r = *record;
        int result = qrPayment_InquiryLevel(&r, 1, type, 3, 0, timeout, mode);
        // Only a pending answer leads to the second inquiry. If that is pending as well, 1 goes
        // back to the caller.
        if (result == 1) result = qrPayment_InquiryLevel(&r, 1, type, 4, 0, timeout, mode);
        return result;
    }
    const int ran = qrPayment_getQrInquiryRequestInfo(&r, type, timeout, mode);
    // No inquiry ran, so the register and the idle screen are still to be handled here.
    if (ran == 0) {
        cancel_register(98);
        FN_Show_App_Idle();
    }
    return ran;
}

extern "C" int qrPayment_GetInqueryOption(int) {
    const WalletRecord *w = entry_providers();
    if (!w) return FN_Show_App_Idle();
    // With a single provider there is nothing to choose, and the first record is used whatever its
    // type or display mode.
    if (provider_count() < 2) {
        qrPayment_Inquiry(nullptr, provider_type(w[0]), provider_timeout(w[0]), provider_mode(w[0]));
        return 0;
    }
    const WalletRecord *first = nullptr, *second = nullptr;
    // Only providers of type 1 or 2 with display mode 1 are offered; when several match, the last
    // one wins.
    for (int i = 0; i < g_sGlVars.walletCount; ++i) {
        if (provider_type(w[i]) == 1 && provider_mode(w[i]) == 1) first = &w[i];
        if (provider_type(w[i]) == 2 && provider_mode(w[i]) == 1) second = &w[i];
    }
    // The items are Persian in both languages.
    const std::string t1 = buytext::cp1256("استعلام تراکنش کيب پي");
    // The name may fill its array without a terminator, so its length is bounded.
    const std::string t2 = buytext::cp1256("استعلام تراکنش ") +
                           (second ? std::string(second->text1, strnlen(second->text1, sizeof second->text1)) : "");
    OptionItem items[2];
    // Links each menu position to its provider. If only the type 2 provider exists it sits at
    // position 0, so the chosen index alone does not tell the type.
    const WalletRecord *behind[2] = {nullptr, nullptr};
    int n = 0;
    if (first) {
        behind[n] = first;
        items[n++] = OptionItem{t1.c_str(), 0, 0, 0};
    }
    if (second) {
        behind[n] = second;
        items[n++] = OptionItem{t2.c_str(), n - 1, 0, 0};
    }
    // No provider qualified, so one item without text stands for the first record and the menu is
    // never empty.
    if (n == 0) {
        behind[n] = &w[0];
        items[n++] = OptionItem{"", 0, 0, 0};
    }
    const int r = menu(kQrInquiry, items, n);
    // A negative result means nothing was chosen; the range check keeps behind[r] within the
    // filled entries.
    if (r < 0 || r >= n) return FN_Show_App_Idle();
    qrPayment_Inquiry(nullptr, provider_type(*behind[r]), provider_timeout(*behind[r]), provider_mode(*behind[r]));
    return 0;
}
