/* Calls of the daemon's core into neighbours of their own: the PED status and prompt screens and
 * the tamper response. Until they land, tests and the simulator build of tessard link their
 * stand-ins (ped_screens_standin, ped_tamper_standin; docs/standins.md). */
#ifndef PED_CORE_PED_NEIGHBOURS_H
#define PED_CORE_PED_NEIGHBOURS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The PIN-interval waiting screen: shows the seconds left; its result. */
int iPedWaitInterval(int seconds);

/* The tamper response: 0 after a response; -3819 while another one runs. */
int vAttackTrigger(int attackType, int attackInfo);

#ifdef __cplusplus
}
#endif

#endif
