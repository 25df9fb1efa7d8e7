/* RSA, SM4 and SM2 key stores. */
#ifndef PED_KEYMANAGE_PED_RSA_SM_H
#define PED_KEYMANAGE_PED_RSA_SM_H

#include "ped_keyManage/ped_keyfiles.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Callers pass whole fixed-size records, 1,280 bytes for RSA, 48 for SM4 and 272 for both SM2
   stores; RSA and SM2 calls name the slot beside the record, while the SM4 write gets nothing but
   the record itself. */
int iReadRsaKey(PedRsaKeyRecord *rec, int slot);
int iWriteRsaKey(PedRsaKeyRecord *rec, int slot);
int iEraseRsaKey(int slot);

int iReadSM4Key(int type, int slot, PedKeyRecord *rec);
int iWriteSM4Key(PedKeyRecord *rec);
int s_PedInitSm4File(const char *path);

int iReadSm2Key(PedSm2KeyRecord *rec, int slot);
int iWriteSm2Key(PedSm2KeyRecord *rec, int slot);
int iEraseSm2Keys(void);
int iReadSm2CertKey(PedSm2KeyRecord *rec, int slot);
int iWriteSm2CertKey(PedSm2KeyRecord *rec, int slot);
int iPedSM2SetCertHash(const unsigned char *hash);
int iPedSM2CertInit(int reset);

#ifdef __cplusplus
}
#endif

#endif
