/* Lines shared by the journal and shift receipts: the report header (logo, merchant name,
 * terminal id, report date) and the per-account section. */
#pragma once

#include "mcore/amount.h"

/* The logo when the network logo is not pre-printed (kind 6 with tax information, else the
 * default network logo 56), the merchant name when the logo was printed or on the R67 and W245,
 * the terminal id and the report date from the terminal clock. */
void ReportLines_Header(void);
/* The heading (centred, in that style) and, for each entry up to the capacity or the first without an
 * account: account, count, total, paid sum (discount flag), settlement sum (settlement flag),
 * a dashed line between entries. */
void ReportLines_PerAccount(const TotalReportPerAcc *entries, int capacity, const char *heading, unsigned char style);
/* The same under "Statistics Per Account", style 2. */
void ReportLines_PerAccountSection(const TotalReportPerAcc *entries, int capacity);
/* The account picker of the reports under "Select Account", "All" offered: 1 with the chosen index
 * (or -1 for all accounts) in *index, 0 after a cancel (the idle screen is shown). */
int ReportLines_PickAccount(int *index);
