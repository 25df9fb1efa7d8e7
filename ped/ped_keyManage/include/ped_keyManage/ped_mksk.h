/* Master/session, AES and APCA key stores and the key fingerprint table. */
#ifndef PED_KEYMANAGE_PED_MKSK_H
#define PED_KEYMANAGE_PED_MKSK_H

#include <stdint.h>

#include "ped_keyManage/ped_keyfiles.h"

#ifdef __cplusplus
extern "C" {
#endif

int iReadMkskKey(int type, PedKeyRecord *rec, int slot);
int iCheckIfKeyExist(int type, int slot);
int iWriteMkskKey(PedKeyRecord *rec, int slot);
int iEraseMkskKey(int type, int slot);
int iReadAesKey(int type, PedKeyRecord *rec, int slot);
int iWriteAesKey(PedKeyRecord *rec, int slot);

int iInitMkskKcvTab(void);
int s_UpdateMkskKcvTab(const PedKeyRecord *rec);
/* Sets count entries from the entry at byte offset to FF FF FF (template makers, erasures). */
void PedKcvTabReset(int offset, int count);
/* Copies the 3-byte entry at byte offset (test and self-check view); -3809 without a table. */
int PedKcvTabEntry(int offset, uint8_t *out3);
/* Test hook: back to the state before iInitMkskKcvTab (no table). */
void PedKcvTabDrop(void);
int iCheckupMksk(int update, int type);
int s_CheckMkskValidValue(const PedKeyRecord *rec);
int s_CheckUniqueInMkskArea(const PedKeyRecord *rec, int storeType);
int iPedAesLkMkInit(void);

/* APCA store (no request of this version reaches it). */
enum {
    WP_TYPE_KTK = 0,
    WP_TYPE_KTM = 1,
    WP_TYPE_KEK = 2,
    WP_TYPE_KMACS = 3,
    WP_TYPE_KMACR = 4,
    WP_TYPE_KDR = 5,
    WP_TYPE_KDS = 6,
    WP_TYPE_KPP = 7,
    WP_TYPE_KPE = 8,
    WP_TYPE_KHASH = 9,
    WP_TYPE_PPID = 10,
    WP_TYPE_PPASN = 11,
};
int iReadWpKey(int kind, PedKeyRecord *rec, int slot);
int iWriteWpKey(int kind, PedKeyRecord *rec, int slot);
int iEraseWpKey(int kind, int slot);
int iEraseApcaKeys(void);

#ifdef __cplusplus
}
#endif

#endif
