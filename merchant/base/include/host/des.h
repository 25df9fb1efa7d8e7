/* Software DES (FIPS 46-3) and its CBC contexts: single DES, DESX and triple DES.
 *
 * A key schedule holds the 16 round keys in the order in which they are applied (reversed for a
 * decryption schedule), two 32-bit words a round. Blocks travel as two 32-bit words, most
 * significant byte first (scrunch / unscrunch). No routine keeps state outside the context it is
 * given, so contexts may be used on several threads at once. */
#ifndef HOST_DES_H
#define HOST_DES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DES_SCHEDULE_WORDS 32

typedef struct {
    uint32_t subkeys[DES_SCHEDULE_WORDS];
    uint32_t iv[2];
    uint32_t originalIV[2];
    int encrypt;
} DES_CBC_CTX;

typedef struct {
    uint32_t subkeys[DES_SCHEDULE_WORDS];
    uint32_t iv[2];
    uint32_t inputWhitener[2];
    uint32_t outputWhitener[2];
    uint32_t originalIV[2];
    int encrypt;
} DESX_CBC_CTX;

typedef struct {
    uint32_t subkeys1[DES_SCHEDULE_WORDS];
    uint32_t subkeys2[DES_SCHEDULE_WORDS];
    uint32_t subkeys3[DES_SCHEDULE_WORDS];
    uint32_t iv[2];
    uint32_t originalIV[2];
    int encrypt;
} DES3_CBC_CTX;

/* Fills schedule from the 8-byte key (parity bits ignored); direction 1 encrypt, 0 decrypt. */
void deskey(uint32_t schedule[DES_SCHEDULE_WORDS], const unsigned char key[8], int direction);
/* One DES operation in place on a block held as two words. */
void desfunc(uint32_t block[2], const uint32_t schedule[DES_SCHEDULE_WORDS]);
void scrunch(uint32_t out[2], const unsigned char in[8]);
void unscrunch(unsigned char out[8], const uint32_t in[2]);

/* The CBC contexts. Update: 1 (nothing done) when len is not a multiple of 8, else 0. */
void DES_CBCInit(DES_CBC_CTX *ctx, const unsigned char key[8], const unsigned char iv[8], int encrypt);
int DES_CBCUpdate(DES_CBC_CTX *ctx, unsigned char *output, const unsigned char *input, unsigned int len);
void DES_CBCRestart(DES_CBC_CTX *ctx);

/* key: DES key bytes 0-7, input whitening 8-15, output whitening 16-23. */
void DESX_CBCInit(DESX_CBC_CTX *ctx, const unsigned char key[24], const unsigned char iv[8], int encrypt);
int DESX_CBCUpdate(DESX_CBC_CTX *ctx, unsigned char *output, const unsigned char *input, unsigned int len);
void DESX_CBCRestart(DESX_CBC_CTX *ctx);

/* Triple DES EDE (K1 K2 K3) in CBC mode. */
void DES3_CBCInit(DES3_CBC_CTX *ctx, const unsigned char key[24], const unsigned char iv[8], int encrypt);
int DES3_CBCUpdate(DES3_CBC_CTX *ctx, unsigned char *output, const unsigned char *input, unsigned int len);
void DES3_CBCRestart(DES3_CBC_CTX *ctx);

/* The four-pass variant: schedules K1 (given direction), K2 (other), K3 (encrypt) or K1
 * (decrypt); each block runs through the first, second, first and third schedules. */
void DES3_CBCInit24(DES3_CBC_CTX *ctx, const unsigned char key[24], const unsigned char iv[8], int encrypt);
int DES3_CBCUpdate24(DES3_CBC_CTX *ctx, unsigned char *output, const unsigned char *input, unsigned int len);
void DES3_CBCRestart24(DES3_CBC_CTX *ctx);

/* Clears memory that held a secret, in a way the optimiser keeps. */
void des_wipe(void *p, unsigned long n);

#ifdef __cplusplus
}
#endif

#endif
