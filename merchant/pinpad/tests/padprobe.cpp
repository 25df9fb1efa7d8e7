// padprobe: the link against the pad program simpinpad on port 3 of a simulated terminal, driven
// through the pad's control socket: the requests as the pad reads them, its answers and scripted
// faults, the terminal's keys during watched waits and the pad's timer on the simulated clock.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "devfixture.h"
#include "korva.h"
#include "mcore/language.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/appkeys.h"
#include "core/records.h"
#include "mpinpad/cless.h"
#include "mpinpad/events.h"
#include "mpinpad/link.h"
#include "mpinpad/notify.h"
#include "mpinpad/pairing.h"
#include "mpinpad/pinentry.h"
#include "mui/events.h"
#include "mui/cardtrack.h"
#include "pedclient/pedclient.h"
#include "pinpadpeer/pinpadpeer.h"
#include "simtest/ped.h"
#include "sim/client.h"

namespace {

using Strings = std::vector<std::string>;

int64_t real_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class Probe : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        term.ctl("time real");
        term.ctl("serial add /dev/ttyAMA3 relay /dev/socket/pinpad");
        _TermConfig->externalPinPad = 1;
        _TerminalLanguage = 1;
        pedIsActive = 1;
        Strings argv{simtest::bin("simpinpad")};
        argv.insert(argv.end(), pad_args_.begin(), pad_args_.end());
        pid_ = term.spawn(argv);
        ASSERT_GT(pid_, 0);
        // The pad is up once its control socket answers and a request reaches it.
        std::string body;
        for (int i = 0; i < 500 && pinpadpeer::ctl({"log"}, &body) != 0; ++i) usleep(10000);
        ASSERT_EQ(pinpadpeer::ctl({"log"}, &body), 0);
        ExSetCommParam(3, "115200,8,n,1");
        uint8_t ver[9] = {};
        int r = 255;
        for (int i = 0; i < 20 && r != 0; ++i) {
            pedIsActive = 1;
            r = VQPPReadVerInfo(ver);
        }
        ASSERT_EQ(r, 0);
        base_ = requests().size();
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            term.wait(pid_, 10000);
        }
        OsPortClose(3);
        pedIsActive = 1;
        DeviceTerminal::TearDown();
    }
    // One control command; its reply text.
    std::string ctl(const std::string &line) {
        std::istringstream in(line);
        Strings words;
        for (std::string w; in >> w;) words.push_back(w);
        std::string body;
        EXPECT_EQ(pinpadpeer::ctl(words, &body), 0) << line << ": " << body;
        return body;
    }
    // The requests the pad read ("88 00 88"), once there are at least n (5 s at most).
    Strings requests(size_t n = 0) {
        Strings out;
        for (int i = 0; i < 500; ++i) {
            out.clear();
            std::istringstream in(ctl("transcript"));
            for (std::string line; std::getline(in, line);)
                if (line.rfind("< ", 0) == 0) out.push_back(line.substr(2));
            if (out.size() >= n) break;
            usleep(10000);
        }
        return out;
    }
    // The requests read since the last look, once there are n of them.
    Strings fresh(size_t n) {
        Strings all = requests(base_ + n);
        Strings out(all.begin() + static_cast<long>(std::min(base_, all.size())), all.end());
        base_ = all.size();
        return out;
    }
    pid_t pid_ = -1;
    size_t base_ = 0;
    Strings pad_args_;  // simpinpad's options
};

// The requests as the pad reads them. Golden frames from pad_frames.py, which builds them from
// the command tables by hand.
TEST_F(Probe, RequestsOnTheWire) {
    static const uint8_t menu[48] = {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A',
                                     'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B',
                                     'C', 'C', 'C', 'C', 'C', 'C', 'C', 'C', 'C', 'C', 'C', 'C', 'C', 'C', 'C', 'C'};
    static const uint8_t eight[8] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    static const uint8_t clock_record[28] = {0xE9, 0x07, 0, 0, 3, 0, 0, 0, 12, 0, 0, 0, 10, 0, 0, 0, 30};
    ctl("key 13");  // the OK/cancel wait below gets its key at once
    struct Row {
        const char *what;
        std::function<int()> call;
        int result;
        const char *bytes;
    } rows[] = {
        {"VQPPScrCls", [] { return VQPPScrCls(); }, 0, "88 00 88"},
        {"VQPPScrPrint(0, 1, \"1234567890\")", [] { return VQPPScrPrint(0, 1, "1234567890"); }, 0,
         "8A 0C 00 01 31 32 33 34 35 36 37 38 39 30 86"},
        {"VQPPBeef(1, 350)", [] { return VQPPBeef(1, 350); }, 0, "B6 05 01 00 00 01 5E ED"},
        {"VQPPGetTermInfo(11)", [] { uint8_t c[4]; int n = 0; return VQPPGetTermInfo(11, c, 4, &n); }, 0, "BA 01 0B B0"},
        {"VQPPDispMenu(1, 2, 3 items)", [] { uint8_t o = 0; return VQPPDispMenu(1, 2, 3, menu, &o); }, 0,
         "91 33 01 02 03 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 42 42 42 42 42 42 42 42 42 42 42 42 42 42 "
         "42 42 43 43 43 43 43 43 43 43 43 43 43 43 43 43 43 43 A2"},
        {"ExPedOpen", [] { return ExPedOpen(); }, 0, "FF 00 02 02 01 FE"},
        {"ExPedSetInterval(2000)", [] { return ExPedSetInterval(2000); }, 0, "FF 00 08 02 03 00 04 00 00 07 D0 25"},
        {"ExPedGetOkCancel(20)", [] { return ExPedGetOkCancel(20); }, 13, "FF 00 08 02 2A 00 04 00 00 4E 20 B5"},
        {"ExPedLanguage, English", [] { return ExPedLanguage(); }, 0, "FF 00 03 02 2C 01 D3"},
        {"ExPedSetMerchantName(\"Test Shop\")", [] { return ExPedSetMerchantName("Test Shop"); }, 0,
         "FF 00 0B 02 2E 54 65 73 74 20 53 68 6F 70 EA"},
        {"ExPedSetMerchantName(\"\")", [] { return ExPedSetMerchantName(""); }, 0, "FF 00 02 02 2E D1"},
        {"ExPedWaitTimer(50)", [] { return ExPedWaitTimer(50); }, 0, "FF 00 08 02 30 00 04 00 00 C3 50 52"},
        {"ExPedSetEventCheck(0)", [] { return ExPedSetEventCheck(0); }, 0, "FF 00 03 02 31 00 CF"},
        {"ExPedGetPinBlock, mode 5: no PAN item",
         [] { uint8_t b[8]; return ExPedGetPinBlock(1, nullptr, "4,12", 5, 0, b); }, 0,
         "FF 00 1A 02 0F 00 04 00 00 00 01 00 04 34 2C 31 32 00 04 00 00 00 05 00 04 00 00 00 00 F7"},
        {"ExPedGetPinBlockCustom(22, PAN, \"1,4,12\", 0, 30000)",
         [] { uint8_t b[8]; return ExPedGetPinBlockCustom(22, "0000799123456789", "1,4,12", 0, 30000, b); }, 0,
         "FF 00 2E 02 9F 00 04 00 00 00 16 00 10 30 30 30 30 37 39 39 31 32 33 34 35 36 37 38 39 00 06 31 2C 34 2C 31 "
         "32 00 04 00 00 00 00 00 04 00 00 75 30 0D"},
        {"ExPedDes without an IV", [] { uint8_t o[8]; return ExPedDes(3, nullptr, eight, 8, o, 1); }, 0,
         "FF 00 28 02 12 00 04 00 00 00 03 00 08 00 00 00 00 00 00 00 00 00 08 11 11 11 11 11 11 11 11 00 04 00 00 00 "
         "08 00 04 00 00 00 01 C9"},
        {"ExPedWriteSM2Key of kind 0x32", [] { return ExPedWriteSM2Key(4, 0x32, nullptr); }, 0,
         "FF 00 0E 02 22 00 04 00 00 00 04 00 04 00 00 00 32 E7"},
        {"ExTimerSet(t, 100)", [] { uint8_t t[12]; return ExTimerSet(t, 100); }, 0, "FF 00 08 01 03 00 04 00 00 00 64 95"},
        {"ExSetTime of 2025-03-12 10:30:00", [] { return ExSetTime(clock_record); }, 0,
         "FF 00 20 01 01 00 1C E9 07 00 00 03 00 00 00 0C 00 00 00 0A 00 00 00 1E 00 00 00 00 00 00 00 00 00 00 00 36"},
        {"ExReset", [] { return ExReset(); }, 0, "FF 00 02 01 0F F3"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.call(), r.result);
        EXPECT_EQ(fresh(1), Strings{r.bytes});
    }
    // A record of kind 0x02 goes out as written; this pad does not answer it.
    auto c = std::make_unique<PinpadCommand>();
    memset(c.get(), 0, sizeof *c);
    c->frameKind = 0x02;
    c->cmdNumber = 0x30;
    c->sendData[0] = 0x41;
    c->sendData[1] = 0x42;
    c->sendLength = 2;
    EXPECT_EQ(DataExchange(c.get(), 200, 0), PINPAD_ERR_MISMATCH);
    EXPECT_EQ(fresh(1), Strings{"02 00 03 30 41 42 03 33"});
    pedIsActive = 1;

    // The cancel awaits nothing, even from a silent pad; with the pad set off nothing is sent.
    ctl("silent 5");
    int64_t t0 = real_ms();
    EXPECT_EQ(VQPPCancel(), 0);
    EXPECT_LT(real_ms() - t0, 50);
    EXPECT_EQ(fresh(1), Strings{"8E 00 8E"});
    ctl("silent 0");
    _TermConfig->externalPinPad = 2;
    EXPECT_EQ(VQPPScrCls(), 255);
    _TermConfig->externalPinPad = 1;
    ASSERT_EQ(VQPPBeef(0, 0), 0);
    EXPECT_EQ(fresh(1), Strings{"B6 05 00 00 00 00 00 B3"}) << "nothing before the probe's beep";
}

// The pad's answers taken over, and the link's faults as the control words script them.
TEST_F(Probe, AnswersAndFaults) {
    uint8_t ver[9];
    memset(ver, 0x77, sizeof ver);
    ctl("version 2.10");
    EXPECT_EQ(VQPPReadVerInfo(ver), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ver), 4), "2.10");
    memset(ver, 0x77, sizeof ver);
    for (const char *fault : {"wrongcmd", "flip", "badlrc"}) {
        SCOPED_TRACE(fault);
        ctl(fault);
        EXPECT_EQ(VQPPReadVerInfo(ver), 255);
        EXPECT_EQ(ver[0], 0x77) << "output untouched";
    }
    // Answers announcing more reply data than they carry, or more than 8,192 bytes.
    for (const char *lie : {"raw FF 00 10 02 01 00 00 00 00 00 03 41 42 43", "raw FF 20 07 02 01 00 00 00 00"}) {
        SCOPED_TRACE(lie);
        pedIsActive = 1;
        ctl(lie);
        EXPECT_EQ(ExPedOpen(), PINPAD_ERR_SHORT);
    }
    pedIsActive = 1;
    ctl("caps 11 N");
    uint8_t cap = 0;
    int n = 0;
    EXPECT_EQ(VQPPGetTermInfo(11, &cap, 1, &n), 0);
    EXPECT_EQ(cap, 'N');

    // A status other than 0 is returned and nothing copied; a long item is cut to the room.
    uint8_t record[28];
    memset(record, 0x5A, sizeof record);
    ctl("status 1 2 3");
    EXPECT_EQ(ExGetTime(record), 3);
    EXPECT_EQ(record[0], 0x5A);
    char value[80];
    memset(value, 0x5A, sizeof value);
    ctl("items 1 14 " + std::string(200, '4'));  // 100 bytes of 0x44
    EXPECT_EQ(ExRegGetValue("key", value), 0);
    EXPECT_EQ(std::string(value, 64), std::string(64, 'D'));
    EXPECT_EQ(value[64], 0x5A) << "64 bytes copied, no more";
    uint8_t out[4];
    memset(out, 0x5A, sizeof out);
    int32_t announced = 0;
    ctl("items 2 37 0102030405060708 00000008");
    EXPECT_EQ(ExPedSM2Recover(1, nullptr, 0, out, &announced, 3, 0), 0);
    EXPECT_EQ(announced, 8);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], 0x5A) << "only the caller's room is filled";
    std::string log = ctl("log");
    EXPECT_NE(log.find("ExRegGetValue [6B 65 79]"), std::string::npos) << log;
}

// A silent pad: the link waits its time, then shuts unless the request was one of the pad's
// long waits.
TEST_F(Probe, SilentPad) {
    ctl("silent 1");
    int64_t t0 = real_ms();
    EXPECT_EQ(ExPedSetInterval(1000), PINPAD_ERR_MISMATCH);
    int64_t took = real_ms() - t0;
    EXPECT_GE(took, 900);
    EXPECT_LE(took, 1600);
    EXPECT_EQ(pedIsActive.load(), 0);
    const size_t before = requests().size();
    EXPECT_EQ(ExPedOpen(), PINPAD_ERR_SHUT);
    uint8_t timer[12] = {};
    EXPECT_EQ(ExTimerCheck(timer), PINPAD_ERR_SHUT);
    ASSERT_EQ(requests().size(), before) << "a shut link reaches nothing";

    struct Case {
        const char *what;
        std::function<int()> call;
        uint8_t active_after;
        int64_t min_ms;
    } cases[] = {
        {"PIN entry (159), time-out item 500: 500 ms and 2 s",
         [] { uint8_t b[8]; return ExPedGetPinBlockCustom(22, "0000799123456789", "4,12", 0, 500, b); }, 1, 2400},
        {"the pad's wait (48)", [] { return ExPedWaitTimer(1); }, 1, 900},
        {"PIN block (15), no PAN, time-out 0", [] { uint8_t b[8]; return ExPedGetPinBlock(1, nullptr, "4,12", 5, 0, b); }, 1, 900},
        {"the pad's restart: a system command, not the PED's 15", [] { return ExReset(); }, 0, 900},
        {"key write (10)", [] { static const uint8_t k[184] = {}; return ExPedWriteKey(k); }, 0, 900},
        {"timer check", [] { uint8_t t[12] = {}; return ExTimerCheck(t); }, 0, 900},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        pedIsActive = 1;
        ctl("silent 1");
        t0 = real_ms();
        EXPECT_EQ(k.call(), PINPAD_ERR_MISMATCH);
        EXPECT_GE(real_ms() - t0, k.min_ms);
        EXPECT_EQ(pedIsActive.load(), k.active_after);
    }
}

// The terminal's keys during the pad's watched waits, and the pad's own key.
TEST_F(Probe, KeysDuringWatchedWaits) {
    open_keys();
    ctl("key 13 after 1000");
    int64_t t0 = real_ms();
    EXPECT_EQ(ExPedGetOkCancel(2), 13);
    EXPECT_GE(real_ms() - t0, 900);
    // Without a key the pad stays silent: the wait ends after 3 s and the link stays open.
    t0 = real_ms();
    EXPECT_EQ(ExPedGetOkCancel(2), PINPAD_ERR_MISMATCH);
    int64_t took = real_ms() - t0;
    EXPECT_GE(took, 2700);
    EXPECT_LE(took, 3300 + 1000);
    EXPECT_EQ(pedIsActive.load(), 1);
    // The PIN entry ignores ENTER (the pad's answer, 500 ms late, ends it) and ends on ESC.
    uint8_t block[8];
    ctl("delay 500");
    ctl("items 2 159 0102030405060708");
    press(28);  // ENTER
    EXPECT_EQ(ExPedGetPinBlockCustom(22, "0000799123456789", "4,12", 0, 1000, block), 0);
    EXPECT_EQ(block[7], 8);
    press(223);  // ESC
    EXPECT_EQ(ExPedGetPinBlockCustom(22, "0000799123456789", "4,12", 0, 1000, block), PINPAD_ERR_ESC);
    EXPECT_EQ(pedIsActive.load(), 1);
}

// The clock record and the pad's timer, which runs on the simulated clock.
TEST_F(Probe, ClockTimerAndReset) {
    uint8_t record[28], back[28] = {};
    for (int i = 0; i < 28; ++i) record[i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_EQ(ExSetTime(record), 0);
    EXPECT_EQ(ExGetTime(back), 0);
    EXPECT_EQ(memcmp(back, record, 28), 0);
    EXPECT_EQ(ctl("clock").substr(0, 8), "A0 A1 A2");
    uint8_t timer[12] = {};
    EXPECT_EQ(ExTimerSet(timer, 100), 0);
    EXPECT_NE(memcmp(timer, std::string(12, '\0').data(), 12), 0) << "a record filled";
    EXPECT_NE(ExTimerCheck(timer), 0);
    term.ctl("time step 9s");
    EXPECT_NE(ExTimerCheck(timer), 0);
    term.ctl("time step 1s");
    EXPECT_EQ(ExTimerCheck(timer), 0);
    VQPPScrPrint(0, 1, "125000");
    EXPECT_NE(ctl("screen").find("1 0 31 32 35 30 30 30 | 125000"), std::string::npos);
    EXPECT_EQ(ExReset(), 0);
    EXPECT_EQ(ctl("screen"), "") << "the restart clears the screen";
    VQPPBeef(1, 350);
    VQPPLight(4, 1);
    VQPPLight(4, 0);
    EXPECT_EQ(ctl("beeps"), "1 350\n");
    EXPECT_EQ(ctl("leds"), "8 off\n4 off\n2 off\n1 off\nhistory 4 on\nhistory 4 off\n");
}

}  // namespace

namespace {

using Bytes = pinpadpeer::Bytes;

Bytes from_hex(const std::string &text) {
    Bytes b;
    EXPECT_TRUE(serialpeer::parse_hex(text, &b)) << text;
    return b;
}
std::string to_hex(const Bytes &b) { return serialpeer::hex(b); }

// The pairing fixture's link keys (not the defaults), in the terminal's key settings and the pad.
const char kMaster[] = "0123456789ABCDEFFEDCBA9876543210";
const char kAuth[] = "89ABCDEF01234567F0E1D2C3B4A59687";

}  // namespace

// Pairing against the pad program and the PIN daemon of a provisioned terminal PED. Golden
// values come from the openssl program, run by the test.
class Pairing : public Probe {
  protected:
    Pairing() { pad_args_ = {"--link-master", kMaster, "--link-auth", kAuth}; }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the PIN daemon's clients must run as uid 0";
        Probe::SetUp();
        if (HasFatalFailure()) return;
        FILE *f = fopen(term.path("/data/MerchantKeys.cfg").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "pinpad_link_master_key=%s\npinpad_link_auth_key=%s\n", kMaster, kAuth);
        fclose(f);
        AppKeys_Reload();
        term.ctl("prop set ro.fac.drovak_debug_level 1");
        property_client_dtor();
        ASSERT_EQ(property_init(), 0);
        std::filesystem::create_directories(term.path("/tmp/run"));
        std::filesystem::create_directories(term.path("/data/app"));
        simtest::PedOptions o;
        o.state = "blank";
        simtest::provisionPed(term, o);
        tessard_ = term.spawn({simtest::bin("tessard")});
        ASSERT_GT(tessard_, 0);
        bool up = false;
        for (int i = 0; i < 3000 && !up; ++i) {
            pedclient::Client probe;
            pedclient::Answer a;
            up = probe.connect() == 0 && probe.exchange(65, 0, {}, &a, 2000) == pedclient::kAnswer;
            if (!up) usleep(10000);
        }
        ASSERT_TRUE(up) << "the PIN daemon did not come up";
        _PosAuth.bytes[240] = '1';
        _TermConfig->switchProfile = 1;
        _TermConfig->externalPinPad = 1;
        _TerminalLanguage = 1;
    }
    void TearDown() override {
        stop_tessard();
        AppKeys_Reload();
        Probe::TearDown();
    }
    void stop_tessard() {
        if (tessard_ > 0) {
            kill(tessard_, SIGTERM);
            term.wait(tessard_, 10000);
            tessard_ = -1;
        }
    }
    // openssl des-ede-ecb of the data under the key, both in hex.
    std::string openssl(const std::string &key, const std::string &data, bool encipher) {
        const std::string in = term.path("/sim/openssl.in");
        std::filesystem::create_directories(term.path("/sim"));
        const Bytes bytes = from_hex(data);
        FILE *f = fopen(in.c_str(), "wb");
        if (!f) return "";
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        std::string cmd = "openssl enc -des-ede-ecb -nopad " + std::string(encipher ? "-e" : "-d") + " -K " + key +
                          " -in '" + in + "'";
        FILE *p = popen(cmd.c_str(), "r");
        if (!p) return "";
        Bytes out;
        for (int c; (c = fgetc(p)) != EOF;) out.push_back(static_cast<uint8_t>(c));
        pclose(p);
        return to_hex(out);
    }
    // The pad's log lines since the last look.
    Strings log_since(size_t *seen) {
        std::istringstream in(ctl("log"));
        Strings all;
        for (std::string line; std::getline(in, line);) all.push_back(line);
        Strings out(all.begin() + static_cast<long>(std::min(*seen, all.size())), all.end());
        *seen = all.size();
        return out;
    }
    // The pad's keys: "TYPE INDEX" -> hex.
    std::map<std::string, std::string> keys() {
        std::map<std::string, std::string> out;
        std::istringstream in(ctl("keys"));
        for (std::string line; std::getline(in, line);) {
            auto cut = line.find(' ', line.find(' ') + 1);
            out[line.substr(0, cut)] = line.substr(cut + 1);
        }
        return out;
    }
    // Nothing reached the pad since the last look: a probe request is the only new one.
    void expect_nothing_sent(const char *why) {
        pedIsActive = 1;
        uint8_t ver[9];
        ASSERT_EQ(VQPPReadVerInfo(ver), 0);
        EXPECT_EQ(fresh(1), Strings{"90 00 90"}) << why;
    }
    pid_t tessard_ = -1;
};

// A pairing: the challenge's cryptogram is the one openssl computes under the clear
// authentication key, so the terminal PED's data key 4 is right; the pad gets the logos, the
// interval and three key blocks, each deciphering to the key it stores; a second pairing sends
// three new keys.
TEST_F(Pairing, KeysAndChallengeAsOpensslComputesThem) {
    size_t seen = 0;
    log_since(&seen);
    ASSERT_EQ(VQPP_Init(), 1);
    const Strings sent = fresh(8);
    ASSERT_EQ(sent.size(), 8u) << testing::PrintToString(sent);
    const Bytes vk = from_hex(sent[0]);
    ASSERT_EQ(vk.size(), 37u);
    EXPECT_EQ(vk[0], 0x98);
    EXPECT_EQ(vk[1], 34);
    EXPECT_EQ(vk[2], 16);
    EXPECT_EQ(vk[19], 16);
    const std::string challenge = to_hex(Bytes(vk.begin() + 3, vk.begin() + 19));
    const std::string auth = openssl(kMaster, kAuth, false);
    ASSERT_EQ(auth.size(), 16u * 3 - 1);
    std::string auth_key;
    for (char c : auth)
        if (c != ' ') auth_key += c;
    EXPECT_EQ(to_hex(Bytes(vk.begin() + 20, vk.begin() + 36)), openssl(auth_key, challenge, true));
    const Strings log = log_since(&seen);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "challenge ok");

    // The English logos (number and 244 bytes), the refresh, the interval of 2,000 ms.
    for (int n : {1, 2}) {
        const Bytes l = from_hex(sent[static_cast<size_t>(n)]);
        ASSERT_EQ(l.size(), 248u);
        EXPECT_EQ(l[0], 0x8F);
        EXPECT_EQ(l[1], 245);
        EXPECT_EQ(l[2], n);
    }
    EXPECT_EQ(sent[3], "94 00 94");
    EXPECT_EQ(sent[4], "FF 00 08 02 03 00 04 00 00 07 D0 25");

    struct Want {
        uint8_t slot, type;
    } want[] = {{22, 3}, {2, 4}, {4, 5}};
    std::map<std::string, std::string> stored = keys();
    std::string first_pin_key;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Bytes f = from_hex(sent[5 + i]);
        ASSERT_EQ(f.size(), 5u + 2 + 184 + 1);
        const uint8_t *b = f.data() + 7;
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 7), (Bytes{0xFF, 0x00, 0xBC, 0x02, 0x0A, 0x00, 0xB8}));
        EXPECT_EQ(Bytes(b, b + 4), (Bytes{3, 2, 1, want[i].slot}));
        EXPECT_EQ(b[11], want[i].type);
        EXPECT_EQ(b[12], 16);
        EXPECT_EQ(std::count(b + 29, b + 184, 0), 155) << "nothing after the key";
        const std::string clear = openssl(kMaster, to_hex(Bytes(b + 13, b + 29)), false);
        EXPECT_EQ(stored[std::to_string(want[i].type) + " " + std::to_string(want[i].slot)], clear);
        if (i == 0) {
            first_pin_key = clear;
            Bytes tpk(_T_TPK, _T_TPK + 16);
            EXPECT_EQ(to_hex(tpk), clear) << "the terminal keeps the clear PIN key";
        }
    }
    EXPECT_EQ(Bytes(_T_TAK, _T_TAK + 16), Bytes(16, 0)) << "the MAC key is wiped once sent";
    EXPECT_EQ(Bytes(_T_TDK, _T_TDK + 16), Bytes(16, 0)) << "the data key is wiped once sent";

    ASSERT_EQ(VQPP_Init(), 1) << "a second pairing";
    fresh(8);
    EXPECT_NE(keys()["3 22"], first_pin_key) << "a new PIN key";
}

// When pairing does not run or stops: the switch's permission, the pad set off, the daemon gone.
TEST_F(Pairing, RefusedOrStoppedSendsNothingAfterTheStep) {
    // No permission (profile 1): the pad is set off and saved, nothing reaches pad or PED.
    _PosAuth.bytes[240] = '0';
    ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
    const size_t ped_calls = term.call_sequence("OsPed").size();
    EXPECT_EQ(VQPP_Init(), 0);
    EXPECT_EQ(_TermConfig->externalPinPad, 2);
    TerminalConfig saved;
    FILE *f = fopen("F2.DAT", "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fread(&saved, 1, sizeof saved, f), sizeof saved);
    fclose(f);
    EXPECT_EQ(saved.externalPinPad, 2);
    EXPECT_EQ(term.call_sequence("OsPed").size(), ped_calls);
    _TermConfig->externalPinPad = 1;
    expect_nothing_sent("no permission");

    // Profile 2 pairs without the permission.
    _TermConfig->switchProfile = 2;
    EXPECT_EQ(VQPP_Init(), 1);
    EXPECT_EQ(fresh(8).size(), 8u);

    // The pad set off: its byte, nothing sent.
    _TermConfig->externalPinPad = 2;
    EXPECT_EQ(VQPP_Init(), 2);
    _TermConfig->externalPinPad = 1;
    expect_nothing_sent("pad set off");

    // The PIN daemon gone: the PED open fails, nothing reaches the pad.
    stop_tessard();
    EXPECT_EQ(VQPP_Init(), 0);
    expect_nothing_sent("no PIN daemon");
}

// A pad whose authentication key differs: the challenge is refused, so is the PIN key; the MAC
// and data keys are never sent.
class PairingOtherPad : public Pairing {
  protected:
    PairingOtherPad() { pad_args_ = {"--link-master", kMaster, "--link-auth", "11111111111111112222222222222222"}; }
};

TEST_F(PairingOtherPad, ChallengeBadStopsAtThePinKey) {
    size_t seen = 0;
    log_since(&seen);
    EXPECT_EQ(VQPP_Init(), 0);
    const Strings sent = fresh(6);
    ASSERT_EQ(sent.size(), 6u) << testing::PrintToString(sent);
    EXPECT_EQ(sent[5].substr(0, 14), "FF 00 BC 02 0A") << "the PIN key's write";
    EXPECT_EQ(from_hex(sent[5])[7 + 3], 22);
    const Strings log = log_since(&seen);
    EXPECT_NE(std::find(log.begin(), log.end(), "challenge bad"), log.end()) << testing::PrintToString(log);
    EXPECT_EQ(keys().count("3 22"), 0u);
    expect_nothing_sent("after the refused PIN key");
}

namespace {
std::vector<std::string> g_pins;
int take_pin(char *pin) {
    g_pins.push_back(pin);
    return 0;
}
}  // namespace

// The PIN entry of the purchase flows against the paired pad: the amount on both screens, the
// pad's PIN-block request, the block the pad's slot-22 key made deciphered by openssl to the ISO
// format-0 field of the PIN and the PAN, the PIN handed to the callback once. A 15-digit card takes
// the ISO rule on both sides; a cancel on the pad and blocks that are no format-0 field give 27
// and no callback.
TEST_F(Pairing, PinEntryOnThePad) {
    ASSERT_EQ(VQPP_Init(), 1);
    fresh(8);
    const std::string key = [&] {
        std::string k;
        const std::string spaced = keys()["3 22"];
        for (char c : spaced)
            if (c != ' ') k += c;
        return k;
    }();
    ASSERT_EQ(key.size(), 32u) << key;
    // The answer block of the pad's last PIN entry.
    auto last_block = [&] {
        std::string block;
        std::istringstream in(ctl("transcript"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("> FF 00 10 02 9F", 0) == 0) block = line.substr(2 + 3 * 11, 3 * 8 - 1);
        return block;
    };
    // Request frames written out from the PED command table (Python): key 22, the PAN item of 16
    // bytes, "1,4,4", mode 0, 30,000 ms.
    struct Row {
        const char *what;
        const char *track;
        const char *pad;     // control words before the call
        int result;
        const char *pin;     // the callback's text, or none
        const char *field;   // the deciphered block, or none
        const char *request;
    } rows[] = {
        {"16 digits", "4111111111111111=25121011234567890", "pin 1234 after 500", 1, "1234", "04 12 25 EE EE EE EE EE",
         "FF 00 2D 02 9F 00 04 00 00 00 16 00 10 34 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 00 05 31 2C 34 2C 34 00 "
         "04 00 00 00 00 00 04 00 00 75 30 39"},
        {"15 digits: the ISO rule", "378282246310005=2512101123456789", "pin 1234", 1, "1234",
         "04 12 B6 7D DB 9C EF FF",
         "FF 00 2D 02 9F 00 04 00 00 00 16 00 10 33 37 38 32 38 32 32 34 36 33 31 30 30 30 35 00 00 05 31 2C 34 2C 34 00 "
         "04 00 00 00 00 00 04 00 00 75 30 0F"},
        {"cancel on the pad", "4111111111111111=25121011234567890", "pin cancel", 27, nullptr, nullptr, nullptr},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        snprintf(Track2, sizeof Track2, "%s", r.track);
        ctl(r.pad);
        g_pins.clear();
        uitest::reset_boxes();
        EXPECT_EQ(VqPP_FrmTxtShow_ConfirmAmount2("125000", take_pin), r.result);
        EXPECT_EQ(g_pins, r.pin ? Strings{r.pin} : Strings{});
        const Strings sent = fresh(r.result == 1 ? 4 : 3);
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(sent[0], "88 00 88");
        EXPECT_EQ(sent[1], "9A 08 01 01 31 32 35 30 30 30 94") << "the amount at position 1 of line 1";
        if (r.request) {
            EXPECT_EQ(sent[2], r.request);
        }
        if (r.field) {
            EXPECT_EQ(openssl(key, last_block(), false), r.field);
        }
        ASSERT_GE(uitest::boxes().size(), 1u);
        EXPECT_EQ(uitest::boxes()[0].line1, "Waiting For Pin");
        EXPECT_EQ(uitest::boxes()[0].line2, "125000");
        EXPECT_EQ(uitest::boxes()[0].title, "Message");
    }

    // Blocks that decipher to control nibble 1, to 13 digits, to a digit nibble A (the PAN field
    // 0000111111111111 taken out): 27, no callback.
    snprintf(Track2, sizeof Track2, "%s", "4111111111111111=25121011234567890");
    for (const char *field : {"141225EEEEEEEEEE", "0D1225476981032E", "041A25EEEEEEEEEE"}) {
        SCOPED_TRACE(field);
        std::string clean;
        for (const char *c = field; *c; ++c)
            if (*c != ' ') clean += *c;
        std::string block;
        for (char c : openssl(key, clean, true))
            if (c != ' ') block += c;
        ctl("items 2 159 " + block);
        g_pins.clear();
        EXPECT_EQ(VqPP_FrmTxtShow_ConfirmAmount2("125000", take_pin), 27);
        EXPECT_TRUE(g_pins.empty());
        fresh(3);
    }

    // A wallet token in state 2: its PAN, the lengths "1,5,12", the amount at position 0.
    memset(Track2, 0, sizeof Track2);
    memset(&NFC_Tag, 0, sizeof NFC_Tag);
    NFC_Tag.kind = 1;
    NFC_Tag.state = 2;
    snprintf(NFC_Tag.pan, sizeof NFC_Tag.pan, "%s", "6037991234567890");
    ctl("pin 12345");
    g_pins.clear();
    EXPECT_EQ(VqPP_FrmTxtShow_ConfirmAmount2("125000", take_pin), 1);
    EXPECT_EQ(g_pins, Strings{"12345"});
    Strings sent = fresh(4);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[1], "9A 08 00 01 31 32 35 30 30 30 95") << "the amount at position 0";
    EXPECT_NE(sent[2].find("00 06 31 2C 35 2C 31 32"), std::string::npos) << sent[2];
    EXPECT_EQ(openssl(key, last_block(), false), "05 12 4D CE DC BA 98 76");
    memset(&NFC_Tag, 0, sizeof NFC_Tag);

    // The older entry: lengths "1,4,12", the amount at position 0, the callback the last entry
    // stored; a cancel on the pad gives 0 without it.
    snprintf(Track2, sizeof Track2, "%s", "4111111111111111=25121011234567890");
    ctl("pin 123456");
    g_pins.clear();
    EXPECT_EQ(VqPP_FrmTxtShow_ConfirmAmount("125000"), 1);
    EXPECT_EQ(g_pins, Strings{"123456"});
    sent = fresh(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], "9A 08 00 01 31 32 35 30 30 30 95");
    EXPECT_NE(sent[2].find("00 06 31 2C 34 2C 31 32"), std::string::npos) << sent[2];
    ctl("pin cancel");
    g_pins.clear();
    EXPECT_EQ(VqPP_FrmTxtShow_ConfirmAmount("125000"), 0);
    EXPECT_TRUE(g_pins.empty());
    fresh(3);
}

// The PAN field by the ISO rule from 13 digits up, the fixed digits below; a PIN block round trip
// through the session key, refused for PIN lengths outside 4 to 12.
TEST(PinField, PanFieldAndBlockRoundTrip) {
    struct Row {
        const char *pan, *field;
    } rows[] = {{"1234567890123456", "0000456789012345"}, {"378282246310005", "0000828224631000"},
                {"6037991234567890123", "0000123456789012"}, {"1234567890123", "0000123456789012"},
                {"123456789012", "0000123456789876"}, {"", "0000123456789876"}};
    for (auto &r : rows) {
        char out[17];
        memset(out, 'x', sizeof out);
        VqPP_CalIso9564Pan(r.pan, out);
        EXPECT_STREQ(out, r.field) << r.pan;
    }
    memcpy(_T_TPK, "\x01\x23\x45\x67\x89\xAB\xCD\xEF\xFE\xDC\xBA\x98\x76\x54\x32\x10", 16);
    for (const char *pin : {"1234", "12345", "123456789012"}) {
        uint8_t block[8];
        ASSERT_EQ(VqPP_EncryptPinBlock(pin, "378282246310005", 0, block, static_cast<int>(strlen(pin)), 15), 0);
        char field[17], out[13];
        VqPP_CalIso9564Pan("378282246310005", field);
        ASSERT_EQ(VqPP_DecryptPinBlock(block, field, out), 0);
        EXPECT_STREQ(out, pin);
    }
    uint8_t block[8];
    EXPECT_EQ(VqPP_EncryptPinBlock("123", "378282246310005", 0, block, 3, 15), -1);
    EXPECT_EQ(VqPP_EncryptPinBlock("1234567890123", "378282246310005", 0, block, 13, 15), -1);
}

// The pad's identity and version check: versions compared as C texts against "1.05" (an empty
// one below it), a pad too old switched off in memory; the capability questions; the LED sequence
// of seven steps over 7 d of simulated time; the token flags as three raw bytes.
TEST_F(Probe, VersionCapabilitiesAndLeds) {
    struct Row {
        const char *version;
        int check;
        uint8_t pad_byte;
    } rows[] = {{"1.04", 0, 2}, {"", 0, 2}, {"1.05", 1, 1}, {"1.10", 1, 1}};
    for (auto &r : rows) {
        SCOPED_TRACE(r.version);
        _TermConfig->externalPinPad = 1;
        pedIsActive = 1;
        ctl(std::string("version ") + r.version);
        ctl("serial PP-77");
        EXPECT_EQ(VQPP_Introduction(), 0);
        EXPECT_STREQ(_vqST_PinpadInfo.serial, "PP-77");
        EXPECT_EQ(std::string(_vqST_PinpadInfo.minVersion), "1.05");
        EXPECT_EQ(VQPP_CheckSupportVer(), r.check);
        EXPECT_EQ(_TermConfig->externalPinPad, r.pad_byte);
    }
    _TermConfig->externalPinPad = 2;
    EXPECT_EQ(VQPP_CheckSupportVer(), 255);
    EXPECT_EQ(VQPP_GetTermInfo(), 255) << "the pad off: nothing asked";
    _TermConfig->externalPinPad = 1;
    fresh(0);
    EXPECT_EQ(VQPP_GetTermInfo(), 0);
    ctl("caps 11 N");
    EXPECT_EQ(VQPP_GetTermInfo(), 255);
    EXPECT_EQ(fresh(2), (Strings{"BA 01 0B B0", "BA 01 0B B0"}));

    EXPECT_EQ(ExPedSetNFCFlag(1, 1, 0), 0);
    EXPECT_EQ(fresh(1), Strings{"FF 00 05 02 32 01 01 00 CA"});

    // The clock runs at its own pace here: the sequence waits 7 x 200 ms of it.
    const int64_t t0 = sim::mono_ns();
    EXPECT_EQ(VQPP_LEDDance(200), 0);
    const int64_t took_ms = (sim::mono_ns() - t0) / 1000000;
    EXPECT_GE(took_ms, 1400);
    const std::string leds = ctl("leds");
    EXPECT_NE(leds.find("history 4 off\nhistory 2 off\nhistory 1 off\nhistory 8 on\nhistory 8 off\nhistory 4 on\n"
                        "history 2 on\nhistory 4 off\nhistory 2 off\nhistory 1 on\nhistory 1 off\nhistory 4 on\n"
                        "history 2 on\nhistory 1 on\nhistory 8 on\nhistory 4 off\nhistory 2 off\nhistory 1 off\n"
                        "history 8 off\n"),
              std::string::npos)
        << leds;
}

namespace {

// The frames of the card readers' members that no caller uses, and of the purchase's swipe and
// the wallet's reads, as pad_frames.py writes them from the command tables.
TEST_F(Probe, ReaderRequestsOnTheWire) {
    static const uint8_t block[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    static const uint8_t three[3] = {1, 2, 3};
    struct Row {
        const char *what;
        const char *pad;  // control words first ("": none)
        std::function<int()> call;
        int result;
        const char *bytes;
    } rows[] = {
        {"VqPP_PiccSetup(1)", "", [] { return VqPP_PiccSetup(1); }, 0, "F1 00 02 B2 01 40"},
        {"VqPP_PiccCmdExchange(3, 01 02 03)", "",
         [] { int n = 0; uint8_t o[4]; return VqPP_PiccCmdExchange(3, three, &n, o, 4); }, 0,
         "F1 00 06 BD 00 03 01 02 03 49"},
        {"ExPedMagClose", "", [] { return ExPedMagClose(); }, 0, "FF 00 02 06 02 F9"},
        {"ExPedReadMag(5)", "swipe 12 status 7", [] { char o[3] = {}; int r = ExPedReadMag(5, o); return r == 7 && !strcmp(o, "12") ? 0 : -1; },
         0, "FF 00 08 06 05 00 04 00 00 13 88 6B"},
        {"VqPP_IccInit(1)", "", [] { return VqPP_IccInit(1); }, 0, "FF 00 08 07 03 00 04 00 00 00 01 F6"},
        {"VqPP_IccClose(1)", "", [] { return VqPP_IccClose(1); }, 0, "FF 00 08 07 05 00 04 00 00 00 01 F0"},
        {"VqPP_NFCDetected: the beep", "", [] { return VqPP_NFCDetected(); }, 0, "B6 05 04 00 00 00 64 D3"},
        {"ExPedMagSwipe(20)", "swipe 6037991234567890=2512101", [] { char o[38] = {}; return ExPedMagSwipe(20, o); }, 2,
         "FF 00 08 06 04 00 04 00 00 4E 20 9F"},
        {"ExPedPiccRemove('R', 0), the field empty", "", [] { return ExPedPiccRemove('R', 0); }, 0, "F1 00 03 B5 52 00 15"},
        {"VqPP_PiccIsoCommand(0, SELECT \"Tolva\"), no card", "",
         [] {
             ApduCommand c = {{0x00, 0xA4, 0x04, 0x00}, 5, {'T', 'o', 'l', 'v', 'a'}, 128};
             ApduResponse r;
             return VqPP_PiccIsoCommand(0, &c, &r);
         },
         1, "F1 00 0F B4 00 00 A4 04 00 00 05 54 6F 6C 76 61 00 80 2F"},
        {"VqPP_M1WriteBlock(28, 00 11 .. FF), no card", "", [] { return VqPP_M1WriteBlock(28, block); }, 1,
         "F1 00 20 B9 1C 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 74"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.pad[0]) ctl(r.pad);
        EXPECT_EQ(r.call(), r.result);
        const Strings sent = fresh(1);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0], r.bytes);
    }
    // The detection signal's LED 4, on and off, after its beep.
    EXPECT_NE(ctl("leds").find("history 4 on\nhistory 4 off\n"), std::string::npos);
}

// A card script for the pad's field, in a file under the root.
std::string card_file(simtest::Terminal &term, const std::string &name, const std::string &script) {
    std::filesystem::create_directories(term.path("/sim"));
    const std::string file = term.path("/sim/" + name);
    FILE *f = fopen(file.c_str(), "w");
    if (f) {
        fputs(script.c_str(), f);
        fclose(f);
    }
    return file;
}

// The idle poll of the pad's own event frames, and the detection command's answer read.
TEST_F(Probe, CardEventsThroughThePad) {
    ctl("card put " + card_file(term, "phone.card", "type A\nuid 11 22 33 44\n"));
    struct Row {
        const char *what;
        const char *event;  // the control words ("": none)
        int result;
        uint8_t type;
        const char *serial;
        uint8_t cid, other;
    } rows[] = {
        {"a swipe, status 7", "event swipe 6037991234567890=2512101 7", 1, 0, "", 0, 0},
        {"a swipe, status 0", "event swipe 6037991234567890=2512101 0", 0, 0, "", 0, 0},
        {"a phone's tap", "event tap", 0, 1, "11 22 33 44", 0, 'm'},
        {"a damaged frame", "event raw FF 00 06 06 05 00 00 00 07 00", PINPAD_ERR_CHECK, 0, "", 0, 0},
        {"a classic frame is no event", "event raw 88 00 88", PINPAD_ERR_MISMATCH, 0, "", 0, 0},
        {"nothing", "", 255, 0, "", 0, 0},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.event[0]) ctl(r.event);
        uint8_t type = 0, serial[12] = {}, cid = 0, other = 0;
        int got = 255;
        // The frame on its way through the relay: each poll waits 20 ms for its first byte.
        for (int i = 0; i < 50 && got == 255 && r.event[0]; ++i) got = VQPinPadClessCheckEvent(&type, serial, &cid, &other);
        if (!r.event[0]) got = VQPinPadClessCheckEvent(&type, serial, &cid, &other);
        EXPECT_EQ(got, r.result);
        EXPECT_EQ(type, r.type);
        EXPECT_EQ(to_hex(Bytes(serial, serial + strlen(r.serial) / 3 + (r.serial[0] ? 1 : 0))), r.serial);
        EXPECT_EQ(cid, r.cid);
        EXPECT_EQ(other, r.other);
    }
    // The swipe's frame stays for the event's handler: class 6 and its track as item 0.
    ctl("event swipe 6037991234567890=2512101 7");
    int got = 255;
    for (int i = 0; i < 50 && got == 255; ++i) got = VQPinPadClessCheckEvent(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(g_stExCmdInfo.cmdClass, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(g_stExCmdInfo.replyData) + 2, 24), "6037991234567890=2512101");

    // A shut link: -4444, the port untouched (the frame is read once the link is open again).
    ctl("event swipe 6037991234567890=2512101 7");
    usleep(200000);
    pedIsActive = 0;
    EXPECT_EQ(VQPinPadClessCheckEvent(nullptr, nullptr, nullptr, nullptr), PINPAD_ERR_SHUT);
    pedIsActive = 1;
    EXPECT_EQ(VQPinPadClessCheckEvent(nullptr, nullptr, nullptr, nullptr), 1);

    // The detection command's answers: the other field, the CID after an empty serial, a serial
    // announced longer than the room (10 bytes kept).
    struct Detect {
        const char *what;
        std::string reply;
        uint8_t type;
        std::string serial;
        uint8_t cid;
        const char *other;
    } detects[] = {
        {"the phone", "", 1, "11 22 33 44", 0, "00 00 00 00"},
        {"a flag byte opens the other field", "01041122334400016D0203", 1, "11 22 33 44", 0, "01 6D 02 03"},
        {"no serial: the CID at byte 2", "010007", 1, "", 7, "00 00 00 00"},
        {"40 serial bytes announced", "0128" + std::string(80, 'A'), 1, "AA AA AA AA AA AA AA AA AA AA", 0,
         "00 00 00 00"},
    };
    ctl("card put " + card_file(term, "phone.card", "type A\nuid 11 22 33 44\n"));  // waiting for a detection
    for (auto &d : detects) {
        SCOPED_TRACE(d.what);
        if (!d.reply.empty()) ctl("items 241 179 " + d.reply);
        uint8_t type = 0, cid = 0, serial[12], other[4];
        memset(serial, 0x5A, sizeof serial);
        EXPECT_EQ(VqPP_PiccDetect(109, &type, serial, &cid, other), 0);
        EXPECT_EQ(type, d.type);
        const size_t n = d.serial.empty() ? 0 : (d.serial.size() + 1) / 3;
        EXPECT_EQ(to_hex(Bytes(serial, serial + n)), d.serial);
        EXPECT_EQ(serial[n], 0x5A) << "nothing past the serial";
        EXPECT_EQ(cid, d.cid);
        EXPECT_EQ(to_hex(Bytes(other, other + 4)), d.other);
    }
    ctl("card remove");
    uint8_t type = 0x77;
    EXPECT_EQ(VqPP_PiccDetect(109, &type, nullptr, nullptr, nullptr), 1) << "an empty field";
    EXPECT_EQ(type, 0x77);
}

// The swipe on the pad: the track of a good swipe, ESC on the terminal during the wait.
TEST_F(Probe, SwipeOnThePad) {
    const std::string track = "6037991234567890=29121011234567890123";
    ASSERT_EQ(track.size(), 37u);
    ctl("swipe " + track);
    char out[38] = {};
    EXPECT_EQ(ExPedMagSwipe(20, out), 2);
    EXPECT_EQ(std::string(out), track);
    open_keys();
    press(223);  // ESC
    memset(out, 0, sizeof out);
    EXPECT_EQ(ExPedMagSwipe(20, out), PINPAD_ERR_ESC);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(pedIsActive.load(), 1);
}

// A MIFARE Classic 1K card in the pad's field, in the stored-value charge's order; a long read
// answer fills 16 bytes only.
TEST_F(Probe, MifareClassicThroughThePad) {
    ctl("card put " + card_file(term, "classic.card", "uid 0A 0B 0C 0D\nmifare 1k\nblock 28 " + std::string(32, '5') + "\n"));
    static const uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(VqPP_PiccOpen(), 0);
    EXPECT_EQ(fresh(2), (Strings{"F1 00 01 B6 46", "F1 00 01 B1 41"})) << "closed, then opened";
    uint8_t type = 0, serial[10] = {}, cid = 0, other[4];
    ASSERT_EQ(VqPP_PiccDetect(109, &type, serial, &cid, other), 0);
    EXPECT_EQ(to_hex(Bytes(serial, serial + 4)), "0A 0B 0C 0D");
    EXPECT_EQ(VqPP_M1Authority('a', 28, key, serial), 0);
    EXPECT_EQ(VqPP_M1Authority('b', 28, key, serial), 0);
    uint8_t block[17];
    memset(block, 0x77, sizeof block);
    EXPECT_EQ(VqPP_M1ReadBlock(28, block), 0);
    EXPECT_EQ(to_hex(Bytes(block, block + 16)), to_hex(Bytes(16, 0x55)));
    static const uint8_t fresh_block[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                            0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    EXPECT_EQ(VqPP_M1WriteBlock(28, fresh_block), 0);
    EXPECT_NE(ctl("card dump").find("\n28 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"), std::string::npos)
        << ctl("card dump");
    ctl("items 241 184 " + std::string(80, 'C'));
    memset(block, 0x77, sizeof block);
    EXPECT_EQ(VqPP_M1ReadBlock(28, block), 0);
    EXPECT_EQ(to_hex(Bytes(block, block + 16)), to_hex(Bytes(16, 0xCC)));
    EXPECT_EQ(block[16], 0x77) << "16 bytes, no more";
}

// A phone in the pad's field: its APDU answer, the removal's status until it leaves; the raw
// exchange clamped to the caller's room; the wallet token through the pad.
TEST_F(Probe, PhoneThroughThePad) {
    ctl("card put " + card_file(term, "phone.card",
                                "type A\nuid 11 22 33 44\napdu 00 A4 04 00 05 54 6F 6C 76 61 80 => "
                                "36 30 33 37 39 39 7C 36 30 33 37 39 39 31 32 33 34 35 36 37 38 39 30 7C 31 32 33 34 90 01\n"));
    uint8_t type = 0, serial[10], cid = 0, other[4];
    ASSERT_EQ(VqPP_PiccDetect(109, &type, serial, &cid, other), 0);
    ApduCommand c = {{0x00, 0xA4, 0x04, 0x00}, 5, {'T', 'o', 'l', 'v', 'a'}, 128};
    ApduResponse r;
    memset(&r, 0, sizeof r);
    EXPECT_EQ(VqPP_PiccIsoCommand(0, &c, &r), 0);
    EXPECT_EQ(r.LenOut, 28);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r.DataOut), 28), "603799|6037991234567890|1234");
    EXPECT_EQ(r.SWA, 0x90);
    EXPECT_EQ(r.SWB, 0x01);
    EXPECT_EQ(ExPedPiccRemove('R', 0), 6);
    EXPECT_EQ(ExPedPiccRemove('R', 0), 6);
    ctl("card remove");
    EXPECT_EQ(ExPedPiccRemove('R', 0), 0);

    // An answer announcing more than it carries, or more than the room.
    ctl("items 241 180 0100AABB9000");
    memset(&r, 0, sizeof r);
    EXPECT_EQ(VqPP_PiccIsoCommand(0, &c, &r), 0);
    EXPECT_EQ(r.LenOut, 4) << "cut to the answer's bytes";
    uint8_t out[4];
    memset(out, 0x5A, sizeof out);
    int n = 0;
    ctl("items 241 189 0008" + std::string(16, '1'));
    static const uint8_t one[1] = {0};
    EXPECT_EQ(VqPP_PiccCmdExchange(1, one, &n, out, 3), 0);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(to_hex(Bytes(out, out + 4)), "11 11 11 5A") << "the caller's room";

    // The wallet token: read, and the phone already gone (the removal wait ends at once).
    ctl("card put " + card_file(term, "phone.card",
                                "type A\nuid 11 22 33 44\napdu 00 A4 04 00 05 54 6F 6C 76 61 80 => "
                                "36 30 33 37 39 39 7C 36 30 33 37 39 39 31 32 33 34 35 36 37 38 39 30 7C 31 32 33 34 90 01\n"
                                "fault leave 3\n"));
    ASSERT_EQ(VqPP_PiccDetect(109, &type, serial, &cid, other), 0);
    char token[600] = {};
    EXPECT_EQ(VQPP_ManaNCFGetData(token), NFC_TOKEN_OK) << "SW2 01 accepted through the pad";
    EXPECT_STREQ(token, "603799|6037991234567890|1234");

    // The Rightel token through the pad: selected by identifier, then asked for; a phone without
    // it gets the retry text on the pad.
    const std::string aid = "A0 00 00 00 18 50 00 00 00 00 00 00 52 41 44 41";
    ctl("card put " + card_file(term, "rightel.card",
                                "type A\nuid 11 22 33 44\napdu 00 A4 04 00 10 " + aid + " => 90 00\napdu 80 CB 00 00 10 " +
                                    aid + " 4A => 36 30 33 37 3D 32 35 31 32 90 00\n"));
    ASSERT_EQ(VqPP_PiccDetect(109, &type, serial, &cid, other), 0);
    memset(token, 0, sizeof token);
    EXPECT_EQ(VQPP_RightelNCFGetData(token), 0);
    EXPECT_STREQ(token, "6037=2512");
    ctl("card put " + card_file(term, "rightel.card", "type A\nuid 11 22 33 44\n"));
    ASSERT_EQ(VqPP_PiccDetect(109, &type, serial, &cid, other), 0);
    EXPECT_EQ(VQPP_RightelNCFGetData(token), 255);
    EXPECT_NE(ctl("screen").find("| Try Again"), std::string::npos) << ctl("screen");
}

// The wallet token through the pad, the rows of the terminal reader's table: through the pad any
// SW2 is taken; a phone gone before the SELECT gives 1. Each phone leaves after the SELECT.
TEST_F(Probe, WalletTokenRowsThroughThePad) {
    const std::string t31 = "ABC123|6037991234567890123|5678", t28 = "ABC123|6037991234567890|5678";
    std::string nul28 = t28;
    nul28[10] = 0;
    auto hex = [](const std::string &s) { return to_hex(Bytes(s.begin(), s.end())); };
    struct {
        const char *what;
        std::string answer;  // the phone's answer to the SELECT ("": the phone leaves first)
        int result;
        std::string out;     // "#": untouched
    } rows[] = {
        {"31 bytes, 90 00", hex(t31) + " 90 00", NFC_TOKEN_OK, t31},
        {"30 bytes", hex(t31.substr(0, 30)) + " 90 00", NFC_TOKEN_ANSWER, "#"},
        {"28 bytes, 00 at 10", hex(nul28) + " 90 00", NFC_TOKEN_NUL, t28.substr(0, 10)},
        {"28 bytes, 90 01", hex(t28) + " 90 01", NFC_TOKEN_OK, t28},
        {"phone leaves before the SELECT", "", NFC_TOKEN_EXCHANGE, "#"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string phone = "type A\nuid 11 22 33 44\n";
        if (!r.answer.empty()) phone += "apdu 00 A4 04 00 05 54 6F 6C 76 61 80 => " + r.answer + "\nfault leave 3\n";
        ctl("card put " + card_file(term, "phone.card", phone));
        uint8_t type = 0, serial[10], cid = 0, other[4];
        ASSERT_EQ(VqPP_PiccDetect(109, &type, serial, &cid, other), 0);
        if (r.answer.empty()) ctl("card remove");
        fresh(0);
        char out[NFC_TOKEN_BUF];
        memset(out, '#', sizeof out);
        out[1] = 0;
        EXPECT_EQ(VQPP_ManaNCFGetData(out), r.result);
        EXPECT_EQ(std::string(out), r.out);
        const Strings sent = requests();
        const Strings mine(sent.begin() + static_cast<long>(std::min(base_, sent.size())), sent.end());
        ASSERT_FALSE(mine.empty());
        EXPECT_EQ(mine[0].substr(0, 12), "F1 00 0F B4 ") << "the SELECT first";
        EXPECT_EQ(std::count(mine.begin(), mine.end(), "B6 05 04 00 00 00 64 D3"), 0) << "no removal beep: the phone left";
    }
}

// A phone left in the pad's field: one beep (4, 100) and the removal prompt on the pad's screen;
// the wait ends with the pad's timer (10 s of the simulated clock), or when the phone leaves.
TEST_F(Probe, RemovalWaitOnThePad) {
    struct {
        bool leaves;
        int language;
        const char *line0, *line2;  // the pad's screen (UTF-8)
    } rows[] = {
        {false, 1, "Please remove", "your device."},
        {true, 1, "Please remove", "your device."},
        {true, 0, "لطفا شناسه خود", "را دور نماييد"},
    };
    auto removal_beeps = [&] {
        std::string b = ctl("beeps");
        size_t n = 0;
        for (size_t at = 0; (at = b.find("4 100\n", at)) != std::string::npos; at += 6) ++n;
        return n;
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.leaves ? "phone taken away at 3 s" : "phone left in the field");
        _TerminalLanguage = static_cast<uint8_t>(row.language);
        ctl("card put " + card_file(term, "phone.card",
                                    "type A\nuid 11 22 33 44\napdu 00 A4 04 00 05 54 6F 6C 76 61 80 => " +
                                        to_hex(Bytes(28, '7')) + " 90 00\n"));
        uint8_t type = 0, serial[10], cid = 0, other[4];
        ASSERT_EQ(VqPP_PiccDetect(109, &type, serial, &cid, other), 0);
        VQPPScrCls();
        const size_t beeps = removal_beeps();
        std::atomic<int> result{-1};
        char out[NFC_TOKEN_BUF];
        std::thread reader([&] { result = VQPP_ManaNCFGetData(out); });
        // The prompt drawn, then the clock moved in steps short enough for the link's exchanges,
        // which keep going meanwhile.
        auto prompted = [&] {
            const std::string screen = ctl("screen");
            return removal_beeps() > beeps && screen.find(std::string("| ") + row.line2 + "\n") != std::string::npos;
        };
        for (int i = 0; i < 500 && !prompted(); ++i) usleep(10000);
        const long start = std::stol(term.ctl("time mono"));
        auto advance = [&](int ms) {
            for (int i = 0; i < ms / 100 && result.load() < 0; ++i) {
                term.ctl("time step 100ms");
                usleep(3000);
            }
        };
        if (row.leaves) {
            advance(3000);
            EXPECT_EQ(result.load(), -1) << "the wait goes on while the phone stays";
            ctl("card remove");
        } else {
            advance(10000);
        }
        for (int i = 0; i < 500 && result.load() < 0; ++i) usleep(10000);
        reader.join();
        EXPECT_EQ(result.load(), NFC_TOKEN_OK);
        const long spent = std::stol(term.ctl("time mono")) - start;
        EXPECT_GE(spent, row.leaves ? 3000 : 9500);
        EXPECT_LT(spent, row.leaves ? 4000 : 11000) << "the wait ended with the phone, or with the timer";
        EXPECT_EQ(removal_beeps(), beeps + 1) << "one beep";
        const std::string screen = ctl("screen");
        EXPECT_NE(screen.find(std::string("| ") + row.line0 + "\n"), std::string::npos) << screen;
        EXPECT_NE(screen.find(std::string("| ") + row.line2 + "\n"), std::string::npos) << screen;
        EXPECT_LE(VqTimerCheck(0), 200);
        ctl("card remove");
    }
    _TerminalLanguage = 1;
}

// The Rightel token through the pad: the SELECT by identifier and the token request as the pad
// reads them (pad_frames.py, fourth table); no status word is checked, only an empty answer to the
// token request fails, with "Try Again" and an empty second line on the pad.
TEST_F(Probe, RightelTokenRowsThroughThePad) {
    const std::string aid = "A0 00 00 00 18 50 00 00 00 00 00 00 52 41 44 41";
    const std::string select = "apdu 00 A4 04 00 10 " + aid, request = "apdu 80 CB 00 00 10 " + aid + " 4A";
    const std::string track = "6037991234567890=2512101";
    const std::string track_hex = to_hex(Bytes(track.begin(), track.end()));
    struct {
        const char *what;
        std::string rules;
        int result;
        std::string out;  // "#": untouched
    } rows[] = {
        {"token", select + " => 90 00\n" + request + " => " + track_hex + " 90 00\n", 0, track},
        {"SELECT refused, token given", select + " => 6A 82\n" + request + " => " + track_hex + " 90 00\n", 0, track},
        {"token request refused with data", select + " => 90 00\n" + request + " => " + track_hex + " 69 85\n", 0, track},
        {"90 00 without data", select + " => 90 00\n" + request + " => 90 00\n", 255, "#"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        ctl("card put " + card_file(term, "rightel.card", "type A\nuid 11 22 33 44\n" + r.rules));
        uint8_t type = 0, serial[10], cid = 0, other[4];
        ASSERT_EQ(VqPP_PiccDetect(109, &type, serial, &cid, other), 0);
        VQPPScrCls();
        fresh(0);
        char out[NFC_TOKEN_BUF] = "#";
        EXPECT_EQ(VQPP_RightelNCFGetData(out), r.result);
        EXPECT_EQ(std::string(out), r.out);
        Strings sent = fresh(2);
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[0], "F1 00 1A B4 00 00 A4 04 00 00 10 A0 00 00 00 18 50 00 00 00 00 00 00 52 41 44 41 00 00 11");
        EXPECT_EQ(sent[1], "F1 00 1A B4 00 80 CB 00 00 00 10 A0 00 00 00 18 50 00 00 00 00 00 00 52 41 44 41 00 4A B0");
        const std::string screen = ctl("screen");
        EXPECT_EQ(screen.find("Try Again") != std::string::npos, r.result != 0) << screen;
        for (const std::string &req : sent) EXPECT_NE(req.substr(0, 12), "F1 00 03 B5 ") << "no removal wait";
    }
}

// The second PIN entry's prompts: the PIN1 or PIN2 text on the pad's line 0, then the asterisk
// layout, whose result they return. Frames from pad_frames.py (third table).
TEST_F(Probe, SecondPinPrompts) {
    const std::string layout =
        "FF 00 1D 02 0D 00 04 00 00 00 10 00 04 00 00 00 10 00 04 00 00 00 20 00 04 FF FF FF FF 00 01 00 CC";
    struct {
        int which, language;
        const char *prompt;  // the 0x97 frame
    } rows[] = {
        {1, 1, "97 17 00 00 20 20 20 20 50 49 4E 31 3A 20 43 61 72 64 20 48 6F 6C 64 65 72 D0"},
        {2, 1, "97 17 00 00 20 20 20 20 50 49 4E 32 3A 20 43 61 72 64 20 48 6F 6C 64 65 72 D3"},
        {1, 0, "97 12 00 00 D1 E3 D2 3A 20 20 CA E6 D3 D8 20 E3 D4 CA D1 ED 99"},
        {2, 0, "97 12 00 00 D1 E3 D2 20 CF E6 E3 3A 20 20 20 E3 D4 CA D1 ED 54"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.which) + (r.language ? " English" : " Persian"));
        _TerminalLanguage = static_cast<uint8_t>(r.language);
        EXPECT_EQ(VqPP_FrmTxtShowPass2(r.which), 0);
        EXPECT_EQ(fresh(3), (Strings{"88 00 88", r.prompt, layout}));
    }
    _TerminalLanguage = 1;
    ctl("status 2 13 7");
    EXPECT_EQ(VqPP_FrmTxtShowPass2(2), 7) << "the layout's status";
    ctl("silent 1");
    EXPECT_EQ(VqPP_FrmTxtShowPass2(1), PINPAD_ERR_SHUT) << "the silent pad shut the link at its screen";
    pedIsActive = 1;
}

// The pad's readers and its PED opened before a PIN entry.
TEST_F(Probe, ReadersAndPedOpen) {
    EXPECT_EQ(VQPP_HasMsrModule(), 0);
    ctl("caps 14 N");
    EXPECT_EQ(VQPP_HasMsrModule(), 255);
    EXPECT_EQ(fresh(2), (Strings{"BA 01 0E B5", "BA 01 0E B5"}));
    _TermConfig->externalPinPad = 2;
    EXPECT_EQ(VQPP_HasMsrModule(), 255);
    EXPECT_EQ(PP_Test_PinPad_Module(), 2) << "the pad off: its byte";
    _TermConfig->externalPinPad = 1;

    // Without a handler of event 8 only the PED is opened; with one the stripe reader too.
    UnRegisterEvent(8);
    EXPECT_EQ(PP_Test_PinPad_Module(), 0);
    EXPECT_EQ(fresh(1), Strings{"FF 00 02 02 01 FE"}) << "nothing sent while the pad was off";
    RegisterEvent(8, [](void *) { return 0; }, 0);
    EXPECT_EQ(PP_Test_PinPad_Module(), 0);
    EXPECT_EQ(fresh(2), (Strings{"FF 00 02 02 01 FE", "FF 00 02 06 01 FA"}));
    UnRegisterEvent(8);

    // A silent pad: the open's time-out, the link shut.
    ctl("silent 1");
    EXPECT_EQ(PP_Test_PinPad_Module(), PINPAD_ERR_MISMATCH);
    EXPECT_EQ(pedIsActive.load(), 0);

    // The pad's OK/cancel: 1 only for its OK key.
    pedIsActive = 1;
    ctl("key 13");
    EXPECT_EQ(VqGetOK_CancelFromPinPad(20), 1);
    ctl("key 27");
    EXPECT_EQ(VqGetOK_CancelFromPinPad(20), 0);
    pedIsActive = 0;
    EXPECT_EQ(VqGetOK_CancelFromPinPad(20), 0);
    pedIsActive = 1;
}

// The result notices on the pad's screen (Persian lines as the screen's UTF-8); the gate; the
// merchant name and the clock record.
TEST_F(Probe, NoticesOnThePad) {
    // The screen's lines 0 and 2 as text.
    auto lines = [&] {
        std::string out;
        std::istringstream in(ctl("screen"));
        for (std::string line; std::getline(in, line);) {
            const auto bar = line.find(" | ");
            out += line.substr(0, 1) + ":" + (bar == std::string::npos ? "" : line.substr(bar + 3)) + "/";
        }
        return out;
    };
    struct Row {
        const char *what;
        int language;
        std::function<int()> call;
        const char *screen;  // "" nothing shown
    } rows[] = {
        {"55", 1, [] { return NotifyPinPadWithMessage(1, "55"); }, "0:         Message/2:       Invalid PIN/"},
        {"00", 1, [] { return NotifyPinPadWithMessage(1, "00"); }, "0:         Message/2: Transaction Error/"},
        {"99", 1, [] { return NotifyPinPadWithMessage(1, "99"); }, "0:         Message/2: Transaction Error/"},
        {"A1 counts as 11", 1, [] { return NotifyPinPadWithMessage(1, "A1"); }, "0:         Message/2: Transaction Error/"},
        {"51", 1, [] { return NotifyPinPadWithMessage(1, "51"); }, "0:         Message/2:  Insufficient Fund/"},
        {"38", 1, [] { return NotifyPinPadWithMessage(1, "38"); }, "0:         Message/2:     Max Pin Input/"},
        {"kind 0 ignores the code", 1, [] { return NotifyPinPadWithMessage(0, "55"); },
         "0:         Message/2:       Successful/"},
        {"55 in Persian", 0, [] { return NotifyPinPadWithMessage(1, "55"); },
         "0:            پيغام/2:   رمز نامعتبر است/"},
        {"failure", 1, [] { return NotifyPinPad(1); }, "0:         Message/2:TXN Received Error/"},
        {"failure in Persian", 0, [] { return NotifyPinPad(1); }, "0:            پيغام/2:     خطا در تراکنش/"},
        {"success in Persian", 0, [] { return NotifyPinPad(0); }, "0:            پيغام/2:       عمليات موفق/"},
        {"in progress", 1, [] { return NotifyPinPad_OtherPayScreen(7); }, "0:Message/2:Doing Operation/"},
        {"in progress in Persian", 0, [] { return NotifyPinPad_OtherPayScreen(7); },
         "0:پيغام/2:در حال انجام عمليات/"},
        {"plain failure", 1, [] { return NotifyPinPad_OtherPayScreen(1); }, "0:Message/2:TXN Received Error/"},
        {"exchange screen", 1, [] { return NotifyPinPad(5); }, "0:         Message/2:   Processing data/"},
        {"kind 7 through NotifyPinPad", 1, [] { return NotifyPinPad(7); }, ""},
        {"kind 2", 1, [] { return NotifyPinPad_OtherPayScreen(2); }, ""},
        {"kind 3", 1, [] { return NotifyPinPad(3); }, ""},
        {"kind 8", 1, [] { return NotifyPinPadWithMessage(8, "00"); }, ""},
        {"kind 256 is kind 0", 1, [] { return NotifyPinPad(256); }, "0:         Message/2:       Successful/"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        VQPPScrCls();
        fresh(1);
        _TerminalLanguage = static_cast<uint8_t>(r.language);
        EXPECT_EQ(r.call(), 0);
        EXPECT_EQ(lines(), r.screen);
        if (!r.screen[0]) {
            EXPECT_EQ(requests().size(), base_) << "nothing sent";
        }
    }
    _TerminalLanguage = 1;
    fresh(0);

    // The merchant name (an empty one sends nothing) and the clock record, year to second.
    memset(_PosAuth.bytes + 20, 0, 40);
    memcpy(_PosAuth.bytes + 20, "Test Shop", 9);
    EXPECT_EQ(NotifyPinPad(4), 0);
    EXPECT_EQ(fresh(1), Strings{"FF 00 0B 02 2E 54 65 73 74 20 53 68 6F 70 EA"});
    _PosAuth.bytes[20] = 0;
    EXPECT_EQ(NotifyPinPad(4), 0);
    term.ctl("time set 2025-03-12T10:30:00");
    EXPECT_EQ(NotifyPinPad(6), 0);
    const Strings clock = fresh(1);
    ASSERT_EQ(clock.size(), 1u) << "nothing for the empty name";
    EXPECT_EQ(clock[0].substr(0, 24), "FF 00 20 01 01 00 1C E9 ");
    EXPECT_EQ(ctl("clock"), "E9 07 00 00 03 00 00 00 0C 00 00 00 0A 00 00 00 1E 00 00 00 00 00 00 00 00 00 00 00\n");

    // The gate: the pad off, or the link shut: -1 and nothing sent. A refusing pad: still 0.
    _TermConfig->externalPinPad = 2;
    EXPECT_EQ(NotifyPinPad(6), -1);
    _TermConfig->externalPinPad = 1;
    pedIsActive = 0;
    EXPECT_EQ(NotifyPinPad_OtherPayScreen(0), -1);
    EXPECT_EQ(NotifyPinPadWithMessage(1, "55"), -1);
    pedIsActive = 1;
    EXPECT_EQ(requests().size(), base_) << "nothing sent through the closed gate";
    ctl("status 1 1 5");
    EXPECT_EQ(NotifyPinPad(6), 0);
}

}  // namespace
