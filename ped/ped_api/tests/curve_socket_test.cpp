// X25519 sessions between two terminals through their daemons' sockets: roots A ("TESTSN01") and
// B ("TESTSN02"), both keypad PEDs ("V592") with the same storage key, test PKI and curve values,
// each with its D2D certificate from lkitool. The test relays the export fields between the two
// daemons with pedclient's library and checks the work keys with OpenSSL from A's stored key.
// On A alone, the PIN-entry limit across the daemon's three entry paths (64/14, 68/14, 73/10).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "ftk/testkit.h"
#include "curve_ref.h"
#include "key_record.h"
#include "ossl.h"
#include "pedclient/pedclient.h"
#include "simtest/ped.h"
#include "simtest/ped_profile.h"
#include "simtest/shell.h"
#include "simtest/terminal.h"
#include "simicc/testlib.h"
#include "socket_typing.h"
#include "testhex.h"

namespace {

using pedtest::Bytes;
using simtest::bin;
using simtest::shell_output;

const char *kSek = "000102030405060708090A0B0C0D0E0F1011121314151617";
using curveref::kInfoKey;
using curveref::le32;
using curveref::sub;
using curveref::u32;
using curveref::x25519;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes slurp(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Side {
    simtest::Terminal term;
    std::vector<std::unique_ptr<pedclient::Client>> clients;

    // A new connection to this terminal's daemon.
    pedclient::Client &connect() {
        term.use_here();
        clients.push_back(std::make_unique<pedclient::Client>());
        EXPECT_EQ(clients.back()->connect(), 0);
        return *clients.back();
    }
};

pedclient::Answer ask(pedclient::Client &c, uint32_t cmd, const Bytes &payload, int timeout_ms = 60000) {
    pedclient::Answer a;
    EXPECT_EQ(c.exchange(73, cmd, payload, &a, timeout_ms), pedclient::kAnswer) << "command " << cmd;
    return a;
}
Bytes open(pedclient::Client &c) {
    pedclient::Answer a = ask(c, 0, {});
    EXPECT_EQ(a.result(), 0);
    EXPECT_EQ(a.payload.size(), 36u);
    return a.payload.size() == 36 ? sub(a.payload, 4, 32) : Bytes(32, 0);
}

// The export fields of a session (command 4): signature, certificate, device information.
struct Fields {
    Bytes sig, cert, info;
};
Fields exported(pedclient::Client &c, const Bytes &k) {
    Fields f;
    pedclient::Answer e = ask(c, 4, cat({k, u32(512), u32(1280), u32(32)}));
    EXPECT_EQ(e.result(), 0);
    EXPECT_EQ(e.payload.size(), 1840u);
    if (e.payload.size() != 1840u) return f;
    const Bytes &p = e.payload;
    f.sig = sub(p, 8, le32(&p[4]));
    f.cert = sub(p, 524, le32(&p[520]));
    f.info = sub(p, 1808, le32(&p[1804]));
    return f;
}
// Command 5: the peer's export fields imported into the session k.
int32_t import(pedclient::Client &c, const Bytes &k, const Fields &f) {
    return ask(c, 5, cat({k, u32(static_cast<uint32_t>(f.sig.size())), f.sig, u32(static_cast<uint32_t>(f.cert.size())),
                          f.cert, u32(static_cast<uint32_t>(f.info.size())), f.info}))
        .result();
}

// A pedclient script on a terminal as uid 0 (or another): its output.
std::string script(Side &s, const std::string &lines, int uid = 0) {
    return s.term
        .run({bin("simctl"), "run", "--uid", std::to_string(uid), "--", bin("pedclient"), "--timeout", "60000", "script"},
             {}, 120000, lines)
        .out;
}
// The data bytes the card received after a header in the transcript (the to-card line that follows).
std::string sent_after(const std::string &t, const std::string &header) {
    size_t at = t.find("to-card " + header);
    if (at == std::string::npos) return {};
    at = t.find("to-card ", at + 8);
    if (at == std::string::npos) return {};
    const size_t end = t.find('\n', at);
    std::string out;
    for (char c : t.substr(at + 8, end - at - 8))
        if (c != ' ') out += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}
// No 8-byte run of any secret, as bytes or as hex text in either case, in a file under the roots.
void expect_no_secrets(std::initializer_list<simtest::Terminal *> terms, const std::vector<Bytes> &secrets) {
    std::vector<std::string> needles;
    for (const Bytes &k : secrets)
        for (size_t i = 0; i + 8 <= k.size(); ++i) {
            const Bytes run = sub(k, i, 8);
            std::string up = pedtest::X(run), lo = up;
            for (char &c : up) c = static_cast<char>(toupper(c));
            needles.insert(needles.end(), {std::string(run.begin(), run.end()), up, lo});
        }
    for (simtest::Terminal *t : terms) {
        t->ctl("log flush");
        for (const auto &e : std::filesystem::recursive_directory_iterator(t->path("/"))) {
            if (!e.is_regular_file()) continue;
            const Bytes b = slurp(e.path().string());
            const std::string data(b.begin(), b.end());
            for (const std::string &n : needles) ASSERT_EQ(data.find(n), std::string::npos) << e.path();
        }
    }
}

class CurveSocket : public ::testing::Test {
  protected:
    std::string pki;
    Side a, b;

    void start(Side &s, const char *sn, const std::map<std::string, std::string> &env = {}) {
        s.term.use_here();
        s.term.ctl("random seed 1");
        simtest::PedOptions o;
        o.sek = kSek;
        o.sn = sn;
        o.deploy = pki + "/deploy_values";
        simtest::provisionPed(s.term, o);
        ASSERT_TRUE(simtest::applyPedProfile(s.term, "keypad"));
        ftktest::install_fonts(s.term);
        s.term.ctl(std::string("prop set ro.fac.sn ") + sn);
        s.term.ctl("prop set ro.fac.mach V592");
        std::filesystem::create_directories(s.term.path("/tmp/run"));
        std::filesystem::create_directories(s.term.path("/data/app"));
        s.term.spawn({bin("tessard")}, env);
        for (int i = 0; i < 15000 && !std::filesystem::exists(s.term.path("/tmp/PED_DAEMON_SERVER")); ++i) usleep(2000);
        ASSERT_TRUE(std::filesystem::exists(s.term.path("/tmp/PED_DAEMON_SERVER")));
        const std::string out =
            s.term
                .run({bin("simctl"), "run", "--uid", "0", "--", bin("lkitool"), "d2d", pki + "/tool.key",
                      pki + "/tool.der", pki + "/lkica.der", pki + "/lkica.key", std::string("ZUN|D|V|V592|") + sn + "|1"},
                     {}, 240000, "")
                .out;
        ASSERT_NE(out.find("ans 69 30 4 00000000"), std::string::npos) << out;
    }
    void make_pki() {
        pki = (std::filesystem::current_path() / ("curve_pki." + std::to_string(getpid()))).string();
        std::string out = simtest::made_once(LKI_PKI_SCRIPT, pki);
        ASSERT_NE(out.find("rc=0"), std::string::npos) << out;
        std::ofstream(pki + "/deploy_values", std::ios::app) << curveref::deploy_lines();
    }
    void SetUp() override {
        make_pki();
        start(a, "TESTSN01");
        start(b, "TESTSN02");
    }
    void TearDown() override { std::filesystem::remove_all(pki); }

    // A handshake key file of a side, deciphered with the storage key: its 32 key bytes.
    static Bytes stored_key(Side &s, const std::string &name) {
        Bytes enc = slurp(s.term.path("/data/security/curve/" + name));
        EXPECT_EQ(enc.size(), 2064u) << name;
        Bytes iv = sub(pedtest::H(kSek), 0, 16);
        Bytes rec = pedtest::ossl_cipher("AES-192-CBC", pedtest::H(kSek), &iv, enc, false);
        return rec.size() >= 40 ? sub(rec, 8, 32) : Bytes(32, 0);
    }
};

// Checks 1 and 2 between two daemons: handshake, work keys, a PIN from A's keypad accepted by B;
// then the disconnect of a client frees its slot and admission.
TEST_F(CurveSocket, TwoTerminals) {
    // Component 73 admits through the identity check: uid 20001 is refused, an installed
    // application (APP1, uid 10001, signed with the user key) opens a session.
    const std::string stranger = a.term
                                     .run({bin("simctl"), "run", "--uid", "20001", "--", bin("pedclient"), "--timeout",
                                           "60000", "script"},
                                          {}, 120000, "req 73 0\n")
                                     .out;
    EXPECT_EQ(stranger, "ans 73 0 4 12f1ffff\n");
    simtest::installPedApp(a.term, "APP1", 10001, "app1");
    const std::string app = a.term
                                .run({bin("simctl"), "run", "--uid", "10001", "--", bin("pedclient"), "--timeout",
                                      "60000", "script"},
                                     {}, 120000, "req 73 0\nreq 73 3\nreq 73 12\n")
                                .out;
    EXPECT_EQ(app.rfind("ans 73 0 36 00000000", 0), 0u) << app;
    EXPECT_NE(app.find("ans 73 3 4 09fcffff"), std::string::npos) << app;
    EXPECT_NE(app.find("ans 73 12 4 09fcffff"), std::string::npos) << app;
    // Its session ends with its connection (bounded wait for the daemon to see the disconnect).
    Bytes app_key;
    ASSERT_TRUE(pedclient::from_hex(app.substr(20, 64), &app_key)) << app;
    pedclient::Client &probe = a.connect();
    int left = 1;
    for (int i = 0; i < 200 && left != 0; ++i) {
        left = ask(probe, 2, app_key).result();
        if (left != 0) usleep(50000);
    }
    ASSERT_EQ(left, 0) << "the application's session outlived its connection";
    pedclient::Client &ca = a.connect();
    pedclient::Client &cb = b.connect();
    const Bytes ka = open(ca), kb = open(cb);

    const Fields fa = exported(ca, ka), fb = exported(cb, kb);
    ASSERT_FALSE(fa.sig.empty() || fb.sig.empty()) << "both exported";
    const Bytes info = pedtest::ossl_cipher("AES-256-ECB", pedtest::H(kInfoKey), nullptr, fa.info, false);
    EXPECT_EQ(pedtest::X(sub(info, 0, 21)), "0232353531390304563539320854455354534e3031");

    ASSERT_EQ(import(ca, ka, fb), 0);
    ASSERT_EQ(import(cb, kb, fa), 0);
    EXPECT_EQ(stored_key(a, "TESTSN02/peerPub.pem"), stored_key(b, "localPub1.pem"));
    for (uint8_t t : {5, 3, 4, 32}) {
        EXPECT_EQ(ask(ca, 6, cat({ka, {t, 0}})).result(), 0) << int(t);
        EXPECT_EQ(ask(cb, 6, cat({kb, {t, 0}})).result(), 0) << int(t);
    }

    // Work keys from A's stored private key and B's public key.
    const Bytes priv = stored_key(a, "locaPrv1.pem"), pub_a = x25519(priv), pub_b = stored_key(a, "TESTSN02/peerPub.pem");
    EXPECT_EQ(stored_key(a, "localPub1.pem"), pub_a);
    Bytes wk[4];
    for (int m = 0; m < 4; ++m) wk[m] = curveref::work_key(priv, pub_b, m);
    const Bytes data = pedtest::H("00112233445566778899AABBCCDDEEFF0123456789ABCDEF");
    pedclient::Answer enc = ask(ca, 7, cat({ka, Bytes(9, 0), u32(24), data, {1}}));
    ASSERT_EQ(enc.result(), 0);
    EXPECT_EQ(sub(enc.payload, 8, 24), pedtest::ossl_cipher("DES-EDE3-ECB", wk[0], nullptr, data, true));
    pedclient::Answer dec = ask(cb, 7, cat({kb, Bytes(9, 0), u32(24), sub(enc.payload, 8, 24), {0}}));
    EXPECT_EQ(sub(dec.payload, 8, 24), data);
    for (uint8_t mode : {0, 1, 2}) {
        const Bytes req = cat({{0}, u32(24), data, {mode}});
        EXPECT_EQ(ask(ca, 8, cat({ka, req})).payload, ask(cb, 8, cat({kb, req})).payload) << int(mode);
    }
    pedclient::Answer aes = ask(ca, 9, cat({ka, {1}, Bytes(16, 0), u32(32), data, sub(data, 0, 8), {1}}));
    EXPECT_EQ(sub(aes.payload, 8, 32),
              pedtest::ossl_cipher("AES-192-ECB", wk[3], nullptr, cat({data, sub(data, 0, 8)}), true));

    // A PIN typed on A's keypad, enciphered under the PIN key, accepted by B.
    a.term.use_here();
    const std::string none;
    pedclient::Answer pin;
    sockettyping::type_during(
        a.term,
        [&] {
            pin = ask(ca, 10, cat({ka, {1, 0, 1, '4', 1}, u32(30000)}), 120000);
            return none;
        },
        {2, 3, 4, 5, 28});
    ASSERT_EQ(pin.result(), 0);
    ASSERT_EQ(pin.payload.size(), 12u);
    const Bytes plain = pedtest::ossl_cipher("DES-EDE3-ECB", wk[1], nullptr, sub(pin.payload, 4, 8), false);
    EXPECT_EQ(pedtest::X(sub(plain, 0, 3)), "141234");
    EXPECT_EQ(ask(cb, 11, cat({kb, {1, 1, 8}, sub(pin.payload, 4, 8)})).result(), 0);
    // B's component 64 verifies it with B's card, without a PIN screen; after command 11 mode 0
    // the next verification shows the PIN screen again.
    simicc::insert_card(b.term, 0, "atr 3B 02 14 50\nprotocol 0\napdu 00 20 00 80 08 * => 63 C2 ; in\ndefault 6D00\n");
    const std::string verify = "card\nreq 64 0\nreq 64 4 00000000" "0134" "00000000" "30750000\nfd card\n";
    std::string out = script(b, verify);
    EXPECT_NE(out.find("ans 64 4 6 0000000063c2\n"), std::string::npos) << out;
    EXPECT_EQ(sent_after(simicc::transcript(b.term, 0), "00 20 00 80 08"), "241234ffffffffff");
    EXPECT_EQ(ask(cb, 11, cat({kb, {1, 1, 8}, sub(pin.payload, 4, 8)})).result(), 0);
    EXPECT_EQ(ask(cb, 11, cat({kb, {0, 1, 0}})).result(), 0);
    out = sockettyping::type_during(b.term, [&] { return script(b, verify); }, {2, 3, 4, 5, 28});
    EXPECT_NE(out.find("ans 64 4 6 0000000063c2\n"), std::string::npos) << out;

    // No clear key at rest or in the logs of either terminal.
    const Bytes priv_b = stored_key(b, "locaPrv1.pem");
    expect_no_secrets({&a.term, &b.term}, {priv, priv_b, x25519(priv, &pub_b), wk[0], wk[1], wk[2], wk[3]});

    // Three sessions on A: a fourth is refused until a client goes without command 1.
    // The daemon closes a connection silent for its request time-out, and its session with it,
    // so A's first session may have ended during the slow checks above (under emulation it
    // does): it is closed here either way, and a new session imports B's key again.
    pedclient::Answer closed;
    (void)ca.exchange(73, 1, ka, &closed, 60000);
    pedclient::Client &cd = a.connect();
    const Bytes kd = open(cd);
    ASSERT_EQ(import(cd, kd, fb), 0);
    ASSERT_TRUE(std::filesystem::exists(a.term.path("/data/security/curve/TESTSN02")));
    pedclient::Client &c2 = a.connect();
    pedclient::Client &c3 = a.connect();
    const Bytes k2 = open(c2);
    open(c3);
    pedclient::Client &c4 = a.connect();
    EXPECT_EQ(ask(c4, 0, {}).result(), -1005);
    EXPECT_EQ(ask(c2, 2, k2).result(), 1);
    cd.close();
    // The daemon frees the slot when it sees the disconnect: a bounded wait.
    int r = -1;
    for (int i = 0; i < 200 && r != 0; ++i) {
        pedclient::Answer o = ask(c4, 0, {});
        r = o.result();
        if (r != 0) usleep(50000);
    }
    EXPECT_EQ(r, 0) << "a new open after the disconnect";
    EXPECT_FALSE(std::filesystem::exists(a.term.path("/data/security/curve/TESTSN02"))) << "peer directory removed";
    EXPECT_EQ(ask(c2, 2, kd).result(), 0) << "the session of the gone client";
    // Command 1 from another connection: its session ends, the admission is released once.
    EXPECT_EQ(ask(c3, 1, k2).result(), 0);
    c2.close();
    pedclient::Client &c5 = a.connect();
    const Bytes k5 = open(c5);
    EXPECT_EQ(ask(c5, 2, k5).result(), 1);
    EXPECT_EQ(ask(c5, 0, {}).result(), -1005) << "three again: c3, c4 and c5";
}

// One terminal whose daemon keeps a draw log (/sim/draw.log).
class CurvePinEntryLimit : public CurveSocket {
  protected:
    void SetUp() override {
        make_pki();
        start(a, "TESTSN01", {{"FTK_DRAWLOG", "/sim/draw.log"}});
    }

    std::string keypad() { return sockettyping::keypad_switch(a.term); }
    // Waits (bounded, real time) until the keypad switch reads value.
    bool keypad_reads(const std::string &value) {
        for (int i = 0; i < 7500 && keypad() != value; ++i) usleep(4000);
        return keypad() == value;
    }
    // Milliseconds of the terminal's boot clock.
    long long boot_ms() { return std::stoll(a.term.ctl("time boot")); }
    // The daemon's draw log: its size, and the texts drawn from an offset on.
    off_t drawlog_size() {
        std::error_code ec;
        const auto n = std::filesystem::file_size(a.term.path("/sim/draw.log"), ec);
        return ec ? 0 : static_cast<off_t>(n);
    }
    std::vector<std::string> drawn_since(off_t mark) { return ftktest::drawn_texts(a.term.path("/sim/draw.log"), mark); }
    // The seconds the wait screen counted, in order: the texts "N s" after "Waiting".
    std::vector<int> counted_since(off_t mark) {
        const std::vector<std::string> t = drawn_since(mark);
        auto at = std::find(t.begin(), t.end(), "Waiting");
        std::vector<int> n;
        static const std::regex count(R"re(^(\d+) s$)re");
        std::smatch m;
        for (; at != t.end(); ++at)
            if (std::regex_match(*at, m, count)) n.push_back(std::stoi(m[1].str()));
        return n;
    }
};

enum EntryPath { kPci14, kGped14, kCurve10 };
const char *const kPathName[] = {"64/14", "68/14", "73/10"};
const std::vector<int> kPinKeys = {2, 3, 4, 5, 28};  // 1 2 3 4 ENTER

// The PIN-entry limit of the running daemon on the simulated clock, across its three entry paths:
// APP1's 64/14 and 68/14 (pedclient as uid 10001, an application signed with the user key) and
// 73/10 (this process's session holding its PIN work key, paired with a second session of the
// same daemon). APP1 cannot widen the limit (64/3: -2207). Four entries within the window pass;
// the fifth, on each path in turn, shows the wait screen first: "Waiting", then every second from
// 120 less the seconds since the first entry down to 1 (the daemon's draw log), and the entry
// starts only when it has counted down.
TEST_F(CurvePinEntryLimit, FifthEntryOnEveryPathWaitsFirst) {
    simtest::Terminal &term = a.term;
    term.use_here();
    term.ctl("calllog hot");
    simtest::installPedApp(term, "APP1", 10001, "app1");
    ASSERT_EQ(script(a, "req 64 0\nreq 64 10 " +
                            pedtest::X(pedtest::key_write_record(0, 0, 2, 1, pedtest::H("0123456789ABCDEFFEDCBA9876543210"))) +
                            "\nreq 64 10 " +
                            pedtest::X(pedtest::key_write_record(2, 1, 3, 1, pedtest::H("403FB9DDA0F8B13A6C2E4DB8B7B10528"))) +
                            "\n"),
              "ans 64 0 4 00000000\nans 64 10 4 00000000\nans 64 10 4 00000000\n");
    EXPECT_EQ(script(a, "req 64 0\nreq 64 3 e8030000\n", 10001), "ans 64 0 4 00000000\nans 64 3 4 61f7ffff\n");

    const std::string go = term.path("/tmp/app1.go");
    // A session of this process with its PIN work key: paired with a second session, which it keeps.
    struct Curve {
        pedclient::Client holder, peer;
        Bytes key, peer_key;
    };
    const auto paired = [&] {
        auto c = std::make_shared<Curve>();
        EXPECT_EQ(c->holder.connect(), 0);
        EXPECT_EQ(c->peer.connect(), 0);
        c->key = open(c->holder);
        c->peer_key = open(c->peer);
        exported(c->holder, c->key);  // its key pair
        EXPECT_EQ(import(c->holder, c->key, exported(c->peer, c->peer_key)), 0);
        for (uint8_t t : {5, 3, 4, 32}) EXPECT_EQ(ask(c->holder, 6, cat({c->key, {t, 0}})).result(), 0) << int(t);
        return c;
    };
    // Starts an entry on a path; the client's output comes with the future.
    size_t touch_opens = 0;  // the opens of the PED's input device before the entry
    const auto begin = [&](EntryPath p, std::shared_ptr<Curve> c) {
        touch_opens = term.calls("open(/dev/input/event1").size();
        switch (p) {
            case kPci14:
                return std::async(std::launch::async, [&] {
                    return script(a, "req 64 0\nreq 64 14 01000000" "0134" "10" "30303030343031323334353637383930"
                                     "00000000" "30750000\n", 10001);
                });
            case kGped14:
                std::filesystem::remove(go);
                return std::async(std::launch::async, [&] {
                    return script(a, "req 68 0\nreq 68 14 0100000034\nfd pipe\nwaitfile " + go + "\n", 10001);
                });
            case kCurve10:
                break;
        }
        return std::async(std::launch::async, [c] {
            pedclient::Answer pin = ask(c->holder, 10, cat({c->key, {1, 0, 1, '4', 1}, u32(30000)}), 120000);
            ask(c->holder, 1, c->key);
            // The peer's connection, silent through a wait on the simulated clock, may be gone.
            pedclient::Answer closed;
            (void)c->peer.exchange(73, 1, c->peer_key, &closed, 20000);
            return std::to_string(pin.result()) + " " + std::to_string(pin.payload.size());
        });
    };
    // Types the PIN once the entry has the keypad, then the client's output.
    const auto typed = [&](EntryPath p, std::future<std::string> &out) {
        EXPECT_TRUE(keypad_reads("1")) << "no entry on the PED";
        if (p == kGped14) {
            for (int i = 0; i < 7500 && term.calls("open(/dev/input/event1").size() == touch_opens; ++i) usleep(4000);
        }
        usleep(200000);  // the entry's first polling round, the input node's new reader
        for (int k : kPinKeys) {
            if (p == kGped14) {
                term.ctl("key up " + std::to_string(k) + " /dev/input/event1");
            } else {
                term.ctl("key down " + std::to_string(k));
                term.ctl("key up " + std::to_string(k));
            }
            usleep(p == kGped14 ? 60000 : 150000);
        }
        if (p == kGped14) {
            EXPECT_TRUE(keypad_reads("0")) << "the entry ended";
            std::ofstream(go) << "";
        }
        return out.get();
    };
    // The entry was made: the PIN block, or the touch service's events and its answers.
    const auto expect_made = [&](EntryPath p, const std::string &out) {
        switch (p) {
            case kPci14:
                EXPECT_EQ(out.rfind("ans 64 0 4 00000000\nans 64 14 12 00000000", 0), 0u) << out;
                break;
            case kGped14: {
                std::string answers, events;
                std::istringstream in(out);
                for (std::string line; std::getline(in, line);)
                    (line.rfind("evt ", 0) == 0 ? events : answers) += line.rfind("evt ", 0) == 0 ? line.substr(4) : line + "\n";
                EXPECT_EQ(answers, "ans 68 0 4 00000000\nans 68 14 2 6f6b\nans 68 14 4 00000000\n");
                EXPECT_EQ(events, "2a2a2a2a1c");
                break;
            }
            case kCurve10:
                EXPECT_EQ(out, "0 12");
                break;
        }
    };

    for (EntryPath fifth : {kPci14, kGped14, kCurve10}) {
        SCOPED_TRACE(std::string("fifth entry through ") + kPathName[fifth]);
        // No entry left in the window; the clock at a quarter of real time while four entries run.
        term.ctl("time step 125s");
        term.ctl("time rate 0.25");
        const long long first = boot_ms();
        for (int i = 0; i < 4; ++i) {
            const EntryPath p = static_cast<EntryPath>((fifth + 1 + i) % 3);
            SCOPED_TRACE(std::string("entry ") + std::to_string(i + 1) + " through " + kPathName[p]);
            ASSERT_TRUE(keypad_reads("0"));
            std::shared_ptr<Curve> c = p == kCurve10 ? paired() : nullptr;
            std::future<std::string> out = begin(p, c);
            expect_made(p, typed(p, out));
        }
        std::shared_ptr<Curve> c = fifth == kCurve10 ? paired() : nullptr;
        ASSERT_TRUE(keypad_reads("0"));
        term.ctl("time freeze");
        const long long fifth_at = boot_ms();
        const off_t mark = drawlog_size();
        const size_t keypad_takes = term.calls("write(/sys/devices/platform/keypad/ped,1)").size();
        std::future<std::string> out = begin(fifth, c);
        // The wait screen comes up with the clock standing; its first count follows as the clock
        // moves in tenths of a second (the screen's drawing waits on the clock).
        const auto waiting = [&] {
            const std::vector<std::string> t = drawn_since(mark);
            return std::find(t.begin(), t.end(), "Waiting") != t.end();
        };
        for (int i = 0; i < 5000 && !waiting(); ++i) usleep(2000);
        ASSERT_TRUE(waiting()) << "no wait screen";
        for (int i = 0; i < 50 && counted_since(mark).empty(); ++i) {
            term.ctl("time step 100ms");
            for (int k = 0; k < 50 && counted_since(mark).empty(); ++k) usleep(2000);
        }
        const std::vector<int> shown = counted_since(mark);
        ASSERT_FALSE(shown.empty()) << "no count on the wait screen";
        const int wait = shown.front();
        RecordProperty(std::string("wait_before_") + (fifth == kPci14 ? "64_14" : fifth == kGped14 ? "68_14" : "73_10"), wait);
        EXPECT_LE(wait, 120);
        EXPECT_GE(wait, 120 - (fifth_at - first + 999) / 1000) << "four entries in " << fifth_at - first << " ms";
        // Second by second on the simulated clock; the entry takes the keypad (the wait screen
        // took it first) or opens the input device only after the last count.
        const auto entry_started = [&] {
            return fifth == kGped14 ? term.calls("open(/dev/input/event1").size() > touch_opens
                                    : term.calls("write(/sys/devices/platform/keypad/ped,1)").size() > keypad_takes + 1;
        };
        for (int i = 0; i < 300 && !entry_started(); ++i) {
            const size_t n = counted_since(mark).size();
            term.ctl("time step 1s");
            for (int k = 0; k < 100 && counted_since(mark).size() == n && !entry_started(); ++k) usleep(2000);
            if (entry_started()) {
                EXPECT_EQ(counted_since(mark).back(), 1) << "the entry began before the wait ended";
            }
        }
        ASSERT_TRUE(entry_started());
        std::vector<int> want;
        for (int s = wait; s >= 1; --s) want.push_back(s);
        EXPECT_EQ(counted_since(mark), want);
        EXPECT_EQ(drawn_since(mark).front(), "Waiting");
        EXPECT_GE(boot_ms() - fifth_at, wait * 1000LL) << "the entry came after the wait";
        term.ctl("time rate 0.25");
        expect_made(fifth, typed(fifth, out));
    }
    term.ctl("time real");
}

}  // namespace
