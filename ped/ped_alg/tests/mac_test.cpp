// Key check values, the key-hierarchy rule and the MAC algorithms, against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include "ossl.h"
#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_keytypes.h"
#include "ped_alg/ped_mac.h"
#include "ped_alg/ped_util.h"
#include "platform_term.h"

using namespace pedtest;

namespace {

// The arguments of iVerifyKcv are key length, key, mode, caller data, expected value and an AES
// flag. Expected values built in the call stay alive until the call has returned, so passing their
// data() is fine.
TEST(PedKcv, ModesOneToFour) {
    Bytes key = H("0123456789ABCDEFFEDCBA9876543210");
    EXPECT_EQ(iVerifyKcv(16, key.data(), 1, nullptr, H("08D7B4").data(), 0), 0);
    EXPECT_EQ(iVerifyKcv(16, key.data(), 1, nullptr, H("08D7B4FFFF").data(), 0), 0);  // 3 bytes only
    EXPECT_EQ(iVerifyKcv(16, key.data(), 1, nullptr, H("08D7B5").data(), 0), PED_ERR_KCV);
    EXPECT_EQ(iVerifyKcv(16, key.data(), 1, nullptr, nullptr, 0), 0);  // no expected value: passes
    // Modes 0 and 7 compare nothing: 000000 is not this key's check value (08D7B4), yet both calls
    // return 0.
    EXPECT_EQ(iVerifyKcv(16, key.data(), 0, nullptr, H("000000").data(), 0), 0);
    EXPECT_EQ(iVerifyKcv(16, key.data(), 7, nullptr, H("000000").data(), 0), 0);

    // Mode 2: DES keys need odd parity; the pattern under the key otherwise.
    Bytes even = key;
    // A zero byte has no one bits, which is even parity. One such byte is enough for the parity
    // error, which has its own code, apart from PED_ERR_KCV.
    even[0] = 0x00;
    EXPECT_EQ(iVerifyKcv(16, even.data(), 2, nullptr, H("000000").data(), 0), PED_ERR_KCV_PARITY);
    Bytes odd = H("0123456789ABCDEFFEDCBA9876543210");
    vSetOddParity(odd.data(), 16);
    Bytes pat = ossl_cipher("DES-EDE-ECB", odd, nullptr, H("1234567890123456"), true);
    EXPECT_EQ(iVerifyKcv(16, odd.data(), 2, nullptr, pat.data(), 0), 0);
    // The first byte, 0x2b, has four one bits, so this key would fail the odd-parity rule. It
    // passes with the AES flag set because mode 2 applies that rule to DES keys only. The pattern
    // is also doubled to fill a 16-byte block.
    Bytes aes_key = H("2b3f4c92420bce57e3989dce43c2c7c5");
    Bytes apat = ossl_cipher("AES-128-ECB", aes_key, nullptr, H("12345678901234561234567890123456"), true);
    EXPECT_EQ(iVerifyKcv(16, aes_key.data(), 2, nullptr, apat.data(), 1), 0);

    // Mode 4: 5 bytes of the CMAC of one zero block.
    Bytes cm = ossl_cmac("DES-EDE3-CBC", key, Bytes(8, 0));
    EXPECT_EQ(iVerifyKcv(16, key.data(), 4, nullptr, cm.data(), 0), 0);
    // Index 4 is the last of the five bytes compared, so flipping one bit there proves the fifth
    // byte counts.
    cm[4] ^= 1;
    EXPECT_EQ(iVerifyKcv(16, key.data(), 4, nullptr, cm.data(), 0), PED_ERR_KCV);
    Bytes acm = ossl_cmac("AES-128-CBC", aes_key, Bytes(16, 0));
    EXPECT_EQ(iVerifyKcv(16, aes_key.data(), 4, nullptr, acm.data(), 1), 0);

    // Mode 3: a caller's message and MAC mode, 8 bytes compared.
    Bytes data = {3, 'a', 'b', 'c', 0};
    Bytes mac(8);
    ASSERT_EQ(iGetMac(key.data(), 16, data.data() + 1, 3, 0, 0, mac.data()), 0);
    EXPECT_EQ(iVerifyKcv(16, key.data(), 3, data.data(), mac.data(), 0), 0);
    // Byte 7 is the last of the eight, so this fails only if the full length is compared.
    mac[7] ^= 1;
    EXPECT_EQ(iVerifyKcv(16, key.data(), 3, data.data(), mac.data(), 0), PED_ERR_KCV);
}

// X9.19 from OpenSSL: single-DES CBC under K1, then D_K2 and E_K3 on the last block.
Bytes x919(const Bytes &key, const Bytes &msg) {
    // A 16-byte key has no third part, and K1 takes its place; a 24-byte key brings its own K3.
    Bytes k1(key.begin(), key.begin() + 8), k2(key.begin() + 8, key.begin() + 16);
    Bytes k3 = key.size() == 24 ? Bytes(key.begin() + 16, key.end()) : k1;
    Bytes cbc = ossl_cipher("DES-CBC", k1, nullptr, zero_pad(msg, 8), true);
    // Only the last block goes through K2 and K3. It was already encrypted under K1 in the chain,
    // so the two extra steps complete a triple DES on that block alone.
    Bytes last(cbc.end() - 8, cbc.end());
    last = ossl_cipher("DES-ECB", k2, nullptr, last, false);
    return ossl_cipher("DES-ECB", k3, nullptr, last, true);
}

// For each key and length, five DES modes of iGetMac are compared with values built from OpenSSL
// primitives. Arguments are key, key length, message, message length, mode, AES flag and output.
TEST(PedMac, ModesAgainstOpenssl) {
    Bytes keys[] = {H("0123456789ABCDEFFEDCBA9876543210"),
                    H("0123456789ABCDEFFEDCBA987654321089ABCDEF01234567")};
    for (const Bytes &key : keys) {
        int kl = static_cast<int>(key.size());
        std::string ecb = kl == 16 ? "DES-EDE-ECB" : "DES-EDE3-ECB", cbc = kl == 16 ? "DES-EDE-CBC" : "DES-EDE3-CBC";
        // The lengths cover an empty message, a partial block, exactly one block, one byte over,
        // one byte short of four blocks, and eight whole blocks.
        for (int len : {0, 1, 8, 9, 31, 64}) {
            SCOPED_TRACE("key " + std::to_string(kl) + " len " + std::to_string(len));
            Bytes msg(len);
            for (int i = 0; i < len; ++i) msg[i] = static_cast<unsigned char>(i * 31 + 7);
            Bytes m0(8), m1(8), m2(8), m3(8), m4(8);
            // For length 0 the vector's data() may be null, and each mode must still return 0.
            ASSERT_EQ(iGetMac(key.data(), kl, msg.data(), len, 0, 0, m0.data()), 0);
            ASSERT_EQ(iGetMac(key.data(), kl, msg.data(), len, 1, 0, m1.data()), 0);
            ASSERT_EQ(iGetMac(key.data(), kl, msg.data(), len, 2, 0, m2.data()), 0);
            ASSERT_EQ(iGetMac(key.data(), kl, msg.data(), len, 3, 0, m3.data()), 0);
            ASSERT_EQ(iGetMac(key.data(), kl, msg.data(), len, 4, 0, m4.data()), 0);
            Bytes padded = len ? zero_pad(msg, 8) : Bytes(8, 0);
            Bytes c = ossl_cipher(cbc, key, nullptr, padded, true);
            // Mode 0 adds no padding block: an empty message leaves the zero chaining value.
            EXPECT_EQ(X(m0), len ? X(Bytes(c.end() - 8, c.end())) : X(Bytes(8, 0)));
            // Mode 1 does not chain: it XORs all blocks into one and encrypts that once. With
            // length 9, msg[0] = 7 and msg[8] = 255 fall on the same place, giving x[0] = 248. An
            // empty message leaves x at zero, so its MAC is an encrypted zero block.
            Bytes x(8, 0);
            for (size_t i = 0; i < padded.size(); ++i) x[i % 8] ^= padded[i];
            EXPECT_EQ(X(m1), X(ossl_cipher(ecb, key, nullptr, x, true)));
            // CMAC does its own padding, so the reference gets the message itself and not the
            // zero-padded copy.
            EXPECT_EQ(X(m3), X(ossl_cmac(cbc, key, msg)));
            EXPECT_EQ(X(m2), X(x919(key, msg)));
            // Mode 4 must equal mode 2 for DES keys of both lengths.
            EXPECT_EQ(m4, m2);
        }
    }
    // With the AES flag set, modes 2 and 4 are refused with -1003, while modes 0 and 3 work and
    // give 16 bytes, so the output buffer must be twice the DES size.
    Bytes aes_key = H("2b3f4c92420bce57e3989dce43c2c7c5"), msg(40, 0x5A), m(16);
    EXPECT_EQ(iGetMac(aes_key.data(), 16, msg.data(), 40, 2, 1, m.data()), -1003);
    EXPECT_EQ(iGetMac(aes_key.data(), 16, msg.data(), 40, 4, 1, m.data()), -1003);
    ASSERT_EQ(iGetMac(aes_key.data(), 16, msg.data(), 40, 0, 1, m.data()), 0);
    Bytes c = ossl_cipher("AES-128-CBC", aes_key, nullptr, zero_pad(msg, 16), true);
    // The 40-byte message is padded to 48, and the MAC is the last of the three 16-byte cipher
    // blocks.
    EXPECT_EQ(X(m), X(Bytes(c.end() - 16, c.end())));
    ASSERT_EQ(iGetMac(aes_key.data(), 16, msg.data(), 40, 3, 1, m.data()), 0);
    EXPECT_EQ(X(m), X(ossl_cmac("AES-128-CBC", aes_key, msg)));
    // Mode 0 over one block with an 8-byte key is single-DES ECB.
    Bytes k8 = H("133457799BBCDFF1"), blk = H("0123456789ABCDEF"), m8(8);
    ASSERT_EQ(iGetMac(k8.data(), 8, blk.data(), 8, 0, 0, m8.data()), 0);
    // This is the same key, block and answer as the single-DES vector in engines_test.cpp.
    EXPECT_EQ(X(m8), "85e813540f0ab405");
}

// Mode 5 takes keys of any of these lengths (20, 4 and 131 bytes), so the DES and AES key sizes
// must not be enforced for it. It writes 32 bytes, and a caller's buffer has to hold them all.
TEST(PedMac, HmacSha256Rfc4231) {
    struct Case {
        Bytes key, data;
        const char *mac;
    } cases[] = {
        {Bytes(20, 0x0b), S("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {S("Jefe"), S("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(131, 0xaa), S("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    // The 131-byte key is longer than SHA-256's 64-byte block, so HMAC hashes it first; the
    // shorter two are used as they are.
    for (const auto &c : cases) {
        unsigned char mac[32];
        ASSERT_EQ(iGetMac(c.key.data(), static_cast<int>(c.key.size()), c.data.data(),
                          static_cast<int>(c.data.size()), 5, 0, mac),
                  0);
        EXPECT_EQ(X(mac, 32), c.mac);
    }
}

// Here the message length in bits goes in front of the data as a block of its own, and the MAC is
// the last block of a triple-DES CBC over both.
TEST(PedMac, Iso9797Alg1Pad3) {
    Bytes key = H("0123456789ABCDEFFEDCBA987654321089ABCDEF01234567");
    for (int kl : {16, 24}) {
        Bytes k(key.begin(), key.begin() + kl);
        Bytes msg(132);
        for (int i = 0; i < 132; ++i) msg[i] = static_cast<unsigned char>(i);
        unsigned char mac[8];
        ASSERT_EQ(s_Gen9797a1p3Mac(kl, k.data(), 132, msg.data(), mac), 0);
        // 132 * 8 = 1056 = 0x420, stored big-endian in 8 bytes. The data is padded from 132 to 136
        // bytes, so the chain runs over 144 bytes, or 18 blocks.
        Bytes in = H("0000000000000420");  // 132 * 8 bits
        Bytes padded = zero_pad(msg, 8);
        in.insert(in.end(), padded.begin(), padded.end());
        Bytes c = ossl_cipher(kl == 16 ? "DES-EDE-CBC" : "DES-EDE3-CBC", k, nullptr, in, true);
        EXPECT_EQ(X(mac, 8), X(Bytes(c.end() - 8, c.end())));
    }
}

TEST(PedKcv, CalculatorAndMacVerifier) {
    Bytes key = H("0123456789ABCDEFFEDCBA9876543210"), kcv(8);
    // iCalcKcv must agree with the value iVerifyKcv accepts in mode 1 for the same key; only the
    // first three bytes are looked at here.
    ASSERT_EQ(iCalcKcv(16, key.data(), 1, nullptr, kcv.data()), 0);
    EXPECT_EQ(X(kcv.data(), 3), "08d7b4");
    Bytes msg = S("twelve bytes"), mac(8);
    ASSERT_EQ(iGetMac(key.data(), 16, msg.data(), 12, 2, 0, mac.data()), 0);
    EXPECT_EQ(iVerifyMac(key.data(), 16, msg.data(), 12, 2, 0, mac.data()), 0);
    // Flipping a bit in the first byte must give PED_ERR_MAC_MISMATCH, a different code from the
    // check value error.
    mac[0] ^= 0x80;
    EXPECT_EQ(iVerifyMac(key.data(), 16, msg.data(), 12, 2, 0, mac.data()), PED_ERR_MAC_MISMATCH);
}

// Two refusals are told apart: -3803 when the source type may not derive the target type, and
// -3814 when the types fit but the source key is shorter than the target. So 2 to 3 fails with
// lengths 8 and 16, while a 32-byte source may derive a 16-byte key.
TEST(PedHierarchy, Rule) {
    struct Case {
        int src, src_len, dst, dst_len, want;
    } cases[] = {
        {2, 16, 2, 16, 0},    {2, 8, 3, 16, -3814},  {40, 16, 81, 16, -3803}, {1, 16, 16, 16, 0},
        {164, 24, 2, 16, 0},  {166, 32, 81, 16, 0},  {39, 16, 40, 16, 0},     {40, 32, 35, 16, 0},
        {40, 16, 39, 16, -3803}, {0, 16, 50, 16, 0}, {50, 16, 54, 16, 0},     {50, 16, 55, 16, -3803},
        {3, 16, 3, 16, -3803}, {2, 16, 1, 16, -3803},
        // A remote key-injection transport key: master, data, MAC and DUKPT keys, none longer.
        {PED_SRC_RKI_TRANSPORT, 16, 2, 16, 0}, {PED_SRC_RKI_TRANSPORT, 16, 2, 24, -3814},
        {PED_SRC_RKI_TRANSPORT, 24, 16, 16, 0}, {PED_SRC_RKI_TRANSPORT, 32, 81, 16, 0},
        {PED_SRC_RKI_TRANSPORT, 24, 3, 16, -3803}, {PED_SRC_RKI_TRANSPORT, 24, 1, 16, -3803},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(iPedKeyDeriveTypeCheckup(c.src, c.src_len, c.dst, c.dst_len), c.want)
            << c.src << "/" << c.src_len << " -> " << c.dst << "/" << c.dst_len;
    }
    // The refused call is made again because the table loop went on to other cases after it, and
    // the next line reads only the latest log entry.
    iPedKeyDeriveTypeCheckup(2, 8, 3, 16);
    EXPECT_EQ(plat_last_log(), "ERR: iPedKeyDeriveTypeCheckup uiSrcKeyLen=8, uiDstKeyLen=16");
}

// Loads, derivations and diversifications take a key-encryption key as their source; a working
// key is the source of its own variant only.
TEST(PedHierarchy, OnlyKeyEncryptionKeysLoadKeys) {
    // None of these types may be the source of a load or a derivation. The types found only in the
    // second list are the two TLK and two TMK kinds.
    const int working[] = {TYPE_TPK, TYPE_TAK, TYPE_TDK, TYPE_TCHDK, TYPE_AES_TPK, TYPE_AES_TAK, TYPE_AES_TDK,
                           TYPE_AES_TCHDK, TYPE_TIK, TYPE_AES_TIK, TYPE_DF_TDFK, TYPE_RFU};
    const int every[] = {TYPE_TLK, TYPE_TMK, TYPE_TPK, TYPE_TAK, TYPE_TDK, TYPE_TCHDK, TYPE_RFU, TYPE_TIK,
                         TYPE_DF_TDFK, TYPE_AES_TDK, TYPE_AES_TPK, TYPE_AES_TAK, TYPE_AES_TCHDK, TYPE_AES_TLK,
                         TYPE_AES_TMK, TYPE_AES_TIK};
    // All 192 pairs are tried, including a type onto itself. Both lengths are 16, so a refusal can
    // only come from the types, and the two functions must agree.
    for (int src : working)
        for (int dst : every) {
            EXPECT_EQ(iPedKeyLoadAllowed(PED_LOAD_UNDER_KEY, src, dst), -3803) << src << " -> " << dst;
            EXPECT_EQ(iPedKeyDeriveTypeCheckup(src, 16, dst, 16), -3803) << src << " -> " << dst;
        }
    // The same pair can have different answers by kind: TYPE_TPK to TYPE_TPK is refused under a
    // key above but allowed as a variant. Being a variant of itself is still not enough for
    // TYPE_TCHDK. A TMK may load an AES working key but not a TLK.
    struct Case {
        int kind, src, dst, want;
    } cases[] = {
        {PED_LOAD_UNDER_KEY, TYPE_TLK, TYPE_TPK, 0},     {PED_LOAD_UNDER_KEY, TYPE_TLK, TYPE_DF_TDFK, 0},
        {PED_LOAD_UNDER_KEY, TYPE_TMK, TYPE_TDK, 0},     {PED_LOAD_UNDER_KEY, TYPE_TMK, TYPE_TIK, 0},
        {PED_LOAD_UNDER_KEY, TYPE_TMK, TYPE_DF_TDFK, 0}, {PED_LOAD_UNDER_KEY, TYPE_TMK, TYPE_AES_TPK, 0},
        {PED_LOAD_UNDER_KEY, TYPE_TMK, TYPE_TLK, -3803}, {PED_LOAD_UNDER_KEY, TYPE_AES_TMK, TYPE_AES_TMK, 0},
        {PED_LOAD_UNDER_KEY, TYPE_AES_TMK, TYPE_AES_TLK, -3803},
        {PED_LOAD_VARIANT, TYPE_TPK, TYPE_TPK, 0},       {PED_LOAD_VARIANT, TYPE_TPK, TYPE_TDK, -3803},
        {PED_LOAD_VARIANT, TYPE_TCHDK, TYPE_TCHDK, -3803},
    };
    for (const Case &c : cases)
        EXPECT_EQ(iPedKeyLoadAllowed(c.kind, c.src, c.dst), c.want) << c.kind << ": " << c.src << " -> " << c.dst;
}

// The DUKPT use table: the PIN key never serves caller data; response keys only encipher.
TEST(PedKeyUsage, DukptVariants) {
    // Each row gives the use, the selector, the direction (1 enciphers) and the expected code and
    // variant. Refused rows carry -1 as a filler. For data, selectors 0 and 1 are accepted for
    // deciphering, 3 and 4 for enciphering, and 2 is refused both ways.
    struct Case {
        int use;
        unsigned sel;
        int enc, want, variant;
    } cases[] = {
        {PED_DUKPT_USE_PIN, 0, 1, 0, PED_DUKPT_VAR_PIN},
        {PED_DUKPT_USE_MAC, 0, 1, 0, PED_DUKPT_VAR_MAC_REQ},
        {PED_DUKPT_USE_MAC, 1, 1, 0, PED_DUKPT_VAR_MAC_RESP},
        {PED_DUKPT_USE_DATA, 0, 0, 0, PED_DUKPT_VAR_MAC_AS_DATA},
        {PED_DUKPT_USE_DATA, 1, 0, 0, PED_DUKPT_VAR_DATA_REQ},
        {PED_DUKPT_USE_DATA, 2, 1, -1003, -1},
        {PED_DUKPT_USE_DATA, 2, 0, -1003, -1},
        {PED_DUKPT_USE_DATA, 3, 1, 0, PED_DUKPT_VAR_MAC_RESP},
        {PED_DUKPT_USE_DATA, 3, 0, -1003, -1},
        {PED_DUKPT_USE_DATA, 4, 1, 0, PED_DUKPT_VAR_DATA_RESP},
        {PED_DUKPT_USE_DATA, 5, 1, -1003, -1},
    };
    for (const Case &c : cases) {
        int v = -1;
        EXPECT_EQ(iPedDukptKeyFor(c.use, c.sel, c.enc, &v), c.want) << c.use << "/" << c.sel << "/" << c.enc;
        // The variant is compared only after an accepted call, so the test sets no rule for what
        // the output holds after a refusal.
        if (c.want == 0) {
            EXPECT_EQ(v, c.variant) << c.use << "/" << c.sel;
        }
    }
}

}  // namespace
