/* Stand-ins for the account and reprint entries of the reports (merchant/reports), with the
 * names, arguments and results of the real calls. Each records its call in the call log and
 * answers the hub's script (the default given). Delete this header and src/reports.cpp when the
 * reports land. */
#pragma once

#include "core/records.h"

/* Shows the active terminal account: non-zero (1) when it showed nothing to manage. */
int fnTermAccMng_DisplayActiveAccountInfo(void);
/* The account management (0 select, 1 report, 2 fetch) is with the settings stand-ins
 * (mstandin/settings.h), the last receipt's reprint with the print stand-ins (mstandin/print.h). */
/* The active account's index in the table: the first record whose active byte is '1' (recorded;
 * the hub's script overrides), -1 when none. */
int fnTermAccMng_GetActiveAccountIndex(const TerminalAccountRecord *table, int count);
/* The account number with all but its first 4 and last 4 characters as '*'. */
void fnTermAccMng_MaskAccountNumber(const char *number, char *out);
