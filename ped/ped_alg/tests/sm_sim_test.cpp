// The SM module switch on a simulated terminal with the THK88 chip stand-in: mode file, log
// lines, which requests reach the chip, refusals and the software fallback, and the random source.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "../src/sm_soft.h"
#include "cli.h"
#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_sm.h"
#include "platform_term.h"
#include "simtest/terminal.h"

using namespace pedtest;

namespace {

// Tests the switch that sends SM2, SM3 and SM4 calls either to the chip or to the software
// routines. The choice is made at the first SM call and then kept, so a test sets up chip and
// property before it, and the fixture resets the switch around each test. What was chosen shows in
// the mode file, the log lines and the recorded chip requests. The ped::sw_ functions bypass the
// switch and serve as the reference. The last test stands apart and checks the signing key's
// inverse with OpenSSL.
class SmSwitch : public testing::Test {
  protected:
    // The terminal has to be in use before plat_attach, which connects to the current root.
    // Clearing the log comes last, so lines from the setup don't enter the counts.
    void SetUp() override {
        term_.use_here();
        plat_attach();
        ped_sm_reset();
        plat_set_property("ro.fac.cipher_chip", nullptr);
        plat_clear_log();
    }
    // term_ is still alive here, so the property request reaches the terminal that the test used.
    void TearDown() override {
        ped_sm_reset();
        plat_set_property("ro.fac.cipher_chip", nullptr);
    }
    // Returns an empty string if the file can't be opened, which differs from both "0" and "1".
    std::string mode_file() {
        std::ifstream in(term_.path("/tmp/posinfo/sm_mode"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Log lines since the test began that contain what.
    int log_count(const std::string &what) { return plat_log_count(what.c_str()); }
    // Holds the requests made to the chip, not the opening of its device, which is recorded under
    // "open".
    std::vector<std::string> chip_log() { return term_.call_sequence("thk88_ioctl"); }
    // Both halves are needed: a chip without the property is ignored, and the property without a
    // chip ends in the software fallback. Call it before the first SM operation, since a choice
    // already made stays.
    void with_chip() {
        term_.ctl("thk88 present");
        plat_set_property("ro.fac.cipher_chip", "01");
    }
    simtest::Terminal term_;
};

Sm2Key soft_key(const Bytes &id) {
    Sm2Key k{};
    EXPECT_EQ(ped::sw_sm2_genkey(&k), 0);
    k.id = id.data();
    k.id_len = static_cast<uint32_t>(id.size());
    return k;
}

TEST_F(SmSwitch, PropertyUnsetSelectsSoftware) {
    // The chip is there, so the unset property alone accounts for the choice of software.
    term_.ctl("thk88 present");
    unsigned char d[32];
    ASSERT_EQ(SM3(nullptr, 0, reinterpret_cast<const unsigned char *>("abc"), 3, d), 0);
    EXPECT_EQ(mode_file(), "0");
    struct stat st;
    ASSERT_EQ(stat(term_.path("/tmp/posinfo/sm_mode").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(log_count("INFO: Software SM module initialization successful"), 1);
    EXPECT_TRUE(term_.calls("thk88").empty());
}

TEST_F(SmSwitch, ChipWantedButAbsentFallsBackOnce) {
    plat_set_property("ro.fac.cipher_chip", "01");
    unsigned char d[32];
    // Three calls but one log line: the failed attempt is remembered and not repeated for each
    // operation.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(SM3(nullptr, 0, reinterpret_cast<const unsigned char *>("abc"), 3, d), 0);
    EXPECT_EQ(mode_file(), "0");
    EXPECT_EQ(log_count("INFO: THK88 SM module initialization failed, using software SM module"), 1);
    EXPECT_TRUE(chip_log().empty());
}

TEST_F(SmSwitch, SecondChipIsNotSupported) {
    // This value is logged as an error, yet the hash still succeeds because software takes over.
    plat_set_property("ro.fac.cipher_chip", "02");
    unsigned char d[32];
    ASSERT_EQ(SM3(nullptr, 0, reinterpret_cast<const unsigned char *>("abc"), 3, d), 0);
    EXPECT_EQ(log_count("ERR: IS8U72A SM module is not supportted"), 1);
    EXPECT_EQ(mode_file(), "0");
}

TEST_F(SmSwitch, ChipServesAndAgreesWithSoftware) {
    with_chip();
    Bytes msg = S("abc"), d(32), ref(32);
    ASSERT_EQ(SM3(nullptr, 0, msg.data(), 3, d.data()), 0);
    EXPECT_EQ(mode_file(), "1");
    EXPECT_EQ(log_count("INFO: THK88 SM module initialization successful"), 1);
    // The standard SM3 example value for "abc", so chip and software can't both be wrong in the
    // same way unnoticed.
    EXPECT_EQ(X(d), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    // HMAC stays in software.
    Bytes key(16, 7);
    ASSERT_EQ(SM3(key.data(), 16, msg.data(), 3, d.data()), 0);
    ASSERT_EQ(ped::sw_sm3(key.data(), 16, msg.data(), 3, ref.data()), 0);
    EXPECT_EQ(d, ref);

    Bytes k4 = H("0123456789abcdeffedcba9876543210"), iv(16, 0x11), data(1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
    // Runs all four modes at 1,024 bytes; the next whole block, 1,040 bytes, is refused, as
    // OversizedRequestsNeverReachTheChip shows.
    for (int mode = 0; mode < 4; ++mode) {
        Bytes out(1024), sw(1024);
        ASSERT_EQ(SM4(data.data(), 1024, iv.data(), k4.data(), out.data(), mode), 0);
        ASSERT_EQ(ped::sw_sm4(data.data(), 1024, iv.data(), k4.data(), sw.data(), mode), 0);
        EXPECT_EQ(out, sw) << mode;
    }

    Bytes id = S("1234567812345678");
    Sm2Key k{};
    ASSERT_EQ(SM2GenKeyPair(&k), 0);
    k.id = id.data();
    k.id_len = 16;
    Bytes sig(64);
    int n = 0;
    // SM2 signatures contain a random number, so two of them can't be compared byte for byte.
    // Instead each side verifies what the other signed.
    ASSERT_EQ(SM2Sign(&k, msg.data(), 3, sig.data(), &n), 0);
    EXPECT_EQ(ped::sw_sm2_verify(&k, msg.data(), 3, sig.data(), n), 0);
    ASSERT_EQ(ped::sw_sm2_sign(&k, msg.data(), 3, sig.data(), &n), 0);
    EXPECT_EQ(SM2Verify(&k, msg.data(), 3, sig.data(), n), 0);
    sig[5] ^= 1;
    EXPECT_EQ(SM2Verify(&k, msg.data(), 3, sig.data(), n), -2204);  // the chip refuses, software too

    // SM2 encryption adds 96 bytes, so 928 bytes of text become exactly 1,024, the largest size
    // that goes to the chip in these tests.
    Bytes pt(928, 0x42), ct(1024), back(928);
    ASSERT_EQ(SM2Recover(&k, pt.data(), 928, ct.data(), &n, 1), 0);
    // n goes in as the ciphertext's length and comes back as the length of the text.
    ASSERT_EQ(ped::sw_sm2_recover(&k, ct.data(), n, back.data(), &n, 0), 0);
    EXPECT_EQ(back, pt);
    ASSERT_EQ(ped::sw_sm2_recover(&k, pt.data(), 928, ct.data(), &n, 1), 0);
    ASSERT_EQ(SM2Recover(&k, ct.data(), 1024, back.data(), &n, 0), 0);
    EXPECT_EQ(back, pt);

    auto log = chip_log();
    // Equal results alone would also come about if software had done all the work; these entries
    // prove that the chip took each kind of request.
    std::string all;
    for (auto &l : log) all += l + "\n";
    for (const char *want : {"op=5 msg=3", "op=6 mode=3 in=1024", "op=1 keypair", "op=2 id=16 msg=3",
                             "op=3 id=16 msg=3 sig=64", "op=4 mode=1 in=928", "op=4 mode=0 in=1024"})
        EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all;
    // SM2Verify ran twice, but only the altered signature was refused by the chip and tried again
    // in software.
    EXPECT_EQ(log_count("INFO: SM2Verify algorithm switching ... HW return"), 1);
}

TEST_F(SmSwitch, RefusedRequestsFallBackToSoftware) {
    with_chip();
    // The first number selects the request, here SM4 with op 6, and the second is the code the
    // chip answers with, which the log line repeats.
    term_.ctl("thk88 refuse 6 5");
    // The well-known SM4 example encrypts the key with itself, so one array serves as key and
    // data.
    Bytes key = H("0123456789abcdeffedcba9876543210"), out(16);
    ASSERT_EQ(SM4(key.data(), 16, nullptr, key.data(), out.data(), 1), 0);
    EXPECT_EQ(X(out), "681edf34d206965e86b3e94f536e4246");
    EXPECT_EQ(log_count("INFO: SM4 algorithm switching ... HW return 5"), 1);

    term_.ctl("thk88 refuse 1 9");
    Sm2Key k{};
    ASSERT_EQ(SM2GenKeyPair(&k), 0);
    EXPECT_EQ(log_count("INFO: SM2GenKeyPair algorithm switching ... HW return 9"), 1);
    Bytes id = S("1234567812345678"), msg = S("fallback"), sig(64);
    k.id = id.data();
    k.id_len = 16;
    term_.ctl("thk88 refuse 2 3");
    int n = 0;
    ASSERT_EQ(SM2Sign(&k, msg.data(), 8, sig.data(), &n), 0);
    EXPECT_EQ(ped::sw_sm2_verify(&k, msg.data(), 8, sig.data(), n), 0);
    EXPECT_EQ(log_count("INFO: SM2Sign algorithm switching ... HW return 3"), 1);
}

TEST_F(SmSwitch, ChipReportsTooMuch) {
    with_chip();
    Bytes id = S("1234567812345678");
    Sm2Key k = soft_key(id);
    Bytes msg = S("long answers"), sig(80);
    int n = 0;
    term_.ctl("thk88 longsig on");
    // An overlong signature is an error for the caller; unlike a refusal, it doesn't lead to a
    // software retry.
    EXPECT_EQ(SM2Sign(&k, msg.data(), 12, sig.data(), &n), -1014);
    // An output longer than its field is not believed: the software result is returned.
    term_.ctl("thk88 longout on");
    // 100 bytes of text plus the 96 that SM2 adds make the 196 bytes of ciphertext.
    Bytes pt(100, 0x33), ct(196), back(100);
    ASSERT_EQ(ped::sw_sm2_recover(&k, pt.data(), 100, ct.data(), &n, 1), 0);
    ASSERT_EQ(SM2Recover(&k, ct.data(), 196, back.data(), &n, 0), 0);
    EXPECT_EQ(n, 100);
    EXPECT_EQ(back, pt);
    // The logged code is 0 because the chip itself reported success; it was the length of its
    // output that led to the software result.
    EXPECT_EQ(log_count("INFO: SM2Recover algorithm switching ... HW return 0"), 1);
}

TEST_F(SmSwitch, OversizedRequestsNeverReachTheChip) {
    with_chip();
    Bytes key(16, 3), in(1040, 9), out(1040);
    // SM4 has no fallback for size: the switch refuses 1,040 bytes even though the software
    // routine accepts them. The SM2 calls below go to software instead.
    EXPECT_EQ(SM4(in.data(), 1040, nullptr, key.data(), out.data(), 1), -1003);
    EXPECT_EQ(ped::sw_sm4(in.data(), 1040, nullptr, key.data(), out.data(), 1), 0);
    EXPECT_TRUE(chip_log().empty());

    Bytes id = S("1234567812345678");
    Sm2Key k = soft_key(id);
    Bytes msg(2000, 'm'), sig(64);
    int n = 0;
    ASSERT_EQ(SM2Sign(&k, msg.data(), 2000, sig.data(), &n), 0);
    EXPECT_EQ(SM2Verify(&k, msg.data(), 2000, sig.data(), n), 0);
    // One byte more than the chip was given in ChipServesAndAgreesWithSoftware; the ciphertext
    // grows to 929 + 96 = 1,025 bytes.
    Bytes pt(929, 1), ct(929 + 96);
    ASSERT_EQ(SM2Recover(&k, pt.data(), 929, ct.data(), &n, 1), 0);
    EXPECT_TRUE(chip_log().empty());
    Bytes back(929);
    ASSERT_EQ(SM2Recover(&k, ct.data(), n, back.data(), &n, 0), 0);  // 1,025 bytes: software
    EXPECT_EQ(back, pt);
    EXPECT_TRUE(chip_log().empty());
}

TEST_F(SmSwitch, SimultaneousFirstCallsSelectOnce) {
    with_chip();
    std::atomic<int> ready{0};
    std::vector<std::thread> th;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t) {
        th.emplace_back([&] {
            ++ready;
            // Each thread spins until all eight have arrived, so their first calls come close
            // together. Without this an early thread could finish the selection before the others
            // start.
            while (ready.load() < 8) {
            }
            unsigned char d[32];
            // Failures are only counted in the threads and checked after the join.
            if (SM3(nullptr, 0, reinterpret_cast<const unsigned char *>("abc"), 3, d) != 0) ++bad;
        });
    }
    for (auto &t : th) t.join();
    EXPECT_EQ(bad.load(), 0);
    // This text is part of both the success and the failure message, so a second selection would
    // be counted whichever way it went.
    EXPECT_EQ(log_count("SM module initialization"), 1);
    int opens = 0;
    for (const std::string &c : term_.call_sequence("open"))
        opens += c.find("/dev/thk88") != std::string::npos;
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(mode_file(), "1");
}

TEST_F(SmSwitch, UnwritableModeFileStillSelects) {
    with_chip();
    // Opening a folder for writing fails with EISDIR, 21 on Linux, even for root, whom permission
    // bits would not stop. The parent folders are made one by one because mkdir creates a single
    // level.
    mkdir(term_.path("/tmp").c_str(), 0755);
    mkdir(term_.path("/tmp/posinfo").c_str(), 0775);
    mkdir(term_.path("/tmp/posinfo/sm_mode").c_str(), 0755);  // a folder in its way
    unsigned char d[32];
    ASSERT_EQ(SM3(nullptr, 0, reinterpret_cast<const unsigned char *>("abc"), 3, d), 0);
    EXPECT_EQ(log_count("ERR:[fopen] sm_mode fail ! errno = 21"), 1);
    // The one request shows that the chip was chosen and used although the mode could not be
    // recorded.
    EXPECT_EQ(chip_log().size(), 1u);
}

TEST_F(SmSwitch, RandomFailureFailsSm2) {
    Bytes id = S("1234567812345678");
    // The key has to be made while the source still works, because generating it draws random
    // bytes as well.
    Sm2Key k = soft_key(id);
    term_.ctl("random fail");
    Bytes msg = S("no random"), sig(64), ct(200);
    int n = 0;
    // Signing, encrypting and key generation each need fresh random bytes, so all three must fail;
    // a predictable number in a signature would give away the private key.
    EXPECT_EQ(SM2Sign(&k, msg.data(), 9, sig.data(), &n), -1003);
    EXPECT_EQ(SM2Recover(&k, msg.data(), 9, ct.data(), &n, 1), -1003);
    EXPECT_EQ(SM2GenKeyPair(&k), -1003);
    term_.ctl("random real");
    // The same key works again at once, so a failure leaves no lasting state behind.
    EXPECT_EQ(SM2Sign(&k, msg.data(), 9, sig.data(), &n), 0);
}

}  // namespace

namespace {

// The inverse of 1 + d that signing uses, checked with OpenSSL's own BN_mod_inverse over the keys
// at the ends of the range and a few random ones; keys without an inverse are refused.
TEST(Sm2KeyInverse, MatchesModInverseAndRefusesKeysOutOfRange) {
    // The order n of the SM2 curve's base point. Usable private keys run from 1 to n - 2, because
    // for n - 1 the sum 1 + d is n, which has no inverse.
    const std::string n_hex = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *n = nullptr, *d = BN_new(), *want = BN_new();
    ASSERT_TRUE(BN_hex2bn(&n, n_hex.c_str()));
    // Pads to the fixed 32 bytes that sm2_sign_key_inverse reads; the key 1 becomes 31 zero bytes
    // and 01.
    auto key = [&](const BIGNUM *v) {
        Bytes b(32);
        EXPECT_EQ(BN_bn2binpad(v, b.data(), 32), 32);
        return b;
    };
    std::vector<std::pair<Bytes, bool>> cases;
    BN_one(d);
    cases.push_back({key(d), true});  // 1
    BN_set_word(d, 0);
    cases.push_back({key(d), false});  // 0
    BN_copy(d, n);
    BN_sub_word(d, 2);
    cases.push_back({key(d), true});  // n - 2
    BN_add_word(d, 1);
    cases.push_back({key(d), false});  // n - 1: 1 + d = n
    BN_add_word(d, 1);
    cases.push_back({key(d), false});  // n
    cases.push_back({Bytes(32, 0xFF), false});
    for (int i = 0; i < 8; ++i) {
        // BN_rand_range returns 0 to n - 1, so of its results only 0 and n - 1 count as refused
        // keys. The expected flag is worked out with OpenSSL alone, not with the function under
        // test.
        BN_rand_range(d, n);
        cases.push_back({key(d), !BN_is_zero(d) && BN_cmp(d, n) < 0 && [&] {
                             BIGNUM *t = BN_dup(d);
                             BN_add_word(t, 1);
                             bool ok = BN_cmp(t, n) < 0;
                             BN_free(t);
                             return ok;
                         }()});
    }
    for (const auto &[k, ok] : cases) {
        unsigned char out[32];
        SCOPED_TRACE(X(k));
        ASSERT_EQ(ped::sm2_sign_key_inverse(k.data(), out), ok);
        // A refused key has no inverse to compare, so the contents of out are not looked at.
        if (!ok) continue;
        BN_bin2bn(k.data(), 32, d);
        BN_add_word(d, 1);
        ASSERT_TRUE(BN_mod_inverse(want, d, n, ctx));
        EXPECT_EQ(X(out, 32), X(key(want)));
    }
    BN_free(n);
    BN_free(d);
    BN_free(want);
    BN_CTX_free(ctx);
}

}  // namespace
