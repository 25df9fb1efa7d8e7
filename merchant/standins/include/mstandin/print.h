/* Stand-ins for the receipt printer's neighbours (merchant/print), with the names, arguments and
 * results of the real calls: the printer's log line, kept in order for tests, and the report and
 * receipt entries of the menus. Delete this header and src/print.cpp when they land. */
#pragma once

#include <string>
#include <vector>

#ifdef __cplusplus
extern "C" {
#endif
void PrintLog_OnlyForRelease(const char *format, ...);
#ifdef __cplusplus
}

namespace standin_print {
/* Every line of PrintLog_OnlyForRelease, in order. */
extern std::vector<std::string> printed;
/* The report calls below, in order: "Rep_PrintShaparakDetail(<hex of _AccountInfo>)", ... */
extern std::vector<std::string> reports;
void reset();
}  // namespace standin_print
#endif

/* ---- the settlement and account printouts ----
 * Each records its call with its arguments (records in hex) in standin_print::reports and the
 * call log, prints nothing and answers the hub's script, else 0. */
#include "print/settlement.h"
/* fnCurrencyInquiry, the currency inquiry of the merchant menu, is the purchase flows'. */
#include "purchase/wage.h"
int Rep_PrintTermAccountsInfo(void);
int Rep_PrintShaparakDetail(void); /* prints _AccountInfo */
int Rep_PrintCardAccountInfo(void); /* the card statement of _AccountInfo */
int Rep_PrintShaparakSum_Inquiry(const AccountSumRecord *entry);
int Rep_PrintShaparakSum_Inquiry_MultiAccounts(const AccountSumRecord *entries, int count);
int Rep_PrintTransaction_SumInquiry(const AccountSumRecord *entries, int count, int filterType, const char *fromTime,
                                    const char *toTime);

/* ---- the flow entries the menus call (receipts and reports) ----
 * Each records its call (standin_flows::calls and the call log) and starts nothing: 0, or the
 * hub's script. */
int fnBillReport(int parameter);
int fnPrintLatTrnReceipt_Entry(int parameter);
int fnTechSpecific(int parameter);
int fnSettingTerm(int parameter);
int fnPrintSerial(int parameter);
int DeleteReports(int parameter);
int fnPrintAgain(unsigned char kind);
/* ---- the payment-service receipt (payment flows call it) ---- */
#include "mcore/trnrecord.h"
/* Prints nothing: 255 (printing failed) unless scripted; in the call log with the title, the
 * second line, the separator line and the copy (0 customer, 1 merchant). */
int Rep_PrintPaymentReport(const char *title, const char *title2, const char *separator, const char *hostText,
                           TransactionRecord *record, int one, int copy, const char *balance1, const char *balance2,
                           const char *balance3);
/* The payment-service failure receipt with the host's text, and one QR code of a payment's
 * additional data under its title: print nothing, 255 / 0 unless scripted; in the call log with
 * their texts and the response code. */
int Rep_PrintPaymentErrorReport(const char *title, const char *separator, const char *hostText,
                                TransactionRecord *record, int serviceIndex, int responseCode);
int servicePaymentAdditional_printQr(const char *title, const char *content);
/* The charge-wallet purchase's no-answer and failure receipts: print nothing, 255 unless scripted;
 * in the call log with their texts (and the response code). */
int Rep_Print_BadPurchase_WalletCharge(const char *footerMessage, const char *transactionName, const char *footerText1,
                                       const char *footerText2, ChargeWalletRecord *record);
int Rep_PrintChargeWalletPurchaseErrorReport(const char *first, const char *separator, const char *text,
                                             ChargeWalletRecord *record, int responseCode);
/* ---- communication settings ----
 * Prints the communication settings receipt: nothing here; in the call log. */
void Rep_PrintComSetting_new(void);

/* ---- cash-register and terminal settings ----
 * Print the cash-register settings and the terminal settings receipts: nothing here; in the call
 * log. */
void Rep_PrintPcPosSetting(void);
void Rep_PrintTermSetting(void);
/* Prints the management-link settings (_TmsLocalConfig): nothing here; in the call log. */
void Rep_PrintTmsConfig(void);
