// A payment from the first form to the PIN form on the UI framework's own screens (the walk's
// default screen table), keys pressed on the simulated keypad: the texts the cashier sees.
#include <string.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/le.h"
#include "devfixture.h"
#include "ftk/ftk.h"
#include "korva.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqprinter.h"
#include "mhost/purchasevars.h"
#include "mstandin/hubscript.h"
#include "mstandin/payment.h"
#include "mui/cardtrack.h"
#include "payment/screens.h"
#include "payment/walk.h"
#include "simtest/models.h"
#include "uitest/boxes.h"
#include "uitest/icudisplay.h"
#include "uitest/keypad.h"

namespace {

using Strings = std::vector<std::string>;

class PayScreens : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        open_display("v480");
        log_ = term.path("/pay.log");
        ASSERT_EQ(ftk_drawlog_open(log_.c_str()), RET_OK);
        payment_screens_reset();
        // The printer is not what this test looks at.
        g_PaymentScreens.checkPrinter = [](uint8_t) { return 0; };
        g_PaymentScreens.exchange = [] { return standin_payment::record_message("fnPayment_GenerateISOMsg"); };
        g_PaymentScreens.inquiry = [] { return standin_hub::scripted_call("fnPayment_InitForm", 0); };
        g_PaymentScreens.campaigns = [](int t) { return standin_hub::scripted_call("fnGetCampaign", 0, std::to_string(t)); };
        wr_le16(_TermConfig->currency, 364);
        standin_payment::reset();
    }
    void TearDown() override {
        payment_screens_reset();
        ftk_drawlog_close();
        if (sg_font) QelDestroyFont(sg_font);
        sg_font = nullptr;
        DeviceTerminal::TearDown();
    }
    // Runs the step on this thread while another presses the keys once its form is open.
    template <typename F>
    void run(const std::vector<int> &keys, F step) {
        uitest::reset_boxes();
        std::thread t([&] {
            uitest::await_open("frm_getTxt_new");  // past its key flush
            for (int k : keys) uitest::tap(term, k);
        });
        step();
        t.join();
    }
    Strings drawn() { return uitest::drawn_texts(log_); }
    bool shows(const std::string &text) {
        for (auto &d : drawn())
            if (d.find(text) != std::string::npos) return true;
        return false;
    }
    std::string log_;
};


// S1: id 1234, type 0: A text, B a choice of 1 "One" and 3 "Three"; a card read.
void s1_tables() {
    strcpy(Track2, "6037991234567890=2912101123456789");
    memset(_PaymentService, 0, sizeof _PaymentService);
    memset(_PaymentParam, 0, sizeof _PaymentParam);
    memset(_PaymentParamList, 0, sizeof _PaymentParamList);
    PaySrvcGroupCount = 1;
    PaymentServiceCount = 1;
    wr_les32(_PaymentService[0].serviceId, 1234);
    _PaymentService[0].serviceType = 0;
    memcpy(_PaymentService[0].paramCount, "2", 1);
    PaymentParamCount = 2;
    const char *names[] = {"A", "B"};
    const int kinds[] = {PK_Text, PK_Choice};
    for (int i = 0; i < 2; ++i) {
        PaymentParameterRecord &p = _PaymentParam[i];
        p.paramNumber = static_cast<uint8_t>(i + 1);
        strcpy(p.name, names[i]);
        strcpy(p.prompt, i ? "Pick B" : "Enter A");
        p.inputType = static_cast<uint8_t>(kinds[i]);
        memcpy(p.maxLength, "10", 2);
        memcpy(p.minLength, "01", 2);
        wr_les32(p.serviceId, 1234);
    }
    PaymentParamListCount = 2;
    _PaymentParamList[0] = ParameterListItem{};
    _PaymentParamList[0].paramNumber = 2;
    strcpy(_PaymentParamList[0].text, "One");
    _PaymentParamList[0].value = 1;
    _PaymentParamList[1] = ParameterListItem{};
    _PaymentParamList[1].paramNumber = 2;
    strcpy(_PaymentParamList[1].text, "Three");
    _PaymentParamList[1].value = 3;

}

TEST_F(PayScreens, APaymentToThePinForm) {
    s1_tables();
    run({'7', '7', 13}, [] { fnPayment(0); });
    EXPECT_STREQ(_tmp_value[0].value, "77");
    EXPECT_TRUE(shows("Message"));
    EXPECT_TRUE(shows("Pick B"));  // the one-at-a-time choice form is open on its first item
    EXPECT_TRUE(shows("One"));
    // The choice form's Enter hands code 3 to the walk's callback.
    run({'1', '2', '5', '0', '0', '0', 13}, [] { fnPayment_MainForm_Callback_Value(3); });
    EXPECT_STREQ(_CurrentValue.amount, "125000");
    EXPECT_TRUE(shows("Enter Amount"));
    EXPECT_TRUE(shows("IRR"));
    EXPECT_TRUE(shows("Paid Amount:"));
    EXPECT_TRUE(shows("125,000 IRR"));
    EXPECT_TRUE(shows("Card Holder Only"));
    char pin[] = "1234";
    fnPayment_GetPin_Callback(pin);
    EXPECT_EQ(standin_payment::messages, (Strings{"fnPayment_GenerateISOMsg Service=1234@A=77@B=3@ 125000"}));
}

TEST_F(PayScreens, PersianTexts) {
    _TerminalLanguage = 0;
    s1_tables();
    run({'7', '7', 13}, [] { fnPayment(0); });
    run({'5', '0', '0', '0', 13}, [] { fnPayment_MainForm_Callback_Value(3); });
    EXPECT_STREQ(_CurrentValue.amount, "5000");
    // Drawn in display order with joined letter forms (ICU's reordering and shaping of the text).
    for (const char *text : {"پيغام", "مبلغ را وارد کنيد", "ريال", "مبلغ پرداختي:", "الزاما توسط مشتري"})
        EXPECT_TRUE(shows(uitest::icu_display(text))) << text;
    EXPECT_TRUE(shows(uitest::icu_display("ريال") + " ۵,۰۰۰"));  // the PIN form's amount and unit
}

// The entry's waits on the terminal's own devices: the printer check (CheckPrinter) and the
// card-first service's swipe through the stripe reader, with its 20-second limit.
class PayDevices : public PayScreens {
  protected:
    void SetUp() override {
        PayScreens::SetUp();
        payment_screens_reset();
        g_PaymentScreens.hostLink = [] { return 0; };  // the link is not what this test looks at
        g_PaymentScreens.exchange = [] { return standin_payment::record_message("fnPayment_GenerateISOMsg"); };
        g_PaymentScreens.inquiry = [] { return standin_hub::scripted_call("fnPayment_InitForm", 0); };
        g_PaymentScreens.campaigns = [](int t) { return standin_hub::scripted_call("fnGetCampaign", 0, std::to_string(t)); };
        term.ctl("calllog clear");
    }
    // Runs the entry of service 0 while another thread waits for a box showing text, then acts.
    void enter_when_shown(const std::string &text, const std::function<void()> &act) {
        std::atomic<bool> seen{false}, over{false};
        std::thread t([&] {
            simtest::until([&] {
                std::lock_guard<std::mutex> l(uitest::trace_mutex());
                for (auto &b : uitest::boxes()) seen = seen || b.line1 == text || b.line2 == text;
                return seen || over;
            }, std::chrono::minutes(1));
            if (seen) act();
        });
        fnPayment(0);
        over = true;
        t.join();
        std::string shown;
        {
            std::lock_guard<std::mutex> l(uitest::trace_mutex());
            for (auto &line : uitest::trace()) shown += "\n  " + line;
        }
        EXPECT_TRUE(seen) << "the box " << text << " among" << shown;
    }
    void card_first_service() {
        memset(Track2, 0, sizeof Track2);
        memset(_PaymentService, 0, sizeof _PaymentService);
        PaySrvcGroupCount = 1;
        PaymentServiceCount = 1;
        PaymentParamCount = 0;
        wr_les32(_PaymentService[0].serviceId, 10);
        _PaymentService[0].serviceType = 10;
        memcpy(_PaymentService[0].paramCount, "0", 1);
    }
};

// No paper: "Check the Printer" stands until its 20 s are over and no parameter form opens.
TEST_F(PayDevices, PrinterWithoutPaperStopsTheEntry) {
    s1_tables();
    ASSERT_EQ(DevPrinter_Open(), 0);
    term.ctl("printer paper out");
    term.ctl("time rate 200");
    const uint32_t start = OsGetTickCount();
    fnPayment(0);
    const uint32_t waited = OsGetTickCount() - start;
    term.ctl("time freeze");
    term.ctl("printer paper in");
    VqPrnClose();
    bool box = false;
    {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        for (auto &b : uitest::boxes()) box = box || (b.line2 == "Check the Printer" && b.title == "Error");
    }
    EXPECT_TRUE(box);
    EXPECT_GE(waited, 20000u) << "the box's 20 s";
    EXPECT_FALSE(shows("Enter A")) << "no parameter form";
    EXPECT_EQ(_pK, 0);
    EXPECT_GE(uitest::idle_shown(), 1);
}

// A card-first service without a card read: "Swipe Card", then the card swiped on the reader goes
// on to the campaigns with its track; without a swipe the entry ends after 20 simulated seconds
// (the timer reads as run out through its last 100-ms tick).
TEST_F(PayDevices, CardFirstServiceWaitsForTheReader) {
    const char *kTrack = "6037991234567890=2912101123456789";
    ASSERT_EQ(DevPrinter_Open(), 0);  // ready: the entry's printer check passes
    ASSERT_EQ(VqMagOpen(), 0);
    card_first_service();
    term.ctl("time rate 1");
    enter_when_shown("Swipe Card", [&] { term.ctl(std::string("msr swipe t2=") + kTrack); });
    EXPECT_STREQ(Track2, kTrack);
    EXPECT_EQ(term.call_sequence("fnGetCampaign").size(), 1u) << "the campaigns follow the swipe";

    // Without a swipe: the clock stands still and moves only once the wait polls the reader, so
    // the wait ends on the simulated clock at exactly its limit, however busy the machine.
    term.ctl("time freeze");
    term.ctl("calllog clear");
    term.ctl("calllog hot");
    card_first_service();
    uitest::reset_boxes();
    // The wait's polls once its timer is armed; on a frozen clock each poll ends in a sleep that
    // lasts until the clock moves.
    const auto polls = [&] {
        size_t n = 0;
        bool armed = false;
        for (auto &c : term.call_sequence()) {
            armed = armed || c.rfind("OsTimerSet(20000)", 0) == 0;
            n += armed && c.rfind("OsSleep(", 0) == 0;
        }
        return n;
    };
    const auto polled_past = [&](size_t seen) {
        return simtest::until([&] { return polls() > seen; }, std::chrono::minutes(1));
    };
    bool polled_before = false, polled_after = false;
    const uint32_t start = OsGetTickCount();
    enter_when_shown("Swipe Card", [&] {
        polled_before = polled_past(0);
        term.ctl("time step 19900ms");  // 100 ms left: one whole 100-ms tick still to go
        polled_after = polled_past(polls());
        term.ctl("time step 1ms");  // the last tick, already read as run out
    });
    const uint32_t waited = OsGetTickCount() - start;
    term.ctl("calllog cold");
    VqMagClose();
    VqPrnClose();
    EXPECT_TRUE(polled_before && polled_after) << "the wait sleeps between its polls of the reader until its limit";
    EXPECT_EQ(waited, 19901u) << "ended by its own 20 s limit, in its last tick";
    EXPECT_EQ(Track2[0], 0);
    EXPECT_TRUE(term.call_sequence("fnGetCampaign").empty()) << "no card, no campaign";
}

}  // namespace
