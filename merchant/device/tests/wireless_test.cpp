// The radios' service layer against the AT peer and the simulated module: the signal fallback,
// the SIM identity check, the module information queries, the multiplexer exchange's bounds,
// and the cellular and Wi-Fi wrappers' results and flags.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "atmodem/atmodem.h"
#include "devfixture.h"
#include "mdevice/vqwireless.h"
#include "mdevice/vqwlport.h"
#include "syscore/plat.h"

namespace {

class Wireless : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        modem.use_hub = false;  // the scenarios' answers (AtSideAnswersFromTheCellularModule: the hub's)
        modem.state.csq = "20,99";  // before the peer's thread reads it
        ASSERT_TRUE(modem.start());
        term.ctl("time rate 5");  // 500 ms reads in 100 ms: the peer answers in time on a loaded machine
        memset(g_strSimIMSI, 0, sizeof g_strSimIMSI);
    }
    void TearDown() override {
        OsWlPortClose();
        modem.stop();
        DeviceTerminal::TearDown();
    }
    static int64_t mono_ms() { return plat_mono_ns() / 1000000; }
    // The last module-lock call of the call log: "OsWlLock" or "OsWlUnLock".
    std::string last_lock_call() {
        std::string last;
        for (auto &c : calls("OsWl"))
            if (c.rfind("OsWlLock", 0) == 0 || c.rfind("OsWlUnLock", 0) == 0) last = c.substr(0, c.find('('));
        return last;
    }
    size_t count(const std::string &cmd) {
        size_t n = 0;
        for (auto &c : modem.commands()) n += c == cmd;
        return n;
    }
    atmodem::Modem modem;
};

TEST_F(Wireless, SignalAskedOfTheModuleWhenTheLibraryCannotTell) {
    struct {
        const char *csq;
        uint8_t written;
    } rows[] = {{"20,99", 2}, {"31,99", 0}, {"9,99", 4}, {"99,99", 5}, {"20,0", 2}, {"32,99", 5}};
    for (auto &r : rows) {
        modem.state.csq = r.csq;
        modem.clear_log();
        term.ctl("osscript set OsWlCheck -3505");
        uint8_t b = 77;
        EXPECT_EQ(WlGetSignal(&b), 0) << r.csq;
        EXPECT_EQ(b, r.written) << r.csq;
        EXPECT_EQ(modem.commands(), (std::vector<std::string>{"AT%TSIM", "AT+CSQ"})) << r.csq;
        EXPECT_EQ(fp_uart.load(), -1) << "the port is closed after the exchange";
    }
    // No SIM: 5 and the library's level, mapped.
    modem.state.sim_present = false;
    term.ctl("osscript set OsWlCheck -3309");
    term.ctl("osscript set OsWlGetSignal -3505");
    uint8_t b = 0;
    EXPECT_EQ(WlGetSignal(&b), -203);
    EXPECT_EQ(b, 5);
    // The module answers nothing: 5 as well.
    modem.state.sim_present = true;
    modem.all_silent = true;
    term.ctl("osscript set OsWlCheck -3307");
    EXPECT_EQ(WlGetSignal(&b), 4);
    EXPECT_EQ(b, 5);
    modem.all_silent = false;
    // The library knows: no AT command.
    modem.clear_log();
    term.ctl("osscript set OsWlCheck 0");
    term.ctl("osscript set OsWlGetSignal 4");
    EXPECT_EQ(WlGetSignal(&b), 0);
    EXPECT_EQ(b, 1);
    EXPECT_TRUE(modem.commands().empty());
    EXPECT_EQ(WlGetSignal(nullptr), -207);
}

TEST_F(Wireless, SimIdentityCheck) {
    struct {
        const char *answer;  // null: silent
        int result;
        const char *imsi_after;
        size_t tries;
    } rows[] = {
        {"432110123456789", 0, "432110123456789", 1},
        {"310260000000001", -2, "432000000000000", 1},
        {"43211012345678", 24, "432000000000000", 10},  // 14 digits: the bytes of the last read
        {nullptr, -3519, "432000000000000", 10},
    };
    for (auto &r : rows) {
        snprintf(g_strSimIMSI, sizeof g_strSimIMSI, "%s", "432000000000000");
        modem.clear_log();
        clear_calls();
        atmodem::Answer a;
        if (r.answer) a.text = r.answer;
        else a.silent = true;
        modem.script("AT+CIMI", a);
        char out[20] = {0};
        const int64_t t0 = mono_ms();
        EXPECT_EQ(DevWireless_GetSimIMSI(out), r.result) << (r.answer ? r.answer : "silent");
        EXPECT_STREQ(g_strSimIMSI, r.imsi_after);
        EXPECT_EQ(count("AT+CIMI"), r.tries);
        EXPECT_EQ(last_lock_call(), "OsWlUnLock") << "the module lock is free afterwards";
        EXPECT_EQ(OsWlLock(), 0);
        EXPECT_EQ(OsWlLock(), -1005) << "held";
        OsWlUnLock();
        if (!r.answer) {
            EXPECT_GE(mono_ms() - t0, 10 * 500);
        }
        if (r.result == 0) {
            EXPECT_STREQ(out, r.answer);
        }
    }
}

// Without a scenario the module's AT side answers from the hub's cellular module ("simctl wl"):
// SIM presence, IMSI, ICCID, signal, registration, operator and cells agree with the OsWl* calls.
TEST_F(Wireless, AtSideAnswersFromTheCellularModule) {
    // Each answer asks the hub first; the fixture's 500 ms waits in 100 ms of real time leave it room.
    term.ctl("prop set ro.fac.radio MU509");
    modem.state = atmodem::State{};
    modem.use_hub = true;
    struct Row {
        std::vector<std::string> ctl;
        int imsi_result;
        const char *imsi;  // g_strSimIMSI afterwards
        uint8_t written;   // by WlGetSignal asking the module
        int os_signal;     // OsWlGetSignal
        const char *iccid;
        const char *isp;
        int reg;
        const char *mnc;
    } rows[] = {
        {{}, 0, "432110123456789", 1, 4, "89981100000000000012", "\"IR-TCI\",2", 1, "11"},
        {{"wl signal 1", "wl operator MCI", "wl register 5", "wl cells 432 35"}, 0, "432110123456789", 4, 1,
         "89981100000000000012", "\"MCI\",2", 5, "35"},
        {{"wl signal 0"}, 0, "432110123456789", 5, 0, "89981100000000000012", "\"IR-TCI\",2", 1, "11"},
        {{"wl imsi 0 310260000000001"}, -2, "", 1, 4, "89981100000000000012", "\"IR-TCI\",2", 1, "11"},
        {{"wl imsi 1 432119876543210", "wl iccid 1 89981100000000000999", "wl call selsim 1"}, 0, "432119876543210", 1,
         4, "89981100000000000999", "\"IR-TCI\",2", 1, "11"},
        {{"wl sim 0 absent"}, -1, "", 5, -3509, nullptr, nullptr, 0, nullptr},
    };
    for (const Row &r : rows) {
        std::string name;
        for (auto &c : r.ctl) name += c + "; ";
        SCOPED_TRACE(name);
        term.ctl("wl reset");
        for (auto &c : r.ctl) term.ctl(c);
        memset(g_strSimIMSI, 0, sizeof g_strSimIMSI);
        char out[20] = {0};
        const int got = DevWireless_GetSimIMSI(out);
        if (r.imsi_result >= 0) EXPECT_EQ(got, r.imsi_result);
        else EXPECT_NE(got, 0);
        EXPECT_STREQ(g_strSimIMSI, r.imsi);
        term.ctl("osscript set OsWlCheck -3505");
        uint8_t b = 77;
        // No SIM: the module's -3509, mapped.
        EXPECT_EQ(WlGetSignal(&b), r.os_signal == -3509 ? -209 : 0);
        EXPECT_EQ(b, r.written);
        EXPECT_EQ(OsWlGetSignal(), r.os_signal);
        if (!r.iccid) {
            EXPECT_EQ(OsWlInit(nullptr), -3509);
            continue;
        }
        WirelessModuleInfo info;
        memset(&info, 0, sizeof info);
        ASSERT_EQ(WlGetInfo(&info), 0);
        EXPECT_STREQ(info.imsi, r.imsi_result == 0 ? r.imsi : "310260000000001");
        EXPECT_STREQ(info.iccid, r.iccid);
        EXPECT_STREQ(info.isp_name, r.isp);
        EXPECT_EQ(info.reg_status, r.reg);
        EXPECT_STREQ(info.cells[0].mcc, "432");
        EXPECT_STREQ(info.cells[0].mnc, r.mnc);
    }
}

TEST_F(Wireless, ModuleKindFromTheFactoryProperty) {
    struct {
        const char *radio;
        int kind;
    } rows[] = {{"MG323-B", 2}, {"MG323", 4}, {"G610+MU509", 1}, {"MU509", 3}, {"G610", 1}, {"XYZ", 4}};
    for (auto &r : rows) {
        term.ctl(std::string("prop set ro.fac.radio ") + r.radio);
        char text[PROP_VALUE_MAX] = {0};
        EXPECT_EQ(get_wireless_module_type(text), r.kind) << r.radio;
        EXPECT_STREQ(text, r.radio);
    }
}

TEST_F(Wireless, ModuleInformation) {
    term.ctl("time rate 20");
    term.ctl("prop set ro.fac.radio MG323-B");
    WirelessModuleInfo info;
    memset(&info, 0, sizeof info);
    ASSERT_EQ(WlGetInfo(&info), 0);
    EXPECT_STREQ(info.imsi, "432110123456789");
    EXPECT_STREQ(info.iccid, "");  // this kind is not asked
    EXPECT_STREQ(info.manufacturer, "Zerolink");
    EXPECT_STREQ(info.model, "MG323-B");
    EXPECT_STREQ(info.revision, "11.810.01.00.00");
    EXPECT_EQ(info.csq, 20);
    EXPECT_EQ(info.reg_status, 1);
    EXPECT_STREQ(info.isp_name, "\"IR-TCI\",2");  // quotes and the access field kept
    EXPECT_STREQ(info.cells[0].mcc, "432");
    EXPECT_STREQ(info.cells[0].lac, "1A2B");
    EXPECT_STREQ(info.cells[0].rxlev, "40");
    EXPECT_STREQ(info.cells[6].cell_id, "3C53");
    EXPECT_STREQ(info.cells[6].rxlev, "20");

    term.ctl("prop set ro.fac.radio MU509");
    memset(&info, 0, sizeof info);
    ASSERT_EQ(WlGetInfo(&info), 0);
    EXPECT_STREQ(info.iccid, "89981100000000000012");
    EXPECT_STREQ(info.cells[0].arfcn, "62");
    EXPECT_STREQ(info.cells[1].mcc, "");

    term.ctl("prop set ro.fac.radio G610");
    memset(&info, 0, sizeof info);
    ASSERT_EQ(WlGetInfo(&info), 0);
    EXPECT_STREQ(info.model, "G610");
    EXPECT_STREQ(info.manufacturer, "Zerolink");
    EXPECT_STREQ(info.cells[6].lac, "1A26");
    EXPECT_STREQ(info.cells[6].rxlev, "46");

    // Refusals: an over-long operator, a label without its line end.
    modem.script("AT+COPS?", {.text = "+COPS: 0,0,\"A-VERY-LONG-OPERATOR-NAME-OVER-32\",2"});
    EXPECT_EQ(get_isp_name(1, &info), -1);
    EXPECT_EQ(wl_parse_ati("Manufacture: X", &info), -1);
}

// The whole record WlGetInfo fills for each module kind, field by field, against a golden text.
std::string dump(const WirelessModuleInfo &info) {
    std::string out;
    auto line = [&out](const std::string &name, const std::string &value) { out += name + "=" + value + "\n"; };
    line("imsi", info.imsi);
    line("iccid", info.iccid);
    line("isp_name", info.isp_name);
    line("model", info.model);
    line("manufacturer", info.manufacturer);
    line("revision", info.revision);
    line("csq", std::to_string(info.csq));
    line("further", info.further);
    line("reg_status", std::to_string(info.reg_status));
    for (int i = 0; i < 7; ++i) {
        const WirelessCell &c = info.cells[i];
        line("cell" + std::to_string(i), std::string(c.mcc) + "," + c.mnc + "," + c.lac + "," + c.cell_id + "," +
                                              c.bsic + "," + c.arfcn + "," + c.rxlev);
    }
    return out;
}

TEST_F(Wireless, ModuleInformationDumps) {
    term.ctl("time rate 20");
    for (const char *kind : {"G610", "MU509", "MG323-B"}) {
        term.ctl(std::string("prop set ro.fac.radio ") + kind);
        WirelessModuleInfo info;
        memset(&info, 0, sizeof info);
        ASSERT_EQ(WlGetInfo(&info), 0) << kind;
        const std::string file = term.root() + "/wlinfo_" + kind + ".txt";
        FILE *f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        const std::string text = dump(info);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        ftktest::expect_golden_text(file, std::string(DEV_TEST_DIR) + "/golden/wlinfo_" + kind + ".txt");
    }
}

TEST_F(Wireless, RegistrationWaitGivesUpAfterThirtyTries) {
    term.ctl("time rate 2000");
    modem.state.cgreg = "0,2";
    int st = -5;
    const int64_t t0 = mono_ms();
    EXPECT_EQ(check_wireless_register(1, &st), 30);
    EXPECT_GE(mono_ms() - t0, 60000);
    EXPECT_EQ(count("AT+CGREG?"), 30u);
    EXPECT_EQ(st, 2);
    modem.state.cgreg = "0,5";
    EXPECT_EQ(check_wireless_register(1, &st), 0);
    EXPECT_EQ(check_wireless_register(1, nullptr), -1);
}

TEST_F(Wireless, MultiplexerExchangeIsBounded) {
    term.ctl("time rate 5000");
    modem.all_silent = true;
    char buf[64];
    memset(buf, 0, sizeof buf);
    const int64_t t0 = mono_ms();
    EXPECT_EQ(WlSendCmd("AT+CSQ\r\n", buf, sizeof buf, 3000), 0);  // "done" without "OK"
    EXPECT_GE(mono_ms() - t0, 30000);
    EXPECT_STREQ(buf, "");
    modem.all_silent = false;
    term.ctl("time rate 20");
    // An answer longer than the buffer stops at it, NUL included.
    char small[16];
    memset(small, 0, sizeof small);
    EXPECT_EQ(WlSendCmd("ATI\r\n", small, sizeof small, 3000), 0);
    EXPECT_EQ(strlen(small), 15u);
    EXPECT_EQ(std::string(small), std::string("\r\nManufacture: ").substr(0, 15));
    // Split answers are put together.
    modem.script("AT+CSQ", {.text = "+CSQ: 17,99", .split_at = 5});
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(WlSendCmd("AT+CSQ\r\n", buf, sizeof buf, 3000), 0);
    EXPECT_NE(strstr(buf, "+CSQ: 17,99\r\n\r\nOK"), nullptr) << buf;
}

// The status bar's signal fallback and the main thread's SIM check share the port: each holds it
// for its whole exchange, so neither closes it under the other and both get their answers.
TEST_F(Wireless, SignalAndSimChecksOnTwoThreadsKeepTheirExchanges) {
    term.ctl("time rate 10");  // a 500 ms read is 50 ms of real time: room for a loaded machine
    term.ctl("osscript set OsWlCheck -3505*400");
    std::atomic<bool> stop{false};
    std::atomic<int> signals{0}, wrong{0};
    std::thread bar([&] {
        while (!stop) {
            uint8_t b = 9;
            int r = WlGetSignal(&b);
            if (r != 0 || b != 2) ++wrong;
            ++signals;
        }
    });
    int sims = 0, sim_wrong = 0;
    for (int i = 0; i < 5; ++i, ++sims) {
        char out[20] = {0};
        if (DevWireless_GetSimIMSI(out) != 0 || strcmp(out, "432110123456789") != 0) ++sim_wrong;
    }
    stop = true;
    bar.join();
    EXPECT_EQ(sim_wrong, 0);
    EXPECT_GT(signals.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    term.ctl("osscript set OsWlCheck");
}

TEST(WirelessCodes, MappedThroughTheTable) {
    struct {
        int os, app;
    } rows[] = {{0, 0},         {1, 1},         {-1011, -201}, {-3506, -202}, {-3505, -203}, {-1006, -204},
                {-3504, -205},  {-3507, -206},  {-1003, -207}, {-3309, -208}, {-3509, -209}, {-3514, -210},
                {-3510, -211},  {-3307, -214},  {-3302, -216}, {-3516, -231}, {-5, -5},      {2, 2}};
    for (auto &r : rows) EXPECT_EQ(WlRet(r.os), r.app) << r.os;
}

TEST(WirelessCsq, LevelFromTheSignalValueAlone) {
    struct {
        const char *answer;
        int level;
    } rows[] = {{"+CSQ: 0,99", 1},  {"+CSQ: 9,99", 1},  {"+CSQ: 14,0", 1},  {"+CSQ: 15,99", 2}, {"+CSQ: 18,3", 2},
                {"+CSQ: 19,99", 3}, {"+CSQ: 22,99", 3}, {"+CSQ: 23,7", 4},  {"+CSQ: 26,99", 4}, {"+CSQ: 27,99", 5},
                {"+CSQ: 31,99", 5}, {"+CSQ: 99,99", 0}, {"+CSQ: -1,99", 0}, {"+CSQ: x", 0},     {"nothing", 0}};
    for (auto &r : rows) EXPECT_EQ(wl_csq_level(r.answer), r.level) << r.answer;
}

TEST_F(Wireless, CellularWrappers) {
    struct {
        int interval;
        const char *ms;
    } rows[] = {{0, "10000"}, {9, "10000"}, {10, "10000"}, {11, "11000"}, {3601, "3600000"}, {-4, "10000"}};
    EXPECT_EQ(WlPppCheck(), -3503) << "the module is not started yet";
    EXPECT_EQ(WlInit(nullptr), 0);
    for (auto &r : rows) {
        clear_calls();
        EXPECT_EQ(WlPppLogin("apn", "", "", 255, 0, r.interval), 0);
        auto c = calls("OsWlLogin");
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0], std::string("OsWlLogin(apn,,***,255,0,") + r.ms + ",0) = 0") << r.interval;
    }
    term.ctl("osscript set OsWlSelSim -3516");
    EXPECT_EQ(WlSelSim(0x101), -231);
    EXPECT_EQ(calls("OsWlSelSim").back(), "OsWlSelSim(1) = -3516");
    EXPECT_EQ(WlSwitchPower(7), 0);
    EXPECT_EQ(calls("OsWlSwitchPower").back(), "OsWlSwitchPower(1) = 0");
    term.ctl("osscript set OsWlInit -3509");
    EXPECT_EQ(WlInit(nullptr), -209);  // scripted: the module stays as it was
    EXPECT_EQ(WlPppCheck(), 0);        // the log-in above is up
    EXPECT_EQ(WlPppLogout(), 2);
    EXPECT_EQ(WlAutoCheck(), -3310);
    EXPECT_EQ(WlClosePort(), 0);
    EXPECT_EQ(WlPppLoginEx(1, 2, 3, 4), 0);
}

TEST_F(Wireless, WifiWrappersKeepTheIconFlagAndTheConnectedNetwork) {
    WifiConnectRequest req;
    memset(&req, 0, sizeof req);
    snprintf(req.essid, sizeof req.essid, "%s", "Shop");
    struct {
        int os;
        int icon;
    } rows[] = {{0, 1}, {1, 1}, {-1011, 0}, {-9, 0}};
    for (auto &r : rows) {
        term.ctl("osscript set OsWifiConnect " + std::to_string(r.os));
        EXPECT_EQ(VQWifiConnect(&req, 30000), r.os);
        EXPECT_EQ(Wifi_ShowIcon.load(), r.icon) << r.os;
    }
    EXPECT_EQ(VQWifiOpen(), 0);
    EXPECT_EQ(Wifi_ShowIcon.load(), 1);
    EXPECT_EQ(VQWifiDisconnect(), 0);
    EXPECT_EQ(Wifi_ShowIcon.load(), 0);

    term.ctl("osscript set OsWifiCheck 0");
    term.ctl("osscript text OsWifiCheck Shop Front -48");
    EXPECT_EQ(VQWifiCheck(), 0);
    char essid[34];
    VqWifi_ConnectedEssid(essid);
    EXPECT_STREQ(essid, "Shop Front");
    EXPECT_EQ(currentConnectedRssi.load(), -48);
    term.ctl("osscript set OsWifiCheck -1012");
    EXPECT_EQ(VQWifiCheck(), -1012);
    VqWifi_ConnectedEssid(essid);
    EXPECT_STREQ(essid, "");
    EXPECT_EQ(currentConnectedRssi.load(), 0);

    term.ctl("osscript text OsWifiScan A/00:11:22:33:44:55/-40/2/4;/00:11:22:33:44:56/-50/1/0;B/aa/-60/2/16");
    WifiAccessPoint *aps = nullptr;
    ASSERT_EQ(VQWifiScan(&aps), 3);
    EXPECT_STREQ(aps[0].essid, "A");
    EXPECT_EQ(aps[0].security, 4);
    EXPECT_STREQ(aps[1].essid, "");
    EXPECT_EQ(aps[2].rssi, -60);
    term.ctl("osscript set OsWifiScan -1006");
    EXPECT_EQ(VQWifiScan(&aps), -1);
    EXPECT_EQ(aps, nullptr);
    EXPECT_EQ(VQWifiClose(), 0);
    EXPECT_EQ(Wifi_ShowIcon.load(), 0);
}

// The simulated radio ("simctl wifi"): its access points answer scans and joins (name, key,
// association time), the check follows the association, RSSI changes and drops; a queued result
// still wins.
TEST_F(Wireless, WifiRadioAnswersFromItsAccessPoints) {
    term.ctl("time rate 20");  // the association waits (no AT exchange here)
    term.ctl("wifi ap Shop/00:11:22:33:44:55/-48/2/4/secret99");
    term.ctl("wifi ap /00:11:22:33:44:56/-50/1/0");
    term.ctl("wifi ap Slow/00:11:22:33:44:57/-70/2/4//12000");
    term.ctl("wifi ap Far/00:11:22:33:44:58/-80/2/4//600000");
    auto last = [this](const char *call) {
        auto c = calls(call);
        return c.empty() ? std::string() : c.back().substr(c.back().rfind(" = ") + 3);
    };
    WifiAccessPoint *aps = nullptr;
    EXPECT_EQ(VQWifiScan(&aps), -1);
    EXPECT_EQ(last("OsWifiScan"), "-1006");  // not open
    EXPECT_EQ(VQWifiOpen(), 0);
    EXPECT_EQ(VQWifiOpen(), 1);  // already open
    ASSERT_EQ(VQWifiScan(&aps), 4);
    EXPECT_STREQ(aps[0].essid, "Shop");
    EXPECT_STREQ(aps[0].bssid, "00:11:22:33:44:55");
    EXPECT_EQ(aps[0].rssi, -48);
    EXPECT_EQ(aps[0].auth, 2);
    EXPECT_EQ(aps[0].security, 4);
    EXPECT_STREQ(aps[1].essid, "");
    EXPECT_EQ(aps[1].security, 0);
    EXPECT_STREQ(aps[2].essid, "Slow");

    struct Row {
        const char *name;
        const char *key;
        int timeout_ms;
        int result;  // of the join
        int check;   // of the check right after it
        int64_t waited_ms;  // at least this much of the terminal's clock
    } rows[] = {
        {"Nowhere", "", 8000, -1012, -1012, 0},
        {"Shop", "wrong", 8000, -9, -1012, 0},
        {"Shop", "secret9", 8000, -9, -1012, 0},
        {"Shop", "secret99", 8000, 0, 0, 0},
        {"", "anything", 8000, 0, 0, 0},  // the open network without a name takes any key
        {"Slow", "", 30000, 0, 0, 12000},
        {"Far", "", 8000, 1, 1, 8000},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.name) + "/" + r.key + "/" + std::to_string(r.timeout_ms));
        WifiConnectRequest req;
        memset(&req, 0, sizeof req);
        snprintf(req.essid, sizeof req.essid, "%s", r.name);
        req.auth = 2;
        req.security = 4;
        snprintf(reinterpret_cast<char *>(req.block), 65, "%s", r.key);
        const int64_t t0 = mono_ms();
        EXPECT_EQ(VQWifiConnect(&req, r.timeout_ms), r.result);
        EXPECT_GE(mono_ms() - t0, r.waited_ms);
        EXPECT_EQ(VQWifiCheck(), r.check);
        char essid[34];
        VqWifi_ConnectedEssid(essid);
        EXPECT_STREQ(essid, r.check >= 0 ? r.name : "");
    }
    // Still associating with "Far" (10 minutes): done once its time has passed.
    term.ctl("time step 600s");
    EXPECT_EQ(VQWifiCheck(), 0);
    EXPECT_EQ(currentConnectedRssi.load(), -80);

    // Joined: the RSSI follows the access point, a drop or its loss ends the association.
    WifiConnectRequest shop;
    memset(&shop, 0, sizeof shop);
    snprintf(shop.essid, sizeof shop.essid, "%s", "Shop");
    snprintf(reinterpret_cast<char *>(shop.block), 65, "%s", "secret99");
    ASSERT_EQ(VQWifiConnect(&shop, 8000), 0);
    term.ctl("wifi rssi 00:11:22:33:44:55 -61");
    EXPECT_EQ(VQWifiCheck(), 0);
    EXPECT_EQ(currentConnectedRssi.load(), -61);
    term.ctl("wifi drop");
    EXPECT_EQ(VQWifiCheck(), -1012);
    EXPECT_EQ(currentConnectedRssi.load(), 0);
    ASSERT_EQ(VQWifiConnect(&shop, 8000), 0);
    term.ctl("wifi remove 00:11:22:33:44:55");
    EXPECT_EQ(VQWifiCheck(), -1012);
    EXPECT_EQ(VQWifiScan(&aps), 3);
    EXPECT_EQ(VQWifiConnect(&shop, 8000), -1012);
    // The key is never in the call log.
    for (auto &l : calls("")) EXPECT_EQ(l.find("secret"), std::string::npos) << l;

    // A queued result or scan text wins over the radio; a queued success joins the named network.
    term.ctl("wifi ap Shop/00:11:22:33:44:55/-48/2/4/secret99");
    term.ctl("osscript set OsWifiConnect -4");
    EXPECT_EQ(VQWifiConnect(&shop, 8000), -4);
    snprintf(reinterpret_cast<char *>(shop.block), 65, "%s", "wrong");
    term.ctl("osscript set OsWifiConnect 0");
    EXPECT_EQ(VQWifiConnect(&shop, 8000), 0);
    EXPECT_EQ(VQWifiCheck(), 0);
    EXPECT_EQ(currentConnectedRssi.load(), -48);
    term.ctl("osscript text OsWifiScan X/01/-30/2/4");
    ASSERT_EQ(VQWifiScan(&aps), 1);
    EXPECT_STREQ(aps[0].essid, "X");
    term.ctl("osscript text OsWifiScan");
    EXPECT_EQ(VQWifiScan(&aps), 4);

    // Closing ends the association; a refused open gives its code.
    EXPECT_EQ(VQWifiClose(), 0);
    EXPECT_EQ(VQWifiCheck(), -1012);
    term.ctl("wifi open-result -1024");
    EXPECT_EQ(VQWifiOpen(), -1024);
    term.ctl("wifi open-result 0");
    EXPECT_EQ(VQWifiOpen(), 0);
    std::string body;
    EXPECT_EQ(term.try_ctl({"wifi", "ap", "A/01/x/2/4"}, &body), 1);
    EXPECT_EQ(term.try_ctl({"wifi", "rssi", "no:such", "-1"}, &body), 1);
    EXPECT_NE(term.ctl("wifi show").find("ap Shop/00:11:22:33:44:55/-48/2/4/0"), std::string::npos);
}

}  // namespace
