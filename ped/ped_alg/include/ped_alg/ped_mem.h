// PED memory, delay and timer helpers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PED_TIMER_SLOTS 15

// Memory classes 0 and 1; any other gives null.
void *PedMalloc(size_t size, int mem_class);
// Wipes the first len bytes, then frees; a null block does nothing.
void PedFree(void *block, size_t len);
void PedMemset(void *buf, int value, size_t len);
// Wipe that the compiler keeps.
void PedWipe(void *buf, size_t len);
void vPedSleepMs(uint32_t ms);

// 10-ms ticks of the monotonic boot clock, 32-bit, wrapping.
uint32_t PedTickNow(void);
void PedTimerSet(int slot, uint32_t ms);
uint32_t s_ulPedTimerCheck(int slot);
void s_PedTimersInit(void);

#ifdef __cplusplus
}
#endif
