/* Stand-ins for the receipt printer (merchant/print), with the names, arguments and results of
 * the real calls: the printer's log line, the print start and the centred receipt line. The
 * lines are kept in order for tests. Delete this header and src/print.cpp when the printer
 * lands. */
#pragma once

#include <string>
#include <vector>

#ifdef __cplusplus
extern "C" {
#endif
void PrintLog_OnlyForRelease(const char *format, ...);
void Rep_PrintCenter(const char *text);
#ifdef __cplusplus
}

namespace standin_print {
/* Every line printed (PrintLog_OnlyForRelease and Rep_PrintCenter), in order. */
extern std::vector<std::string> printed;
void reset();
}  // namespace standin_print
#endif

/* ---- receipt printer ---- */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The currency code (ISO 4217 numeric) that screens and receipts show. */
extern uint16_t prnCurrency;

#ifdef __cplusplus
}
#endif

/* ---- the flow entries the menus call (receipts and reports) ----
 * Each records its call (standin_flows::calls and the call log) and starts nothing: 0, or the
 * hub's script. */
int fnBillReport(int parameter);
int fnPrintLatTrnReceipt_Entry(int parameter);
int fnShaparakTotal(int parameter);
int fnShaparakDetail(int parameter);
int fnShiftTerminatRep(int parameter);
int fnShiftCurrentRep(int parameter);
int fnShiftTotalRep(int parameter);
int fnTechSpecific(int parameter);
int fnSettingTerm(int parameter);
int fnPcPosTerm(int parameter);
int fnPrintTmsConfiguration(int parameter);
int fnPrintSerial(int parameter);
int fnUnsuccessfulReceipt(int parameter);
int fnCurrencyInquiry(int parameter);
int DeleteReports(int parameter);
int fnPrintAgain(unsigned char kind);
int fnJournalReport(int byTime, int kind);
int fnSumInquiry(int byTime, int kind);
