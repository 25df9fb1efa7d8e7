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

int fnBillReport(int parameter) { return standin_flows::entry("fnBillReport", parameter); }
int fnPrintLatTrnReceipt_Entry(int parameter) { return standin_flows::entry("fnPrintLatTrnReceipt_Entry", parameter); }
int fnTechSpecific(int parameter) { return standin_flows::entry("fnTechSpecific", parameter); }
int fnSettingTerm(int parameter) { return standin_flows::entry("fnSettingTerm", parameter); }
int fnPrintSerial(int parameter) { return standin_flows::entry("fnPrintSerial", parameter); }
int DeleteReports(int parameter) { return standin_flows::entry("DeleteReports", parameter); }
int fnPrintAgain(unsigned char kind) { return standin_flows::entry("fnPrintAgain", kind); }

namespace {

std::string hex_of(const void *data, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string out;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; ++i) {
        out += d[p[i] >> 4];
        out += d[p[i] & 15];
    }
    return out;
}

int report(const char *name, const std::string &args) {
    standin_print::reports.push_back(std::string(name) + "(" + args + ")");
    return standin_hub::scripted_call(name, 0, args);
}

}  // namespace

int Rep_PrintTermAccountsInfo(void) { return report("Rep_PrintTermAccountsInfo", ""); }
int Rep_PrintShaparakDetail(void) { return report("Rep_PrintShaparakDetail", hex_of(&_AccountInfo, sizeof _AccountInfo)); }
int Rep_PrintCardAccountInfo(void) { return report("Rep_PrintCardAccountInfo", hex_of(&_AccountInfo, sizeof _AccountInfo)); }
int Rep_PrintShaparakSum_Inquiry(const AccountSumRecord *entry) {
    return report("Rep_PrintShaparakSum_Inquiry", hex_of(entry, sizeof *entry));
}
int Rep_PrintShaparakSum_Inquiry_MultiAccounts(const AccountSumRecord *entries, int count) {
    const size_t n = count > 0 ? static_cast<size_t>(count < SETTLEMENT_SUM_MAX ? count : SETTLEMENT_SUM_MAX) : 0;
    return report("Rep_PrintShaparakSum_Inquiry_MultiAccounts", hex_of(entries, n * sizeof *entries) + ", " + std::to_string(count));
}
int Rep_PrintTransaction_SumInquiry(const AccountSumRecord *entries, int count, int filterType, const char *fromTime,
                                    const char *toTime) {
    const size_t n = count > 0 ? static_cast<size_t>(count < SETTLEMENT_SUM_MAX ? count : SETTLEMENT_SUM_MAX) : 0;
    return report("Rep_PrintTransaction_SumInquiry", hex_of(entries, n * sizeof *entries) + ", " + std::to_string(count) + ", " +
                                                         std::to_string(filterType) + ", " + (fromTime ? fromTime : "") + ", " +
                                                         (toTime ? toTime : ""));
}

int Rep_PrintPaymentReport(const char *title, const char *title2, const char *separator, const char *, TransactionRecord *,
                           int, int copy, const char *, const char *, const char *) {
    return standin_hub::scripted_call("Rep_PrintPaymentReport", 255,
                                      std::string(title ? title : "") + ", " + (title2 ? title2 : "") + ", " +
                                          (separator ? separator : "") + ", " + std::to_string(copy));
}

int Rep_PrintPaymentErrorReport(const char *title, const char *separator, const char *hostText, TransactionRecord *,
                                int, int responseCode) {
    return standin_hub::scripted_call("Rep_PrintPaymentErrorReport", 255,
                                      std::string(title ? title : "") + ", " + (separator ? separator : "") + ", " +
                                          (hostText ? hostText : "") + ", " + std::to_string(responseCode));
}

int servicePaymentAdditional_printQr(const char *title, const char *content) {
    return standin_hub::scripted_call("servicePaymentAdditional_printQr", 0,
                                      std::string(title ? title : "") + ", " + (content ? content : ""));
}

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

void Rep_PrintComSetting_new(void) {
    sim::calllog("Rep_PrintComSetting_new", 0, "%s", "");
}

void Rep_PrintPcPosSetting(void) {
    sim::calllog("Rep_PrintPcPosSetting", 0, "%s", "");
}

void Rep_PrintTermSetting(void) {
    sim::calllog("Rep_PrintTermSetting", 0, "%s", "");
}

void Rep_PrintTmsConfig(void) {
    sim::calllog("Rep_PrintTmsConfig", 0, "%s", "");
}
