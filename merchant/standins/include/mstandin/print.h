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
/* The reprints of journal records below, in order: "Rep_PrintTxn(<title>, <RRN>, <code>, <flag>)". */
extern std::vector<std::string> reports;
void reset();
}  // namespace standin_print
#endif

#include "print/settlement.h"
/* fnCurrencyInquiry, the currency inquiry of the merchant menu, is the purchase flows'. */
#include "purchase/wage.h"

/* ---- the charge-wallet purchase receipts ---- */
#include "mcore/trnrecord.h"
/* The charge-wallet purchase's no-answer and failure receipts: print nothing, 255 unless scripted;
 * in the call log with their texts (and the response code). */
int Rep_Print_BadPurchase_WalletCharge(const char *footerMessage, const char *transactionName, const char *footerText1,
                                       const char *footerText2, ChargeWalletRecord *record);
int Rep_PrintChargeWalletPurchaseErrorReport(const char *first, const char *separator, const char *text,
                                             ChargeWalletRecord *record, int responseCode);
/* ---- the reprint of a journal record ----
 * Prints nothing; in standin_print::reports and the call log as
 * "Rep_PrintTxn(<title>, <RRN>, <processing code>, <reprint flag>)". */
void Rep_PrintTxn(const char *title, TransactionRecord *record, int32_t reprint);
