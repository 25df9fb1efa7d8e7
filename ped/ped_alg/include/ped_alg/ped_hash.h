// Digests: OsSHA, HMAC-SHA-256, the SHA-256 digest descriptor and MGF1.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// mode 1, 224, 256, 384, 512; anything else, or a null pointer, writes nothing.
void OsSHA(int mode, const void *data, int len, unsigned char *digest);
void PedHmacSha256(const unsigned char *key, size_t key_len, const unsigned char *data,
                   size_t data_len, unsigned char *out);

#ifdef __cplusplus
}

namespace ped {

// The daemon's one-entry digest table (identifier 6, "SHA256", 32 bytes).
constexpr int kPedMdSha256 = 6;

struct PedMdContext;

struct PedMdInfo {
    int type;
    const char *name;
    int size;
    int block_size;
    int (*starts)(PedMdContext *ctx);
    int (*update)(PedMdContext *ctx, const unsigned char *data, size_t len);
    int (*finish)(PedMdContext *ctx, unsigned char *out);
    int (*digest)(const unsigned char *data, size_t len, unsigned char *out);
    int (*hmac)(const unsigned char *key, size_t key_len, const unsigned char *data, size_t len,
                unsigned char *out);
    PedMdContext *(*ctx_alloc)();
    void (*ctx_free)(PedMdContext *ctx);
};

// Prints "INFO: md_info_from_type md_type = %d, 6" on stdout; the descriptor for 6, else null.
const PedMdInfo *ped_md_info_from_type(int type);
// MGF1 with SHA-256 (PKCS#1 v2.1): XORs the mask of seed into dst. ctx is a context of the
// descriptor. 0, or -1 for a bad argument.
int ped_mgf_mask(unsigned char *dst, size_t dlen, const unsigned char *seed, size_t slen,
                 PedMdContext *ctx);

}  // namespace ped
#endif
