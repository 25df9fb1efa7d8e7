// The journal report: its steps (account, date, time window), the selection of journal records,
// the totals and the printout.
#include "reports/journal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/le.h"
#include "core/roller.h"
#include "core/termconfig.h"
#include "mcore/appstate.h"
#include "mcore/datetext.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqsys.h"
#include "print/reportlines.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "print/receipts.h"
#include "reports/reportlines.h"
#include "reports/settlement.h"
#include "reports/shift.h"
#include "settings/password.h"
#include "reporttext.h"
#include "shifttext.h"

using namespace reporttext;

// A value of 1 adds a time window to the date filter; any other value selects by date alone and
// skips both time forms.
uint8_t s_ucFilterType;
int s_iTrnType;
JournalFilter s_sJournalInfo;
char s_ucDate[11];
// Last six digits of the day number built from s_ucDate, the form in which it is compared with a
// record's dateNumber.
int s_iDate;
char s_ucStartTime[6], s_ucEndTime[6];
int s_iFromTimeHour, s_iFromTimeMin, s_iToTimeHour, s_iToTimeMin;
// An index outside the account table, such as the initial -1, means all accounts.
int i_journal_SelectedAccountIndex = -1;
// Heap table owned by this report. It stays allocated after printing and is released when the next
// report starts or prints.
TotalReportPerAcc *s_pstTotalReportPerAcc = nullptr;
// Handed to the collector by address together with the table. Printing sets it to 10, the number
// of zeroed entries allocated, before any record is read.
int s_iTotalReportPerAccRecCount = 0;

namespace {

bool multi_account() { return _PosAuth.bytes[270] == '1'; }
bool purchase_kind() { return s_iTrnType == 3 || s_iTrnType == 16; }
// A null account table counts as zero accounts, so one_account() is then false and
// chosen_account() is not reached.
int account_count() { return g_sGlVars.accounts ? g_sGlVars.accountCount : 0; }
bool one_account() { return i_journal_SelectedAccountIndex >= 0 && i_journal_SelectedAccountIndex < account_count(); }
// Call only when one_account() is true, because the index is used here without a check.
std::string chosen_account() {
    const TerminalAccountRecord &a = g_sGlVars.accounts[i_journal_SelectedAccountIndex];
    return bounded(a.accountNumber, sizeof a.accountNumber);
}

const char *journal_title() { return tx("Journal", FA_S_JOURNAL); }

void free_per_account() {
    free(s_pstTotalReportPerAcc);
    s_pstTotalReportPerAcc = nullptr;
    s_iTotalReportPerAccRecCount = 0;
}

// Gives -1 unless both characters are digits. An empty string fails on its first character, so the
// second is not read.
int two_digits(const char *p) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return -1;
    return (p[0] - '0') * 10 + (p[1] - '0');
}
// Each half of the byte is one decimal digit: 0x23 gives 2 * 10 + 3 = 23.
int bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

// Zeroing first and copying at most size - 1 characters keeps the result terminated; null text
// leaves it empty.
void keep(char *dst, size_t size, const char *text) {
    memset(dst, 0, size);
    if (text) memcpy(dst, text, strnlen(text, size - 1));
}

// A time form (type 3, exactly 5 characters) with that prompt and proposed time.
void time_form(const char *prompt, FrmTextCallback cb, const char *hint) {
    Frm_GetTxt(tx("Message", FA_S_MESSAGE), prompt, "...", cb, 5, 5, 3, hint);
}

// An entered hh:mm kept as text and as numbers.
void keep_time(char (&kept)[6], int &hour, int &minute, const char *text) {
    keep(kept, sizeof kept, text);
    hour = two_digits(kept);
    // The minutes start after the colon: "09:30" gives hour 9 from offset 0 and minute 30 from
    // offset 3.
    minute = two_digits(kept + 3);
}

// Needs more than six characters and rejects a number whose seventh and eighth are "65":
// "1234566500" fails, "1234567500" passes. A number of exactly seven characters is accepted
// whatever its last digit.
bool pan_selects(const TransactionRecord *rec) {
    std::string pan = bounded(rec->f.pan, sizeof rec->f.pan);
    return pan.size() > 6 && !(pan.size() >= 8 && pan[6] == '6' && pan[7] == '5');
}

bool kind_matches(const TransactionRecord *rec) {
    const std::string code(s_sJournalInfo.procCode, strnlen(s_sJournalInfo.procCode, 6));
    const std::string rc = bounded(rec->f.procCode, 6);
    const uint8_t sub = s_sJournalInfo.kind;
    // The variant must match because kinds share codes: 3, 12 and 15 all use "000000" and differ
    // only in variant 0, 11 or 15.
    if (rc == code && pan_selects(rec) && rec->f.receiptVariant == sub) return true;
    // A record with payServiceFlag 1 counts here even under another code, but its variant still
    // separates kind 4 (0) from kind 13 (12).
    if (code == "600000" && (rc == "600000" || rec->f.payServiceFlag == 1) && rec->f.receiptVariant == sub) return true;
    // The variant is not tested for this code, so it is taken by both kinds that search for
    // "600000".
    if (code == "600000" && rc == "600272") return true;
    if (code == "900000" && rc == "900000") return true;
    return false;
}

// Compares minutes since midnight with both ends included: 10:30 is 630, so a window of 10:30 to
// 11:00 takes 630 through 660. A window running past midnight, such as 22:00 to 02:00, selects
// nothing.
bool time_matches(const TransactionRecord *rec) {
    const int h = bcd(rec->f.dateTime[3]), m = bcd(rec->f.dateTime[4]);
    const int at = h * 60 + m;
    return at >= s_iFromTimeHour * 60 + s_iFromTimeMin && at <= s_iToTimeHour * 60 + s_iToTimeMin &&
           s_iToTimeHour >= s_iFromTimeHour;
}

void add_totals(const TransactionRecord *rec, TransactionTotals *t) {
    // Comparing seven characters includes the terminator, so only exactly "600272" takes this
    // branch.
    if (strncmp(rec->f.procCode, "600272", 7) == 0) {
        // Such a record adds nothing to the sums, yet the caller still counts and prints it.
        if (rec->raw[1006] != 0) return;
        const std::string amount = bounded(rec->f.amount, sizeof rec->f.amount);
        const std::string paid = bounded(rec->f.f6Amount, sizeof rec->f.f6Amount);
        char diff[64];
        Totals_AddText(t->total, amount.c_str());
        Totals_AddText(t->paidSum, paid.c_str());
        // A discount is recorded only when a paid amount exists and its text differs from the full
        // amount, as with "1000" and "900".
        if (!paid.empty() && paid != amount) {
            t->hasDiscount = 1;
            SubAmount(amount.c_str(), paid.c_str(), diff);
            Totals_AddText(t->discountSum, diff);
        }
        return;
    }
    const bool credit = rec->f.receiptVariant == 2 || strncmp(rec->f.procCode, "280000", 7) == 0;
    Totals_AddRecord(rec, t, credit, 1);
    t->count = 0;  // the journal counts its records itself
}

// Waits up to the ticks of timer 15 or a key (read and dropped).
void wait_timer15_or_key(uint16_t ticks) {
    VqTimerSet(15, ticks);
    while (VqTimerCheck(15) != 0) {
        if (VqNoChqkbhit() == 0) {
            VqNoChqGetkey();
            return;
        }
    }
}

}  // namespace

// These are the kinds with a row in the table of fnJournalReport_SetJournalParameter. Keep the two
// in step: a kind accepted only here would search with an empty code.
int fnJournalReport_IsValidTrnType(int kind) {
    return (kind >= 1 && kind <= 4) || kind == 7 || (kind >= 10 && kind <= 16);
}

// Turns s_iTrnType into the code and variant that kind_matches() compares, so it has to run before
// the first record is tested.
void fnJournalReport_SetJournalParameter(void) {
    struct Kind {
        int kind;
        const char *code;
        uint8_t sub;
    };
    static const Kind kinds[] = {{1, "300000", 0},  {2, "400000", 0},  {3, "000000", 0},  {4, "600000", 0},
                                 {7, "370000", 0},  {10, "350000", 0}, {11, "800000", 0}, {12, "000000", 11},
                                 {13, "600000", 12}, {14, "900000", 0}, {15, "000000", 15}, {16, "280000", 2}};
    memset(&s_sJournalInfo, 0, sizeof s_sJournalInfo);
    for (const Kind &k : kinds)
        if (k.kind == s_iTrnType) {
            // Copies six characters without a terminator; the memset above has already cleared the
            // rest.
            memcpy(s_sJournalInfo.procCode, k.code, 6);
            s_sJournalInfo.kind = k.sub;
        }
}

// Runs every filter before touching any sum, so a rejected record returns 0 and leaves totals,
// count and the per-account table unchanged.
int fnJournalReport_ProcessTrnInfo(TransactionRecord *rec, TransactionTotals *totals, int *count) {
    const bool per_account_kind = multi_account() && purchase_kind();
    const bool has_account = commonFn_TrnHasAccount(rec) != 0;
    // A record without an account passes this test even when one account was chosen.
    if (per_account_kind && has_account && one_account() &&
        bounded(rec->f.settleAccount, sizeof rec->f.settleAccount) != chosen_account())
        return 0;
    if (!kind_matches(rec)) return 0;
    if (s_ucFilterType == 1 && !time_matches(rec)) return 0;
    if (static_cast<int>(rd_le32(rec->f.dateNumber)) != s_iDate) return 0;
    add_totals(rec, totals);
    ++*count;
    // The breakdown is gathered only when all accounts are reported; with one chosen, the overall
    // totals already cover it.
    if (per_account_kind && !one_account() && has_account)
        commonFn_FillPurchaseTotalReportPerAccount(rec, &s_pstTotalReportPerAcc, &s_iTotalReportPerAccRecCount);
    return 1;
}

// Clears the previous run's choices, checks kind and password, then opens the first form. The rest
// runs through the form callbacks: date, then for filter 1 the start and end times, then printing.
int fnJournalReport(int filterType, int kind) {
    memset(s_ucDate, 0, sizeof s_ucDate);
    memset(s_ucStartTime, 0, sizeof s_ucStartTime);
    memset(s_ucEndTime, 0, sizeof s_ucEndTime);
    memset(&s_sJournalInfo, 0, sizeof s_sJournalInfo);
    if (!fnJournalReport_IsValidTrnType(kind)) {
        FN_Show_App_Idle();
        return 0;
    }
    s_ucFilterType = static_cast<uint8_t>(filterType);
    s_iTrnType = kind;
    // Without this reset, a kind that skips the account step would carry over the account picked
    // in an earlier report.
    i_journal_SelectedAccountIndex = -1;
    free_per_account();
    if (fnCheckPassword(0, journal_title()) != 1) {
        FN_Show_App_Idle();
        return 0;
    }
    if (multi_account() && purchase_kind()) return fnJournalReport_SelectAccount();
    return fnJournalReport_GetDate();
}

int fnJournalReport_SelectAccount(void) {
    return ReportLines_PickAccount(&i_journal_SelectedAccountIndex) ? fnJournalReport_GetDate() : 0;
}

int fnJournalReport_GetDate(void) {
    char t[13] = {};
    FormatTime_OnlyTime(t);
    // The first ten characters are used as the proposed date, matching the form's fixed length of
    // 10.
    std::string today(t, strnlen(t, 10));
    Frm_GetTxt(tx("Message", FA_S_MESSAGE), tx("Date", FA_S_DATE), "...", fnJournalReport_GetDate_CallBack, 10, 10, 4,
               today.c_str());
    return 0;
}

int fnJournalReport_GetDate_CallBack(char *text) {
    keep(s_ucDate, sizeof s_ucDate, text);
    // The modulo keeps the last six digits: 20240315 would become 240315.
    s_iDate = Settlement_GregorianDay(s_ucDate) % 1000000;
    return s_ucFilterType == 1 ? fnJournalReport_GetStartTime() : fnJournalReport_Print();
}

int fnJournalReport_GetStartTime(void) {
    char hint[8] = {};
    FormatTime_GetSepecificTime(hint, 1);
    time_form(tx("From", FA_S_FROM), fnJournalReport_GetStartTime_Callback, hint);
    return 0;
}

int fnJournalReport_GetStartTime_Callback(char *text) {
    keep_time(s_ucStartTime, s_iFromTimeHour, s_iFromTimeMin, text);
    return fnJournalReport_GetEndTime();
}

int fnJournalReport_GetEndTime(void) {
    char hint[8] = {};
    FormatTime_GetCurrentTime(hint);
    time_form(tx("To", FA_S_TO), fnJournalReport_GetEndTime_Callback, hint);
    return 0;
}

int fnJournalReport_GetEndTime_Callback(char *text) {
    keep_time(s_ucEndTime, s_iToTimeHour, s_iToTimeMin, text);
    return fnJournalReport_Print();
}

// Called on the first matching record, so a search that finds nothing prints no heading.
void printHeader(void) {
    ReportLines_Header();
    if (s_ucFilterType == 1) {
        Rep_PrintCenter_New(tx("Journal", FA_S_JOURNAL_BY_TIME), 2, 0, 0);
        Rep_Print(tx("Date:", FA_S_DATE_COLON), s_ucDate, 0, 0);
        Rep_Print(tx("From", FA_S_FROM), s_ucStartTime, 0, 0);
        Rep_Print(tx("To", FA_S_TO), s_ucEndTime, 0, 0);
    } else {
        Rep_PrintCenter_New(tx("Journal", FA_S_JOURNAL_BY_DATE), 2, 0, 0);
        Rep_Print(tx("Date:", FA_S_DATE_COLON), s_ucDate, 0, 0);
    }
    if (multi_account() && purchase_kind()) {
        std::string account = one_account() ? chosen_account() : tx("All Accounts", FA_S_ALL_ACCOUNTS);
        Rep_Print(tx("Sett Account", FA_S_SETT_ACCOUNT), account.c_str(), 0, 0);
    }
    Rep_PrintLine();
}

// Last step of the form chain: reads the journal once, printing each match as it is found, then
// adds the totals. A journal that cannot be opened ends in the same message as one without
// matches.
int fnJournalReport_Print(void) {
    free_per_account();
    s_iTotalReportPerAccRecCount = 10;
    s_pstTotalReportPerAcc = static_cast<TotalReportPerAcc *>(calloc(10, sizeof(TotalReportPerAcc)));
    TransactionTotals totals;
    memset(&totals, 0, sizeof totals);
    if (CheckPrinter(1) != 0) {
        FN_Show_App_Idle();
        return 0;
    }
    MSG_Generator(tx("Please Wait", FA_S_PLEASE_WAIT), nullptr, nullptr, tx("Message", FA_S_MESSAGE), nullptr, 2);
    // Needed here because fnJournalReport cleared the search code when the report began.
    fnJournalReport_SetJournalParameter();
    const int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    int count = 0;
    bool account_line = false;
    // Static because a record is over a thousand bytes, which keeps it off the stack.
    static TransactionRecord rec;
    if (h >= 0) {
        Roller_Last(h);
        while (Roller_Read(h, &rec, sizeof rec) == 0) {
            // Skipped before the filters, so these records reach neither the printout nor the
            // totals.
            if (strncmp(rec.f.procCode, "600000", 6) == 0 && rec.f.payServiceType == 13) continue;
            if (!fnJournalReport_ProcessTrnInfo(&rec, &totals, &count)) continue;
            // The call above has just raised count, so 1 marks the first match.
            if (count == 1) printHeader();
            if (multi_account() && !one_account() && commonFn_TrnHasAccount(&rec)) account_line = true;
            Rep_PrintBill_Content(journal_title(), &rec, 1, account_line ? 1 : 0);
        }
    }
    if (count == 0) {
        VqPrnReset();
        memset(&rec, 0, sizeof rec);
        memset(&s_sJournalInfo, 0, sizeof s_sJournalInfo);
        memset(&totals, 0, sizeof totals);
        MSG_Generator(tx("Transactions", FA_S_TRANSACTIONS), tx("Not Found", FA_S_NOT_FOUND), "", "", nullptr, 2);
        wait_timer15_or_key(50);
        if (h >= 0) Roller_Close(h);
        FN_Show_App_Idle();
        return 0;
    }
    MSG_Generator(tx("In printing", FA_S_IN_PRINTING), nullptr, nullptr, tx("Message", FA_S_MESSAGE), nullptr, 2);
    if (multi_account() && purchase_kind() && !one_account()) {
        VqPrnStep(5);
        ReportLines_PerAccountSection(s_pstTotalReportPerAcc, s_iTotalReportPerAccRecCount);
    }
    if (multi_account()) {
        VqPrnStep(5);
        Rep_PrintCenter_New(tx("Transactions Statistics", FA_S_TRN_STATS), 2, 0, 0);
    }
    // The count is passed separately because add_totals() keeps the one inside totals at zero.
    Rep_PrintJournal_Footer(&totals, &s_sJournalInfo, count);
    if (h >= 0) Roller_Close(h);
    FN_Show_App_Idle();
    return 0;
}
