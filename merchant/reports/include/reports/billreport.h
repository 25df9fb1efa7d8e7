/* The transaction report of the menus: over a date or a date-and-time range, the detail of every
 * record, a daily invoice or only the totals per kind, for the transaction journal (ids 0-5) or
 * the charge-wallet journal (ids 6-11). The screens set the report builder's inputs up, the
 * builder reads, sorts, previews and asks, and the printout walks its list. Main thread only;
 * every path ends on the idle screen. */
#pragma once

#include <stdint.h>

#include "mcore/trnrecord.h"
#include "print/reporttotals.h"
#include "reports/settlement.h"

/* Report set-up, from the menu item to the return to idle. */
extern int s_inputReportType;   /* the menu item id, 0-11 */
extern int reportTypeWay;       /* 50 for the charge-wallet report, else 0 */
extern int s_reportType;        /* 0 or 1 detail, 2 or 3 totals only, 4 or 5 invoice */
extern int s_reportType_2;      /* the builder's form number */
extern uint8_t s_byDateFilter, s_byTimeFilter;
extern uint16_t s_wReportPresenter, s_wTrnType;
extern int From_Date_Local, To_Date_Local;
extern char billFrom_DateTime_Local[11], billTo_DateTime_Local[11];
/* The range as entered, for the printed header (the dates are the settlement screens' texts). */
extern char s_byaFromTimeStr[11], s_byaToTimeStr[11];
/* The totals per kind that the footer prints (index = kind). */
extern TransactionTotals s_TrnReportTotals[REPORT_TOTAL_CATEGORIES];

int fnBillReport(int id);
/* 1 for the ids 0-11. */
int fnBillReport_ChrckValidReportType(int id);
void fnBillReport_SetReportParameter(int id);
void fnBillReport_GetReportCaption(int id, char *out); /* 128 bytes */
/* 1 chosen (in *out), 0 cancelled. */
int fnBillReport_SelectPresenter(int id, uint16_t *out);
int fnBillReport_SelectTrnFilter(int id, uint16_t *out);
int fnBillReport_SelectAccount(void);
int fnBillReport_GetStartDate(void);
int fnBillReport_GetStartDate_CallBack(char *text);
int fnBillReport_GetStartTime(void);
int fnBillReport_GetStartTime_CallBack(char *text);
int fnBillReport_GetEndDate(void);
int fnBillReport_GetEndDate_CallBack(char *text);
int fnBillReport_GetEndTime(void);
int fnBillReport_GetEndTime_CallBack(char *text);
int fnBillReport_BuildReport(void);
/* The totals entry of a record as the report builder left it (its category byte set). */
int fnBillReport_GetIndex(const TransactionRecord *rec);
int fnBillReport_GetIndex_ChargeWallet(const ChargeWalletRecord *rec);
void fnBillReport_FillTrnReport(const TransactionRecord *rec, TransactionTotals *entry);
void fnBillReport_FillTrnReport_ChargeWallet(const ChargeWalletRecord *rec, TransactionTotals *entry,
                                             TransactionTotals *profit);
int fnBillReport_PrintReport(void);
