// SM2 with OpenSSL 3 for the simulated chip and the tests (see sim/sm2_ossl.h).
#include "sim/sm2_ossl.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <string.h>

namespace sim::sm2ossl {
namespace {

// Writes a DER length in its shortest form: 100 is 64, 200 is 81 C8 and 300 is 82 01 2C. n must
// stay below 65536, the limit of two length bytes.
void put_len(Bytes &out, size_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(n));
    }
}
void put_tlv(Bytes &out, unsigned char tag, const unsigned char *v, size_t n) {
    out.push_back(tag);
    put_len(out, n);
    out.insert(out.end(), v, v + n);
}
// A positive INTEGER of a big-endian number, minimal.
void put_uint(Bytes &out, const unsigned char *v, size_t n) {
    // DER wants no needless leading zeros, but one byte has to stay: zero is written as 02 01 00.
    while (n > 1 && v[0] == 0) {
        ++v;
        --n;
    }
    Bytes c;
    // INTEGERs are signed, so a number whose top bit is set gets a zero byte in front; the single
    // byte 9A becomes 02 02 00 9A.
    if (v[0] & 0x80) c.push_back(0);
    c.insert(c.end(), v, v + n);
    put_tlv(out, 0x02, c.data(), c.size());
}

// Reads one element of tag at p; its content and the position after it.
bool get_tlv(const Bytes &in, size_t &pos, unsigned char tag, size_t *start, size_t *len) {
    // There must be room for the tag and the first length byte. On failure pos does not move.
    if (pos + 2 > in.size() || in[pos] != tag) return false;
    size_t n = in[pos + 1], p = pos + 2;
    if (n & 0x80) {
        // The low bits give the number of length bytes: 81 90 is a length of 144. None at all
        // would be the indefinite form, which DER does not have, and more than two are refused.
        size_t k = n & 0x7F;
        if (k == 0 || k > 2 || p + k > in.size()) return false;
        n = 0;
        for (size_t i = 0; i < k; ++i) n = (n << 8) | in[p++];
    }
    if (p + n > in.size()) return false;
    *start = p;
    *len = n;
    // Moves past the content. To enter a SEQUENCE the callers set pos back to its start.
    pos = p + n;
    return true;
}
// An INTEGER into 32 bytes, left-padded.
bool get_uint32(const Bytes &in, size_t &pos, unsigned char *out) {
    size_t s, n;
    if (!get_tlv(in, pos, 0x02, &s, &n)) return false;
    // Drops the sign byte, so a 33-byte INTEGER with a leading zero fits into 32. Zero leaves n at
    // 0 and out all zeros.
    while (n > 0 && in[s] == 0) {
        ++s;
        --n;
    }
    if (n > 32) return false;
    memset(out, 0, 32 - n);
    memcpy(out + 32 - n, in.data() + s, n);
    return true;
}

// The identity goes into the digest that SM2 signs, so it has to be set before sign() and verify()
// initialise their operation. The caller frees the context.
EVP_PKEY_CTX *id_ctx(EVP_PKEY *key, const unsigned char *id, size_t id_len) {
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(key, nullptr);
    if (pctx && EVP_PKEY_CTX_set1_id(pctx, id, id_len) <= 0) {
        EVP_PKEY_CTX_free(pctx);
        return nullptr;
    }
    return pctx;
}

}  // namespace

EVP_PKEY *make_key(const unsigned char *d, const unsigned char *xy) {
    EC_GROUP *g = EC_GROUP_new_by_curve_name(NID_sm2);
    EC_POINT *pt = g ? EC_POINT_new(g) : nullptr;
    BIGNUM *bd = d ? BN_bin2bn(d, 32, nullptr) : nullptr;
    unsigned char pub[65];
    bool ok = pt != nullptr;
    // A given X || Y is used as it is, even beside d; otherwise the public point is d times the
    // generator. With neither there is no key. The 4 in front marks an uncompressed point, as the
    // key parameters need it.
    if (ok && xy) {
        pub[0] = 4;
        memcpy(pub + 1, xy, 64);
    } else if (ok && bd) {
        ok = EC_POINT_mul(g, pt, bd, nullptr, nullptr, nullptr) &&
             EC_POINT_point2oct(g, pt, POINT_CONVERSION_UNCOMPRESSED, pub, 65, nullptr) == 65;
    } else {
        ok = false;
    }
    EVP_PKEY *key = nullptr;
    OSSL_PARAM_BLD *bld = ok ? OSSL_PARAM_BLD_new() : nullptr;
    OSSL_PARAM *params = nullptr;
    // The builder refers to bd and pub until the parameters are made from it, so neither may be
    // released before that.
    if (bld && OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) &&
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub, 65) &&
        (!bd || OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, bd)))
        params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = params ? EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr) : nullptr;
    // key stays null if this or an earlier step fails. The free calls below accept null, so all
    // paths share them, and the returned key belongs to the caller.
    if (ctx && EVP_PKEY_fromdata_init(ctx) > 0)
        EVP_PKEY_fromdata(ctx, &key, bd ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_clear_free(bd);
    EC_POINT_free(pt);
    EC_GROUP_free(g);
    return key;
}

bool keypair(unsigned char out[96]) {
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    BIGNUM *d = nullptr;
    unsigned char pub[65];
    size_t publen = 0;
    bool ok = key && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d) &&
              BN_bn2binpad(d, out, 32) == 32 &&
              EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &publen) &&
              publen == 65;
    if (ok) memcpy(out + 32, pub + 1, 64);
    BN_clear_free(d);
    EVP_PKEY_free(key);
    return ok;
}

bool sign(EVP_PKEY *key, const unsigned char *id, size_t id_len, const unsigned char *msg, size_t len,
          Bytes *rs) {
    EVP_MD_CTX *mctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = id_ctx(key, id, id_len);
    // Large enough: two INTEGERs of at most 35 bytes each in a SEQUENCE with a 2-byte header make
    // 72.
    unsigned char der[128];
    size_t derlen = sizeof der;
    bool ok = false;
    if (mctx && pctx) {
        EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
        ok = EVP_DigestSignInit(mctx, nullptr, EVP_sm3(), nullptr, key) > 0 &&
             EVP_DigestSign(mctx, der, &derlen, msg, len) > 0;
    }
    // A key context handed over by EVP_MD_CTX_set_pkey_ctx still belongs to the caller, so both
    // are freed here.
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_CTX_free(pctx);
    if (!ok) return false;
    *rs = sig_from_der(Bytes(der, der + derlen));
    // A DER form that could not be read comes back empty and fails this check.
    return rs->size() == 64;
}

bool verify(EVP_PKEY *key, const unsigned char *id, size_t id_len, const unsigned char *msg, size_t len,
            const unsigned char *rs, size_t rs_len) {
    Bytes der = sig_to_der(rs, rs_len);
    EVP_MD_CTX *mctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = id_ctx(key, id, id_len);
    bool ok = false;
    // der is empty for an odd length, so a 65-byte signature is refused without asking OpenSSL.
    if (mctx && pctx && !der.empty()) {
        EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
        ok = EVP_DigestVerifyInit(mctx, nullptr, EVP_sm3(), nullptr, key) > 0 &&
             EVP_DigestVerify(mctx, der.data(), der.size(), msg, len) == 1;
    }
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

bool encrypt(EVP_PKEY *key, const unsigned char *msg, size_t len, Bytes *raw) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t outlen = 0;
    Bytes der;
    // The first call, without a buffer, only gives an upper bound for the size; the second sets
    // the real length, to which der is then cut.
    bool ok = ctx && EVP_PKEY_encrypt_init(ctx) > 0 && EVP_PKEY_encrypt(ctx, nullptr, &outlen, msg, len) > 0;
    if (ok) {
        der.resize(outlen);
        ok = EVP_PKEY_encrypt(ctx, der.data(), &outlen, msg, len) > 0;
        der.resize(outlen);
    }
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return false;
    *raw = ct_from_der(der);
    // 64 bytes of point and 32 of C3 come before the text, hence 96 more than the message; an
    // empty conversion fails here too.
    return raw->size() == len + 96;
}

bool decrypt(EVP_PKEY *key, const unsigned char *raw, size_t len, Bytes *msg) {
    Bytes der = ct_to_der(Bytes(raw, raw + len));
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t outlen = 0;
    // Fewer than 96 raw bytes give an empty der and leave msg untouched. After that it follows the
    // same two steps as encrypt(), and msg may have been resized even when false is returned.
    bool ok = !der.empty() && ctx && EVP_PKEY_decrypt_init(ctx) > 0 &&
              EVP_PKEY_decrypt(ctx, nullptr, &outlen, der.data(), der.size()) > 0;
    if (ok) {
        msg->resize(outlen);
        ok = EVP_PKEY_decrypt(ctx, msg->data(), &outlen, der.data(), der.size()) > 0;
        msg->resize(outlen);
    }
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

Bytes sig_to_der(const unsigned char *rs, size_t len) {
    if (len < 2 || len % 2) return {};
    Bytes body;
    put_uint(body, rs, len / 2);
    put_uint(body, rs + len / 2, len / 2);
    Bytes out;
    put_tlv(out, 0x30, body.data(), body.size());
    return out;
}

Bytes sig_from_der(const Bytes &der) {
    size_t pos = 0, s, n;
    Bytes rs(64);
    if (!get_tlv(der, pos, 0x30, &s, &n)) return {};
    // Back to the start of the SEQUENCE's content, since get_tlv has moved pos behind it.
    pos = s;
    if (!get_uint32(der, pos, rs.data()) || !get_uint32(der, pos, rs.data() + 32)) return {};
    return rs;
}

Bytes ct_to_der(const Bytes &raw) {
    if (raw.size() < 96) return {};
    Bytes body;
    put_uint(body, raw.data(), 32);
    put_uint(body, raw.data() + 32, 32);
    put_tlv(body, 0x04, raw.data() + 64, 32);
    // C2 is whatever follows the first 96 bytes: 112 raw bytes hold 16 of it, and exactly 96 give
    // an empty OCTET STRING.
    put_tlv(body, 0x04, raw.data() + 96, raw.size() - 96);
    Bytes out;
    put_tlv(out, 0x30, body.data(), body.size());
    return out;
}

Bytes ct_from_der(const Bytes &der) {
    size_t pos = 0, s, n;
    Bytes raw(96);
    if (!get_tlv(der, pos, 0x30, &s, &n)) return {};
    pos = s;
    if (!get_uint32(der, pos, raw.data()) || !get_uint32(der, pos, raw.data() + 32)) return {};
    // C3 is an SM3 digest, so any other length is refused before the fixed copy of 32 bytes.
    if (!get_tlv(der, pos, 0x04, &s, &n) || n != 32) return {};
    memcpy(raw.data() + 64, der.data() + s, 32);
    if (!get_tlv(der, pos, 0x04, &s, &n)) return {};
    raw.insert(raw.end(), der.begin() + static_cast<long>(s), der.begin() + static_cast<long>(s + n));
    return raw;
}

}  // namespace sim::sm2ossl
