// Test helpers of key injection over OpenSSL: message items, RSA keys, a test PKI of certificate
// authorities with certificates and revocation lists.
#ifndef PED_API_TESTS_RKI_TESTKIT_H
#define PED_API_TESTS_RKI_TESTKIT_H

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <time.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "ped_testroot.h"
#include "simtest/terminal.h"
#include "testhex.h"

namespace rkitest {

using pedtest::Bytes;

// Writes the length as two bytes, low byte first, so a 300-byte value gets 2C 01 after its tag.
// Only 16 bits are kept, so v must be at most 65535 bytes long; an empty v gives just the three
// header bytes.
inline Bytes item(uint8_t tag, const Bytes &v) {
    Bytes out{tag, static_cast<uint8_t>(v.size()), static_cast<uint8_t>(v.size() >> 8)};
    out.insert(out.end(), v.begin(), v.end());
    return out;
}

// Joins the parts in the order given, with no separator or length, so any framing has to come from
// item.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes sha256(const Bytes &b) {
    Bytes d(32);
    SHA256(b.data(), b.size(), d.data());
    return d;
}

// An OpenSSL RSA key: n, d (bits / 8 bytes each, big-endian) and its PKCS#1 DER.
struct OsslKey {
    // Owned by this object and freed in the destructor; code that is handed the raw pointer, such
    // as issue or rsa_decrypt, only borrows it.
    EVP_PKEY *pkey = nullptr;
    Bytes n, d, der;
    explicit OsslKey(int bits = 2048) {
        pkey = EVP_RSA_gen(static_cast<unsigned>(bits));
        // Starting from null makes OpenSSL allocate both numbers, which are then freed here.
        BIGNUM *bn = nullptr, *bd = nullptr;
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &bn);
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &bd);
        n.resize(bits / 8);
        d.resize(bits / 8);
        // The padded form fills the whole buffer with leading zeros, so a d that happens to be
        // shorter than 256 bytes still comes out at full width for a 2048-bit key.
        BN_bn2binpad(bn, n.data(), bits / 8);
        BN_bn2binpad(bd, d.data(), bits / 8);
        BN_clear_free(bd);
        BN_free(bn);
        // With a null pointer i2d allocates the buffer itself and leaves p at its start, so the
        // bytes can be copied and p freed.
        unsigned char *p = nullptr;
        int len = i2d_PrivateKey(pkey, &p);
        der.assign(p, p + len);
        OPENSSL_free(p);
    }
    ~OsslKey() { EVP_PKEY_free(pkey); }
};

// RSA PKCS#1 v1.5 decryption with an OpenSSL key.
inline Bytes rsa_decrypt(EVP_PKEY *key, const Bytes &in) {
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(key, nullptr);
    size_t n = 0;
    Bytes out;
    // The first decrypt call has no output buffer and only reports the largest possible size, 256
    // for a 2048-bit key. The second writes the real length to n, and out shrinks to it. A failed
    // step yields an empty result.
    if (EVP_PKEY_decrypt_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_decrypt(c, nullptr, &n, in.data(), in.size()) == 1) {
        out.resize(n);
        if (EVP_PKEY_decrypt(c, out.data(), &n, in.data(), in.size()) == 1) out.resize(n);
        else out.clear();
    }
    EVP_PKEY_CTX_free(c);
    return out;
}

// The signing key together with the names that issue and crl_of put in the issuer field.
struct Ca {
    OsslKey key;
    std::string cn, o;
};

// The entries go in as C, O, OU, CN, skipping an empty O or OU. Order is part of a name, so
// building subjects and issuers here keeps them comparable. The caller frees the result.
inline X509_NAME *make_name(const std::string &cn, const std::string &o, const std::string &ou = "") {
    X509_NAME *n = X509_NAME_new();
    X509_NAME_add_entry_by_txt(n, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("CN"), -1, -1, 0);
    if (!o.empty())
        X509_NAME_add_entry_by_txt(n, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(o.c_str()), -1, -1, 0);
    if (!ou.empty())
        X509_NAME_add_entry_by_txt(n, "OU", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(ou.c_str()), -1, -1,
                                   0);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn.c_str()), -1, -1, 0);
    return n;
}

// A certificate for key, issued by ca (its name as given), valid from..to days around now.
inline Bytes issue(const Ca &ca, EVP_PKEY *key, const std::string &cn, const std::string &ou = "", long serial = 7,
            long from = -1, long to = 365, const std::string &issuer_o = "") {
    X509 *x = X509_new();
    // Version numbers are encoded from zero, so 2 means X.509 v3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Both limits are day offsets from now: from -10 with to -1 gives a certificate that has
    // already expired.
    X509_gmtime_adj(X509_getm_notBefore(x), 86400L * from);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400L * to);
    // A non-empty issuer_o changes only the issuer name; the signature below still comes from the
    // key of ca. The subject O is fixed, so a self-issued certificate has matching names only if
    // ca.o is the same.
    X509_NAME *subject = make_name(cn, "ZUN", ou), *issuer = make_name(ca.cn, issuer_o.empty() ? ca.o : issuer_o);
    X509_set_subject_name(x, subject);
    X509_set_issuer_name(x, issuer);
    X509_NAME_free(subject);
    X509_NAME_free(issuer);
    X509_set_pubkey(x, key);
    // Signing comes after every field is set, because the signature covers them all.
    X509_sign(x, ca.key.pkey, EVP_sha256());
    unsigned char *p = nullptr;
    int len = i2d_X509(x, &p);
    Bytes der(p, p + len);
    OPENSSL_free(p);
    X509_free(x);
    return der;
}

// A version-2 CRL of ca listing serials; its thisUpdate back seconds before now (negative: ahead).
inline Bytes crl_of(const Ca &ca, std::initializer_list<long> serials, long back = 86400) {
    X509_CRL *c = X509_CRL_new();
    X509_CRL_set_version(c, 1);
    X509_NAME *issuer = make_name(ca.cn, ca.o);
    X509_CRL_set_issuer_name(c, issuer);
    X509_NAME_free(issuer);
    // A back of -3600 puts thisUpdate one hour ahead, while nextUpdate stays 30 days from now
    // whatever back is.
    ASN1_TIME *t = ASN1_TIME_adj(nullptr, time(nullptr), 0, -back), *u = ASN1_TIME_adj(nullptr, time(nullptr), 30, 0);
    X509_CRL_set1_lastUpdate(c, t);
    X509_CRL_set1_nextUpdate(c, u);
    for (long sn : serials) {
        X509_REVOKED *r = X509_REVOKED_new();
        ASN1_INTEGER *i = ASN1_INTEGER_new();
        ASN1_INTEGER_set(i, sn);
        X509_REVOKED_set_serialNumber(r, i);
        X509_REVOKED_set_revocationDate(r, t);
        // The list takes ownership of r, so r is not freed here; the serial was copied into it, so
        // i is.
        X509_CRL_add0_revoked(c, r);
        ASN1_INTEGER_free(i);
    }
    // Sorting by serial must precede signing, since the order of entries is part of the signed
    // bytes.
    X509_CRL_sort(c);
    X509_CRL_sign(c, ca.key.pkey, EVP_sha256());
    ASN1_TIME_free(t);
    ASN1_TIME_free(u);
    unsigned char *p = nullptr;
    int len = i2d_X509_CRL(c, &p);
    Bytes der(p, p + len);
    OPENSSL_free(p);
    X509_CRL_free(c);
    return der;
}

// No 8-byte run of any secret, as bytes or as hex text in either case, in a file under the
// terminal's root after the logs are flushed.
inline void expect_no_secrets(simtest::Terminal &term, const std::vector<Bytes> &secrets) {
    // Flushing first brings buffered log lines into the files that are scanned below.
    term.ctl("log flush");
    std::vector<std::string> needles;
    // Each secret gives one window per start offset, so a 16-byte key has 9 windows and 27
    // needles. A secret shorter than 8 bytes gives none and is not checked.
    for (const Bytes &k : secrets)
        for (size_t i = 0; i + 8 <= k.size(); ++i) {
            std::string run(reinterpret_cast<const char *>(k.data() + i), 8), hx = pedtest::hex(run), lo = hx;
            for (char &ch : lo) ch = static_cast<char>(tolower(ch));
            needles.insert(needles.end(), {run, hx, lo});
        }
    for (const auto &e : std::filesystem::recursive_directory_iterator(term.path("/"))) {
        if (!e.is_regular_file()) continue;
        std::string data = pedtest::slurp(e.path().string());
        // A hit ends this function at once, but not the calling test; the failure message names
        // the file and leaves the secret's offset out.
        for (const std::string &nd : needles) ASSERT_EQ(data.find(nd), std::string::npos) << e.path();
    }
}

}  // namespace rkitest

#endif
