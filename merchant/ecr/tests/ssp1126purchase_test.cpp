// The register's purchase orders through the dispatcher, one register connection per case: the
// card-first order to its purchase tree, the amount-first order's box, and the amount message's
// fields one row each (what the register receives, what the order kept).
#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/filemng.h"
#include "ecr/ssp1126.h"
#include "ecr/ssp1126purchase.h"
#include "ecr/tlv.h"
#include "mcore/appstate.h"
#include "mcore/filemng.h"
#include "mcore/language.h"
#include "mcore/termconfig.h"
#include "mdevice/vqprinter.h"
#include "mhost/purchasevars.h"
#include "mstandin/ecr.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "purchase/ptpbuy.h"
#include "ssp1126_orderfix.h"
#include "uitest/boxes.h"

namespace {

using Strings = std::vector<std::string>;
using ssp1126test::Fields;
using ssp1126test::RegisterEnd;

// One TLV element of a short value (the golden trees stay below 128 bytes per node).
std::string tlv(int tag, const std::string &value) {
    return std::string(1, static_cast<char>(tag)) + static_cast<char>(value.size()) + value;
}

std::string tree_bytes() {
    unsigned char out[2048];
    if (!_tlv_buff) return "";
    return std::string(reinterpret_cast<const char *>(out), static_cast<size_t>(getTLV(_tlv_buff, out)));
}

// The golden purchase tree of 15000 at "Test Shop": the amounts node from the given slot texts.
std::string golden(const Strings &slots, const std::string &dll) {
    std::string a1;
    for (size_t i = 0; i < 9; ++i) a1 += tlv(0x81 + static_cast<int>(i), i < slots.size() ? slots[i] : "0");
    const std::string b1 = tlv(0x81, "15000") + tlv(0x82, "Test Shop") + tlv(0x83, "\x01") + tlv(0x84, std::string(1, '\0')) +
                           tlv(0x85, std::string(1, '\0')) + tlv(0x86, "\x01");
    const std::string ver = tlv(0xA1, tlv(0x81, "PrgVer") + tlv(0x82, "v2.0.50727")) +
                            tlv(0xA1, tlv(0x81, "DllVer") + tlv(0x82, dll));
    return tlv(0x72, tlv(0xB1, b1) + tlv(0xB2, tlv(0xA1, a1) + tlv(0xA2, ver)));
}

std::string box_of(const uitest::Box &b) { return b.line1 + "/" + b.line2 + "/" + b.title; }

class Purchase : public ssp1126test::OrderTerminal {
  protected:
    void SetUp() override {
        OrderTerminal::SetUp();
        memset(&_PosAuth, 0, sizeof _PosAuth);
        strcpy(reinterpret_cast<char *>(_PosAuth.bytes + 20), "Test Shop");
        _PosAuth.bytes[271] = '1';
        _PosAuth.bytes[227] = '1';  // plain purchase offered
        VqPrnInit();                // the register purchase checks the printer first
        memset(BuyTypes, 0, sizeof BuyTypes);
        BuyTypeCount = 3;
        memcpy(BuyTypes[2].code, "12", 2);
        memcpy(BuyTypes[2].title, "Seg A", 5);
        memcpy(BuyTypes[2].cardSegment, "0000", 4);
        SSPPosFirst = 0;
        BuyTypeID = 0;
        PurchaseMIDCount = 0;
        memset(PrintAdditionalData, 0, sizeof PrintAdditionalData);
        FreeTlvMem();
    }
    void TearDown() override {
        FreeTlvMem();
        VqPrnClose();
        OrderTerminal::TearDown();
    }
    // A card-first order whose card was read: the dispatcher waits for the amount message.
    static void card_read() {
        SSPPosFirst = 255;
        SSPInitCalled = 255;
        SSP1126DuringCurrentProcess = 0;
    }
};

// The card-first order end to end on the terminal's side: "Swipe Card", the card data with the
// plain purchase offered, "Waiting For Amount", then the amount message builds the tree the
// register purchase reads, with the buy type of field 55.
TEST_F(Purchase, CardFirstOrderBuildsThePurchaseTree) {
    RegisterEnd reg;
    expect_swipe_asked(reg, {{3, "000000"}, {46, "100"}}, "/Swipe Card/Purchase", SSP1126Purchase_MagSwiped);

    strcpy(Track2, "6037991234567890=2912101123456789");
    reg.send({{3, "000004"}});
    EXPECT_EQ(SSP1126Purchase_MagSwiped(nullptr), 0);
    const auto sent = reg.answers();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at(3), "000003");
    EXPECT_EQ(sent[0].at(57), "0*Purchase*");
    EXPECT_EQ(box_of(uitest::boxes().back()), "/Waiting For Amount/Message");
    EXPECT_EQ(SSPInitCalled.load(), 255);
    EXPECT_EQ(SSP1126DuringCurrentProcess.load(), 0);

    order({{3, "000000"}, {46, "200"}, {4, "000000015000"}, {41, "12345678"}, {55, "12"}, {56, "REF-77"}, {57, "2.5"}});
    EXPECT_EQ(tree_bytes(), golden({"15000"}, "SSP2.5"));
    EXPECT_EQ(std::string(SSPcurrentBuyType.code), "12");
    EXPECT_EQ(std::string(SSPcurrentBuyType.title), "Seg A");
    EXPECT_STREQ(SSP1126ReferenceData, "REF-77");
    EXPECT_EQ(BuyTypeID, -1);
}

// An amount message before the card was read is not taken.
TEST_F(Purchase, AmountBeforeTheCardIsIgnored) {
    RegisterEnd reg;
    SSPPosFirst = 255;
    EXPECT_EQ(order({{3, "000000"}, {46, "200"}, {4, "000000015000"}}), 0);
    EXPECT_EQ(_tlv_buff, nullptr);
    EXPECT_EQ(reg.codes(), Strings{"15"});
}

// The amount-first order shows the amount and waits for the card; the swipe starts the purchase.
TEST_F(Purchase, AmountFirstOrderShowsTheAmountThenBuildsTheTree) {
    RegisterEnd reg;
    order({{3, "000000"}, {46, "300"}, {4, "000000015000"}, {57, "2.5"}});
    EXPECT_EQ(reg.codes(), Strings{"15"});
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(box_of(uitest::boxes().back()), "15,000 IRR/Swipe Card/Purchase");
    EXPECT_EQ(EventHandler->slot[EVT_CARD].load(), SSP1126Purchase_MagSwiped);
    EXPECT_EQ(_tlv_buff, nullptr) << "no tree before the card";
    strcpy(Track2, "6037991234567890=2912101123456789");
    SSP1126Purchase_MagSwiped(nullptr);
    EXPECT_EQ(tree_bytes(), golden({"15000"}, "SSP2.5"));
}

// The amount message's fields, one order per row.
TEST_F(Purchase, AmountMessageFields) {
    const Fields base = {{3, "000000"}, {4, "000000015000"}};
    auto with = [&](const char *sub, Fields extra) {
        Fields f = base;
        f[46] = sub;
        for (auto &[k, v] : extra) f[k] = v;
        return f;
    };
    const std::string zeros(30, '0');
    struct Row {
        const char *name;
        std::function<void()> setup;  // before the message
        Fields fields;
        Strings codes;                // field 39 of what the register received
        const char *box;              // "line1/line2/title" of the last box, or null
        std::function<void()> check;
    } rows[] = {
        {"another terminal id", card_read, with("200", {{41, "87654321"}}), {"15", "71", "17"}, nullptr,
         [] { EXPECT_EQ(_tlv_buff, nullptr) << "no purchase"; }},
        {"shared account without shares, card first",
         [] { card_read(); _TermConfig->accountMode = 1; }, with("200", {}), {"15", "A1"}, "/Invalid AccountType/Message",
         [] { EXPECT_EQ(_tlv_buff, nullptr); }},
        {"shared account without shares, amount first: at the swipe",
         [] { _TermConfig->accountMode = 1; }, with("300", {}), {"15", "A1"}, "/Invalid AccountType/Message",
         [] { EXPECT_EQ(_tlv_buff, nullptr); }},
        {"shared account without shares, central: at once",
         [] { _TermConfig->accountMode = 1; _TermConfig->PcPosProtocol = 5; }, with("300", {}), {"15", "A1"},
         "/Invalid AccountType/Message", [] { EXPECT_EQ(_tlv_buff, nullptr); }},
        {"shares", card_read, with("200", {{47, "10000,5000,"}}), {"15"}, nullptr,
         [] {
             EXPECT_STREQ(amount[0], "15000");
             EXPECT_STREQ(amount[1], "10000");
             EXPECT_STREQ(amount[2], "5000");
             EXPECT_STREQ(amount[3], "");
             EXPECT_EQ(tree_bytes(), golden({"10000", "5000"}, "SSP"));
         }},
        {"merchant-ID list", card_read, with("200", {{25, "15"}, {63, "A:1000:;B:2000:;C:3000:;"}}), {"15"}, nullptr,
         [] {
             EXPECT_EQ(BuyTypeID, -5);
             EXPECT_EQ(PurchaseMIDCount, 3);
             EXPECT_STREQ(reinterpret_cast<char *>(purchaseMIdInfo[2] + 20), "C");
             EXPECT_STREQ(reinterpret_cast<char *>(purchaseMIdInfo[2] + 51), "3000");
             EXPECT_STREQ(purchaseIdInfo + 51, "15000");
         }},
        {"merchant-ID list without its last ';'", card_read, with("200", {{25, "15"}, {63, "A:1000:;B:2000:;C:3000:"}}),
         {"15"}, nullptr, [] { EXPECT_EQ(PurchaseMIDCount, 2); }},
        {"merchant-ID item without the ':' behind its amount", card_read, with("200", {{25, "17"}, {63, "A:1000;"}}), {"15"},
         nullptr,
         [] {
             EXPECT_EQ(BuyTypeID, -7);
             EXPECT_STREQ(reinterpret_cast<char *>(purchaseMIdInfo[0] + 20), "A");
             EXPECT_STREQ(reinterpret_cast<char *>(purchaseMIdInfo[0] + 51), "");
         }},
        {"first merchant ID all zeros", card_read, with("200", {{25, "15"}, {63, zeros + ":1000:;"}}), {"15", "12", "17"},
         "/Invalid PaymentID/Message", [] { EXPECT_EQ(_tlv_buff, nullptr); }},
        {"raw ID text without the permission", [] { card_read(); _PosAuth.bytes[271] = '0'; },
         with("200", {{25, "16"}, {63, "ANYTHING"}}), {"15"}, nullptr,
         [] {
             EXPECT_EQ(BuyTypeID, -6);
             EXPECT_STREQ(SSPPurchaseMID, "ANYTHING");
         }},
        {"merchant-ID list without the permission", [] { card_read(); _PosAuth.bytes[271] = '0'; },
         with("200", {{25, "15"}, {63, "A:1000:;"}}), {"15", "07"}, "Access Restricted/Purchase With ID/",
         [] { EXPECT_EQ(_tlv_buff, nullptr); }},
        {"one purchase ID", card_read, with("200", {{63, "123456789012345678901234567890"}}), {"15"}, nullptr,
         [] {
             EXPECT_EQ(BuyTypeID, -2);
             EXPECT_STREQ(SSPPurchaseID, "123456789012345678901234567890");
         }},
        {"a purchase ID over 30 characters", card_read, with("200", {{63, "1234567890123456789012345678901"}}), {"15", "04"},
         "/Invalid Data/Message", [] { EXPECT_EQ(_tlv_buff, nullptr); }},
        {"print data, card first: the count kept", card_read, with("200", {{48, "005ABCDEFG"}}), {"15"}, nullptr,
         [] { EXPECT_STREQ(PrintAdditionalData, "005AB"); }},
        {"print data, amount first: the whole field", nullptr, with("300", {{48, "005ABCDEFG"}}), {"15"}, nullptr,
         [] { EXPECT_STREQ(PrintAdditionalData, "005ABCDEFG"); }},
        {"print data counting past the field", card_read, with("200", {{48, "999AB"}}), {"15", "04"}, "/Invalid Data/Message",
         [] {
             EXPECT_EQ(_tlv_buff, nullptr);
             EXPECT_STREQ(PrintAdditionalData, "");
         }},
        {"a share that is not all digits", card_read, with("200", {{47, "10000,5O00,"}}), {"15", "04"}, "/Invalid Data/Message",
         [] { EXPECT_EQ(_tlv_buff, nullptr); }},
        {"eleven shares", card_read, with("200", {{47, "1,1,1,1,1,1,1,1,1,1,1,"}}), {"15", "04"}, "/Invalid Data/Message",
         nullptr},
        {"a buy-type code over its holder", card_read, with("200", {{55, std::string(20, '1')}}), {"15", "04"},
         "/Invalid Data/Message", nullptr},
        // The QR payment of the register purchase, not the card purchase: its inquiry runs (here
        // without a QR host it fails, and the register hears "98"; the inquiry's fields are shown
        // against the QR host in merchant_purchase_qr_app_test).
        {"QR payer text", card_read, with("200", {{62, "000123"}}), {"15", "98"}, nullptr,
         [] { EXPECT_EQ(_tlv_buff, nullptr) << "no card purchase"; }},
        {"an unknown buy type leaves none", card_read, with("200", {{55, "99"}}), {"15"}, nullptr,
         [] {
             EXPECT_EQ(SSPcurrentBuyType.code[0], 0);
             EXPECT_NE(_tlv_buff, nullptr) << "the purchase goes on";
         }},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        RegisterEnd reg;
        uitest::reset_boxes();
        if (r.setup) r.setup();
        reg.send({{3, "000004"}});  // acknowledges a result, if one goes
        order(r.fields);
        if (std::string(r.name).find("at the swipe") != std::string::npos) {
            EXPECT_EQ(reg.codes(), Strings{"15"}) << "taken at first";
            SSP1126Purchase_MagSwiped(nullptr);
            Strings c = reg.codes();
            c.insert(c.begin(), "15");
            EXPECT_EQ(c, r.codes);
        } else {
            EXPECT_EQ(reg.codes(), r.codes);
        }
        if (r.box) {
            ASSERT_FALSE(uitest::boxes().empty());
            EXPECT_EQ(box_of(uitest::boxes().back()), r.box);
        }
        if (r.check) r.check();
        TearDown();
    }
}

// The share and merchant-ID readers at their limits.
TEST(PurchaseReaders, SharesAndMerchantIds) {
    char slots[11][17] = {};
    EXPECT_EQ(SSP1126_SplitShares("1000,2000,|,3,4,", slots, '|'), 2);
    EXPECT_STREQ(slots[2], "2000");
    EXPECT_EQ(SSP1126_SplitShares("1000,20", slots, 0), 1) << "a share not closed by ',' is not taken";
    EXPECT_EQ(SSP1126_SplitShares("12345678901234567,", slots, 0), -1) << "17 digits";
    EXPECT_EQ(SSP1126_SplitShares("1234567890123456,", slots, 0), 1);
    EXPECT_EQ(SSP1126_SplitShares(",", slots, 0), -1) << "an empty share";

    unsigned char entries[SSP1126_MAX_MID_ENTRIES][97];
    std::string list;
    for (int i = 0; i < 20; ++i) list += "ID" + std::to_string(i) + ":1:;";
    EXPECT_EQ(SSP1126_SplitMerchantIds(list.c_str(), entries), 20);
    EXPECT_EQ(SSP1126_SplitMerchantIds((list + "X:1:;").c_str(), entries), -1) << "21 entries";
    EXPECT_EQ(SSP1126_SplitMerchantIds((std::string(31, 'I') + ":1:;").c_str(), entries), -1);
    EXPECT_EQ(SSP1126_SplitMerchantIds("A:1x:;", entries), -1) << "an amount not all digits";
    EXPECT_EQ(SSP1126_SplitMerchantIds("", entries), 0);
}

}  // namespace

namespace {

// The register's QR orders, one order per row: what the register receives (each message's field 3
// with its field 39, or field 57 for the QR ID) before its flow would reach the QR host. A printer
// fault is the cancel "35".
class QrOrders : public Purchase {
  protected:
    void SetUp() override {
        Purchase::SetUp();
        memset(providers_, 0, sizeof providers_);
        g_sGlVars.wallets = providers_;
        g_sGlVars.walletCount = 1;
        term.ctl("time set 2025-03-12T10:30:00");
        term.ctl("time rate 1");
    }
    void TearDown() override {
        g_sGlVars.wallets = nullptr;
        g_sGlVars.walletCount = 0;
        Purchase::TearDown();
    }
    // Field 3 of every message the register got, with field 39 or 57 behind '/'.
    static Strings got(RegisterEnd &reg) {
        Strings out;
        for (auto &f : reg.answers())
            out.push_back(f[3] + "/" + (f.count(39) ? f[39] : f.count(57) ? f[57] : ""));
        return out;
    }
    WalletRecord providers_[1];
};

TEST_F(QrOrders, RefusedOrdersAndTheQrId) {
    const std::string id = "12345678122202503121030";
    struct Row {
        const char *name;
        std::function<void()> setup;
        Fields fields;
        Strings sent;
    } rows[] = {
        {"QR ID of the amount", nullptr, {{3, "910000"}, {4, "000000001500"}}, {"000000/15", "910003/" + id}},
        {"no QR providers", [] { g_sGlVars.walletCount = 0; }, {{3, "910000"}, {4, "1500"}}, {"000000/15", "000000/98"}},
        {"no amount", nullptr, {{3, "910000"}}, {"000000/15", "000000/98"}},
        {"printer out", [] { VqPrnClose(); }, {{3, "910000"}, {4, "1500"}}, {"000000/15", "000000/35"}},
        {"start without the QR ID", nullptr, {{3, "920000"}}, {"000000/15", "000000/98"}},
        {"start with a QR ID over 40 characters", nullptr, {{3, "920000"}, {48, std::string(41, '1')}},
         {"000000/15", "000000/04"}},
        {"inquiry without QR providers", [] { g_sGlVars.walletCount = 0; }, {{3, "930000"}, {48, id}},
         {"000000/15", "000000/98"}},
        {"inquiry without the QR ID", nullptr, {{3, "930000"}}, {"000000/15", "000000/98"}},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        if (_TransSerial) strcpy(_TransSerial, "000122");
        RegisterEnd reg;
        if (r.setup) r.setup();
        order(r.fields);
        EXPECT_EQ(got(reg), r.sent);
        if (r.sent.back().rfind("910003/", 0) == 0) {
            EXPECT_STREQ(mainAmount, "1500");
            EXPECT_EQ(EventHandler->slot[EVT_KEY].load(), SSP1126_KeyPress) << "the register may cancel";
        }
        TearDown();
    }
}

// The QR ID message: the clock in 12 and 13, the terminal in 41; a cancel pressed on the register
// while it went out, or a send that failed, ends with the cancel answer.
TEST_F(QrOrders, QrIdMessage) {
    {
        RegisterEnd reg;
        EXPECT_EQ(SSP1126SendQRID("ABC123"), 0);
        const auto sent = reg.answers();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].at(3), "910003");
        EXPECT_EQ(sent[0].at(57), "ABC123");
        EXPECT_EQ(sent[0].at(41), "12345678");
        EXPECT_EQ(sent[0].at(13), "0312");
        EXPECT_EQ(sent[0].at(12).substr(0, 4), "1030");
        EXPECT_EQ(sent[0].count(39), 0u);
    }
    {
        RegisterEnd reg;
        SSPCancelPressed = 1;
        EXPECT_EQ(SSP1126SendQRID("ABC123"), 255);
        EXPECT_EQ(got(reg), (Strings{"910003/ABC123", "000000/98"}));
        EXPECT_EQ(SSPCancelPressed.load(), 0);
    }
    {
        RegisterEnd reg;
        SSPDisposePressed = 1;
        EXPECT_EQ(SSP1126SendQRID("ABC123"), 255);
        EXPECT_EQ(got(reg), (Strings{"000000/98"})) << "the ID dropped, the cancel sent";
        EXPECT_EQ(SSPDisposePressed.load(), 0);
    }
}

}  // namespace
