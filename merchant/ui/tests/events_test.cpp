// The event table, the poll's order and its card checks, the idle housekeeping, and the message
// boxes and pages on the simulated clock.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "devfixture.h"
#include "korva.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqport.h"
#include "mstandin/ecr.h"
#include "mcore/appstate.h"
#include "mstandin/network.h"
#include "mstandin/tms.h"
#include "mui/idle.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/msgbox.h"
#include "mui/threads.h"
#include "uitest/boxes.h"
#include "../src/uitexts.h"

namespace {

using Strings = std::vector<std::string>;

int g_calls = 0;
int g_last_key = 0;
int recording(void *data) {
    ++g_calls;
    g_last_key = data ? *static_cast<int32_t *>(data) : -1;
    return 42;
}

class Events : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        for (auto &s : EventHandler->slot) s = nullptr;
        g_calls = 0;
        _TermConfig->language = 1;
        PosState = 2;
        KeyState = 1;
        IsInIdle = 0;
        _PosAuth = PosAuthorization{};
        sTmsData = TmsUpdateState{};
        IdleTickCount = 0;
        _TerminalLowBattery = 0;  // a low-battery test leaves it set
    }
    // A key pressed on the keypad by its application code.
    void press_app(int code) { press(vqKeypad_mapToPosKey(static_cast<uint8_t>(code))); }
    // Waits (up to 5 s) until the trace holds n lines that begin with what.
    static void await_trace(const std::string &what, size_t n) {
        for (int i = 0; i < 2500; ++i) {
            size_t c = 0;
            {
                std::lock_guard<std::mutex> l(uitest::trace_mutex());
                for (auto &t : uitest::trace())
                    if (t.rfind(what, 0) == 0) ++c;
            }
            if (c >= n) return;
            usleep(2000);
        }
    }
    // The call-log lines of the named calls, in the order they were made (the stand-ins of
    // several owners write it).
    Strings logged(const Strings &names) {
        Strings out;
        for (auto &c : calls(""))
            for (auto &n : names)
                if (c.rfind(n + "(", 0) == 0) out.push_back(c);
        return out;
    }
    // The same key without waiting for the library to queue it (for a thread beside a reader).
    void tap_app(int code) {
        int lib = vqKeypad_mapToPosKey(static_cast<uint8_t>(code));
        term.ctl("key down " + std::to_string(lib));
        term.ctl("key up " + std::to_string(lib));
    }
};

TEST_F(Events, RaiseCallsTheSlotOrAnswersTheEventNumber) {
    uitest::reset_boxes();
    EXPECT_EQ(RaiseEvent(3, nullptr), 3);
    EXPECT_EQ(RegisterEvent(3, recording, 0), 3);
    EXPECT_EQ(IsRegisteredEvent(3), 1);
    int32_t k = '7';
    EXPECT_EQ(RaiseEvent(3, &k), 42);
    EXPECT_EQ(g_last_key, '7');
    UnRegisterEvent(3);
    EXPECT_EQ(IsRegisteredEvent(3), 0);
    // The trace names events and results, never the key.
    for (const auto &line : uitest::trace()) EXPECT_EQ(line.find("55"), std::string::npos) << line;
    EXPECT_EQ(uitest::trace()[2], "RaiseEvent 3 handler = 42");
}

TEST_F(Events, BoxesThatStayOrHandEnterToTheirCallback) {
    uitest::reset_boxes();
    showIdleState = 0;
    EXPECT_EQ(MSG_Generator("a", "b", nullptr, "Message", nullptr, 2), 27);
    EXPECT_EQ(showIdleState.load(), 1);

    EXPECT_EQ(MSG_Generator("q", nullptr, nullptr, "Question", recording, 0), 27);
    int32_t enter = 13;
    RaiseEvent(EVT_KEY, &enter);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_last_key, 13);

    // The marker 1 is never called.
    MSG_Generator("q", nullptr, nullptr, "Question", MSG_CALLBACK_MARKER, 0);
    EXPECT_EQ(RaiseEvent(EVT_KEY, &enter), 0);

    // Cancel during an SSP1126 register operation reports "98" to the register first (with no
    // register connection the report fails at once), then the idle screen comes back.
    MSG_Generator("q", nullptr, nullptr, "Question", recording, 0);
    _TermConfig->PcPosProtocol = 4;
    _TermConfig->PcPosMedium = 1;
    SSP1126Operation = 255;
    iClientSocket = -1;
    iSSPSocket = -1;
    FirstAlpha = 1;
    clear_calls();
    int32_t cancel = 27;
    RaiseEvent(EVT_KEY, &cancel);
    SSP1126Operation = 0;
    EXPECT_EQ(FirstAlpha.load(), 0) << "the report ran";
    EXPECT_EQ(calls("FN_Show_App_Idle"), Strings{"FN_Show_App_Idle() = 0"});
    ASSERT_EQ(uitest::boxes().size(), 4u);
    EXPECT_EQ(uitest::boxes()[0].title, "Message");
    EXPECT_EQ(uitest::boxes()[0].type, 2);
}

TEST_F(Events, WaitingBoxGivesEnterOrTimesOut) {
    open_keys();
    term.ctl("time rate 50");
    press_app(13);
    EXPECT_EQ(MSG_Generator("e", nullptr, nullptr, "Error", nullptr, 1), 0);
    EXPECT_EQ(uitest::idle_shown(), 1);
    // Up, Down and a digit are ignored; the 5 s run out.
    press_app(5);
    press_app(6);
    press_app('7');
    EXPECT_EQ(MSG_Generator("e", nullptr, nullptr, "Error", nullptr, 1), -6);
}

TEST_F(Events, DisplayMessageModesAndLayout) {
    open_keys();
    MessagePage page{};
    strcpy(page.title, "Title");
    strcpy(page.lines[0], "one");
    struct {
        int mode, key, result;
    } rows[] = {{7, 6, 7}, {7, 5, 8}, {7, 8, 9}, {9, '1', 10}, {0, 13, 0}, {0, 27, -6}};
    uitest::reset_boxes();
    size_t shown = 0;
    for (auto r : rows) {
        SCOPED_TRACE(r.mode * 100 + r.key);
        // The key buffer is emptied once the page is drawn: the key comes after it is up.
        ++shown;
        std::thread t([&] {
            await_trace("MSG_DisplayMessage", shown);
            tap_app(r.key);
        });
        EXPECT_EQ(MSG_DisplayMessage(&page, r.mode, 5), r.result);
        t.join();
        EXPECT_EQ(VqTimerCheck(0), 200) << "timer 0 at 200 after the wait (clock frozen)";
    }
    EXPECT_EQ(MSG_DisplayMessage(&page, 3, 5), -1);
    // Mode 0 with 5 s: Down at 4 s restarts the wait, which then ends at 9 s.
    ++shown;
    std::thread t([&] {
        await_trace("MSG_DisplayMessage", shown);
        term.ctl("time step 4s");
        tap_app(6);
        usleep(150000);  // the page reads the key and restarts its wait
        term.ctl("time step 4900ms");
        usleep(30000);
        EXPECT_EQ(VqTimerCheck(0), 1) << "still waiting at 8.9 s";
        term.ctl("time step 200ms");
    });
    EXPECT_EQ(MSG_DisplayMessage(&page, 0, 5), -2);
    t.join();
}

TEST_F(Events, KeyBeforeSwipeAndTrack2Checks) {
    open_keys();
    ASSERT_EQ(VqMagOpen(), 0);
    RegisterEvent(EVT_KEY, recording, 0);
    RegisterEvent(EVT_CARD, recording, 0);
    press_app('5');
    term.ctl("msr swipe t2=6037991234567890123=2512101234567890");
    EventCheck();
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_last_key, '5');
    EventCheck();
    EXPECT_EQ(g_calls, 2) << "the swipe on the next pass";
    EXPECT_STREQ(Track2, "6037991234567890123=2512101234567890");

    struct {
        const char *t2;
        bool raised;
    } swipes[] = {
        {"6037991234567890123=25121012345678901", true},  // 37, '=' at 19
        {"603799123456789=2512101234567890123", false},   // '=' at 15
        {"6037991234567890=251210123456789", true},       // 32
        {"6037991234567890=25121012345678", false},       // 31
    };
    for (auto s : swipes) {
        SCOPED_TRACE(s.t2);
        RegisterEvent(EVT_CARD, recording, 0);
        g_calls = 0;
        term.ctl(std::string("msr swipe t2=") + s.t2);
        EventCheck();
        EXPECT_EQ(g_calls, s.raised ? 1 : 0);
    }
    // Without a configuration the swipe only brings the idle screen back.
    PosState = 0;
    RegisterEvent(EVT_CARD, recording, 0);
    g_calls = 0;
    clear_calls();
    term.ctl("msr swipe t2=6037991234567890123=25121012345678901");
    EventCheck();
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(calls("FN_Show_App_Idle"), Strings{"FN_Show_App_Idle() = 0"});
    VqMagClose();
}

TEST_F(Events, IdleHousekeepingSendsTheInformationReportOnce) {
    KeyState = 0;
    IsInIdle = 1;
    _PosAuth.bytes[273] = 3;
    sTmsData.confirmPending = 1;
    term.ctl("time rate 100");
    uitest::reset_boxes();
    for (int i = 0; i < 3; ++i) {
        VqTimerSet(0, 0);
        EventCheck();
    }
    // The report ran once: no switch here, so its connect failed with one error box (type 1).
    int sent = 0;
    for (auto &b : uitest::boxes())
        if (b.type == 1) ++sent;
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(sTmsData.byte52, 1);
    EXPECT_EQ(sTmsData.confirmPending, 1);
}

}  // namespace

namespace {
// The UI's own Persian texts are the Windows-1256 bytes of their Unicode texts.
TEST_F(Events, PersianTextsAreWindows1256) {
    auto cp1256 = [](const std::string &utf8) {
        char out[128];
        int n = OsCodeConvert("UTF-8", "cp1256", utf8.data(), static_cast<int>(utf8.size()), out, sizeof out);
        return std::string(out, static_cast<size_t>(n > 0 ? n : 0));
    };
    struct {
        const char *bytes, *utf8;
    } texts[] = {
        {FA_LOW_BATTERY, "شارژ رو به اتمام است"},
        {FA_PLEASE_CHARGE, "ترمينال را شارژ نماييد"},
        {FA_MESSAGE, "پيغام"},
        {FA_WAITING_AMOUNT, " در انتظار دريافت مبلغ"},
        {FA_MESSAGE_COLON, "پيام:"},
        {FA_PAGE, "صفحه"},
        {FA_OF, " از "},
        {FA_CARD_PIN_LINE, "رمز کارت:    ----"},
        {FA_PIN2_LINE, "رمز دوم: ------------"},
        {FA_TRY_AGAIN, "لطفا مجددا سعي کنيد"},
        {FA_RECEIVING_DATA, "در حال دريافت اطلاعات"},
        {FA_ERROR, "خطا"},
        {FA_CHECK_SMART, "لطفا دستگاه هوشمند"},
        {FA_CHECK_CONTROL, "را کنترل نماييد"},
    };
    for (auto t : texts) EXPECT_EQ(std::string(t.bytes), cp1256(t.utf8)) << t.utf8;
}
}  // namespace

namespace {
TEST_F(Events, LowBatteryAtIdleDropsTheKeyOutsideRaisesIt) {
    open_keys();
    facility.battery = 1;
    term.ctl("battery 0");
    term.ctl("time rate 100");
    RegisterEvent(EVT_KEY, recording, 0);
    IsInIdle = 1;
    uitest::reset_boxes();
    press_app('1');
    EventCheck();
    EXPECT_EQ(g_calls, 0);
    ASSERT_EQ(uitest::boxes().size(), 1u);
    EXPECT_EQ(uitest::boxes()[0].line1, "Low Battery!");
    EXPECT_EQ(uitest::boxes()[0].line2, "Please Charge Terminal");
    EXPECT_EQ(uitest::boxes()[0].title, "Message");

    RegisterEvent(EVT_KEY, recording, 0);  // the box's idle screen took the slot
    IsInIdle = 0;
    press_app('1');
    EventCheck();
    EXPECT_EQ(g_calls, 1);
}

// What each box type does once drawn, for the three-line box and the six-line box: the idle screen
// made due, handed back at once, the keys handed to the callback, or a wait and its answer. Type 7
// is the three-line box's own (a key wait that stays); the six-line box treats it as a question.
TEST_F(Events, BoxTypesAfterTheDrawing) {
    open_keys();
    term.ctl("time rate 100");
    struct Case {
        bool six;
        int type;
        bool callback;
        int result;
        bool idle, due, handler;
    } cases[] = {
        {false, 2, false, 27, false, true, false}, {false, 3, false, 27, true, false, false},
        {false, 3, true, 27, false, false, true},  {false, 4, false, 27, true, false, false},
        {false, 4, true, 27, true, false, false},  {false, 5, true, 27, false, true, false},
        {false, 6, true, 27, false, false, true},  {false, 6, false, -6, true, false, false},
        {false, 7, false, 27, false, false, false}, {false, 7, true, 27, false, false, false},
        {true, 2, false, 0, false, true, false},   {true, 3, false, 0, true, false, false},
        {true, 3, true, 0, false, false, true},    {true, 4, false, 0, true, false, false},
        {true, 4, true, 0, true, false, false},    {true, 5, true, 0, false, true, false},
        {true, 6, true, 0, false, false, true},    {true, 6, false, -6, true, false, false},
        {true, 7, false, -6, true, false, false},  {true, 7, true, 0, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.six ? "six-line" : "three-line") << " type " << c.type
                                        << (c.callback ? " with callback" : ""));
        showIdleState = 0;
        clear_calls();
        EventHandler->slot[EVT_KEY] = nullptr;
        MsgCallback cb = c.callback ? recording : nullptr;
        int r = c.six ? MSG_Generator4Line("a", "b", nullptr, nullptr, nullptr, nullptr, nullptr, "T", cb, c.type)
                      : MSG_Generator("a", "b", nullptr, "T", cb, c.type);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(calls("FN_Show_App_Idle") == Strings{"FN_Show_App_Idle() = 0"}, c.idle);
        EXPECT_EQ(showIdleState.load() == 1, c.due);
        EXPECT_EQ(EventHandler->slot[EVT_KEY].load() == &MSG_KeyPressHanlder, c.handler);
    }
}

TEST_F(Events, FourLineBoxGivesTheFirstKeyOrTimesOut) {
    open_keys();
    // The key travels through the input device on its own time: the box waits for it on a clock
    // at normal speed, and only the time-out runs fast.
    term.ctl("time rate 1");
    press_app('1');
    EXPECT_EQ(MSG_Generator4Line("a", "b", nullptr, nullptr, nullptr, nullptr, nullptr, "T", nullptr, 0), 49);
    term.ctl("time rate 100");
    EXPECT_EQ(MSG_Generator4Line("a", "b", nullptr, nullptr, nullptr, nullptr, nullptr, "T", nullptr, 0), -6);
}
}  // namespace

namespace {
TEST_F(Events, MultiLinePagesByKeys) {
    open_keys();
    MessagePage page{};
    for (int i = 0; i < 12; ++i) snprintf(page.lines[i], sizeof page.lines[i], "line %d", i + 1);
    uitest::reset_boxes();
    VqTimerSet(0, 600);
    std::thread t([&] {
        await_trace("MSG_Generator_MultiLine", 1);
        for (int k : {6, 6, 6, int('2'), int('4'), 13}) tap_app(k);
    });
    EXPECT_EQ(MSG_Generator_MultiLine(&page, 0, 60, 12, 0), 0);
    t.join();
    Strings drawn;
    for (auto &l : uitest::trace())
        if (l.rfind("MSG_Generator_MultiLine", 0) == 0) drawn.push_back(l);
    EXPECT_EQ(drawn, (Strings{"MSG_Generator_MultiLine 1 page 1  of  3", "MSG_Generator_MultiLine 2 page 2  of  3",
                              "MSG_Generator_MultiLine 3 page 3  of  3", "MSG_Generator_MultiLine 2 page 2  of  3"}));
}
}  // namespace

namespace {
// The preview page and the transaction-detail chooser.
TEST_F(Events, PreviewPageAndTransactionDetailChooser) {
    open_keys();
    MessagePage page{};
    strcpy(page.title, "T");
    for (int i = 0; i < 7; ++i) snprintf(page.lines[i], sizeof page.lines[i], "L%d", i + 1);
    uitest::reset_boxes();
    EXPECT_EQ(MSG_DisplayMessage_OnlyPreview(&page, 2, 5), -2);
    EXPECT_EQ(VqTimerCheck(0), 200);
    EXPECT_EQ(MSG_DisplayMessage_OnlyPreview(&page, 3, 5), -1);
    facility.modelCode = 3;
    EXPECT_EQ(MSG_DisplayMessage_OnlyPreview(&page, 2, 5), -1) << "the V330 shows no preview";
    facility.modelCode = 0;
    {
        std::thread t([&] {
            await_trace("MSG_DisplayMessage_OnlyPreview", 2);
            tap_app(13);
        });
        EXPECT_EQ(MSG_DisplayMessage_OnlyPreview(&page, 0, 0), 0);
        t.join();
    }

    // Seven lines, five rows a page. Each row: first highlighted line, keys, result, selection.
    struct {
        int from;
        std::vector<int> keys;
        int result, selection;
    } rows[] = {
        {6, {'3', '2'}, 0, 6},  // page 2 has two rows: 3 names nothing, 2 is line 7
        {0, {5, 13}, 0, 6},     // Up from the first goes to the last
        {6, {6, 13}, 0, 0},     // Down from the last to the first
        {2, {'5'}, 0, 4},
        {2, {27}, -6, -1},
    };
    VqTimerSet(0, 600);
    for (auto &r : rows) {
        SCOPED_TRACE(r.from);
        uitest::reset_boxes();
        int sel = r.from;
        std::thread t([&] {
            await_trace("MSG_DisplayMessage_TransactionDetail_New", 1);
            usleep(20000);
            for (int k : r.keys) tap_app(k);
        });
        EXPECT_EQ(MSG_DisplayMessage_TransactionDetail_New(&page, 0, 30, &sel, 7), r.result);
        t.join();
        EXPECT_EQ(sel, r.selection);
        VqTimerSet(0, 600);
    }
    // On the touch models the lines go to the report list, unnumbered.
    facility.modelCode = 4;
    uitest::reset_boxes();
    int sel = 3;
    std::thread t([&] {
        await_trace("frm_menu_ReportList", 1);
        usleep(20000);
        tap_app(6);
        tap_app(13);
    });
    EXPECT_EQ(MSG_DisplayMessage_TransactionDetail_New(&page, 0, 30, &sel, 7), 0);
    t.join();
    EXPECT_EQ(sel, 1);
    Strings rows_drawn;
    for (auto &l : uitest::trace())
        if (l.rfind("row ", 0) == 0) rows_drawn.push_back(l);
    ASSERT_FALSE(rows_drawn.empty());
    EXPECT_EQ(rows_drawn[0], "row 2 L1 = 128");
    facility.modelCode = 0;
}
}  // namespace

namespace {
// After a raised swipe nothing more happens: the operation times out on the simulated clock (20 s,
// 40 s on the central register link) and the idle screen comes back, after the register link's
// own cancel where it has one.
TEST_F(Events, OperationTimesOutBackToIdleAfterASwipe) {
    ASSERT_EQ(VqMagOpen(), 0);
    struct {
        int protocol, medium;
        int block;
        int seconds;
        Strings link;
    } rows[] = {
        {0, 0, 0, 20, {}},
        {5, 0, 0, 40, {}},
        {1, 0, 0, 20, {"fnPtpBuy_CancelOp(1) = 0", "FN_Show_App_Idle() = 0"}},  // the cancel shows idle too
        {1, 0, 1, 20, {}},  // the serial link is busy: no cancel
        {2, 0, 0, 20, {"Send_EOT() = 255"}},  // no line is open here: the EOT cannot go out
        {2, 1, 0, 20, {"VqLAN_Send_EOT() = 255"}},  // no LAN connection is open here either
        {3, 0, 0, 20, {"Send_EOT_Gralvenor() = 255"}},  // nor the retail chain's line
    };
    const Strings names = {"fnPtpBuy_CancelOp", "Send_EOT", "VqLAN_Send_EOT", "Send_EOT_Gralvenor",
                           "SSP1126_CancelOp", "FN_Show_App_Idle"};
    for (auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "protocol " << r.protocol << " medium " << r.medium << " busy "
                                        << r.block);
        _TermConfig->PcPosProtocol = static_cast<uint8_t>(r.protocol);
        _TermConfig->PcPosMedium = static_cast<uint8_t>(r.medium);
        is_block_RS232 = r.block;
        IsInIdle = 1;
        RegisterEvent(EVT_CARD, recording, 0);
        g_calls = 0;
        term.ctl("msr swipe t2=6037991234567890123=25121012345678901");
        EventCheck();
        ASSERT_EQ(g_calls, 1);
        EXPECT_EQ(IsInIdle.load(), 0);
        clear_calls();
        term.ctl("time step " + std::to_string(r.seconds * 1000 - 150) + "ms");
        EventCheck();
        EXPECT_TRUE(logged(names).empty()) << "still waiting";
        term.ctl("time step 200ms");
        // The register purchase's cancel pauses 100 ms after its answer: the clock moves on
        // while the poll runs.
        std::atomic<bool> done{false};
        std::thread poll([&] {
            EventCheck();
            done = true;
        });
        for (int i = 0; i < 2000 && !done; ++i) {
            term.ctl("time step 20ms");
            usleep(1000);
        }
        poll.join();
        Strings want = r.link;
        want.push_back("FN_Show_App_Idle() = 0");
        EXPECT_EQ(logged(names), want);
    }
    _TermConfig->PcPosProtocol = 0;
    _TermConfig->PcPosMedium = 0;
    is_block_RS232 = 0;
    VqMagClose();
}
}  // namespace

namespace {
// The power-event loop: the screen saver's notices set and clear the flags and the brightness;
// the register link's reconnect and reopen flags stay set for its listener.
TEST_F(Events, ScreenSaverNoticesDimAndRestore) {
    standin_ecr::reset();
    g_ucScreenSaverFlag = 0;
    checkPowerModePass();  // broadcasts before the first look are not this process's
    term.ctl("pm event 3");
    term.ctl("pm event 4");
    clear_calls();
    EXPECT_EQ(checkPowerModePass(), 3);
    EXPECT_EQ(g_ucScreenSaverFlag.load(), 1);
    EXPECT_EQ(calls("OsScrBrightness"), Strings{"OsScrBrightness(1) = 0"}) << "no battery: dimmed to 1";
    EXPECT_EQ(checkPowerModePass(), 4);
    EXPECT_EQ(g_ucScreenSaverFlag.load(), 0);
    EXPECT_EQ(calls("OsScrBrightness"), (Strings{"OsScrBrightness(1) = 0", "OsScrBrightness(10) = 0"}));
    EXPECT_EQ(g_ucSspNetReconnectFlag.load(), 1);
    EXPECT_EQ(g_ucSspNetReopenFlag.load(), 1);
    EXPECT_EQ(checkPowerModePass(), 0) << "nothing more";
}
}  // namespace

namespace {
// The idle housekeeping by the send period at byte 604: the reversal and advice look-up ends with
// the idle brightness request, every 6 passes (60 s) for "1", 30 (300 s) for "5", every pass for
// "0" or an empty text; and the wireless links restart at pass 720 only for connection types 5 to 7.
TEST_F(Events, HousekeepingPeriodsAndTheLinkRestart) {
    IsInIdle = 1;
    KeyState = 1;
    struct {
        const char *period;
        int every;
    } rows[] = {{"1", 6}, {"5", 30}, {"0", 1}, {"", 1}};
    for (auto &r : rows) {
        SCOPED_TRACE(std::string("period \"") + r.period + "\"");
        memset(_TermConfig->sendPeriod, 0, sizeof _TermConfig->sendPeriod);
        memcpy(_TermConfig->sendPeriod, r.period, strlen(r.period));
        IdleTickCount = 0;
        clear_calls();
        std::vector<int> at, want;
        size_t seen = 0;
        for (int pass = 1; pass <= 60; ++pass) {
            VqTimerSet(0, 0);
            EventCheck();
            size_t n = calls("OsScrBrightness").size();
            if (n != seen) at.push_back(pass);
            seen = n;
            if (pass % r.every == 0) want.push_back(pass);
        }
        EXPECT_EQ(at, want);
        EXPECT_EQ(VqTimerCheck(0), 100) << "the next pass in 10 s";
    }

    memcpy(_TermConfig->sendPeriod, "1\0\0\0", 4);
    for (int type : {7, 1}) {
        SCOPED_TRACE(type);
        _TermConfig->connectionType = static_cast<uint8_t>(type);
        timeCnt = 0;
        standin_network::reset();
        term.ctl("osscript text OsWifiScan Shop/01/-40/2/4");
        std::vector<int> restarts;
        uitest::reset_boxes();
        for (int pass = 1; pass <= 720; ++pass) {
            if (pass == 720) {
                clear_calls();
                term.ctl("time rate 1000");  // the cellular bring-up's pauses
            }
            size_t before = uitest::boxes().size();
            VqTimerSet(0, 0);
            EventCheck();
            if (uitest::boxes().size() != before) restarts.push_back(pass);
        }
        term.ctl("time freeze");
        if (type == 7) {
            EXPECT_EQ(restarts, std::vector<int>{720});
            // The cellular module started once (and its session dialled).
            EXPECT_EQ(calls("OsWlInit"), (Strings{"OsWlInit(null) = 0"}));
            bool initiating = false;
            for (auto &b : uitest::boxes()) initiating |= b.line2 == "Initiating GPRS";
            EXPECT_TRUE(initiating);
            // Wi-Fi closed, opened again and scanned for a saved network (none saved: nothing joined).
            auto radio = calls("OsWifi");
            ASSERT_GE(radio.size(), 3u);
            EXPECT_EQ(radio[0], "OsWifiClose() = 0");
            EXPECT_NE(std::find(radio.begin(), radio.end(), "OsWifiOpen() = 0"), radio.end());
            EXPECT_EQ(calls("OsWifiConnect").size(), 0u);
        } else {
            EXPECT_TRUE(restarts.empty());
            EXPECT_EQ(timeCnt, 0) << "the counter does not move";
        }
    }
    _TermConfig->connectionType = 0;
}
}  // namespace
