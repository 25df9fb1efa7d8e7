// Component 68 through the daemon's socket: the test process is a system client (uid 0) of the
// daemon on a provisioned terminal with the keypad profile; applications are pedclient under
// uid 10001. Keys are typed on the PED's input device while the PIN-entry service runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dukpt_ref.h"
#include "ftk/testkit.h"
#include "os/icc.h"
#include "pedclient/pedclient.h"
#include "simicc/testlib.h"
#include "simtest/ped.h"
#include "simtest/ped_profile.h"
#include "simtest/shell.h"
#include "simtest/terminal.h"
#include "simtest/until.h"
#include "key_record.h"
#include "t1_apdu.h"

namespace {

using simtest::bin;
using simtest::until;
using simtest::shell_output;

// The first 5 bytes of OpenSSL's TDES CMAC over a zero block (a 16-byte key as K1 K2 K1), hex.
std::string cmac_check(const std::string &keyHex) {
    std::string mac = shell_output("printf '\\0\\0\\0\\0\\0\\0\\0\\0' | openssl mac -cipher DES-EDE3-CBC -macopt hexkey:" +
                            keyHex + keyHex.substr(0, 16) + " CMAC");
    return mac.substr(0, 10);
}
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kGped = 68;
constexpr uint32_t kPci = 64;
const std::string kTlk = "0123456789ABCDEFFEDCBA9876543210";

Bytes unhex(const std::string &h) {
    Bytes b;
    EXPECT_TRUE(pedclient::from_hex(h, &b)) << h;
    return b;
}
std::string hex(const Bytes &b) { return pedclient::to_hex(b.data(), b.size()); }
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
// A 32-bit length, then the bytes.
Bytes lv(const Bytes &b) { return cat({le32(static_cast<uint32_t>(b.size())), b}); }

// A 184-byte key write record of component 64 (format 3).
Bytes write_rec(int srcType, int srcIdx, int dstType, int dstIdx, const std::string &keyHex) {
    return pedtest::key_write_record(srcType, srcIdx, dstType, dstIdx, unhex(keyHex));
}

// Key codes of the PED's input device: digits 1..9 are 2..10, 0 is 11; ENTER 28.
std::vector<int> pin_keys(const std::string &digits) {
    std::vector<int> keys;
    for (char c : digits) keys.push_back(c == '0' ? 11 : c - '0' + 1);
    keys.push_back(28);
    return keys;
}

class GpedSocket : public ::testing::Test {
  protected:
    simtest::Terminal term;
    pedclient::Client c;
    // A deployment-values file for the provisioning, or empty.
    std::string deploy;

    void SetUp() override {
        term.use_here();
        simtest::PedOptions o;
        o.sek = "000102030405060708090A0B0C0D0E0F1011121314151617";
        o.sn = "TESTSN01";
        o.deploy = deploy;
        simtest::provisionPed(term, o);
        ASSERT_TRUE(simtest::applyPedProfile(term, "keypad"));
        ftktest::install_fonts(term);
        term.ctl("prop set ro.fac.sn TESTSN01");
        if (!deploy.empty()) term.ctl("prop set ro.fac.msr 1");
        std::filesystem::create_directories(term.path("/tmp/run"));
        std::filesystem::create_directories(term.path("/data/app"));
        term.spawn({bin("tessard")});
        ASSERT_TRUE(until([&] { return std::filesystem::exists(term.path("/tmp/PED_DAEMON_SERVER")) && c.connect() == 0; }))
            << "no daemon";
    }

    pedclient::Answer req(uint32_t comp, uint32_t cmd, const Bytes &payload = {}) {
        pedclient::Answer a;
        EXPECT_EQ(c.exchange(comp, cmd, payload, &a, 20000), pedclient::kAnswer) << comp << " " << cmd;
        EXPECT_EQ(a.component, comp);
        return a;
    }
    // The payload after the result word.
    static Bytes out(const pedclient::Answer &a) {
        return a.payload.size() > 4 ? Bytes(a.payload.begin() + 4, a.payload.end()) : Bytes{};
    }
    std::string keypad_switch() {
        std::ifstream in(term.path("/sys/devices/platform/keypad/ped"));
        std::string v;
        in >> v;
        return v;
    }
    // One pedclient script as an application (uid 10001 unless another); its output.
    std::string app_script(const std::string &lines, int uid = 10001) {
        std::vector<std::string> argv = {bin("simctl"), "run", "--uid", std::to_string(uid), "--", bin("pedclient"),
                                         "--timeout", "20000", "script"};
        return term.run(argv, {}, 40000, lines).out;
    }

    // The opens of the PED's input device in the call log.
    size_t input_opens() const { return term.call_sequence("open(/dev/input/event1,").size(); }
    // Waits (bounded) until the entry has the PED's input device open, types keys on it; the
    // keypad switch before the first key. A key sent before the open reaches no reader: the open's
    // call-log line is the sign (the entry takes the keypad before it). The keys wait in the
    // reader's queue, in order, until the entry reads them.
    std::string touch_type(const std::vector<int> &keys) {
        EXPECT_TRUE(until([&] { return input_opens() > inputOpens; })) << "the entry never opened the input device";
        inputOpens = input_opens();
        const std::string during = keypad_switch();
        for (int k : keys) term.ctl("key up " + std::to_string(k) + " /dev/input/event1");
        return during;
    }
    // The input device's opens seen by touch_type so far (one per entry).
    size_t inputOpens = 0;

    struct Entry {
        int32_t start = 1;
        std::string events;  // bytes the pipe received, as hex
        bool closed = false;
        std::string keypadDuring;
    };
    // Command 14 with list, the write end of a pipe handed over, keys typed on the PED's input
    // device; the pipe is read until the service closes it (bounded).
    Entry entry(const std::string &list, const std::vector<int> &keys) {
        Entry e;
        // Every entry counts in the PIN-entry limit (four per 120 s): the simulated clock moves
        // 31 s before each, so that these entries never wait.
        term.ctl("time step 31s");
        pedclient::Answer a = req(kGped, 14, lv(text(list)));
        EXPECT_EQ(hex(a.payload), "6f6b") << "no interim answer";
        int p[2];
        EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
        EXPECT_EQ(c.send_fd(p[1]), 0);
        close(p[1]);
        EXPECT_EQ(c.receive(&a, 20000), pedclient::kAnswer);
        e.start = a.result();
        if (e.start == 0) e.keypadDuring = touch_type(keys);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        Bytes got;
        while (std::chrono::steady_clock::now() < until) {
            struct pollfd pf = {p[0], POLLIN, 0};
            if (poll(&pf, 1, 100) <= 0) continue;
            uint8_t b[64];
            ssize_t n = read(p[0], b, sizeof b);
            if (n <= 0) {
                e.closed = n == 0;
                break;
            }
            got.insert(got.end(), b, b + n);
        }
        close(p[0]);
        e.events = hex(got);
        return e;
    }
    // A PIN token of digits typed in one entry.
    Bytes pin_token(const std::string &digits) {
        Entry e = entry("4,5,6,7,8,9,10,11,12", pin_keys(digits));
        EXPECT_EQ(e.start, 0);
        std::string want;
        for (size_t i = 0; i < digits.size(); ++i) want += "2a";
        EXPECT_EQ(e.events, want + "1c");
        pedclient::Answer a = req(kGped, 20, cat({le32(0), le32(0), le32(32)}));
        EXPECT_EQ(a.result(), 0);
        return out(a);
    }
    // A T=1 card that answers 63 C2 to VERIFY, reset in slot 0 of this process's reader; the
    // reader's descriptor, its transcript emptied.
    int insert_card() {
        simicc::insert_card(term, 0, "atr 3B E0 00 00 81 31 20 45 35\napdu 00 20 * => 63 C2\n");
        EXPECT_EQ(icc_slot_open(0), 0);
        uint8_t atr[ICC_ATR_OUT_MAX + 14];
        EXPECT_EQ(icc_slot_reset(0, 0, atr), 0);
        simicc::transcript(term, 0);
        const int *fd = icc_slot_fd(0);
        EXPECT_NE(fd, nullptr);
        return fd ? *fd : -1;
    }
    std::string ped_log() {
        std::ifstream in(term.path("/data/tmp/ped_log.txt"));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // What a secret may not leave behind: every 8-byte run of a key, or the text of a PIN, as
    // bytes and as hex text in either case.
    struct Needle {
        std::string name, bytes;
    };
    static void add_forms(std::vector<Needle> *v, const std::string &name, const std::string &raw) {
        Bytes b(raw.begin(), raw.end());
        std::string lower = hex(b), upper = lower;
        for (char &ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        v->push_back({name, raw});
        v->push_back({name + " (hex)", lower});
        v->push_back({name + " (HEX)", upper});
    }
    static std::vector<Needle> key_runs(const std::string &name, const Bytes &key) {
        std::vector<Needle> v;
        for (size_t at = 0; at + 8 <= key.size(); ++at)
            add_forms(&v, name + " @" + std::to_string(at),
                      std::string(reinterpret_cast<const char *>(key.data() + at), 8));
        return v;
    }
    static std::vector<Needle> texts(std::initializer_list<std::string> values) {
        std::vector<Needle> v;
        for (const std::string &t : values) add_forms(&v, t, t);
        return v;
    }
    // Every file under the root, the log buffers flushed into theirs first, searched for the
    // needles; each hit as "path: needle". skip: root-relative files that are no part of the
    // terminal's storage.
    std::vector<std::string> files_holding(const std::vector<Needle> &needles, const std::set<std::string> &skip = {}) {
        term.ctl("log flush");
        std::vector<std::string> hits;
        const std::filesystem::path root = term.root();
        for (auto &e : std::filesystem::recursive_directory_iterator(root)) {
            if (!e.is_regular_file() || e.file_size() > (16u << 20)) continue;
            const std::string rel = "/" + std::filesystem::relative(e.path(), root).string();
            if (skip.count(rel)) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (const Needle &n : needles)
                if (body.find(n.bytes) != std::string::npos) hits.push_back(rel + ": " + n.name);
        }
        return hits;
    }
};

TEST_F(GpedSocket, SessionTableAndLengthChecks) {
    // No session yet: refused; then the session.
    EXPECT_EQ(req(kGped, 2, le32(0)).result(), -3822);
    EXPECT_EQ(req(kGped, 0).result(), 0);
    // Unknown commands: command word 25, no payload.
    for (uint32_t cmd : {22u, 25u, 99u}) {
        pedclient::Answer a = req(kGped, cmd, le32(0));
        EXPECT_EQ(a.command, 25u) << cmd;
        EXPECT_EQ(a.length, 0u) << cmd;
    }
    struct Case {
        uint32_t cmd;
        Bytes payload;
        int32_t result;
    } cases[] = {
        {12, {}, 0},
        {13, {}, 0},
        {21, lv(Bytes(4, 1)), -1015},
        {21, lv(Bytes(65, 1)), -1003},
        {24, cat({lv(Bytes(64, 1)), Bytes(8, 0)}), -1015},
        {24, cat({lv(Bytes(65, 1)), Bytes(8, 0)}), -1003},
        {3, cat({lv(Bytes(65, 1)), Bytes(8, 0)}), -1003},
        {3, cat({lv(unhex("0123456789ABCDEF")), Bytes(8, 0)}), -3814},
        {4, cat({lv(unhex(kTlk + "0011223344556677")), Bytes(8, 0)}), -3814},
        {14, lv(Bytes(64, '4')), -1003},
        {17, cat({le32(0), lv(Bytes(32, '4')), le32(32)}), -1003},
        // A payload shorter than its fields.
        {10, Bytes(40, 0), -1003},
        {3, cat({le32(16), Bytes(16, 1)}), -1003},
        {5, le32(1), -1003},
    };
    for (const Case &k : cases) {
        pedclient::Answer a = req(kGped, k.cmd, k.payload);
        EXPECT_EQ(a.command, k.cmd);
        EXPECT_EQ(a.result(), k.result) << "command " << k.cmd << " " << hex(k.payload).substr(0, 24);
        EXPECT_EQ(a.length, 4u) << k.cmd;
    }
    // An empty terminal: the inventory lists nothing; command 22's answer as a whole.
    EXPECT_EQ(hex(req(kGped, 2, le32(0)).payload), "0000000000000000");
    // One session at a time: a second connection is busy until the first closes.
    pedclient::Client other;
    ASSERT_EQ(other.connect(), 0);
    pedclient::Answer a;
    ASSERT_EQ(other.exchange(kGped, 0, {}, &a, 20000), pedclient::kAnswer);
    EXPECT_EQ(a.result(), -1005);
    EXPECT_EQ(req(kGped, 1).length, 0u);
    ASSERT_EQ(other.exchange(kGped, 0, {}, &a, 20000), pedclient::kAnswer);
    EXPECT_EQ(a.result(), 0);
}

TEST_F(GpedSocket, LoadingKeyAndInventory) {
    EXPECT_EQ(req(kGped, 0).result(), 0);
    const Bytes key = unhex(kTlk);
    // A wrong check field changes nothing.
    EXPECT_EQ(req(kGped, 3, cat({lv(key), unhex("0A82458665000000")})).result(), -3824);
    EXPECT_EQ(hex(req(kGped, 2, le32(256)).payload), "0000000000000000");
    const size_t logBefore = ped_log().size();
    EXPECT_EQ(req(kGped, 3, cat({lv(key), unhex("0A82458664000000")})).result(), 0);
    std::string log = ped_log().substr(logBefore);
    EXPECT_NE(log.find("0000000600000000\r\n"), std::string::npos) << log;
    // The loading key in the inventory: type 1, index 1, 16 bytes, no serial number, its check
    // value; never key bytes.
    pedclient::Answer a = req(kGped, 2, le32(256));
    EXPECT_EQ(hex(a.payload), "00000000" "01000000" "010110" "00000000000000000000" "08d7b4");
    // One key and a capacity of 0: -3851, the count field holding the capacity.
    EXPECT_EQ(hex(req(kGped, 2, le32(0)).payload), "f5f0ffff00000000");
    // A capacity above what one answer can hold lists what there is.
    a = req(kGped, 2, le32(5000));
    EXPECT_EQ(a.result(), 0);
    EXPECT_EQ(a.length, 4u + 4u + 16u);
    // The key sits enciphered in its store: no 8-byte run of it in any file or log under the root.
    EXPECT_EQ(files_holding(key_runs("TLK", key)), std::vector<std::string>{});
    EXPECT_EQ(req(kGped, 1).length, 0u);
    c.close();
    // Applications inject no key: the daemon's table refuses them before any check of the key.
    term.ctl("prop set ro.fac.drovak_debug_level 1");
    std::string outApp = app_script("req 68 0\nreq 68 3 " + hex(cat({lv(key), unhex("0A82458664000000")})) +
                                    "\nreq 68 4 " + hex(cat({lv(key), unhex("0A82458664000000")})) +
                                    "\nreq 68 3 " + hex(cat({lv(Bytes(8, 1)), Bytes(8, 0)})) + "\n");
    EXPECT_EQ(outApp,
              "ans 68 0 4 00000000\n"
              "ans 68 3 4 61f7ffff\n"
              "ans 68 4 4 61f7ffff\n"
              "ans 68 3 4 61f7ffff\n");
}

TEST_F(GpedSocket, TouchPinServiceAndPinBlock) {
    EXPECT_EQ(req(kPci, 0).result(), 0);
    EXPECT_EQ(req(kPci, 10, write_rec(0, 0, 2, 1, kTlk)).result(), 0);
    EXPECT_EQ(req(kPci, 10, write_rec(2, 1, 3, 1, "403FB9DDA0F8B13A6C2E4DB8B7B10528")).result(), 0);
    EXPECT_EQ(req(kGped, 0).result(), 0);
    pedclient::Answer a = req(kGped, 17, cat({le32(0), lv(text("4012345678909")), le32(32)}));
    ASSERT_EQ(a.result(), 0);
    const Bytes service = out(a);
    ASSERT_EQ(service.size(), 32u);
    Entry e = entry("4,6", pin_keys("1234"));
    EXPECT_EQ(e.start, 0);
    EXPECT_EQ(e.keypadDuring, "1");
    EXPECT_EQ(e.events, "2a2a2a2a1c");
    EXPECT_TRUE(e.closed);
    until([&] { return keypad_switch() == "0"; });
    EXPECT_EQ(keypad_switch(), "0");
    a = req(kGped, 20, cat({le32(0), le32(0), le32(32)}));
    ASSERT_EQ(a.result(), 0);
    const Bytes pin = out(a);
    ASSERT_EQ(pin.size(), 32u);
    // PIN 1234, PAN 4012345678909, format 0 under the PIN key of index 1.
    a = req(kGped, 18, cat({le32(0), le32(1), le32(0), service, pin}));
    EXPECT_EQ(a.result(), 0);
    EXPECT_EQ(hex(out(a)), "5db023ef2b981412");
    // The PIN token served once.
    EXPECT_EQ(req(kGped, 18, cat({le32(0), le32(1), le32(0), service, pin})).result(), -3852);
    EXPECT_EQ(req(kGped, 20, cat({le32(0), le32(0), le32(32)})).result(), -3852);
    // A list that allows no length ends the entry at once and closes the descriptor.
    e = entry("x,13", {});
    EXPECT_EQ(e.events, "");
    EXPECT_TRUE(e.closed);
}

TEST_F(GpedSocket, AdministratorStateEndsWithTheSession) {
    EXPECT_EQ(req(kGped, 0).result(), 0);
    // The default password as both halves, none set: the logon counts, the change is due.
    Bytes a1 = pin_token("53174962"), b1 = pin_token("53174962");
    EXPECT_EQ(req(kGped, 10, cat({a1, b1})).result(), -3840);
    // The session ends: the administrator state with it.
    EXPECT_EQ(req(kGped, 1).length, 0u);
    EXPECT_EQ(req(kGped, 0).result(), 0);
    Bytes n[4] = {pin_token("97531864"), pin_token("97531864"), pin_token("86421357"), pin_token("86421357")};
    EXPECT_EQ(req(kGped, 11, cat({n[0], n[1], n[2], n[3]})).result(), -3822);
    // Logged on again in this session, the change goes through; a disconnect ends the state too.
    a1 = pin_token("53174962");
    b1 = pin_token("53174962");
    EXPECT_EQ(req(kGped, 10, cat({a1, b1})).result(), -3840);
    n[0] = pin_token("97531864");
    n[1] = pin_token("97531864");
    n[2] = pin_token("86421357");
    n[3] = pin_token("86421357");
    EXPECT_EQ(req(kGped, 11, cat({n[0], n[1], n[2], n[3]})).result(), 0);
    c.close();
    ASSERT_EQ(c.connect(), 0);
    pedclient::Answer a;
    // The old connection's session is released as its worker sees the close; every ask answered.
    bool answered = true;
    until([&] {
        answered = c.exchange(kGped, 0, {}, &a, 20000) == pedclient::kAnswer;
        return !answered || a.result() != -1005;
    });
    ASSERT_TRUE(answered);
    EXPECT_EQ(a.result(), 0);
    n[0] = pin_token("11223344");
    n[1] = pin_token("11223344");
    n[2] = pin_token("55667788");
    n[3] = pin_token("55667788");
    EXPECT_EQ(req(kGped, 11, cat({n[0], n[1], n[2], n[3]})).result(), -3822);
    // The halves entered never reach a file or a log under the root.
    EXPECT_EQ(files_holding(texts({"97531864", "86421357", "11223344", "55667788"})), std::vector<std::string>{});
}

// One TDES ECB block under a key by the openssl command (hex in, upper-case hex out).
std::string ossl_ecb(const std::string &keyHex, const std::string &dataHex) {
    const char *cipher = keyHex.size() == 16 ? "-des-ecb -provider legacy -provider default" : "-des-ede";
    return shell_output("printf '%s' " + dataHex + " | xxd -r -p | openssl enc -e " + cipher + " -nopad -K " + keyHex +
                 " | xxd -p -u | tr -d '\\n'");
}
std::string spaced(const std::string &h) {
    std::string out;
    for (size_t i = 0; i < h.size(); i += 2) out += (i ? " " : "") + h.substr(i, 2);
    return out;
}

// The card checks with a PIN token: the reader's descriptor comes after the interim answer, and
// only the user-card reader may take it.
TEST_F(GpedSocket, TokenCardChecksTakeOnlyTheReader) {
    const int card = insert_card();
    ASSERT_GE(card, 0);
    // The data key, enciphered under the master key for the write.
    const std::string kl = "1122334455667788", kr = "99AABBCCDDEEFF00";
    const std::string tdkUnderTmk = ossl_ecb(kTlk, kl) + ossl_ecb(kTlk, kr);
    ASSERT_EQ(tdkUnderTmk.size(), 32u);
    EXPECT_EQ(req(kPci, 0).result(), 0);
    EXPECT_EQ(req(kPci, 10, write_rec(0, 0, 2, 1, kTlk)).result(), 0);
    EXPECT_EQ(req(kPci, 10, write_rec(2, 1, 5, 1, tdkUnderTmk)).result(), 0);
    EXPECT_EQ(req(kGped, 0).result(), 0);
    const Bytes pin = pin_token("1234");
    const Bytes plain = cat({le32(0), pin, le32(0)});
    // Handed over: the answer after the interim one.
    auto handed = [&](uint32_t cmd, const Bytes &payload, int fd) {
        pedclient::Answer a = req(kGped, cmd, payload);
        EXPECT_EQ(hex(a.payload), "6f6b") << cmd;
        EXPECT_EQ(c.send_fd(fd), 0);
        EXPECT_EQ(c.receive(&a, 20000), pedclient::kAnswer);
        return a;
    };
    // A pipe, or no descriptor, in place of the reader: -3817 and nothing sent; the token stays.
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    for (int fd : {p[1], -1}) {
        pedclient::Answer a = handed(8, plain, fd);
        EXPECT_EQ(a.command, 8u);
        EXPECT_EQ(a.result(), -3817) << fd;
        EXPECT_EQ(a.length, 4u);
    }
    close(p[1]);
    uint8_t b;
    EXPECT_EQ(read(p[0], &b, 1), 0) << "the pipe received a byte";
    close(p[0]);
    EXPECT_EQ(simicc::transcript(term, 0).find("00 20"), std::string::npos);
    // The reader: the PIN block reaches the card, its status words come back.
    pedclient::Answer a = handed(8, plain, card);
    EXPECT_EQ(a.command, 8u);
    EXPECT_EQ(hex(a.payload), "0000000063c2");
    std::string t = simicc::transcript(term, 0);
    EXPECT_NE(t.find("00 20 00 80 08 24 12 34 FF FF FF FF FF"), std::string::npos) << t;
    // The WIC key check: mode 0 computes here, without a descriptor; mode 1 sends a VERIFY.
    const Bytes d = unhex("0102030405060708"), d2 = unhex("0908070605040302");
    a = req(kGped, 23, cat({{5, 1, 0}, d, d2}));
    const std::string sk = ossl_ecb(kl + kr, "0102030405060708") + ossl_ecb(kr + kl, "0102030405060708");
    std::string want = ossl_ecb(sk, "0908070605040302");
    ASSERT_EQ(want.size(), 16u);
    for (char &ch : want) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(hex(a.payload), "00000000" + want);
    a = handed(23, cat({{5, 1, 1}, d, d2}), card);
    EXPECT_EQ(hex(a.payload), "0000000063c2");
    t = simicc::transcript(term, 0);
    EXPECT_NE(t.find("00 20 00 05 08 " + spaced(ossl_ecb(kl, "0102030405060708"))), std::string::npos) << t;
    a = handed(23, cat({{5, 1, 1}, d, d2}), -1);
    EXPECT_EQ(a.result(), -3817);
    OsIccClose(0);
}

// An encrypting card-reader head whose key the daemon derived at start-up.
class GpedSocketMsr : public GpedSocket {
  protected:
    void SetUp() override {
        deploy = (std::filesystem::current_path() / ("gped_msr_deploy." + std::to_string(getpid()))).string();
        std::ofstream(deploy) << "msr.devkey.key=0F1E2D3C4B5A69788796A5B4C3D2E1F0\n"
                                 "msr.devkey.data=00112233445566778899AABBCCDDEEFF\n"
                                 "msr.ksn=FFFF0123456789A00000\n";
        GpedSocket::SetUp();
        std::filesystem::remove(deploy);
    }
    std::string head_key() {
        std::string out = term.ctl("msr show");
        size_t at = out.find("key ");
        return at == std::string::npos ? "" : out.substr(at + 4, out.find('\n', at) - at - 4);
    }
};

TEST_F(GpedSocketMsr, CardReaderKey) {
    EXPECT_EQ(req(kGped, 0).result(), 0);
    const std::string before = head_key();
    ASSERT_EQ(before.size(), 32u) << "the head has no key";
    const std::string k = "89abcdef01234567f0e1d2c3b4a59687";
    const std::string check = cmac_check(k);
    ASSERT_EQ(check.size(), 10u);
    ASSERT_EQ(cmac_check(kTlk), "0A82458664");
    // A wrong check field: nothing reaches the head, nothing is logged.
    size_t logAt = ped_log().size();
    EXPECT_EQ(req(kGped, 4, cat({lv(unhex(k)), unhex("FFFFFFFFFF000000")})).result(), -3824);
    EXPECT_EQ(head_key(), before);
    EXPECT_EQ(ped_log().size(), logAt);
    // A head that refuses the update: -3842, logged.
    term.ctl("msr refuse 0xF50C");
    EXPECT_EQ(req(kGped, 4, cat({lv(unhex(k)), unhex(check + "000000")})).result(), -3842);
    EXPECT_EQ(head_key(), before);
    EXPECT_NE(ped_log().substr(logAt).find("00000007FFFFF0FE\r\n"), std::string::npos) << ped_log().substr(logAt);
    term.ctl("msr refuse 0");
    logAt = ped_log().size();
    EXPECT_EQ(req(kGped, 4, cat({lv(unhex(k)), unhex(check + "000000")})).result(), 0);
    EXPECT_EQ(head_key(), k);
    EXPECT_NE(ped_log().substr(logAt).find("0000000700000000\r\n"), std::string::npos) << ped_log().substr(logAt);
}

// Unreadable peer credentials refuse every command of the component, its session commands
// included, before anything else runs.
TEST_F(GpedSocket, UnreadableCredentialsRefuseEveryCommand) {
    auto refused = [&](uint32_t cmd, const Bytes &payload) {
        term.ctl("ident fail-next");
        pedclient::Answer a = req(kGped, cmd, payload);
        EXPECT_EQ(a.command, cmd);
        EXPECT_EQ(a.length, 4u) << cmd;
        return a.result();
    };
    EXPECT_EQ(refused(0, {}), -1014);
    EXPECT_EQ(req(kGped, 2, le32(0)).result(), -3822) << "the refused open admitted a session";
    EXPECT_EQ(req(kGped, 0).result(), 0);
    EXPECT_EQ(refused(2, le32(0)), -1014);
    EXPECT_EQ(refused(1, {}), -1014);
    EXPECT_EQ(req(kGped, 2, le32(0)).result(), 0) << "the refused close ended the session";
    EXPECT_EQ(req(kGped, 1).length, 0u);
    term.ctl("log flush");
    std::ifstream in(term.path("/sim/log/main.log"));
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("ERR: Unable to get socket options"), std::string::npos);
}

// A 184-byte clear initial DUKPT key record of component 64 (format 3, no check value).
Bytes tik_rec(int group, const std::string &ipekHex, const std::string &ksnHex) {
    Bytes p = write_rec(0, 0, 16, group, ipekHex);
    Bytes ksn = unhex(ksnHex);
    std::copy(ksn.begin(), ksn.end(), p.begin() + 174);
    return p;
}

// The DUKPT commands: key length check, data cipher, serial-number advance and the PIN block of a
// token, against the X9.24-1 test key and a reference over OpenSSL.
TEST_F(GpedSocket, DukptCommands) {
    const std::string ipek = "6AC292FAA1315B4D858AB3A3D7D5933A", ksn0 = "FFFF9876543210E00000";
    EXPECT_EQ(req(kPci, 0).result(), 0);
    ASSERT_EQ(req(kPci, 12, tik_rec(1, ipek, ksn0)).result(), 0);
    EXPECT_EQ(req(kGped, 0).result(), 0);
    // Command 5: the group's key length; an empty group passes.
    struct {
        uint32_t group, len;
        int32_t result;
    } lens[] = {{1, 16, 0}, {1, 24, -3814}, {2, 24, 0}};
    for (auto &k : lens)
        EXPECT_EQ(req(kGped, 5, cat({le32(k.group), le32(k.len)})).result(), k.result) << k.group << " " << k.len;
    // Command 19: PIN 1234 with the PAN of the service token, format 32.
    pedclient::Answer a = req(kGped, 17, cat({le32(0), lv(text("4012345678909")), le32(32)}));
    ASSERT_EQ(a.result(), 0);
    const Bytes service = out(a);
    auto dukpt_block = [&](uint32_t format) {
        const Bytes pin = pin_token("1234");
        return req(kGped, 19, cat({le32(0), le32(1), le32(format), service, pin}));
    };
    a = dukpt_block(32);
    ASSERT_EQ(a.result(), 0);
    ASSERT_EQ(a.length, 4u + 18u);
    EXPECT_EQ(hex(out(a)), "1b9c1845eb993a7a" "ffff9876543210e00001");
    // The same serial number serves one PIN block; command 7 moves on.
    EXPECT_EQ(dukpt_block(32).result(), -3832);
    EXPECT_EQ(req(kGped, 7, le32(1)).result(), 0);
    a = dukpt_block(32);
    ASSERT_EQ(a.result(), 0);
    EXPECT_EQ(hex(out(a)), "10a01c8d02c69107" "ffff9876543210e00002");
    EXPECT_EQ(dukpt_block(31).result(), -1003);
    // Command 6: key type 1 (the data-request variant, each half enciphered under the variant
    // itself), ECB encipher; the answer carries the length, the output and the serial number.
    const Bytes data = unhex("0123456789ABCDEF0011223344556677");
    a = req(kGped, 6, cat({le32(1), le32(1), Bytes(8, 0), lv(data), le32(1)}));
    ASSERT_EQ(a.result(), 0);
    const Bytes o = out(a);
    ASSERT_EQ(o.size(), 4u + data.size() + 10u);
    EXPECT_EQ(hex(Bytes(o.begin(), o.begin() + 4)), "10000000");
    const Bytes ksn(o.end() - 10, o.end());
    EXPECT_EQ(hex(Bytes(ksn.begin(), ksn.begin() + 7)), "ffff9876543210");
    const uint32_t counter = (uint32_t(ksn[7] & 0x1F) << 16) | (uint32_t(ksn[8]) << 8) | ksn[9];
    const Bytes v = dukptref::x(dukptref::key_for(unhex(ipek), unhex(ksn0), counter), unhex("0000000000FF0000"));
    Bytes wk = dukptref::tdes_e(v, dukptref::sub(v, 0, 8)), wr = dukptref::tdes_e(v, dukptref::sub(v, 8, 8));
    wk.insert(wk.end(), wr.begin(), wr.end());
    EXPECT_EQ(hex(Bytes(o.begin() + 4, o.end() - 10)), hex(pedtest::ossl_cipher("DES-EDE3-ECB", wk, nullptr, data, true)))
        << "counter " << counter;
    // A length that is no multiple of 8 changes nothing.
    EXPECT_EQ(req(kGped, 6, cat({le32(1), le32(1), Bytes(8, 0), lv(Bytes(7, 1)), le32(1)})).result(), -1003);
    // The PIN key (key type 2) enciphers no caller data, in any mode.
    for (uint32_t mode = 0; mode <= 5; ++mode)
        EXPECT_EQ(req(kGped, 6, cat({le32(1), le32(2), Bytes(8, 0), lv(data), le32(mode)})).result(), -1003)
            << "mode " << mode;
}

// The service is free once the client's descriptor closes: a client that starts its next entry as
// soon as it reads the end of the last one is not told the service is busy. Entries that end at
// once (no length allowed), each followed at once by the next; a connection per round, made after
// the clock moved past the PIN-entry limit's window for two entries.
TEST_F(GpedSocket, TheServiceIsFreeWhenTheEntryHasEnded) {
    // Command 14 on k with a pipe; its result once the service closed the pipe (bounded wait).
    const auto ended_entry = [](pedclient::Client &k) {
        pedclient::Answer a;
        EXPECT_EQ(k.exchange(kGped, 14, lv(text("x,13")), &a, 20000), pedclient::kAnswer);
        int p[2];
        EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
        EXPECT_EQ(k.send_fd(p[1]), 0);
        close(p[1]);
        EXPECT_EQ(k.receive(&a, 20000), pedclient::kAnswer);
        struct pollfd pf = {p[0], POLLIN, 0};
        uint8_t b;
        const bool closed = poll(&pf, 1, 20000) == 1 && read(p[0], &b, 1) == 0;
        close(p[0]);
        EXPECT_TRUE(closed) << "the service closes the pipe";
        return a.result();
    };
    c.close();
    for (int round = 0; round < 10; ++round) {
        term.ctl("time step 61s");
        pedclient::Client k;
        ASSERT_EQ(k.connect(), 0);
        pedclient::Answer a;
        ASSERT_EQ(k.exchange(kGped, 0, {}, &a, 20000), pedclient::kAnswer);
        ASSERT_EQ(a.result(), 0);
        EXPECT_EQ(ended_entry(k), 0) << "round " << round;
        EXPECT_EQ(ended_entry(k), 0) << "round " << round << ": the next entry at once";
        ASSERT_EQ(k.exchange(kGped, 1, {}, &a, 20000), pedclient::kAnswer);
    }
}

// The PIN confirmed in a touch entry is the starter's alone, through the daemon's socket. APP1
// (uid 10001) starts an entry and closes its session while the cardholder types; APP2 (uid
// 10002) holds the component's session when the PIN is confirmed and asks for it: -3852. A PIN
// confirmed within APP1's session is wiped when that session ends: APP1's next session finds
// none, nor does APP2.
TEST_F(GpedSocket, TheConfirmedPinIsTheStartersAlone) {
    simtest::installPedApp(term, "APP1", 10001, "app1");
    simtest::installPedApp(term, "APP2", 10002, "app2");
    const std::string start = "req 68 0\nreq 68 14 " + hex(lv(text("4"))) + "\nfd pipe\n",
                      get = "req 68 20 " + hex(cat({le32(0), le32(0), le32(32)})) + "\n",
                      started = "ans 68 0 4 00000000\nans 68 14 2 6f6b\nans 68 14 4 00000000\n",
                      none = "ans 68 0 4 00000000\nans 68 20 4 f4f0ffff\nans 68 1 0 \n";  // -3852
    // An application script's answers, and the events its pipe printed in order.
    const auto split = [](const std::string &out) {
        std::pair<std::string, std::string> r;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("evt ", 0) == 0)
                r.second += line.substr(4);
            else
                r.first += line + "\n";
        }
        return r;
    };
    const auto entry_ends = [&] {
        until([&] { return keypad_switch() == "0"; });
        EXPECT_EQ(keypad_switch(), "0") << "the entry ended";
    };
    const std::string go = term.path("/tmp/app1.go");

    // During the entry: APP1's session is closed (this client then gets the session, and leaves
    // it), the PIN is confirmed, and APP2 holding the session asks.
    term.ctl("time step 31s");  // no wait of the PIN-entry limit
    auto app1 = std::async(std::launch::async, [&] { return app_script(start + "req 68 1\nwaitfile " + go + "\n"); });
    until([&] { return keypad_switch() == "1"; });
    {
        // A connection of its own (the clock step may have ended this client's silent one).
        pedclient::Client probe;
        ASSERT_EQ(probe.connect(), 0);
        pedclient::Answer a;
        int32_t open = -1;
        bool answered = true;
        until([&] {
            answered = probe.exchange(kGped, 0, {}, &a, 20000) == pedclient::kAnswer;
            open = a.result();
            return !answered || open == 0;
        });
        ASSERT_TRUE(answered);
        ASSERT_EQ(open, 0) << "APP1's session outlived its command 1";
        ASSERT_EQ(probe.exchange(kGped, 1, {}, &a, 20000), pedclient::kAnswer);
    }
    EXPECT_EQ(touch_type(pin_keys("1234")), "1");
    entry_ends();
    EXPECT_EQ(app_script("req 68 0\n" + get + "req 68 1\n", 10002), none) << "another uid's command 20";
    std::ofstream(go) << "";
    auto [answers, events] = split(app1.get());
    EXPECT_EQ(answers, started + "ans 68 1 0 \n");
    EXPECT_EQ(events, "2a2a2a2a1c") << "the PIN was confirmed";

    // After the entry: confirmed within APP1's session, then the session ends.
    std::filesystem::remove(go);
    term.ctl("time step 31s");
    app1 = std::async(std::launch::async, [&] { return app_script(start + "waitfile " + go + "\nreq 68 1\n"); });
    EXPECT_EQ(touch_type(pin_keys("5678")), "1");
    entry_ends();
    std::ofstream(go) << "";
    std::tie(answers, events) = split(app1.get());
    EXPECT_EQ(answers, started + "ans 68 1 0 \n");
    EXPECT_EQ(events, "2a2a2a2a1c");
    EXPECT_EQ(app_script("req 68 0\n" + get + "req 68 1\n", 10001), none) << "wiped with APP1's session";
    EXPECT_EQ(app_script("req 68 0\n" + get + "req 68 1\n", 10002), none);
}

// Command 9: the PIN travels enciphered under the card's public key, through the reader only.
TEST_F(GpedSocket, CipheredPinThroughTheReader) {
    const int card = insert_card();
    ASSERT_GE(card, 0);
    const std::string dir = term.path("/sim/gped");
    std::filesystem::create_directories(dir);
    shell_output("openssl genrsa -out " + dir + "/k.pem 1024 2>/dev/null");
    const std::string mod = shell_output("openssl rsa -in " + dir + "/k.pem -noout -modulus 2>/dev/null");
    ASSERT_EQ(mod.rfind("Modulus=", 0), 0u);
    const Bytes n = unhex(mod.substr(8, 256));
    ASSERT_EQ(n.size(), 128u);
    // The block: modulus length, the modulus right-aligned in 256 bytes, exponent 65537, the
    // card's number.
    auto block = [&](uint32_t len) {
        Bytes b(276, 0);
        Bytes l = le32(len);
        std::copy(l.begin(), l.end(), b.begin());
        std::copy(n.begin(), n.end(), b.begin() + 4 + 256 - 128);
        b[261] = 1, b[263] = 1;
        b[264] = 8;
        const Bytes number = unhex("0102030405060708");
        std::copy(number.begin(), number.end(), b.begin() + 268);
        return b;
    };
    EXPECT_EQ(req(kGped, 0).result(), 0);
    const Bytes pin = pin_token("1234");
    auto handed = [&](const Bytes &pk, int fd) {
        pedclient::Answer a = req(kGped, 9, cat({le32(0), pk, pin, le32(0)}));
        EXPECT_EQ(hex(a.payload), "6f6b");
        EXPECT_EQ(c.send_fd(fd), 0);
        EXPECT_EQ(c.receive(&a, 20000), pedclient::kAnswer);
        EXPECT_EQ(a.command, 9u);
        return a;
    };
    // A modulus length the block cannot hold, and a pipe in place of the reader: nothing sent.
    EXPECT_EQ(handed(block(257), card).result(), -3821);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    EXPECT_EQ(handed(block(128), p[1]).result(), -3817);
    close(p[1]);
    uint8_t b;
    EXPECT_EQ(read(p[0], &b, 1), 0) << "the pipe received a byte";
    close(p[0]);
    EXPECT_EQ(simicc::transcript(term, 0).find("to-card"), std::string::npos);
    // The reader: the token, still unused, gives the card the enciphered PIN block.
    pedclient::Answer a = handed(block(128), card);
    EXPECT_EQ(hex(a.payload), "0000000063c2");
    const std::string t = simicc::transcript(term, 0), apdu = pedtest::t1_sent_information(t);
    ASSERT_EQ(apdu.substr(0, 10), "0020008880") << t;
    std::ofstream(dir + "/c.bin", std::ios::binary) << std::string(reinterpret_cast<const char *>(unhex(apdu.substr(10, 256)).data()), 128);
    const std::string plain = shell_output("openssl pkeyutl -decrypt -pkeyopt rsa_padding_mode:none -inkey " + dir +
                                    "/k.pem -in " + dir + "/c.bin | xxd -p -u | tr -d '\\n'");
    EXPECT_EQ(plain.substr(0, 34), "7F241234FFFFFFFFFF0102030405060708") << plain;
    // The token served once.
    EXPECT_EQ(handed(block(128), card).result(), -3852);
    OsIccClose(0);
}

// After keys, PINs and password halves went through the daemon, no file under the root and no log
// buffer holds any of them.
TEST_F(GpedSocketMsr, NoSecretAtRestOrInLogs) {
    const std::string tpkUnderTmk = "403FB9DDA0F8B13A6C2E4DB8B7B10528";
    EXPECT_EQ(req(kPci, 0).result(), 0);
    EXPECT_EQ(req(kPci, 10, write_rec(0, 0, 2, 1, kTlk)).result(), 0);
    EXPECT_EQ(req(kPci, 10, write_rec(2, 1, 3, 1, tpkUnderTmk)).result(), 0);
    EXPECT_EQ(req(kGped, 0).result(), 0);
    // A PIN block of a distinctive PIN.
    pedclient::Answer a = req(kGped, 17, cat({le32(0), lv(text("4012345678909")), le32(32)}));
    ASSERT_EQ(a.result(), 0);
    const Bytes service = out(a), pin = pin_token("24681357");
    EXPECT_EQ(req(kGped, 18, cat({le32(0), le32(1), le32(0), service, pin})).result(), 0);
    // The loading key and the card-reader key.
    const Bytes tlk = unhex("1C2D3E4F5A6B7C8D98A7B6C5D4E3F201"), msr = unhex("89abcdef01234567f0e1d2c3b4a59687");
    EXPECT_EQ(req(kGped, 3, cat({lv(tlk), unhex(cmac_check(hex(tlk)) + "000000")})).result(), 0);
    EXPECT_EQ(req(kGped, 4, cat({lv(msr), unhex(cmac_check(hex(msr)) + "000000")})).result(), 0);
    EXPECT_EQ(head_key(), hex(msr));
    // The password halves: the default logon, the change, the logon with the new halves.
    EXPECT_EQ(req(kGped, 10, cat({pin_token("53174962"), pin_token("53174962")})).result(), -3840);
    EXPECT_EQ(req(kGped, 11, cat({pin_token("97531864"), pin_token("97531864"), pin_token("86421357"),
                                  pin_token("86421357")}))
                  .result(),
              0);
    EXPECT_EQ(req(kGped, 10, cat({pin_token("97531864"), pin_token("86421357")})).result(), 0);
    std::vector<Needle> needles = key_runs("TLK", tlk);
    for (Needle &k : key_runs("MSR key", msr)) needles.push_back(k);
    for (Needle &k : texts({"24681357", "97531864", "86421357"})) needles.push_back(k);
    // The head keeps its own key: the simulator holds that memory in a file of its own.
    EXPECT_EQ(files_holding(needles, {"/sim/msrhead.state"}), std::vector<std::string>{});
    EXPECT_EQ(files_holding(key_runs("TLK", tlk)), std::vector<std::string>{}) << "the head holds the TLK";
}

}  // namespace
