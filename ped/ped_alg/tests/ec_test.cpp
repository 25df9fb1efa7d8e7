// The EC entry points (mbed TLS underneath) against OpenSSL 3 and its command-line tool on the
// daemon's three curves, and their result codes.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include "cli.h"
#include "ossl_ec.h"
#include "ped_alg/ped_ec.h"
#include "ped_alg/ped_hash.h"

using namespace pedtest;

namespace {

// Compares the daemon's elliptic-curve functions with OpenSSL in both directions: what one side
// signs or derives, the other must accept or reproduce. The daemon handles bare fixed-width
// numbers, X and Y or r and s side by side, while OpenSSL wants key objects and DER, so the
// helpers convert between the two. The parameterised tests run once per entry of kCurves. The
// remaining tests cover the P-521 key agreement and the refusals, where the exact code tells which
// check failed.
struct Curve {
    int id;
    int len;
    const char *name;
};
// len is the bytes of one coordinate, rounded up: 521 bits need 66. The order matters, as the key
// agreement test takes entry 1.
const Curve kCurves[] = {{3, 32, "prime256v1"}, {5, 66, "secp521r1"}, {8, 64, "brainpoolP512r1"}};

// An OpenSSL key from the daemon's byte forms (priv may be empty: public key only).
EVP_PKEY *ossl_key(const Curve &c, const Bytes &priv, const Bytes &pub) {
    // OpenSSL expects the leading 04 of an uncompressed point, which the daemon's form leaves out.
    Bytes oct = {0x04};
    oct.insert(oct.end(), pub.begin(), pub.end());
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    BIGNUM *d = priv.empty() ? nullptr : BN_bin2bn(priv.data(), static_cast<int>(priv.size()), nullptr);
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, c.name, 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, oct.data(), oct.size());
    if (d) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
    // The builder refers to d and oct until this call, so both must live at least this long; d is
    // freed at the end.
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY *key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    // The selection follows the data given: without a private key, asking for a key pair would not
    // fit the parameters.
    EVP_PKEY_fromdata(ctx, &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(d);
    return key;
}

// OpenSSL's own key pair in the daemon's byte forms.
void ossl_keypair(const Curve &c, Bytes *priv, Bytes *pub) {
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", c.name);
    BIGNUM *d = nullptr;
    // Sized for the widest curve: the 04 byte and two coordinates of 66 bytes.
    unsigned char oct[1 + 2 * 66];
    size_t n = 0;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d);
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, oct, sizeof oct, &n);
    priv->assign(static_cast<size_t>(c.len), 0);
    // Padded on the left to the full width; a private key with leading zero bytes would otherwise
    // come out short.
    BN_bn2binpad(d, priv->data(), c.len);
    // Skips the 04 byte, leaving X and Y.
    pub->assign(oct + 1, oct + n);
    BN_free(d);
    EVP_PKEY_free(key);
}

Bytes sha256(const Bytes &m) {
    Bytes d(32);
    OsSHA(256, m.data(), static_cast<int>(m.size()), d.data());
    return d;
}

// Adds no state; it exists to hand each test its curve.
class EcCurve : public testing::TestWithParam<Curve> {};

TEST_P(EcCurve, SignatureVerifiesWithOpensslTool) {
    const Curve c = GetParam();
    Bytes priv(c.len), pub(2 * c.len), sig(2 * c.len);
    ASSERT_EQ(iEccGenKeyPair(c.id, c.len, priv.data(), pub.data()), 0);
    Bytes digest = sha256(S("message signed by the daemon"));
    ASSERT_EQ(iEccSign(c.id, priv.data(), 32, digest.data(), 2 * c.len, sig.data()), 0);
    EVP_PKEY *key = ossl_key(c, {}, pub);
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(write_pem(key, "ec_pub.pem", false));
    EVP_PKEY_free(key);
    write_file(spath("ec_digest.bin"), digest);
    // The tool reads signatures as a DER SEQUENCE of two INTEGERs, so r and s are converted first.
    write_file(spath("ec_sig.der"), rs_to_der(sig));
    std::string out;
    EXPECT_EQ(shell("openssl pkeyutl -verify -pubin -inkey ec_pub.pem -in ec_digest.bin -sigfile ec_sig.der", &out), 0)
        << out;
    EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;
    // And our own verifier agrees; a wider signature field holds the same numbers left-padded.
    EXPECT_EQ(iEccVerify(c.id, pub.data(), 32, digest.data(), 2 * c.len, sig.data()), 0);
    // Each half grows by four bytes. On the 32-byte curve the field has 72 bytes, with r in the
    // first 36 and s in the rest.
    Bytes wide(2 * (c.len + 4));
    ASSERT_EQ(iEccSign(c.id, priv.data(), 32, digest.data(), static_cast<int>(wide.size()), wide.data()), 0);
    EXPECT_EQ(Bytes(wide.begin(), wide.begin() + 4), Bytes(4, 0));
    EXPECT_EQ(iEccVerify(c.id, pub.data(), 32, digest.data(), static_cast<int>(wide.size()), wide.data()), 0);
}

TEST_P(EcCurve, OpensslSignaturesVerifyAndAChangedDigestFails) {
    const Curve c = GetParam();
    Bytes priv, pub;
    ossl_keypair(c, &priv, &pub);
    EVP_PKEY *key = ossl_key(c, priv, pub);
    ASSERT_NE(key, nullptr);
    for (int i = 0; i < 4; ++i) {
        Bytes digest = sha256(S("openssl signs " + std::to_string(i)));
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
        // Enough for the widest curve: two INTEGERs of at most 68 bytes and a 3-byte SEQUENCE
        // header make 139. n goes in as the room and comes back as the real length.
        Bytes der(160);
        size_t n = der.size();
        ASSERT_GT(EVP_PKEY_sign_init(ctx), 0);
        ASSERT_GT(EVP_PKEY_sign(ctx, der.data(), &n, digest.data(), digest.size()), 0);
        EVP_PKEY_CTX_free(ctx);
        der.resize(n);
        // DER drops leading zeros, so r and s are brought back to c.len bytes each for the daemon.
        Bytes rs = der_to_rs(der, c.len);
        EXPECT_EQ(iEccVerify(c.id, pub.data(), 32, digest.data(), 2 * c.len, rs.data()), 0);
        // Each round changes another digest byte. The signature and key stay well formed, so the
        // code must be the one for a failed verification.
        digest[i] ^= 0x01;
        EXPECT_EQ(iEccVerify(c.id, pub.data(), 32, digest.data(), 2 * c.len, rs.data()), -0x4E00);
    }
    EVP_PKEY_free(key);
}

TEST_P(EcCurve, PublicKeyAndPointMultiplicationMatchOpenssl) {
    const Curve c = GetParam();
    Bytes priv, pub;
    ossl_keypair(c, &priv, &pub);
    EC_GROUP *g = EC_GROUP_new_by_curve_name(OBJ_txt2nid(c.name));
    Bytes gen(1 + 2 * static_cast<size_t>(c.len));
    EC_POINT_point2oct(g, EC_GROUP_get0_generator(g), POINT_CONVERSION_UNCOMPRESSED, gen.data(), gen.size(), nullptr);
    // Without the 04 byte the generator has the form that iEccPointMul takes.
    gen.erase(gen.begin());
    Bytes out(2 * c.len);
    // The private key times the generator is the public key, so OpenSSL's pair checks the
    // multiplication without a second implementation of it.
    ASSERT_EQ(iEccPointMul(c.id, priv.data(), 2 * c.len, gen.data(), out.data()), 0);
    EXPECT_EQ(X(out), X(pub));
    Bytes one(c.len, 0);
    // Multiplying by 1 must return the point itself.
    one.back() = 1;
    ASSERT_EQ(iEccPointMul(c.id, one.data(), 2 * c.len, gen.data(), out.data()), 0);
    EXPECT_EQ(X(out), X(gen));
    // Our key pair: the public key is d G as OpenSSL computes it.
    Bytes d(c.len), q(2 * c.len), ref(1 + 2 * static_cast<size_t>(c.len));
    ASSERT_EQ(iEccGenKeyPair(c.id, c.len, d.data(), q.data()), 0);
    BIGNUM *bd = BN_bin2bn(d.data(), c.len, nullptr);
    EC_POINT *p = EC_POINT_new(g);
    // With no further point given, this computes bd times the generator.
    ASSERT_EQ(EC_POINT_mul(g, p, bd, nullptr, nullptr, nullptr), 1);
    EC_POINT_point2oct(g, p, POINT_CONVERSION_UNCOMPRESSED, ref.data(), ref.size(), nullptr);
    EXPECT_EQ(X(q), X(ref.data() + 1, ref.size() - 1));
    EC_POINT_free(p);
    BN_free(bd);
    EC_GROUP_free(g);
}

TEST_P(EcCurve, PointMulRefusesBadPointsAndScalars) {
    const Curve c = GetParam();
    Bytes d(c.len), q(2 * c.len), out(2 * c.len);
    ASSERT_EQ(iEccGenKeyPair(c.id, c.len, d.data(), q.data()), 0);
    Bytes bad = q;
    // Changes Y while X stays, which takes the point off the curve.
    bad.back() ^= 0x01;
    EXPECT_EQ(iEccPointMul(c.id, d.data(), 2 * c.len, bad.data(), out.data()), -0x4C80);
    Bytes zero(c.len, 0);
    EXPECT_EQ(iEccPointMul(c.id, zero.data(), 2 * c.len, q.data(), out.data()), -0x4C80);
    // Two bytes short, so this is a length error, with a code different from that of a bad point
    // or scalar.
    EXPECT_EQ(iEccPointMul(c.id, d.data(), 2 * c.len - 2, q.data(), out.data()), -0x4F80);
    // d and q merely fill the digest and signature arguments. The code is that of a bad point, not
    // of a failed verification, so the key is judged first.
    EXPECT_EQ(iEccVerify(c.id, bad.data(), 32, d.data(), 2 * c.len, q.data()), -0x4C80);
    // A private key of n or above is refused by the signer.
    Bytes ff(c.len, 0xFF);
    // On P-521 the top byte may hold one bit, as 65 × 8 + 1 = 521. With 01 in front the number has
    // the curve's bit length and is still not below n, so the range check itself is tested.
    if (c.id == 5) ff[0] = 0x01;
    Bytes sig(2 * c.len);
    EXPECT_EQ(iEccSign(c.id, ff.data(), 32, d.data(), 2 * c.len, sig.data()), -0x4C80);
}

INSTANTIATE_TEST_SUITE_P(Curves, EcCurve, testing::ValuesIn(kCurves),
                         [](const testing::TestParamInfo<Curve> &i) { return std::string("id") + std::to_string(i.param.id); });

TEST(Ecdh, P521SecretEqualsOpensslDeriveBothWays) {
    const Curve c = kCurves[1];
    Bytes a(66), pa(132), b, pb;
    ASSERT_EQ(ecdh_make_public(a.data(), pa.data(), 66), 0);
    ossl_keypair(c, &b, &pb);
    Bytes z_ab(66), z_ba(66);
    // One pair comes from each library, and each private key meets the other side's public key;
    // both ways must give the same secret.
    ASSERT_EQ(ecdh_calc_secret(a.data(), pb.data(), z_ab.data(), 66), 0);
    ASSERT_EQ(ecdh_calc_secret(b.data(), pa.data(), z_ba.data(), 66), 0);
    EXPECT_EQ(X(z_ab), X(z_ba));
    EVP_PKEY *ka = ossl_key(c, a, pa), *kb = ossl_key(c, b, pb);
    ASSERT_TRUE(write_pem(ka, "ecdh_a.pem", true));
    ASSERT_TRUE(write_pem(ka, "ecdh_a_pub.pem", false));
    ASSERT_TRUE(write_pem(kb, "ecdh_b.pem", true));
    ASSERT_TRUE(write_pem(kb, "ecdh_b_pub.pem", false));
    EVP_PKEY_free(ka);
    EVP_PKEY_free(kb);
    std::string out;
    ASSERT_EQ(shell("openssl pkeyutl -derive -inkey ecdh_a.pem -peerkey ecdh_b_pub.pem -out z1.bin", &out), 0) << out;
    ASSERT_EQ(shell("openssl pkeyutl -derive -inkey ecdh_b.pem -peerkey ecdh_a_pub.pem -out z2.bin", &out), 0) << out;
    // The full 66 bytes show that the tool keeps leading zeros, so the files can be compared byte
    // for byte.
    EXPECT_EQ(read_file(spath("z1.bin")).size(), 66u);
    EXPECT_EQ(X(read_file(spath("z1.bin"))), X(z_ab));
    EXPECT_EQ(X(read_file(spath("z2.bin"))), X(z_ab));
}

TEST(Ecdh, RefusesOtherLengthsAndPointsOffTheCurve) {
    Bytes a(66), pa(132), z(66);
    EXPECT_EQ(ecdh_make_public(a.data(), pa.data(), 64), -0x4F80);
    ASSERT_EQ(ecdh_make_public(a.data(), pa.data(), 66), 0);
    EXPECT_EQ(ecdh_calc_secret(a.data(), pa.data(), z.data(), 32), -0x4F80);
    // Byte 100 lies in Y, which takes up bytes 66 to 131.
    pa[100] ^= 0x40;
    EXPECT_EQ(ecdh_calc_secret(a.data(), pa.data(), z.data(), 66), -0x4C80);
}

TEST(EcCodes, CurveAndLengthChecks) {
    Bytes d(66), q(132), sig(132), h(32, 1);
    // A known curve with a wrong length gives the length code; the unknown curve in the next call
    // gives the curve code.
    EXPECT_EQ(iEccGenKeyPair(5, 64, d.data(), q.data()), -0x4F80);
    EXPECT_EQ(iEccGenKeyPair(4, 48, d.data(), q.data()), -0x4E80);
    // The lengths are those that suit curve 3, so the curve number is the one thing wrong in these
    // calls.
    for (int id : {0, 1, 2, 4, 6, 7, 9, 12, -1}) {
        EXPECT_EQ(iEccGenKeyPair(id, 32, d.data(), q.data()), -0x4E80) << id;
        EXPECT_EQ(iEccSign(id, d.data(), 32, h.data(), 64, sig.data()), -0x4E80) << id;
        EXPECT_EQ(iEccVerify(id, q.data(), 32, h.data(), 64, sig.data()), -0x4E80) << id;
        EXPECT_EQ(iEccPointMul(id, d.data(), 64, q.data(), sig.data()), -0x4E80) << id;
    }
    ASSERT_EQ(iEccGenKeyPair(3, 32, d.data(), q.data()), 0);
    EXPECT_EQ(iEccSign(3, d.data(), 32, h.data(), 62, sig.data()), -0x4F80);  // S/2 < L
    ASSERT_EQ(iEccSign(3, d.data(), 32, h.data(), 64, sig.data()), 0);
    // r or s zero: not a valid signature.
    Bytes zero_r = sig;
    // Clears r, the first 32 bytes, and leaves s as signed. The result is the code of a failed
    // verification, not of a bad argument.
    std::fill(zero_r.begin(), zero_r.begin() + 32, 0);
    EXPECT_EQ(iEccVerify(3, q.data(), 32, h.data(), 64, zero_r.data()), -0x4E00);
}

}  // namespace
