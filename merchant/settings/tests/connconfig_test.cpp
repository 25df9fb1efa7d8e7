// The communication settings: the step engine walked through a table of page results, the pages
// driven by keys, the save step with its failures and the quick choice of the current connection.
#include "settings/connconfig.h"

#include <sys/stat.h>

#include "core/filemng.h"
#include "core/supervisor.h"
#include "korva.h"
#include "device/appkeys.h"
#include "mcore/appstate.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqwireless.h"
#include "mui/forms.h"
#include "settings/options.h"
#include "settings/pcpos.h"
#include "settingsfixture.h"
#include "uitest/icudisplay.h"

namespace settingstest {
namespace {

using Visit = std::pair<int, int>;  // step, qualifier
using Visits = std::vector<Visit>;
// The clock after the last answer of a save: the connection manager's bring-up waits on it.
const char *const kFast = "time rate 1000";

// The page seam: each visit recorded; an action by visit number answers it (default 0).
struct Script {
    std::map<size_t, std::function<int(int step, int *type, TerminalConfig *w)>> at;
    Visits visits;
};
Script *g_script;
int scripted(int step, int q, int *type, TerminalConfig *w, TmsLinkSettings *) {
    const size_t n = g_script->visits.size();
    g_script->visits.push_back({step, q});
    auto it = g_script->at.find(n);
    if (n > 200) return 3;  // a runaway walk ends
    return it == g_script->at.end() ? 0 : it->second(step, type, w);
}

class ConnConfig : public Settings {
  protected:
    void SetUp() override {
        Settings::SetUp();
        facility.modem = facility.ethernet = facility.wifi = facility.cellular = 1;
        g_ucTmsCapability = 1;
        TerminalConfig &c = *_TermConfig;
        c.switchProfile = 1;
        c.lan.enabled = c.wifi.enabled = 1;
        c.dialEnabled = c.lanDialEnabled = c.gprsEnabled = c.dualEnabled = 2;
        c.connectionType = 6;
        ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
        TmsLinkSettings tms{};
        ASSERT_EQ(fileMng_UpdateTmsLocalConfig(&tms), 1);
        InitializeItems();
        g_script = &script;
        gs_iInputConnType = 0;
    }
    void TearDown() override {
        g_connConfigPageSeam = nullptr;
        g_script = nullptr;
        Settings::TearDown();
    }
    Script script;
};

const std::map<int, Visits> kAlone = {
    {1, {{1, -1}, {2, -1}, {10, 1}, {11, 1}, {15, 1}, {16, 1}, {17, 1}, {12, 1}, {13, 1}, {14, 1}, {23, 1}, {24, 1}}},
    {2, {{1, -1}, {2, -1}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}}},
    {3, {{1, -1}, {2, -1}, {22, -1}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {10, 1}, {11, 1}, {15, 1}, {16, 1}, {17, 1}, {12, 1}, {13, 1}, {14, 1}, {23, 1}, {24, 1}}},
    {5, {{1, -1}, {2, -1}, {19, 5}, {20, 5}, {21, 5}, {13, 5}, {14, 5}}},
    {6, {{1, -1}, {2, -1}, {10, 6}, {12, 6}, {13, 6}, {14, 6}, {23, 6}, {24, 6}}},
    {7, {{1, -1}, {2, -1}, {22, -1}, {10, 6}, {12, 6}, {13, 6}, {14, 6}, {23, 6}, {24, 6}, {19, 5}, {20, 5}, {21, 5}, {13, 5}, {14, 5}}},
};
const std::map<int, Visits> kEmbedded = {
    {1, {{1, -1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}, {17, 1}, {23, 1}, {24, 1}}},
    {2, {{1, -1}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}}},
    {3, {{1, -1}, {22, -1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {23, 1}, {24, 1}, {15, 1}, {16, 1}, {17, 1}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}}},
    {5, {{1, -1}, {19, 5}, {20, 5}, {21, 5}, {13, 5}, {14, 5}}},
    {6, {{1, -1}, {10, 6}, {12, 6}, {13, 6}, {14, 6}, {23, 6}, {24, 6}}},
    {7, {{1, -1}, {22, -1}, {19, 5}, {20, 5}, {21, 5}, {13, 5}, {14, 5}, {10, 6}, {12, 6}, {13, 6}, {14, 6}, {23, 6}, {24, 6}}},
};

// Every page confirmed: both flows visit exactly their type's list, then the end.
TEST_F(ConnConfig, ForwardWalksVisitTheTypesSteps) {
    g_connConfigPageSeam = scripted;
    for (auto &[type, want] : kAlone) {
        SCOPED_TRACE("stand-alone type " + std::to_string(type));
        script = Script{};
        _TermConfig->connectionType = static_cast<uint8_t>(type);
        fnConnConfig_SetActiveStatus(1, type, _TermConfig);
        // The save step asks first; Cancel keeps the records.
        drive([&] { return fnConnConfig_TermConnConfig(0); }, {{"MSG_DisplayMessage", {kCancel}, ""}});
        EXPECT_EQ(script.visits, want);
    }
    for (auto &[type, want] : kEmbedded) {
        SCOPED_TRACE("embedded type " + std::to_string(type));
        script = Script{};
        TerminalConfig w = *_TermConfig;
        TmsLinkSettings t = _TmsLocalConfig;
        w.connectionType = static_cast<uint8_t>(type);
        EXPECT_EQ(fnConnConfig_TermConfigFlow(&w, 1, &t), 0);
        EXPECT_EQ(script.visits, want);
        EXPECT_EQ(fnConnConfig_GetCurrentActiveStatus(type, &w), 1) << "the chosen type is enabled";
    }
}

TEST_F(ConnConfig, BackRecordsAndRestarts) {
    g_connConfigPageSeam = scripted;
    auto answer = [](int r) { return [r](int, int *, TerminalConfig *) { return r; }; };
    struct Row {
        const char *what;
        bool embedded;
        int start;
        int type;
        std::map<size_t, std::function<int(int, int *, TerminalConfig *)>> at;
        Visits want;
        int result;
    } rows[] = {
        {"back on the first page shows it again", false, 0, 6, {{0, answer(2)}, {1, answer(3)}}, {{1, -1}, {1, -1}}, 0},
        {"back on the first embedded page leaves", true, 0, 6, {{0, answer(2)}}, {{1, -1}}, 1},
        {"a page answering 1 is not recorded", false, 0, 2,
         {{5, answer(1)}, {6, answer(2)}, {7, answer(3)}},
         {{1, -1}, {2, -1}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {5, 2}}, 0},
        {"started for dial-up", false, 2, 6, {{0, answer(3)}}, {{3, 2}}, 0},
        {"cancel in the embedded flow", true, 0, 2, {{2, answer(3)}}, {{1, -1}, {3, 2}, {4, 2}}, 2},
        {"any other result shows the page again", false, 0, 6, {{1, answer(7)}, {3, answer(3)}}, {{1, -1}, {2, -1}, {2, -1}, {10, 6}}, 0},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        script = Script{};
        script.at = r.at;
        _TermConfig->connectionType = static_cast<uint8_t>(r.type);
        fnConnConfig_SetActiveStatus(1, r.type, _TermConfig);
        int result = 0;
        if (r.embedded) {
            TerminalConfig w = *_TermConfig;
            TmsLinkSettings t = _TmsLocalConfig;
            result = fnConnConfig_TermConfigFlow(&w, 1, &t);
        } else {
            fnConnConfig_TermConnConfig(r.start);
        }
        EXPECT_EQ(script.visits, r.want);
        EXPECT_EQ(result, r.result);
    }
}

// "Disable" on step 2 of the general entry goes to the save step at once.
TEST_F(ConnConfig, DisablingOnTheEnablePageGoesToTheSave) {
    g_connConfigPageSeam = scripted;
    _TermConfig->connectionType = 1;
    script.at[1] = [](int, int *type, TerminalConfig *w) {
        fnConnConfig_SetActiveStatus(2, *type, w);
        return 0;
    };
    // Type 6 disabled while 1 is current: saved, and 584 stays.
    _TermConfig->connectionType = 1;
    script.at[0] = [](int, int *type, TerminalConfig *) {
        *type = 6;
        return 0;
    };
    drive([&] { return fnConnConfig_TermConnConfig(0); },
          {{"MSG_DisplayMessage", {kEnter}, ""}, {"MSG_DisplayMessage", {kCancel}, ""}});
    EXPECT_EQ(script.visits, (Visits{{1, -1}, {2, -1}}));
    EXPECT_EQ(stored().wifi.enabled, 2);
    EXPECT_EQ(stored().connectionType, 1);
}

// Another type chosen after edits: the edits of the first type are gone after the save.
TEST_F(ConnConfig, AnotherTypeOnStepOneDropsTheEdits) {
    g_connConfigPageSeam = scripted;
    _TermConfig->connectionType = 1;
    script.at[2] = [](int, int *, TerminalConfig *w) {
        memcpy(w->lan.hostAddr, "010.000.000.009", 16);
        w->lan.connectWait = 9;
        return 0;
    };
    script.at[3] = [](int, int *, TerminalConfig *) { return 2; };  // back to 10:1
    script.at[4] = [](int, int *, TerminalConfig *) { return 2; };  // back to 2
    script.at[5] = [](int, int *, TerminalConfig *) { return 2; };  // back to 1
    script.at[6] = [](int, int *type, TerminalConfig *) {
        *type = 6;
        return 0;
    };
    // The connection manager's bring-up waits on the clock: it runs fast after the last answer.
    drive([&] { return fnConnConfig_TermConnConfig(0); },
          {{"MSG_DisplayMessage", {kEnter}, ""}, {"MSG_DisplayMessage", {kCancel}, kFast}});
    term.ctl("time freeze");
    const TerminalConfig s = stored();
    EXPECT_EQ(s.connectionType, 6);
    EXPECT_STREQ(s.lan.hostAddr, "");
    EXPECT_EQ(s.lan.connectWait, 0);
    EXPECT_EQ(PosState.load(), 1) << "a changed type asks for the configuration download";
}

// Re-entering the embedded flow resumes on its last recorded page.
TEST_F(ConnConfig, EmbeddedReEntryResumesOnTheLastPage) {
    g_connConfigPageSeam = scripted;
    TerminalConfig w = *_TermConfig;
    TmsLinkSettings t = _TmsLocalConfig;
    w.connectionType = 2;
    ASSERT_EQ(fnConnConfig_TermConfigFlow(&w, 1, &t), 0);
    script = Script{};
    script.at[0] = [](int, int *, TerminalConfig *) { return 2; };
    script.at[1] = [](int, int *, TerminalConfig *) { return 3; };
    EXPECT_EQ(fnConnConfig_TermConfigFlow(&w, 0, &t), 2);
    EXPECT_EQ(script.visits, (Visits{{8, 2}, {7, 2}}));
}

// Addresses: four decimal octets of 0 to 255, read as decimal.
TEST_F(ConnConfig, AddressesAreFourDecimalOctets) {
    struct Row {
        const char *text;
        int ok;
        uint32_t addr;
    } rows[] = {
        {"010.000.000.001", 1, 0x0A000001}, {"192.168.001.050", 1, 0xC0A80132}, {"255.255.255.255", 1, 0xFFFFFFFF},
        {"256.001.001.001", 0, 0},          {"1.2.3", 0, 0},                    {"999.999.999.999", 0, 0},
        {"1.2.3.4.5", 0, 0},                {"1..2.3", 0, 0},                   {"0001.2.3.4", 0, 0},
        {"", 0, 0},
    };
    for (auto &r : rows) {
        uint32_t a = 0;
        EXPECT_EQ(ConnConfig_ParseIp(r.text, &a), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(a, r.addr) << r.text;
        }
    }
    // The page refuses a bad address and shows the form again; the good one is stored as typed.
    TerminalConfig w = *_TermConfig;
    w.lan.addrMode[0] = 2;
    const int r = drive([&] { return fnConnConfig_TerminalIp(1, &w); },
                        {{"frm_getTxt_new", typed("256001001001") + std::vector<int>{kEnter}, ""},
                         {"frm_getTxt_new", typed("010000000001") + std::vector<int>{kEnter}, ""}});
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(w.lan.ip, "010.000.000.001");
    EXPECT_STREQ(w.pcposIp, "010.000.000.001");
}

// Network codes: the switch profile's code proposed for an empty field.
TEST_F(ConnConfig, NetworkCodeProposedByProfile) {
    struct Row {
        int profile;
        const char *stored;
    } rows[] = {{1, "50"}, {2, "30"}, {3, "72"}, {4, ""}};
    for (auto &r : rows) {
        SCOPED_TRACE(r.profile);
        TerminalConfig w = *_TermConfig;
        w.networkCode2[0] = 0;
        w.switchProfile = static_cast<uint8_t>(r.profile);
        // An empty form does not take Enter: Cancel then ends it.
        const std::vector<int> keys = r.stored[0] ? std::vector<int>{kEnter} : std::vector<int>{kEnter, kCancel};
        const int res = drive([&] { return fnConnConfig_ConfNetworkCode(&w); }, {{"frm_getTxt_new", keys, ""}});
        if (r.stored[0]) {
            EXPECT_EQ(res, 0);
            EXPECT_STREQ(w.networkCode2, r.stored);
        } else {
            EXPECT_NE(res, 0) << "an empty form does not confirm";
        }
        EXPECT_EQ(_TermConfig->switchProfile, r.profile) << "the live profile follows the working copy";
    }
}

// A telephone number shorter than 4 digits is not taken; manual addressing chosen while the live
// link obtains its address clears the addresses and their copies; with the address obtained the
// address pages are passed without being recorded.
TEST_F(ConnConfig, ShortNumberRefusedAndManualAddressingClears) {
    TerminalConfig w = *_TermConfig;
    w.dialPhone1[0] = 0;
    EXPECT_NE(drive([&] { return fnConnConfig_Phone1(&w); },
                    {{"frm_getTxt_new", typed("123") + std::vector<int>{kEnter, kCancel}, ""}}),
              0);
    EXPECT_STREQ(w.dialPhone1, "");
    EXPECT_EQ(drive([&] { return fnConnConfig_Phone1(&w); }, {{"frm_getTxt_new", typed("1234") + std::vector<int>{kEnter}, ""}}),
              0);
    EXPECT_STREQ(w.dialPhone1, "1234");

    _TermConfig->lan.addrMode[0] = 1;
    _TermConfig->lan.addrMode[1] = 0;
    w = *_TermConfig;
    auto *b = reinterpret_cast<uint8_t *>(&w);
    memset(b + 96, '7', 48);
    memset(b + 486, '7', 48);
    EXPECT_EQ(fnConnConfig_TerminalIp(1, &w), 1) << "address obtained: passed, not recorded";
    EXPECT_EQ(fnConnConfig_NetMask(1, &w), 1);
    EXPECT_EQ(fnConnConfig_GateWay(1, &w), 1);
    EXPECT_EQ(drive([&] { return fnConnConfig_IpType(1, &w); }, {{"frm_list", {kDown, kEnter}, ""}}), 0);
    EXPECT_EQ(le16(w.lan.addrMode), 2u);
    EXPECT_EQ(le16(w.pcposAddrMode), 2u);
    for (size_t at : {96u, 143u, 486u, 533u}) EXPECT_EQ(b[at], 0) << at;
}

// Presets: profile 2 preset 2 fills the server; "Manually" after it clears it.
TEST_F(ConnConfig, ServerPresets) {
    TerminalConfig w = *_TermConfig;
    w.switchProfile = 2;
    // Profile 2 lists four presets: Internet, Irancell, MCI, Manually. Down once: preset 2.
    EXPECT_EQ(drive([&] { return fnConnConfig_DefaultNet(1, &w); }, {{"frm_list", {kDown, kEnter}, ""}}), 0);
    EXPECT_EQ(w.lan.tmsRoute, 2);
    EXPECT_STREQ(w.lan.hostAddr, "010.021.000.002");
    EXPECT_STREQ(w.lan.hostPort, "2687");
    EXPECT_EQ(fnConnConfig_ServerIp(1, &w), 1);
    EXPECT_EQ(fnConnConfig_TmsServerIp(1, &w, &_TmsLocalConfig), 1);
    // "Manually" (the last of four): the server empties for steps 13 and 14.
    EXPECT_EQ(drive([&] { return fnConnConfig_DefaultNet(1, &w); }, {{"frm_list", {kDown, kDown, kEnter}, ""}}), 0);
    EXPECT_EQ(w.lan.tmsRoute, 5);
    EXPECT_STREQ(w.lan.hostAddr, "");
    EXPECT_STREQ(w.lan.hostPort, "");
    // Without the management capability steps 23 and 24 never show.
    g_ucTmsCapability = 0;
    EXPECT_EQ(fnConnConfig_TmsServerIp(1, &w, &_TmsLocalConfig), 1);
    EXPECT_EQ(fnConnConfig_TmsPort(1, &w, &_TmsLocalConfig), 1);
}

// The time-out page: out of range reopens after a key, Cancel at the box ends the flow.
TEST_F(ConnConfig, ConnectTimeoutPage) {
    TerminalConfig w = *_TermConfig;
    int r = drive([&] { return fnConnConfig_ModemConnTimeout(1, &w); },
                  {{"frm_getTxt_new", {kBack, '3', '1', kEnter}, ""},
                   {"MSG_Generator", {'1'}, ""},
                   {"frm_getTxt_new", {kBack, '4', kEnter}, ""},
                   {"MSG_Generator", {kCancel}, ""}});
    EXPECT_EQ(r, 3);
    const auto boxes = box_lines();
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find("Time Exceeds"), std::string::npos);
    EXPECT_NE(boxes[1].find("Time Less than limit"), std::string::npos);
    for (int v : {5, 30}) {
        r = drive([&] { return fnConnConfig_ModemConnTimeout(1, &w); },
                  {{"frm_getTxt_new", std::vector<int>{kBack} + typed(std::to_string(v)) + std::vector<int>{kEnter}, ""}});
        EXPECT_EQ(r, 0);
        EXPECT_EQ(w.lan.connectWait, v);
    }
}

class Saving : public ConnConfig {
  protected:
    // The save step of a LAN edit; the Changes Save? answer, then the receipt question.
    void save(TerminalConfig &w, TmsLinkSettings &t, int answer) {
        std::vector<Step> steps{{"MSG_DisplayMessage", {answer}, ""}};
        if (answer == kEnter) steps.push_back({"MSG_DisplayMessage", {kCancel}, kFast});
        drive([&] { return fnConnconfig_save(&w, 1, &t); }, steps);
        term.ctl("time freeze");
    }
    TerminalConfig edited() {
        TerminalConfig w = *_TermConfig;
        memcpy(w.lan.hostAddr, "192.000.002.099", 16);
        memcpy(w.lan.hostPort, "8000", 5);
        w.lan.connectWait = 10;
        return w;
    }
};

TEST_F(Saving, AnswerOtherThanEnterKeepsBothFiles) {
    const std::string f2 = file_bytes("F2.DAT"), f16 = file_bytes("F16.DAT");
    TerminalConfig w = edited();
    TmsLinkSettings t = _TmsLocalConfig;
    memcpy(reinterpret_cast<char *>(&t) + 174, "192.000.002.098", 16);
    save(w, t, kCancel);
    EXPECT_EQ(file_bytes("F2.DAT"), f2);
    EXPECT_EQ(file_bytes("F16.DAT"), f16);
}

TEST_F(Saving, SavedLanBecomesCurrentWithItsActiveBlock) {
    TerminalConfig w = edited();
    TmsLinkSettings t = _TmsLocalConfig;
    memcpy(reinterpret_cast<char *>(&t) + 174, "192.000.002.098", 16);
    memcpy(reinterpret_cast<char *>(&t) + 190, "8580", 5);
    save(w, t, kEnter);
    const TerminalConfig s = stored();
    EXPECT_EQ(s.connectionType, 1);
    EXPECT_STREQ(s.activeHostAddr, "192.000.002.099");
    EXPECT_STREQ(s.activeHostPort, "8000");
    EXPECT_EQ(s.activeConnectWait, 10);
    EXPECT_EQ(PosState.load(), 1);
    const std::string f16 = file_bytes("F16.DAT");
    ASSERT_GE(f16.size(), 196u);
    EXPECT_EQ(f16.substr(174, 22), std::string("192.000.002.098\0" "8580\0\0", 22));
}

// The Persian prompts of the server port and management port pages, the operator list and the
// save's receipt question, as drawn (in their display form).
TEST_F(Saving, PersianPromptsOfThePortOperatorAndReceiptPages) {
    _TerminalLanguage = 0;
    InitializeItems();
    TerminalConfig w = edited();
    TmsLinkSettings t = _TmsLocalConfig;
    w.lan.tmsRoute = 5;  // the servers typed by hand
    drive([&] { return fnConnConfig_Port(1, &w); }, {{"frm_getTxt_new", {kCancel}, ""}});
    drive([&] { return fnConnConfig_TmsPort(1, &w, &t); }, {{"frm_getTxt_new", {kCancel}, ""}});
    drive([&] { return fnConnConfig_GprsOperator(&w); }, {{"frm_list", {kCancel}, ""}});
    save(w, t, kEnter);
    _TerminalLanguage = 1;
    const std::vector<std::string> texts = drawn();
    auto count = [&](const std::string &want) {
        return std::count(texts.begin(), texts.end(), uitest::icu_display(want));
    };
    EXPECT_GE(count("شماره درگاه"), 1);
    EXPECT_GE(count("شماره درگاه TMS"), 1);
    EXPECT_GE(count("نام اپراتور"), 1);
    EXPECT_GE(count("چاپ رسيد تنظيمات؟"), 1);
}

// A blocked write of either file: both records back in memory, "General Failure".
TEST_F(Saving, FailedWritesPutBothRecordsBack) {
    for (const char *blocked : {"F2.DAT.tmp", "F16.DAT.tmp"}) {
        SCOPED_TRACE(blocked);
        uitest::reset_boxes();
        const TerminalConfig before = *_TermConfig;
        const TmsLinkSettings tmsBefore = _TmsLocalConfig;
        const std::string f2 = file_bytes("F2.DAT"), f16 = file_bytes("F16.DAT");
        ASSERT_EQ(mkdir(blocked, 0700), 0);
        TerminalConfig w = edited();
        TmsLinkSettings t = _TmsLocalConfig;
        memcpy(reinterpret_cast<char *>(&t) + 174, "192.000.002.098", 16);
        // The failure box waits its 5 s on the clock, run fast after the answer.
        drive([&] { return fnConnconfig_save(&w, 1, &t); }, {{"MSG_DisplayMessage", {kEnter}, kFast}});
        term.ctl("time freeze");
        rmdir(blocked);
        EXPECT_EQ(memcmp(&before, _TermConfig, sizeof before), 0);
        EXPECT_EQ(memcmp(&tmsBefore, &_TmsLocalConfig, sizeof tmsBefore), 0);
        EXPECT_EQ(file_bytes("F2.DAT"), f2);
        EXPECT_EQ(file_bytes("F16.DAT"), f16);
        const auto boxes = box_lines();
        ASSERT_FALSE(boxes.empty());
        EXPECT_NE(boxes.back().find("General Failure"), std::string::npos);
    }
}

// The quick choice: another enabled type saved, the same one refused, a foreign SIM dropped.
TEST_F(ConnConfig, CurrentConnectionChoice) {
    _TermConfig->connectionType = 1;
    memcpy(_TermConfig->wifi.hostAddr, "010.011.000.003", 16);
    // Enabled in the list's order: Network, WIFI. WIFI chosen, saved.
    drive([] { return fnConnConfig_ActiveConnection(0); },
          {{"frm_list", {kDown, kEnter}, ""}, {"MSG_DisplayMessage", {kEnter}, kFast}});
    term.ctl("time freeze");
    EXPECT_EQ(stored().connectionType, 6);
    EXPECT_STREQ(stored().activeHostAddr, "010.011.000.003");
    // The current type again: the "is equal to" message, nothing saved.
    const std::string f2 = file_bytes("F2.DAT");
    drive([] { return fnConnConfig_ActiveConnection(0); },
          {{"frm_list", {kEnter}, ""}, {"MSG_DisplayMessage", {kEnter}, ""}});
    EXPECT_EQ(file_bytes("F2.DAT"), f2);
    // GPRS with a foreign SIM: nothing saved; with a home SIM: saved.
    _TermConfig->gprsEnabled = 1;
    ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
    snprintf(g_strSimIMSI, sizeof g_strSimIMSI, "%s", "310260000000001");
    drive([] { return fnConnConfig_ActiveConnection(0); }, {{"frm_list", {kDown, kEnter}, ""}});
    EXPECT_EQ(stored().connectionType, 6);
    snprintf(g_strSimIMSI, sizeof g_strSimIMSI, "%s", "432110000000001");
    drive([] { return fnConnConfig_ActiveConnection(0); },
          {{"frm_list", {kDown, kEnter}, ""}, {"MSG_DisplayMessage", {kEnter}, kFast}});
    term.ctl("time freeze");
    EXPECT_EQ(stored().connectionType, 5);
    g_strSimIMSI[0] = 0;
}

// The register pipe is reopened after a link change only for the register links that use it.
TEST_F(ConnConfig, RegisterPipeReopenedOnlyForItsLinks) {
    term.ctl("serial add /dev/ttyAMA2 relay /dev/socket/ecr");
    struct Row {
        int protocol, medium, scale;
        bool opens;
    } rows[] = {
        {1, 3, 0, true},  {3, 3, 0, true},  {2, 3, 0, true},  {2, 1, 0, false}, {5, 3, 0, false},
        {6, 3, 7, true},  {6, 3, 8, true},  {6, 3, 2, false}, {6, 1, 7, true},
    };
    for (auto &r : rows) {
        SCOPED_TRACE("protocol " + std::to_string(r.protocol) + " medium " + std::to_string(r.medium) + " scale " +
                     std::to_string(r.scale));
        _TermConfig->PcPosProtocol = static_cast<uint8_t>(r.protocol);
        _TermConfig->PcPosMedium = static_cast<uint8_t>(r.medium);
        _TermConfig->scaleModel[0] = static_cast<uint8_t>(r.scale);
        _TermConfig->scaleModel[1] = 0;
        // The idle screen opens a serial pipe of new settings itself: opened here beforehand.
        fn_PCPOS_Initialize();
        clear_calls();
        TerminalConfig w = *_TermConfig;
        // Wi-Fi chosen again while current: no connection-manager call, only the pipe rule.
        drive([&] { return fnConnconfig_saveNewActiveConnectionType(&w, 6); }, {{"MSG_DisplayMessage", {kEnter}, kFast}});
        term.ctl("time freeze");
        EXPECT_EQ(calls("OsPortOpen(").size(), r.opens ? 1u : 0u);
    }
}

// After a save: a changed type redraws the status icons and menus and asks for the configuration
// download (PosState 1); the saved link is brought up afresh (its route set), except for Wi-Fi
// with GPRS, which is left to itself.
TEST_F(ConnConfig, LinkRestartAfterASave) {
    struct Row {
        const char *what;
        int current, saved;
        bool quick;               // the quick choice instead of the settings' save
        int posState;             // after it
        size_t menus;             // Menu_Init calls
        const char *bringUp;      // the call-log call that brings the link up; "" none of the link calls
    } rows[] = {
        {"LAN saved while Wi-Fi is current", 6, 1, false, 1, 1, "OsNetSetRoute(1)"},
        {"Wi-Fi saved again", 6, 6, false, 0, 0, "OsNetSetRoute("},
        {"Wi-Fi with GPRS saved", 6, 7, false, 1, 1, ""},
        {"Wi-Fi chosen while LAN is current", 1, 6, true, 0, 1, "OsNetSetRoute("},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        _TermConfig->connectionType = static_cast<uint8_t>(r.current);
        _TermConfig->dualEnabled = 1;
        ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
        TerminalConfig w = *_TermConfig;
        w.lan.addrMode[0] = 2;
        w.lan.addrMode[1] = 0;
        snprintf(w.lan.ip, sizeof w.lan.ip, "%s", "192.168.001.050");
        snprintf(w.lan.mask, sizeof w.lan.mask, "%s", "255.255.255.000");
        snprintf(w.lan.gateway, sizeof w.lan.gateway, "%s", "192.168.001.001");
        TmsLinkSettings t = _TmsLocalConfig;
        PosState = 0;
        NetInitialized = 1;
        const size_t menus = opened("Menu_Init");
        clear_calls();
        if (r.quick) {
            drive([&] { return fnConnconfig_saveNewActiveConnectionType(&w, r.saved); },
                  {{"MSG_DisplayMessage", {kEnter}, kFast}});
        } else {
            drive([&] { return fnConnconfig_save(&w, r.saved, &t); },
                  {{"MSG_DisplayMessage", {kEnter}, ""}, {"MSG_DisplayMessage", {kCancel}, kFast}});
        }
        term.ctl("time freeze");
        EXPECT_EQ(stored().connectionType, r.saved);
        EXPECT_EQ(PosState.load(), r.posState);
        EXPECT_EQ(opened("Menu_Init") - menus, r.menus);
        if (r.bringUp[0]) {
            // The call log reaches the hub on its own; waited for, bounded.
            for (int i = 0; i < 300 && calls(r.bringUp).empty(); ++i)
                usleep(10000);
            EXPECT_FALSE(calls(r.bringUp).empty());
        } else {
            EXPECT_TRUE(calls("OsNetSetRoute(").empty());
            EXPECT_TRUE(calls("OsNetStartDhcp(").empty());
            EXPECT_EQ(NetInitialized, 1);
        }
    }
    PosState = 0;
}

// The connect time-out setting: supervisor PIN, the form on the type's own time-out, the save into
// the active-link byte and the type's byte; the Cancel answer and a blocked write keep both.
class ConnectTimeout : public ConnConfig {
  protected:
    void SetUp() override {
        ConnConfig::SetUp();
        char pin[8] = {};
        ASSERT_EQ(Get_Supervisor_Pin(pin), 1);
        supervisor_ = {"frm_getTxt_new", typed(pin) + std::vector<int>{kEnter}, ""};
        _TermConfig->lanDialEnabled = _TermConfig->dualEnabled = 1;
        _TermConfig->activeConnectWait = _TermConfig->lan.connectWait = _TermConfig->wifi.connectWait = 7;
        ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
        uitest::trace().clear();
    }
    void TearDown() override {
        rmdir("F2.DAT.tmp");
        ConnConfig::TearDown();
    }
    // The menu entry up to its form.
    void open() {
        drive([] { return fnConnectTimeout(0); }, {supervisor_});
        ASSERT_EQ(_formType.load(), 19) << "the time-out form is open";
    }
    // Replaces the form's text and confirms it; then the steps of the screens that follow.
    void enter(const std::string &value, const std::vector<Step> &steps) {
        std::vector<int> keys(strlen(_data), kBack);
        keys = keys + typed(value) + std::vector<int>{kEnter};
        drive([&] {
            event_keys(keys);
            return 0;
        },
              steps);
        term.ctl("time freeze");
    }
    std::string last_box() {
        const auto b = box_lines();
        return b.empty() ? "" : b.back();
    }
    Step supervisor_;
};

TEST_F(ConnectTimeout, SavedIntoTheActiveAndTheTypesByte) {
    struct Row {
        const char *what;
        int type;
        std::vector<int> answer;  // at "Changes Save?"
        bool blocked;
        int active, lan, wifi;  // bytes 408, 70 and 308 after it, stored and in memory
        const char *box;
    } rows[] = {
        {"Wi-Fi", 6, {kEnter}, false, 12, 7, 12, ""},
        {"Wi-Fi with GPRS", 7, {kEnter}, false, 12, 7, 12, ""},
        {"LAN", 1, {kEnter}, false, 12, 12, 7, ""},
        {"LAN with dial-up", 3, {kEnter}, false, 12, 12, 7, ""},
        {"the Cancel answer", 6, {kDown, kEnter}, false, 7, 7, 7, "Error in Operation"},
        {"a blocked write", 1, {kEnter}, true, 7, 7, 7, "General Failure"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        _TermConfig->connectionType = static_cast<uint8_t>(r.type);
        _TermConfig->activeConnectWait = _TermConfig->lan.connectWait = _TermConfig->wifi.connectWait = 7;
        ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
        const std::string f2 = file_bytes("F2.DAT");
        uitest::reset_boxes();
        open();
        EXPECT_STREQ(_data, "7") << "the form starts on the type's own time-out";
        if (r.blocked) {
            ASSERT_EQ(mkdir("F2.DAT.tmp", 0700), 0);
        }
        enter("12", {{"frm_list", r.answer, kFast}});
        rmdir("F2.DAT.tmp");
        for (const TerminalConfig &c : {*_TermConfig, stored()}) {
            EXPECT_EQ(c.activeConnectWait, r.active);
            EXPECT_EQ(c.lan.connectWait, r.lan);
            EXPECT_EQ(c.wifi.connectWait, r.wifi);
        }
        if (r.box[0]) {
            EXPECT_NE(last_box().find(r.box), std::string::npos) << last_box();
            EXPECT_EQ(file_bytes("F2.DAT"), f2);
        }
        EXPECT_GE(uitest::idle_shown(), 1) << "ends on the idle screen";
    }
}

// Out of range: the box, then any key opens the form again and Cancel ends with nothing saved;
// 5 and 30 are the limits kept. A stored 0 is shown as 5.
TEST_F(ConnectTimeout, RangeFiveToThirty) {
    _TermConfig->wifi.connectWait = 0;
    ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
    const std::string f2 = file_bytes("F2.DAT");
    open();
    EXPECT_STREQ(_data, "5");
    enter("31", {{"MSG_Generator", {'1'}, ""}});
    EXPECT_NE(last_box().find("Time Exceeds"), std::string::npos) << last_box();
    EXPECT_EQ(opened("Frm_GetTxt"), 2u) << "a key opens the form again";
    enter("4", {{"MSG_Generator", {kCancel}, ""}});
    EXPECT_NE(last_box().find("Time Less than limit"), std::string::npos) << last_box();
    EXPECT_EQ(opened("Frm_GetTxt"), 2u) << "Cancel ends";
    EXPECT_EQ(file_bytes("F2.DAT"), f2);
    for (int v : {5, 30}) {
        open();
        enter(std::to_string(v), {{"frm_list", {kEnter}, ""}});
        EXPECT_EQ(stored().wifi.connectWait, v);
        EXPECT_EQ(stored().activeConnectWait, v);
    }
}

// The Persian texts (Windows-1256) of the time-out setting and of the pages' messages.
TEST_F(ConnectTimeout, PersianTexts) {
    auto cp1256 = [](const std::string &utf8) {
        char out[128];
        const int n = OsCodeConvert("UTF-8", "cp1256", utf8.data(), static_cast<int>(utf8.size()), out, sizeof out);
        return std::string(out, static_cast<size_t>(n > 0 ? n : 0));
    };
    auto titled = [](const std::string &screen, const std::string &title) {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        const auto &t = uitest::trace();
        return std::count(t.begin(), t.end(), screen + " " + title);
    };
    _TerminalLanguage = 0;
    uitest::reset_boxes();
    open();
    EXPECT_EQ(std::string(_out_Title), cp1256("انتظار اتصال ")) << "with its trailing blank";
    EXPECT_EQ(std::string(_in_Title), cp1256("زمان (30-5) ثانيه"));
    enter("31", {{"MSG_Generator", {'1'}, ""}});
    enter("4", {{"MSG_Generator", {kCancel}, ""}});
    std::vector<std::string> errors;  // the lines of the boxes titled "Error"
    for (auto &b : uitest::boxes())
        if (b.title == cp1256("خطا")) errors.push_back(b.line1);
    EXPECT_EQ(errors, (std::vector<std::string>{cp1256("مقدار بيش از حد مجاز"), cp1256("مقدار کمتر از حد مجاز")}));
    // The save's question and the choice of the current type, by their titles.
    TerminalConfig w = *_TermConfig;
    TmsLinkSettings t = _TmsLocalConfig;
    drive([&] { return fnConnconfig_save(&w, 6, &t); }, {{"MSG_DisplayMessage", {kCancel}, ""}});
    EXPECT_EQ(titled("MSG_DisplayMessage 0", cp1256("تنظيمات ارتباط")), 1);
    drive([] { return fnConnConfig_ActiveConnection(0); },
          {{"frm_list", {kEnter}, ""}, {"MSG_DisplayMessage", {kEnter}, ""}});
    EXPECT_EQ(titled("MSG_DisplayMessage 0", cp1256("پيغام")), 1);
    EXPECT_EQ(drive([&] { return fnConnConfig_GetActiveStatus(6, &w); },
                    {{"frm_list", {kDown, kEnter}, ""}, {"MSG_DisplayMessage", {kEnter}, ""}, {"frm_list", {kCancel}, ""}}),
              3);
    EXPECT_EQ(titled("MSG_DisplayMessage 0", cp1256("خطا")), 1) << "disabling the current type";
    _TerminalLanguage = 1;
}

// GPRS pages by keys on profile 2 with a private APN in the key settings.
class GprsPages : public ConnConfig {
  protected:
    void SetUp() override {
        ConnConfig::SetUp();
        std::filesystem::create_directories(term.root() + "/data");
        std::ofstream(term.root() + "/data/MerchantKeys.cfg") << "tms_private_apn=private.apn\n";
        AppKeys_Reload();
        w = *_TermConfig;
        w.switchProfile = 2;
        memset(w.apnChosen, 0, sizeof w.apnChosen);
        memset(w.apnInUse, 0, sizeof w.apnInUse);
        w.gprsSettingsKind = 0;
        uitest::trace().clear();
    }
    void TearDown() override {
        std::filesystem::remove(term.root() + "/data/MerchantKeys.cfg");
        AppKeys_Reload();
        ConnConfig::TearDown();
    }
    TerminalConfig w;
};

TEST_F(GprsPages, PrivateApnWithDefaultValues) {
    // Profile 2 offers five operators (the list scrolled to its end and back); "Irancell APN" is the fourth.
    EXPECT_EQ(drive([&] { return fnConnConfig_GprsOperator(&w); },
                    {{"frm_list", {kDown, kDown, kDown, kDown, kUp, kEnter}, ""}}),
              0);
    EXPECT_EQ(last_rows(), (std::vector<std::string>{"Irancell", "MCI", "Rightel", "Irancell APN", "MCI APN"}));
    EXPECT_STREQ(w.apnChosen, "private.apn");
    EXPECT_STREQ(w.apnInUse, "private.apn");
    // "Default values": the private APN's preset server of profile 2, and no APN or server page.
    EXPECT_EQ(drive([&] { return fnConnConfig_GprsSettingsType(&w); }, {{"frm_list", {kEnter}, ""}}), 0);
    EXPECT_EQ(w.gprsSettingsKind, 1);
    EXPECT_STREQ(w.gprsHostAddr, "010.021.000.002");
    EXPECT_STREQ(w.gprsHostPort, "2687");
    EXPECT_EQ(fnConnConfig_GprsApn(&w), 1);
    EXPECT_EQ(fnConnConfig_ServerIp(5, &w), 1);
    EXPECT_EQ(fnConnConfig_Port(5, &w), 1);
    // "Enter manually" after the default: the server empties, and the APN and server pages show.
    EXPECT_EQ(drive([&] { return fnConnConfig_GprsSettingsType(&w); }, {{"frm_list", {kDown, kEnter}, ""}}), 0);
    EXPECT_EQ(w.gprsSettingsKind, 2);
    EXPECT_STREQ(w.gprsHostAddr, "");
    EXPECT_STREQ(w.gprsHostPort, "");
    EXPECT_EQ(drive([&] { return fnConnConfig_GprsApn(&w); }, {{"frm_getTxt_new", {kEnter}, ""}}), 0);
}

TEST_F(GprsPages, TolvafonOnProfileTwoIsAlwaysManual) {
    for (const char *apn : {"tolvafon", "tolvakib"}) {
        SCOPED_TRACE(apn);
        snprintf(w.apnChosen, sizeof w.apnChosen, "%s", apn);
        w.gprsSettingsKind = 1;
        const size_t lists = opened("frm_list");
        EXPECT_EQ(fnConnConfig_GprsSettingsType(&w), 1);
        EXPECT_EQ(opened("frm_list"), lists) << "no settings-kind page";
        EXPECT_EQ(w.gprsSettingsKind, 2);
    }
    // Another profile asks.
    w.switchProfile = 1;
    const size_t lists = opened("frm_list");
    EXPECT_EQ(drive([&] { return fnConnConfig_GprsSettingsType(&w); }, {{"frm_list", {kEnter}, ""}}), 0);
    EXPECT_EQ(opened("frm_list"), lists + 1);
}

// An APN typed by hand that no operator uses: the operator page starts on "Irancell" next time.
TEST_F(GprsPages, HandTypedApnPreselectsTheFirstOperator) {
    snprintf(w.apnChosen, sizeof w.apnChosen, "%s", "mcinet");
    w.gprsSettingsKind = 2;
    EXPECT_EQ(drive([&] { return fnConnConfig_GprsApn(&w); },
                    {{"frm_getTxt_new", std::vector<int>(6, kBack) + typed("1234") + std::vector<int>{kEnter}, ""}}),
              0);
    EXPECT_STREQ(w.apnChosen, "1234");
    EXPECT_EQ(drive([&] { return fnConnConfig_GprsOperator(&w); }, {{"frm_list", {kEnter}, ""}}), 0);
    EXPECT_STREQ(w.apnChosen, "mtnirancell");
    // A known APN starts on its own operator.
    EXPECT_EQ(drive([&] { return fnConnConfig_GprsOperator(&w); }, {{"frm_list", {kDown, kEnter}, ""}}), 0);
    EXPECT_STREQ(w.apnChosen, "mcinet");
    EXPECT_EQ(drive([&] { return fnConnConfig_GprsOperator(&w); }, {{"frm_list", {kEnter}, ""}}), 0);
    EXPECT_STREQ(w.apnChosen, "mcinet");
}

}  // namespace
}  // namespace settingstest
