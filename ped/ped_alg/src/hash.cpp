// OsSHA over mbed TLS, HMAC-SHA-256, the daemon's one-entry digest table and MGF1.
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ped_alg/ped_hash.h"

// Hashes buffers with the SHA family, keys SHA-256 into an HMAC, and exposes SHA-256 through a
// table of function pointers that ped_md_info_from_type hands out. One-shot use goes straight to
// OsSHA or PedHmacSha256. Streaming use takes a context from md_alloc, runs md_starts, md_update
// and md_finish in that order, and gives it back to md_free. ped_mgf_mask drives the same three
// steps on a context its caller supplies.
extern "C" void OsSHA(int mode, const void *data, int len, unsigned char *digest) {
    // A null pointer, a negative length or an unlisted mode leaves digest untouched; length 0 is
    // hashed as an empty message.
    if (!data || !digest || len < 0) return;
    const unsigned char *in = static_cast<const unsigned char *>(data);
    size_t n = static_cast<size_t>(len);
    switch (mode) {
        case 1: {
            mbedtls_sha1_context c;
            mbedtls_sha1_init(&c);
            if (mbedtls_sha1_starts_ret(&c) == 0 && mbedtls_sha1_update_ret(&c, in, n) == 0) {
                mbedtls_sha1_finish_ret(&c, digest);
            }
            mbedtls_sha1_free(&c);
            explicit_bzero(&c, sizeof c);
            break;
        }
        case 224:
        case 256: {
            mbedtls_sha256_context c;
            mbedtls_sha256_init(&c);
            // SHA-224 uses the SHA-256 context with other starting values and a 28-byte result, so
            // one flag separates the two; 384 and 512 pair up in the same way below.
            if (mbedtls_sha256_starts_ret(&c, mode == 224) == 0 &&
                mbedtls_sha256_update_ret(&c, in, n) == 0) {
                mbedtls_sha256_finish_ret(&c, digest);
            }
            mbedtls_sha256_free(&c);
            explicit_bzero(&c, sizeof c);
            break;
        }
        case 384:
        case 512: {
            mbedtls_sha512_context c;
            mbedtls_sha512_init(&c);
            if (mbedtls_sha512_starts_ret(&c, mode == 384) == 0 &&
                mbedtls_sha512_update_ret(&c, in, n) == 0) {
                mbedtls_sha512_finish_ret(&c, digest);
            }
            mbedtls_sha512_free(&c);
            explicit_bzero(&c, sizeof c);
            break;
        }
        default:
            break;
    }
}

extern "C" void PedHmacSha256(const unsigned char *key, size_t key_len, const unsigned char *data,
                              size_t data_len, unsigned char *out) {
    unsigned char k[64] = {0}, pad[64], inner[32];
    // A 65-byte key becomes its 32-byte digest followed by 32 zeros, while a 64-byte key is used
    // as it is; shorter keys keep the zero fill of k.
    if (key_len > 64) {
        mbedtls_sha256_ret(key, key_len, k, 0);
    } else if (key_len) {
        memcpy(k, key, key_len);
    }
    mbedtls_sha256_context c;
    mbedtls_sha256_init(&c);
    for (int i = 0; i < 64; ++i) pad[i] = static_cast<unsigned char>(k[i] ^ 0x36);
    mbedtls_sha256_starts_ret(&c, 0);
    mbedtls_sha256_update_ret(&c, pad, 64);
    mbedtls_sha256_update_ret(&c, data, data_len);
    mbedtls_sha256_finish_ret(&c, inner);
    for (int i = 0; i < 64; ++i) pad[i] = static_cast<unsigned char>(k[i] ^ 0x5C);
    // The context is restarted for the outer hash. By the time out is written, key and data have
    // been read, so out may overlap either.
    mbedtls_sha256_starts_ret(&c, 0);
    mbedtls_sha256_update_ret(&c, pad, 64);
    mbedtls_sha256_update_ret(&c, inner, 32);
    mbedtls_sha256_finish_ret(&c, out);
    mbedtls_sha256_free(&c);
    explicit_bzero(&c, sizeof c);
    explicit_bzero(k, sizeof k);
    explicit_bzero(pad, sizeof pad);
    explicit_bzero(inner, sizeof inner);
}

namespace ped {

struct PedMdContext {
    mbedtls_sha256_context sha;
};

namespace {

int md_starts(PedMdContext *c) { return mbedtls_sha256_starts_ret(&c->sha, 0); }
int md_update(PedMdContext *c, const unsigned char *d, size_t n) {
    return mbedtls_sha256_update_ret(&c->sha, d, n);
}
int md_finish(PedMdContext *c, unsigned char *out) { return mbedtls_sha256_finish_ret(&c->sha, out); }
int md_digest(const unsigned char *d, size_t n, unsigned char *out) {
    // OsSHA writes nothing for null data, so a null d is replaced by a non-null pointer and an
    // empty message still gets its digest.
    OsSHA(256, d ? d : reinterpret_cast<const unsigned char *>(""), static_cast<int>(n), out);
    return 0;
}
int md_hmac(const unsigned char *k, size_t kl, const unsigned char *d, size_t n, unsigned char *out) {
    PedHmacSha256(k, kl, d, n, out);
    return 0;
}
PedMdContext *md_alloc() {
    auto *c = static_cast<PedMdContext *>(calloc(1, sizeof(PedMdContext)));
    if (c) mbedtls_sha256_init(&c->sha);
    return c;
}
void md_free(PedMdContext *c) {
    if (!c) return;
    // The mbed TLS free still takes the context, so the wipe comes after it, and before the memory
    // goes back to the heap.
    mbedtls_sha256_free(&c->sha);
    explicit_bzero(c, sizeof *c);
    free(c);
}

// The initialisers are positional and must follow the field order of PedMdInfo.
const PedMdInfo kSha256Info = {kPedMdSha256, "SHA256", 32, 64, md_starts, md_update, md_finish,
                               md_digest, md_hmac, md_alloc, md_free};

}  // namespace

const PedMdInfo *ped_md_info_from_type(int type) {
    printf("INFO: md_info_from_type md_type = %d, %d\n", type, kPedMdSha256);
    fflush(stdout);
    return type == kPedMdSha256 ? &kSha256Info : nullptr;
}

int ped_mgf_mask(unsigned char *dst, size_t dlen, const unsigned char *seed, size_t slen,
                 PedMdContext *ctx) {
    if ((!dst && dlen) || (!seed && slen) || !ctx) return -1;
    unsigned char counter[4] = {0, 0, 0, 0}, mask[32];
    size_t off = 0;
    while (off < dlen) {
        md_starts(ctx);
        md_update(ctx, seed, slen);
        md_update(ctx, counter, 4);
        md_finish(ctx, mask);
        // For dlen = 40 the first pass masks 32 bytes and the second only 8. The mask is XORed
        // into dst, so a second call with the same seed restores the data.
        size_t n = dlen - off < 32 ? dlen - off : 32;
        for (size_t i = 0; i < n; ++i) dst[off + i] ^= mask[i];
        off += n;
        counter[3]++;
    }
    explicit_bzero(mask, sizeof mask);
    return 0;
}

}  // namespace ped
