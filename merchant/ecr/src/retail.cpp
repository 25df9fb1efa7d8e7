// The retail chain's link on the serial line: the card information after a card read, the
// register's ACK, the purchase request and its TLV tree, the cashier's choice of what to do with
// it, the result frame, and the control bytes.
#include <string.h>

#include "core/filemng.h"
#include "core/fileroller.h"
#include "core/le.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "ecr/retail.h"
#include "ecr/tlv.h"
#include "ecrtext.h"
#include "mcore/trntype.h"
#include "mcore/validate.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/menutree.h"
#include "mui/msgbox.h"
#include "mui/uitrace.h"
#include "purchase/ptpbuy.h"
#include "purchase/qrpay.h"

// Drives the retail chain's serial exchange from the card information to the result frame, and
// starts the kind of payment the cashier picks. fn_Call_ECR_Gralvenor sends the card number, takes
// the request after an ACK and leaves the TLV tree in _tlv_buff. The request is kept in buffers
// that the Protocol 2 code also uses, so exchanges of the two links must not overlap.
// fn_Send_Auth_Response_Gralvenor answers later with the echo byte and amount of that request.
// GralvenorBuyType holds the kind chosen last, and the menu step reads it first.
std::atomic<int16_t> GralvenorBuyType{RETAIL_NONE};
// Input of the QR purchase, so it must be filled before the RETAIL_QR choice runs.
char barcodeBuff_Gralvenor[1000];

namespace {

constexpr size_t kCleared = 128;  // bytes of each exchange buffer cleared before an exchange

using ecrtext::t;
using ecrtext::Text;
using ecrtext::kMessage;
int port() { return DEFAULT_COM_PORT; }
const Text kTransactionType = {"Transaction Type", "\xe4\xe6\xda\x20\xca\xd1\xc7\x98\xe4\xd4"};
const Text kPurchase = {"Purchase", "\xce\xd1\xed\xcf"};
const Text kPaymentService = {"Payment Service", "\xd3\xd1\xe6\xed\xd3\x20\x81\xd1\xcf\xc7\xce\xca"};
const Text kError = {"Error", "\xce\xd8\xc7"};
const Text kGeneralFailure = {"General Failure", "\xce\xd8\xc7\x20\xcf\xd1\x20\xda\xe3\xe1\xed\xc7\xca"};

bool esc_waiting() { return VqNoChqkbhit() == 0 && VqNoChqGetkey() == 27; }

int send_byte(unsigned char b) {
    const int r = VqPortSend(port(), b) == 0 ? 0 : 255;
    VqDelayMs(100);
    return r;
}

// The cancel answer of a QR flow that stopped: "98" with six '0' for the trace and approval.
void answer_cancel() { fn_Send_Auth_Response_Gralvenor("98", "000000", "", "000000"); }

TlvNode *leaf(int tag, const char *text) { return NewTlv1(tag, text, static_cast<int>(strlen(text))); }
TlvNode *node(int tag) {
    TlvNode *n = NewTlv();
    if (n) n->tag = tag;
    return n;
}

int run_qr_purchase() {
    // The QR providers of F26.DAT: the one that takes customer-presented codes; the purchase takes
    // its display mode, transaction kind and answer time-out (values 1, 4 and 6 of the record).
    const WalletRecord *p = qrPayment_scanProvider();
    // A missing provider is handled like a failed QR purchase: the register gets the "98" answer
    // instead of silence, and the terminal goes back to its idle screen.
    const int r = !p ? -1
                     : qrPayment_GenerateQr(barcodeBuff_Gralvenor, 2, rd_les32(p->values[1]), rd_les32(p->values[4]),
                                            rd_les32(p->values[6]));
    if (r != 0) {
        answer_cancel();
        Frm_End();
        FN_Show_App_Idle();
    }
    return r;
}

int run_qr_inquiry() {
    const int n = qrPayment_getQrSerialListCount(0);
    QrRecord rec;
    memset(&rec, 0, sizeof rec);
    // n is both the number of records and the number of the last one, so the latest entry is
    // inquired. An empty list and a failed read end alike, with an error box and then "98" to the
    // register.
    if (n <= 0 || FileRoller_ReadRecord(qrPayment_recordFile(0), static_cast<uint32_t>(n), &rec, sizeof rec) != 0) {
        MSG_Generator(t(kError), t(kGeneralFailure), nullptr, t(kMessage), nullptr, 1);
        answer_cancel();
        return -1;
    }
    return qrPayment_Inquiry(&rec, 2, 0, 0);
}

}  // namespace

unsigned char Get_LRC_Gralvenor(const unsigned char *data, int count) { return Get_LRC(data, count); }
int Get_Response_Code_Desc_Gralvenor(const char *code, char *out) { return Get_Response_Code_Desc(code, out); }

int Send_ACK_Gralvenor(void) { return send_byte(P2_ACK); }
int Send_NAK_Gralvenor(void) { return send_byte(P2_NAK); }
int Send_EOT_Gralvenor(void) {
    const int r = send_byte(P2_EOT);
    UiTrace("Send_EOT_Gralvenor", 0, r, "");
    return r;
}

// Esc sends EOT and returns 255, the same value as a timeout, so callers cannot tell the two
// apart. Unlike Get_ACK_NAK_Msg, this reads keys whatever Cancelable holds.
int Get_ACK_NAK_Msg_Gralvenor(void) {
    VqTimerSet(1, 50);
    for (;;) {
        if (esc_waiting()) {
            Send_EOT_Gralvenor();
            return 255;
        }
        unsigned char b[2];
        if (VqPortRecvs(port(), b, 1) == 0) return b[0];
        if (VqTimerCheck(1) == 0) return 255;
    }
}

int fn_Send_Info_Message_Gralvenor(void) {
    char pan[21] = {};
    if (GetPan_Ecr(Track2, pan) != 0) return 255;
    Retail_BuildCardInfo(pan, Buffer89);
    memset(pan, 0, sizeof pan);
    // A failed send or a NAK uses up one of three tries. Another byte, Esc or a timeout ends the
    // loop; 7, 8 and 9 select no branch on this link and count as failure.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (VqPortSends(Buffer89, RETAIL_CARD_INFO_SIZE) != 0) continue;
        const int a = Get_ACK_NAK_Msg_Gralvenor();
        if (a == P2_NAK) continue;
        return a == P2_ACK ? 0 : 255;
    }
    return 255;
}

int fn_Get_Auth_Message_Gralvenor(void) {
    memset(Auth_Response, 0, sizeof Auth_Response);
    memset(Total_Amount, 0, sizeof Total_Amount);
    VqTimerSet(1, 1800);
    int n = 0;
    for (;;) {
        if (esc_waiting()) {
            Send_EOT_Gralvenor();
            return 255;
        }
        // One read of at most 80 bytes: what the register sends beyond them is not read.
        if (VqPortRecvsAll(port(), Buffer91, RETAIL_REQUEST_MAX, &n) == 0 && n > 0) break;
        if (VqTimerCheck(1) == 0) return 255;
    }
    static P2Request r;
    if (Retail_ParseRequest(Buffer91, n, &r) != 0 || !r.amountText[0]) {
        Send_NAK_Gralvenor();
        return 255;
    }
    // Kept before the ACK goes out, because the result frame needs the echo byte. Auth_Response
    // was cleared at the start of this method, so no bytes of an earlier request remain around the
    // new fields.
    P2_KeepRequest(r);
    memset(BcdAmountTemp, 0, sizeof BcdAmountTemp);
    // These eight packed bytes stay until fn_Send_Auth_Response_Gralvenor passes them to
    // Retail_BuildResult. The result thus carries the requested amount, where a live Protocol 2
    // result takes the host message's.
    memcpy(BcdAmountTemp, r.amount, 8);
    memcpy(Total_Amount, r.amountText, strnlen(r.amountText, sizeof Total_Amount - 1));
    Send_ACK_Gralvenor();
    return 0;
}

int fn_Fill_TLV_Gralvenor(void) {
    FreeTlvMem();
    char merchant[51] = {};
    memcpy(merchant, _PosAuth.bytes + 20, strnlen(reinterpret_cast<const char *>(_PosAuth.bytes + 20), 50));
    TlvNode *root = node(0x72), *b1 = node(0xB1), *b2 = node(0xB2), *a1 = node(0xA1), *a2 = node(0xA2);
    if (!root || !b1 || !b2 || !a1 || !a2) return 255;
    // Added in ascending tag order; the list keeps the first child first and links each later
    // one right after it.
    AddTlvChild(b1, leaf(0x81, Total_Amount));
    // Each call puts its leaf right behind 0x81, so b1 ends up as 0x81, 0x85, 0x84, 0x83, 0x82.
    // The order differs from that of fill_tree, which adds its later children backwards.
    AddTlvChild(b1, leaf(0x82, merchant));
    AddTlvChild(b1, leaf(0x83, "A"));
    AddTlvChild(b1, leaf(0x84, "B"));
    AddTlvChild(b1, leaf(0x85, "C"));
    AddTlvChild(a1, leaf(0x81, Total_Amount));
    // By the same linking a1 reads 0x81, then 0x88 down to 0x82.
    for (int tag = 0x82; tag <= 0x88; ++tag) AddTlvChild(a1, leaf(tag, "0"));
    AddTlvChild(b2, a1);
    AddTlvChild(b2, a2);
    AddTlvChild(root, b1);
    AddTlvChild(root, b2);
    _tlv_buff = root;
    return 0;
}

int fn_Call_ECR_Gralvenor(void) {
    int r = 255;
    // kCleared is the full size of Buffer92, so raising it would clear past the end of that array.
    memset(Buffer89, 0, kCleared);
    memset(Buffer91, 0, kCleared);
    memset(Buffer92, 0, kCleared);
    memset(Total_Amount, 0, sizeof Total_Amount);
    memset(BcdAmountTemp, 0, 9);
    if (NFC_Tag.kind == 1) {
        const size_t n = strnlen(NFC_Tag.pan, sizeof Track2 - 2);
        memset(Track2, 0, sizeof Track2);
        memcpy(Track2, NFC_Tag.pan, n);
        Track2[n] = '=';
    }
    if (strnlen(Track2, sizeof Track2) > 15) {
        const int answer = fn_Send_Info_Message_Gralvenor();
        vq_TransactionType.origin = answer != 255 ? 1 : 0;
        if (answer == 0 && fn_Get_Auth_Message_Gralvenor() == 0 && fn_Fill_TLV_Gralvenor() == 0) r = 0;
    }
    UiTrace("fn_Call_ECR_Gralvenor", 0, r, "");
    return r;
}

int fn_Send_Auth_Response_Gralvenor(const char *code, const char *stan, const char *, const char *approval) {
    int result = 255;
    char pan[21] = {};
    if (GetPan_Ecr(Track2, pan) == 0) {
        P2Result r;
        memset(&r, 0, sizeof r);
        r.echo = Auth_Response[P2_AR_ECHO];
        if (code) memcpy(r.code, code, strnlen(code, 2));
        Get_Response_Code_Desc_Gralvenor(r.code, r.text);
        if (approval) memcpy(r.approval, approval, strnlen(approval, 6));
        memcpy(r.pan, pan, strnlen(pan, 20));
        if (stan) memcpy(r.stan, stan, strnlen(stan, 6));
        memset(pan, 0, sizeof pan);
        memset(Buffer92, 0, sizeof Buffer92);
        const int n = Retail_BuildResult(&r, BcdAmountTemp, Buffer92);
        memset(&r, 0, sizeof r);
        const bool cancel = code && strncmp(code, "98", 2) == 0;
        // A failed send, or a wait that brings neither ACK nor NAK, leads to another try, up to
        // three. ACK and NAK both close with EOT. For "98" the loop ends after one send and result
        // stays 255, even when the frame went out.
        for (int attempt = 0; n > 0 && attempt < 3; ++attempt) {
            const bool sent = VqPortSends(Buffer92, static_cast<uint16_t>(n)) == 0;
            if (cancel) break;  // "98" goes out once, without a wait
            if (!sent) continue;
            const int a = Get_ACK_NAK_Msg_Gralvenor();
            if (a == P2_ACK || a == P2_NAK) {
                Send_EOT_Gralvenor();
                result = a == P2_ACK ? 0 : 255;
                break;
            }
        }
    }
    UiTrace("fn_Send_Auth_Response_Gralvenor", 0, result, "", code ? code : "", stan ? stan : "");
    return result;
}

int fn_Choose_TransactionType_Gralvenor(void) {
    RegisterEvent(EVT_KEY, Frm_KeyPressHandler, _prevHandler);
    static OptionItem items[2];
    memset(items, 0, sizeof items);
    // A preset RETAIL_QR goes straight to the QR purchase without a menu, but after the key
    // handler is registered.
    if (GralvenorBuyType.load() == RETAIL_QR) return fn_Get_TransactionType_Gralvenor_Callback(RETAIL_QR);
    items[0] = OptionItem{t(kPurchase), RETAIL_PURCHASE, 2, 0};
    items[1] = OptionItem{t(kPaymentService), RETAIL_SERVICE, 2, 0};
    return Frm_GetType(t(kMessage), t(kTransactionType), reinterpret_cast<void *>(&fn_Get_TransactionType_Gralvenor_Callback),
                       items, 5);
}

int fn_Get_TransactionType_Gralvenor_Callback(int kind) {
    // Stored before the chosen flow starts. The menu offers only purchase and payment service, so
    // RETAIL_QR_INQUIRY has to come from a direct call; an unknown kind is returned unchanged.
    GralvenorBuyType = static_cast<int16_t>(kind);
    switch (kind) {
    case RETAIL_PURCHASE:
        return fnPtPBuy();
    case RETAIL_SERVICE:
        return SSP1126_ShowPaymentService();
    case RETAIL_QR:
        return run_qr_purchase();
    case RETAIL_QR_INQUIRY:
        return run_qr_inquiry();
    default:
        return kind;
    }
}
