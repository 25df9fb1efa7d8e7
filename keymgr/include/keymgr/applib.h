/* Key-management library: small exported helpers (text and BCD conversions, files, millisecond
 * tick and timer slots, local time, text checks, single and triple DES).
 *
 * Every call has C linkage and is exported by both builds of the library (libkeymgr and its
 * variant); they run on the caller's thread without locking (timer slots, the random generator
 * and the log tag are process-wide). */
#ifndef KEYMGR_APPLIB_H
#define KEYMGR_APPLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- conversions and texts ---- */

/* Packs digit_count hexadecimal digits of text into (digit_count + 1) / 2 bytes, first digit in
 * the high nibble. A character up to '9' counts by its low four bits, any other by its upper-case
 * letter ('A' = 10). With an odd count the last low nibble is 0. Nothing for a null text or out. */
void PubKmsAsc2Bcd(const char *text, int digit_count, unsigned char *out);
/* Writes value as 2n decimal digits (leading zeros) packed into n bytes; a value with more digits
 * keeps its 2n leading digits. Nothing for a null out. */
void PubKmsLong2Bcd(unsigned long value, int n, unsigned char *out);
/* Decimal value of the first len characters of text (at most 15); also stored in *out when out
 * is not null. */
unsigned long PubKmsAsc2Long(const char *text, int len, unsigned long *out);
/* 1 when text is non-null, non-empty and all decimal digits; else 0. */
int PubKmsIsNumStr(const char *text);
/* Removes leading and trailing blanks (space, tab, CR, LF) in place. */
void PubKmsTrimStr(char *text);
/* Trims text in place; 1 when it is a dotted IPv4 address (four groups of 1-3 digits, each at
 * most 255, no blank inside, at most 15 characters); else 0. */
int PubKmsValidIPAddress(char *text);
/* 1 when text is non-empty and its decimal value is 1-65535; else 0. */
int PubKmsValidPort(const char *text);
/* Searches text backwards from position len-1 for ch; found: copies what follows it (with the
 * terminating NUL) to out and returns 1; else 0. */
int PubKmscsstr(const char *text, int len, char ch, char *out);
/* Assertion hook: does nothing. */
void DispAssert(const char *source, int line);

/* ---- files (platform paths) ---- */

/* Bytes read from the start of the file (offset is not used): -1 for a null path or buffer or a
 * length below 1, -2 when the file does not exist, -3 when it cannot be opened for reading. */
int PubKmsFileRead(const char *path, long offset, unsigned char *buf, int len);
/* Writes len bytes at offset from the start of the file (updated, or created): 0; 255 for a null
 * path or data, a length below 1, an open, positioning or write failure. */
int PubKmsFileWrite(const char *path, long offset, const unsigned char *data, int len);
/* As PubKmsFileWrite, at offset 0 from origin (0 start, 1 current position, 2 end). */
int PubKmsBabyFileWrite(const char *path, int origin, const unsigned char *data, int len);
/* Size in bytes; -1 when the file cannot be examined. */
long long PubKmsfilesize(const char *path);
/* Free space of the root file system ("/") in bytes; -1 (logged) when it cannot be examined. */
long long PubKmsfreesize(void);

/* ---- time ---- */

/* Milliseconds of the terminal's tick count. */
uint32_t PubKmsMyGetTickCount(void);
/* Starts timer slot (0-127) to run for tenths of a second; other slots are ignored. */
void PubKmsTimerSet(int slot, int tenths);
/* Remaining tenths of slot; 0 when it has expired, was never started or is not a slot. */
uint16_t PubKmsTimerCheck(int slot);
/* Local time: year - 1900 (low byte), month 1-12, day, hour, minute, second. */
void PubKmsGetTime(unsigned char out[6]);

/* ---- DES and triple DES ----
 * Modes: 0/1 DES CBC enc/dec, 2/3 DES ECB enc/dec, 8/9 3DES CBC enc/dec (K1 K2 K1), 10/11 3DES
 * ECB enc/dec (K1 K2 K1), 16/17 3DES CBC enc/dec (K1 K2 K3), 18/19 3DES ECB enc/dec (K1 K2 K3).
 * Results: 0; -100002 for a null buffer, key or (CBC) iv, a length that is not a multiple of 8
 * or a mode outside the wrapper's list; DesCrypt: -100003 for a mode outside the table. */
#define KMS_DES_ERR_PARAM (-100002)
#define KMS_DES_ERR_MODE (-100003)
int DesCrypt(unsigned char *out, const unsigned char *in, int len, const unsigned char *key,
             const unsigned char *iv, int mode);
int DesCbcCrypt(unsigned char *out, const unsigned char *in, int len, const unsigned char *key,
                const unsigned char *iv, int mode);
int DesEcbCrypt(unsigned char *out, const unsigned char *in, int len, const unsigned char *key,
                int mode);
int TdesCbcCrypt(unsigned char *out, const unsigned char *in, int len, const unsigned char *key,
                 const unsigned char *iv, int mode);
int TdesEcbCrypt(unsigned char *out, const unsigned char *in, int len, const unsigned char *key,
                 int mode);
/* Output feedback is not offered: does nothing and returns 0. */
int DesOfbCrypt(unsigned char *out, const unsigned char *in, int len, const unsigned char *key,
                const unsigned char *iv, int mode);
/* One 8-byte block through the OS library's DES: 0 decrypt K1, 1 encrypt K1, 2 / 3 triple-DES
 * decrypt / encrypt with K1 K2 K1, 4 / 5 with K1 K2 K3. Nothing for a null buffer; another mode
 * calls DispAssert and produces nothing. */
void PubDes(int mode, const unsigned char *in, const unsigned char *key, unsigned char *out);

#ifdef __cplusplus
}
#endif

#endif
