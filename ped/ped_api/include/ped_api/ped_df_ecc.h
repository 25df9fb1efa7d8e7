/* The DESFire authentication beside commands 57 to 59 and the identity key's API. The command
 * handlers themselves are declared with the command switch (ped_pci.h). */
#ifndef PED_API_PED_DF_ECC_H
#define PED_API_PED_DF_ECC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The second form of the card's final check: under the stored key of keyIdx, then forms the
 * session key from the two challenges. 0, -1003, -3801, -3804, -3821 or the store's error. */
int PedDFAuthMergeEx(uint32_t keyIdx, const uint8_t *data8, uint8_t alg);
/* Test view of the DESFire session key: 0 with its 16 bytes, -3801 when none is held. */
int PedDFSessionKeyView(uint8_t *key16);
/* Puts iPedDFInit into the hook table (formatting, erase-all). */
void PedDFInstallHooks(void);

/* The forms of EC keys and signatures in commands 77 to 82; c: the curve's coordinate size.
 * A public point of 2c bytes (format 0) or 2c + 1 (format 1, the first byte dropped unchecked):
 * 0 with xy at its X, or -1003. */
int EccPointArg(const uint8_t *point, uint32_t len, int c, uint8_t format, const uint8_t **xy);
/* Reads a DER signature (a SEQUENCE of exactly two INTEGERs, every length inside the input) into
 * r and s, right-aligned in c bytes each: 0, or -1003. */
int EccParseDerSig(const uint8_t *sig, uint32_t len, int c, uint8_t *rs);
/* Writes r and s (c bytes each) as a DER SEQUENCE of two INTEGERs into out (cap bytes): 0 with
 * *outLen, or -1003 for a zero value or too small a capacity. */
int EccPutDerSig(const uint8_t *rs, int c, uint8_t *out, uint32_t cap, uint32_t *outLen);

/* Deployment value: the export RSA public key as hex text (256-byte modulus, then the 4-byte
 * exponent, big-endian). */
#define PED_IDK_EXPORT_KEY_NAME "idk.export_key"

/* The identity key (key index 1 is slot 0). */
int s_iGenIDKey(void);
int PedSetIdKeyState(int keyIdx, int state);
int PedGetIdKeyState(int keyIdx, uint8_t *state);
/* out: 256 bytes, the key under the export public key (PKCS#1 v1.5 type 2); -1003 also when the
 * deployment holds no export key. */
int PedExportKey(int keyIdx, uint8_t *out, int option);
/* k, or -1003 (k below 11, message too long for k, missing buffer, block type not 1 or 2). */
int iEmePkcs1v1_5Encode(int blockType, int k, const uint8_t *msg, int msgLen, uint8_t *block);
/* SM4 under the identity key: mode 1 ECB, 3 CBC encryption; 1 to 1,024 bytes. */
int PedIdKeyCalc(int keyIdx, const uint8_t *iv, const uint8_t *data, int len, uint8_t *out, int mode);
int iPedEraseIdKeys(int generate);
int PedIdKeyInit(void);

#ifdef __cplusplus
}
#endif

#endif
