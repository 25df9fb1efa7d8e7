// The Wi-Fi setup screens and saved networks against the simulated radio: the list built from a
// scan, joining a network with static addresses and a pass phrase (the request, the terminal
// configuration, F32.DAT), the save and forget rules, and the reconnection order.
#include <string.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <fstream>

#include <string>
#include <vector>

#include "core/filemng.h"
#include "devfixture.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqwindow.h"
#include "ftk/testkit.h"
#include "mdevice/vqsock.h"
#include "mdevice/vqwifi.h"
#include "mui/events.h"
#include "mui/forms.h"

namespace {

const std::string kGolden = std::string(DEV_TEST_DIR) + "/golden/";

// A file against a golden file byte for byte (FTK_UPDATE_GOLDENS=1 rewrites the golden).
void expect_golden_bytes(const std::string &file, const std::string &golden) {
    const std::string got = ftktest::read_file(file);
    if (ftktest::updating_goldens()) {
        std::ofstream(golden, std::ios::binary) << got;
        return;
    }
    const std::string want = ftktest::read_file(golden);
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    EXPECT_TRUE(got == want) << file << ": " << got.size() << " bytes, golden " << want.size()
                             << ", first difference at byte " << at;
}

class Wifi : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(term.root());  // the data files go under this root
        open_keys();
        term.ctl("time rate 200");  // the 2 s result messages and 200 ms pauses in milliseconds
        static WifiNetworkRecord saved[WIFI_SAVED_MAX];
        memset(saved, 0, sizeof saved);
        stWifiNetworks = saved;
        memset(lastConnectedEssid, 0, sizeof lastConnectedEssid);
        wifiIsOpen = 0;
        wifiInitSelected = 0;
        apcount = -1;
        outAps = nullptr;
        VqWifiReset();
        fileMng_RemoveWifiNetwork();
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        // The forms' windows belong to this case's library instance, which the fixture closes.
        for (unsigned char kind : {0, 1}) Vq_DestroyWindow(kind);
        DeviceTerminal::TearDown();
    }
    std::filesystem::path old_;
    // "name/bssid/rssi/auth/security;..." for the radio's next scans.
    void access_points(const std::string &list) { term.ctl("osscript text OsWifiScan " + list); }
    bool shown(const std::string &text) {
        for (auto &b : uitest::boxes())
            if (b.line2 == text || b.line1 == text) return true;
        return false;
    }
    std::vector<WifiNetworkRecord> file() {
        std::vector<WifiNetworkRecord> v(WIFI_SAVED_MAX);
        int n = 0;
        if (fileMng_ReadWifiNetwork(v.data(), &n, WIFI_SAVED_MAX) < 0) n = 0;
        v.resize(static_cast<size_t>(n < 0 ? 0 : n));
        return v;
    }
    // The names of the networks the radio was asked to join, with the time-outs.
    std::vector<std::string> joins() {
        std::vector<std::string> out;
        for (auto &c : calls("OsWifiConnect(")) {
            std::string args = c.substr(c.find('(') + 1);
            std::string name = args.substr(0, args.find(','));
            std::string ms = args.substr(args.rfind(',') + 1);
            out.push_back(name + " " + ms.substr(0, ms.find(')')));
        }
        return out;
    }
    // A saved record: name, save time text, WPA pass phrase.
    static WifiNetworkRecord saved_record(const char *name, const char *time) {
        WifiNetworkRecord r;
        memset(&r, 0, sizeof r);
        snprintf(r.essid, sizeof r.essid, "%s", name);
        snprintf(r.saveTime, sizeof r.saveTime, "%s", time);
        r.addrKind[0] = 1;
        r.security[0] = 4;
        return r;
    }
    // Runs the call and answers the address-kind list it opens: 2 "Manual IP" (the first item), 1
    // "Obtain IP", or Cancel for a negative answer. The list waits its minute in real time.
    template <typename F>
    void with_ip_type(int answer, F call) {
        const std::vector<int> keys = answer == 2 ? std::vector<int>{13} : answer == 1 ? std::vector<int>{6, 13}
                                                                                       : std::vector<int>{27};
        auto lists = [] {
            std::lock_guard<std::mutex> l(uitest::trace_mutex());
            size_t n = 0;
            for (auto &t : uitest::trace()) n += t.rfind("frm_list ", 0) == 0;
            return n;
        };
        const size_t before = lists();
        std::atomic<bool> done{false};
        term.ctl("time rate 1");
        std::thread t([&] {
            for (int i = 0; i < 5000 && lists() == before && !done; ++i) usleep(2000);
            if (lists() == before) return;
            usleep(20000);
            for (int k : keys) {
                const int lib = vqKeypad_mapToPosKey(static_cast<uint8_t>(k));
                term.ctl("key down " + std::to_string(lib));
                term.ctl("key up " + std::to_string(lib));
                usleep(20000);
            }
        });
        call();
        done = true;
        t.join();
        term.ctl("time rate 200");
    }
    void keep_saved(const std::vector<WifiNetworkRecord> &recs) {
        for (size_t i = 0; i < recs.size(); ++i) stWifiNetworks[i] = recs[i];
        for (int i = 0; i < WIFI_SAVED_MAX; ++i) stWifiNetworks[i].count[0] = static_cast<uint8_t>(recs.size());
    }
};

TEST_F(Wifi, ListOfDistinctNamedNetworksStrongestFirst) {
    access_points("B/02/-60/2/4;A/01/-70/2/4;/03/-50/1/0;A/04/-40/2/4");
    ASSERT_EQ(VqWifiInit(), 0);
    EXPECT_EQ(wifiIsOpen.load(), 1);
    EXPECT_STREQ(_wifiScannedList[0].title, "A");
    EXPECT_STREQ(_wifiScannedList[1].title, "B");
    EXPECT_EQ(_wifiScannedList[0].value, 0);
    EXPECT_EQ(_wifiScannedList[1].value, 1);
    EXPECT_EQ(_wifiScannedList[0].count, 2);
    EXPECT_EQ(_wifiScannedList[1].count, 2);
    EXPECT_EQ(_wifiScannedList[2].title, nullptr);

    // A long name is listed short and chosen by its full name.
    access_points("TwentyByteNetwork!!!/05/-30/2/4;B/02/-60/2/4");
    ASSERT_EQ(VqWifiInit(), 0);
    EXPECT_STREQ(_wifiScannedList[0].title, "TwentyByteNetw...");
    EXPECT_STREQ(_wifiScannedName[0], "TwentyByteNetwork!!!");
    with_ip_type(-2, [] { VqWifi_VqWifiInit_CallBack(0); });  // cancelled at the address kind
    EXPECT_STREQ(stWifiApNow.essid, "TwentyByteNetwork!!!");
    // The choice asks the idle screen to reconnect; the idle screen it ends on takes the request.
    EXPECT_EQ(wifiInitSelected, 0);

    // Twelve networks: nine on a touch terminal, all on a keypad.
    std::string twelve;
    for (int i = 0; i < 12; ++i) twelve += (i ? ";" : "") + std::string("N") + std::to_string(i) + "/x/-" + std::to_string(40 + i) + "/2/4";
    access_points(twelve);
    for (int touch : {1, 0}) {
        facility.touch = static_cast<uint8_t>(touch);
        ASSERT_EQ(VqWifiInit(), 0);
        const int want = touch ? 9 : 12;
        EXPECT_EQ(_wifiScannedList[0].count, want) << touch;
        EXPECT_STREQ(_wifiScannedList[want - 1].title, ("N" + std::to_string(want - 1)).c_str());
        EXPECT_EQ(_wifiScannedList[want].title, nullptr);
    }
}

TEST_F(Wifi, JoinWithStaticAddressesAndAPassPhrase) {
    term.ctl("time rate 20");
    reinterpret_cast<uint8_t *>(_TermConfig)[584] = 6;
    access_points("A/00:11:22:33:44:55/-40/2/4;B/66:77:88:99:aa:bb/-60/2/4");
    ASSERT_EQ(VqWifiInit(), 0);
    with_ip_type(2, [] { VqWifi_VqWifiInit_CallBack(1); });
    EXPECT_EQ(stWifiParamNow.addrKind, 0);
    VqWifi_DHCPEnable_CallBack(const_cast<char *>("192.168.001.020"));
    VqWifi_NetMask_CallBack(const_cast<char *>("255.255.255.000"));
    VqWifi_GateWay_CallBack(const_cast<char *>("192.168.001.001"));
    // Asked for 63 characters (a whole WPA pass phrase); the text form holds at most 59.
    EXPECT_GE(_maxLen, 59);
    EXPECT_EQ(_minLen, 5);
    const uint8_t ip[4] = {192, 168, 1, 20};
    EXPECT_EQ(memcmp(stWifiParamNow.ip, ip, 4), 0);
    clear_calls();
    // The save time is read some simulated seconds after this: a minute is seconds of real time.
    term.ctl("time rate 10");
    term.ctl("time set 2026-12-31T23:58:00");
    char typed[] = "pa(ss)<1>";
    ASSERT_EQ(VqWifi_GetPassword_Callback(typed), 0);

    // The request: name, address, kinds and the pass phrase with its brackets mirrored.
    EXPECT_STREQ(stWifiApSet.essid, "B");
    EXPECT_STREQ(stWifiApSet.bssid, "66:77:88:99:aa:bb");
    EXPECT_EQ(stWifiApSet.security, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(stWifiApSet.block)), "pa)ss(>1<");
    EXPECT_EQ(stWifiApSet.block[64], 9);
    EXPECT_EQ(joins(), (std::vector<std::string>{"B 30000"}));
    // What reached the radio, byte for byte: name at 0, address text at 33, authentication at 64,
    // security at 68, the pass phrase at 72 and its length at 136, nothing else.
    std::string golden(868 * 2, '0');
    auto put = [&golden](size_t at, const std::string &bytes) {
        static const char kHex[] = "0123456789abcdef";
        for (size_t i = 0; i < bytes.size(); ++i) {
            golden[2 * (at + i)] = kHex[static_cast<unsigned char>(bytes[i]) >> 4];
            golden[2 * (at + i) + 1] = kHex[static_cast<unsigned char>(bytes[i]) & 15];
        }
    };
    put(0, "B");
    put(33, "66:77:88:99:aa:bb");
    put(64, std::string("\x02\0\0\0", 4));
    put(68, std::string("\x04\0\0\0", 4));
    put(72, "pa)ss(>1<");
    put(136, std::string("\x09\0\0\0", 4));
    std::string recorded = term.ctl("osscript get OsWifiConnect.record");
    while (!recorded.empty() && recorded.back() == '\n') recorded.pop_back();
    EXPECT_EQ(recorded, golden);
    // The configuration: static (2) and the three texts; mirrored for the Wi-Fi types.
    const char *c = reinterpret_cast<const char *>(_TermConfig);
    EXPECT_EQ(c[332], 2);
    EXPECT_EQ(std::string(c + 334, 15), "192.168.001.020");
    EXPECT_EQ(std::string(c + 350, 15), "255.255.255.000");
    EXPECT_EQ(std::string(c + 366, 15), "192.168.001.001");
    EXPECT_EQ(c[410], 2);
    EXPECT_EQ(std::string(c + 412, 15), "192.168.001.020");
    // F32.DAT: one record with its save time from the terminal's clock.
    auto f = file();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_STREQ(f[0].essid, "B");
    EXPECT_EQ(f[0].count[0], 1);
    EXPECT_EQ(std::string(f[0].wpaPassphrase), "pa)ss(>1<");
    EXPECT_EQ(std::string(f[0].saveTime).substr(0, 8), "12312358");  // month to minute, no year
    EXPECT_EQ(strlen(f[0].saveTime), 10u);
    // Byte for byte: the joined network saved again on a stopped clock at a fixed time equals the
    // golden file; the join wrote the same bytes but for its save time (month to second).
    const std::string f32 = (std::filesystem::path(term.root()) / "F32.DAT").string();
    const std::string joined = ftktest::read_file(f32);
    term.ctl("time freeze");
    term.ctl("time set 2026-12-31T23:58:30");
    ASSERT_EQ(VqWifi_SaveInFile(0), 0);
    term.ctl("time rate 20");
    const std::string resaved = ftktest::read_file(f32);
    const size_t at = resaved.find("1231235830");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(joined.size(), resaved.size());
    EXPECT_EQ(joined.substr(0, at), resaved.substr(0, at));
    EXPECT_EQ(joined.substr(at + 10), resaved.substr(at + 10));
    EXPECT_EQ(joined.substr(at, 8), "12312358");
    expect_golden_bytes(f32, kGolden + "f32_join.dat");
    // As the record tool prints it: the name and time, the pass phrase hidden.
    auto printed = term.run({simtest::bin("posdat"), f32});
    EXPECT_EQ(printed.status, 0) << printed.err;
    const std::string listing = (std::filesystem::path(term.root()) / "F32.txt").string();
    std::ofstream(listing) << printed.out;
    ftktest::expect_golden_text(listing, kGolden + "f32_join.posdat.txt");
    EXPECT_NE(printed.out.find("essid                      \"B\""), std::string::npos) << printed.out;
    EXPECT_NE(printed.out.find("saveTime                   \"12312358"), std::string::npos) << printed.out;
    EXPECT_EQ(printed.out.find("pa)ss"), std::string::npos) << printed.out;
    EXPECT_EQ(RouteGetDefault(), 12);
    EXPECT_TRUE(shown("WiFi Connected"));
    EXPECT_TRUE(shown("Saved Successfully"));
    EXPECT_EQ(wifiInitSelected, 0);
    EXPECT_EQ(std::string(lastConnectedEssid), "B");
    // The pass phrase shows nowhere: not in a box, not in the call log.
    for (auto &b : uitest::boxes()) EXPECT_EQ(b.line2.find("pa)ss"), std::string::npos) << b.line2;
    for (auto &l : calls("")) EXPECT_EQ(l.find("pa)ss"), std::string::npos) << l;
}

// The same join through the forms themselves, key by key, against the simulated radio: the list
// (choice form 17), the three addresses (form 8) and the pass phrase typed with the alpha key
// (form 6, delivered in typing order). The access point takes the pass phrase with its brackets
// mirrored, so a typed "(" reaches it as ")".
TEST_F(Wifi, JoinThroughTheFormsWithKeys) {
    term.ctl("wifi ap A/00:11:22:33:44:55/-40/2/4/other-key");
    term.ctl("wifi ap /00:11:22:33:44:56/-50/1/0");
    term.ctl("wifi ap B/66:77:88:99:aa:bb/-60/2/4/pa)ss(>1<");
    term.ctl("wifi ap A/00:11:22:33:44:57/-70/2/4/other-key");
    auto key = [](int code) {
        int32_t k = code;
        RaiseEvent(EVT_KEY, &k);
    };
    auto digits = [&key](const std::string &text) {
        for (char c : text) key(c);
    };
    // A character of the alpha form: its digit key, then Alpha until it shows.
    auto type = [&key](const std::string &text) {
        static const char *const kCycles[10] = {"0!\"#$%&'()*+,-/:;<=>?@[\\]^_{|} ", "1qz.QZ", "2abcABC", "3defDEF",
                                                "4ghiGHI", "5jklJKL", "6mnoMNO", "7prsPRS", "8tuvTUV", "9wxyWXY"};
        for (char c : text)
            for (const char *cyc : kCycles)
                if (const char *p = strchr(cyc, c)) {
                    key(cyc[0]);
                    for (long i = 0; i < p - cyc; ++i) key(7);
                    break;
                }
    };
    reinterpret_cast<uint8_t *>(_TermConfig)[584] = 6;
    facility.touch = 0;
    ASSERT_EQ(VqWifiInit(), 0);
    EXPECT_EQ(_formType.load(), 17);
    EXPECT_EQ(_wifiScannedList[0].count, 2);
    EXPECT_STREQ(_wifiScannedList[0].title, "A");
    EXPECT_STREQ(_wifiScannedList[1].title, "B");
    with_ip_type(2, [&] { key('2'); });  // B
    EXPECT_STREQ(stWifiApNow.essid, "B");
    ASSERT_EQ(_formType.load(), 8);
    digits("192168001020");
    key(13);
    ASSERT_EQ(_formType.load(), 8);
    digits("255255255000");
    key(13);
    ASSERT_EQ(_formType.load(), 8);
    digits("192168001001");
    key(13);
    ASSERT_EQ(_formType.load(), 6);
    EXPECT_EQ(_maxLen, 59) << "the text form's most";
    clear_calls();
    type("pa(ss)<1>");
    EXPECT_EQ(std::string(_data), "pa(ss)<1>");
    // The save time is read some simulated seconds after this: a minute is seconds of real time.
    term.ctl("time rate 10");
    term.ctl("time set 2026-12-31T23:58:00");
    key(13);

    EXPECT_EQ(joins(), (std::vector<std::string>{"B 30000"}));
    EXPECT_EQ(calls("OsWifiConnect(").size(), 1u);
    EXPECT_NE(calls("OsWifiConnect(")[0].find(" = 0"), std::string::npos) << calls("OsWifiConnect(")[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(stWifiApSet.block)), "pa)ss(>1<");
    // The 868-byte request the radio got, as hex, against its golden dump.
    const std::string request = (std::filesystem::path(term.root()) / "request.hex").string();
    std::ofstream(request) << term.ctl("osscript get OsWifiConnect.record");
    ftktest::expect_golden_text(request, kGolden + "wifi_join_request.hex");
    const char *c = reinterpret_cast<const char *>(_TermConfig);
    EXPECT_EQ(c[332], 2);
    EXPECT_EQ(std::string(c + 334, 15), "192.168.001.020");
    EXPECT_EQ(RouteGetDefault(), 12);
    EXPECT_TRUE(shown("WiFi Connected"));
    EXPECT_EQ(VQWifiCheck(), 0);
    char essid[34];
    VqWifi_ConnectedEssid(essid);
    EXPECT_STREQ(essid, "B");
    EXPECT_EQ(currentConnectedRssi.load(), -60);
    // F32.DAT: the golden file's bytes, the save time's seconds aside.
    std::string got = ftktest::read_file((std::filesystem::path(term.root()) / "F32.DAT").string());
    const std::string want = ftktest::read_file(kGolden + "f32_join.dat");
    const size_t at = want.find("1231235830");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got.substr(at, 8), "12312358");
    got.replace(at + 8, 2, "30");
    EXPECT_TRUE(got == want);
    for (auto &l : calls("")) EXPECT_EQ(l.find("pa)ss"), std::string::npos) << l;
}

TEST_F(Wifi, LongPassPhraseAndShortWepKey) {
    access_points("W/01/-40/2/4;K/02/-50/2/1");
    ASSERT_EQ(VqWifiInit(), 0);
    with_ip_type(1, [] { VqWifi_VqWifiInit_CallBack(0); });
    std::string p63(63, 'x');
    p63[0] = 'A';
    // The radio's access points take only the whole pass phrase, and no key for the WEP one.
    term.ctl("wifi ap W/01/-40/2/4/" + p63);
    term.ctl("wifi ap K/02/-50/2/1");
    auto last_join = [this] {
        auto c = calls("OsWifiConnect(");
        return c.empty() ? std::string() : c.back().substr(c.back().rfind(" = ") + 3);
    };
    ASSERT_EQ(VqWifi_GetPassword_Callback(p63.data()), 0);
    EXPECT_EQ(last_join(), "0");
    EXPECT_EQ(VQWifiCheck(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(stWifiApSet.block), 63), p63);
    EXPECT_EQ(stWifiApSet.block[63], 0);
    EXPECT_EQ(stWifiApSet.block[64], 63);
    EXPECT_EQ(file()[0].wpaPassphrase[62], 'x');

    // WEP with 6 characters: no key.
    with_ip_type(1, [] { VqWifi_VqWifiInit_CallBack(1); });
    char six[] = "abcdef";
    ASSERT_EQ(VqWifi_GetPassword_Callback(six), 0);
    EXPECT_EQ(last_join(), "0");
    EXPECT_EQ(stWifiApSet.security, 1);
    EXPECT_EQ(stWifiApSet.block[0], 0);
    EXPECT_EQ(stWifiApSet.block[160], 0);
    char five[] = "k(y)z";
    with_ip_type(-2, [] { VqWifi_VqWifiInit_CallBack(1); });
    VqWifi_Setting_CallBack(1);  // a saved network: change the password
    ASSERT_EQ(VqWifi_GetPassword_Callback(five), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(stWifiApSet.block)), "k)y(z");
    EXPECT_EQ(stWifiApSet.block[160], 5);
}

TEST_F(Wifi, SavingReplacesTheOldestAndForgettingTheLastDeletesTheFile) {
    keep_saved({saved_record("R0", "0101120000"), saved_record("R1", "1231235959"), saved_record("R2", "0615080000")});
    ASSERT_EQ(VqWifi_RollerWrite(3, 0, 1), 0);
    snprintf(stWifiApNow.essid, sizeof stWifiApNow.essid, "%s", "New");
    stWifiParamNow.addrKind = 1;
    ASSERT_EQ(VqWifi_SaveInFile(0), 0);
    auto f = file();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_STREQ(f[0].essid, "New");  // the smallest time text (no year: 1 January is older)
    EXPECT_STREQ(f[1].essid, "R1");
    EXPECT_EQ(f[2].count[0], 3);
    // Saving a saved network again updates it in place.
    ASSERT_EQ(VqWifi_SaveInFile(0), 0);
    EXPECT_EQ(file().size(), 3u);

    keep_saved({saved_record("Only", "0101120000")});
    ASSERT_EQ(VqWifi_RollerWrite(1, 0, 1), 0);
    ASSERT_EQ(file().size(), 1u);
    snprintf(stWifiApNow.essid, sizeof stWifiApNow.essid, "%s", "Only");
    ASSERT_EQ(VqWifi_ForgetSavedAp(), 0);
    EXPECT_EQ(VqWifi_SavedCount(), 0);
    EXPECT_TRUE(file().empty());
    EXPECT_EQ(IsWifiApNow(), 0);
}

TEST_F(Wifi, ReconnectTriesTheNewestFirst) {
    keep_saved({saved_record("R0", "0510120000"), saved_record("R1", "0611120000"), saved_record("R2", "0101120000")});
    int order[3];
    ASSERT_EQ(VqWifi_SavedOrder(order), 3);
    EXPECT_EQ(std::vector<int>(order, order + 3), (std::vector<int>{1, 0, 2}));
    access_points("R2/2/-40/2/4;R0/0/-50/2/4;R1/1/-60/2/4");
    term.ctl("osscript set OsWifiConnect -9*10");
    clear_calls();
    EXPECT_EQ(VqWifi_ConnectLastAp(1, 1), 0);
    EXPECT_EQ(joins(), (std::vector<std::string>{"R1 30000", "R0 30000", "R2 30000"}));

    // Having joined another network last: 8 s first, then 30 s after a refusal.
    snprintf(lastConnectedEssid, sizeof lastConnectedEssid, "%s", "Elsewhere");
    term.ctl("osscript set OsWifiConnect -9 0");
    clear_calls();
    EXPECT_EQ(VqWifi_ConnectLastAp(1, 1), 1);
    EXPECT_EQ(joins(), (std::vector<std::string>{"R1 8000", "R1 30000"}));
    EXPECT_EQ(std::string(lastConnectedEssid), "R1");
    // Joined with save mode 0: the file is untouched.
    EXPECT_TRUE(file().empty());
}

}  // namespace
