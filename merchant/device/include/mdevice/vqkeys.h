/* Keyboard, key-beep, buzzer and back light, and the magnetic-stripe reader. */
#pragma once

#include <stdint.h>

/* Up and down keys of the W245 model (21 and 7 there, else 0). */
extern int VQKEYUP_mapped;
extern int VQKEYDOWN_mapped;
/* The keypad device's descriptor, -1 until OpenKeyboard. */
extern int gfd;

/* The plain pair: the keypad only. 0 when a key waits, else 255. */
int VqNoChqkbhit(void);
/* The next key as an application code (waits for one); 255 on a library error, 0 unknown. */
uint8_t VqNoChqGetkey(void);
/* The checking pair: also watches the cash-register link during a cash-register operation. */
int Vqkbhit(void);
uint8_t Vqgetkey(void);
void Vqkbflush(void);
/* The application code of a library key code (the mapping table), 0 when none. */
uint8_t VqMapKey(int library_code);
/* The library code of the last table pair with that application code, 0 when none. */
int vqKeypad_mapToPosKey(uint8_t app_code);

int OpenKeyboard(const char *path);
void CloseKeyboard(void);
/* Key beep on or off, and the keypad back light with it. */
void Vqkbmute(uint8_t on);
void Vqkblight(uint8_t on);
int VqChangeVolume(int level);
/* The user buzzer frequency, moved by step up or down and kept within 0..500,000. */
int ChangeFrequnceVolume(int step, int up);

/* ---- magnetic-stripe reader ---- */
int VqMagOpen(void);
void VqMagClose(void);
void VqMagReset(void);
/* 0 when a card was swiped, else 255. */
int VqMagSwiped(void);
/* Bit mask of the tracks read (1, 2, 4); each good track's text and a NUL in its buffer (room for
 * 80, 41 and 108 bytes: the ISO/IEC 7811 maxima). 0 when the read fails. */
int VqMagRead(char *track1, char *track2, char *track3);
#define VQ_TRACK1_MAX 79
#define VQ_TRACK2_MAX 40
#define VQ_TRACK3_MAX 107
