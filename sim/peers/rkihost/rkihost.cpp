// The key-management host's side of remote key injection (see rkihost.h).
#include "rkihost.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace rkihost {

namespace {

Bytes slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Triple DES (a 16-byte key as K1 K2 K1), no padding.
Bytes tdes(const Bytes &key, const Bytes &in, bool cbc, bool enc) {
    Bytes k = key;
    if (k.size() == 16) k.insert(k.end(), key.begin(), key.begin() + 8);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[8] = {0};
    Bytes out(in.size() + 16);
    int l1 = 0, l2 = 0;
    EVP_CipherInit_ex(ctx, cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb(), nullptr, k.data(), cbc ? iv : nullptr,
                      enc ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &l1, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + l1, &l2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(l1 + l2));
    return out;
}

Bytes bn_param(EVP_PKEY *key, const char *name, int len) {
    BIGNUM *bn = nullptr;
    Bytes out(static_cast<size_t>(len), 0);
    if (EVP_PKEY_get_bn_param(key, name, &bn) == 1) BN_bn2binpad(bn, out.data(), len);
    BN_clear_free(bn);
    return out;
}

}  // namespace

Bytes tlv(uint8_t tag, const Bytes &value) {
    Bytes out(3 + value.size());
    out[0] = tag;
    out[1] = static_cast<uint8_t>(value.size());
    out[2] = static_cast<uint8_t>(value.size() >> 8);
    if (!value.empty()) memcpy(out.data() + 3, value.data(), value.size());
    return out;
}

bool tlv_find(const Bytes &msg, uint8_t tag, Bytes *value) {
    size_t at = 0;
    while (msg.size() - at >= 3) {
        size_t len = msg[at + 1] | msg[at + 2] << 8;
        if (len > msg.size() - at - 3) return false;
        if (msg[at] == tag) {
            if (value) value->assign(msg.begin() + static_cast<long>(at) + 3, msg.begin() + static_cast<long>(at + 3 + len));
            return true;
        }
        at += 3 + len;
    }
    return false;
}

Bytes issue(const Bytes &request, const std::string &ca_cert_der, const std::string &ca_key_pem,
            const std::string &subject, long from_days, long to_days, long serial) {
    Bytes out;
    const unsigned char *p = request.data();
    X509_REQ *req = d2i_X509_REQ(nullptr, &p, static_cast<long>(request.size()));
    Bytes ca_der = slurp(ca_cert_der);
    const unsigned char *c = ca_der.data();
    X509 *ca = d2i_X509(nullptr, &c, static_cast<long>(ca_der.size()));
    EVP_PKEY *ca_key = load_key(ca_key_pem);
    X509_NAME *name = X509_NAME_new();
    // "/K=V/K=V..." into the name, in order.
    size_t at = 0;
    while (at < subject.size()) {
        size_t start = subject[at] == '/' ? at + 1 : at, end = subject.find('/', start);
        if (end == std::string::npos) end = subject.size();
        std::string part = subject.substr(start, end - start);
        size_t eq = part.find('=');
        if (eq != std::string::npos)
            X509_NAME_add_entry_by_txt(name, part.substr(0, eq).c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char *>(part.c_str() + eq + 1), -1, -1, 0);
        at = end;
    }
    if (req && ca && ca_key) {
        EVP_PKEY *pub = X509_REQ_get_pubkey(req);
        X509 *x = X509_new();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
        X509_gmtime_adj(X509_getm_notBefore(x), 86400L * from_days);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400L * to_days);
        X509_set_subject_name(x, name);
        X509_set_issuer_name(x, X509_get_subject_name(ca));
        X509_set_pubkey(x, pub);
        if (X509_sign(x, ca_key, EVP_sha256()) > 0) {
            unsigned char *der = nullptr;
            int len = i2d_X509(x, &der);
            if (len > 0) out.assign(der, der + len);
            OPENSSL_free(der);
        }
        X509_free(x);
        EVP_PKEY_free(pub);
    }
    X509_NAME_free(name);
    EVP_PKEY_free(ca_key);
    X509_free(ca);
    X509_REQ_free(req);
    return out;
}

Bytes pvk_message(EVP_PKEY *key, uint8_t pvk_tag, const Bytes &tk, uint8_t enc_alg) {
    unsigned char *der = nullptr;
    int len = i2d_PrivateKey(key, &der);
    if (len <= 0) return {};
    Bytes plain(der, der + len);
    OPENSSL_clear_free(der, static_cast<size_t>(len));
    plain.resize((plain.size() + 7) / 8 * 8, 0);
    Bytes enc = tdes(tk, plain, enc_alg == 1, true);
    OPENSSL_cleanse(plain.data(), plain.size());
    Bytes digest(32);
    SHA256(enc.data(), enc.size(), digest.data());
    Bytes out = tlv(13, {enc_alg});
    for (const Bytes &b : {tlv(14, {0}), tlv(pvk_tag, enc), tlv(12, tdes(tk, digest, true, true))})
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes pair_payload(uint8_t key_idx, EVP_PKEY *key) {
    const int bits = EVP_PKEY_get_bits(key), k = bits / 8;
    Bytes out{key_idx, static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8)};
    Bytes n = bn_param(key, OSSL_PKEY_PARAM_RSA_N, k), e = bn_param(key, OSSL_PKEY_PARAM_RSA_E, 256),
          d = bn_param(key, OSSL_PKEY_PARAM_RSA_D, k);
    n.resize(256, 0);
    d.resize(256, 0);
    out.insert(out.end(), n.begin(), n.end());
    out.insert(out.end(), e.begin(), e.end());
    out.insert(out.end(), d.begin(), d.end());
    OPENSSL_cleanse(d.data(), d.size());
    out.resize(1 + 1410, 0);
    return out;
}

EVP_PKEY *load_key(const std::string &pem_path) {
    FILE *f = fopen(pem_path.c_str(), "r");
    if (!f) return nullptr;
    EVP_PKEY *k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    return k;
}

std::vector<pedclient::Answer> play(const std::vector<std::pair<uint32_t, Bytes>> &steps, int timeout_ms) {
    std::vector<pedclient::Answer> out;
    pedclient::Client c;
    if (c.connect() != 0) return out;
    pedclient::Answer a;
    if (c.exchange(69, 0, {}, &a, timeout_ms) != pedclient::kAnswer) return out;
    for (const auto &s : steps) {
        a = pedclient::Answer();
        if (c.exchange(69, s.first, s.second, &a, timeout_ms) != pedclient::kAnswer) a = pedclient::Answer();
        out.push_back(a);
    }
    c.exchange(69, 1, {}, &a, timeout_ms);
    return out;
}

}  // namespace rkihost
