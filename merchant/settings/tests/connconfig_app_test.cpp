// The communication settings in the running merchant program: a configured terminal with a modem,
// Ethernet, Wi-Fi and a cellular radio, on Wi-Fi (LAN enabled too), switch profile 1, the clock
// at 2025-03-12 10:30. Keys through the simulated keypad, the screens and rows from the call log's
// trace, F2.DAT and F16.DAT as stored, the switch peer behind the new server address. Also the
// management-link settings with their defaults, and the barcode and beep settings, on an
// Ethernet-only terminal.
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "core/supervisor.h"
#include "settingsapp.h"
#include "sim/exitcodes.h"

namespace {
using namespace settingsapp;

// F2.DAT bytes of the fixture: LAN and Wi-Fi enabled, Wi-Fi current; dial-up, LAN with dial-up,
// GPRS and Wi-Fi with GPRS disabled; switch profile 1. The LAN link obtains its address, with no
// time-out of its own (shown as 5) and no server.
std::vector<std::pair<size_t, uint8_t>> lan_and_wifi() {
    std::vector<std::pair<size_t, uint8_t>> b = {{584, 6}, {20, 2},  {68, 1},  {144, 2}, {146, 2},
                                                 {306, 1}, {382, 2}, {709, 1}, {70, 0},  {94, 1},
                                                 {95, 0},  {484, 1}, {485, 0}};
    for (size_t at = 72; at < 94; ++at) b.push_back({at, 0});
    return b;
}

class ConnConfigApp : public AppTerminal {
  public:
    // The management server of the LAN group empty, so that its port form proposes the default.
    void before_start() override {
        for (size_t at = 174; at < 196; ++at)
            put(at, 0, "F16.DAT");
    }
    // Settled: idle and, with Wi-Fi current, back at the idle screen after its start-up scan (two
    // scans, whose boxes take the keys meanwhile), and the main loop round twice at idle since the
    // last screen or idle screen opened (its pause between passes, "OsSleep(20)", logged while the
    // call log is hot): a whole pass has looked for keys at idle with nothing left to open.
    void settle(bool wifi = true) {
        term.ctl("calllog hot");
        ASSERT_TRUE(until([&] {
            const auto all = term.call_sequence();
            size_t scans = 0, passes = 0;
            bool idleAfterScans = false;
            std::string state;
            for (auto &c : all) {
                const bool idle = c.rfind("FN_Show_App_Idle", 0) == 0;
                if (c.rfind("ui(", 0) == 0 || idle) passes = 0;
                passes += c.rfind("OsSleep(20)", 0) == 0;
                scans += c.rfind("OsWifiScan(", 0) == 0;
                idleAfterScans = scans >= 2 && (idleAfterScans || idle);
                if (c.rfind("state(", 0) == 0) state = c;
            }
            return state.rfind("state(2, 1, 1, 0)", 0) == 0 && passes >= 2 && (!wifi || idleAfterScans);
        }, 30000)) << "the terminal did not settle at idle";
        term.ctl("calllog cold");
    }
    // The menu key, then the items down the menus.
    void menu(const std::vector<std::string> &path) {
        const size_t at = screens();
        key(kMenu);
        ASSERT_TRUE(await_screen("ui(Menu_DrawMenu", at));
        for (auto &p : path)
            ASSERT_TRUE(pick(p)) << p;
    }
    // Clears `clear` characters of the open form, types the digits and confirms (Back on an empty
    // form goes back a page).
    void enter_text(const std::string &digits, int clear) {
        for (int i = 0; i < clear; ++i)
            key(kBack, 300);
        type(digits);
        key(kEnter, 300);
    }
    void dump(const char *what) {
        auto ui = term.call_sequence("ui(");
        printf("== %s: %s | current %s\n", what, ui.empty() ? "" : ui.back().c_str(), current().c_str());
    }
};

// "Conn Config" with the supervisor PIN: Network, Enable, a time-out of 10, fixed addresses, the
// server typed by hand and the management server with its proposed port; saved and printed. F2.DAT
// changes in exactly the LAN fields, their copies, the active block and the current type; F16.DAT
// holds the management server; the receipt lists what was set; the type's change redraws the menus
// and asks for the configuration, which the next idle pass downloads over the new link (the
// switch behind the typed server sees the 0700) before the terminal restarts.
TEST_F(ConnConfigApp, LanWalkSavedPrintedAndDownloadedOverTheNewLink) {
    start("v480", lan_and_wifi(), "ro.fac.wifi=1\n");
    ASSERT_NO_FATAL_FAILURE(start_peer("192.0.2.99:8000"));
    ASSERT_NO_FATAL_FAILURE(settle());
    const std::string pin = supervisor_pin();
    const std::string f2Before = file("F2.DAT"), f16Before = file("F16.DAT");
    size_t at = screens();
    ASSERT_NO_FATAL_FAILURE(menu({"Terminal", "Configuration", "Conn Config"}));
    ASSERT_TRUE(next("frm_getTxt_new, 1, Conn Config", at));
    type(pin);
    key(kEnter, 300);
    ASSERT_TRUE(next("frm_list, 3, Conn Config", at)) << "the type page opens on the current type";
    ASSERT_TRUE(pick("Network", kUp));
    ASSERT_TRUE(next("frm_list, 0, Network Config", at));
    ASSERT_TRUE(pick("Enable"));
    ASSERT_TRUE(next("frm_getTxt_new, 0, Network Config", at));
    ASSERT_TRUE(await_text("5")) << "no time-out of its own: 5 proposed";
    enter_text("10", 1);
    ASSERT_TRUE(next("frm_list, 1, Configuration", at));
    ASSERT_TRUE(pick("Manual IP"));
    ASSERT_TRUE(next("frm_getTxt_new, 8, Network Config", at));
    type("192168001050");
    ASSERT_TRUE(await_text("192.168.001.050"));
    clock_back_for_shot();
    ftktest::expect_golden_png(still("address.png"), SETTINGS_TEST_DIR "/golden/address_form.png");
    key(kEnter, 300);
    for (const char *addr : {"255255255000", "192168001001"}) {
        ASSERT_TRUE(next("frm_getTxt_new, 8, Network Config", at)) << addr;
        enter_text(addr, 0);
    }
    ASSERT_TRUE(next("frm_list, 0, Network Config", at));
    ASSERT_TRUE(pick("Manually"));
    ASSERT_TRUE(next("frm_getTxt_new, 8, Network Config", at));
    enter_text("192000002099", 0);
    ASSERT_TRUE(next("frm_getTxt_new, 0, Network Config", at));
    enter_text("8000", 0);
    ASSERT_TRUE(next("frm_getTxt_new, 8, Network Config", at));
    enter_text("192000002098", 0);
    ASSERT_TRUE(next("frm_getTxt_new, 0, Network Config", at));
    size_t m = mark();
    ASSERT_TRUE(await_text("8580", m > 4 ? m - 4 : 0)) << "the management port proposed";
    key(kEnter, 300);
    ASSERT_TRUE(next("MSG_DisplayMessage, 0, Conn Config", at)) << "Changes Save?";
    key(kEnter, 300);
    ASSERT_TRUE(next("MSG_DisplayMessage, 0, Conn Config", at)) << "Prn Config Rcpt?";
    const size_t printedBefore = term.call_sequence("FtPrnStr(").size();
    const size_t menusBefore = calls("Menu_Init");
    key(kEnter, 300);

    // The receipt: value, then label, for each line.
    ASSERT_TRUE(until([&] { return calls("Menu_Init") > menusBefore; })) << "the menus are not rebuilt";
    std::vector<std::string> printed;
    for (auto &c : term.call_sequence("FtPrnStr(")) printed.push_back(c.substr(10, c.rfind("\")") - 10));
    printed.erase(printed.begin(), printed.begin() + static_cast<std::ptrdiff_t>(printedBefore));
    auto line = [&](const std::string &value, const std::string &label) {
        for (size_t i = 0; i + 1 < printed.size(); ++i)
            if (printed[i] == value && printed[i + 1] == label) return true;
        return false;
    };
    const std::pair<const char *, const char *> lines[] = {
        {"Network", "Current Conn Type"}, {"Enable", "Network Conn"},     {"Enable", "WIFI Conn"},
        {"10 Sec", " Waiting Conn"},      {"Static", "IP Type"},          {"192.000.002.099", "Server IP"},
        {"8000", "Server Port"},          {"192.168.001.050", "IP Address"}, {"255.255.255.000", "NetMASK"},
        {"192.168.001.001", "Gateway"},   {"192.000.002.098", "Server IP"}, {"8580", "Server Port"}};
    for (auto &l : lines) EXPECT_TRUE(line(l.first, l.second)) << l.second << ": " << l.first;

    // F2.DAT: the LAN fields, their copies, the active block and the type; nothing else.
    const std::string f2 = file("F2.DAT");
    ASSERT_EQ(f2.size(), f2Before.size());
    auto in = [](size_t at, std::initializer_list<std::pair<size_t, size_t>> ranges) {
        for (auto &r : ranges)
            if (at >= r.first && at < r.second) return true;
        return false;
    };
    for (size_t i = 0; i < f2.size(); ++i) {
        if (f2[i] == f2Before[i]) continue;
        EXPECT_TRUE(in(i, {{68, 69}, {70, 72}, {72, 94}, {94, 96}, {96, 144}, {384, 460}, {484, 486}, {486, 534}, {584, 585}}))
            << "F2.DAT byte " << i << " changed";
    }
    auto text = [&](size_t at) { return std::string(f2.c_str() + at); };
    EXPECT_EQ(f2[68], 1);
    EXPECT_EQ(f2[70], 10);
    EXPECT_EQ(f2[71], 5) << "server typed by hand";
    EXPECT_EQ(text(72), "192.000.002.099");
    EXPECT_EQ(text(88), "8000");
    EXPECT_EQ(f2[94], 2);
    EXPECT_EQ(f2[484], 2);
    for (size_t base : {96u, 486u}) {
        EXPECT_EQ(text(base), "192.168.001.050") << base;
        EXPECT_EQ(text(base + 16), "255.255.255.000") << base;
        EXPECT_EQ(text(base + 32), "192.168.001.001") << base;
    }
    EXPECT_EQ(text(384), "192.000.002.099") << "the active block from the LAN fields";
    EXPECT_EQ(text(400), "8000");
    EXPECT_EQ(f2[584], 1);
    // F16.DAT: the LAN group's management server and its port; nothing else.
    const std::string f16 = file("F16.DAT");
    ASSERT_EQ(f16.size(), f16Before.size());
    EXPECT_EQ(f16.substr(174, 22), std::string("192.000.002.098\0\0\0\0\0\0\0\0\0\0\0", 16) + std::string("8580\0\0", 6));
    EXPECT_EQ(f16.substr(0, 174) + f16.substr(196), f16Before.substr(0, 174) + f16Before.substr(196));

    // The link brought up afresh on the new type (each octet read as decimal); the configuration asked for, downloaded from the
    // switch behind the typed server; then the restart.
    EXPECT_TRUE(until([&] { return calls("OsNetSetConfig(1,192.168.1.50,255.255.255.0,192.168.1.1,") > 0; }));
    EXPECT_TRUE(until([&] { return calls("state(1,") > 0; })) << "no PosState 1";
    EXPECT_TRUE(until([&] { return received("0700") > 0; }, 60000)) << "no 0700 at the switch";
    EXPECT_EQ(term.wait(pid, 60000), SIM_EXIT_REBOOT);
}

// "Config SIM" (merchant password) on Wi-Fi with GPRS, GPRS enabled: the operator as it stands,
// "Default values", saved without a receipt: the terminal restarts and the current type stays.
TEST_F(ConnConfigApp, SimSettingsSavedRestartTheTerminal) {
    auto bytes = lan_and_wifi();
    for (auto b : std::vector<std::pair<size_t, uint8_t>>{{584, 7}, {146, 1}, {382, 1}, {596, '4'}, {597, '8'},
                                                         {598, '2'}, {599, '6'}, {600, 0}})
        bytes.push_back(b);
    start("v480", bytes, "ro.fac.wifi=1\n");
    ASSERT_NO_FATAL_FAILURE(settle());
    size_t at = screens();
    ASSERT_NO_FATAL_FAILURE(menu({"Terminal", "Configuration", "Config SIM"}));
    ASSERT_TRUE(next("frm_getTxt_new", at));
    type("4826");
    key(kEnter, 300);
    ASSERT_TRUE(next("frm_list", at)) << "the operator page";
    key(kEnter, 300);
    ASSERT_TRUE(next("frm_list", at)) << "the settings kind";
    ASSERT_TRUE(pick("Default values"));
    ASSERT_TRUE(next("MSG_DisplayMessage", at)) << "Changes Save?";
    key(kEnter, 300);
    ASSERT_TRUE(next("MSG_DisplayMessage", at)) << "Prn Config Rcpt?";
    key(kCancel, 300);
    EXPECT_EQ(term.wait(pid, 30000), SIM_EXIT_REBOOT);
    EXPECT_EQ(f2(584), 7);
    EXPECT_EQ(f2(146), 1);
}

// Idle key 7 with LAN current and Wi-Fi enabled: the current type chosen again is refused and
// nothing is saved; Wi-Fi is saved with its own server in the active block, without a restart or a new download.
TEST_F(ConnConfigApp, IdleKeySevenChoosesTheCurrentConnection) {
    auto bytes = lan_and_wifi();
    bytes.push_back({584, 1});
    const std::string wifiHost = "010.011.000.003";
    for (size_t i = 0; i < 16; ++i) bytes.push_back({310 + i, static_cast<uint8_t>(i < wifiHost.size() ? wifiHost[i] : 0)});
    start("v480", bytes, "ro.fac.wifi=1\n");
    ASSERT_NO_FATAL_FAILURE(settle(false));
    const std::string before = file("F2.DAT");
    struct Row {
        const char *choice;
        const char *answer;  // drawn after the choice (after the save when saved)
        bool saved;
    } rows[] = {{"Network", "is equal to", false}, {"WIFI", "Operation Successful", true}};
    for (auto &r : rows) {
        SCOPED_TRACE(r.choice);
        size_t at = screens();
        const size_t m = mark(), menus = calls("Menu_Init");
        key(kKey7);
        ASSERT_TRUE(next("frm_list", at)) << "the type page";
        ASSERT_TRUE(pick(r.choice));
        if (!r.saved) {
            ASSERT_TRUE(await_text(r.answer, m));
        } else {
            ASSERT_TRUE(next("MSG_DisplayMessage", at)) << "Changes Save?";
            key(kEnter, 300);
            ASSERT_TRUE(await_text(r.answer, m));
            ASSERT_TRUE(until([&] { return calls("Menu_Init") > menus; }));
        }
        if (!r.saved) {
            key(kEnter, 300);
            ASSERT_TRUE(until([&] { return term.call_sequence("FN_Show_App_Idle").size() > 0; }));
            EXPECT_EQ(file("F2.DAT"), before);
            EXPECT_EQ(calls("Menu_Init"), menus);
        }
        ASSERT_NO_FATAL_FAILURE(settle(false));
    }
    const std::string f2 = file("F2.DAT");
    EXPECT_EQ(f2[584], 6);
    EXPECT_EQ(std::string(f2.c_str() + 384), wifiHost) << "the active block from the Wi-Fi fields";
    EXPECT_EQ(calls("state(1,"), 0u) << "no configuration download";
    EXPECT_EQ(term.wait(pid, 0), -1) << "no restart";
}

// Idle key 7 with one enabled type does nothing: the menu key pressed after it opens the first
// screen (the idle takes its keys in order, so a screen of key 7 would open before the menu).
TEST_F(ConnConfigApp, IdleKeySevenWithOneTypeDoesNothing) {
    auto bytes = lan_and_wifi();
    bytes.push_back({584, 1});
    bytes.push_back({306, 2});
    start("v480", bytes, "ro.fac.wifi=1\n");
    ASSERT_NO_FATAL_FAILURE(settle(false));
    const size_t at = screens();
    for (int code : {kKey7, kMenu}) {
        term.ctl("key down " + std::to_string(code));
        term.ctl("key up " + std::to_string(code));
    }
    ASSERT_TRUE(until([&] { return screens() > at; })) << "the menu key opened nothing";
    // The first screen since, and the state key 7 left (the last one before that screen).
    std::string first, state;
    size_t n = 0;
    for (auto &c : term.call_sequence()) {
        if (c.rfind("ui(", 0) == 0 && n++ == at) {
            first = c;
            break;
        }
        if (c.rfind("state(", 0) == 0) state = c;
    }
    EXPECT_EQ(first.rfind("ui(Menu_DrawMenu", 0), 0u) << "a screen opened: " << first;
    EXPECT_EQ(state, "state(2, 1, 1, 0) = 0");
}

// The management-link, barcode and beep settings in the running program, on an Ethernet-only
// terminal on LAN with merchant password 4826.
class EthernetApp : public ConnConfigApp {
  public:
    void before_start() override {
        if (fresh) {
            std::filesystem::remove(work() + "/F16.DAT");
            return;
        }
        ConnConfigApp::before_start();
    }
    void start_lan() {
        auto bytes = lan_and_wifi();
        for (auto b : std::vector<std::pair<size_t, uint8_t>>{{584, 1}, {306, 2}, {596, '4'}, {597, '8'}, {598, '2'}, {599, '6'}, {600, 0}})
            bytes.push_back(b);
        start("v480", bytes, "ro.fac.modem=\nro.fac.radio=\n");  // Ethernet only
    }
    // The texts printed since `from` print calls.
    std::vector<std::string> printed(size_t from) {
        std::vector<std::string> out;
        for (auto &c : term.call_sequence("FtPrnStr(")) out.push_back(c.substr(10, c.rfind("\")") - 10));
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(from, out.size())));
        return out;
    }
    static bool has(const std::vector<std::string> &lines, const std::string &text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    // next(), and the screens opened since `at` when it fails.
    bool opens(const std::string &part, size_t &at) {
        const size_t from = at;
        if (next(part, at)) return true;
        const auto ui = term.call_sequence("ui(");
        for (size_t i = from > 3 ? from - 3 : 0; i < ui.size(); ++i) printf("  %s\n", ui[i].c_str());
        printf("  last state: %s\n", term.call_sequence("state(").empty() ? "" : term.call_sequence("state(").back().c_str());
        return false;
    }
    bool fresh = false;
};

// "TMS Config" with the supervisor PIN: the types an Ethernet-only terminal offers, "NETWORK -
// MANUAL" with its server typed, saved and printed: F16.DAT changes in bytes 174-195 alone. Then
// "TMS Config" of the Setting menu prints the record behind the merchant password.
TEST_F(EthernetApp, ManualServerSavedAndPrinted) {
    ASSERT_NO_FATAL_FAILURE(start_lan());
    ASSERT_NO_FATAL_FAILURE(settle(false));
    const std::string pin = supervisor_pin();
    const std::string f16Before = file("F16.DAT");
    size_t at = screens();
    ASSERT_NO_FATAL_FAILURE(menu({"Terminal", "Configuration", "TMS Config"}));
    ASSERT_TRUE(opens("frm_getTxt_new, 1, TMS Config", at));
    type(pin);
    key(kEnter, 300);
    ASSERT_TRUE(opens("frm_list, 0, TMS Config", at)) << "the type page on its first item";
    std::vector<std::string> items;
    for (int i = 0; i < 6; ++i) {
        until([&] { return !current().empty(); }, 2000);
        const std::string c = bare(current());
        if (std::find(items.begin(), items.end(), c) == items.end()) items.push_back(c);
        const size_t n = rows().size();
        key(kDown, 300);
        until([&] { return rows().size() > n; }, 2000);
    }
    EXPECT_EQ(items, (std::vector<std::string>{"Internet", "APN Irancell", "APN MCI", "APN Tolvafon", "NETWORK - MANUAL"}));
    ASSERT_TRUE(pick("NETWORK - MANUAL"));
    ASSERT_TRUE(opens("frm_getTxt_new, 8, NETWORK - MANUAL", at)) << "the address page";
    enter_text("192000002098", 0);
    ASSERT_TRUE(opens("frm_getTxt_new, 0, NETWORK - MANUAL", at)) << "the port page";
    enter_text("8581", 0);
    ASSERT_TRUE(opens("MSG_DisplayMessage, 0, TMS Config", at)) << "Changes Save?";
    key(kEnter, 300);
    ASSERT_TRUE(opens("MSG_DisplayMessage, 0, TMS Config", at)) << "Prn Config Rcpt?";
    const size_t printedBefore = term.call_sequence("FtPrnStr(").size();
    key(kEnter, 300);
    ASSERT_TRUE(until([&] { return has(printed(printedBefore), "8581"); })) << "the record printed";
    EXPECT_TRUE(has(printed(printedBefore), "192.000.002.098"));
    const std::string f16 = file("F16.DAT");
    ASSERT_EQ(f16.size(), f16Before.size());
    EXPECT_EQ(f16.substr(174, 22), std::string("192.000.002.098\0", 16) + std::string("8581\0\0", 6));
    EXPECT_EQ(f16.substr(0, 174) + f16.substr(196), f16Before.substr(0, 174) + f16Before.substr(196));

    ASSERT_NO_FATAL_FAILURE(settle(false));
    at = screens();
    const size_t again = term.call_sequence("FtPrnStr(").size();
    ASSERT_NO_FATAL_FAILURE(menu({"Reports", "Setting", "TMS Config"}));
    ASSERT_TRUE(opens("frm_getTxt_new", at)) << "the merchant password";
    type("4826");
    key(kEnter, 300);
    ASSERT_TRUE(until([&] { return has(printed(again), "8581"); })) << "printed from the Setting menu";
}

// No F16.DAT at start-up: the defaults are written, byte for byte as the record's table gives
// them with the deployment presets (the manual servers zero).
TEST_F(EthernetApp, MissingFileGetsTheDefaults) {
    fresh = true;
    ASSERT_NO_FATAL_FAILURE(start_lan());
    const std::string f16 = file("F16.DAT");
    ASSERT_EQ(f16.size(), 218u);
    EXPECT_EQ(f16.substr(0, 7), std::string("SVER_1\0", 7));
    const std::string want = tms_defaults();
    EXPECT_EQ(f16.substr(20), want.substr(20));
}

// "Print Barcode": "QR Barcode" cancelled at "Changes Save?" gives "Error in Operation" and
// leaves F2.DAT as it was; with OK byte 654 is 2. "Failed Beep": "High" sets the key-beep volume
// (50) at once even when the save is then cancelled, and 670 stays; disabling the beep keeps 670.
TEST_F(EthernetApp, BarcodeAndBeepSettings) {
    ASSERT_NO_FATAL_FAILURE(start_lan());
    ASSERT_NO_FATAL_FAILURE(settle(false));
    const std::string before = file("F2.DAT");
    const uint8_t level = f2(670);
    const char *volume = "write(/sys/devices/platform/keypad/buzzer_keypad_volume,50)";
    struct Row {
        const char *entry;
        std::vector<const char *> picks;  // on the lists after the password, the last one "Changes Save?"
        bool saved;
    } rows[] = {{"Print Barcode", {"QR Barcode", "Cancel"}, false},
                {"Print Barcode", {"QR Barcode", "OK"}, true},
                {"Failed Beep", {"Enable", "High", "Cancel"}, false},
                {"Failed Beep", {"Disable", "OK"}, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.entry) + " " + r.picks.back());
        const size_t m = mark(), volumes = calls(volume);
        size_t at = screens();
        ASSERT_NO_FATAL_FAILURE(menu({"Terminal", "Configuration", r.entry}));
        ASSERT_TRUE(opens("frm_getTxt_new", at)) << "the merchant password";
        type("4826");
        key(kEnter, 300);
        std::string f2Before;
        for (const char *p : r.picks) {
            ASSERT_TRUE(opens("frm_", at)) << p;
            if (f2Before.empty()) f2Before = file("F2.DAT");  // the password's counters written
            if (std::string(p) == "QR Barcode") {
                // The kind menu draws every row: from the stored kind (none), two down.
                key(kDown, 300);
                key(kDown, 300);
                key(kEnter, 300);
            } else {
                ASSERT_TRUE(pick(p)) << p;
            }
        }
        if (!r.saved) {
            ASSERT_TRUE(await_text("Error in Operation", m));
            key(kEnter, 300);
            ASSERT_NO_FATAL_FAILURE(settle(false));
            EXPECT_EQ(file("F2.DAT"), f2Before);
        } else {
            ASSERT_NO_FATAL_FAILURE(settle(false));
        }
        if (std::string(r.picks[0]) == "Enable") {
            EXPECT_EQ(calls(volume), volumes + 1) << "the volume set at once";
        }
    }
    const std::string after = file("F2.DAT");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(static_cast<uint8_t>(after[654]), 2);
    EXPECT_EQ(static_cast<uint8_t>(after[658]), 2);
    EXPECT_EQ(static_cast<uint8_t>(after[670]), level) << "the volume stays as stored";
}

}  // namespace
