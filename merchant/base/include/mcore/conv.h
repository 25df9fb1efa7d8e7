/* Number, hex, BCD and text conversions shared by every layer of the merchant application.
 *
 * Free functions without state. They do not measure buffers and report no errors: the caller
 * gives buffers of the sizes stated here. Non-digits are not rejected; they count by the rules of
 * each routine (callers rely on those edges). */
#pragma once

#include <stdint.h>

/* ---- decimal text to integer ---- */
/* value = value * 10 + (c & 0x0F) over at most n characters, stopping at a zero byte; wraps
 * modulo 2^32; n <= 0 gives 0. */
int asc_to_int(const char *text, int n);
int asc_to_long(const char *text, int n);
/* n > 10 gives 1; else atoi of the first n characters. */
int ascii2Int(const char *text, int n);
long long atolong(const char *text);

/* ---- integer to decimal text ---- */
/* Exactly w digits, zero-padded, lowest digits kept, terminator at w; returns w. w == 0: the
 * value's own digit count (0 or less writes only the terminator and returns 0). */
int int_to_asc(int value, char *out, int w);
int ulong_to_asc(uint32_t value, char *out, int w);
void Int2Asc(int value, char *out);
/* The w (1..9) characters ending at the ninth of "%.9d"; int2Ascii writes no terminator. */
void int2Ascii(char *out, int w, int value);
void int2String(char *out, int w, int value);

/* ---- packed BCD ---- */
void int_to_bcd(unsigned char *out, int value, int n);
void int2Bcd(unsigned char *out, int w, int value);
/* Pairs of hex-digit characters to bytes (other characters count 0); an odd last character
 * fills the high half. Returns (n + 1) / 2. */
int ascii2Bcd(unsigned char *out, const char *text, int n);
int ascii2BcdForTrack(unsigned char *out, const char *text, int n);
int hexString2Hex(unsigned char *out, const char *text, int n);
/* 2n characters (half-byte + '0') and a terminator; returns 2n. */
int bcd2Ascii(char *out, const unsigned char *bcd, int n);
unsigned char *ToBcd(unsigned char *out, const char *two);
char *FromBcd(char *out, unsigned char bcd);
int Bcd_To_Hex(unsigned char bcd);

/* ---- hexadecimal text ---- */
char HEXCHAR(int value);
void HEX(unsigned char b, char *out);
int BIN(char c);
void hexToHexString(char *out, const unsigned char *bytes, int n);
void hex2HexString(char *out, const unsigned char *bytes, int n);
int hex_to_int(const char *text, int n);
/* Allocates "0x%02x " per byte (5n + 1 bytes); the caller frees it. Null when out of memory. */
char *hex_to_char(const unsigned char *bytes, int n);

/* ---- big-endian fields ---- */
int hex2Int(const unsigned char *four);
void int2Hex(unsigned char *out, int value);
unsigned char *IntInCharBuffer(unsigned char *buf, int offset, int value);
long long hex2Decimal(const unsigned char *buf, int offset);
void decimalInCharBuffer(unsigned char *buf, int offset, long long value);
void revert(unsigned char *four);
int hexToDecimal(const unsigned char *bytes, int n);

/* ---- arithmetic ---- */
double powerMath(int base, int n);
int powerNo(int a, int n);

/* ---- texts in place ---- */
char *PubTrimHeadChars(char *text, char c);
int PubAddHeadChars(char *text, int w, char fill);
int PubTrimTailChars(char *text, char c);
char *RemoveSpaces(char *text, int n);
char *toCapital(char *buf, int n);
