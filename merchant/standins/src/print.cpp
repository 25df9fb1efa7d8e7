// Stand-ins for the receipt printer (see mstandin/print.h).
#include "mstandin/print.h"
#include "mstandin/hubscript.h"
#include "sim/client.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace standin_print {
std::vector<std::string> printed;
std::vector<std::string> reports;
void reset() {
    printed.clear();
    reports.clear();
}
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


int Rep_Print_BadPurchase_WalletCharge(const char *, const char *transactionName, const char *footerText1, const char *,
                                       ChargeWalletRecord *) {
    return standin_hub::scripted_call("Rep_Print_BadPurchase_WalletCharge", 255,
                                      std::string(transactionName ? transactionName : "") + ", " +
                                          (footerText1 ? footerText1 : ""));
}

int Rep_PrintChargeWalletPurchaseErrorReport(const char *first, const char *separator, const char *text,
                                             ChargeWalletRecord *, int responseCode) {
    return standin_hub::scripted_call("Rep_PrintChargeWalletPurchaseErrorReport", 255,
                                      std::string(first ? first : "") + ", " + (separator ? separator : "") + ", " +
                                          (text ? text : "") + ", " + std::to_string(responseCode));
}

void Rep_PrintTxn(const char *title, TransactionRecord *record, int32_t reprint) {
    std::string args = std::string(title ? title : "") + ", ";
    if (record)
        args += std::string(record->f.rrn, strnlen(record->f.rrn, sizeof record->f.rrn)) + ", " +
                std::string(record->f.procCode, strnlen(record->f.procCode, sizeof record->f.procCode));
    args += ", " + std::to_string(reprint);
    standin_print::reports.push_back("Rep_PrintTxn(" + args + ")");
    standin_hub::scripted_call("Rep_PrintTxn", 0, args);
}
