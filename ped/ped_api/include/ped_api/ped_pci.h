/* Component 64, the PCI PED API: one payload decoder per command, the command switch and the
 * handlers of the settings, key, MAC, cipher and PIN commands; component 66, the administration
 * component. */
#ifndef PED_API_PED_PCI_H
#define PED_API_PED_PCI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A decoded request of component 64. The decoders are pure: they read the payload only, check
 * every field against the received length and point into the payload for byte fields.
 *   auiNum:   the command's numbers (bytes, 16- and 32-bit words) in payload order;
 *   apucField / auiFieldLen: its byte fields (fixed records, data, IVs, blocks) in payload order;
 *   acText:   the length-prefixed expected-PIN-lengths text, command 42's icon path or command
 *             51's directory (NUL-terminated, at most 255 bytes); ucHasText 1 when present;
 *   acText2:  command 42's background path. */
#define PED_PCI_NUMS 8
#define PED_PCI_FIELDS 4
typedef struct {
    uint32_t uiCommand;
    uint32_t auiNum[PED_PCI_NUMS];
    const uint8_t *apucField[PED_PCI_FIELDS];
    uint32_t auiFieldLen[PED_PCI_FIELDS];
    uint8_t ucHasText;
    char acText[256];
    char acText2[256];
} PedPciReq;

/* Decodes the payload of a command of component 64 (not 0, 1 or 70 to 75): 0, -1003 when a field
 * runs past the payload or breaks its bound, -1015 for a command that is not in the table. */
int PedParsePciReq(uint32_t command, const uint8_t *payload, uint32_t len, PedPciReq *req);

/* Component 66, command 6: InfoLen at 0 and the text from 4, bounded by the payload and cut at
 * 127 bytes. 0, or -1003 without the length word. */
int PedParseAdminTrigger(const uint8_t *payload, uint32_t len, char info[128]);

/* The command switch of component 64 (commands other than 0 and 1) and of component 66; sock is
 * the client's connection (descriptor hand-over, peer credentials). */
void vPciPedApis(int sock, const uint8_t *req, uint8_t *ans);
void vPedAdminApis(int sock, const uint8_t *req, uint8_t *ans);

/* Settings and layout commands. */
int PedGetVer(uint8_t *ver6);
int PedSetIntervalTime(uint32_t intervalMs);
/* Erases the key files (the DESFire store formatted, the check-value table rebuilt) and returns the
 * PED to blank. PedEraseKeyFiles erases them and leaves the state; PedEraseInstallHooks makes it the
 * tamper response's erase. */
int PedEraseKeys(void);
int PedEraseKeyFiles(void);
void PedEraseInstallHooks(void);
int PedSetFunctionKey(uint32_t option);
int PedSetAsteriskLayout(int x, int y, int fontSize, uint32_t fgColor, uint8_t align);
int PedSetPinIconLayout(int x, int y, int interval, int iconNum, const char *pinIcon, int pinIconLen,
                        const char *pinIconBg, int pinIconBgLen);

int PedSetPinBg(uint8_t mode, const uint8_t *data, uint32_t len);
int PedCustomKeypad(const char *iconPath, uint32_t colourFlag, const uint8_t *colour4, uint8_t mode);

/* Key writes and check values. rec: the 184-byte write record (format 3) or the 64-byte format-4
 * block. */
int PedWriteKey(const uint8_t *rec, uint32_t len);
int PedWriteTIK(const uint8_t *rec184);
int PedWriteKeyVar(uint32_t srcIdx, uint32_t dstIdx, uint32_t keyType, const uint8_t *var, uint32_t varLen);
int PedGetKcv(uint32_t keyType, uint32_t keyIdx, uint32_t dataLen, uint32_t kcvMode, const uint8_t *data,
              uint8_t *kcv, uint32_t *kcvLen);
int PedDeriveKey(uint32_t srcType, uint32_t srcIdx, uint32_t tgtType, uint32_t tgtIdx, uint32_t dstIdx,
                 uint32_t mode);
int PedKeyDiversify(uint8_t srcType, uint8_t srcIdx, uint8_t dstType, uint8_t dstIdx, uint8_t mode,
                    const uint8_t *data8);
/* Command 31: the current writer, or the legacy one when "persist.sys.ped.waes.legacy" reads 1. */
int PedWriteAesKeyCmd(const uint8_t *rec182);
int PedInjectKeyBlock(const uint8_t *rec, uint32_t recLen);

/* MAC and data cipher. mac: 32 bytes. */
int PedGetMac(uint32_t keyIdx, const uint8_t *data, uint32_t len, uint32_t mode, uint32_t alg, uint8_t *mac,
              uint32_t *macLen);
int PedDes(uint32_t keyIdx, const uint8_t *iv8, const uint8_t *data, uint32_t len, uint32_t mode, uint32_t alg,
           uint8_t *out);
int PedAes(uint32_t keyIdx, uint8_t *iv16, const uint8_t *data, uint32_t len, uint32_t mode, uint8_t *out);
int PedGetMacAes(uint32_t keyIdx, const uint8_t *data, uint32_t len, uint32_t mode, uint8_t *mac32);

/* TDES DUKPT. */
int PedGetMacDukpt(uint32_t group, const uint8_t *data, uint32_t len, uint32_t mode, uint8_t *mac8,
                   uint8_t *ksn10);
int PedDukptDes(uint32_t group, uint32_t keyType, const uint8_t *iv, const uint8_t *data, uint32_t len,
                uint32_t mode, uint8_t *out, uint8_t *ksn10);
int PedGetDukptKsn(uint32_t group, uint8_t *ksn10);
int PedDukptIncreaseKsn(uint32_t group);

int PedSymCalcDukpt(uint32_t group, uint32_t keyType, const uint8_t *iv16, const uint8_t *data, uint32_t len,
                    uint32_t mode, uint8_t *out, uint8_t *ksn10);

/* RSA slots 1 to 10. out of command 25: the record as the request carries it, then 4 zero bytes;
 * command 28 returns the blob's length; info128: the key-information field. */
int PedWriteRsaKey(uint32_t idx, const uint8_t *rec, uint32_t recLen);
int PedReadRsaKey(uint32_t idx, uint8_t *out, uint32_t *outLen);
int PedRsaRecover(uint32_t idx, const uint8_t *data, uint32_t len, uint8_t *out, uint8_t *info128);
int PedWriteCipherRsaKey(uint32_t idx, const uint8_t *blob, uint32_t len);
int PedReadCipherRsaKey(uint32_t idx, uint8_t *out);

/* The encrypting card reader's key; serial10: the key's serial information. */
int PedMsrKeyEncDec(uint32_t keyMode, const uint8_t *iv16, const uint8_t *data, uint32_t len, uint32_t cipherMode,
                    uint8_t *out, uint8_t *serial10);

/* PIN commands. */
int PedSetOfflinePin(uint8_t mode, uint8_t tpkIdx, const uint8_t *block, uint32_t len);
int PedGetPinBlock(uint32_t keyIdx, const char *expPinLen, const uint8_t *data, uint32_t dataLen, uint32_t mode,
                   uint32_t timeoutMs, uint8_t *block);
int PedGetPinFromBlock(uint32_t tpkIdx, const uint8_t *data, uint32_t dataLen, uint32_t format,
                       const uint8_t *block8);
int PedGetPinBlockJIS(uint32_t tpkIdx, const char *expPinLen, const uint8_t *data, uint32_t dataLen, uint32_t mode,
                      uint32_t timeoutMs, uint8_t *block8);
int PedGetPinDukpt(uint32_t group, const char *expPinLen, const uint8_t *data, uint32_t dataLen, uint32_t mode,
                   uint32_t timeoutMs, uint8_t *block8, uint8_t *ksn10);
int PedPinBlockConvert(uint32_t load, const uint8_t *rec184, const uint8_t *pan, uint32_t panLen,
                       const uint8_t *block8, uint32_t format, uint8_t *out8);
int PedGetPinWFS(const char *expPinLen, uint32_t mode, uint32_t timeoutMs);
int PedMakePinBlockWFS(uint32_t tpkIdx, uint32_t encIdx, const uint8_t *data, uint32_t dataLen, uint32_t mode,
                       uint8_t *out);
/* The descriptor hand-over: sends the interim answer {component, command, 2} "ok" on sock and
 * receives one data byte carrying one descriptor (SCM_RIGHTS) within the request time-out. The
 * descriptor, or -1 (logged with the format who, given the descriptor) when none came. */
int PedReceiveClientFd(int sock, uint32_t component, uint32_t command, const char *who);
/* Commands 4 (rsaKey null) and 5: the hand-over, then the PIN to the card in slot 0. sw: SW1 SW2. */
int PedVerifyPin(int sock, uint32_t command, uint32_t iccSlot, const char *expPinLen, const uint8_t *rsaKey,
                 uint32_t mode, uint32_t timeoutMs, uint8_t *sw);
/* Wipes a WFS PIN older than a minute (the daemon's check thread calls it). */
void PedWfsPinExpire(void);
/* 1 when text is a valid list of expected PIN lengths (4 to 16 instead of 4 to 12 for mode 80). */
int s_IsValidExpPinLen(const char *text, int mode80);

/* DESFire authentication (57 to 59), remote key injection (61), AES-GCM (76) and the EC key
 * commands (77 to 82). */
int PedDFDiverKey(uint32_t keyIdx, uint32_t keyVer, uint32_t flag, uint8_t alg, const uint8_t *div8,
                  const uint8_t *challenge8, uint8_t *out16);
int PedDFAuthMerge(const uint8_t *data, uint32_t len);
int PedDFSessionCalc(uint8_t alg, const uint8_t *data, uint32_t len);
int PedRkiInjectKey(const uint8_t *msg, uint32_t len);
int PedCalcAesGcm(uint8_t keyIdx, const uint8_t *iv, uint32_t ivLen, const uint8_t *data, uint32_t len,
                  const uint8_t *aad, uint32_t aadLen, uint8_t mode, uint32_t tagLen, const uint8_t *tag, uint8_t *out,
                  uint8_t *tagOut);
int GenerateEccKeyPair(uint8_t curve, uint8_t usage, uint8_t keyIdx, uint32_t pubLen, uint8_t format, uint8_t *pub);
int PedWriteEccKey(uint8_t curve, uint8_t usage, uint8_t keyIdx, const uint8_t *key, uint32_t keyLen, uint8_t format);
int PedReadEccKey(uint8_t curve, uint8_t keyIdx, uint32_t pubLen, uint8_t format, uint8_t *pub);
int EccSign(uint8_t curve, uint8_t keyIdx, const uint8_t *hash, uint32_t hashLen, uint32_t sigCap, uint8_t format,
            uint8_t *sig, uint32_t *sigLen);
int EccVerify(uint8_t curve, uint8_t keyIdx, const uint8_t *hash, uint32_t hashLen, const uint8_t *sig,
              uint32_t sigLen, uint8_t format);
int EccPointMul(uint8_t curve, uint8_t keyIdx, const uint8_t *point, uint32_t pointLen, uint8_t format,
                uint8_t *out);

#ifdef __cplusplus
}
#endif

#endif
