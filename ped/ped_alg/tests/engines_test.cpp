// Block engines: known answers in both directions, the trailing-byte rule, argument handling and
// the key-schedule caches under concurrent use.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/random.h>

#include <cstring>
#include <thread>

#include "memscan.h"
#include "ped_alg/ped_cipher.h"
#include "testhex.h"

using namespace pedtest;

namespace {

// One known answer, held as hex text. The key length is not stored: it follows from the text, so
// 48 hex digits make a 24-byte key. The aes flag picks which set of engine calls the test makes
// for the row.
struct Vector {
    const char *name;
    bool aes;
    const char *key, *plain, *cipher;
};

const Vector kVectors[] = {
    {"FIPS197 C.1", true, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"FIPS197 C.2", true, "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"FIPS197 C.3", true, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"DES", false, "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"SP800-67 TDEA", false, "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123",
     "54686520717566636b2062726f776e20666f78206a756d70",  // "The qufck brown fox jump"
     "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900"},
};

// Each row runs through more than one entry point of the same cipher. All of them must give the
// listed ciphertext, and the single-block calls and iTdes must also turn it back into the
// plaintext.
TEST(PedEngines, KnownAnswersBothDirections) {
    for (const auto &v : kVectors) {
        SCOPED_TRACE(v.name);
        Bytes key = H(v.key), pt = H(v.plain), ct = H(v.cipher);
        Bytes out(pt.size()), back(pt.size());
        int kl = static_cast<int>(key.size());
        int n = static_cast<int>(pt.size());
        // AES rows are one 16-byte block each, so a single s_AesBlockCached call covers the whole
        // row. The last argument is the direction: 1 encrypts, 0 decrypts.
        if (v.aes) {
            s_AesBlockCached(pt.data(), out.data(), key.data(), kl, 1);
            s_AesBlockCached(out.data(), back.data(), key.data(), kl, 0);
            EXPECT_EQ(X(out), X(ct));
            EXPECT_EQ(X(back), X(pt));
            ASSERT_EQ(iECB(pt.data(), out.data(), n, key.data(), kl, PED_MODE_AES_ENC), 0);
            EXPECT_EQ(X(out), X(ct));
        } else {
            // iTdes takes both DES rows: the 8-byte key has to give plain single DES and the
            // 24-byte key triple DES. The 24-byte plaintext is three independent blocks, with no
            // chaining.
            ASSERT_EQ(iTdes(pt.data(), out.data(), n, key.data(), kl, 1), 0);
            ASSERT_EQ(iTdes(out.data(), back.data(), n, key.data(), kl, 0), 0);
            EXPECT_EQ(X(out), X(ct));
            EXPECT_EQ(X(back), X(pt));
            for (int off = 0; off < n; off += 8) {  // OsDES block by block, in place
                unsigned char b[8];
                memcpy(b, pt.data() + off, 8);
                OsDES(b, b, key.data(), kl, 1);
                EXPECT_EQ(X(b, 8), X(ct.data() + off, 8));
                OsDES(b, b, key.data(), kl, 0);
                EXPECT_EQ(X(b, 8), X(pt.data() + off, 8));
            }
            // iDes has no key length argument and uses an 8-byte key, so only the single-DES row
            // can go through it.
            if (kl == 8) {
                ASSERT_EQ(iDes(pt.data(), out.data(), n, key.data(), 1), 0);
                EXPECT_EQ(X(out), X(ct));
            }
        }
    }
}

// A length that is not a multiple of 8 is not refused. Whole blocks are ciphered and what is left
// is written as its bitwise complement: 13 bytes are one block plus five such bytes, and in[8] =
// 0x88 comes out as 0x77.
TEST(PedEngines, TrailingBytesAreCopiedInverted) {
    Bytes key = H("0123456789ABCDEFFEDCBA9876543210");
    Bytes in = H("00112233445566778899AABBCCDD");
    in.resize(13);
    for (int kl : {8, 16}) {
        // The 0x5A fill differs from all five expected tail bytes (77 66 55 44 33), so a tail byte
        // that was never written shows up as a mismatch.
        Bytes out(13, 0x5A), ecb(8);
        if (kl == 8) {
            ASSERT_EQ(iDes(in.data(), out.data(), 13, key.data(), 1), 0);
        } else {
            ASSERT_EQ(iTdes(in.data(), out.data(), 13, key.data(), kl, 1), 0);
        }
        OsDES(in.data(), ecb.data(), key.data(), kl, 1);
        EXPECT_EQ(X(out.data(), 8), X(ecb));
        // The ~ operator works on an int, so ~0x88 is a negative number; the cast cuts it back to
        // the byte 0x77 before the comparison.
        for (int j = 8; j < 13; ++j) EXPECT_EQ(out[j], static_cast<unsigned char>(~in[j])) << j;
    }
    // With less than one block there is nothing to cipher, and the decrypt direction follows the
    // same rule: 00 11 22 33 44 becomes FF EE DD CC BB.
    Bytes out(5);
    ASSERT_EQ(iTdes(in.data(), out.data(), 5, key.data(), 16, 0), 0);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(out[j], static_cast<unsigned char>(~in[j]));
}

// Output buffers are filled with 0xEE beforehand, so a refused call that still wrote something is
// caught even when its return code is right.
TEST(PedEngines, BadModesAndKeyLengthsWriteNothing) {
    // The key buffer is 32 bytes, longer than any length passed below, so even the odd lengths 12
    // and 20 stay inside it.
    Bytes key(32, 0x11), in(16, 0x22);
    for (int kl : {8, 16, 24}) {
        Bytes out(16, 0xEE);
        EXPECT_EQ(iTdes(in.data(), out.data(), 16, key.data(), kl, 2), -2) << kl;
        EXPECT_EQ(out, Bytes(16, 0xEE));
    }
    // This buffer is shared by the next three refused calls and checked once after them. The codes
    // tell the reasons apart: -3 for the key length, -2 for the mode and -1 for a null input.
    Bytes out(16, 0xEE);
    EXPECT_EQ(iTdes(in.data(), out.data(), 16, key.data(), 12, 1), -3);
    EXPECT_EQ(iDes(in.data(), out.data(), 16, key.data(), 2), -2);
    EXPECT_EQ(iDes(nullptr, out.data(), 16, key.data(), 1), -1);
    EXPECT_EQ(out, Bytes(16, 0xEE));
    OsDES(in.data(), out.data(), key.data(), 16, 2);  // triple DES, mode 2: nothing
    EXPECT_EQ(out, Bytes(16, 0xEE));
    // s_AesBlockCached reports no result, so the untouched output is the only sign that a 20-byte
    // key was turned down.
    s_AesBlockCached(in.data(), out.data(), key.data(), 20, 1);
    EXPECT_EQ(out, Bytes(16, 0xEE));
    // From here the buffer is expected to change. The same mode value 2 that does nothing with a
    // 16-byte key encrypts with an 8-byte one, and must match mode 1.
    OsDES(in.data(), out.data(), key.data(), 8, 2);  // single DES: any non-zero mode encrypts
    Bytes enc(8);
    OsDES(in.data(), enc.data(), key.data(), 8, 1);
    EXPECT_EQ(X(out.data(), 8), X(enc));
}

TEST(PedEngines, DoubleLengthKeysAreK1K2K1) {
    Bytes k16 = H("0123456789ABCDEFFEDCBA9876543210");
    Bytes k24 = k16;
    // The first half is taken from k16 and not from k24 itself, because inserting a vector's own
    // range into it is undefined.
    k24.insert(k24.end(), k16.begin(), k16.begin() + 8);
    Bytes k32 = k16;
    // The 16 bytes of 0x77 are there to be ignored: OsDES given length 32 must produce the same
    // block as with the first 16 bytes alone.
    k32.insert(k32.end(), 16, 0x77);
    Bytes in = H("4E6F77206973207468652074696D6520");
    Bytes a(16), b(16), c(8), d(8);
    ASSERT_EQ(iTdes(in.data(), a.data(), 16, k16.data(), 16, 1), 0);
    ASSERT_EQ(iTdes(in.data(), b.data(), 16, k24.data(), 24, 1), 0);
    EXPECT_EQ(X(a), X(b));
    OsDES(in.data(), c.data(), k32.data(), 32, 1);
    OsDES(in.data(), d.data(), k16.data(), 16, 1);
    EXPECT_EQ(X(c), X(d));
    // Blocks are independent, so the first 8 bytes of the iTdes result must equal the single OsDES
    // block.
    EXPECT_EQ(X(c), X(a.data(), 8));
}

// Two threads alternate two keys block by block; every block must match the serial result.
TEST(PedEngines, ConcurrentKeysMatchSerialRuns) {
    for (bool aes : {false, true}) {
        SCOPED_TRACE(aes ? "AES" : "DES");
        const int n = aes ? 16 : 8, blocks = 4000;
        Bytes keys[2] = {H("000102030405060708090a0b0c0d0e0f1011121314151617"),
                         H("f0e1d2c3b4a5968778695a4b3c2d1e0f0123456789abcdef")};
        // Both keys are 24 bytes long; the AES pass uses only their first 16.
        int kl = aes ? 16 : 24;
        Bytes data(static_cast<size_t>(n) * blocks);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
        // The lambda only reads data and keys and writes to its caller's own buffer, so the
        // threads share no written state here except what the engines keep themselves.
        auto run = [&](int first, Bytes &out) {
            out.assign(data.size(), 0);
            for (int b = 0; b < blocks; ++b) {
                // The first argument shifts the key order: run 0 uses keys[0] on even blocks, run
                // 1 uses keys[1] there. Every third block decrypts, so any six blocks in a row
                // cover both keys in both directions.
                const Bytes &k = keys[(b + first) % 2];
                if (aes) {
                    s_AesBlockCached(&data[b * n], &out[b * n], k.data(), kl, b % 3 != 0);
                } else {
                    OsDES(&data[b * n], &out[b * n], k.data(), kl, b % 3 != 0);
                }
            }
        };
        Bytes serial0, serial1, par0, par1;
        // The serial runs come first and give the reference before a second thread exists.
        run(0, serial0);
        run(1, serial1);
        std::thread t0([&] { run(0, par0); });
        std::thread t1([&] { run(1, par1); });
        // Both joins must come before the comparisons, and also before the locals captured by
        // reference go out of scope.
        t0.join();
        t1.join();
        EXPECT_EQ(par0, serial0);
        EXPECT_EQ(par1, serial1);
    }
}

// ---- keys left in memory --------------------------------------------------------------------

// After a cipher call returns and the caller has wiped its key, no copy of the key (for triple
// DES: of either half) is left anywhere in the process's writable memory, neither in the AES
// cache nor in this thread's DES schedules.
TEST(PedEngines, NoKeyCopyOutlivesTheCall) {
    // The lambdas capture nothing, so they convert to plain function pointers and calls with
    // different signatures fit in one table.
    struct Case {
        const char *name;
        int key_len;
        bool aes;
        void (*call)(const unsigned char *key, int key_len);
    } cases[] = {
        {"iECB AES-128", 16, true,
         [](const unsigned char *k, int kl) {
             unsigned char b[32] = {1};
             EXPECT_EQ(iECB(b, b, sizeof b, k, kl, PED_MODE_AES_ENC), 0);
         }},
        {"iCBC AES-256", 32, true,
         [](const unsigned char *k, int kl) {
             unsigned char b[32] = {1}, iv[16] = {2};
             EXPECT_EQ(iCBC(iv, b, b, sizeof b, k, kl, PED_MODE_AES_DEC), 0);
         }},
        {"iECB TDES 2-key", 16, false,
         [](const unsigned char *k, int kl) {
             unsigned char b[16] = {1};
             EXPECT_EQ(iECB(b, b, sizeof b, k, kl, PED_MODE_DES_ENC), 0);
         }},
        {"iCMAC TDES 3-key", 24, false,
         [](const unsigned char *k, int kl) {
             unsigned char m[40] = {3}, mac[8];
             EXPECT_EQ(iCMAC(m, sizeof m, k, kl, PED_MODE_DES_DEC, mac), 0);
         }},
        {"OsDES TDES 2-key", 16, false,
         [](const unsigned char *k, int kl) {
             unsigned char b[8] = {4};
             OsDES(b, b, k, kl, 0);
         }},
        {"s_AesBlockCached", 16, true,
         [](const unsigned char *k, int kl) {
             unsigned char b[16] = {5};
             s_AesBlockCached(b, b, k, kl, 1);
         }},
    };
    // Each case ciphers once with its own fresh key; then one scan looks for all of them.
    std::vector<std::vector<unsigned char>> wanted;
    // Runs parallel to wanted: a two-key DES case adds two entries and a three-key case three, so
    // one case can own several names.
    std::vector<std::string> names;
    for (const auto &c : cases) {
        // Random bytes keep a match from coming from a constant elsewhere in the program. The
        // masked form is stored before the call, so the list of wanted keys holds no clear copy.
        unsigned char key[32];
        ASSERT_EQ(getrandom(key, sizeof key, 0), static_cast<ssize_t>(sizeof key));
        // What to look for: the whole AES key; each 8-byte part of a DES key.
        if (c.aes) {
            wanted.push_back(memscan::mask(key, static_cast<size_t>(c.key_len)));
            names.push_back(c.name);
        } else {
            for (int off = 0; off < c.key_len; off += 8) {
                wanted.push_back(memscan::mask(key + off, 8));
                names.push_back(std::string(c.name) + " part " + std::to_string(off / 8 + 1));
            }
        }
        c.call(key, c.key_len);
        // The test's own copy lies in writable memory too and would be counted. explicit_bzero is
        // used because a plain memset before the end of a scope may be optimised away.
        explicit_bzero(key, sizeof key);
    }
    // count gives -1 per key when the memory cannot be read, so the check for 0 below also fails
    // if the scan could not run.
    std::vector<int> found = memscan::count(wanted);
    ASSERT_EQ(found.size(), names.size());
    for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], 0) << names[i];
}

}  // namespace
