/* The merchant's charge wallet: its exchanges with the switch ("840000" check before a credit
 * purchase, "850000" balance, "860000" credit after the purchase, "880000" sums over a date range,
 * "890000" gift table), the menu entry, the reprint of a wallet-paid sale from F25V2.DAT and the
 * date forms of the sum inquiry. */
#pragma once

#include <functional>

#include "mcore/trnrecord.h"
#include "mui/forms.h"

/* The reference of the card purchase that pays the credit ("860000"); the caller sets it. */
extern char chargeWalletPurchase_RRN[13];
/* The gift rates of the last "890000": PIN charges, top-ups. */
extern float pinChargeBounce, topupChargeBounce;
/* The range of "880000": YYYYMMDD (Gregorian), and the texts as entered (YYYY/MM/DD). */
extern int _From_Date_ChargeWallet, _To_Date_ChargeWallet;
extern char fromDateStr_ChargeWallet[11], toDateStr_ChargeWallet[11];

/* The charge-wallet menu entry: 0 balance, 1 credit purchase, 3 gift table, 4 the summary of the
 * range, 50 credit purchase with the swiped card; any other value does nothing. 0 after the
 * dispatch, -1 when the printer or the connection failed first. */
int CreditChargeWallet_ChooseOperation(int operation);
/* One exchange and its outcome. 0 approved ("840000" and "890000" leave the link open and the
 * screen as it is; "860000" leaves the idle screen to the caller), -1 engine error, decline or a
 * printer fault (at the idle screen). purchase: the card purchase that pays "860000", else null. */
int CreditChargeWallet_GenerateISOMsg(const char *proc, TransactionRecord *purchase);
/* The credit ("860000") of a payment that is kept only once the wallet is credited: as
 * CreditChargeWallet_GenerateISOMsg("860000", payment), except that once the credit is approved
 * keepPayment keeps the payment first, and the credit's reversal stays stored until it has: kept
 * (true), the reversal goes and the credit's receipt follows; not kept, the reversal stays and
 * undoes the credit with the payment (a credit paid by nothing must not stand). keepPayment runs
 * nameThePayment before the payment's journal record (0 done, else the payment is not kept): it
 * names the payment (its trace, payment->f.stan) in the credit's stored reversal, which the
 * reversal sender then clears once the journal holds the payment, so the credit stands or falls
 * with its payment whatever stops in between. 0 credited and the payment kept; -1 otherwise (the
 * payment kept or not, as keepPayment said). */
using KeepPayment = std::function<bool(const std::function<int()> &nameThePayment)>;
int CreditChargeWallet_CreditPayment(TransactionRecord *payment, const KeepPayment &keepPayment);

/* ---- the reprint of a wallet-paid sale ---- */
/* 1 "Prepaid PIN" ("340000"), 7 "Topup Charge" ("371000"), 10 "Multiple Charge" ("390000"). */
int fnPrintAgain_ChargeWallet(int value);
int fnPrintAgain_GetActionType_ChargeWallet(int value);
/* 1 when the record's processing code is one of the three and equals code. */
int fnPrintAgain_CheckTrnInfo_ChargeWallet(const ChargeWalletRecord *record, const char *code);
int fnPrintAgain_GetSearchParameter_Callback_ChargeWallet(int method);
int fnPrintAgain_GetTrnInfoByStr_Callback_ChargeWallet(char *text);
int fnPrintAgain_GetTrnInfoByList_ChargeWallet(void);
int fnPrintAgain_GetTrnInfoByList_Callback_ChargeWallet(int index);
int fnPrintAgain_Print_ChargeWallet(void);
/* The found record is copied into the reprint's record buffer, PrintAgaian_TrnInfo
 * (reports/reprint.h), of which it uses the first 1,476 bytes; the search-method list is the
 * reprint's i_SearchMethod. */
#define WALLET_TRACE_LIST 20
extern OptionItem _traceNumList_ChargeWallet[WALLET_TRACE_LIST];
extern uint8_t Status_TrnFound;

/* ---- the date forms of the sum inquiry (nothing in the application opens them) ---- */
extern int transctionReportType;
int fnSumInquiry_StartDate_ChargeWallet(int reportType);
int fnSumInquiry_StartDate_CallBack_ChargeWallet(char *text);
int fnSumInquiry_GetEndDate_ChargeWallet(void);
int fnSumInquiry_GetEndDate_CallBack_ChargeWallet(char *text);
