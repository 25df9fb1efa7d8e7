/* AES DUKPT key store (ANSI X9.24-3 originator): 40 groups in "/data/security/AES_DUKPT_DATA",
 * each an information record and 32 future-key (intermediate derivation key) records, every
 * record enciphered on its own under the storage key. Internal operations take 0-based groups,
 * the Ped* entry points 1-based ones. */
#ifndef PED_KEYMANAGE_PED_AES_DUKPT_H
#define PED_KEYMANAGE_PED_AES_DUKPT_H

#include <stdint.h>

#include "ped_alg/ped_util.h" /* iKeyType2Len, iKeyLen2Type */

#define PED_AES_DUKPT_GROUPS 40
#define PED_AES_DUKPT_REGS 32
#define PED_AES_DUKPT_GROUP_SIZE 1584

enum {
    PED_AES_DUKPT_LOADED = 82,
    PED_AES_DUKPT_EXHAUSTED = 10,
};

/* Working-key types (length in bits: 128, 192, 128, 192, 256, 128, 192, 256). */
enum {
    AES_DUKPT_2TDEA = 0,
    AES_DUKPT_3TDEA = 1,
    AES_DUKPT_AES128 = 2,
    AES_DUKPT_AES192 = 3,
    AES_DUKPT_AES256 = 4,
    AES_DUKPT_HMAC128 = 5,
    AES_DUKPT_HMAC192 = 6,
    AES_DUKPT_HMAC256 = 7,
};

/* Key usage codes of the derivation data. */
enum {
    AES_DUKPT_USE_KEK = 0,
    AES_DUKPT_USE_PIN = 1,
    AES_DUKPT_USE_MAC_GEN = 2,
    AES_DUKPT_USE_MAC_VER = 3,
    AES_DUKPT_USE_MAC_BOTH = 4,
    AES_DUKPT_USE_ENC = 5,
    AES_DUKPT_USE_DEC = 6,
    AES_DUKPT_USE_ENC_BOTH = 7,
    AES_DUKPT_USE_DERIVE = 8,
    AES_DUKPT_USE_DERIVE_IK = 9,
};

typedef struct {
    uint8_t ucGroup;
    uint8_t ucState;
    uint8_t ucKeyLen;
    uint8_t ucZero;
    uint8_t aucKsn[12]; /* initial key ID, counter big-endian */
    uint8_t aucKcv[8];
    uint8_t aucZero[14];
    uint8_t aucPinUses[2]; /* little-endian */
    uint8_t aucMacUses[2];
    uint8_t aucDataUses[2];
    uint8_t aucCrc[4];
} PedAesDukptInfo;

typedef struct {
    uint8_t ucGroup;
    uint8_t ucIndex;
    uint8_t ucState;
    uint8_t ucKeyLen;
    uint8_t aucKey[40];
    uint8_t aucCrc[4];
} PedAesDukptFutureKey;

/* Request record of the initial-key load (command 70). */
typedef struct {
    uint8_t ucFmt;
    uint8_t ucSrcKeyType;
    uint8_t ucSrcKeyIdx;
    uint8_t ucDstKeyIdx;
    uint8_t aucRfu1[7];
    uint8_t ucDstKeyType;
    uint8_t ucDstKeyLen;
    uint8_t aucDstKeyValue[48];
    uint8_t ucKcvMode;
    uint8_t aucRfu2[94];
    uint8_t aucKcvValue[16];
    uint8_t aucKsn[12];
} PedAesTikWriteInfo;

#ifdef __cplusplus
static_assert(sizeof(PedAesDukptInfo) == 48, "AES DUKPT information record");
static_assert(sizeof(PedAesDukptFutureKey) == 48, "AES DUKPT future-key record");
static_assert(48 + 32 * 48 == PED_AES_DUKPT_GROUP_SIZE, "AES DUKPT group");
static_assert(sizeof(PedAesTikWriteInfo) == 184, "PedAesTikWriteInfo");
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One working key: AES encipherments of the derivation data (16 bytes) under the key. */
int iDeriveKey(const uint8_t *key, int keyType, int workType, const uint8_t *data16, uint8_t *out);
/* Derivation data for a usage code, working-key type, KSN and counter. */
void PedAesDukptData(int usage, int workType, const uint8_t *ksn12, uint32_t counter, uint8_t *out16);
int iDeriveFutureKey(const uint8_t *key, int keyType, const uint8_t *ksn12, uint32_t counter, uint8_t *out);

int iReadAesDukptInfo(int group, uint8_t *rec48);
int iWriteAesDukptInfo(int group, uint8_t *rec48);
int iReadAesDukptKsn(int group, int *keyLen, uint8_t *ksn12);
int iReadAesFutureKey(int group, int reg, int *keyLen, uint8_t *key);
int iWriteAesDukptFutureKey(int group, int reg, int keyLen, const uint8_t *key);

int PedWriteAesTIK(const PedAesTikWriteInfo *info);
int iAesDukptGetKey(int group, int usage, int workType, int *keyLen, uint8_t *key, uint8_t *ksn12);
int PedIncreaseKsnAesDukpt(int group1);
int PedGetKsnAesDukpt(int group1, uint8_t *ksn12);
int PedGetKcvAesDukpt(int group1, int *keyLen, uint8_t *ksn12, uint8_t *kcv8);
int PedEraseAesDukpt(int group1);
int iAesDukptFileInit(void);
int iCalcInitAesDukptKey(void);

#ifdef __cplusplus
}
#endif

#endif
