/* Key records and key files: every secret key lives in a file under "/data/security/", one
 * fixed-size record per slot, CRC-32 at its end, enciphered on its own under the storage key. */
#ifndef PED_KEYMANAGE_PED_KEYFILES_H
#define PED_KEYMANAGE_PED_KEYFILES_H

#include <stdint.h>

#include "ped_alg/ped_keytypes.h"

#define PED_TLK_FILE "/data/security/TLK_DATA"
#define PED_TMK_FILE "/data/security/TMK_DATA"
#define PED_TWK_FILE "/data/security/TWK_DATA"
#define PED_RFU_FILE "/data/security/RFU_DATA"
#define PED_IDK_FILE "/data/security/IDK_DATA"
#define PED_AES_FILE "/data/security/AES_DATA"
#define PED_AES_TLK_FILE "/data/security/AES_TLK_DATA"
#define PED_AES_TMK_FILE "/data/security/AES_TMK_DATA"
#define PED_SM4_TMK_FILE "/data/security/SM4_TMK_DATA"
#define PED_SM4_TWK_FILE "/data/security/SM4_TWK_DATA"
#define PED_RSA_FILE "/data/security/RSA_DATA"
#define PED_SM2_FILE "/data/security/SM2_DATA"
#define PED_SM2_CERT_FILE "/data/security/SM2_CERT_KEY_DATA"
#define PED_DUKPT_FILE "/data/security/DUKPT_DATA"
#define PED_AES_DUKPT_FILE "/data/security/AES_DUKPT_DATA"
#define PED_APCA_FILE "/data/security/ped_apca_data"
#define PED_TEMPLATE_SUFFIX "_init_keys"
#define PED_SM2_CERT_HASH_FILE "/data/public/cer_ha"

/* Master/session, AES, SM4 and APCA record (48 bytes). */
typedef struct {
    uint8_t ucKeyID;
    uint8_t ucKeyType;
    uint8_t ucKeyLen;
    uint8_t aucKey[41]; /* key bytes from 3; the rest up to 43 carries no meaning */
    uint8_t aucCrc[4];
} PedKeyRecord;

/* RSA record (1,280 bytes). Lengths are in bits, little-endian. */
typedef struct {
    uint8_t ucKeyID;
    uint8_t ucKeyType;
    uint8_t aucZero[114];
    uint8_t aucModulusBits[4];
    uint8_t aucModulus[512];
    uint8_t aucExponentBits[4];
    uint8_t aucExponent[512];
    uint8_t aucKeyInfo[128];
    uint8_t aucCrc[4];
} PedRsaKeyRecord;

/* SM2 record (272 bytes). */
typedef struct {
    uint8_t ucKeyID;
    uint8_t ucKeyType;
    uint8_t aucData[266];
    uint8_t aucCrc[4];
} PedSm2KeyRecord;

#ifdef __cplusplus
static_assert(sizeof(PedKeyRecord) == 48, "key record");
static_assert(sizeof(PedRsaKeyRecord) == 1280, "RSA key record");
static_assert(sizeof(PedSm2KeyRecord) == 272, "SM2 key record");
#endif

#define PED_KCV_TAB_SIZE 2160
#define PED_KCV_NONE (-1)

#ifdef __cplusplus
extern "C" {
#endif

/* One key file of the format list, with its template (null when it has none) and size. */
typedef struct {
    const char *path;
    const char *tmpl;
    int size;
} PedKeyFileInfo;

/* The 13 key files that formatting makes (their templates follow them in the format list). */
const PedKeyFileInfo *PedKeyFiles(int *count);
/* The 26 files of the format list, in order: the 13 key files, then their templates. */
int PedFormatList(const char **paths, int *sizes, int capacity);

/* Path, fingerprint-table entry offset (PED_KCV_NONE for none) and slot count of a
 * master/session type; -3802 slot out of range, -3810 other types (logged). */
int iCheckKeyTypeId(int type, int slot, const char **path, int *kcvOffset, int *slots);

/* Generic record access of the stores (see ped_keystore_internal.h). */

/* Key loads on a tampered PED: 0, or -1007 while the state is tampered (until an erase of all
 * keys returns it to blank). Every record written with a key in it, and every DUKPT load, asks. */
int iPedKeyLoadsOpen(void);

#ifdef __cplusplus
}
#endif

#endif
