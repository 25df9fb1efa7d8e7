/* Merchant feedback: beep-and-light patterns on threads of their own, the contactless reader's
 * light sequence, the printer check before a print-out and the Cancel key callback. */
#ifndef MDEVICE_VQNOTIFY_H
#define MDEVICE_VQNOTIFY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts a detached thread playing pattern 1..7: the thread-creation result (0 started). A pattern
 * that only sets lights (no beep, no pause) is played on the caller's thread: 0. */
int NotificationAction(unsigned char pattern);
void *FN_Run_NotificationThread(void *pattern);
/* Waits until every pattern started on a thread of its own has played to its end, at most
 * timeout_ms of real time: 0 when none plays any longer, -1 when one still does. A program about
 * to end calls it so that its last notification is not cut off. */
int NotificationAction_WaitPlayed(int timeout_ms);
/* Plays the pattern here; 2, 3, 4 and 7 sound only with the failed-transaction beep on. */
void NotificationAction_2(unsigned char pattern);
/* The contactless lights' start-up sequence: five steps and a pause of two steps. */
void LEDDance(uint16_t step_ms);
/* Contactless reader light 1, 2, 4 or 8 on (1) or off (0); the reader has no lights here. */
void VqPiccLight(uint8_t light, uint8_t on);
/* 0 when the printer can print, 255 when not (low battery, time-out in mode 0, key). Mode
 * non-zero insists until the printer is ready. */
uint8_t CheckPrinter(uint8_t mode);
/* Key callback of the card prompts: Cancel (27) shows the idle screen. */
void GeneralExit(void *key_event);

#ifdef __cplusplus
}
#endif

#endif
