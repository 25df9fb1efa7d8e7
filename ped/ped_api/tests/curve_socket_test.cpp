// X25519 sessions between two terminals through their daemons' sockets: roots A ("TESTSN01") and
// B ("TESTSN02"), both keypad PEDs ("V592") with the same storage key, test PKI and curve values,
// each with its D2D certificate from lkitool. The test relays the export fields between the two
// daemons with pedclient's library and checks the work keys with OpenSSL from A's stored key.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "ftk/testkit.h"
#include "curve_ref.h"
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

// A pedclient script on a terminal as uid 0: its output.
std::string script(Side &s, const std::string &lines) {
    return s.term
        .run({bin("simctl"), "run", "--uid", "0", "--", bin("pedclient"), "--timeout", "60000", "script"}, {}, 120000,
             lines)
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

    void start(Side &s, const char *sn) {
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
        s.term.spawn({bin("tessard")});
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
    void SetUp() override {
        pki = (std::filesystem::current_path() / ("curve_pki." + std::to_string(getpid()))).string();
        std::string out = simtest::made_once(LKI_PKI_SCRIPT, pki);
        ASSERT_NE(out.find("rc=0"), std::string::npos) << out;
        std::ofstream(pki + "/deploy_values", std::ios::app) << curveref::deploy_lines();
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

    struct Fields {
        Bytes sig, cert, info;
    } fa, fb;
    for (auto [c, k, f] : {std::tuple{&ca, &ka, &fa}, std::tuple{&cb, &kb, &fb}}) {
        pedclient::Answer e = ask(*c, 4, cat({*k, u32(512), u32(1280), u32(32)}));
        ASSERT_EQ(e.result(), 0);
        ASSERT_EQ(e.payload.size(), 1840u);
        const Bytes &p = e.payload;
        f->sig = sub(p, 8, le32(&p[4]));
        f->cert = sub(p, 524, le32(&p[520]));
        f->info = sub(p, 1808, le32(&p[1804]));
    }
    const Bytes info = pedtest::ossl_cipher("AES-256-ECB", pedtest::H(kInfoKey), nullptr, fa.info, false);
    EXPECT_EQ(pedtest::X(sub(info, 0, 21)), "0232353531390304563539320854455354534e3031");

    auto import = [](pedclient::Client &c, const Bytes &k, const Fields &f) {
        return ask(c, 5, cat({k, u32(static_cast<uint32_t>(f.sig.size())), f.sig, u32(static_cast<uint32_t>(f.cert.size())),
                              f.cert, u32(static_cast<uint32_t>(f.info.size())), f.info}))
            .result();
    };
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

}  // namespace
