// The register's balance, bill, charge and top-up orders through the dispatcher, one register
// connection per case: what the register receives, the box, the swipe handler left waiting and the
// data taken; a swipe without a host connection.
#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/topupop.h"
#include "ecr/ssp1126.h"
#include "ecr/ssp1126orders.h"
#include "mcore/language.h"
#include "mcore/termconfig.h"
#include "mdevice/vqport.h"
#include "mstandin/ecr.h"
#include "mui/events.h"
#include "payment/billmci.h"
#include "ssp1126_orderfix.h"
#include "uitest/boxes.h"

namespace {

using Strings = std::vector<std::string>;
using ssp1126test::Fields;
using ssp1126test::RegisterEnd;

class Orders : public ssp1126test::OrderTerminal {
  protected:
    void SetUp() override {
        OrderTerminal::SetUp();
        BillPayOrInqOrReq = 255;
    }
};

// One order per row: the register's answers, the last box ("line2/title"), the swipe handler left
// on event 1, and what the order kept.
TEST_F(Orders, OrdersTakeTheirFieldsWholeOrRefuseThem) {
    struct Row {
        const char *name;
        Fields fields;
        Strings codes;
        const char *box;
        EventHandlerFn swipe;
        std::function<void()> check;
    } rows[] = {
        {"bill with both IDs", {{3, "400000"}, {46, "200"}, {60, "123456734"}, {61, "12530182"}, {56, "REF-77"}}, {"15"},
         "Swipe Card/Bill Payment", SSP1126Bill_MagSwiped,
         [] {
             EXPECT_STREQ(SSP1126BillId, "123456734");
             EXPECT_STREQ(SSP1126PayId, "12530182");
             EXPECT_EQ(BillPayOrInqOrReq, 1);
             EXPECT_STREQ(SSP1126ReferenceData, "REF-77");
         }},
        {"bill entered at the terminal", {{3, "400000"}, {46, "300"}}, {"15"}, "Swipe Card/Bill Payment",
         SSP1126Bill_MagSwiped, [] { EXPECT_EQ(BillPayOrInqOrReq, 2); }},
        {"bill without field 61", {{3, "400000"}, {46, "200"}, {60, "123456734"}}, {"15", "04"},
         "Invalid Data/Message", nullptr, [] { EXPECT_STREQ(SSP1126BillId, ""); }},
        {"bill without a sub-type", {{3, "400000"}, {60, "123456734"}, {61, "12530182"}}, {"15", "04"},
         "Invalid Data/Message", nullptr, nullptr},
        {"bill of an unknown sub-type", {{3, "400000"}, {46, "100"}}, {"15", "04"}, "Invalid Data/Message", nullptr,
         [] { EXPECT_EQ(BillPayOrInqOrReq, 255) << "no earlier mode carried over"; }},
        {"bill ID of 14 digits", {{3, "400000"}, {46, "200"}, {60, "12345678901234"}, {61, "12530182"}},
         {"15", "04"}, "Invalid Data/Message", nullptr, nullptr},
        {"payment ID with a non-digit", {{3, "400000"}, {46, "200"}, {60, "123456734"}, {61, "1253018="}},
         {"15", "04"}, "Invalid Data/Message", nullptr, nullptr},
        {"MCI inquiry", {{3, "170000"}, {46, "100"}, {60, "09123456789"}, {61, "1"}}, {"15"},
         "Swipe Card/MCI Inquery", SSP1126MCIBill_MagSwiped,
         [] {
             EXPECT_STREQ(mciNumber, "09123456789");
             EXPECT_STREQ(mciBillType, "1");
             EXPECT_EQ(BillPayOrInqOrReq, 0);
             EXPECT_EQ(transactionType, 3);
         }},
        {"TCI inquiry", {{3, "180000"}, {46, "100"}, {60, "02112345678"}, {61, "2"}}, {"15"},
         "Swipe Card/\xa1TCI Inquery", SSP1126MCIBill_MagSwiped, [] { EXPECT_EQ(transactionType, 9); }},
        {"MCI bill at the terminal needs no number", {{3, "170000"}, {46, "300"}}, {"15"}, "Swipe Card/MCI Bill",
         SSP1126MCIBill_MagSwiped, nullptr},
        {"MCI bill without field 61", {{3, "170000"}, {46, "200"}, {60, "09123456789"}}, {"15", "04"},
         "Invalid Data/Message", nullptr, nullptr},
        {"MCI number of 12 digits", {{3, "170000"}, {46, "200"}, {60, "091234567890"}, {61, "1"}}, {"15", "04"},
         "Invalid Data/Message", nullptr, nullptr},
        {"balance", {{3, "310000"}}, {"15"}, "Swipe Card/Balance Inquiry", SSP1126Balance_MagSwiped, nullptr},
        {"charge PIN", {{3, "300000"}}, {"15"}, "Swipe Card/Prepaid PIN", SSP1126PinCharge_MagSwiped, nullptr},
        {"top-up", {{3, "370000"}, {60, "09123456789"}}, {"15"}, "Swipe Card/Topup Charge", SSP1126TopupCharge_MagSwiped,
         [] { EXPECT_STREQ(mciNumber, "09123456789"); }},
        {"top-up without field 60", {{3, "370000"}}, {"15", "04"}, "Invalid Data/Message", nullptr, nullptr},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        RegisterEnd reg;
        uitest::reset_boxes();
        RegisterEnd::arrived(ssp1126test::register_message(r.fields));
        SSP1126IdentifyMsgType(1);
        EXPECT_EQ(reg.codes(), r.codes);
        ASSERT_FALSE(uitest::boxes().empty());
        EXPECT_EQ(uitest::boxes().back().line2 + "/" + uitest::boxes().back().title, r.box);
        EXPECT_EQ(EventHandler->slot[EVT_CARD].load(), r.swipe);
        if (r.check) r.check();
        TearDown();
    }
}

// An unknown sub-type right after a bill order that set its mode: refused as well; the earlier
// order's mode (and its IDs) never pays a bill the register did not name.
TEST_F(Orders, UnknownBillSubTypeTakesNoEarlierMode) {
    {
        RegisterEnd first;
        order({{3, "400000"}, {46, "200"}, {60, "123456734"}, {61, "12530182"}});
        ASSERT_EQ(BillPayOrInqOrReq, 1);
    }
    // The next session (the terminal's state reset, the bill mode kept as the process keeps it).
    OrderTerminal::TearDown();
    OrderTerminal::SetUp();
    ASSERT_EQ(BillPayOrInqOrReq, 1);
    RegisterEnd reg;
    uitest::reset_boxes();
    order({{3, "400000"}, {46, "100"}});
    EXPECT_EQ(reg.codes(), (Strings{"15", "04"}));
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(uitest::boxes().back().line2, "Invalid Data");
    EXPECT_EQ(EventHandler->slot[EVT_CARD].load(), nullptr);
    EXPECT_EQ(BillPayOrInqOrReq, 255);
    EXPECT_STREQ(SSP1126BillId, "");
}

// A swipe while the host cannot be reached: the register gets "68" and the terminal shows
// "Connection Error"; no card data goes.
TEST_F(Orders, SwipeWithoutAHostConnection) {
    RegisterEnd reg;
    RegisterEnd::arrived(ssp1126test::register_message({{3, "400000"}, {46, "200"}, {60, "123456734"}, {61, "12530182"}}));
    SSP1126IdentifyMsgType(1);
    ASSERT_EQ(reg.codes(), Strings{"15"});
    uitest::reset_boxes();
    _TermConfig->connectionType = 0;  // no link configured
    SSP1126Bill_MagSwiped(nullptr);
    const auto answers = reg.answers();
    Strings codes, procs;
    for (const auto &a : answers) {
        codes.push_back(a.count(39) ? a.at(39) : "");
        procs.push_back(a.count(3) ? a.at(3) : "");
    }
    EXPECT_EQ(codes, (Strings{"68", "17"})) << "the result, then the end of the exchange";
    EXPECT_EQ(std::count(procs.begin(), procs.end(), "400003"), 0) << "no card data";
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(uitest::boxes().back().line2, "Connection Error");
}

}  // namespace
