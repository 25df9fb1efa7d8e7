// The transaction report: its set-up screens, the run of the report builder and the printout of
// the sorted list with its daily sums, per-account section and totals per kind.
#include "reports/billreport.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "mcore/amount.h"
#include "mcore/appstate.h"
#include "mcore/datetext.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtime.h"
#include "mhost/agent.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/screens.h"
#include "print/receipts.h"
#include "print/reportbuilder.h"
#include "print/reportlines.h"
#include "reports/journal.h"
#include "reports/reportlines.h"
#include "reports/shift.h"
#include "settings/password.h"
#include "billtext.h"
#include "reporttext.h"
#include "shifttext.h"

using namespace reporttext;
using namespace billtext;

// Runs one report from menu choice to paper as a chain of screens: printer check, password,
// presenter, kind filter, an account where that applies, then the range. Each form callback stores
// its text in the globals below and opens the next form, so these variables carry the choices from
// step to step. The last callback starts the builder, which leaves its result in the list at
// HeadOfReportList. The printout makes one pass over that list, printing records and adding them
// to the totals at the same time, and prints the footer from those totals. Once the builder has
// run, the exits release the list before the idle screen.
int s_inputReportType;
int reportTypeWay;
int s_reportType;
int s_reportType_2;
uint8_t s_byDateFilter, s_byTimeFilter;
// The presenter is 14 for preview and print, 15 for print and 16 for the ids 0 and 1, which end
// without a printout. The meaning of the filter number depends on the journal: 2 is "Coupon" for
// transactions but "PIN Charge" for the wallet.
uint16_t s_wReportPresenter, s_wTrnType;
int From_Date_Local, To_Date_Local;
char billFrom_DateTime_Local[11], billTo_DateTime_Local[11];
char s_byaFromTimeStr[11], s_byaToTimeStr[11];
TransactionTotals s_TrnReportTotals[REPORT_TOTAL_CATEGORIES];

namespace {

constexpr int kWallet = 50;
constexpr int kListSeconds = 60;
constexpr int kEntries = 10;  // per-account entries allocated for the printout

// TerminalConfig: 1 when the wallet report lists top-ups, group charges, PIN charges.
constexpr size_t kTopupAt = 766, kMultiAt = 767, kPinAt = 768;

bool wallet() { return reportTypeWay == kWallet; }
bool multi_account() { return _PosAuth.bytes[270] == '1'; }
// Covers 0 (all), 1 (purchase) and 2 (coupon). The wallet uses the same numbers for other kinds,
// so the result means something only after wallet() has been ruled out, as per_account_report
// does.
bool purchase_filter() { return s_wTrnType <= 2; }
// The journal report's account rules apply: transaction journal, several accounts, a purchase filter.
bool per_account_report() { return !wallet() && multi_account() && purchase_filter(); }
// A missing account table counts as no accounts, which makes all_accounts() true and keeps the
// table from being indexed.
int account_count() { return g_sGlVars.accounts ? g_sGlVars.accountCount : 0; }
bool all_accounts() {
    // An index outside the table is treated like -1. The header of the printout relies on this
    // before it uses the index on g_sGlVars.accounts: with 3 accounts, 0 to 2 select one and 3
    // means all.
    return i_reportBuilder_SelectedAccountIndex < 0 || i_reportBuilder_SelectedAccountIndex >= account_count();
}
unsigned char term_byte(size_t at) {
    // Reads the configuration by byte offset. Without a configuration, or with an offset past its
    // end, the result is 0, so the optional wallet kinds count as switched off.
    return _TermConfig && at < sizeof *_TermConfig ? reinterpret_cast<const unsigned char *>(_TermConfig)[at] : 0;
}
// Seven characters take in the NUL after a six-digit code, so this is an exact match, while
// begins() accepts anything after the prefix.
bool is(const char *field, const char *code) { return strncmp(field, code, 7) == 0; }
bool begins(const char *field, const char *prefix) { return strncmp(field, prefix, strlen(prefix)) == 0; }

const char *message_title() { return tx("Message", FA_MESSAGE); }

void keep(char *dst, size_t size, const char *text) {
    // Clearing the whole buffer and copying at most size - 1 bytes guarantees the NUL. A null text
    // leaves an empty string, and a longer one is cut.
    memset(dst, 0, size);
    if (text) memcpy(dst, text, strnlen(text, size - 1));
}

void free_per_account() {
    free(s_pstTotalReportPerAcc);
    // Resetting the pointer and the count makes a second call harmless; the entry, the printout
    // and both of its ends call this without checking whether a list exists.
    s_pstTotalReportPerAcc = nullptr;
    s_iTotalReportPerAccRecCount = 0;
}

void to_idle() { FN_Show_App_Idle(); }

// The list of a choice screen: its items and the value each stands for.
struct Choice {
    const char *title;
    // This is what the caller receives, and it need not follow the row order: in the transaction
    // filter "Multiple Charge" stands before "Bill" but has the value 8 against 6.
    uint16_t value;
};

// 1 with the chosen value, 0 on a cancel or time-out.
int choose(int id, const char *prompt, const Choice *choices, int count, uint16_t *out) {
    // The count is not checked against this array, so a caller may pass at most 16 choices; the
    // longest list, the transaction filter, has 15.
    OptionItem items[16];
    memset(items, 0, sizeof items);
    for (int i = 0; i < count; ++i) items[i] = OptionItem{choices[i].title, choices[i].value, count, 0};
    OptionList list;
    memset(&list, 0, sizeof list);
    char caption[128];
    fnBillReport_GetReportCaption(id, caption);
    snprintf(list.title, sizeof list.title, "%.49s", caption);
    snprintf(list.text2, sizeof list.text2, "%.49s", prompt);
    list.count = static_cast<uint8_t>(count);
    list.items = items;
    const int r = frm_list(&list, 0, kListSeconds);
    // The result of frm_list is used as a row number. Anything outside the rows ends as a cancel
    // and leaves *out as it was.
    if (r < 0 || r >= count) return 0;
    *out = choices[r].value;
    return 1;
}

// The printout's section of the header: logo, merchant name, terminal id, report date.
void header_lines() {
    const bool logo = g_ucPrintShaparakLogo.load() == 0;
    if (logo) VqPrnLogo(printTaxInfo == 1 ? 6 : 24);
    const int model = _terminal_Facility ? _terminal_Facility->modelCode : 0;
    // Where no logo is printed, only the models 4 and 5 still get the merchant name. Without
    // facility data the model is 0, so the name then depends on the logo alone.
    if (logo || model == 4 || model == 5) {
        std::string name = bounded(reinterpret_cast<const char *>(_PosAuth.bytes + 20), 31);
        std::string second = bounded(reinterpret_cast<const char *>(_PosAuth.bytes + 66), 20);
        Rep_PrintMerchantName(name.c_str(), second.c_str());
    }
    std::string id = bounded(_TermConfig->terminalId, sizeof _TermConfig->terminalId);
    Rep_PrintTerminalID(id.c_str());
    unsigned char now[16] = {};
    VqGetTime(now);
    Rep_PrintReportDate(now);
}

const char *printed_caption() {
    if (wallet()) {
        // Static because the pointer is returned to the caller; the next wallet call overwrites
        // the text.
        static char caption[128];
        fnBillReport_GetReportCaption(s_inputReportType, caption);
        return caption;
    }
    // The transaction journal picks its caption by report shape, not by menu id as the wallet
    // does.
    switch (s_reportType) {
        case 0: return tx("Bill-Date", FA_BILL_DATE);
        case 1: return tx("Bill-Time", FA_BILL_TIME);
        case 2: return tx("Total Bill-Date", FA_CAP2);
        case 3: return tx("Total Bill-Time", FA_CAP3);
        case 4: return tx("Invoice-Date", FA_CAP4);
        default: return tx("Invoice Time", FA_CAP5);
    }
}

const char *category_heading(int category) {
    if (wallet()) {
        // These numbers are the same as the wallet's filter values and the results of
        // fnBillReport_GetIndex_ChargeWallet, so the three places have to change together.
        switch (category) {
            case 1: return tx("Charge Credit", FA_CHARGE_CREDIT);
            case 2: return tx("PIN Charge", FA_PIN_CHARGE);
            case 3: return tx("Topup Charge", FA_TOPUP);
            case 4: return tx("Multiple Charge", FA_MULTI);
            default: return "";
        }
    }
    switch (category) {
        case 1: return tx("Purchase", FA_PURCHASE);
        case 2: return tx("Credit Purchase", FA_CREDIT_PURCHASE);
        case 3: return tx("Purchase With ID", FA_PURCHASE_ID);
        case 4: return tx("Charge", FA_CHARGE);
        case 5: return tx("Topup Charge", FA_TOPUP);
        case 6: return tx("Bill", FA_BILL);
        case 7: return tx("Payment Service", FA_PAYSERV);
        case 8: return tx("Multiple Charge", FA_MULTI);
        case 9: return tx("Low Pay - Credit", FA_LOWPAY_CREDIT);
        case 10: return tx("Low Pay - Account Credit", FA_LOWPAY_ACC);
        case 11: return tx("Segment", FA_SEGMENT);
        case 12: return tx("Payment Segment", FA_PAY_SEGMENT);
        case 13: return tx("QR Purchase", FA_QR);
        case 14: return tx("Misc", FA_MISC);
        case 15: return tx("MAN Card Charge", FA_MAN_CARD);
        default: return "";
    }
}

void category_lines(int category) {
    Rep_PrintCenter_New(category_heading(category), 0, 0, 0);
    // Wallet kinds other than the charge credit have a third column, so their heading needs the
    // narrower layout.
    const bool profit = wallet() && category != 1;
    const char *columns = profit ? tx(" Time      | RRR           | Prise |", FA_COLUMNS_PROFIT)
                                 : tx(" Time      | RRR                 |", FA_COLUMNS);
    Rep_Print(columns, tx(" Amount(RLS) ", FA_AMOUNT_COLUMN), 0, 1);
}

// "Daily sum" with the day's sum, and a blank line.
void daily_sum(char (&sum)[REPORT_TOTAL_TEXT]) {
    char formatted[64];
    FormatAmount(sum, formatted);
    Rep_Print(tx("Daily sum", FA_DAILY_SUM), formatted, 1, 1);
    // Starting again from "0" keeps one day's amounts out of the next, and above_zero() then
    // suppresses a sum for a day that adds nothing.
    strcpy(sum, "0");
    Rep_PrintCenter(" ");
}
// True when some character is not '0': "1000" has no leading zeros against a length of 4, while
// "000" gives 3 against 3 and an empty text 0 against 0, both false.
bool above_zero(const char *sum) { return strspn(sum, "0") != strlen(sum); }

std::string field(const char *p, size_t width) { return bounded(p, width); }

// Ends the printout early: the lists go, the idle screen returns.
int abandon() {
    free_per_account();
    FnReleaseReport();
    to_idle();
    return 0;
}

}  // namespace

// Has to pass before fnBillReport_SetReportParameter, which uses the id as a table index without a
// check of its own.
int fnBillReport_ChrckValidReportType(int id) { return id >= 0 && id <= 11 ? 1 : 0; }

void fnBillReport_SetReportParameter(int id) {
    struct Set {
        int shape, form;
    };
    // Shape and form number by id; the charge-wallet ids 6-11 after the transaction ids 0-5.
    static const Set sets[12] = {{0, 8}, {1, 9}, {2, 12}, {3, 13}, {4, 10}, {5, 11},
                                 {1, 8}, {0, 8}, {4, 10}, {5, 11}, {2, 8}, {3, 9}};
    s_inputReportType = id;
    reportTypeWay = id >= 6 ? kWallet : 0;
    s_reportType = sets[id].shape;
    s_reportType_2 = sets[id].form;
    FormName = s_reportType_2;
    s_byDateFilter = 1;
    // Odd ids are the date-and-time variants in both groups, so a new id has to keep this parity.
    s_byTimeFilter = id % 2 == 1 ? 1 : 0;
}

void fnBillReport_GetReportCaption(int id, char *out) {
    static const char *const en[6] = {"ChargeWallet-Date", "ChargeWallet-Time", "Total Bill-Date",
                                      "Total Bill-Time",   "Invoice-Date",      "Invoice Time"};
    static const char *const fa[6] = {FA_CAP0, FA_CAP1, FA_CAP2, FA_CAP3, FA_CAP4, FA_CAP5};
    // The wallet ids 6-11 take the captions of the transaction ids 0, 1, 4, 5, 2, 3.
    static const int slot[12] = {0, 1, 2, 3, 4, 5, 0, 1, 4, 5, 2, 3};
    // An id out of range falls back to the first caption instead of reading past the table. The
    // wallet id 8 goes through slot 4 and becomes "Invoice-Date".
    const int s = fnBillReport_ChrckValidReportType(id) ? slot[id] : 0;
    snprintf(out, 128, "%s", tx(en[s], fa[s]));
}

int fnBillReport_SelectPresenter(int id, uint16_t *out) {
    // These two ids ask nothing. The value 16 makes fnBillReport_BuildReport release the list and
    // go idle as soon as the builder returns.
    if (id == 0 || id == 1) {
        *out = 16;
        return 1;
    }
    const Choice choices[] = {{tx("Preview & Print", FA_PREVIEW_PRINT), 14}, {tx("Print", FA_PRINT_ONLY), 15}};
    return choose(id, tx("Select Presentor", FA_SELECT_PRESENTOR), choices, 2, out);
}

int fnBillReport_SelectTrnFilter(int id, uint16_t *out) {
    if (id < 6) {
        const Choice choices[] = {{tx("All", FA_ALL), 0},
                                  {tx("Purchase", FA_PURCHASE), 1},
                                  {tx("Coupon", FA_COUPON), 2},
                                  {tx("Purchase With ID", FA_PURCHASE_ID), 3},
                                  {tx("Charge", FA_CHARGE), 4},
                                  {tx("Topup Charge", FA_TOPUP), 5},
                                  {tx("Multiple Charge", FA_MULTI), 8},
                                  {tx("Bill", FA_BILL), 6},
                                  {tx("Payment Service", FA_PAYSERV), 7},
                                  {tx("Low Pay - Credit", FA_LOWPAY_CREDIT), 9},
                                  {tx("Low Pay - Account Credit", FA_LOWPAY_ACC), 10},
                                  {tx("Segment", FA_SEGMENT), 11},
                                  {tx("Payment Segment", FA_PAY_SEGMENT), 12},
                                  {tx("QR Purchase", FA_QR), 13},
                                  {tx("Misc", FA_MISC), 14}};
        return choose(id, tx("Transaction Type", FA_TRN_TYPE), choices, 15, out);
    }
    // The permitted kinds are gathered first because their number decides whether "All" is
    // offered. With the three optional kinds off, "Charge Credit" is the only row; with one of
    // them on, the list has three rows.
    Choice others[4];
    int n = 0;
    others[n++] = {tx("Charge Credit", FA_CHARGE_CREDIT), 1};
    if (term_byte(kPinAt) == 1) others[n++] = {tx("PIN Charge", FA_PIN_CHARGE), 2};
    if (term_byte(kTopupAt) == 1) others[n++] = {tx("Topup Charge", FA_TOPUP), 3};
    if (term_byte(kMultiAt) == 1) others[n++] = {tx("Multiple Charge", FA_MULTI), 4};
    Choice choices[5];
    int count = 0;
    if (n > 1) choices[count++] = {tx("All", FA_ALL), 0};
    for (int i = 0; i < n; ++i) choices[count++] = others[i];
    return choose(id, tx("Transaction Type", FA_TRN_TYPE), choices, count, out);
}

int fnBillReport(int id) {
    if (!fnBillReport_ChrckValidReportType(id) || CheckPrinter(1) != 0) {
        to_idle();
        return 0;
    }
    // Must come before the screens: the account question depends on reportTypeWay and the range
    // callbacks on s_byTimeFilter, and both are set here.
    fnBillReport_SetReportParameter(id);
    // Drops the account picked in an earlier run, since the account screen is skipped for many
    // reports and would not replace it.
    i_reportBuilder_SelectedAccountIndex = -1;
    free_per_account();
    char caption[128];
    fnBillReport_GetReportCaption(id, caption);
    if (fnCheckPassword(0, caption) != 1) {
        to_idle();
        return 0;
    }
    if (!fnBillReport_SelectPresenter(id, &s_wReportPresenter)) {
        to_idle();
        return 0;
    }
    ReportPresenter = s_wReportPresenter;
    if (!fnBillReport_SelectTrnFilter(id, &s_wTrnType)) {
        to_idle();
        return 0;
    }
    ReportFilters = s_wTrnType;
    // Can be decided only now, as it depends on the filter just chosen.
    if (per_account_report()) return fnBillReport_SelectAccount();
    return fnBillReport_GetStartDate();
}

int fnBillReport_SelectAccount(void) {
    int index = -1;
    // On a cancel the picker has already shown the idle screen, so nothing is left to do here.
    if (!ReportLines_PickAccount(&index)) return 0;
    i_reportBuilder_SelectedAccountIndex = index;
    return fnBillReport_GetStartDate();
}

namespace {
void date_form(const char *prompt, FrmTextCallback cb) {
    char t[13] = {};
    FormatTime_OnlyTime(t);
    // At most ten characters are handed to the form, the length of a YYYY/MM/DD date, even if the
    // time call writes more.
    std::string today(t, strnlen(t, 10));
    Frm_GetTxt(message_title(), prompt, "...", cb, 10, 10, 4, today.c_str());
}
void time_form(const char *prompt, FrmTextCallback cb, const char *hint) {
    Frm_GetTxt(message_title(), prompt, "...", cb, 5, 5, 3, hint);
}
}  // namespace

int fnBillReport_GetStartDate(void) {
    date_form(tx("From Date", FA_FROM_DATE), fnBillReport_GetStartDate_CallBack);
    return 0;
}

int fnBillReport_GetStartDate_CallBack(char *text) {
    keep(s_byaFromDateStr, sizeof s_byaFromDateStr, text);
    // The remainder drops the century: 20240321 becomes 240321, the yymmdd form. A text that is
    // not a date gives 0 and stays 0.
    From_Date = Settlement_GregorianDay(s_byaFromDateStr) % 1000000;
    From_Date_Local = From_Date;
    // With a time filter each time is asked right after its own date, so the order is from date,
    // from time, to date, to time.
    return s_byTimeFilter ? fnBillReport_GetStartTime() : fnBillReport_GetEndDate();
}

int fnBillReport_GetStartTime(void) {
    char hint[8] = {};
    FormatTime_GetSepecificTime(hint, 1);
    time_form(tx("From", FA_FROM_TIME), fnBillReport_GetStartTime_CallBack, hint);
    return 0;
}

int fnBillReport_GetStartTime_CallBack(char *text) {
    keep(s_byaFromTimeStr, sizeof s_byaFromTimeStr, text);
    // The same text is kept three times: for the printed header, in the shared variable of the
    // report builder, and in the local copy that is passed to the wallet builder as an argument.
    keep(billFrom_DateTime, sizeof billFrom_DateTime, text);
    keep(billFrom_DateTime_Local, sizeof billFrom_DateTime_Local, text);
    return fnBillReport_GetEndDate();
}

int fnBillReport_GetEndDate(void) {
    date_form(tx("To Date ", FA_TO_DATE), fnBillReport_GetEndDate_CallBack);
    return 0;
}

int fnBillReport_GetEndDate_CallBack(char *text) {
    keep(s_byaToDateStr, sizeof s_byaToDateStr, text);
    To_Date = Settlement_GregorianDay(s_byaToDateStr) % 1000000;
    To_Date_Local = To_Date;
    // The date-only reports have their full range here and start building; the others still need
    // the end time.
    return s_byTimeFilter ? fnBillReport_GetEndTime() : fnBillReport_BuildReport();
}

int fnBillReport_GetEndTime(void) {
    char hint[8] = {};
    FormatTime_GetCurrentTime(hint);
    time_form(tx("To", FA_TO_TIME), fnBillReport_GetEndTime_CallBack, hint);
    return 0;
}

int fnBillReport_GetEndTime_CallBack(char *text) {
    keep(s_byaToTimeStr, sizeof s_byaToTimeStr, text);
    keep(billTo_DateTime, sizeof billTo_DateTime, text);
    keep(billTo_DateTime_Local, sizeof billTo_DateTime_Local, text);
    return fnBillReport_BuildReport();
}

int fnBillReport_BuildReport(void) {
    MSG_Generator(tx("In Progress..", FA_IN_PROGRESS), nullptr, nullptr, message_title(), nullptr, 2);
    const int mode = s_byTimeFilter ? 0 : 1;  // 1: by date only
    // The builder takes these three from shared variables, so they are set again from this
    // report's own copies right before the run.
    FormName = s_reportType_2;
    ReportPresenter = s_wReportPresenter;
    ReportFilters = s_wTrnType;
    // Only the wallet builder receives the range as arguments. The transaction builder gets just
    // the mode, so the range callbacks must have filled the shared range variables beforehand.
    const int r = wallet() ? FnReportBuilder_ChargeWallet(mode, From_Date_Local, To_Date_Local, billFrom_DateTime_Local,
                                                          billTo_DateTime_Local)
                           : FnReportBuilder(mode);
    // Other results go on to the printout, even with an empty list, which then yields the header
    // and a footer without counted records.
    if (r == -6 || s_wReportPresenter == 16) {
        FnReleaseReport();
        to_idle();
        return 0;
    }
    return fnBillReport_PrintReport();
}

int fnBillReport_GetIndex(const TransactionRecord *rec) {
    const TransactionFields &f = rec->f;
    const std::string pan = field(f.pan, sizeof f.pan);
    // Looks at the seventh and eighth digits, right after the six-digit prefix: 60379965...
    // matches. The size test comes first so that a short number is never indexed past its end.
    const bool pan65 = pan.size() >= 8 && pan[6] == '6' && pan[7] == '5';
    if (is(f.procCode, "000000")) {
        // A "000000" record stays in entry 0 unless its card number is longer than six digits, is
        // not a 65 number and the builder marked it 11 or 15; those go to the entries 2 and 14.
        if (pan.size() <= 6 || pan65 || (f.originKind != 11 && f.originKind != 15)) return 0;
        return f.originKind == 11 ? 2 : 14;
    }
    if (is(f.procCode, "800000")) return 3;
    if (is(f.procCode, "300000")) return 4;
    if (is(f.procCode, "370000")) return 5;
    // A "350000" record that fails the card test is not dropped. It runs on through the tests
    // below and ends in 13 unless payServiceFlag is 1.
    if (is(f.procCode, "350000") && pan.size() > 6 && !pan65) return 6;
    if (is(f.procCode, "400000")) return 7;
    // The flag counts whatever the code is, but only after the codes above have been ruled out. It
    // also goes before the later ones: a "280000" record with the flag set lands in 11, 1 or 8 by
    // its variant.
    if ((is(f.procCode, "600000") || f.payServiceFlag == 1) || is(f.procCode, "600272"))
        return f.receiptVariant == 12 ? 11 : f.receiptVariant == 2 ? 1 : 8;
    if (is(f.procCode, "280000")) return 1;
    if (is(f.procCode, "120000")) return 9;
    if (is(f.procCode, "000001")) return 10;
    if (is(f.procCode, "900000") || begins(f.procCode, "920000")) return 12;
    // Unknown codes are collected here, so every record has an entry. The results run from 0 to
    // 14, and the totals table must be at least that long.
    return 13;
}

int fnBillReport_GetIndex_ChargeWallet(const ChargeWalletRecord *rec) {
    const ChargeWalletFields &f = rec->f;
    if (is(f.procCode, "600000") || f.zero20 == 1) return 1;
    // The configuration decides along with the code: a PIN charge record is counted under 0 while
    // its kind is switched off, just as the filter screen then leaves the kind out.
    if ((is(f.procCode, "300000") || begins(f.procCode, "340000")) && term_byte(kPinAt) == 1) return 2;
    if ((begins(f.procCode, "370000") || begins(f.procCode, "371000")) && term_byte(kTopupAt) == 1) return 3;
    if ((is(f.procCode, "350000") || begins(f.procCode, "390000")) && term_byte(kMultiAt) == 1) return 4;
    return 0;
}

void fnBillReport_FillTrnReport(const TransactionRecord *rec, TransactionTotals *entry) {
    // Relies on the category number that fnBillReport_PrintReport writes into each entry. This
    // kind adds only its amount and count, with no paid, discount or settlement sums.
    if (entry->category == 7) {
        const std::string amount = field(rec->f.amount, sizeof rec->f.amount);
        Totals_AddText(entry->total, amount.c_str());
        ++entry->count;
        return;
    }
    // Either mark makes the record a credit purchase, for which Totals_AddRecord also takes the
    // subsidy into account.
    const bool credit = rec->f.receiptVariant == 2 || is(rec->f.procCode, "280000");
    Totals_AddRecord(rec, entry, credit, 1);
}

void fnBillReport_FillTrnReport_ChargeWallet(const ChargeWalletRecord *rec, TransactionTotals *entry,
                                             TransactionTotals *profit) {
    const std::string amount = field(rec->f.amount, sizeof rec->f.amount);
    const std::string second = field(rec->f.f6Amount, sizeof rec->f.f6Amount);
    Totals_AddText(entry->total, amount.c_str());
    if (entry->category != 7) {
        Totals_AddText(entry->paidSum, second.c_str());
        // Charge credit records, known by code or by flag, are kept out of the profit entry; the
        // other kinds add their second amount to it.
        if (!is(rec->f.procCode, "600000") && rec->f.zero20 != 1 && profit) {
            char before[REPORT_TOTAL_TEXT];
            memcpy(before, profit->paidSum, sizeof before);
            Totals_AddText(profit->paidSum, second.c_str());
            // The profit count rises only if the addition changed the sum text, so a record with a
            // second amount of zero is not counted there.
            if (memcmp(before, profit->paidSum, sizeof before) != 0) ++profit->count;
        }
        if (second != amount) {
            entry->hasDiscount = 1;
            char d[64];
            // For an amount of 100000 and a second amount of 95000, the total grows by 100000, the
            // paid sum by 95000 and the discount by 5000.
            SubAmount(amount.c_str(), second.c_str(), d);
            Totals_AddText(entry->discountSum, d);
        }
    }
    ++entry->count;
}

int fnBillReport_PrintReport(void) {
    free_per_account();
    // This is the capacity, not the number of accounts found. The zeroed block matters because the
    // per-account section stops at the first entry without an account.
    s_iTotalReportPerAccRecCount = kEntries;
    s_pstTotalReportPerAcc = static_cast<TotalReportPerAcc *>(calloc(kEntries, sizeof(TotalReportPerAcc)));
    MSG_Generator(tx("Please Wait", FA_S_PLEASE_WAIT), nullptr, nullptr, message_title(), nullptr, 2);
    memset(s_TrnReportTotals, 0, sizeof s_TrnReportTotals);
    // The clearing above also wiped the category numbers, and the fill functions choose their way
    // by them, so they must be restored before the first record.
    for (int i = 0; i < REPORT_TOTAL_CATEGORIES; ++i) s_TrnReportTotals[i].category = static_cast<uint8_t>(i);

    char from[32], to[32];
    if (s_byTimeFilter) {
        // Ten characters of date, three of separator and at most ten of time make 23 and a NUL,
        // which fits the 32 bytes.
        snprintf(from, sizeof from, "%s - %s", s_byaFromDateStr, s_byaFromTimeStr);
        snprintf(to, sizeof to, "%s - %s", s_byaToDateStr, s_byaToTimeStr);
    } else {
        snprintf(from, sizeof from, "%s", s_byaFromDateStr);
        snprintf(to, sizeof to, "%s", s_byaToDateStr);
    }
    const char *caption = printed_caption();

    MSG_Generator(tx("In printing", FA_S_IN_PRINTING), nullptr, nullptr, message_title(), nullptr, 2);
    header_lines();
    if (wallet()) Rep_PrintCenter_New(tx("Prepaid Charge", FA_PREPAID), 2, 0, 0);
    Rep_PrintCenter_New(caption, 2, 0, 0);
    Rep_Print(tx("From Date", FA_FROM_DATE), from, 0, 0);
    Rep_Print(tx("To Date ", FA_TO_DATE), to, 0, 0);
    if (per_account_report()) {
        std::string account = tx("All Accounts", FA_S_ALL_ACCOUNTS);
        if (!all_accounts()) {
            const TerminalAccountRecord &a = g_sGlVars.accounts[i_reportBuilder_SelectedAccountIndex];
            account = bounded(a.accountNumber, sizeof a.accountNumber);
        }
        Rep_Print(tx("Sett Account", FA_S_SETT_ACCOUNT), account.c_str(), 0, 0);
    }
    Rep_PrintLine();
    VqPrnStart();

    const bool invoice = s_reportType == 4 || s_reportType == 5;
    const bool detail = s_reportType == 0 || s_reportType == 1;
    const bool totals_only = !invoice && !detail;
    char day_sum[REPORT_TOTAL_TEXT] = "0";
    // -1 stands for no record yet, so the first one opens a day and a category heading without a
    // daily sum in front.
    int previous_day = -1, previous_category = -1;
    bool account_line = false;
    static TransactionRecord rec;
    static ChargeWalletRecord wrec;
    for (ReportNode *node = HeadOfReportList; node; node = node->next) {
        if (wallet())
            FnToTransaction_ChargeWallet(node, &wrec);
        else
            FnToTransaction(node, &rec);
        const int32_t unit = node->data.unitCode;
        // A "600272" record can stand in the list with different unit codes. Only the node with
        // unit 0 enters the sums and the invoice; the detail report prints the others too, with
        // their unit.
        const bool campaign = !wallet() && is(rec.f.procCode, "600272");
        // Checked before each printed record, so a printer failure ends the run at once and frees
        // both lists. Totals-only reports print nothing inside the loop and skip the check.
        if (!totals_only && CheckPrinter(1) != 0) return abandon();
        if (invoice) {
            const int day = static_cast<int>(wallet() ? rd_le32(wrec.f.dateNumber) : rd_le32(rec.f.dateNumber));
            // The closing sum belongs to the previous day and has to be printed before the new
            // date heading. Headings and sums follow changes between neighbours, so the list must
            // arrive grouped by day and, within it, by category.
            if (!wallet() && previous_day != -1 && day != previous_day && above_zero(day_sum)) daily_sum(day_sum);
            if (day != previous_day) {
                VqPrnStep(10);
                char when[24] = {};
                FormatTime(when, wallet() ? wrec.f.dateTime : rec.f.dateTime);
                // Cuts the formatted time after the ten characters of the date.
                when[10] = 0;
                Rep_PrintCenter(when);
                // Forces a category heading under the new date even when the kind is the same as
                // at the end of the day before.
                previous_category = -1;
            }
            const int category = wallet() ? wrec.f.reportCategory : rec.f.originKind;
            if (category != previous_category) {
                category_lines(category);
                previous_category = category;
            }
            previous_day = day;
            if (wallet()) {
                Rep_PrintBill_Content_SummaryRecord_chargeWallet(&wrec);
            } else if (!campaign || unit == 0) {
                Rep_PrintBill_Content1(&rec, 0);
                const std::string amount = field(rec.f.amount, sizeof rec.f.amount);
                std::string paid = field(rec.f.f6Amount, sizeof rec.f.f6Amount);
                if (paid.empty()) paid = amount;  // no amount after discount: the amount itself
                const std::string settled = field(rec.f.settledAmount, sizeof rec.f.settledAmount);
                // The settlement amount is used when it differs from the amount, otherwise the
                // paid one. With an amount of 1000, a settled 950 adds 950; if 1000 was settled
                // and 900 paid, 900 is added.
                Totals_AddText(day_sum, (!campaign && settled != amount ? settled : paid).c_str());
            }
        } else if (detail) {
            if (!wallet()) {
                if (multi_account() && all_accounts() && commonFn_TrnHasAccount(&rec)) account_line = true;
                Rep_PrintBill_Content_2(tx("Bill-Date", FA_BILL_DATE), &rec, 1, account_line ? 1 : 0, unit);
            } else {
                Rep_PrintBill_Content_ChargeWallet(tx("Bill-Date", FA_BILL_DATE), &wrec, 1, account_line ? 1 : 0);
            }
        }
        if (wallet()) {
            const int index = fnBillReport_GetIndex_ChargeWallet(&wrec);
            fnBillReport_FillTrnReport_ChargeWallet(&wrec, &s_TrnReportTotals[index],
                                                    &s_TrnReportTotals[REPORT_WALLET_PROFIT]);
            continue;
        }
        // Skips the further unit nodes here, after they could be printed but before the totals, so
        // that the record is counted once.
        if (campaign && unit != 0) continue;
        fnBillReport_FillTrnReport(&rec, &s_TrnReportTotals[fnBillReport_GetIndex(&rec)]);
        // With one account chosen, a breakdown would only repeat the totals, so it is gathered for
        // all accounts alone. List and capacity go by address, which lets the callee change both.
        if (per_account_report() && all_accounts() && commonFn_TrnHasAccount(&rec))
            commonFn_FillPurchaseTotalReportPerAccount(&rec, &s_pstTotalReportPerAcc, &s_iTotalReportPerAccRecCount);
    }
    // The last day has no following record to trigger its sum inside the loop.
    if (invoice && !wallet() && above_zero(day_sum)) daily_sum(day_sum);

    // The section appears only if something was counted in entry 0 or 1, the plain and the credit
    // purchases.
    if (per_account_report() && all_accounts() &&
        (s_TrnReportTotals[0].count > 0 || s_TrnReportTotals[1].count > 0)) {
        if (!totals_only) VqPrnStep(5);
        ReportLines_PerAccountSection(s_pstTotalReportPerAcc, s_iTotalReportPerAccRecCount);
    }
    if (!wallet() && multi_account()) {
        VqPrnStep(5);
        Rep_PrintCenter_New(tx("Transactions Statistics", FA_S_TRN_STATS), 2, 0, 0);
    }
    // The printer may have failed since the last record. Only the footer depends on this check, so
    // the lists are released below in either case.
    if (CheckPrinter(1) == 0) {
        if (!wallet()) {
            Rep_PrintBill_Footer(s_TrnReportTotals);
        } else if (s_inputReportType != 10 && s_inputReportType != 11) {
            VqPrnStep(5);
            Rep_PrintCenter_New(tx("Transactions Statistics", FA_WALLET_STATS), 2, 0, 0);
            Rep_PrintBill_Footer_ChargeWallet(s_TrnReportTotals);
        }
    }
    free_per_account();
    FnReleaseReport();
    to_idle();
    return 0;
}
