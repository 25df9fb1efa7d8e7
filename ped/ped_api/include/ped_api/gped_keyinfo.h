/* The key inventory of component 68 (also the key-information log's source): type, index,
 * length, DUKPT serial number and check value of every stored key, never key bytes. */
#ifndef PED_API_GPED_KEYINFO_H
#define PED_API_GPED_KEYINFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t type;    /* the stored type; 16 a TDES DUKPT group, 81 an AES DUKPT group */
    uint8_t index;   /* slot or group + 1 */
    uint8_t len;     /* key length in bytes (0 for RSA keys) */
    uint8_t ksn[10]; /* DUKPT groups: the serial number (TDES: counter bits cleared) */
    uint8_t kcv[3];  /* check value (none for RSA keys) */
} PedKeyInfoEntry;

/* The most zero entries a failed query answers: 8 + 4,095 x 16 bytes fit a 65,536-byte payload. */
#define GPED_KEYINFO_FAIL_MAX 4095u

/* *count: the capacity in, the number of entries out. 0; -3851 more keys than the capacity (or
 * than 256 in a section); -3819 a damaged record (a tamper event was raised); a read error. */
int PedQueryKeyInfo(PedKeyInfoEntry *entries, uint32_t *count);
/* The answer payload of the query: result, count and the entries; its length. On failure the
 * count and the zero entries follow the capacity, at most GPED_KEYINFO_FAIL_MAX of them. ans holds
 * 8 + 16 x min(capacity, GPED_KEYINFO_FAIL_MAX) bytes, and at least 8 + 16 x 1,280. */
uint32_t PedQueryKeyInfoAnswer(uint32_t capacity, uint8_t *ans);
/* The key length of a TDES DUKPT group (1-based): 0 when it equals keyLen or the group is empty;
 * -3814 another length; -3819 a damaged header (a tamper event was raised); a read error. */
int PedCheckDukptKeyLen(int group, int keyLen);
/* Puts the query into the daemon's hook table (the key-information log). */
void GPedInstallKeyInfoHook(void);

#ifdef __cplusplus
}
static_assert(sizeof(PedKeyInfoEntry) == 16, "key information entry");
#endif

#endif
