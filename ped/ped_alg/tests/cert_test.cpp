// Certificate builders: the SM2 device certificate read by the openssl tool and its signature
// checked over the wrapped digest, and an RSA certificate under an OpenSSL-made CA checked by
// "openssl verify" and read back by the daemon's own certificate readers.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>

#include "cli.h"
#include "ped_alg/ped_certgen.h"
#include "ped_alg/ped_der.h"
#include "ped_alg/ped_sm.h"
#include "ped_alg/ped_x509.h"
#include "platform_term.h"
#include "sim/sm2_ossl.h"
#include "simtest/terminal.h"

using namespace pedtest;

namespace {

// Builds certificates with the daemon's own functions and has independent code judge them: each
// finished DER goes to a scratch file, the openssl tool reads or verifies it, and the tests
// compare its text and exit status. The fixture supplies what the SM2 builder takes from the
// platform, a frozen clock and the serial and machine properties, so the expected names and dates
// can be written out in full. The RSA test passes everything in as arguments, then feeds the
// signed result to the daemon's readers. The validity test needs no fixture.
class CertGen : public testing::Test {
  protected:
    void SetUp() override {
        term_.use_here();
        plat_attach();
        // The expected validity strings carry the terminal's clock time unshifted and marked GMT,
        // so the zone must be UTC. A changed TZ is taken up by tzset.
        setenv("TZ", "UTC", 1);
        tzset();
        ped_sm_reset();
        plat_clear_log();
        // The SM2 test expects this exact second as Not Before, so the clock is set first and then
        // stopped; a running clock could pass 10:20:30 before the certificate is built.
        term_.ctl("time set 2026-03-15T10:20:30");
        term_.ctl("time freeze");
        // The two values return in the common name as machine, then serial: W225|12345678.
        plat_set_property("ro.fac.sn", "12345678");
        plat_set_property("ro.fac.mach", "W225");
    }
    void TearDown() override {
        plat_set_property("ro.fac.sn", nullptr);
        plat_set_property("ro.fac.mach", nullptr);
        ped_sm_reset();
    }
    simtest::Terminal term_;
};

// The items of a DER SEQUENCE's content.
std::vector<Bytes> items(const Bytes &der) {
    DerItem outer;
    // A plain EXPECT, because gtest's ASSERT macros need a function returning void. On a parse
    // error the later size checks in the tests are what stop them.
    EXPECT_EQ(iDerParseTlv(der.data(), der.data() + der.size(), &outer), 0);
    DerItem it[8];
    // Parses the content alone, behind the outer header. The third argument matches the room in
    // it, 8 items; a certificate needs 3 and a signature 2.
    int n = iDerParseItems(outer.total - outer.header, outer.start + outer.header, 8, it, nullptr);
    std::vector<Bytes> out;
    // Each copy keeps its own tag and length, so an item can be hashed or split again. A negative
    // result code runs no iteration and gives an empty vector.
    for (int i = 0; i < n; ++i) out.emplace_back(it[i].start, it[i].start + it[i].total);
    return out;
}

TEST_F(CertGen, Sm2DeviceCertificateReadsAndVerifies) {
    Sm2Key k{};
    ASSERT_EQ(SM2GenKeyPair(&k), 0);
    uint8_t pair[96], cert[1024];
    memcpy(pair, k.d, 96);
    int len = X509CertGenSM2(pair, cert);
    ASSERT_GT(len, 0);
    Bytes der(cert, cert + len);
    write_file(spath("sm2_cert.der"), der);
    std::string text;
    ASSERT_EQ(shell("openssl x509 -inform DER -in sm2_cert.der -noout -text", &text), 0) << text;
    // The strings follow the tool's own print layout, spaces included. Version 1 is stored as 0,
    // hence the 0x0, and Not After is the frozen time with five years added: 2026 becomes 2031.
    for (const char *want :
         {"Version: 1 (0x0)", "Signature Algorithm: SM2-with-SM3",
          "Issuer: C = CHN, ST = GUANGDONG, L = SHENZHEN, O = ZUN Technology Limited, OU = VOZER, CN = ZUN|W225|12345678",
          "Subject: C = CHN, ST = GUANGDONG, L = SHENZHEN, O = ZUN Technology Limited, OU = VOZER, CN = ZUN|W225|12345678",
          "Not Before: Mar 15 10:20:30 2026 GMT", "Not After : Mar 15 10:20:30 2031 GMT", "ASN1 OID: SM2"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;

    // M = SEQUENCE { SEQUENCE { sm3 }, OCTET STRING SM3(tbs) }, signed under the fixed identity.
    std::vector<Bytes> parts = items(der);
    // The signed part, the algorithm and the signature BIT STRING. Stopping here keeps the
    // indexing below within the vector.
    ASSERT_EQ(parts.size(), 3u);
    Bytes d(32);
    unsigned int dl = 0;
    // The digest covers the signed part with its tag and length, which is why items keeps the
    // headers.
    EVP_Digest(parts[0].data(), parts[0].size(), d.data(), &dl, EVP_sm3(), nullptr);
    // The fixed front of M, up to the OCTET STRING's length. The outer length 2e is 46: 12 bytes
    // for the inner SEQUENCE plus 34 for the OCTET STRING (2 of header, 32 of digest).
    Bytes m = H("302e300a06082a811ccf55018311 0420");
    m.insert(m.end(), d.begin(), d.end());
    write_file(spath("sm2_m.bin"), m);
    Bytes bits = parts[2];
    ASSERT_EQ(bits[0], 0x03);
    // Dropping exactly three bytes relies on a one-byte length. Two INTEGERs of at most 35 bytes
    // make a SEQUENCE of at most 72, and the unused-bits byte brings the content to 73, below 128.
    Bytes sig(bits.begin() + 3, bits.end());  // 03 len 00 SEQUENCE...
    ASSERT_EQ(sig[0], 0x30);
    write_file(spath("sm2_cert_sig.der"), sig);
    // Both INTEGERs are minimal and positive.
    std::vector<Bytes> rs = items(sig);
    ASSERT_EQ(rs.size(), 2u);
    for (const Bytes &i : rs) {
        ASSERT_GE(i.size(), 3u);
        // A leading 00 may stand only before a byte with its top bit set: 00 80 is minimal, 00 7f
        // is not.
        EXPECT_FALSE(i[2] == 0x00 && !(i[3] & 0x80)) << X(i);
        // A first content byte with the top bit set would make the INTEGER negative.
        EXPECT_FALSE(i[2] & 0x80) << X(i);
    }
    // The public half starts at byte 32 of the pair, behind the private key.
    EVP_PKEY *pub = sim::sm2ossl::make_key(nullptr, pair + 32);
    ASSERT_TRUE(write_pem(pub, "sm2_cert_pub.pem", false));
    EVP_PKEY_free(pub);
    std::string out;
    // With -rawin the tool hashes M itself, mixing in the distid, so the file holds M and not its
    // digest.
    EXPECT_EQ(shell("openssl pkeyutl -verify -pubin -inkey sm2_cert_pub.pem -rawin -digest sm3 -pkeyopt "
                    "distid:3567682554028949 -in sm2_m.bin -sigfile sm2_cert_sig.der",
                    &out),
              0)
        << out;
}

TEST_F(CertGen, Sm2CertificateWithoutSerialWritesNothing) {
    plat_set_property("ro.fac.sn", "");
    uint8_t pair[96] = {1}, cert[16];
    // The fill shows a write: a certificate would begin with 0x30.
    memset(cert, 0xEE, sizeof cert);
    EXPECT_EQ(X509CertGenSM2(pair, cert), 0);
    EXPECT_EQ(cert[0], 0xEE);
    // Exactly one entry can be expected because SetUp cleared the log.
    EXPECT_EQ(plat_log_count("ERR:X509CertGenSM2 has not SN"), 1);
    EXPECT_EQ(X509CertGenSM2(nullptr, cert), -1003);
}

TEST_F(CertGen, LongCommonNameIsCutToFit) {
    char cn[80];
    std::string model(70, 'M');
    // Uncut, the name would have 4 + 70 + 1 + 8 = 83 characters. The limit of 61 leaves the 4 of
    // the prefix and 57 of the model, so the serial drops out altogether.
    EXPECT_EQ(X509MakeSm2Cn(model.c_str(), "12345678", cn), 61);
    EXPECT_EQ(std::string(cn), "ZUN|" + std::string(57, 'M'));
    plat_set_property("ro.fac.mach", model.c_str());
    Sm2Key k{};
    ASSERT_EQ(SM2GenKeyPair(&k), 0);
    uint8_t cert[1024];
    int len = X509CertGenSM2(k.d, cert);
    ASSERT_GT(len, 0);
    write_file(spath("sm2_long.der"), Bytes(cert, cert + len));
    std::string text;
    ASSERT_EQ(shell("openssl x509 -inform DER -in sm2_long.der -noout -subject", &text), 0) << text;
    EXPECT_NE(text.find("C = CHN, ST = GUANGDONG"), std::string::npos) << text;
}

// ---- RSA ----------------------------------------------------------------------------------------

void bn_right(const BIGNUM *bn, uint8_t *field, int width) { BN_bn2binpad(bn, field, width); }

TEST_F(CertGen, RsaCertificateVerifiesUnderOpensslCa) {
    std::string out;
    ASSERT_EQ(shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 "
                    "-subj '/C=CN/O=Test CA/CN=Test Root'",
                    &out),
              0)
        << out;
    ASSERT_EQ(shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out leaf.key", &out), 0) << out;
    auto load_key = [](const std::string &path) {
        FILE *f = fopen(spath(path).c_str(), "r");
        EVP_PKEY *k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        fclose(f);
        return k;
    };
    EVP_PKEY *ca = load_key("ca.key"), *leaf = load_key("leaf.key");
    ASSERT_TRUE(ca && leaf);
    BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
    RsaKeyPairRecord signer{};
    // The signer record gets the modulus and private exponent; its other fields stay zero.
    EVP_PKEY_get_bn_param(ca, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(ca, OSSL_PKEY_PARAM_RSA_D, &d);
    signer.bits = 2048;
    bn_right(n, signer.modulus, 256);
    bn_right(d, signer.privateExponent, 256);
    BN_free(n);
    BN_free(d);
    // EVP_PKEY_get_bn_param fills an existing BIGNUM when the pointer is not null, so the freed
    // one must be forgotten before n is used again.
    n = nullptr;
    RsaPublicKeyRecord puk{};
    EVP_PKEY_get_bn_param(leaf, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(leaf, OSSL_PKEY_PARAM_RSA_E, &e);
    puk.uiBitLen = 2048;
    bn_right(n, puk.modulus, 256);
    bn_right(e, puk.exponent, 4);
    BN_free(n);
    BN_free(e);
    EVP_PKEY_free(ca);
    EVP_PKEY_free(leaf);

    // The issuer Name content, copied from the CA certificate.
    FILE *f = fopen(spath("ca.pem").c_str(), "r");
    X509 *ca_cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    unsigned char *name_der = nullptr;
    // With a null pointer given, i2d_X509_NAME allocates the buffer, which is ours to free. The
    // name itself belongs to ca_cert, so it is encoded before the certificate is freed.
    int name_len = i2d_X509_NAME(X509_get_subject_name(ca_cert), &name_der);
    Bytes issuer_name(name_der, name_der + name_len);
    OPENSSL_free(name_der);
    X509_free(ca_cert);
    DerItem it;
    ASSERT_EQ(iDerParseTlv(issuer_name.data(), issuer_name.data() + issuer_name.size(), &it), 0);
    // The builder takes the Name without its outer SEQUENCE header. It must remain the CA's
    // subject, since openssl verify finds the issuer by that name.
    Bytes issuer(it.start + it.header, it.start + it.total);

    uint8_t subject[512];
    uint16_t subject_len = 0;
    ASSERT_EQ(X509MakeNameFromText("C=CHN,O=ZUN Technology Limited,CN=leaf device", &subject_len, subject), 0);

    for (int hash : {1, 2}) {
        // The hash type is the last serial byte, so the two rounds give different serials.
        const uint8_t serial[] = {0x01, 0x23, 0x45, static_cast<uint8_t>(hash)};
        uint8_t tbs[2048], cert[2600];
        int tbs_len = X509MakeRsaTbs(4, serial, hash, static_cast<int>(issuer.size()), issuer.data(), "260101000000",
                                     "361231235959", subject_len, subject, &puk, tbs);
        ASSERT_GT(tbs_len, 0);
        int len = X509SignRsaCert(hash, tbs, tbs_len, &signer, cert);
        ASSERT_GT(len, 0);
        write_file(spath("leaf.der"), Bytes(cert, cert + len));
        ASSERT_EQ(shell("openssl x509 -inform DER -in leaf.der -out leaf.pem", &out), 0) << out;
        // The tool also checks the dates, so its clock must lie within the leaf's validity, 260101
        // to 361231.
        ASSERT_EQ(shell("openssl verify -CAfile ca.pem leaf.pem", &out), 0) << out;
        EXPECT_NE(out.find("leaf.pem: OK"), std::string::npos) << out;

        RsaPublicKeyRecord back{};
        ASSERT_EQ(X509CertGetPuk(len, cert, &back), 0);
        EXPECT_EQ(back.uiBitLen, 2048u);
        EXPECT_EQ(X(back.modulus, 256), X(puk.modulus, 256));
        EXPECT_EQ(X(back.exponent, 4), X(puk.exponent, 4));
        uint8_t buf[300];
        ASSERT_EQ(X509CertGetSerial(len, cert, buf), 4);
        EXPECT_EQ(X(buf, 4), X(serial, 4));
        int n_cn = X509CertGetSubjectNameField(len, cert, X509_NAME_CN, buf);
        // A negative result code cast to size_t would ask for a huge string; clamped to 0, it
        // fails as a plain mismatch.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(std::max(n_cn, 0))), "leaf device");
        int n_icn = X509CertGetIssuerNameField(len, cert, X509_NAME_CN, buf);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(std::max(n_icn, 0))), "Test Root");
        // One day inside the validity and one just past its end, 361231.
        EXPECT_EQ(X509CertCheckValidityDate(len, cert, "260315", 1), 0);
        EXPECT_EQ(X509CertCheckValidityDate(len, cert, "370101", 1), -407);
    }
    // Hash type 3 is refused; subject merely stands in for both the input and the output.
    EXPECT_EQ(X509SignRsaCert(3, subject, 10, &signer, subject), -401);
    RsaPublicKeyRecord big = puk;
    // 4096 bits would need 512 bytes of modulus, twice what the record was filled with above.
    big.uiBitLen = 4096;
    uint8_t tmp[600];
    EXPECT_EQ(X509MakeRsaPuk(&big, tmp), -401);
}

TEST(CertParts, ValidityIsTwoUtcTimes) {
    uint8_t out[40];
    // Each time is 15 bytes: tag 17, length 0d, twelve digits and Z. Two of them are 30, the 1e in
    // the header, and the header makes 32.
    ASSERT_EQ(X509MakeValidity("260315102030", "310315102030", out), 32);
    EXPECT_EQ(X(out, 32), "301e170d3236303331353130323033305a170d3331303331353130323033305a");
}

}  // namespace
