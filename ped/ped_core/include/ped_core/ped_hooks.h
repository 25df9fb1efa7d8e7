/* Calls into key services that live beside the daemon's core (remote and local key injection,
 * curve authentication, the DESFire key store, the GPED server, the key inventory). Each entry
 * is optional: a missing one does nothing and answers 0. The daemon or a test fills the table
 * before start-up. */
#ifndef PED_CORE_PED_HOOKS_H
#define PED_CORE_PED_HOOKS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int (*iPedRkiInit)(void);
    int (*PedRkiEraseKeys)(void);
    int (*iPedLkiL3Init)(void);
    int (*LkiKeyDelete)(void);
    int (*CurveAuthInit)(void);
    int (*CurveAuthFormat)(void);
    /* mode 1: format. */
    int (*iPedDFInit)(int mode);
    int (*GpedServerStart)(void);
    /* Fills up to max 16-byte entries; the number filled or a negative error. */
    int (*PedQueryKeyInfo)(uint8_t (*entries)[16], int max);
    void (*RkiExpiryCheck)(void);
    void (*LkiExpiryCheck)(void);
    /* 0 when the main application is signed with the maker's key. */
    int (*CheckMFPvkMain)(void);
    /* The tamper response: erases the key files an erase of all keys erases, the state kept. */
    int (*PedEraseKeysOnAttack)(void);
} PedHooks;

/* The process-wide table (zeroed at start). */
PedHooks *PedHooksTable(void);

#ifdef __cplusplus
}
#endif

#endif
