/* "Last ten Receipt": the ten newest card transactions of the journal as a list of amount, time
 * and date, the detail page of the one picked and its reprint (charge PINs and multiple charges
 * only for the card that paid them). Main thread; every path ends on the idle screen. */
#pragma once

#include "mcore/trnrecord.h"
#include "print/reportbuilder.h"

#define LASTPRINT_MAX 10

extern int i_reportBuilder_SelectedAccountIndex_LastPrint;
extern ReportNode *HeadOfReportList_LastPrint;
extern ReportNode *TailOfReportList_LastPrint;
extern char PrintLatTrnReceipt_ActionType[7];

/* The entry of the menu item and of idle key '9'. */
int fnPrintLatTrnReceipt_Entry(int ignored);
int fnBillReport_SelectAccount_LastPrint(void);
int fnPrintLatTrnReceipt(void);

ReportNode *FnGetNewNode_LastPrint(const ReportData *data); /* null when memory runs out */
int FnInsertAtHead_LastPrint(const ReportData *data);       /* 0, or -1 out of memory */
int FnReleaseReport_LastPrint(void);                        /* the number of nodes freed */
/* Writes the record's category into its byte 2284; returns it. */
int FnFilterTransactionType_LastPrint(TransactionRecord *rec);
/* 0 when the record belongs to another account than the chosen one, else 1. */
int FnFilterAccountNumber_LastPrint(const TransactionRecord *rec);
int FnProcessTransaction_LastPrint(const TransactionRecord *rec); /* 0, or -1 out of memory */
/* The list and the detail pages: the node confirmed with Enter, or null. */
ReportNode *FnPreview_PrintLastTransaction_New(int count);
/* One list row: paid amount (13 columns), hh:mm (8), MM/DD (7); out holds 101 bytes. */
void FnGetTransInfo_Line(const ReportNode *node, char *out);
int FnShowTransaction_LastPrint(const ReportNode *node, int position, int count);
int fnPrintLatTrnReceipt_GetCardInfo(void);
int fnPrintLatTrnReceipt_checkCardInfo(const ReportNode *node);
