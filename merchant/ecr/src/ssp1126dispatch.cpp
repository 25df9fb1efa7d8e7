// The dispatcher of the register's messages: control codes, the acknowledgement of a new request,
// refusals, the start of the ordered operation; the cancel answer and the last-transaction answer.
#include <string.h>

#include <string>

#include "core/records.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "mcore/language.h"
#include "mcore/termconfig.h"
#include "mcore/trnrecord.h"
#include "mcore/trntype.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mstandin/ecr.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "payment/walk.h"
#include "mui/msgbox.h"

// Takes one received message from the shared buffer to a started operation or a refusal.
// SSP1126IdentifyMsgType copies and checks it; dispatch handles the control codes, acknowledges a
// new request, applies the refusals and finds the table row; start runs the row's operation. The
// order matters: control codes are looked at before the busy test, so they work during an
// operation, while other requests are then turned away. The atomics here are the session state
// shared with the other SSP1126 code, and SSP1126_CancelOp is the common way out when a request
// can't be served.
std::atomic<uint8_t> SSP1126DuringCurrentProcess{0};
std::atomic<int32_t> SSP1126Operation{-1};
std::atomic<uint8_t> SSP1126CancleRequest{0};
std::atomic<uint8_t> SSP1126CancledTransaction{0};
std::atomic<uint8_t> SSP1126StopCancl{0};
std::atomic<uint8_t> SSPPosFirst{0};
std::atomic<int32_t> FirstAlpha{0};
std::atomic<uint8_t> inOrderToWhenIWantTocancel{0};
std::atomic<int32_t> VE724SSPWay{0};
// A second name for the same atomic: a store through either name is seen through both.
std::atomic<int32_t> &QrRegisterWay = VE724SSPWay;
char PrintAdditionalData[10000];

namespace {

// The texts of this part: English, then Windows-1256 Persian.
struct Text {
    const char *en, *fa;
};
const Text kErrorReceiving = {"Error Receiving Data",
                              "\xce\xd8\xc7\x20\xcf\xd1\x20\xcf\xd1\xed\xc7\xdd\xca\x20\xc7\xd8\xe1\xc7\xda\xc7\xca"};
const Text kError = {"Error", "\xce\xd8\xc7"};
const Text kInvalidData = {"Invalid Data",
                           "\xcf\xc7\xcf\xe5\x20\xe4\xc7\xe3\xda\xca\xc8\xd1\x20\xe3\xed\xc8\xc7\xd4\xcf"};
const Text kLowBattery = {"Low Battery!", "\xd4\xc7\xd1\x8e\x20\xd1\xe6\x20\xc8\xe5\x20\xc7\xca\xe3\xc7\xe3\x20\xc7\xd3\xca"};
const Text kChargeTerminal = {"Please Charge Terminal",
                              "\xca\xd1\xe3\xed\xe4\xc7\xe1\x20\xd1\xc7\x20\xd4\xc7\xd1\x8e\x20\xe4\xe3\xc7\xed\xed\xcf"};
const Text kMessage = {"Message", "\x81\xed\xdb\xc7\xe3"};
const Text kPleaseWait = {"Please Wait", "\xe1\xd8\xdd\xc7\x20\xd5\xc8\xd1\x20\x98\xe4\xed\xcf\x20\x2e\x2e\x2e"};
const Text kInvalidFormat = {"Invalid Format",
                             "\xdd\xd1\xe3\xca\x20\xc7\xd8\xe1\xc7\xda\xc7\xca\x20\xe4\xc7\xe3\xda\xca\xc8\xd1"};

// Language 0 selects the Persian texts, every other value the English ones.
bool persian() { return _TerminalLanguage.load() == 0; }
const char *t(const Text &x) { return persian() ? x.fa : x.en; }

bool central() { return _TermConfig->PcPosProtocol == 5; }
bool serial() { return _TermConfig->PcPosMedium == 3 || _TermConfig->PcPosMedium == 4; }
bool lan() { return _TermConfig->PcPosMedium == 1; }
// Reads the configuration by byte offset, so that a request row can name its permission as a plain
// number.
uint8_t config_byte(int offset) { return reinterpret_cast<const uint8_t *>(_TermConfig)[offset]; }

// A present field as text (fields of a checked message have data).
std::string field(const IsoMessage &m, int n) {
    // An absent field and an empty one both give an empty string; callers that must tell them
    // apart ask HasField. The length comes from the message, so a NUL inside the data does not end
    // the text.
    if (!HasField(&m, n) || !m.fields[n] || !m.fields[n]->data) return std::string();
    return std::string(reinterpret_cast<const char *>(m.fields[n]->data), static_cast<size_t>(m.fields[n]->len));
}

void error_receiving_box() { MSG_Generator(nullptr, t(kErrorReceiving), nullptr, t(kError), nullptr, 2); }

// Ends the session and forgets the operation.
void end_session() {
    SSP1126DuringCurrentProcess = 0;
    SSP1126Disconnect();
    SSP1126Operation = 0;
}

void to_idle() {
    Frm_End();
    FN_Show_App_Idle();
}

void set_transaction_type() {
    // The whole record is zeroed first so that nothing of the previous transaction's type stays
    // beside the new origin.
    memset(&vq_TransactionType, 0, sizeof vq_TransactionType);
    vq_TransactionType.origin = central() ? 4 : 3;
}

// The register's long texts are refused, not cut (the sub-type holds 19, the RRN 49 characters).
constexpr size_t kMaxSubtype = sizeof SSPfield46 - 1;
constexpr size_t kMaxRrn = 49;

// Starts the operation of a table row; returns the dispatcher's result.
int start(const Ssp1126Request &row, IsoMessage &m) {
    // Cases that store 1 in SSP1126DuringCurrentProcess make dispatch answer later requests with
    // 0, without acknowledging them, until the flag is cleared. The handlers get a pointer to the
    // caller's local message, which is freed once the dispatcher is done, so they must copy what
    // they need later.
    switch (row.op) {
    case SSPOP_LAST_TRANSACTION:
        SSP1126_SendLastTransaction(field(m, 48).c_str());
        return 255;
    case SSPOP_BALANCE:
        VqSystemAllowScreenSaver(0);
        SSP1126DuringCurrentProcess = 1;
        SSP1126Balance(&m);
        return 255;
    case SSPOP_PAYMENT_SERVICE:
        g_ucSspNewPaymentServiceFlag = 0;
        SSP1126DuringCurrentProcess = 1;
        SSP1126PaymentService();
        return 255;
    case SSPOP_PAYMENT_SERVICE_AMOUNT:
        // An amount counts only while an exchange is waiting for it. Clearing the flag before the
        // amount is processed means that a repeated message finds 0 and is ignored.
        if (SSPInitCalled.load() == 0) return 0;
        SSPInitCalled = 0;
        SSP1126DuringCurrentProcess = 1;
        if (SSP1126PaymentService_ReceiveAmount(0, &m) == 255) {
            SSP1126DuringCurrentProcess = 0;
            // The cancel answer must go out before the disconnect, as it needs the connection.
            SSP1126_CancelOp(14);
            SSP1126Disconnect();
            SSP1126Operation = 0;
            FN_Show_App_Idle();
            return 6;
        }
        return 255;
    case SSPOP_PAYMENT_SERVICE_NEW: {
        std::string print = field(m, 48);
        if (HasField(&m, 48)) {
            // A long field 48 is cut to 9999 bytes to leave room for the NUL.
            size_t n = print.size() < sizeof PrintAdditionalData - 1 ? print.size() : sizeof PrintAdditionalData - 1;
            memcpy(PrintAdditionalData, print.data(), n);
            PrintAdditionalData[n] = '\0';
        }
        if (HasField(&m, 62)) {
            char service[2048] = {};
            std::string data = field(m, 62);
            // The zeroed buffer and the limit of 2047 bytes keep service terminated whatever the
            // length of field 62.
            memcpy(service, data.data(), data.size() < sizeof service - 1 ? data.size() : sizeof service - 1);
            SSP1126CancledTransaction = 0;
            is_block_RS232 = 0;
            SSP1126Operation = 255;
            // The key and card events are dropped before the payment service starts, so their
            // earlier handlers don't run alongside it.
            UnRegisterEvent(EVT_KEY);
            UnRegisterEvent(EVT_CARD);
            SSP1126PaymentService_New(service);
        } else {
            NotificationAction(3);
            MSG_Generator(nullptr, t(kInvalidFormat), nullptr, t(kMessage), nullptr, 2);
            SSP1126_ResultReceivedWithRespCode(16, nullptr, "04", nullptr, nullptr, nullptr, 1);
        }
        return 0;
    }
    case SSPOP_PURCHASE_CARD_FIRST:
        // 255 marks the order card first, amount later; the amount-first case below stores 0.
        SSPPosFirst = 255;
        SSP1126DuringCurrentProcess = 1;
        SSP1126Purchase();
        return 255;
    case SSPOP_CARD_AMOUNT:
        // Sets the transaction type afresh, then goes on exactly as a purchase amount does.
        set_transaction_type();
        [[fallthrough]];
    case SSPOP_PURCHASE_AMOUNT: {
        if (SSPInitCalled.load() == 0) return 0;
        SSPInitCalled = 0;
        SSP1126DuringCurrentProcess = 1;
        int r = SSP1126Purchase_ReceiveAmount(0, &m);
        // Both 0 and 255 end in 255 here, but 255 from the purchase also brings the idle screen
        // back; other values give 0.
        if (r == 0) return 255;
        if (r == 255) {
            FN_Show_App_Idle();
            return 255;
        }
        return 0;
    }
    case SSPOP_PURCHASE_AMOUNT_FIRST:
        SSPPosFirst = 0;
        SSP1126DuringCurrentProcess = 1;
        if (central()) {
            SSP1126Purchase_ReceiveAmount(0, &m);
        } else {
            VqTimerSet(0, 400);
            SSP1126Purchase_ReceiveAmountFirst(&m);
        }
        return 0;
    case SSPOP_BILL_PAYMENT:
        SSP1126DuringCurrentProcess = 1;
        SSP1126BillPayment(&m);
        return 255;
    case SSPOP_MCI_BILL:
    case SSPOP_TCI_BILL:
        SSP1126DuringCurrentProcess = 1;
        // Both bill kinds share one handler: the last argument tells them apart, 3 or 9, and the
        // row's step is passed through.
        SSP1126MCIBill(&m, row.step, row.op == SSPOP_MCI_BILL ? 3 : 9);
        return 255;
    case SSPOP_PIN_CHARGE:
        SSP1126DuringCurrentProcess = 1;
        SSP1126PinCharge(&m);
        return 255;
    case SSPOP_TOPUP:
        SSP1126DuringCurrentProcess = 1;
        SSP1126TopupCharge(&m);
        return 255;
    case SSPOP_REPORTS:
        SSP1126DuringCurrentProcess = 1;
        SSP1126Report_GetTermPin(&m);
        return 255;
    case SSPOP_AUTHORIZED_OPERATIONS:
        SSP1126DuringCurrentProcess = 1;
        SSP1126GetAuthorizedOperations();
        SSP1126Disconnect();
        return 0;
    case SSPOP_QR_PURCHASE:
        // The flag stays 0, so a further request is still taken after this one.
        SSP1126DuringCurrentProcess = 0;
        VE724Purchase(&m);
        return 255;
    case SSPOP_QR_START_PAYMENT:
        if (serial()) VqDelayMs(300);
        SSP1126DuringCurrentProcess = 1;
        VE724StartPayment(&m);
        return 255;
    case SSPOP_QR_INQUIRY:
        if (lan()) VqDelayMs(200);
        SSP1126DuringCurrentProcess = 0;
        VE724Inquery(&m);
        SSP1126Disconnect();
        return 255;
    case SSPOP_ECHO_TEST:
        VqSystemAllowScreenSaver(0);
        SSP1126DuringCurrentProcess = 1;
        SSP1126GetEchoTest();
        SSP1126Disconnect();
        return 0;
    case SSPOP_TERMINAL_ID:
        SSP1126DuringCurrentProcess = 1;
        SSP1126GetTerminalID();
        SSP1126Disconnect();
        return 0;
    case SSPOP_QR_INQUIRY_RESULT:
        // Starts nothing itself; it only sets the type and the QrInqueryTrn mark.
        set_transaction_type();
        QrInqueryTrn = 1;
        return 255;
    }
    return 0;
}

// Steps 4 to 12 of a message that checked out.
int dispatch(int mode, IsoMessage &m) {
    SSPDisposePressed = 0;
    // The code must have exactly six characters, as the comparisons and the table lookup below
    // depend on it. Otherwise the request is cancelled, the error shown and the session reset.
    if (!HasField(&m, 3) || !m.fields[3] || m.fields[3]->len != 6) {
        SSP1126DuringCurrentProcess = 0;
        SSP1126_CancelOp(0);
        error_receiving_box();
        Frm_End();
        SSP1126_ResetVariables(1);
        return 6;
    }
    const std::string code = field(m, 3);
    if (code == "000009") VqDelayMs(1000);
    if (code == "000001") {
        // The cancel code is handled ahead of the acknowledgement, so it gets none. With
        // VE724SSPWay at 1 it changes nothing but SSPDisposePressed and returns 255.
        if (VE724SSPWay.load() == 1) return 255;
        SSP1126CancledTransaction = 1;
        SSPDisposePressed = 1;
        SSP1126_ResetVariables(1);
        SSP1126CancleRequest = 0;
        to_idle();
        return 8;
    }
    // Only a new request in mode 1 is acknowledged, and before its content is judged, so a refusal
    // follows as a separate answer. A failed send ends the session unless VE724SSPWay is 1.
    if (mode == 1 && SSP1126DuringCurrentProcess.load() == 0) {
        if (SSP1126_SendAckOp(0) != 0 && VE724SSPWay.load() != 1) {
            SSP1126_ResetVariables(1);
            to_idle();
            return 8;
        }
    }
    const std::string subtype = field(m, 46);
    const bool subtypeTooLong = subtype.size() > kMaxSubtype;
    // No NUL is copied: SSPfield46 was zeroed at the start of the message, and a sub-type of 19
    // characters fills bytes 0 to 18 and leaves byte 19 as the end. A longer one is left out here
    // and refused further down.
    if (HasField(&m, 46) && !subtypeTooLong) memcpy(SSPfield46, subtype.data(), subtype.size());
    if (code == "000002") {
        SSP1126DuringCurrentProcess = 0;
        to_idle();
        return 255;
    }
    if (code == "000004") return 4;
    if (code == "000005") {
        end_session();
        return 5;
    }
    if (code == "000006") {
        SSP1126DuringCurrentProcess = 0;
        MSG_Generator(nullptr, t(kInvalidData), nullptr, nullptr, nullptr, 4);
        SSP1126_InvalidDataOp(0);
        end_session();
        return 6;
    }
    // With field 62 present, 000009 is not a control code and goes on to the table lookup.
    if (code == "000009" && !HasField(&m, 62)) {
        end_session();
        return 9;
    }
    // Everything below is for new requests. While an operation runs they end here, with no answer
    // to the register.
    if (SSP1126DuringCurrentProcess.load() == 1) return 0;
    // The code stays empty until a row is accepted, so the refusals below carry 000000 in field 3.
    memset(SSP1126PrCode, 0, sizeof SSP1126PrCode);
    // Tested before the lookup so that no operation starts on a low battery. The register gets its
    // cancel answer first, then the message is shown.
    if (VqGetBatteryLowStatus()) {
        SSP1126DuringCurrentProcess = 0;
        if (serial()) VqDelayMs(400);
        SSP1126_CancelOp(0);
        MSG_Generator(t(kLowBattery), t(kChargeTerminal), nullptr, t(kMessage), nullptr, 4);
        end_session();
        return 8;
    }
    // An RRN of 49 characters passes and one of 50 is refused; the RRN is checked only for code
    // 395000.
    if (subtypeTooLong || (code == "395000" && field(m, 48).size() > kMaxRrn)) {
        SSP1126_InvalidDataOp(0);
        return 0;
    }
    const Ssp1126Request *row = SSP1126_FindRequest(code.c_str(), SSPfield46);
    if (!row) {
        SSP1126_CancelOp(0);
        return 0;
    }
    if (row->op == SSPOP_PIN_CHARGE) VqSystemAllowScreenSaver(0);
    // A row with permission 0 needs none. For the others a zero byte at that configuration offset
    // refuses the request, and the message box names the operation.
    if (row->permission && config_byte(row->permission) == 0) {
        if (serial()) VqDelayMs(200);
        SSP1126_AccessRestrictionOp(0);
        MSG_Generator(SSP1126_NoAccessText(persian() ? 1 : 0), persian() ? row->nameFa : row->nameEn, nullptr,
                      nullptr, nullptr, 4);
        return 0;
    }
    // Copies six characters without a NUL; the array was just zeroed. From here on, cancel and
    // refusal answers name this operation.
    if (row->current) memcpy(SSP1126PrCode, row->current, 6);
    if (row->clearsCancelled) SSP1126CancledTransaction = 0;
    return start(*row, m);
}

}  // namespace

int SSP1126IdentifyMsgType(int mode) {
    inOrderToWhenIWantTocancel = 1;
    memset(SSPfield46, 0, sizeof SSPfield46);
    memset(SSP1126PrCode, 0, sizeof SSP1126PrCode);
    memset(EncryptedNationalID, 0, sizeof EncryptedNationalID);
    unsigned char work[sizeof SSP1126_Buff];
    // Reading the length and marking the message as taken are one atomic step, so the same message
    // is not handled twice. The copy in work then lets the shared buffer be cleared before parsing
    // begins.
    int length = msgLength.exchange(-1);
    if (length > static_cast<int>(sizeof work)) length = static_cast<int>(sizeof work);
    if (length > 0) memcpy(work, SSP1126_Buff, static_cast<size_t>(length));
    memset(SSP1126_Buff, 0, sizeof SSP1126_Buff);
    set_transaction_type();
    SSPCancelPressed = 0;
    // Covers the -1 left by an earlier call as well as an empty message; no answer is sent.
    if (length < 1) {
        end_session();
        return 6;
    }
    IsoMessage m;
    memset(&m, 0, sizeof m);
    int result;
    if (!SSP1126_CheckMessage(&m, work, length)) {
        error_receiving_box();
        SSP1126DuringCurrentProcess = 0;
        SSP1126_CancelOp(0);
        Frm_End();
        SSP1126_ResetVariables(1);
        result = 6;
    } else {
        result = dispatch(mode, m);
    }
    // Both branches meet here, so the fields are freed once whatever dispatch returned.
    ISO_FreeMem(&m);
    return result;
}

// Tells the register that the operation is off and puts the terminal back to its idle state. The
// clean-up runs even if packing or sending fails, and the result is 0 in each case.
int SSP1126_CancelOp(int reason) {
    FirstAlpha = 0;
    VqSystemAllowScreenSaver(1);
    SSPInitCalled = 0;
    // The control answer's fields (3 the current code, 12, 13, 39, 41, MAC), 39 by the reason.
    unsigned char out[1400];
    int n = SSP1126_PackControlAnswer(SSP1126_CancelReasonCode(reason), central() ? 1 : 0, out, sizeof out);
    if (serial()) VqDelayMs(200);
    if (n > 0) SSP1126SendData(out, n, 1);  // the register may be gone: nothing more to do
    IsInIdle = 1;
    SSP1126_ResetVariables(1);
    return 0;
}

// Looks up a stored transaction by its RRN and sends it. When none is found a null record is
// packed, so the register still gets an answer. The result is always 0, and the idle screen
// returns on every path.
int SSP1126_SendLastTransaction(const char *rrn) {
    MSG_Generator(nullptr, t(kPleaseWait), nullptr, t(kMessage), nullptr, 2);
    TransactionRecord rec;
    const bool found = SSP1126_FindLastTransaction(rrn, &rec) == 1;
    VqSystemAllowScreenSaver(1);
    unsigned char out[3000];
    int n = SSP1126_PackLastTransaction(found ? &rec : nullptr, out, sizeof out);
    const uint16_t pause = serial() ? 300 : 100;
    // Cancel is tested twice: here, where the user's key press during the search replaces the data
    // with a cancel answer, and again after the send, where it takes the place of the end of
    // exchange.
    if (SSPCancelPressed.load() == 1) {
        SSP1126_CancelOp(0);
        FirstAlpha = 0;
        SSPCancelPressed = 0;
        SSP1126_ResetVariables(1);
    } else {
        VqDelayMs(pause);
        int sent = n > 0 ? SSP1126SendData(out, n, 0) : -1;
        VqDelayMs(pause);
        if (SSPCancelPressed.load() == 1) {
            SSP1126_CancelOp(0);
            SSP1126_ResetVariables(1);
        } else if (sent != 0) {
            SSP1126_ResetVariables(1);
        } else if (SSP1126_SendEOTop(0, 1) == 0) {
            NotificationAction(found ? 2 : 4);
            if (serial()) VqDelayMs(200);
        }
    }
    FN_Show_App_Idle();
    return 0;
}
