// The SSP1126 register's balance, bill, charge and top-up orders and their swipe handlers.
#include <string.h>

#include <string>

#include "charge/topup.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "ecr/ssp1126orders.h"
#include "host/iso8583.h"
#include "mcore/language.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mhost/callcenter.h"
#include "mhost/purchasevars.h"
#include "mstandin/ecr.h"
#include "mui/events.h"
#include "mui/menutree.h"
#include "mui/msgbox.h"
#include "payment/bill.h"
#include "payment/billmci.h"
#include "purchase/balance.h"
#include "syscore/plat.h"
#include "ssp1126text.h"

// Runs each order in two stages joined by events and shared variables. The order function
// registers the swipe and key handlers, copies the message's ids into the globals and shows the
// swipe box. Later the swipe handler runs swipe_step, which connects to the host, sends the card
// data to the register and then starts the payment with the stored ids. Bills under protocol 5 are
// the exception: they register no swipe handler and, in mode "200", go straight on.
char SSP1126BillId[14];
char SSP1126PayId[14];
// The kind of the current MCI or TCI order, kept from the order until the swipe, because the
// handler gets only an untyped argument and ignores it.
uint8_t transactionType = 0;
// Eleven digits and a terminator; the bill order and the top-up order share it, and each clears it
// before filling it.
char mciNumber[12];
char mciBillType[5];

namespace {

using namespace ssp1126text;

const Text kBalance = {"Balance Inquiry", "\xe3\xc7\xe4\xcf\xe5 \xcd\xd3\xc7\xc8"};
const Text kBillPayment = {"Bill Payment", "\x81\xd1\xcf\xc7\xce\xca \xde\xc8\xd6"};
const Text kMciInquiry = {"MCI Inquery", "\xc7\xd3\xca\xda\xe1\xc7\xe3 \xe5\xe3\xd1\xc7\xe5 \xc7\xe6\xe1"};
const Text kMciBill = {"MCI Bill", "\xde\xc8\xd6 \xe5\xe3\xd1\xc7\xe5 \xc7\xe6\xe1"};
// The telephone inquiry's title begins with an Arabic comma in both languages.
const Text kTciInquiry = {"\xa1TCI Inquery", "\xa1TCI Inquery"};
const Text kTciBill = {"TCI Bill", "\xde\xc8\xd6 \xe3\xce\xc7\xc8\xd1\xc7\xca"};
const Text kPrepaidPin = {"Prepaid PIN", "\xce\xd1\xed\xcf \xd4\xc7\xd1\x8e"};
const Text kTopup = {"Topup Charge", "\xd4\xc7\xd1\x8e \xe3\xd3\xca\xde\xed\xe3"};

bool central() { return _TermConfig && _TermConfig->PcPosProtocol == 5; }

std::string code_of(const IsoMessage *m) {
    // A missing field 3 is logged as none without quotes, which keeps it apart from a field
    // holding that word.
    if (!m || !HasField(m, 3) || !m->fields[3]) return "none";
    return "\"" + std::string(reinterpret_cast<const char *>(m->fields[3]->data), static_cast<size_t>(m->fields[3]->len)) +
           "\"";
}

// The order's start in the call log.
void logged(const char *name, const std::string &args) { plat_calllog(name, 0, "%s", args.c_str()); }

void swipe_box(const Text &title) { MSG_Generator(nullptr, t(kSwipeCard), nullptr, t(title), nullptr, 2); }

void handlers(EventHandlerFn swiped) {
    RegisterEvent(EVT_CARD, swiped, 0);
    RegisterEvent(EVT_KEY, SSP1126_KeyPress, 0);
}

// The refusal of an order's data: no swipe handler, "Invalid Data", the register's "04".
int invalid() {
    // Orders register their swipe handler before they check the data, so a refusal has to take it
    // away again or a swipe would run with cleared ids. The 0 returned is the same as for an
    // accepted order; the refusal reaches the register only through SSP1126_InvalidDataOp.
    UnRegisterEvent(EVT_CARD);
    MSG_Generator(nullptr, t(kInvalidData), nullptr, t(kMessage), nullptr, 2);
    SSP1126_InvalidDataOp(0);
    return 0;
}

// Fields 48 (the additional print data) and 56 (the reference data), each whole or not at all.
void print_and_reference(const IsoMessage *m) {
    // Each field is read into a local holder first, so one that is missing or too long leaves the
    // global as it was.
    char print[sizeof PrintAdditionalData];
    if (ssp1126_order_field(m, 48, print, static_cast<int>(sizeof print) - 1, false))
        memcpy(PrintAdditionalData, print, sizeof print);
    char ref[sizeof SSP1126ReferenceData];
    if (ssp1126_order_field(m, 56, ref, static_cast<int>(sizeof ref) - 1, false))
        memcpy(SSP1126ReferenceData, ref, sizeof ref);
}

// The common swipe step: the host link, the card data, then the order's next step.
template <typename Next> int swipe_step(int kind, Next next, bool watchCancel = false) {
    // Removed before anything slow happens, so a second swipe cannot enter the step again.
    UnRegisterEvent(EVT_CARD);
    auto cancelled = [&] {
        // Only an order that asks for it looks at the cancel flag. A cancel that is seen is used
        // up here, and the process is marked as ended.
        if (!watchCancel || SSP1126CancledTransaction.load() != 1) return false;
        SSP1126CancledTransaction = 0;
        SSP1126DuringCurrentProcess = 0;
        return true;
    };
    // Without the host the order stops before card data is sent: the register gets "68" and the
    // screen shows the connection error.
    if (CalltoCenter() != 0) {
        SSP1126_ResultReceivedWithRespCode(1, nullptr, "68", nullptr, "0", nullptr, 1);
        MSG_Generator(nullptr, t(kConnectionError), nullptr, t(kMessage), nullptr, 1);
        return 0;
    }
    if (cancelled()) return 0;
    NotificationAction(1);
    const int r = SSP1126SendCardData(kind);
    // Checked a second time because the cancel may arrive while the card data is being sent; the
    // payment must not start after it.
    if (cancelled()) return 0;
    // Only a 0 from the register's side starts the payment, whose result becomes the handler's.
    // Another value is passed on to SSP1126_CancelOp.
    if (r == 0) return next();
    MSG_Generator(nullptr, t(kNoProperAnswer), nullptr, t(kMessage), nullptr, 2);
    SSP1126_CancelOp(r);
    return 0;
}

}  // namespace

// Copies the field with a terminator, so out needs max + 1 bytes. With max 13, 13 digits are taken
// and 14 are refused, never shortened. On a refusal out is not written.
bool ssp1126_order_field(const IsoMessage *m, int n, char *out, int max, bool digits) {
    if (!m || !HasField(m, n) || !m->fields[n]) return false;
    const int len = m->fields[n]->len;
    const unsigned char *p = m->fields[n]->data;
    // An empty field is refused only where digits are required; as text it gives an empty string.
    if (len < 0 || len > max || (digits && len == 0)) return false;
    for (int i = 0; digits && i < len; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    // The holders are read as C strings, so a zero byte inside the text would hide what follows
    // it.
    if (!digits && memchr(p, 0, static_cast<size_t>(len))) return false;
    memcpy(out, p, static_cast<size_t>(len));
    out[len] = 0;
    return true;
}

int SSP1126Balance(IsoMessage *m) {
    logged("SSP1126Balance", code_of(m));
    SSP1126Operation = 255;
    handlers(SSP1126Balance_MagSwiped);
    is_block_RS232 = 0;
    IsInIdle = 0;
    swipe_box(kBalance);
    return 0;
}

int SSP1126Balance_MagSwiped(void *) {
    SSP1126Operation = 255;
    // No purchase type belongs to this order, so one left by an earlier order is replaced by -1.
    BuyTypeID = -1;
    return swipe_step(0, [] { return fnBBalance(-1); });
}

int SSP1126BillPayment(IsoMessage *m) {
    logged("SSP1126BillPayment", code_of(m));
    memset(SSP1126ReferenceData, 0, sizeof SSP1126ReferenceData);
    memset(SSP1126BillId, 0, sizeof SSP1126BillId);
    memset(SSP1126PayId, 0, sizeof SSP1126PayId);
    RegisterEvent(EVT_KEY, SSP1126_KeyPress, 0);
    // Under protocol 5 no card event is awaited, so neither the swipe handler nor the box is set
    // up.
    if (!central()) {
        SSP1126Operation = 255;
        RegisterEvent(EVT_CARD, SSP1126Bill_MagSwiped, 0);
        swipe_box(kBillPayment);
    }
    is_block_RS232 = 0;
    // The mode of an earlier order never carries over: only "200" and "300" name one.
    BillPayOrInqOrReq = 255;
    char sub[4];
    // Field 46 names the mode: "200" needs both ids, "300" needs none, and anything else, "20" for
    // instance, is refused.
    if (!ssp1126_order_field(m, 46, sub, 3, true)) return invalid();
    print_and_reference(m);
    if (strcmp(sub, "200") == 0) {
        if (!ssp1126_order_field(m, 60, SSP1126BillId, 13, true) || !ssp1126_order_field(m, 61, SSP1126PayId, 13, true)) {
            // The first id may already be stored when the second fails, so both are wiped and no
            // half pair remains.
            memset(SSP1126BillId, 0, sizeof SSP1126BillId);
            memset(SSP1126PayId, 0, sizeof SSP1126PayId);
            return invalid();
        }
        BillPayOrInqOrReq = 1;
        // This call replaces the swipe, so it comes only after both ids and the mode are stored.
        if (central()) SSP1126Bill_MagSwiped_Central();
        return 0;
    }
    if (strcmp(sub, "300") == 0) {
        // The ids stay empty in this mode, and the order waits for a swipe without further checks.
        BillPayOrInqOrReq = 2;
        return 0;
    }
    return invalid();
}

int SSP1126Bill_MagSwiped(void *) {
    // The mode and the ids are read when the step runs, so they are the ones of the latest bill
    // order.
    return swipe_step(2, [] { return fnPayBill_SSP1126(BillPayOrInqOrReq, SSP1126PayId, SSP1126BillId); });
}

// Does the work of swipe_step without connecting to the host or touching the card event.
int SSP1126Bill_MagSwiped_Central(void) {
    NotificationAction(1);
    const int r = SSP1126SendCardData(2);
    if (r == 0) return fnPayBill_SSP1126(BillPayOrInqOrReq, SSP1126PayId, SSP1126BillId);
    MSG_Generator(nullptr, t(kNoProperAnswer), nullptr, t(kMessage), nullptr, 2);
    SSP1126_CancelOp(r);
    return 0;
}

int SSP1126MCIBill(IsoMessage *m, int step, int kind) {
    logged("SSP1126MCIBill", code_of(m) + ", " + std::to_string(step) + ", " + std::to_string(kind));
    memset(SSP1126ReferenceData, 0, sizeof SSP1126ReferenceData);
    memset(mciNumber, 0, sizeof mciNumber);
    memset(mciBillType, 0, sizeof mciBillType);
    handlers(SSP1126MCIBill_MagSwiped);
    is_block_RS232 = 0;
    // Step and kind are kept as single bytes, so they must lie within 0 to 255.
    BillPayOrInqOrReq = static_cast<uint8_t>(step);
    transactionType = static_cast<uint8_t>(kind);
    SSP1126Operation = 255;
    const bool tci = kind == 9;
    // Step 0 has the inquiry titles and other steps the bill titles; kind 9 selects the TCI ones.
    swipe_box(step == 0 ? (tci ? kTciInquiry : kMciInquiry) : (tci ? kTciBill : kMciBill));
    print_and_reference(m);
    // Step 2 goes on without a number or a bill type, so it leaves before the fields are demanded.
    if (step == 2) return 0;
    if (!ssp1126_order_field(m, 60, mciNumber, 11, true) ||
        !ssp1126_order_field(m, 61, mciBillType, static_cast<int>(sizeof mciBillType) - 1, true)) {
        // Cleared together, as the number may have been stored before the bill type was refused.
        memset(mciNumber, 0, sizeof mciNumber);
        memset(mciBillType, 0, sizeof mciBillType);
        return invalid();
    }
    return 0;
}

// The one handler here that watches for a cancel. The order's kind serves both as the kind of card
// data and as an argument of the payment.
int SSP1126MCIBill_MagSwiped(void *) {
    return swipe_step(
        transactionType,
        [] { return fnMciBill_SSP1126_Initialization(BillPayOrInqOrReq, mciNumber, mciBillType, transactionType); },
        true);
}

int SSP1126PinCharge(IsoMessage *m) {
    logged("SSP1126PinCharge", code_of(m));
    // Cleared first because print_and_reference writes only when field 56 is usable; an earlier
    // order's reference would otherwise go with this one.
    memset(SSP1126ReferenceData, 0, sizeof SSP1126ReferenceData);
    SSP1126Operation = 255;
    handlers(SSP1126PinCharge_MagSwiped);
    is_block_RS232 = 0;
    print_and_reference(m);
    swipe_box(kPrepaidPin);
    return 0;
}

int SSP1126PinCharge_MagSwiped(void *) {
    SSP1126Operation = 255;
    return swipe_step(4, [] { return SSP1126_ShowPinCharge(); });
}

int SSP1126TopupCharge(IsoMessage *m) {
    logged("SSP1126TopupCharge", code_of(m));
    SSP1126Operation = 255;
    memset(SSP1126ReferenceData, 0, sizeof SSP1126ReferenceData);
    memset(mciNumber, 0, sizeof mciNumber);
    handlers(SSP1126TopupCharge_MagSwiped);
    swipe_box(kTopup);
    is_block_RS232 = 0;
    print_and_reference(m);
    // The number is compulsory and at most 11 digits; the swipe handler gives it to the top-up as
    // it is stored here.
    if (!ssp1126_order_field(m, 60, mciNumber, 11, true)) {
        memset(mciNumber, 0, sizeof mciNumber);
        return invalid();
    }
    return 0;
}

int SSP1126TopupCharge_MagSwiped(void *) {
    return swipe_step(5, [] {
        // Set only once the register has accepted the card data, just before the top-up begins.
        SSP1126Operation = 255;
        return fnTopupCharge_SSP1126(mciNumber);
    });
}
