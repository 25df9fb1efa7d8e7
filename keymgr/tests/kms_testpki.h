// Test material of the own host link's tests: certificates issued with OpenSSL from the build's
// test PKI for the server peer, and the connection block filled by the terminal's byte offsets.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "keymgr/kmscomm.h"

namespace kmstest {

inline EVP_PKEY *read_key(const std::string &path) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return nullptr;
    EVP_PKEY *k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    return k;
}
inline X509 *read_cert(const std::string &path) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return nullptr;
    X509 *x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    return x;
}

inline void add_ext(X509 *x, X509 *issuer, int nid, const char *value) {
    X509V3_CTX c;
    X509V3_set_ctx(&c, issuer ? issuer : x, x, nullptr, nullptr, 0);
    X509_EXTENSION *e = X509V3_EXT_conf_nid(nullptr, &c, nid, value);
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
}

struct CertSpec {
    std::string cn;
    long from_s = -3600, to_s = 30L * 86400;  // validity relative to now
    bool ca = false;
    const char *eku = "serverAuth";
    const X509_NAME *issuer_name = nullptr;  // a name to claim instead of the signer's
    const char *san = "IP:127.0.0.1";        // a leaf's subject alternative names (null: none)
};

// A certificate for key, signed by signer_key as issuer (self-signed when issuer is null).
inline X509 *make_cert(const CertSpec &s, EVP_PKEY *key, X509 *issuer, EVP_PKEY *signer_key) {
    X509 *x = X509_new();
    X509_set_version(x, 2);
    static long serial = 1000;  // one per program
    ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(x), s.from_s);
    X509_gmtime_adj(X509_getm_notAfter(x), s.to_s);
    X509_set_pubkey(x, key);
    X509_NAME *n = X509_NAME_new();
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(s.cn.c_str()), -1,
                               -1, 0);
    X509_set_subject_name(x, n);
    X509_NAME_free(n);
    if (s.issuer_name) X509_set_issuer_name(x, s.issuer_name);
    else X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(x));
    add_ext(x, issuer, NID_basic_constraints, s.ca ? "critical,CA:TRUE" : "CA:FALSE");
    if (s.ca) add_ext(x, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    else if (s.eku) add_ext(x, issuer, NID_ext_key_usage, s.eku);
    if (!s.ca && s.san) add_ext(x, issuer, NID_subject_alt_name, s.san);
    X509_sign(x, signer_key, EVP_sha256());
    return x;
}

// Writes a server's certificate file (the certificate, then the chain) and its key.
inline void write_server(const std::string &base, EVP_PKEY *key, const std::vector<X509 *> &chain) {
    FILE *f = fopen((base + ".pem").c_str(), "w");
    for (X509 *x : chain) PEM_write_X509(f, x);
    fclose(f);
    f = fopen((base + ".key").c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
}

inline void display(const char *) {}

// Byte offsets of the connection block as on the terminal.
inline void set_text(KmsCommPara &p, int offset, const char *text) { p.para[(offset - 24) / 4] = const_cast<char *>(text); }
inline void set_byte(KmsCommPara &p, int offset, uint8_t v) {
    reinterpret_cast<uint8_t *>(&p.para[(offset - 24) / 4])[(offset - 24) % 4] = v;
}
inline void set_u16(KmsCommPara &p, int offset, uint16_t v) {
    set_byte(p, offset, static_cast<uint8_t>(v));
    set_byte(p, offset + 1, static_cast<uint8_t>(v >> 8));
}


// A server certificate for key from the operational CA of the build's test PKI (folder pki),
// written as base.pem and base.key; false when the PKI is missing.
inline bool write_operational_server(const std::string &pki, const std::string &base) {
    X509 *oca = read_cert(pki + "/cert3.pem");
    EVP_PKEY *oca_key = read_key(pki + "/cert3.key"), *k = EVP_EC_gen("P-256");
    bool ok = oca && oca_key && k;
    if (ok) {
        X509 *x = make_cert({"kms.test"}, k, oca, oca_key);
        write_server(base, k, {x});
        X509_free(x);
    }
    X509_free(oca);
    EVP_PKEY_free(oca_key);
    EVP_PKEY_free(k);
    return ok;
}

}  // namespace kmstest
