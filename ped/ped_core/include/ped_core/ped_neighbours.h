/* Calls of the daemon's core into a neighbour of its own: the tamper response, its alarm patterns
 * and flags. Until it lands, tests and the simulator build of tessard link its stand-in
 * (ped_tamper_standin; docs/standins.md). */
#ifndef PED_CORE_PED_NEIGHBOURS_H
#define PED_CORE_PED_NEIGHBOURS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The tamper response: 0 after a response; -3819 while another one runs. */
int vAttackTrigger(int attackType, int attackInfo);
/* The tamper action the tamper screens take (0: show the tamper information). */
int vAttackAction(void);
/* The tamper trigger state for the tamper hardware. */
void SetTriggerState(int value);
/* Alarm patterns: count blinks of the buzzer and lights; a long beep and count short ones. */
void vPedAlarmBlink(int count);
void vPedAlarmBeep(int count);
/* 1 when "ro.fac.sn" is empty or unset. */
int s_IsSnEmpty(void);
/* The tamper check flag: the tamper screens are shown only while it is set. */
extern int ped_check_tamper;

#ifdef __cplusplus
}
#endif

#endif
