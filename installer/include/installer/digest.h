/* The installer's own digests: MD5 (RFC 1321) and SHA-256, SHA-384, SHA-512 (FIPS 180-2), each
 * incremental, one-shot and, for the package checks, over a whole file. The names live in the
 * namespace inst, apart from the cryptographic library's. File paths are terminal paths. */
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace inst {

struct Md5Ctx {
    uint32_t state[4];
    uint32_t count[2];  // bit count: low, high
    uint8_t buffer[64];
};

struct Sha256Ctx {
    uint32_t state[8];
    uint64_t bitcount;
    uint8_t buffer[64];
};

struct Sha512Ctx {
    uint64_t state[8];
    uint64_t bitcount[2];  // [0] low, [1] high
    uint8_t buffer[128];
};
using Sha384Ctx = Sha512Ctx;

enum {
    MD5_DIGEST_LENGTH = 16,
    SHA256_DIGEST_LENGTH = 32,
    SHA384_DIGEST_LENGTH = 48,
    SHA512_DIGEST_LENGTH = 64,
    SHA256_DIGEST_STRING_LENGTH = 65,
    SHA384_DIGEST_STRING_LENGTH = 97,
    SHA512_DIGEST_STRING_LENGTH = 129,
};

void md5_init(Md5Ctx *ctx);
void md5_update(Md5Ctx *ctx, const void *data, size_t len);
void md5_final(uint8_t digest[16], Md5Ctx *ctx);
void md5_update_string(Md5Ctx *ctx, const char *text);
int md5_update_file(Md5Ctx *ctx, const char *path);
void md5_string(const char *text, uint8_t digest[16]);
int md5_file(const char *path, uint8_t digest[16]);

void sha256_init(Sha256Ctx *ctx);
void sha256_update(Sha256Ctx *ctx, const void *data, size_t len);
void sha256_final(uint8_t *digest, Sha256Ctx *ctx);
char *sha256_end(Sha256Ctx *ctx, char *text);
char *sha256_data(const void *data, size_t len, char *text);
int sha256_file(const char *path, char text[65]);

void sha384_init(Sha384Ctx *ctx);
void sha384_update(Sha384Ctx *ctx, const void *data, size_t len);
void sha384_final(uint8_t *digest, Sha384Ctx *ctx);
char *sha384_end(Sha384Ctx *ctx, char *text);
char *sha384_data(const void *data, size_t len, char *text);

void sha512_init(Sha512Ctx *ctx);
void sha512_update(Sha512Ctx *ctx, const void *data, size_t len);
void sha512_final(uint8_t *digest, Sha512Ctx *ctx);
char *sha512_end(Sha512Ctx *ctx, char *text);
char *sha512_data(const void *data, size_t len, char *text);

}  // namespace inst
