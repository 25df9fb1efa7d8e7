// Utility bills: the bill ID and payment ID with their check digits, the amount and type they
// carry, and the entry of the IDs by keypad, scanner or the idle screen's barcode.
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/le.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "mcore/appstate.h"
#include "mcore/textops.h"
#include "syscore/plat.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mstandin/ecr.h"
#include "mstandin/payment.h"
#include "mdevice/vqdisplay.h"
#include "mcore/trntype.h"
#include "mui/idle.h"
#include "mui/cardtrack.h"
#include "mcore/appstate.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "payment/bill.h"
#include "payment/screens.h"
#include "purchase/qrpay.h"
#include "billtext.h"
#include "paytext.h"

using namespace pay;

// Takes in a bill ID and a payment ID, proves both by check digits and passes them on to PIN
// entry. The shared buffers BillId and PayId are filled by keypad prompts, a 26-character scan or
// the register, and the later steps read them from there instead of through arguments. The bill ID
// has to be in place before the payment ID is checked, because the last check digit covers both.
// The amount and bill type are not asked for but read out of the digits. Screens continue through
// callbacks, and a refused entry offers the same step again unless Cancel is pressed.
char BillId[14];
// Reading from the left: the amount in thousands, three digits covered here only by the check
// digits, a check digit over what precedes it, and one over bill ID and payment ID together.
// "1234554" under bill "123455" splits into 12, 345, 5 and 4.
char PayId[14];
char BillType[16];
int32_t DynamicFlag = 0;
// Indexed by the type digit of the bill ID, so slots 1 to 9 carry titles and slot 0 stays null.
// The titles depend on the language and go stale when it changes.
const char *BillTypes[10];
TransactionRecord Billinf;

namespace {

constexpr int kEnter = 13;
constexpr int kCancel = 27;

// Empty text fails too, which keeps the callers from indexing the digit before an empty string.
bool all_digits(const char *s, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

bool is_test_bill() { return strcmp(BillId, "14560") == 0 && strcmp(PayId, "14560") == 0; }

}  // namespace

namespace pay {

// True while the register protocol 4 has an operation under way; a refusal is then reported to the
// register as well as shown.
bool ssp1126_running() {
    return _TermConfig && _TermConfig->PcPosProtocol == 4 && SSP1126Operation.load() == 255;
}

void bill_error(const char *text, const char *line2) {
    g_PaymentScreens.box(text, line2, nullptr, tx("خطا", "Error"), nullptr, 2);
}

int bill_key() { return g_PaymentScreens.waitKey(0); }

}  // namespace pay

// Weights run 2 to 7 from the rightmost digit and then start at 2 again. For "12345" the sum is
// 5*2 + 4*3 + 3*4 + 2*5 + 1*6 = 50, 50 % 11 is 6, and the check digit is 11 - 6 = '5'. The text
// must be digits already.
char CalcCheckDigit1(const char *text, int n) {
    int sum = 0, weight = 2;
    for (int i = n - 1; i >= 0; --i) {
        sum += (text[i] - '0') * weight;
        weight = weight == 7 ? 2 : weight + 1;
    }
    const int r = sum % 11;
    // Remainders 0 and 1 would give 11 and 10, which do not fit one digit, so both become '0'.
    return r < 2 ? '0' : static_cast<char>('0' + 11 - r);
}

int IsValidBillId(void) {
    // A buffer without a terminator measures 14 and is refused by the limit of 13.
    const size_t b = strnlen(BillId, sizeof BillId), p = strnlen(PayId, sizeof PayId);
    // Digits only: a check digit computed over other bytes means nothing.
    if (b < 6 || b > 13 || p > 13 || !all_digits(BillId, b)) return 255;
    return BillId[b - 1] == CalcCheckDigit1(BillId, static_cast<int>(b - 1)) ? 0 : 255;
}

// Needs BillId filled first, and may rewrite PayId: a five-digit ID gains a leading zero that
// stays there even if a check then fails.
int IsValidPayId(int) {
    size_t p = strnlen(PayId, sizeof PayId);
    const size_t b = strnlen(BillId, sizeof BillId);
    if (p <= 4 || p > 13 || !all_digits(PayId, p) || b > 13 || !all_digits(BillId, b)) return 255;
    if (p == 5) {
        // Six bytes are moved so the terminator goes along. The zero adds nothing to the first
        // check digit, but it pushes the bill digits one place left in the joint one and so
        // changes their weights.
        memmove(PayId + 1, PayId, 6);
        PayId[0] = '0';
        p = 6;
    }
    if (PayId[p - 2] != CalcCheckDigit1(PayId, static_cast<int>(p - 2))) return 255;
    char both[28];
    memcpy(both, BillId, b);
    memcpy(both + b, PayId, p - 1);
    // The joint digit covers the bill ID and the payment ID up to its first check digit. For
    // "123455" and "1234554" it is taken over "123455123455": the sum is 150, the remainder 7, the
    // digit '4'.
    return PayId[p - 1] == CalcCheckDigit1(both, static_cast<int>(b + p - 1)) ? 0 : 255;
}

// Drops the last five digits and appends three zeros: "1234554" gives "12000". The result needs up
// to 12 bytes, eight digits plus "000" and the terminator.
void GetBillAmount(char *out) {
    if (is_test_bill()) {
        strcpy(out, "1");
        return;
    }
    const size_t p = strnlen(PayId, sizeof PayId);
    const size_t n = p > 5 ? p - 5 : 0;
    memcpy(out, PayId, n);
    // The count of 4 includes the terminator. With no digits in front, the result is "000".
    memcpy(out + n, "000", 4);
}

void InitialBillTypes(void) {
    BillTypes[0] = nullptr;
    BillTypes[1] = tx("آب", "Water");
    BillTypes[2] = tx("برق", "Electericity");
    BillTypes[3] = tx("گاز", "Gas");
    BillTypes[4] = tx("خط تلفن", "Land Line");
    BillTypes[5] = tx("تلفن همراه", "Cellphone Bill");
    BillTypes[6] = tx("شهرداري", "Municipality");
    BillTypes[7] = tx("شهرداري", "Municipality");
    BillTypes[8] = tx("رزرو", "Undefined");
    BillTypes[9] = tx("راهنمايي رانندگي", "Police Ticket");
    // The start-up and the language change rebuild the titles: the call log shows when.
    plat_calllog("InitialBillTypes", 0, "%s", "");
}

// The type is the digit just before the bill's check digit: "123455" has 5, a cellphone bill. The
// buffer must hold 16 bytes. On 255 the error has already been shown and acknowledged, so callers
// just leave.
int GetBillType(char *out) {
    if (is_test_bill()) {
        put(out, 16, tx("تستي", "Test"));
        return 0;
    }
    if (!BillTypes[1]) InitialBillTypes();
    const size_t b = strnlen(BillId, sizeof BillId);
    // The mask turns an ASCII digit into its value; an ID too short to have a type digit yields 0
    // and is refused below.
    const int digit = b >= 2 ? BillId[b - 2] & 0x0F : 0;
    if (digit >= 1 && digit <= 9) {
        put(out, 16, BillTypes[digit]);
        return 0;
    }
    bill_error(kInvalidBillId());
    if (ssp1126_running()) SSP1126_InvalidDataOp(0);
    bill_key();
    return 255;
}

// Both IDs are cleared first, so a scan of the wrong length leaves no earlier bill behind. After a
// failed check digit the rejected IDs remain in the buffers.
BillScan bill_read_scan(const char *text) {
    memset(BillId, 0, sizeof BillId);
    memset(PayId, 0, sizeof PayId);
    // Measuring up to 27 tells a longer text from one of exactly 26 without reading on.
    if (!text || strnlen(text, 27) != 26) return BILL_SCAN_BAD_LENGTH;
    char part[14] = {0};
    memcpy(part, text, 13);
    // Each half is an ID padded to 13 places. The padding has to go before the check, since extra
    // zeros in the payment ID would shift the weights of the bill digits in the joint check.
    RemovePadLeft(part, BillId, '0');
    memcpy(part, text + 13, 13);
    RemovePadLeft(part, PayId, '0');
    if (IsValidBillId() != 0) return BILL_SCAN_BAD_BILL_ID;
    if (IsValidPayId(1) != 0) return BILL_SCAN_BAD_PAY_ID;
    return BILL_SCAN_OK;
}

/* ---- entry ---- */

namespace {

OptionItem g_entryItems[2];

bool has_scanner() { return _TermConfig && rd_le16(_TermConfig->barcodeScanner) == 1; }
int scanner_port() { return _TermConfig ? rd_le16(_TermConfig->barcodePort) : 0; }

int key_of(void *data) { return data ? *static_cast<int *>(data) : 0; }

// A refusal at a retry step: its text under "Error", the register told, then Cancel ends at the
// idle screen and any other key opens the step again.
int refuse_then(const char *l1, const char *l2, int (*again)(void)) {
    NotificationAction(4);
    bill_error(l1, l2);
    if (ssp1126_running()) SSP1126_InvalidDataOp(0);
    if (bill_key() == kCancel) return to_idle();
    return again();
}

// Gives the bill scan the argument-free form that refuse_then calls for a retry.
int barcode_again() { return fnPayBill_GetBarcode(0); }

}  // namespace

// Mode -2 is for IDs already in the buffers: it connects, waits for a card and goes on to the PIN
// without asking for them. Other modes start the entry, and without a scanner the mode is ignored
// and the keypad is used.
int fnPayBill(int mode) {
    cancelByCoustomerMenu = 0;
    InitialBillTypes();
    if (!has_scanner()) return fnPayBill_GetBillId();
    if (mode != -2) return fnPayBill_GetEntryType();
    VqPortReset(scanner_port());
    if (CalltoCenter() != 0) {
        g_PaymentScreens.box(tx("خطا در ارتباط", "Connection Error"), nullptr, nullptr, tx("پيغام", "Message"), nullptr, 1);
        return to_idle();
    }
    UnRegisterEvent(EVT_CARD);
    g_PaymentScreens.box(tx("لطفا", "Please"), tx("کارت را بکشيد", "Swipe Card"), nullptr, kBillPayment(), nullptr, 2);
    RegisterEvent(EVT_CARD, fnPayBill_MagSwiped, 0);
    RegisterEvent(EVT_KEY, fnPayBill_MagSwipeKeyPressHandler, 0);
    return 0;
}

// Keys other than Cancel leave the wait as it is. Cancel also drops the connection that fnPayBill
// opened before asking for the card.
int fnPayBill_MagSwipeKeyPressHandler(void *key) {
    if (key_of(key) != kCancel) return 0;
    UnRegisterEvent(EVT_CARD);
    UnRegisterEvent(EVT_KEY);
    COMMS_Disconnect();
    return to_idle();
}

int fnPayBill_MagSwiped(void *) {
    // Both events are released before moving on, so a second swipe or a late Cancel cannot
    // re-enter this step.
    UnRegisterEvent(EVT_CARD);
    UnRegisterEvent(EVT_KEY);
    NotificationAction(1);
    cut_pan();
    return fnPayBill_GetPin();
}

int fnPayBill_GetEntryType(void) {
    cancelByCoustomerMenu = 1;
    g_entryItems[0] = OptionItem{tx("بارکد خوان", "Barcode Scanner"), 0, 2, 0};
    g_entryItems[1] = OptionItem{tx("دستي", "Manual"), 1, 2, 0};
    // The cast hides the callback's signature from the compiler; a change to its int parameter
    // would go unnoticed here.
    return g_PaymentScreens.getType(tx("پيغام", "Message"), tx("نحوه ورود:", "Entry Type:"),
                                    reinterpret_cast<void *>(&fnPayBill_GetEntryType_Callback), g_entryItems, 5);
}

int fnPayBill_GetEntryType_Callback(int value) {
    cancelByCoustomerMenu = 0;
    return value == 0 ? fnPayBill_GetBarcode(0) : fnPayBill_GetBillId();
}

// Ends a scan wait. It runs before a new wait is set up and first in the scan callbacks, so one
// scan is not handled twice.
void fnPayBill_ResetEvents(void) {
    IsBarcodeReady = 0;
    UnRegisterEvent(EVT_BARCODE);
    UnRegisterEvent(EVT_KEY);
}

namespace {

bool qr_providers() { return g_sGlVars.wallets && g_sGlVars.walletCount > 0; }

// The QR mode of the QR purchase: the customer's payment code scanned for the amount taken before.
int qr_barcode() {
    // Used only while the QR purchase keeps its provider list.
    if (!qr_providers()) return to_idle();
    // Static because the screen is given a pointer into it and this function returns while the
    // screen is still up.
    static std::string amount;
    amount = formatted(field(QrScanAmount, sizeof QrScanAmount).c_str()) + " " + currency_title();
    vq_TransactionType.origin = 0;
    RegisterEvent(EVT_BARCODE, fnPayBill_GetBarcode_Callback_QR, 0);
    RegisterEvent(EVT_KEY, PayBill_KeyPressHandler_QR, 0);
    VqPortReset(scanner_port());
    IsBarcodeReady = 1;
    g_PaymentScreens.box4("Please Scan QR", "in Case of Amount", "acceptense", amount.c_str(), nullptr, nullptr, nullptr,
                          "QR ID", nullptr, 2);
    return 0;
}

}  // namespace

int fnPayBill_GetBarcode(int mode) {
    fnPayBill_ResetEvents();
    if (mode != 0) return qr_barcode();
    RegisterEvent(EVT_BARCODE, fnPayBill_GetBarcode_Callback, 0);
    RegisterEvent(EVT_KEY, PayBill_KeyPressHandler, 0);
    VqPortReset(scanner_port());
    // Raised last, once the handlers are registered and the port is reset.
    IsBarcodeReady = 1;
    g_PaymentScreens.box(tx("لطفا بارکد قبض را", "Please Scan Barcode"), tx("اسکن کنيد", "of the Bill"), "...",
                         tx("شناسه قبض", "Bill ID"), nullptr, 2);
    return 0;
}

int PayBill_KeyPressHandler(void *key) {
    if (key_of(key) != kCancel) return 0;
    fnPayBill_ResetEvents();
    // Any mode but -2 would do: it leads back to the choice between scanner and keypad.
    return fnPayBill(-1);
}

int PayBill_KeyPressHandler_QR(void *key) {
    if (key_of(key) != kCancel || !qr_providers()) return 0;
    fnPayBill_ResetEvents();
    return to_idle();
}

// Accepts a code of at least 19 characters that the idle screen does not recognise as something
// else. A refusal ends at the idle screen, with no retry as for bills.
int fnPayBill_GetBarcode_Callback_QR(void *data) {
    fnPayBill_ResetEvents();
    const char *text = static_cast<const char *>(data);
    // A purchase ID, a bill, a subsidy ID or a refused text is no payment code; nor is a short one.
    if (!text || !qr_providers() || FN_App_Idle_RecognizeBill(text) != 0 || strnlen(text, 19) <= 18) {
        NotificationAction(4);
        g_PaymentScreens.box(tx("بارکد نامعتبر", "Invalid Barcode"), tx("قبض", "of bill"), nullptr, tx("خطا", "Error"),
                             nullptr, 1);
        return to_idle();
    }
    VqScrBackLight(1);
    NotificationAction(5);
    // The provider's answer time-out (byte 80 of its record) is the QR purchase's last argument.
    return qrPayment_GenerateQr(text, 2, 0, 3, rd_les32(qrPayment_scanProvider()->values[6]));
}

int fnPayBill_GetBarcode_Callback(void *data) {
    fnPayBill_ResetEvents();
    switch (bill_read_scan(static_cast<const char *>(data))) {
        case BILL_SCAN_OK:
            NotificationAction(5);
            return fnPayBill_GetPin();
        case BILL_SCAN_BAD_BILL_ID: return refuse_then(kInvalidBillId(), nullptr, barcode_again);
        case BILL_SCAN_BAD_PAY_ID: return refuse_then(kInvalidPayId(), nullptr, barcode_again);
        default: return refuse_then(tx("بارکد نامعتبر", "Invalid Barcode"), tx("قبض", "of bill"), barcode_again);
    }
}

// This prompt returns the text directly, so the callback is called by hand; the payment ID prompt
// is given its callback instead.
int fnPayBill_GetBillId(void) {
    char text[16] = {0};
    const int r = g_PaymentScreens.getTxtNew(kBillPayment(), tx("شناسه قبض:", "Bill ID:"), "", "", 5, 13, 0, 0, 0, text,
                                             nullptr);
    if (r != 0) return to_idle();
    return fnPayBill_GetBillId_Callback(text);
}

// Null text is treated as empty and refused as too short. The payment ID is asked for only after
// the bill ID passes.
int fnPayBill_GetBillId_Callback(char *text) {
    memset(BillId, 0, sizeof BillId);
    put(BillId, text ? text : "");
    if (IsValidBillId() == 0) return fnPayBill_GetPayId();
    return refuse_then(kInvalidBillId(), nullptr, fnPayBill_GetBillId);
}

int fnPayBill_GetPayId(void) {
    g_PaymentScreens.getTxt(kBillPayment(), tx("شناسه پرداخت:", "Payment ID:"), "...", fnPayBill_GetPayId_Callback, 5, 13,
                            0, nullptr);
    return 0;
}

int fnPayBill_GetPayId_Callback(char *text) {
    memset(PayId, 0, sizeof PayId);
    put(PayId, text ? text : "");
    if (IsValidPayId(1) == 0) return fnPayBill_GetPin();
    return refuse_then(kInvalidPayId(), nullptr, fnPayBill_GetPayId);
}

// Kind 1 brings both IDs from the register, kind 2 lets the operator enter them, and other kinds
// do nothing. A refusal here is shown and returned without a retry.
int fnPayBill_SSP1126(int kind, const char *payId, const char *billId) {
    // Set before anything else, because ssp1126_running() tests for this value in the later steps.
    SSP1126Operation = 255;
    if (kind == 2) return fnPayBill(-1);
    if (kind != 1) return 0;
    memset(PayId, 0, sizeof PayId);
    memset(BillId, 0, sizeof BillId);
    put(PayId, payId ? payId : "");
    put(BillId, billId ? billId : "");
    // Both buffers are filled by now, as the payment check reads BillId. If both IDs are wrong,
    // the payment ID is the one named.
    const char *refusal = IsValidPayId(1) != 0 ? kInvalidPayId() : IsValidBillId() != 0 ? kInvalidBillId() : nullptr;
    if (!refusal) return fnPayBill_GetPin();
    bill_error(refusal);
    if (ssp1126_running() || (_TermConfig && _TermConfig->PcPosProtocol == 5)) SSP1126_InvalidDataOp(0);
    return 0;
}
