// The touch PIN-entry service on the keypad profile: key events typed on the PED's input device
// reach the client's pipe, a confirmed PIN becomes one PIN token, PIN blocks come from a service
// token and a PIN token (stored PIN key, DUKPT group), and the token card checks reach a scripted
// card in the in-process reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "ks_util.h"
#include "os/icc.h"
#include "ped_api/gped.h"
#include "ped_api/gped_admin.h"
#include "ped_api/gped_keyinfo.h"
#include "ped_alg/ped_util.h"
#include "ped_core/ped_bbl.h"
#include "ped_keyManage/ped_rsa_sm.h"
#include "ped_core/ped_formats.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_storage.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_screen.h"
#include "ped_core/ped_hooks.h"
#include "ped_keyManage/ped_dukpt.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_keyManage/ped_mksk.h"
#include "pin_typing.h"
#include "t1_apdu.h"
#include "simicc/inproc.h"
#include "sim/client.h"
#include "simtest/until.h"

namespace {

using pedtest::hex;
using pedtest::unhex;

constexpr int kApp = 10001;
const char *kPan = "4012345678909";
const char *kT1Card = "atr 3B E0 00 00 81 31 20 45 35\napdu 00 20 * => 63 C2\n";

std::string tok(const uint8_t *t, size_t n = GPED_TOKEN_LEN) {
    return std::string(reinterpret_cast<const char *>(t), n);
}

struct Token {
    uint8_t b[GPED_TOKEN_LEN] = {0};
};

// The waits of the PIN-entry limit, recorded instead of shown (seconds).
std::vector<int> g_waits;
int record_wait(int seconds) {
    g_waits.push_back(seconds);
    return 0;
}

// The pauses of PED_SWITCH_GAP_MS begun in this process: plat_sleep_ns is wrapped (see the
// CMakeLists), and each such pause has its end fixed on the terminal's clock before it is
// counted, so that a step of the clock made once it is counted ends it.
std::atomic<int> g_gapPauses{0};

}  // namespace

extern "C" void __real_plat_sleep_ns(int64_t ns);
extern "C" void __wrap_plat_sleep_ns(int64_t ns) {
    if (ns != static_cast<int64_t>(PED_SWITCH_GAP_MS) * 1000000) return __real_plat_sleep_ns(ns);
    const int64_t end = sim::mono_ns() + ns;
    g_gapPauses.fetch_add(1);
    sim::sleep_until_mono_ns(end);
}

namespace {

class Gped : public pedtest::PedRoot {
  public:
    void SetUp() override {
        PedRoot::SetUp();
        // Every entry counts in the PIN-entry limit: its wait is recorded, not shown.
        s_PedPinIntervalForget();
        g_waits.clear();
        PedSetIntervalWait(record_wait);
        ASSERT_EQ(iInitMkskKcvTab(), 0);
        pintyping::start_screen(*term);
        ASSERT_EQ(pintyping::stepping(*term, [] { return GPedServerInit(); }), 0);
    }
    void TearDown() override {
        PedSetIntervalWait(nullptr);
        pintyping::stepping(*term, [] { return GPedServerDeinit(); });
        pintyping::stop_screen();
        PedRoot::TearDown();
    }

    int attr(const char *path) {
        std::string v = file(path);
        return v.empty() ? -1 : v[0] - '0';
    }
    // Steps the clock until done, bounded in rounds and in real time (a loaded machine may leave
    // the service's threads waiting for a while).
    void step_until(const std::function<bool()> &done, int rounds = 300) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; (i < rounds || std::chrono::steady_clock::now() < until) && !done(); i++) {
            if (i < rounds) term->ctl("time step 50ms");
            usleep(5000);
        }
    }

    struct Entry {
        int start = 0;
        std::string events;  // what the client's pipe received
        bool closed = false;  // the service closed its end
        int keypadDuring = -1;
    };
    // Runs one entry: starts the service with list on a pipe, types keys on the PED's input device,
    // waits (bounded) for the entry to end unless keepRunning, and collects the pipe's bytes.
    Entry entry(const char *list, const std::vector<int> &keys, bool keepRunning = false) {
        Entry e;
        int p[2];
        EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
        e.start = PedPinServiceStart(kApp, p[1], list);
        if (e.start == 0) {
            // The service reads once it has the input device open, and the hub hands each key to
            // every reader connected by then: no key typed below reaches nobody.
            step_until([&] { return PedPinServiceReading() || !PedPinServiceRunning(); });
            e.keypadDuring = attr(PED_SW_KEYPAD);
            for (int k : keys) {
                term->ctl("key up " + std::to_string(k) + " " GPED_INPUT_DEVICE);
                // The clock moves on in small steps while the keys wait in the reader's queue; a
                // key the service has not read by then is read in the steps after the last one.
                for (int i = 0; i < 4; i++) {
                    term->ctl("time step 50ms");
                    usleep(3000);
                }
            }
            if (!keepRunning) {
                step_until([] { return !PedPinServiceRunning(); });
                if (PedPinServiceRunning()) {
                    ADD_FAILURE() << "the entry is still running";
                    pintyping::stepping(*term, [] { return PedPinServiceStop(); });
                }
            }
        }
        fcntl(p[0], F_SETFL, O_NONBLOCK);
        char buf[256];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0) e.events.append(buf, static_cast<size_t>(n));
        e.closed = n == 0;
        close(p[0]);
        return e;
    }
    Token service(int uid = kApp, const char *pan = kPan) {
        Token t;
        EXPECT_EQ(PedPinServiceGenToken(uid, pan, t.b, 32), 0);
        term->ctl("time step 600ms");
        return t;
    }
    Token pin_token(const std::string &digits) {
        std::vector<int> keys = pintyping::pin_then_enter(digits);
        Entry e = entry("4,5,6,7,8,9,10,11,12", keys);
        EXPECT_EQ(e.events, std::string(digits.size(), '\x2A') + "\x1C");
        Token t;
        EXPECT_EQ(PedPinServiceGetToken(kApp, 0, t.b, 32), 0);
        return t;
    }
    void store(int type, int slot, const std::string &hexkey) {
        PedKeyRecord r;
        memset(&r, 0, sizeof r);
        r.ucKeyID = static_cast<uint8_t>(slot);
        r.ucKeyType = static_cast<uint8_t>(type);
        std::string k = unhex(hexkey);
        r.ucKeyLen = static_cast<uint8_t>(k.size());
        memcpy(r.aucKey, k.data(), k.size());
        ASSERT_EQ(iWriteMkskKey(&r, slot), 0);
    }
    int beeps() {
        int n = 0;
        for (const std::string &w : term->call_sequence("write"))
            if (w.find("buzzer_user_duration,100") != std::string::npos) n++;
        return n;
    }
};

TEST_F(Gped, EntryEventsTokenAndPinBlock) {
    Token svc, again;
    ASSERT_EQ(PedPinServiceGenToken(kApp, kPan, svc.b, 32), 0);
    term->ctl("time step 400ms");
    EXPECT_EQ(PedPinServiceGenToken(kApp, kPan, again.b, 32), ERR_PED_INTERVAL) << "second within 500 ms";
    term->ctl("time step 200ms");

    Entry e = entry("4,6", {2, 3, 4, 5, 28});
    EXPECT_EQ(e.start, 0);
    EXPECT_EQ(e.keypadDuring, 1);
    EXPECT_EQ(hex(e.events), "2A2A2A2A1C");
    EXPECT_TRUE(e.closed);
    EXPECT_EQ(attr(PED_SW_KEYPAD), 0);

    Token pin;
    ASSERT_EQ(PedPinServiceGetToken(kApp, 0, pin.b, 32), 0);
    Token twice;
    EXPECT_EQ(PedPinServiceGetToken(kApp, 0, twice.b, 32), ERR_PED_PIN_TOKEN) << "one token per entry";
    EXPECT_EQ(tok(pin.b).find("1234"), std::string::npos);

    store(3, 0, "A1A1A1A1A1A1A1A1B3B3B3B3B3B3B3B3");
    uint8_t block[8];
    EXPECT_EQ(PedPinserviceGetPin(kApp + 1, 1, 0, svc.b, pin.b, block), ERR_PED_CAPACITY) << "another owner";
    ASSERT_EQ(PedPinserviceGetPin(kApp, 1, 0, svc.b, pin.b, block), 0);
    EXPECT_EQ(hex(tok(block, 8)), "5DB023EF2B981412");
    // The clear block under that key: 04 12 34 FF.. XOR the PAN field 0000401234567890.
    std::string clear = pedtest::run_cmd(
        "printf '%s' 5DB023EF2B981412 | xxd -r -p | openssl enc -d -des-ede -nopad "
        "-K A1A1A1A1A1A1A1A1B3B3B3B3B3B3B3B3 | xxd -p -u");
    EXPECT_EQ(clear.substr(0, 16), "041274EDCBA9876F");
    EXPECT_EQ(PedPinserviceGetPin(kApp, 1, 0, svc.b, pin.b, block), ERR_PED_PIN_TOKEN) << "used once";
    EXPECT_EQ(PedPinserviceGetPin(kApp, 1, 4, svc.b, pin.b, block), ERR_PED_BAD_ARG);
    // A system caller names the owner.
    Token pin2 = pin_token("1234");
    EXPECT_EQ(PedPinserviceGetPin(kApp, 1, 3, svc.b, pin2.b, block), 0);
}

// A touch entry counts in the PIN-entry limit (kind 0) with component 64's and 73's entries: four
// within the window pass, the fifth waits (about 116 s, shown before the entry starts). The PIN
// confirmed belongs to the uid that started the entry: another uid's command 20 answers -3852, and
// the end of the starter's session wipes it.
TEST_F(Gped, EntryLimitAndTheStartersPin) {
    ASSERT_EQ(iPedCheckPinInputInterval(0), 0);  // two entries of another path
    ASSERT_EQ(iPedCheckPinInputInterval(0), 0);
    Token t;
    Entry e = entry("4", {2, 3, 4, 5, 28});
    ASSERT_EQ(e.start, 0);
    EXPECT_EQ(PedPinServiceGetToken(kApp + 1, 0, t.b, 32), ERR_PED_PIN_TOKEN) << "another uid's command 20";
    PedPinServiceSessionEnd(kApp + 1);
    EXPECT_EQ(PedPinServiceGetToken(kApp, 0, t.b, 32), 0) << "another uid's session end leaves it";
    e = entry("4", {2, 3, 4, 5, 28});
    ASSERT_EQ(e.start, 0);
    PedPinServiceSessionEnd(kApp);
    EXPECT_EQ(PedPinServiceGetToken(kApp, 0, t.b, 32), ERR_PED_PIN_TOKEN) << "wiped with the starter's session";
    EXPECT_TRUE(g_waits.empty());
    e = entry("4", {2, 3, 4, 5, 28});
    EXPECT_EQ(e.start, 0);
    ASSERT_EQ(g_waits.size(), 1u) << "the fifth entry waits first";
    EXPECT_GT(g_waits[0], 100);
    EXPECT_LE(g_waits[0], 120);
}

// Each row: the list, the keys typed, the events the client gets, whether a PIN token follows.
TEST_F(Gped, EntryRules) {
    struct Row {
        const char *what, *list;
        std::vector<int> keys;
        const char *events;
        bool token;
    } rows[] = {
        {"no allowed length ends at once", "x,13", {}, "", false},
        {"a seventh digit is refused", " 4 ,\t6", {2, 3, 4, 5, 6, 7, 8, 28}, "2A2A2A2A2A2A2A1C", true},
        {"ENTER at a length not allowed keeps no PIN", "4,6", {2, 3, 4, 5, 6, 28, 223}, "2A2A2A2A2A1CDF", false},
        {"CLEAR takes the last digit", "4", {2, 3, 4, 5, 14, 6, 28}, "2A2A2A2A0E2A1C", true},
        {"CANCEL", "4", {2, 223}, "2ADF", false},
        {"an empty PIN when 0 is allowed", "0,4", {28}, "1C", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        int before = beeps();
        Entry e = entry(r.list, r.keys);
        EXPECT_EQ(e.start, 0);
        EXPECT_EQ(hex(e.events), r.events);
        EXPECT_TRUE(e.closed) << "the service closes the client's descriptor";
        Token t;
        EXPECT_EQ(PedPinServiceGetToken(kApp, 0, t.b, 32), r.token ? 0 : ERR_PED_PIN_TOKEN);
        if (std::string(r.list) == " 4 ,\t6") {
            char digits[16];
            EXPECT_EQ(PedGetPlainPin(kApp, t.b, digits, sizeof digits), ERR_PED_APP_REFUSED);
            ASSERT_EQ(PedGetPlainPin(0, t.b, digits, sizeof digits), 0);
            EXPECT_STREQ(digits, "123456");
            EXPECT_GT(beeps(), before) << "the refused digit beeps";
            EXPECT_EQ(s_PedGetPlainPin(t.b, digits, sizeof digits), ERR_PED_PIN_TOKEN);
        }
    }
}

TEST_F(Gped, ControlStopBusyAndStuckSwitch) {
    // A control request cancels; a second start while one runs is refused.
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(PedPinServiceStart(kApp, p[1], "4"), 0);
    step_until([&] { return PedPinServiceReading() == 1; });
    int q[2];
    ASSERT_EQ(pipe2(q, O_CLOEXEC), 0);
    EXPECT_EQ(PedPinServiceStart(kApp, q[1], "4"), ERR_PED_BUSY);
    char c;
    EXPECT_EQ(read(q[0], &c, 1), 0) << "the refused descriptor is closed";
    close(q[0]);
    EXPECT_EQ(PedPinServiceCtrl(5), ERR_PED_BAD_ARG);
    EXPECT_EQ(PedPinServiceCtrl(1), 0);
    step_until([] { return !PedPinServiceRunning(); });
    EXPECT_FALSE(PedPinServiceRunning());
    ASSERT_EQ(read(p[0], &c, 1), 1);
    EXPECT_EQ(static_cast<uint8_t>(c), GPED_EV_CANCEL);
    EXPECT_EQ(read(p[0], &c, 1), 0);
    close(p[0]);

    // A client that goes away ends the entry.
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(PedPinServiceStart(kApp, p[1], "4"), 0);
    step_until([&] { return PedPinServiceReading() == 1; });
    close(p[0]);
    step_until([] { return !PedPinServiceRunning(); });
    EXPECT_FALSE(PedPinServiceRunning());
    EXPECT_EQ(attr(PED_SW_KEYPAD), 0);

    // A keypad switch that never reads back: the entry gives up after PED_SWITCH_TRIES tries
    // PED_SWITCH_GAP_MS apart, within half a second of the terminal's clock. The clock moves one
    // gap at a time, each step once the entry has begun its next pause, so that an entry thread
    // lagging on a loaded machine costs no terminal time (one that waited a second would take 100
    // steps).
    term->ctl("screen stuck keypad");
    auto tries = [&] {
        int n = 0;
        for (const std::string &w : term->call_sequence("write"))
            if (w.find("keypad/ped,1") != std::string::npos) n++;
        return n;
    };
    const int triesBefore = tries();
    int pauses = g_gapPauses.load();
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(PedPinServiceStart(kApp, p[1], "4"), 0);
    int steps = 0;
    for (; steps <= 2 * PED_SWITCH_TRIES; steps++) {
        ASSERT_TRUE(simtest::until([&] { return g_gapPauses.load() > pauses || !PedPinServiceRunning(); }))
            << "the entry neither pauses nor ends after " << steps << " steps";
        if (!PedPinServiceRunning()) break;
        pauses = g_gapPauses.load();
        term->ctl("time step " + std::to_string(PED_SWITCH_GAP_MS) + "ms");
    }
    EXPECT_FALSE(PedPinServiceRunning());
    EXPECT_LE(steps * PED_SWITCH_GAP_MS, 500) << steps << " steps of " << PED_SWITCH_GAP_MS << " ms";
    EXPECT_EQ(tries() - triesBefore, PED_SWITCH_TRIES) << "the keypad switch written and read back";
    EXPECT_EQ(read(p[0], &c, 1), 0);
    close(p[0]);
    term->ctl("screen stuck none");
}

TEST_F(Gped, TokenLifetimesAndOpacity) {
    Entry e = entry("8", pintyping::pin_then_enter("12345678"));
    ASSERT_EQ(hex(e.events), "2A2A2A2A2A2A2A2A1C");
    for (int i = 0; i < 61; i++) {
        term->ctl("time step 1s");
        usleep(1000);
    }
    Token t;
    EXPECT_EQ(PedPinServiceGetToken(kApp, 0, t.b, 32), ERR_PED_PIN_TOKEN) << "a PIN 61 s old is gone";
    // Two tokens of the same PIN share nothing readable; bytes 16 and 17 are not the digits.
    Token a = pin_token("12345678"), b = pin_token("12345678");
    EXPECT_NE(tok(a.b), tok(b.b));
    for (const Token *x : {&a, &b}) {
        EXPECT_FALSE(x->b[16] == '7' && x->b[17] == '8');
        EXPECT_EQ(tok(x->b).find("1234"), std::string::npos);
    }
    // A service token older than five minutes is pruned.
    Token svc = service();
    for (int i = 0; i < 302; i++) {
        term->ctl("time step 1s");
        usleep(500);
    }
    for (int i = 0; i < 60; i++) {  // the expiry thread's rounds
        term->ctl("time step 50ms");
        usleep(2000);
    }
    uint8_t block[8];
    store(3, 0, "A1A1A1A1A1A1A1A1B3B3B3B3B3B3B3B3");
    EXPECT_EQ(PedPinserviceGetPin(kApp, 1, 0, svc.b, a.b, block), ERR_PED_CAPACITY);
    char pan[17];
    EXPECT_EQ(GPedPanField("4", pan), ERR_PED_BAD_ARG);
    ASSERT_EQ(GPedPanField("12345678901234567", pan), 0);
    EXPECT_STREQ(pan, "0000567890123456");
}

TEST_F(Gped, DukptPinBlock) {
    const std::string ksn = "FFFF9876543210E00000";
    std::string ipek = unhex("6AC292FAA1315B4D858AB3A3D7D5933A"), k = unhex(ksn);
    ASSERT_EQ(iDukptKeyInit(0, 16, reinterpret_cast<const uint8_t *>(ipek.data()),
                            reinterpret_cast<uint8_t *>(k.data())),
              0);
    Token svc = service();
    uint8_t block[8], out[10];
    Token pin = pin_token("1234");
    EXPECT_EQ(PedPinserviceGetPinDukpt(kApp, 1, 0, svc.b, pin.b, block, out), ERR_PED_BAD_ARG);
    ASSERT_EQ(PedPinserviceGetPinDukpt(kApp, 1, 32, svc.b, pin.b, block, out), 0);
    EXPECT_EQ(hex(tok(block, 8)), "1B9C1845EB993A7A");
    EXPECT_EQ(hex(tok(out, 10)), "FFFF9876543210E00001");
    Token pin2 = pin_token("1234");
    EXPECT_EQ(PedPinserviceGetPinDukpt(kApp, 1, 32, svc.b, pin2.b, block, out), ERR_PED_DUKPT_LIMIT);
    ASSERT_EQ(iDukptIncreaseKsn(0), 0);
    Token pin3 = pin_token("1234");
    ASSERT_EQ(PedPinserviceGetPinDukpt(kApp, 1, 32, svc.b, pin3.b, block, out), 0);
    EXPECT_EQ(hex(tok(block, 8)), "10A01C8D02C69107");
}

TEST_F(Gped, StartUpHook) {
    PedHooksTable()->GpedServerStart = nullptr;
    GPedInstallHooks();
    ASSERT_NE(PedHooksTable()->GpedServerStart, nullptr);
    EXPECT_EQ(PedHooksTable()->GpedServerStart(), 0) << "a second start keeps the running service";
    PedHooksTable()->GpedServerStart = nullptr;
}

class GpedCard : public Gped {
  public:
    std::unique_ptr<simicc::InProcessReader> reader;
    void SetUp() override {
        Gped::SetUp();
        reader = std::make_unique<simicc::InProcessReader>();
        reader->insert(0, kT1Card);
        ASSERT_EQ(icc_slot_open(0), 0);
        uint8_t atr[ICC_ATR_OUT_MAX + 14];
        ASSERT_EQ(icc_slot_reset(0, 0, atr), 0);
        reader->transcript(0);
    }
    void TearDown() override {
        OsIccClose(0);
        reader.reset();
        Gped::TearDown();
    }
    std::string sent() { return reader->transcript(0); }
};

TEST_F(GpedCard, PlainPinBothModes) {
    Token pin = pin_token("1234");
    uint8_t sw[2] = {0};
    EXPECT_EQ(PedTokenVerifyPlainPin(1, pin.b, 0, sw), ERR_PED_BAD_ARG);
    ASSERT_EQ(PedTokenVerifyPlainPin(0, pin.b, 0, sw), 0);
    EXPECT_EQ(hex(tok(sw, 2)), "63C2");
    EXPECT_NE(sent().find("00 20 00 80 08 24 12 34 FF FF FF FF FF"), std::string::npos);
    EXPECT_EQ(PedTokenVerifyPlainPin(0, pin.b, 0, sw), ERR_PED_PIN_TOKEN) << "the token is used";

    Token pin2 = pin_token("1234");
    ASSERT_EQ(PedTokenVerifyPlainPin(0, pin2.b, 1, sw), 0);
    EXPECT_NE(sent().find("00 20 00 00 08 00 00 00 00 31 32 33 34"), std::string::npos);
}

TEST_F(GpedCard, CipheredPinUnderTheCardKey) {
    std::string dir = term->path("/sim/gped");
    std::filesystem::create_directories(dir);
    pedtest::run_cmd("openssl genrsa -out " + dir + "/k.pem 1024 2>/dev/null");
    std::string mod = pedtest::run_cmd("openssl rsa -in " + dir + "/k.pem -noout -modulus 2>/dev/null");
    ASSERT_EQ(mod.rfind("Modulus=", 0), 0u);
    std::string n = unhex(mod.substr(8, 256));
    ASSERT_EQ(n.size(), 128u);
    std::string number = unhex("0102030405060708");
    auto block = [&](uint32_t len) {
        std::string b(276, '\0');
        memcpy(&b[0], &len, 4);
        memcpy(&b[4 + 256 - 128], n.data(), 128);
        b[260] = 0, b[261] = 1, b[262] = 0, b[263] = 1;
        b[264] = 8;
        memcpy(&b[268], number.data(), 8);
        return b;
    };
    Token pin = pin_token("1234");
    uint8_t sw[2];
    std::string bad = block(257);
    EXPECT_EQ(PedTokenVerifyCipherPin(0, reinterpret_cast<const uint8_t *>(bad.data()), pin.b, 0, sw), ERR_PED_FORMAT);
    EXPECT_EQ(sent().find("00 20 00 88"), std::string::npos);
    std::string good = block(128);
    ASSERT_EQ(PedTokenVerifyCipherPin(0, reinterpret_cast<const uint8_t *>(good.data()), pin.b, 0, sw), 0)
        << "the token stayed usable after the refused block";
    EXPECT_EQ(hex(tok(sw, 2)), "63C2");
    // The command travels in chained T=1 blocks.
    const std::string t = sent(), apdu = pedtest::t1_sent_information(t);
    ASSERT_EQ(apdu.substr(0, 10), "0020008880") << t;
    std::string crypt = apdu.substr(10, 256);
    pedtest::spit(dir + "/c.bin", unhex(crypt));
    std::string plain = pedtest::run_cmd("openssl pkeyutl -decrypt -pkeyopt rsa_padding_mode:none -inkey " + dir +
                                         "/k.pem -in " + dir + "/c.bin | xxd -p -u | tr -d '\\n'");
    EXPECT_EQ(plain.substr(0, 34), "7F241234FFFFFFFFFF0102030405060708");
}

TEST_F(GpedCard, WicKey) {
    const std::string kl = "0123456789ABCDEF", kr = "FEDCBA9876543210";
    store(5, 0, kl + kr);
    store(3, 1, "A1A1A1A1A1A1A1A1B3B3B3B3B3B3B3B3");
    const uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8}, d2[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    uint8_t out[8], out2[8];
    ASSERT_EQ(PedVerifyWICKey(5, 1, 0, d, d2, out), 0);
    ASSERT_EQ(PedVerifyWICKey(5, 1, 0, d, d2, out2), 0);
    EXPECT_EQ(hex(tok(out, 8)), hex(tok(out2, 8)));
    auto ede = [](const std::string &key, const std::string &data) {
        return pedtest::run_cmd("printf '%s' " + data + " | xxd -r -p | openssl enc -e -des-ede -nopad -K " + key +
                                " | xxd -p -u | tr -d '\\n'");
    };
    std::string sk = ede(kl + kr, "0102030405060708") + ede(kr + kl, "0102030405060708");
    EXPECT_EQ(hex(tok(out, 8)), ede(sk, "0908070605040302"));
    EXPECT_EQ(sent(), "") << "mode 0 sends nothing";

    uint8_t sw[2];
    ASSERT_EQ(PedVerifyWICKey(5, 1, 1, d, d2, sw), 0);
    EXPECT_EQ(hex(tok(sw, 2)), "63C2");
    std::string des = pedtest::run_cmd(
        "printf '%s' 0102030405060708 | xxd -r -p | openssl enc -e -des-ecb -provider legacy -provider default "
        "-nopad -K " + kl + " | xxd -p -u | tr -d '\\n'");
    std::string spaced;
    for (size_t i = 0; i < des.size(); i += 2) spaced += " " + des.substr(i, 2);
    EXPECT_NE(sent().find("00 20 00 05 08" + spaced), std::string::npos);

    EXPECT_EQ(PedVerifyWICKey(5, 101, 0, d, d2, out), ERR_PED_SRC_INDEX);
    EXPECT_EQ(PedVerifyWICKey(5, 2, 0, d, d2, out), ERR_PED_ENC_KEY);
    EXPECT_EQ(PedVerifyWICKey(3, 1, 0, d, d2, out), ERR_PED_KEY_TYPE_ERR);
    store(5, 2, kl);
    EXPECT_EQ(PedVerifyWICKey(5, 3, 0, d, d2, out), ERR_PED_KEY_LENGTH);
    EXPECT_EQ(PedVerifyWICKey(5, 3, 2, d, d2, sw), 0) << "modes 1 and 2 take an 8-byte key";
    EXPECT_NE(sent().find("00 20 00 06 08"), std::string::npos);
}

class GpedAdmin : public Gped {
  public:
    void SetUp() override {
        Gped::SetUp();
        PedAdminForget();
        PedSetAdminFlag(255);
    }
    int logon(const std::string &a, const std::string &b) {
        Token x = pin_token(a), y = pin_token(b);
        return PedAdminTokenLogon(x.b, y.b);
    }
    int modify(const std::string &a, const std::string &a2, const std::string &b, const std::string &b2) {
        Token w = pin_token(a), x = pin_token(a2), y = pin_token(b), z = pin_token(b2);
        return PedAdminTokenModifyPwd(w.b, x.b, y.b, z.b);
    }
    int failures() {
        PedStateRecord rec;
        EXPECT_EQ(s_PedReadHeaderRaw(&rec), 0);
        return rec.ucLogonFailures;
    }
    // Log records of a kind with value 0 ("kind value" in hex at the end of each line).
    int records(int kind) {
        char tail[24];
        snprintf(tail, sizeof tail, "%08X00000000\r\n", kind);
        std::string log = file(PED_LOG_FILE);
        int n = 0;
        for (size_t at = 0; (at = log.find(tail, at)) != std::string::npos; at++) n++;
        return n;
    }
    static std::string sha(const std::string &text) {
        return pedtest::run_cmd("printf '%s' " + text + " | openssl dgst -sha256 -binary | xxd -p -c 64 -u | tr -d '\\n'");
    }
};

TEST_F(GpedAdmin, DefaultLogonChangeAndLockOut) {
    EXPECT_EQ(modify("11223344", "11223344", "55667788", "55667788"), ERR_PED_NEED_ADMIN) << "no logon yet";
    EXPECT_EQ(logon("53174962", "53174962"), ERR_PED_UNIQUENESS) << "the default must be changed";
    EXPECT_EQ(PedAdminFlag(), 0);
    ASSERT_EQ(modify("11223344", "11223344", "55667788", "55667788"), 0);
    std::string cfg = file(PED_CONFIG_FILE);
    EXPECT_EQ(hex(cfg.substr(0, 32)), sha("11223344"));
    EXPECT_EQ(hex(cfg.substr(36, 32)), sha("55667788"));
    EXPECT_EQ(pedtest::le32(cfg, 32), pedtest::py_crc(cfg.substr(0, 32), AdminPwdCrcStart));
    EXPECT_EQ(pedtest::le32(cfg, 68), pedtest::py_crc(cfg.substr(36, 32), AdminPwdCrcStart));
    EXPECT_EQ(records(5), 1);

    struct Row {
        const char *what, *a, *a2, *b, *b2;
        int want;
    } rows[] = {
        {"equal halves", "11112222", "11112222", "11112222", "11112222", ERR_PED_PASSWORD_HALVES},
        {"new A is the stored B", "55667788", "55667788", "99887766", "99887766", ERR_PED_CHECK_MISMATCH},
        {"a repetition differs", "11223344", "11223345", "99887766", "99887766", ERR_PED_CHECK_MISMATCH},
        {"seven digits", "1122334", "1122334", "9988776", "9988776", ERR_PED_PIN_LENGTH},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(modify(r.a, r.a2, r.b, r.b2), r.want);
        EXPECT_EQ(file(PED_CONFIG_FILE).substr(0, 72), cfg.substr(0, 72)) << "nothing written";
    }
    PedAdminSessionEnd();
    EXPECT_EQ(modify("12121212", "12121212", "34343434", "34343434"), ERR_PED_NEED_ADMIN) << "the session ended";

    EXPECT_EQ(logon("11223344", "55667788"), 0);
    EXPECT_EQ(records(0), 1);
    EXPECT_EQ(logon("53174962", "53174962"), ERR_PED_CHECK_MISMATCH);
    EXPECT_EQ(failures(), 1);
    EXPECT_EQ(logon("11223344", "55667789"), ERR_PED_CHECK_MISMATCH);
    EXPECT_EQ(logon("11223345", "55667788"), ERR_PED_CHECK_MISMATCH);
    EXPECT_EQ(logon("11223344", "55667788"), ERR_PED_LOGON_REPEAT) << "locked after three failures";
    term->ctl("time step 1700s");
    EXPECT_EQ(logon("11223344", "55667788"), ERR_PED_LOGON_REPEAT) << "still locked";
    // A restart counts from the stored time.
    PedAdminForget();
    EXPECT_EQ(logon("11223344", "55667788"), ERR_PED_LOGON_REPEAT) << "still locked after a restart";
    term->ctl("time step 120s");
    EXPECT_EQ(logon("11223344", "55667788"), 0);
    EXPECT_EQ(failures(), 0);
}

std::string ecb(const char *cipher, const std::string &key, const std::string &data) {
    return pedtest::run_cmd("printf '%s' " + data + " | xxd -r -p | openssl enc -e -" + cipher + " -nopad -K " + key +
                            " | xxd -p -u | tr -d '\\n'");
}

// The inventory needs no PIN service: a plain provisioned root.
class KeyInfo : public pedtest::PedRoot {
  public:
    void SetUp() override {
        PedRoot::SetUp();
        ASSERT_EQ(iInitMkskKcvTab(), 0);
    }
    void put(int type, int slot, const std::string &hexkey, bool aes = false) {
        PedKeyRecord r;
        memset(&r, 0, sizeof r);
        r.ucKeyID = static_cast<uint8_t>(slot);
        r.ucKeyType = static_cast<uint8_t>(type);
        std::string k = unhex(hexkey);
        r.ucKeyLen = static_cast<uint8_t>(k.size());
        memcpy(r.aucKey, k.data(), k.size());
        ASSERT_EQ(aes ? iWriteAesKey(&r, slot) : iWriteMkskKey(&r, slot), 0);
    }
    std::vector<PedKeyInfoEntry> query(uint32_t capacity, int *rc) {
        std::vector<PedKeyInfoEntry> v(capacity + 1);
        uint32_t n = capacity;
        *rc = PedQueryKeyInfo(v.data(), &n);
        v.resize(*rc == 0 ? n : 0);
        return v;
    }
    static std::string row(const PedKeyInfoEntry &e) { return hex(std::string(reinterpret_cast<const char *>(&e), 16)); }
};

TEST_F(KeyInfo, ListsEveryKindInSectionOrder) {
    int rc = 0;
    EXPECT_EQ(query(0, &rc).size(), 0u);
    EXPECT_EQ(rc, 0) << "no keys, capacity 0";

    const std::string tlk = "0123456789ABCDEFFEDCBA9876543210", tmk = "11111111111111112222222222222222",
                      tpk = "A1A1A1A1A1A1A1A1B3B3B3B3B3B3B3B3", aes = "000102030405060708090A0B0C0D0E0F";
    put(1, 0, tlk);
    put(2, 0, tmk);
    put(3, 4, tpk);
    std::string ipek = unhex("6AC292FAA1315B4D858AB3A3D7D5933A"), ksn = unhex("FFFF9876543210E00000");
    ASSERT_EQ(iDukptKeyInit(1, 16, reinterpret_cast<const uint8_t *>(ipek.data()), reinterpret_cast<uint8_t *>(ksn.data())), 0);
    for (int i = 0; i < 3; i++) ASSERT_EQ(iDukptIncreaseKsn(1), 0);
    // The loading step keeps the initial key's check value with the group.
    uint8_t ex[48];
    ASSERT_EQ(iReadDukptKeyExInfo(1, ex), 0);
    std::string ipekKcv = unhex(ecb("des-ede", hex(ipek), "0000000000000000"));
    memcpy(reinterpret_cast<PedDukptExInfo *>(ex)->aucKcv, ipekKcv.data(), 8);
    ASSERT_EQ(iWriteDukptKeyExInfo(1, ex), 0);
    put(40, 2, aes, true);
    PedRsaKeyRecord r;
    memset(&r, 0, sizeof r);
    r.ucKeyType = TYPE_RSA;
    PedPutLe32(1024, r.aucModulusBits);
    memset(r.aucModulus, 0xA5, 128);
    PedPutLe32(17, r.aucExponentBits);
    r.aucExponent[0] = 1;
    ASSERT_EQ(iWriteRsaKey(&r, 3), 0);

    std::vector<PedKeyInfoEntry> v = query(256, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(v.size(), 6u);
    const std::string zeros(20, '0');
    EXPECT_EQ(row(v[0]), "010110" + zeros + ecb("des-ede", tlk, "0000000000000000").substr(0, 6));
    EXPECT_EQ(row(v[0]).substr(26), "08D7B4");
    EXPECT_EQ(row(v[1]), "020110" + zeros + ecb("des-ede", tmk, "0000000000000000").substr(0, 6));
    EXPECT_EQ(row(v[2]), "030510" + zeros + ecb("des-ede", tpk, "0000000000000000").substr(0, 6));
    EXPECT_EQ(row(v[3]), "100210FFFF9876543210E00000AF8C07") << "counter bits cleared";
    EXPECT_EQ(hex(ipekKcv).substr(0, 6), "AF8C07");
    // The DUKPT key-length check: the group's length, another one, an empty group.
    EXPECT_EQ(PedCheckDukptKeyLen(2, 16), 0);
    EXPECT_EQ(PedCheckDukptKeyLen(2, 24), ERR_PED_KEY_LENGTH);
    EXPECT_EQ(PedCheckDukptKeyLen(3, 24), 0);
    EXPECT_EQ(row(v[4]), "280310" + zeros + ecb("aes-128-ecb", aes, std::string(32, '0')).substr(0, 6));
    EXPECT_EQ(row(v[5]), "210400" + zeros + "000000") << "RSA: type and index only";

    // Capacity: exactly enough, one short, none.
    for (uint32_t cap : {6u, 5u, 0u}) {
        SCOPED_TRACE(cap);
        query(cap, &rc);
        EXPECT_EQ(rc, cap >= 6 ? 0 : ERR_PED_CAPACITY);
    }

    // Answers: a success carries what was found; a failure as many zero entries as asked.
    std::vector<uint8_t> ans(8 + 16 * GPED_KEYINFO_FAIL_MAX, 0xEE);
    uint32_t len = PedQueryKeyInfoAnswer(5000, ans.data());
    EXPECT_EQ(len, 8u + 6 * 16);
    EXPECT_EQ(hex(std::string(ans.begin(), ans.begin() + 8)), "0000000006000000") << "5,000 holds all six";
    len = PedQueryKeyInfoAnswer(3, ans.data());
    EXPECT_EQ(len, 8u + 3 * 16);
    EXPECT_EQ(static_cast<int32_t>(pedtest::le32(std::string(ans.begin(), ans.end()), 0)), ERR_PED_CAPACITY);
    EXPECT_EQ(std::string(ans.begin() + 8, ans.begin() + len), std::string(48, '\0'));
    EXPECT_EQ(hex(std::string(reinterpret_cast<const char *>(v.data()), 6 * 16)).find(tlk.substr(0, 16)),
              std::string::npos);
}

// The inventory skips empty DUKPT groups without a line (it runs at start-up, daily and on each
// key-information request); a transaction's read of one empty group keeps its line.
TEST_F(KeyInfo, EmptyDukptGroupsLogNothing) {
    const std::string empty_line = "ERR: iReadDukptKsn[header->valid]: -3801";
    auto count = [](const std::string &log, const std::string &what) {
        size_t n = 0;
        for (size_t at = 0; (at = log.find(what, at)) != std::string::npos; at += what.size()) ++n;
        return n;
    };
    int rc = 0;
    query(256, &rc);
    ASSERT_EQ(rc, 0);
    std::string log = main_log();
    EXPECT_EQ(count(log, "iReadDukptKsn"), 0u) << "a fresh PED";

    std::string ipek = unhex("6AC292FAA1315B4D858AB3A3D7D5933A"), ksn = unhex("FFFF9876543210E00000");
    for (int g : {4, 41})
        ASSERT_EQ(iDukptKeyInit(g, 16, reinterpret_cast<const uint8_t *>(ipek.data()), reinterpret_cast<uint8_t *>(ksn.data())), 0);
    const size_t before = main_log().size();
    std::vector<PedKeyInfoEntry> v = query(256, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(v.size(), 2u);
    log = main_log().substr(before);
    EXPECT_EQ(count(log, "Find a dukpt type=16, index="), 2u) << log;
    EXPECT_NE(log.find("Find a dukpt type=16, index=5"), std::string::npos);
    EXPECT_NE(log.find("Find a dukpt type=16, index=42"), std::string::npos);
    EXPECT_EQ(count(log, "iReadDukptKsn"), 0u) << log;

    // A transaction's read of an empty group.
    int len = 0;
    uint8_t k[10];
    EXPECT_EQ(iReadDukptKsn(6, &len, k), ERR_PED_KEY_EMPTY);
    EXPECT_EQ(count(main_log(), empty_line), 1u);
}

TEST_F(KeyInfo, DamagedAndForeignRecords) {
    // A TWK record of type 7 is not a working key: tamper event (1, 7), the query fails.
    uint8_t rec[48] = {0}, enc[48];
    rec[0] = 2;
    rec[1] = 7;
    rec[2] = 16;
    PedPutLe32(CalcCRC(rec, 44, 0), rec + 44);
    ASSERT_EQ(iSekEncode(48, rec, enc), 0);
    std::string f = file(PED_TWK_FILE);
    f.replace(2 * 48, 48, std::string(reinterpret_cast<char *>(enc), 48));
    pedtest::spit(term->path(PED_TWK_FILE), f);
    int rc = 0;
    query(256, &rc);
    EXPECT_EQ(rc, ERR_PED_STORAGE);
    EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{{1, 7}}));
    // A failed query with a capacity of 5,000 stays inside the 65,536-byte payload.
    std::vector<uint8_t> ans(8 + 16 * GPED_KEYINFO_FAIL_MAX, 0xEE);
    uint32_t len = PedQueryKeyInfoAnswer(5000, ans.data());
    EXPECT_EQ(len, 8 + 16 * GPED_KEYINFO_FAIL_MAX);
    EXPECT_LE(len, 65536u);
    std::string a(ans.begin(), ans.end());
    EXPECT_EQ(static_cast<int32_t>(pedtest::le32(a, 0)), ERR_PED_STORAGE);
    EXPECT_EQ(pedtest::le32(a, 4), GPED_KEYINFO_FAIL_MAX);
    EXPECT_EQ(a.find_first_not_of('\0', 8), std::string::npos);

    // The tamper event holds key loads (-1007) until the PED is blank or, here, set back.
    PedKeyRecord held{};
    held.ucKeyType = 1;
    held.ucKeyLen = 16;
    EXPECT_EQ(iWriteMkskKey(&held, 0), ERR_PED_NO_PERMISSION);
    PedSetRuntimeState(PED_STATE_NORMAL);

    // An SM4 master key record among the TMKs is skipped without an event.
    put(1, 0, "0123456789ABCDEFFEDCBA9876543210");
    rec[0] = 3;
    rec[1] = 50;
    PedPutLe32(CalcCRC(rec, 44, 0), rec + 44);
    ASSERT_EQ(iSekEncode(48, rec, enc), 0);
    // The damaged working key goes (an empty slot), the foreign master key comes.
    ASSERT_EQ(iSekEncode(48, reinterpret_cast<const uint8_t *>(kstest::empty_record(48, 2).data()), enc), 0);
    f = file(PED_TWK_FILE);
    f.replace(2 * 48, 48, std::string(reinterpret_cast<char *>(enc), 48));
    pedtest::spit(term->path(PED_TWK_FILE), f);
    ASSERT_EQ(iSekEncode(48, rec, enc), 0);
    std::string t = file(PED_TMK_FILE);
    t.replace(3 * 48, 48, std::string(reinterpret_cast<char *>(enc), 48));
    pedtest::spit(term->path(PED_TMK_FILE), t);
    standin_ped9::clear();
    std::vector<PedKeyInfoEntry> v = query(256, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(v.size(), 1u);
    EXPECT_TRUE(events().empty());

    // The hook of the key-information log answers the count.
    PedHooksTable()->PedQueryKeyInfo = nullptr;
    GPedInstallKeyInfoHook();
    uint8_t entries[4][16];
    EXPECT_EQ(PedHooksTable()->PedQueryKeyInfo(entries, 4), 1);
    PedHooksTable()->PedQueryKeyInfo = nullptr;
}

}  // namespace
