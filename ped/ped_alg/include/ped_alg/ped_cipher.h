// Block engines (DES, triple DES, AES) and the block modes selected by a mode byte.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Mode bytes.
enum {
    PED_MODE_DES_DEC = 0x20,
    PED_MODE_DES_ENC = 0x21,
    PED_MODE_AES_DEC = 0x30,
    PED_MODE_AES_ENC = 0x31,
    PED_MODE_SM4 = 0x40,  // iCMAC only
};

// Results of the mode functions.
enum {
    PED_ERR_DATA_LEN = -352,
    PED_ERR_KEY_LEN = -353,
    PED_ERR_MODE = -354,
};

// Largest message iCMAC accepts.
#define PED_CMAC_MAX_LEN 8192

// One 8-byte block. Key length 8: single DES, mode 0 decrypts, any other encrypts. Otherwise
// triple DES (24: K1 K2 K3, else the first 16 bytes as K1 K2 K1): mode 1 encrypts, 0 decrypts,
// any other mode leaves out untouched. in and out may be the same buffer.
void OsDES(const unsigned char *in, unsigned char *out, const unsigned char *key, int key_len,
           int mode);
// Single-DES ECB over len / 8 blocks, trailing len % 8 bytes copied inverted. 0, -1 null, -2 mode.
int iDes(const unsigned char *in, unsigned char *out, int len, const unsigned char *key,
         unsigned char mode);
// ECB with key length 8, 16 or 24 (-3), mode 0 or 1 (-2); trailing bytes copied inverted.
int iTdes(const unsigned char *in, unsigned char *out, int len, const unsigned char *key,
          int key_len, unsigned char mode);
// Wipes the key-schedule caches of the block engines that this thread filled since their last
// wipe (its DES schedules, the AES cache). Every cipher call of this library already does so when
// it returns; a server calls it after each request it serves as well.
void PedWipeKeyCaches(void);
// One 16-byte AES block; mode non-zero encrypts. Nothing happens for a bad key length or pointer.
void s_AesBlockCached(const unsigned char *in, unsigned char *out, const unsigned char *key,
                      int key_len, int mode);

int iECB(const unsigned char *in, unsigned char *out, int len, const unsigned char *key,
         int key_len, unsigned char mode);
int iCBC(const unsigned char *iv, const unsigned char *in, unsigned char *out, int len,
         const unsigned char *key, int key_len, unsigned char mode);
int iCBC_DF(const unsigned char *iv, const unsigned char *in, unsigned char *out, int len,
            const unsigned char *key, int key_len, unsigned char mode);
int iOFB(const unsigned char *iv, const unsigned char *in, unsigned char *out, int len,
         const unsigned char *key, int key_len, unsigned char mode);
int iCFB(const unsigned char *iv, const unsigned char *in, unsigned char *out, int len,
         const unsigned char *key, int key_len, unsigned char mode);
int iCFB8(const unsigned char *iv, const unsigned char *in, unsigned char *out, int len,
          const unsigned char *key, int key_len, unsigned char mode);
// counter: 16 bytes, advanced in place past the last segment used.
int iCTR(unsigned char *counter, const unsigned char *in, unsigned char *out, int len,
         const unsigned char *key, int key_len, unsigned char mode);
// CMAC (0x20 DES/TDES, 0x30 AES, 0x40 SM4); the full last cipher block goes to mac.
int iCMAC(const unsigned char *msg, int len, const unsigned char *key, int key_len,
          unsigned char mode, unsigned char *mac);
// AES-GCM; -1 bad argument, -2 tag mismatch (nothing written).
int iAesGcm(const unsigned char *iv, int iv_len, const unsigned char *in, unsigned char *out,
            int len, const unsigned char *aad, int aad_len, unsigned char *tag, int tag_len,
            const unsigned char *key, int key_len, int encrypt);
// GCM tag over additional data alone (tag lengths 12 to 16).
int iAesGmac(const unsigned char *iv, int iv_len, const unsigned char *aad, int aad_len,
             unsigned char *tag, int tag_len, const unsigned char *key, int key_len);

// SM4 over whole 16-byte blocks: mode 0 ECB decrypt, 1 ECB encrypt, 2 CBC decrypt, 3 CBC encrypt;
// iv may be null (zero). 0, or -1003.
int SM4(const unsigned char *in, int len, const unsigned char *iv, const unsigned char *key,
        unsigned char *out, int mode);

#ifdef __cplusplus
}
#endif
