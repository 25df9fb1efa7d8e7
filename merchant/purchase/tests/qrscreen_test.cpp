// The QR codes shown and printed: the displayed-QR purchase's screen and receipt and the QR
// screen of the QR purchases, each read back from the screenshot or the printed page by zbarimg.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcore/appstate.h"
#include "mcore/filemng.h"
#include "core/le.h"
#include "devfixture.h"
#include "ftk/ftk.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqwindow.h"
#include "mhost/purchasevars.h"
#include "purchase/qrpay.h"
#include "simtest/until.h"

namespace {

constexpr char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Waits until cond holds; the minute only bounds a failure on a loaded machine.
template <class Cond>
bool eventually(Cond cond) {
    return simtest::until(cond, std::chrono::seconds(60), std::chrono::milliseconds(1));
}

// A flow running on its own thread. Should the test stop before the flow ends (a failed
// assertion), the flow is ended (`end`: a key, the clock run on) so that the failure is reported
// rather than the program hanging in the future's destructor on a stopped clock.
struct Flow {
    std::future<int> done;
    std::function<void()> end;
    Flow(std::future<int> f, std::function<void()> e) : done(std::move(f)), end(std::move(e)) {}
    bool ended(std::chrono::milliseconds within = std::chrono::seconds(60)) {
        return done.wait_for(within) == std::future_status::ready;
    }
    // Ends the flow with `end`, again until it has ended: a key that comes before the flow's
    // wait begins may be cleared by it, and a step of the clock before the wait's timer is set
    // passes it by. Keys left over are cleared. False when it would not end.
    bool finish() {
        for (int i = 0; i < 30 && done.valid() && !ended(std::chrono::seconds(0)); ++i) {
            end();
            ended(std::chrono::seconds(2));
        }
        QelClearKey();
        return !done.valid() || ended(std::chrono::seconds(0));
    }
    ~Flow() {
        if (!finish()) {
            fprintf(stderr, "the flow under test did not end\n");
            _exit(1);
        }
    }
};

class QrScreen : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        wr_le16(_TermConfig->currency, 364);
        memcpy(_TermConfig->terminalId, "12345678", 8);
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        saved_cwd_ = here;
        const std::string app = term.root() + "/app";
        std::filesystem::create_directories(app + "/res/font");
        std::filesystem::copy_file(kDejaVu, app + "/res/font/kibtahoma.ttf",
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(chdir(app.c_str()), 0);
        stQrImg = nullptr;
        stQrBtn = nullptr;
    }
    void TearDown() override {
        vqScr_destroyQr();
        if (sg_font) QelDestroyFont(sg_font);
        sg_font = nullptr;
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
    // The texts drawn since start.
    std::string drawn() {
        QelWaitIdle(0);
        std::ifstream in(drawlog_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string zbar(const std::string &png) {
        auto r = term.run({"/usr/bin/zbarimg", "--raw", "-q", png});
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    std::string screen_code(const std::string &name) {
        QelWaitIdle(0);
        const std::string shot = term.path("/" + name + ".png");
        term.ctl("screen shot " + shot);
        return zbar(shot);
    }
    void key(int app_code) { press(vqKeypad_mapToPosKey(static_cast<uint8_t>(app_code))); }
    static void amount(const char *text) {
        memset(_CurrentValue.amount, 0, sizeof _CurrentValue.amount);
        strcpy(_CurrentValue.amount, text);
    }
    // Ends a flow that waits: ESC, and the clock run past its waits.
    std::function<void()> escape() {
        return [this] {
            key(27);
            term.ctl("time step 30s");
        };
    }
    // Runs the display choice on a thread until its code is on the screen and its 20 s have
    // begun (the clock is frozen, so the timer holds still until the test steps it).
    std::unique_ptr<Flow> display() {
        term.ctl("calllog hot");
        sleeps_seen_ = sleeps();
        VqTimerSet(0, 0);
        auto flow = std::make_unique<Flow>(
            std::async(std::launch::async, [] { return fnBuy_QR_GenerateQRCode_CallBack(2); }), escape());
        EXPECT_TRUE(eventually([] { return stQrImg && VqTimerCheck(0) != 0; })) << "the code was not shown";
        EXPECT_EQ(VqTimerCheck(0), 200);
        EXPECT_NE(stQrImg, nullptr);
        return flow;
    }

    // The clock is frozen: a wait's pause ends only when the clock is stepped past its end. A step
    // made while the flow is between its timer check and its pause would set that pause's end
    // after the step and leave the flow paused for ever, so the clock is stepped only once the
    // flow has begun a pause since the last step (the call log's OsSleep lines).
    size_t sleeps() const {
        size_t n = 0;
        for (auto &c : term.call_sequence("OsSleep(")) n += !c.empty();
        return n;
    }
    void step_in_pause(const std::string &duration) {
        EXPECT_TRUE(eventually([&] { return sleeps() > sleeps_seen_; })) << "the flow never paused";
        sleeps_seen_ = sleeps();
        term.ctl("time step " + duration);
    }
    // True once the flow, woken by the last step, has paused again: it is still waiting.
    bool paused_again() {
        return eventually([&] { return sleeps() > sleeps_seen_; });
    }

    std::string saved_cwd_, drawlog_;
    size_t sleeps_seen_ = 0;
};

// The display: the amount with its currency and a code that reads as the address, the amount
// and ";01"; keys other than ESC change nothing, ESC or 20 s end it at the idle screen. The clock
// stays frozen: the wait's pauses end only when the test steps it.
TEST_F(QrScreen, DisplayedQrReadsBackAndWaitsForEscOrTwentySeconds) {
    start("v480");
    amount("1500");
    // A key, and the clock stepped until the wait has read it.
    auto feed = [this](int app_code) {
        key(app_code);
        // One pause of the wait at a time, until the wait has read the key.
        simtest::until(
            [this] {
                if (QelHasKey() != 1) return true;
                term.ctl("time step 20ms");
                return false;
            },
            std::chrono::seconds(60), std::chrono::milliseconds(2));
        EXPECT_NE(QelHasKey(), 1) << app_code;
    };
    {
        auto flow = display();
        EXPECT_EQ(screen_code("shown"), "https://pay.example/9999;1500;01");
        EXPECT_NE(drawn().find("1,500 IRR"), std::string::npos) << drawn();
        for (int k : {int('5'), 13, 8}) feed(k);
        sleeps_seen_ = 0;  // the keys' steps came in pauses; the flow is in one now or soon
        step_in_pause("15s");  // under 19 s in all
        EXPECT_TRUE(paused_again()) << "other keys";
        EXPECT_FALSE(flow->ended(std::chrono::milliseconds(0))) << "other keys";
        EXPECT_NE(stQrImg, nullptr);
        feed(27);
        ASSERT_TRUE(flow->ended());
        EXPECT_EQ(stQrImg, nullptr);
    }
    EXPECT_EQ(uitest::idle_shown(), 1);
    {
        auto flow = display();
        step_in_pause("19s");
        EXPECT_TRUE(paused_again()) << "at 19 s";
        EXPECT_FALSE(flow->ended(std::chrono::milliseconds(0))) << "at 19 s";
        step_in_pause("2s");
        ASSERT_TRUE(flow->ended());
    }
    EXPECT_EQ(uitest::idle_shown(), 2);
    // Any other choice does nothing.
    EXPECT_EQ(fnBuy_QR_GenerateQRCode_CallBack(3), 0);
    EXPECT_EQ(uitest::idle_shown(), 2);
}

// The address is a property: a deployment's own, and a text past 99 characters shows nothing.
TEST_F(QrScreen, PaymentAddressFromTheProperty) {
    char out[100];
    term.ctl("prop set persist.sys.qr.payurl https://shop.example/pay/9999;");
    ASSERT_EQ(fnBuy_QR_BuildText("999999999999", out, sizeof out), 1);
    EXPECT_STREQ(out, "https://shop.example/pay/9999;999999999999;01");
    term.ctl("prop set persist.sys.qr.payurl https://" + std::string(77, 'a') + "/9999;");
    ASSERT_EQ(fnBuy_QR_BuildText("1500", out, sizeof out), 1);
    EXPECT_EQ(strlen(out), 98u);
    EXPECT_EQ(fnBuy_QR_BuildText("999999999999", out, sizeof out), 0);
    start("v480");
    amount("999999999999");
    EXPECT_EQ(fnBuy_QR_GenerateQRCode_CallBack(2), 0);
    EXPECT_EQ(stQrImg, nullptr);
    EXPECT_EQ(uitest::idle_shown(), 1);
}

// "Print QR Code": a receipt whose printed code reads as the same text.
TEST_F(QrScreen, PrintedQrReadsBack) {
    start("v480");
    ASSERT_EQ(DevPrinter_Open(), 0);
    ASSERT_EQ(DevPrinter_OpenFont("kibtahoma.ttf"), 0);
    ASSERT_EQ(VqPrnInit(), 0);
    amount("1500");
    fnBuy_QR_GenerateQRCode_CallBack(1);
    VqPrnClose();
    std::istringstream pages(term.ctl("printer pages"));
    std::vector<std::string> names;
    for (std::string l; std::getline(pages, l);)
        if (!l.empty()) names.push_back(l);
    ASSERT_FALSE(names.empty());
    // The receipt's one code, on whichever page the printer cut it.
    std::string codes;
    for (const std::string &n : names) codes += zbar(term.root() + "/sim/printer/" + n);
    EXPECT_EQ(codes, "https://pay.example/9999;1500;01");
    EXPECT_EQ(uitest::idle_shown(), 1);
}

// The QR screen of the QR purchases returns 27 at once, its code readable on every layout, each
// model's screen equal to its picture.
TEST_F(QrScreen, QrScreenDrawsAndReturnsAtOnce) {
    const std::string text = "0,12,{\"a\":\"b\"},1234;QR:123456781222025031210";
    for (const char *model : {"v480", "v590", "R67"}) {
        SCOPED_TRACE(model);
        if (keys_open_) {
            vqScr_destroyQr();
            if (sg_font) QelDestroyFont(sg_font);
            sg_font = nullptr;
            QelClose();
            keys_open_ = false;
        }
        facility = TerminalFacility{};
        start(model);  // the model's code and touch panel come with it
        QrRequest q;
        memset(&q, 0, sizeof q);
        strcpy(q.qrId, "123456781222025031210");
        strcpy(q.amount, "1500");
        VqTimerSet(0, 0);
        EXPECT_EQ(qrPayment_displayQr("QR Purchase", &q, text.c_str(), 600), 27);
        EXPECT_EQ(VqTimerCheck(0), 200);
        if (facility.touch) QelWaitIdle(1);
        EXPECT_EQ(screen_code(model), text);
        // The whole screen as reviewed once by eye (title, code, QR ID and amount placed for the
        // model's size).
        ftktest::expect_golden_png(term.path(std::string("/") + model + ".png"),
                                   std::string(PURCHASE_TEST_DIR "/golden/qr_screen_") + model + ".png");
        const std::string d = drawn();
        EXPECT_NE(d.find("1,500 IRR"), std::string::npos) << d;
        EXPECT_NE(d.find("123456781222025031210"), std::string::npos) << d;
    }
}

// A scanning provider alone while the barcode reader is off (F2.DAT 660 = 2): "Barcode Scanner" /
// "is not Active", no amount asked and nothing sent. With the reader on, the amount is asked.
TEST_F(QrScreen, ScanProviderAloneRefusedWhileTheReaderIsOff) {
    start("v480");
    WalletRecord w;
    memset(&w, 0, sizeof w);
    memcpy(w.text2, "QR2", 3);
    wr_le32(w.values[0], 2);   // type
    wr_le32(w.values[1], 0);   // display mode 0: the customer's code is scanned
    wr_le32(w.values[4], 3);   // kind
    wr_le32(w.values[6], 30);  // time-out
    wr_le32(w.count, 1);
    const GlobalVars saved = g_sGlVars;
    g_sGlVars.wallets = &w;
    g_sGlVars.walletCount = 1;
    auto *cfg = reinterpret_cast<uint8_t *>(_TermConfig);
    for (const uint8_t reader : {2, 1}) {
        SCOPED_TRACE(reader);
        cfg[660] = reader;
        cfg[661] = 0;
        const size_t from = drawn().size();
        auto since = [&] { return drawn().substr(from); };
        Flow flow(std::async(std::launch::async, [] { return qrPayment_GetPurchaseOption(0); }), escape());
        // The box, or the amount form; then Cancel.
        const char *const want = reader == 2 ? "is not Active" : "Enter Amount";
        EXPECT_TRUE(eventually([&] { return since().find(want) != std::string::npos; })) << since();
        ASSERT_TRUE(flow.finish());  // Cancel, and the box's seconds run on
        const std::string d = since();
        EXPECT_EQ(d.find("Barcode Scanner") != std::string::npos, reader == 2) << d;
        EXPECT_EQ(d.find("Enter Amount") != std::string::npos, reader == 1) << d;
        EXPECT_EQ(d.find("Sending"), std::string::npos) << "a request";
    }
    g_sGlVars = saved;
}

// The records' browser: newest first, "ID k From n", Down walks round to the newest again, Up
// from the newest goes to the oldest; Enter picks, ESC cancels.
TEST_F(QrScreen, RecordBrowserWalksNewestFirst) {
    start("v480");
    ASSERT_EQ(qrPayment_appendRecord(FN_QRLIST_LOCAL, "100", "OLDEST", QR_STATUS_AWAITING, ""), 0);
    ASSERT_EQ(qrPayment_appendRecord(FN_QRLIST_LOCAL, "200", "MIDDLE", QR_STATUS_SETTLED, ""), 0);
    ASSERT_EQ(qrPayment_appendRecord(FN_QRLIST_LOCAL, "300", "NEWEST", QR_STATUS_UNKNOWN, ""), 0);
    auto pages = [] {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        std::vector<std::string> out;
        for (const auto &t : uitest::trace())
            if (t.rfind("MSG_DisplayMessage 7 ", 0) == 0) out.push_back(t.substr(21));
        return out;
    };
    // Runs the browser, pressing each key once its next page is up. (The page polls the keypad
    // without a pause, so each key takes a while to go in: few keys.)
    auto browse = [&](const std::vector<int> &keys, uint8_t *index) {
        uitest::reset_boxes();
        Flow flow(std::async(std::launch::async, [index] { return fnQRID_DisplayIDList(index, 3, 1); }),
                  [this] { key(27); });
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_TRUE(eventually([&] { return pages().size() > i; })) << "page " << i + 1;
            key(keys[i]);
        }
        EXPECT_TRUE(flow.ended());
        return flow.ended(std::chrono::seconds(0)) ? flow.done.get() : -100;
    };
    uint8_t index = 99;
    EXPECT_EQ(browse({6, 6, 6, 13}, &index), 0);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(pages(), (std::vector<std::string>{"ID 1 From 3", "ID 2 From 3", "ID 3 From 3", "ID 1 From 3"}));
    const std::string d = drawn();
    const size_t newest = d.find("NEWEST"), middle = d.find("MIDDLE"), oldest = d.find("OLDEST");
    ASSERT_NE(oldest, std::string::npos) << d;
    EXPECT_LT(newest, middle);
    EXPECT_LT(middle, oldest);
    EXPECT_NE(d.find("Unknown"), std::string::npos);
    EXPECT_NE(d.find("Transaction Was Paid"), std::string::npos);
    EXPECT_NE(d.find("Transaction Not Paid"), std::string::npos);

    EXPECT_EQ(browse({5, 13}, &index), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(pages(), (std::vector<std::string>{"ID 1 From 3", "ID 3 From 3"}));
    index = 99;
    EXPECT_EQ(browse({27}, &index), -6);
    EXPECT_EQ(index, 99);
    EXPECT_EQ(fnQRID_DisplayIDList(&index, 0, 1), -6);
}

// The register's "910000": the QR ID of the terminal ID, the STAN its next request carries without
// the zeros, "20" and the clock's YYMMDDhhmm; the serial is not advanced by it.
TEST_F(QrScreen, RegisterQrIdFromTheNextStanAndTheClock) {
    term.ctl("time set 2025-03-12T10:30:59");
    strcpy(_TransSerial, "000122");
    ASSERT_EQ(VqPrnInit(), 0);  // the printer check before it
    char id[48] = {};
    ASSERT_EQ(qrPayment_GenerateQrID_SSP1126(id, "1500"), 0);
    VqPrnClose();
    EXPECT_STREQ(id, "12345678122202503121030");
    EXPECT_STREQ(_TransSerial, "000122");
    EXPECT_EQ(vq_TransactionType.origin, 3);
    vq_TransactionType = TransactionType{};
}

}  // namespace
