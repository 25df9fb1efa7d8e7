/* Field-63 entries, flat TLV items, code-page conversion, the transaction serial number and
 * random bytes. */
#pragma once

#include <stdint.h>

struct IsoMessage;

/* The 12-character amount of this terminal's entry in field 63 (output of at least 12 bytes,
 * cleared by the caller). 0 when found; -1 when the field is absent, its list length is not three
 * digits, the selector is empty or no entry matches. Only entries that lie wholly inside the
 * field's data and the first 600 bytes of the list are examined. */
int field63Process(const struct IsoMessage *msg, char *out);

/* Flat TLV: a tag byte, a two-byte big-endian length (one byte when len_size is not 2), the
 * value. The setters append at *pos and advance it; they return 0. */
int fwTlvSetX(unsigned char *buf, int *pos, unsigned char tag, const void *value, int len, int len_size);
int fwTlvSet(unsigned char *buf, int *pos, unsigned char tag, const void *value, int len);
/* 0 found (at most max bytes copied, *found = the full length); -1 the item runs past the
 * buffer; -2 no such item (*found = 0). */
int fwTlvGetX(const unsigned char *buf, int buf_len, unsigned char tag, unsigned char *out, int *found, int max);
int fwTlvGet(const unsigned char *buf, int buf_len, unsigned char tag, unsigned char *out, int *found);

/* direction 1: UTF-8 to Windows-1256 (the output needs at most in_len bytes); any other value:
 * Windows-1256 to UTF-8 (at most 3 * in_len bytes). No terminator is added. Returns the number of
 * bytes written. */
int ConvertCodePage(const unsigned char *in, int in_len, unsigned char *out, unsigned char direction);
/* One byte per two hexadecimal characters; no terminator. */
void Binary2Str(const char *text, int len, unsigned char *out);

/* Advances the six-digit serial (999999 wraps to 000000) and saves it: 1 saved, -1 not saved. */
int IncSerialNo(void);

/* n random bytes from the kernel's generator, then a zero byte (n + 1 bytes of output). */
void GetRandomNumber(unsigned char *out, int n);
