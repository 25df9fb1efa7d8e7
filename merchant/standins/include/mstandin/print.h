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
void reset();
}  // namespace standin_print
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
/* ---- start-up and language change ----
 * Fills the report builder's category titles in the current language: nothing here; in the call
 * log. */
void ReportBuilderMessageInit(void);
/* ---- communication settings ----
 * Prints the communication settings receipt: nothing here; in the call log. */
void Rep_PrintComSetting_new(void);
