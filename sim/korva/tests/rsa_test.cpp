// RSA key generation and the raw RSA operation of the simulated OS library.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "korva.h"
#include "simtest/terminal.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Binary mode, as raw cipher blocks are read through here too. A file that cannot be opened gives
// an empty string.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A key made by the openssl command, its numbers read back from `openssl rsa -text`.
struct CmdKey {
    // Big-endian; n and d are brought to the full modulus size, while e keeps its three bytes.
    Bytes n, e, d;
};

// Returns the number as exactly len bytes, big-endian. openssl prints a leading 00 when the top
// bit is set, so a 512-bit modulus arrives as 65 bytes and loses the first; a shorter private
// exponent gets zeros in front.
Bytes text_number(const std::string &text, const std::string &label, size_t len) {
    // "label:\n    00:c3:...:\n    ..." up to the next unindented line.
    size_t at = text.find(label + ":\n");
    EXPECT_NE(at, std::string::npos) << label;
    std::string digits;
    std::istringstream in(text.substr(at + label.size() + 2));
    std::string line;
    // The indent marks the lines of the number, so the next label ends it. Colons and spaces are
    // dropped by the digit test.
    while (std::getline(in, line) && !line.empty() && line[0] == ' ') {
        for (char c : line)
            if (isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    Bytes b;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        b.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    while (b.size() > len && b.front() == 0) b.erase(b.begin());
    while (b.size() < len) b.insert(b.begin(), 0);
    return b;
}

// googletest builds a new fixture for each test, so each has its own terminal root, and the key
// and message files of one test do not meet those of another.
class KorvaRsa : public ::testing::Test {
  protected:
    void SetUp() override { term.use_here(); }
    // Runs in the terminal root, which lets the commands use bare file names. The result is 0 when
    // the whole command succeeded.
    int sh(const std::string &cmd) { return system(("cd '" + term.root() + "' && " + cmd).c_str()); }
    // Overwrites k.pem, so openssl_raw works with the key made last.
    CmdKey openssl_key(int bits) {
        EXPECT_EQ(sh("openssl genrsa -out k.pem " + std::to_string(bits) + " 2>/dev/null"), 0);
        EXPECT_EQ(sh("openssl rsa -in k.pem -text -noout > k.txt 2>/dev/null"), 0);
        std::string t = slurp(term.root() + "/k.txt");
        CmdKey k;
        k.n = text_number(t, "modulus", bits / 8);
        k.d = text_number(t, "privateExponent", bits / 8);
        // 65537, the public exponent that genrsa uses by default.
        k.e = {0x01, 0x00, 0x01};
        return k;
    }
    // Raw RSA of a modulus-sized block by the openssl command (public key, no padding).
    Bytes openssl_raw(const Bytes &in) {
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the command below reads m.bin.
        std::ofstream(term.root() + "/m.bin", std::ios::binary)
            .write(reinterpret_cast<const char *>(in.data()), static_cast<std::streamsize>(in.size()));
        EXPECT_EQ(sh("openssl pkeyutl -encrypt -inkey k.pem -pkeyopt rsa_padding_mode:none "
                     "-in m.bin -out c.bin"),
                  0);
        std::string c = slurp(term.root() + "/c.bin");
        return Bytes(c.begin(), c.end());
    }
    simtest::Terminal term;
};

}  // namespace

TEST_F(KorvaRsa, RawOperationEqualsOpenssl) {
    for (int bits : {512, 2048}) {
        CmdKey k = openssl_key(bits);
        size_t len = bits / 8;
        Bytes m(len);
        // A fixed pattern cut to the low byte, so a failure repeats with the same message: for 512
        // bits, byte 7 is 259 + 512 = 771, stored as 3.
        for (size_t i = 0; i < len; ++i) m[i] = static_cast<unsigned char>(i * 37 + bits);
        m[0] = 0x00;  // below the modulus
        Bytes want = openssl_raw(m);
        ASSERT_EQ(want.size(), len);
        // e4 is 65537 again with a zero byte in front, which must not change the result.
        Bytes c(len, 0xEE), back(len, 0xEE), e4 = {0x00, 0x01, 0x00, 0x01}, c4(len);
        ASSERT_EQ(OsRSA(k.n.data(), len, k.e.data(), 3, m.data(), c.data()), 0) << bits;
        EXPECT_EQ(c, want) << bits;
        ASSERT_EQ(OsRSA(k.n.data(), len, e4.data(), 4, m.data(), c4.data()), 0) << bits;
        EXPECT_EQ(c4, want) << bits;
        // The private exponent undoes the public one. As m starts with a zero byte, the output
        // must be filled to the full modulus size, not shortened.
        ASSERT_EQ(OsRSA(k.n.data(), len, k.d.data(), len, c.data(), back.data()), 0) << bits;
        EXPECT_EQ(back, m) << bits;
    }
    // Key bytes never reach the call log: sizes and results only.
    auto seq = term.call_sequence("OsRSA");
    // Three calls for each of the two key sizes. Entries 0 and 2 belong to the 512-bit key, with a
    // 64-byte modulus and exponents of 3 and 64 bytes.
    ASSERT_EQ(seq.size(), 6u);
    EXPECT_EQ(seq[0], "OsRSA(64,3) = 0");
    EXPECT_EQ(seq[2], "OsRSA(64,64) = 0");
}

TEST_F(KorvaRsa, RawOperationRefusals) {
    CmdKey k = openssl_key(1024);
    // Each input breaks one rule: in513 is zero and thus below n513, leaving the size as the sole
    // reason to refuse, and e256 is twice as long as the 128-byte modulus.
    Bytes n = k.n, e = k.e, out(600), below = n, in513(513, 0), n513(513, 0xFF), e256(256, 1);
    below[127] -= 1;  // an odd modulus: one less has no borrow
    // The calls run while the table is being filled, so all results exist before the first is
    // checked.
    struct Case {
        const char *what;
        int result, want;
    } cases[] = {
        {"input equal to the modulus", OsRSA(n.data(), 128, e.data(), 3, n.data(), out.data()), -1003},
        {"input one below", OsRSA(n.data(), 128, e.data(), 3, below.data(), out.data()), 0},
        {"modulus of 513 bytes", OsRSA(n513.data(), 513, e.data(), 3, in513.data(), out.data()), -1003},
        {"exponent longer than modulus", OsRSA(n.data(), 128, e256.data(), 256, below.data(), out.data()), -2400},
        {"null modulus", OsRSA(nullptr, 128, e.data(), 3, below.data(), out.data()), -1003},
        {"null output", OsRSA(n.data(), 128, e.data(), 3, below.data(), nullptr), -1003},
        {"zero modulus length", OsRSA(n.data(), 0, e.data(), 3, below.data(), out.data()), -1003},
        {"zero exponent length", OsRSA(n.data(), 128, e.data(), 0, below.data(), out.data()), -1003},
    };
    for (const auto &c : cases) EXPECT_EQ(c.result, c.want) << c.what;
}

TEST_F(KorvaRsa, GeneratedPairsWork) {
    // The exponents are 65537 in three bytes and 3 in a single byte.
    const unsigned char f4[] = {0x01, 0x00, 0x01}, three[] = {0x03};
    struct Case {
        int bits;
        const unsigned char *e;
        int e_len;
    } cases[] = {{512, f4, 3}, {1024, three, 1}, {2048, f4, 3}};
    BN_CTX *ctx = BN_CTX_new();
    for (const auto &c : cases) {
        size_t len = c.bits / 8;
        // One byte more than the result needs; its fill value shows a write past the end.
        Bytes n(len + 1, 0xEE), d(len + 1, 0xEE);
        ASSERT_EQ(OsRSAKeyGen(n.data(), d.data(), c.bits, c.e, c.e_len), 0) << c.bits;
        EXPECT_EQ(n[len], 0xEE) << "nothing past bits/8";
        EXPECT_EQ(d[len], 0xEE);
        // The top bit of the first byte is set, so the modulus has the full number of bits and not
        // one fewer.
        EXPECT_GE(n[0], 0x80) << "a modulus of exactly the size";
        // (x^e)^d = x, checked with OpenSSL's own numbers.
        BIGNUM *bn = BN_bin2bn(n.data(), len, nullptr), *bd = BN_bin2bn(d.data(), len, nullptr),
               *be = BN_bin2bn(c.e, c.e_len, nullptr), *x = BN_new(), *y = BN_new(), *z = BN_new();
        // Far below even the 512-bit modulus, so the round trip must return x itself and not a
        // remainder.
        BN_set_word(x, 0x1234567);
        ASSERT_EQ(BN_mod_exp(y, x, be, bn, ctx), 1);
        ASSERT_EQ(BN_mod_exp(z, y, bd, bn, ctx), 1);
        EXPECT_EQ(BN_cmp(z, x), 0) << c.bits;
        for (BIGNUM *b : {bn, bd, be, x, y, z}) BN_free(b);
    }
    BN_CTX_free(ctx);
    auto seq = term.call_sequence("OsRSAKeyGen");
    // One line per generated key, giving the bits asked for and the length of the public exponent.
    ASSERT_EQ(seq.size(), 3u);
    EXPECT_EQ(seq[0], "OsRSAKeyGen(512,3) = 0");
}

TEST_F(KorvaRsa, KeyGenRefusals) {
    // The even one is 65536. With 1 as the exponent, encryption would leave a message unchanged.
    const unsigned char f4[] = {0x01, 0x00, 0x01}, even[] = {0x01, 0x00, 0x00}, one[] = {0x01};
    Bytes n(1024), d(1024);
    // Bad sizes and null pointers give -1003, an unusable exponent -1. 516 bits is 64.5 bytes,
    // while 448 and 4104 are whole bytes and fail on size alone.
    struct Case {
        const char *what;
        int result, want;
    } cases[] = {
        {"448 bits", OsRSAKeyGen(n.data(), d.data(), 448, f4, 3), -1003},
        {"null modulus", OsRSAKeyGen(nullptr, d.data(), 512, f4, 3), -1003},
        {"null private exponent", OsRSAKeyGen(n.data(), nullptr, 512, f4, 3), -1003},
        {"null public exponent", OsRSAKeyGen(n.data(), d.data(), 512, nullptr, 3), -1003},
        {"not whole bytes", OsRSAKeyGen(n.data(), d.data(), 516, f4, 3), -1003},
        {"above 4,096 bits", OsRSAKeyGen(n.data(), d.data(), 4104, f4, 3), -1003},
        {"even exponent", OsRSAKeyGen(n.data(), d.data(), 512, even, 3), -1},
        {"exponent 1", OsRSAKeyGen(n.data(), d.data(), 512, one, 1), -1},
        {"empty exponent", OsRSAKeyGen(n.data(), d.data(), 512, f4, 0), -1},
    };
    for (const auto &c : cases) EXPECT_EQ(c.result, c.want) << c.what;
}
