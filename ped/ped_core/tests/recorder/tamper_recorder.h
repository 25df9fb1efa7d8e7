/* Test double of the tamper response for the unit tests of the key stores and screens (the real
 * response, library ped_tamper, shows screens and sounds alarms for seconds): logs the response's
 * two opening lines, marks the PED tampered in memory and keeps the events. The tamper action logs
 * its line and answers 0; the trigger states and the alarm patterns' counts are recorded;
 * s_IsSnEmpty reads "ro.fac.sn"; the tamper check flag is 1. Never linked into a program. */
#ifndef PED_CORE_TAMPER_RECORDER_H
#define PED_CORE_TAMPER_RECORDER_H

#include "ped_core/ped_neighbours.h"

#ifdef __cplusplus
#include <utility>
#include <vector>

namespace standin_ped9 {
/* The (type, info) pairs raised since the last clear. */
std::vector<std::pair<int, int>> events();
void clear();
/* SetTriggerState values, vPedAlarmBlink and vPedAlarmBeep counts since the last clear_alarms. */
std::vector<int> trigger_states();
std::vector<int> blinks();
std::vector<int> beeps();
void clear_alarms();
}  // namespace standin_ped9
#endif

#endif
