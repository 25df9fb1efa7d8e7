/* The configuration in memory (_TermConfig) shared with the threads that are not the main loop.
 *
 * Only the main loop changes the record. Two kinds of readers run beside it:
 *  - the cash-register listener's orders, which hold the UI lock (TermConfig_Lock) while they
 *    read any field;
 *  - the status bar, the port code and the notification thread's beep, which take no lock and
 *    read only the shared bytes below, each with an atomic load (TermConfig_SharedByte).
 * So every change of the record in memory goes through TermConfig_Replace (the whole record) or
 * TermConfig_SetByte (one byte): both store the shared bytes atomically, and Replace holds the
 * UI lock. The record's layout is that of F2.DAT, unchanged. */
#ifndef MERCHANT_CORE_TERMSHARED_H
#define MERCHANT_CORE_TERMSHARED_H

#include <stddef.h>
#include <stdint.h>

#include <mutex>

#include "core/records.h"

/* The lock that excludes the listener's orders while the record changes. It is the UI lock
 * (UiLock, mui/events.h, returns this one): each EventCheck pass holds it, so the settings pages
 * already do; the main loop's changes outside a pass (the idle step's configuration download)
 * take it here. Recursive. */
std::recursive_mutex &TermConfig_Lock(void);

/* Whether the record's byte at `offset` is read by the threads that take no lock: 406 (the
 * preferred link of the two-link types) and 584 (connection type), for the status bar; 460, 461
 * (register protocol and medium), 546-547 (scale) and 662-663 (scanner port), for the port
 * code; 658-659 (failure beep), for the notification thread. A 16-bit field is read byte by
 * byte: a reader that meets a change may see one byte of each record, never a torn byte. */
bool TermConfig_IsSharedByte(size_t offset);

/* The record's byte at `offset` (a shared byte), loaded atomically; 0 when there is no record. */
uint8_t TermConfig_SharedByte(size_t offset);
/* Its 16-bit little-endian field at `offset` (546, 658, 662), from two such loads. */
uint16_t TermConfig_SharedLe16(size_t offset);

/* Main loop: makes `next` the record in memory under the UI lock, the shared bytes stored
 * atomically. `next` may be _TermConfig itself (nothing to copy). */
void TermConfig_Replace(const TerminalConfig *next);

/* Main loop: sets one byte of the record in memory under the UI lock, atomically when it is a
 * shared byte. */
void TermConfig_SetByte(size_t offset, uint8_t value);

#endif
