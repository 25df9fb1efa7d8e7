/* The terminal configuration in memory and its load rules. */
#ifndef MERCHANT_CORE_TERMCONFIG_H
#define MERCHANT_CORE_TERMCONFIG_H

#include "core/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The one configuration record of the run: the same 772 bytes as F2.DAT. Only the main thread
 * changes it, through core/termshared.h (other threads read it). Points at static storage from
 * the start. */
extern TerminalConfig *_TermConfig;
/* Switch profile (byte 709); 1 before the record is loaded. */
extern uint8_t _TerminalSWID;
/* The SIM slot in use: 0 the first, 1 the second (byte 147 once chosen); 16 when the start
 * found no SIM card. */
extern uint8_t ActiveSIM;
/* Support telephone text shown on the idle screen (byte 638, or the default). */
extern char EMCTXT[16];
/* The support number used when the configuration holds none (11 characters and a NUL). */
#define EMCTXT_DEFAULT "02188888888"

/* The load rules, applied to a record that was read successfully: returns 0 when the terminal
 * identifier is empty (no configuration; nothing else is done), else sets _TerminalLanguage
 * and _TerminalSWID from the record, turns byte 724 = 0 into 1 (in the record given; the load
 * gives a copy of the one in memory), fills EMCTXT and returns 1. */
int TermConfig_ApplyLoadRules(TerminalConfig *cfg);

/* Reads F2.DAT into _TermConfig (cleared first) and applies the load rules: 1 when the terminal
 * is configured, 0 when F2.DAT is missing, short or holds no terminal identifier. */
int TermConfig_Load(void);

/* How many of the six profile enable flags (bytes 20, 68, 144, 146, 306, 382) equal 1. */
int activeConnectionCount(const TerminalConfig *config);

#ifdef __cplusplus
}
#endif

#endif
