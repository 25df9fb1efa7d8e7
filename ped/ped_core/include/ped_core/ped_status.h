/* Short screens of the PED display outside PIN entry: self-test and formatting at start-up, the
 * PED state, the tamper information and sensor screens, and the wait between PIN entries. None of
 * them takes the screen mutex. */
#ifndef PED_CORE_PED_STATUS_H
#define PED_CORE_PED_STATUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void vPedDisplaySelfTestOn(void);
/* Does not return for -100 or on a release build at security level 3. */
void vPedDisplaySelfTestOff(int result);
void vPedDisplayFormatOn(void);
void vPedDisplayFormatOff(void);
void vPedFormatErrorInfoThenInfiniteLoop(void);
void s_RestoreBrightness(void);

/* State 1 blank, 2 normal, 3 tampered. */
void vPedShowStateTip(int state);

/* The tamper screens' font size; the previous size, for the restore. */
int s_SetTamperFontSize(void);
void s_RestoreFontSize(int size);
int iShowTamperInfo(void);
int iShowSensorInfo(uint32_t status);
/* 1 once the sensor screen was shown (the tamper response then skips the information screen). */
int PedSensorInfoShown(void);
void PedSensorInfoForget(void);
/* 0 confirm, 1 the long press / alternative key, -1 anything else or an error. */
int s_GetTamperKey(void);

/* The tamper sensor table: 23 entries, bit -1 for the first (never shown). */
#define PED_TAMPER_SENSORS 23
int PedTamperSensorBit(int index);
const char *PedTamperSensorName(int index);

/* 0 when the wait ran out, -3807 when it was cancelled or there is no PED LCD. */
int iPedWaitInterval(int seconds);

#ifdef __cplusplus
}
#endif

#endif
