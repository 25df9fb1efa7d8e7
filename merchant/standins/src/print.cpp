// Stand-ins for the receipt printer (see mstandin/print.h).
#include "mstandin/print.h"
#include "mstandin/hubscript.h"
#include "sim/client.h"

#include <stdarg.h>
#include <stdio.h>

namespace standin_print {
std::vector<std::string> printed;
void reset() { printed.clear(); }
}  // namespace standin_print

extern "C" {

void PrintLog_OnlyForRelease(const char *format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    standin_print::printed.emplace_back(line);
}

}  // extern "C"

int fnBillReport(int parameter) { return standin_flows::entry("fnBillReport", parameter); }
int fnPrintLatTrnReceipt_Entry(int parameter) { return standin_flows::entry("fnPrintLatTrnReceipt_Entry", parameter); }
int fnShaparakTotal(int parameter) { return standin_flows::entry("fnShaparakTotal", parameter); }
int fnShaparakDetail(int parameter) { return standin_flows::entry("fnShaparakDetail", parameter); }
int fnShiftTerminatRep(int parameter) { return standin_flows::entry("fnShiftTerminatRep", parameter); }
int fnShiftCurrentRep(int parameter) { return standin_flows::entry("fnShiftCurrentRep", parameter); }
int fnShiftTotalRep(int parameter) { return standin_flows::entry("fnShiftTotalRep", parameter); }
int fnTechSpecific(int parameter) { return standin_flows::entry("fnTechSpecific", parameter); }
int fnSettingTerm(int parameter) { return standin_flows::entry("fnSettingTerm", parameter); }
int fnPcPosTerm(int parameter) { return standin_flows::entry("fnPcPosTerm", parameter); }
int fnPrintTmsConfiguration(int parameter) { return standin_flows::entry("fnPrintTmsConfiguration", parameter); }
int fnPrintSerial(int parameter) { return standin_flows::entry("fnPrintSerial", parameter); }
int fnUnsuccessfulReceipt(int parameter) { return standin_flows::entry("fnUnsuccessfulReceipt", parameter); }
int fnCurrencyInquiry(int parameter) { return standin_flows::entry("fnCurrencyInquiry", parameter); }
int DeleteReports(int parameter) { return standin_flows::entry("DeleteReports", parameter); }
int fnPrintAgain(unsigned char kind) { return standin_flows::entry("fnPrintAgain", kind); }
int fnJournalReport(int byTime, int kind) { return standin_flows::entry2("fnJournalReport", byTime, kind); }
int fnSumInquiry(int byTime, int kind) { return standin_flows::entry2("fnSumInquiry", byTime, kind); }

void ReportBuilderMessageInit(void) {
    sim::calllog("ReportBuilderMessageInit", 0, "%s", "");
}

void Rep_PrintComSetting_new(void) {
    sim::calllog("Rep_PrintComSetting_new", 0, "%s", "");
}
