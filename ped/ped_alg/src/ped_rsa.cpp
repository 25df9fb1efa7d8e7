// The daemon's RSA layer over mbed TLS big numbers: OsRSA and its inner routines, the padding
// modes of the context, key-pair generation with its own sieve, and PKCS#1 v1.5 blocks.
#include "ped_alg/ped_rsa.h"

#include <mbedtls/bignum.h>
#include <string.h>

#include <array>

#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_random.h"
#include "platform.h"

namespace {

// Largest modulus in bytes, 4096 bits; the stack buffers of decrypt and verify have this size.
constexpr int kMaxLen = 512;
constexpr int kOaepHashLen = 32;
constexpr int kPrimeRounds = 40;  // Miller-Rabin rounds on a candidate that passed the sieve

// The first 2,048 primes (2 ... 17863).
constexpr int kPrimeCount = 2048;
constexpr uint32_t kLastPrime = 17863;
// Sieve of Eratosthenes run at compile time. The array has one slot more than the largest prime,
// so that the prime itself is a valid index.
constexpr std::array<uint32_t, kPrimeCount> make_primes() {
    std::array<bool, kLastPrime + 1> composite{};
    std::array<uint32_t, kPrimeCount> p{};
    int n = 0;
    for (uint32_t c = 2; c <= kLastPrime && n < kPrimeCount; ++c) {
        if (composite[c]) continue;
        p[n++] = c;
        // Smaller multiples of c were already crossed out by smaller primes. The square of 17863
        // is about 319 million, so the start value cannot overflow 32 bits.
        for (uint32_t m = c * c; m <= kLastPrime; m += c) composite[m] = true;
    }
    return p;
}
constexpr std::array<uint32_t, kPrimeCount> kPrimes = make_primes();
// Fails the build if the two constants disagree, for example when the limit is too low and the
// last slot stays zero.
static_assert(kPrimes[kPrimeCount - 1] == kLastPrime, "prime table");

// The key-generation random source: one byte a call from OsGetRandom; -1 when it fails.
int rng_byte(void *) {
    unsigned char b = 0;
    if (OsGetRandom(&b, 1) != 0) return -1;
    return b;
}

// mbed TLS's random callback for the Miller-Rabin bases.
int mbed_rng(void *, unsigned char *buf, size_t len) {
    // The error code must differ from MBEDTLS_ERR_MPI_NOT_ACCEPTABLE, by which gen_prime
    // recognises a composite candidate. With that code a broken random source would look like an
    // endless run of composites.
    return OsGetRandom(buf, static_cast<int>(len)) == 0 ? 0 : MBEDTLS_ERR_MPI_BAD_INPUT_DATA;
}

// Random non-zero bytes (padding mode 0 fill).
int fill_nonzero(uint8_t *buf, int n) {
    for (int i = 0; i < n; ++i) {
        // Zero bytes are drawn again and not replaced by a constant, so each non-zero value stays
        // equally likely.
        do {
            if (OsGetRandom(&buf[i], 1) != 0) return RSA_ERR_BAD_INPUT_DATA;
        } while (buf[i] == 0);
    }
    return 0;
}

// The DigestInfo prefixes of the signing kinds 2, 3, 4 (MD2, MD4, MD5) and 5 (SHA-1).
const uint8_t kMdPrefix[18] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                               0x86, 0xf7, 0x0d, 0x02, 0x00, 0x05, 0x00, 0x04, 0x10};
const uint8_t kSha1Prefix[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

// Prefix and digest length of a signing kind; false for an unknown kind.
bool sign_kind(int hash_id, uint8_t *prefix, int *prefix_len, int *digest_len) {
    // Kinds 2 to 4 share one prefix that differs in byte 13, which becomes 2, 4 or 5. The caller's
    // prefix buffer must hold 18 bytes. An unknown kind leaves the outputs untouched.
    switch (hash_id) {
        case 2:
        case 3:
        case 4:
            memcpy(prefix, kMdPrefix, sizeof kMdPrefix);
            prefix[13] = hash_id == 2 ? 2 : hash_id == 3 ? 4 : 5;
            *prefix_len = sizeof kMdPrefix;
            *digest_len = 16;
            return true;
        case 5:
            memcpy(prefix, kSha1Prefix, sizeof kSha1Prefix);
            *prefix_len = sizeof kSha1Prefix;
            *digest_len = 20;
            return true;
        default:
            return false;
    }
}

// Prime generation (nbits a multiple of 32): random candidate with the two top bits and the low
// bit set, a sieve over the table that steps a 32-bit delta, trial division and Miller-Rabin.
int gen_prime(RsaContext *ctx, mbedtls_mpi *X, int nbits) {
    // The upper limit of 2048 bits matches the 256-byte buffer below.
    if (nbits < 64 || nbits % 32 != 0 || nbits > 2048) return RSA_ERR_BAD_INPUT_DATA;
    const int nbytes = nbits / 8;
    uint8_t buf[256];
    // One table of 8 KiB per thread, which keeps it off the stack and lets threads generate keys
    // side by side. It is refilled for each new candidate.
    static thread_local uint32_t res[kPrimeCount];
    int ret = 0;
    for (;;) {
        for (int i = 0; i < nbytes; ++i) {
            int b = ctx->f_rng(ctx->p_rng);
            if (b < 0) {
                ret = RSA_ERR_KEY_GEN_FAILED;
                goto out;
            }
            buf[nbytes - 1 - i] = static_cast<uint8_t>(b);
        }
        // With both top bits set a prime is at least 0.75 * 2^nbits, so the product of two is at
        // least 0.5625 * 2^(2 * nbits) and has the full modulus length.
        buf[0] |= 0xC0;
        buf[nbytes - 1] |= 1;
        if (mbedtls_mpi_read_binary(X, buf, nbytes) != 0) {
            ret = RSA_ERR_KEY_GEN_FAILED;
            goto out;
        }
        // Index 0, the prime 2, is skipped: X is odd and delta moves in steps of two. The
        // big-number remainders are taken once per candidate, after which the sieve needs nothing
        // but 32-bit arithmetic.
        for (int i = 1; i < kPrimeCount; ++i) {
            mbedtls_mpi_uint r = 0;
            if (mbedtls_mpi_mod_int(&r, X, static_cast<mbedtls_mpi_sint>(kPrimes[i])) != 0) {
                ret = RSA_ERR_KEY_GEN_FAILED;
                goto out;
            }
            res[i] = static_cast<uint32_t>(r);
        }
        // Step delta until X + delta is neither 0 nor 1 modulo any table prime.
        uint32_t delta = 0;
        bool found = false;
        for (;;) {
            int i = 1;
            for (; i < kPrimeCount; ++i) {
                // Remainder 0 means the prime divides the candidate, remainder 1 that it divides
                // the candidate minus one. For prime 7 and residue 5, delta 2 gives 0 and is
                // passed over, while delta 4 gives 2 and is kept. A prime found this way minus one
                // thus has no odd factor from the table, so exponent 3 is coprime to it.
                uint32_t m = (res[i] + delta) % kPrimes[i];
                if (m <= 1) break;
            }
            if (i == kPrimeCount) {
                found = true;
                break;
            }
            delta += 2;
            if (delta >= 0u - (kLastPrime - 1)) break;  // 2^32 - 17862: r + delta cannot wrap
        }
        // The delta range is used up, so a completely new candidate is drawn.
        if (!found) continue;
        if (mbedtls_mpi_add_int(X, X, static_cast<mbedtls_mpi_sint>(delta)) != 0) {
            ret = RSA_ERR_KEY_GEN_FAILED;
            goto out;
        }
        if (static_cast<int>(mbedtls_mpi_bitlen(X)) != nbits) continue;  // carried past the top
        // Trial division (the candidate is wider than one word, so it is never a table prime).
        bool divisible = false;
        for (int i = 1; i < kPrimeCount && !divisible; ++i) {
            mbedtls_mpi_uint r = 1;
            // A failed division sets r to 0, so the candidate counts as divisible and is dropped.
            if (mbedtls_mpi_mod_int(&r, X, static_cast<mbedtls_mpi_sint>(kPrimes[i])) != 0) r = 0;
            divisible = r == 0;
        }
        if (divisible) continue;
        int pr = mbedtls_mpi_is_prime_ext(X, kPrimeRounds, mbed_rng, nullptr);
        // Zero means that X passed the rounds. A composite falls through to the end of the loop
        // and a fresh random candidate is drawn.
        if (pr == 0) break;
        if (pr != MBEDTLS_ERR_MPI_NOT_ACCEPTABLE) {  // the random source failed
            ret = RSA_ERR_KEY_GEN_FAILED;
            goto out;
        }
    }
out:
    // Reached on success as well as failure, because buf holds the random bytes the prime was
    // built from.
    explicit_bzero(buf, sizeof buf);
    return ret;
}

// The checks of RSARecoverData and RSARecoverDataEx, then one rsa_pkcs1_encrypt.
int recover(const uint8_t *n, int nl, const uint8_t *e, int el, const uint8_t *in, int ilen,
            int padding, bool compare_input, uint8_t *out, int *encrypt_ret) {
    *encrypt_ret = 0;
    // The codes -2 to -6 each name one failed check. The code -1 stands both for a null pointer
    // and for a failure further down, and encrypt_ret tells these apart: it is still zero in the
    // first case.
    if (!n || !e || !in || !out) return -1;
    if (nl <= 0 || el <= 0) return -2;
    if (nl > kMaxLen || el > kMaxLen) return -3;
    // Both numbers are big-endian and nl bytes long, so comparing bytes compares values. The check
    // is for callers whose input is a full block; a shorter input would be read past its end.
    if (compare_input && memcmp(in, n, static_cast<size_t>(nl)) >= 0) return -4;
    if (nl < el) return -5;
    if (padding < 0 || padding > RSA_PKCS_OAEP) return -6;
    RsaContext ctx;
    rsa_init(&ctx, padding, padding == RSA_PKCS_OAEP ? ped::kPedMdSha256 : 0, rng_byte, nullptr);
    // The byte length alone decides the exponent's role. Three or four bytes load it as E and run
    // the public operation, and other lengths load it as D. A private exponent must therefore be
    // passed at its full width, leading zeros included.
    const bool pub = el == 3 || el == 4;
    int rc = pub ? rsa_import(&ctx, n, nl, e, el, nullptr, 0, nullptr, 0, nullptr, 0)
                 : rsa_import(&ctx, n, nl, nullptr, 0, e, el, nullptr, 0, nullptr, 0);
    // rsa_import counts the modulus without leading zero bytes. The caller's length is restored so
    // that the output is nl bytes wide: a 256-byte modulus starting with one zero byte would
    // otherwise give 255.
    ctx.len = nl;
    // When RSARecoverData is the caller, the input fills the block, so no fill byte is added and
    // this is a bare modular exponentiation.
    if (rc == 0) rc = rsa_pkcs1_encrypt(&ctx, pub ? RSA_PUBLIC : RSA_PRIVATE, ilen, in, out);
    rsa_free(&ctx);
    *encrypt_ret = rc;
    return rc == 0 ? 0 : -1;
}

// Reads and writes exactly ctx->len bytes, with leading zeros in the output where the result is
// short. The input is copied into T before the output is written, so both may be the same buffer,
// as in the encrypt and sign paths.
int exp_mod(RsaContext *ctx, const mbedtls_mpi *exp, const uint8_t *input, uint8_t *output,
            int below_err, int fail_err) {
    mbedtls_mpi T;
    mbedtls_mpi_init(&T);
    int ret = mbedtls_mpi_read_binary(&T, input, static_cast<size_t>(ctx->len));
    // A value at or above N has no unique representation modulo N and is refused with its own
    // code, separate from arithmetic failures.
    if (ret == 0 && mbedtls_mpi_cmp_mpi(&T, &ctx->N) >= 0) {
        mbedtls_mpi_free(&T);
        return below_err;
    }
    // RN starts empty. mbed TLS fills it at the first call with a helper value for N and reuses it
    // later, so a context must keep to one modulus until it is freed and initialised again.
    if (ret == 0) ret = mbedtls_mpi_exp_mod(&T, &T, exp, &ctx->N, &ctx->RN);
    if (ret == 0) ret = mbedtls_mpi_write_binary(&T, output, static_cast<size_t>(ctx->len));
    mbedtls_mpi_free(&T);
    return ret == 0 ? 0 : (fail_err | ret);
}

}  // namespace

extern "C" {

void rsa_init(RsaContext *ctx, int padding, int hash_id, int (*f_rng)(void *), void *p_rng) {
    // Overwrites the number structures without freeing them. A context that already holds a key
    // has to go through rsa_free first, or its memory is lost.
    memset(ctx, 0, sizeof *ctx);
    for (mbedtls_mpi *m : {&ctx->N, &ctx->E, &ctx->D, &ctx->P, &ctx->Q, &ctx->DP, &ctx->DQ,
                           &ctx->QP, &ctx->RN, &ctx->RP, &ctx->RQ}) {
        mbedtls_mpi_init(m);
    }
    ctx->padding = padding;
    ctx->hash_id = hash_id;
    ctx->f_rng = f_rng;
    ctx->p_rng = p_rng;
}

void rsa_free(RsaContext *ctx) {
    if (!ctx) return;
    // The numbers are left in their initial state, so a second call does no harm. The length,
    // padding and random source fields keep their values.
    for (mbedtls_mpi *m : {&ctx->N, &ctx->E, &ctx->D, &ctx->P, &ctx->Q, &ctx->DP, &ctx->DQ,
                           &ctx->QP, &ctx->RN, &ctx->RP, &ctx->RQ}) {
        mbedtls_mpi_free(m);  // wipes the limbs
    }
}

int rsa_import(RsaContext *ctx, const uint8_t *n, int n_len, const uint8_t *e, int e_len,
               const uint8_t *d, int d_len, const uint8_t *p, int p_len, const uint8_t *q,
               int q_len) {
    struct {
        mbedtls_mpi *m;
        const uint8_t *v;
        int len;
    } parts[] = {{&ctx->N, n, n_len}, {&ctx->E, e, e_len}, {&ctx->D, d, d_len},
                 {&ctx->P, p, p_len}, {&ctx->Q, q, q_len}};
    for (auto &part : parts) {
        // A null part is skipped and keeps what the context held before. If a later part fails,
        // the earlier ones stay loaded, so the caller still has to free the context.
        if (!part.v) continue;
        if (part.len < 0 || mbedtls_mpi_read_binary(part.m, part.v, static_cast<size_t>(part.len)))
            return RSA_ERR_BAD_INPUT_DATA;
    }
    if (n) ctx->len = static_cast<int>(mbedtls_mpi_size(&ctx->N));
    return 0;
}

int rsa_check_pubkey(const RsaContext *ctx) {
    if (!ctx) return RSA_ERR_KEY_CHECK_FAILED;
    if (mbedtls_mpi_get_bit(&ctx->N, 0) != 1 || mbedtls_mpi_get_bit(&ctx->E, 0) != 1)
        return RSA_ERR_KEY_CHECK_FAILED;
    size_t nb = mbedtls_mpi_bitlen(&ctx->N), eb = mbedtls_mpi_bitlen(&ctx->E);
    // An odd E of at least two bits is 3 or more, which rules out the exponent 1.
    if (nb < 128 || nb > 4096 || eb < 2 || eb > 64) return RSA_ERR_KEY_CHECK_FAILED;
    return 0;
}

// Needs N, E, D, P and Q. A context loaded without the primes fails, since their product is then
// zero and not N.
int rsa_check_privkey(const RsaContext *ctx) {
    int ret = rsa_check_pubkey(ctx);
    if (ret != 0) return ret;
    mbedtls_mpi PQ, DE, P1, Q1, H, G, I;
    for (mbedtls_mpi *m : {&PQ, &DE, &P1, &Q1, &H, &G, &I}) mbedtls_mpi_init(m);
    ret = mbedtls_mpi_mul_mpi(&PQ, &ctx->P, &ctx->Q);
    if (ret == 0) ret = mbedtls_mpi_mul_mpi(&DE, &ctx->D, &ctx->E);
    if (ret == 0) ret = mbedtls_mpi_sub_int(&P1, &ctx->P, 1);
    if (ret == 0) ret = mbedtls_mpi_sub_int(&Q1, &ctx->Q, 1);
    if (ret == 0) ret = mbedtls_mpi_mul_mpi(&H, &P1, &Q1);
    if (ret == 0) ret = mbedtls_mpi_gcd(&G, &ctx->E, &H);
    // D must invert E modulo the product (P-1)(Q-1), as RSAKeyPairGen computes it. For primes 11
    // and 5 with E = 3 the product is 40: D = 27 passes, because 81 mod 40 is 1, whereas D = 7,
    // valid for the least common multiple 20, gives 21 and is refused.
    if (ret == 0) ret = mbedtls_mpi_mod_mpi(&I, &DE, &H);
    // The results are compared only if each step above succeeded; otherwise the library error is
    // merged into the return code.
    if (ret == 0 && (mbedtls_mpi_cmp_mpi(&PQ, &ctx->N) != 0 || mbedtls_mpi_cmp_int(&I, 1) != 0 ||
                     mbedtls_mpi_cmp_int(&G, 1) != 0)) {
        ret = RSA_ERR_KEY_CHECK_FAILED;
    } else if (ret != 0) {
        ret = RSA_ERR_KEY_CHECK_FAILED | ret;
    }
    for (mbedtls_mpi *m : {&PQ, &DE, &P1, &Q1, &H, &G, &I}) mbedtls_mpi_free(m);
    return ret;
}

int rsa_public(RsaContext *ctx, const uint8_t *input, uint8_t *output) {
    return exp_mod(ctx, &ctx->E, input, output, RSA_ERR_PUBLIC_INPUT, RSA_ERR_PUBLIC_FAILED);
}

int rsa_private(RsaContext *ctx, const uint8_t *input, uint8_t *output) {
    // Works with the full exponent D and does not touch P, Q or the values derived from them, so a
    // context loaded with N and D is enough.
    return exp_mod(ctx, &ctx->D, input, output, RSA_ERR_PRIVATE_INPUT, RSA_ERR_PRIVATE_FAILED);
}

int rsa_pkcs1_encrypt(RsaContext *ctx, int mode, int ilen, const uint8_t *input, uint8_t *output) {
    if (!ctx || !input || !output || ilen < 0) return RSA_ERR_BAD_INPUT_DATA;
    const int olen = ctx->len;
    if (olen <= 0 || olen > kMaxLen) return RSA_ERR_BAD_INPUT_DATA;
    if (ctx->padding == RSA_PKCS_RAW) {
        if (ilen > olen) return RSA_ERR_INPUT_TOO_LONG;
        // The input moves to the end of the block before the front is filled, because it may
        // overlap output and the fill would overwrite it. An input of full length gets no fill.
        memmove(output + (olen - ilen), input, static_cast<size_t>(ilen));
        int ret = fill_nonzero(output, olen - ilen);
        if (ret != 0) return ret;
    } else if (ctx->padding == RSA_PKCS_OAEP) {
        const ped::PedMdInfo *md = ped::ped_md_info_from_type(ctx->hash_id);
        if (!md) return RSA_ERR_OAEP;
        // The overhead is 66 bytes: two 32-byte hash lengths plus two single bytes. A 256-byte
        // modulus therefore takes at most 190 bytes of input.
        if (olen < ilen + 2 * kOaepHashLen + 2) {
            PED_LOG("ERR: rsa_pkcs1_encrypt olen = %d, ilen=%d, hlen=%d\n", olen, ilen,
                    kOaepHashLen);
            return RSA_ERR_OAEP;
        }
        // The block is a zero byte, the 32-byte seed and the data block, which holds a 32-byte
        // hash, zeros, a 01 byte and the message. For a 256-byte modulus dblen is 223. These
        // offsets assume that the digest behind hash_id is 32 bytes long.
        uint8_t *seed = output + 1;
        uint8_t *db = output + 1 + kOaepHashLen;
        const int dblen = olen - kOaepHashLen - 1;
        // The message goes to its final place first, since input may overlap output and the lines
        // below write over the rest of the block.
        memmove(output + olen - ilen, input, static_cast<size_t>(ilen));
        output[0] = 0;
        if (OsGetRandom(seed, kOaepHashLen) != 0) return RSA_ERR_BAD_INPUT_DATA;
        md->digest(reinterpret_cast<const unsigned char *>(""), 0, db);
        memset(db + kOaepHashLen, 0, static_cast<size_t>(dblen - kOaepHashLen - ilen - 1));
        // Marks where the message begins. With dblen 223 and a 16-byte message there are 174 zeros
        // in front of it, and with 190 bytes there are none.
        db[dblen - ilen - 1] = 0x01;
        ped::PedMdContext *mctx = md->ctx_alloc();
        if (!mctx) return RSA_ERR_OAEP;
        // The order matters: the data block is masked from the plain seed, then the seed from the
        // masked data block. A receiver undoes the two steps in reverse.
        int r1 = ped::ped_mgf_mask(db, static_cast<size_t>(dblen), seed, kOaepHashLen, mctx);
        int r2 = ped::ped_mgf_mask(seed, kOaepHashLen, db, static_cast<size_t>(dblen), mctx);
        md->ctx_free(mctx);
        if (r1 != 0 || r2 != 0) return RSA_ERR_OAEP;
    } else {
        return RSA_ERR_INVALID_PADDING;
    }
    // The block was built in output and is transformed in place, which exp_mod permits.
    return mode == RSA_PUBLIC ? rsa_public(ctx, output, output) : rsa_private(ctx, output, output);
}

int rsa_pkcs1_decrypt(RsaContext *ctx, int mode, int *olen, const uint8_t *input, uint8_t *output,
                      int output_max) {
    if (!ctx || !olen || !input || !output) return RSA_ERR_BAD_INPUT_DATA;
    if (ctx->len < 16 || ctx->len > kMaxLen) return RSA_ERR_BLOCK_LEN;
    // The result stays in a private buffer until the checks have passed, so output and olen are
    // left alone on failure.
    uint8_t buf[kMaxLen];
    int ret = mode == RSA_PUBLIC ? rsa_public(ctx, input, buf) : rsa_private(ctx, input, buf);
    // Padding is not removed here. Mode RSA_PKCS_RAW returns the whole block, leading bytes
    // included, and the other modes are refused.
    if (ret == 0 && ctx->padding != RSA_PKCS_RAW) ret = RSA_ERR_INVALID_PADDING;
    if (ret == 0 && output_max < ctx->len) ret = RSA_ERR_BLOCK_LEN;
    if (ret == 0) {
        memcpy(output, buf, static_cast<size_t>(ctx->len));
        *olen = ctx->len;
    }
    explicit_bzero(buf, sizeof buf);
    return ret;
}

int rsa_pkcs1_sign(RsaContext *ctx, int mode, int hash_id, int hash_len, const uint8_t *hash,
                   uint8_t *sig) {
    if (!ctx || !hash || !sig) return RSA_ERR_BAD_INPUT_DATA;
    if (ctx->padding != RSA_PKCS_RAW) return RSA_ERR_INVALID_PADDING;
    uint8_t prefix[18];
    int plen = 0, dlen = hash_len;
    // For a known kind the digest length comes from sign_kind and replaces hash_len. Kind 0 signs
    // hash_len bytes as given, without a prefix.
    if (hash_id != 0 && !sign_kind(hash_id, prefix, &plen, &dlen)) return RSA_ERR_BAD_INPUT_DATA;
    const int k = ctx->len;
    // At least 8 padding bytes are required. SHA-1 needs 15 + 20 bytes plus 3 fixed ones, so the
    // shortest modulus is 46 bytes; one of 128 bytes gets 90 bytes of FF.
    if (dlen < 0 || k > kMaxLen || k - 3 - plen - dlen < 8) return RSA_ERR_BAD_INPUT_DATA;
    const int pad = k - 3 - plen - dlen;
    // The block is built directly in sig, and hash is copied last, so hash must not lie inside
    // sig.
    sig[0] = 0;
    sig[1] = 1;
    memset(sig + 2, 0xFF, static_cast<size_t>(pad));
    sig[2 + pad] = 0;
    memcpy(sig + 3 + pad, prefix, static_cast<size_t>(plen));
    memcpy(sig + 3 + pad + plen, hash, static_cast<size_t>(dlen));
    return mode == RSA_PRIVATE ? rsa_private(ctx, sig, sig) : rsa_public(ctx, sig, sig);
}

int rsa_pkcs1_verify(RsaContext *ctx, int mode, int hash_id, int hash_len, const uint8_t *hash,
                     const uint8_t *sig) {
    if (!ctx || !hash || !sig) return RSA_ERR_BAD_INPUT_DATA;
    const int k = ctx->len;
    if (k < 16 || k > kMaxLen) return RSA_ERR_BAD_INPUT_DATA;
    uint8_t buf[kMaxLen];
    int ret = mode == RSA_PUBLIC ? rsa_public(ctx, sig, buf) : rsa_private(ctx, sig, buf);
    if (ret != 0) return ret;
    if (buf[0] != 0 || buf[1] != 1) return RSA_ERR_INVALID_PADDING;
    int i = 2;
    while (i < k && buf[i] == 0xFF) ++i;
    // The FF run must end in a zero byte and be at least 8 bytes long. For SHA-1 under a 128-byte
    // modulus it stops at i = 92.
    if (i >= k || buf[i] != 0 || i - 2 < 8) return RSA_ERR_INVALID_PADDING;
    ++i;
    uint8_t prefix[18];
    int plen = 0, dlen = hash_len;
    if (hash_id != 0 && !sign_kind(hash_id, prefix, &plen, &dlen)) return RSA_ERR_BAD_INPUT_DATA;
    // The bytes left must match prefix and digest exactly in length, so nothing may follow the
    // digest. In the 128-byte case above, 128 - 93 is 35, which is 15 + 20.
    if (k - i != plen + dlen || memcmp(buf + i, prefix, static_cast<size_t>(plen)) != 0 ||
        memcmp(buf + i + plen, hash, static_cast<size_t>(dlen)) != 0) {
        return RSA_ERR_VERIFY_FAILED;
    }
    return 0;
}

int RSARecoverData(const uint8_t *modulus, int modulus_len, const uint8_t *exponent,
                   int exponent_len, const uint8_t *input, uint8_t *output) {
    int inner = 0;
    // The input is taken to be modulus_len bytes and its value must be below the modulus.
    return recover(modulus, modulus_len, exponent, exponent_len, input, modulus_len, RSA_PKCS_RAW,
                   true, output, &inner);
}

int OsRSA(const uint8_t *modulus, int modulus_len, const uint8_t *exponent, int exponent_len,
          const uint8_t *input, uint8_t *output) {
    int ret = RSARecoverData(modulus, modulus_len, exponent, exponent_len, input, output);
    if (ret < 0) {
        __android_log_print(PED_LOG_INFO, "", "ERR: Ped OsRSA [RSARecoverData] iRet = %d", ret);
        // The code for an exponent longer than the modulus keeps its own result; the other
        // failures are merged into one.
        return ret == -5 ? PED_RSA_ERR_EXP_LEN : PED_RSA_ERR_PARAM;
    }
    return 0;
}

int RSARecoverDataEx(const uint8_t *modulus, int modulus_len, const uint8_t *exponent,
                     int exponent_len, const uint8_t *input, int input_len, int padding,
                     uint8_t *output) {
    int inner = 0;
    // The input may be shorter than the modulus, so the comparison up front is turned off; exp_mod
    // still refuses a padded block that is not below N.
    int ret = recover(modulus, modulus_len, exponent, exponent_len, input, input_len, padding,
                      false, output, &inner);
    // A -1 with a zero inner code comes from a null pointer and is not logged as an encryption
    // failure.
    if (ret == -1 && inner != 0) {
        __android_log_print(PED_LOG_INFO, "", "ERR: RSARecoverDataEx [rsa_pkcs1_encrypt] ret = %d\n",
                            inner);
    }
    return ret;
}

int rsa_pkcs1_oaep(const uint8_t *modulus, int modulus_len, const uint8_t *exponent,
                   int exponent_len, const uint8_t *input, int input_len, uint8_t *output) {
    int ret = RSARecoverDataEx(modulus, modulus_len, exponent, exponent_len, input, input_len,
                               RSA_PKCS_OAEP, output);
    __android_log_print(PED_LOG_INFO, "", "INFO: rsa_pkcs1_oaep [RSARecoverDataEx] ret = %d\n", ret);
    if (ret == 0) return 0;
    return ret == -5 ? PED_RSA_ERR_EXP_LEN : PED_RSA_ERR_PARAM;
}

int RSAKeyPairGen(uint8_t *modulus, uint8_t *private_exponent, int bits, int public_exponent) {
    if (!modulus || !private_exponent) return -1;
    // public_exponent has to be odd: P - 1 and Q - 1 are even, and the loops below wait for a gcd
    // of 1. GenRsaKey passes 3 or 65537.
    if (bits < 128 || bits > 4096 || bits % 8 != 0 || public_exponent < 3) return -1;
    const int pbits = (bits + 1) / 2;
    // In effect bits must be a multiple of 64; 1984 bits, for example, give primes of 992 bits.
    if (pbits % 32 != 0) return -1;  // the prime generator works in whole 32-bit words
    RsaContext ctx;
    rsa_init(&ctx, RSA_PKCS_RAW, 0, rng_byte, nullptr);
    mbedtls_mpi H, G, P1, Q1;
    for (mbedtls_mpi *m : {&H, &G, &P1, &Q1}) mbedtls_mpi_init(m);
    int ret = mbedtls_mpi_lset(&ctx.E, public_exponent);
    while (ret == 0) {
        // A prime is drawn again until P - 1 shares no factor with E, without which D would not
        // exist. The sieve already ensures this for E = 3, but 65537 lies beyond its table.
        do {
            ret = gen_prime(&ctx, &ctx.P, pbits);
            if (ret == 0) ret = mbedtls_mpi_sub_int(&P1, &ctx.P, 1);
            if (ret == 0) ret = mbedtls_mpi_gcd(&G, &P1, &ctx.E);
        } while (ret == 0 && mbedtls_mpi_cmp_int(&G, 1) != 0);
        do {
            // The tests of ret carry a failure from the first loop past the work of this one.
            if (ret == 0) ret = gen_prime(&ctx, &ctx.Q, pbits);
            if (ret == 0) ret = mbedtls_mpi_sub_int(&Q1, &ctx.Q, 1);
            if (ret == 0) ret = mbedtls_mpi_gcd(&G, &Q1, &ctx.E);
        } while (ret == 0 && mbedtls_mpi_cmp_int(&G, 1) != 0);
        if (ret != 0) break;
        int c = mbedtls_mpi_cmp_mpi(&ctx.P, &ctx.Q);
        // Equal primes would make N a square, so both are drawn again.
        if (c == 0) continue;
        // Keeps P the larger prime, the usual order for QP, the inverse of Q modulo P. P1 and Q1
        // are swapped along so that DP and DQ still match their primes.
        if (c < 0) {
            mbedtls_mpi_swap(&ctx.P, &ctx.Q);
            mbedtls_mpi_swap(&P1, &Q1);
        }
        ret = mbedtls_mpi_mul_mpi(&ctx.N, &ctx.P, &ctx.Q);
        if (ret != 0) break;
        if (static_cast<int>(mbedtls_mpi_bitlen(&ctx.N)) != bits) continue;
        ret = mbedtls_mpi_mul_mpi(&H, &P1, &Q1);
        if (ret == 0) ret = mbedtls_mpi_gcd(&G, &ctx.E, &H);
        if (ret != 0) break;
        if (mbedtls_mpi_cmp_int(&G, 1) != 0) continue;
        // With P = 11, Q = 5 and E = 3, H is 40 and D is 27, since 81 mod 40 is 1. DP is then 7,
        // DQ is 3 and QP is 9.
        ret = mbedtls_mpi_inv_mod(&ctx.D, &ctx.E, &H);
        if (ret == 0) ret = mbedtls_mpi_mod_mpi(&ctx.DP, &ctx.D, &P1);
        if (ret == 0) ret = mbedtls_mpi_mod_mpi(&ctx.DQ, &ctx.D, &Q1);
        if (ret == 0) ret = mbedtls_mpi_inv_mod(&ctx.QP, &ctx.Q, &ctx.P);
        if (ret == 0) ctx.len = static_cast<int>(mbedtls_mpi_size(&ctx.N));
        // Both numbers are written at the fixed width of bits / 8 bytes with leading zeros, so the
        // private exponent can go to OsRSA with the modulus length.
        if (ret == 0) ret = mbedtls_mpi_write_binary(&ctx.N, modulus, static_cast<size_t>(bits / 8));
        if (ret == 0)
            ret = mbedtls_mpi_write_binary(&ctx.D, private_exponent, static_cast<size_t>(bits / 8));
        break;
    }
    for (mbedtls_mpi *m : {&H, &G, &P1, &Q1}) mbedtls_mpi_free(m);
    rsa_free(&ctx);
    return ret == 0 ? 0 : -1;
}

int GenRsaKey(uint8_t *modulus, uint8_t *private_exponent, int modulus_len,
              const uint8_t *public_exponent) {
    if (!modulus || !private_exponent || !public_exponent) return PED_RSA_ERR_PARAM;
    // These lengths are 512, 1024, 1984 and 2048 bits, each a multiple of 64 as RSAKeyPairGen
    // requires.
    if (modulus_len != 64 && modulus_len != 128 && modulus_len != 248 && modulus_len != 256)
        return PED_RSA_ERR_PARAM;
    static const uint8_t e3[4] = {0, 0, 0, 3}, e65537[4] = {0, 1, 0, 1};
    int e;
    // The exponent is read as four big-endian bytes, so a three-byte 01 00 01 has to be padded in
    // front by the caller.
    if (memcmp(public_exponent, e3, 4) == 0) {
        e = 3;
    } else if (memcmp(public_exponent, e65537, 4) == 0) {
        e = 65537;
    } else {
        return PED_RSA_ERR_PARAM;
    }
    return RSAKeyPairGen(modulus, private_exponent, modulus_len * 8, e) == 0 ? 0
                                                                             : PED_RSA_ERR_PARAM;
}

int iPkcs1BlockPack(int type, int data_len, const uint8_t *data, int block_len, uint8_t *out) {
    if (type != 1 && type != 2) return -2;
    if (!out || (data_len > 0 && !data) || data_len < 0 || block_len <= 0) return -1;
    // Three bytes are fixed: the leading zero, the type and the separator. A 51-byte DigestInfo in
    // a 256-byte block gives 202 padding bytes and starts at offset 205.
    const int pad = block_len - data_len - 3;
    if (pad < 8) return -1;
    if (type == 1) {
        memset(out + 2, 0xFF, static_cast<size_t>(pad));
    } else {
        if (OsGetRandom(out, block_len) != 0) return PED_ERR_RANDOM;
        for (int i = 2; i < 2 + pad; ++i) {
            // A zero inside the padding would be taken for the separator by iPkcs1BlockUnPack and
            // shift the start of the data.
            if (out[i] == 0) out[i] = 0xFF;
        }
    }
    // Written after the padding because the random fill of type 2 covers the whole block, these
    // positions included.
    out[0] = 0;
    out[1] = static_cast<uint8_t>(type);
    out[2 + pad] = 0;
    memmove(out + 3 + pad, data, static_cast<size_t>(data_len));
    return 0;
}

int iPkcs1BlockUnPack(int type, int block_len, const uint8_t *block, uint8_t *out) {
    if (!block || !out || block_len < 2) return -1;
    if (block[0] != 0 || block[1] != type) return -1;
    int i = 2;
    while (i < block_len && block[i] != 0) ++i;
    // Covers both a missing separator and one in the last byte, so a block without data is an
    // error and the returned length is at least 1.
    if (i >= block_len - 1) return -2;
    const int pad = i - 2;
    if (pad < 8) return -1;
    // Type 1 padding must be FF throughout; for type 2 the search for the zero has already shown
    // that its bytes are non-zero.
    if (type == 1) {
        for (int j = 2; j < i; ++j) {
            if (block[j] != 0xFF) return -1;
        }
    }
    // For a 256-byte block with 202 padding bytes i is 204 and n is 51. The result is at most
    // block_len - 11, and out may be the block itself.
    const int n = block_len - i - 1;
    memmove(out, block + i + 1, static_cast<size_t>(n));
    return n;
}

int ped_mpi_fill_random(mbedtls_mpi *x, int count) {
    // The upper bound is the size of the stack buffer below.
    if (!x || count < 0 || count > 4096) return PED_ERR_BAD_ARG;
    uint8_t buf[4096];
    int ret = OsGetRandom(buf, count);
    // x is loaded only after the random source has succeeded, so a failed draw leaves its old
    // value in place.
    if (ret == 0 && mbedtls_mpi_read_binary(x, buf, static_cast<size_t>(count)) != 0)
        ret = PED_ERR_BAD_ARG;
    explicit_bzero(buf, static_cast<size_t>(count));
    return ret;
}

void ped_mpi_scratch_clear(void *buf, int count) {
    if (buf && count > 0) memset(buf, 0, static_cast<size_t>(count));
}

}  // extern "C"
