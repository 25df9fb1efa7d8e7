// Software SM2 (GB/T 32918): signature, verification, key pairs, encryption and decryption over
// OpenSSL's big numbers and curve points on the recommended 256-bit curve. Random numbers come
// from OsGetRandom; the identity digest Z lives in each call's own buffer.
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "ped_alg/ped_random.h"
#include "sm_soft.h"

namespace ped {
namespace {

// Largest identity whose bit length fits ENTL's two bytes.
constexpr uint32_t kMaxIdLen = 8191;

// The curve and its constants, made once and only read afterwards.
struct Curve {
    // Stays null when setup failed, which is how curve() tells the two outcomes apart.
    EC_GROUP *group = nullptr;
    // The order matters: message_digest hashes all 128 bytes in one go as the a, b, xG, yG part of
    // Z.
    unsigned char abxy[128];  // a, b, xG, yG as 32 bytes each
};
// Returns the shared curve, or null if setup failed. call_once runs the setup a single time even
// with several threads, so a failure is permanent for the process. The group is kept for the life
// of the process, and callers must not free it.
const Curve *curve() {
    static Curve c;
    static std::once_flag once;
    std::call_once(once, [] {
        EC_GROUP *g = EC_GROUP_new_by_curve_name(NID_sm2);
        BN_CTX *ctx = BN_CTX_new();
        BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
        // BN_bn2binpad pads with leading zeros to exactly 32 bytes, so a small constant does not
        // shift the ones after it.
        bool ok = g && ctx && p && a && b && x && y && EC_GROUP_get_curve(g, p, a, b, ctx) &&
                  EC_POINT_get_affine_coordinates(g, EC_GROUP_get0_generator(g), x, y, ctx) &&
                  BN_bn2binpad(a, c.abxy, 32) == 32 && BN_bn2binpad(b, c.abxy + 32, 32) == 32 &&
                  BN_bn2binpad(x, c.abxy + 64, 32) == 32 && BN_bn2binpad(y, c.abxy + 96, 32) == 32;
        if (ok) {
            c.group = g;
        } else {
            EC_GROUP_free(g);
        }
        BN_free(p);
        BN_free(a);
        BN_free(b);
        BN_free(x);
        BN_free(y);
        BN_CTX_free(ctx);
    });
    return c.group ? &c : nullptr;
}

// One call's working state: a BN_CTX frame, the group, two points.
struct Work {
    const Curve *c = curve();
    // The secure variant takes its numbers from OpenSSL's secure heap where one has been set up,
    // because private keys and nonces pass through them.
    BN_CTX *ctx = BN_CTX_secure_new();
    EC_POINT *p1 = nullptr, *p2 = nullptr;
    bool ok = false;
    Work() {
        if (!c || !ctx) return;
        BN_CTX_start(ctx);
        p1 = EC_POINT_new(c->group);
        p2 = EC_POINT_new(c->group);
        ok = p1 && p2;
    }
    ~Work() {
        EC_POINT_clear_free(p1);
        EC_POINT_clear_free(p2);
        if (ctx) {
            BN_CTX_end(ctx);
            BN_CTX_free(ctx);
        }
    }
    Work(const Work &) = delete;
    Work &operator=(const Work &) = delete;
    // The number belongs to ctx and must not be freed by the caller. Once BN_CTX_get fails, later
    // calls in the same frame fail too, so callers fetch several numbers and test only the last
    // one.
    BIGNUM *bn() { return BN_CTX_get(ctx); }
    const BIGNUM *n() const { return EC_GROUP_get0_order(c->group); }
    // A random number in [1, limit - 1], 32 bytes from OsGetRandom per draw.
    bool rand_below(BIGNUM *k, const BIGNUM *limit) {
        unsigned char buf[32];
        for (int tries = 0; tries < 128; ++tries) {
            if (OsGetRandom(buf, 32) != 0) break;
            if (!BN_bin2bn(buf, 32, k)) break;
            // Values out of range are drawn again instead of being reduced, since a reduction
            // would make some results likelier than others. The curve order lies close to 2^256,
            // so the first draw nearly always fits.
            if (!BN_is_zero(k) && BN_cmp(k, limit) < 0) {
                explicit_bzero(buf, sizeof buf);
                return true;
            }
        }
        explicit_bzero(buf, sizeof buf);
        return false;
    }
    // The point X || Y (32 bytes each); false when it is not on the curve.
    bool read_point(EC_POINT *p, const unsigned char *xy) {
        unsigned char enc[65];
        // 0x04 marks an uncompressed point in OpenSSL's encoding; the callers' 64-byte form leaves
        // it out.
        enc[0] = 0x04;
        memcpy(enc + 1, xy, 64);
        return EC_POINT_oct2point(c->group, p, enc, 65, ctx) == 1 && EC_POINT_is_on_curve(c->group, p, ctx) == 1;
    }
    bool write_xy(const EC_POINT *p, unsigned char *xy) {
        BIGNUM *x = bn(), *y = bn();
        return x && y && EC_POINT_get_affine_coordinates(c->group, p, x, y, ctx) == 1 &&
               BN_bn2binpad(x, xy, 32) == 32 && BN_bn2binpad(y, xy + 32, 32) == 32;
    }
};

// e = SM3(Z || msg) with Z = SM3(ENTL || id || a || b || xG || yG || X || Y).
bool message_digest(const Curve *c, const Sm2Key *key, const unsigned char *msg, int len, unsigned char e[32]) {
    // The identity's length in bits must fit two bytes: 8191 * 8 is 65528, while 8192 * 8 would
    // wrap to 0. A null id or msg is accepted only with length 0.
    if (key->id_len > kMaxIdLen || (key->id_len && !key->id) || len < 0 || (len && !msg)) return false;
    // ENTL is the bit length, high byte first: a 16-byte identity gives 128, stored as 00 80.
    unsigned char z[32], entl[2] = {static_cast<unsigned char>((key->id_len * 8) >> 8),
                                    static_cast<unsigned char>(key->id_len * 8)};
    Sm3Ctx h;
    sm3_init(&h);
    sm3_update(&h, entl, 2);
    sm3_update(&h, key->id, key->id_len);
    sm3_update(&h, c->abxy, 128);
    sm3_update(&h, key->x, 32);
    sm3_update(&h, key->y, 32);
    sm3_final(&h, z);
    sm3_init(&h);
    sm3_update(&h, z, 32);
    sm3_update(&h, msg, static_cast<size_t>(len));
    sm3_final(&h, e);
    return true;
}

// KDF(x2 || y2, 8 len bits) XORed into buf; false when the key stream is all zero.
bool kdf_xor(const unsigned char x2y2[64], unsigned char *buf, size_t len) {
    unsigned char in[68], ha[32], any = 0;
    memcpy(in, x2y2, 64);
    // The counter starts at 1 and is hashed big-endian behind x2 || y2. For 40 bytes two digests
    // are made, and only 8 bytes of the second are used.
    uint32_t ct = 1;
    for (size_t off = 0; off < len; off += 32, ++ct) {
        in[64] = static_cast<unsigned char>(ct >> 24);
        in[65] = static_cast<unsigned char>(ct >> 16);
        in[66] = static_cast<unsigned char>(ct >> 8);
        in[67] = static_cast<unsigned char>(ct);
        sm3(in, 68, ha);
        size_t n = len - off < 32 ? len - off : 32;
        for (size_t i = 0; i < n; ++i) {
            // Only key stream bytes really used count here. An all-zero stream would leave the
            // message unchanged in the output, so the callers treat it as a failure.
            any = static_cast<unsigned char>(any | ha[i]);
            buf[off + i] = static_cast<unsigned char>(buf[off + i] ^ ha[i]);
        }
    }
    explicit_bzero(in, sizeof in);
    explicit_bzero(ha, sizeof ha);
    return any != 0;
}

// C3 hashes x2, the plain message and y2 in that order, so the two halves of x2y2 are fed
// separately around the message.
void c3_digest(const unsigned char x2y2[64], const unsigned char *msg, size_t len, unsigned char out[32]) {
    Sm3Ctx h;
    sm3_init(&h);
    sm3_update(&h, x2y2, 32);
    sm3_update(&h, msg, len);
    sm3_update(&h, x2y2 + 32, 32);
    sm3_final(&h, out);
}

// Writes C1 (64 bytes, without the 0x04 prefix), C3 (32) and C2 (len), so out needs len + 96
// bytes: 16 bytes of input give 112. in must not overlap out, because it is read again for C3
// after C1 has been written.
int encrypt(Work &w, const Sm2Key *key, const unsigned char *in, int len, unsigned char *out, int *out_len) {
    // The upper limit keeps len + 96 within an int.
    if (len < 1 || len > 0x7FFFFFFF - 96) return PED_SM_ERR;
    BIGNUM *k = w.bn();
    unsigned char x2y2[64];
    unsigned char pub[64];
    memcpy(pub, key->x, 32);
    memcpy(pub + 32, key->y, 32);
    if (!k || !w.read_point(w.p2, pub)) return PED_SM_ERR;
    EC_POINT *kp = EC_POINT_new(w.c->group);
    int rc = PED_SM_ERR;
    for (int tries = 0; kp && tries < 16; ++tries) {
        // Makes p1 = kG, which becomes C1, and kp = kP from the recipient's public point, whose
        // coordinates feed the KDF and C3.
        if (!w.rand_below(k, w.n()) || !EC_POINT_mul(w.c->group, w.p1, k, nullptr, nullptr, w.ctx) ||
            !EC_POINT_mul(w.c->group, kp, nullptr, w.p2, k, w.ctx) || !w.write_xy(kp, x2y2))
            break;
        memcpy(out + 96, in, static_cast<size_t>(len));
        // The XOR has already run over out, so a retry with a new k starts by copying the message
        // in again.
        if (!kdf_xor(x2y2, out + 96, static_cast<size_t>(len))) continue;
        if (!w.write_xy(w.p1, out)) break;
        c3_digest(x2y2, in, static_cast<size_t>(len), out + 64);
        *out_len = len + 96;
        rc = 0;
        break;
    }
    EC_POINT_clear_free(kp);
    BN_clear(k);
    explicit_bzero(x2y2, sizeof x2y2);
    // A failed attempt may have left message bytes or part of a result in out.
    if (rc) explicit_bzero(out, static_cast<size_t>(len) + 96);
    return rc;
}

int decrypt(Work &w, const Sm2Key *key, const unsigned char *in, int len, unsigned char *out, int *out_len) {
    // The message must have at least one byte, and 2048 bytes of input leave at most 1952, the
    // size of msg.
    if (len <= 96 || len > 2048) return PED_SM_ERR;
    size_t mlen = static_cast<size_t>(len - 96);
    BIGNUM *d = w.bn();
    if (!d || !BN_bin2bn(key->d, 32, d) || !w.read_point(w.p1, in)) return PED_SM_ERR;
    unsigned char x2y2[64], c3[32], msg[2048 - 96];
    int rc = PED_SM_ERR;
    // Multiplying C1 = kG by d gives the same point as the sender's kP, since P = dG.
    if (EC_POINT_mul(w.c->group, w.p2, nullptr, w.p1, d, w.ctx) && w.write_xy(w.p2, x2y2)) {
        memcpy(msg, in + 96, mlen);
        if (kdf_xor(x2y2, msg, mlen)) {
            c3_digest(x2y2, msg, mlen, c3);
            // The plaintext stays in msg until C3 matches, so out is untouched on failure.
            // CRYPTO_memcmp takes the same time wherever the first difference lies.
            if (CRYPTO_memcmp(c3, in + 64, 32) == 0) {
                memcpy(out, msg, mlen);
                *out_len = static_cast<int>(mlen);
                rc = 0;
            }
        }
    }
    BN_clear(d);
    explicit_bzero(x2y2, sizeof x2y2);
    explicit_bzero(msg, sizeof msg);
    return rc;
}

// out = (1 + d)^-1 mod n, by Fermat: (1 + d)^(n - 2) with a fixed-window constant-time
// exponentiation, so that the time does not depend on the key. d + 1 must be invertible: d in
// [1, n - 2], else false.
bool inverse_of_1_plus_d(Work &w, const BIGNUM *d, BIGNUM *out) {
    const BIGNUM *n = w.n();
    BIGNUM *d1 = w.bn(), *e = w.bn();
    if (!e) return false;
    BN_set_flags(d1, BN_FLG_CONSTTIME);
    BN_set_flags(out, BN_FLG_CONSTTIME);
    // The exponent n - 2 gives the inverse because n is prime. In small numbers, n = 7 and d = 2
    // give 3^5 = 243, which is 5 mod 7, and 3 * 5 = 15 is 1 mod 7. d = n - 1 fails the comparison,
    // as d + 1 would equal n.
    bool ok = !BN_is_zero(d) && BN_copy(d1, d) && BN_add_word(d1, 1) && BN_cmp(d1, n) < 0 &&
              BN_copy(e, n) && BN_sub_word(e, 2) &&
              BN_mod_exp_mont_consttime(out, d1, e, n, w.ctx, EC_GROUP_get_mont_data(w.c->group));
    BN_clear(d1);
    return ok;
}

}  // namespace

// Stores (1 + d)^-1 as 32 big-endian bytes. Inverting the result again yields 1 + d, so out must
// be guarded like the private key itself.
bool sm2_sign_key_inverse(const unsigned char d[32], unsigned char out[32]) {
    Work w;
    BIGNUM *bd = w.bn(), *inv = w.bn();
    if (!w.ok || !inv || !BN_bin2bn(d, 32, bd)) return false;
    BN_set_flags(bd, BN_FLG_CONSTTIME);
    bool ok = inverse_of_1_plus_d(w, bd, inv) && BN_bn2binpad(inv, out, 32) == 32;
    BN_clear(bd);
    BN_clear(inv);
    return ok;
}

// Writes r || s, 32 bytes each, so sig needs 64 bytes. The public half of key must be filled in as
// well, because x and y enter the digest through Z.
int sw_sm2_sign(const Sm2Key *key, const unsigned char *msg, int len, unsigned char *sig, int *sig_len) {
    if (!key || !sig || !sig_len) return PED_SM_ERR;
    Work w;
    unsigned char e[32];
    if (!w.ok || !message_digest(w.c, key, msg, len, e)) return PED_SM_ERR;
    BIGNUM *be = w.bn(), *d = w.bn(), *k = w.bn(), *x1 = w.bn(), *r = w.bn(), *s = w.bn(), *t = w.bn();
    if (!t || !BN_bin2bn(e, 32, be) || !BN_bin2bn(key->d, 32, d)) return PED_SM_ERR;
    BN_set_flags(d, BN_FLG_CONSTTIME);
    BN_set_flags(k, BN_FLG_CONSTTIME);
    const BIGNUM *n = w.n();
    int rc = PED_SM_ERR;
    BIGNUM *d1 = w.bn();
    // The inverse does not depend on k, so it is computed once ahead of the retry loop.
    if (d1 && inverse_of_1_plus_d(w, d, d1)) {
        for (int tries = 0; tries < 64; ++tries) {
            if (!w.rand_below(k, n) || !EC_POINT_mul(w.c->group, w.p1, k, nullptr, nullptr, w.ctx) ||
                !EC_POINT_get_affine_coordinates(w.c->group, w.p1, x1, nullptr, w.ctx) ||
                !BN_mod_add(r, be, x1, n, w.ctx))
                break;
            if (BN_is_zero(r) || !BN_add(t, r, k)) continue;
            // t is the plain sum, between 1 and 2n - 2, so n is the only multiple of n it can hit.
            // Such a k gives s = n - r: with n = 7, d = 2, r = 3 and k = 4, s = 5 * (4 - 6) mod 7
            // = 4, and verification refuses r + s = 0 mod n.
            if (BN_cmp(t, n) == 0) continue;
            // s = (1 + d)^-1 (k - r d) mod n
            if (!BN_mod_mul(t, r, d, n, w.ctx) || !BN_mod_sub(t, k, t, n, w.ctx) || !BN_mod_mul(s, d1, t, n, w.ctx))
                break;
            if (BN_is_zero(s)) continue;
            if (BN_bn2binpad(r, sig, 32) == 32 && BN_bn2binpad(s, sig + 32, 32) == 32) {
                *sig_len = 64;
                rc = 0;
            }
            break;
        }
    }
    BN_clear(d);
    BN_clear(k);
    BN_clear(d1);
    return rc;
}

// Returns 0 only for a matching signature. Bad arguments and internal failures give the same error
// as a mismatch, so the caller cannot tell them apart.
int sw_sm2_verify(const Sm2Key *key, const unsigned char *msg, int len, const unsigned char *sig, int sig_len) {
    if (!key || !sig || sig_len < 2) return PED_SM_ERR_VERIFY;
    Work w;
    unsigned char e[32];
    if (!w.ok || !message_digest(w.c, key, msg, len, e)) return PED_SM_ERR_VERIFY;
    BIGNUM *be = w.bn(), *r = w.bn(), *s = w.bn(), *t = w.bn(), *x1 = w.bn();
    int half = sig_len / 2;
    const BIGNUM *n = w.n();
    if (!x1 || !BN_bin2bn(e, 32, be) || !BN_bin2bn(sig, half, r) || !BN_bin2bn(sig + half, half, s))
        return PED_SM_ERR_VERIFY;
    // r and s must lie in [1, n - 1], the range signing produces; otherwise r + n would pass as a
    // second form of the same signature.
    if (BN_is_zero(r) || BN_cmp(r, n) >= 0 || BN_is_zero(s) || BN_cmp(s, n) >= 0) return PED_SM_ERR_VERIFY;
    if (!BN_mod_add(t, r, s, n, w.ctx) || BN_is_zero(t)) return PED_SM_ERR_VERIFY;
    unsigned char pub[64];
    memcpy(pub, key->x, 32);
    memcpy(pub + 32, key->y, 32);
    if (!w.read_point(w.p2, pub)) return PED_SM_ERR_VERIFY;
    // Computes sG + tP with t = r + s. Since s(1 + d) = k - rd, this equals kG, so x1 is the
    // signer's and e + x1 mod n must give r again.
    if (!EC_POINT_mul(w.c->group, w.p1, s, w.p2, t, w.ctx) ||
        !EC_POINT_get_affine_coordinates(w.c->group, w.p1, x1, nullptr, w.ctx) ||
        !BN_mod_add(t, be, x1, n, w.ctx))
        return PED_SM_ERR_VERIFY;
    return BN_cmp(t, r) == 0 ? 0 : PED_SM_ERR_VERIFY;
}

// Fills d, x and y and leaves the identity alone. key->d is written before the public point is
// exported, so on an error the key may be half changed and must not be used.
int sw_sm2_genkey(Sm2Key *key) {
    if (!key) return PED_SM_ERR;
    Work w;
    if (!w.ok) return PED_SM_ERR;
    BIGNUM *d = w.bn(), *limit = w.bn();
    unsigned char pub[64];
    int rc = PED_SM_ERR;
    // d in [1, n - 2]: d = n - 1 would leave 1 + d without an inverse.
    if (limit && BN_copy(limit, w.n()) && BN_sub_word(limit, 1) && w.rand_below(d, limit) &&
        EC_POINT_mul(w.c->group, w.p1, d, nullptr, nullptr, w.ctx) && BN_bn2binpad(d, key->d, 32) == 32 &&
        w.write_xy(w.p1, pub)) {
        memcpy(key->x, pub, 32);
        memcpy(key->y, pub + 32, 32);
        rc = 0;
    }
    BN_clear(d);
    return rc;
}

// Mode 1 encrypts with x and y, mode 0 decrypts with d. The output is 96 bytes longer or shorter
// than the input, and out_len is set only on success.
int sw_sm2_recover(const Sm2Key *key, const unsigned char *in, int len, unsigned char *out, int *out_len,
                   int mode) {
    if (!key || !in || !out || !out_len || (mode != 0 && mode != 1)) return PED_SM_ERR;
    Work w;
    if (!w.ok) return PED_SM_ERR;
    return mode == 1 ? encrypt(w, key, in, len, out, out_len) : decrypt(w, key, in, len, out, out_len);
}

}  // namespace ped
