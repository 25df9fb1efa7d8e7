/* Software timers, the BCD clock and the system services of the merchant application: identity
 * properties, beeper, battery flag, power-off, power-manager requests and the touch panel. */
#pragma once

#include <stdint.h>

#include <atomic>

/* ---- the terminal's capabilities (filled by the display start-up) ---- */

/* Model codes: 0 V480, 1 V590, 2 V592, 3 V330, 4 R67, 5 W245. */
typedef struct TerminalFacility {
    int32_t modelCode;
    uint8_t modem;    /* 1 with a dial-up modem */
    uint8_t ethernet; /* 1 with an Ethernet port */
    uint8_t wifi;     /* 1 with a Wi-Fi module */
    uint8_t cellular; /* 1 with a cellular module */
    uint8_t battery;  /* 1 when it runs on a battery */
    uint8_t touch;    /* 1 with a touch panel */
    uint8_t spare[2];
} TerminalFacility;
static_assert(sizeof(TerminalFacility) == 12, "TerminalFacility is 12 bytes");

/* The one capability record; null until the start-up allocates it (read as all zero). */
extern TerminalFacility *_terminal_Facility;
/* The model code of the capability record; 0 (V480) while there is none. */
int VqModelCode(void);

/* ---- timers: 30 slots of 100 ms ticks ---- */

#define VQ_TIMER_SLOTS 30
/* Starts slot (0..29) to expire after ticks x 100 ms; restarts a running slot. Other slots: no
 * effect. Safe beside VqTimerCheck of the same slot on other threads. */
void VqTimerSet(uint8_t slot, uint16_t ticks);
/* Remaining whole ticks, 0 once expired (and for slots above 29). Never waits, never allocates. */
uint16_t VqTimerCheck(uint8_t slot);
void VqDelayMs(uint16_t ms);

/* ---- clock: 6 BCD bytes, year - 2000, month, day, hour, minute, second ---- */

/* 0 done; 255 for a null pointer, a byte that is not BCD, a date that does not exist, or when
 * the platform refuses. The clock is left unchanged on 255. */
int VqSetTime(const unsigned char *bcd);
/* "%d/%02d/%02d-%02d:%02d:%02d" in the terminal's calendar (Solar Hijri in Persian): 0, or 255
 * for a null pointer or a date that is not BCD. out has room for 32 bytes. */
int VqGetStringTime(const unsigned char *bcd, char *out);

/* ---- identity, beeper, battery ---- */

int VqReadSN(char *out);   /* "ro.fac.sn"; the length, 0 when absent */
int VqEXReadSN(char *out); /* "ro.fac.pn" */
int VqReadPN(char *out);   /* "ro.fac.mach" */
/* OsBeep only for tones 1..7. */
void VqBeef(int tone, int duration_ms);
void VqTouchBeep(void);
/* 1 when the last battery test found the battery low. Written by the status-bar thread too. */
extern std::atomic<uint8_t> _TerminalLowBattery;
uint8_t VqGetBatteryLowStatus(void);

/* ---- power ---- */

void VqPowerOff(void);
void VqSystemSleep(int mode);
void VqSystemAllowScreenSaver(int flag);
void VqForbidSleep(void);
void VqInitScreenSaver(void);
void VqSetPowerKeyEnableStatus(uint8_t enable);
void VqSetPowerKeyEnableStatusByTermConfig(void);

/* ---- touch panel and gestures ---- */

struct tsdev;
extern struct tsdev *g_ptsdev;
extern std::atomic<int32_t> current_X;
extern std::atomic<int32_t> current_Y;
/* 0 done, -1 when the panel cannot be opened or configured. */
int OpenTouchScreen(void);
void CloseTouchScreen(void);
/* One non-blocking read: 0 and the position of a press that follows a lift; -1 without a device
 * or sample; a positive value when no position was read. */
int GetPixel(int *x, int *y);
int TestTouchScreen(void);
uint8_t VqTouchScr(void);
int VqTouchMute(int value);
/* 0 when the UI library read a gesture into the gesture record, else 1. */
int VqGesture(void);
void *VqgetGestureData(void);
