/* The adapter's crypto against published vectors (FIPS-197, RFC 4648, RFC 1321) and against the
 * openssl and md5sum commands run on the same inputs. */
#include "agent_fixture.h"

#include <agentport/agentport.h>

#include <cstring>

using namespace agenttest;

namespace {

// Checks the three key sizes through expanded schedules, then the one-call AES-128 functions,
// which take the raw key, and last the refusals.
TEST(AgentAes, Fips197BlocksBothWays) {
    struct Case {
        int bits;
        const char *cipher;
    } cases[] = {{128, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                 {192, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                 {256, "8ea2b7ca516745bfeafc49904b496089"}};
    unsigned char key[32];
    // The bytes 00 to 1f serve all three sizes, since each key in the standard's example is a
    // prefix of the next: 16, 24 or 32 bytes.
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i);
    const auto plain = unhex("00112233445566778899aabbccddeeff");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        // Encryption and decryption get schedules of their own, as QVRT_InvCipher works with the
        // one from the decrypt setup.
        AesKeySchedule enc, dec;
        ASSERT_EQ(QVRT_AES_set_encrypt_key(key, c.bits, &enc), 0);
        ASSERT_EQ(QVRT_AES_set_decrypt_key(key, c.bits, &dec), 0);
        unsigned char out[16], back[16];
        QVRT_Cipher(plain.data(), out, &enc);
        EXPECT_EQ(hex(out, 16), c.cipher);
        QVRT_InvCipher(out, back, &dec);
        EXPECT_EQ(hex(back, 16), hex(plain.data(), 16));
    }
    unsigned char out[16], back[16];
    QVRT_AES128_encrypt_block(plain.data(), out, key);
    EXPECT_EQ(hex(out, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
    QVRT_AES128_decrypt_block(out, back, key);
    EXPECT_EQ(hex(back, 16), hex(plain.data(), 16));

    AesKeySchedule ks;
    // An unknown key size gives -2 and a null pointer -1, so the two causes stay distinguishable.
    EXPECT_EQ(QVRT_AES_set_encrypt_key(key, 100, &ks), -2);
    EXPECT_EQ(QVRT_AES_set_decrypt_key(key, 100, &ks), -2);
    EXPECT_EQ(QVRT_AES_set_encrypt_key(nullptr, 128, &ks), -1);
    EXPECT_EQ(QVRT_AES_set_encrypt_key(key, 128, nullptr), -1);
}

// Compares the whole-buffer functions with openssl and then decrypts the result, for every pairing
// of key size and length.
TEST(AgentAes, BuffersMatchOpensslEcbWithPkcs7) {
    const std::string dir = temp_base();
    // The process number keeps test programs running at the same time from overwriting each
    // other's input.
    const std::string in = dir + "/agent_aes_in." + std::to_string(getpid());
    // 16, 24 and 32 characters: the key's length selects AES-128, 192 or 256, despite the 256 in
    // the function names.
    const char *keys[] = {"0123456789abcdef", "0123456789abcdefghijklmn", "0123456789abcdefghijklmnopqrstuv"};
    for (const char *key : keys) {
        const size_t klen = std::strlen(key);
        // Lengths on both sides of a block edge, where the padding changes from one byte to a full
        // block, and the empty input, which is padding alone.
        for (int len : {0, 1, 15, 16, 17, 31, 32, 999, 1000}) {
            SCOPED_TRACE(std::to_string(klen) + "/" + std::to_string(len));
            std::string data(static_cast<size_t>(len), '\0');
            for (int i = 0; i < len; ++i) data[static_cast<size_t>(i)] = static_cast<char>(i * 7 + 3);
            write_file(in, data);
            const std::string want = run("openssl enc -aes-" + std::to_string(klen * 8) + "-ecb -K " +
                                         hex(reinterpret_cast<const unsigned char *>(key), klen) + " -in " + in +
                                         " | od -An -v -tx1 | tr -d ' \\n'");
            // Padding adds between 1 and 16 bytes, so 16 extra always suffice.
            std::vector<unsigned char> out(static_cast<size_t>(len) + 16);
            const int n = DVK_AES256Encrypt(key, reinterpret_cast<const unsigned char *>(data.data()), len, out.data());
            // Rounds up to the next block even from a full one: 15 gives 16, 16 gives 32 and 0
            // gives 16.
            ASSERT_EQ(n, (len / 16 + 1) * 16);
            EXPECT_EQ(hex(out.data(), static_cast<size_t>(n)), want);
            // The fill value 0xee proves that the zero found after the text was written by the
            // decryption.
            std::vector<unsigned char> back(static_cast<size_t>(n) + 1, 0xee);
            // A capacity of n is enough for text and terminator, because at least one byte of the
            // n is padding.
            ASSERT_EQ(DVK_AES256Decrypt(key, out.data(), n, back.data(), n), len);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(back.data()), static_cast<size_t>(len)), data);
            EXPECT_EQ(back[static_cast<size_t>(len)], 0);
        }
    }
    std::remove(in.c_str());
}

TEST(AgentAes, RefusesBadKeysCapacityAndPadding) {
    const char *key = "0123456789abcdef";
    unsigned char data[32] = {}, out[64];
    // Twenty characters match none of the three key sizes.
    EXPECT_EQ(DVK_AES256Encrypt("01234567890123456789", data, 16, out), -1);
    EXPECT_EQ(DVK_AES256Decrypt("01234567890123456789", data, 32, out, 64), -1);
    EXPECT_EQ(DVK_AES256Encrypt(nullptr, data, 16, out), -1);
    // Leaves two valid blocks in out, which the capacity and length checks below decrypt.
    ASSERT_EQ(DVK_AES256Encrypt(key, data, 16, out), 32);
    unsigned char plain[64];
    EXPECT_EQ(DVK_AES256Decrypt(key, out, 32, plain, 16), -2);  // the second block does not fit
    EXPECT_EQ(DVK_AES256Decrypt(key, out, 10, plain, 64), 0);   // below one block: empty text
    EXPECT_EQ(plain[0], 0);

    // One block whose last byte, the pad count, is 0, 17 or above the decrypted length.
    AesKeySchedule ks;
    ASSERT_EQ(QVRT_AES_set_encrypt_key(reinterpret_cast<const unsigned char *>(key), 128, &ks), 0);
    // A pad count must lie between 1 and 16; these values are just below, just above and far
    // outside that range.
    for (int pad : {0, 17, 200}) {
        SCOPED_TRACE(pad);
        unsigned char block[16], enc[16];
        std::memset(block, 'a', sizeof block);
        block[15] = static_cast<unsigned char>(pad);
        // Encrypting the block directly avoids DVK_AES256Encrypt, which would add correct padding
        // of its own.
        QVRT_Cipher(block, enc, &ks);
        EXPECT_EQ(DVK_AES256Decrypt(key, enc, 16, plain, 64), -1);
    }
}

// The cases cover each remainder of the length divided by 3, and so two, one and no "=" at the
// end.
TEST(AgentBase64, Rfc4648VectorsBothWays) {
    const std::pair<const char *, const char *> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (const auto &[plain, text] : cases) {
        SCOPED_TRACE(plain);
        char out[16];
        const int len = static_cast<int>(std::strlen(plain));
        EXPECT_EQ(DVK_Base64Encode(reinterpret_cast<const unsigned char *>(plain), len, out, sizeof out),
                  static_cast<int>(std::strlen(text)));
        EXPECT_STREQ(out, text);
        // Only the encoder is tried with empty input; the decoder's answer to text that is too
        // short is the subject of the next test.
        if (len == 0) continue;
        unsigned char back[16] = {};
        EXPECT_EQ(DVK_Base64Decode(text, static_cast<int>(std::strlen(text)), back, sizeof back), len);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(back), static_cast<size_t>(len)), plain);
    }
}

TEST(AgentBase64, RefusesShortTextBadCharactersAndSmallCapacity) {
    unsigned char out[16];
    char text[16];
    // Text that is too short has its own code, -2; bad characters and lack of room share -1.
    EXPECT_EQ(DVK_Base64Decode("Z", 1, out, sizeof out), -2);
    EXPECT_EQ(DVK_Base64Decode("Zm9v!mFy", 8, out, sizeof out), -1);
    EXPECT_EQ(DVK_Base64Decode("Zm=vYmFy", 8, out, sizeof out), -1);  // "=" inside the text
    EXPECT_EQ(DVK_Base64Decode("Zm9vYmFy", 8, out, 5), -1);
    // Eight characters decode to six bytes and a capacity of exactly six is accepted, so the
    // decoder asks for no room for a terminator.
    EXPECT_EQ(DVK_Base64Decode("Zm9vYmFy", 8, out, 6), 6);
    EXPECT_EQ(DVK_Base64Encode(reinterpret_cast<const unsigned char *>("foobar"), 6, text, 8), -1);
    // The encoder does need that room: eight characters fit in 9 bytes but not in 8.
    EXPECT_EQ(DVK_Base64Encode(reinterpret_cast<const unsigned char *>("foobar"), 6, text, 9), 8);
}

TEST(AgentMd5, Rfc1321Suite) {
    const std::pair<const char *, const char *> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"}};
    for (const auto &[text, digest] : cases) {
        char out[40];
        // Filled with a non-zero character so that the string comparison fails unless the function
        // terminates the 32 digits itself.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(DVK_ComputeMD5(reinterpret_cast<const unsigned char *>(text), static_cast<int>(std::strlen(text)), out), 0);
        EXPECT_STREQ(out, digest) << text;
    }
}

class AgentFileMd5 : public RootTest {};

TEST_F(AgentFileMd5, MatchesMd5sumAcrossPieceBoundaries) {
    // An empty file, sizes just below and on multiples of 1,024, and a large one that ends in a
    // partial piece: 5,000,001 is 4,882 times 1,024 plus 833.
    for (size_t size : {size_t(0), size_t(1023), size_t(1024), size_t(2048), size_t(5000001)}) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        // The first term alone would repeat every 256 bytes. The shifted one makes neighbouring
        // stretches differ, so a piece read twice or skipped changes the digest.
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31) ^ (i >> 8));
        write_file(download("f.bin"), data);
        const std::string want = run("md5sum " + download("f.bin").string()).substr(0, 32);
        char out[33];
        // The name is relative to the download folder, where write_file put the file.
        ASSERT_EQ(DVK_ComputeFileMD5("f.bin", out), 0);
        EXPECT_EQ(std::string(out), want);
    }
    char out[33];
    EXPECT_EQ(DVK_ComputeFileMD5("missing.bin", out), -1);
    // A name leading out of the folder gives the same -1 as a missing file.
    EXPECT_EQ(DVK_ComputeFileMD5("../f.bin", out), -1);
}

/* A 2,048-bit key made by openssl, its public half as base64 DER, and blocks made with the
 * private half. */
class AgentRsa : public ::testing::Test {
protected:
    // Runs once for the whole suite, as generating a key is slow; the tests share the folder and
    // the public key.
    static void SetUpTestSuite() {
        dir = temp_base() + "/agent_rsa." + std::to_string(getpid());
        std::filesystem::create_directories(dir);
        run("openssl genrsa -out " + dir + "/k.pem 2048 2>/dev/null");
        // "-w0" keeps the base64 on one line, without line breaks in the key text. Errors are
        // discarded, so a failed openssl shows as an empty pub, which the tests check first.
        pub = run("openssl rsa -in " + dir + "/k.pem -pubout -outform DER 2>/dev/null | base64 -w0");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir); }
    /* "-sign" pads as PKCS#1; a raw block goes through the raw private operation. */
    static std::vector<unsigned char> sign(const std::string &data, const std::string &op) {
        // Each call overwrites the same input file, so a block has to be made before the next one
        // is started.
        write_file(dir + "/in", data);
        // op is pasted into the command as it stands and may therefore hold several options. A
        // failing command gives an empty vector, caught by the checks for 256 bytes.
        return unhex(run("openssl pkeyutl " + op + " -inkey " + dir + "/k.pem -in " + dir +
                         "/in 2>/dev/null | od -An -v -tx1 | tr -d ' \\n'"));
    }
    static inline std::string dir, pub;
};

TEST_F(AgentRsa, RecoversPkcs1SignedData) {
    ASSERT_FALSE(pub.empty());
    const std::string data = "twenty bytes of data";
    ASSERT_EQ(data.size(), 20u);
    const auto block = sign(data, "-sign");
    // A block is as long as the modulus: 2,048 bits are 256 bytes.
    ASSERT_EQ(block.size(), 256u);
    unsigned char out[256];
    // The result is the length of the recovered data, with the padding removed; the third argument
    // is ignored.
    ASSERT_EQ(DVK_RSA2048Decrypt(pub.c_str(), block.data(), 0, out), 20);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 20), data);
}

TEST_F(AgentRsa, RefusesBadKeysAndBlocksWithoutSeparator) {
    ASSERT_FALSE(pub.empty());
    const auto good = sign("x", "-sign");
    unsigned char out[256];
    // The first tag changed from SEQUENCE: the base64 text of 0x31 ... in place of 0x30 ...
    unsigned char der[1024];
    // The key is taken back to its DER bytes so that single bytes can be changed and the text
    // encoded again.
    const int n = DVK_Base64Decode(pub.c_str(), static_cast<int>(pub.size()), der, sizeof der);
    ASSERT_GT(n, 0);
    der[0] = 0x31;
    char text[2048];
    ASSERT_GT(DVK_Base64Encode(der, n, text, sizeof text), 0);
    EXPECT_EQ(DVK_RSA2048Decrypt(text, good.data(), 0, out), -1);
    // A length running past the key.
    der[0] = 0x30;
    // 0x84 announces a length of four bytes. With 0x7f as the first of them it is at least
    // 2,130,706,432, far more than the key holds.
    der[1] = 0x84;
    der[2] = 0x7f;
    ASSERT_GT(DVK_Base64Encode(der, n, text, sizeof text), 0);
    EXPECT_EQ(DVK_RSA2048Decrypt(text, good.data(), 0, out), -1);
    // A key text decoding to more than 1,024 bytes.
    std::string big(1400, 'A');
    // 1,400 characters decode to 1,050 bytes, 26 above the limit.
    EXPECT_EQ(DVK_RSA2048Decrypt(big.c_str(), good.data(), 0, out), -1);
    // A raw block 00 01 FF ... FF: no zero separator.
    std::string raw(256, '\xff');
    // The leading zero keeps the block's value below the modulus, which the raw operation
    // requires.
    raw[0] = 0;
    raw[1] = 1;
    // Without padding, "-decrypt" simply applies the private exponent, so the public operation
    // gives back exactly this block.
    const auto block = sign(raw, "-decrypt -pkeyopt rsa_padding_mode:none");
    ASSERT_EQ(block.size(), 256u);
    EXPECT_EQ(DVK_RSA2048Decrypt(pub.c_str(), block.data(), 0, out), -1);
}

TEST(AgentSpki, WalksElementsAndRefusesOverruns) {
    // SEQUENCE { SEQUENCE { OID, NULL }, BIT STRING { 0, SEQUENCE { INTEGER 0x00c5, INTEGER 3 } } }
    const auto key = unhex("3012" "300406000500" "030a00" "3007" "020200c5" "020103");
    // The modulus 0xc5 is 197. Its high bit is set, so DER puts a zero byte in front to keep the
    // INTEGER positive.
    RsaPublicKey *k = nullptr;
    ASSERT_EQ(qvrt_parse_x509_key(key.data(), static_cast<int>(key.size()), &k), 0);
    ASSERT_NE(k, nullptr);
    // 2^3 mod 197 = 8: one byte, no separator within the block.
    const unsigned char two[1] = {2};
    unsigned char out[4];
    EXPECT_EQ(qvrt_rsa_decrypt(1, two, k, out), -1);
    // After a successful parse the key belongs to the caller and is released here. The loop below
    // yields no key, so it has nothing to free.
    qvrt_free_rsa_chiper(k);
    // Every proper prefix, 1 to 19 of the 20 bytes, ends inside some element and must be refused.
    for (size_t cut = 1; cut < key.size(); ++cut) {
        SCOPED_TRACE(cut);
        // A value that is neither null nor usable shows that the parser itself resets the pointer
        // on failure.
        k = reinterpret_cast<RsaPublicKey *>(1);
        EXPECT_EQ(qvrt_parse_x509_key(key.data(), static_cast<int>(cut), &k), -101);
        EXPECT_EQ(k, nullptr);
    }
    // Missing data has its own code, -21, apart from the -101 for a malformed key.
    EXPECT_EQ(qvrt_parse_x509_key(nullptr, 4, &k), -21);
}

}  // namespace
