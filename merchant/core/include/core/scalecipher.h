/* The weighing scale's amount cipher (scale model 7). The key is derived from public values of
 * the terminal and the message, so this is obfuscation that the scale speaks, not protection. */
#ifndef MERCHANT_CORE_SCALECIPHER_H
#define MERCHANT_CORE_SCALECIPHER_H

#ifdef __cplusplus
extern "C" {
#endif

/* The 16-byte two-key triple-DES key from the 32-digit text: terminal id right-aligned in 8
 * with "0" fill (a longer id keeps its first 8), the digits of the reversed serial number (first
 * 8, or "0"-filled to 8), the first 14 characters of the message, the two filler digits of the
 * key settings. 0, or -1 (output untouched) for an empty id or serial or a message of 13
 * characters or fewer. */
int Radin_GenerateKey(const char *terminalId, const char *serial, const char *message, unsigned char *key);
/* Deciphers 16 hex characters into the amount digits without leading zeros (output of at least
 * 17 bytes). 0, or -1 when the input is not exactly 16 hex characters or the amount is empty or
 * holds a non-digit. */
int Radin_DecryptAmount(const char *cipherHex, int length, const unsigned char *key, char *amount);
/* Enciphers an amount of at most 16 digits, "0"-padded to 16, into 8 bytes. 0, or -1 for an
 * amount that is empty, longer than 16 or not all digits. */
int Radin_EncryptAmount(const char *amount, const unsigned char *key, unsigned char *out);

#ifdef __cplusplus
}
#endif

#endif
