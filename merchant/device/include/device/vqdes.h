/* The application's DES entries, its hash wrapper and the working keys. */
#ifndef DEVICE_VQDES_H
#define DEVICE_VQDES_H

#ifdef __cplusplus
extern "C" {
#endif

/* The deciphered working MAC key and PIN key (24 bytes each), filled by LoadKeys. They live for
 * the whole process. */
extern unsigned char MPK[24];
extern unsigned char PPK[24];

/* One 8-byte block: mode 1 enciphers, 0 deciphers. Key length 8 to 15: single DES under key
 * bytes 0-7. 16 to 23: K1 K2 K1; 24 or more: K1 K2 K3. Enciphering is E(K1) D(K2) E(K3);
 * deciphering takes the keys in the same order, D(K1) E(K2) D(K3) (the stored working keys are
 * enciphered to match). No key byte past the given length is read. Result 0; -1 (nothing done)
 * for a null pointer or a key length below 8. */
int Vqdes(const unsigned char *input, unsigned char *output, const unsigned char *key, int mode, int keylen);

/* Two-key triple DES (K1 = key bytes 0-7, K2 = 8-15) of every whole 8-byte block of the input,
 * electronic code book; flag non-zero enciphers E(K1) D(K2) E(K1), zero deciphers D(K1) E(K2)
 * D(K1). Bytes after the last whole block are left untouched in the output. */
void VqPinDesWithLen(const unsigned char *input, unsigned char *output, const unsigned char *key, int length,
                     int flag);

/* The platform hash (OsSHA): mode 1 SHA-1, 224, 256, 384, 512 SHA-2. Result 0; -1 for a null
 * pointer, a negative length or another mode (nothing written). */
int VqHash(const unsigned char *data, int length, unsigned char *output, int mode);

/* Deciphers the working keys of F1.DAT (bytes 0-23 MAC key, 24-47 PIN key) into MPK and PPK under
 * the transport key of the switch profile (TerminalConfig byte 709: 4 the 24-byte key, 2
 * "tkey_Kib2", any other "tkey"), CBC with a zero vector, each block through Vqdes mode 0.
 * 0 when both were deciphered; -1 when F1.DAT or a part of it is missing (MPK may then be set). */
int LoadKeys(void);

#ifdef __cplusplus
}
#endif

#endif
