/* The event table and the poll: one handler per event number, filled by the screens and called
 * by EventCheck (every 20 ms on the main loop) with a pointer to the event's data. */
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>

/* Event numbers. */
#define EVT_KEY 0
#define EVT_CARD 1
#define EVT_PIPE 2
#define EVT_CLESS 3
#define EVT_BARCODE 4
#define EVT_SSP1126 5
#define EVT_PHONE_POLL 6
#define EVT_PINPAD_CARD 7
#define EVT_PINPAD_FLOW 8
#define EVT_PINPAD_POLL 10
#define EVT_GESTURE 11
#define EVT_SLOTS 20

typedef int (*EventHandlerFn)(void *data);

/* The table: a slot per event number, null when empty. Slots are atomic: the cash-register
 * listener thread raises event 5 beside the main loop. */
typedef struct EventHandlerTable {
    std::atomic<EventHandlerFn> slot[EVT_SLOTS];
} EventHandlerTable;

extern EventHandlerTable *EventHandler;

/* Start-up hook: nothing to do (the table is static). */
void EvtDispacher_Init(void);
/* Stores the handler in the slot (replacing any); prev is accepted and ignored. Returns event. */
int RegisterEvent(int event, EventHandlerFn handler, uintptr_t prev);
void UnRegisterEvent(int event);
int IsRegisteredEvent(int event);
/* The slot's handler's result, or the event number when the slot is empty. */
int RaiseEvent(int event, void *data);

/* One pass over the input sources (main loop only). */
void EventCheck(void);
/* The idle sending of pending reversals, advices and remote-update reports. */
void CheckRev(void);

/* The UI lock: each EventCheck pass holds it; a thread that raises an event itself (the
 * cash-register listener) takes it around its dispatch. Recursive. The changes of the
 * configuration in memory take it too (it is TermConfig_Lock, core/termshared.h). */
std::recursive_mutex &UiLock(void);

/* ---- poll state ---- */
/* 1 while the idle screen is shown. */
extern std::atomic<uint8_t> IsInIdle;
extern int timeCnt;
extern int checkBatteryTimeCnt;
extern int IdleTickCount;
/* 1 allows one contactless stored-value card read. */
extern std::atomic<int32_t> CL_Flag;
extern std::atomic<int32_t> centralCallingAmount;
extern std::atomic<int32_t> CentralgotoMenu;
extern std::atomic<int32_t> cancelByCoustomerMenu;
extern std::atomic<int32_t> SSPCancelPressed;
/* Set once the barcode reader's port is open and ready. */
extern std::atomic<uint8_t> IsBarcodeReady;
/* The scanned barcode text (NUL-terminated). */
extern char BarcodeBuff[5001];
/* 1 while the platform's screen saver is active (written by the power-event thread). */
extern std::atomic<uint8_t> g_ucScreenSaverFlag;
/* What event 2 hands over for a reset request on the register's serial pipe (zeroed). */
extern unsigned char Rs232_BuffReset[16];
