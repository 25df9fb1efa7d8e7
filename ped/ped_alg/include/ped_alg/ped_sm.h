// SM2, SM3 and SM4 of the PIN-entry daemon, on the THK88 cipher chip or in software.
//
// The first SM call selects the module once per run: the chip when "ro.fac.cipher_chip" is "01"
// and "/dev/thk88" opens, else software; "/tmp/posinfo/sm_mode" then holds "1" or "0". A chip that
// refuses a request is logged and the software result is returned. SM4 itself is declared in
// ped_cipher.h.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PED_SM_ERR = -1003,         // bad length or mode, failed computation
    PED_SM_ERR_NO_CTX = -1004,  // chip module without context
    PED_SM_ERR_NOT_OPEN = -1006,
    PED_SM_ERR_CHIP_SIG = -1014,  // the chip answered a signature longer than 64 bytes
    PED_SM_ERR_VERIFY = -2204,
};

// The key record of every SM2 call (in memory only).
typedef struct Sm2Key {
    unsigned char d[32];  // private key, big-endian
    unsigned char x[32];  // public key X, Y, big-endian
    unsigned char y[32];
    const unsigned char *id;  // signer identity
    uint32_t id_len;
} Sm2Key;

// SM3 digest of msg (key null or key_len 0), else HMAC-SM3 under key; 32 bytes into digest.
int SM3(const unsigned char *key, int key_len, const unsigned char *msg, int len, unsigned char *digest);
// SM2 signature r || s (64 bytes) with the key record's key pair and identity.
int SM2Sign(const Sm2Key *key, const unsigned char *msg, int len, unsigned char *sig, int *sig_len);
// Fills d, x and y with a new key pair.
int SM2GenKeyPair(Sm2Key *key);
// 0 when sig verifies, -2204 when not (or it cannot be checked).
int SM2Verify(const Sm2Key *key, const unsigned char *msg, int len, const unsigned char *sig, int sig_len);
// mode 1: out = x1 || y1 || C3 || C2 (len + 96 bytes) under x, y; mode 0: decrypts under d.
int SM2Recover(const Sm2Key *key, const unsigned char *in, int len, unsigned char *out, int *out_len,
               int mode);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
// Tests only: forgets the selected module and closes the chip, so that the next SM call selects
// again. Not safe while another thread makes SM calls.
void ped_sm_reset(void);
#ifdef __cplusplus
}
#endif
