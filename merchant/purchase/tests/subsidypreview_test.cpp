// The coupon preview on the screen (draw log) and on the virtual clock: its countdown by the
// number of item pages, the pages and their wrap-around, the rows by basket type, and its keys.
// The basket list as the cashier sees it, against pictures reviewed once by eye.
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/le.h"
#include "devfixture.h"
#include "ftk/ftk.h"
#include "ftk/testkit.h"
#include "mdevice/vqdisplay.h"
#include "ecr/ssp1126.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtiles.h"
#include "mui/idle.h"
#include "purchase/subsidy.h"
#include "uitest/boxes.h"

namespace {

constexpr char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A coupon answer's field 48 with n items "Gk" of amount k000.
std::string coupon_text(int n) {
    std::string items;
    for (int k = 1; k <= n; ++k) items += "G" + std::to_string(k) + "&" + std::to_string(k) + "000&x#";
    return "RID=12@Ref1=ab@Items=" + items + "@";
}

class Preview : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        wr_le16(_TermConfig->currency, 364);
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        saved_cwd_ = here;
        const std::string app = term.root() + "/app";
        std::filesystem::create_directories(app + "/res/font");
        std::filesystem::copy_file(kDejaVu, app + "/res/font/kibtahoma.ttf",
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(chdir(app.c_str()), 0);
        saved_auth_ = _PosAuth;
        memset(&_PosAuth, 0, sizeof _PosAuth);
    }
    void TearDown() override {
        _PosAuth = saved_auth_;
        if (sg_font) QelDestroyFont(sg_font);  // the screen font of this test's display
        sg_font = nullptr;
        ftk_drawlog_close();
        if (!saved_cwd_.empty()) {
            EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
        }
        DeviceTerminal::TearDown();
    }
    void start(const char *model) {
        open_display(model);
        drawlog_ = term.path("/draw.log");
        ASSERT_EQ(ftk_drawlog_open(drawlog_.c_str()), RET_OK);
    }
    std::string drawn() {
        QelWaitIdle(0);
        std::ifstream in(drawlog_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Runs the preview on a thread until its countdown has begun (the clock is frozen: the timer
    // holds still until the test steps it); the ticks it set.
    std::future<int> run(const std::string &total, const std::string &coupon, const std::string &f48, int type,
                         int *ticks) {
        total_ = total, coupon_ = coupon, f48_ = f48;
        VqTimerSet(0, 0);
        auto done = std::async(std::launch::async,
                               [this, type] { return fnSubsidy_PreviewSubsideInfo(total_.c_str(), coupon_.c_str(), f48_.c_str(), type); });
        for (int i = 0; i < 5000 && VqTimerCheck(0) == 0; ++i) usleep(1000);
        *ticks = VqTimerCheck(0);
        return done;
    }
    // A key, and the clock stepped until the preview has read it.
    void feed(int app_code) {
        press(vqKeypad_mapToPosKey(static_cast<uint8_t>(app_code)));
        for (int i = 0; i < 10 && QelHasKey() == 1; ++i) {
            term.ctl("time step 20ms");
            for (int w = 0; w < 250 && QelHasKey() == 1; ++w) usleep(2000);
        }
        term.ctl("time step 20ms");
        usleep(20000);
    }
    // Steps the clock until the preview ends; its result.
    int finish(std::future<int> &done, const char *step = "1s") {
        for (int i = 0; i < 40 && done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
            term.ctl(std::string("time step ") + step);
            done.wait_for(std::chrono::milliseconds(30));
        }
        return done.get();
    }
    static int count(const std::string &hay, const std::string &needle) {
        int n = 0;
        for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
        return n;
    }

    std::string saved_cwd_, drawlog_, total_, coupon_, f48_;
    PosAuthorization saved_auth_{};
};

// 5 s for one page, 3 s more for each further page; the time-out gives -2.
TEST_F(Preview, CountdownGrowsWithThePages) {
    start("v480");
    struct Row {
        int items, ticks;
    };
    for (const Row r : {Row{0, 50}, Row{4, 50}, Row{5, 80}, Row{8, 80}, Row{9, 110}}) {
        int ticks = 0;
        auto done = run("000000250000", "100000", coupon_text(r.items), 1, &ticks);
        EXPECT_EQ(ticks, r.ticks) << r.items << " items";
        EXPECT_EQ(finish(done), -2) << r.items << " items";
    }
}

// Pages of 4 on the V480: Down twice comes back to the first page, Up from the first shows the
// last; nine items end on a page of item 9 alone; Enter ends the preview with 0 and ESC with -6.
TEST_F(Preview, PagesWrapAroundAndKeysEndIt) {
    start("v480");
    int ticks = 0;
    auto done = run("000000250000", "100000", coupon_text(8), 1, &ticks);
    feed('6');
    feed('6');
    feed('5');
    feed(13);
    EXPECT_EQ(done.get(), 0);
    const std::string d = drawn();
    EXPECT_EQ(count(d, "Coupon Items - 1 To 4  of  8"), 2) << d;
    EXPECT_EQ(count(d, "Coupon Items - 5 To 8  of  8"), 2) << d;
    EXPECT_NE(d.find("250,000"), std::string::npos);
    EXPECT_NE(d.find("150,000"), std::string::npos);
    EXPECT_NE(d.find("G8"), std::string::npos);

    done = run("000000250000", "100000", coupon_text(9), 1, &ticks);
    feed('5');
    feed(27);
    EXPECT_EQ(done.get(), -6);
    EXPECT_NE(drawn().find("Coupon Items - 9 To 9  of  9"), std::string::npos);
}

TEST_F(Preview, RFiveRowsAPage) {
    start("R67");
    int ticks = 0;
    auto done = run("000000250000", "100000", coupon_text(9), 1, &ticks);
    EXPECT_EQ(ticks, 80);
    feed(27);
    EXPECT_EQ(done.get(), -6);
    EXPECT_NE(drawn().find("Coupon Items - 1 To 5  of  9"), std::string::npos) << drawn();
}

// A register that started the transaction over SSP1126 (serial) cancels during the countdown: the
// preview ends with -6 before its time.
TEST_F(Preview, RegisterCancelEndsTheCountdown) {
    start("v480");
    _TermConfig->PcPosProtocol = 4;
    _TermConfig->PcPosMedium = 3;
    memcpy(_TermConfig->terminalId, "12345678", 8);
    SSP1126DuringCurrentProcess = 0;
    is_block_RS232 = 1;
    msgLength = -1;
    term.ctl("serial add /dev/ttyAMA2 relay /dev/socket/register");
    ASSERT_EQ(VqPipeLInit(), 0);
    const pid_t peer = term.spawn({simtest::bin("registerpeer"), "--serve"});
    std::string body;
    for (int i = 0; i < 1000 && term.try_ctl({"register", "ledger"}, &body) != 0; ++i) usleep(10000);
    const std::string script = term.path("/register.json");
    std::ofstream(script) << R"({"steps": [{"connect": "serial", "port": 0, "relay": "/dev/socket/register"},
        {"hold": 1}, {"send": {"3": "000001"}}]})";
    ASSERT_EQ(term.ctl("register load " + script), "ok\n");
    SSP1126Operation = 255;
    int ticks = 0;
    auto done = run("000000250000", "100000", coupon_text(2), 1, &ticks);
    EXPECT_EQ(ticks, 50);
    term.ctl("register release");
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the cancel was not seen";
    EXPECT_EQ(done.get(), -6);
    EXPECT_GT(VqTimerCheck(0), 0) << "ended by the countdown";
    term.try_ctl({"register", "quit"}, &body);
    term.wait(peer, 30000);
    VqPortClose(DEFAULT_COM_PORT);
    SSP1126Operation = 0;
    _TermConfig->PcPosProtocol = 0;
}

// Which rows show by basket type and byte 476; an empty coupon shows 0.
TEST_F(Preview, RowsByBasketType) {
    start("v480");
    struct Row {
        const char *what;
        int type, b476;
        const char *coupon;
        bool withdraw, pages;
    };
    const Row rows[] = {
        {"market regulation, byte 476 = 1", 2, 1, "100000", true, false},
        {"market regulation, byte 476 = 2", 2, 2, "100000", false, true},
        {"market regulation, byte 476 = 0", 2, 0, "100000", false, false},
        {"normal goods, empty coupon", 1, 0, "", true, true},
    };
    for (const Row &r : rows) {
        _PosAuth.bytes[476] = static_cast<uint8_t>(r.b476);
        ftk_drawlog_open(drawlog_.c_str());
        std::ofstream(drawlog_, std::ios::trunc).close();
        int ticks = 0;
        auto done = run("000000123456", r.coupon, coupon_text(2), r.type, &ticks);
        feed(13);
        EXPECT_EQ(done.get(), 0) << r.what;
        const std::string d = drawn();
        EXPECT_EQ(d.find("Coupon Withdraw:") != std::string::npos, r.withdraw) << r.what << "\n" << d;
        EXPECT_EQ(d.find("Coupon Items") != std::string::npos, r.pages) << r.what;
        if (!*r.coupon) {
            EXPECT_NE(d.find("123,456"), std::string::npos) << d;
            EXPECT_NE(d.find("0 "), std::string::npos) << d;
        }
    }
}

// The basket list of three items (Milk counted, Rice weighed, a typed code), the middle one
// highlighted, with its hint band; ESC leaves it with -2 and the highlighted item.
class BasketList : public Preview {
  protected:
    void show(const char *model, const std::string &picture) {
        start(model);
        initTiles();
        memset(kalaListDB, 0, sizeof kalaListDB);
        const struct {
            const char *code, *name;
            uint8_t unit;
        } goods[] = {{"6260000000011", "Milk", 0}, {"6260000000028", "Rice", 1}};
        for (int i = 0; i < 2; ++i) {
            snprintf(kalaListDB[i].item.barcode, sizeof kalaListDB[i].item.barcode, "%s", goods[i].code);
            snprintf(kalaListDB[i].item.name, sizeof kalaListDB[i].item.name, "%s", goods[i].name);
            kalaListDB[i].item.unitKind = goods[i].unit;
            kalaListDB[i].item.category = 1;
        }
        Subsidy_ResetBasket();
        currentPurchaseType = 1;
        for (const char *code : {"6260000000011", "6260000000028", "123456789012"}) ASSERT_EQ(fnSubsidy_AddNewItem(code), 0);
        Kala_[0].quantity = 1, Kala_[1].quantity = 750, Kala_[2].quantity = 3;
        iCurrentGoodIndex = 1;
        int selected = -7;
        auto done = std::async(std::launch::async, [&] { return fnSubsidyShowCart(1, 0, &selected); });
        for (int i = 0; i < 2000 && drawn().find("Zero for Manual Entry") == std::string::npos; ++i) usleep(2000);
        const std::string shot = term.path("/" + picture + ".png"),
                          golden = std::string(PURCHASE_TEST_DIR) + "/golden/" + picture + ".png";
        for (int i = 0; i < 20; ++i) {
            QelWaitIdle(0);
            term.ctl("screen shot " + shot);
            if (ftktest::updating_goldens() || ftktest::same_png(shot, golden)) break;
            usleep(50000);
        }
        ftktest::expect_golden_png(shot, golden);
        feed(27);
        EXPECT_EQ(done.get(), -2);
        EXPECT_EQ(selected, 1);
    }
};

// The rules a scan or a form meets in the basket: a counted item at 999,999 stays and is refused
// with "Capacity of Goods "; a new weighed item given 0 leaves the basket; a market-regulation
// basket whose amount the switch sets closes without a total and asks the card under "Message".
TEST_F(BasketList, CapacityZeroQuantityAndSwitchAmount) {
    start("v480");
    memset(kalaListDB, 0, sizeof kalaListDB);
    snprintf(kalaListDB[0].item.barcode, sizeof kalaListDB[0].item.barcode, "6260000000028");
    snprintf(kalaListDB[0].item.name, sizeof kalaListDB[0].item.name, "Rice");
    kalaListDB[0].item.unitKind = 1;
    kalaListDB[0].item.category = 1;
    Subsidy_ResetBasket();
    currentPurchaseType = 1;
    ASSERT_EQ(fnSubsidy_AddNewItem("123456789012"), 0);
    Kala_[0].quantity = 999999;
    // Each key goes once the box or the form is ready for keys (they empty the key queue after
    // drawing).
    uitest::reset_boxes();
    int added = -7;
    EXPECT_NE(uitest::answer_screen("MSG_DisplayMessage ", [this] { press(vqKeypad_mapToPosKey(13)); },
                                    [&] { added = fnSubsidy_TryAddItem("123456789012", 0); }),
              "");
    EXPECT_EQ(added, 0);
    EXPECT_NE(drawn().find("Capacity of Goods"), std::string::npos);
    EXPECT_EQ(Kala_[0].quantity, 999999);
    EXPECT_EQ(iCurrentGoodIndex, -1);
    EXPECT_NE(drawn().find("is complete"), std::string::npos);

    EXPECT_NE(uitest::answer_form(
                  [this] {
                      press(vqKeypad_mapToPosKey('0'));
                      press(vqKeypad_mapToPosKey(13));
                  },
                  [&] { added = fnSubsidy_TryAddItem("6260000000028", 0); }),
              "");
    EXPECT_NE(drawn().find("Goods Weight(Grams)"), std::string::npos);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(Subsidy_ItemCount(), 1);
    EXPECT_EQ(Subsidy_FindBarcode("6260000000028"), -1);

    Subsidy_ResetBasket();
    currentPurchaseType = 2;
    _PosAuth.bytes[476] = 2;
    snprintf(kalaListDB[0].item.barcode, sizeof kalaListDB[0].item.barcode, "6260000000035");
    kalaListDB[0].item.unitKind = 0;
    kalaListDB[0].item.category = 2;
    ASSERT_EQ(fnSubsidy_AddNewItem("6260000000035"), 0);
    Kala_[0].quantity = 2;
    uitest::reset_boxes();
    EXPECT_EQ(fnSubsidePurchase_GetOtherAmount(), 0);
    EXPECT_STREQ(KalaString, "Items=6260000000035&0&2&#@");
    EXPECT_EQ(amountSum[0], 0);
    fnSubsidyGetCard();
    ASSERT_EQ(uitest::boxes().size(), 1u);
    EXPECT_EQ(uitest::boxes()[0].title, "Message");
    EXPECT_EQ(uitest::boxes()[0].line2, "Swipe Card");
    FN_Show_App_Idle();
}

// After a removal no item is marked as the one last added or edited (the index is -1); the list's
// cursor, which Enter, ESC and the delete key act on, then starts on the first line, whichever
// line was removed. Without a removal it starts on the item last edited.
TEST_F(BasketList, AfterARemovalTheCursorStartsOnTheFirstLine) {
    start("v480");
    initTiles();
    memset(kalaListDB, 0, sizeof kalaListDB);
    const struct {
        int edited, removed, selected;
    } rows[] = {{2, -1, 2}, {1, 1, 0}, {2, 1, 0}, {3, 3, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "edited " << r.edited << ", removed " << r.removed);
        Subsidy_ResetBasket();
        currentPurchaseType = 1;
        for (const char *code : {"111111111111", "222222222222", "333333333333", "444444444444"})
            ASSERT_EQ(fnSubsidy_AddNewItem(code), 0);
        for (int i = 0; i < 4; ++i) Kala_[i].quantity = 1;
        iCurrentGoodIndex = r.edited;
        if (r.removed >= 0) {
            fnGoods_remove(r.removed);
            EXPECT_EQ(iCurrentGoodIndex, -1);
        }
        const int shown = count(drawn(), "Zero for Manual Entry");
        int selected = -7;
        auto done = std::async(std::launch::async, [&] { return fnSubsidyShowCart(1, 0, &selected); });
        for (int i = 0; i < 2000 && count(drawn(), "Zero for Manual Entry") == shown; ++i) usleep(2000);
        feed(13);
        EXPECT_EQ(done.get(), 0);
        EXPECT_EQ(selected, r.selected);
    }
}

TEST_F(BasketList, OnV480) { show("v480", "basket_list_v480"); }
TEST_F(BasketList, OnR67) { show("R67", "basket_list_r67"); }

}  // namespace
