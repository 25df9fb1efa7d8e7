// The DES and triple-DES wrappers and PubDes against the openssl command run by the test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "keymgr/applib.h"
#include "simtest/terminal.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Upper-case digits, high nibble first, so 0x3F gives "3F". The same text serves the -K and -iv
// arguments of openssl and the comparisons, where a mismatch then prints readably.
std::string hex(const Bytes &b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

Bytes unhex(const std::string &s) {
    Bytes b;
    // An odd digit at the end is dropped: for "ABC", i = 0 passes (1 < 3) and i = 2 does not (3 <
    // 3), which leaves the single byte 0xAB. std::stoi throws when a pair does not start with a
    // hex digit.
    for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(std::stoi(s.substr(i, 2), nullptr, 16));
    return b;
}

// googletest builds a new fixture for each test, so the generator restarts from its fixed seed and
// a failing key or block comes back on the next run. The terminal's root is the folder where
// openssl() exchanges its files.
class KmsDes : public ::testing::Test {
  protected:
    Bytes random_bytes(size_t n) {
        Bytes b(n);
        for (auto &c : b) c = static_cast<unsigned char>(rng());
        return b;
    }
    // `openssl enc -<cipher> -nopad` (decrypting with -d) over data, in a scratch folder.
    Bytes openssl(const std::string &cipher, bool decrypt, const Bytes &key, const Bytes *iv,
                  const Bytes &data) {
        std::string in = term.root() + "/in.bin", out = term.root() + "/out.bin";
        {
            // The inner scope closes the stream, so the bytes are on disk before the command reads
            // them.
            std::ofstream f(in, std::ios::binary);
            f.write(reinterpret_cast<const char *>(data.data()), data.size());
        }
        // Without -nopad openssl would add a padding block when encrypting (8 bytes in, 16 out)
        // and would check for padding in random data when decrypting. Single DES sits in OpenSSL
        // 3's legacy provider, and naming one provider stops the default one from loading by
        // itself, so both are named.
        std::string cmd = "openssl enc -" + cipher + (decrypt ? " -d" : " -e") +
                          " -nopad -provider legacy -provider default -K " + hex(key);
        if (iv) cmd += " -iv " + hex(*iv);
        cmd += " -in '" + in + "' -out '" + out + "'";
        // An ASSERT cannot be used in a function that returns a value, so a failed command is
        // recorded and the read below still runs.
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        std::ifstream f(out, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string s = ss.str();
        return Bytes(s.begin(), s.end());
    }
    std::mt19937 rng{20261214};
    simtest::Terminal term{simtest::Terminal::Options{false, false}};
};

}  // namespace

TEST_F(KmsDes, EveryModeEqualsOpenssl) {
    // The low bit of a mode selects decryption, the next one ECB, and the base 0, 8 or 16 the key
    // of 8, 16 or 24 bytes: 19 = 16 + 2 + 1 is ECB decryption with 24 bytes.
    struct Case {
        int mode;
        const char *cipher;
        size_t key_len;
        bool cbc, decrypt;
    } cases[] = {
        {0, "des-cbc", 8, true, false},       {1, "des-cbc", 8, true, true},
        {2, "des-ecb", 8, false, false},      {3, "des-ecb", 8, false, true},
        {8, "des-ede-cbc", 16, true, false},  {9, "des-ede-cbc", 16, true, true},
        {10, "des-ede", 16, false, false},    {11, "des-ede", 16, false, true},
        {16, "des-ede3-cbc", 24, true, false}, {17, "des-ede3-cbc", 24, true, true},
        {18, "des-ede3", 24, false, false},   {19, "des-ede3", 24, false, true},
    };
    for (const auto &c : cases) {
        // One block alone does not show chaining between blocks; three blocks and 512 blocks do.
        for (size_t len : {8u, 24u, 4096u}) {
            Bytes key = random_bytes(c.key_len), iv = random_bytes(8), in = random_bytes(len);
            Bytes want = openssl(c.cipher, c.decrypt, key, c.cbc ? &iv : nullptr, in);
            // The fill makes output bytes that were left unwritten show up in the comparison. The
            // iv is copied first because the call gets a writable pointer to it.
            Bytes iv_before = iv, out(len, 0xEE);
            ASSERT_EQ(DesCrypt(out.data(), in.data(), static_cast<int>(len), key.data(),
                               c.cbc ? iv.data() : nullptr, c.mode),
                      0)
                << c.mode;
            EXPECT_EQ(hex(out), hex(want)) << "mode " << c.mode << ", " << len << " bytes";
            EXPECT_EQ(iv, iv_before) << c.mode;  // the caller's iv is not chained into
            // The mode's own wrapper gives the same.
            Bytes out2(len, 0xEE);
            // The order of the tests matters: modes 0 and 1 go first, then 2 and 3, and what is
            // left is triple DES, split by c.cbc. Mode 9 thus reaches TdesCbcCrypt and mode 18
            // TdesEcbCrypt.
            int r = c.mode < 2    ? DesCbcCrypt(out2.data(), in.data(), len, key.data(), iv.data(), c.mode)
                    : c.mode < 4  ? DesEcbCrypt(out2.data(), in.data(), len, key.data(), c.mode)
                    : c.cbc       ? TdesCbcCrypt(out2.data(), in.data(), len, key.data(), iv.data(), c.mode)
                                  : TdesEcbCrypt(out2.data(), in.data(), len, key.data(), c.mode);
            EXPECT_EQ(r, 0);
            EXPECT_EQ(out2, out) << c.mode;
        }
    }
}

TEST(KmsDesVector, Fips81EcbBlock) {
    // Recorded from: printf 'Now is t' | openssl enc -des-ecb -K 0123456789ABCDEF -nopad
    //                -provider legacy | xxd -p
    Bytes key = unhex("0123456789ABCDEF"), out(8);
    // The array has nine bytes with its terminating zero; the length of 8 passed below leaves that
    // zero out.
    const unsigned char in[] = "Now is t";
    ASSERT_EQ(DesCrypt(out.data(), in, 8, key.data(), nullptr, 2), 0);
    EXPECT_EQ(hex(out), "3FA40E8A984D4815");
    Bytes back(8);
    ASSERT_EQ(DesCrypt(back.data(), out.data(), 8, key.data(), nullptr, 3), 0);
    EXPECT_EQ(std::string(back.begin(), back.end()), "Now is t");
}

TEST(KmsDesVector, RefusedArguments) {
    unsigned char key[24] = {1, 2, 3}, iv[8] = {}, in[16] = {}, out[16];
    // The calls run while the table is being filled, and the loop below just compares. Modes 4 and
    // 12 fall in the gaps after 3 and 11. A wrapper given a mode of the other kind answers with
    // the parameter error, although DesCrypt itself accepts that mode.
    struct Case {
        const char *what;
        int result, want;
    } cases[] = {
        {"length 12", DesCrypt(out, in, 12, key, iv, 10), KMS_DES_ERR_PARAM},
        {"length 12 ecb", TdesEcbCrypt(out, in, 12, key, 10), KMS_DES_ERR_PARAM},
        {"length -8", DesCrypt(out, in, -8, key, iv, 2), KMS_DES_ERR_PARAM},
        {"mode 4", DesCrypt(out, in, 8, key, iv, 4), KMS_DES_ERR_MODE},
        {"mode 12", DesCrypt(out, in, 8, key, iv, 12), KMS_DES_ERR_MODE},
        {"mode -1", DesCrypt(out, in, 8, key, iv, -1), KMS_DES_ERR_MODE},
        {"null iv, mode 0", DesCrypt(out, in, 8, key, nullptr, 0), KMS_DES_ERR_PARAM},
        {"null iv, mode 17", DesCrypt(out, in, 8, key, nullptr, 17), KMS_DES_ERR_PARAM},
        {"null key", DesCrypt(out, in, 8, nullptr, iv, 2), KMS_DES_ERR_PARAM},
        {"null in", DesCrypt(out, nullptr, 8, key, iv, 18), KMS_DES_ERR_PARAM},
        {"null out", DesCrypt(nullptr, in, 8, key, iv, 8), KMS_DES_ERR_PARAM},
        {"cbc wrapper, ecb mode", DesCbcCrypt(out, in, 8, key, iv, 2), KMS_DES_ERR_PARAM},
        {"ecb wrapper, cbc mode", DesEcbCrypt(out, in, 8, key, 0), KMS_DES_ERR_PARAM},
        {"3des cbc wrapper, mode 10", TdesCbcCrypt(out, in, 8, key, iv, 10), KMS_DES_ERR_PARAM},
        {"3des ecb wrapper, mode 16", TdesEcbCrypt(out, in, 8, key, 16), KMS_DES_ERR_PARAM},
        {"output feedback", DesOfbCrypt(out, in, 8, key, iv, 0), 0},
    };
    for (const auto &c : cases) EXPECT_EQ(c.result, c.want) << c.what;
}

TEST_F(KmsDes, PubDesModesEqualOpenssl) {
    // The shorter keys are prefixes of the 24 bytes. PubDes gets the full key in this loop while
    // openssl gets the prefix, so equal results show that a mode uses just its first 8, 16 or 24
    // bytes.
    Bytes key = random_bytes(24), k16(key.begin(), key.begin() + 16), k8(key.begin(), key.begin() + 8);
    // The direction bit is the reverse of DesCrypt's: here even modes decrypt and odd ones
    // encrypt.
    struct Case {
        int mode;
        const char *cipher;
        const Bytes *key;
        bool decrypt;
    } cases[] = {
        {0, "des-ecb", &k8, true},   {1, "des-ecb", &k8, false},   {2, "des-ede", &k16, true},
        {3, "des-ede", &k16, false}, {4, "des-ede3", &key, true},  {5, "des-ede3", &key, false},
    };
    for (const auto &c : cases) {
        Bytes in = random_bytes(8), out(8, 0xEE);
        PubDes(c.mode, in.data(), key.data(), out.data());
        EXPECT_EQ(hex(out), hex(openssl(c.cipher, c.decrypt, *c.key, nullptr, in))) << c.mode;
        // In place gives the same.
        Bytes same = in;
        PubDes(c.mode, same.data(), key.data(), same.data());
        EXPECT_EQ(same, out) << c.mode;
    }
    // Mode 3 is TdesEcbCrypt's mode 10 with the same 16-byte key.
    Bytes in = random_bytes(8), a(8), b(8);
    PubDes(3, in.data(), k16.data(), a.data());
    ASSERT_EQ(TdesEcbCrypt(b.data(), in.data(), 8, k16.data(), 10), 0);
    EXPECT_EQ(a, b);
    // Another mode produces nothing.
    Bytes untouched(8, 0xEE);
    // Mode 6 is the first one past the table; the 0xEE fill has to survive in all eight bytes.
    PubDes(6, in.data(), key.data(), untouched.data());
    EXPECT_EQ(hex(untouched), "EEEEEEEEEEEEEEEE");
}
