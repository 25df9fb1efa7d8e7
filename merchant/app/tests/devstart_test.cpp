// The device start-up's helpers on the simulated terminal: the barcode reader's port by the
// configuration, the management client's dial-up keys, and a refused reboot asked again until
// the cashier cancels it.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../device/tests/devfixture.h"
#include "device/appkeys.h"
#include "korva.h"
#include "mapp/startup.h"
#include "mdevice/vqpicc.h"
#include "mpinpad/cless.h"
#include "mdevice/vqstart.h"
#include "mpinpad/link.h"
#include "pinpadpeer/onterminal.h"

namespace {

using Strings = std::vector<std::string>;

class DeviceStart : public devtest::DeviceTerminal {
  protected:
    uint8_t *cfg() { return reinterpret_cast<uint8_t *>(_TermConfig); }
    // The calls starting with prefix since the last clear, without their results.
    Strings bare(const std::string &prefix) {
        Strings out;
        for (const std::string &l : calls(prefix)) out.push_back(l.substr(0, l.rfind(" = ")));
        return out;
    }
};

// Byte 660 = 1 reopens the configured port: the USB port 13 without line attributes, another
// port at 9600 8N1, each reset; 660 = 0 touches no port.
TEST_F(DeviceStart, BarcodePortOpensAsConfigured) {
    struct Case {
        uint8_t configured, port;
        Strings want;
    } cases[] = {
        {1, 13, {"OsPortClose(13)", "OsPortOpen(13, (null))", "OsPortReset(13)"}},
        {1, 0, {"OsPortClose(0)", "OsPortOpen(0, 9600,8,n,1)", "OsPortReset(0)"}},
        {0, 13, {}},
        {2, 13, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.configured) + " " + std::to_string(c.port));
        clear_calls();
        cfg()[660] = c.configured, cfg()[661] = 0, cfg()[662] = c.port, cfg()[663] = 0;
        VqInitBarcodePort();
        EXPECT_EQ(bare("OsPort"), c.want);
    }
}

// The eleven dial-up keys land in section "CONFIG" of the management client's file with their
// values, as an ordinary INI reader reads them. The library's writer puts a new key right after
// the section's header, so the file lists them last written first.
TEST_F(DeviceStart, ManagementFileHoldsTheDialUpKeysInOrder) {
    std::filesystem::create_directories(term.path("/data/public"));
    VQSetIniConfigFile();
    auto r = term.run({"/usr/bin/python3", "-c",
                       "import configparser, sys\n"
                       "c = configparser.ConfigParser()\n"
                       "c.optionxform = str\n"
                       "c.read(sys.argv[1])\n"
                       "print(' '.join(k + '=' + v for k, v in c['CONFIG'].items()))",
                       term.path("/data/public/KestrumCfg.ini")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Modem.Para.ASMODE=208 Modem.Para.Timeout=0 Modem.Para.DTIMES=1 Modem.Para.SSETUP=231 "
              "Modem.Para.WT=6 Modem.Para.HT=100 Modem.Para.DT2=5 Modem.Para.DT1=20 Modem.Para.CHDT=64 "
              "Modem.Para.DP=0 Modem.Timeout=4\n");
}

// VqReboot(0) with the platform refusing: the external pad restarted first, then a new request
// every 500 ms of the terminal's clock until Cancel, which returns the refusal and puts back the
// configured power-key permission. The clock stays frozen (the fixture's) and moves only by the
// steps below, each made once the call log shows the reboot waiting on it: every length is the
// terminal's, however slow the machine.
TEST_F(DeviceStart, RefusedRebootIsAskedAgainUntilCancel) {
    using std::chrono::seconds;
    open_keys();
    cfg()[708] = 2;  // the power key disabled by the settings
    cfg()[665] = 1;  // an external PIN pad
    pedIsActive = 1;
    pinpadpeer::OnTerminal pad(term);
    ASSERT_TRUE(pad.started());
    ExSetCommParam(3, nullptr);
    term.ctl("power refuse reboot 1000");
    clear_calls();
    term.ctl("calllog timers");  // the box's timer checks
    term.ctl("calllog hot");     // the waits between the requests
    std::atomic<bool> done{false};
    std::atomic<int> result{0};
    std::thread t([&] {
        result = VqReboot(0);
        done = true;
    });
    struct Join {
        std::thread &t;
        std::atomic<bool> &done;
        simtest::Terminal &term;
        // After a failed wait: the clock let run and Cancel pressed until the reboot returns.
        ~Join() {
            if (!t.joinable()) return;
            term.try_ctl({"time", "real"}, nullptr);
            for (int i = 0; i < 300 && !done; ++i) {
                term.try_ctl({"key", "down", "223"}, nullptr);
                term.try_ctl({"key", "up", "223"}, nullptr);
                simtest::until([&] { return done.load(); }, std::chrono::milliseconds(200));
            }
            t.join();
        }
    } join{t, done, term};
    // "Rebooting" waits its 5 s for Enter or Cancel; seen reading its timer, it runs out.
    ASSERT_TRUE(simtest::until([&] { return term.timer_reads(5000, 5000) > 0; }, seconds(60)));
    term.ctl("time step 5s");
    // The requests and the waits between them, in order, as "OsReboot()" / "OsSleep(500)".
    // From the first request on (the pad's restart before it is not looked at here).
    auto asks = [&] {
        Strings out;
        for (const std::string &l : bare("Os"))
            if (l == "OsReboot()" || (!out.empty() && l.rfind("OsSleep(", 0) == 0)) out.push_back(l);
        return out;
    };
    auto waiting = [&](size_t n) {  // n requests made, the wait after the last one begun
        return simtest::until([&] { return asks().size() >= 2 * n; }, seconds(60));
    };
    // Each wait stepped through, the next request follows.
    constexpr size_t kAsks = 4;
    for (size_t n = 1; n < kAsks; ++n) {
        ASSERT_TRUE(waiting(n)) << n << " requests: " << ::testing::PrintToString(asks());
        EXPECT_FALSE(done.load());
        term.ctl("time step 500ms");
    }
    ASSERT_TRUE(waiting(kAsks)) << ::testing::PrintToString(asks());
    // Cancel, pressed while the reboot waits: read when the wait ends, with no request after it.
    press(223);
    term.ctl("time step 500ms");
    ASSERT_TRUE(simtest::until([&] { return done.load(); }, seconds(60))) << "Cancel did not end the reboot";
    t.join();
    EXPECT_NE(result.load(), 0);
    Strings want;
    for (size_t n = 0; n < kAsks; ++n) want.insert(want.end(), {"OsReboot()", "OsSleep(500)"});
    EXPECT_EQ(asks(), want);
    // The requests came 500 ms apart on the terminal's clock (the line's time, in ms).
    auto ms = [](const std::string &line) {
        struct tm tm {};
        int milli = 0;
        EXPECT_EQ(sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                         &tm.tm_min, &tm.tm_sec, &milli),
                  7)
            << line;
        tm.tm_year -= 1900, tm.tm_mon -= 1;
        return static_cast<long long>(timegm(&tm)) * 1000 + milli;
    };
    Strings lines = term.calls("OsReboot");
    ASSERT_EQ(lines.size(), kAsks);
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(ms(lines[i]) - ms(lines[i - 1]), 500) << lines[i];
    // The permission: allowed (5) for the reboot, then the configured "disabled" (4).
    Strings pm = bare("OsPmRequest");
    ASSERT_GE(pm.size(), 2u);
    EXPECT_EQ(pm.front(), "OsPmRequest(5)");
    EXPECT_EQ(pm.back(), "OsPmRequest(4)");
    EXPECT_EQ(bare("OsWlSwitchPower"), Strings{"OsWlSwitchPower(0)"});
    Strings sent = pad.requests(1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "FF 00 02 01 0F F3"), 1) << "the pad's restart, once";
    OsPortClose(3);
}

// The start-up's card records: both point somewhere and start zeroed (also when set up again
// over a used record); after the keys load, the stored-value card's block 28 on the simulated
// card authenticates with both keys of MifareConfig and reads, as the idle poll and the card
// flows do it.
TEST_F(DeviceStart, CardRecordsServeTheStoredValueCard) {
    MifareConfig = nullptr;
    JG_MifareConfig = nullptr;
    CardRecords_Init();
    ASSERT_NE(MifareConfig, nullptr);
    ASSERT_NE(JG_MifareConfig, nullptr);
    memset(MifareConfig, 0xEE, sizeof *MifareConfig);
    memset(JG_MifareConfig, 0xEE, sizeof *JG_MifareConfig);
    CardRecords_Init();
    const uint8_t zero[88] = {};
    EXPECT_EQ(memcmp(MifareConfig, zero, 88), 0);
    EXPECT_EQ(memcmp(JG_MifareConfig, zero, 88), 0);

    AppKeys_Reload();
    VqIccInit();
    std::filesystem::create_directories(term.path("/cards"));
    std::ofstream(term.path("/cards/svc")) << "type A\nuid 12 00 34 56\nmifare 1k\n"
                                              "key 7 A 5B17C0E29A44\nkey 7 B D3086F1E7B25\n"
                                              "block 28 01 23 45 00 00 00 01 23 45 00 00 00 00 00 00 00\n";
    term.ctl("picc put " + term.path("/cards/svc"));
    ASSERT_EQ(VqPiccOpen(), 0);
    uint8_t type = 0, serial[12] = {}, block[16] = {};
    ASSERT_EQ(VqPiccDetect('m', &type, serial, nullptr, nullptr), 0);
    EXPECT_EQ(VqM1Authority('a', 28, MifareConfig->keyA, serial + 1), 0);
    EXPECT_EQ(VqM1Authority('b', 28, MifareConfig->keyB, serial + 1), 0);
    ASSERT_EQ(VqM1ReadBlock(28, block), 0);
    EXPECT_EQ(block[0], 0x01);
    EXPECT_EQ(block[8], 0x45);
    MifareConfig = nullptr;
    JG_MifareConfig = nullptr;
}

}  // namespace
