/* The DESFire key store (key type 17, 100 slots in "/data/security/DES_FIRE/DF_TDFK_DATA") and the
 * identity-key store (key type 8, "/data/security/IDK_DATA", only slot 0 holds a key). Both keep 48-byte key records under the storage key. */
#ifndef PED_KEYMANAGE_PED_DF_IDK_H
#define PED_KEYMANAGE_PED_DF_IDK_H

#include <stdint.h>

#include "ped_keyManage/ped_keyfiles.h"

#define PED_DF_DIR "/data/security/DES_FIRE/"
#define PED_DF_FILE "/data/security/DES_FIRE/DF_TDFK_DATA"
#define PED_DF_SLOTS 100

#ifdef __cplusplus
extern "C" {
#endif

/* DESFire store. -1019 for a key type other than 17, -3802 for a slot out of range, -3801 empty,
 * -3819 a record that failed its checks (tamper event raised), or a storage error. */
int iReadDFKey(int type, PedKeyRecord *rec, int slot);
int iWriteDFKey(int type, PedKeyRecord *rec, int slot);
int iEraseDFKey(int type);
/* Makes the folder and file when missing; erase 1 empties an existing file. */
int iPedDFInit(int erase);

/* Identity-key store (key index 1 is slot 0): the slot range comes from the key-type table. */
int iReadIdKey(PedKeyRecord *rec, int slot);
int iWriteIdKey(PedKeyRecord *rec, int slot);

#ifdef __cplusplus
}
#endif

#endif
