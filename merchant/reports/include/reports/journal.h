/* The journal report: every approved transaction of one kind on one day, optionally in a time
 * window, from the journal ring F36V2.DAT newest first, with its totals and per-account totals.
 * Main thread only; the flow ends at the idle screen. */
#pragma once

#include <stdint.h>

#include "mcore/amount.h"
#include "mcore/trnrecord.h"
#include "print/reporttotals.h"

/* Flow state, cleared at each entry. */
extern uint8_t s_ucFilterType;      /* 0 by date, 1 by date and time window */
extern int s_iTrnType;              /* journal kind (the menu item id) */
extern JournalFilter s_sJournalInfo; /* processing code and NUL, the sub-type at byte 7 */
extern char s_ucDate[11];           /* YYYY/MM/DD as entered */
extern int s_iDate;                 /* that day, Gregorian yymmdd */
extern char s_ucStartTime[6], s_ucEndTime[6];
extern int s_iFromTimeHour, s_iFromTimeMin, s_iToTimeHour, s_iToTimeMin;
extern int i_journal_SelectedAccountIndex; /* -1 all accounts */
extern TotalReportPerAcc *s_pstTotalReportPerAcc;
extern int s_iTotalReportPerAccRecCount;

int fnJournalReport(int filterType, int kind);
/* 1 for the kinds 1-4, 7 and 10-16. */
int fnJournalReport_IsValidTrnType(int kind);
int fnJournalReport_SelectAccount(void);
int fnJournalReport_GetDate(void);
int fnJournalReport_GetDate_CallBack(char *text);
int fnJournalReport_GetStartTime(void);
int fnJournalReport_GetStartTime_Callback(char *text);
int fnJournalReport_GetEndTime(void);
int fnJournalReport_GetEndTime_Callback(char *text);
void fnJournalReport_SetJournalParameter(void);
/* 1 when the record belongs to the journal (it was added to the totals and counted), else 0. */
int fnJournalReport_ProcessTrnInfo(TransactionRecord *rec, TransactionTotals *totals, int *count);
void printHeader(void);
/* The scan, the printing and the totals; ends on the idle screen. */
int fnJournalReport_Print(void);

/* The deletion of the journals (the menu's "Delete Reports"): the merchant password, "You Sure?"
 * (Enter within 5 s), the switch's approval of a "750000" request (not asked under switch
 * profile 2), then F36V2.DAT and, except under profile 2, F25V2.DAT go with their side files. A
 * refusal, no answer or a journal that stays shows "Error in Operation". Ends at the idle
 * screen: its result. */
int DeleteReports(int parameter);
/* The request and its answer: 0 approved, -1 otherwise (after the box with the reason). */
int DeleteReports_GenerateISO(void);
