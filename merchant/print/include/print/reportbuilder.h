/* The transaction report builder: reads the journal ("F36V2.DAT") over a date range (optionally a
 * time of day, a category and one settlement account), sums the amounts per category, orders the
 * records by date, category and time in a doubly linked list, pages through them and their totals
 * on screen and asks whether to print. The report printout walks the list from its head, turns
 * each node back into a journal record (FnToTransaction) and frees it (FnReleaseReport).
 *
 * Main thread only: the list, the sums and the inputs are unguarded process-wide state. */
#pragma once

#include <stdint.h>

#include "mcore/trnrecord.h"

/* One journal record reduced to what the report needs (memory only). */
typedef struct ReportData {
    uint8_t payServiceFlag;   /* journal 4428 */
    char stan[7];             /* 25 */
    char approval[7];         /* 41 */
    char rrn[13];             /* 48 */
    char procCode[7];         /* 61 */
    char grossAmount[13];     /* 4429 */
    char amount[13];          /* 68 */
    char couponAmount[13];    /* 4442 */
    char paidAmount[13];      /* 81 */
    char settledAmount[13];   /* 94 */
    uint8_t dateTime[10];     /* 2168: BCD YY MM DD hh mm ss, then 4 bytes */
    char pan[20];             /* 2178 */
    char cardLabel[20];       /* 2198 */
    int32_t dateNumber;       /* 2252: YYMMDD */
    int32_t payServiceIndex;  /* 2260 */
    int32_t chargeIndex;      /* 2256 */
    int32_t payGroupId;       /* 4412 */
    int32_t payServiceId;     /* 4416 */
    char shiftNumber[4];      /* 2264 */
    char billType[16];        /* 2268 */
    uint8_t category;         /* 2284: set by FnFilterTransactionType */
    uint8_t subCategory;      /* 2285 */
    char settleAccount[30];   /* 2218 */
    int32_t unitCode;         /* 364; "600272": the unit byte 1002 */
    char qrTerminalId[9];     /* 2337, the first 9 bytes */
} ReportData;

typedef struct ReportNode {
    ReportData data;
    struct ReportNode *next;
    struct ReportNode *prev;
} ReportNode;

#define REPORT_SUM_COUNT 15 /* categories 0 to 14 */
#define REPORT_SUM_TEXT 20  /* decimal texts in memory: 2,000 amounts of 12 digits fit */
#define REPORT_TITLE_COUNT 25
#define REPORT_TITLE_SIZE 128

/* ---- the builder's inputs, set by the report screens ---- */
extern int From_Date, To_Date;            /* Gregorian YYMMDD (year modulo 100) */
extern char billFrom_DateTime[11];        /* "hh:mm" */
extern char billTo_DateTime[11];          /* "hh:mm" */
extern uint16_t ReportFilters;            /* 0 all categories, else one category */
extern int i_reportBuilder_SelectedAccountIndex; /* -1 all settlement accounts */
extern uint16_t ReportPresenter;          /* 14 preview and print, 15 print only, 16 view only */
extern int FormName;                      /* 12 and 13: the totals-only report kinds */

/* ---- the list and its sums ---- */
extern ReportNode *HeadOfReportList;
extern ReportNode *TailOfReportList;
extern int TxnCount;
extern char SumTable[REPORT_SUM_COUNT][REPORT_SUM_TEXT];
/* Coupon sum, paid sum and their total of credit purchases. */
extern char SumTable_Subside[3][REPORT_SUM_TEXT];

/* ---- titles in the terminal language ---- */
extern char byaTrnTypesTitle[REPORT_TITLE_COUNT][REPORT_TITLE_SIZE];
extern char Readable_Print_[REPORT_TITLE_SIZE];
extern char PrintConfirm[REPORT_TITLE_SIZE];

void ReportBuilderMessageInit(void);

/* Mode 0: date and time of day; 1: date only; others accept nothing. 0: print the list (it
 * stays in memory); -6: abandoned, empty or view-only (the list is freed). */
int FnReportBuilder(int mode);

ReportNode *FnGetNewNode(const ReportData *data); /* null when memory runs out */
int FnInsertAtHead(const ReportData *data);       /* 0, or -1 when memory runs out */
int FnInsertAtTail(const ReportData *data);       /* 0, or -1 when memory runs out */
int FnReleaseReport(void);                        /* the number of nodes freed */
int CompareData(const ReportNode *a, const ReportNode *b);
void sort(ReportNode *head);
/* 0, or -1 when the node could not be allocated (nothing summed then). */
int FnProcessTransaction(const TransactionRecord *rec);
int FnFilterTransactionType(TransactionRecord *rec);
int FnFilterAccountNumber(const TransactionRecord *rec);
/* FnFilterAccountNumber for a chosen account index (-1 all). */
int FnFilterAccountNumberOf(const TransactionRecord *rec, int index);
int FnPreview(void);
int FnShowTransaction(const ReportNode *node, int position, int count);
/* The detail page of a node with a time-out in seconds (0: none); FnShowTransaction waits 60. */
int FnShowTransactionFor(const ReportNode *node, int position, int count, int seconds);
int FnShowAccumulatedAmounts(void);
void FnToTransaction(const ReportNode *node, TransactionRecord *rec);
int FnTrnHasAccount(const ReportNode *node);
void FnProgressReport(void);
void FnReverseProgress(void);

/* The node's data taken from a journal record (the category as the record holds it). */
void FnReportDataFromRecord(const TransactionRecord *rec, ReportData *out);
/* The title slot of a node as the preview shows it (discounted variants included). */
int FnReportTitleSlot(const ReportData *d);

/* ---- the charge-wallet report: wallet charges ("F25V2.DAT") and the card payments that bought
 * wallet credit (journal records of "600000" or a payment service whose service type is 13) ---- */
#define REPORT_WALLET_SUMS 6   /* categories 0 to 5 */
#define REPORT_WALLET_TITLES 9
extern char SumTable_ChargeWallet[REPORT_WALLET_SUMS][REPORT_SUM_TEXT];
extern char byaTrnTypesTitle_ChargeWallet[REPORT_WALLET_TITLES][REPORT_TITLE_SIZE];

/* As FnReportBuilder; the wallet journal over the days and times given, the card payments over
 * From_Date..To_Date. No account filter. */
int FnReportBuilder_ChargeWallet(int mode, int fromDate, int toDate, const char *fromTime, const char *toTime);
int FnFilterTransactionType_ChargeWallet(ChargeWalletRecord *rec);
int FnProcessTransaction_ChargeWallet(const ChargeWalletRecord *rec); /* 0, or -1 out of memory */
int FnFilterTransactionType_ChargeWallet_ChargeCredit(TransactionRecord *rec);
int FnReportBuilder_ChargeWallet_FilterChargeCreditTrn(const TransactionRecord *rec);
int FnProcessTransaction_ChargeWallet_ChargeCredit(const TransactionRecord *rec); /* 0, or -1 */
int FnPreview_ChargeWallet(void);
int FnShowTransaction_ChargeWallet(const ReportNode *node, int position, int count);
int FnShowAccumulatedAmounts_ChargeWallet(void);
void FnToTransaction_ChargeWallet(const ReportNode *node, ChargeWalletRecord *rec);
/* The wallet title slot of a node as the preview shows it. */
int FnReportWalletTitleSlot(const ReportData *d);
/* Fills the wallet titles in the terminal language (part of ReportBuilderMessageInit). */
void FnReportWalletTitles(void);
