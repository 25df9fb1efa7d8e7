// The commands of component 69 through the daemon's socket (device keys, binding, injection): pedclient as uid 0 on a
// provisioned keypad terminal ("V592", serial number "TESTSN01"); the store read back with the
// openssl command under the fixed storage key.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ftk/testkit.h"

#include "rkihost.h"
#include "rsa_testkeys.h"
#include "simtest/ped.h"
#include "simtest/ped_profile.h"
#include "simtest/shell.h"
#include "simtest/terminal.h"
#include "socket_typing.h"
#include "key_scan.h"
#include "ossl.h"
#include "tr31_ref.h"
#include "testhex.h"

namespace {

using simtest::shell_output;

using B = pedtest::Bytes;
using simtest::bin;

const char *kSek = "000102030405060708090A0B0C0D0E0F1011121314151617";

std::string slurp(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

// The lines of pedclient's output, one per answer.
std::vector<std::string> lines(const std::string &out) {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (l.rfind("ans ", 0) == 0) v.push_back(l);
    return v;
}

// rkihost's key blocks reproduce the published ones byte for byte, given their padding (read back
// with the reference derivation and OpenSSL).
TEST(RkiHost, WrapsThePublishedBlocksByteForByte) {
    for (const tr31ref::Example &e : tr31ref::kExamples) {
        const std::string block = e.block;
        const B kbpk = pedtest::H(e.kbpk), key = pedtest::H(e.key);
        const bool aes = block[0] == 'D';
        size_t head = 16;
        for (int i = 0, n = std::stoi(block.substr(12, 2)); i < n; ++i) head += std::stoul(block.substr(head + 2, 2), nullptr, 16);
        const size_t mac_hex = aes ? 32 : 16;
        B mac = pedtest::H(block.substr(block.size() - mac_hex)), cipher = pedtest::H(block.substr(head, block.size() - head - mac_hex));
        B clear = pedtest::ossl_cipher(aes ? pedtest::aes_name(kbpk.size(), "CBC") : pedtest::des_name(kbpk.size(), "CBC"),
                                       tr31ref::derive(kbpk, 0, aes), &mac, cipher, false);
        ASSERT_GE(clear.size(), 2 + key.size()) << block;
        B fill(clear.begin() + 2 + static_cast<long>(key.size()), clear.end());
        std::string header = block.substr(0, head);
        header.replace(1, 4, "0000");
        EXPECT_EQ(rkihost::tr31_wrap(header, kbpk, key, fill), block);
    }
}

// A command-8 record for index 5: an OpenSSL RSA-2048 pair (its modulus and private exponent
// into n and d when asked).
B caller_pair(B *n_out, B *d_out) {
    EVP_PKEY *k = EVP_RSA_gen(2048);
    BIGNUM *bn = nullptr, *bd = nullptr;
    EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_N, &bn);
    EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_D, &bd);
    B n(256), d(256);
    BN_bn2binpad(bn, n.data(), 256);
    BN_bn2binpad(bd, d.data(), 256);
    BN_free(bn);
    BN_clear_free(bd);
    EVP_PKEY_free(k);
    B rec = {5, 0x00, 0x08};
    rec.insert(rec.end(), n.begin(), n.end());
    B e(256, 0);
    e[253] = 1, e[255] = 1;
    rec.insert(rec.end(), e.begin(), e.end());
    rec.insert(rec.end(), d.begin(), d.end());
    rec.resize(1 + 1410, 0);
    if (n_out) *n_out = n;
    if (d_out) *d_out = d;
    return rec;
}

class RkiSocket : public ::testing::Test {
  protected:
    simtest::Terminal term;
    pid_t daemon_pid = -1;

    std::string deploy;      // a deployment-values file to install, or empty
    bool pin_entry = false;  // the keypad profile and the fonts of the PIN screen
    void SetUp() override {
        term.use_here();
        term.ctl("random seed 1");
        simtest::PedOptions o;
        o.sek = kSek;
        o.sn = "TESTSN01";
        o.deploy = deploy;
        simtest::provisionPed(term, o);
        if (pin_entry) {
            ASSERT_TRUE(simtest::applyPedProfile(term, "keypad"));
            ftktest::install_fonts(term);
        }
        term.ctl("prop set ro.fac.sn TESTSN01");
        term.ctl("prop set ro.fac.mach V592");
        std::filesystem::create_directories(term.path("/tmp/run"));
        std::filesystem::create_directories(term.path("/data/app"));
        daemon_pid = term.spawn({bin("tessard")});
        for (int i = 0; i < 2000; ++i) {
            if (std::filesystem::exists(term.path("/tmp/PED_DAEMON_SERVER"))) break;
            usleep(2000);
        }
    }
    std::string script(const std::string &text) {
        // Generating the device's key pairs takes seconds natively and a minute or more under the
        // ARM build's emulation: the client waits for each answer, the run as a whole, that long.
        std::vector<std::string> argv = {bin("simctl"), "run", "--uid", "0", "--", bin("pedclient"),
                                         "--timeout", "240000", "script"};
        for (int attempt = 0; attempt < 50; ++attempt) {
            simtest::RunResult r = term.run(argv, {}, 300000, text);
            if (r.out.find("closed") == std::string::npos || attempt == 49) return r.out;
            usleep(20000);
        }
        return {};
    }
    // A script whose PIN entry gets the keys typed on the PED.
    std::string script_typing(const std::string &text, const std::vector<int> &keys) {
        return sockettyping::type_during(term, [this, text] { return script(text); }, keys);
    }
    std::string store() { return slurp(term.path("/data/security/RKI_DATA")); }
    // Bytes deciphered by the openssl command (AES-192-CBC, the storage key, IV its first 16 bytes).
    std::string decipher(const std::string &bytes) {
        std::string path = (std::filesystem::current_path() / ("rki_sock." + std::to_string(getpid()))).string();
        std::ofstream(path, std::ios::binary) << bytes;
        std::string out = shell_output("openssl enc -d -aes-192-cbc -nopad -K " + std::string(kSek) +
                                      " -iv 000102030405060708090A0B0C0D0E0F -in " + path);
        std::filesystem::remove(path);
        return out;
    }
    std::string plain_slot(int slot) { return decipher(store().substr(static_cast<size_t>(slot) * 1280, 1280)); }
};

TEST_F(RkiSocket, DeviceKeyCommands) {
    std::vector<std::string> a = lines(script("req 69 2 4000\nreq 69 0\nreq 69 2 4000\nreq 69 2 1300\n"
                                              "req 69 9\nreq 69 40\nreq 69 21\nreq 69 47\n"));
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(a[0], "ans 69 2 4 12f1ffff") << "no session yet";
    EXPECT_EQ(a[1], "ans 69 0 4 00000000");
    EXPECT_EQ(a[2], "ans 69 2 24 140000002011005a554e7c563539327c54455354534e3031");
    EXPECT_EQ(a[3], "ans 69 2 4 14f1ffff") << "capacity 19";
    EXPECT_EQ(a[4], "ans 69 9 4 00000000");
    EXPECT_EQ(a[5], "ans 69 40 4 02000000");
    EXPECT_EQ(a[6], "ans 69 21 4 02000000");
    EXPECT_EQ(a[7], "ans 69 47 0 ");

    std::string first = store();
    ASSERT_EQ(first.size(), 17920u);
    for (int s = 0; s < 14; ++s) {
        std::string p = plain_slot(s);
        uint32_t len = static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8;
        ASSERT_LE(len, 1276u) << s;
        EXPECT_EQ(p.substr(2, 2), std::string(2, '\0'));
        if (s == 4 || s == 5 || s >= 12) {
            EXPECT_EQ(p.substr(4), std::string(1276, '\xFF')) << s;
        } else {
            EXPECT_EQ(p.substr(4 + len), std::string(1276 - len, '\0')) << s;
        }
    }
    // The public record of index 4 through command 5, one byte short, and the export before any
    // authentication.
    std::string p0 = plain_slot(0);
    uint32_t l0 = static_cast<uint8_t>(p0[0]) | static_cast<uint8_t>(p0[1]) << 8;
    char cap_short[16];
    snprintf(cap_short, sizeof cap_short, "%02x%02x", (l0 - 1) & 0xFF, (l0 - 1) >> 8);
    a = lines(script("req 69 0\nreq 69 9\nreq 69 5 040005\nreq 69 5 04" + std::string(cap_short) +
                     "\nreq 69 4 040005\nreq 69 18 04\nreq 69 5 030005\n"));
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(a[1], "ans 69 9 4 00000000") << "requests wait: nothing generated";
    EXPECT_EQ(store(), first);
    char want[64];
    snprintf(want, sizeof want, "ans 69 5 %u 00000000%02x%02x", l0 + 6, l0 & 0xFF, l0 >> 8);
    EXPECT_EQ(a[2], want + pedtest::X(reinterpret_cast<const uint8_t *>(p0.data() + 4), l0));
    EXPECT_EQ(a[3], "ans 69 5 4 14f1ffff");
    EXPECT_EQ(a[4], "ans 69 4 4 7efeffff") << "-386";
    EXPECT_NE(a[5], "ans 69 18 4 00000000") << "a request is no certificate";
    EXPECT_EQ(a[6], "ans 69 5 4 26f1ffff") << "-3802";

    // Command 8: a pair the caller brings does not replace a pair whose slot holds a request
    // (-3846, the store unchanged); into an empty slot it loads (CallerPairIntoAnEmptySlot).
    {
        const std::string held = store();
        a = lines(script("req 69 0\nreq 69 8 " + pedtest::X(caller_pair(nullptr, nullptr)) + "\n"));
        ASSERT_EQ(a.size(), 2u);
        EXPECT_EQ(a[1], "ans 69 8 4 faf0ffff");
        EXPECT_EQ(store(), held);
    }

    // The switch's own refusals and the certificate commands' index checks.
    std::string before = store();
    const std::string l1_over = "06" "0105" + std::string(1281 * 2, '0') + "0000";
    const std::string l1_full = "06" "0005" + std::string(1280 * 2, '0') + "0008" + std::string(2048 * 2, '0');
    a = lines(script("req 69 0\nreq 69 6 " + l1_over + "\nreq 69 6 " + l1_full + "\nreq 69 34 690008\n" +
                     "req 69 34 6a0008\nreq 69 35 6801ff00" + std::string(255 * 2, '0') + "\nreq 69 6 0600\n" +
                     "req 69 39 0c80000000" + std::string(128 * 2, '4') + "\n" +
                     "req 69 39 0c050000004349445f3106000000494e464f5f32180000000008000000080000\n"));
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[7], "ans 69 39 4 f5f0ffff") << "Lc 128";
    EXPECT_EQ(a[8], "ans 69 39 4 7efeffff") << "no transport key";
    EXPECT_EQ(a[1], "ans 69 6 4 14f1ffff") << "L1 1,281";
    EXPECT_EQ(a[2], "ans 69 6 4 15fcffff") << "L1 1,280, L2 2,048: the handler runs";
    EXPECT_EQ(a[3], "ans 69 34 4 15fcffff") << "105";
    EXPECT_EQ(a[4], "ans 69 34 4 26f1ffff") << "106";
    EXPECT_EQ(a[5], "ans 69 35 4 15fcffff") << "255 bytes";
    EXPECT_EQ(a[6], "ans 69 6 4 15fcffff") << "payload cut short";
    EXPECT_EQ(store(), before);

    // Without a serial number ("unknown" is what an unset property reads) there is no device ID.
    term.ctl("prop set ro.fac.sn unknown");
    a = lines(script("req 69 0\nreq 69 2 4000\n"));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1], "ans 69 2 4 7cfeffff") << "-388";
}

// Command 8 into an empty slot: an OpenSSL pair for index 5 is stored, its private record the
// key under the storage key.
TEST_F(RkiSocket, CallerPairIntoAnEmptySlot) {
    B n, d;
    const B rec = caller_pair(&n, &d);
    std::vector<std::string> a = lines(script("req 69 0\nreq 69 8 " + pedtest::X(rec) + "\n"));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1], "ans 69 8 4 00000000");
    std::string p3 = plain_slot(3);
    ASSERT_EQ(static_cast<uint8_t>(p3[4]), 29);
    ASSERT_EQ(static_cast<uint8_t>(p3[5]) | static_cast<uint8_t>(p3[6]) << 8, 528);
    std::string key = decipher(p3.substr(7, 528));
    B want_key = {0, 0, 8, 0};
    want_key.insert(want_key.end(), n.begin(), n.end());
    want_key.insert(want_key.end(), d.begin(), d.end());
    want_key.resize(528, 0);
    EXPECT_EQ(pedtest::X(reinterpret_cast<const uint8_t *>(key.data()), key.size()), pedtest::X(want_key));
}

// The switch's answer shapes through the socket: header only, R, R+L6 and the refusals.
TEST_F(RkiSocket, SwitchAnswerShapes) {
    struct Case {
        const char *name, *req, *want;
    } cases[] = {
        {"47: not served", "req 69 47", "ans 69 47 0 "},
        {"100: not served", "req 69 100", "ans 69 47 0 "},
        {"3: private keys stay inside", "req 69 3 04", "ans 69 3 4 11fcffff"},
        {"19", "req 69 19", "ans 69 19 4 00000000"},
        {"31 failing", "req 69 31 000000000005", "ans 69 31 6 15fcffff0000"},
        {"25 without a certificate message", "req 69 25 000000000005", "ans 69 25 6 15fcffff0000"},
        {"37: nothing injected", "req 69 37 1000", "ans 69 37 4 00000000"},
    };
    std::string steps = "req 69 0\n";
    for (const Case &c : cases) steps += std::string(c.req) + "\n";
    std::string l1281 = "req 69 11 060105" + std::string(1281 * 2, '0') + "0005\n";
    std::vector<std::string> a = lines(script(steps + l1281));
    ASSERT_EQ(a.size(), 2 + std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(a[i + 1], cases[i].want) << cases[i].name;
    EXPECT_EQ(a.back(), "ans 69 11 4 15fcffff") << "11 with L 1,281";
}

// The test PKI of sim/peers/rkihost: its anchors and CA certificates as deployment values, the
// host certificate stored through rkihost, the embedded certificates read back, a pair installed.
class RkiPkiSocket : public RkiSocket {
  protected:
    std::string pki;
    void SetUp() override {
        pki = (std::filesystem::current_path() / ("rki_pki." + std::to_string(getpid()))).string();
        std::string out = simtest::made_once(RKI_PKI_SCRIPT, pki);
        ASSERT_NE(out.find("rc=0"), std::string::npos) << out;
        deploy = pki + "/deploy_values";
        RkiSocket::SetUp();
    }
    void TearDown() override { std::filesystem::remove_all(pki); }
    std::string rkihost(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {bin("simctl"), "run", "--uid", "0", "--", bin("rkihost")};
        argv.insert(argv.end(), args.begin(), args.end());
        // Key-pair and RSA work is slow under the ARM build's emulation: a generous bound.
        return term.run(argv, {}, 240000, "").out;
    }
};

TEST_F(RkiPkiSocket, HostCertificateAndEmbeddedCertificates) {
    EXPECT_EQ(rkihost({"hostcert", pki + "/host.der"}), "ans 69 6 4 00000000\n") << "the first one, no window";
    EXPECT_EQ(rkihost({"hostcert", pki + "/host.der"}), "ans 69 6 4 7efeffff\n") << "a second one, window closed";
    std::string host = slurp(pki + "/host.der");
    std::string p4 = plain_slot(4);
    EXPECT_EQ(p4.substr(4 + 4 + 3, host.size()), host);
    const char *names[] = {"root", "dev", "sys", "sm2root", "sm2dev", "sm2sys"};
    for (int i = 0; i < 6; ++i) {
        std::string der = slurp(pki + "/" + names[i] + ".der");
        char head[64];
        snprintf(head, sizeof head, "ans 69 34 %zu 00000000%02x%02x", der.size() + 6, static_cast<unsigned>(der.size() & 0xFF),
                 static_cast<unsigned>(der.size() >> 8));
        EXPECT_EQ(rkihost({"readca", std::to_string(i), "2048"}),
                  head + pedtest::X(reinterpret_cast<const uint8_t *>(der.data()), der.size()) + "\n")
            << names[i];
    }
    std::string dev = slurp(pki + "/dev.der");
    EXPECT_EQ(rkihost({"readca", "1", std::to_string(dev.size() - 1)}), "ans 69 34 4 15fcffff\n");
    EXPECT_EQ(rkihost({"readca", "200", "2048"}).rfind("ans 69 34 " + std::to_string(host.size() + 6) + " 00000000", 0), 0u)
        << "the stored host certificate";
    EXPECT_EQ(rkihost({"install", "9", pki + "/dev.key"}), "ans 69 8 4 00000000\n");
}

// The host certificate's checks through command 6 (index 6) and command 17, with the window opened
// by rkihost's binding; certificates over the host's key made by rkihost's library.
TEST_F(RkiPkiSocket, HostCertificateChecks) {
    ASSERT_EQ(lines(script("req 69 0\nreq 69 9\n")).size(), 2u);
    ASSERT_EQ(rkihost({"hostcert", pki + "/host.der"}), "ans 69 6 4 00000000\n");
    std::string out = rkihost({"flow", pki + "/host.key"});
    ASSERT_EQ(lines(out).size(), 3u) << out;
    ASSERT_EQ(lines(out)[2], "ans 69 13 4 00000000") << out;

    const std::string tag = "/C=CN/O=ZUN/CN=ZUN|H|RKI|";
    std::string r = slurp(pki + "/host_req.der");
    const B req(r.begin(), r.end());
    auto cert = [&](const std::string &subject, const char *ca = "sys", long from = -1, long to = 365, const std::string &issuer = "") {
        return rkihost::issue(req, pki + "/" + ca + ".der", pki + "/" + ca + ".key", subject, from, to, 101, issuer);
    };
    std::string h = slurp(pki + "/host.der");
    const B good(h.begin(), h.end());
    B changed = good;
    changed[changed.size() / 2] ^= 1;
    auto cmd6 = [](const B &c, const B &crl_msg) {
        B msg = rkihost::tlv(27, {2}), it = rkihost::tlv(31, c);
        msg.insert(msg.end(), it.begin(), it.end());
        B p = {6, uint8_t(msg.size()), uint8_t(msg.size() >> 8)};
        p.insert(p.end(), msg.begin(), msg.end());
        p.insert(p.end(), {uint8_t(crl_msg.size()), uint8_t(crl_msg.size() >> 8)});
        p.insert(p.end(), crl_msg.begin(), crl_msg.end());
        return "req 69 6 " + pedtest::X(p) + "\n";
    };
    const B revoking = rkihost::tlv(33, rkihost::crl(pki + "/sys.der", pki + "/sys.key", {5, 100})),
            other = rkihost::tlv(33, rkihost::crl(pki + "/sys.der", pki + "/sys.key", {8}, 2 * 86400));
    auto cmd17 = [](const B &crl_msg) {
        B p = {6, uint8_t(crl_msg.size()), uint8_t(crl_msg.size() >> 8)};
        p.insert(p.end(), crl_msg.begin(), crl_msg.end());
        return "req 69 17 " + pedtest::X(p) + "\n";
    };
    struct Case {
        const char *name;
        std::string line, want;
    } cases[] = {
        {"issuer O ZUN Ltd", cmd6(cert(tag + "TEST_HOST", "sys", -1, 365, "/C=CN/O=ZUN Ltd/CN=ZUN OCA SYS01"), {}), "6bfeffff"},
        {"unknown issuer CN", cmd6(cert(tag + "TEST_HOST", "sys", -1, 365, "/C=CN/O=ZUN/CN=ZUN OCA SYS02"), {}), "6bfeffff"},
        {"CFCA, OU ZUNTechnology-RKI002",
         cmd6(cert("/C=CN/O=ZUN/OU=ZUNTechnology-RKI002/CN=ZUN|H|RKI|TEST_HOST", "cfca"), {}), "6afeffff"},
        {"expired", cmd6(cert(tag + "TEST_HOST", "sys", -30, -2), {}), "69feffff"},
        {"one signed byte changed", cmd6(changed, {}), "6efeffff"},
        {"CRL item of length 0", cmd6(good, rkihost::tlv(33, {})), "00000000"},
        {"CRL of other serials", cmd6(good, other), "00000000"},
        {"no CRL item", cmd6(good, rkihost::tlv(42, {0})), "7dfeffff"},
        {"17: no CRL", cmd17({}), "00000000"},
        // The revoking CRL (later than the other) is kept: the certificate stays revoked.
        {"CRL listing its serial", cmd6(good, revoking), "6cfeffff"},
        {"17: a CRL revoking the stored one", cmd17(revoking), "6cfeffff"},
        {"17: no CRL, after the revoking one", cmd17({}), "6cfeffff"},
        {"CRL of other serials, after the revoking one", cmd6(good, other), "6cfeffff"},
    };
    std::string steps = "req 69 0\n";
    for (const Case &c : cases) steps += c.line;
    const std::string before = store();
    std::vector<std::string> a = lines(script(steps));
    ASSERT_EQ(a.size(), 1 + std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(a[i + 1].substr(a[i + 1].rfind(' ') + 1), cases[i].want) << cases[i].name;
    EXPECT_EQ(store(), before) << "every refusal leaves the store, every success rewrites the same record";

    // The test mark under debug level "1".
    term.ctl("prop set ro.fac.drovak_debug_level 1");
    a = lines(script("req 69 0\n" + cmd6(cert(tag + " test_host "), {}) + cmd6(cert(tag + "PROD_HOST"), {})));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1], "ans 69 6 4 00000000") << "\" test_host \"";
    EXPECT_EQ(a[2], "ans 69 6 4 73feffff") << "PROD_HOST: -397";
}

// Which hosts the debug level lets store their certificate: 0, unset and values outside 1 to 3
// take every host (the production terminal); 1, 2 and 3 only hosts marked "TEST_" (-397 else).
TEST_F(RkiPkiSocket, HostCertificateByDebugLevel) {
    ASSERT_EQ(lines(script("req 69 0\nreq 69 9\n")).size(), 2u);
    ASSERT_EQ(rkihost({"hostcert", pki + "/host.der"}), "ans 69 6 4 00000000\n");
    std::string out = rkihost({"flow", pki + "/host.key"});
    ASSERT_EQ(lines(out).size(), 3u) << out;
    ASSERT_EQ(lines(out)[2], "ans 69 13 4 00000000") << out;
    struct Case {
        const char *level;  // nullptr: unset
        const char *test_host, *production_host;
    } cases[] = {
        {nullptr, "00000000", "00000000"}, {"0", "00000000", "00000000"}, {"7", "00000000", "00000000"},
        {"1", "00000000", "73feffff"},     {"2", "00000000", "73feffff"}, {"3", "00000000", "73feffff"},
    };
    for (const Case &c : cases) {
        if (c.level) term.ctl(std::string("prop set ro.fac.drovak_debug_level ") + c.level);
        const std::string name = c.level ? c.level : "unset";
        EXPECT_EQ(rkihost({"hostcert", pki + "/host.der"}), std::string("ans 69 6 4 ") + c.test_host + "\n") << name;
        EXPECT_EQ(rkihost({"hostcert", pki + "/host01.der"}), std::string("ans 69 6 4 ") + c.production_host + "\n")
            << name;
    }
}

// A pair the caller brings (command 8) never replaces one whose slot holds a request (state 2) or
// a certificate: -3846, the public record as it was.
TEST_F(RkiPkiSocket, CallerPairDoesNotReplaceARequest) {
    std::vector<std::string> a = lines(script("req 69 0\nreq 69 9\nreq 69 40\nreq 69 5 050005\n"));
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(a[2], "ans 69 40 4 02000000");
    EXPECT_EQ(rkihost({"install", "5", pki + "/dev.key"}), "ans 69 8 4 faf0ffff\n");
    EXPECT_EQ(rkihost({"install", "11", pki + "/dev.key"}), "ans 69 8 4 faf0ffff\n") << "11 is 7";
    std::vector<std::string> b = lines(script("req 69 0\nreq 69 5 050005\n"));
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1], a[3]);
}

// A host-made private key for the TLS pair (index 9) through rkihost's private-key message under
// the transport key: a key whose private exponent is shorter than its modulus loads, and command
// 35 then raises blocks with it.
TEST_F(RkiPkiSocket, HostMadeKeyWithAShortExponent) {
    B d;
    const std::string key = pki + "/short.pem", req = pki + "/short_req.der", cert = pki + "/short.der";
    ASSERT_TRUE(short_exponent_key(key, &d));
    EXPECT_EQ(d[0], 0) << "the exponent's DER INTEGER is shorter than the modulus";
    ASSERT_NE(shell_output("openssl req -new -key " + key + " -subj /CN=x -outform DER -out " + req + "; echo rc=$?").find("rc=0"),
              std::string::npos);
    std::string r = slurp(req);
    B c = rkihost::issue(B(r.begin(), r.end()), pki + "/dev.der", pki + "/dev.key", "/C=CN/O=ZUN/CN=ZUN|D|TLS|V592|TESTSN01", -1, 365, 309);
    ASSERT_FALSE(c.empty());
    std::ofstream(cert, std::ios::binary).write(reinterpret_cast<const char *>(c.data()), static_cast<std::streamsize>(c.size()));

    ASSERT_EQ(lines(script("req 69 0\nreq 69 9\n")).size(), 2u);
    ASSERT_EQ(rkihost({"hostcert", pki + "/host.der"}), "ans 69 6 4 00000000\n");
    std::string out = rkihost({"flow", pki + "/host.key", "pvk=9:" + key + ":" + cert});
    std::vector<std::string> a = lines(out);
    ASSERT_EQ(a.size(), 4u) << out;
    EXPECT_EQ(a[3], "ans 69 7 4 00000000") << "the host-made key is stored";

    EVP_PKEY *k = rkihost::load_key(key);
    ASSERT_NE(k, nullptr);
    B x(256, 0x5A);
    x[0] = 0;
    a = lines(script("req 69 0\nreq 69 35 68010001" + pedtest::X(x) + "\n"));
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(a[1].substr(0, 26), "ans 69 35 262 000000000001");
    B y = pedtest::H(a[1].substr(26)), back(256);
    EVP_PKEY_CTX *pc = EVP_PKEY_CTX_new(k, nullptr);
    size_t n = back.size();
    ASSERT_EQ(EVP_PKEY_encrypt_init(pc), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(pc, RSA_NO_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_encrypt(pc, back.data(), &n, y.data(), y.size()), 1);
    EVP_PKEY_CTX_free(pc);
    EVP_PKEY_free(k);
    EXPECT_EQ(pedtest::X(back), pedtest::X(x)) << "raised with the stored exponent";
}

// Binding and a format-08 injection over the socket with rkihost as the host: the handshake opens
// the window, the keys are stored and listed; component 64's command 61 maps the codes of its
// refusals.
TEST_F(RkiPkiSocket, BindingAndInjection) {
    std::vector<std::string> a = lines(script("req 69 0\nreq 69 9\nreq 69 4 040005\nreq 69 11 0600000005\n"));
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[2], "ans 69 4 4 7efeffff") << "no window";
    EXPECT_EQ(a[3], "ans 69 11 6 7efeffff0000") << "no data drawn";
    ASSERT_EQ(rkihost({"hostcert", pki + "/host.der"}), "ans 69 6 4 00000000\n");
    // Unbinding needs the host's authentication, as the unbind list does.
    const std::string bound = plain_slot(4);
    a = lines(script("req 69 0\nreq 69 23\n"));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1], "ans 69 23 4 7efeffff") << "unauthenticated: -386";
    EXPECT_TRUE(plain_slot(4) == bound) << "the host certificate stays";
    std::string out = rkihost({"flow", pki + "/host.key", "K0:1:0123456789ABCDEF1032547698BADCFE",
                               "D0:2:F1E2D3C4B5A6978888796A5B4C3D2E1F"});
    a = lines(out);
    ASSERT_EQ(a.size(), 6u) << out;
    EXPECT_EQ(a[0], "ans 69 10 4 00000000");
    // {CERT_SN: the host certificate's serial 100, AUTH_BLK of 256 bytes}: 263 bytes of data.
    EXPECT_EQ(a[1].substr(0, 40), "ans 69 11 269 00000000070115010064140001") << a[1];
    EXPECT_EQ(a[1].size(), 40u + 512u);
    EXPECT_EQ(a[2], "ans 69 13 4 00000000") << "the host's token";
    EXPECT_EQ(a[3].substr(0, 9) + a[3].substr(a[3].find(' ', 9), 9), "ans 69 5  00000000") << "the encryption key's request";
    EXPECT_EQ(a[4], "ans 69 20 4 00000000");
    EXPECT_EQ(a[5], "ans 69 37 8 0400000002010502");

    // With the window open, certificates from "ZUN OCA DEV01" for the five requests through
    // command 7: command 40 then answers 1.
    struct Pair {
        int idx, pub_slot;
        uint8_t tag;
        const char *kind;
    } pairs[] = {{4, 0, 1, "A"}, {5, 2, 28, "E"}, {7, 6, 52, "SIG"}, {8, 8, 50, "ID"}, {9, 10, 54, "TLS"}};
    std::string steps = "req 69 0\n";
    for (const char *idx : {"04", "05", "07", "08", "09"}) steps += std::string("req 69 4 ") + idx + "0005\n";
    std::map<int, B> certs;
    for (const Pair &p : pairs) {
        std::string plain = plain_slot(p.pub_slot);
        B rec(plain.begin() + 4, plain.begin() + 4 + (static_cast<uint8_t>(plain[0]) | static_cast<uint8_t>(plain[1]) << 8));
        B req;
        ASSERT_TRUE(rkihost::tlv_find(rec, p.tag, &req)) << p.kind;
        B cert = rkihost::issue(req, pki + "/dev.der", pki + "/dev.key",
                                std::string("/C=CN/O=ZUN/CN=ZUN|D|") + p.kind + "|V592|TESTSN01", -1, 365, 200 + p.idx);
        ASSERT_FALSE(cert.empty());
        certs[p.idx] = cert;
        B msg = rkihost::tlv(27, {2}), it = rkihost::tlv(p.tag, cert);
        msg.insert(msg.end(), it.begin(), it.end());
        B pay = {uint8_t(p.idx), uint8_t(msg.size()), uint8_t(msg.size() >> 8)};
        pay.insert(pay.end(), msg.begin(), msg.end());
        pay.insert(pay.end(), {0, 0});
        steps += "req 69 7 " + pedtest::X(pay) + "\n";
    }
    a = lines(script(steps + "req 69 40\nreq 69 18 04\n"));
    ASSERT_EQ(a.size(), 13u);
    for (int i = 1; i <= 5; ++i)  // the requests exported under the transport key
        EXPECT_EQ(a[i].substr(0, 9) + a[i].substr(a[i].find(' ', 9), 9), "ans 69 4  00000000") << pairs[i - 1].kind;
    for (int i = 6; i <= 10; ++i) EXPECT_EQ(a[i], "ans 69 7 4 00000000") << pairs[i - 6].kind;
    EXPECT_EQ(a[11], "ans 69 40 4 01000000");
    EXPECT_EQ(a[12], "ans 69 18 4 00000000");
    // A certified pair is not replaced by one the caller brings (command 8): -3846.
    const std::string puk5 = lines(script("req 69 0\nreq 69 5 050005\n")).back();
    EXPECT_EQ(rkihost({"install", "5", pki + "/dev.key"}), "ans 69 8 4 faf0ffff\n");
    EXPECT_EQ(lines(script("req 69 0\nreq 69 5 050005\n")).back(), puk5);

    // Command 35 with the TLS pair (index 104): selector 1 raises a block with the private key and
    // the public key takes it back; selector 0 equals OpenSSL's raw public operation with the
    // certificate's key; 255 bytes are refused.
    const uint8_t *der = certs[9].data();
    X509 *tls_cert = d2i_X509(nullptr, &der, static_cast<long>(certs[9].size()));
    ASSERT_NE(tls_cert, nullptr);
    EVP_PKEY *tls = X509_get_pubkey(tls_cert);
    X509_free(tls_cert);
    ASSERT_NE(tls, nullptr);
    auto raw_public = [&](const B &in) {
        EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(tls, nullptr);
        B o(256);
        size_t n = o.size();
        if (EVP_PKEY_encrypt_init(c) != 1 || EVP_PKEY_CTX_set_rsa_padding(c, RSA_NO_PADDING) != 1 ||
            EVP_PKEY_encrypt(c, o.data(), &n, in.data(), in.size()) != 1)
            o.clear();
        EVP_PKEY_CTX_free(c);
        return o;
    };
    B x(256);
    for (size_t i = 1; i < x.size(); ++i) x[i] = uint8_t(i * 7 + 1);
    a = lines(script("req 69 0\nreq 69 35 68010001" + pedtest::X(x) + "\nreq 69 35 68000001" + pedtest::X(x) + "\nreq 69 35 6801ff00" +
                     pedtest::X(B(x.begin(), x.end() - 1)) + "\nreq 69 35 6800ff00" + pedtest::X(B(x.begin(), x.end() - 1)) + "\n"));
    ASSERT_EQ(a.size(), 5u);
    ASSERT_EQ(a[1].substr(0, 26), "ans 69 35 262 000000000001") << a[1].substr(0, 40);
    EXPECT_EQ(pedtest::X(raw_public(pedtest::H(a[1].substr(26)))), pedtest::X(x)) << "selector 1";
    EXPECT_EQ(a[2], "ans 69 35 262 000000000001" + pedtest::X(raw_public(x))) << "selector 0";
    EXPECT_EQ(a[3], "ans 69 35 4 15fcffff") << "selector 1, 255 bytes";
    EXPECT_EQ(a[4], "ans 69 35 4 1af1ffff") << "selector 0, 255 bytes: -3814";
    EVP_PKEY_free(tls);
    // Command 34's index 100 reads the certificate of device key 4.
    char head[64];
    snprintf(head, sizeof head, "ans 69 34 %zu 00000000%02x%02x", certs[4].size() + 6, static_cast<unsigned>(certs[4].size() & 0xFF),
             static_cast<unsigned>(certs[4].size() >> 8));
    EXPECT_EQ(rkihost({"readca", "100", "2048"}), head + pedtest::X(certs[4]) + "\n");

    // Unbinding, then component 64's command 61 with two refused format-09 messages.
    std::string host = slurp(pki + "/host.der");
    B bad(host.begin(), host.end());
    bad[bad.size() / 2] ^= 1;
    auto item = [](uint8_t tag, const B &v) {
        B o{tag, uint8_t(v.size()), uint8_t(v.size() >> 8)};
        o.insert(o.end(), v.begin(), v.end());
        return o;
    };
    auto lv32 = [](const B &m) {
        B o{uint8_t(m.size()), uint8_t(m.size() >> 8), 0, 0};
        o.insert(o.end(), m.begin(), m.end());
        return pedtest::X(o);
    };
    B sig09 = {9};
    for (const B &b : {item(37, {1}), item(41, {1}), item(42, B(256, 1)), item(38, bad)}) sig09.insert(sig09.end(), b.begin(), b.end());
    a = lines(script("req 69 0\nreq 69 23\nreq 69 40\nreq 64 0\nreq 64 61 " + lv32(sig09) + "\nreq 64 61 " + lv32({9}) +
                     "\n"));
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a[1], "ans 69 23 4 00000000") << "unbinding, within the window rkihost's authentication opened";
    EXPECT_EQ(a[2], "ans 69 40 4 01000000") << "the device keys stay";
    EXPECT_EQ(a[4], "ans 64 61 4 00f1ffff") << "a CA signature failure (-402) as -3840";
    EXPECT_EQ(a[5], "ans 64 61 4 15fcffff") << "a missing item (-387) as -1003";
    EXPECT_EQ(plain_slot(4).substr(4, 8), std::string(8, '\xFF')) << "the host certificate is gone";

    // 15 minutes after the token the daemon's check thread ends the window (simulated clock).
    term.ctl("time step 901s");
    bool ended = false;
    for (int i = 0; i < 300 && !ended; ++i) {  // up to 30 s of real time
        term.ctl("log flush");
        ended = slurp(term.path("/sim/log/main.log")).find("INFO: Verify dev token over 15 mins, clear auth data") !=
                std::string::npos;
        if (!ended) usleep(100000);
    }
    EXPECT_TRUE(ended);
    a = lines(script("req 69 0\nreq 69 11 0600000005\nreq 69 20 010008\n"));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1], "ans 69 11 6 7efeffff0000") << "until command 10 runs again";
    EXPECT_EQ(a[2], "ans 69 20 4 7efeffff");
}

// Signed format-09 messages are taken once; revocation is the device's record, not the sender's
// choice: the newest CRL of each issuer given is kept and every later check consults the one of the
// certificate's own issuer. Check values from OpenSSL; the signing certificate (serial 9) revoked
// with openssl ca -revoke in the test PKI.
TEST_F(RkiPkiSocket, SignedListsOnceAndKeptRevocation) {
    const std::string now = term.ctl("time get");
    ASSERT_GE(now.size(), 19u) << now;  // YYYY-MM-DDTHH:MM:SS
    struct tm day = {};
    day.tm_year = std::stoi(now.substr(0, 4)) - 1900, day.tm_mon = std::stoi(now.substr(5, 2)) - 1;
    day.tm_mday = std::stoi(now.substr(8, 2)), day.tm_hour = std::stoi(now.substr(11, 2));
    day.tm_min = std::stoi(now.substr(14, 2)), day.tm_sec = std::stoi(now.substr(17, 2));
    const time_t t = timegm(&day);
    auto stamp = [](time_t w, const char *f) {
        struct tm d;
        gmtime_r(&w, &d);
        char b[32];
        strftime(b, sizeof b, f, &d);
        return std::string(b);
    };
    const std::string today = stamp(t, "%Y%m%d");
    auto kcv = [](const std::string &key) {
        B k = pedtest::ossl_cipher("DES-EDE-ECB", pedtest::H(key), nullptr, B(8, 0), true);
        k.resize(3);
        return pedtest::X(k);
    };
    auto kcv_req = [](int idx) {
        char q[96];
        snprintf(q, sizeof q, "req 64 18 02000000%02x00000008000000000000000000000000000000\n", idx);
        return std::string("req 64 0\n") + q;
    };
    const std::string kcv4 = kcv_req(4);
    const std::string a_key = "FEDCBA98765432100123456789ABCDEF", b_key = "0123456789ABCDEFFEDCBA9876543210";
    const std::string first = pki + "/first.hex";
    auto send09 = [&](const std::string &route, const std::vector<std::string> &extra) {
        std::vector<std::string> args = {"fmt09", route, pki + "/sign.der", pki + "/sign.key", "zun|v592|testsn01", today};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string o = rkihost(args);
        std::vector<std::string> l = lines(o);
        return l.empty() ? o : l.back();
    };
    ASSERT_EQ(lines(script("req 69 0\nreq 69 9\n")).size(), 2u);  // the device's key pairs
    EXPECT_EQ(send09("20=" + first, {"K0:4:" + a_key}), "ans 69 20 4 00000000");
    EXPECT_EQ(send09("20", {"K0:4:" + b_key}), "ans 69 20 4 00000000");
    std::vector<std::string> a = lines(script("req 69 0\nreq 69 20 " + slurp(first) + "\n" + kcv4));
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[1], "ans 69 20 4 7afeffff") << "the first message again: -390";
    EXPECT_EQ(a[3], "ans 64 18 7 00000000" + kcv(b_key)) << "TMK 4 stays B";
    // The store: one record of 48 bytes per list, the list's digest and its expiry.
    const std::string seen = slurp(term.path("/data/security/RKI_SEEN"));
    ASSERT_EQ(seen.size(), 96u);
    B msg = pedtest::H(slurp(first)), list;
    ASSERT_TRUE(rkihost::tlv_find(B(msg.begin() + 3, msg.end()), 37, &list));
    B digest(32);
    unsigned dl = 0;
    ASSERT_EQ(EVP_Digest(list.data(), list.size(), digest.data(), &dl, EVP_sha256(), nullptr), 1);
    const std::string rec = decipher(seen.substr(0, 48));
    EXPECT_EQ(rec.substr(0, 32), std::string(digest.begin(), digest.end()));
    EXPECT_EQ(rec.substr(32, 8), today);
    pedtest::expect_no_key_under(term, {pedtest::H(a_key), pedtest::H(b_key)});

    // The PKI's CAs: an older CRL of SYS01 (two days back, empty), then serial 9 revoked and a
    // CRL of SYS01 an hour back.
    const std::string ca = "cd " + pki + " && openssl x509 -inform DER -in sys.der -out sys.pem && ";
    const std::string gen = "openssl ca -gencrl -config ca.cnf -keyfile sys.key -cert sys.pem -crl_lastupdate ";
    std::string o = shell_output(ca + ": > index.txt && " + gen + stamp(t - 2 * 86400, "%Y%m%d%H%M%SZ") +
                                 " -out older.pem 2>&1 && openssl crl -in older.pem -outform DER -out older.der && "
                                 "openssl x509 -inform DER -in sign.der -out sign.pem && "
                                 "openssl ca -config ca.cnf -keyfile sys.key -cert sys.pem -revoke sign.pem 2>&1 && " +
                                 gen + stamp(t - 3600, "%Y%m%d%H%M%SZ") +
                                 " -out revoked.pem 2>&1 && openssl crl -in revoked.pem -outform DER -out revoked.der; echo rc=$?");
    ASSERT_NE(o.find("rc=0"), std::string::npos) << o;
    ASSERT_NE(shell_output("openssl crl -inform DER -in " + pki + "/revoked.der -noout -text").find("Serial Number: 09"),
              std::string::npos);
    EXPECT_EQ(send09("20", {"K0:5:" + a_key, "crl=" + pki + "/older.der"}), "ans 69 20 4 00000000") << "not revoked yet";
    // The SYS01 CRL given once, through command 17 with the host certificate (serial 100: not listed).
    ASSERT_EQ(rkihost({"hostcert", pki + "/host.der"}), "ans 69 6 4 00000000\n");
    std::string r = slurp(pki + "/revoked.der");
    B item = rkihost::tlv(33, B(r.begin(), r.end()));
    B p = {6, uint8_t(item.size()), uint8_t(item.size() >> 8)};
    p.insert(p.end(), item.begin(), item.end());
    a = lines(script("req 69 0\nreq 69 17 " + pedtest::X(p) + "\n"));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1], "ans 69 17 4 00000000");
    struct Case {
        const char *name;
        std::vector<std::string> extra;
    } cases[] = {
        {"no CRL", {"K0:5:" + b_key}},
        {"DEV01's empty CRL", {"K0:5:" + b_key, "crl=" + pki + "/crl_dev.der"}},
        {"an older SYS01 CRL", {"K0:5:" + b_key, "crl=" + pki + "/older.der"}},
        {"the revoking CRL itself", {"K0:5:" + b_key, "crl=" + pki + "/revoked.der"}},
    };
    for (const Case &k : cases) EXPECT_EQ(send09("20", k.extra), "ans 69 20 4 6cfeffff") << k.name << ": -404";
    a = lines(script(kcv_req(5)));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1], "ans 64 18 7 00000000" + kcv(a_key)) << "TMK 5 stays";
}

class RkiPinSocket : public RkiPkiSocket {
  protected:
    void SetUp() override {
        pin_entry = true;
        RkiPkiSocket::SetUp();
    }
};

// Component 64's key commands after injections over the socket, all messages made by rkihost: the
// check values of the keys of a format-08 message (command 20), of a second one through command 61,
// of format 0A's keys and of an AES key of a format-0C message under the P-521 secret; the window
// renewed by the token at minute 14; the unbind list (command 33) and unbinding (23) leaving the
// key files equal to their templates.
TEST_F(RkiPinSocket, KeysOfEveryFormatAndUnbinding) {
    const std::string tmk = "0123456789ABCDEF1032547698BADCFE", tdk = "F1E2D3C4B5A6978888796A5B4C3D2E1F",
                      tmk3 = "89ABCDEF0123456776543210FEDCBA98", tmk2 = "1032547698BADCFE0123456789ABCDEF",
                      ipek = "6AC292FAA1315B4D858AB3A3D7D5933A", ksn = "FFFF9876543210E00000",
                      aes = "00112233445566778899AABBCCDDEEFF", aes_ipek = "1273671EA26AC29AFA4D1084127652A1",
                      aes_ksn = "123456789012345600000000";
    ASSERT_EQ(lines(script("req 69 0\nreq 69 9\n")).size(), 2u);
    ASSERT_EQ(rkihost({"hostcert", pki + "/host.der"}), "ans 69 6 4 00000000\n");
    std::string out = rkihost({"flow", pki + "/host.key", "K0:1:" + tmk, "D0:2:" + tdk, "61=K0:3:" + tmk3 + ",D/B1:1:" + aes_ipek + ":" + aes_ksn,
                               "0A=B1:1:" + ipek + ":" + ksn + ",K0:2:" + tmk2, "p521=D0:3:" + aes});
    std::vector<std::string> a = lines(out);
    ASSERT_EQ(a.size(), 13u) << out;
    EXPECT_EQ(a[4], "ans 69 20 4 00000000") << out;
    EXPECT_EQ(a[5], "ans 69 37 8 0400000002010502");
    EXPECT_EQ(a[6], "ans 64 0 4 00000000");
    EXPECT_EQ(a[7], "ans 64 61 4 00000000") << "a second format-08 message through component 64";
    // Format 0A: the answer's header carries command 20; KEY_CNT and the two KEY_INFO items.
    auto item = [](uint8_t tag, const B &v) {
        B o{tag, uint8_t(v.size()), uint8_t(v.size() >> 8)};
        o.insert(o.end(), v.begin(), v.end());
        return o;
    };
    auto cat = [](std::initializer_list<B> parts) {
        B o;
        for (const B &p : parts) o.insert(o.end(), p.begin(), p.end());
        return o;
    };
    auto kcv = [](const std::string &key) {
        B k = pedtest::ossl_cipher("DES-EDE-ECB", pedtest::H(key), nullptr, B(8, 0), true);
        k.resize(3);
        return k;
    };
    B want = cat({item(35, {0, 0, 0, 2}),
                  item(37, cat({item(69, cat({{7, 1}, item(68, pedtest::H(ksn)), item(17, pedtest::H("AF8C07"))})),
                                item(69, cat({{2, 2}, item(68, {}), item(17, kcv(tmk2))}))}))});
    EXPECT_EQ(a[8], "ans 69 20 " + std::to_string(want.size() + 6) + " 00000000" +
                        pedtest::X(B{uint8_t(want.size()), uint8_t(want.size() >> 8)}) + pedtest::X(want));
    // P-521: the host checked DQ's MAC and the point; 36 and the format-0C key.
    EXPECT_EQ(a[9].substr(0, 40), "ans 69 38 156 000000009600" "550100" "01" "4e8800") << "CURVE_NAME 1, DQ of 136 bytes";
    EXPECT_EQ(a[9].substr(26 + 2 * (4 + 3 + 136)), "520400" + a[9].substr(26 + 2 * (4 + 3 + 136) + 6, 8)) << "DQMAC of 4 bytes";
    EXPECT_NE(out.find("host: device point accepted\n"), std::string::npos) << out;
    EXPECT_EQ(a[10], "ans 69 36 4 00000000");
    EXPECT_EQ(a[11], "ans 69 20 4 00000000");
    EXPECT_EQ(a[12], "ans 69 37 6 020000002003");

    // Component 64's check values: TMK 1, TDK 2, the TMK of command 61, format 0A's TMK 2 and the
    // AES key (mode 3: its CMAC of 16 zero bytes).
    auto kcv_req = [](int type, int idx) {
        char r[96];
        snprintf(r, sizeof r, "req 64 18 %02x000000%02x00000008000000000000000000000000000000\n", type, idx);
        return std::string(r);
    };
    B cmac = pedtest::ossl_cmac("AES-128-CBC", pedtest::H(aes), B(16, 0));
    cmac.resize(5);
    a = lines(script("req 64 0\n" + kcv_req(2, 1) + kcv_req(5, 2) + kcv_req(2, 3) + kcv_req(2, 2) +
                     "req 64 18 2000000003000000100000000300000000000000000000000000000000000000\n" + kcv_req(81, 1) +
                     "req 69 0\nreq 69 37 0100\n"));
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[8], "ans 69 37 4 15fcffff") << "capacity below twice the count";
    EXPECT_EQ(a[1], "ans 64 18 7 00000000" + pedtest::X(kcv(tmk)));
    EXPECT_EQ(a[2], "ans 64 18 7 00000000" + pedtest::X(kcv(tdk)));
    EXPECT_EQ(a[3], "ans 64 18 7 00000000" + pedtest::X(kcv(tmk3)));
    EXPECT_EQ(a[4], "ans 64 18 7 00000000" + pedtest::X(kcv(tmk2)));
    EXPECT_EQ(a[5], "ans 64 18 9 00000000" + pedtest::X(cmac));
    B aes_kcv = pedtest::ossl_cmac("AES-128-CBC", pedtest::H(aes_ipek), B(16, 0));
    aes_kcv.resize(8);
    EXPECT_EQ(a[6], "ans 64 18 12 00000000" + pedtest::X(aes_kcv)) << "the AES DUKPT group of command 61's message";

    // The DUKPT group of format 0A: PIN 1234 typed for PAN 4012345678909 (format 0, mode 32) under the
    // first KSN.
    const std::string pan = pedtest::X(B{'0', '0', '0', '0', '4', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0'});
    const std::string pin_out = script_typing("req 64 0\nreq 64 20 01000000" "0134" "10" + pan + "20000000" "30750000\n", {2, 3, 4, 5, 28});
    EXPECT_EQ(lines(pin_out).back(), "ans 64 20 22 000000001b9c1845eb993a7affff9876543210e00001") << pin_out;

    // Signed format-09 messages (no binding needed) with a nested format-08 one: through component
    // 64's command 61 (codes mapped) and component 69's command 20 (codes as they are).
    const std::string now = term.ctl("time get");
    ASSERT_GE(now.size(), 10u) << now;  // YYYY-MM-DDTHH:MM:SS
    struct tm day = {};
    day.tm_year = std::stoi(now.substr(0, 4)) - 1900, day.tm_mon = std::stoi(now.substr(5, 2)) - 1;
    day.tm_mday = std::stoi(now.substr(8, 2)), day.tm_hour = 12;
    const time_t noon = timegm(&day);
    auto ymd = [](time_t t) {
        struct tm d;
        gmtime_r(&t, &d);
        char b[16];
        strftime(b, sizeof b, "%Y%m%d", &d);
        return std::string(b);
    };
    const std::string tmk4 = "FEDCBA98765432100123456789ABCDEF";
    struct Case09 {
        const char *route, *dev_id;
        std::string expiry, want;
    } cases09[] = {
        {"61", "zun|v592|testsn01", ymd(noon), "ans 64 61 4 00000000"},
        {"20", "zun|v592|testsn01", ymd(noon), "ans 69 20 4 00000000"},
        {"20", "zun|v592|testsn01", ymd(noon - 86400), "ans 69 20 4 7afeffff"},  // -390
        {"61", "zun|v592|testsn01", ymd(noon - 86400), "ans 64 61 4 00f1ffff"},  // as -3840
        {"20", "zun|v592|testsn02", ymd(noon), "ans 69 20 4 79feffff"},          // -391
    };
    for (const Case09 &c : cases09) {
        std::string o9 = rkihost({"fmt09", c.route, pki + "/sign.der", pki + "/sign.key", c.dev_id, c.expiry, "K0:4:" + tmk4});
        EXPECT_EQ(lines(o9).back(), c.want) << c.route << " " << c.dev_id << " " << c.expiry << "\n" << o9;
    }
    a = lines(script("req 64 0\n" + kcv_req(2, 4)));
    EXPECT_EQ(a.back(), "ans 64 18 7 00000000" + pedtest::X(kcv(tmk4)));

    // No injected key in any file under the root or in the flushed logs.
    pedtest::expect_no_key_under(term, {pedtest::H(tmk), pedtest::H(tdk), pedtest::H(tmk3), pedtest::H(tmk2), pedtest::H(tmk4),
                                        pedtest::H(ipek), pedtest::H(aes), pedtest::H(aes_ipek)});

    // The window: the host's token again at minute 14 keeps it open at minute 28; at minute 30 the
    // check thread ends it (simulated clock).
    size_t at = out.find("host: token ");
    ASSERT_NE(at, std::string::npos);
    const std::string tok = out.substr(at + 12, out.find('\n', at) - at - 12);
    term.ctl("time step 840s");
    EXPECT_EQ(lines(script("req 69 0\nreq 69 13 " + tok + "\n")).back(), "ans 69 13 4 00000000");
    term.ctl("time step 840s");
    term.ctl("log flush");
    EXPECT_EQ(lines(script("req 69 0\nreq 69 11 0600000005\n")).back().substr(0, 22), "ans 69 11 269 00000000")
        << "minute 28";
    const std::string gone = "INFO: Verify dev token over 15 mins, clear auth data";
    EXPECT_EQ(slurp(term.path("/sim/log/main.log")).find(gone), std::string::npos);
    term.ctl("time step 120s");
    bool ended = false;
    for (int i = 0; i < 300 && !ended; ++i) {  // up to 30 s of real time
        term.ctl("log flush");
        ended = slurp(term.path("/sim/log/main.log")).find(gone) != std::string::npos;
        if (!ended) usleep(100000);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(lines(script("req 69 0\nreq 69 11 0600000005\n")).back(), "ans 69 11 6 7efeffff0000") << "minute 30";

    // P-521 refusals: a wrong check value of the MAC key (-3824), a matching 3-byte MAC (-3838);
    // format 0A with a B1 block without KS; a token of 20 bytes.
    out = rkihost({"flow", pki + "/host.key", "p521-kcv=D0:4:" + aes, "p521-mac3=D0:4:" + aes, "0A=B1:1:" + ipek});
    a = lines(out);
    ASSERT_EQ(a.size(), 8u) << out;
    EXPECT_EQ(a[7], "ans 69 20 4 15fcffff") << "format 0A (answered as 20): a B1 block without KS";
    // A 20-byte token: -1003.
    EXPECT_EQ(lines(script("req 69 0\nreq 69 13 17081400" + std::string(40, '1') + "\n")).back(), "ans 69 13 4 15fcffff");
    EXPECT_EQ(a[4], "ans 69 38 4 10f1ffff") << "wrong check value";
    EXPECT_EQ(a[5].substr(0, 23), "ans 69 38 156 000000009") << "the agreement again";
    EXPECT_EQ(a[6], "ans 69 36 4 02f1ffff") << "3 bytes of MAC";

    // A format-08 message of 101 keys: all stored, 100 listed; nested and multi-block messages.
    std::vector<std::string> many = {"flow", pki + "/host.key"};
    for (int i = 0; i < 101; ++i) many.push_back("K0:5:" + tmk);
    many.insert(many.end(), {"nested=K0:6:" + tmk, "multi=K0:7:" + tmk});
    out = rkihost(many);
    a = lines(out);
    ASSERT_EQ(a.size(), 10u) << out;
    EXPECT_EQ(a[4], "ans 69 20 4 00000000");
    std::string listed;
    for (int i = 0; i < 100; ++i) listed += "0205";
    EXPECT_EQ(a[5], "ans 69 37 204 c8000000" + listed);
    // Format 08 nested in 08: stored and listed; a multi-block item (salt keys only): -1015.
    EXPECT_EQ(a[6], "ans 69 20 4 00000000");
    EXPECT_EQ(a[7], "ans 69 37 6 020000000206");
    EXPECT_EQ(a[8], "ans 69 20 4 09fcffff");

    // A new binding; the unbind list {2, 2}, {81, 1}, {1, 1}: TMK 2 and AES DUKPT group 1 go, the
    // salt key ends it.
    out = rkihost({"flow", pki + "/host.key", "unbind=2:2,81:1,1:1"});
    a = lines(out);
    ASSERT_EQ(a.size(), 4u) << out;
    EXPECT_EQ(a[3], "ans 69 33 4 09fcffff") << "-1015";
    a = lines(script("req 64 0\n" + kcv_req(2, 2) + kcv_req(2, 1) + kcv_req(81, 1) + "req 69 0\nreq 69 23\nreq 69 40\n" +
                     kcv_req(2, 1)));
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(a[3].substr(0, 12), "ans 64 18 4 ") << "AES DUKPT group 1 erased by the list";
    EXPECT_EQ(a[1].substr(0, 12), "ans 64 18 4 ") << "TMK 2 erased";
    EXPECT_NE(a[1].substr(0, 20), "ans 64 18 7 00000000");
    EXPECT_EQ(a[2], "ans 64 18 7 00000000" + pedtest::X(kcv(tmk))) << "TMK 1 kept";
    EXPECT_EQ(a[5], "ans 69 23 4 00000000");
    EXPECT_EQ(a[6], "ans 69 40 4 02000000") << "the device keys stay";
    EXPECT_NE(a[7].substr(0, 20), "ans 64 18 7 00000000") << "TMK 1 erased by unbinding";
    for (const char *f : {"TMK_DATA", "TWK_DATA", "DUKPT_DATA"}) {
        std::string file = slurp(term.path(std::string("/data/security/") + f));
        EXPECT_FALSE(file.empty()) << f;
        EXPECT_TRUE(file == slurp(term.path(std::string("/data/security/") + f + "_init_keys"))) << f;
    }
    EXPECT_EQ(plain_slot(4).substr(4, 8), std::string(8, '\xFF')) << "the host certificate is gone";
}

}  // namespace
