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

// A path that can't be opened gives an empty result, not an error; load_cert then has nothing to
// parse and returns null.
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

// Writes the number big-endian and right-aligned in exactly len bytes. A parameter the key does
// not have leaves the buffer all zeros. The temporary is wiped when freed because pair_payload
// also reads the private exponent this way.
Bytes bn_param(EVP_PKEY *key, const char *name, int len) {
    BIGNUM *bn = nullptr;
    Bytes out(static_cast<size_t>(len), 0);
    if (EVP_PKEY_get_bn_param(key, name, &bn) == 1) BN_bn2binpad(bn, out.data(), len);
    BN_clear_free(bn);
    return out;
}

// Returns a certificate the caller must free, or null if the bytes do not parse as DER.
X509 *load_cert(const std::string &der_path) {
    Bytes der = slurp(der_path);
    const unsigned char *c = der.data();
    return d2i_X509(nullptr, &c, static_cast<long>(der.size()));
}

// "/K=V/K=V..." as a name, in order.
X509_NAME *name_of(const std::string &text) {
    X509_NAME *name = X509_NAME_new();
    size_t at = 0;
    while (at < text.size()) {
        // Each pass takes one component: for "/C=XX/CN=a" the first has start 1 and end 5, giving
        // "C=XX", and the next begins at the slash at 5. A slash therefore can't be part of a
        // value, and a component without '=' is skipped.
        size_t start = text[at] == '/' ? at + 1 : at, end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        size_t eq = part.find('=');
        if (eq != std::string::npos)
            X509_NAME_add_entry_by_txt(name, part.substr(0, eq).c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char *>(part.c_str() + eq + 1), -1, -1, 0);
        at = end;
    }
    return name;
}

}  // namespace

// An item is a tag byte, a 16-bit length with the low byte first, then the value: 300 bytes give
// the length bytes 2C 01. Values must stay below 65536 bytes, since higher length bits are not
// stored.
Bytes tlv(uint8_t tag, const Bytes &value) {
    Bytes out(3 + value.size());
    out[0] = tag;
    out[1] = static_cast<uint8_t>(value.size());
    out[2] = static_cast<uint8_t>(value.size() >> 8);
    if (!value.empty()) memcpy(out.data() + 3, value.data(), value.size());
    return out;
}

// Walks the items at one level only and returns the first match; a nested item is found by
// searching its parent's value. Pass a null value to test for presence alone.
bool tlv_find(const Bytes &msg, uint8_t tag, Bytes *value) {
    size_t at = 0;
    while (msg.size() - at >= 3) {
        size_t len = msg[at + 1] | msg[at + 2] << 8;
        // This bound keeps at from passing msg.size(), so the unsigned subtraction in the loop
        // condition can't wrap. An item that claims more bytes than remain ends the search as not
        // found.
        if (len > msg.size() - at - 3) return false;
        if (msg[at] == tag) {
            if (value) value->assign(msg.begin() + static_cast<long>(at) + 3, msg.begin() + static_cast<long>(at + 3 + len));
            return true;
        }
        at += 3 + len;
    }
    return false;
}

// Only the public key is taken from the request; the names, dates and serial come from the
// arguments and the CA certificate. The day offsets count from now, so a negative one lies in the
// past. If an input fails to load or signing fails, the result is empty.
Bytes issue(const Bytes &request, const std::string &ca_cert_der, const std::string &ca_key_pem,
            const std::string &subject, long from_days, long to_days, long serial, const std::string &issuer) {
    Bytes out;
    const unsigned char *p = request.data();
    X509_REQ *req = d2i_X509_REQ(nullptr, &p, static_cast<long>(request.size()));
    X509 *ca = load_cert(ca_cert_der);
    EVP_PKEY *ca_key = load_key(ca_key_pem);
    X509_NAME *name = name_of(subject), *issuer_name = issuer.empty() ? nullptr : name_of(issuer);
    if (req && ca && ca_key) {
        EVP_PKEY *pub = X509_REQ_get_pubkey(req);
        X509 *x = X509_new();
        // X.509 numbers versions from zero, so 2 means version 3.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
        X509_gmtime_adj(X509_getm_notBefore(x), 86400L * from_days);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400L * to_days);
        X509_set_subject_name(x, name);
        // An explicit issuer replaces the CA's own subject name in the certificate, while the
        // signature is still made with the CA key.
        X509_set_issuer_name(x, issuer_name ? issuer_name : X509_get_subject_name(ca));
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
    // The certificate holds its own copies of both names, so they are released here on every path;
    // OpenSSL's free functions accept null, which lets one cleanup serve partial loads too.
    X509_NAME_free(name);
    X509_NAME_free(issuer_name);
    EVP_PKEY_free(ca_key);
    X509_free(ca);
    X509_REQ_free(req);
    return out;
}

// Builds a signed DER revocation list; an empty serials vector still gives a valid list with no
// entries. The result is empty if the certificate or key can't be loaded or signing fails.
Bytes crl(const std::string &ca_cert_der, const std::string &ca_key_pem, const std::vector<long> &serials, long back) {
    X509 *ca = load_cert(ca_cert_der);
    EVP_PKEY *ca_key = load_key(ca_key_pem);
    X509_CRL *c = X509_CRL_new();
    Bytes out;
    if (ca && ca_key && c) {
        X509_CRL_set_version(c, 1);
        X509_CRL_set_issuer_name(c, X509_get_subject_name(ca));
        // back is in seconds and moves the issue time into the past, while the next update is
        // always 30 days from now. The issue time also serves as each entry's revocation date, so
        // it must live until the loop is done.
        ASN1_TIME *t = ASN1_TIME_adj(nullptr, time(nullptr), 0, -back), *next = ASN1_TIME_adj(nullptr, time(nullptr), 30, 0);
        X509_CRL_set1_lastUpdate(c, t);
        X509_CRL_set1_nextUpdate(c, next);
        for (long sn : serials) {
            X509_REVOKED *r = X509_REVOKED_new();
            ASN1_INTEGER *i = ASN1_INTEGER_new();
            ASN1_INTEGER_set(i, sn);
            X509_REVOKED_set_serialNumber(r, i);
            X509_REVOKED_set_revocationDate(r, t);
            // The list takes ownership of the entry here, so r must not be freed; the serial was
            // copied into it, so i must be.
            X509_CRL_add0_revoked(c, r);
            ASN1_INTEGER_free(i);
        }
        // Sorting has to come before signing, because the signature covers the entries in their
        // encoded order.
        X509_CRL_sort(c);
        if (X509_CRL_sign(c, ca_key, EVP_sha256()) > 0) {
            unsigned char *der = nullptr;
            int len = i2d_X509_CRL(c, &der);
            if (len > 0) out.assign(der, der + len);
            OPENSSL_free(der);
        }
        ASN1_TIME_free(t);
        ASN1_TIME_free(next);
    }
    X509_CRL_free(c);
    EVP_PKEY_free(ca_key);
    X509_free(ca);
    return out;
}

// Sends a private key as DER encrypted under tk, in items 13, 14, pvk_tag and 12, in that order.
// enc_alg 1 selects CBC and other values ECB, but the digest in item 12 is encrypted with CBC
// either way.
Bytes pvk_message(EVP_PKEY *key, uint8_t pvk_tag, const Bytes &tk, uint8_t enc_alg) {
    unsigned char *der = nullptr;
    int len = i2d_PrivateKey(key, &der);
    if (len <= 0) return {};
    Bytes plain(der, der + len);
    OPENSSL_clear_free(der, static_cast<size_t>(len));
    // Rounds up to whole DES blocks, for example 1190 bytes to 1192. The DER header carries its
    // own length, so a reader can tell the zero fill from the key.
    plain.resize((plain.size() + 7) / 8 * 8, 0);
    Bytes enc = tdes(tk, plain, enc_alg == 1, true);
    OPENSSL_cleanse(plain.data(), plain.size());
    Bytes digest(32);
    // The digest covers the ciphertext, so a receiver can check it before decrypting the key.
    SHA256(enc.data(), enc.size(), digest.data());
    Bytes out = tlv(13, {enc_alg});
    for (const Bytes &b : {tlv(14, {0}), tlv(pvk_tag, enc), tlv(12, tdes(tk, digest, true, true))})
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Lays out a fixed 1411 bytes: the index, the bit count low byte first, three 256-byte fields for
// n, e and d, then zeros. The fields hold keys of up to 2048 bits.
Bytes pair_payload(uint8_t key_idx, EVP_PKEY *key) {
    const int bits = EVP_PKEY_get_bits(key), k = bits / 8;
    Bytes out{key_idx, static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8)};
    Bytes n = bn_param(key, OSSL_PKEY_PARAM_RSA_N, k), e = bn_param(key, OSSL_PKEY_PARAM_RSA_E, 256),
          d = bn_param(key, OSSL_PKEY_PARAM_RSA_D, k);
    // A shorter n or d is left-aligned with zeros after it: a 1024-bit modulus fills the first 128
    // bytes. The exponent e is right-aligned instead, so 65537 ends its field with 01 00 01.
    n.resize(256, 0);
    d.resize(256, 0);
    out.insert(out.end(), n.begin(), n.end());
    out.insert(out.end(), e.begin(), e.end());
    out.insert(out.end(), d.begin(), d.end());
    OPENSSL_cleanse(d.data(), d.size());
    out.resize(1 + 1410, 0);
    return out;
}

// The caller owns the returned key. Null means the file could not be opened or held no readable
// private key.
EVP_PKEY *load_key(const std::string &pem_path) {
    FILE *f = fopen(pem_path.c_str(), "r");
    if (!f) return nullptr;
    EVP_PKEY *k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    return k;
}

namespace {

// Returns 8 bytes for triple DES and 16 for AES, or an empty result on failure, which tr31_derive
// relies on to stop. The cipher is named in its CBC form because OpenSSL's CMAC is built on that
// mode.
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

// Lengths other than 16 and 24 are taken as AES-256, so callers must pass a valid AES key length.
const char *aes_cbc(size_t len) { return len == 16 ? "AES-128-CBC" : len == 24 ? "AES-192-CBC" : "AES-256-CBC"; }

// The block's encryption (usage 0) or MAC (usage 1) key: CMAC of the counter-mode derivation data.
Bytes tr31_derive(const Bytes &kbpk, int usage, bool aes) {
    const int alg = aes ? (kbpk.size() == 16 ? 2 : kbpk.size() == 24 ? 3 : 4) : (kbpk.size() == 16 ? 0 : 1);
    const int bits = static_cast<int>(kbpk.size()) * 8;
    Bytes out;
    // Each round yields one MAC block, and the counter makes the blocks differ. A 16-byte triple
    // DES key needs two rounds of 8 bytes; a 24-byte AES key needs two of 16, and the resize below
    // trims 32 bytes to 24.
    for (int counter = 1; out.size() < kbpk.size(); ++counter) {
        Bytes d = {static_cast<uint8_t>(counter), 0, static_cast<uint8_t>(usage), 0, 0, static_cast<uint8_t>(alg),
                   static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
        Bytes m = cmac(aes ? aes_cbc(kbpk.size()) : "DES-EDE3-CBC", kbpk, d);
        // Without this exit a failing MAC would add nothing and the loop would never reach its
        // length.
        if (m.empty()) return {};
        out.insert(out.end(), m.begin(), m.end());
    }
    out.resize(kbpk.size());
    return out;
}

// Encrypts only, with no padding, so the input must already fill whole blocks: 16 bytes for AES, 8
// for triple DES. Unlike tdes it takes the IV from the caller, as tr31_wrap needs.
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

// Builds header, encrypted key and MAC as one string, the last two in hex. The header needs at
// least its 16 fixed characters, and the version letter 'D' selects AES while others select triple
// DES. A short header or a failed derivation gives an empty string.
std::string tr31_wrap(std::string header, const Bytes &kbpk, const Bytes &key, const Bytes &fill) {
    if (header.size() < 16) return {};
    const bool aes = header[0] == 'D';
    const size_t unit = aes ? 16 : 8;
    // The key's length in bits goes first, high byte first, so whoever unwraps the block can
    // separate the key from the fill.
    Bytes clear = {static_cast<uint8_t>(key.size() * 8 >> 8), static_cast<uint8_t>(key.size() * 8)};
    clear.insert(clear.end(), key.begin(), key.end());
    // The caller's fill is used whole, then a counting pattern completes the block. With no fill,
    // a 16-byte key under triple DES makes 18 bytes, and 11 22 33 44 55 66 brings it to 24.
    for (size_t i = 0; i < fill.size() || clear.size() % unit != 0; ++i)
        clear.push_back(i < fill.size() ? fill[i] : static_cast<uint8_t>(0x11 * (i + 1)));
    char len[8];
    // Counts characters, so binary bytes count twice: a 16-character header with 24 clear bytes
    // and an 8-byte MAC gives 16 + 2 * 32 = 80, written "0080". The total must fit in four digits.
    snprintf(len, sizeof len, "%04zu", header.size() + 2 * (clear.size() + unit));
    header.replace(1, 4, len);
    Bytes kenc = tr31_derive(kbpk, 0, aes), kmac = tr31_derive(kbpk, 1, aes);
    // The length has to be in the header by now, because the MAC covers the header text as well as
    // the clear key data.
    Bytes mac_in(header.begin(), header.end());
    mac_in.insert(mac_in.end(), clear.begin(), clear.end());
    Bytes mac = cmac(aes ? aes_cbc(kbpk.size()) : "DES-EDE3-CBC", kmac, mac_in);
    std::string out;
    if (mac.size() >= unit && kenc.size() == kbpk.size()) {
        mac.resize(unit);
        // The MAC is also the IV for the encryption, so it must be computed first; a reader takes
        // it from the end of the block to decrypt, then recomputes it to check.
        out = header + hex(cbc(kenc, mac, clear, aes)) + hex(mac);
    }
    for (Bytes *b : {&clear, &kenc, &kmac, &mac_in}) OPENSSL_cleanse(b->data(), b->size());
    return out;
}

// Puts an 8-byte prefix before the block text, with the slot in its fourth byte, and wraps both as
// item 36.
Bytes key_block(uint8_t slot, const std::string &text) {
    Bytes v(8 + text.size(), 0);
    v[0] = 8, v[1] = 0xFF, v[3] = slot;
    if (!text.empty()) memcpy(v.data() + 8, text.data(), text.size());
    return tlv(36, v);
}

// Parses "usage:slot:key" with an optional ":ksn", key and ksn in hex, and appends the wrapped
// result to item without clearing it. On false, item is unchanged.
bool key_item(std::string arg, char version, const Bytes &kbpk, Bytes *item) {
    if (arg.size() > 2 && arg[1] == '/') {  // "D/..." or "B/...": the version given
        version = arg[0];
        arg.erase(0, 2);
    }
    size_t c1 = arg.find(':'), c2 = arg.find(':', c1 + 1);
    // The usage must be exactly two characters. With no colon at all, c1 + 1 wraps to 0 and the
    // second search fails too, so that case is rejected here as well.
    if (c1 != 2 || c2 == std::string::npos) return false;
    size_t c3 = arg.find(':', c2 + 1);
    auto unhex = [](const std::string &h) {
        Bytes out;
        // Takes digits in pairs, so a last odd digit is dropped, and a pair that is not hex
        // becomes 0.
        for (size_t i = 0; i + 1 < h.size(); i += 2)
            out.push_back(static_cast<uint8_t>(strtoul(h.substr(i, 2).c_str(), nullptr, 16)));
        return out;
    };
    Bytes key = unhex(arg.substr(c2 + 1, c3 == std::string::npos ? std::string::npos : c3 - c2 - 1));
    Bytes ksn = c3 == std::string::npos ? Bytes() : unhex(arg.substr(c3 + 1));
    std::string text = tr31_wrap(tr31_header(version, arg.substr(0, 2), ksn), kbpk, key);
    OPENSSL_cleanse(key.data(), key.size());
    if (text.empty()) return false;
    Bytes b = key_block(static_cast<uint8_t>(atoi(arg.substr(3, c2 - 3).c_str())), text);
    item->insert(item->end(), b.begin(), b.end());
    return true;
}

// Entries default to version 'B' unless they carry their own prefix. The first bad entry stops the
// work and leaves the earlier ones in list, so use list only when this returns true.
bool key_list(const std::vector<std::string> &entries, const Bytes &ktk, Bytes *list) {
    list->clear();
    for (const std::string &entry : entries)
        if (!key_item(entry, 'B', ktk, list)) return false;
    return true;
}

// The check value is the first three bytes of a zero block encrypted under the key.
Bytes kcv(const Bytes &key) {
    Bytes v = tdes(key, Bytes(8, 0), false, true);
    v.resize(3);
    return v;
}

// Decrypts item 20 with the host's RSA key and checks the digest inside it over atd followed by
// tk. The outputs may be written even when the check fails, so use them only after true. serial
// may be null when item 21 is not wanted.
bool open_auth_block(EVP_PKEY *host, const Bytes &answer, Bytes *atd, Bytes *tk, Bytes *serial) {
    Bytes blk;
    if (!tlv_find(answer, 20, &blk) || (serial && !tlv_find(answer, 21, serial))) return false;
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(host, nullptr);
    size_t n = 0;
    Bytes items;
    if (EVP_PKEY_decrypt_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_decrypt(c, nullptr, &n, blk.data(), blk.size()) == 1) {
        // The first decrypt call reports only the largest possible size; the second sets n to the
        // real length, so the buffer is resized again.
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
        // Compares in constant time, so timing does not show how many bytes matched.
        ok = CRYPTO_memcmp(mine.data(), digest.data(), 32) == 0;
    }
    OPENSSL_cleanse(items.data(), items.size());
    return ok;
}

// Zero-fills to whole DES blocks: 24 bytes stay 24, while 30 become 32.
Bytes token(const Bytes &atd, const Bytes &tk) {
    Bytes padded = atd;
    padded.resize((padded.size() + 7) / 8 * 8, 0);
    return tlv(8, tdes(tk, padded, true, true));
}

// The digest is taken over the plain id and sent unencrypted. The id is not padded here, so its
// length must already be a multiple of 8.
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
    // This takes a separate reference to the key, so it outlives the request freed next; the
    // caller must free it.
    EVP_PKEY *k = X509_REQ_get_pubkey(r);
    X509_REQ_free(r);
    return k;
}

// Wraps ktk under the recipient's RSA key and puts it ahead of the counted list. A non-empty tk
// adds an encrypted digest of the wrapped key; an empty one leaves that item out. Failure to wrap
// gives an empty result.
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
    // counted supplies the count and list items, but its leading format byte is skipped because
    // this message already has one.
    Bytes tail = counted(8, count, list);
    out.insert(out.end(), tail.begin() + 1, tail.end());
    return out;
}

// Runs the steps between an opening exchange 0 and a closing exchange 1. An empty result with
// steps given means the connection or the opening failed. The timeout applies to each exchange,
// not to the whole run.
std::vector<pedclient::Answer> play(const std::vector<std::pair<uint32_t, Bytes>> &steps, int timeout_ms) {
    std::vector<pedclient::Answer> out;
    pedclient::Client c;
    if (c.connect() != 0) return out;
    pedclient::Answer a;
    if (c.exchange(69, 0, {}, &a, timeout_ms) != pedclient::kAnswer) return out;
    for (const auto &s : steps) {
        a = pedclient::Answer();
        // A failed step is stored as a blank answer and the run goes on, so out[i] always belongs
        // to steps[i].
        if (c.exchange(69, s.first, s.second, &a, timeout_ms) != pedclient::kAnswer) a = pedclient::Answer();
        out.push_back(a);
    }
    c.exchange(69, 1, {}, &a, timeout_ms);
    return out;
}


namespace {

// High byte first, the opposite of the length bytes that tlv writes.
Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

void append(Bytes *to, const Bytes &b) { to->insert(to->end(), b.begin(), b.end()); }

// PKCS#1 v1.5 under a public key (encrypt) or a private one (sign; md null: the data as given).
Bytes rsa_pkcs1(EVP_PKEY *key, const Bytes &in, bool sign, const EVP_MD *md) {
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(key, nullptr);
    size_t n = 0;
    Bytes out;
    auto run = [&](uint8_t *o) {
        return sign ? EVP_PKEY_sign(c, o, &n, in.data(), in.size()) : EVP_PKEY_encrypt(c, o, &n, in.data(), in.size());
    };
    if ((sign ? EVP_PKEY_sign_init(c) : EVP_PKEY_encrypt_init(c)) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1 && (!md || EVP_PKEY_CTX_set_signature_md(c, md) == 1) &&
        run(nullptr) == 1) {
        out.resize(n);
        if (run(out.data()) == 1) out.resize(n);
        else out.clear();
    }
    EVP_PKEY_CTX_free(c);
    return out;
}

// The uncompressed P-521 point of a key without its 04 byte (132 bytes), or empty.
Bytes point_of(EVP_PKEY *key) {
    Bytes pub(160);
    size_t n = 0;
    // 133 is the 04 byte plus two 66-byte coordinates, so a compressed point or another curve's
    // size is rejected.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size(), &n) != 1 || n != 133) return {};
    return Bytes(pub.begin() + 1, pub.begin() + 133);
}

}  // namespace

// The count is sent as given and not checked against the list, so the caller must keep them in
// step.
Bytes counted(uint8_t format, uint32_t count, const Bytes &list) {
    Bytes out{format};
    append(&out, tlv(35, be32(count)));
    append(&out, tlv(37, list));
    return out;
}

Bytes fmt09(EVP_PKEY *signer, const Bytes &signer_cert, const Bytes &list_items, const Bytes *crl) {
    // The hash covers the whole list item, including its tag and length bytes, so a verifier must
    // hash the same span. A null crl omits item 33, while a pointer to empty bytes still sends it.
    Bytes list = tlv(37, list_items), h(32);
    SHA256(list.data(), list.size(), h.data());
    Bytes sig = rsa_pkcs1(signer, h, true, EVP_sha256());
    if (sig.empty()) return {};
    Bytes out{9};
    for (const Bytes &b : {list, tlv(41, {1}), tlv(42, sig), tlv(38, signer_cert)}) append(&out, b);
    if (crl) append(&out, tlv(33, *crl));
    return out;
}

// The encrypted digest goes before the pairs and covers only their raw bytes, not the item header
// around them.
Bytes unbind_list(const Bytes &pairs, const Bytes &tk) {
    Bytes d(32);
    SHA256(pairs.data(), pairs.size(), d.data());
    Bytes out = tlv(12, tdes(tk, d, true, true));
    append(&out, tlv(48, pairs));
    return out;
}

// Puts the data's bit length in front as a 64-bit block, zero-fills the end and keeps the last CBC
// block. For a 132-byte point the length is 1056, or 0x420, and 8 + 132 bytes are filled to 144.
Bytes mac_9797_1_p3(const Bytes &key, const Bytes &data) {
    Bytes m = {0, 0, 0, 0};
    append(&m, be32(static_cast<uint32_t>(data.size() * 8)));
    append(&m, data);
    m.resize((m.size() + 7) / 8 * 8, 0);
    Bytes c = tdes(key, m, true, true);
    return c.size() >= 8 ? Bytes(c.end() - 8, c.end()) : Bytes();
}

// Sends tmak under RSA with a check value of four bytes, one more than kcv returns, which is why
// tdes is called directly.
Bytes ecdh_request(EVP_PKEY *enc, const Bytes &tmak) {
    Bytes wrapped = rsa_pkcs1(enc, tmak, false, nullptr), kcv = tdes(tmak, Bytes(8, 0), false, true);
    if (wrapped.empty() || kcv.size() < 4) return {};
    kcv.resize(4);
    Bytes out = tlv(76, wrapped);
    append(&out, tlv(17, kcv));
    return out;
}

// Returns the device's public key for the caller to free, or null if an item is missing, has the
// wrong size or fails a check.
EVP_PKEY *ecdh_device_point(const Bytes &answer, const Bytes &tmak, const Bytes &tk) {
    Bytes curve, dq, dqmac;
    if (!tlv_find(answer, 85, &curve) || curve != Bytes{1} || !tlv_find(answer, 78, &dq) || dq.size() != 136 ||
        !tlv_find(answer, 82, &dqmac) || dqmac.size() != 4)
        return nullptr;
    Bytes point = tdes(tk, dq, true, false);
    // The 136 decrypted bytes are the 132-byte point and 4 bytes of fill; the fill is dropped
    // first because the MAC covers the point alone.
    point.resize(132);
    Bytes mac = mac_9797_1_p3(tmak, point);
    if (mac.size() < 4 || CRYPTO_memcmp(mac.data(), dqmac.data(), 4) != 0) return nullptr;
    point.insert(point.begin(), 0x04);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char *>("P-521"), 0),
                           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX *fc = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY *dev = nullptr;
    if (EVP_PKEY_fromdata_init(fc) != 1 || EVP_PKEY_fromdata(fc, &dev, EVP_PKEY_PUBLIC_KEY, params) != 1) dev = nullptr;
    EVP_PKEY_CTX_free(fc);
    if (dev) {
        // OpenSSL's own check: the point lies on the curve.
        EVP_PKEY_CTX *chk = EVP_PKEY_CTX_new(dev, nullptr);
        if (EVP_PKEY_public_check(chk) != 1) {
            EVP_PKEY_free(dev);
            dev = nullptr;
        }
        EVP_PKEY_CTX_free(chk);
    }
    return dev;
}

// Mirrors ecdh_device_point: the MAC is taken over the bare 132 bytes and only the encrypted copy
// is padded to 136. mac_len selects how many leading MAC bytes to send, up to 8.
Bytes ecdh_reply(EVP_PKEY *host, const Bytes &tmak, const Bytes &tk, size_t mac_len) {
    Bytes point = point_of(host);
    if (point.empty()) return {};
    Bytes padded = point, mac = mac_9797_1_p3(tmak, point);
    padded.resize(136, 0);
    mac.resize(mac_len);
    Bytes out = tlv(85, {1});
    append(&out, tlv(80, tdes(tk, padded, true, true)));
    append(&out, tlv(83, mac));
    return out;
}

// Returns the raw shared x coordinate, 66 bytes on P-521, with no key derivation applied. Both
// keys must be on the same curve; a failure gives an empty result.
Bytes ecdh_secret(EVP_PKEY *host, EVP_PKEY *dev) {
    EVP_PKEY_CTX *dc = EVP_PKEY_CTX_new(host, nullptr);
    Bytes secret(66);
    size_t n = secret.size();
    if (EVP_PKEY_derive_init(dc) != 1 || EVP_PKEY_derive_set_peer(dc, dev) != 1 || EVP_PKEY_derive(dc, secret.data(), &n) != 1)
        n = 0;
    EVP_PKEY_CTX_free(dc);
    secret.resize(n);
    return secret;
}

// The four zeros after the version hold the place of the length that tr31_wrap fills in. Without a
// ksn the header is exactly 16 characters.
std::string tr31_header(char version, const std::string &usage, const Bytes &ksn) {
    std::string h = std::string(1, version) + "0000" + usage + (version == 'D' ? "A" : "T") + (usage == "B1" ? "X" : "B") + "00N";
    if (ksn.empty()) return h + "0000";
    char len[4];
    // The option's length counts its own four leading characters: a 10-byte ksn gives 4 + 20 = 24,
    // written "KS18". Two hex digits allow a ksn of up to 125 bytes.
    snprintf(len, sizeof len, "%02zX", 4 + 2 * ksn.size());
    std::string opt = std::string("KS") + len + hex(ksn);
    // Version D: the header fills whole AES blocks, with a padding block when needed.
    size_t pb = version == 'D' ? (16 - (16 + opt.size()) % 16) % 16 : 0;
    // A padding option needs four characters for its own name and length, so a smaller gap grows
    // by one block. A 5-byte ksn makes 30 characters and a gap of 2, which becomes 18 and brings
    // the header to 48.
    if (pb > 0 && pb < 4) pb += 16;
    if (pb > 0) {
        snprintf(len, sizeof len, "%02zX", pb);
        opt += std::string("PB") + len + std::string(pb - 4, '0');
    }
    return h + (pb > 0 ? "02" : "01") + "00" + opt;
}

}  // namespace rkihost
