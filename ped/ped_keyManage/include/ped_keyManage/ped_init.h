/* PED start-up initialisation, formatting, the erase groups and the self check. */
#ifndef PED_KEYMANAGE_PED_INIT_H
#define PED_KEYMANAGE_PED_INIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Software timers of the administrator log-on. */
#define PED_ADMIN_TIMER_A 11
#define PED_ADMIN_TIMER_B 12

int iPedInit(void);
int iFormatPed(int state);

/* Values a provisioning tool fixes instead of drawing them: the storage key (16, 24 or 32
 * bytes; none: 24 random bytes), the serial number of the header (null: "ro.fac.sn") and the
 * key-feature flag (-1: kept from the old header). */
typedef struct {
    const uint8_t *sek;
    int sekLen;
    const char *serialNumber;
    int keyFeature;
} PedFormatOptions;
int iFormatPedWith(int state, const PedFormatOptions *options);

int iEraseAllKeyFiles(void);
int iEraseSymKeyFiles(void);
int iEraseKeysForUpdateTLK(void);
int iEraseKeysForRkiunbind(void);
int s_FillKeyFiles(void);
int iPedSelfCheckup(int update);

#ifdef __cplusplus
}
#endif

#endif
