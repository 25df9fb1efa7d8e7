// SM3, SM4 and software SM2 against the GB/T examples, OpenSSL 3 and its command-line tool. These
// run without a chip: the module switch picks software.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <thread>

#include "cli.h"
#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_sm.h"
#include "sim/sm2_ossl.h"

using namespace pedtest;
namespace so = sim::sm2ossl;

namespace {

// X gives lower-case digits while openssl mac prints upper case, so one side is raised before
// comparing. The unsigned char cast keeps toupper defined for negative chars.
std::string upper(std::string s) {
    for (auto &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// With no key, SM3 gets a null pointer and length 0 and returns the plain digest; with a key it
// returns the HMAC. The check is EXPECT because ASSERT cannot be used in a function that returns a
// value.
Bytes sm3(const Bytes &m, const Bytes &key = {}) {
    Bytes d(32);
    EXPECT_EQ(SM3(key.empty() ? nullptr : key.data(), static_cast<int>(key.size()), m.data(),
                  static_cast<int>(m.size()), d.data()),
              0);
    return d;
}

TEST(Sm3, GbExamples) {
    EXPECT_EQ(X(sm3(S("abc"))), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    std::string abcd;
    for (int i = 0; i < 16; ++i) abcd += "abcd";
    EXPECT_EQ(X(sm3(S(abcd))), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
    // Every length around the padding boundaries, against OpenSSL.
    Bytes m;
    // m gains one byte after each comparison, so round len hashes exactly len bytes, starting with
    // the empty message. Padding takes at least 9 bytes of a 64-byte block, so the block count
    // steps up between 55 and 56, 119 and 120, and 183 and 184.
    for (int len = 0; len < 200; ++len) {
        Bytes ref(32);
        unsigned int n = 0;
        EVP_Digest(m.data(), m.size(), ref.data(), &n, EVP_sm3(), nullptr);
        ASSERT_EQ(X(sm3(m)), X(ref)) << len;
        m.push_back(static_cast<unsigned char>(len * 7 + 1));
    }
}

TEST(Sm3, HmacEqualsOpensslMacTool) {
    Bytes msg = S("HMAC-SM3 over a message of some length, for the daemon's key check");
    write_file(spath("hmac_msg.bin"), msg);
    // The lengths are below the 64-byte block, equal to it, and one above it, where HMAC first
    // hashes the key.
    for (size_t klen : {16u, 64u, 65u}) {
        Bytes key(klen);
        for (size_t i = 0; i < klen; ++i) key[i] = static_cast<unsigned char>(i * 13 + klen);
        std::string out;
        ASSERT_EQ(shell("openssl mac -digest SM3 -macopt hexkey:" + X(key) + " -in hmac_msg.bin HMAC", &out), 0) << out;
        // Drops the tool's line end. If nothing else was printed, find_last_not_of gives npos,
        // npos + 1 wraps to 0 and the whole string is erased, so the comparison fails cleanly.
        out.erase(out.find_last_not_of("\r\n") + 1);
        EXPECT_EQ(upper(X(sm3(msg, key))), out) << klen;
    }
    // A key longer than the block is replaced by its digest.
    Bytes long_key(65, 0x5A);
    EXPECT_EQ(sm3(msg, long_key), sm3(msg, sm3(long_key)));
}

TEST(Sm4, GbExampleAndMillionRounds) {
    // The example uses the same 16 bytes as key and plaintext. They are held apart because the
    // million rounds overwrite block while key must stay fixed.
    Bytes key = H("0123456789abcdeffedcba9876543210"), block = key, out(16);
    ASSERT_EQ(SM4(block.data(), 16, nullptr, key.data(), out.data(), 1), 0);
    EXPECT_EQ(X(out), "681edf34d206965e86b3e94f536e4246");
    // Mode 0 undoes mode 1 here with input and output in the same buffer, which the loop below
    // also depends on.
    ASSERT_EQ(SM4(out.data(), 16, nullptr, key.data(), out.data(), 0), 0);
    EXPECT_EQ(out, block);
    for (int i = 0; i < 1000000; ++i) ASSERT_EQ(SM4(block.data(), 16, nullptr, key.data(), block.data(), 1), 0);
    EXPECT_EQ(X(block), "595298c7c6fd271f0402f804c33d3f66");
}

TEST(Sm4, CbcEqualsOpensslEncTool) {
    Bytes key = H("00112233445566778899aabbccddeeff"), iv = H("0f0e0d0c0b0a09080706050403020100");
    // 160 bytes are ten whole blocks, so -nopad works and the tool's output has the same length as
    // ours.
    Bytes plain(160);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 31 + 7);
    write_file(spath("sm4_plain.bin"), plain);
    std::string out;
    ASSERT_EQ(shell("openssl enc -sm4-cbc -nopad -K " + X(key) + " -iv " + X(iv) + " -in sm4_plain.bin -out sm4_ct.bin",
                    &out),
              0)
        << out;
    Bytes ref = read_file(spath("sm4_ct.bin"));
    Bytes ct(plain.size()), back(plain.size()), iv_copy = iv;
    // Bit 1 of the mode selects CBC and bit 0 encryption: 3 encrypts and 2 decrypts with chaining,
    // as 1 and 0 do without it.
    ASSERT_EQ(SM4(plain.data(), 160, iv.data(), key.data(), ct.data(), 3), 0);
    EXPECT_EQ(X(ct), X(ref));
    EXPECT_EQ(iv, iv_copy);  // the caller's vector is left alone
    ASSERT_EQ(SM4(ct.data(), 160, iv.data(), key.data(), back.data(), 2), 0);
    EXPECT_EQ(back, plain);
    // In place, and without a vector (zero).
    Bytes buf = plain;
    // In place, CBC decryption must keep each ciphertext block until the next one has been
    // unchained; the round trip below covers that. The tool gets 32 zero digits as its vector to
    // match the null pointer.
    ASSERT_EQ(SM4(buf.data(), 160, nullptr, key.data(), buf.data(), 3), 0);
    ASSERT_EQ(shell("openssl enc -sm4-cbc -nopad -K " + X(key) + " -iv " + std::string(32, '0') +
                        " -in sm4_plain.bin -out sm4_ct0.bin",
                    &out),
              0);
    EXPECT_EQ(X(buf), X(read_file(spath("sm4_ct0.bin"))));
    ASSERT_EQ(SM4(buf.data(), 160, nullptr, key.data(), buf.data(), 2), 0);
    EXPECT_EQ(buf, plain);
}

TEST(Sm4, RefusesBadModesAndLengths) {
    Bytes key(16, 1), in(48, 2), out(48);
    // 0 to 3 are the accepted modes. 0x40 has both low bits clear, so code that looked only at
    // those bits would take it for mode 0.
    for (int mode : {-1, 4, 0x40}) EXPECT_EQ(SM4(in.data(), 16, nullptr, key.data(), out.data(), mode), -1003);
    // -16 is a multiple of 16, so a remainder check alone would let it through; the sign has to be
    // checked too.
    for (int len : {0, 15, 17, -16}) EXPECT_EQ(SM4(in.data(), len, nullptr, key.data(), out.data(), 1), -1003);
    EXPECT_EQ(SM4(nullptr, 16, nullptr, key.data(), out.data(), 1), -1003);
}

TEST(Sm4, CmacModeEqualsOpensslMacTool) {
    Bytes key = H("2b7e151628aed2a6abf7158809cf4f3c");
    // CMAC uses one subkey when the last block is full and another when it is padded. 16 and 64
    // end on a full block, 37 leaves 5 bytes over, and 0 is padded as an empty block, so a zero
    // length must be accepted here, unlike in SM4.
    for (size_t len : {0u, 16u, 37u, 64u}) {
        Bytes msg(len);
        for (size_t i = 0; i < len; ++i) msg[i] = static_cast<unsigned char>(i + 0x30);
        write_file(spath("cmac_msg.bin"), msg);
        unsigned char mac[16];
        ASSERT_EQ(iCMAC(msg.data(), static_cast<int>(len), key.data(), 16, PED_MODE_SM4, mac), 0);
        std::string out;
        ASSERT_EQ(shell("openssl mac -cipher SM4-CBC -macopt hexkey:" + X(key) + " -in cmac_msg.bin CMAC", &out), 0)
            << out;
        out.erase(out.find_last_not_of("\r\n") + 1);
        EXPECT_EQ(upper(X(mac, 16)), out) << len;
    }
}

// ---- SM2 ----------------------------------------------------------------------------------------

const Bytes kId = S("1234567812345678");

// The key holds a pointer into id, not a copy, so id must outlive the key and every copy of it and
// must not be resized meanwhile. A temporary passed here would dangle once the statement ends.
Sm2Key make_key(const Bytes &id = kId) {
    Sm2Key k{};
    EXPECT_EQ(SM2GenKeyPair(&k), 0);
    k.id = id.data();
    k.id_len = static_cast<uint32_t>(id.size());
    return k;
}
// The point is x then y, 32 bytes each, without the 04 prefix of the uncompressed form.
Bytes pub_of(const Sm2Key &k) {
    Bytes p(k.x, k.x + 32);
    p.insert(p.end(), k.y, k.y + 32);
    return p;
}
void write_pem(const Sm2Key &k, bool priv, const std::string &name) {
    // A null private part makes a key with only the public point, which is what -pubin expects.
    EVP_PKEY *key = so::make_key(priv ? k.d : nullptr, pub_of(k).data());
    // The qualifier is needed: this function's own name hides the one in pedtest. A failed ASSERT
    // returns from this helper only, not from the test that called it.
    ASSERT_TRUE(pedtest::write_pem(key, name, priv));
    EVP_PKEY_free(key);
}

TEST(Sm2, SignatureVerifiesWithOpensslTool) {
    Sm2Key k = make_key();
    write_pem(k, false, "sm2_pub.pem");
    for (int i = 0; i < 3; ++i) {
        Bytes msg = S("message number " + std::to_string(i) + " for SM2");
        Bytes sig(64);
        int n = 0;
        ASSERT_EQ(SM2Sign(&k, msg.data(), static_cast<int>(msg.size()), sig.data(), &n), 0);
        EXPECT_EQ(n, 64);
        write_file(spath("sm2_msg.bin"), msg);
        // SM2Sign writes r and s as 64 raw bytes, but the tool reads a DER sequence of two
        // integers.
        write_file(spath("sm2_sig.der"), so::sig_to_der(sig.data(), 64));
        std::string out;
        // The distid must equal the identity in k, since it is hashed into the digest that is
        // signed; with another one a good signature would be rejected.
        EXPECT_EQ(shell("openssl pkeyutl -verify -pubin -inkey sm2_pub.pem -rawin -digest sm3 -pkeyopt "
                        "distid:1234567812345678 -in sm2_msg.bin -sigfile sm2_sig.der",
                        &out),
                  0)
            << out;
        EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;
        EXPECT_EQ(SM2Verify(&k, msg.data(), static_cast<int>(msg.size()), sig.data(), 64), 0);
    }
}

TEST(Sm2, OpensslSignaturesVerifyAndBadOnesFail) {
    unsigned char kp[96];
    ASSERT_TRUE(so::keypair(kp));
    Sm2Key k{};
    // kp holds d, x and y, 32 bytes each. The single copy of 96 bytes relies on those fields lying
    // next to each other in this order in Sm2Key.
    memcpy(k.d, kp, 96);
    k.id = kId.data();
    k.id_len = 16;
    EVP_PKEY *key = so::make_key(kp, kp + 32);
    Bytes msg = S("signed by OpenSSL"), rs;
    ASSERT_TRUE(so::sign(key, kId.data(), kId.size(), msg.data(), msg.size(), &rs));
    EVP_PKEY_free(key);
    int len = static_cast<int>(msg.size());
    EXPECT_EQ(SM2Verify(&k, msg.data(), len, rs.data(), 64), 0);
    // Only the identity differs in this copy; key, message and signature are the same, so the
    // failure can come only from the identity's part in the digest.
    Sm2Key other = k;
    Bytes other_id = S("8765432187654321");
    other.id = other_id.data();
    EXPECT_EQ(SM2Verify(&other, msg.data(), len, rs.data(), 64), -2204);
    Bytes bad = rs;
    // Only the first half, r, is replaced and s stays valid, so the range rule 1 <= r <= n - 1 is
    // tested at both ends: 0 here and the group order n below.
    std::fill(bad.begin(), bad.begin() + 32, 0);
    EXPECT_EQ(SM2Verify(&k, msg.data(), len, bad.data(), 64), -2204);  // r = 0
    Bytes n = H("fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123");
    std::copy(n.begin(), n.end(), bad.begin());
    EXPECT_EQ(SM2Verify(&k, msg.data(), len, bad.data(), 64), -2204);  // r = n
    msg[0] ^= 1;
    EXPECT_EQ(SM2Verify(&k, msg.data(), len, rs.data(), 64), -2204);
}

TEST(Sm2, EncryptionInteroperatesWithOpensslTool) {
    Sm2Key k = make_key();
    write_pem(k, true, "sm2_priv.pem");
    write_pem(k, false, "sm2_pub2.pem");
    // The key stream comes in 32-byte SM3 outputs: 1 uses part of one, 32 exactly one, and 100
    // needs four, the last for 4 bytes.
    for (size_t len : {1u, 32u, 100u}) {
        Bytes msg(len);
        for (size_t i = 0; i < len; ++i) msg[i] = static_cast<unsigned char>(i * 3 + 1);
        // The 96 extra bytes are the 64-byte point C1 and the 32-byte digest C3, which stand
        // before the message-sized C2. A 1-byte message gives 97 bytes.
        Bytes ct(len + 96);
        int n = 0;
        ASSERT_EQ(SM2Recover(&k, msg.data(), static_cast<int>(len), ct.data(), &n, 1), 0);
        ASSERT_EQ(n, static_cast<int>(len + 96));
        write_file(spath("sm2_ct.der"), so::ct_to_der(ct));
        std::string out;
        ASSERT_EQ(shell("openssl pkeyutl -decrypt -inkey sm2_priv.pem -in sm2_ct.der -out sm2_pt.bin", &out), 0) << out;
        EXPECT_EQ(X(read_file(spath("sm2_pt.bin"))), X(msg));
        // Our decryption of it, and of OpenSSL's ciphertext.
        Bytes back(len);
        ASSERT_EQ(SM2Recover(&k, ct.data(), n, back.data(), &n, 0), 0);
        EXPECT_EQ(back, msg);
        write_file(spath("sm2_in.bin"), msg);
        ASSERT_EQ(shell("openssl pkeyutl -encrypt -pubin -inkey sm2_pub2.pem -in sm2_in.bin -out sm2_ct2.der", &out), 0)
            << out;
        Bytes raw = so::ct_from_der(read_file(spath("sm2_ct2.der")));
        ASSERT_EQ(raw.size(), len + 96);
        // Clears the earlier result, so that the comparison below can pass only if this call wrote
        // the message.
        std::fill(back.begin(), back.end(), 0);
        ASSERT_EQ(SM2Recover(&k, raw.data(), static_cast<int>(raw.size()), back.data(), &n, 0), 0);
        EXPECT_EQ(n, static_cast<int>(len));
        EXPECT_EQ(back, msg);
    }
}

TEST(Sm2, ChangedCiphertextFails) {
    Sm2Key k = make_key();
    Bytes msg = S("forty bytes of message for the C2 check"), ct(msg.size() + 96), out(msg.size());
    int n = 0;
    ASSERT_EQ(SM2Recover(&k, msg.data(), static_cast<int>(msg.size()), ct.data(), &n, 1), 0);
    // Bytes 64 to 95 are the digest and the rest is the encrypted message. The positions take the
    // first, a middle and the last byte of the digest, then the first, an inner and the last byte
    // of the message.
    for (size_t pos : {size_t{64}, size_t{80}, size_t{95}, size_t{96}, size_t{100}, ct.size() - 1}) {
        Bytes bad = ct;
        bad[pos] ^= 0x01;
        EXPECT_EQ(SM2Recover(&k, bad.data(), n, out.data(), &n, 0), -1003) << pos;
    }
    Bytes bad = ct;
    bad[10] ^= 0x01;  // C1 off the curve
    EXPECT_EQ(SM2Recover(&k, bad.data(), n, out.data(), &n, 0), -1003);
    EXPECT_EQ(SM2Recover(&k, ct.data(), 96, out.data(), &n, 0), -1003);  // empty message
    EXPECT_EQ(SM2Recover(&k, msg.data(), 0, ct.data(), &n, 1), -1003);
    // Here the last argument is only a direction, 1 to encrypt and 0 to decrypt; 2 is refused.
    EXPECT_EQ(SM2Recover(&k, msg.data(), 8, ct.data(), &n, 2), -1003);
}

TEST(Sm2, GeneratedKeysSignForOpenssl) {
    for (int i = 0; i < 5; ++i) {
        Sm2Key k = make_key();
        EVP_PKEY *key = so::make_key(nullptr, pub_of(k).data());
        ASSERT_NE(key, nullptr);
        // d G is the public key.
        EVP_PKEY *full = so::make_key(k.d, nullptr);
        unsigned char oct[65];
        size_t olen = 0;
        EVP_PKEY_get_octet_string_param(full, "pub", oct, sizeof oct, &olen);
        // The exported point is 65 bytes with a leading format byte, which is skipped to compare x
        // and y.
        EXPECT_EQ(X(oct + 1, 64), X(pub_of(k)));
        Bytes msg = S("key " + std::to_string(i)), sig(64);
        int n = 0;
        ASSERT_EQ(SM2Sign(&k, msg.data(), static_cast<int>(msg.size()), sig.data(), &n), 0);
        EXPECT_TRUE(so::verify(key, kId.data(), kId.size(), msg.data(), msg.size(), sig.data(), 64));
        EVP_PKEY_free(full);
        EVP_PKEY_free(key);
    }
}

// Each call has its own identity digest: workers signing at once with different identities all
// produce valid signatures.
TEST(Sm2, ConcurrentSignersKeepTheirOwnIdentity) {
    std::vector<Bytes> ids;
    std::vector<Sm2Key> keys;
    for (int t = 0; t < 4; ++t) {
        ids.push_back(S("signer-" + std::to_string(t) + "-identity"));
    }
    // ids is complete before any key points into it, and it is declared before keys and the
    // threads, so the identities outlive their users.
    for (int t = 0; t < 4; ++t) keys.push_back(make_key(ids[static_cast<size_t>(t)]));
    std::atomic<int> bad{0};
    std::vector<std::thread> th;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is shared by
        // reference, which holds because the threads are joined before the test returns; bad is
        // atomic since all workers may raise it.
        th.emplace_back([&, t] {
            const Sm2Key &k = keys[static_cast<size_t>(t)];
            for (int i = 0; i < 25; ++i) {
                Bytes msg = S("m" + std::to_string(i)), sig(64);
                int n = 0;
                if (SM2Sign(&k, msg.data(), static_cast<int>(msg.size()), sig.data(), &n) != 0 ||
                    SM2Verify(&k, msg.data(), static_cast<int>(msg.size()), sig.data(), n) != 0)
                    ++bad;
            }
        });
    }
    for (auto &t : th) t.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(Sm2, RefusesBadArguments) {
    Sm2Key k = make_key();
    Bytes sig(64), msg(8);
    int n = 0;
    EXPECT_EQ(SM2Sign(nullptr, msg.data(), 8, sig.data(), &n), -1003);
    Bytes big_id(8192, 'i');
    Sm2Key kb = k;
    kb.id = big_id.data();
    // ENTL is the identity's length in bits, held in 16 bits: 8191 * 8 = 65528 fits, while 8192 *
    // 8 = 65536 would wrap to 0. Signing reports this as a bad argument, verifying as a failed
    // signature.
    kb.id_len = 8192;  // ENTL holds at most 8191 bytes
    EXPECT_EQ(SM2Sign(&kb, msg.data(), 8, sig.data(), &n), -1003);
    EXPECT_EQ(SM2Verify(&kb, msg.data(), 8, sig.data(), 64), -2204);
    // A private key n - 1 has no (1 + d)^-1.
    Sm2Key kn = k;
    Bytes nm1 = H("fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54122");
    std::copy(nm1.begin(), nm1.end(), kn.d);
    // With d = n - 1, 1 + d is n, which is 0 modulo n and has no inverse, and the s half of a
    // signature is computed with that inverse.
    EXPECT_EQ(SM2Sign(&kn, msg.data(), 8, sig.data(), &n), -1003);
}

}  // namespace
