/* The security level of this run (ro.fac.drovak_debug_level): level 3 keeps the storage key in a
 * file in place of the battery-backed registers. */
#ifndef PED_CORE_PED_SECURITY_H
#define PED_CORE_PED_SECURITY_H

#ifdef __cplusplus
extern "C" {
#endif

/* The level read at start-up (read on first use when nobody loaded it). */
unsigned char PedSecurityLevel(void);
/* Reads the property again and keeps its value (start-up, pedtool). */
unsigned char PedLoadSecurityLevel(void);

#ifdef __cplusplus
}
#endif

#endif
