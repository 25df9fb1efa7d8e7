// Protocol 2 on the serial line: the card information after a card read, the register's control
// byte, the segment list, the authorisation request and its TLV tree, the result frame, the
// resend of the last purchase, and the control bytes.
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "ecr/protocol2.h"
#include "ecr/ssp1126.h"
#include "ecr/tlv.h"
#include "host/iso8583.h"
#include "mcore/language.h"
#include "mcore/trntype.h"
#include "mcore/validate.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mhost/purchasevars.h"
#include "mhost/trnmng.h"
#include "mstandin/ecr.h"
#include "mui/cardtrack.h"
#include "mui/menutree.h"
#include "mui/msgbox.h"
#include "mui/uitrace.h"
#include "purchase/ptpbuy.h"
#include "purchase/qrpay.h"

// Runs the register exchange over the serial port, and holds the request and frame steps that the
// LAN link shares through a lan flag. P2_CallFlow sends the card information, lets the register's
// control byte pick the branch, takes the request and builds the TLV tree in _tlv_buff. The result
// functions answer later from the same globals, so the request must already be kept in
// Auth_Response, whose echo byte goes back in the result. The serial waits share timer 1, and each
// wait restarts it. In an exchange step, 0 lets the flow go on and 255 ends it.
unsigned char Buffer89[200];
unsigned char Buffer91[P2_RECEIVE_MAX + 1];
unsigned char Buffer92[128];
// The request as P2_KeepRequest stored it, at the P2_AR_ offsets. The result builders take the
// echo byte from here, so it must not be cleared between a request and its answer.
unsigned char Auth_Response[1197];
char Total_Amount[17];
// The branch the register chose after the card information: 6 for a plain ACK, otherwise its
// control byte 7, 8 or 9. P2_TakeRequest reads it to choose the layout and the segment lookup, so
// it must be set before a request is taken.
int16_t AckType_P2 = 0;
char QRFactor[100];
char _Total_AmountAll[11][17];
unsigned char BcdAmountTempAll[11][9];
unsigned char BcdAmountTemp[12];
unsigned char BcdAmountBonusTemp[9];
std::atomic<uint8_t> Cancelable{0};
std::atomic<int32_t> PcPosResp{0};

namespace {


bool persian() { return _TerminalLanguage.load() == 0; }
int port() { return DEFAULT_COM_PORT; }
bool share_acc() { return _TermConfig->PcPosProtocol == 2 && _TermConfig->accountMode == 1; }

struct Text {
    const char *en, *fa;
};
const char *t(const Text &x) { return persian() && x.fa ? x.fa : x.en; }
const Text kMessage = {"Message", "\x81\xed\xdb\xc7\xe3"};
const Text kAttention = {"Attention", "\xca\xe6\xcc\xe5"};
const Text kWaitingForAmount = {"Waiting For Amount",
                                "\x20\xcf\xd1\x20\xc7\xe4\xca\xd9\xc7\xd1\x20\xcf\xd1\xed\xc7\xdd\xca\x20\xe3\xc8\xe1\xdb"};
const Text kWaitingForInformation = {
    "Waiting For Information",
    "\x20\xcf\xd1\x20\xc7\xe4\xca\xd9\xc7\xd1\x20\xcf\xd1\xed\xc7\xdd\xca\x20\xc7\xd8\xe1\xc7\xda\xc7\xca"};
const Text kNoConnection = {"No Connection", "\x20\xda\xcf\xe3\x20\xc7\xca\xd5\xc7\xe1\x20\xc8\xe5\x20PC"};
const Text kAccessRestricted = {"Access Restricted", nullptr};
const Text kPurchaseWithId = {"Purchase With ID", "\xce\xd1\xed\xcf \xd4\xe4\xc7\xd3\xe5 \xcf\xc7\xd1"};
const Text kInvalidIdCount = {"Invalid PaymentID NO", nullptr};
const Text kInvalidId = {"Invalid PaymentID", nullptr};

// The digits of text packed into n bytes, right-aligned; zero when text is not all digits.
void pack_digits(const char *text, size_t len, unsigned char *out, int n) {
    // Cleared first, so text that is too long or holds a non-digit leaves zeros, not a partial
    // amount. With n 6, "1250" is padded to 000000001250 and gives the bytes 00 00 00 00 12 50.
    memset(out, 0, static_cast<size_t>(n));
    if (len > static_cast<size_t>(2 * n)) return;
    std::string d(static_cast<size_t>(2 * n) - len, '0');
    for (size_t i = 0; i < len; ++i) {
        if (text[i] < '0' || text[i] > '9') return;
        d += text[i];
    }
    for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(((d[2 * i] - '0') << 4) | (d[2 * i + 1] - '0'));
}

// Field n of the current host message packed as 12 digits into out (6 bytes); false without it.
bool host_amount(int n, unsigned char *out) {
    memset(out, 0, 6);
    if (!HasField(&msg1, n) || !msg1.fields[n]) return false;
    pack_digits(reinterpret_cast<const char *>(msg1.fields[n]->data), static_cast<size_t>(msg1.fields[n]->len), out, 6);
    return true;
}

// Clears all of dst and copies at most cap - 1 bytes, so the result is terminated however long src
// is. A null src gives an empty string, which lets callers pass on optional fields unchecked.
void copy_text(char *dst, size_t cap, const char *src) {
    memset(dst, 0, cap);
    if (src) memcpy(dst, src, strnlen(src, cap - 1));
}

// Sends a built result and waits for the register's control byte: ticks, and the Cancel key
// only for "98".
int send_and_wait(const unsigned char *frame, int n, const char *code, int ticks) {
    if (VqPortSends(frame, static_cast<uint16_t>(n)) != 0) return -1;
    Cancelable = (code && strncmp(code, "98", 2) == 0) ? 1 : 0;
    return Get_ACK_NAK_Msg(ticks);
}

bool answered(int a) { return a == P2_ACK || a == 7 || a == 8 || a == 9; }

// A refused purchase id: the result frame with code, then the box (shown, then idle).
int refuse_ids(bool lan, const char *code, const Text &line1, const Text *line2) {
    if (lan)
        VqLAN_Send_Auth_Response(code, "", "", "", "");
    else
        fn_Send_Auth_Response(code, nullptr, nullptr, "", "");
    MSG_Generator(t(line1), line2 ? t(*line2) : nullptr, nullptr, t(kMessage), nullptr, 4);
    return 255;
}

}  // namespace

void P2_KeepRequest(const P2Request &r) {
    Auth_Response[P2_AR_LEAD] = P2_STX;
    Auth_Response[P2_AR_TYPE] = r.type;
    Auth_Response[P2_AR_ECHO] = r.echo;
    memcpy(Auth_Response + P2_AR_RESERVED, r.reserved, 3);
    memcpy(Auth_Response + P2_AR_AMOUNT, r.amount, 8);
    // Written as decimal digits without padding or terminator, so 7 takes one byte and 255 takes
    // three. The bytes behind them are not touched, which is why Auth_Response is cleared before a
    // request is kept.
    const std::string seg = std::to_string(r.segment);
    memcpy(Auth_Response + P2_AR_SEGMENT, seg.data(), seg.size());
    memcpy(Auth_Response + P2_AR_CALLER, r.caller, 6);
    Auth_Response[P2_AR_ITEMS] = static_cast<unsigned char>(r.itemCount);
    memcpy(Auth_Response + P2_AR_LAST_ITEM, r.lastItem, 17);
    memcpy(Auth_Response + P2_AR_FINAL, r.final, 2);
    memcpy(Auth_Response + P2_AR_PRINT, r.print, static_cast<size_t>(r.printLength));
    memset(PrintAdditionalData, 0, sizeof PrintAdditionalData);
    memcpy(PrintAdditionalData, r.print, static_cast<size_t>(r.printLength));
}

namespace {

// The shared-account readers' segment row: the two digits of the segment field's second byte
// (request byte 33).
int segment_row(int segment) { return (segment / 100) % 100; }

// The 16-digit amount as text without leading zeros.
void amount_text(const unsigned char *bcd, char *out, size_t cap) {
    // Each byte holds two digits, high half first. 00 00 00 00 00 01 25 00 becomes "12500"; zero
    // becomes an empty string, because the skip below runs to the terminator.
    char d[17];
    for (int i = 0; i < 8; ++i) {
        d[2 * i] = static_cast<char>('0' + (bcd[i] >> 4));
        d[2 * i + 1] = static_cast<char>('0' + (bcd[i] & 0x0F));
    }
    d[16] = '\0';
    const char *p = d;
    while (*p == '0') ++p;
    copy_text(out, cap, p);
}

// The control bytes and the refusal's result frame on the link in use.
int ack(bool lan) { return lan ? VqLAN_Send_ACK() : Send_ACK(); }
int nak(bool lan) { return lan ? VqLAN_Send_NAK() : Send_NAK(); }

// A purchase id on a terminal whose switch does not permit the purchase with id (byte 271 of the
// authorisation other than '1'): the refusal, 255; -1 when it is permitted. The plain and the
// shared-account requests alike.
int refuse_without_permission(const P2Request &r, bool lan) {
    if (_PosAuth.bytes[271] == '1') return -1;
    // The LAN link ends a single id without the permission with EOT, not a result frame.
    if (lan && r.idKind == P2_ID_SINGLE) {
        VqLAN_Send_EOT();
        MSG_Generator(t(kAccessRestricted), t(kPurchaseWithId), nullptr, t(kMessage), nullptr, 4);
        return 255;
    }
    return refuse_ids(lan, "12", kAccessRestricted, &kPurchaseWithId);
}

// Receives one request on the serial line into Buffer91: its length, or -1 (ESC: EOT first).
int receive_serial() {
    // The 1800 ticks cover the whole wait, and the first read that brings data ends it. Esc is
    // looked at before each read, so a cancel wins over data that has already arrived.
    VqTimerSet(1, 1800);
    int n = 0;
    for (;;) {
        if (VqNoChqkbhit() == 0 && VqNoChqGetkey() == 27) {
            Send_EOT();
            return -1;
        }
        if (VqPortRecvsAll(port(), Buffer91, P2_RECEIVE_MAX, &n) == 0 && n > 0) return n;
        if (VqTimerCheck(1) == 0) return -1;
    }
}

}  // namespace

int P2_TakeRequest(int n, int share, int lan) {
    memset(Auth_Response, 0, sizeof Auth_Response);
    memset(Total_Amount, 0, sizeof Total_Amount);
    memset(PrintAdditionalData, 0, sizeof PrintAdditionalData);
    static P2Request r;
    // The same bytes are read differently after control byte 9 and on a shared-account terminal,
    // so the layout comes from AckType_P2 and share, not from the request.
    const P2Layout layout{share ? 1 : 0, AckType_P2 == 9 ? 1 : 0};
    if (n <= 0 || n > P2_RECEIVE_MAX || P2_ParseRequest(Buffer91, n, &layout, &r) != 0 ||
        (share && r.type != P2_REQUEST)) {
        nak(lan);
        return 255;
    }
    P2_LogFrameChecks(n, r.frameChecks);
    // A QR inquiry is complete in itself: it is acknowledged, the inquiry runs, and 255 keeps the
    // caller from going on to build a purchase tree. It is not kept in Auth_Response.
    if (r.type == P2_QR_INQUIRY) {
        ack(lan);
        QrRecord rec;
        memset(&rec, 0, sizeof rec);
        copy_text(rec.serial, sizeof rec.serial, r.qrId);
        copy_text(rec.amount, sizeof rec.amount, r.qrAmount);
        rec.state[0] = QR_STATUS_AWAITING;
        qrPayment_Inquiry(&rec, 2, 0, 0);
        return 255;
    }
    // Kept before the checks below, because a refused purchase id can be answered with a result
    // frame, and that frame takes its echo byte from Auth_Response.
    P2_KeepRequest(r);
    if (!r.amountText[0]) {
        nak(lan);
        return 255;
    }
    copy_text(Total_Amount, sizeof Total_Amount, r.amountText);
    if (share) {
        // The account amounts must fit the total, read as whole unsigned numbers.
        if (!P2_ShareAccountsFit(r.amount, r.accounts)) {
            nak(lan);
            return 255;
        }
        memset(BcdAmountTempAll, 0, sizeof BcdAmountTempAll);
        memset(_Total_AmountAll, 0, sizeof _Total_AmountAll);
        // Index 0 is the total, so account i of the request moves to i + 1 in both tables but
        // keeps index i in Auth_Response.
        memcpy(BcdAmountTempAll[0], r.amount, 8);
        copy_text(_Total_AmountAll[0], sizeof _Total_AmountAll[0], Total_Amount);
        for (int i = 0; i < 10; ++i) {
            memcpy(Auth_Response + P2_AR_ACCOUNTS + 8 * i, r.accounts[i], 8);
            memcpy(BcdAmountTempAll[i + 1], r.accounts[i], 8);
            amount_text(r.accounts[i], _Total_AmountAll[i + 1], sizeof _Total_AmountAll[i + 1]);
        }
        if (lan) {
            memset(purchaseType, 0, sizeof purchaseType);
            // Segment 10203 gives row (10203 / 100) % 100 = 2. A row outside the loaded count or
            // the table's capacity leaves purchaseType empty.
            const int row = segment_row(r.segment);
            if (AckType_P2 == 8 && row >= 0 && row < BuyTypeCount && row < BUYTYPE_CAP)
                memcpy(purchaseType, BuyTypes[row].code, strnlen(BuyTypes[row].code, 5));
        }
        // BuyTypeID tells the kinds of purchase apart: -3 is a shared-account one on the LAN and
        // -1 one on the serial line. A permitted single id replaces either with -2.
        BuyTypeID = lan ? -3 : -1;
        if (r.idKind == P2_ID_SINGLE) {
            const int refused = refuse_without_permission(r, lan);
            if (refused >= 0) return refused;
            BuyTypeID = -2;
            copy_text(SSPPurchaseID, sizeof SSPPurchaseID, r.singleId);
        }
        ack(lan);
        return 0;
    }
    memset(purchaseType, 0, sizeof purchaseType);
    memset(tmpParamV, 0, sizeof tmpParamV);
    // P2_CallFlow sends the segment list only after control byte 8, so the segment is looked up in
    // that case alone. 255 selects none; other values index BuyTypes directly, unlike the
    // shared-account row.
    if (AckType_P2 == 8 && r.segment != 255 && r.segment < BuyTypeCount && r.segment < BUYTYPE_CAP)
        memcpy(purchaseType, BuyTypes[r.segment].code, strnlen(BuyTypes[r.segment].code, 5));
    if (AckType_P2 != 9 && (r.idKind == P2_ID_SINGLE || r.idKind == P2_ID_LIST)) {
        const int refused = refuse_without_permission(r, lan);
        if (refused >= 0) return refused;
        if (r.idKind == P2_ID_SINGLE) {
            BuyTypeID = -2;
            copy_text(SSPPurchaseID, sizeof SSPPurchaseID, r.singleId);
            memset(purchaseIdInfo, 0, sizeof purchaseIdInfo);
            // The id fills bytes 20 to 49 and the amount starts at 51, so byte 50 stays zero from
            // the clearing above and ends the id.
            memcpy(purchaseIdInfo + 20, r.singleId, 30);
            memcpy(purchaseIdInfo + 51, Total_Amount, strnlen(Total_Amount, 16));
        } else {
            copy_text(SSPPurchaseMID, sizeof SSPPurchaseMID, r.idList);
            BuyTypeID = -5;
            // There is room for 20 although ten are allowed, so that a list of 11 or more is
            // recognised and refused with "12" before purchaseMIdInfo is filled.
            P2IdItem items[20];
            const int count = P2_SplitIdList(r.idList, r.idListLength, items, 20);
            memset(purchaseMIdInfo, 0, sizeof purchaseMIdInfo);
            PurchaseMIDCount = count;
            if (count > 10) return refuse_ids(lan, "12", kInvalidIdCount, nullptr);
            for (int i = 0; i < count; ++i) {
                memcpy(purchaseMIdInfo[i] + 20, items[i].id, strlen(items[i].id));
                memcpy(purchaseMIdInfo[i] + 51, items[i].amount, strlen(items[i].amount));
            }
            if (count > 0 && strcmp(items[0].id, "000000000000000000000000000000") == 0)
                return refuse_ids(lan, "27", kInvalidId, nullptr);
        }
    } else {
        BuyTypeID = -1;
    }
    if (AckType_P2 == 9) {
        // Drops leading zeros: "00004821" is kept as "4821", and an all-zero factor becomes an
        // empty string. PC2POS_QR later uses it as both the QR id and the record's serial.
        const char *f = r.qrFactor;
        while (*f == '0') ++f;
        copy_text(QRFactor, sizeof QRFactor, f);
    }
    // The ACK comes last, when all fields are stored. A request refused above was answered with
    // NAK, EOT or a result frame and gets no ACK.
    ack(lan);
    return 0;
}

namespace {

// Receives one request: 0 parsed and acknowledged, 255 otherwise.
int receive_request(bool share) {
    const int n = receive_serial();
    // Nothing arrived, so no NAK is sent. The old request is cleared here because P2_TakeRequest,
    // which otherwise does it, is not called.
    if (n < 0) {
        memset(Auth_Response, 0, sizeof Auth_Response);
        memset(Total_Amount, 0, sizeof Total_Amount);
        return 255;
    }
    return P2_TakeRequest(n, share ? 1 : 0, 0);
}

// Adds the children in the order given (the list keeps its first child first and links each later
// one right after it: first, then the last, backwards).
void add_in_order(TlvNode *parent, std::initializer_list<TlvNode *> kids) {
    auto it = kids.begin();
    if (it == kids.end()) return;
    // For the children A, B, C, D the list grows as A, then A D, A C D and finally A B C D.
    AddTlvChild(parent, *it);
    for (auto r = kids.end(); r != it + 1;) AddTlvChild(parent, *--r);
}

TlvNode *leaf(int tag, const char *text) { return NewTlv1(tag, text, static_cast<int>(strlen(text))); }
TlvNode *byte_leaf(int tag, unsigned char b) { return NewTlv1(tag, &b, 1); }
TlvNode *node(int tag) {
    TlvNode *n = NewTlv();
    if (n) n->tag = tag;
    return n;
}

// The request tree: amount, merchant, flags; the amounts (count of them, from 0x81 on) in 0xA1;
// the version record under a node of tag verParent (0xA2 on the serial line).
int fill_tree(const char *total, const char *const *amounts, int count, int verParent) {
    FreeTlvMem();
    char merchant[51] = {};
    memcpy(merchant, _PosAuth.bytes + 20, strnlen(reinterpret_cast<const char *>(_PosAuth.bytes + 20), 50));
    TlvNode *root = node(0x72), *b1 = node(0xB1), *b2 = node(0xB2), *a1 = node(0xA1), *a2 = node(verParent),
            *ver = node(0xA1);
    if (!root || !b1 || !b2 || !a1 || !a2 || !ver) return 255;
    add_in_order(b1, {leaf(0x81, total), leaf(0x82, merchant), byte_leaf(0x83, 1), byte_leaf(0x84, 0),
                      byte_leaf(0x85, 0), byte_leaf(0x86, 1)});
    // The list keeps its first child first and links each later one right after it.
    AddTlvChild(a1, leaf(0x81, amounts[0]));
    // Linked from the last to the second, as in add_in_order. With count 9 the tags are added as
    // 0x81, 0x89, 0x88 down to 0x82, and the list then reads 0x81 to 0x89.
    for (int i = count - 1; i >= 1; --i) AddTlvChild(a1, leaf(0x81 + i, amounts[i]));
    add_in_order(ver, {leaf(0x81, "PrgVer"), leaf(0x82, "v2.0.50727")});
    add_in_order(a2, {ver});
    add_in_order(b2, {a1, a2});
    add_in_order(root, {b1, b2});
    _tlv_buff = root;
    return 0;
}

}  // namespace

// The result frame of the live purchase in Buffer92 (the caller's fields, the host message's
// amounts; the LAN's response texts with lan): its length, or -1 without a card number.
int P2_BuildLiveResult(const char *code, const char *stan, const char *approval, const char *rrn, int second,
                       int lan) {
    char pan[21] = {};
    if (GetPan_Ecr(Track2, pan) != 0) return -1;
    P2Result r;
    memset(&r, 0, sizeof r);
    r.echo = Auth_Response[P2_AR_ECHO];
    copy_text(r.code, sizeof r.code, code);
    if (lan)
        VqLAN_Get_Response_Code_Desc(r.code, r.text);
    else
        Get_Response_Code_Desc(r.code, r.text);
    copy_text(r.approval, sizeof r.approval, approval);
    memset(BcdAmountTemp, 0, sizeof BcdAmountTemp);
    memset(BcdAmountBonusTemp, 0, sizeof BcdAmountBonusTemp);
    host_amount(4, BcdAmountTemp);
    // Decides which amounts are filled: an approved code carries field 4 and, if second is set,
    // field 6. A refusal on the serial line leaves both at zero.
    const bool ok = P2_Approved(r.code) != 0;
    if (ok && second) host_amount(6, BcdAmountBonusTemp);
    // The LAN's frame carries the first amount whatever the code.
    if (ok || lan) memcpy(r.amount, BcdAmountTemp, 6);
    if (ok) memcpy(r.second, BcdAmountBonusTemp, 6);
    ECRMaskPan(pan, r.pan);
    memset(pan, 0, sizeof pan);
    copy_text(r.stan, sizeof r.stan, stan);
    copy_text(r.rrn, sizeof r.rrn, rrn);
    const int n = P2_BuildResult(&r, Buffer92);
    memset(&r, 0, sizeof r);
    return n;
}

namespace {

// Sends the result frame of n bytes in Buffer92 (none when n < 0) and closes the exchange by the
// register's control byte.
int send_result(int n, const char *code, int ticks, bool eot_on_other) {
    if (n < 0) return 255;
    const int a = send_and_wait(Buffer92, n, code, ticks);
    if (a < 0) return 255;
    // Acceptance and NAK both end with EOT and differ only in the return value; a timeout or
    // another byte gives 255 without EOT. The frame is sent once and not repeated after a NAK.
    if (answered(a)) {
        Send_EOT();
        return 0;
    }
    if (a == P2_NAK) {
        Send_EOT();
        return 255;
    }
    // 254 stands for the Esc key, which the wait looks at only for a code starting with "98". The
    // shared-account result passes false here and so returns 255 without EOT.
    if (a == 254 && eot_on_other) {
        Send_EOT();
        return 254;
    }
    return 255;
}

int live_result(const char *code, const char *stan, const char *approval, const char *rrn, bool second, int ticks,
                bool eot_on_other) {
    return send_result(P2_BuildLiveResult(code, stan, approval, rrn, second ? 1 : 0, 0), code, ticks, eot_on_other);
}

}  // namespace

int Send_ACK(void) { return VqPortSend(port(), P2_ACK) == 0 ? 0 : 255; }
int Send_NAK(void) { return VqPortSend(port(), P2_NAK) == 0 ? 0 : 255; }
int Send_EOT(void) {
    // Keeps the line quiet for 200 ms before EOT and 100 ms after it, which sets EOT apart from
    // the bytes sent around it.
    VqDelayMs(200);
    const int r = VqPortSend(port(), P2_EOT) == 0 ? 0 : 255;
    VqDelayMs(100);
    UiTrace("Send_EOT", 0, r, "");
    return r;
}

// Returns the first byte received, 254 for Esc, or 255 when the time is up; zero or negative ticks
// mean 500. Keys are read only while Cancelable is 1, so senders that allow a cancel set it before
// they wait.
int Get_ACK_NAK_Msg(int ticks) {
    VqTimerSet(1, static_cast<uint16_t>(ticks > 0 ? ticks : 500));
    for (;;) {
        if (Cancelable.load() == 1 && VqNoChqkbhit() == 0 && VqNoChqGetkey() == 27) return 254;
        unsigned char b[2];
        if (VqPortRecvs(port(), b, 1) == 0) return b[0];
        if (VqTimerCheck(1) == 0) return 255;
    }
}

int Get_ACK_NAK_Msg_LastTransaction(void) { return Get_ACK_NAK_Msg(500); }

// A short wait of 50 ticks that looks at no keys. With PcPosMedium 4 the byte is handed over 100
// ms late, so whatever the caller sends next starts later too.
int Get_ACK_NAK_Msg_TOPC(void) {
    VqTimerSet(1, 50);
    for (;;) {
        unsigned char b = 0;
        if (VqPortRecv(port(), &b, 100) == 0) {
            if (_TermConfig->PcPosMedium == 4) VqDelayMs(100);
            return b;
        }
        if (VqTimerCheck(1) == 0) return 255;
    }
}

int fn_Send_Info_Message(void) {
    char pan[21] = {};
    if (GetPan_Ecr(Track2, pan) != 0) return 255;
    const int built = P2_BuildCardInfo(pan, Buffer89);
    memset(pan, 0, sizeof pan);
    if (built != 0) return 255;
    // A failed send or a NAK uses up one of three tries; any other answer ends the loop. A timeout
    // is not repeated, so a silent register costs one 500-tick wait, not three.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (VqPortSends(Buffer89, P2_CARD_INFO_SIZE) != 0) continue;
        Cancelable = 1;
        const int a = Get_ACK_NAK_Msg(500);
        Cancelable = 0;
        if (a == P2_NAK) continue;
        if (a == P2_ACK) return 0;
        if (a == 7 || a == 8 || a == 9) return a;
        return 255;
    }
    return 255;
}

int P2_SegmentsFrame(unsigned char *frame) {
    char text[P2_SEGMENT_TEXT_MAX + 1];
    // The list text is made from Track2, so the card must have been read before this call. The
    // waiting box goes up before the caller sends the frame.
    const int L = P2_SegmentText(Track2, text, P2_SEGMENT_TEXT_MAX);
    const int n = P2_BuildListFrame(P2_SEGMENTS, text, L, frame);
    MSG_Generator(t(kWaitingForAmount), nullptr, nullptr, t(kMessage), nullptr, 2);
    return n;
}

int fn_Send_Segments_Message(void) {
    unsigned char frame[200];
    VqTimerSet(1, 50);
    const int n = P2_SegmentsFrame(frame);
    if (VqPortSends(frame, static_cast<uint16_t>(n)) != 0) return 255;
    const int a = Get_ACK_NAK_Msg(500);
    return a == P2_ACK ? 0 : a == 7 ? 7 : 255;
}

int fn_Get_Auth_Message(void) { return receive_request(false); }
int fn_Get_Auth_Message_ShareAcc(void) { return receive_request(true); }

namespace {
const char *const kPlainAmounts[9] = {Total_Amount, "0", "0", "0", "0", "0", "0", "0", "0"};
int share_tree(int count, int verParent) {
    const char *amounts[9];
    // Row 0, the total, is left out because fill_tree puts it in b1. A zero account is stored as
    // an empty string and becomes "0" here, so its tag still has a value.
    for (int i = 0; i < 9; ++i) amounts[i] = _Total_AmountAll[i + 1][0] ? _Total_AmountAll[i + 1] : "0";
    return fill_tree(_Total_AmountAll[0], amounts, count, verParent);
}
}  // namespace

int fn_Fill_TLV(void) { return fill_tree(Total_Amount, kPlainAmounts, 9, 0xA2); }
int fn_Fill_TLV_ShareAcc(void) { return share_tree(9, 0xA2); }
// The LAN's trees: seven zero amounts and the version under 0x81; accounts 1 to 8.
int VqLAN_Fill_TLV(void) { return fill_tree(Total_Amount, kPlainAmounts, 8, 0x81); }
int VqLAN_Fill_TLV_ShareAcc(void) { return share_tree(8, 0xA2); }

namespace {
int call_ecr();
}

int fn_Call_ECR(void) {
    const int r = call_ecr();
    UiTrace("fn_Call_ECR", 0, r, "");
    return r;
}

namespace {
int call_ecr() { return P2_CallFlow(0); }
}  // namespace

// Runs one exchange from card to tree. 0 means that _tlv_buff holds the tree of a purchase, 7 that
// the payment-service screen was opened instead, and 255 that no purchase follows, which includes
// a QR purchase already handled here.
int P2_CallFlow(int lan) {
    memset(Buffer89, 0, sizeof Buffer89);
    memset(Buffer91, 0, sizeof Buffer91);
    memset(Buffer92, 0, sizeof Buffer92);
    memset(Total_Amount, 0, sizeof Total_Amount);
    memset(BcdAmountTemp, 0, sizeof BcdAmountTemp);
    memset(BcdAmountBonusTemp, 0, sizeof BcdAmountBonusTemp);
    // A contactless number is rewritten as track 2 with its '=' separator, so the later steps have
    // one source to read. The copy stops two bytes short of the array to leave room for '=' and
    // the terminator.
    if (NFC_Tag.kind == 1) {
        const size_t n = strnlen(NFC_Tag.pan, sizeof Track2 - 2);
        memset(Track2, 0, sizeof Track2);
        memcpy(Track2, NFC_Tag.pan, n);
        Track2[n] = '=';
    }
    // The separator counts too: 15 contactless digits plus '=' make 16 and pass, while 14 digits
    // do not.
    if (strnlen(Track2, sizeof Track2) <= 15) return 255;
    const int answer = lan ? VqLAN_Send_Info_Message() : fn_Send_Info_Message();
    // Set as soon as the register has answered, even if the request then fails. The retail link
    // stores 1 in the same place.
    vq_TransactionType.origin = answer != 255 ? 2 : 0;
    switch (answer) {
    case 7:
        SSP1126_ShowPaymentService();
        AckType_P2 = 7;
        return 7;
    case 8:
        if (lan)
            VqLAN_Send_Segments_Message();
        else
            fn_Send_Segments_Message();
        AckType_P2 = 8;
        break;
    case 9:
        AckType_P2 = 9;
        break;
    case 0:
        AckType_P2 = 6;
        break;
    default:
        return 255;
    }
    const bool share = share_acc();
    const int got = lan ? (share ? VqLAN_Get_Auth_Message_ShareAcc() : VqLAN_Get_Auth_Message())
                        : (share ? fn_Get_Auth_Message_ShareAcc() : fn_Get_Auth_Message());
    if (AckType_P2 == 9 && !share && got == 0) {
        // The QR purchase; the LAN link ends it without EOT.
        PC2POS_QR(Total_Amount, QRFactor);
        if (!lan) Send_EOT();
        return 255;
    }
    if (got != 0) return 255;
    if (lan) return (share ? VqLAN_Fill_TLV_ShareAcc() : VqLAN_Fill_TLV()) == 0 ? 0 : 255;
    return (share ? fn_Fill_TLV_ShareAcc() : fn_Fill_TLV()) == 0 ? 0 : 255;
}

// The third argument is not used. The shared-account route leaves out the second amount, waits 500
// ticks instead of 200 and sends no EOT when Esc ends the wait.
int fn_Send_Auth_Response(const char *code, const char *stan, const char *, const char *approval, const char *rrn) {
    const int r = share_acc() ? fn_Send_Auth_Response_ShareAcc(code, stan, nullptr, approval, rrn)
                              : live_result(code, stan, approval, rrn, true, 200, true);
    UiTrace("fn_Send_Auth_Response", 0, r, "", code ? code : "", stan ? stan : "");
    return r;
}

int fn_Send_Auth_Response_ShareAcc(const char *code, const char *stan, const char *, const char *approval,
                                   const char *rrn) {
    memset(Buffer92, 0, sizeof Buffer92);
    return live_result(code, stan, approval, rrn, false, 500, false);
}

// Builds the frame from a stored record, except for the echo byte, which comes from the request
// kept last. The length limits cover fields that fill their space without a terminator.
int P2_BuildRecordResult(const TransactionRecord *rec, int shareAcc, int lan) {
    const TransactionFields &f = rec->f;
    char code[3] = {f.respCode[0], f.respCode[1], 0}, stan[7] = {}, approval[7] = {}, rrn[13] = {};
    memcpy(stan, f.stan, strnlen(f.stan, 6));
    memcpy(approval, f.approval, strnlen(f.approval, 6));
    memcpy(rrn, f.rrn, strnlen(f.rrn, 12));
    P2Result r;
    memset(&r, 0, sizeof r);
    r.echo = Auth_Response[P2_AR_ECHO];
    memcpy(r.code, code, 3);
    if (shareAcc && !lan)
        Get_Response_Code_Desc(code, r.text);
    else
        VqLAN_Get_Response_Code_Desc(code, r.text);
    // The plain resend carries the trace number here, the shared-account one the approval code.
    memcpy(r.approval, shareAcc ? approval : stan, sizeof stan);
    // Only an approved record carries amounts: "12500" is packed as 00 00 00 01 25 00. For a
    // refused one both stay zero.
    if (P2_Approved(code)) {
        pack_digits(f.amount, strnlen(f.amount, 12), r.amount, 6);
        pack_digits(f.f6Amount, strnlen(f.f6Amount, 12), r.second, 6);
    }
    memcpy(r.pan, f.pan, 20);
    memcpy(r.stan, stan, sizeof stan);
    memcpy(r.rrn, rrn, sizeof rrn);
    memset(Buffer92, 0, sizeof Buffer92);
    const int n = P2_BuildResult(&r, Buffer92);
    memset(&r, 0, sizeof r);
    return n;
}

// The plain resend takes the LAN response texts on the serial line too; lan selects only the text
// here, not the link.
int P2_BuildLastResult(const TransactionRecord *rec) { return P2_BuildRecordResult(rec, 0, 1); }

namespace {
int send_last(const TransactionRecord *rec);
}

// Hands result back unchanged, so a caller can log and return in one statement. A null record is
// logged with empty fields.
int P2_TraceResend(const char *what, const TransactionRecord *rec, int result) {
    std::string code, rrn;
    if (rec) {
        code.assign(rec->f.procCode, strnlen(rec->f.procCode, sizeof rec->f.procCode));
        rrn.assign(rec->f.rrn, strnlen(rec->f.rrn, sizeof rec->f.rrn));
    }
    UiTrace(what, 0, result, "", code.c_str(), rrn.c_str());
    return result;
}

int ECR_SendLastTransaction(const TransactionRecord *rec) {
    return P2_TraceResend("ECR_SendLastTransaction", rec, send_last(rec));
}

namespace {
int send_last(const TransactionRecord *rec) {
    if (!rec) return 255;
    MSG_Generator(t(kWaitingForInformation), nullptr, nullptr, t(kAttention), nullptr, 2);
    if (share_acc()) {
        // The record's result with the shared-account result's wait (the live one's is the host
        // message's).
        const char code[3] = {rec->f.respCode[0], rec->f.respCode[1], 0};
        return send_result(P2_BuildRecordResult(rec, 1, 0), code, 500, false);
    }
    const int n = P2_BuildLastResult(rec);
    if (VqPortSends(Buffer92, static_cast<uint16_t>(n)) != 0) return 255;
    // The plain resend can be cancelled with Esc whatever its response code, unlike a live result,
    // where only "98" allows it.
    Cancelable = 1;
    const int a = Get_ACK_NAK_Msg_LastTransaction();
    Cancelable = 0;
    // Only a timeout shows the no-connection box and skips EOT. NAK and Esc are still closed with
    // EOT, though the result is 255.
    if (a == 255) {
        MSG_Generator(t(kNoConnection), nullptr, nullptr, t(kAttention), nullptr, 2);
        return 255;
    }
    Send_EOT();
    return answered(a) ? 0 : 255;
}
}  // namespace

// 0 means that the code was drawn and the inquiry ran, not that the purchase was paid: the
// inquiry's result is not looked at. -1 means that no code could be generated.
int16_t PC2POS_QR(const char *amount, const char *factor) {
    QrRequest req;
    memset(&req, 0, sizeof req);
    copy_text(req.qrId, sizeof req.qrId, factor);
    copy_text(req.amount, sizeof req.amount, amount);
    static char qr[1100];
    memset(qr, 0, sizeof qr);
    if (qrPayment_generateQrBuffer(&req, qr) != 1) {
        if (_TermConfig->PcPosProtocol == 4) {
            SSP1126_CancelOp(0);
            VqTimerSet(0, 1);
        }
        return -1;
    }
    // The display draws the code and returns at once; the inquiry runs while it is shown.
    qrPayment_displayQr("QR Purchase", &req, qr, 600);
    QrRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.state[0] = QR_STATUS_AWAITING;
    copy_text(rec.amount, sizeof rec.amount, amount);
    copy_text(rec.serial, sizeof rec.serial, factor);
    qrPayment_Inquiry(&rec, 2, 0, 0);
    return 0;
}
