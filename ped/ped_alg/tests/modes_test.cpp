// Block modes: SP 800-38A/B/D vectors, result codes and their order, in-place operation.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <functional>

#include "ped_alg/ped_cipher.h"
#include "testhex.h"

using namespace pedtest;

namespace {

// AES-128 key shared by the SP 800-38A, counter carry, CMAC and null-IV tests. The expected values
// in their tables hold for this key alone, so changing it breaks them all.
const char *kKey = "2b7e151628aed2a6abf7158809cf4f3c";
// 128 hex digits, so 64 bytes or four AES blocks. Four blocks are enough for chaining and counter
// errors after the first block to show up.
const char *kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char *kIv = "000102030405060708090a0b0c0d0e0f";

using ModeFn = int (*)(const unsigned char *, const unsigned char *, unsigned char *, int,
                       const unsigned char *, int, unsigned char);

// Each row is encrypted, compared with its published ciphertext, then decrypted back to kPlain.
// ECB has its own branch because iECB takes no IV and so does not fit ModeFn. CTR stays outside
// the table because it changes its counter argument, which would fail the unchanged-IV check made
// on each row.
TEST(PedModes, Sp800_38aAes128) {
    struct Case {
        const char *name;
        ModeFn fn;  // null: ECB
        const char *cipher;
    } cases[] = {
        {"ECB F.1.1", nullptr,
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        {"CBC F.2.1", iCBC,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"CFB128 F.3.13", iCFB,
         "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
         "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
        {"OFB F.4.1", iOFB,
         "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
         "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
    };
    Bytes key = H(kKey), pt = H(kPlain), iv = H(kIv);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The IV is copied before the calls. Encryption and decryption both start from the same iv
        // object, so the round trip works only while the mode functions leave it alone.
        Bytes out(64), back(64), iv_copy = iv;
        if (!c.fn) {
            ASSERT_EQ(iECB(pt.data(), out.data(), 64, key.data(), 16, PED_MODE_AES_ENC), 0);
            ASSERT_EQ(iECB(out.data(), back.data(), 64, key.data(), 16, PED_MODE_AES_DEC), 0);
        } else {
            ASSERT_EQ(c.fn(iv.data(), pt.data(), out.data(), 64, key.data(), 16, PED_MODE_AES_ENC), 0);
            ASSERT_EQ(c.fn(iv.data(), out.data(), back.data(), 64, key.data(), 16, PED_MODE_AES_DEC), 0);
        }
        // The comparison is on text, and X gives lower-case digits, so expected values in the
        // table must be lower-case hex too.
        EXPECT_EQ(X(out), c.cipher);
        EXPECT_EQ(X(back), kPlain);
        EXPECT_EQ(iv, iv_copy);  // the caller's IV is never updated
    }
    // CTR F.5.1: the counter advances in place.
    Bytes ctr = H("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"), out(64);
    // The decrypt mode is passed on purpose to a call that must give the published ciphertext: CTR
    // XORs the same keystream in both directions. Four blocks add 4 to the counter, so the tail
    // fcfdfeff becomes fcfdff03.
    ASSERT_EQ(iCTR(ctr.data(), pt.data(), out.data(), 64, key.data(), 16, PED_MODE_AES_DEC), 0);
    EXPECT_EQ(X(out),
              "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
              "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee");
    EXPECT_EQ(X(ctr), "f0f1f2f3f4f5f6f7f8f9fafbfcfdff03");
}

// 20 bytes are one full block and 4 bytes of a second, and the partial block uses up a whole
// counter step. The counter therefore rises by 2: ffffffff + 2 leaves 00000001 in the last four
// bytes and carries 1 into the bytes before them.
TEST(PedModes, CtrCarriesThroughTheCounter) {
    Bytes key = H(kKey), ctr = H("000000000000000000000000ffffffff"), in(20, 0), out(20);
    ASSERT_EQ(iCTR(ctr.data(), in.data(), out.data(), 20, key.data(), 16, PED_MODE_AES_ENC), 0);
    EXPECT_EQ(X(ctr), "00000000000000000000000100000001");
}

// Covers an empty message and one exact block for each cipher. CMAC treats these differently: an
// incomplete last block is padded and uses the second subkey, a complete one uses the first. The
// modes given are the decrypt constants, yet the MAC is still computed with the forward cipher.
TEST(PedModes, Cmac) {
    struct Case {
        const char *name, *key, *msg;
        unsigned char mode;
        const char *mac;
    } cases[] = {
        {"AES-128 empty", kKey, "", PED_MODE_AES_DEC, "bb1d6929e95937287fa37d129b756746"},
        {"AES-128 16", kKey, "6bc1bee22e409f96e93d7e117393172a", PED_MODE_AES_DEC,
         "070a16b46b4d4144f79bdd9dd04a287c"},
        {"TDEA empty", "8aa83bf8cbda10620bc1bf19fbb6cd58bc313d4a371ca8b5", "", PED_MODE_DES_DEC,
         "b7a688e122ffaf95"},
        {"TDEA 8", "8aa83bf8cbda10620bc1bf19fbb6cd58bc313d4a371ca8b5", "6bc1bee22e409f96",
         PED_MODE_DES_DEC, "8e8f293136283797"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer has room for the longer AES result. A TDEA MAC is only 8 bytes, so the vector
        // is cut below to the length of the expected text (16 hex digits / 2 = 8) before
        // comparing.
        Bytes key = H(c.key), msg = H(c.msg), mac(16, 0xEE);
        ASSERT_EQ(iCMAC(msg.data(), static_cast<int>(msg.size()), key.data(), static_cast<int>(key.size()),
                        c.mode, mac.data()),
                  0);
        mac.resize(strlen(c.mac) / 2);
        EXPECT_EQ(X(mac), c.mac);
    }
}

// CMAC over SM4 (the stand-in engine) against OpenSSL's EVP_MAC CMAC with sm4-cbc.
TEST(PedModes, CmacSm4MatchesOpenssl) {
    Bytes key = H("0123456789abcdeffedcba9876543210");
    // The lengths cover no data, a partial block, one exact block, two blocks plus one byte, and
    // four exact blocks, so both ways of finishing a CMAC are reached with and without earlier
    // blocks.
    for (int len : {0, 5, 16, 33, 64}) {
        Bytes msg(len);
        // The cast keeps the low eight bits, so the pattern wraps: i = 20 gives 260, stored as 4.
        for (int i = 0; i < len; ++i) msg[i] = static_cast<unsigned char>(i * 13);
        unsigned char mac[16], ref[16];
        ASSERT_EQ(iCMAC(msg.data(), len, key.data(), 16, PED_MODE_SM4, mac), 0);
        EVP_MAC *m = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
        EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(m);
        // A size of 0 tells OpenSSL to measure the string itself. The cipher must be passed as a
        // parameter because the CMAC algorithm names no block cipher of its own.
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("cipher", const_cast<char *>("SM4-CBC"), 0),
                               OSSL_PARAM_construct_end()};
        size_t outl = 0;
        ASSERT_EQ(EVP_MAC_init(ctx, key.data(), 16, params), 1);
        EVP_MAC_update(ctx, msg.data(), msg.size());
        EVP_MAC_final(ctx, ref, &outl, sizeof ref);
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(m);
        EXPECT_EQ(X(mac, 16), X(ref, 16)) << len;
    }
}

// Runs iAesGcm in either direction. The output is refilled with 0xEE before each call, so a caller
// can tell whether a refused call wrote anything. For the same reason in and out must be different
// objects. The tag is written when enc is 1 and checked when it is 0, and its size sets the tag
// length, so it must be sized beforehand.
int gcm(const Bytes &key, const Bytes &iv, const Bytes &in, Bytes &out, const Bytes &aad, Bytes &tag,
        int enc) {
    out.assign(in.size(), 0xEE);
    return iAesGcm(iv.data(), static_cast<int>(iv.size()), in.data(), out.data(), static_cast<int>(in.size()),
                   aad.data(), static_cast<int>(aad.size()), tag.data(), static_cast<int>(tag.size()), key.data(),
                   static_cast<int>(key.size()), enc);
}

// OpenSSL's AES-GCM of the same input, for the ciphertexts the table does not spell out.
void openssl_gcm(const Bytes &key, const Bytes &iv, const Bytes &in, const Bytes &aad, Bytes &out, Bytes &tag) {
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
    // The IV length has to be set after the cipher is chosen and before the IV is given, hence the
    // two init calls. Otherwise OpenSSL assumes 12 bytes, which is wrong for case 5 (8 bytes) and
    // case 6 (60 bytes).
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
    EVP_EncryptInit_ex(c, nullptr, nullptr, key.data(), iv.data());
    int l = 0;
    // A null output pointer marks the input as additional data. It must go in before any
    // plaintext, since GCM authenticates it first.
    if (!aad.empty()) EVP_EncryptUpdate(c, nullptr, &l, aad.data(), static_cast<int>(aad.size()));
    out.assign(in.size(), 0);
    if (!in.empty()) EVP_EncryptUpdate(c, out.data(), &l, in.data(), static_cast<int>(in.size()));
    // GCM has no bytes left to write here, but the call completes the tag, which can be read only
    // afterwards.
    EVP_EncryptFinal_ex(c, nullptr, &l);
    tag.assign(16, 0);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    EVP_CIPHER_CTX_free(c);
}

// Each case is encrypted, checked against the table and OpenSSL, decrypted, and then decrypted
// again with a damaged tag. A null plain means the first 60 bytes of p3, and a null cipher means
// the ciphertext is checked against OpenSSL only. Cases 4 to 6 differ in IV length: 12 bytes form
// the first counter block directly, other lengths are hashed into it.
TEST(PedModes, GcmTestCases1To6) {
    const char *k3 = "feffe9928665731c6d6a8f9467308308";
    const char *p3 =
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
        "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
    const char *a = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
    struct Case {
        int no;
        const char *key, *iv, *plain, *aad, *cipher, *tag;
    } cases[] = {
        {1, "00000000000000000000000000000000", "000000000000000000000000", "", "", "",
         "58e2fccefa7e3061367f1d57a4e7455a"},
        {2, "00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000",
         "", "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
        {3, k3, "cafebabefacedbaddecaf888", p3, "",
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
         "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
         "4d5c2af327cd64a62cf35abd2ba6fab4"},
        {4, k3, "cafebabefacedbaddecaf888", nullptr, a, nullptr, "5bc94fbc3221a5db94fae95ae7121a47"},
        {5, k3, "cafebabefacedbad", nullptr, a, nullptr, "3612d2e79e3b0785561be14aaca2fccb"},
        {6, k3,
         "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728"
         "c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b",
         nullptr, a, nullptr, "619cc5aefffe0bfa462af43c1699d050"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.no);
        Bytes key = H(c.key), iv = H(c.iv), aad = H(c.aad);
        Bytes pt = c.plain ? H(c.plain) : H(std::string(p3).substr(0, 120));  // cases 4-6: 60 bytes
        Bytes ct, tag(16), back, ref_ct, ref_tag;
        ASSERT_EQ(gcm(key, iv, pt, ct, aad, tag, 1), 0);
        EXPECT_EQ(X(tag), c.tag);
        openssl_gcm(key, iv, pt, aad, ref_ct, ref_tag);
        EXPECT_EQ(X(ct), c.cipher ? std::string(c.cipher) : X(ref_ct));
        EXPECT_EQ(X(tag), X(ref_tag));
        ASSERT_EQ(gcm(key, iv, ct, back, aad, tag, 0), 0);
        EXPECT_EQ(back, pt);
        // A flipped tag bit: -2, and the output untouched.
        tag[15] ^= 0x01;
        // gcm has refilled back with 0xEE, so the next check shows that no plaintext from the
        // failed decryption reaches the caller, not even bytes written and then cleared to zero.
        EXPECT_EQ(gcm(key, iv, ct, back, aad, tag, 0), -2);
        EXPECT_EQ(back, Bytes(ct.size(), 0xEE));
    }
}

// The lambda fixes the data at 17 bytes, one block plus one, with no additional data. Each refused
// call then has a single bad argument: a 10-byte tag, a null IV, an empty IV, a 20-byte key, or a
// direction other than 0 and 1.
TEST(PedModes, GcmRefusesBadArguments) {
    Bytes key(16, 1), iv(12, 2), in(17, 3), out(17), tag(16);
    auto call = [&](const unsigned char *ivp, int ivl, int tl, int kl, int enc) {
        return iAesGcm(ivp, ivl, in.data(), out.data(), 17, nullptr, 0, tag.data(), tl, key.data(), kl, enc);
    };
    EXPECT_EQ(call(iv.data(), 12, 10, 16, 1), -1);
    EXPECT_EQ(call(nullptr, 12, 16, 16, 1), -1);
    EXPECT_EQ(call(iv.data(), 0, 16, 16, 1), -1);
    EXPECT_EQ(call(iv.data(), 12, 16, 20, 1), -1);
    EXPECT_EQ(call(iv.data(), 12, 16, 16, 2), -1);
    for (int tl : {4, 8, 12, 13, 16}) EXPECT_EQ(call(iv.data(), 12, tl, 16, 1), 0) << tl;
    Bytes gm(16);
    // iAesGmac is stricter than iAesGcm about the tag: 8 bytes are refused here, although the loop
    // above accepts that length for GCM.
    EXPECT_EQ(iAesGmac(iv.data(), 12, in.data(), 17, gm.data(), 8, key.data(), 16), -1);
    EXPECT_EQ(iAesGmac(iv.data(), 12, in.data(), 17, gm.data(), 16, key.data(), 16), 0);
}

// -354 (mode), then -353 (key length), then -352 (data length); nothing written on a refusal.
TEST(PedModes, ResultCodesInCheckOrder) {
    Bytes key(32, 0x42), iv(16, 0), in(48, 0x11);
    // Rows with several bad arguments pin the order of the checks. ECB with mode 0x22, key 7 and
    // length 5 is wrong in all three and gives -354; with mode 0x21 and key 32 it gives -353; with
    // key 16 and length 12 only the length is left, giving -352. Length 0 is an error for ECB, CTR
    // and CMAC differs from both in accepting it, as CFB8 does.
    struct Case {
        const char *fn;
        unsigned char mode;
        int key_len, len, want;
    } cases[] = {
        {"ECB", 0x22, 7, 5, -354},  {"ECB", 0x21, 32, 5, -353}, {"ECB", 0x21, 16, 12, -352},
        {"ECB", 0x31, 8, 0, -353},  {"ECB", 0x31, 16, 0, -352}, {"ECB", 0x31, 16, -16, -352},
        {"CBC", 0x40, 16, 16, -354}, {"CBC", 0x20, 20, 16, -353}, {"CBC", 0x30, 24, 8, -352},
        {"CBC_DF", 0x10, 16, 16, -354}, {"OFB", 0x31, 15, 16, -353}, {"CFB", 0x21, 24, 9, -352},
        {"CFB8", 0x30, 16, 4, -354}, {"CFB8", 0x21, 32, 4, -353}, {"CFB8", 0x21, 8, -1, -352},
        {"CFB8", 0x21, 8, 0, 0},    {"CTR", 0x21, 16, 4, -354}, {"CTR", 0x31, 8, 4, -353},
        {"CTR", 0x31, 16, 0, -352}, {"CMAC", 0x21, 16, 8, -354}, {"CMAC", 0x20, 32, 8, -353},
        {"CMAC", 0x40, 24, 8, -353}, {"CMAC", 0x30, 16, 8193, -352}, {"CMAC", 0x30, 16, -1, -352},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " mode " + std::to_string(c.mode) + " key " +
                     std::to_string(c.key_len) + " len " + std::to_string(c.len));
        Bytes out(48, 0xEE), ctr(16, 0);
        // Larger than the 8193 bytes claimed by the longest CMAC row, so the length passed never
        // exceeds the buffer.
        Bytes big(8200, 0);
        int rc = 0;
        std::string f = c.fn;
        // Exactly one of these lines runs for a known name. An unknown name leaves rc at 0, so a
        // function added to the table also needs its call here.
        if (f == "ECB") rc = iECB(in.data(), out.data(), c.len, key.data(), c.key_len, c.mode);
        if (f == "CBC") rc = iCBC(iv.data(), in.data(), out.data(), c.len, key.data(), c.key_len, c.mode);
        if (f == "CBC_DF") rc = iCBC_DF(iv.data(), in.data(), out.data(), c.len, key.data(), c.key_len, c.mode);
        if (f == "OFB") rc = iOFB(iv.data(), in.data(), out.data(), c.len, key.data(), c.key_len, c.mode);
        if (f == "CFB") rc = iCFB(iv.data(), in.data(), out.data(), c.len, key.data(), c.key_len, c.mode);
        if (f == "CFB8") rc = iCFB8(iv.data(), in.data(), out.data(), c.len, key.data(), c.key_len, c.mode);
        if (f == "CTR") rc = iCTR(ctr.data(), in.data(), out.data(), c.len, key.data(), c.key_len, c.mode);
        if (f == "CMAC") rc = iCMAC(big.data(), c.len, key.data(), c.key_len, c.mode, out.data());
        EXPECT_EQ(rc, c.want);
        // This holds for the one accepted row as well: CFB8 with length 0 returns 0 and has
        // nothing to write.
        EXPECT_EQ(out, Bytes(48, 0xEE));
        EXPECT_EQ(ctr, Bytes(16, 0));
    }
    // The largest CMAC message is accepted.
    Bytes big(PED_CMAC_MAX_LEN, 1), mac(16);
    EXPECT_EQ(iCMAC(big.data(), PED_CMAC_MAX_LEN, key.data(), 16, 0x30, mac.data()), 0);
}

// OFB makes its keystream from key and IV alone and XORs it with the data, so modes 0x20 and 0x21
// must agree, and a second pass must restore the input. The 8-byte IV matches the DES block, and
// 24 bytes make three blocks.
TEST(PedModes, OfbIgnoresDirectionAndIsAnInvolution) {
    Bytes key = H("0123456789ABCDEFFEDCBA9876543210"), iv = H("1122334455667788"), in(24), a(24), b(24), c(24);
    for (int i = 0; i < 24; ++i) in[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(iOFB(iv.data(), in.data(), a.data(), 24, key.data(), 16, 0x20), 0);
    ASSERT_EQ(iOFB(iv.data(), in.data(), b.data(), 24, key.data(), 16, 0x21), 0);
    ASSERT_EQ(iOFB(iv.data(), a.data(), c.data(), 24, key.data(), 16, 0x21), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(c, in);
}

// A null IV must act like 16 zero bytes. The plaintext is zero too, so the first CBC block is the
// encryption of 0 XOR 0 and equals the ECB result. Only the first 16 bytes are compared with ECB,
// because the second block is chained to the first.
TEST(PedModes, CbcNullIvIsZeroIv) {
    Bytes key = H(kKey), zero(32, 0), a(32), b(32), ecb(16);
    ASSERT_EQ(iCBC(nullptr, zero.data(), a.data(), 32, key.data(), 16, 0x31), 0);
    ASSERT_EQ(iCBC(zero.data(), zero.data(), b.data(), 32, key.data(), 16, 0x31), 0);
    ASSERT_EQ(iECB(zero.data(), ecb.data(), 16, key.data(), 16, 0x31), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(X(a.data(), 16), X(ecb));
}

}  // namespace
