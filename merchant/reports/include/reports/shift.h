/* Cashier shifts: the current shift (_ShiftConfig) and its ring F31.DAT, the "Shift Management"
 * screens (start, terminate with its receipt, status, auto-start, enable) and the accumulation of
 * journal records into the four category blocks that the shift receipts print. Main thread only;
 * every flow ends at the idle screen. */
#pragma once

#include <stdint.h>

#include "mcore/amount.h"
#include "mcore/trnrecord.h"
#include "print/reporttotals.h"

#define SHIFT_CATEGORIES 4

/* The per-account list of the shift receipts and its capacity in entries. */
extern TotalReportPerAcc *s_pstShiftTotalReportPerAcc;
extern int s_iShiftTotalReportPerAccRecCount;

int fnShiftMgmt_Start(int parameter);
int fnShiftMgmt_Terminate(int parameter);
int fnShiftMgmt(void);
/* 0 the shift was opened, 1 one was already open, -1 the ring did not take the record (the
 * current shift is as before). */
int fnShiftMgmt_Start_Callback(void);
/* Closes the open shift and prints its receipt; then a new shift opens when auto-start is 1 and
 * autoStart is non-zero. 0 closed, 1 nothing open or open in the other language, -1 the ring did
 * not take the record (nothing changed, nothing printed). */
int fnShiftMgmt_Terminate_Callback(void);
int fnShiftMgmt_TerminateShift(int autoStart);
int fnShiftStatus(int parameter);
int fnShiftSetting(int parameter);
int fnShiftEnable(int parameter);
int fnShiftEnable_Save(void);

/* Category of a journal record: 1 credit purchase (sub-type 2 or "280000"), 2 multi-purpose
 * (sub-type 11), 3 sub-type 15, else 0. */
int Shift_RecordCategory(const TransactionRecord *rec);
/* Adds the record into the totals: amount, paid, and the discount (amount less paid, less the
 * subsidy too for a credit purchase, whose subsidy is summed); with settlement, the settlement
 * amount; one more in the count. */
void Totals_AddRecord(const TransactionRecord *rec, TransactionTotals *totals, int credit, int settlement);
/* Adds the record into the block of its category. */
void Shift_AddRecord(const TransactionRecord *rec, TransactionTotals *blocks);
/* The decimal value of the record's shift-number text (0 when it holds no digits). */
int Shift_RecordNumber(const TransactionRecord *rec);
/* Adds b to the sum text (width REPORT_TOTAL_TEXT). */
void Totals_AddText(char *sum, const char *b);
