// The key-management host's side of remote key injection (see rkihost.h).
#include "rkihost.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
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

namespace {

Bytes cmac(const char *cbc_name, const Bytes &key, const Bytes &msg) {
    Bytes k = key;
    if (k.size() == 16 && strncmp(cbc_name, "DES", 3) == 0) k.insert(k.end(), key.begin(), key.begin() + 8);
    EVP_MAC *m = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(m);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("cipher", const_cast<char *>(cbc_name), 0),
                           OSSL_PARAM_construct_end()};
    Bytes out(16);
    size_t n = 0;
    if (EVP_MAC_init(ctx, k.data(), k.size(), params) != 1 || EVP_MAC_update(ctx, msg.data(), msg.size()) != 1 ||
        EVP_MAC_final(ctx, out.data(), &n, out.size()) != 1)
        n = 0;
    out.resize(n);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(m);
    return out;
}

const char *aes_cbc(size_t len) { return len == 16 ? "AES-128-CBC" : len == 24 ? "AES-192-CBC" : "AES-256-CBC"; }

// The block's encryption (usage 0) or MAC (usage 1) key: CMAC of the counter-mode derivation data.
Bytes tr31_derive(const Bytes &kbpk, int usage, bool aes) {
    const int alg = aes ? (kbpk.size() == 16 ? 2 : kbpk.size() == 24 ? 3 : 4) : (kbpk.size() == 16 ? 0 : 1);
    const int bits = static_cast<int>(kbpk.size()) * 8;
    Bytes out;
    for (int counter = 1; out.size() < kbpk.size(); ++counter) {
        Bytes d = {static_cast<uint8_t>(counter), 0, static_cast<uint8_t>(usage), 0, 0, static_cast<uint8_t>(alg),
                   static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
        Bytes m = cmac(aes ? aes_cbc(kbpk.size()) : "DES-EDE3-CBC", kbpk, d);
        if (m.empty()) return {};
        out.insert(out.end(), m.begin(), m.end());
    }
    out.resize(kbpk.size());
    return out;
}

Bytes cbc(const Bytes &key, const Bytes &iv, const Bytes &in, bool aes) {
    Bytes k = key;
    if (!aes && k.size() == 16) k.insert(k.end(), key.begin(), key.begin() + 8);
    const EVP_CIPHER *c = aes ? (key.size() == 16 ? EVP_aes_128_cbc() : key.size() == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc())
                              : EVP_des_ede3_cbc();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int l1 = 0, l2 = 0;
    EVP_CipherInit_ex(ctx, c, nullptr, k.data(), iv.data(), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &l1, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + l1, &l2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(l1 + l2));
    OPENSSL_cleanse(k.data(), k.size());
    return out;
}

std::string hex(const Bytes &b) {
    static const char *d = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b) s += d[c >> 4], s += d[c & 15];
    return s;
}

}  // namespace

std::string tr31_wrap(std::string header, const Bytes &kbpk, const Bytes &key, const Bytes &fill) {
    if (header.size() < 16) return {};
    const bool aes = header[0] == 'D';
    const size_t unit = aes ? 16 : 8;
    Bytes clear = {static_cast<uint8_t>(key.size() * 8 >> 8), static_cast<uint8_t>(key.size() * 8)};
    clear.insert(clear.end(), key.begin(), key.end());
    for (size_t i = 0; clear.size() % unit != 0; ++i)
        clear.push_back(i < fill.size() ? fill[i] : static_cast<uint8_t>(0x11 * (i + 1)));
    char len[8];
    snprintf(len, sizeof len, "%04zu", header.size() + 2 * (clear.size() + unit));
    header.replace(1, 4, len);
    Bytes kenc = tr31_derive(kbpk, 0, aes), kmac = tr31_derive(kbpk, 1, aes);
    Bytes mac_in(header.begin(), header.end());
    mac_in.insert(mac_in.end(), clear.begin(), clear.end());
    Bytes mac = cmac(aes ? aes_cbc(kbpk.size()) : "DES-EDE3-CBC", kmac, mac_in);
    std::string out;
    if (mac.size() >= unit && kenc.size() == kbpk.size()) {
        mac.resize(unit);
        out = header + hex(cbc(kenc, mac, clear, aes)) + hex(mac);
    }
    for (Bytes *b : {&clear, &kenc, &kmac, &mac_in}) OPENSSL_cleanse(b->data(), b->size());
    return out;
}

Bytes key_block(uint8_t slot, const std::string &text) {
    Bytes v(8 + text.size(), 0);
    v[0] = 8, v[1] = 0xFF, v[3] = slot;
    if (!text.empty()) memcpy(v.data() + 8, text.data(), text.size());
    return tlv(36, v);
}

bool key_list(const std::vector<std::string> &entries, const Bytes &ktk, Bytes *list) {
    list->clear();
    for (const std::string &entry : entries) {
        size_t c1 = entry.find(':'), c2 = entry.find(':', c1 + 1);
        if (c1 != 2 || c2 == std::string::npos || (entry.size() - c2 - 1) % 2) return false;
        Bytes key;
        for (size_t i = c2 + 1; i + 1 < entry.size(); i += 2)
            key.push_back(static_cast<uint8_t>(strtoul(entry.substr(i, 2).c_str(), nullptr, 16)));
        Bytes b = key_block(static_cast<uint8_t>(atoi(entry.substr(3, c2 - 3).c_str())),
                            tr31_wrap("B0000" + entry.substr(0, 2) + "TB00N0000", ktk, key));
        OPENSSL_cleanse(key.data(), key.size());
        list->insert(list->end(), b.begin(), b.end());
    }
    return true;
}

Bytes kcv(const Bytes &key) {
    Bytes v = tdes(key, Bytes(8, 0), false, true);
    v.resize(3);
    return v;
}

bool open_auth_block(EVP_PKEY *host, const Bytes &answer, Bytes *atd, Bytes *tk, Bytes *serial) {
    Bytes blk;
    if (!tlv_find(answer, 20, &blk) || !tlv_find(answer, 21, serial)) return false;
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(host, nullptr);
    size_t n = 0;
    Bytes items;
    if (EVP_PKEY_decrypt_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_decrypt(c, nullptr, &n, blk.data(), blk.size()) == 1) {
        items.resize(n);
        if (EVP_PKEY_decrypt(c, items.data(), &n, blk.data(), blk.size()) == 1) items.resize(n);
        else items.clear();
    }
    EVP_PKEY_CTX_free(c);
    Bytes digest, mine(32);
    bool ok = tlv_find(items, 8, atd) && tlv_find(items, 9, tk) && tlv_find(items, 12, &digest) && atd->size() >= 24 &&
              atd->size() <= 64 && (tk->size() == 16 || tk->size() == 24) && digest.size() == 32;
    if (ok) {
        Bytes both = *atd;
        both.insert(both.end(), tk->begin(), tk->end());
        SHA256(both.data(), both.size(), mine.data());
        OPENSSL_cleanse(both.data(), both.size());
        ok = CRYPTO_memcmp(mine.data(), digest.data(), 32) == 0;
    }
    OPENSSL_cleanse(items.data(), items.size());
    return ok;
}

Bytes token(const Bytes &atd, const Bytes &tk) {
    Bytes padded = atd;
    padded.resize((padded.size() + 7) / 8 * 8, 0);
    return tlv(8, tdes(tk, padded, true, true));
}

Bytes kms_id(const Bytes &id, const Bytes &tk) {
    Bytes digest(32);
    SHA256(id.data(), id.size(), digest.data());
    Bytes m = tlv(23, tdes(tk, id, true, true)), d = tlv(12, digest);
    m.insert(m.end(), d.begin(), d.end());
    return m;
}

EVP_PKEY *request_key(const Bytes &record, uint8_t tag) {
    Bytes req;
    if (!tlv_find(record, tag, &req)) return nullptr;
    const unsigned char *p = req.data();
    X509_REQ *r = d2i_X509_REQ(nullptr, &p, static_cast<long>(req.size()));
    if (!r) return nullptr;
    EVP_PKEY *k = X509_REQ_get_pubkey(r);
    X509_REQ_free(r);
    return k;
}

Bytes fmt08(EVP_PKEY *enc, const Bytes &ktk, const Bytes &tk, uint32_t count, const Bytes &list) {
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(enc, nullptr);
    size_t n = 0;
    Bytes wrapped;
    if (EVP_PKEY_encrypt_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_encrypt(c, nullptr, &n, ktk.data(), ktk.size()) == 1) {
        wrapped.resize(n);
        if (EVP_PKEY_encrypt(c, wrapped.data(), &n, ktk.data(), ktk.size()) == 1) wrapped.resize(n);
        else wrapped.clear();
    }
    EVP_PKEY_CTX_free(c);
    if (wrapped.empty()) return {};
    Bytes out{8};
    auto add = [&](const Bytes &b) { out.insert(out.end(), b.begin(), b.end()); };
    add(tlv(34, wrapped));
    if (!tk.empty()) {
        Bytes d(32);
        SHA256(wrapped.data(), wrapped.size(), d.data());
        add(tlv(12, tdes(tk, d, true, true)));
    }
    add(tlv(35, {static_cast<uint8_t>(count >> 24), static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 8),
                 static_cast<uint8_t>(count)}));
    add(tlv(37, list));
    return out;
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
