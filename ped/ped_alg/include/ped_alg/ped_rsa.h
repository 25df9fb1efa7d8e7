// The daemon's RSA layer over mbed TLS big numbers: the raw operation OsRSA, key-pair generation,
// PKCS#1 v1.5 block packing and unpacking, OAEP, and the context operations of the module.
#pragma once

#include <mbedtls/bignum.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The in-memory key pair (1,410 bytes). bits is in native byte order (little-endian on the
// terminal, as the key-injection wire record carries it). RSAKeyPairGen writes bits/8 bytes of
// modulus and private exponent from the start of their fields; the public exponent is
// right-aligned. The five CRT fields are neither filled nor read here.
typedef struct {
    uint16_t bits;
    uint8_t modulus[256];
    uint8_t publicExponent[256];
    uint8_t privateExponent[256];
    uint8_t prime1[128];
    uint8_t prime2[128];
    uint8_t exponent1[128];
    uint8_t exponent2[128];
    uint8_t coefficient[128];
} RsaKeyPairRecord;

// Results that reach callers.
enum {
    PED_RSA_ERR_PARAM = -1003,
    PED_RSA_ERR_EXP_LEN = -2400,
};
// Internal codes of the RSA layer.
enum {
    RSA_ERR_BAD_INPUT_DATA = -1024,
    RSA_ERR_INVALID_PADDING = -1040,
    RSA_ERR_KEY_GEN_FAILED = -1056,
    RSA_ERR_KEY_CHECK_FAILED = -1072,
    RSA_ERR_PUBLIC_FAILED = -1088,
    RSA_ERR_PRIVATE_FAILED = -1104,
    RSA_ERR_VERIFY_FAILED = -1120,
    RSA_ERR_BLOCK_LEN = -1020,
    RSA_ERR_PRIVATE_INPUT = -1021,
    RSA_ERR_PUBLIC_INPUT = -1022,
    RSA_ERR_INPUT_TOO_LONG = -1023,
    RSA_ERR_OAEP = -16512,
};

enum { RSA_PKCS_RAW = 0, RSA_PKCS_OAEP = 1 };
enum { RSA_PUBLIC = 0, RSA_PRIVATE = 1 };

// output = input ^ exponent mod modulus over blocks of modulus-length bytes. An exponent of 3 or 4
// bytes is the public operation, any other length the private one. 0; -1003 bad argument, input
// not below the modulus or arithmetic failure; -2400 modulus shorter than the exponent.
// Hidden: it shares its name with the OS-service library's call, and neither may interpose the
// other in a program that loads that library.
__attribute__((visibility("hidden"))) int OsRSA(const uint8_t *modulus, int modulus_len,
                                                const uint8_t *exponent, int exponent_len,
                                                const uint8_t *input, uint8_t *output);
// The inner routine: -1 null, -2 zero length, -3 length above 512, -4 input not below the
// modulus, -5 modulus shorter than the exponent, -1 failed operation.
int RSARecoverData(const uint8_t *modulus, int modulus_len, const uint8_t *exponent,
                   int exponent_len, const uint8_t *input, uint8_t *output);
// As RSARecoverData without the input comparison, with a padding mode (above 1: -6) and an input
// length.
int RSARecoverDataEx(const uint8_t *modulus, int modulus_len, const uint8_t *exponent,
                     int exponent_len, const uint8_t *input, int input_len, int padding,
                     uint8_t *output);
// OAEP (SHA-256, MGF1-SHA-256, empty label) encryption of input into one modulus-length block.
// 0, -2400 or -1003.
int rsa_pkcs1_oaep(const uint8_t *modulus, int modulus_len, const uint8_t *exponent,
                   int exponent_len, const uint8_t *input, int input_len, uint8_t *output);

// Key generation. GenRsaKey: modulus length 64, 128, 248 or 256 bytes, exponent 00 00 00 03 or
// 00 01 00 01; 0 or -1003. RSAKeyPairGen: 0 or -1; modulus and private exponent as bits/8 bytes.
int GenRsaKey(uint8_t *modulus, uint8_t *private_exponent, int modulus_len,
              const uint8_t *public_exponent);
int RSAKeyPairGen(uint8_t *modulus, uint8_t *private_exponent, int bits, int public_exponent);

// PKCS#1 v1.5 block of block_len bytes: 00, type, padding (type 1 FF, type 2 random non-zero;
// at least 8 bytes), 00, data. 0; -1 too long; -2 other types; -1014 random source failure.
int iPkcs1BlockPack(int type, int data_len, const uint8_t *data, int block_len, uint8_t *out);
// Data length, or -1 (bad header, padding shorter than 8 bytes or not of its type), -2 (no
// separator, or the separator last).
int iPkcs1BlockUnPack(int type, int block_len, const uint8_t *block, uint8_t *out);

// The module's context (one per operation, on the caller's stack). Its numbers are mbed TLS
// big numbers; the record holds pointers, so its size is the compiler's.
typedef struct RsaContext {
    int ver;
    int len;
    mbedtls_mpi N, E, D, P, Q, DP, DQ, QP;
    mbedtls_mpi RN, RP, RQ;
    int padding;
    int hash_id;
    int (*f_rng)(void *);
    void *p_rng;
} RsaContext;
// Clears the context and sets padding mode, hash identifier and random source (one byte a call).
void rsa_init(RsaContext *ctx, int padding, int hash_id, int (*f_rng)(void *), void *p_rng);
// Loads big-endian numbers into the context (null leaves a field); length = byte length of N.
int rsa_import(RsaContext *ctx, const uint8_t *n, int n_len, const uint8_t *e, int e_len,
               const uint8_t *d, int d_len, const uint8_t *p, int p_len, const uint8_t *q,
               int q_len);
int rsa_check_pubkey(const RsaContext *ctx);
int rsa_check_privkey(const RsaContext *ctx);
int rsa_public(RsaContext *ctx, const uint8_t *input, uint8_t *output);
int rsa_private(RsaContext *ctx, const uint8_t *input, uint8_t *output);
int rsa_pkcs1_encrypt(RsaContext *ctx, int mode, int ilen, const uint8_t *input, uint8_t *output);
int rsa_pkcs1_decrypt(RsaContext *ctx, int mode, int *olen, const uint8_t *input, uint8_t *output,
                      int output_max);
// hash kinds: 0 raw, 2 MD2, 3 MD4, 4 MD5 (16 bytes), 5 SHA-1 (20 bytes).
int rsa_pkcs1_sign(RsaContext *ctx, int mode, int hash_id, int hash_len, const uint8_t *hash,
                   uint8_t *sig);
int rsa_pkcs1_verify(RsaContext *ctx, int mode, int hash_id, int hash_len, const uint8_t *hash,
                     const uint8_t *sig);
void rsa_free(RsaContext *ctx);

// The two big-number helpers the elliptic-curve code shares: a random number of count bytes
// (from OsGetRandom; 0, or -1014 when the source fails) and the scratch-area clear.
int ped_mpi_fill_random(mbedtls_mpi *x, int count);
void ped_mpi_scratch_clear(void *buf, int count);

#ifdef __cplusplus
}
static_assert(sizeof(RsaKeyPairRecord) == 1410, "RsaKeyPairRecord is 1,410 bytes");
#endif
