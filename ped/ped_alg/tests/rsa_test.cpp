// The RSA layer against OpenSSL: raw operations, OAEP, key generation, PKCS#1 v1.5 blocks and
// the context operations.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <random>

#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_rsa.h"
#include "pki_util.h"
#include "platform_term.h"

using namespace pedtest;

namespace {

// Checks the RSA layer's results with the openssl program and OpenSSL's big numbers, and its
// refusals against fixed error codes. Keys come from fixture files through load_key or from the
// generator under test; the generator hands back only n and d, so recover_primes has to factor n
// before the primes can be examined. Data goes to the openssl program as files in the scratch
// directory, and its verdict comes back as files, an exit status or printed text that is counted.
struct RawKey {
    Bytes n, e, d, p, q;
};

// Picks the numbers out of the key's text form by their labels, so bits must match a fixture, as
// 1024 does for rsa1024.txt.
RawKey load_key(int bits) {
    Bytes t = fixture("rsa" + std::to_string(bits) + ".txt");
    std::string text(t.begin(), t.end());
    return {text_number(text, "modulus"), text_number(text, "publicExponent"),
            text_number(text, "privateExponent"), text_number(text, "prime1"),
            text_number(text, "prime2")};
}

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
// Reads b as a big-endian unsigned number. The returned pointer owns the BIGNUM, so callers lend
// it out with get() and don't free it.
BnPtr bn(const Bytes &b) {
    return BnPtr(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr), BN_free);
}

// A PEM public key file for (n, e).
std::string write_public_pem(const Bytes &n, const Bytes &e, const std::string &path) {
    // Both numbers have to live until OSSL_PARAM_BLD_to_param has run, because the builder refers
    // to them instead of copying them.
    BnPtr bn_n = bn(n), bn_e = bn(e);
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e.get());
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *pkey = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
    FILE *f = fopen(path.c_str(), "w");
    PEM_write_PUBKEY(f, pkey);
    fclose(f);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return path;
}

// p and q from (n, e, d): the usual split of e*d - 1 = 2^t * r.
bool recover_primes(const Bytes &n, const Bytes &e, const Bytes &d, Bytes *p, Bytes *q) {
    BN_CTX *c = BN_CTX_new();
    BnPtr N = bn(n), E = bn(e), D = bn(d), k(BN_new(), BN_free), r(BN_new(), BN_free),
          y(BN_new(), BN_free), g(BN_new(), BN_free), n1(BN_new(), BN_free),
          x(BN_new(), BN_free), P(BN_new(), BN_free), Q(BN_new(), BN_free);
    // k = e*d - 1 is a multiple of the order of every g coprime to n, so g^k = 1 mod n. Squaring
    // g^r up to t times therefore ends at 1, and a y just before it that is neither 1 nor n - 1
    // gives a prime as gcd(y - 1, n). With n = 55, e = 3, d = 27: k = 80, t = 4, r = 5; base 2
    // runs 32, 34, 1, and gcd(33, 55) = 11 leaves 5 as the other prime.
    BN_mul(k.get(), E.get(), D.get(), c);
    BN_sub_word(k.get(), 1);
    BN_copy(r.get(), k.get());
    int t = 0;
    while (!BN_is_odd(r.get())) {
        BN_rshift1(r.get(), r.get());
        ++t;
    }
    BN_copy(n1.get(), N.get());
    BN_sub_word(n1.get(), 1);
    bool found = false;
    // If no base up to 199 splits n, found stays false and p and q are left as they were.
    for (unsigned base = 2; base < 200 && !found; ++base) {
        BN_set_word(g.get(), base);
        BN_mod_exp(y.get(), g.get(), r.get(), N.get(), c);
        // From 1 or n - 1 further squaring yields only 1, so this base can't show a factor.
        if (BN_is_one(y.get()) || BN_cmp(y.get(), n1.get()) == 0) continue;
        for (int i = 0; i < t; ++i) {
            BN_mod_sqr(x.get(), y.get(), N.get(), c);
            if (BN_is_one(x.get())) {
                // y still holds the value before the squaring that gave 1, which is the root the
                // gcd needs.
                BN_sub_word(y.get(), 1);
                BN_gcd(P.get(), y.get(), N.get(), c);
                BN_div(Q.get(), nullptr, N.get(), P.get(), c);
                found = true;
                break;
            }
            // The next square would be 1 with y = n - 1, and gcd(n - 2, n) is 1 for an odd n, so
            // the next base is tried.
            if (BN_cmp(x.get(), n1.get()) == 0) break;
            BN_copy(y.get(), x.get());
        }
    }
    if (found) {
        // BN_num_bytes leaves out leading zero bytes, so the vector's size is the prime's real
        // length; the key generation test relies on this when it expects 128.
        p->resize(BN_num_bytes(P.get()));
        q->resize(BN_num_bytes(Q.get()));
        BN_bn2bin(P.get(), p->data());
        BN_bn2bin(Q.get(), q->data());
    }
    BN_CTX_free(c);
    return found;
}

}  // namespace

// OsRSA with the public and the private exponent equals OpenSSL's raw operations, 100 random
// inputs below n for each key size.
TEST(OsRsa, MatchesOpenSslRawOperations) {
    for (int bits : {1024, 2048}) {
        SCOPED_TRACE(bits);
        RawKey key = load_key(bits);
        const size_t k = static_cast<size_t>(bits / 8);
        ASSERT_EQ(key.n.size(), k);
        // A fixed seed for each key size gives the same inputs in every run, so a failing index
        // can be reproduced.
        std::mt19937 rng(static_cast<unsigned>(bits));
        const std::string dir = scratch_dir() + "/raw" + std::to_string(bits);
        sh("mkdir -p " + dir);
        std::vector<Bytes> inputs;
        for (int i = 0; i < 100; ++i) {
            Bytes in(k);
            for (auto &b : in) b = static_cast<unsigned char>(rng());
            // A top byte below n's own keeps the whole input below n, whatever the other bytes
            // are; with n[0] = 0xC5 it is at most 0xC4. OsRSA refuses inputs from n upwards.
            in[0] = static_cast<unsigned char>(rng() % key.n[0]);
            inputs.push_back(in);
            write_file(dir + "/in." + std::to_string(i), in);
        }
        const std::string f = fixtures() + "/rsa" + std::to_string(bits);
        // Starts out nonzero, so the check below also fails if no status is stored.
        int st = -1;
        // One openssl run per input and operation, spread over the cores.
        sh("cd " + dir + " && seq 0 99 | xargs -P \"$(nproc)\" -I@ sh -c '"
           "openssl pkeyutl -encrypt -pubin -inkey " + f + ".pub.pem -pkeyopt rsa_padding_mode:none"
           " -in in.@ -out pub.@ && "
           "openssl pkeyutl -decrypt -inkey " + f + ".pem -pkeyopt rsa_padding_mode:none"
           " -in in.@ -out priv.@'", &st);
        ASSERT_EQ(st, 0);
        for (int i = 0; i < 100; ++i) {
            Bytes out(k);
            ASSERT_EQ(OsRSA(key.n.data(), static_cast<int>(k), key.e.data(),
                            static_cast<int>(key.e.size()), inputs[i].data(), out.data()),
                      0);
            ASSERT_EQ(X(out), X(read_file(dir + "/pub." + std::to_string(i)))) << i;
            // The private operation is the same call with d as the exponent; the primes play no
            // part in it.
            ASSERT_EQ(OsRSA(key.n.data(), static_cast<int>(k), key.d.data(),
                            static_cast<int>(key.d.size()), inputs[i].data(), out.data()),
                      0);
            ASSERT_EQ(X(out), X(read_file(dir + "/priv." + std::to_string(i)))) << i;
        }
    }
}

// OsRSA answers -1003 for most bad arguments, while RSARecoverData tells them apart: -4 for an
// input equal to n, -3 for a modulus that is too long and -5 for an exponent longer than the
// modulus. The last of these is also the one that OsRSA reports with a code of its own, -2400.
TEST(OsRsa, ArgumentEdges) {
    RawKey key = load_key(2048);
    Bytes n = key.n, out(600), e3 = H("010001");
    // Input equal to n fails; n - 1 works.
    EXPECT_EQ(OsRSA(n.data(), 256, e3.data(), 3, n.data(), out.data()), -1003);
    // The caller sees only -1003; the inner -4 shows up in the log line alone.
    EXPECT_NE(plat_last_log().find("ERR: Ped OsRSA [RSARecoverData] iRet = -4"),
              std::string::npos);
    Bytes nm1 = n;
    // The last byte of an odd number is at least 1, so taking 1 from it needs no borrow from the
    // byte before.
    nm1[255] -= 1;  // n is odd
    EXPECT_EQ(OsRSA(n.data(), 256, e3.data(), 3, nm1.data(), out.data()), 0);
    // 3-byte exponent 01 00 01 is the public operation: same result as the 4-byte form.
    Bytes e4 = H("00010001"), out4(256);
    EXPECT_EQ(OsRSA(n.data(), 256, e4.data(), 4, nm1.data(), out4.data()), 0);
    EXPECT_EQ(X(out.data(), 256), X(out4));
    // (n-1)^e = -1 mod n for odd e.
    EXPECT_EQ(X(out.data(), 256), X(nm1));

    // This modulus is odd and the zero input is below it, so neither the parity rule nor the range
    // rule explains the refusal; only the length does.
    Bytes big(513, 0x01), in513(513, 0);
    EXPECT_EQ(OsRSA(big.data(), 513, e3.data(), 3, in513.data(), out.data()), -1003);
    Bytes e256(256, 0x01), in(256, 0);
    EXPECT_EQ(OsRSA(n.data(), 128, e256.data(), 256, in.data(), out.data()), -2400);
    EXPECT_EQ(OsRSA(nullptr, 256, e3.data(), 3, in.data(), out.data()), -1003);
    EXPECT_EQ(OsRSA(n.data(), 0, e3.data(), 3, in.data(), out.data()), -1003);
    EXPECT_EQ(OsRSA(n.data(), 256, e3.data(), 0, in.data(), out.data()), -1003);
    // The input is zero and so below the modulus, which leaves the cleared low bit as the only
    // thing wrong.
    Bytes even = n;
    even[255] &= 0xFE;  // the arithmetic refuses an even modulus
    EXPECT_EQ(OsRSA(even.data(), 256, e3.data(), 3, in.data(), out.data()), -1003);
    // The inner routine's own codes.
    EXPECT_EQ(RSARecoverData(n.data(), 256, e3.data(), 3, n.data(), out.data()), -4);
    EXPECT_EQ(RSARecoverData(n.data(), 128, e256.data(), 256, in.data(), out.data()), -5);
    EXPECT_EQ(RSARecoverData(big.data(), 513, e3.data(), 3, in513.data(), out.data()), -3);
}

// One OAEP block decrypts with OpenSSL (SHA-256, MGF1-SHA-256).
TEST(OsRsa, OaepBlockDecryptsWithOpenSsl) {
    RawKey key = load_key(2048);
    Bytes msg = S("a 16-byte secret key!"), out(256);
    ASSERT_EQ(rsa_pkcs1_oaep(key.n.data(), 256, key.e.data(), static_cast<int>(key.e.size()),
                             msg.data(), static_cast<int>(msg.size()), out.data()),
              0);
    EXPECT_NE(plat_last_log().find("INFO: rsa_pkcs1_oaep [RSARecoverDataEx] ret = 0"),
              std::string::npos);
    // OAEP mixes random bytes into each block, so the ciphertext can't be compared with a fixed
    // value; decrypting it is the check.
    const std::string c = scratch_dir() + "/oaep.bin";
    write_file(c, out);
    int st = -1;
    std::string plain = sh("openssl pkeyutl -decrypt -inkey " + fixtures() +
                               "/rsa2048.pem -pkeyopt rsa_padding_mode:oaep -pkeyopt "
                               "rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 -in " + c,
                           &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(plain, std::string(msg.begin(), msg.end()));
    // 256 - 2*32 - 2 = 190 bytes at most.
    Bytes long_msg(191, 0x41);
    EXPECT_EQ(rsa_pkcs1_oaep(key.n.data(), 256, key.e.data(), static_cast<int>(key.e.size()),
                             long_msg.data(), 191, out.data()),
              -1003);
    // The argument before the output is the padding mode; RSARecoverDataEx refuses mode 2 here
    // with -6.
    EXPECT_EQ(RSARecoverDataEx(key.n.data(), 256, key.e.data(), 3, msg.data(), 5, 2, out.data()),
              -6);
}

// 20 keys of 2,048 bits: exact size, primes with two top bits, gcd(p-1, e) = 1, and a SHA-256
// signature that OpenSSL verifies. Under user-mode emulation (the ARM build's tests; CTest sets
// TERM_EMULATOR) four keys check the ARM code, at several seconds a key.
TEST(RsaKeyGen, TwentyKeysCheckedByOpenSsl) {
    const char *emu = getenv("TERM_EMULATOR");
    const int keys = emu && *emu ? 4 : 20;
    const Bytes e = H("010001");
    std::string primes_hex;
    std::vector<std::pair<Bytes, Bytes>> primes;
    const Bytes msg = S("certificate request body");
    const std::string dir = scratch_dir() + "/keygen";
    sh("mkdir -p " + dir);
    write_file(dir + "/msg", msg);
    BN_CTX *c = BN_CTX_new();
    for (int i = 0; i < keys; ++i) {
        Bytes n(256), d(256);
        ASSERT_EQ(RSAKeyPairGen(n.data(), d.data(), 2048, 65537), 0);
        ASSERT_GE(n[0], 0x80) << "modulus of exactly 2,048 bits";
        Bytes p, q;
        ASSERT_TRUE(recover_primes(n, e, d, &p, &q)) << i;
        for (const Bytes *x : {&p, &q}) {
            ASSERT_EQ(x->size(), 128u);
            // With both top bits set each prime is at least 0.75 * 2^1024, so the product is at
            // least 0.5625 * 2^2048 and can't fall short of 2,048 bits.
            EXPECT_EQ((*x)[0] & 0xC0, 0xC0) << "two top bits";
            BnPtr b = bn(*x), g(BN_new(), BN_free), E = bn(e);
            // If p - 1 shared a factor with e, no d with e*d = 1 modulo p - 1 would exist and
            // decryption could not undo encryption.
            BN_sub_word(b.get(), 1);
            BN_gcd(g.get(), b.get(), E.get(), c);
            EXPECT_TRUE(BN_is_one(g.get()));
            // The primes are gathered here so that one openssl run after the loop can test them
            // all.
            primes_hex += " " + X(*x);
        }
        // SHA-256 signature: type-1 block over the DigestInfo, private operation.
        Bytes di = H("3031300d060960864801650304020105000420");
        // The prefix is 19 bytes and the digest goes right behind it at offset 19, 51 bytes in
        // all. The type-1 block then holds 00 01, 256 - 3 - 51 = 202 bytes of FF, 00 and these 51
        // bytes.
        di.resize(di.size() + 32);
        OsSHA(256, msg.data(), static_cast<int>(msg.size()), di.data() + 19);
        Bytes block(256), sig(256);
        ASSERT_EQ(iPkcs1BlockPack(1, static_cast<int>(di.size()), di.data(), 256, block.data()), 0);
        ASSERT_EQ(OsRSA(n.data(), 256, d.data(), 256, block.data(), sig.data()), 0);
        const std::string k = dir + "/k" + std::to_string(i);
        write_file(k + ".sig", sig);
        write_public_pem(n, e, k + ".pub");
    }
    BN_CTX_free(c);
    std::string out = sh("openssl prime -hex" + primes_hex);
    size_t count = 0, pos = 0;
    // Stepping one past each hit keeps find from returning the same place again.
    while ((pos = out.find(" is prime", pos)) != std::string::npos) {
        ++count;
        ++pos;
    }
    // A composite is printed as "is not prime", which the search for " is prime" doesn't match, so
    // it would lower the count.
    EXPECT_EQ(count, 2u * keys) << out;
    EXPECT_EQ(out.find("not prime"), std::string::npos) << out;
    std::string v = sh("cd " + dir + " && seq 0 " + std::to_string(keys - 1) + " | xargs -P \"$(nproc)\" -I@ openssl dgst "
                       "-sha256 -verify k@.pub -signature k@.sig msg");
    size_t ok = 0;
    pos = 0;
    while ((pos = v.find("Verified OK", pos)) != std::string::npos) {
        ++ok;
        ++pos;
    }
    // The verifications run in parallel and may finish in any order, so only the number of good
    // ones is compared.
    EXPECT_EQ(ok, static_cast<size_t>(keys)) << v;
}

// GenRsaKey takes the modulus length in bytes and the exponent as four big-endian bytes;
// RSAKeyPairGen takes bits and a plain number. That is why 96 is refused as a byte count here and
// 1000 as a bit count.
TEST(RsaKeyGen, GenRsaKeyArguments) {
    const Bytes e3 = H("00000003"), e65537 = H("00010001"), e17 = H("00000011");
    Bytes n(256), d(256);
    EXPECT_EQ(GenRsaKey(n.data(), d.data(), 96, e65537.data()), -1003);
    EXPECT_EQ(GenRsaKey(n.data(), d.data(), 128, e17.data()), -1003);
    EXPECT_EQ(GenRsaKey(nullptr, d.data(), 128, e3.data()), -1003);
    EXPECT_EQ(RSAKeyPairGen(n.data(), d.data(), 2048, 2), -1);
    EXPECT_EQ(RSAKeyPairGen(n.data(), d.data(), 1000, 65537), -1);  // half not whole words
    // 248 bytes are 1,984 bits, and half of that, 992, is still 31 words of 32 bits; half of 1,000
    // is 500, which is not a multiple of 32. Shorter keys fill only the first len bytes of the
    // shared buffers.
    for (int len : {64, 128, 248, 256}) {
        for (const Bytes *e : {&e3, &e65537}) {
            SCOPED_TRACE(len);
            ASSERT_EQ(GenRsaKey(n.data(), d.data(), len, e->data()), 0);
            EXPECT_GE(n[0], 0x80);
            // Round trip: m^e^d = m.
            Bytes m(static_cast<size_t>(len), 0x5A), c(static_cast<size_t>(len)),
                back(static_cast<size_t>(len));
            // n[0] is at least 0x80, so a top byte of 0x12 keeps m below n; otherwise OsRSA would
            // refuse it or the round trip could not return m.
            m[0] = 0x12;
            ASSERT_EQ(OsRSA(n.data(), len, e->data(), 4, m.data(), c.data()), 0);
            ASSERT_EQ(OsRSA(n.data(), len, d.data(), len, c.data(), back.data()), 0);
            EXPECT_EQ(X(back), X(m));
        }
    }
}

TEST(Pkcs1Block, PackAndUnpack) {
    Bytes data(35, 0xAB), out(256);
    ASSERT_EQ(iPkcs1BlockPack(1, 35, data.data(), 256, out.data()), 0);
    // The padding takes what the two header bytes, the separator and the data leave: 256 - 3 - 35
    // = 218 bytes of FF.
    EXPECT_EQ(X(out), "0001" + std::string(218 * 2, 'f') + "00" + X(data));
    Bytes unpacked(256);
    EXPECT_EQ(iPkcs1BlockUnPack(1, 256, out.data(), unpacked.data()), 35);
    EXPECT_EQ(X(unpacked.data(), 35), X(data));
    Bytes big(254, 1);
    // 250 bytes of data would leave 3 bytes of padding and 254 would leave -1, both under the
    // minimum of 8 that 245 just meets.
    EXPECT_EQ(iPkcs1BlockPack(1, 250, big.data(), 256, out.data()), -1);
    EXPECT_EQ(iPkcs1BlockPack(1, 254, big.data(), 256, out.data()), -1);
    EXPECT_EQ(iPkcs1BlockPack(1, 245, big.data(), 256, out.data()), 0);  // exactly 8 padding bytes
    EXPECT_EQ(iPkcs1BlockPack(3, 35, data.data(), 256, out.data()), -2);
    // Type-2 padding is random but must hold no zero, since the unpacker would take the first one
    // for the separator and return too much data. Fifty blocks give 10,900 padding bytes, among
    // which a plain random fill would show about 43 zeros.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(iPkcs1BlockPack(2, 35, data.data(), 256, out.data()), 0);
        for (int j = 2; j < 256 - 36; ++j) ASSERT_NE(out[j], 0) << j;
        ASSERT_EQ(out[256 - 36], 0);
        ASSERT_EQ(iPkcs1BlockUnPack(2, 256, out.data(), unpacked.data()), 35);
    }

    // Blocks built by hand for the unpacker. A result of 0 or more is the length of the data; -1
    // stands for a wrong header or bad padding, and -2 for a type-2 block with no separator or
    // with nothing after it.
    struct Case {
        const char *name;
        std::string block;
        int type, result;
    } cases[] = {
        {"seven FF", "0001" + std::string(14, 'f') + "00aabb", 1, -1},
        {"eight FF", "0001" + std::string(16, 'f') + "00aabb", 1, 2},
        {"non-FF padding", "0001ffffffffeeffffffff00aabb", 1, -1},
        {"type 2 without separator", "0002" + std::string(40, '1'), 2, -2},
        {"separator last", "00021111111111111111111100", 2, -2},
        {"wrong type byte", "0101" + std::string(16, 'f') + "00aa", 1, -1},
        {"type mismatch", "0002" + std::string(16, 'f') + "00aa", 1, -1},
        {"type 2 short padding", "000211111100aabb", 2, -1},
    };
    for (const auto &c : cases) {
        Bytes b = H(c.block);
        EXPECT_EQ(iPkcs1BlockUnPack(c.type, static_cast<int>(b.size()), b.data(), unpacked.data()),
                  c.result)
            << c.name;
    }
}

// The context operations: key checks, PKCS#1 v1.5 signing (SHA-1 kind) and verification, and
// the raw block decryption, with OpenSSL's key.
TEST(RsaContext, ChecksSignAndVerify) {
    RawKey key = load_key(1024);
    RsaContext ctx;
    rsa_init(&ctx, RSA_PKCS_RAW, 0, nullptr, nullptr);
    ASSERT_EQ(rsa_import(&ctx, key.n.data(), static_cast<int>(key.n.size()), key.e.data(),
                         static_cast<int>(key.e.size()), key.d.data(),
                         static_cast<int>(key.d.size()), key.p.data(),
                         static_cast<int>(key.p.size()), key.q.data(),
                         static_cast<int>(key.q.size())),
              0);
    EXPECT_EQ(rsa_check_pubkey(&ctx), 0);
    EXPECT_EQ(rsa_check_privkey(&ctx), 0);
    Bytes hash(20, 0x33), sig(128), plain(128);
    ASSERT_EQ(rsa_pkcs1_sign(&ctx, RSA_PRIVATE, 5, 20, hash.data(), sig.data()), 0);
    EXPECT_EQ(rsa_pkcs1_verify(&ctx, RSA_PUBLIC, 5, 20, hash.data(), sig.data()), 0);
    // One changed bit in the hash leaves the signature's block well formed, so the answer is -1120
    // for a mismatch and not the -1040 of a malformed block.
    hash[0] ^= 1;
    EXPECT_EQ(rsa_pkcs1_verify(&ctx, RSA_PUBLIC, 5, 20, hash.data(), sig.data()), -1120);
    EXPECT_EQ(rsa_pkcs1_sign(&ctx, RSA_PRIVATE, 9, 20, hash.data(), sig.data()), -1024);
    int olen = 0;
    // In raw mode the whole 128-byte block comes back with its padding still on, hence the length
    // of 128 and the leading 00 01.
    ASSERT_EQ(rsa_pkcs1_decrypt(&ctx, RSA_PUBLIC, &olen, sig.data(), plain.data(), 128), 0);
    EXPECT_EQ(olen, 128);
    EXPECT_EQ(X(plain.data(), 2), "0001");
    // A signature checked against a block that is not 00 01 FF.. 00.
    EXPECT_EQ(rsa_pkcs1_verify(&ctx, RSA_PRIVATE, 5, 20, hash.data(), sig.data()), -1040);
    Bytes q2 = key.q;
    // Changing bit 1 keeps q odd, but p times q no longer equals n, which the private key check
    // has to notice.
    q2.back() ^= 2;
    rsa_import(&ctx, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, q2.data(),
               static_cast<int>(q2.size()));
    EXPECT_NE(rsa_check_privkey(&ctx), 0);
    // The padding mode is read from the context at each call, so overwriting the field after
    // rsa_init takes effect at once.
    ctx.padding = 7;
    EXPECT_EQ(rsa_pkcs1_encrypt(&ctx, RSA_PUBLIC, 4, hash.data(), sig.data()), -1040);
    rsa_free(&ctx);
}
