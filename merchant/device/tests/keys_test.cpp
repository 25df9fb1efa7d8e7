// Working keys and the application's ciphers against OpenSSL and published vectors: Vqdes,
// VqPinDesWithLen, VqHash, the platform's OsDES, LoadKeys on F1.DAT fixtures and the key settings.
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "core/termconfig.h"
#include "device/appkeys.h"
#include "device/testdir.h"
#include "device/vqdes.h"
#include "korva.h"
#include "testutil.h"

using namespace hosttest;

namespace {

// The default transport keys.
const Bytes kTransport24 = hex("6b19e0a43f7c2d85e1b07a9c4d36f2085ea1c7b39d04f6e2");
const Bytes kTkeyKib2 = hex("9d40c7e85b36f1a2");
const Bytes kTkey = hex("3e0f71d9b4a28c65");
const unsigned char kZeroIV[8] = {0};

// Swaps the first and last 8 bytes, so K1 K2 K3 becomes K3 K2 K1. The key must have 24 bytes: a
// shorter one would put the iterators out of range.
Bytes reversed_thirds(const Bytes &k) {
    Bytes r(k.begin() + 16, k.end());
    r.insert(r.end(), k.begin() + 8, k.begin() + 16);
    r.insert(r.end(), k.begin(), k.begin() + 8);
    return r;
}

// Runs one 8-byte block through Vqdes, with the key length taken from the vector. Mode 1 enciphers
// and 0 deciphers; a refused call is reported as a test failure here.
Bytes vqdes(const Bytes &in, const Bytes &key, int mode) {
    Bytes out(8);
    EXPECT_EQ(Vqdes(in.data(), out.data(), key.data(), mode, static_cast<int>(key.size())), 0);
    return out;
}

TEST(Vqdes, MatchesOpenSslForEveryKeyLength) {
    // The fixed seed gives the same keys and blocks on each run, so a failure can be repeated.
    std::mt19937 rng(18);
    for (int i = 0; i < 50; ++i) {
        Bytes k24 = random_bytes(rng, 24), block = random_bytes(rng, 8);
        // Exactly sized keys: AddressSanitizer reports any read past them.
        Bytes k16(k24.begin(), k24.begin() + 16), k8(k24.begin(), k24.begin() + 8);
        ASSERT_EQ(vqdes(block, k24, 1), ossl("DES-EDE3-ECB", k24.data(), nullptr, block, true));
        // Deciphering keeps the key order D(K1) E(K2) D(K3): standard decryption under K3 K2 K1.
        Bytes rev = reversed_thirds(k24);
        ASSERT_EQ(vqdes(block, k24, 0), ossl("DES-EDE3-ECB", rev.data(), nullptr, block, false));
        ASSERT_EQ(vqdes(block, k8, 1), ossl("DES-ECB", k8.data(), nullptr, block, true));
        ASSERT_EQ(vqdes(block, k8, 0), ossl("DES-ECB", k8.data(), nullptr, block, false));
        // A 16-byte key is K1 K2 K1 (two-key EDE) in both directions.
        ASSERT_EQ(vqdes(block, k16, 1), ossl("DES-EDE-ECB", k16.data(), nullptr, block, true));
        ASSERT_EQ(vqdes(block, k16, 0), ossl("DES-EDE-ECB", k16.data(), nullptr, block, false));
    }
    // A 4-byte key is no DES key. The 0xAA fill shows that the refusal comes before anything is
    // written to the output.
    Bytes out(8, 0xAA), k4(4, 1), block(8, 0);
    EXPECT_EQ(Vqdes(block.data(), out.data(), k4.data(), 1, 4), -1);
    EXPECT_EQ(out, Bytes(8, 0xAA));
}

TEST(VqPinDesWithLen, WholeBlocksOnlyAsTwoKeyEde) {
    std::mt19937 rng(7);
    // 20 bytes are two whole blocks and 4 bytes over. The two blocks are enciphered, and the last
    // 4 output bytes must keep their 0x5C fill, neither padded nor copied from the input.
    Bytes key = random_bytes(rng, 16), in = random_bytes(rng, 20);
    Bytes out(20, 0x5C);
    VqPinDesWithLen(in.data(), out.data(), key.data(), 20, 1);
    Bytes expect = ossl("DES-EDE-ECB", key.data(), nullptr, Bytes(in.begin(), in.begin() + 16), true);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), expect);
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(4, 0x5C));
    Bytes back(16);
    VqPinDesWithLen(out.data(), back.data(), key.data(), 16, 0);
    EXPECT_EQ(back, Bytes(in.begin(), in.begin() + 16));
}

TEST(VqHash, PublishedVectors) {
    unsigned char d[64];
    // The last argument selects the digest: 1 is SHA-1 with 20 bytes and 256 is SHA-256 with 32.
    // Any digest fits the 64-byte buffer, and an unknown selector such as 2 gives -1.
    ASSERT_EQ(VqHash(reinterpret_cast<const unsigned char *>("abc"), 3, d, 1), 0);
    EXPECT_EQ(tohex(d, 20), tohex(hex("a9993e364706816aba3e25717850c26c9cd0d89d")));
    ASSERT_EQ(VqHash(reinterpret_cast<const unsigned char *>("abc"), 3, d, 256), 0);
    EXPECT_EQ(tohex(d, 32), tohex(hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")));
    EXPECT_EQ(VqHash(reinterpret_cast<const unsigned char *>("abc"), 3, d, 2), -1);
}

// The platform's one-block DES behaves as the daemon's: mode rules and key lengths.
TEST(OsDES, ModesAndKeyLengths) {
    std::mt19937 rng(3);
    Bytes k32 = random_bytes(rng, 32), block = random_bytes(rng, 8), out(8);
    OsDES(block.data(), out.data(), k32.data(), 8, 2);  // single DES: any non-zero mode enciphers
    EXPECT_EQ(out, ossl("DES-ECB", k32.data(), nullptr, block, true));
    Bytes same(8, 0x11);
    OsDES(block.data(), same.data(), k32.data(), 16, 2);  // triple DES: mode 2 does nothing
    EXPECT_EQ(same, Bytes(8, 0x11));
    OsDES(block.data(), out.data(), k32.data(), 32, 1);  // 32 uses the first 16 bytes
    EXPECT_EQ(out, ossl("DES-EDE-ECB", k32.data(), nullptr, block, true));
    // The key goes to OpenSSL in its own order here. Deciphering with Vqdes needs the reversed
    // one, so the two functions are not interchangeable for 24-byte keys.
    OsDES(block.data(), out.data(), k32.data(), 24, 0);
    EXPECT_EQ(out, ossl("DES-EDE3-ECB", k32.data(), nullptr, block, false));
    // Nothing is compared afterwards: the call passes by returning.
    OsDES(nullptr, out.data(), k32.data(), 8, 1);  // null pointers do nothing
}

// MPK and PPK are globals and the key settings are held between calls, so both are reset around
// each test. The reload comes after the new data directory is set up, and again before it is taken
// down, so that settings from one test do not reach the next.
class LoadKeysTest : public merchtest::DataDir {
  protected:
    void SetUp() override {
        DataDir::SetUp();
        AppKeys_Reload();
        memset(MPK, 0, sizeof MPK);
        memset(PPK, 0, sizeof PPK);
    }
    void TearDown() override {
        AppKeys_Reload();
        DataDir::TearDown();
    }
    // The profile is written as a raw byte of the configuration record, so this offset must follow
    // any change to the record's layout.
    static void set_profile(uint8_t p) { reinterpret_cast<uint8_t *>(_TermConfig)[709] = p; }
};

TEST_F(LoadKeysTest, DeciphersEveryProfileFixture) {
    std::mt19937 rng(11);
    Bytes mpk = random_bytes(rng, 24), ppk = random_bytes(rng, 24);
    Bytes clear = mpk;
    clear.insert(clear.end(), ppk.begin(), ppk.end());
    // The key here is the one OpenSSL needs to produce a file that LoadKeys can read. Profile 4
    // takes the transport key with its thirds reversed, because deciphering keeps the order K1 K2
    // K3; profiles 1 and 3 share one single-DES key, and profile 2 has its own.
    struct Case {
        uint8_t profile;
        const char *cipher;
        Bytes key;
    } cases[] = {
        {4, "DES-EDE3-CBC", reversed_thirds(kTransport24)},
        {1, "DES-CBC", kTkey},
        {3, "DES-CBC", kTkey},
        {2, "DES-CBC", kTkeyKib2},
    };
    for (const auto &c : cases) {
        // Each key is its own CBC run with a zero vector.
        Bytes f1 = ossl(c.cipher, c.key.data(), kZeroIV, mpk, true);
        Bytes p = ossl(c.cipher, c.key.data(), kZeroIV, ppk, true);
        // The file is 48 bytes: 0 to 23 hold the enciphered MPK and 24 to 47 the PPK. Chaining the
        // second key onto the first would change its first block.
        f1.insert(f1.end(), p.begin(), p.end());
        put("F1.DAT", f1);
        set_profile(c.profile);
        // Cleared for each profile, since the expected keys are the same and the last round's
        // result would otherwise pass for this one's.
        memset(MPK, 0, sizeof MPK);
        memset(PPK, 0, sizeof PPK);
        ASSERT_EQ(LoadKeys(), 0) << int(c.profile);
        EXPECT_EQ(Bytes(MPK, MPK + 24), mpk) << int(c.profile);
        EXPECT_EQ(Bytes(PPK, PPK + 24), ppk) << int(c.profile);
    }
    // Only the first 24 bytes are present: the load fails, PPK stays zero and MPK still holds its
    // key. A caller must therefore go by the result, not by whether MPK is filled.
    put("F1.DAT", Bytes(ossl("DES-CBC", kTkey.data(), kZeroIV, mpk, true)));
    set_profile(1);
    memset(PPK, 0, sizeof PPK);
    EXPECT_EQ(LoadKeys(), -1);
    EXPECT_EQ(Bytes(MPK, MPK + 24), mpk);
    EXPECT_EQ(Bytes(PPK, PPK + 24), Bytes(24, 0));
    std::remove("F1.DAT");
    EXPECT_EQ(LoadKeys(), -1);
}

TEST_F(LoadKeysTest, TransportKeyComesFromTheKeySettings) {
    Bytes mine = hex("0011223344556677");
    std::string cfg = term().root() + "/data/MerchantKeys.cfg";
    {
        std::ofstream out(cfg);
        out << "tkey=0011223344556677\n"
               "tkey_Kib2=00112233\n";  // malformed: keeps the default
    }
    // Starts readable by all, so that the 0600 at the end can only come from the program.
    chmod(cfg.c_str(), 0644);
    Bytes keys = random_bytes(*std::make_unique<std::mt19937>(5), 48);
    Bytes f1 = ossl("DES-CBC", mine.data(), kZeroIV, Bytes(keys.begin(), keys.begin() + 24), true);
    Bytes p = ossl("DES-CBC", mine.data(), kZeroIV, Bytes(keys.begin() + 24, keys.end()), true);
    f1.insert(f1.end(), p.begin(), p.end());
    put("F1.DAT", f1);
    set_profile(1);
    ASSERT_EQ(LoadKeys(), 0);
    EXPECT_EQ(Bytes(MPK, MPK + 24), Bytes(keys.begin(), keys.begin() + 24));
    unsigned char k[24];
    // AppKeys_Get returns the key's length in bytes. The malformed line gives 4 bytes where 8 are
    // needed; it is passed over without spoiling the good line above it.
    ASSERT_EQ(AppKeys_Get(AK_TKEY_KIB2, k), 8);
    EXPECT_EQ(Bytes(k, k + 8), kTkeyKib2);
    // The settings hold secrets: reading them takes away every other reader's access.
    EXPECT_EQ(mode_of(cfg), 0600u);
}

}  // namespace
