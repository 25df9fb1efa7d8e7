/* The merchant password and supervisor PIN check that every report, settings, shift and support
 * flow starts with, its failure counters and the merchant lock.
 *
 * Kinds: 0 the merchant password (TerminalConfig byte 596), 1 the supervisor PIN of the day
 * (Get_Supervisor_Pin). Five wrong entries of a kind are allowed; then the kind is refused. The
 * merchant password unlocks again 30 minutes (terminal clock) after the lock was taken at the
 * first check past the fifth failure; the supervisor PIN only through
 * fnCheckPassword_ResetPassCounter(1). Counters: bytes 666 and 668; lock: time 711
 * ("YYYYMMDDhhmm") and flag 723. Each change of a counter or of the lock is written to F2.DAT at
 * once. Main thread, or the cash-register listener under the UI lock; no lock of its own. */
#pragma once

#include <stdint.h>

/* The kind of the check in progress. */
extern uint8_t _passType;

/* Shows the entry form under the title (20 s, four masked digits) and checks the entry: 1 when
 * right, 0 in every other case (locked, wrong, cancelled, timed out, record not written). After
 * a cancel or a time-out it has already shown the idle screen. */
int fnCheckPassword(int kind, const char *title);
/* Compares the entered text for the kind in _passType and keeps the counters: 1 or 0. */
int fnCheckPassword_Callback(char *text);
/* The failure counter of the kind. */
unsigned fnCheckPassword_GetTryCount(int kind);
/* Kind 0 clears the merchant counter and the lock flag, kind 1 the supervisor counter, and writes
 * the record: 1 when written, else 0 after "General Failure". */
int fnCheckPassword_ResetPassCounter(int kind);
/* The same counting and lock rule for a merchant password that arrives without the form (the
 * cash register's requests): refuses while locked (showing the locked box), counts a wrong text
 * (without a box), clears the counter on a right one. 1 accepted, 0 refused. */
int fnCheckPassword_CheckText(const char *text);
/* The merchant-lock part of the check on its own: 1 when the merchant password may be asked for
 * now (counter below 5, or a lock that has run out, which it clears), 0 when refused (after the
 * locked box, or "General Failure" when the cleared lock could not be written). */
int fnCheckPassword_MerchantGate(void);
