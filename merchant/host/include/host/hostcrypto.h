/* MAC, PIN block and the BCD and text conversions of the message codec. */
#ifndef HOST_HOSTCRYPTO_H
#define HOST_HOSTCRYPTO_H

#ifdef __cplusplus
extern "C" {
#endif

/* ISO/IEC 9797-1 MAC algorithm 1, padding method 1, zero vector: single DES for a key length of 8
 * (or less), triple DES EDE otherwise: K1 K2 K3 for 24 bytes, K1 K2 K1 for 16 (no key byte past
 * the length is read). Writes the 8-byte MAC into out. */
void CalcMac(const unsigned char *data, const unsigned char *key, unsigned char *out, int length, int keylen);

/* ISO 9564-1 format-0 PIN block enciphered under PPK (Vqdes, triple DES). Returns 0, or -1 for a
 * PIN length outside 1..12, a PIN that is not all digits, or a PAN of fewer than 2 digits. The
 * clear PIN field and the XOR block are wiped before return. */
int GenPinBlock(const char *pin, const char *pan, unsigned char *out, int pinlen, int panlen);

/* out[i] = a[i] ^ b[i] for the 8 bytes of a block. */
void XOR(const unsigned char *a, const unsigned char *b, unsigned char *out);

/* "0"-"9" give 0-9, "=" 13, "A"-"F" and "a"-"f" 10-15, anything else 0. */
unsigned char GetDigit(char c);
/* Packs count characters into (count + 1) / 2 bytes; odd count: alignment 1 puts a 0 nibble
 * first, any other alignment puts the pad nibble last (F when pad is 1, else 0). */
void str2bcd(const char *text, unsigned char *out, int count, int alignment, int pad);
/* Writes count / 2 bytes as character pairs 0x30 + nibble; no terminator. */
void bcd2str(const unsigned char *bytes, char *text, int count);
/* Writes count bytes as upper-case hexadecimal pairs; no terminator. */
void bcd2str2(const unsigned char *bytes, char *text, int count);

/* value as digits BCD digits in (digits + 1) / 2 bytes, most significant first. Returns the bytes
 * written, or -1 when the value is negative or needs more digits (nothing is written then). */
int encodeLength(int value, unsigned char *out, int digits);
int encodeLength1(int value, unsigned char *out, int digits);
/* Reads digits BCD digits; -1 when a nibble is not a decimal digit. */
int decodeLength(const unsigned char *in, int digits);

#ifdef __cplusplus
}
#endif

#endif
