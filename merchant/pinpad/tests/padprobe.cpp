// padprobe: the link against the pad program simpinpad on port 3 of a simulated terminal, driven
// through the pad's control socket: the requests as the pad reads them, its answers and scripted
// faults, the terminal's keys during watched waits and the pad's timer on the simulated clock.
#include <signal.h>
#include <time.h>

#include <functional>
#include <memory>
#include <sstream>

#include "devfixture.h"
#include "korva.h"
#include "mcore/language.h"
#include "mpinpad/link.h"
#include "pinpadpeer/pinpadpeer.h"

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
        pid_ = term.spawn({simtest::bin("simpinpad")});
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
