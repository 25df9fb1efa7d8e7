/* Key feedback: the key-press beep on the keypad driver's buzzer and the vibration motor, both
 * driven through text attributes in sysfs (written without a trailing newline). */
#ifndef QEL_FTK_KEYBEEP_H
#define QEL_FTK_KEYBEEP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Opens path for writing, writes text, closes: 0, or 1 when it cannot be opened or written. */
int ftk_sysfs_write(const char *path, const char *text);
/* Frequency 2000, duration 100, volume 50, then the trigger: the trigger write's result. */
int ftk_key_beep(void);
/* Motor on, at least 100 ms of the monotonic clock, motor off. */
void ftk_vibrate(void);

#ifdef __cplusplus
}
#endif
#endif
