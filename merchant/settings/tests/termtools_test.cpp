// The echo and connection tests and the device-information screen against the switch peer, on
// the host-link fixture's terminal (LAN, "12345678", acquirer "581672041", clock frozen at
// 2025-03-12 10:30:00); the flows run in this process. The cash register's end of the echo is a
// socket pair (the register test header).
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/state.h"
#include "core/termconfig.h"
#include "device/vqdes.h"
#include "ecr/ssp1126.h"
#include "host/respcode.h"
#include "ftk/ftk.h"
#include "ftk/testkit.h"
#include "hostfixture.h"
#include "mcore/appstate.h"
#include "mcore/filemng.h"
#include "mcore/language.h"
#include "mui/cardtrack.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqprinter.h"
#include "mhost/comms.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "prntest/receiptlog.h"
#include "qel/qel.h"
#include "settings/maintenance.h"
#include "settings/support.h"
#include "settings/termtools.h"
#include "ssp1126_register.h"
#include "syscore/termroot.h"
#include "uitest/boxes.h"
#include "uitest/drawn.h"

namespace {

using Strings = std::vector<std::string>;
using hostfix::hex;

constexpr int kEnter = 13;

class TermTools : public hostfix::HostLink {
  protected:
    void TearDown() override {
        SSP1126DuringCurrentProcess = 0;
        if (prn_open_) VqPrnClose();
        if (qel_open_) {
            ftk_drawlog_close();
            if (sg_font) QelDestroyFont(sg_font);
            sg_font = nullptr;
            QelClose();
        }
        if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << cwd_;
        HostLink::TearDown();
    }
    // This process as the application after its start-up.
    void start_terminal() {
        term.ctl("prop set ro.fac.sn SN12345");
        term.ctl("prop set ro.fac.pn PN-7");
        term.use_here();
        cwd_ = std::filesystem::current_path().string();
        std::string data = term::map_path("/data");
        ASSERT_EQ(chdir(data.c_str()), 0);
        ASSERT_NE(TermConfig_Load(), 0);
        fileMng_ReadTrnSerial(_TransSerial);
        LoadKeys();
        COMMS_Init();
        ASSERT_EQ(VqDisplayInit(), 0);
        qel_open_ = true;
        Display_SetGeometry(Display_Size_Types.screenWidth);
        log_ = term.path("/tools.log");
        ASSERT_EQ(ftk_drawlog_open(log_.c_str()), RET_OK);
        for (auto &s : EventHandler->slot) s = nullptr;
        uitest::reset_boxes();
        term.ctl("calllog clear");
        _TerminalLanguage = 1;
        PosState = 2;
        KeyState = 1;
        IsInIdle = 1;
    }
    void load(const std::string &script) {
        std::string path = term.root() + "/script.json";
        std::ofstream(path) << script;
        term.ctl("switch load " + path);
    }
    void tap(int app_code) {
        int lib = vqKeypad_mapToPosKey(static_cast<uint8_t>(app_code));
        term.ctl("key down " + std::to_string(lib));
        term.ctl("key up " + std::to_string(lib));
    }
    // Runs the call on a second thread; with enter, Enter now and then for the boxes that wait
    // for it; until the call ends (bounded).
    int run(std::function<int()> call, bool enter = true) {
        auto result = std::async(std::launch::async, call);
        for (int w = 0; w < 300 && result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++w)
            if (enter && w % 4 == 3) tap(kEnter);
        const bool done = result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        EXPECT_TRUE(done) << "the flow ended";
        return done ? result.get() : -99;
    }
    // The boxes shown, as "type title|line1|line2".
    static Strings shown() {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        Strings out;
        for (auto &b : uitest::boxes())
            out.push_back(std::to_string(b.type) + " " + b.title + "|" + b.line1 + "|" + b.line2);
        return out;
    }
    static bool shows(const Strings &boxes, const std::string &box) {
        return std::find(boxes.begin(), boxes.end(), box) != boxes.end();
    }
    // The register on the LAN; its answers pause on the terminal's clock, which runs from now.
    void register_link() {
        _TermConfig->PcPosMedium = 1;
        clock_runs();
    }
    // The terminal's clock running fast from now: a connect to nothing gives up on it.
    void clock_runs() {
        term.ctl("time real");
        term.ctl("time rate 20");
    }
    // The receipt printer, with its font in the working folder.
    void open_printer() {
        ftktest::install_fonts(term, std::filesystem::current_path());
        ASSERT_EQ(DevPrinter_Open(), 0);
        ASSERT_EQ(DevPrinter_OpenFont("kibtahoma.ttf"), 0);
        ASSERT_EQ(VqPrnInit(), 0);
        prn_open_ = true;
        term.ctl("calllog clear");
    }
    // The receipt lines printed since the call log was last cleared (the log is emptied).
    Strings printed() {
        Strings lines = prntest::fold(term.call_sequence());
        term.ctl("calllog clear");
        return lines;
    }
    static size_t lines_with(const Strings &lines, const std::string &text) {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                                 [&](const std::string &l) { return l.find(text) != std::string::npos; }));
    }

    std::string cwd_, log_;
    bool qel_open_ = false;
    bool prn_open_ = false;
};

// ---- the echo test ----

// The merchant's echo: the network information read before the connect, the request the switch
// sees, the wait screen, the outcome box that waits for a key and then the idle screen.
TEST_F(TermTools, EchoSendsTheNetworkRequestAndShowsTheAnswer) {
    start_peer();
    start_terminal();
    reinterpret_cast<uint8_t *>(_TermConfig)[410] = 1;  // the LAN address by DHCP, read before the connect
    EXPECT_EQ(run([] { return frmEchoTest_Send(0); }), 0);
    const Strings calls = term.call_sequence();
    const auto first = [&](const std::string &prefix) {
        return std::find_if(calls.begin(), calls.end(), [&](const std::string &c) { return c.rfind(prefix, 0) == 0; });
    };
    ASSERT_NE(first("OsNetGetConfig(1)"), calls.end()) << "the network information read";
    ASSERT_NE(first("OsNetSetRoute("), calls.end()) << "the connect's route";
    EXPECT_LT(first("OsNetGetConfig(1)"), first("OsNetSetRoute(")) << "before the connect takes its route";

    Strings in = ledger_of("0100");
    ASSERT_EQ(in.size(), 1u);
    EXPECT_TRUE(has(in[0], f(3, "200000")) && has(in[0], f(11, "000001")) && has(in[0], f(32, "581672041"))) << in[0];
    EXPECT_TRUE(has(in[0], "\"header\":\"") && has(in[0].substr(in[0].find("\"header\":\"")), "0004")) << in[0];
    Strings boxes = shown();
    EXPECT_TRUE(shows(boxes, "2 Message||Connect to Center"));
    EXPECT_TRUE(shows(boxes, "2 Got EOT||Echo Test")) << "the engine's wait screen";
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "1 Message||Success Connection");
    EXPECT_EQ(IsInIdle, 1) << "the idle screen after the box";
}

// Each answer's outcome, as the cash register gets it (protocol 4, a register request in
// progress): the code goes to the register and the box does not wait. Field 39 is read as two
// decimal digits: a code whose low bits spell another number ("p0") or none at all is "10".
TEST_F(TermTools, EchoOutcomesGoToTheRegister) {
    start_peer();
    start_terminal();
    struct Row {
        const char *name, *rule, *text, *code;
    } rows[] = {
        {"approved", R"("set":{"39":"00"})", "Success Connection", "00"},
        {"unknown terminal", R"("set":{"39":"14"})", "Invalid Terminal", "09"},
        {"format error", R"("set":{"39":"30"})", "Format Error", "30"},
        {"declined", R"("set":{"39":"05"})", "Invalid response", "10"},
        {"letters", R"("set":{"39":"A1"})", "Invalid response", "10"},
        {"low bits of zero", R"("set":{"39":"p0"})", "Invalid response", "10"},
        {"no response code", R"("remove":["39"])", "Invalid response", "10"},
    };
    register_link();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        load(std::string(R"({"rules":[{"mti":"0100",)") + r.rule + "}]}");
        _TermConfig->PcPosProtocol = 4;
        SSP1126DuringCurrentProcess = 1;
        ssp1126test::RegisterEnd reg;
        uitest::reset_boxes();
        EXPECT_EQ(run([] { return frmEchoTest_Send(0); }, false), 0);
        EXPECT_EQ(ucSspFlag.load(), 1);
        Strings codes = reg.codes();
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes[0], r.code);
        ASSERT_FALSE(shown().empty());
        EXPECT_EQ(shown().back(), std::string("2 Message||") + r.text);
    }
}

// With another register protocol the echo that a register request started answers nothing to it
// and waits like the merchant's.
TEST_F(TermTools, EchoUnderAnotherProtocolSendsTheRegisterNothing) {
    start_peer();
    start_terminal();
    _TermConfig->PcPosProtocol = 1;
    SSP1126DuringCurrentProcess = 1;
    ssp1126test::RegisterEnd reg;
    EXPECT_EQ(run([] { return frmEchoTest_Send(0); }), 0);
    EXPECT_EQ(ucSspFlag.load(), 0);
    EXPECT_TRUE(reg.codes().empty());
    EXPECT_EQ(shown().back(), "1 Message||Success Connection");
}

// No switch listening: the connect routine's own box, 255; a register request gets "97" and a
// "Connection Error" box that does not wait.
TEST_F(TermTools, EchoWithoutTheSwitch) {
    start_terminal();
    clock_runs();
    EXPECT_EQ(run([] { return frmEchoTest_Send(0); }), 255);
    ASSERT_FALSE(shown().empty());
    EXPECT_NE(shown().back().find(" Error|"), std::string::npos) << "the connect routine's box: " << shown().back();

    register_link();
    _TermConfig->PcPosProtocol = 4;
    SSP1126DuringCurrentProcess = 1;
    ssp1126test::RegisterEnd reg;
    uitest::reset_boxes();
    EXPECT_EQ(run([] { return frmEchoTest_Send(0); }), 255);  // (Enter for the link's own network check)
    Strings codes = reg.codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes[0], "97");
    EXPECT_EQ(shown().back(), "2 Message||Connection Error");
}

// ---- the connection test ----

TEST_F(TermTools, ConnectionTestShowsWhetherTheLinkCameUp) {
    // The link's steps as the call log records them, in order, with their results.
    auto link_steps = [this] {
        Strings steps;
        for (const std::string &c : term.call_sequence())
            if (c.rfind("COMMS_", 0) == 0 || c.rfind("CalltoCenter", 0) == 0) steps.push_back(c);
        return steps;
    };
    start_peer();
    start_terminal();
    term.ctl("calllog clear");
    EXPECT_EQ(run([] { return ConnectionTest(0); }), 0);
    EXPECT_EQ(shown().back(), "1 Connection Test||Success Connection");
    EXPECT_TRUE(ledger().empty()) << "nothing is sent";
    EXPECT_EQ(_Socket_Id, -1) << "the link is closed again";
    EXPECT_EQ(link_steps(), (Strings{"COMMS_Reset() = 0", "COMMS_Init() = 0", "CalltoCenter() = 0",
                                     "COMMS_Disconnect() = 0"}));

    kill(peer, SIGKILL);
    term.wait(peer, 2000);
    peer = -1;
    clock_runs();
    uitest::reset_boxes();
    term.ctl("calllog clear");
    EXPECT_EQ(run([] { return ConnectionTest(0); }), 0);
    EXPECT_EQ(shown().back(), "1 Connection Test||Connection Error");
    const Strings failed = link_steps();
    ASSERT_EQ(failed.size(), 4u) << ::testing::PrintToString(failed);
    EXPECT_EQ(failed[2].rfind("CalltoCenter() = ", 0), 0u);
    EXPECT_NE(failed[2], "CalltoCenter() = 0") << "the failed call is recorded as failed";
    EXPECT_EQ(failed[3].rfind("COMMS_Disconnect()", 0), 0u) << "the link is put down after a failure too";
}

// ---- device information ----

TEST_F(TermTools, DeviceInformationScreen) {
    start_terminal();
    memcpy(_TermConfig->supportPhone, "02112345678", 12);
    term.ctl("calllog clear");
    EXPECT_EQ(fnShowSerial(0), 0);
    Strings texts = uitest::drawn_texts(log_);
    for (const char *t : {"Device Informations", "Terminal ID: 12345678", "Device Serial :", " SN12345",
                          "Support Tel No: 02112345678"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t << " in " << ::testing::PrintToString(texts);
    const Strings light = term.call_sequence("OsScrBrightness");
    ASSERT_FALSE(light.empty());
    EXPECT_EQ(light[0], "OsScrBrightness(10) = 0") << "the backlight on first";

    memset(_TermConfig->terminalId, 0, sizeof _TermConfig->terminalId);
    std::ofstream(log_, std::ios::trunc);
    fnShowSerial(0);
    texts = uitest::drawn_texts(log_);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Terminal ID: Unknown"), texts.end()) << ::testing::PrintToString(texts);
}

// The device-information screen as the merchant sees it (a reviewed picture kept as golden).
TEST_F(TermTools, DeviceInformationPicture) {
    start_terminal();
    memcpy(_TermConfig->supportPhone, "02112345678", 12);
    _TerminalLanguage = 1;
    EXPECT_EQ(fnShowSerial(0), 0);
    ASSERT_EQ(QelWaitIdle(0), 0);
    const std::string shot = term.path("/device_info.png");
    term.ctl("screen shot " + shot);
    ftktest::expect_golden_png(shot, SETTINGS_TEST_DIR "/golden/device_info.png");
}

// "Download Config": the configuration download reaches the switch, then the menus are rebuilt
// from what it brought and the idle screen comes back.
TEST_F(TermTools, DownloadConfigThenTheMenusRebuilt) {
    start_peer();
    start_terminal();
    clock_runs();
    run([] { return fnMorvelConfig(0); });
    EXPECT_FALSE(ledger_of("0700").empty()) << "the download";
    std::lock_guard<std::mutex> l(uitest::trace_mutex());
    const auto &t = uitest::trace();
    const auto menus = std::find_if(t.begin(), t.end(), [](const std::string &s) { return s.rfind("Menu_Init", 0) == 0; });
    ASSERT_NE(menus, t.end()) << "the menus rebuilt";
    EXPECT_NE(std::find_if(menus, t.end(), [](const std::string &s) { return s.rfind("FN_Show_App_Idle", 0) == 0; }), t.end());
}

// The download's authorisations carry the register's masking flag (authorisation byte 267): the
// running record and F2.DAT take it (byte 552), and the register link is set up again.
TEST_F(TermTools, DownloadTakesTheRegisterMaskingFlag) {
    start_peer(R"({"terminal": {"auth": {"register_permissions": "00000000001"}}})");
    start_terminal();
    _TermConfig->pcposPermission = 0;
    ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
    clock_runs();
    {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        uitest::trace().clear();
    }
    run([] { return fnMorvelConfig(0); });
    EXPECT_FALSE(ledger_of("0700").empty()) << "the download";
    EXPECT_EQ(_PosAuth.bytes[267], '1');
    TerminalConfig stored;
    ASSERT_EQ(fileMng_ReadTerminalConfig(&stored), 1);
    EXPECT_EQ(stored.pcposPermission, 1);
    EXPECT_EQ(_TermConfig->pcposPermission, 1);
    std::lock_guard<std::mutex> l(uitest::trace_mutex());
    const auto &t = uitest::trace();
    EXPECT_NE(std::find_if(t.begin(), t.end(), [](const std::string &s) { return s.rfind("fn_PCPOS_Initialize", 0) == 0; }),
              t.end())
        << "the register link set up again";
}

// ---- the maintenance request ----

// The card the technician swipes.
const char *const kTechCard = "6037991234567890=2912101123456789";

// The visit record of a request on the LAN: supporter "123456", support PIN "4321", the maker,
// zeros, no telephone numbers, the host address of the link in force, link type 1, the terminal's
// serial "000123", service 1 ("EM"). Written from the record's layout, not from the code.
const std::string kVisitOnLan =
    "31323334353600"                      // 0  supporter id
    "3433323100"                          // 7  support PIN
    "5a554e00"                            // 12 maker
    "00000000"                            // 16
    "000000000000000000000000000000"      // 20 first telephone
    "000000000000000000000000000000"      // 35 second telephone
    "3139322e3136382e3030312e30313000"    // 50 host address
    "0100"                                // 66 link type
    "3030303132330000"                    // 68 serial
    "0100";                               // 76 service

class Maintenance : public TermTools {
  protected:
    void SetUp() override {
        TermTools::SetUp();
        write("F3.DAT", {'0', '0', '0', '1', '2', '3', 0});
    }
    void TearDown() override {
        IsWifiConnectedInDual = 0;
        if (mag_open_) VqMagClose();
        TermTools::TearDown();
    }
    void start() {
        start_terminal();
        ASSERT_EQ(VqMagOpen(), 0);
        mag_open_ = true;
        InitializeSupportData();
        clock_runs();
    }
    static size_t opened(const std::string &what) {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        return static_cast<size_t>(std::count_if(uitest::trace().begin(), uitest::trace().end(),
                                                 [&](const std::string &t) { return t.rfind(what + " ", 0) == 0; }));
    }
    static void keys(const std::string &text) {
        for (char c : text) {
            int32_t k = c;
            RaiseEvent(EVT_KEY, &k);
        }
    }
    // "Support" from the menu: the PIN, the swipe, the supporter id and the second service
    // ("EM") with `type` the configured link type and `wifi` the dual link's Wi-Fi state when the
    // record is filled. The boxes that wait
    // end on the running clock; the link's own network check gets its Enter. False when the flow
    // stopped before the service page.
    bool visit(uint8_t type = 1, int wifi = 0) {
        const size_t forms = opened("Frm_GetTxt"), lists = opened("Frm_GetType");
        auto flow = std::async(std::launch::async, [&] {
            fnPMService(0);
            if (opened("Frm_GetTxt") != forms + 1) return false;
            keys("4321\r");
            term.ctl(std::string("msr swipe t2=") + kTechCard);
            for (int i = 0; i < 100 && opened("Frm_GetTxt") < forms + 2 && IsRegisteredEvent(EVT_CARD); ++i) {
                EventCheck();
                usleep(10000);
            }
            if (opened("Frm_GetTxt") < forms + 2) return false;
            keys("123456\r");
            if (opened("Frm_GetType") == lists) return false;
            const uint8_t kept = _TermConfig->connectionType;
            _TermConfig->connectionType = type;
            IsWifiConnectedInDual = wifi;
            keys("\x06\r");  // down to "EM", chosen
            _TermConfig->connectionType = kept;
            return true;
        });
        size_t checks = network_checks();
        for (int w = 0; w < 300 && flow.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++w)
            if (network_checks() > checks) {
                ++checks;
                tap(kEnter);
            }
        const bool ended = flow.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the flow ended";
        return ended && flow.get();
    }
    static size_t network_checks() {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        return static_cast<size_t>(std::count_if(uitest::boxes().begin(), uitest::boxes().end(),
                                                 [](const uitest::Box &b) { return b.line2 == "Check the network"; }));
    }
    // The secrets the flow held are gone.
    void expect_forgotten() {
        EXPECT_EQ(hex(std::string(reinterpret_cast<const char *>(&_SupInfo), 12)), std::string(24, '0'))
            << "supporter id and PIN wiped";
        EXPECT_EQ(strnlen(Track2, sizeof Track2), 0u) << "the card wiped";
    }
    bool mag_open_ = false;
};

// Approved: the 0700 with the visit record, its card and the terminal's serials; "Successful"
// and the visit's receipt (no PIN on paper); the secrets wiped afterwards.
TEST_F(Maintenance, RequestCarriesTheVisitRecordAndPrintsItsReceipt) {
    start_peer(R"({"rules":[{"mti":"0700","proc":"100009","set":{"39":"00"}}]})");
    ASSERT_NO_FATAL_FAILURE(start());
    open_printer();
    ASSERT_TRUE(visit());
    Strings in = ledger_of("0700");
    ASSERT_EQ(in.size(), 1u);
    const std::string version(AppInfo1.version, strnlen(AppInfo1.version, sizeof AppInfo1.version));
    for (const std::string &field : {f(3, "100009"), f(11, "000001"), f(35, kTechCard), f(55, version),
                                     f(56, "SN12345+POS"), f(57, "PN-7")})
        EXPECT_TRUE(has(in[0], field)) << field << " in " << in[0];
    EXPECT_TRUE(has(in[0], "\"58\":\"" + kVisitOnLan + "\"")) << in[0];
    EXPECT_TRUE(shows(shown(), "2 Message||Successful")) << ::testing::PrintToString(shown());
    Strings lines = printed();
    EXPECT_EQ(lines_with(lines, "\"123456\""), 1u) << "the supporter" << ::testing::PrintToString(lines);
    EXPECT_EQ(lines_with(lines, "\"000123\""), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines_with(lines, "4321"), 0u) << "the PIN is never printed";
    expect_forgotten();
}

// The link part of the record by the configured link type: the telephone numbers only for
// dial-up (2) and its backup (3); the host address of the link in force, or of the cellular
// profile for the dual link (7) while Wi-Fi is down, none for dial-up. A dial-up request then a
// LAN one: the second carries no number of the first. (The record past its secrets stays after
// the request, whether or not its link carried it; the LAN requests reach the switch.)
TEST_F(Maintenance, LinkPartFollowsTheConnectionType) {
    start_peer(R"({"rules":[{"mti":"0700","proc":"100009","set":{"39":"00"}}]})");
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string tel1 = hex("0215551234") + std::string(10, '0'), tel2 = hex("0215559876") + std::string(10, '0');
    const std::string lan = hex("192.168.001.010") + "00", cell = hex("010.020.030.040") + "00", none(32, '0'),
                      notel(30, '0');
    memcpy(reinterpret_cast<char *>(_TermConfig) + 242, "010.020.030.040", 16);
    const struct {
        uint8_t type;
        int wifi;
        std::string tel1, tel2, host;
    } rows[] = {
        {1, 0, notel, notel, lan}, {2, 0, tel1, tel2, none},  {1, 0, notel, notel, lan},  {3, 0, tel1, tel2, lan},
        {5, 0, notel, notel, lan}, {6, 0, notel, notel, lan}, {7, 0, notel, notel, cell}, {7, 1, notel, notel, lan},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + " wifi " + std::to_string(r.wifi));
        uitest::reset_boxes();
        const size_t sent = ledger_of("0700").size();
        const std::string serial(_TransSerial, 6);  // each request takes the next one
        ASSERT_TRUE(visit(r.type, r.wifi));
        std::string want = kVisitOnLan;
        want.replace(40, 30, r.tel1).replace(70, 30, r.tel2).replace(100, 32, r.host);
        want.replace(132, 4, hex(std::string(1, static_cast<char>(r.type))) + "00").replace(136, 12, hex(serial));
        EXPECT_EQ(hex(std::string(reinterpret_cast<const char *>(&_SupInfo) + 12, 66)), want.substr(24));
        if (r.type != 1) continue;
        Strings in = ledger_of("0700");
        ASSERT_EQ(in.size(), sent + 1);
        EXPECT_TRUE(has(in.back(), "\"58\":\"" + want + "\"")) << in.back();
    }
}

// A decline shows the answer's text and prints nothing; with no switch the flow stops at the
// link ("Connection Error") and sends nothing. The secrets are wiped on both paths.
TEST_F(Maintenance, DeclineAndNoLinkPrintNothingAndForget) {
    start_peer(R"({"rules":[{"mti":"0700","proc":"100009","set":{"39":"05"}}]})");
    ASSERT_NO_FATAL_FAILURE(start());
    open_printer();
    ASSERT_TRUE(visit());
    char text[40] = {};
    Txn_TransResponse("05", text);
    EXPECT_TRUE(shows(shown(), std::string("1 Error||") + text)) << ::testing::PrintToString(shown());
    EXPECT_EQ(lines_with(printed(), "\"123456\""), 0u);
    expect_forgotten();

    kill(peer, SIGKILL);
    term.wait(peer, 2000);
    peer = -1;
    clock_runs();
    uitest::reset_boxes();
    const size_t before = ledger_of("0700").size();
    EXPECT_FALSE(visit()) << "no service page without the link";
    EXPECT_TRUE(shows(shown(), "1 Message||Connection Error")) << ::testing::PrintToString(shown());
    EXPECT_EQ(ledger_of("0700").size(), before);
    EXPECT_EQ(lines_with(printed(), "\"123456\""), 0u);
    expect_forgotten();
}

// ---- support requests ----

// The three requests: the type in field 48 (one character), the version, the serials; the
// approval prints the receipt with the answer's field 38 as its trace number.
TEST_F(TermTools, SupportRequestsSendTheirTypeAndPrintTheAnswer) {
    start_peer(R"({"rules":[{"mti":"0700","proc":"100010","set":{"38":"A1B2C3","12":"104512","13":"0312"}}]})");
    start_terminal();
    open_printer();
    const std::string version(AppInfo1.version, strnlen(AppInfo1.version, sizeof AppInfo1.version));
    const char *types = "012";
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        _SupportType = types[i];
        EXPECT_EQ(run([] { return fnSupport_GenerateISOMsg(); }), 0);
        Strings in = ledger_of("0700");
        ASSERT_EQ(in.size(), static_cast<size_t>(i + 1));
        EXPECT_TRUE(has(in[i], f(3, "100010")) && has(in[i], f(48, std::string(1, types[i]))) &&
                    has(in[i], f(55, version)) && has(in[i], f(56, "SN12345")) && has(in[i], f(57, "PN-7")))
            << in[i];
        Strings lines = printed();
        EXPECT_EQ(lines_with(lines, "A1B2C3"), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines_with(lines, i == 0 ? "Roll Request" : i == 1 ? "Device Failure" : "Misc Request"), 1u)
            << ::testing::PrintToString(lines);
    }
}

// The receipt of an approved support request takes its date and time from the answer (the year
// from the terminal's clock, which stands at 10:30) and its trace number from field 38.
TEST_F(TermTools, SupportReceiptTakesTheAnswersTimeAndTrace) {
    start_peer(R"({"rules":[{"mti":"0700","proc":"100010","set":{"38":"A1B2C3","12":"104512","13":"0312"}}]})");
    start_terminal();
    open_printer();
    _SupportType = '1';
    EXPECT_EQ(run([] { return fnSupport_GenerateISOMsg(); }), 0);
    const Strings lines = printed();
    EXPECT_EQ(lines_with(lines, "10:45:12"), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines_with(lines, "2025/03/12"), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines_with(lines, "10:30"), 0u) << "not the terminal's time";
    EXPECT_EQ(lines_with(lines, "\"A1B2C3\""), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines_with(lines, "Device Failure"), 1u);
}

// A declined request shows the answer's text and prints nothing; with no switch the exchange
// fails with "TXN Received Error".
TEST_F(TermTools, SupportRequestFailures) {
    start_peer(R"({"rules":[{"mti":"0700","proc":"100010","set":{"39":"05"}}]})");
    start_terminal();
    open_printer();
    _SupportType = '0';
    EXPECT_EQ(run([] { return fnSupport_GenerateISOMsg(); }), 0);
    char text[40] = {};
    Txn_TransResponse("05", text);
    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(shown().back(), std::string("1 Error||") + text);
    EXPECT_EQ(lines_with(printed(), "Request"), 0u);

    kill(peer, SIGKILL);
    term.wait(peer, 2000);
    peer = -1;
    clock_runs();
    uitest::reset_boxes();
    EXPECT_EQ(run([] { return fnSupport_GenerateISOMsg(); }), 0);
    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(shown().back(), "1 Error||TXN Received Error");
    EXPECT_EQ(lines_with(printed(), "Request"), 0u);
}

}  // namespace
