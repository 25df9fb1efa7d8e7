// Mobile-operator and land-line bills: the bill kind and number, the 0100 "170000" inquiry, the
// check of the IDs it returns, then the payment as a utility bill.
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/termconfig.h"
#include "core/topupop.h"
#include "ecr/ssp1126.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqsys.h"
#include "mhost/comms.h"
#include "mhost/purchasevars.h"
#include "mhost/settle.h"
#include "mhost/trnmng.h"
#include "mpinpad/link.h"
#include "mpinpad/notify.h"
#include "mpinpad/pairing.h"
#include "mstandin/ecr.h"
#include "mstandin/payment.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "payment/bill.h"
#include "payment/billmci.h"
#include "payment/screens.h"
#include "print/receipts.h"
#include "billtext.h"
#include "paytext.h"

using namespace pay;

// Asks the host what is owed on a phone number, then pays the answer as a utility bill. The number
// and bill kind come from the menus or the register; the inquiry returns a bill ID and payment ID,
// which are checked, turned into an amount, confirmed and paid after PIN entry. The steps hand
// over through globals: line kind, bill kind, CellNumber, the inquiry text and the two IDs, so
// each depends on the one before. When a register drives the terminal, results are also reported
// to it, and its cancellation is looked at between steps.
uint8_t tmp_BillType = 0;
// 1 for the periodic bill, 2 for the full term; it is sent to the host in field 48.
uint8_t MciBT = 1;
OptionItem i_MciBillType[2];
// The inquiry's answer as text, bill ID and payment ID joined by '='. Two full IDs take 27
// characters.
char BillInqueryInfo[50];
// Stays -1 until a payment has been approved and settled, then tells a mobile bill (0) from a land
// line (1).
int32_t MciBillFlag = -1;
// At 0 a register-driven run stops after reporting the amount; other values go on to payment.
uint8_t BillPayOrInqOrReq = 255;

namespace {

constexpr int kEnter = 13;

int protocol() { return _TermConfig ? _TermConfig->PcPosProtocol : 0; }
// Narrower than protocol() == 4: an operation must also be under way. Protocol 5 does not count.
bool driven() { return protocol() == 4 && SSP1126Operation.load() == 255; }
const char *kError() { return tx("خطا", "Error"); }

// Does nothing unless a register drives the run, so callers need not test for it. Failures keep
// the default amount of "0".
void report(const char *code, const char *amount = "0") {
    if (driven()) SSP1126_ResultReceivedWithRespCode(3, nullptr, code, nullptr, amount, nullptr, 1);
}

void receiving_error() {
    g_PaymentScreens.box(tx("خطا در دريافت اطلاعات", "Error Receiving Data"), nullptr, nullptr, kError(), nullptr, 1);
}

// Kept at file scope because screens are given a pointer to its characters.
std::string amount_text;  // the bill's amount with separators

}  // namespace

void InitializeMciBillItems(void) {
    i_MciBillType[0] = OptionItem{tx("ميان دوره", "Periodic Bill"), 1, 2, 0};
    i_MciBillType[1] = OptionItem{tx("پايان دوره", "Full Term bill"), 2, 2, 0};
}

int fnMciBill(int lineKind) {
    InitializeMciBillItems();
    // Checked before any input, so an operator is not led through an entry that ends in a receipt.
    if (g_PaymentScreens.checkPrinter(1) != 0) return to_idle();
    memset(BillInqueryInfo, 0, sizeof BillInqueryInfo);
    // Any non-zero kind is stored as 1, the land line.
    tmp_BillType = lineKind == 0 ? 0 : 1;
    cancelByCoustomerMenu = 1;
    return g_PaymentScreens.getType(tx("پيغام", "Message"), tx("نوع قبض", "Bill Type"),
                                    reinterpret_cast<void *>(&fnMciBill_CallBack), i_MciBillType, 5);
}

int fnMciBill_CallBack(int value) {
    cancelByCoustomerMenu = 0;
    // Anything but 2 falls back to the periodic bill, so the host is sent 1 or 2.
    MciBT = static_cast<uint8_t>(value == 2 ? 2 : 1);
    return fnMciBill_CellNumber();
}

int fnMciBill_CellNumber(void) {
    if (tmp_BillType == 0)
        g_PaymentScreens.getTxt(kBillPayment(), tx("شماره همراه", "Cellphone Number"), "...", fnMciBill_CallBack_CellNumber,
                                10, 11, 19, "09");
    else
        g_PaymentScreens.getTxt(kBillPayment(), tx("شماره تلفن", "Line Number"), tx("با پيش شماره", "With Pre Code"),
                                fnMciBill_CallBack_CellNumber, 8, 11, 19, "0");
    return 0;
}

// "09123456789" loses its leading zero and becomes "9123456789", while an eight-digit land line
// passes unchanged. Null counts as an empty number.
int fnMciBill_CallBack_CellNumber(char *number) {
    const std::string n = number ? number : "";
    // The last ten digits; a shorter land line is kept whole.
    memset(CellNumber, 0, sizeof CellNumber);
    put(CellNumber, sizeof CellNumber, (n.size() > 10 ? n.substr(n.size() - 10) : n).c_str());
    // Applies to mobile numbers typed at the terminal: one starting with neither 91 nor 99 returns
    // to the bill kind menu. A number from the register skips this test, since the operation is
    // 255 by then.
    if (tmp_BillType == 0 && SSP1126Operation.load() == 0 && strncmp(CellNumber, "91", 2) != 0 &&
        strncmp(CellNumber, "99", 2) != 0)
        return fnMciBill(0);
    cut_pan();
    return fnMciBill_MciInquery();
}

// Both messages are cleared before use and released through done() on each way out. What is needed
// later is copied into strings before that.
int fnMciBill_MciInquery(void) {
    static IsoMessage req;
    memset(&req, 0, sizeof req);
    memset(&msg1, 0, sizeof msg1);
    CreateMessage("0100", &req);
    set_field(&req, 2, field(PANlen, sizeof PANlen));
    set_field(&req, 3, "170000");
    set_field(&req, 4, "0");
    set_field(&req, 35, field(Track2, sizeof Track2));
    // A mobile number with the periodic bill gives "9123456789=1=5"; a land line ends in "=4".
    set_field(&req, 48, field(CellNumber, sizeof CellNumber) + "=" + std::to_string(MciBT) + (tmp_BillType == 0 ? "=5" : "=4"));
    TrnMngOptions opt;
    memset(&opt, 0, sizeof opt);
    const int r = trnMng_doTransaction(&req, &msg1, &opt);
    auto done = [&]() {
        ISO_FreeMem(&req);
        ISO_FreeMem(&msg1);
    };
    if (r != 0) {
        COMMS_Disconnect();
        if (driven()) {
            // A cancelled run leaves without a screen or a result code.
            if (SSP1126CancledTransaction.load() == 1) {
                done();
                return 0;
            }
            // A missing or unreadable answer gets its code from the exchange options; other
            // failures are reported as "26".
            report(r == TRN_NO_ANSWER || r == TRN_UNPACK ? bill_no_answer_code(opt) : "26");
        }
        bill_txn_error();
        done();
        return to_idle();
    }
    // The register may cancel while the exchange runs, so a good answer is dropped here too.
    if (driven() && SSP1126CancledTransaction.load() == 1) {
        COMMS_Disconnect();
        done();
        return 0;
    }
    char message[128] = {0};
    const std::string f39 = msg_field(msg1, 39);
    if (Txn_TransResponse(f39.c_str(), message) != 0) {
        COMMS_Disconnect();
        NotifyPinPad(1);
        NotificationAction(3);
        report(f39.c_str());
        // Code 27 has its own text, telling the operator that nothing is left to pay on this bill.
        if (bill_code(f39) == 27)
            g_PaymentScreens.box(tx("قبض قبلا", "Bill was paid"), tx("پرداخت شده است", "already"), nullptr, kError(), nullptr, 1);
        else
            g_PaymentScreens.box(message[0] ? message : tx("خطا در دريافت اطلاعات", "TXN Received Error"), nullptr, nullptr,
                                 kError(), nullptr, 1);
        done();
        return to_idle();
    }
    // The answer's IDs are taken only whole: at most 49 characters, split at a '='.
    const std::string f48 = msg_field(msg1, 48);
    memset(BillInqueryInfo, 0, sizeof BillInqueryInfo);
    if (f48.size() < sizeof BillInqueryInfo) memcpy(BillInqueryInfo, f48.data(), f48.size());
    const std::string status = f39;
    done();
    // An embedded zero byte is refused because the parser works on C strings and would take the
    // text before it for the whole answer.
    if (f48.size() >= sizeof BillInqueryInfo || f48.find('\0') != std::string::npos) {
        report("04");
        receiving_error();
        return to_idle();
    }
    return mci_validate(status.c_str());
}

// Splits at the first '='. "123455=1234554" passes: bill type 5, amount 12000. A second '=' stays
// in the payment part and fails its digit test.
BillScan bill_read_inquiry(const char *info) {
    memset(BillId, 0, sizeof BillId);
    memset(PayId, 0, sizeof PayId);
    const char *eq = info ? strchr(info, '=') : nullptr;
    if (!eq) return BILL_SCAN_BAD_LENGTH;
    const size_t b = static_cast<size_t>(eq - info), p = strlen(eq + 1);
    if (b > 13 || p > 13) return BILL_SCAN_BAD_LENGTH;
    // No terminator is copied; the buffers were zeroed above and the limit of 13 leaves the last
    // byte free.
    memcpy(BillId, info, b);
    memcpy(PayId, eq + 1, p);
    if (IsValidBillId() != 0) return BILL_SCAN_BAD_BILL_ID;
    if (IsValidPayId(1) != 0) return BILL_SCAN_BAD_PAY_ID;
    return BILL_SCAN_OK;
}

// Enters the check with the inquiry text already stored, and "00" as the code a register would be
// given.
int fnMciBill_BillValidation(void) { return mci_validate("00"); }

// Each step relies on the one before: the IDs must pass before an amount is read from them, and a
// zero amount ends the run before the type is looked up. The code in f39 is used only when the
// inquiry result is reported.
int mci_validate(const char *f39) {
    if (bill_read_inquiry(BillInqueryInfo) != BILL_SCAN_OK) {
        report("04");
        receiving_error();
        return to_idle();
    }
    char amount[16] = {0};
    GetBillAmount(amount);
    // A five-digit payment ID, stored with its added zero, gives "0000": nothing is owed, and the
    // register receives "05".
    if (amount_is_zero(amount)) {
        report("05");
        COMMS_Disconnect();
        g_PaymentScreens.box(tx("مبلغ صفر است", "Amount is Zero"), tx("بدهي ندارد", "No Debt"), nullptr,
                             tx("پيغام", "Message"), nullptr, 1);
        return to_idle();
    }
    // GetBillType has shown the error and told the register itself.
    if (GetBillType(BillType) != 0) return to_idle();
    amount_text = formatted(amount);
    PP_Test_PinPad_Module();
    if (driven() && BillPayOrInqOrReq == 0 && SSP1126CancledTransaction.load() != 1) {
        report(f39, amount_text.c_str());
        // Read again because a cancel can arrive while the result is being reported; the amount
        // screen is then skipped.
        if (SSP1126CancledTransaction.load() != 1) {
            g_PaymentScreens.box(amount_text.c_str(), tx("ريال", "IRR"), tx("تاييد", "OK"), BillType, nullptr, 2);
            g_PaymentScreens.waitKey(50);
        }
        return to_idle();
    }
    if (SSP1126CancledTransaction.load() == 1 && driven()) return 0;
    // With an active external PIN pad the customer confirms there, and the same PIN callback
    // carries on. A result of 0 means the pad did not take the request, so the run is cancelled.
    if (_TermConfig && _TermConfig->externalPinPad == 1 && pedIsActive.load() == 1) {
        _IsPinPadPinEntry = 1;
        if (g_PaymentScreens.pinPadAmount(amount, 4, 4, 1, fnMciBill_GetPin_Callback, BillType) == 0) {
            VQPP_Idle();
            if (driven()) SSP1126_CancelOp(0);
            return to_idle();
        }
        return 0;
    }
    _IsPinPadPinEntry = 0;
    g_PaymentScreens.box(amount_text.c_str(), tx("ريال", "IRR"), tx("مورد تاييد است؟", "Confirm Please"), BillType, nullptr, 2);
    const int key = g_PaymentScreens.waitKey(200);
    if (key == kEnter) return fnMciBill_GetPin();
    // A wait that ends without a key is passed on as 200, a key other than Enter as -6.
    if (protocol() == 4) SSP1126_CancelOp(key == -1 ? 200 : -6);
    return to_idle();
}

int fnMciBill_GetPin(void) {
    // This tag state asks for a PIN of 5 to 12 digits; otherwise it is exactly 4.
    const bool second = NFC_Tag.kind == 1 && NFC_Tag.state == 2;
    g_PaymentScreens.getTxt(kBillPayment(), tx("رمز را وارد کنيد", "Enter Pin"), tx("الزاما توسط مشتري", "Card Holder Only"),
                            fnMciBill_GetPin_Callback, second ? 5 : 4, second ? 12 : 4, 1, nullptr);
    return 0;
}

// Reached from the terminal's keypad and from the PIN pad alike. Without a PIN or a PIN block
// nothing is sent.
int fnMciBill_GetPin_Callback(char *pin) {
    if (!pin || !bill_pin_block(pin)) return card_end();
    if (driven()) return fnMciBill_SSP1126_GenerateISOMsg();
    return fnMciBill_GenerateISOMsg();
}

namespace {

// The payment of the inquired bill: no field 4 whatever the profile.
int mci_pay(bool forRegister) {
    UnRegisterEvent(EVT_KEY);
    UnRegisterEvent(EVT_CARD);
    static IsoMessage req;
    TrnMngOptions opt;
    const int r = bill_exchange(&req, forRegister ? (protocol() == 5 ? 4 : 3) : 0, forRegister ? 0 : bill_card_kind(), false,
                                forRegister, &opt);
    // The line is dropped before the result is examined, so the exits below need not do it.
    COMMS_Disconnect();
    if (r != 0) {
        if (forRegister) report(r == TRN_NO_ANSWER || r == TRN_UNPACK ? bill_no_answer_code(opt) : "26");
        return bill_engine_failed(&req);
    }
    char message[128] = {0};
    const std::string f39 = msg_field(msg1, 39);
    if (bill_declined(f39, message)) {
        NotifyPinPadWithMessage(1, f39.c_str());
        if (forRegister) report(f39.c_str());
        g_PaymentScreens.box(message, nullptr, nullptr, kError(), nullptr, 1);
        return bill_finish(&req);
    }
    bill_wallet_pan_from_answer();
    // The payment stands only once its reversal is gone (the advice first, as for every bill).
    if (const int settled = bill_settle_approval(&req, "MciBillFile 20 = %d"); settled != SETTLE_KEPT) {
        if (forRegister) report("26");
        bill_not_done(&req, settled);
        return bill_finish(&req);
    }
    // Success is reported only here, after the settlement was kept; an approval that did not
    // settle has been reported as "26".
    if (forRegister) report("00");
    MciBillFlag = tmp_BillType == 0 ? 0 : 1;
    bill_success_and_receipt();
    return bill_finish(&req);
}

}  // namespace

int fnMciBill_GenerateISOMsg(void) { return mci_pay(false); }
int fnMciBill_SSP1126_GenerateISOMsg(void) { return mci_pay(true); }

// Operation 3 is a mobile bill, others a land line. Kind 2 opens the menus; otherwise the number
// goes straight to the inquiry. A missing bill kind, or one not starting with '2', means periodic.
int fnMciBill_SSP1126_Initialization(int kind, const char *number, const char *billKind, int op) {
    SSP1126Operation = 255;
    // A cancel left over from an earlier run would otherwise end this one after its inquiry.
    SSP1126CancledTransaction = 0;
    if (kind == 2) return fnMciBill(op == 3 ? 0 : 1);
    MciBT = static_cast<uint8_t>(billKind && billKind[0] == '2' ? 2 : 1);
    tmp_BillType = op == 3 ? 0 : 1;
    memset(BillInqueryInfo, 0, sizeof BillInqueryInfo);
    char n[16] = {0};
    put(n, sizeof n, number ? number : "");
    return fnMciBill_CallBack_CellNumber(n);
}
