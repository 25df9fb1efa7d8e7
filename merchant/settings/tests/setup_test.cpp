// The barcode and beep settings, the cash-register link settings with the link's opening and the
// masking flag, and the first-configuration wizard: engines walked through a table of page
// results, the saves and their failures driven by keys.
#include <sys/stat.h>

#include <algorithm>

#include "core/filemng.h"
#include "ecr/protocol2.h"
#include "ecr/ssp1126.h"
#include "mcore/appstate.h"
#include "mcore/filemng.h"
#include "mdevice/vqdisplay.h"
#include "mhost/agent.h"
#include "mui/uitrace.h"
#include "settings/barcode.h"
#include "settings/newtermconfig.h"
#include "settings/options.h"
#include "settings/pcpos.h"
#include "settings/tmsconfig.h"
#include "settingsfixture.h"

namespace settingstest {
namespace {

// The clock after the answer that leads to a box waiting its 5 s; frozen again after the call.
const char *const kFast = "time rate 1000";
const char *const kVolume = "write(/sys/devices/platform/keypad/buzzer_keypad_volume,";

class Setup : public Settings {
  protected:
    void SetUp() override {
        Settings::SetUp();
        facility.ethernet = 1;
        g_ucPcPosCapability = 1;
        _TermConfig->soundLevel = 8;
        ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
        TmsLinkSettings tms{};
        ASSERT_EQ(fileMng_UpdateTmsLocalConfig(&tms), 1);
        InitializeItems();
        uitest::trace().clear();
    }
    void TearDown() override {
        g_pcPosConfigPageSeam = nullptr;
        g_newTermConfigPageSeam = nullptr;
        Settings::TearDown();
    }
    std::vector<std::string> traced(const std::string &prefix) {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        std::vector<std::string> out;
        for (auto &t : uitest::trace())
            if (t.rfind(prefix, 0) == 0) out.push_back(t);
        return out;
    }
    std::string last_box() {
        const auto b = box_lines();
        return b.empty() ? "" : b.back();
    }
};

// ---- barcode and beep ----

const Step kMerchantPin = {"frm_getTxt_new", typed("4826") + std::vector<int>{kEnter}, ""};

// "QR Barcode" saved with OK; cancelled: nothing stored, "Error in Operation".
TEST_F(Setup, BarcodeSavedOnlyOnOk) {
    const std::string f2 = file_bytes("F2.DAT");
    drive([] { return fnBarcodeConfig(0); },
          {kMerchantPin, {"frm_menu", {kDown, kDown, kEnter}, ""}, {"frm_list", {kDown, kEnter}, kFast}});
    term.ctl("time freeze");
    EXPECT_EQ(file_bytes("F2.DAT"), f2);
    EXPECT_NE(last_box().find("Error in Operation"), std::string::npos) << last_box();
    drive([] { return fnBarcodeConfig(0); },
          {kMerchantPin, {"frm_menu", {kDown, kDown, kEnter}, ""}, {"frm_list", {kEnter}, ""}});
    EXPECT_EQ(le16(stored().receiptBarcode), 2u);
    EXPECT_EQ(le16(_TermConfig->receiptBarcode), 2u);
}

// A blocked write: "General Failure", and the running record keeps the old kind.
TEST_F(Setup, BarcodeFailedWriteKeepsTheOldValue) {
    ASSERT_EQ(mkdir("F2.DAT.tmp", 0700), 0);
    drive([] { return fnBarcodeConfig(0); },
          {kMerchantPin, {"frm_menu", {kDown, kEnter}, ""}, {"frm_list", {kEnter}, kFast}});
    term.ctl("time freeze");
    rmdir("F2.DAT.tmp");
    EXPECT_EQ(le16(_TermConfig->receiptBarcode), 0u);
    EXPECT_NE(last_box().find("General Failure"), std::string::npos) << last_box();
}

// "High" sets the key-beep volume at once even when the save is cancelled; disabling keeps 670.
TEST_F(Setup, BeepVolumeTakesEffectAtOnce) {
    clear_calls();
    drive([] { return fnBeepSettingConfig(0); },
          {kMerchantPin, {"frm_list", {kEnter}, ""}, {"frm_list", {kDown, kEnter}, ""}, {"frm_list", {kDown, kEnter}, kFast}});
    term.ctl("time freeze");
    const auto writes = calls(kVolume);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].rfind(std::string(kVolume) + "50)", 0), 0u) << writes[0];
    EXPECT_EQ(stored().soundLevel, 8);
    EXPECT_EQ(_TermConfig->soundLevel, 8);
    drive([] { return fnBeepSettingConfig(0); },
          {kMerchantPin, {"frm_list", {kDown, kEnter}, ""}, {"frm_list", {kEnter}, ""}});
    EXPECT_EQ(le16(stored().failBeep), 2u);
    EXPECT_EQ(stored().soundLevel, 8);
}

// ---- the cash-register link ----

struct PcPosScript {
    std::vector<int> visits;
    std::map<size_t, std::function<int(TerminalConfig *)>> at;
};
PcPosScript *g_pcpos;
int pcpos_page(int step, TerminalConfig *w) {
    const size_t n = g_pcpos->visits.size();
    g_pcpos->visits.push_back(step);
    if (n > 100) return 3;
    auto it = g_pcpos->at.find(n);
    return it == g_pcpos->at.end() ? 0 : it->second(w);
}

// Each protocol chosen on the first page walks exactly its step list (every page applies).
TEST_F(Setup, ProtocolsWalkTheirSteps) {
    const std::map<int, std::vector<int>> lists = {
        {0, {1}}, {1, {1, 2, 5, 6, 19}}, {2, {1, 3, 7, 8, 9, 10, 11, 12, 13, 5, 15}}, {3, {1, 18}},
        {4, {1, 4, 13, 5, 14, 15, 19, 20}}, {5, {1, 16, 7, 8, 13, 5, 14, 15}}, {6, {1, 5}}};
    g_pcPosConfigPageSeam = pcpos_page;
    for (const auto &[protocol, steps] : lists) {
        SCOPED_TRACE(protocol);
        PcPosScript s;
        g_pcpos = &s;
        const int p = protocol;
        s.at[0] = [p](TerminalConfig *w) {
            w->PcPosProtocol = static_cast<uint8_t>(p);
            w->scaleModel[0] = p == 6 ? 7 : 2;
            return 0;
        };
        TerminalConfig rec = *_TermConfig;
        EXPECT_EQ(fnConfigPcPos_PcPosConfigFlow(&rec, 0, 1), 0);
        EXPECT_EQ(s.visits, steps);
        EXPECT_EQ(rec.PcPosProtocol, protocol);
    }
    EXPECT_EQ(fnConfigPcPos_doConfig(100, _TermConfig), 1);
    _TermConfig->PcPosProtocol = 6;
    _TermConfig->scaleModel[0] = 2;
    EXPECT_EQ(fnConfigPcPos_GetNextStep(1, _TermConfig), 0);  // a scale of another kind has no list
}

// A new protocol reloads the options from the caller's record; back, cancel and the re-entry.
TEST_F(Setup, ProtocolFlowHistory) {
    g_pcPosConfigPageSeam = pcpos_page;
    TerminalConfig rec = *_TermConfig;
    rec.PcPosProtocol = 1;
    memcpy(rec.pcposPort, "2000", 5);
    {
        PcPosScript s;
        g_pcpos = &s;
        s.at[0] = [](TerminalConfig *w) {
            w->PcPosProtocol = 2;
            memcpy(w->pcposPort, "9999", 5);
            return 0;
        };
        s.at[1] = [](TerminalConfig *w) {
            EXPECT_STREQ(w->pcposPort, "2000");  // reloaded, the new protocol kept
            EXPECT_EQ(w->PcPosProtocol, 2);
            return 0;
        };
        s.at[3] = [](TerminalConfig *) { return 3; };
        TerminalConfig copy = rec;
        EXPECT_EQ(fnConfigPcPos_PcPosConfigFlow(&copy, 0, 1), 2);
        EXPECT_EQ(memcmp(&copy, &rec, sizeof rec), 0);
        EXPECT_EQ(s.visits, (std::vector<int>{1, 3, 7, 8}));
    }
    {
        // Without the save flag: back on the second page leaves the flow with 1.
        PcPosScript s;
        g_pcpos = &s;
        s.at[1] = [](TerminalConfig *) { return 2; };
        TerminalConfig copy = rec;
        EXPECT_EQ(fnConfigPcPos_PcPosConfigFlow(&copy, 0, 1), 1);
        EXPECT_EQ(s.visits, (std::vector<int>{1, 2}));
    }
    {
        // A completed run, then a re-entry without the fresh flag starts on its last page.
        PcPosScript s;
        g_pcpos = &s;
        TerminalConfig copy = rec;
        EXPECT_EQ(fnConfigPcPos_PcPosConfigFlow(&copy, 0, 1), 0);
        s.visits.clear();
        s.at.clear();
        EXPECT_EQ(fnConfigPcPos_PcPosConfigFlow(&copy, 0, 0), 0);
        EXPECT_EQ(s.visits, (std::vector<int>{19}));
    }
}

// The medium page: RS232 while the scanner uses port 0 is refused with the message, then the list.
TEST_F(Setup, MediumRefusedWhileTheScannerUsesThePort) {
    TerminalConfig w = *_TermConfig;
    w.PcPosProtocol = 1;
    w.barcodeScanner[0] = 1;
    w.barcodePort[0] = 0;
    const int r = drive([&] { return fnConfigPcPos_ConnectionPort_P1(&w); },
                        {{"frm_list", {kEnter}, ""}, {"MSG_DisplayMessage", {kEnter}, ""}, {"frm_list", {kDown, kEnter}, ""}});
    EXPECT_EQ(r, 0);
    EXPECT_EQ(w.PcPosMedium, 4);
    EXPECT_EQ(traced("MSG_DisplayMessage").size(), 1u);
}

// "Disable" saved from the menu: protocol 0, medium 255, events 5 and 2 unregistered, port 0
// reset and closed; a blocked write leaves the live record.
TEST_F(Setup, ProtocolSaveStep) {
    _TermConfig->PcPosProtocol = 1;
    _TermConfig->PcPosMedium = 3;
    ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
    TerminalConfig w = *_TermConfig;
    w.PcPosProtocol = 0;
    {
        ASSERT_EQ(mkdir("F2.DAT.tmp", 0700), 0);
        const TerminalConfig before = *_TermConfig;
        drive([&] { return fnConfigPcPos_save(&w); }, {{"MSG_DisplayMessage", {kEnter}, kFast}});
        term.ctl("time freeze");
        rmdir("F2.DAT.tmp");
        EXPECT_EQ(memcmp(&before, _TermConfig, sizeof before), 0);
        EXPECT_NE(last_box().find("General Failure"), std::string::npos) << last_box();
    }
    clear_calls();
    uitest::trace().clear();
    drive([&] { return fnConfigPcPos_save(&w); },
          {{"MSG_DisplayMessage", {kEnter}, ""}, {"MSG_DisplayMessage", {kCancel}, ""}});
    EXPECT_EQ(stored().PcPosProtocol, 0);
    EXPECT_EQ(stored().PcPosMedium, 255);
    const auto unregistered = traced("UnRegisterEvent");
    ASSERT_GE(unregistered.size(), 2u);
    EXPECT_EQ(unregistered[0], "UnRegisterEvent 5");
    EXPECT_EQ(unregistered[1], "UnRegisterEvent 2");
    const auto closes = calls("OsPortClose(0)");
    EXPECT_EQ(closes.size(), 1u);
}

// The protocol page lists "Scale Protocol" only where the scales menu is on; chosen, it asks the
// scale's kind and stores protocol 6 with that kind.
TEST_F(Setup, ScaleProtocolOnlyWithTheScalesMenu) {
    const std::vector<std::string> without = {"Disable",  "Protocol 1", "Protocol 2", "SSP1126 Protocol",
                                              "CentralPCPOS Protocol", "Gralvenor Protocol"};
    _TerminalLanguage = 2;
    InitializeItems();
    TerminalConfig w = *_TermConfig;
    scalesMenu = 0;
    EXPECT_EQ(drive([&] { return fnConfigPcPos_Protocol(&w); },
                    {{"frm_menu_AmountList", std::vector<int>(5, kDown) + std::vector<int>{kCancel}, ""}}),
              3);
    EXPECT_EQ(last_rows("frm_menu_AmountList"), without) << "scrolled to its end";
    scalesMenu = 1;
    std::vector<std::string> with = without;
    with.push_back("Scale Protocol");
    const std::vector<int> toLast(6, kDown);
    const int r = drive([&] { return fnConfigPcPos_Protocol(&w); },
                        {{"frm_menu_AmountList", toLast + std::vector<int>{kEnter}, ""}, {"frm_menu", {kDown, kEnter}, ""}});
    scalesMenu = 0;
    EXPECT_EQ(r, 0);
    EXPECT_EQ(last_rows("frm_menu_AmountList"), with);
    EXPECT_EQ(last_rows("frm_menu ").size(), 2u) << "the scale kinds";
    EXPECT_EQ(w.PcPosProtocol, 6);
    EXPECT_EQ(le16(w.scaleModel), 8u);
}

// The protocol list stores the protocol number of the item chosen (its items' values 2, 1, 3, 6,
// 7 and 5 in list order), whatever was stored before.
TEST_F(Setup, ProtocolListStoresTheProtocolNumber) {
    const int byIndex[] = {0, 1, 2, 4, 5, 3};
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        TerminalConfig w = *_TermConfig;
        w.PcPosProtocol = 0;  // "Disable", the first item, preselected
        w.PcPosMedium = 3;
        const int r = drive([&] { return fnConfigPcPos_Protocol(&w); },
                            {{"frm_menu_AmountList", std::vector<int>(static_cast<size_t>(k), kDown) + std::vector<int>{kEnter}, ""}});
        EXPECT_EQ(r, 0);
        EXPECT_EQ(w.PcPosProtocol, byIndex[k]);
        EXPECT_EQ(le16(w.scaleModel), 2u);
    }
}

// The medium page preselects the medium stored in the working record; the port page proposes
// "1197" when no port is stored, but not for the central protocol.
TEST_F(Setup, MediumAndPortProposals) {
    for (uint8_t medium : {3, 1}) {
        SCOPED_TRACE(medium);
        TerminalConfig w = *_TermConfig;
        w.PcPosProtocol = 4;
        w.PcPosMedium = medium;
        EXPECT_EQ(drive([&] { return fnConfigPcPos_ConnectionPort_SSP1126(&w); }, {{"frm_list", {kEnter}, ""}}), 0);
        EXPECT_EQ(w.PcPosMedium, medium);
    }
    const struct {
        uint8_t protocol;
        std::vector<int> keys;
        const char *port;
    } ports[] = {{2, {kEnter}, "1197"}, {4, {kEnter}, "1197"}, {5, typed("2000") + std::vector<int>{kEnter}, "2000"}};
    for (const auto &p : ports) {
        SCOPED_TRACE(p.protocol);
        TerminalConfig w = *_TermConfig;
        w.PcPosProtocol = p.protocol;
        w.PcPosMedium = 1;
        memset(w.pcposPort, 0, sizeof w.pcposPort);
        EXPECT_EQ(drive([&] { return fnConfigPcPos_LanServerPort(&w); }, {{"frm_getTxt_new", p.keys, ""}}), 0);
        EXPECT_STREQ(w.pcposPort, p.port);
    }
}

// Pages the model or the link settings leave out: a USB-only model offers "USB " alone on each
// medium page; the terminal's own address pages (steps 9 to 12) do not apply while a network
// profile of the terminal is enabled; the free-payment page (step 15) does not apply when the
// switch profile is 2 both in force and in the working record.
TEST_F(Setup, RegisterLinkPagesLeftOut) {
    _TerminalLanguage = 2;
    InitializeItems();
    auto screens = [] {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        return static_cast<size_t>(std::count_if(uitest::trace().begin(), uitest::trace().end(),
                                                 [](const std::string &t) { return t.rfind("frm_", 0) == 0; }));
    };
    facility.modelCode = 1;  // the USB-only model
    const struct {
        const char *name;
        int (*page)(TerminalConfig *);
        uint8_t protocol;
    } media[] = {{"protocol 1", fnConfigPcPos_ConnectionPort_P1, 1},
                 {"protocol 2", fnConfigPcPos_ConnectionPort_P2, 2},
                 {"SSP1126", fnConfigPcPos_ConnectionPort_SSP1126, 4}};
    for (const auto &m : media) {
        SCOPED_TRACE(m.name);
        TerminalConfig w = *_TermConfig;
        w.PcPosProtocol = m.protocol;
        EXPECT_EQ(drive([&] { return m.page(&w); }, {{"frm_list", {kEnter}, ""}}), 0);
        EXPECT_EQ(last_rows("frm_list"), std::vector<std::string>{"USB "});
        EXPECT_EQ(w.PcPosMedium, 4);
    }
    facility.modelCode = 0;

    int (*const addressPages[])(TerminalConfig *) = {fnConfigPcPos_TerminalIpType, fnConfigPcPos_TerminalIp,
                                                     fnConfigPcPos_NetworkMask, fnConfigPcPos_Gateway};
    TerminalConfig w = *_TermConfig;
    w.PcPosProtocol = 2;
    w.PcPosMedium = 1;
    w.pcposAddrMode[0] = 2;
    w.pcposAddrMode[1] = 0;
    const size_t shown = screens();
    for (uint8_t TerminalConfig::*flag : {&TerminalConfig::lanDialEnabled, &TerminalConfig::dualEnabled}) {
        TerminalConfig v = w;
        v.*flag = 1;
        for (auto page : addressPages) EXPECT_EQ(page(&v), 1);
    }
    w.lan.enabled = 1;
    for (auto page : addressPages) EXPECT_EQ(page(&w), 1) << "skipped";
    w.wifi.enabled = 1;
    w.lan.enabled = 2;
    for (auto page : addressPages) EXPECT_EQ(page(&w), 1) << "skipped";
    EXPECT_EQ(screens(), shown) << "no page opened";
    w.wifi.enabled = 2;
    EXPECT_EQ(drive([&] { return fnConfigPcPos_TerminalIpType(&w); }, {{"frm_list", {kCancel}, ""}}), 3)
        << "asked with no profile enabled";

    const struct {
        uint8_t live, working;
        bool asked;
    } profiles[] = {{2, 2, false}, {2, 1, true}, {1, 2, true}};
    for (const auto &p : profiles) {
        SCOPED_TRACE(std::to_string(p.live) + "/" + std::to_string(p.working));
        _TermConfig->switchProfile = p.live;
        w.switchProfile = p.working;
        const size_t before = screens();
        const int r = drive([&] { return fnConfigPcPos_Free_Payment_Service(&w); }, {{"frm_list", {kCancel}, ""}});
        EXPECT_EQ(screens() > before, p.asked);
        EXPECT_EQ(r, p.asked ? 3 : 0);
    }
    _TermConfig->switchProfile = 1;
}

// Back on the wizard's protocol page (its first page) answers Back for the wizard's register-link
// step, which takes the wizard to its step 7 (see WizardBackSteps).
TEST_F(Setup, WizardBackOnTheProtocolPage) {
    g_pcPosConfigPageSeam = pcpos_page;
    PcPosScript s;
    g_pcpos = &s;
    s.at[0] = [](TerminalConfig *) { return 2; };
    TerminalConfig w = *_TermConfig;
    TmsLinkSettings tms = _TmsLocalConfig;
    EXPECT_EQ(fnNewTermConfig_doConfig(0, 8, 1, &w, &tms), 2);
    EXPECT_EQ(s.visits, std::vector<int>{1});
}

// The pipe is reopened only when the link's settings changed; the loop flag ends at 1.
TEST_F(Setup, LinkOpensOnlyOnChange) {
    term.ctl("serial add /dev/ttyAMA2 relay /dev/socket/ecr");
    _TermConfig->PcPosProtocol = 1;
    _TermConfig->PcPosMedium = 3;
    clear_calls();
    for (int i = 0; i < 10; ++i)
        fn_PCPOS_Initialize();
    EXPECT_EQ(calls("OsPortOpen(0").size(), 1u);
    EXPECT_EQ(g_ucSspNetLoopFlag.load(), 1);
    _TermConfig->PcPosProtocol = 3;
    fn_PCPOS_Initialize();
    fn_PCPOS_Initialize();
    EXPECT_EQ(calls("OsPortOpen(0").size(), 2u);
    _TermConfig->PcPosProtocol = 0;
    uitest::trace().clear();
    fn_PCPOS_Initialize();
    EXPECT_EQ(traced("UnRegisterEvent").size(), 2u);
    _TermConfig->PcPosProtocol = 3;
    fn_PCPOS_Initialize();
    EXPECT_EQ(calls("OsPortOpen(0").size(), 3u);  // opened again after the link was stopped

    // SSP1126 on the LAN sets up the register's listener, on no other medium. Here a dial-up
    // terminal asks for the register's address by DHCP, which fails: the listener's own error
    // box, and no listener thread is left behind.
    _TermConfig->PcPosProtocol = 4;
    _TermConfig->connectionType = 2;
    _TermConfig->pcposAddrMode[0] = 1;
    _TermConfig->pcposAddrMode[1] = 0;
    SetIp = -1;
    term.ctl("net dhcp 1 after 0 state -1");
    term.ctl("time rate 100");
    for (const int medium : {3, 1}) {
        SCOPED_TRACE(medium);
        _TermConfig->PcPosMedium = static_cast<uint8_t>(medium);
        uitest::reset_boxes();
        fn_PCPOS_Initialize();
        const auto boxes = box_lines();
        const bool listener = std::find(boxes.begin(), boxes.end(), "Test||LAN_GetConnect Error|") != boxes.end();
        EXPECT_EQ(listener, medium == 1) << testing::PrintToString(boxes);
        EXPECT_EQ(g_ucSspNetLoopFlag.load(), 1);
    }
    EXPECT_EQ(g_ucSspLanThreadExist.load(), 0);
    term.ctl("time freeze");
}

// The host's masking flag: written, then the link reopened; a blocked write reopens nothing.
TEST_F(Setup, MaskingFlagFromTheHost) {
    PosAuthorization auth{};
    auth.bytes[267] = '1';
    uitest::trace().clear();
    fnPtPConfig_PcPosConfigAuthorization(&auth);
    EXPECT_EQ(stored().pcposPermission, 1);
    EXPECT_EQ(traced("fn_PCPOS_Initialize").size(), 1u);
    auth.bytes[267] = '0';
    ASSERT_EQ(mkdir("F2.DAT.tmp", 0700), 0);
    fnPtPConfig_PcPosConfigAuthorization(&auth);
    rmdir("F2.DAT.tmp");
    EXPECT_EQ(traced("fn_PCPOS_Initialize").size(), 1u);
    EXPECT_EQ(_TermConfig->pcposPermission, 1);
    EXPECT_EQ(stored().pcposPermission, 1);
}

// ---- the management link ----

// The defaults, byte by byte as the record's table gives them; the manual servers are kept.
TEST_F(Setup, ManagementLinkDefaults) {
    TmsLinkSettings t;
    memset(&t, 0xAA, sizeof t);
    fnTmsConfig_setDefault(&t);
    std::string want(218, '\0');
    auto field = [&](int at, const std::string &text) { want.replace(static_cast<size_t>(at), text.size(), text); };
    want.replace(0, 20, std::string(20, '\xAA'));
    want.replace(174, 44, std::string(44, '\xAA'));
    const struct {
        int type;
        const char *addr;
    } groups[] = {{20, "010.200.001.001"}, {59, "010.200.001.002"}, {82, "010.200.001.003"},
                  {105, "010.200.001.003"}, {128, "010.200.001.005"}, {151, "010.200.001.006"}};
    for (const auto &g : groups) {
        want[static_cast<size_t>(g.type)] = 1;
        const int addr = g.type == 20 ? 37 : g.type + 1;
        field(addr, g.addr);
        field(addr + 16, "8580");
    }
    field(21, "1818");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&t), sizeof t), want);
}

// ---- the wizard ----

struct WizardScript {
    std::vector<std::pair<int, int>> visits;  // step, direction
    std::map<size_t, std::function<int(TerminalConfig *)>> at;
};
WizardScript *g_wizard;
int wizard_page(int, int step, int dir, TerminalConfig *w, TmsLinkSettings *) {
    const size_t n = g_wizard->visits.size();
    g_wizard->visits.push_back({step, dir});
    if (n > 300) return 3;
    if (step == 4) w->connectionType = 6;  // no connection-manager restart in the save
    auto it = g_wizard->at.find(n);
    return it == g_wizard->at.end() ? 0 : it->second(w);
}
const std::vector<int> kWizardSteps = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 14};

TEST_F(Setup, WizardStepList) {
    std::vector<int> walk;
    for (int s = fnNewTermConfig_NewFlow_GetNextStep(0); s != 100; s = fnNewTermConfig_NewFlow_GetNextStep(s))
        walk.push_back(s);
    EXPECT_EQ(walk, kWizardSteps);
    EXPECT_EQ(fnNewTermConfig_NewFlow_GetNextStep(15), 1);
}

// A reconfiguration cancelled at any step leaves every file and the live records untouched.
TEST_F(Setup, WizardCancelAtEachStepSavesNothing) {
    g_newTermConfigPageSeam = wizard_page;
    const TerminalConfig before = *_TermConfig;
    const TmsLinkSettings tmsBefore = _TmsLocalConfig;
    const std::string f2 = file_bytes("F2.DAT"), f16 = file_bytes("F16.DAT"), f3 = file_bytes("F3.DAT");
    for (size_t k = 0; k < kWizardSteps.size(); ++k) {
        SCOPED_TRACE(kWizardSteps[k]);
        WizardScript s;
        g_wizard = &s;
        s.at[k] = [](TerminalConfig *w) {
            memset(w->terminalId, '9', 8);  // an edit that must not reach anything
            return 3;
        };
        EXPECT_EQ(fnNewTermConfig_NewFlow(0), 0);
        EXPECT_EQ(s.visits.size(), k + 1);
        EXPECT_EQ(memcmp(&before, _TermConfig, sizeof before), 0);
        EXPECT_EQ(memcmp(&tmsBefore, &_TmsLocalConfig, sizeof tmsBefore), 0);
        EXPECT_EQ(file_bytes("F2.DAT"), f2);
        EXPECT_EQ(file_bytes("F16.DAT"), f16);
        EXPECT_EQ(file_bytes("F3.DAT"), f3);
    }
}

// Back: on the first page the same page again; a page that passed forward at once (step 8 here)
// is entered again with direction 0.
TEST_F(Setup, WizardBackSteps) {
    g_newTermConfigPageSeam = wizard_page;
    WizardScript s;
    g_wizard = &s;
    s.at[0] = [](TerminalConfig *) { return 2; };
    s.at[9] = [](TerminalConfig *) { return 2; };  // on step 9: back
    s.at[10] = [](TerminalConfig *) { return 3; };
    fnNewTermConfig_NewFlow(0);
    ASSERT_EQ(s.visits.size(), 11u);
    EXPECT_EQ(s.visits[1], (std::pair<int, int>{1, 0}));
    EXPECT_EQ(s.visits[8], (std::pair<int, int>{8, 1}));
    EXPECT_EQ(s.visits[9], (std::pair<int, int>{9, 1}));
    EXPECT_EQ(s.visits[10], (std::pair<int, int>{8, 0}));
}

// A blocked F16.DAT write in the save: "General Failure", both records and files as before.
TEST_F(Setup, WizardFailedManagementWriteSavesNothing) {
    g_newTermConfigPageSeam = wizard_page;
    WizardScript s;
    g_wizard = &s;
    const TerminalConfig before = *_TermConfig;
    const std::string f2 = file_bytes("F2.DAT"), f16 = file_bytes("F16.DAT");
    s.at[0] = [](TerminalConfig *w) {
        memset(w->terminalId, '9', 8);
        return 0;
    };
    ASSERT_EQ(mkdir("F16.DAT.tmp", 0700), 0);
    const int r = drive([] { return fnNewTermConfig_NewFlow(0); }, {{"frm_list", {kEnter}, kFast}});
    term.ctl("time freeze");
    rmdir("F16.DAT.tmp");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(memcmp(&before, _TermConfig, sizeof before), 0);
    EXPECT_EQ(file_bytes("F2.DAT"), f2);
    EXPECT_EQ(file_bytes("F16.DAT"), f16);
    EXPECT_NE(last_box().find("General Failure"), std::string::npos) << last_box();
}

// A first run cancelled on the shift page starts again on page 1 with a cleared working record;
// the second pass is saved: the fixed host parameters, the default password and F3.DAT.
TEST_F(Setup, WizardFirstRunRestartsThenSaves) {
    memset(_TermConfig, 0, sizeof *_TermConfig);
    _TermConfig->connectionType = 6;
    ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
    memcpy(_TransSerial, "\0\0\0\0\0\0", 7);
    g_newTermConfigPageSeam = wizard_page;
    WizardScript s;
    g_wizard = &s;
    s.at[2] = [](TerminalConfig *w) {
        memcpy(w->terminalId, "11111111", 8);
        return 0;
    };
    s.at[6] = [](TerminalConfig *) { return 3; };  // step 7, shift management
    s.at[7] = [](TerminalConfig *w) {
        EXPECT_EQ(w->terminalId[0], 0);
        EXPECT_EQ(le16(w->terminalNetwork), 1u);
        EXPECT_STREQ(w->acquirerId, "581672041");
        return 0;
    };
    s.at[9] = [](TerminalConfig *w) {
        memcpy(w->terminalId, "12345678", 8);
        w->currency[0] = 840 & 0xFF;
        w->currency[1] = 840 >> 8;
        return 0;
    };
    const int r = drive([] { return fnNewTermConfig_NewFlow(1); },
                        {{"frm_list", {kEnter}, ""}, {"MSG_DisplayMessage", {kCancel}, ""}});
    EXPECT_EQ(r, 1);
    ASSERT_EQ(s.visits.size(), 7u + kWizardSteps.size());
    EXPECT_EQ(s.visits[7].first, 1);
    const TerminalConfig c = stored();
    EXPECT_STREQ(c.terminalId, "12345678");
    EXPECT_STREQ(c.merchantPassword, "9275");
    EXPECT_EQ(c.messageMode, 1);
    EXPECT_EQ(le16(c.currency), 364u);
    EXPECT_STREQ(c.firstSerial, "000001");
    EXPECT_STREQ(c.sendPeriod, "1");
    EXPECT_STREQ(c.batchNumber, "1");
    EXPECT_EQ(le16(c.autoSettlement), 2u);
    EXPECT_EQ(file_bytes("F3.DAT").substr(0, 6), "000001");
    EXPECT_EQ(PosState.load(), 1);
    EXPECT_EQ(le16(_ShiftConfig.state), 2u);
}

// Pages by keys: the scanner port refused for the PIN pad and for the register's RS232 port, then
// USB accepted; the skip rules of the volume and terminal-id pages; the language taking effect.
TEST_F(Setup, WizardPagesByKeys) {
    TerminalConfig w = *_TermConfig;
    w.barcodeScanner[0] = 1;
    w.externalPinPad = 1;
    w.PcPosProtocol = 1;
    w.PcPosMedium = 3;
    // PinPad (preselected), RS232, USB.
    const int r = drive([&] { return fnNewTermConfig_BarcodeScannerPort(&w); },
                        {{"frm_list", {kEnter}, ""}, {"MSG_DisplayMessage", {kEnter}, ""},
                         {"frm_list", {kDown, kEnter}, ""}, {"MSG_DisplayMessage", {kEnter}, ""},
                         {"frm_list", {kDown, kDown, kEnter}, ""}});
    EXPECT_EQ(r, 0);
    EXPECT_EQ(le16(w.barcodePort), 13u);
    EXPECT_EQ(traced("MSG_DisplayMessage").size(), 2u);

    clear_calls();
    w.failBeep[0] = 2;
    w.soundLevel = 9;
    EXPECT_EQ(fnNewTermConfig_NotificationSoundVolume(&w), 1);
    EXPECT_EQ(w.soundLevel, 8);
    ASSERT_EQ(calls(kVolume).size(), 1u);
    EXPECT_EQ(calls(kVolume)[0].rfind(std::string(kVolume) + "1)", 0), 0u);

    w.barcodeScanner[0] = 2;
    w.barcodePort[0] = 13;
    EXPECT_EQ(fnNewTermConfig_BarcodeScannerPort(&w), 1);
    EXPECT_EQ(le16(w.barcodePort), 0u);

    const int32_t pos = PosState, keys = KeyState;
    PosState = 2;
    KeyState = 1;
    EXPECT_EQ(fnNewTermConfig_TerminalId(0, &w), 1);  // a ready terminal keeps its id
    PosState = pos;
    KeyState = keys;
    EXPECT_EQ(fnNewTermConfig_Language(0, &w), 1);
    EXPECT_EQ(fnNewTermConfig_ChooseSwitch(0, &w), 1);

    TerminalConfig fresh{};
    const int lang = drive([&] { return fnNewTermConfig_Language(1, &fresh); }, {{"frm_list", {kDown, kEnter}, ""}});
    EXPECT_EQ(lang, 0);
    EXPECT_EQ(fresh.language, 1);
    EXPECT_EQ(_TerminalLanguage.load(), 1);
}

}  // namespace
}  // namespace settingstest
