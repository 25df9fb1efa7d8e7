/* The shift reports over the journal: the invoice of one shift of a day (its records and
 * totals), the report of a terminated shift (its times and totals) and the total report over a
 * day's shifts. Main thread only; every flow ends at the idle screen. */
#pragma once

#include <stdint.h>

#include "mcore/trnrecord.h"
#include "mui/forms.h"

/* Shift numbers a day lists (the newest when a day has more). */
#define SHIFT_LIST_MAX 100

extern int shiftReportMenuIndex;               /* 0 invoice, 1 terminated shift */
extern int i_ShiftReport_SelectedAccountIndex; /* -1 all accounts */
extern int i_ShiftTotalReport_SelectedAccountIndex;
extern int time_bf;                            /* the day, Gregorian yymmdd; -1 none */
extern OptionItem _ShiftNumList[SHIFT_LIST_MAX];

int fnShiftCurrentRep(int parameter);
int fnShiftTerminatRep(int parameter);
int fnShiftReport_Entry(int kind);
int fnShiftReport_SelectAccount(void);
int fnShiftReport_Date(void);
int fnShiftReport_FilterAccount(const TransactionRecord *rec);
/* Builds the day's shift-number list (newest first, each number once) and opens the choice:
 * the number of items. */
int fnShiftReport_Date_Callback(char *text);
int fnShiftCurrentRep_GetShiftNo_Callback(int value);
int fnShiftTerminatRep_GetShiftNo_Callback(int value);

int fnShiftTotalRep(int parameter);
int fnShiftTotalRep_SelectAccount(void);
int fnShiftTotalRep_Date(void);
int fnShiftTotalRep_FilterAccount(const TransactionRecord *rec);
/* Gathers and prints the totals of the day's shifts: the number of shifts counted. */
int fnShiftTotalRep_Date_Callback(char *text);
