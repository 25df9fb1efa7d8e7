// The management-link settings flow: the connection types a device offers, the pages of each
// group by keys with the saved record, the defaults and manual entry of a group, Back through the
// recorded pages, the blocked save, and the printout entry.
#include <sys/stat.h>

#include "core/filemng.h"
#include "core/supervisor.h"
#include "mcore/appstate.h"
#include "mdevice/vqprinter.h"
#include "mui/uitrace.h"
#include "settings/options.h"
#include "settings/password.h"
#include "settings/tmsconfig.h"
#include "settingsfixture.h"

namespace settingstest {
namespace {

const char *const kFast = "time rate 1000";

class TmsFlow : public Settings {
  protected:
    void SetUp() override {
        Settings::SetUp();
        facility = TerminalFacility{};  // Ethernet only, whatever the model
        facility.ethernet = 1;
        g_ucTmsCapability = 1;
        _TermConfig->switchProfile = 1;
        ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
        TmsLinkSettings tms{};
        fnTmsConfig_setDefault(&tms);
        ASSERT_EQ(fileMng_UpdateTmsLocalConfig(&tms), 1);
        InitializeItems();
        uitest::trace().clear();
    }
    void TearDown() override {
        g_tmsConfigPageSeam = nullptr;
        rmdir("F16.DAT.tmp");
        Settings::TearDown();
    }
    TmsLinkSettings stored_tms() {
        TmsLinkSettings t{};
        EXPECT_EQ(fileMng_ReadTmsLocalConfig(&t), 1);
        return t;
    }
    static std::string field(const TmsLinkSettings &t, size_t at, size_t n) {
        const char *p = reinterpret_cast<const char *>(&t) + at;
        return std::string(p, strnlen(p, n));
    }
    // The screens opened since the trace was cleared, by their trace names.
    static std::vector<std::string> screens() {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        std::vector<std::string> out;
        for (auto &t : uitest::trace())
            if (t.rfind("frm_", 0) == 0 || t.rfind("MSG_", 0) == 0) out.push_back(t.substr(0, t.find(' ')));
        return out;
    }
    std::string last_box() {
        const auto b = box_lines();
        return b.empty() ? "" : b.back();
    }
    bool drew(const std::string &text) {
        for (auto &t : drawn())
            if (t == text) return true;
        return false;
    }
    // Runs the flow with the steps, then freezes the clock again.
    void run(const std::vector<Step> &steps) {
        drive([] { return fnTmsConfig_TermTmsConfig(); }, steps);
        term.ctl("time freeze");
    }
};

// The type page's items by device and switch profile, on the page itself and in the list.
TEST_F(TmsFlow, ConnectionTypesByDevice) {
    struct Case {
        const char *name;
        uint8_t modem, ethernet, wifi, cellular, profile;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"Ethernet only", 0, 1, 0, 0, 1, {"Internet", "APN Irancell", "APN MCI", "APN Tolvafon", "NETWORK - MANUAL"}},
        {"Ethernet only, profile 2", 0, 1, 0, 0, 2, {"Internet", "APN Irancell", "APN MCI", "NETWORK - MANUAL"}},
        {"everything", 1, 1, 1, 1, 1,
         {"HDLC", "Internet", "APN Irancell", "APN MCI", "APN Tolvafon", "NETWORK - MANUAL", "WIFI - MANUAL"}},
        {"modem only", 1, 0, 0, 0, 1, {"HDLC"}},
        {"cellular only", 0, 0, 0, 1, 3, {"Internet", "APN Irancell", "APN MCI", "APN Tolvafon"}},
    };
    const std::map<std::string, int> values = {{"HDLC", 0},    {"Internet", 1},         {"APN Irancell", 2}, {"APN MCI", 3},
                                               {"APN Tolvafon", 4}, {"NETWORK - MANUAL", 6}, {"WIFI - MANUAL", 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        facility.modem = c.modem;
        facility.ethernet = c.ethernet;
        facility.wifi = c.wifi;
        facility.cellular = c.cellular;
        _TermConfig->switchProfile = c.profile;
        const int n = fnTmsConfig_InitConnectionTypes();
        ASSERT_EQ(n, static_cast<int>(c.items.size()));
        EXPECT_EQ(fnTmsConfig_getConnectionTypesCount(), n);
        for (int i = 0; i < n; ++i) {
            EXPECT_STREQ(g_stTmsConnectionType[i].title, c.items[static_cast<size_t>(i)].c_str());
            EXPECT_EQ(g_stTmsConnectionType[i].value, values.at(c.items[static_cast<size_t>(i)]));
            EXPECT_EQ(g_stTmsConnectionType[i].count, n);
        }
    }
    // On the page: Ethernet only, profile 2; Back is not taken there, Cancel ends the flow.
    facility = TerminalFacility{};
    facility.ethernet = 1;
    _TermConfig->switchProfile = 2;
    const std::string f16 = file_bytes("F16.DAT");
    run({{"frm_list", {kBack, kDown, kDown, kDown, kDown, kCancel}, ""}});
    EXPECT_EQ(last_rows("frm_list"), (std::vector<std::string>{"Internet", "APN Irancell", "APN MCI", "NETWORK - MANUAL"}));
    EXPECT_EQ(screens(), (std::vector<std::string>{"frm_list"}));
    EXPECT_EQ(file_bytes("F16.DAT"), f16);
}

// An APN type on a device without a cellular radio shows no page: straight to "Changes Save?",
// whose Cancel keeps the file.
TEST_F(TmsFlow, ApnWithoutRadioGoesStraightToTheSave) {
    const std::string f16 = file_bytes("F16.DAT");
    run({{"frm_list", {kDown, kDown, kEnter}, ""}, {"MSG_DisplayMessage", {kCancel}, ""}});
    EXPECT_EQ(gs_iTmsConnType, 3);
    EXPECT_EQ(screens(), (std::vector<std::string>{"frm_list", "MSG_DisplayMessage"}));
    EXPECT_TRUE(drew("Changes Save?"));
    EXPECT_EQ(file_bytes("F16.DAT"), f16);
}

// The menu entry with the supervisor PIN; "NETWORK - MANUAL": address and port typed and saved
// into bytes 174 and 190 alone; the offer to print declined.
TEST_F(TmsFlow, ManualNetworkServerSaved) {
    char pin[8] = {};
    ASSERT_EQ(Get_Supervisor_Pin(pin), 1);
    const TmsLinkSettings before = stored_tms();
    drive([] { return fnTmsConfig(0); },
          {{"frm_getTxt_new", typed(pin) + std::vector<int>{kEnter}, ""},
           {"frm_list", {kDown, kDown, kDown, kDown, kEnter}, ""},
           {"frm_getTxt_new", typed("192000002098") + std::vector<int>{kEnter}, ""},
           {"frm_getTxt_new", typed("8581") + std::vector<int>{kEnter}, ""},
           {"MSG_DisplayMessage", {kEnter}, ""},
           {"MSG_DisplayMessage", {kCancel}, ""}});
    term.ctl("time freeze");
    EXPECT_TRUE(drew("Operation Successful"));
    TmsLinkSettings want = before;
    memcpy(want.netAddr, "192.000.002.098", 16);
    memcpy(want.netPort, "8581\0", 6);
    const TmsLinkSettings got = stored_tms();
    EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << field(got, 174, 16) << " " << field(got, 190, 6);
    EXPECT_EQ(memcmp(&_TmsLocalConfig, &want, sizeof want), 0);
}

// A wrong supervisor PIN ends before the flow: refused (its box, the failure counted), not timed out.
TEST_F(TmsFlow, WrongPinShowsNoPage) {
    drive([] { return fnTmsConfig(0); }, {{"frm_getTxt_new", typed("0000") + std::vector<int>{kEnter}, kFast}});
    term.ctl("time freeze");
    EXPECT_EQ(opened("frm_list"), 0u);
    EXPECT_EQ(box_lines(), std::vector<std::string>{"Error|Invalid Pin|Failed Tryout:|1 of 5"});
    EXPECT_EQ(fnCheckPassword_GetTryCount(1), 1u);
}

// Dial-up on a device with a modem: "Default values" restores the dial number, address and port;
// "Enter manually" then opens the three pages filled with those values.
TEST_F(TmsFlow, DialUpDefaultsThenManualEntry) {
    facility.modem = 1;
    TmsLinkSettings t = stored_tms();
    t.dialSettingsType = 2;
    memcpy(t.dialNumber, "5555\0", 5);
    memcpy(t.dialAddr, "001.002.003.004", 16);
    memcpy(t.dialPort, "1234\0", 6);
    ASSERT_EQ(fileMng_UpdateTmsLocalConfig(&t), 1);
    // The stored kind "Enter manually" is preselected: Up for "Default values".
    run({{"frm_list", {kEnter}, ""}, {"frm_list", {kUp, kEnter}, ""}, {"MSG_DisplayMessage", {kEnter}, ""},
         {"MSG_DisplayMessage", {kCancel}, ""}});
    EXPECT_EQ(screens(), (std::vector<std::string>{"frm_list", "frm_list", "MSG_DisplayMessage", "MSG_DisplayMessage"}));
    t = stored_tms();
    EXPECT_EQ(t.dialSettingsType, 1);
    EXPECT_EQ(field(t, 21, 16), "1818");
    EXPECT_EQ(field(t, 37, 16), "010.200.001.001");
    EXPECT_EQ(field(t, 53, 6), "8580");

    uitest::trace().clear();
    run({{"frm_list", {kEnter}, ""}, {"frm_list", {kDown, kEnter}, ""}, {"frm_getTxt_new", {kEnter}, ""},
         {"frm_getTxt_new", {kEnter}, ""}, {"frm_getTxt_new", {kEnter}, ""}, {"MSG_DisplayMessage", {kEnter}, ""},
         {"MSG_DisplayMessage", {kCancel}, ""}});
    EXPECT_EQ(opened("frm_getTxt_new"), 3u);
    for (const char *shown : {"Tel No", "1818", "010.200.001.001", "8580"}) EXPECT_TRUE(drew(shown)) << shown;
    const TmsLinkSettings after = stored_tms();
    EXPECT_EQ(after.dialSettingsType, 2);
    t.dialSettingsType = 2;
    EXPECT_EQ(memcmp(&after, &t, sizeof t), 0);
}

// "Default values" for the groups without a dial number: their preset address and "8580"; the
// "WAN" group (no type offers it) gets the public preset.
TEST_F(TmsFlow, GroupDefaultsFromTheFlow) {
    const struct {
        int step;
        size_t addr;
        const char *preset;
    } cases[] = {{6, 60, "010.200.001.002"},  {9, 106, "010.200.001.003"}, {12, 129, "010.200.001.005"},
                 {15, 152, "010.200.001.006"}, {18, 83, "010.200.001.002"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        TmsLinkSettings t{};
        fnTmsConfig_DefaultNet_setAddressType(c.step, &t, 1);
        fnTmsConfig_DefaultNet_setDefaultValue(c.step, &t);
        TmsLinkSettings want{};
        auto *w = reinterpret_cast<uint8_t *>(&want);
        w[c.addr - 1] = 1;
        memcpy(w + c.addr, c.preset, 15);
        memcpy(w + c.addr + 16, "8580", 4);
        EXPECT_EQ(memcmp(&t, &want, sizeof t), 0);
    }
}

// Back walks the recorded pages down to the type page and stays there; steps that did not apply
// are passed over both ways.
struct Visits {
    std::vector<int> steps;
    std::map<size_t, int> answers;  // by visit
};
Visits *g_visits;
int visit(int step, TmsLinkSettings *) {
    const size_t n = g_visits->steps.size();
    g_visits->steps.push_back(step);
    if (n > 60) return 3;
    auto it = g_visits->answers.find(n);
    if (it != g_visits->answers.end()) return it->second;
    return step == 1 || (step >= 6 && step <= 8) ? 0 : 1;  // the "Internet" pages apply
}
TEST_F(TmsFlow, BackWalksDownToTheTypePage) {
    Visits v;
    g_visits = &v;
    g_tmsConfigPageSeam = visit;
    v.answers = {{7, 2}, {8, 2}, {9, 2}, {10, 2}, {11, 3}};  // Back on 8, 7, 6 and 1; then cancel
    const std::string f16 = file_bytes("F16.DAT");
    run({});
    EXPECT_EQ(v.steps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 7, 6, 1, 1}));
    EXPECT_EQ(file_bytes("F16.DAT"), f16);

    // A walk to the end reaches the save (declined here) once every step has run.
    Visits all;
    g_visits = &all;
    run({{"MSG_DisplayMessage", {kCancel}, ""}});
    std::vector<int> every;
    for (int s = 1; s <= 24; ++s) every.push_back(s);
    EXPECT_EQ(all.steps, every);
    EXPECT_EQ(opened("MSG_DisplayMessage"), 1u);
}

// The step list and the pages that answer "not applicable" by device, type and settings type.
TEST_F(TmsFlow, StepsAndApplicability) {
    std::vector<int> walk;
    for (int s = fnTmsConfig_NewFlow_GetNextStep(0); s != 25; s = fnTmsConfig_NewFlow_GetNextStep(s)) walk.push_back(s);
    ASSERT_EQ(walk.size(), 24u);
    EXPECT_EQ(walk.front(), 1);
    EXPECT_EQ(walk.back(), 24);
    EXPECT_EQ(fnTmsConfig_NewFlow_GetNextStep(25), 1);
    EXPECT_EQ(fnTmsConfig_NewFlow_GetNextStep(99), 1);
    TmsLinkSettings t = _TmsLocalConfig;
    EXPECT_EQ(fnTmsConfig_doConfig(25, &t), 1);
    EXPECT_EQ(fnTmsConfig_doConfig(26, &t), 0);
    // Ethernet only: the APN groups, the dial-up and Wi-Fi groups do not apply whatever the type.
    const struct {
        int type, step;
    } skipped[] = {{0, 2}, {2, 9}, {3, 12}, {4, 15}, {5, 18}, {7, 23}, {1, 5}};
    for (const auto &s : skipped) {
        gs_iTmsConnType = s.type;
        EXPECT_EQ(fnTmsConfig_doConfig(s.step, &t), 1) << s.step;
    }
    // A group on default values shows no address or port page.
    gs_iTmsConnType = 1;
    EXPECT_EQ(fnTmsConfig_doConfig(7, &t), 1);
    EXPECT_EQ(fnTmsConfig_doConfig(8, &t), 1);
    // "APN Tolvafon" with a radio: shown for profile 1, not for profile 2.
    facility.cellular = 1;
    gs_iTmsConnType = 4;
    _TermConfig->switchProfile = 2;
    EXPECT_EQ(fnTmsConfig_doConfig(15, &t), 1);
    EXPECT_EQ(memcmp(&t, &_TmsLocalConfig, sizeof t), 0);
    for (int step : {2, 6, 9, 12, 15, 18, 21, 23}) EXPECT_FALSE(std::string(fnTmsConfig_GetConfigPageTitle(step)).empty());
    EXPECT_STREQ(fnTmsConfig_GetConfigPageTitle(1), "Conn Config");
}

// The save blocked (a directory in the way of the new file): "General Failure", the live record
// and F16.DAT unchanged.
TEST_F(TmsFlow, BlockedSaveKeepsTheRecord) {
    const TmsLinkSettings before = _TmsLocalConfig;
    const std::string f16 = file_bytes("F16.DAT");
    ASSERT_EQ(mkdir("F16.DAT.tmp", 0700), 0);
    run({{"frm_list", {kDown, kDown, kDown, kDown, kEnter}, ""},
         {"frm_getTxt_new", typed("192000002098") + std::vector<int>{kEnter}, ""},
         {"frm_getTxt_new", typed("8581") + std::vector<int>{kEnter}, ""},
         {"MSG_DisplayMessage", {kEnter}, kFast}});
    EXPECT_NE(last_box().find("General Failure"), std::string::npos) << last_box();
    EXPECT_EQ(memcmp(&before, &_TmsLocalConfig, sizeof before), 0);
    EXPECT_EQ(file_bytes("F16.DAT"), f16);
}

// "TMS Config" of the Setting menu: the merchant password, then the printout under its title;
// Cancel at the password prints nothing.
TEST_F(TmsFlow, PrintoutBehindTheMerchantPassword) {
    ASSERT_EQ(VqPrnInit(), 0);
    std::string hex;
    for (unsigned char c : std::string("TMS Config")) {
        char h[3];
        snprintf(h, sizeof h, "%02x", c);
        hex += h;
    }
    auto printed = [&] {
        for (auto &c : calls("prn.text"))
            if (c.find(hex) != std::string::npos) return true;
        return false;
    };
    clear_calls();
    term.ctl("time rate 1");
    drive([] { return fnPrintTmsConfiguration(0); }, {{"frm_getTxt_new", {kCancel}, ""}});
    term.ctl("time freeze");
    EXPECT_FALSE(printed());
    // The clock goes fast once the password form has taken its keys: the printout waits on it.
    clear_calls();
    term.ctl("time rate 1");
    drive([] { return fnPrintTmsConfiguration(0); },
          {{"frm_getTxt_new", typed("4826") + std::vector<int>{kEnter}, kFast}});
    term.ctl("time freeze");
    EXPECT_TRUE(printed());
}

}  // namespace
}  // namespace settingstest
