// X25519 secure sessions (component 73) in process on a provisioned terminal whose PED holds a D2D
// certificate of the test LKI CA: two sessions of the same PED play the two terminals and trade
// their export fields; every reference (key-information block, key files, X25519, work keys,
// ciphers and MACs) comes from OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "curve_ref.h"
#include "fifo_as.h"
#include "ftk/testkit.h"
#include "ossl.h"
#include "ped_api/ped_curve.h"
#include "ped_api/ped_lki.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_deploy.h"
#include "ped_core/ped_keypad.h"
#include "ped_core/ped_pin.h"
#include "ped_core/ped_screen.h"
#include "ped_core/ped_state.h"
#include "ped_daemon/ped_errno.h"
#include "ped_testroot.h"
#include "rki_testkit.h"
#include "simtest/ped_profile.h"
#include "syscore/properties.h"
#include "testhex.h"

namespace {

using pedtest::Bytes;
using namespace rkitest;

using curveref::kInfoKey;
using curveref::kLabels;
using curveref::le32;
using curveref::sub;
using curveref::u32;
using curveref::x25519;

Bytes B(const std::string &s) { return Bytes(s.begin(), s.end()); }

struct Exported {
    Bytes sig, cert, info;
};

class Curve : public pedtest::PedRoot {
  public:
    Ca lkica{OsslKey(), "ZUN LKI CA", "ZUN"};
    OsslKey device;

    void SetUp() override {
        fresh(true, {}, {"ro.fac.mach V592", "ro.fac.sn TESTSN01"});
        follow_host_clock();  // the certificates' clock
        deploy(true);
        ASSERT_EQ(iPedRkiInit(), 0);
        ASSERT_EQ(CurveAuthInit(), 0);
        PedCurveSetAdmission(nullptr, nullptr);
        install_d2d(issue(lkica, device.pkey, "ZUN|D|V|V592|TESTSN01"));
    }
    void TearDown() override {
        CurveAuthInit();
        PedPinForget();  // a PIN entry's images and screen, before the UI library closes
        PedScrForget();
        PedRoot::TearDown();
    }
    void deploy(bool curve) {
        std::string text = "lki.ca=" + pedtest::X(lkica.key.n) + "\n";
        if (curve) text += curveref::deploy_lines();
        pedtest::spit(term->path(PED_DEPLOY_FILE), text);
        chmod(term->path(PED_DEPLOY_FILE).c_str(), 0600);
        PedDeployForget();
    }
    // The device's D2D pair of index 1: the certificate and the device key under the storage key.
    void install_d2d(const Bytes &cert) {
        Bytes pub = cat({item(PEDRKI_TAG_PUK_FMT, {2}), item(PED_TAG_D2D_CERT_PUK, cert)});
        Bytes plain(528, 0);
        plain[0] = 0, plain[1] = 0, plain[2] = 0x08, plain[3] = 0;  // 2,048 bits, big-endian
        std::copy(device.n.begin(), device.n.end(), plain.begin() + 4);
        std::copy(device.d.begin(), device.d.end(), plain.begin() + 260);
        Bytes enc(528), dig = sha256(plain), dig_enc(32);
        ASSERT_EQ(iSekEncode(528, plain.data(), enc.data()), 0);
        ASSERT_EQ(iSekEncode(32, dig.data(), dig_enc.data()), 0);
        Bytes pvk = cat({item(PED_TAG_D2D_PVK, enc), item(PEDRKI_TAG_SHA256, dig_enc)});
        ASSERT_EQ(iWriteLkiKey(0, static_cast<int>(pub.size()), pub.data()), 0);
        ASSERT_EQ(iWriteLkiKey(1, static_cast<int>(pvk.size()), pvk.data()), 0);
    }

    static Bytes command(uint32_t cmd, const Bytes &payload, int sock = -1, uint32_t *shown = nullptr) {
        Bytes out(65536u);
        uint32_t n = 0;
        const uint32_t w = PedCurveCommand(sock, cmd, payload.data(), static_cast<uint32_t>(payload.size()),
                                           out.data(), 65536u, &n);
        if (shown) *shown = w;
        out.resize(n);
        return out;
    }
    static int result(const Bytes &ans) { return ans.size() >= 4 ? static_cast<int32_t>(le32(ans.data())) : 1; }
    static int run(uint32_t cmd, const Bytes &key, const Bytes &rest = {}) { return result(command(cmd, cat({key, rest}))); }

    static Bytes open(int sock = -1) {
        Bytes a = command(0, {}, sock);
        EXPECT_EQ(result(a), 0);
        EXPECT_EQ(a.size(), 36u);
        return a.size() == 36 ? sub(a, 4, 32) : Bytes(32, 0);
    }
    static Bytes export_ans(const Bytes &key, uint32_t r1 = 512, uint32_t r2 = 1280, uint32_t r3 = 32) {
        return command(4, cat({key, u32(r1), u32(r2), u32(r3)}));
    }
    static Exported fields(const Bytes &a, uint32_t r1 = 512, uint32_t r2 = 1280) {
        Exported e;
        e.sig = sub(a, 8, le32(&a[4]));
        e.cert = sub(a, 12 + r1, le32(&a[8 + r1]));
        e.info = sub(a, 16 + r1 + r2, le32(&a[12 + r1 + r2]));
        return e;
    }
    static Exported exported(const Bytes &key) {
        Bytes a = export_ans(key);
        EXPECT_EQ(result(a), 0);
        EXPECT_EQ(a.size(), 1840u);
        return result(a) == 0 ? fields(a) : Exported{};
    }
    static int import(const Bytes &key, const Exported &e) {
        return run(5, key, cat({u32(static_cast<uint32_t>(e.sig.size())), e.sig, u32(static_cast<uint32_t>(e.cert.size())),
                                e.cert, u32(static_cast<uint32_t>(e.info.size())), e.info}));
    }
    static int derive(const Bytes &key, uint8_t type) { return run(6, key, {type, 0}); }

    // A handshake key file deciphered with the storage key.
    Bytes key_file(const std::string &platform) {
        const std::string enc = file(platform);
        EXPECT_EQ(enc.size(), 2064u) << platform;
        return B(pedtest::openssl_decipher(enc));
    }
    Bytes stored_key(const std::string &platform) {
        Bytes rec = key_file(platform);
        return rec.size() == 2064 ? sub(rec, 8, 32) : Bytes(32, 0);
    }
    static Bytes keyinfo(const std::string &model, const std::string &sn, const Bytes &key = pedtest::H(kInfoKey)) {
        Bytes plain = {0x02, '2', '5', '5', '1', '9', 0x03, static_cast<uint8_t>(model.size())};
        plain.insert(plain.end(), model.begin(), model.end());
        plain.push_back(static_cast<uint8_t>(sn.size()));
        plain.insert(plain.end(), sn.begin(), sn.end());
        while (plain.size() % 16) plain.push_back(0x5A);
        return pedtest::ossl_cipher("AES-256-ECB", key, nullptr, plain, true);
    }
    std::set<std::string> tree() {
        std::set<std::string> out;
        for (const auto &e : std::filesystem::recursive_directory_iterator(term->path("/")))
            out.insert(e.path().string());
        return out;
    }
    bool exists(const std::string &platform) { return std::filesystem::exists(term->path(platform)); }
};

// Check 1: open, export, import crosswise, derive, and the work keys against OpenSSL.
TEST_F(Curve, HandshakeAndWorkKeys) {
    const Bytes a = open(101), b = open(102);
    EXPECT_NE(a, b) << "two opens within one second";

    Bytes ans = export_ans(a);
    ASSERT_EQ(result(ans), 0);
    ASSERT_EQ(ans.size(), 1840u);
    const Exported ea = fields(ans);
    EXPECT_EQ(le32(&ans[12 + 512 + 1280]), 32u);
    const Bytes info = pedtest::ossl_cipher("AES-256-ECB", pedtest::H(kInfoKey), nullptr, ea.info, false);
    const Bytes head = cat({{0x02}, B("25519"), {0x03, 4}, B("V592"), {8}, B("TESTSN01")});
    EXPECT_EQ(sub(info, 0, head.size()), head);

    // The key files: {00, kind, 00 00, 32 LE, key, zeros, CRC of bytes 0 to 2,059}.
    const Bytes prv_rec = key_file(CURVE_DIR "locaPrv1.pem"), pub_rec = key_file(CURVE_DIR "localPub1.pem");
    for (const Bytes *rec : {&prv_rec, &pub_rec}) {
        ASSERT_EQ(rec->size(), 2064u);
        EXPECT_EQ(sub(*rec, 0, 8), Bytes({0, static_cast<uint8_t>(rec == &pub_rec), 0, 0, 0x20, 0, 0, 0}));
        EXPECT_EQ(Bytes(rec->begin() + 40, rec->begin() + 2060), Bytes(2020, 0));
        const std::string raw(rec->begin(), rec->begin() + 2060);
        EXPECT_EQ(le32(rec->data() + 2060), pedtest::py_crc(raw, 0));
    }
    const Bytes priv_a = sub(prv_rec, 8, 32), pub_a = sub(pub_rec, 8, 32);
    EXPECT_EQ(x25519(priv_a), pub_a);
    // Field 1 signs the public key it carries.
    EXPECT_EQ(sub(ea.sig, 0, 3), Bytes({PED_TAG_D2D_CERT_PUK, 32, 0}));
    EXPECT_EQ(sub(ea.sig, 3, 32), pub_a);
    EXPECT_EQ(PedLkiVerifyHandShakePuk(static_cast<int>(ea.sig.size()), ea.sig.data(), static_cast<int>(ea.cert.size()),
                                       ea.cert.data()),
              0);

    const Exported eb = exported(b);
    const Bytes priv_b = stored_key(CURVE_DIR "locaPrv2.pem"), pub_b = stored_key(CURVE_DIR "localPub2.pem");
    // Both sessions live in one PED, so they share the peer directory of its serial: each side
    // imports and derives before the other imports.
    ASSERT_EQ(import(a, eb), 0);
    EXPECT_EQ(stored_key(CURVE_DIR "TESTSN01/peerPub.pem"), pub_b);
    for (uint8_t t : {5, 3, 4, 32}) EXPECT_EQ(derive(a, t), 0) << int(t);
    ASSERT_EQ(import(b, ea), 0);
    EXPECT_EQ(stored_key(CURVE_DIR "TESTSN01/peerPub.pem"), pub_a);
    for (uint8_t t : {5, 3, 4, 32}) EXPECT_EQ(derive(b, t), 0) << int(t);

    Bytes wk[4];
    for (int m = 0; m < 4; ++m) {
        wk[m] = curveref::work_key(priv_a, pub_b, m);
        EXPECT_EQ(wk[m], curveref::work_key(priv_b, pub_a, m)) << "both sides agree, mode " << m;
    }
    // Command 7: encipher on A, decipher on B.
    const Bytes data = pedtest::H("00112233445566778899AABBCCDDEEFF0123456789ABCDEF");
    Bytes enc = command(7, cat({a, Bytes(9, 0), u32(24), data, {1}}));
    ASSERT_EQ(result(enc), 0);
    EXPECT_EQ(le32(&enc[4]), 24u);
    EXPECT_EQ(sub(enc, 8, 24), pedtest::ossl_cipher("DES-EDE3-ECB", wk[0], nullptr, data, true));
    Bytes dec = command(7, cat({b, Bytes(9, 0), u32(24), sub(enc, 8, 24), {0}}));
    ASSERT_EQ(result(dec), 0);
    EXPECT_EQ(sub(dec, 8, 24), data);
    // Command 8: the same MAC on both sides; CBC-MAC (mode 0) against OpenSSL.
    for (uint8_t mode : {0, 1, 2}) {
        Bytes ma = command(8, cat({a, {0}, u32(20), sub(data, 0, 20), {mode}}));
        Bytes mb = command(8, cat({b, {0}, u32(20), sub(data, 0, 20), {mode}}));
        ASSERT_EQ(ma.size(), 12u);
        EXPECT_EQ(result(ma), 0);
        EXPECT_EQ(ma, mb) << int(mode);
        if (mode == 0) {
            Bytes padded = sub(data, 0, 20);
            padded.resize(24, 0);
            Bytes iv(8, 0);
            Bytes cbc = pedtest::ossl_cipher("DES-EDE3-CBC", wk[2], &iv, padded, true);
            EXPECT_EQ(sub(ma, 4, 8), sub(cbc, 16, 8));
        }
    }
    // Command 9: AES-192 ECB under the AES work key.
    const Bytes d32 = cat({data, sub(data, 0, 8)});
    Bytes aes = command(9, cat({a, {1}, Bytes(16, 0), u32(32), d32, {1}}));
    ASSERT_EQ(result(aes), 0);
    EXPECT_EQ(sub(aes, 8, 32), pedtest::ossl_cipher("AES-192-ECB", wk[3], nullptr, d32, true));

    // Command 11: a format-1 block under the PIN key is taken for the next offline verification.
    const Bytes block = pedtest::ossl_cipher("DES-EDE3-ECB", wk[1], nullptr, pedtest::H("141234A5A5A5A5A5"), true);
    EXPECT_EQ(run(11, b, cat({{1, 1, 8}, block})), 0);
    EXPECT_EQ(run(11, b, {0, 1, 0}), 0);
    EXPECT_EQ(run(11, b, cat({{1, 1, 7}, sub(block, 0, 7)})), ERR_PED_BAD_ARG);

    // No clear key at rest or in the logs.
    Bytes sh = x25519(priv_a, &pub_b);
    expect_no_secrets(*term, {priv_a, priv_b, sh, wk[0], wk[1], wk[2], wk[3]});
}

// Check 3: limits, refusals and clean-up.
TEST_F(Curve, LimitsAndCleanUp) {
    const Bytes s1 = open(11), s2 = open(12), s3 = open(13);
    Bytes fourth = command(0, {}, 14);
    EXPECT_EQ(result(fourth), ERR_PED_BUSY);
    EXPECT_EQ(fourth.size(), 4u);
    for (const Bytes *s : {&s1, &s2, &s3}) EXPECT_EQ(run(2, *s), 1) << "the three go on";

    const Exported e1 = exported(s1);
    const Exported e2 = exported(s2);
    ASSERT_EQ(import(s1, e2), 0);
    ASSERT_EQ(import(s3, e2), 0) << "a second session imports the same peer";
    ASSERT_TRUE(exists(CURVE_DIR "TESTSN01/peerPub.pem"));

    struct Case {
        const char *name;
        uint32_t cmd;
        Bytes key, rest;
        int want;
    };
    const Bytes unknown(32, 0x77);
    const Case cases[] = {
        {"unknown session key", 2, unknown, {}, 0},
        {"unknown session key, export", 4, unknown, cat({u32(512), u32(1280), u32(32)}), ERR_CURVE_NO_SESSION},
        {"derive type 6", 6, s1, {6, 0}, ERR_PED_BAD_ARG},
        {"derive before import", 6, s2, {5, 0}, ERR_CURVE_NO_PEER},
        {"command 7, n 12", 7, s1, cat({Bytes(9, 0), u32(12), Bytes(12, 1), {1}}), ERR_PED_BAD_ARG},
        {"command 7, mode 2", 7, s1, cat({Bytes(9, 0), u32(8), Bytes(8, 1), {2}}), ERR_PED_BAD_ARG},
        {"command 9, n 2,064", 9, s1, cat({{0}, Bytes(16, 0), u32(2064), Bytes(2064, 1), {1}}), ERR_PED_BAD_ARG},
        {"command 8, mode 3", 8, s1, cat({{0}, u32(8), Bytes(8, 1), {3}}), ERR_PED_BAD_ARG},
        {"command 7 before derive", 7, s1, cat({Bytes(9, 0), u32(8), Bytes(8, 1), {1}}), ERR_PED_KEY_TYPE_ERR},
        {"command 10, 300,001 ms", 10, s1, cat({{1, 0, 1, '4', 1}, u32(300001)}), ERR_PED_BAD_ARG},
        {"command 10, mode 0", 10, s1, cat({{1, 0, 1, '4', 0}, u32(0)}), ERR_PED_BAD_ARG},
        {"command 10, ExpPinLen of 64", 10, s1, cat({{1, 0, 64}, Bytes(64, '4'), {1}, u32(0)}), ERR_PED_BAD_ARG},
        {"command 11, mode 2", 11, s1, {2, 1, 0}, ERR_PED_BAD_ARG},
        {"short payload", 5, s1, {1, 0}, ERR_PED_BAD_ARG},
        {"import without messages", 5, s1, cat({u32(0), u32(0), u32(0)}), ERR_PED_BAD_ARG},
    };
    for (const Case &c : cases) EXPECT_EQ(run(c.cmd, c.key, c.rest), c.want) << c.name;

    // Command 3, command 12 and an unknown command, with the answer's command word.
    for (uint32_t cmd : {3u, 12u, 13u, 99u}) {
        uint32_t shown = 0;
        const Bytes ans = command(cmd, s1, -1, &shown);
        EXPECT_EQ(pedtest::X(ans), "09fcffff") << cmd;
        EXPECT_EQ(shown, cmd == 3 ? 3u : 12u) << cmd;
    }

    // Derive with the PED tampered.
    const uint8_t state = PedRuntimeState();
    PedSetRuntimeState(PED_STATE_TAMPERED);
    EXPECT_EQ(derive(s1, 5), ERR_PED_UNSUPPORTED);
    PedSetRuntimeState(state);
    EXPECT_EQ(derive(s1, 5), 0);

    // Export fields too small: -260 and both local key files of the slot removed.
    for (auto rooms : {std::array<uint32_t, 3>{293, 1280, 32}, std::array<uint32_t, 3>{512, 1280, 31}}) {
        ASSERT_EQ(result(export_ans(s2)), 0);
        ASSERT_TRUE(exists(CURVE_DIR "locaPrv2.pem"));
        EXPECT_EQ(result(export_ans(s2, rooms[0], rooms[1], rooms[2])), ERR_CURVE_FIELD_SMALL) << rooms[0];
        EXPECT_FALSE(exists(CURVE_DIR "locaPrv2.pem"));
        EXPECT_FALSE(exists(CURVE_DIR "localPub2.pem"));
    }

    // Key-information blocks: another key, a serial naming a path, a serial of 16, an oversize
    // block. Nothing outside the directory changes.
    const std::set<std::string> before = tree();
    Exported bad = e2;
    const struct {
        const char *name;
        Bytes info;
    } infos[] = {
        {"another key", keyinfo("V592", "TESTSN01", Bytes(32, 0x11))},
        {"serial ../x", keyinfo("V592", "../x")},
        {"serial of 16", keyinfo("V592", "TESTSN0123456789")},
        {"serial with a slash", keyinfo("V592", "a/b")},
        {"empty serial", keyinfo("V592", "")},
        {"block of 144", cat({keyinfo("V592", "TESTSN01"), Bytes(112, 0)})},
        {"block of 20", sub(keyinfo("V592", "TESTSN01"), 0, 20)},
    };
    for (const auto &c : infos) {
        bad.info = c.info;
        EXPECT_EQ(import(s2, bad), ERR_CURVE_BAD_KEYINFO) << c.name;
    }
    // A signature message whose first item is not the signed key: that item is never stored.
    bad = e2;
    bad.sig = cat({item(PEDRKI_TAG_DEVID_PUK, Bytes(32, 0x66)), e2.sig});
    EXPECT_EQ(import(s2, bad), ERR_PED_BAD_ARG);
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(run(6, s2, {5, 0}), ERR_CURVE_NO_PEER) << "nothing imported";

    // Command 1 removes the peer directory; the other session of the same peer then fails.
    EXPECT_EQ(run(1, s1), 0);
    EXPECT_EQ(run(2, s1), 0);
    EXPECT_EQ(run(1, s1), ERR_CURVE_NO_SESSION);
    EXPECT_FALSE(exists(CURVE_DIR "TESTSN01"));
    EXPECT_EQ(derive(s3, 5), ERR_FILE_NOT_EXIST);
    EXPECT_TRUE(exists(CURVE_DIR "locaPrv1.pem")) << "local key files stay after a close";

    // A client that disconnects: its slot is freed and its peer directory removed.
    ASSERT_EQ(import(s3, e1), 0);
    ASSERT_TRUE(exists(CURVE_DIR "TESTSN01"));
    EXPECT_EQ(CurveCloseSessionBySocket(13), 0);
    EXPECT_EQ(CurveCloseSessionBySocket(13), -1) << "no second release";
    EXPECT_FALSE(exists(CURVE_DIR "TESTSN01"));
    EXPECT_EQ(run(2, s3), 0);
    const Bytes s4 = open(15);
    EXPECT_EQ(run(2, s4), 1);
}

// The peer's certificate binds its serial and must be valid today; no peer directory otherwise.
// Command 10 counts in the PIN-entry limit (kind 0) with the other entry paths: with four entries
// in the window its wait comes first, before any PIN screen (refused here by the wait's answer),
// for a session that holds its PIN work key (without one, the key's error comes first).
std::vector<int> g_curve_waits;
TEST_F(Curve, PinEntryLimitComesFirst) {
    const Bytes s1 = open(11), s2 = open(12);
    exported(s1);  // its key pair
    ASSERT_EQ(import(s1, exported(s2)), 0);
    for (uint8_t t : {5, 3, 4, 32}) ASSERT_EQ(derive(s1, t), 0) << int(t);
    s_PedPinIntervalForget();
    for (int i = 0; i < 4; ++i) ASSERT_EQ(iPedCheckPinInputInterval(0), 0);
    g_curve_waits.clear();
    PedSetIntervalWait([](int seconds) {
        g_curve_waits.push_back(seconds);
        return ERR_PED_CANCELLED;
    });
    EXPECT_EQ(run(10, s1, cat({{1, 0, 1, '4', 1}, u32(1000)})), ERR_PED_CANCELLED);
    PedSetIntervalWait(nullptr);
    s_PedPinIntervalForget();
    ASSERT_EQ(g_curve_waits.size(), 1u);
    EXPECT_GT(g_curve_waits[0], 100);
    EXPECT_LE(g_curve_waits[0], 120);
}

// A connection to this process whose peer (what SO_PEERCRED tells) is a child of uid; the child
// waits until the test ends it.
struct PeerOfUid {
    int fd = -1;
    pid_t child = -1;
    explicit PeerOfUid(uid_t uid) {
        const int srv = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string name = "curve-test-" + std::to_string(getpid());  // abstract: no file
        memcpy(a.sun_path + 1, name.data(), name.size());
        const socklen_t al = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (srv < 0 || bind(srv, reinterpret_cast<sockaddr *>(&a), al) != 0 || listen(srv, 1) != 0) return;
        child = fork();
        if (child == 0) {
            const int c = socket(AF_UNIX, SOCK_STREAM, 0);
            if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0 ||
                connect(c, reinterpret_cast<sockaddr *>(&a), al) != 0)
                _exit(1);
            char b;
            (void)!read(c, &b, 1);
            _exit(0);
        }
        fd = accept(srv, nullptr, nullptr);
        close(srv);
    }
    ~PeerOfUid() {
        if (fd >= 0) close(fd);
        if (child > 0) waitpid(child, nullptr, 0);
    }
};

// Command 10 runs its PIN entry for the client that sent it, as the other entry paths do: the
// command FIFO is that client's (mode 0600); another uid cannot write it and the entry goes on;
// the client's byte 1 cancels the entry (-3806).
TEST_F(Curve, PinEntryFifoBelongsToTheCaller) {
    term->ctl("time real");  // the screen's start waits on the clock
    ASSERT_TRUE(simtest::applyPedProfile(*term, "keypad", 32));
    ftktest::install_fonts(*term);
    std::filesystem::create_directories(term->path("/tmp"));
    char mach[PROP_VALUE_MAX] = {0};
    property_get("ro.fac.mach", mach, "");
    PedScrSetModel(mach);
    ScrInit();
    ScrClose();  // as the start-up does after its screens
    PeerOfUid app(10001);
    ASSERT_GE(app.fd, 0);
    const Bytes s1 = open(app.fd), s2 = open(12);
    exported(s1);
    ASSERT_EQ(import(s1, exported(s2)), 0);
    for (uint8_t t : {5, 3, 4, 32}) ASSERT_EQ(derive(s1, t), 0) << int(t);
    s_PedPinIntervalForget();
    const int sock = app.fd;
    auto entry = std::async(std::launch::async, [&] {
        return result(command(10, cat({s1, {1, 0, 1, '4', 1}, u32(300000)}), sock));
    });
    // An entry that a failed assertion leaves running is cancelled on the keypad.
    struct Cancel {
        std::future<int> &f;
        simtest::Terminal &t;
        ~Cancel() {
            for (int i = 0; i < 100 && f.valid() && f.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i) {
                t.ctl("key down " + std::to_string(PED_KEY_CANCEL));
                t.ctl("key up " + std::to_string(PED_KEY_CANCEL));
            }
        }
    } cancel{entry, *term};
    for (int i = 0; i < 15000 && !PedPinEntryPolling(); i++)
        if (entry.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready) break;
    const std::string fifo = term->path(PED_PIN_FIFO);
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_uid, 10001u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(write_fifo_as(fifo, 20001, 1), EACCES) << "another uid";
    EXPECT_EQ(entry.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "the entry goes on";
    EXPECT_EQ(write_fifo_as(fifo, 10001, 1), 0);
    ASSERT_EQ(entry.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(entry.get(), -3806);
    s_PedPinIntervalForget();
}

TEST_F(Curve, PeerIdentityIsBound) {
    const Bytes s = open(), peer = open();
    const Exported good = exported(peer);
    struct Case {
        const char *name;
        Bytes cert;
        int want;  // 1: any refusal
    } cases[] = {
        {"CN of another serial", issue(lkica, device.pkey, "ZUN|D|V|V592|TESTSN02"), X509_ERR_ISSUER_FIELD},
        {"CN without a serial", issue(lkica, device.pkey, "ZUN|D|V|V592"), X509_ERR_ISSUER_FIELD},
        {"expired", issue(lkica, device.pkey, "ZUN|D|V|V592|TESTSN01", "", 7, -30, -1), X509_ERR_DATE},
        {"not yet valid", issue(lkica, device.pkey, "ZUN|D|V|V592|TESTSN01", "", 7, 2, 30), X509_ERR_DATE},
        {"another CA", issue(Ca{OsslKey(), "ZUN LKI CA", "ZUN"}, device.pkey, "ZUN|D|V|V592|TESTSN01"),
         1},
        {"good", issue(lkica, device.pkey, "ZUN|D|V|V592|TESTSN01|x"), 0},
    };
    for (const Case &c : cases) {
        Exported e = good;
        e.cert = cat({item(PEDRKI_TAG_PUK_FMT, {2}), item(PED_TAG_D2D_CERT_PUK, c.cert)});
        const int r = import(s, e);
        if (c.want == 1) EXPECT_LT(r, 0) << c.name;
        else EXPECT_EQ(r, c.want) << c.name;
        EXPECT_EQ(exists(CURVE_DIR "TESTSN01"), c.want == 0) << c.name;
    }
}

// A model and serial longer than 23 bytes together do not fit the key-information block: export
// refuses and removes the slot's key files.
TEST_F(Curve, ModelAndSerialTooLong) {
    const Bytes s = open();
    ASSERT_EQ(result(export_ans(s)), 0);
    term->ctl("prop set ro.fac.mach V592-LONG-MODEL");  // 15 + 8 = 23 fits
    ASSERT_EQ(result(export_ans(s)), 0);
    term->ctl("prop set ro.fac.mach V592-LONG-MODEL1");  // 16 + 8 = 24 does not
    EXPECT_EQ(result(export_ans(s)), ERR_CURVE_FIELD_SMALL);
    EXPECT_FALSE(exists(CURVE_DIR "locaPrv1.pem"));
    EXPECT_FALSE(exists(CURVE_DIR "localPub1.pem"));
}

// Without the deployment's curve values, export, import and derive refuse.
TEST_F(Curve, DeploymentValuesRequired) {
    const Bytes s = open(), peer = open();
    const Exported e = exported(peer);
    ASSERT_EQ(import(s, e), 0);
    deploy(false);
    EXPECT_EQ(result(export_ans(s)), ERR_PED_UNSUPPORTED);
    EXPECT_EQ(import(s, e), ERR_PED_UNSUPPORTED);
    EXPECT_EQ(derive(s, 5), ERR_PED_UNSUPPORTED);
    const std::string log = ped_log() + main_log();
    EXPECT_NE(log.find("ERR: Curve deployment value curve.keyinfo_key absent or malformed"), std::string::npos);
}

}  // namespace
