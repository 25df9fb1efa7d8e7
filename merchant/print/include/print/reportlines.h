/* The record blocks of the journal, shift and transaction reports. Each block is one page: after
 * it the printer is checked, and a block whose printer was fixed is printed again from its date
 * line. 0 printed (also for a record whose code has no title: its date line only), 255 the
 * printer stayed unready. Main thread only. */
#pragma once

#include <stdint.h>

#include "mcore/trnrecord.h"

/* The detailed block of the journal and shift reports (the title is the report's, not printed). */
int Rep_PrintBill_Content(const char *title, const TransactionRecord *record, unsigned char showShift,
                          unsigned char showSettlement);
/* The same block for the transaction report; the unit code is the report node's. */
int Rep_PrintBill_Content_2(const char *title, const TransactionRecord *record, unsigned char showShift,
                            unsigned char showSettlement, int32_t unitCode);
/* The compact line (time, RRN, amount) of the transaction report's list layout. */
int Rep_PrintBill_Content1(const TransactionRecord *record, int32_t spare);

/* The charge-wallet report: the detailed block of one wallet record and its compact line. */
int Rep_PrintBill_Content_ChargeWallet(const char *title, const ChargeWalletRecord *record, unsigned char spare,
                                       unsigned char showSettlement);
int Rep_PrintBill_Content_SummaryRecord_chargeWallet(const ChargeWalletRecord *record);
