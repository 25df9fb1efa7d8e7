/* The application's one-block DES entry and its working keys. */
#ifndef DEVICE_VQDES_H
#define DEVICE_VQDES_H

#ifdef __cplusplus
extern "C" {
#endif

/* The deciphered working MAC key and PIN key (24 bytes each), filled at start-up. */
extern unsigned char MPK[24];
extern unsigned char PPK[24];

/* One 8-byte block: mode 1 enciphers, 0 deciphers. A key length of 8 or less is single DES under
 * key bytes 0-7; a longer one makes three passes (bytes 0-7 in the given mode, 8-15 in the other,
 * 16-23 in the given mode), so 24 key bytes are read. Result 0. */
int Vqdes(const unsigned char *input, unsigned char *output, const unsigned char *key, int mode, int keylen);

#ifdef __cplusplus
}
#endif

#endif
