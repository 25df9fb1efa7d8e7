// Result pages on the simulated screen: named rows through the toolkit's draw log, and the wait
// for Enter, ESC or the time-out on the simulated clock.
#include <iconv.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../device/tests/devfixture.h"
#include "core/le.h"
#include "ftk/ftk.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqtiles.h"
#include "mdevice/vqwindow.h"
#include "mhost/trnresult.h"
#include "mui/idle.h"
#include "mui/menuicons.h"
#include "core/filemng.h"
#include "ftk/testkit.h"
#include "simtest/models.h"

namespace {

struct Line {
    int y;
    uint32_t colour;
    int size;
    std::string text;
};

class Pages : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        log_close_all();
        prdType = 1;
        Display_Size_Types = DisplaySizeTypes{};
        _Canvas[0] = _Canvas[1] = nullptr;
        tileCounter = 0;
        memset(&rec, 0, sizeof rec);
        auto put = [&](char *f, const char *v) { strcpy(f, v); };
        put(rec.f.terminalId, "12345678");
        put(rec.f.approval, "0A1B2C");
        put(rec.f.rrn, "000000012345");
        put(rec.f.procCode, "000000");
        put(rec.f.amount, "12500");
        put(rec.f.settledAmount, "12500");
        put(rec.f.pan, "6037991234567890");
        put(rec.f.settleAccount, "IR120170000000123456789012");
        const unsigned char bcd[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45};
        memcpy(rec.f.dateTime, bcd, 6);
    }
    void TearDown() override {
        end_page();
        // The pages leave their window and tiles for the next screen: gone with the test.
        Vq_CleareTileItems();
        Vq_DestroyWindow(0);
        Vq_DestroyWindow(1);
        ftk_drawlog_close();
        if (sg_font) QelDestroyFont(sg_font);
        sg_font = nullptr;
        DeviceTerminal::TearDown();
    }
    void start(const char *model) {
        ASSERT_TRUE(simtest::apply_model(term, model));
        ftktest::install_fonts(term);
        ASSERT_EQ(VqDisplayInit(), 0);
        keys_open_ = true;
        Display_SetGeometry(Display_Size_Types.screenWidth);
        QelWaitIdle(0);
        log_ = term.path("/pages.log");
        ASSERT_EQ(ftk_drawlog_open(log_.c_str()), RET_OK);
    }
    std::vector<Line> texts() {
        QelWaitIdle(0);
        std::ifstream in(log_);
        std::string line;
        std::vector<Line> out;
        static const std::regex txt(R"(^\d+ text \S+ (-?\d+),(-?\d+) fg=([0-9a-f]+) \S+/(\d+)/\d+ "(.*)\"$)");
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_search(line, m, txt))
                out.push_back({std::stoi(m[2]), static_cast<uint32_t>(std::stoul(m[3], nullptr, 16)), std::stoi(m[4]), m[5]});
        return out;
    }
    int drawn(const std::string &text) {
        int n = 0;
        for (auto &l : texts()) n += l.text == text;
        return n;
    }
    bool shown(const std::string &text) { return drawn(text) > 0; }
    // Runs the page on its own thread; returns once its prompt is drawn.
    void run(int (*page)(TransactionRecord *, int, const char *, int), int copy, int timeout,
             const char *prompt = "Print Receipt?", const char *drawn_prompt = nullptr) {
        end_page();  // a page left waiting by a failed check
        result_ = 99;
        const std::string seen = drawn_prompt ? drawn_prompt : prompt;
        int before = drawn(seen);
        page_ = std::thread([=, this] { result_ = page(&rec, copy, prompt, timeout); });
        simtest::until([&] { return drawn(seen) > before; }, std::chrono::minutes(1));
        ASSERT_GT(drawn(seen), before);
        usleep(50000);  // past the key flush that follows the prompt
    }
    int finish() {
        simtest::until([&] { return result_ != 99; }, std::chrono::minutes(1));
        if (page_.joinable() && result_ != 99) page_.join();
        return result_;
    }
    // Bounded: a page that never answers is ended with ESC and 20 ms steps of the clock.
    void end_page() {
        for (int i = 0; i < 50 && page_.joinable() && result_ == 99; ++i) {
            press(vqKeypad_mapToPosKey(27));
            step("20ms");
        }
        if (page_.joinable()) page_.join();
    }
    // A key pressed, then 20 ms of the simulated clock so that the waiting page looks again, and
    // takes the key: the page sleeps on the frozen clock, so the key waits on the queue until then.
    void press_app(int app_code) {
        press(vqKeypad_mapToPosKey(static_cast<uint8_t>(app_code)));
        step("20ms");
        EXPECT_TRUE(simtest::until([] { return QelHasKey() != 1; }, std::chrono::minutes(1)))
            << "the page did not take the key " << app_code;
    }
    void step(const char *t) {
        term.ctl(std::string("time step ") + t);
        usleep(20000);  // pause-ok: the page looks at its timer again, for a check that it has not ended yet
    }

    TransactionRecord rec;
    std::string log_;
    std::thread page_;
    std::atomic<int> result_{99};
};

TEST_F(Pages, EnterAndEscAnswerTheWait) {
    start("v480");
    run(displayTrnResult, 1, 0);
    press_app(13);
    EXPECT_EQ(finish(), 0);
    run(displayTrnResult, 0, 0);
    press_app(27);
    EXPECT_EQ(finish(), 1);
}

TEST_F(Pages, AKeyPressedBeforeThePageDoesNotCount) {
    start("v480");
    press(vqKeypad_mapToPosKey(13));
    run(displayTrnResult, 1, 0);
    step("20ms");
    EXPECT_EQ(result_, 99);
    press_app(27);
    EXPECT_EQ(finish(), 1);
}

TEST_F(Pages, TimeOutsOnTheSimulatedClock) {
    start("v480");
    run(displayTrnResult, 1, 0);  // 0 waits 30 s
    step("29900ms");
    EXPECT_EQ(result_, 99);
    step("200ms");
    EXPECT_EQ(finish(), -2);

    run(displayTrnResult, 1, 5);
    step("4s");
    press_app('1');  // a digit at 4 s restarts the full 5 s
    step("4900ms");
    EXPECT_EQ(result_, 99);
    step("200ms");
    EXPECT_EQ(finish(), -2);
}

TEST_F(Pages, NamedRowsOfThePurchasePage) {
    start("v480");
    strcpy(rec.f.f6Amount, "12000");
    strcpy(rec.f.settledAmount, "11000");
    run(displayTrnResult, 0, 0);
    EXPECT_FALSE(shown("Amount:"));
    EXPECT_TRUE(shown("Affective Amount:"));
    EXPECT_TRUE(shown("SettelAmount:"));
    EXPECT_TRUE(shown("RRN/Trace:"));
    EXPECT_TRUE(shown("000000012345/0A1B2C"));
    EXPECT_TRUE(shown("603799-**-7890"));
    EXPECT_TRUE(shown("Settlement:"));
    press_app(13);
    EXPECT_EQ(finish(), 0);
}

TEST_F(Pages, NamedRowsOfTheOtherPages) {
    start("v590");
    wr_le32(rec.f.purchaseCount, 3);
    run(displayTrnResult, 1, 0);
    EXPECT_TRUE(shown("Purchase Count:"));
    EXPECT_TRUE(shown("3"));
    EXPECT_FALSE(shown("Terminal ID:"));
    EXPECT_TRUE(shown("RRN"));
    EXPECT_TRUE(shown("Trace:"));
    press_app(13);
    EXPECT_EQ(finish(), 0);

    wr_le32(rec.f.purchaseCount, 0);
    strcpy(rec.f.settleAccount, "IR1");
    int settlements = drawn("Settlement:");
    run(displayTrnResult, 0, 0);
    EXPECT_EQ(drawn("Settlement:"), settlements);
    press_app(13);
    finish();

    wr_le32(rec.f.payGroupId, 4242);  // no such group
    int services = drawn("Payment Service");
    run(displayTrnResult_PaymentService, 1, 0);
    EXPECT_EQ(drawn("Payment Service"), services + 1);
    press_app(13);
    finish();
    rec.f.receiptVariant = 12;
    run(displayTrnResult_PaymentService, 1, 0);
    EXPECT_TRUE(shown("Payment Segment"));
    press_app(13);
    finish();

    rec.f.f6Amount[0] = 0;
    strcpy(rec.f.amountBeforeSubsidy, "500000");
    strcpy(rec.f.subsidyAmount, "200000");
    run(displayTrnResult_SubsidePurchase, 1, 0);
    EXPECT_TRUE(shown("Pay from credit:"));
    EXPECT_TRUE(shown("Pay from card:"));
    bool credit = false, card = false;
    for (auto &l : texts()) {
        credit |= l.text.find("200,000") != std::string::npos;
        card |= l.text.find("300,000") != std::string::npos;
    }
    EXPECT_TRUE(credit && card);
    press_app(13);
    finish();
    strcpy(rec.f.subsidyAmount, "600000");
    int cards = drawn("Pay from card:");
    run(displayTrnResult_SubsidePurchase, 1, 0);
    EXPECT_EQ(drawn("Pay from card:"), cards);
    press_app(13);
    EXPECT_EQ(finish(), 0);
}

// A card number shorter than 10 characters shows "**" and nothing of the number.
TEST_F(Pages, ShortCardNumberIsNotShown) {
    start("v480");
    strcpy(rec.f.pan, "987654321");
    run(displayTrnResult, 1, 0);
    EXPECT_TRUE(shown("**"));
    for (auto &l : texts()) EXPECT_EQ(l.text.find("9876"), std::string::npos) << l.text;
    press_app(13);
    EXPECT_EQ(finish(), 0);
}

// The city-card charge: the card slots of the print text on the customer copy only.
TEST_F(Pages, CityCardChargeRows) {
    start("v480");
    strcpy(rec.f.printText, "9876543210");        // city-card number
    strcpy(rec.f.printText + 40, "250000");       // balance
    strcpy(rec.f.printText + 60, "0");            // a discount code follows
    strcpy(rec.f.printText + 80, "DISC77");
    run(displayTrnResult_ChargeManCard, 1, 0);
    EXPECT_TRUE(shown("Success/MAN Card Charge"));
    EXPECT_TRUE(shown("Customer Receipt"));
    EXPECT_TRUE(shown("MAN Card:"));
    EXPECT_TRUE(shown("9876543210"));
    EXPECT_TRUE(shown("MAN Card Balance"));
    EXPECT_TRUE(shown("Disc Code:"));
    EXPECT_TRUE(shown("DISC77"));
    EXPECT_FALSE(shown("Terminal ID:"));
    EXPECT_TRUE(shown("RRN/Trace:"));
    press_app(13);
    EXPECT_EQ(finish(), 0);

    int cards = drawn("MAN Card:");
    run(displayTrnResult_ChargeManCard, 0, 0);
    EXPECT_TRUE(shown("Merchant Receipt"));
    EXPECT_TRUE(shown("Terminal ID:"));
    EXPECT_EQ(drawn("MAN Card:"), cards);
    press_app(27);
    EXPECT_EQ(finish(), 1);
}

// ---- the page texts ----

namespace pagetexts {
struct Text {
    const char *en;
    const char *fa;
};
#include "../src/trnresult_texts.inc"
}  // namespace pagetexts

// UTF-8 text in Windows-1256, as iconv -f UTF-8 -t CP1256 gives it.
std::string cp1256(const std::string &utf8) {
    iconv_t cd = iconv_open("CP1256", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in = utf8, out(4 * utf8.size() + 4, '\0');
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << utf8;
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

// Every text of the pages in both languages: the English as written, the Persian byte-equal to
// the Windows-1256 form of its UTF-8 original.
TEST(PageTexts, BothLanguagesAsWritten) {
    const struct {
        const pagetexts::Text &text;
        const char *en;
        const char *fa;
    } texts[] = {
        {pagetexts::kRrn, "RRN", "مرجع"},
        {pagetexts::kTrace, "Trace:", "پيگيري:"},
        {pagetexts::kBuyCustomer, "Successful Buy/Customer", "عمليات موفق/خريد رسيد مشتري"},
        {pagetexts::kBuyMerchant, "Successful Buy/Merchant", "عمليات موفق/خريد رسيد پذيرنده"},
        {pagetexts::kSuccessful, "Successful", "عمليات موفق"},
        {pagetexts::kPurchaseCount, "Purchase Count:", "تعداد خريد:"},
        {pagetexts::kPurchase, "Purchase", "خريد"},
        {pagetexts::kPurchaseWithId, "Purchase With ID", "خريد شناسه دار"},
        {pagetexts::kCustomerReceipt, "Customer Receipt", "رسيد مشتري"},
        {pagetexts::kMerchantReceipt, "Merchant Receipt", "رسيد پذيرنده"},
        {pagetexts::kTerminalId, "Terminal ID:", "شماره پايانه:"},
        {pagetexts::kCardNumber, "Card Number:", "شماره کارت:"},
        {pagetexts::kAmount, "Amount:", "مبلغ:"},
        {pagetexts::kAffectiveAmount, "Affective Amount:", "پرداختي:"},
        {pagetexts::kSettledAmount, "SettelAmount:", "تسويه شده:"},
        {pagetexts::kSettlement, "Settlement:", "تسويه:"},
        {pagetexts::kManCardCharge, "Success/MAN Card Charge", "عمليات موفق/شارژ من کارت"},
        {pagetexts::kManCard, "MAN Card:", "من کارت:"},
        {pagetexts::kManCardBalance, "MAN Card Balance", "موجودي من کارت"},
        {pagetexts::kDiscCode, "Disc Code:", "کد تخفيف:"},
        {pagetexts::kCustomerRcp, "Successful/Customer rcp", "عمليات موفق/رسيد مشتري"},
        {pagetexts::kMerchantRcp, "Successful/Merchant rcp", "عمليات موفق/رسيد پذيرنده"},
        {pagetexts::kPaymentSegment, "Payment Segment", "پرداخت چندمنظوره"},
        {pagetexts::kPaymentService, "Payment Service", "سرويس پرداخت"},
        {pagetexts::kCouponWithdraw, "Coupon Withdraw:", "کسر از کالابرگ:"},
        {pagetexts::kCoupon, "Coupon", "کالابرگ"},
        {pagetexts::kPayFromCredit, "Pay from credit:", "پرداختي ازکالابرگ:"},
        {pagetexts::kPayFromCard, "Pay from card:", "پرداختي از کارت:"},
    };
    for (auto &t : texts) {
        SCOPED_TRACE(t.en);
        EXPECT_STREQ(t.text.en, t.en);
        EXPECT_EQ(std::string(t.text.fa), cp1256(t.fa));
    }
}

// ---- every page, both copies, both languages, on each screen model, against goldens ----

// The colour identifier of the screen layer that a drawn colour stands for (white is shown as 9,
// the title text; colours outside the pages' identifiers as their ARGB value).
std::string colour_id(const std::string &argb) {
    static const std::pair<const char *, const char *> ids[] = {
        {"ff000000", "1"}, {"ff00cd00", "2"}, {"ff008b00", "3"}, {"fff5f5f5", "5"},
        {"ff1874cd", "6"}, {"ffffffff", "9"}, {"ffa7dcfa", "13"}};
    for (auto &[c, id] : ids)
        if (argb == c) return id;
    return argb;
}

// The page's rows in the draw log after line `from`: its rectangles and texts from its title band
// at the top to its prompt, with colour identifiers (the footer tiles of the touch models are
// repainted by the toolkit at its own pace and are left out):
//   band y h back [x w]      a filled rectangle (x and w when not the full width)
//   text x,y colour font "text"
std::string rows_since(const std::string &log, size_t from, int width, const std::string &prompt) {
    std::ifstream in(log);
    static const std::regex rect(R"(^\d+ rect \S+ (-?\d+),(-?\d+),(\d+),(\d+) fg=([0-9a-f]+) round=\d+ fill=(\d)$)");
    static const std::regex txt(R"(^\d+ text \S+ (-?\d+),(-?\d+) fg=([0-9a-f]+) \S+/(\d+)/\d+ (".*")$)");
    std::string out, line;
    std::smatch m;
    bool top = false;
    for (size_t n = 0; std::getline(in, line); ++n) {
        if (n < from) continue;
        if (std::regex_search(line, m, rect)) {
            top |= m[2] == "0" && m[1] == "0" && std::stoi(m[3]) == width;
            if (!top) continue;
            out += (m[6] == "1" ? "band y=" : "frame y=") + m[2].str() + " h=" + m[4].str() + " back=" + colour_id(m[5]);
            if (m[1] != "0" || std::stoi(m[3]) != width) out += " x=" + m[1].str() + " w=" + m[3].str();
            out += "\n";
        } else if (top && std::regex_search(line, m, txt)) {
            out += "  text " + m[1].str() + "," + m[2].str() + " colour=" + colour_id(m[3]) + " font=" + m[4].str() + " " +
                   m[5].str() + "\n";
            if (m[5] == "\"" + prompt + "\"") break;
        }
    }
    return out;
}

size_t log_lines(const std::string &log) {
    std::ifstream in(log);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

using PageFn = int (*)(TransactionRecord *, int, const char *, int);

class PageGoldens : public Pages, public ::testing::WithParamInterface<const char *> {};

// Each page with a record that reaches most of its rows: field 6 different from the amount and a
// card label (purchase), the city-card slots with a discount code, a matched payment group with a
// coupon withdrawal, a subsidy split between credit and card.
TEST_P(PageGoldens, RowsOfEveryPageEqualTheGoldens) {
    const std::string model = GetParam();
    start(model.c_str());
    if (facility.touch) {
        MessageInit();
        initTiles();
    }
    memset(_PaySrvcGroups, 0, sizeof _PaySrvcGroups);
    memcpy(_PaySrvcGroups[3].hdr.tag, "SVER_2", 7);
    wr_le32(_PaySrvcGroups[3].groupId, 77);
    strcpy(_PaySrvcGroups[3].name, "Utilities");
    const TransactionRecord base = rec;
    struct {
        const char *name;
        PageFn page;
        void (*fill)(TransactionFields &);
    } pages[] = {
        {"displayTrnResult", displayTrnResult,
         [](TransactionFields &r) {
             strcpy(r.f6Amount, "12000");
             strcpy(r.cardLabel, " Melli ");
         }},
        {"displayTrnResult_ChargeManCard", displayTrnResult_ChargeManCard,
         [](TransactionFields &r) {
             strcpy(r.printText, "9876543210");
             strcpy(r.printText + 40, "250000");
             strcpy(r.printText + 60, "0");
             strcpy(r.printText + 80, "DISC77");
         }},
        {"displayTrnResult_PaymentService", displayTrnResult_PaymentService,
         [](TransactionFields &r) {
             wr_le32(r.payGroupId, 77);
             r.receiptVariant = 2;
             strcpy(r.subsidyAmount, "50000");
             strcpy(r.f6Amount, "12000");
         }},
        {"displayTrnResult_SubsidePurchase", displayTrnResult_SubsidePurchase,
         [](TransactionFields &r) {
             strcpy(r.amount, "500000");
             strcpy(r.amountBeforeSubsidy, "500000");
             strcpy(r.subsidyAmount, "200000");
             strcpy(r.subtitle, "Fuel");
         }},
    };
    std::string out;
    for (int language : {1, 0}) {
        _TerminalLanguage = static_cast<uint8_t>(language);
        for (auto &pg : pages) {
            for (int copy : {1, 0}) {
                rec = base;
                pg.fill(rec.f);
                size_t from = log_lines(log_);
                run(pg.page, copy, 0);
                QelWaitIdle(1);
                out += std::string("== ") + pg.name + (copy ? " customer " : " merchant ") +
                       (language ? "English" : "Persian") + "\n" +
                       rows_since(log_, from, Display_Size_Types.screenWidth, "Print Receipt?");
                if (language == 0 && copy == 1 && pg.page == displayTrnResult) {
                    std::string shot = term.path("/pages_" + model + ".png");
                    term.ctl("screen shot " + shot);
                    ftktest::expect_golden_png(shot, std::string(HOST_TEST_DIR) + "/golden/pages_" + model + ".png");
                }
                press_app(13);
                ASSERT_EQ(finish(), 0) << pg.name;
            }
        }
    }
    std::string file = term.path("/pages_" + model + ".log");
    std::ofstream(file) << out;
    ftktest::expect_golden_text(file, std::string(HOST_TEST_DIR) + "/golden/pages_" + model + ".log");
}

INSTANTIATE_TEST_SUITE_P(Models, PageGoldens, ::testing::Values("v480", "v590", "R67", "W245"));

// On a touch model the OK and Cancel footer tiles answer the wait as Enter and ESC, on the first
// page of a fresh window and tile table and on the pages shown after it.
class TouchPages : public Pages {
  protected:
    void touch_tile(int tile, int copy) {
        start("v590");
        ASSERT_EQ(facility.touch, 1);
        MessageInit();
        initTiles();
        touch_again(tile, copy);
    }
    // The page once more, on the screen and tiles the last one left.
    void touch_again(int tile, int copy) {
        run(displayTrnResult, copy, 0);
        const TileKeyMap &t = tkm_MSG_Btns_OK_Cancel[tile];
        std::string at = " 0 " + std::to_string((t.left + t.right) / 2) + " " + std::to_string((t.top + t.bottom) / 2 + 30);
        QelWaitIdle(1);  // the footer tiles are drawn
        // Buttons take one click per 50 ms of the terminal's clock: the cashier's touch on this
        // page comes later than that after the last one.
        step("100ms");
        term.ctl("touch down" + at);
        usleep(30000);
        term.ctl("touch up" + at);
        for (int i = 0; i < 200 && QelHasKey() != 1; ++i) usleep(2000);
        step("20ms");
    }
};

TEST_F(TouchPages, OkTileGivesZero) {
    touch_tile(1, 1);
    EXPECT_EQ(finish(), 0);
}

TEST_F(TouchPages, CancelTileGivesOne) {
    touch_tile(0, 0);
    EXPECT_EQ(finish(), 1);
}

// The customer copy, then the merchant copy: the second page's tiles answer as the first's did.
TEST_F(TouchPages, EveryPageInARowAnswersTouch) {
    touch_tile(1, 1);
    ASSERT_EQ(finish(), 0);
    touch_again(0, 0);
    ASSERT_EQ(finish(), 1);
    touch_again(1, 0);
    ASSERT_EQ(finish(), 0);
}

}  // namespace
