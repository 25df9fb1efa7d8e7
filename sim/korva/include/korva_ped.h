/* The PIN-entry device calls of libkorva: each is one request of the PIN daemon's component 64. */
#ifndef KORVA_PED_H
#define KORVA_PED_H

#ifdef __cplusplus
extern "C" {
#endif

/* The 184-byte key-write block (format 3) of OsPedWriteKey, OsPedWriteTIK and OsPedWriteAesKey. */
#define OS_PED_KEY_BLOCK_LEN 184
/* The RSA key record of OsPedWriteRsaKey: u32 modulus bits, 512-byte modulus, u32 exponent bits,
 * 512-byte exponent, 128 bytes of key information (integers little-endian). */
#define OS_PED_RSA_RECORD_LEN 1160

int OsPedOpen(void);
int OsPedClose(void);
/* The version text, at most 16 bytes with its NUL. */
int OsPedGetVer(unsigned char *ver);
int OsPedEraseKeys(void);
int OsPedWriteKey(const unsigned char *block);
int OsPedWriteTIK(const unsigned char *block);
int OsPedWriteAesKey(const unsigned char *block);
int OsPedWriteRsaKey(int index, const unsigned char *record);
/* Data cipher under the data key of slot index: iv 8 bytes (NULL: zeros), length bytes of data
 * (a multiple of 8, at most 2,048) into out; mode 0 deciphers, 1 enciphers (ECB; 2, 3 CBC ...). */
int OsPedDes(int index, const unsigned char *iv, const unsigned char *data, int length, unsigned char *out, int mode);

#ifdef __cplusplus
}
#endif

#endif
