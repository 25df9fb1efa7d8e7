/* The encrypting card-reader head behind "/dev/msr": start-up (serial number, head key,
 * authentication), loading a head key and ciphering under it. The head's authentication key
 * derives from its serial number under a device key made from the deployment values
 * "msr.devkey.key" and "msr.devkey.data" (16 bytes each, hex); its key serial number is
 * "msr.ksn" (10 bytes, hex). */
#ifndef PED_KEYMANAGE_PED_MSR_H
#define PED_KEYMANAGE_PED_MSR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int iPedMsrInit(void);
int iPedUpdateMsrKey(int mode, const uint8_t *key, const uint8_t *ksnInfo);
int iPedMsrKeyDes(int trackFixed, const uint8_t *iv, int length, const uint8_t *in, uint8_t *out, int cipherMode,
                  uint8_t *ksnOut);
/* The head key of a serial number (16 bytes) and the head's KSN (10 bytes); returns 16, or -606
 * without deployment values. */
int s_PedCalcMsrKey(const uint8_t *serial8, uint8_t *key16, uint8_t *ksn10);
/* -1 until an authentication with the head key succeeded, then 0. */
int PedMsrKeyValid(void);

#ifdef __cplusplus
}
#endif

#endif
