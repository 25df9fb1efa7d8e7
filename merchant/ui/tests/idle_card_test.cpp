// A card swiped at the idle screen: the handler connects to the switch peer (one connection, no
// message), then opens the card menu, runs the quick access or asks the register, by setting;
// refused terminals and oversized data end early. The host-link tests' fixture and switch peer;
// the flows are stand-ins answering the hub's scripts.
#include <algorithm>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/state.h"
#include "device/vqdes.h"
#include "payment/walk.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "hostfixture.h"
#include "lanlistener.h"
#include "mcore/language.h"
#include "mdevice/vqgprs.h"
#include "mdevice/vqwireless.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqprinter.h"
#include "mhost/callcenter.h"
#include "mhost/agent.h"
#include "mhost/comms.h"
#include "mhost/reversal.h"
#include "mcore/filemng.h"
#include "mcore/appstate.h"
#include "mdevice/vqport.h"
#include "mstandin/ecr.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "mui/menu.h"
#include "mui/menuicons.h"
#include "mui/menutree.h"
#include "purchase/buy.h"
#include "qel/qel.h"
#include "simtest/until.h"
#include "syscore/termroot.h"
#include "uitest/boxes.h"

namespace {

using Strings = std::vector<std::string>;

const char *kTrack2 = "6037991234567890=2912101123456789";
// The purchase's amount form (type 2) as the UI trace names it.
const char *kAmountForm = "frm_getTxt_new 2 Purchase";

class IdleCard : public hostfix::HostLink {
  protected:
    void TearDown() override {
        if (qel_open_) QelClose();
        if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << cwd_;
        HostLink::TearDown();
    }
    void start_terminal() {
        // A connect waits 30 s for the switch (the profile's wait, in seconds): a bound of a
        // failure only, as the clock runs at normal speed while a row dials (dialling).
        set_config(70, 30);
        term.use_here();
        cwd_ = std::filesystem::current_path().string();
        std::string data = term::map_path("/data");
        ASSERT_EQ(chdir(data.c_str()), 0);
        ASSERT_NE(TermConfig_Load(), 0);
        LoadKeys();
        COMMS_Init();
        char fb[] = "FB=/dev/fb", input[] = "INPUT=/dev/keypad";
        char *args[] = {fb, input, nullptr};
        ASSERT_EQ(QelOpen(2, args), 0);
        qel_open_ = true;
        term.ctl("time rate 20");  // the boxes' 5 s pass in 250 ms
        ASSERT_EQ(VqPrnInit(), 0);  // the purchase checks the printer first
    }
    // Cancel on the keypad.
    void cancel() {
        term.ctl("key down 223");
        term.ctl("key up 223");
    }
    // Fixture F on the host link's configuration, then one swipe's data handed to the handler.
    void fixture_f() {
        {
            std::lock_guard<std::mutex> l(clock_mutex());
            clock_stopped() = false;
        }
        term.ctl("time rate 20");  // a row before may have stopped the clock (stop_where_the_flow_ends)
        for (auto &s : EventHandler->slot) s = nullptr;
        uitest::reset_boxes();
        term.ctl("standin clear");
        _TermConfig->language = 1;
        _TerminalLanguage = 1;
        _TermConfig->PcPosProtocol = 0;
        _TermConfig->PcPosMedium = 0;
        _TermConfig->quickAccess = 0;
        wr_le32(_TermConfig->quickAccessParam, 0);
        wr_le16(_TermConfig->shiftManagement, 0);
        _PosAuth = PosAuthorization{};
        for (int b = 227; b <= 240; ++b) _PosAuth.bytes[b] = '1';
        _PosAuth.bytes[270] = _PosAuth.bytes[271] = '1';
        PosState = 2;
        KeyState = 1;
        memset(&NFC_Tag, 0, sizeof NFC_Tag);
        QRFlag = 0;
        _ShiftConfig = ShiftRecord{};
        BrindleParentID = 0;
        centralCallingAmount = 0;
        MessageInit();
        Menu_Init();  // the real menu tree, built from this fixture's permissions
        FN_Show_App_Idle();
        IsInIdle = 0;
        term.ctl("calllog clear");
        uitest::reset_boxes();
    }
    // A row that reads timer 0: the clock stops where its flow ends, as the flow draws its menu
    // (the menu is its last screen; the trace comes before the drawing) or once the central
    // server was dialled and is waited for, in the flow's own thread: the timer then holds what
    // the flow left, however slow the machine is. Until the next fixture_f.
    static std::mutex &clock_mutex() {
        static std::mutex m;
        return m;
    }
    static bool &clock_stopped() {
        static bool stopped = false;
        return stopped;
    }
    static void trace_stopping(const UiTraceRecord *r) {
        uitest::on_trace(r);
        const std::string what = r->what;
        if (what == "Menu_DrawMenu" || (what == "Central_Call_PC" && r->result == 1)) {
            std::lock_guard<std::mutex> l(clock_mutex());
            clock_stopped() = true;
            sim::hub_request({"time", "freeze"});
        }
    }
    void stop_where_the_flow_ends() { UiTraceSetHook(trace_stopping); }
    // The clock at rate 20, unless the flow's end stopped it.
    void run_fast() {
        std::lock_guard<std::mutex> l(clock_mutex());
        if (!clock_stopped()) term.ctl("time rate 20");
    }
    // The connections the switch peer took so far (the lines of its accepts.log).
    size_t accepts() {
        std::ifstream in(term.path("/sim/switch/accepts.log"));
        size_t n = 0;
        for (std::string l; std::getline(in, l);) ++n;
        return n;
    }
    // Runs `call`, a flow that dials the switch first: the terminal's clock runs at normal speed
    // until the switch peer has taken the connection (a line more in its accepts.log), then at
    // rate 20 for the boxes that follow, so the connect has its whole wait however slow the
    // machine is. A connect that failed ends at "Check the network", which waits for Enter or
    // Cancel: Cancel answers it (again while it stays the last screen) and the row fails.
    void dialling(const std::function<void()> &call) {
        using Clock = std::chrono::steady_clock;
        term.ctl("time rate 1");
        const size_t taken = accepts();
        std::atomic<bool> done{false};
        size_t answered = 0;  // the notices answered
        std::thread watch([&] {
            const auto fast_by =
                Clock::now() + std::chrono::seconds(60);  // bounds a lost connection
            bool fast = false;
            size_t trace_at_press = 0;
            auto pressed = Clock::now();
            // Each pass until the flow has returned (CTest's time-out bounds one that never does).
            simtest::until(
                [&] {
                    if (done.load()) return true;
                    if (!fast && (accepts() > taken || Clock::now() > fast_by)) {
                        run_fast();
                        fast = true;
                    }
                    size_t shown = 0, lines = 0;
                    {
                        std::lock_guard<std::mutex> l(uitest::trace_mutex());
                        for (const auto &b : uitest::boxes())
                            shown += b.line2 == "Check the network";
                        lines = uitest::trace().size();
                    }
                    // A notice newly shown, or one whose Cancel was lost (nothing traced since).
                    const bool lost = answered && lines == trace_at_press &&
                                      Clock::now() - pressed > std::chrono::seconds(2);
                    if (shown > answered || lost) {
                        answered = shown;
                        trace_at_press = lines;
                        pressed = Clock::now();
                        cancel();
                    }
                    return false;
                },
                std::chrono::minutes(10));
            if (!fast) run_fast();
        });
        call();
        done = true;
        watch.join();
        EXPECT_EQ(answered, 0u)
            << "the connect to the switch failed: \"Check the network\" was shown (answered "
               "with Cancel)";
    }
    Strings started() {
        static const Strings names = {"Menu_DrawMenu", "fnBuy",         "fnPayBill",
                                      "fnMciBill",     "fnPayment",     "fnPtPBuy",
                                      "fn_Call_ECR",   "VqLAN_Call_PC", "FN_Show_App_Idle"};
        Strings out;
        for (auto &c : term.call_sequence(""))
            for (auto &n : names)
                if (c.rfind(n, 0) == 0) out.push_back(c);
        return out;
    }
    std::string cwd_;
    bool qel_open_ = false;

  public:
    int server = -1;  // a central server listening for the row that dials it
    using HostLink::term;
};

TEST_F(IdleCard, SwipeConnectsThenOpensTheMenuOrStartsTheFlow) {
    start_peer();
    start_terminal();
    struct Row {
        const char *what;
        std::function<void(IdleCard *)> set;
        Strings started;
        int timer;        // timer 0 afterwards, -1: not looked at
        bool connected;   // one connection to the switch
        std::string box;  // the first box's "line1/line2/title", or empty
        bool form = false;  // the purchase's amount form opens (and is answered with Cancel)
        // The screen a bill flow opens (its trace line): a text form is answered with Cancel.
        const char *screen = nullptr;
    } rows[] = {
        {"fixture F: the card menu", nullptr, {"Menu_DrawMenu(0) = 0"}, 200, true, ""},
        {"quick access purchase: its amount form, whose Cancel gives the card menu",
         [](IdleCard *) { _TermConfig->quickAccess = 1; }, {"Menu_DrawMenu(0) = 0"}, -1, true, "", true},
        {"quick access purchase without permission", [](IdleCard *) {
             _TermConfig->quickAccess = 1;
             _PosAuth.bytes[227] = '0';
         },
         {"Menu_DrawMenu(0) = 0"}, 200, true, ""},
        {"quick access bill, MCI kind: the bill-kind choice", [](IdleCard *) { _TermConfig->quickAccess = 3; }, {}, -1,
         true, "Bill Type/Periodic Bill/Message", false, "Frm_GetType 5 Message"},
        {"quick access payment service, service 2 chosen",
         [](IdleCard *) {
             // One group of three services: code 2 names the third.
             _TermConfig->quickAccess = 8;
             wr_le32(_TermConfig->quickAccessParam, 2);
             memset(&_PaySrvcGroups[0], 0, sizeof _PaySrvcGroups[0]);
             wr_les32(_PaySrvcGroups[0].groupId, 40);
             PaySrvcGroupCount = 1;
             for (int i = 0; i < 3; ++i) {
                 memset(&_PaymentService[i], 0, sizeof _PaymentService[i]);
                 wr_les32(_PaymentService[i].serviceId, 100 + i);
                 wr_les32(_PaymentService[i].groupId, 40);
                 _PaymentService[i].serviceType = 1;
             }
             PaymentServiceCount = 3;
         },
         {}, -1, true, "//Message"},  // the walk of service 2 opens (its empty confirmation)
        {"quick access payment service without groups: the main menu",
         [](IdleCard *) {
             _TermConfig->quickAccess = 8;
             PaySrvcGroupCount = 0;
             PaymentServiceCount = 0;
         },
         {"Menu_DrawMenu(0) = 0"}, -1, true, ""},
        {"not authorised", [](IdleCard *) { PosState = 1; }, {"FN_Show_App_Idle() = 0"}, -1, false,
         "Unauthorized Op//Error"},
        {"no keys", [](IdleCard *) { KeyState = 0; }, {"FN_Show_App_Idle() = 0"}, -1, false, "Unauthorized Op//Error"},
        // The register's own answers (amount, payment service) are shown with a register on the
        // line in merchant/ecr's protocol-2 tests; here no register answers the card information.
        {"protocol 2 on serial, no register answers: the card menu",
         [](IdleCard *) {
             _TermConfig->PcPosProtocol = 2;
             _TermConfig->PcPosMedium = 3;
         },
         {"fn_Call_ECR() = 255", "Menu_DrawMenu(0) = 0"}, 200, true, "Fetching Amount/From Cash Register/Message"},
        {"protocol 2 on USB, no register answers: the card menu",
         [](IdleCard *) {
             _TermConfig->PcPosProtocol = 2;
             _TermConfig->PcPosMedium = 4;
         },
         {"fn_Call_ECR() = 255", "Menu_DrawMenu(0) = 0"}, 200, true, "Fetching Amount/From Cash Register/Message"},
        {"protocol 2 on serial, shift closed",
         [](IdleCard *) {
             _TermConfig->PcPosProtocol = 2;
             _TermConfig->PcPosMedium = 3;
             wr_le16(_TermConfig->shiftManagement, 1);
         },
         {"Menu_DrawMenu(0) = 0"}, 200, true, "Please open shift/via menu/Shift is Enable"},
        {"quick access bill kind 1 beside a host-defined bill service: the menu",
         [](IdleCard *) {
             _TermConfig->quickAccess = 3;
             wr_le32(_TermConfig->quickAccessParam, 1);
             BrindleParentID = 5;
         },
         {"Menu_DrawMenu(0) = 0"}, -1, true, ""},
        {"quick access MCI bill beside a host-defined bill service: the bill payment",
         [](IdleCard *) {
             _TermConfig->quickAccess = 3;
             BrindleParentID = 5;
         },
         {"FN_Show_App_Idle() = 0"}, -1, true, "", false, "frm_getTxt_new 0 Bill Payment"},
        {"central mode, the server is asked for the amount",
         [](IdleCard *t) {
             _TermConfig->PcPosProtocol = 5;
             _TermConfig->PcPosMedium = 1;
             t->server = devtest::register_listener(t->term);  // takes the handshake unread
         },
         {}, 200, true, "Connect to ECR//Message"},
        {"protocol 2 on the LAN, no LAN connection (no register address)",
         [](IdleCard *) {
             _TermConfig->PcPosProtocol = 2;
             _TermConfig->PcPosMedium = 1;
         },
         {"VqLAN_Call_PC() = 188", "Menu_DrawMenu(0) = 0"}, 200, true, "Connect to ECR//Message"},
        {"central mode, no LAN connection (no server address)",
         [](IdleCard *) {
             _TermConfig->PcPosProtocol = 5;
             _TermConfig->PcPosMedium = 1;
         },
         {"Menu_DrawMenu(0) = 0"}, 200, true, "Connect to ECR//Message"},
        {"retail chain, no answer",
         [](IdleCard *) { _TermConfig->PcPosProtocol = 3; },
         {"fn_Call_ECR_Gralvenor() = 255", "Menu_DrawMenu(0) = 0"}, 200, true, "Fetching Amount/From Cash Register/Message"},
        {"a kind-1 phone token: the token menu",
         [](IdleCard *) { NFC_Tag.kind = 1; }, {"Menu_DrawMenu(5) = 0"}, 200, true, ""},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        fixture_f();
        if (r.set) r.set(this);
        const size_t before = ledger().size();
        char data[64];
        snprintf(data, sizeof data, "%s", NFC_Tag.kind == 1 ? "123456|6037991234567890|1234" : kTrack2);
        if (r.timer >= 0) stop_where_the_flow_ends();
        // A refused terminal dials nothing: its box waits on the clock at rate 20.
        auto swipe = [&] {
            if (r.form) {
                EXPECT_EQ(uitest::answer_form([this] { cancel(); }, [&] { FN_App_Idle_MagSwiped(data); }),
                          kAmountForm);
                EXPECT_EQ(BuyTypeID, -1) << "the quick-access purchase is a plain one";
            } else if (r.screen && strncmp(r.screen, "frm_getTxt_new ", 15) == 0) {
                EXPECT_EQ(uitest::answer_form([this] { cancel(); }, [&] { FN_App_Idle_MagSwiped(data); }), r.screen);
            } else {
                const size_t from = uitest::trace().size();
                FN_App_Idle_MagSwiped(data);
                if (r.screen) {
                    std::lock_guard<std::mutex> l(uitest::trace_mutex());
                    EXPECT_NE(std::find(uitest::trace().begin() + from, uitest::trace().end(), r.screen),
                              uitest::trace().end())
                        << r.screen;
                }
            }
        };
        if (r.connected)
            dialling(swipe);
        else
            swipe();
        EXPECT_EQ(started(), r.started);
        if (strstr(r.what, "protocol 2 on the LAN")) {
            const auto &b = uitest::boxes().back();
            EXPECT_EQ(b.line1 + "/" + b.line2 + "/" + b.title, "Protocol 2/LAN Connection Error/Error");
        }
        if (strstr(r.what, "central mode, no LAN")) {
            const auto &b = uitest::boxes().back();
            EXPECT_EQ(b.line1 + "/" + b.line2 + "/" + b.title, "CentralPCPOS Protocol/LAN Connection Error/Error");
        }
        if (server >= 0) {
            close(server);
            server = -1;
            iClientSocket = -1;  // the dialled connection is the transport's
        }
        if (strstr(r.what, "service 2 chosen")) {
            EXPECT_EQ(_PaymentServiceID, 2);
        }
        if (r.timer >= 0) {  // set, then counting down on the running clock until the flow's end
            EXPECT_LE(VqTimerCheck(0), r.timer);
            EXPECT_GE(VqTimerCheck(0), r.timer - 20);
        }
        // A refused terminal never reaches the host link (its box type 1 ends at idle).
        EXPECT_EQ(term.call_sequence("OsNetSetRoute").empty(), !r.connected);
        EXPECT_EQ(ledger().size(), before) << "no message goes to the switch";
        if (r.box.empty()) {
            EXPECT_TRUE(uitest::boxes().empty());
        } else {
            ASSERT_FALSE(uitest::boxes().empty());
            const auto &b = uitest::boxes()[0];
            EXPECT_EQ(b.line1 + "/" + b.line2 + "/" + b.title, r.box);
        }
        if (_TermConfig->PcPosProtocol == 5) {
            EXPECT_EQ(centralCallingAmount.load(), r.started.empty() ? 1 : 0);
        }
        if (_TermConfig->PcPosProtocol == 3) {
            EXPECT_EQ(GralvenorBuyType.load(), -1);
        }
        if (_TermConfig->PcPosMedium == 1) {
            EXPECT_EQ(is_block_RS232.load(), strstr(r.what, "no LAN connection") ? 1 : 0)
                << "the link's idle state after a LAN failure";
        }
        if (NFC_Tag.kind == 1) {
            EXPECT_STREQ(NFC_Tag.pan, "6037991234567890");
            EXPECT_EQ(NFC_Tag.state, 2);
        }
        COMMS_Disconnect();
    }
}

// A QR code the list marks as the retail chain's (kind 0) under protocol 3: the card handler runs
// with the zero-filled tracks, the retail chain gets the code; with no answer the idle screen comes
// back and the buy type stays the QR purchase's.
TEST_F(IdleCard, RetailChainQrCodeFromTheScanner) {
    start_peer();
    start_terminal();
    fixture_f();
    std::vector<uint8_t> list(92, 0);
    wr_le32(list.data() + 88, 1);  // one record, kind 0
    g_sGlVars.wallets = reinterpret_cast<WalletRecord *>(list.data());
    g_sGlVars.walletCount = 1;
    _TermConfig->PcPosProtocol = 3;
    wr_le16(_TermConfig->shiftManagement, 1);  // skipped for a QR purchase under protocol 3
    IsInIdle = 1;
    char code[] = "RC-QR-0042";
    FN_App_Idle_BarcodeReader(code);
    g_sGlVars.wallets = nullptr;
    g_sGlVars.walletCount = 0;
    EXPECT_STREQ(barcodeBuff_Gralvenor, "RC-QR-0042");
    EXPECT_EQ(std::string(Track2), std::string(16, '0') + "=" + std::string(20, '0'));
    EXPECT_EQ(GralvenorBuyType.load(), 2);
    EXPECT_EQ(QRFlag.load(), 0);
    EXPECT_EQ(started(), (Strings{"fn_Call_ECR_Gralvenor() = 255",
                                  "FN_Show_App_Idle() = 0"}));
    COMMS_Disconnect();
}

// Key '2' at idle with a pending reversal and a usable link: the reversal goes to the switch.
TEST_F(IdleCard, KeyTwoSendsThePendingReversal) {
    start_peer();
    put_slots("F34V2.DAT", {reversal("000100", "0311090000")}, 0);
    start_terminal();
    fileMng_ReadTrnSerial(_TransSerial);
    fileMng_ReadConfigTrnSerial(_ConfigSerialNo);
    fileMng_ReadPosAuth(&_PosAuth);
    fixture_f();
    ASSERT_NE(REV_HasReversal(), 0);
    int32_t two = '2';
    dialling([&] { RaiseEvent(EVT_KEY, &two); });
    EXPECT_EQ(ledger_of("0420").size(), 1u) << "the reversal went to the switch";
    EXPECT_EQ(REV_HasReversal(), 0) << "and was cleared by its answer";
    COMMS_Disconnect();
}

// A card read on the external PIN pad (the Home key's event-8 handler): Track2 and the menu-change
// flags cleared, one connection to the switch, slot 10 emptied, then what the quick-access kind
// and its permission name, else the purchase menu.
TEST_F(IdleCard, PinPadPurchaseFollowsTheQuickAccessKind) {
    start_peer();
    start_terminal();
    struct Row {
        const char *what;
        uint8_t kind;
        std::function<void()> set;
        Strings started;
        uint8_t back;  // byBackToPrevByCancel afterwards
        bool form = false;  // the purchase's amount form opens (and is answered with Cancel)
        // The screen a bill flow opens (its trace line): a text form is answered with Cancel.
        const char *screen = nullptr;
    } rows[] = {
        {"no quick access: the purchase menu", 0, nullptr, {"Menu_DrawMenu(0) = 0"}, 0},
        {"purchase: its amount form, whose Cancel gives the card menu", 1, nullptr, {"Menu_DrawMenu(0) = 0"}, 0, true},
        {"purchase without permission", 1, [] { _PosAuth.bytes[227] = '0'; }, {"Menu_DrawMenu(0) = 0"}, 0},
        {"charge", 2, nullptr, {"Menu_DrawMenu(3) = 0"}, 1},
        {"charge with top-up only", 2,
         [] {
             _PosAuth.bytes[229] = _PosAuth.bytes[238] = '0';
         },
         {"Menu_DrawMenu(3) = 0"}, 1},
        {"charge without any charge permission", 2,
         [] { _PosAuth.bytes[229] = _PosAuth.bytes[238] = _PosAuth.bytes[237] = '0'; }, {"Menu_DrawMenu(0) = 0"}, 0},
        {"bill payment", 3, nullptr, {"Menu_DrawMenu(4) = 0"}, 1},
        {"bill payment under switch profile 2: the bill ID form", 3, [] { _TermConfig->switchProfile = 2; },
         {"FN_Show_App_Idle() = 0"}, 0, false, "frm_getTxt_new 0 Bill Payment"},
        {"bill payment without permission, even under profile 2", 3,
         [] {
             _PosAuth.bytes[230] = '0';
             _TermConfig->switchProfile = 2;
         },
         {"Menu_DrawMenu(0) = 0"}, 0},
        {"purchase by id: not a pad kind", 9, nullptr, {"Menu_DrawMenu(0) = 0"}, 0},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        fixture_f();
        _TermConfig->quickAccess = r.kind;
        _TermConfig->switchProfile = 1;
        if (r.set) r.set();
        byBackToPrevByCancel = 0;
        StartChangeMenu = StartChangeMenu1 = 1;
        snprintf(Track2, sizeof Track2, "%s", kTrack2);
        RegisterEvent(EVT_PINPAD_POLL, [](void *) { return 0; }, 0);
        const size_t before = ledger().size();
        dialling([&] {
            if (r.form) {
                EXPECT_EQ(uitest::answer_form([this] { cancel(); }, [] { EXPECT_EQ(fnMenu_BuyPinPad(nullptr), 0); }),
                          kAmountForm);
            } else if (r.screen) {
                EXPECT_EQ(uitest::answer_form([this] { cancel(); }, [] { fnMenu_BuyPinPad(nullptr); }), r.screen);
            } else {
                EXPECT_EQ(fnMenu_BuyPinPad(nullptr), 0);
            }
        });
        EXPECT_EQ(started(), r.started);
        EXPECT_EQ(byBackToPrevByCancel, r.back);
        EXPECT_EQ(std::string(Track2, sizeof Track2), std::string(sizeof Track2, '\0'));
        EXPECT_EQ(StartChangeMenu, 0);
        EXPECT_EQ(StartChangeMenu1, 0);
        EXPECT_EQ(EventHandler->slot[EVT_PINPAD_POLL].load(), nullptr);
        EXPECT_FALSE(term.call_sequence("OsNetSetRoute").empty()) << "connected";
        EXPECT_EQ(ledger().size(), before) << "no message goes to the switch";
        COMMS_Disconnect();
    }
    byBackToPrevByCancel = 0;
}

// Enter at the idle screen on the cellular link: the connection test connects to the switch (no
// message goes) and shows "Success Connection" under "Connection Test", type 4; with the switch
// gone, "Connection Error". Gestures stay registered either way.
TEST_F(IdleCard, EnterTestsTheCellularConnection) {
    start_peer();
    start_terminal();
    struct Row {
        const char *what;
        bool switch_up;
        const char *line;
    } rows[] = {{"the switch answers the connect", true, "Success Connection"},
                {"nothing listens", false, "Connection Error"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        if (!r.switch_up && peer > 0) {
            kill(peer, SIGKILL);
            term.wait(peer, 5000);
            peer = -1;
        }
        fixture_f();
        // The cellular profile: an access-point name and the switch's address as its host; the
        // module's session is up and the SIM is a home one.
        auto *raw = reinterpret_cast<unsigned char *>(_TermConfig);
        auto put = [&](size_t off, const char *t) {
            memset(raw + off, 0, 16);
            memcpy(raw + off, t, strlen(t));
        };
        raw[584] = 5;
        put(148, "apn");
        put(242, "192.168.001.010");
        put(274, "8000");
        term.ctl("osscript set OsWlCheck 0*100000");
        g_strSimIMSI[0] = '\0';
        StateSimCart = 0;
        COMMS_Init();
        FN_Show_App_Idle();
        uitest::reset_boxes();
        term.ctl("calllog clear");
        const size_t before = r.switch_up ? ledger().size() : 0;
        int32_t enter = 13;
        if (r.switch_up)
            dialling([&] { RaiseEvent(EVT_KEY, &enter); });
        else
            RaiseEvent(EVT_KEY, &enter);  // the module's 10 s connect wait passes at rate 20
        ASSERT_FALSE(uitest::boxes().empty());
        const auto &b = uitest::boxes().back();
        EXPECT_EQ(b.line1, r.line);
        EXPECT_EQ(b.title, "Connection Test");
        EXPECT_EQ(b.type, 4);
        if (r.switch_up) {
            EXPECT_EQ(ledger().size(), before) << "no message goes to the switch";
        }
        EXPECT_NE(EventHandler->slot[EVT_GESTURE].load(), nullptr) << "gestures keep working";
        EXPECT_EQ(_Socket_Id, -1) << "the link is closed";
    }
}

// Data longer than the handler's 350-byte working copy ends at the idle screen without a
// connection.
TEST_F(IdleCard, OversizedDataEndsAtTheIdleScreen) {
    start_peer();
    start_terminal();
    fixture_f();
    std::string token(500, '7');
    FN_App_Idle_MagSwiped(token.data());
    EXPECT_EQ(started(), Strings{"FN_Show_App_Idle() = 0"});
    EXPECT_TRUE(term.call_sequence("OsNetConnect").empty());
}

}  // namespace
