// The SSP1126 register's purchase orders, the amount message's fields and the purchase TLV tree.
#include "ecr/ssp1126purchase.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "ecr/protocol2.h"
#include "ecr/ssp1126.h"
#include "ecr/tlvhex.h"
#include "host/iso8583.h"
#include "mcore/amount.h"
#include "mcore/termconfig.h"
#include "mcore/textops.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mhost/callcenter.h"
#include "mhost/purchasevars.h"
#include "mstandin/ecr.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "mcore/appstate.h"
#include "purchase/ptpbuy.h"
#include "purchase/qrpay.h"
#include "purchase/wage.h"
#include "ssp1126fields.h"
#include "ssp1126text.h"
#include "syscore/plat.h"

// Runs the register's purchase orders, with card or amount coming first, and the QR orders beside
// them. With the card first, the swipe handler sends the card data and the amount message follows;
// with the amount first, that message is read, the card event is armed and the swipe starts the
// purchase. Both ways use read_amount_message, which checks the fields into the shared globals,
// and then start_purchase, which builds the TLV tree from them and calls fnPtPBuy, unless field 62
// turns a card-first order into a QR payment. shareAcc is 0 once a share list has been read and
// 255 without one.
std::atomic<uint8_t> shareAcc{255};
char mainAmount[20];
char ShareAmounts[200];
// Row 0 is the main amount and rows 1 to 10 are shares, each of at most 16 characters and a
// terminator.
char amount[11][17];
char SSPDllVer[20];
char SSPTerminalID[20];
std::atomic<uint8_t> SSP_EncryptedIdTrans{0};
unsigned char Barcod_QRFlag = 0;
char Qr_Barcode_Ravo[1000];
char SSP1126ReferenceData[1000];
std::atomic<int32_t> QrInqueryTrn{0};

namespace {

using namespace ssp1126text;
using namespace ssp1126fields;

const Text kPurchase = {"Purchase", "\xce\xd1\xed\xcf"};
const Text kWaitingForAmount = {"Waiting For Amount",
                                "\xcf\xd1\x20\xc7\xe4\xca\xd9\xc7\xd1\x20\xcf\xd1\xed\xc7\xdd\xca\x20\xe3\xc8\xe1\xdb"};
const Text kIrr = {"IRR", "\xd1\xed\xc7\xe1"};
const Text kInvalidAccountType = {"Invalid AccountType", "Invalid AccountType"};
const Text kInvalidPaymentId = {"Invalid PaymentID", "Invalid PaymentID"};
const Text kPurchaseWithId = {"Purchase With ID", "\xce\xd1\xed\xcf\x20\xd4\xe4\xc7\xd3\xe5\x20\xcf\xc7\xd1"};

// The most one reference (field 56) may carry: field 47 of the host message is "@SSPRF=" and the
// reference within 999 characters.
constexpr size_t kMaxReference = 992;

const TerminalConfig &cfg() { return *_TermConfig; }
// Protocol 5 changes only two texts of the purchase tree here: the program version and the prefix
// of the DLL version.
bool central() { return cfg().PcPosProtocol == 5; }
bool serial() { return cfg().PcPosMedium == 3 || cfg().PcPosMedium == 4; }
// Joins two bytes with the low one first, whatever the alignment: bytes 01 00 give 1, bytes 00 01
// give 256.
int le16(const uint8_t *p) { return p[0] | p[1] << 8; }
bool shared_account() { return cfg().accountMode == 1; }
bool purchase_id_allowed() { return _PosAuth.bytes[271] == '1'; }

// Gives a serial link (medium 3 or 4) 200 ms between messages; other mediums go on at once.
void pause_on_serial() {
    if (serial()) VqDelayMs(200);
}

void box(const Text &line2, const Text &title, int kind) { MSG_Generator(nullptr, t(line2), nullptr, t(title), nullptr, kind); }

// The refusal of a field over its holder: "Invalid Data", the register's "04".
int invalid_data() {
    // The card event goes first, so that a swipe can no longer start the order being refused. The
    // fixed 255 lets the callers write "return invalid_data()" and pass the refusal on.
    UnRegisterEvent(EVT_CARD);
    box(kInvalidData, kMessage, 2);
    SSP1126_InvalidDataOp(0);
    return 255;
}

void result_to_register(const char *code) { SSP1126_ResultReceivedWithRespCode(1, nullptr, code, nullptr, "0", nullptr, 1); }

// The shared-account terminal needs a share list: "A1" and "Invalid AccountType".
bool refused_without_shares() {
    // Asks for a list only when accountMode is 1. True means the register has its answer already,
    // so the caller must just leave without sending another.
    if (!shared_account() || shareAcc.load() != 255) return false;
    SSP1126_CancelOp(84);
    box(kInvalidAccountType, kMessage, 1);
    return true;
}

// Slot 0 the main amount, the shares behind it.
void fill_slots() {
    // SSP1126_SplitShares writes from row 1 on, so row 0 stays the main amount. Its result needs
    // no check here, because read_amount_message has already split the same list into a scratch
    // array.
    memset(amount, 0, sizeof amount);
    put(amount[0], mainAmount);
    SSP1126_SplitShares(ShareAmounts, amount, 0);
}

// The share variant reads the rows of the amount array, so fill_slots must have run before this
// whenever shareAcc is 0.
int build_tree(const char *buyType) {
    return shareAcc.load() == 0 ? SSP1126Purchase_Fill_TLV_ShareAcc(amount, buyType)
                                : SSP1126Purchase_Fill_TLV(mainAmount, buyType);
}

// The purchase-ID variant of field 63 (kind: field 25's two characters, empty when absent).
// 0 taken, 255 refused with the answer sent, 1 refused for want of the permission (answered, no
// purchase, the order's result 0).
int purchase_id(const std::string &id, const std::string &kind) {
    // Kinds "15" and "17" carry a list of merchant IDs and end in BuyTypeID -5 and -7, "16"
    // carries one text and ends in -6, and any other kind is a plain purchase ID with -2. Kind
    // "16" is the one that does not depend on the permission byte.
    const bool list = kind == "15" || kind == "17";
    if (kind != "16" && !purchase_id_allowed()) {
        pause_on_serial();
        SSP1126_AccessRestrictionOp(0);
        MSG_Generator(SSP1126_NoAccessText(_TerminalLanguage.load() == 0), t(kPurchaseWithId), "", "", nullptr, 4);
        return 1;
    }
    if (list || kind == "16") {
        if (id.size() > sizeof SSPPurchaseMID - 1) return invalid_data();
        unsigned char entries[SSP1126_MAX_MID_ENTRIES][97] = {};
        int count = 0;
        // The list is split into the local array before the shared buffers are cleared, so a
        // malformed list leaves the buffers of the previous order as they were.
        if (list && (count = SSP1126_SplitMerchantIds(id.c_str(), entries)) < 0) return invalid_data();
        memset(purchaseIdInfo, 0, sizeof purchaseIdInfo);
        memset(purchaseMIdInfo, 0, sizeof purchaseMIdInfo);
        put(SSPPurchaseMID, id);
        memcpy(purchaseIdInfo + 51, mainAmount, strnlen(mainAmount, 15));
        if (kind == "16") {
            BuyTypeID = -6;
            return 0;
        }
        memcpy(purchaseMIdInfo, entries, sizeof entries);
        PurchaseMIDCount = count;
        // Comparing 31 bytes takes in the terminator, so only an ID of exactly thirty zeros
        // matches. The test looks at the first entry alone and applies to kind "15", not "17".
        if (kind == "15" && count > 0 && memcmp(purchaseMIdInfo[0] + 20, std::string(30, '0').c_str(), 31) == 0) {
            pause_on_serial();
            result_to_register("12");
            box(kInvalidPaymentId, kMessage, 4);
            return 255;
        }
        BuyTypeID = kind == "15" ? -5 : -7;
        return 0;
    }
    if (id.size() > sizeof SSPPurchaseID - 1) return invalid_data();
    memset(purchaseIdInfo, 0, sizeof purchaseIdInfo);
    put(SSPPurchaseID, id);
    memcpy(purchaseIdInfo + 20, id.data(), id.size());
    memcpy(purchaseIdInfo + 51, mainAmount, strnlen(mainAmount, 15));
    BuyTypeID = -2;
    return 0;
}

// What the two amount messages read alike. first: the amount-first message. Returns 0 read,
// 255 refused (answered, or no field 4), 1 refused without a purchase (answered; result 0).
int read_amount_message(const IsoMessage *m, bool first, std::string &qrPayer) {
    // Must come first: it puts shareAcc back to 255, so a list from an earlier order cannot count
    // for this one. Each field below is stored as soon as it passes its check, so a later refusal
    // leaves the earlier fields set.
    SSP1126_ClearAmountData();
    memset(purchaseType, 0, sizeof purchaseType);
    memset(SSPDllVer, 0, sizeof SSPDllVer);
    memset(SSPTerminalID, 0, sizeof SSPTerminalID);
    if (first) {
        IsInIdle = 0;
        VqSystemAllowScreenSaver(0);
        memset(ShareAmounts, 0, sizeof ShareAmounts);
    }
    std::string kind, f4, f41, f47, f48, f55, f56, f57, f58, f62, f63;
    field(m, 25, kind);
    if (!first && field(m, 62, f62)) {
        // "000912" becomes "912", and a field of zeros alone becomes an empty payer. The limit of
        // 20 characters applies after the zeros are gone.
        const size_t lead = f62.find_first_not_of('0');
        qrPayer = lead == std::string::npos ? std::string() : f62.substr(lead);
        if (qrPayer.size() > 20) return invalid_data();
    }
    if (!field(m, 4, f4)) return 255;
    if (f4.size() > 12 || !digits(f4)) return invalid_data();
    // "000000150000" is kept as "150000"; an amount of zeros alone is kept as "0", so mainAmount
    // does not end up empty.
    const std::string plain = textops::without_leading_zeros(f4);
    put(mainAmount, plain.empty() ? "0" : plain);

    // Compares at most eight characters of field 41, spaces dropped, with the terminal's own ID. A
    // message without field 41 passes. The received ID is stored in SSPTerminalID even when it
    // differs, and the register then gets "71".
    auto terminal_id_differs = [&] {
        if (!field(m, 41, f41)) return false;
        std::string id;
        for (size_t i = 0; i < f41.size() && i < 8; ++i)
            if (f41[i] != ' ') id += f41[i];
        put(SSPTerminalID, id);
        const char *own = reinterpret_cast<const char *>(_TermConfig) + TC_OFF_TERMINAL_ID;
        if (id == std::string(own, strnlen(own, 8))) return false;
        pause_on_serial();
        result_to_register("71");
        return true;
    };
    if (!first && terminal_id_differs()) return 255;

    if (field(m, 47, f47)) {
        // A trial split into a scratch array: the list reaches ShareAmounts, and shareAcc becomes
        // 0, only when every share in it is well formed.
        char check[11][17] = {};
        if (f47.size() > sizeof ShareAmounts - 1 || SSP1126_SplitShares(f47.c_str(), check, 0) < 0) return invalid_data();
        put(ShareAmounts, f47);
        shareAcc = 0;
    }
    if (field(m, 48, f48)) {
        if (f48.size() > sizeof PrintAdditionalData - 1) return invalid_data();
        // The amount-first message has no count in front of this text, so there the whole field is
        // kept.
        size_t keep = f48.size();
        if (!first) {
            // The first three digits count the characters kept, the three included; the count
            // must lie within the field.
            if (f48.size() < 3 || !digits(f48.substr(0, 3))) return invalid_data();
            keep = static_cast<size_t>(atoi(f48.substr(0, 3).c_str()));
            if (keep > f48.size() - 3) return invalid_data();
        }
        put(PrintAdditionalData, f48.substr(0, keep));
    }
    // Read only when the card came first. For the amount-first order purchaseType stays empty, as
    // cleared above.
    if (!first && field(m, 55, f55)) {
        if (f55.size() > sizeof purchaseType - 1) return invalid_data();
        put(purchaseType, f55);
    }
    if (field(m, 56, f56)) {
        if (f56.size() > kMaxReference) return invalid_data();
        put(SSP1126ReferenceData, f56);
    }
    if (field(m, 57, f57)) {
        if (f57.size() > sizeof SSPDllVer - 1) return invalid_data();
        put(SSPDllVer, f57);
    }
    if (le16(cfg().pcposPrintBarcode) == 1 && field(m, 58, f58) && !f58.empty()) {
        // The full buffer size is allowed because the first character goes to Barcod_QRFlag: a
        // field of 1000 characters leaves 999 and room for the terminator.
        if (f58.size() > sizeof Qr_Barcode_Ravo) return invalid_data();
        Barcod_QRFlag = static_cast<unsigned char>(f58[0]);
        put(Qr_Barcode_Ravo, f58.substr(1));
    }
    // The amount-first message checks the terminal ID this late, so a malformed share list or
    // reference is answered as invalid data before a wrong ID is answered with "71".
    if (first && terminal_id_differs()) return 255;
    if (field(m, 63, f63) && !f63.empty()) return purchase_id(f63, kind);
    // Reached when field 63 is missing or empty, that is, for a purchase without any ID.
    BuyTypeID = -1;
    return 0;
}

// The buy type of purchaseType among the loaded rows.
void find_buy_type() {
    // Clearing first means that an unknown, empty or non-positive type leaves a zeroed row instead
    // of the previous order's.
    memset(&SSPcurrentBuyType, 0, sizeof SSPcurrentBuyType);
    if (atoi(purchaseType) <= 0) return;
    // Holds the row count between 0 and BUYTYPE_CAP, so the loop cannot leave the table.
    const int rows = BuyTypeCount < 0 ? 0 : BuyTypeCount > BUYTYPE_CAP ? BUYTYPE_CAP : BuyTypeCount;
    // The length test makes the comparison reach the terminator, so type "12" does not match a row
    // with code "123".
    for (int i = 0; i < rows; ++i)
        if (strncmp(BuyTypes[i].code, purchaseType, sizeof BuyTypes[i].code) == 0 &&
            strlen(purchaseType) < sizeof BuyTypes[i].code) {
            SSPcurrentBuyType = BuyTypes[i];
            return;
        }
}

// The tree's nodes; children listed in the order the tree is to hold them (the pool keeps the
// first child first and links each later one right behind it, so they go in first, then last to
// second).
TlvNode *branch(int tag, std::initializer_list<TlvNode *> children) {
    // Returns null when a node or any child is null. The failure thus climbs from the deepest node
    // to the root, and nothing is freed on the way; fill_tree drops the whole pool instead.
    TlvNode *n = NewTlv();
    if (!n) return nullptr;
    n->tag = tag;
    std::vector<TlvNode *> v(children);
    for (TlvNode *c : v)
        if (!c) return nullptr;
    if (!v.empty() && !AddTlvChild(n, v.front())) return nullptr;
    // With children 1, 2, 3, 4 the insertions run 1, then 4, 3, 2. Each lands right behind 1, so
    // the list grows from 1 4 to 1 3 4 and then 1 2 3 4.
    for (size_t i = v.size(); i > 1; --i)
        if (!AddTlvChild(n, v[i - 1])) return nullptr;
    return n;
}
TlvNode *text(int tag, const char *s) { return NewTlv1(tag, s, static_cast<int>(strlen(s))); }
TlvNode *flag(int tag, unsigned char b) { return NewTlv1(tag, &b, 1); }

// Replaces the tree in _tlv_buff, so the old one is released before new nodes are taken. The nine
// slots become tags 0x81 to 0x89 in order, while the main amount always goes into the 0xB1 branch,
// shares or not.
int fill_tree(const char *const slots[9]) {
    if (_tlv_buff) FreeTlvMem();
    char merchant[51] = {};
    memcpy(merchant, _PosAuth.bytes + 20, strnlen(reinterpret_cast<const char *>(_PosAuth.bytes + 20), 50));
    const std::string dll = std::string(central() ? "CentralPcPos" : "SSP") + std::string(SSPDllVer, strnlen(SSPDllVer, sizeof SSPDllVer));
    TlvNode *root = branch(
        0x72,
        {branch(0xB1, {text(0x81, mainAmount), text(0x82, merchant), flag(0x83, 1), flag(0x84, 0), flag(0x85, 0),
                       flag(0x86, 1)}),
         branch(0xB2, {branch(0xA1, {text(0x81, slots[0]), text(0x82, slots[1]), text(0x83, slots[2]),
                                     text(0x84, slots[3]), text(0x85, slots[4]), text(0x86, slots[5]),
                                     text(0x87, slots[6]), text(0x88, slots[7]), text(0x89, slots[8])}),
                       branch(0xA2, {branch(0xA1, {text(0x81, "PrgVer"), text(0x82, central() ? "v1.0.0" : "v2.0.50727")}),
                                     branch(0xA1, {text(0x81, "DllVer"), text(0x82, dll.c_str())})})})});
    // One test covers every allocation above, since any failed node makes the root null.
    // FreeTlvMem then releases the nodes built before the failure.
    if (!root) {
        FreeTlvMem();
        return -1;
    }
    _tlv_buff = root;
    return 0;
}

// The purchase's hand-over: the tree, then the register purchase.
int start_purchase(const char *buyType) {
    // The tree has to be in _tlv_buff before fnPtPBuy is called. A tree that could not be built is
    // answered to the register as invalid data.
    if (build_tree(buyType) != 0) return invalid_data();
    fnPtPBuy();
    return 0;
}

}  // namespace

// Leaves the text of ShareAmounts alone: it is split into the rows only while shareAcc is 0, and
// this sets it to 255.
void SSP1126_ClearAmountData(void) {
    is_block_RS232 = 0;
    shareAcc = 255;
    memset(SSP1126ReferenceData, 0, sizeof SSP1126ReferenceData);
    memset(amount, 0, sizeof amount);
    memset(mainAmount, 0, sizeof mainAmount);
}

// A share counts only once its comma is reached: "100,200," fills rows 1 and 2 and returns 2,
// while "100,200" returns 1. Row 0 is never written. A list with too many, too long or non-numeric
// shares gives -1, with the rows before the bad share already filled; a null list gives 0.
int SSP1126_SplitShares(const char *list, char (*out)[17], char stop) {
    int n = 0;
    std::string share;
    for (const char *p = list; p && *p && *p != stop; ++p) {
        if (*p != ',') {
            share += *p;
            continue;
        }
        if (n == SSP1126_MAX_SHARES || share.size() > 16 || !digits(share)) return -1;
        put(out[++n], share);
        share.clear();
    }
    return n;
}

// Each item ends in ';' and each part in ':', so "123:500:;" is one entry with ID 123 and amount
// 500, while "123:500;" has an ID and no amount. The result is the number of entries, or -1 when
// there are too many or one is malformed.
int SSP1126_SplitMerchantIds(const char *list, unsigned char (*entries)[97]) {
    // The split must give at least one piece even for empty text, because pop_back on an empty
    // vector is undefined.
    std::vector<std::string> items = textops::split(list ? list : "", ';');
    items.pop_back();  // the text behind the last ';'
    if (items.size() > SSP1126_MAX_MID_ITEMS || items.size() > SSP1126_MAX_MID_ENTRIES) return -1;
    for (size_t i = 0; i < items.size(); ++i) {
        std::vector<std::string> parts = textops::split(items[i], ':');
        parts.pop_back();  // the text behind the last ':'
        const std::string id = parts.empty() ? "" : parts[0], amt = parts.size() > 1 ? parts[1] : "";
        // These limits keep the entry's layout: an ID of 30 characters fills bytes 20 to 49 and
        // leaves byte 50 zero, and an amount of 15 fills bytes 51 to 65 and leaves byte 66 zero.
        if (id.size() > 30 || amt.size() > 15 || (!amt.empty() && !digits(amt))) return -1;
        memset(entries[i], 0, 97);
        memcpy(entries[i] + 20, id.data(), id.size());
        memcpy(entries[i] + 51, amt.data(), amt.size());
    }
    return static_cast<int>(items.size());
}

int SSP1126Purchase_Fill_TLV(const char *main, const char *) {
    const char *slots[9] = {main, "0", "0", "0", "0", "0", "0", "0", "0"};
    return fill_tree(slots);
}

int SSP1126Purchase_Fill_TLV_ShareAcc(char (*s)[17], const char *) {
    const char *slots[9];
    // Slot 0 takes row 1, since row 0 is the main amount. An empty row goes into the tree as "0",
    // not as an empty text.
    for (int i = 0; i < 9; ++i) slots[i] = s[i + 1][0] ? s[i + 1] : "0";
    return fill_tree(slots);
}

// Only arms the events and returns; the order goes on in SSP1126Purchase_MagSwiped when a card is
// swiped.
int SSP1126Purchase(void) {
    plat_calllog("SSP1126Purchase", 0, "%s", SSPPosFirst.load() == 255 ? "card first" : "amount first");
    if (le16(cfg().amountBeep) != 2) NotificationAction(7);
    SSP1126Operation = 255;
    RegisterEvent(EVT_CARD, SSP1126Purchase_MagSwiped, 0);
    RegisterEvent(EVT_KEY, SSP1126_KeyPress, 0);
    // Not shown for the amount-first order, whose caller draws its own box with the amount in it.
    if (SSPPosFirst.load() == 255) box(kSwipeCard, kPurchase, 2);
    IsInIdle = 0;
    is_block_RS232 = 0;
    return 0;
}

// Carries on the order that SSP1126Purchase armed. The card event is dropped at once so that one
// order handles one swipe, and the centre is called before either branch, with "68" for the
// register if that fails.
int SSP1126Purchase_MagSwiped(void *) {
    UnRegisterEvent(EVT_CARD);
    const bool cardFirst = SSPPosFirst.load() == 255;
    if (cardFirst) memset(EncryptedNationalID, 0, sizeof EncryptedNationalID);
    SSP1126Operation = 255;
    if (CalltoCenter() != 0) {
        box(kConnectionError, kMessage, 2);
        result_to_register("68");
        return 0;
    }
    VqSystemAllowScreenSaver(0);
    // The amount message has been read by now, so the purchase can start straight away. The check
    // for a missing share list sits here because the amount-first reader does not make it.
    if (!cardFirst) {
        NotificationAction(1);
        if (refused_without_shares()) return 0;
        if (shareAcc.load() == 0) fill_slots();
        return start_purchase("");
    }
    SSPInitCalled = 255;
    // With "101" in field 46 the national code is asked for before the card data is sent. If that
    // fails, the transaction is marked cancelled, the state is reset and no card data goes out.
    if (strcmp(SSPfield46, "101") == 0) {
        SSP_EncryptedIdTrans = 1;
        if (fnBuy_NationalCodeInquery(EncryptedNationalID) != 0) {
            memset(EncryptedNationalID, 0, sizeof EncryptedNationalID);
            SSP_EncryptedIdTrans = 0;
            SSP1126CancledTransaction = 1;
            SSPDisposePressed = 1;
            SSP1126_ResetVariables(1);
            SSP1126CancleRequest = 0;
            Frm_End();
            FN_Show_App_Idle();
            return 0;
        }
    }
    // On success the order is only half done: it continues in SSP1126Purchase_ReceiveAmount when
    // the amount message arrives.
    const int r = SSP1126SendCardData(1);
    NotificationAction(1);
    if (r == 0) {
        box(kWaitingForAmount, kMessage, 2);
        showIdleState = 0;
        is_block_RS232 = 0;
        VqTimerSet(0, 400);
    } else {
        box(kNoProperAnswer, kMessage, 2);
        SSP1126_CancelOp(r);
    }
    // The flag covers just the national code inquiry and the sending of the card data, so it is
    // cleared whether or not the sending worked.
    SSP_EncryptedIdTrans = 0;
    SSP1126DuringCurrentProcess = 0;
    return r;
}

int SSP1126Purchase_ReceiveAmount(int, IsoMessage *m) {
    std::string qrPayer;
    // The presence of field 62 decides, not its content: a field of zeros alone still leads to the
    // QR payment, with an empty payer.
    const bool qr = HasField(m, 62);
    const int r = read_amount_message(m, false, qrPayer);
    // 1 means refused and answered, which this order reports as 0; 255 is passed on.
    if (r != 0) return r == 1 ? 0 : r;
    if (refused_without_shares()) return 255;
    if (shareAcc.load() == 0) fill_slots();
    find_buy_type();
    if (qr) {
        PC2POS_QR(mainAmount, qrPayer.c_str());
        return 0;
    }
    return start_purchase(purchaseType);
}

int SSP1126Purchase_ReceiveAmountFirst(IsoMessage *m) {
    std::string unused;
    const int r = read_amount_message(m, true, unused);
    if (r != 0) return r == 1 ? 0 : r;
    // Arms the card before the amount is shown, and must follow the reading, so that a refused
    // message never arms it.
    SSP1126Purchase();
    char formatted[40] = {};
    FormatAmount(mainAmount, formatted);
    const std::string line1 = std::string(formatted) + " " + t(kIrr);
    MSG_Generator(line1.c_str(), t(kSwipeCard), nullptr, t(kPurchase), nullptr, 2);
    return 0;
}

/* ---- the QR orders ---- */

namespace {

const Text kWaitingForQrId = {"Waiting For QRID", "Waiting For QRID"};

// The longest QR ID the QR flows hold.
constexpr size_t kMaxQrId = 40;

bool wallet_records() { return g_sGlVars.walletCount > 0 && g_sGlVars.wallets; }

// Field 48, the QR ID of the start and inquiry orders: 0 read, 12 missing (cancelled), 255 over
// its holder (answered "04").
int qr_id_of(const IsoMessage *m, std::string &id) {
    // QR orders bring no share list, so a list left from an earlier purchase must not count for
    // them.
    shareAcc = 255;
    if (!field(m, 48, id) || id.empty()) {
        SSP1126_CancelOp(12);
        return 12;
    }
    if (id.size() > kMaxQrId) return invalid_data();
    return 0;
}

}  // namespace

// Packs the QR ID into field 57 of a "0300" message and sends it. When the sending fails or the
// cancel key was pressed meanwhile, it answers with a cancel, clears the key flags and returns
// 255.
int SSP1126SendQRID(const char *qrId) {
    IsoMessage m;
    memset(&m, 0, sizeof m);
    CreateMessage("0300", &m);
    Packager_SetHeader(&m, nullptr);
    SetField(&m, 3, "910003", 6);
    char now[13];
    SSP1126_ClockText(now);
    // Of the twelve clock characters, 6 to 11 are the time for field 12 and 2 to 5 are the month
    // and day for field 13.
    SetField(&m, 12, now + 6, 6);
    SetField(&m, 13, now + 2, 4);
    SSP1126_SetTerminalId(&m);
    const size_t n = qrId ? strnlen(qrId, kMaxQrId) : 0;
    SetField(&m, 57, qrId ? qrId : "", static_cast<int>(n));
    SetField(&m, 64, "2222222", 8);
    unsigned char out[SSP1126_MAX_SEND];
    const int len = ISO_Pack_SSP1126(&m, out, sizeof out);
    // The packed bytes are in the local buffer by now, so the message can be released before the
    // sending.
    ISO_FreeMem(&m);
    const bool sent = len > 0 && SSP1126SendData(out, len, 1) == 0;
    pause_on_serial();
    if (!sent) {
        SSP1126_CancelOp(0);
        FirstAlpha = 0;
        SSPCancelPressed = 0;
        SSPDisposePressed = 0;
        return 255;
    }
    if (SSPCancelPressed.load() == 1) {
        SSP1126_CancelOp(0);
        FirstAlpha = 0;
        SSPCancelPressed = 0;
        return 255;
    }
    return 0;
}

// Without wallet records or an amount the order is cancelled and the result is 0; only an invalid
// amount gives 255. The amount stays in mainAmount because VE724StartPayment reads it from there.
int VE724Purchase(IsoMessage *m) {
    if (!wallet_records()) return SSP1126_CancelOp(12), 0;
    shareAcc = 255;
    std::string f4;
    if (!field(m, 4, f4)) return SSP1126_CancelOp(12), 0;
    if (f4.size() > 12 || !digits(f4)) return invalid_data();
    const std::string plain = textops::without_leading_zeros(f4);
    put(mainAmount, plain.empty() ? "0" : plain);
    VqDelayMs(300);
    RegisterEvent(EVT_KEY, SSP1126_KeyPress, 0);
    box(kWaitingForQrId, kPurchase, 2);
    char id[64] = {};
    if (qrPayment_GenerateQrID_SSP1126(id, mainAmount) != 0) return 0;
    // An ID that did not go out is cancelled twice: once by the sender, once here.
    if (SSP1126SendQRID(id) != 0) SSP1126_CancelOp(12);
    return 0;
}

int VE724StartPayment(IsoMessage *m) {
    pause_on_serial();
    std::string id;
    // A missing ID has been answered with a cancel already, so it ends as 0; one that is too long
    // keeps its 255.
    if (const int r = qr_id_of(m, id)) return r == 12 ? 0 : r;
    RegisterEvent(EVT_KEY, SSP1126_KeyPress, 0);
    // The amount is the one the last QR purchase order left.
    qrPayment_StartPayment_SSP1126(id.c_str(), mainAmount);
    is_block_RS232 = 0;
    return 0;
}

int VE724Inquery(IsoMessage *m) {
    if (!wallet_records()) return SSP1126_CancelOp(12), 0;
    std::string id;
    if (const int r = qr_id_of(m, id)) return r == 12 ? 0 : r;
    // Set up only after the ID has passed, so a refused inquiry leaves the key event and the idle
    // state untouched.
    RegisterEvent(EVT_KEY, SSP1126_KeyPress, 0);
    is_block_RS232 = 0;
    IsInIdle = 0;
    qrPayment_Inquery_SSP1126(id.c_str());
    return 0;
}
