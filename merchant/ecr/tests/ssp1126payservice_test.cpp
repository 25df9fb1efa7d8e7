// The register's payment-service orders through the dispatcher, one register connection per case:
// the classic order's card step and amount requests, the register's amounts against its total,
// and the direct order's text.
#include <filesystem>
#include <functional>

#include "core/filemng.h"
#include "core/le.h"
#include "ecr/ssp1126.h"
#include "ecr/ssp1126payservice.h"
#include "ecr/ssp1126purchase.h"
#include "mcore/language.h"
#include "mcore/termconfig.h"
#include "mstandin/ecr.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "mui/menu.h"
#include "mui/menutree.h"
#include "payment/screens.h"
#include "payment/walk.h"
#include "ssp1126_orderfix.h"
#include "uitest/boxes.h"

namespace {

using Strings = std::vector<std::string>;
using ssp1126test::Fields;
using ssp1126test::RegisterEnd;

// What the walk's screens were asked: the amount confirmation's lines, the inquiry started.
struct Walk {
    Strings pages;
    int pageAnswer = 0;  // 0 Enter, else the cashier cancels
    int inquiries = 0;
    int flagAtIdle = -1;  // the direct order's flag when the walk ended
};
Walk &walk() {
    static Walk w;
    return w;
}

std::string box_of(const uitest::Box &b) { return b.line1 + "/" + b.line2 + "/" + b.title; }

class PayService : public ssp1126test::OrderTerminal {
  protected:
    void SetUp() override {
        OrderTerminal::SetUp();
        // Services: S7 (7000, type 7 so that a confirmed amount goes on to the inquiry screen, one
        // kind-8 parameter), the judiciary service and 7001 with a kind-29 parameter.
        memset(&_PaySrvcGroups[0], 0, sizeof _PaySrvcGroups[0]);
        wr_les32(_PaySrvcGroups[0].groupId, 70);
        strcpy(_PaySrvcGroups[0].name, "Services");
        PaySrvcGroupCount = 1;
        memset(_PaymentService, 0, sizeof(PaymentServiceRecord) * 3);
        const int32_t ids[] = {7000, JudiciaryPaymentSrv, 7001};
        for (int i = 0; i < 3; ++i) {
            wr_les32(_PaymentService[i].serviceId, ids[i]);
            wr_les32(_PaymentService[i].groupId, 70);
            _PaymentService[i].serviceType = 7;
            snprintf(_PaymentService[i].name, sizeof _PaymentService[i].name, "S%d", ids[i]);
        }
        PaymentServiceCount = 3;
        memset(_PaymentParam, 0, sizeof(PaymentParameterRecord) * 2);
        wr_les32(_PaymentParam[0].serviceId, 7000);
        _PaymentParam[0].inputType = 8;
        wr_les32(_PaymentParam[1].serviceId, 7001);
        _PaymentParam[1].inputType = 29;
        PaymentParamCount = 2;
        _PaymentServiceID = 0;
        SelectedParam = 0;
        g_ucSspNewPaymentServiceFlag = 0;
        walk() = Walk{};
        g_PaymentScreens.page = [](MessagePage *p, int, int) {
            walk().pages.push_back(std::string(p->lines[0]) + "|" + p->lines[1] + "|" + p->lines[2]);
            return walk().pageAnswer;
        };
        g_PaymentScreens.inquiry = [] { return ++walk().inquiries, 0; };
        g_PaymentScreens.idle = [](void *) { return walk().flagAtIdle = g_ucSspNewPaymentServiceFlag.load(), 0; };
    }
    void TearDown() override {
        g_ucSspNewPaymentServiceFlag = 0;
        payment_screens_reset();
        OrderTerminal::TearDown();
    }
};

// The classic order up to the register's amounts: "Swipe Card" under "Payment Service", the
// swipe opens the service menu, the walk's amount requests go out as the card data and the
// terminal waits for the register's answer.
TEST_F(PayService, ClassicOrderSendsTheAmountRequests) {
    _PosAuth.bytes[231] = '1';  // payment services permitted: the menu holds the group
    Menu_Init();
    RegisterEnd reg;
    expect_swipe_asked(reg, {{3, "600000"}, {46, "100"}}, "/Swipe Card/Payment Service", SSP1126PaymentService_MagSwiped);

    strcpy(Track2, "6037991234567890=2912101123456789");
    SSP1126PaymentService_MagSwiped(nullptr);
    EXPECT_EQ(SSPInitCalled.load(), 255) << "the amount message will be taken";
    EXPECT_EQ(_currentMenuIndex, PaymentServiceIndex) << "the service menu";
    EXPECT_EQ(reg.codes(), Strings{}) << "nothing to the register yet";

    strcpy(SSP1126PaymentServiceAmounts, "0*Enter Amount*");
    reg.send({{3, "000004"}});
    EXPECT_EQ(SSP1126PaymentService_SendParamsToPC(0), 0);
    const auto sent = reg.answers();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().at(3), "600003");
    EXPECT_EQ(sent.back().at(57), "0*Enter Amount*");
    EXPECT_EQ(box_of(uitest::boxes().back()), "wait for recieve/Amount/Message");
    EXPECT_EQ(EventHandler->slot[EVT_SSP1126].load(), FN_App_Idle_SSP1126NetworkShock);
    EXPECT_EQ(SSP1126DuringCurrentProcess.load(), 0);
    ReleaseMenue(_menus);
    PaymentServiceIndex = -1;
}

// Amount requests the register does not acknowledge: "No Proper Answer" and its cancel.
TEST_F(PayService, UnacknowledgedAmountRequestsCancel) {
    RegisterEnd reg;
    strcpy(Track2, "6037991234567890=2912101123456789");
    reg.send({{3, "000001"}});
    EXPECT_NE(SSP1126PaymentService_SendParamsToPC(0), 0);
    EXPECT_EQ(box_of(uitest::boxes().back()), "/No Proper Answer/Message");
}

// The register's amounts ("200"), one order per row: what the register receives, the confirmation
// shown and what the walk was handed.
TEST_F(PayService, RegisterAmounts) {
    struct Row {
        const char *name;
        Fields fields;
        std::function<void()> setup;
        Strings codes;
        Strings pages;
        std::function<void()> check;
    } rows[] = {
        {"shares adding up", {{4, "000000003000"}, {47, "1000,2000,|,3,4,"}, {56, "REF-77"}}, nullptr, {"15"},
         {"Amount:|3000 IRR|Confirm Amount"},
         [] {
             EXPECT_STREQ(amount[0], "3000");
             EXPECT_STREQ(amount[1], "1000");
             EXPECT_STREQ(amount[2], "2000");
             EXPECT_STREQ(SSP1126ReferenceData, "REF-77");
             EXPECT_STREQ(_tmp_value[0].value, "1000,2000") << "the shares for the host message";
             EXPECT_EQ(walk().inquiries, 1) << "the payment goes on";
         }},
        {"shares short of the total", {{4, "3500"}, {47, "1000,2000,|,3,4,"}}, nullptr, {"15", "98"}, {},
         [] { EXPECT_EQ(walk().inquiries, 0); }},
        {"a zero total without shares", {{4, "0"}}, nullptr, {"15"}, {"Amount:|0 IRR|Confirm Amount"}, nullptr},
        {"a total without shares", {{4, "3000"}}, nullptr, {"15", "98"}, {}, nullptr},
        {"a total with leading zeros", {{4, "001500"}, {47, "1000,500,"}}, nullptr, {"15"},
         {"Amount:|1500 IRR|Confirm Amount"}, nullptr},
        {"no ',' before the '|': no share", {{4, "1000"}, {47, "1000|,3,"}}, nullptr, {"15", "98"}, {}, nullptr},
        {"no total", {{47, "1000,"}}, nullptr, {"15", "98"}, {}, nullptr},
        {"a share not all digits", {{4, "3000"}, {47, "1000,2O00,"}}, nullptr, {"15", "04"}, {}, nullptr},
        {"eleven shares", {{4, "11"}, {47, "1,1,1,1,1,1,1,1,1,1,1,"}}, nullptr, {"15", "04"}, {}, nullptr},
        {"the cashier cancels the confirmation", {{4, "3000"}, {47, "1000,2000,"}}, [] { walk().pageAnswer = 1; },
         {"15", "98"}, {"Amount:|3000 IRR|Confirm Amount"}, [] { EXPECT_EQ(walk().inquiries, 0); }},
        {"the register's shortcut: fixed amounts, no box", {{4, "3000"}, {47, "1000,2000,"}},
         [] { SelectedParam = PAY_SELECT_ALL_SHORTCUT; }, {"15"}, {},
         [] {
             EXPECT_STREQ(amount[0], "2000");
             EXPECT_STREQ(amount[1], "2000");
             EXPECT_EQ(walk().inquiries, 1);
         }},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        RegisterEnd reg;
        uitest::reset_boxes();
        if (r.setup) r.setup();
        SSPInitCalled = 255;
        Fields f = r.fields;
        f[3] = "600000";
        f[46] = "200";
        reg.send({{3, "000004"}});  // acknowledges a result, if one goes
        order(f);
        EXPECT_EQ(reg.codes(), r.codes);
        EXPECT_EQ(walk().pages, r.pages);
        EXPECT_EQ(SSPInitCalled.load(), 0);
        if (r.check) r.check();
        TearDown();
    }
}

// The direct order's text, one order per row: accepted, the walk starts on the named service with
// the items for its steps; refused, "Invalid Format" and "04".
TEST_F(PayService, DirectOrderText) {
    const std::string longItem = "2123;id=" + std::string(300, '5') + ";";
    struct Row {
        const char *name;
        std::string text;
        int service;  // the index the walk started with, -1 refused
        Strings items;
    } rows[] = {
        {"judiciary", "2123;id=55;", 1, {"2123", "id=55", ""}},
        {"judiciary without the last ';'", "2123;id=55", -1, {}},
        {"a letter in the service code", "21a3;id=55;", -1, {}},
        {"a service not in the table", "9999;id=1;amnt=5000;", -1, {}},
        {"a kind-29 service", "7001;id=1;amnt=5000;", 2, {"7001", "id=1", "amnt=5000", ""}},
        {"a kind-29 service without its amount", "7001;id=1;x=5000;", -1, {}},
        {"a service without a kind-29 parameter", "7000;id=1;amnt=5000;", -1, {}},
        {"an item over 300 characters", longItem, -1, {}},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        RegisterEnd reg;
        uitest::reset_boxes();
        reg.send({{3, "000004"}});  // acknowledges the refusal's result
        _PaymentServiceID = -1;
        order({{3, "600000"}, {46, "300"}, {62, r.text}});
        if (r.service < 0) {
            EXPECT_EQ(reg.codes(), (Strings{"15", "04", "17"}));
            ASSERT_FALSE(uitest::boxes().empty());
            EXPECT_EQ(box_of(uitest::boxes().front()), "/Invalid Format/Message");
            EXPECT_EQ(_PaymentServiceID, -1) << "no walk";
            TearDown();
            continue;
        }
        // The walk runs on the named service as the register's direct order and asks the register
        // for the amount (card data "600003").
        const auto sent = reg.answers();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].count(39) ? sent[0].at(39) : "", "15");
        EXPECT_EQ(sent[1].count(3) ? sent[1].at(3) : "", "600003");
        EXPECT_EQ(_PaymentServiceID, r.service);
        EXPECT_EQ(g_ucSspNewPaymentServiceFlag.load(), 1) << "the walk runs as the register's direct order";
        g_ucSspNewPaymentServiceFlag = 1;
        char items[30][301];
        const int n = SSP1126_Get_NewPaymentServiceList(items, 30);
        EXPECT_EQ(Strings(items, items + n), r.items);
        TearDown();
    }
}

// The split of field 47: the shares and the second list behind '|'.
TEST(PayServiceReaders, SharesAndSecondList) {
    struct Row {
        const char *list;
        int count;
        const char *second;
    } rows[] = {
        {"1000,2000,|,3,4,", 2, "3,4"},
        {"1000,500,|12,7,", 2, "12,7"},
        {"2000,|,0,", 1, "0"},
        {"1000,", 1, ""},
        {"1000|,3,", 0, "3"},
    };
    for (const auto &r : rows) {
        char slots[11][17] = {}, second[201];
        EXPECT_EQ(SSP1126_SplitPaymentShares(r.list, slots, second), r.count) << r.list;
        EXPECT_STREQ(second, r.second) << r.list;
    }
}

}  // namespace
