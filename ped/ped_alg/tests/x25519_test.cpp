// X25519: RFC 7748 vectors, the Part's clamping and bit-255 rules, low-order points, and random
// pairs against OpenSSL's X25519.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "ped_alg/ped_ec.h"
#include "testhex.h"

using namespace pedtest;

namespace {

// Fills the output with 0xAA before the call, so a buffer the function left untouched cannot pass
// for a result, least of all for the all-zero one the low-order test expects. Both inputs must
// hold 32 bytes.
Bytes x25519(const Bytes &k, const Bytes &u, int *rc = nullptr) {
    Bytes out(32, 0xAA);
    int r = iX25519(out.data(), k.data(), u.data());
    if (rc) *rc = r;
    return out;
}

// Gives the reference result. The derive steps have to run in this order, and a failure in one of
// them returns an empty vector, which can never equal a 32-byte result.
Bytes ossl_x25519(const Bytes &k, const Bytes &u) {
    EVP_PKEY *priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k.data(), 32);
    EVP_PKEY *peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u.data(), 32);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(priv, nullptr);
    Bytes out(32);
    // Passed in as the room in the buffer; OpenSSL writes the derived length back.
    size_t n = 32;
    bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_derive_set_peer(ctx, peer) > 0 &&
              EVP_PKEY_derive(ctx, out.data(), &n) > 0;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(priv);
    return ok ? out : Bytes{};
}

TEST(X25519, Rfc7748Vectors) {
    struct {
        const char *k, *u, *out;
    } cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const auto &c : cases) {
        // Starts at a value that is neither 1 nor 0, so a result code that was not set is noticed.
        int rc = -1;
        EXPECT_EQ(X(x25519(H(c.k), H(c.u), &rc)), c.out);
        EXPECT_EQ(rc, 1);
    }
}

TEST(X25519, Rfc7748Iterations) {
    Bytes k(32, 0), u(32, 0);
    k[0] = 9;
    u[0] = 9;
    for (int i = 1; i <= 1000; ++i) {
        int rc = -1;
        Bytes r = x25519(k, u, &rc);
        // Stops at the first bad round, because each later round is computed from this one.
        ASSERT_EQ(rc, 1);
        // The old scalar has to move into u before k is overwritten; the other order would feed
        // the new result in as both inputs.
        u = k;
        k = r;
        if (i == 1) {
            EXPECT_EQ(X(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(X(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// Derives both public keys from the private ones, then checks that each side reaches the same
// secret from its own private key and the other's public key.
TEST(X25519, DiffieHellmanExample) {
    Bytes a = H("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    Bytes b = H("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    Bytes pa(32), pb(32);
    vX25519PubKey(pa.data(), a.data());
    vX25519PubKey(pb.data(), b.data());
    EXPECT_EQ(X(pa), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(X(pb), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char *shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    int rc1 = -1, rc2 = -1;
    EXPECT_EQ(X(x25519(a, pb, &rc1)), shared);
    EXPECT_EQ(X(x25519(b, pa, &rc2)), shared);
    EXPECT_EQ(rc1, 1);
    EXPECT_EQ(rc2, 1);
}

// A clamped scalar is a multiple of 8, so a point whose order divides 8 ends at the neutral
// element, which is output as zero. The return value 0 is how a caller learns of it.
TEST(X25519, LowOrderPointsGiveZeroAndResultZero) {
    Bytes k = H("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
    // 0, 1, a point of order 8, p - 1, p (= 0) and p + 1 (= 1)
    for (const char *u : {"0000000000000000000000000000000000000000000000000000000000000000",
                          "0100000000000000000000000000000000000000000000000000000000000000",
                          "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
                          "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                          "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                          "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
        int rc = -1;
        EXPECT_EQ(X(x25519(k, H(u), &rc)), std::string(64, '0')) << u;
        EXPECT_EQ(rc, 0) << u;
    }
}

TEST(X25519, ScalarIsClampedAndBit255OfUIgnored) {
    Bytes u = H("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
    Bytes k = H("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
    // Clamping clears the low three bits of byte 0 and the top bit of byte 31, and sets bit 6
    // there. So 0xFF becomes 0xF8 and 0xFF becomes 0x7F: k_ff clamps to exactly k_f8, which
    // clamping leaves as it is.
    Bytes k_ff = k, k_f8 = k;
    k_ff[0] = 0xFF, k_ff[31] = 0xFF;
    k_f8[0] = 0xF8, k_f8[31] = 0x7F;
    EXPECT_EQ(x25519(k_ff, u), x25519(k_f8, u));
    Bytes u_hi = u;
    // Byte 31 goes from 0x4C to 0xCC, so bit 255 is the only difference between the two inputs.
    u_hi[31] |= 0x80;
    EXPECT_EQ(x25519(k, u_hi), x25519(k, u));
    // The caller's private key is not changed by the clamping.
    Bytes pub(32), keep = k_ff;
    // k_ff is used because clamping alters it; a key already in clamped form would hide a write to
    // the caller's buffer.
    vX25519PubKey(pub.data(), k_ff.data());
    EXPECT_EQ(k_ff, keep);
}

TEST(X25519, RandomPairsEqualOpenSsl) {
    // The fixed seed repeats the same pairs on each run, so a failing pair can be reproduced.
    std::mt19937_64 rng(7748);
    Bytes k(32), u(32);
    for (int i = 0; i < 1000; ++i) {
        for (auto &b : k) b = static_cast<unsigned char>(rng());
        for (auto &b : u) b = static_cast<unsigned char>(rng());
        // Non-canonical u values (2^255 - 19 and above) included now and then.
        if (i % 50 == 0) {
            std::fill(u.begin(), u.end(), 0xFF);
            // Byte 0 runs from 0xF0 to 0xFE, which without bit 255 is p + 3 to p + 17. Starting
            // above p and p + 1 avoids the low-order values 0 and 1, for which OpenSSL's derive
            // fails and there would be nothing to compare.
            u[0] = static_cast<unsigned char>(0xF0 + (i / 50) % 15);  // p + 3 and up
        }
        ASSERT_EQ(X(x25519(k, u)), X(ossl_x25519(k, u))) << "k " << X(k) << " u " << X(u);
    }
}

}  // namespace
