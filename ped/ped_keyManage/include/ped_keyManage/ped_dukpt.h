/* TDES DUKPT key store (ANSI X9.24-1 originator): 100 groups in "/data/security/DUKPT_DATA",
 * each a header, 21 future-key records and an extended information record, every record
 * enciphered on its own under the storage key. Groups are 0-based here. */
#ifndef PED_KEYMANAGE_PED_DUKPT_H
#define PED_KEYMANAGE_PED_DUKPT_H

#include <stdint.h>

#define PED_DUKPT_GROUPS 100
#define PED_DUKPT_GROUP_SIZE 1088
#define PED_DUKPT_REGS 21

enum {
    PED_DUKPT_LOADED = 17,
    PED_DUKPT_KEY_PRESENT = 18,
    PED_DUKPT_EXHAUSTED = 19,
};

/* Working-key kinds. */
enum {
    DUKPT_KEY_PIN = 0,
    DUKPT_KEY_MAC_REQ = 1,
    DUKPT_KEY_MAC_RESP = 2,
    DUKPT_KEY_DATA_REQ = 3,
    DUKPT_KEY_DATA_RESP = 4,
    DUKPT_KEY_MAC_AS_DATA = 5,
};

typedef struct {
    uint8_t ucGroup;
    uint8_t ucState;
    uint8_t aucKsn[10];
    uint8_t ucKeyLen;
    uint8_t aucZero[15];
    uint8_t aucCrc[4];
} PedDukptHeader;

typedef struct {
    uint8_t ucGroup;
    uint8_t ucIndex;
    uint8_t ucState;
    uint8_t ucKeyLen;
    uint8_t aucKey[40];
    uint8_t aucCrc[4];
} PedDukptFutureKey;

typedef struct {
    uint8_t ucGroup;
    uint8_t aucKcv[8];
    uint8_t aucZero[29];
    uint8_t aucPinUses[2]; /* little-endian */
    uint8_t aucMacUses[2];
    uint8_t aucDataUses[2];
    uint8_t aucCrc[4];
} PedDukptExInfo;

#ifdef __cplusplus
static_assert(sizeof(PedDukptHeader) == 32, "DUKPT header");
static_assert(sizeof(PedDukptFutureKey) == 48, "DUKPT future-key record");
static_assert(sizeof(PedDukptExInfo) == 48, "DUKPT extended record");
static_assert(32 + 21 * 48 + 48 == PED_DUKPT_GROUP_SIZE, "DUKPT group");
#endif

#ifdef __cplusplus
extern "C" {
#endif

int iDukptKeyInit(int group, int keyLen, const uint8_t *key, uint8_t *ksn);
int iDukptGetWorkKey(int group, int kind, int *keyLen, uint8_t *key, uint8_t *ksn);
int iDukptIncreaseKsn(int group);
int iReadDukptKsn(int group, int *keyLen, uint8_t *ksn);
// As iReadDukptKsn, without the empty-group line: the key inventory skips empty groups silently.
int iReadDukptKsnForInventory(int group, int *keyLen, uint8_t *ksn);
int iWriteDukptKsn(int group, int keyLen, const uint8_t *ksn);
int iReadDukptKeyExInfo(int group, uint8_t *rec48);
int iWriteDukptKeyExInfo(int group, uint8_t *rec48);
int iReadDukptFutureKey(int group, int reg, int *keyLen, uint8_t *key);
int iWriteDukptFutureKey(int group, int reg, int keyLen, const uint8_t *key);
int iEraseDukptFutureKey(int group, int reg);
int iEraseDukptKey(int group);
int iCheckDukptGroup(int group);
int iCheckAllDukptGroups(void);
int iCalcInitDukptKey(int group);
/* block = DES_K(block XOR K) XOR K, in place. */
int iDesXorEncrypt(uint8_t *block, const uint8_t *key);

#ifdef __cplusplus
}

#include <mutex>
/* The store's lock: every operation takes it; a caller that uses a working key right away holds
 * it across the request and the use (std::lock_guard<std::recursive_mutex>). */
std::recursive_mutex &PedDukptMutex();
#endif

#endif
