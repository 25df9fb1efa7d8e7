/* Pairing with the external PIN pad: the link keys in the terminal PED, the challenge, the three
 * session keys; the pad's identity, version and capability checks and its LED sequence. */
#pragma once

#include <stdint.h>

#include <atomic>

/* The pad's record (66 bytes, cleared at start-up): its serial-number text, its version as the
 * pad sends it (8 bytes, not always ended by a NUL) and the lowest version served ("1.05"). */
typedef struct PinpadInfo {
    char serial[50];    /* 0 */
    char version[8];    /* 50 */
    char minVersion[8]; /* 58 */
} PinpadInfo;
static_assert(sizeof(PinpadInfo) == 66, "PinpadInfo is 66 bytes");
extern PinpadInfo _vqST_PinpadInfo;

/* The clear session PIN key of the last pairing (16 bytes and a NUL): it deciphers the pad's PIN
 * blocks. */
extern unsigned char _T_TPK[17];
/* The MAC and data session keys pass through these while being sent, then are wiped. */
extern unsigned char _T_TAK[17];
extern unsigned char _T_TDK[17];

/* Pairing. 0 when the switch does not allow the pad (byte 665 set to 2 and saved), the PIN-pad
 * byte's value when the pad is not on; else 1 when the pad took all three session keys, 0 when a
 * step failed (the step and its code are logged, nothing after it is sent). */
int VQPP_Init(void);
/* Opens the terminal PED: OsPedOpen's result. */
int VqOsPedOpen(void);
/* Erases the terminal PED's keys and writes the link master key (master slot 1, in clear) and the
 * authentication setting (data key 4, under master slot 1): 0, or the first failing call's
 * result. */
int InjectDeviceKey(void);
/* One key block of the kind (2 master key, 5 data key ...; see the table in pairing.cpp) for the
 * terminal PED: OsPedWriteKey's result. */
int InjectKey(const unsigned char *key, int kind, int length);
/* The pairing challenge (classic 0x98): -1 when the terminal PED cannot encipher it (nothing is
 * sent), 255 when the exchange fails, else 0. */
int ExPPVerifyVK20(const unsigned char *challenge, int length);
/* Draws and sends the PIN, MAC and data session keys: the last write's result; a failed write
 * stops the rest. */
int InjectPinPadKeys(void);
/* Reads the pad's serial number and version into _vqST_PinpadInfo: the version read's result (0
 * or 255), or the PIN-pad byte's value when the pad is not on. */
int VQPP_Introduction(void);
/* 255 when the pad is not on; 1 when its version is not below the minimum; 0 after switching the
 * pad off in memory. */
int VQPP_CheckSupportVer(void);
/* The terminal's language on the pad, then the start-up beeps: the language command's low byte. */
int VQPP_SetLanguageAndBeep(void);
/* 0 when the pad has a contactless reader, else 255 (nothing sent while the pad is not on). */
int VQPP_GetTermInfo(void);
/* 0 when the pad has a magnetic-stripe reader, else 255 (nothing sent while the pad is not on). */
int VQPP_HasMsrModule(void);
/* Before a PIN entry: opens the pad's PED and sets pedIsActive from the outcome (1 on 0), then
 * opens the pad's stripe reader when event 8 has a handler. The open's result, or the PIN-pad
 * byte's value when the pad is not on. */
int PP_Test_PinPad_Module(void);
/* The pad's readers as start-up and the settings screen found them (1 present). */
extern std::atomic<uint8_t> pinpad_hasClessModule;
extern std::atomic<uint8_t> pinpad_hasMsrModule;
/* The phone-token schemes the pad's contactless reader serves (1 on), as the set-up sent them to
 * the pad (ExPedSetNFCFlag); main thread only. */
extern uint8_t mana, rightel, tabriz;
/* The LED sequence on the pad's four contactless LEDs, d milliseconds a step (7 d in all). */
int VQPP_LEDDance(int d);
/* The phone-token schemes the terminal accepts (three raw bytes, 1 yes): the pad's status, or the
 * exchange's negative code. */
int ExPedSetNFCFlag(uint8_t rightel, uint8_t mana, uint8_t tabriz);
