/* The tamper response and what surrounds it: the sensor read, the black-box report with its log
 * dump, the trigger-state file, the PWM detector's clear request and the LED and buzzer helpers.
 * The calls the daemon's core makes into it are declared in ped_core/ped_neighbours.h. */
#ifndef PED_CORE_PED_TAMPER_H
#define PED_CORE_PED_TAMPER_H

#include <stdint.h>

#include "ped_core/ped_neighbours.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PED_TAMPER_MARK_FILE "/data/tmp/ped_has_tampered"
#define PED_LOGCAT_DIR "/data/tmp/pedlogcat/"
#define PED_TRIGGER_STATE_FILE "/sys/zun/ped_trigger_state"
#define PED_PWM_STATUS_FILE "/sys/devices/platform/pwm-detect/felica/status"

/* Set once the daemon's start-up has finished (read by the tamper response's first lines). */
void PedSetStartDone(int done);
int PedStartDone(void);

int iCheckUpSensor(void);
int tell_blackbox_tamper(void);
/* -1 no detector (or security mode 0); 1 the detector asks for a data clear; else 0. */
int IsNeedClearData(void);
void s_AttackDeleteApp(void);

void vPedStartUpLightLED(int seconds);
void vPedSetStatusLed(int mode);
void s_PedLedIdle(void);
void vPedBeep(uint32_t ms, uint32_t waitUs, uint32_t freq);
void vPedLcdLight(uint32_t delayUs, uint32_t holdUs);
void s_DpaGpioPower(int on);
void s_DpaEnable(int on);

#ifdef __cplusplus
}
#endif

#endif
