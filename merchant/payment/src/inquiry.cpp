// The inquiry a service of type 2, 7 or 12 makes before the payment, and the split of a host's
// refusal text into display lines.
#include <string.h>

#include <string>

#include "core/termconfig.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/trntype.h"
#include "mdevice/vqnotify.h"
#include "mhost/comms.h"
#include "mhost/trnmng.h"
#include "mpinpad/notify.h"
#include "mstandin/payment.h"
#include "mpinpad/link.h"
#include "mhost/purchasevars.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "payment/inquiry.h"
#include "payment/invoice.h"
#include "payment/message.h"
#include "payment/screens.h"
#include "paytext.h"

using namespace pay;

int fnPayment_IsSeparatorChar(char c) { return c == 10 || c == 13 || c == 32 ? 1 : 0; }

int fnPayment_SplitResponseErrorText(const char *text, int length, char *l1, char *l2, char *l3, char *l4) {
    char *lines[4] = {l1, l2, l3, l4};
    for (char *l : lines)
        if (l) l[0] = '\0';
    if (!text || length <= 0) return 0;
    const int len = static_cast<int>(strnlen(text, static_cast<size_t>(length)));
    int pos = 0, line = 0;
    bool any = false;
    while (pos < len && line < 4) {
        const int take = len - pos < PAY_LINE_CHARS ? len - pos : PAY_LINE_CHARS;
        int end = pos + take, next = end;
        if (end < len && !fnPayment_IsSeparatorChar(text[end])) {
            // The line ends at its last separator; with none the text does not split.
            int k = end - 1;
            while (k >= pos && !fnPayment_IsSeparatorChar(text[k])) --k;
            if (k < pos) return 0;
            next = k;
            end = k;
            while (end > pos && fnPayment_IsSeparatorChar(text[end - 1])) --end;
        }
        if (end > pos) {
            if (lines[line]) {
                memcpy(lines[line], text + pos, static_cast<size_t>(end - pos));
                lines[line][end - pos] = '\0';
            }
            ++line;
            any = true;
        }
        pos = next;
        while (pos < len && fnPayment_IsSeparatorChar(text[pos])) ++pos;
    }
    return any ? 1 : 0;
}

// The amount text of an inquiry answer of a type other than 7 and 12: 1 to 12 digits.
bool payment_inquiry_amount(const std::string &f48, char *out, size_t cap) {
    if (f48.empty() || f48.size() > 12 || f48.size() >= cap) return false;
    for (char c : f48)
        if (c < '0' || c > '9') return false;
    memcpy(out, f48.data(), f48.size());
    out[f48.size()] = '\0';
    return true;
}

namespace {

void set(IsoMessage *m, int n, const std::string &v) { set_field(m, n, v); }

const char *kErrorTitle() { return tx("خطا", "Error"); }
void receiving_error() {
    g_PaymentScreens.box(tx("خطا در دريافت اطلاعات", "Error Receiving Data"), nullptr, nullptr, kErrorTitle(), nullptr, 1);
}

// An end of the payment at its inquiry: the request and answer freed, the card wiped, the idle
// screen.
int done(IsoMessage *req) {
    ISO_FreeMem(req);
    ISO_FreeMem(&msg1);
    return card_end();
}

// A refusal: the host's text in up to four lines, the fixed lines when it does not split, or the
// receive error without a text.
void show_refusal() {
    if (!HasField(&msg1, 55)) {
        receiving_error();
        return;
    }
    const std::string f55 = msg_field(msg1, 55);
    char l[4][100];
    if (!f55.empty() && f55.size() < PAY_HOST_TEXT_MAX &&
        fnPayment_SplitResponseErrorText(f55.c_str(), static_cast<int>(f55.size()), l[0], l[1], l[2], l[3])) {
        g_PaymentScreens.box4(l[0], l[1], l[2], l[3], nullptr, nullptr, nullptr, kErrorTitle(), nullptr, 1);
        return;
    }
    g_PaymentScreens.box4(tx("خطا در دريافت اطلاعات", "TXN Received Error"), tx("دريافت", "Received"),
                          tx("متن خطا", "error text"), tx("معتبر نيست", "is not valid"), nullptr, nullptr, nullptr,
                          kErrorTitle(), nullptr, 1);
}

}  // namespace

int fnPayment_InitForm(void) {
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
    const PaymentServiceRecord *s = service();
    if (!s) return card_end();
    const int type = s->serviceType;
    const bool invoice = type == 7 || type == 12;
    static IsoMessage req;
    memset(&req, 0, sizeof req);
    memset(&msg1, 0, sizeof msg1);
    char value[1200] = {0};
    fnPayment_GetValue(value);
    if (strlen(value) >= PAY_F48_TEXT_MAX) {
        // Nothing is cut: a value text past the host's field is refused before the exchange.
        g_PaymentScreens.box(tx("فرمت نامعتبر", "Invalid Format"), nullptr, nullptr, kErrorTitle(), nullptr, 1);
        return card_end();
    }
    CreateMessage("0100", &req);
    set(&req, 2, field(PANlen, sizeof PANlen));
    set(&req, 3, field(s->procCode, 6));
    set(&req, 4, invoice ? field(_CurrentValue.amount, sizeof _CurrentValue.amount) : "0");
    SetTxnTypeField(&req, &vq_TransactionType);
    if (PaySrv_Segment >= 0) set(&req, 32, field(reinterpret_cast<const char *>(_TermConfig) + 695, 12));
    set(&req, 35, field(Track2, sizeof Track2));
    set(&req, 48, value);
    req.keepField48 = 1;
    SetField(&req, 52, _CurrentValue.pinBlock, 8);
    const int r = trnMng_doTransaction(&req, &msg1, nullptr);
    if (r != 0) {
        COMMS_Disconnect();
        NotificationAction(3);
        receiving_error();
        return done(&req);
    }
    char message[128] = {0};
    if (Txn_TransResponse(msg_field(msg1, 39).c_str(), message) != 0) {
        COMMS_Disconnect();
        NotificationAction(3);
        show_refusal();
        return done(&req);
    }
    const std::string f48 = msg_field(msg1, 48);
    if (invoice) {
        const std::string text = f48.substr(0, PAY_INQUIRY_F48_MAX);
        // An answer the invoice layout does not hold is refused, nothing paid.
        if (fnPayment_FillPaymentInvoice(text.c_str(), static_cast<int>(text.size())) != 0) {
            receiving_error();
            return done(&req);
        }
        const char *a = st_PaymentInvoice[0].amount;
        while (*a == '0' && a[1]) ++a;
        put(_CurrentValue.amount, a);
        if (field(_definedType, sizeof _definedType) == "00") {
            ISO_FreeMem(&req);
            ISO_FreeMem(&msg1);
            UnRegisterEvent(1);
            g_PaymentScreens.box(tx("لطفا", "Please"), tx("کارت را بکشيد", "Swipe Card"), nullptr,
                                 tx("پرداخت خدمات", "Payment Service"), nullptr, 2);
            RegisterEvent(1, fnPayment_MagSwiped, 0);
            return 0;
        }
    } else if (!payment_inquiry_amount(f48, _CurrentValue.amount, sizeof _CurrentValue.amount)) {
        // The answer's amount is taken only as 1 to 12 digits.
        receiving_error();
        return done(&req);
    }
    const bool has55 = HasField(&msg1, 55);
    const std::string f55 = msg_field(msg1, 55);
    ISO_FreeMem(&req);
    ISO_FreeMem(&msg1);
    if (has55) {
        return type == 12 ? fnPayment_ConfirmAmountInfo(f55.c_str(), static_cast<int>(f55.size()))
                          : fnPayment_ConfirmPaymentInfo(f55.c_str(), static_cast<int>(f55.size()));
    }
    return type == 12 ? fnPayment_GetAmount() : fnPayment_GetPin();
}
