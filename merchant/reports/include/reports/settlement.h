/* The switch's settlement inquiries: the settlement detail of one day (0200 "320000"), the
 * settlement total of a date range (0100 "110000") and the sum inquiry by date or by date and time
 * (0100 "110000" with field 24). Main-thread screen flows; each ends at the idle screen. */
#pragma once

#include <stdint.h>

#include "print/settlement.h"

/* ---- flow state (each entry sets what it uses) ---- */
extern char s_strReportDate[11];
/* The chosen account's index; 255 when none was chosen. */
extern uint8_t s_ucSelectedAccountIndex;
extern char s_byaFromDateStr[11], s_byaToDateStr[11];
extern int From_Date, _To_Date; /* Gregorian YYYYMMDD */
extern int _AccountCount;
extern int FilterType_Inquiry;      /* 0 by date, 1 by date and time */
extern int transactionType_Inquiry; /* 0 purchase, 1 subsidy, 2 payment service */
extern int AccountCount;
extern char fromDateStr[11], toDateStr[11];
extern int _From_Date, _To_Date_;
extern char FrmSumInquiry_byaFromTimeStr[11], FrmSumInquiryFROM_DateTime_Local[11];
extern char FrmSumInquiry_byaToTimeStr[11], FrmSumInquiryTO_DateTime_Local[11];

/* ---- settlement detail ---- */
int fnShaparakDetail(int parameter);
int fnShaparakDetail_Date_Callback(char *text);
int fnShaparakDetail_SelectAccountNumber(void);
int fnShaparakDetail_GenerateISOMsg(void);

/* ---- settlement total ---- */
int fnShaparakTotal(int parameter);
int fnShaparakTotal_StartDate_CallBack(char *text);
int fnShaparakTotal_GetEndDate(void);
int fnShaparakTotal_GetEndDate_CallBack(char *text);
int fnShaparak_TotalInquiry_GenerateISOMsg(void);

/* ---- sum inquiry ---- */
int fnSumInquiry(int filterType, int kind);
int fnSumInquiry_StartDate(void);
int fnSumInquiry_StartDate_CallBack(char *text);
int fnSumInquiry_GetStartTime(void);
int fnSumInquiry_GetStartTime_CallBack(char *text);
int fnSumInquiry_GetEndDate(void);
int fnSumInquiry_GetEndDate_CallBack(char *text);
int fnSumInquiry_GetEndTime(void);
int fnSumInquiry_GetEndTime_CallBack(char *text);
int fnSumInquiry_GenerateISOMsg(void);

/* ---- the pieces of the requests and answers ---- */
/* Field 61 of "110000": the code, ':', the mode digit, ':', then with accounts (accounts > 0)
 * either the one IBAN of index selected (or the list's only one) when accounts is 1, or every
 * IBAN of the list followed by ':'. Each IBAN bounded by its 34-byte field. */
int Settlement_Field61(char *out, int size, const char *code, char mode, int accounts, int selected);
/* Answer field 48 (len bytes) into entries: part j (';'-separated, at most 10 read) fills entry j
 * for j below wanted (at most 10); items cut to their fields, amounts without leading zeros (at
 * most 12 digits), a count that is not decimal reads 0, item 6 only when withSubsidy. Every entry
 * up to wanted gets the kind, today's date and the two date texts; the rest are zero. Returns the
 * counts added up. */
int Settlement_ParseSums(const char *field48, int len, int wanted, int kind, int withSubsidy, const char *today,
                         const char *from, const char *to, AccountSumRecord out[SETTLEMENT_SUM_MAX]);
/* Solar Hijri YYYY/MM/DD text (Gregorian on an English terminal) to Gregorian YYYYMMDD; 0 when
 * the text is not such a date. */
int Settlement_GregorianDay(const char *text);
/* The placeholder card number of card-less inquiries: the deployment's six-digit prefix and ten
 * '1' digits (17 bytes of room). */
void Settlement_PlaceholderPan(char out[17]);
