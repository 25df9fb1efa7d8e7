// Key blocks of ANSI X9.143 (TR-31), versions "B" (TDEA protection key, key-derivation binding)
// and "D" (AES protection key): the key derivation and the block decoder.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Header fields of a decoded block (20 bytes, in this order; 16-bit fields hold the first
// character in the high byte).
typedef struct {
    uint16_t usKeyUsage;
    uint8_t ucKeyAlg;
    uint8_t ucModeOfUse;
    uint16_t usKeyVersion;
    uint8_t ucExportability;
    uint8_t ucKsnLen;  // 0, 10 or 12
    uint8_t aucKsn[12];
} PedTr31Header;

#ifdef __cplusplus
static_assert(sizeof(PedTr31Header) == 20, "key block header out");
#endif

// Largest clear key a block may carry.
#define PED_TR31_MAX_KEY 32

// Derives the encryption (usage 0) or MAC (usage 1) key of a block from the protection key:
// variant 0 two-key TDEA, 1 three-key TDEA, 2 AES-128, 3 AES-192, 4 AES-256 (the protection key
// has the variant's length, so has the derived key). 0, -1003, or a failure of iCMAC.
int s_DeriveKey(const unsigned char *kbpk, int usage, int variant, unsigned char *out);

// Log sink for the decoder's failure lines (printf form); null logs nothing.
typedef void (*PedTr31LogFn)(const char *fmt, ...);

// The decoder shared by both entry points. strict selects the rules of DecodeTR31Key (version
// "B" only with "T", headers a multiple of 16 for "D", the "KS" and "IK" rules of the remote
// injection); otherwise those of the writing path. key receives up to 32 bytes. 0, -1003,
// -3814 (protection key length) or -3824 (MAC check). Derived keys and work buffers are wiped.
int PedTr31Decode(int blockLen, const unsigned char *block, int kbpkLen, const unsigned char *kbpk,
                  int strict, PedTr31Header *hdr, unsigned char *keyLen, unsigned char *key,
                  PedTr31LogFn log);

// Decodes only: header fields, key serial number and the clear key to the caller. Reports only
// through its result; never writes key material anywhere.
int DecodeTR31Key(int blockLen, const unsigned char *block, unsigned char kbpkLen,
                  const unsigned char *kbpk, unsigned char *keyLen, unsigned char *key,
                  PedTr31Header *hdr);

// 0 when every character is a letter, a digit or "_", else -1 (also for a negative length).
int iCheckNameChars(const char *text, int len);

#ifdef __cplusplus
}
#endif
