/* Stored formats of the PED's secure storage: the storage-key record in the battery-backed
 * registers, the PED configuration file and its records, and their CRC start values.
 *
 * SekCrcStart and AdminPwdCrcStart are format constants: changing either orphans every key file
 * and password record ever written. Multi-byte fields are kept as byte arrays and read and
 * written byte-wise in the order given here. */
#ifndef PED_CORE_PED_FORMATS_H
#define PED_CORE_PED_FORMATS_H

#include <stdint.h>

#define SekCrcStart 0x53454B31u      /* "SEK1" */
#define AdminPwdCrcStart 0x41444D31u /* "ADM1" */

#define PED_SECURITY_DIR "/data/security/"
#define PED_CONFIG_FILE "/data/security/ped_config"
#define PED_SEK_TMP_FILE "/data/security/SEK_TMP_FILE"
#define PED_BBL_DEVICE "/dev/bbl"

#define PED_BPK_SIZE 64
#define PED_BPK_LOCK_L1 32 /* lock flag at security level 1 */
#define PED_BPK_LOCK_L2 40 /* lock flag above level 1 */

/* The storage-key record (32 bytes): marker 0 = valid, key length, key, CRC of bytes 0..27 from
 * SekCrcStart, little-endian. */
typedef struct {
    uint8_t ucValid;
    uint8_t ucKeyLen;
    uint8_t aucKey[24];
    uint8_t aucRfu[2];
    uint8_t aucCrc[4];
} PedSekRecord;

/* One half of the administrator password: SHA-256 of its 8 digits, CRC from AdminPwdCrcStart. */
typedef struct {
    uint8_t aucHash[32];
    uint8_t aucCrc[4];
} PedAdminPwdRecord;

/* The PED header (deciphered view), 128 bytes. */
typedef struct {
    char szState[16];
    char szVersion[16];
    uint8_t aucCapacity[24]; /* twelve u16, little-endian */
    char szSn[32];
    uint8_t aucCapacity2[2];
    uint8_t ucLogonFailures;
    uint8_t ucZero;
    uint8_t aucCapacity3[6];
    uint8_t ucKeyFeature;
    uint8_t aucFiller[25];
    uint8_t aucCrc[4];
} PedStateRecord;

#define PIN_INTERVAL_KINDS 6
#define PIN_INTERVAL_ENTRIES 4
#define PIN_INTERVAL_FRESH 0xAB

/* The PIN-entry interval table (deciphered view), 192 bytes; only the first 184 enciphered bytes
 * are stored. Stamps are u32 seconds in native (little-endian) order. */
typedef struct {
    uint8_t aucMarker[PIN_INTERVAL_KINDS];
    uint8_t aucZero1[2];
    uint8_t aucStamps[PIN_INTERVAL_KINDS][PIN_INTERVAL_ENTRIES][4];
    uint8_t aucIndex[PIN_INTERVAL_KINDS];
    uint8_t aucZero2[2];
    uint8_t aucCrc[4];
    uint8_t aucZero3[76];
} PinIntervalTable;

#define PED_CONFIG_PWD_A 0
#define PED_CONFIG_PWD_B 36
#define PED_CONFIG_HEADER 72
#define PED_CONFIG_INTERVAL 200
#define PED_CONFIG_INTERVAL_STORED 184
#define PED_CONFIG_LOGON_TIME 384

/* "/data/security/ped_config". */
typedef struct {
    PedAdminPwdRecord stPwdA;
    PedAdminPwdRecord stPwdB;
    uint8_t aucHeader[128];   /* PedStateRecord, enciphered */
    uint8_t aucInterval[184]; /* PinIntervalTable, the first 184 enciphered bytes */
    uint8_t aucLogonTime[4];  /* big-endian seconds */
} PedConfigFile;

#ifdef __cplusplus
static_assert(sizeof(PedSekRecord) == 32, "storage-key record");
static_assert(sizeof(PedAdminPwdRecord) == 36, "password record");
static_assert(sizeof(PedStateRecord) == 128, "PED header");
static_assert(sizeof(PinIntervalTable) == 192, "interval table");
static_assert(sizeof(PedConfigFile) == 388, "PED configuration file");
#endif

/* Little-endian and big-endian field helpers for the records above. */
static inline uint32_t PedLe32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline void PedPutLe32(uint32_t v, uint8_t *p) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}
static inline void PedPutLe16(uint16_t v, uint8_t *p) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

#endif
