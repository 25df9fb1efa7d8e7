// The idle screen: the handlers it installs by configuration, what each idle key opens or calls,
// the about and merchant pages with their texts in the draw log, the gestures, the barcode
// handler and the PIN-pad prompts. The neighbours are stand-ins answering the hub's scripts.
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ubidi.h>
#include <unicode/unistr.h>
#include <unicode/ushape.h>

#include "core/filemng.h"
#include "core/le.h"
#include "core/roller.h"
#include "devfixture.h"
#include "ftk/ftk.h"
#include "korva.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqgprs.h"
#include "mdevice/vqidle.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqwifi.h"
#include "mhost/agent.h"
#include "mstandin/ecr.h"
#include "mcore/appstate.h"
#include "mcore/trnrecord.h"
#include "mstandin/network.h"
#include "mstandin/payment.h"
#include "mpinpad/link.h"
#include "mpinpad/pairing.h"
#include "mpinpad/events.h"
#include "pinpadpeer/onterminal.h"
#include "print/receipts.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "mui/menu.h"
#include "serialpeer/serialpeer.h"
#include "simtest/models.h"
#include "ssp1126_register.h"
#include "uitest/boxes.h"
#include "uitest/drawn.h"
#include "uitest/keypad.h"
#include "uitest/icudisplay.h"

namespace {

using uitest::icu_display;

using Strings = std::vector<std::string>;

// A gas bill of 125,000 rials whose IDs pass their check digits.
constexpr const char *kBillScan = "00001234567340000012530182";

// The stand-ins' calls that show what a handler started.
const Strings kStarted = {"Menu_DrawMenu",
                          "fnMenu_",
                          "fnTermAcc",
                          "fnBuy",
                          "fnPayBill",
                          "fnMciBill",
                          "fnPayment",
                          "fnSubsidePurchase",
                          "fnPtPBuy",
                          "ECR_SendLastTransaction",
                          "VqWifiInit",
                          "OsSysSleepEx",
                          "FN_Show_App_Idle"};

class Idle : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        ASSERT_TRUE(simtest::apply_model(term, "v480"));
        ftktest::install_fonts(term);
        ASSERT_EQ(VqDisplayInit(), 0);
        keys_open_ = true;
        Display_SetGeometry(Display_Size_Types.screenWidth);
        ASSERT_EQ(VqPrnInit(), 0);  // the purchases check the printer first
        term.ctl("time rate 100");  // a box's 5 s wait passes in 50 ms
        fixture_f();
        for (auto &s : EventHandler->slot) s = nullptr;
        uitest::reset_boxes();
        log_ = term.path("/idle.log");
        ASSERT_EQ(ftk_drawlog_open(log_.c_str()), RET_OK);
        // The data files (the journal) in a working folder of the root, left at the end.
        std::filesystem::create_directories(term.root() + "/app");
        if (old_cwd_.empty()) old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(term.root() + "/app");
    }
    void TearDown() override {
        if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
        ftk_drawlog_close();
        if (sg_font) QelDestroyFont(sg_font);
        sg_font = nullptr;
        g_sGlVars.wallets = nullptr;
        g_sGlVars.walletCount = 0;
        DeviceTerminal::TearDown();
    }

  public:
    using DeviceTerminal::facility;
    using DeviceTerminal::term;
    // English, registered terminal with keys, no register, no quick access, no PIN pad, no
    // barcode reader, connection type 1, the purchase permissions on, goods basket on.
    void fixture_f() {
        TerminalConfig &c = *_TermConfig;
        memset(&c, 0, sizeof c);
        c.language = 1;
        _TerminalLanguage = 1;
        c.connectionType = 1;
        snprintf(c.terminalId, sizeof c.terminalId, "12345678");
        snprintf(c.supportPhone, sizeof c.supportPhone, "02112345678");
        wr_le16(c.currency, 364);
        _PosAuth = PosAuthorization{};
        snprintf(reinterpret_cast<char *>(_PosAuth.bytes + 20), 46, "Test Shop");
        for (int b = 227; b <= 240; ++b) _PosAuth.bytes[b] = '1';
        _PosAuth.bytes[268] = _PosAuth.bytes[269] = '0';
        _PosAuth.bytes[270] = _PosAuth.bytes[271] = '1';
        _PosAuth.bytes[474] = 1;
        printTaxInfo = 0;
        PosState = 2;
        KeyState = 1;
        pedIsActive = 0;
        g_sGlVars.wallets = nullptr;
        g_sGlVars.walletCount = 0;
        facility.modelCode = 0;
        facility.touch = 0;
        facility.battery = 0;
        facility.wifi = 0;
        CentralgotoMenu = 0;
        StateSimCart = 0;
        NFC_Tag.kind = 0;
        memset(Track2, 0, sizeof Track2);
    }
    // The event numbers registered since the trace was reset, in order.
    std::vector<int> registered() {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        std::vector<int> out;
        for (auto &t : uitest::trace())
            if (t.rfind("RegisterEvent ", 0) == 0) out.push_back(std::stoi(t.substr(14)));
        return out;
    }
    Strings started() {
        Strings out;
        for (auto &c : calls(""))
            for (auto &n : kStarted)
                if (c.rfind(n, 0) == 0 && c.rfind("fnBuy_ProcessInput", 0) != 0) out.push_back(c);
        return out;
    }
    // Shift management on and no shift open, a key waiting: a flow that checks the shift refuses
    // at once.
    void shift_closed() {
        reinterpret_cast<unsigned char *>(_TermConfig)[624] = 1;
        reinterpret_cast<unsigned char *>(_TermConfig)[625] = 0;
        wr_le16(_ShiftConfig.state, 0);
        press(28);
    }
    void idle_screen() {
        FN_Show_App_Idle();
        clear_calls();
        uitest::reset_boxes();
    }
    int key(int code) {
        int32_t k = code;
        return RaiseEvent(EVT_KEY, &k);
    }
    // Cancel on the keypad.
    void cancel() {
        term.ctl("key down 223");
        term.ctl("key up 223");
    }
    // The texts drawn since the log was opened.
    Strings drawn() { return uitest::drawn_texts(log_); }
    bool drew(const std::string &text) {
        for (auto &d : drawn())
            if (d == text) return true;
        return false;
    }
    std::string log_;
    std::filesystem::path old_cwd_;
    // A QR information list of the given kinds.
    std::vector<uint8_t> qr_;
    void qr_list(std::initializer_list<uint32_t> kinds) {
        qr_.assign(92 * kinds.size(), 0);
        size_t i = 0;
        for (uint32_t k : kinds) wr_le32(qr_.data() + 92 * i++ + 60, k);
        wr_le32(qr_.data() + 88, static_cast<uint32_t>(kinds.size()));
        g_sGlVars.wallets = reinterpret_cast<WalletRecord *>(qr_.data());
        g_sGlVars.walletCount = static_cast<int32_t>(kinds.size());
    }
};

// The handlers in the order the idle screen installs them, by configuration.
TEST_F(Idle, RegistrationsFollowTheConfiguration) {
    term.ctl("time freeze");
    struct Row {
        const char *what;
        std::function<void()> set;
        std::vector<int> events;
    } rows[] = {
        {"fixture F", [] {}, {1, 11, 0, 3}},
        {"barcode reader on", [] { wr_le16(_TermConfig->barcodeScanner, 1); }, {1, 11, 0, 3, 4}},
        {"protocol 4 on the LAN, kind-1 tokens",
         [] {
             _TermConfig->PcPosProtocol = 4;
             _TermConfig->PcPosMedium = 1;
             _PosAuth.bytes[268] = '1';
         },
         {1, 11, 0, 5, 3, 6, 5}},
        {"protocol 1", [] { _TermConfig->PcPosProtocol = 1; }, {1, 11, 0, 3, 2}},
        {"protocol 2 on serial", [] { _TermConfig->PcPosProtocol = 2, _TermConfig->PcPosMedium = 3; }, {1, 11, 0, 3, 2}},
        {"protocol 2 on the LAN", [] { _TermConfig->PcPosProtocol = 2, _TermConfig->PcPosMedium = 1; }, {1, 11, 0, 3}},
        {"scale link 7", [] { wr_le16(_TermConfig->scaleModel, 7); }, {1, 11, 0, 3, 2}},
        {"PIN pad with a card reader",
         [] {
             _TermConfig->externalPinPad = 1;
             pinpad_hasMsrModule = 1;
         },
         {1, 11, 0, 3, 10, 7}},
        {"PIN pad configured but not active",
         [] {
             _TermConfig->externalPinPad = 1;
             pinpad_hasMsrModule = 1;
             pedIsActive = 0;
         },
         {1, 11, 0, 3}},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        fixture_f();
        pedIsActive = 1;
        pinpad_hasClessModule = 0;
        pinpad_hasMsrModule = 0;
        r.set();
        FirstAlpha = 1;  // protocol 4 resets the SSP1126 state; another protocol leaves it alone
        uitest::reset_boxes();
        clear_calls();
        IsInIdle = 0;
        EXPECT_EQ(FN_Show_App_Idle(), 0);
        EXPECT_EQ(registered(), r.events);
        EXPECT_EQ(IsInIdle.load(), 1);
        EXPECT_EQ(VqTimerCheck(0), 100) << "the first housekeeping pass comes at 10 s";
        EXPECT_EQ(uitest::idle_shown(), 1);
        EXPECT_EQ(FirstAlpha.load(), _TermConfig->PcPosProtocol == 4 ? 0 : 1);
    }
    // Protocol 4 resets the SSP1126 link's state; the PIN pad goes back to its idle screen.
    fixture_f();
    _TermConfig->PcPosProtocol = 4;
    _TermConfig->externalPinPad = 1;
    pedIsActive = 1;
    pinpadpeer::OnTerminal pad(term);
    ASSERT_TRUE(pad.started());
    ExSetCommParam(3, nullptr);
    term.ctl("time rate 1");  // the event check's answer is awaited on the clock
    clear_calls();
    SSP1126Operation = 255;
    FirstAlpha = 1;
    FN_Show_App_Idle();
    EXPECT_EQ(SSP1126Operation.load(), 0);
    EXPECT_EQ(FirstAlpha.load(), 0);
    EXPECT_EQ(pad.requests(2), (Strings{"FF 00 03 02 31 00 CF", "8E 00 8E"}))
        << "the pad's own card events off, then its cancel: back to its idle screen";
    OsPortClose(3);
}

// With the barcode reader off a flow's barcode handler stays; the idle screen clears the
// transaction state it owns.
TEST_F(Idle, BarcodeSlotOfAFlowStaysWhenTheReaderIsOff) {
    EventHandlerFn flow = [](void *) { return 44; };
    RegisterEvent(EVT_BARCODE, flow, 0);
    RegisterEvent(EVT_PINPAD_FLOW, flow, 0);
    PcPosResp = 1;
    CL_Flag = 0;
    is_block_RS232 = 0;
    FN_Show_App_Idle();
    EXPECT_EQ(EventHandler->slot[EVT_BARCODE].load(), flow);
    EXPECT_EQ(EventHandler->slot[EVT_PINPAD_FLOW].load(), nullptr) << "slot 8 is emptied";
    EXPECT_EQ(PcPosResp.load(), 0);
    EXPECT_EQ(CL_Flag.load(), 1);
    EXPECT_EQ(is_block_RS232.load(), 1);
    EXPECT_EQ(prnCurrency.load(), 364);
}

// What each idle key opens or calls, by setting; "nothing" keys leave the terminal idle.
TEST_F(Idle, KeysOpenTheirMenusAndFlows) {
    struct Row {
        const char *what;
        int key;
        std::function<void(Idle *)> set;
        Strings started;
        int idle_after;
        bool form = false;  // the purchase's amount form opens (and is answered with Cancel)
    } rows[] = {
        {"5: the bill menu", '5', nullptr, {"Menu_DrawMenu(1006) = 0"}, 0},
        {"6: the device menu", '6', nullptr, {"Menu_DrawMenu(1003) = 0"}, 0},
        {"F1 on the V480: print again", 1, nullptr, {"Menu_DrawMenu(1000) = 0"}, 0},
        {"F1 on the W245: the idle picture only", 1, [](Idle *t) { t->facility.modelCode = 5; }, {}, 1},
        {"F1 on a touch model: the services", 1,
         [](Idle *t) {
             t->facility.modelCode = 1;
             t->facility.touch = 1;
         },
         {"fnMenu_Services() = 0", "Menu_DrawMenu(1) = 0"}, 0},
        {"Up on the V590: print again", 5,
         [](Idle *t) {
             t->facility.modelCode = 1;
             t->facility.touch = 1;
         },
         {"Menu_DrawMenu(1000) = 0"}, 0},
        {"Up on the V480: the idle picture", 5, nullptr, {}, 1},
        {"1 with QR payment off: nothing", '1', nullptr, {}, 1},
        {"1 with QR on and a kind-1 record", '1',
         [](Idle *t) {
             _TermConfig->qrPayment = 1;
             t->qr_list({0, 1});
         },
         {"Menu_DrawMenu(1001) = 0"}, 0},
        {"1 with QR on, the last record kind 0, V480", '1',
         [](Idle *t) {
             _TermConfig->qrPayment = 1;
             t->qr_list({1, 0});
         },
         {}, 1},
        {"1 with QR on, a kind-0 record, R67", '1',
         [](Idle *t) {
             _TermConfig->qrPayment = 1;
             t->facility.modelCode = 4;
             t->qr_list({0, 7});
         },
         {"Menu_DrawMenu(1001) = 0"}, 0},
        {"1 with QR on but no list", '1', [](Idle *) { _TermConfig->qrPayment = 1; }, {}, 1},
        // The last receipts ask the merchant password first; the clock runs so that the form times
        // out and the idle screen returns, from the form and from the refused flow (the form's title
        // is checked below).
        {"9: the last receipts", '9', [](Idle *t) { t->term.ctl("time rate 1000"); },
         {"FN_Show_App_Idle() = 0", "FN_Show_App_Idle() = 0"}, 1},
        // The preferred-link setting asks the merchant password, which times out here (the check
        // and the setting each return to the idle screen).
        {"8 with connection type 3: the preferred link's password", '8',
         [](Idle *t) {
             _TermConfig->connectionType = 3;
             t->term.ctl("time rate 1000");
         },
         {"FN_Show_App_Idle() = 0", "FN_Show_App_Idle() = 0"}, 1},
        {"8 with connection type 1: the idle picture", '8', nullptr, {}, 1},
        {"7 with one connection type: nothing", '7', nullptr, {}, 1},
        {"0 with the goods basket", '0', nullptr, {"Menu_DrawMenu(1005) = 0"}, 0},
        // The last purchase of the journal goes to the register again.
        {"0 on protocol 2 without goods basket", '0',
         [](Idle *) {
             _PosAuth.bytes[474] = 0;
             _TermConfig->PcPosProtocol = 2;
             _TermConfig->PcPosMedium = 3;
             TransactionRecord r;
             memset(&r, 0, sizeof r);
             strcpy(r.f.procCode, "000000");
             strcpy(r.f.pan, "6037991234567890");
             strcpy(r.f.rrn, "111111111111");
             int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
             ASSERT_GE(h, 0);
             ASSERT_EQ(Roller_Write(h, &r, sizeof r), 0);
             Roller_Close(h);
         },
         {"ECR_SendLastTransaction(\"000000\", \"111111111111\") = 255"}, 1},  // no line: not sent
        {"0 with the goods basket under switch profile 2, protocol 0: nothing", '0',
         [](Idle *) { _TermConfig->switchProfile = 2; }, {}, 1},
        // Key '3' with the permission shows the active account's page (merchant/reports tests).
        {"3 without terminal accounts: nothing", '3', [](Idle *) { _PosAuth.bytes[270] = '0'; }, {}, 1},
        {"4 with the credit charge", '4', [](Idle *) { _PosAuth.bytes[345] = 1; }, {"Menu_DrawMenu(1002) = 0"}, 0},
        {"4 without: nothing", '4', nullptr, {}, 1},
        {"Menu: the main menu", 20, nullptr, {"Menu_DrawMenu(1) = 0"}, 0},
        {"Home without a PIN pad: the main menu", 21, nullptr, {"Menu_DrawMenu(1) = 0"}, 0},
        {"Home with the PIN pad's card reader", 21,
         [](Idle *) {
             _TermConfig->externalPinPad = 1;
             pedIsActive = 1;
             pinpad_hasMsrModule = 1;
             _TermConfig->connectionType = 5;  // the pad purchase's connect is refused at once
             StateSimCart = 1;
         },
         {"fnMenu_BuyPinPad() = 0", "Menu_DrawMenu(0) = 0"}, 0},
        {"Cancel: the idle screen again", 27, nullptr, {"FN_Show_App_Idle() = 0"}, 1},
        {"Cancel after a central amount request: the quick-access purchase, whose amount form's Cancel "
         "gives the card menu",
         27,
         [](Idle *) {
             _TermConfig->PcPosProtocol = 5;
             _TermConfig->quickAccess = 1;
             CentralgotoMenu = 1;
         },
         {"Menu_DrawMenu(0) = 0"}, 1, true},
        {"F2 on the R67 without Wi-Fi: the power tiles", 2,
         [](Idle *t) {
             t->facility.modelCode = 4;
             t->facility.touch = 1;
         },
         {"fnMenu_TilePower() = 0", "Menu_DrawMenu(19) = 0"}, 0},
        {"Power on the W245 with a battery: sleep", 116,
         [](Idle *t) {
             t->facility.modelCode = 5;
             t->facility.battery = 1;
         },
         {"OsSysSleepEx(1) = 0"}, 1},
        {"Power on the V480: the idle picture", 116, nullptr, {}, 1},
        {"Library code 30 with the power key off: nothing", 30, [](Idle *) { _TermConfig->powerKey = 2; }, {}, 1},
        {"Num Lock: nothing", 7, nullptr, {}, 1},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        fixture_f();
        pedIsActive = 1;
        pinpad_hasClessModule = 0;
        pinpad_hasMsrModule = 0;
        term.ctl("standin clear");
        if (r.set) r.set(this);
        idle_screen();
        if (r.form) {
            EXPECT_EQ(uitest::answer_form([this] { cancel(); }, [&] { key(r.key); }), "frm_getTxt_new 2 Purchase");
        } else {
            key(r.key);
        }
        EXPECT_EQ(started(), r.started);
        EXPECT_EQ(IsInIdle.load(), r.idle_after);
        // The serial resend of the last purchase shows that it waits for the register.
        const bool resend = !r.started.empty() && r.started[0].rfind("ECR_SendLastTransaction", 0) == 0;
        if (resend) {
            ASSERT_FALSE(uitest::boxes().empty());
            EXPECT_EQ(uitest::boxes()[0].line1, "Waiting For Information");
        } else {
            EXPECT_TRUE(uitest::boxes().empty());
        }
        if (r.key == 30) {
            EXPECT_TRUE(calls("OsReboot").empty()) << "no reboot";
        }
        if (r.key == '9') {
            term.ctl("time freeze");
            std::lock_guard<std::mutex> l(uitest::trace_mutex());
            bool asked = false;
            for (auto &t : uitest::trace())
                asked = asked || (t.rfind("frm_getTxt_new ", 0) == 0 && t.find("Last ten Receipt") != std::string::npos);
            EXPECT_TRUE(asked) << "the password form of the last receipts";
        }
        if (r.key == 21 && !r.started.empty() && r.started[0].rfind("fnMenu_BuyPinPad", 0) == 0) {
            EXPECT_EQ(EventHandler->slot[EVT_PINPAD_FLOW].load(), &fnMenu_BuyPinPad);
        }
    }
}

// The two connection tests: central mode on '0' and the cellular link on Enter. Connecting to
// nothing gives "Connection Error"; the gesture slot stays registered after the Enter test.
TEST_F(Idle, ConnectionTestsShowTheirResult) {
    _PosAuth.bytes[474] = 0;
    _TermConfig->PcPosProtocol = 5;
    idle_screen();
    key('0');
    ASSERT_EQ(uitest::boxes().size(), 2u);
    EXPECT_EQ(uitest::boxes()[0].line1, "Connect to Center");
    EXPECT_EQ(uitest::boxes()[0].title, "Connection Test");
    EXPECT_EQ(uitest::boxes()[0].type, 2);
    EXPECT_EQ(uitest::boxes()[1].line1, "Connection Error");
    EXPECT_EQ(uitest::boxes()[1].type, 1);
    EXPECT_EQ(calls("VqLANInit"), Strings{"VqLANInit() = 255"}) << "no LAN medium";

    // A central server listening at the configured address (mapped to a loopback listener).
    fixture_f();
    _PosAuth.bytes[474] = 0;
    _TermConfig->PcPosProtocol = 5;
    _TermConfig->PcPosMedium = 1;
    const int server = register_listener();
    ASSERT_GE(server, 0);
    idle_screen();
    key('0');
    close(server);
    memset(_TermConfig->pcposAddr, 0, sizeof _TermConfig->pcposAddr);
    ASSERT_EQ(uitest::boxes().size(), 2u);
    EXPECT_EQ(uitest::boxes()[1].line1, "Success Connection");
    if (iClientSocket.load() >= 0) close(iClientSocket.exchange(-1));

    fixture_f();
    _TermConfig->connectionType = 5;
    idle_screen();
    key(13);
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(uitest::boxes().back().line1, "Connection Error");
    EXPECT_EQ(uitest::boxes().back().title, "Connection Test");
    EXPECT_EQ(uitest::boxes().back().type, 4);
    EXPECT_NE(EventHandler->slot[EVT_GESTURE].load(), nullptr) << "gestures keep working";

    fixture_f();
    idle_screen();
    key(13);
    EXPECT_TRUE(uitest::boxes().empty()) << "Enter on another connection type does nothing";
}

// Clear: the about page with the built-in application record, the terminal id or "Unknown" and
// the merchant name or "Unknown".
TEST_F(Idle, AboutPageTexts) {
    idle_screen();
    key(8);
    EXPECT_EQ(IsInIdle.load(), 0);
    EXPECT_EQ(EventHandler->slot[EVT_GESTURE].load(), nullptr);
    for (const char *t : {"Tolva Electronic Payment", "APP Version: 10.056.05DK", "Terminal ID: 12345678",
                          "Merchant Name:", "Test Shop", "Support Tel No: 02112345678"})
        EXPECT_TRUE(drew(t)) << t;
    bool release = false;
    for (auto &d : drawn()) release = release || d.rfind("Release Date: ", 0) == 0;
    EXPECT_TRUE(release);

    fixture_f();
    memset(_TermConfig->terminalId, 0, sizeof _TermConfig->terminalId);
    memset(_PosAuth.bytes + 20, 0, 46);
    ftk_drawlog_close();
    ASSERT_EQ(ftk_drawlog_open(log_.c_str()), RET_OK);
    idle_screen();
    key(8);
    EXPECT_TRUE(drew("Terminal ID: Unknown"));
    EXPECT_TRUE(drew("Merchant Name:"));
    EXPECT_TRUE(drew("Unknown"));
    EXPECT_FALSE(drew("Test Shop"));
}


// In Persian the about page's title is the Windows-1256 text of "پرداخت الکترونيک تولوا", drawn
// in ICU's display form.
TEST_F(Idle, AboutPageInPersian) {
    auto cp1256 = [](const std::string &utf8) {
        char out[128];
        int n = OsCodeConvert("UTF-8", "cp1256", utf8.data(), static_cast<int>(utf8.size()), out, sizeof out);
        return std::string(out, static_cast<size_t>(n > 0 ? n : 0));
    };
    _TermConfig->language = 0;
    _TerminalLanguage = 0;
    idle_screen();
    key(8);
    const std::string title = cp1256("پرداخت الکترونيک تولوا");
    ASSERT_FALSE(title.empty());
    {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        int pages = 0;
        for (auto &t : uitest::trace())
            if (t == "MSG_DisplayMessage 2 " + title) ++pages;
        EXPECT_EQ(pages, 1);
    }
    // Drawn in display order with the joined letter forms: ICU's reordering and shaping of the text.
    const std::string display = icu_display("پرداخت الکترونيک تولوا");
    ASSERT_FALSE(display.empty());
    EXPECT_TRUE(drew(display)) << display;
}

// The R67's gesture handler, called with the library's 28-byte records.
TEST_F(Idle, GesturesOnTheR67) {
    // The R67's screen sizes as the handler reads them (the pages are drawn on this test's V480
    // screen).
    const DisplaySizeTypes saved = Display_Size_Types;
    Display_Size_Types.screenWidth = 480;
    Display_Size_Types.screenHeight = 800;
    const int width = 480;
    auto gesture = [](int kind, float length, int x16, int y24) {
        GestureRecord g{};
        g.kind = kind;
        g.length = length;
        g.x = x16;
        g.y = y24;
        return g;
    };
    // Three idle pictures, the second on screen before each gesture: "logo" is the one shown after.
    struct Row {
        const char *what;
        GestureRecord g;
        std::function<void()> set;
        Strings started;
        int logo;
    } rows[] = {
        {"kind 1 short of half the width", gesture(1, 230, 0, 0), nullptr, {}, 1},
        {"kind 1 of 250 px: the next picture", gesture(1, 250, 0, 0), nullptr, {}, 2},
        {"kind 2 off the edge", gesture(2, 100, 700, 300), nullptr, {}, 1},
        {"kind 3: print again", gesture(3, 100, 50, 500), nullptr, {"Menu_DrawMenu(1000) = 0"}, 1},
        {"kind 3 too far from the edge", gesture(3, 100, 70, 500), nullptr, {}, 1},
        {"kind 0 with QR on", gesture(0, width / 4.0f + 1, 0, 0), [] { _TermConfig->qrPayment = 1; },
         {"Menu_DrawMenu(1001) = 0"}, 1},
        {"kind 0 of 130 px with QR off: the previous picture", gesture(0, 130, 0, 0), nullptr, {}, 0},
        {"kind 0 of 130 px, QR on without the purchase permission", gesture(0, 130, 0, 0),
         [] {
             _TermConfig->qrPayment = 1;
             _PosAuth.bytes[227] = '0';
         },
         {}, 0},
        {"kind 0 short of a quarter of the width", gesture(0, 110, 0, 0), nullptr, {}, 1},
        {"kind 5", gesture(5, 500, 750, 300), nullptr, {}, 1},
    };
    const int32_t saved_logos = LOGOCOUNT;
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        fixture_f();
        facility.modelCode = 4;
        facility.touch = 1;
        if (r.set) r.set();
        idle_screen();
        LOGOCOUNT = 3;
        CurrLogoIndex = 1;
        FN_App_Idle_Gesture(&r.g);
        EXPECT_EQ(started(), r.started);
        EXPECT_EQ(CurrLogoIndex, r.logo);
    }
    LOGOCOUNT = saved_logos;

    // Kind 2 shows the merchant page; Enter brings the idle screen.
    fixture_f();
    facility.modelCode = 4;
    facility.touch = 1;
    _PosAuth.bytes[270] = '0';
    idle_screen();
    GestureRecord g = gesture(2, 100, 750, 300);
    term.ctl("key down 28");
    term.ctl("key up 28");
    FN_App_Idle_Gesture(&g);
    for (const char *t : {"Merchant", "Test Shop", "Terminal :12345678", "AccountNO", "---", "Tel No:---"})
        EXPECT_TRUE(drew(t)) << t;
    EXPECT_EQ(calls("FN_Show_App_Idle"), Strings{"FN_Show_App_Idle() = 0"});
    Display_Size_Types = saved;
}

// Barcodes at idle: a bill of 26 characters, a goods code, an invalid code with and without the
// goods basket, and a code scanned away from the idle screen.
TEST_F(Idle, BarcodesGoToTheirFlows) {
    struct Row {
        const char *what;
        const char *text;
        std::function<void(Idle *)> set;
        Strings started;
        const char *box;  // the box's "line1/line2/title/type", or null
        const char *form = nullptr;  // the text form the flow opens, answered with Cancel
    } rows[] = {
        // Without a scanner of its own the bill payment asks for the bill ID on the keypad.
        {"a bill", kBillScan, nullptr, {"FN_Show_App_Idle() = 0"}, nullptr, "frm_getTxt_new 0 Bill Payment"},
        {"a bill whose ids fail", "00012345678900000987654321", nullptr, {"FN_Show_App_Idle() = 0", "FN_Show_App_Idle() = 0"},
         "Invalid Barcode//Error/0"},
        // The goods basket starts and, with shift management on and no shift open, stops at once.
        {"a goods code", "6260123456789", [](Idle *t) { t->shift_closed(); }, {"FN_Show_App_Idle() = 0"},
         "Please open shift/via menu/Shift is Enable/0"},
        {"14 digits with the goods basket: the error page", "62601234567890", nullptr, {"FN_Show_App_Idle() = 0"},
         nullptr},
        {"14 digits without the goods basket", "62601234567890", [](Idle *) { _PosAuth.bytes[474] = 0; },
         {"FN_Show_App_Idle() = 0", "FN_Show_App_Idle() = 0"},
         "Invalid Barcode//Error/0"},
        // The purchase with the scanned id starts, and is refused at once: the cash register's
        // link is on (protocol 3).
        {"a purchase id", "389000000000000000000000000042", [](Idle *) { _TermConfig->PcPosProtocol = 3; },
         {"FN_Show_App_Idle() = 0", "FN_Show_App_Idle() = 0"}, "PC to ECR/is Enable/Error/1"},
        {"away from idle", "6260123456789", [](Idle *) { IsInIdle = 0; }, {}, nullptr},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        fixture_f();
        term.ctl("standin clear");
        idle_screen();
        if (r.set) r.set(this);
        char text[64];
        snprintf(text, sizeof text, "%s", r.text);
        if (r.form)
            EXPECT_EQ(uitest::answer_form([this] { cancel(); }, [&] { FN_App_Idle_BarcodeReader(text); }), r.form);
        else
            FN_App_Idle_BarcodeReader(text);
        EXPECT_EQ(started(), r.started);
        if (r.box) {
            ASSERT_EQ(uitest::boxes().size(), 1u);
            const auto &b = uitest::boxes()[0];
            EXPECT_EQ(b.line1 + "/" + b.line2 + "/" + b.title + "/" + std::to_string(b.type), r.box);
        } else {
            EXPECT_TRUE(uitest::boxes().empty());
        }
    }
    // The bill's ids lose their leading zeros.
    fixture_f();
    idle_screen();
    char bill[] = "00001234567340000012530182";
    uitest::answer_form([this] { cancel(); }, [&] { FN_App_Idle_BarcodeReader(bill); });
    EXPECT_STREQ(BillId, "123456734");
    EXPECT_STREQ(PayId, "12530182");
    // A text longer than the working buffer is cut, not overrun.
    fixture_f();
    idle_screen();
    std::string huge(3000, '7');
    FN_App_Idle_BarcodeReader(huge.data());
    EXPECT_EQ(calls("FN_Show_App_Idle"), Strings{"FN_Show_App_Idle() = 0"});
}

// Barcodes through the scanner's serial port (the serial peer on port 0): the idle screen opens
// the port and installs its handler, the poll reads the code up to its end character and hands it
// over; with a menu on screen nothing starts.
TEST_F(Idle, BarcodesThroughTheScannerPort) {
    term.ctl("serial add /dev/ttyAMA2 relay /dev/socket/scanner");
    fixture_f();
    wr_le16(_TermConfig->barcodeScanner, 1);
    wr_le16(_TermConfig->barcodePort, 0);
    DEFAULT_COM_PORT = 0;
    FN_Show_App_Idle();
    serialpeer::Peer peer;
    ASSERT_TRUE(peer.connect("/dev/socket/scanner"));
    auto raised = [] {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        size_t n = 0;
        for (auto &t : uitest::trace()) n += t.rfind("RaiseEvent 4 ", 0) == 0;
        return n;
    };
    struct Row {
        const char *what;
        const char *code;
        std::function<void(Idle *)> set;
        Strings started;
        const char *page;  // the error page's line, or null
    } rows[] = {
        // The bill payment with its ids connects first: no connection configured, "Connection Error".
        {"a bill: the bill payment with its ids", kBillScan, [](Idle *) { _TermConfig->connectionType = 0; },
         {"FN_Show_App_Idle() = 0", "FN_Show_App_Idle() = 0"}, "Connection Error"},
        {"a goods code: the goods basket", "6260123456789", [](Idle *t) { t->shift_closed(); },
         {"FN_Show_App_Idle() = 0"}, "Please open shift"},
        {"14 digits: the error page, then the idle screen", "62601234567890", nullptr, {"FN_Show_App_Idle() = 0"},
         "Invalid Barcode"},
        {"a menu on screen", "6260123456789",
         [](Idle *) {
             IsInIdle = 0;
             Menu_DrawMenu(1);
         },
         {}, nullptr},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        term.ctl("standin clear");
        if (r.set) r.set(this);
        clear_calls();
        uitest::reset_boxes();
        const size_t before = raised();
        ftk_drawlog_close();
        ASSERT_EQ(ftk_drawlog_open(log_.c_str()), RET_OK);
        peer.send(std::string(r.code) + "\r");
        simtest::until([&] {
            if (raised() != before) return true;
            EventCheck();
            return false;
        }, std::chrono::minutes(1));
        ASSERT_EQ(raised(), before + 1) << "the code is read in one piece";
        EXPECT_EQ(started(), r.started);
        if (r.page) {
            EXPECT_TRUE(drew(r.page));
        }
        if (r.code == kBillScan) {
            EXPECT_STREQ(BillId, "123456734");
            EXPECT_STREQ(PayId, "12530182");
        }
        if (IsInIdle.load() == 0) FN_Show_App_Idle();
    }
    peer.close();
    OsPortClose(0);
}

// A card on the PIN pad at idle: a track 2 longer than 16 characters is handed to the card
// handler; a short one, or one longer than Track2 holds, brings the idle screen back.
TEST_F(Idle, PinPadCardAtIdle) {
    struct Row {
        const char *what;
        std::string track;
        uint8_t cls;
        Strings raised;
    } rows[] = {
        {"a swipe on the pad", "6037991234567890=29121011234567890123", 6, {"RaiseEvent 1 recording = 1"}},
        {"a short track", "6037991234", 6, {}},
        {"a track longer than Track2 holds", std::string(120, '5'), 6, {}},
        {"not the pad's stripe reader", "6037991234567890=29121011234567890123", 4, {}},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        fixture_f();
        idle_screen();
        static EventHandlerFn recording = [](void *data) {
            EXPECT_STREQ(static_cast<const char *>(data), Track2);
            return 1;
        };
        UiTraceName(reinterpret_cast<const void *>(recording), "recording");
        RegisterEvent(EVT_CARD, recording, 0);
        uitest::reset_boxes();
        memset(&g_stExCmdInfo, 0, sizeof g_stExCmdInfo);
        g_stExCmdInfo.cmdClass = r.cls;
        memcpy(g_stExCmdInfo.replyData + 2, r.track.data(), r.track.size());
        FN_App_Idle_PinPad(nullptr);
        Strings raised;
        {
            std::lock_guard<std::mutex> l(uitest::trace_mutex());
            for (auto &t : uitest::trace())
                if (t.rfind("RaiseEvent 1", 0) == 0) raised.push_back(t);
        }
        EXPECT_EQ(raised, r.raised);
        EXPECT_LT(strnlen(Track2, sizeof Track2), sizeof Track2);
        if (r.cls == 6 && r.raised.empty()) {
            EXPECT_EQ(uitest::idle_shown(), 1);
        }
    }
}

// The register's and the stored-value card's handlers: each hands over to its flow.
TEST_F(Idle, RegisterAndStoredValueHandlers) {
    idle_screen();
    standin_ecr::reset();
    _TermConfig->PcPosProtocol = 4;
    _TermConfig->PcPosMedium = 1;
    _TermConfig->connectionType = 2;
    {
        ssp1126test::RegisterEnd reg;
        reg.send({{3, "000004"}});
        FN_App_Idle_SSP1126NetworkShock(nullptr);
        FN_App_Idle_SSP1126NetworkShock(nullptr);
        EXPECT_EQ(reg.codes(), Strings{"15"}) << "a message is dispatched (and acknowledged) once it was received";
        FN_App_Idle_SSP1126PortShock(nullptr);
        EXPECT_TRUE(reg.codes().empty()) << "nothing received: the session ends without an answer";
    }
    _TermConfig->PcPosProtocol = 0;
    EXPECT_EQ(calls("OsSysSleepEx"), (Strings{"OsSysSleepEx(0) = 0", "OsSysSleepEx(0) = 0", "OsSysSleepEx(0) = 0"}));
    clear_calls();
    FN_App_Idle_CommPortShock(nullptr);
    FN_App_Idle_PIccCard(nullptr);
    EXPECT_EQ(started(), (Strings{"fnPtPBuy() = 0", "Menu_DrawMenu(2) = 0"}));
    EXPECT_EQ(mType, 2);
}

// A swipe whose host connect fails on Wi-Fi: "Connection Error", and under protocol 1 with free
// purchase 2 the register first gets the TLV answer of result 4.
TEST_F(Idle, SwipeWithoutTheHostLink) {
    fixture_f();
    standin_network::reset();
    _TermConfig->connectionType = 6;  // associated, but no host answers: the connect gives -1
    term.ctl("osscript set OsWifiCheck 0");
    term.ctl("osscript text OsWifiCheck Shop -48");
    _TermConfig->PcPosProtocol = 1;
    wr_le16(_TermConfig->freePurchase, 2);
    idle_screen();
    char track[] = "6037991234567890=2912101123456789";
    standin_ecr::reset();
    FN_App_Idle_MagSwiped(track);
    const unsigned char answer[] = {0, 0, 0, 0, 0, 0, 0x72, 0x06, 0xB1, 0x04, 0x88, 0x02, 0x01, 0x04};
    EXPECT_EQ(memcmp(Rs232_Buff, answer, sizeof answer), 0) << "the register's answer of result 4";
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(uitest::boxes().back().line1, "Connection Error");
    EXPECT_EQ(uitest::boxes().back().title, "Message");
    standin_network::reset();
}

// A swipe on Wi-Fi with a saved network the radio is not associated with and no scan finds: the
// connect gives -1198, "WiFi Not Connected" under "Error", then the idle screen; no card menu.
TEST_F(Idle, SwipeWithWifiNotConnected) {
    fixture_f();
    standin_network::reset();
    WifiNetworkRecord saved[WIFI_SAVED_MAX] = {};
    WifiNetworkRecord *const was = stWifiNetworks;
    stWifiNetworks = saved;
    for (auto &rec : saved) wr_le32(rec.count, 1);
    snprintf(saved[0].essid, sizeof saved[0].essid, "Shop");
    _TermConfig->connectionType = 6;
    term.ctl("osscript set OsWifiCheck -1012*100");
    idle_screen();
    char track[] = "6037991234567890=2912101123456789";
    FN_App_Idle_MagSwiped(track);
    stWifiNetworks = was;
    standin_network::reset();
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(uitest::boxes().back().line1, "WiFi Not Connected");
    EXPECT_EQ(uitest::boxes().back().title, "Error");
    EXPECT_EQ(started(), (Strings{"OsSysSleepEx(0) = 0", "FN_Show_App_Idle() = 0"}))
        << "no menu, no flow: the idle screen after the box";
    EXPECT_TRUE(calls("OsNetConnect").empty());
}

// The PIN-pad prompts: the PIN block asked with the PAN field and lengths, the clear PIN handed
// to the callback and wiped; a pad failure ends at idle with a cancel to a running register.
std::string g_pin;
int pin_callback(char *text) {
    g_pin = text;
    return 0;
}

TEST_F(Idle, PinPadPrompts) {
    // The clock at its own pace: each exchange waits for the pad's answer on it, and at a hundred
    // times the speed a loaded machine's late answer shuts the link (nothing more is sent).
    term.ctl("time rate 1");
    pinpadpeer::OnTerminal pad(term);
    ASSERT_TRUE(pad.started());
    ExSetCommParam(3, nullptr);
    _TermConfig->externalPinPad = 1;
    pedIsActive = 1;
    size_t seen = 0;  // the pad's requests checked so far
    // The pad's requests since the last look, once there are n of them.
    auto next = [&](size_t n) {
        Strings all = pad.requests(seen + n);
        Strings fresh(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    };
    // Without the cancels, which go unanswered and so may reach the pad after the call returned.
    auto answered = [](Strings v) {
        v.erase(std::remove(v.begin(), v.end(), "8E 00 8E"), v.end());
        return v;
    };
    // The answered requests (cancels left out) until there are as many as want.
    auto answered_until = [&](const Strings &want) {
        Strings got;
        for (int i = 0; i < 10 && got.size() < want.size(); ++i) {
            Strings more = answered(next(1));
            got.insert(got.end(), more.begin(), more.end());
        }
        return got;
    };
    snprintf(Track2, sizeof Track2, "6037991234567890=2912101123456789");
    // The pad's block of PIN 1234 with the PAN field it was sent, under a session PIN key
    // (openssl des-ede-ecb of 04124D6EDCBA9876 under 00112233445566778899AABBCCDDEEFF).
    static const uint8_t kPinKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    memcpy(_T_TPK, kPinKey, sizeof kPinKey);
    pad.pad.items(2, 159, {{0x4A, 0xE6, 0x3D, 0x2A, 0xD4, 0x18, 0xA4, 0xC9}});
    // The PIN-block request (key 22, the PAN field, the lengths, mode 0, 30 s), written out from
    // the PED command table (Python).
    const std::string pin_request =
        "FF 00 2E 02 9F 00 04 00 00 00 16 00 10 30 30 30 30 37 39 39 31 32 33 34 35 36 37 38 39 00 06 31 2C 34 2C 31 "
        "32 00 04 00 00 00 00 00 04 00 00 75 30 0D";
    // The PIN prompt first: cleared, "    Card Holder:" on line 0, the asterisk layout (16, 16, 32,
    // -1, 0) (Python, from the command tables).
    const Strings prompt{"88 00 88", "99 12 00 00 20 20 20 20 43 61 72 64 20 48 6F 6C 64 65 72 3A 9D",
                         "FF 00 1D 02 0D 00 04 00 00 00 10 00 04 00 00 00 10 00 04 00 00 00 20 00 04 FF FF FF FF "
                         "00 01 00 CC"};
    Strings prompted = prompt;
    prompted.push_back(pin_request);
    g_pin.clear();
    EXPECT_EQ(fnGetPin_BuyPinPad("Enter PIN", nullptr, nullptr, 4, 12, 1, "Purchase", pin_callback), 1);
    EXPECT_EQ(g_pin, "1234");
    EXPECT_EQ(answered_until(prompted), prompted);
    EXPECT_STREQ(PANlen, "6037991234567890");
    EXPECT_EQ(calls("FN_Show_App_Idle"), Strings{});
    for (auto &c : calls(""))
        EXPECT_EQ(c.find("1234,"), std::string::npos) << "the clear PIN is never logged: " << c;

    // Time-out on the pad: idle, no callback, no cancel without a register operation.
    clear_calls();
    pad.pad.status(2, 159, 1);
    g_pin.clear();
    EXPECT_EQ(fnGetPin_BuyPinPad("Enter PIN", nullptr, nullptr, 4, 12, 1, "Purchase", pin_callback), 0);
    EXPECT_TRUE(g_pin.empty());
    // Back to the idle screen: the pad's own card events off (the cancels left out).
    Strings after_failure = prompted;
    after_failure.push_back("FF 00 03 02 31 00 CF");
    EXPECT_EQ(answered_until(after_failure), after_failure);
    EXPECT_EQ(calls("FN_Show_App_Idle"), Strings{"FN_Show_App_Idle() = 0"});
    _TermConfig->PcPosMedium = 1;
    _TermConfig->connectionType = 2;
    ssp1126test::RegisterEnd reg;
    EXPECT_TRUE(reg.codes().empty());

    // Cancel on the pad under protocol 4 with a register operation running: the cancel first.
    _TermConfig->PcPosProtocol = 4;
    SSP1126Operation = 255;
    EXPECT_EQ(fnGetPin_BuyPinPad("Enter PIN", nullptr, nullptr, 4, 12, 1, "Purchase", pin_callback), 0);
    SSP1126Operation = 0;
    EXPECT_EQ(reg.codes(), Strings{"98"});
    EXPECT_EQ(answered_until(after_failure), after_failure);

    // Amount confirmation in the central mode: the box, the pad cleared, the cancel.
    _TermConfig->PcPosProtocol = 5;
    uitest::reset_boxes();
    clear_calls();
    EXPECT_EQ(fn_GetPinPadConfirmAmount("125000", 4, 12, 1, pin_callback, ""), 0);
    ASSERT_GE(uitest::boxes().size(), 1u);
    EXPECT_EQ(uitest::boxes()[0].line1, "Waiting For Pin");
    EXPECT_EQ(uitest::boxes()[0].line2, "125,000 IRR");
    EXPECT_EQ(uitest::boxes()[0].title, "Message");
    // The pad's screen cleared, then the PIN entry on the pad (cleared, the amount at position 1
    // of line 1, the PIN block of the PAN text with the lengths "1,4,4"), refused; then the idle
    // screen.
    const Strings confirm{"88 00 88", "88 00 88", "9A 09 01 01 31 32 35 2C 30 30 30 B9",
                          "FF 00 2D 02 9F 00 04 00 00 00 16 00 10 36 30 33 37 39 39 31 32 33 34 35 36 37 38 39 30 00 05 "
                          "31 2C 34 2C 34 00 04 00 00 00 00 00 04 00 00 75 30 3F",
                          "FF 00 03 02 31 00 CF"};
    EXPECT_EQ(answered_until(confirm), confirm) << "the confirmation cleared the pad's screen; then the idle screen";
    EXPECT_EQ(reg.codes(), Strings{"98"});
    EXPECT_EQ(calls("FN_Show_App_Idle"), Strings{"FN_Show_App_Idle() = 0"});

    // The swipe on the pad.
    _TermConfig->PcPosProtocol = 0;
    pad.pad.swipe("6037991234567890=29121011234567890123", 2);
    EXPECT_EQ(fnGetMag_BuyPinPad(nullptr, "Waiting For Swipe Card", nullptr, "Message"), 1);
    EXPECT_STREQ(Track2, "6037991234567890=29121011234567890123");
    const Strings swipe{"88 00 88", "99 0C 00 00 53 77 69 70 65 20 43 61 72 64 D9", "FF 00 02 06 03 F8",
                        "FF 00 08 06 04 00 04 00 00 4E 20 9F"};
    EXPECT_EQ(answered_until(swipe), swipe)
        << "the swipe prompt: the screen cleared, \"Swipe Card\" on line 0; the reader reset, a swipe of 20 s";
    clear_calls();
    pad.pad.swipe("6037991234567890=29121011234567890123", 4);
    EXPECT_EQ(fnGetMag_BuyPinPad(nullptr, "Waiting For Swipe Card", nullptr, "Message"), 0);
    EXPECT_EQ(Track2[0], 0);
    EXPECT_EQ(calls("FN_Show_App_Idle"), Strings{"FN_Show_App_Idle() = 0"});
    OsPortClose(3);
}

}  // namespace
