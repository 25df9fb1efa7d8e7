// The minimal DER writer and reader, PKCS#10 certificate requests and the two Name builders.
#pragma once

#include <stdint.h>

#include "ped_alg/ped_rsa.h"
#include "ped_alg/ped_x509.h"

#ifdef __cplusplus
extern "C" {
#endif

// One item that the reader found: identifier octet, header length (tag and length octets), total
// length (header and content) and the tag's position. Content starts at start + header.
typedef struct {
    uint8_t tag;
    uint8_t header;
    uint16_t total;
    const uint8_t *start;
} DerItem;

enum { DER_ERR_OVERRUN = -2001 };

// Writers: the bytes written. The caller sizes the output.
int iDerPutTlv(uint8_t tag, uint32_t len, const uint8_t *content, uint8_t *out);
int iDerPutInteger(uint8_t tag, int len, const uint8_t *value, uint8_t *out);

// Reads one item header at in, never past end: 0; -2001 when the header or the content runs past
// end; -401 for the indefinite form, a length of 65,536 or more (or an item that would not fit
// the 16-bit total) and a long form of more than four octets.
int iDerParseTlv(const uint8_t *in, const uint8_t *end, DerItem *item);
// Reads up to max_count consecutive items of the content: their count, -2001 for an item past the
// content, -401 for a length form the reader refuses. next, when given, receives the position
// after the last item read, or null when the content is used up.
int iDerParseItems(int content_len, const uint8_t *content, int max_count, DerItem *items,
                   const uint8_t **next);

// The request subject: SETs of C, ST, L, O, OU (defaults "CHN", "SHENZHEN", "GUANGDONG", "ZUN",
// "REVUDU" for null arguments) and CN (left out when null), as the content of a Name. 0.
int Pkcs10MakeName(const char *country, const char *state, const char *locality,
                   const char *organisation, const char *unit, const char *common_name,
                   uint16_t *out_len, uint8_t *out);
// The Name content of a "C=..,S=..,L=..,O=..,OU=..,CN=.." text, always in the order C, S, L, O,
// OU (PrintableString, present and non-empty only), CN (UTF8String, "DefaultCN" when absent). 0,
// -1003 for a null argument.
int X509MakeNameFromText(const char *text, uint16_t *out_len, uint8_t *out);

// A signed PKCS#10 request for common_name (null: none) under the key pair; hash type 1 SHA-1,
// else SHA-256. 0; -1003 for a bad argument or a failed signature (nothing written then).
int Pkcs10Generate(const char *common_name, const RsaKeyPairRecord *key, int hash_type,
                   uint16_t *out_len, uint8_t *out);
// The RSA public key of a request: 0, -401 or -2001.
int Pkcs10GetPuk(int len, const uint8_t *request, RsaPublicKeyRecord *key);

#ifdef __cplusplus
}
#endif
