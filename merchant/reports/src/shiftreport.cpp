// The shift reports: the shift-number list of a day, the shift invoice, the terminated-shift
// report and the total report over a day's shifts.
#include "reports/shiftreport.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/filemng.h"
#include "core/le.h"
#include "core/roller.h"
#include "core/termconfig.h"
#include "mcore/appstate.h"
#include "mcore/datetext.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqprinter.h"
#include "print/reportlines.h"
#include "mui/idle.h"
#include "print/receipts.h"
#include "reports/reportlines.h"
#include "reports/settlement.h"
#include "reports/shift.h"
#include "settings/password.h"
#include "reporttext.h"
#include "shifttext.h"

using namespace reporttext;

// Prints shift reports from the journal and the shift file, either for one shift picked from a
// day's list or summed over the shifts of a day. Both paths check the printer and password, offer
// an account choice on multi-account terminals and ask for a date, whose callback carries on. For
// a single shift that callback builds the list, and the chosen index goes to the printing callback
// picked by shiftReportMenuIndex. Menu choice, account, day and list stay in globals between the
// steps, so the steps must run in that order. Totals come from Shift_AddRecord, as on the
// terminate receipt.
int shiftReportMenuIndex;
// Index into the account table; -1 or an index outside the table means all accounts.
int i_ShiftReport_SelectedAccountIndex = -1;
int i_ShiftTotalReport_SelectedAccountIndex = -1;
// The chosen day in the form date_key gives, or -1 until a date has been entered.
int time_bf = -1;
OptionItem _ShiftNumList[SHIFT_LIST_MAX];

namespace {

// Text storage for _ShiftNumList, whose items point into it, so it has to outlive the function
// that fills the list.
char s_shiftTitles[SHIFT_LIST_MAX][5];
// Number of filled entries, set by the date callback and used by chosen_text to check the index it
// gets back.
int s_shiftCount;

bool multi_account() { return _PosAuth.bytes[270] == '1'; }
// Gives 0 without an account table, so all_accounts is then true for any index and the callers do
// not reach account_number with a null table.
int account_count() { return g_sGlVars.accounts ? g_sGlVars.accountCount : 0; }
bool all_accounts(int index) { return index < 0 || index >= account_count(); }
std::string account_number(int index) {
    const TerminalAccountRecord &a = g_sGlVars.accounts[index];
    return bounded(a.accountNumber, sizeof a.accountNumber);
}
// True when the record belongs in a report for the account at index. Records without an account
// pass for any choice; the rest must carry the chosen account number as their settlement account.
bool filter(const TransactionRecord *rec, int index) {
    if (!multi_account() || !commonFn_TrnHasAccount(rec) || all_accounts(index)) return true;
    return bounded(rec->f.settleAccount, sizeof rec->f.settleAccount) == account_number(index);
}
std::string shift_text(const TransactionRecord *rec) { return bounded(rec->f.shiftNumber, sizeof rec->f.shiftNumber); }
bool pan_over_6(const TransactionRecord *rec) { return strnlen(rec->f.pan, sizeof rec->f.pan) > 6; }
// Reads the 7th and 8th characters, so it has a meaning only after pan_over_6 has passed.
bool pan_65_at_7(const TransactionRecord *rec) { return rec->f.pan[6] == '6' && rec->f.pan[7] == '5'; }
bool service_13(const TransactionRecord *rec) {
    return strncmp(rec->f.procCode, "600000", 6) == 0 && rec->f.payServiceType == 13;
}
const char *message_title() { return tx("Message", FA_S_MESSAGE); }
void not_found() {
    MSG_Generator(tx("Transactions", FA_S_TRANSACTIONS), tx("Not Found", FA_S_NOT_FOUND), nullptr,
                  tx("Attention", FA_S_ATTENTION), nullptr, 1);
}

// The printer is ready and the merchant password right; else the idle screen.
bool ready() {
    // The printer comes first, so no password is asked for when nothing could be printed.
    if (CheckPrinter(1) == 0 && fnCheckPassword(0, tx("Shift Management", FA_S_SHIFT_MGMT)) == 1) return true;
    FN_Show_App_Idle();
    return false;
}

// Every journal record, newest first, until the visitor returns false.
template <typename F>
void each_record(F visit) {
    const int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    if (h < 0) return;
    Roller_Last(h);
    // The visitor gets a pointer to this one buffer, which the next read overwrites, so it must
    // copy what it wants to keep.
    static TransactionRecord rec;
    while (Roller_Read(h, &rec, sizeof rec) == 0)
        if (!visit(&rec)) break;
    // Reached after an early stop too, as the break leaves only the loop.
    Roller_Close(h);
}

void header(const char *title, int account_index) {
    VqPrnDoubleHeight(1, 1);
    VqPrnDoubleWidth(0, 0);
    ReportLines_Header();
    Rep_PrintCenter_New(title, 2, 0, 0);
    if (multi_account()) {
        std::string account = all_accounts(account_index) ? tx("All Accounts", FA_S_ALL_ACCOUNTS) : account_number(account_index);
        Rep_Print(tx("Sett Account", FA_S_SETT_ACCOUNT), account.c_str(), 0, 0);
    }
}

// Owns the per-account list of one report or one shift and frees it at the end of its life.
// Copying is ruled out because two owners would free the same list.
struct PerAccount {
    TotalReportPerAcc *list = static_cast<TotalReportPerAcc *>(calloc(10, sizeof(TotalReportPerAcc)));
    int capacity = 10;
    PerAccount() = default;
    PerAccount(const PerAccount &) = delete;
    PerAccount &operator=(const PerAccount &) = delete;
    // Lets a vector of these grow: the list passes to the new object and the old one is left with
    // null, so its destructor frees nothing.
    PerAccount(PerAccount &&o) noexcept : list(o.list), capacity(o.capacity) { o.list = nullptr; }
    ~PerAccount() { free(list); }
    // Both members go by address, so the call can replace the list and its size. Read them again
    // after adding rather than keeping an older pointer.
    void add(const TransactionRecord *rec) { commonFn_FillPurchaseTotalReportPerAccount(rec, &list, &capacity); }
};

// The chosen item's shift-number text.
std::string chosen_text(int value) {
    // An index outside the current list gives an empty text instead of a read past the titles.
    if (value < 0 || value >= s_shiftCount) return "";
    return s_shiftTitles[value];
}

// The newest F31.DAT record with that shift number, or none.
bool shift_record(int number, ShiftRecord &out) {
    const int h = Roller_Open(FN_SHIFTS, 50);
    if (h < 0) return false;
    Roller_Last(h);
    bool found = false;
    while (!found && Roller_Read(h, &out, sizeof out) == 0) found = rd_le16(out.openNumber) == number;
    Roller_Close(h);
    return found;
}

// The date form of the shift reports.
void date_form(FrmTextCallback cb) {
    char t[13] = {};
    FormatTime_OnlyTime(t);
    // The first 10 characters of the formatted time are the date offered in the form.
    std::string today(t, strnlen(t, 10));
    Frm_GetTxt(message_title(), tx("Date", FA_S_DATE), "...", cb, 10, 10, 4, today.c_str());
}

// Turns the typed date into the number that is compared with a record's dateNumber. Only the last
// six digits stay: 20991231 % 1000000 gives 991231. A null text is handled as an empty one.
int date_key(const char *text) {
    char kept[11] = {};
    if (text) memcpy(kept, text, strnlen(text, 10));
    return Settlement_GregorianDay(kept) % 1000000;
}

}  // namespace

int fnShiftCurrentRep(int) { return fnShiftReport_Entry(0); }
int fnShiftTerminatRep(int) { return fnShiftReport_Entry(1); }

// Kind 0 leads to the shift invoice and 1 to the terminated-shift report. It is stored because the
// date callback receives just the typed text and has to find the printing callback itself.
int fnShiftReport_Entry(int kind) {
    shiftReportMenuIndex = kind;
    time_bf = -1;
    i_ShiftReport_SelectedAccountIndex = -1;
    if (rd_le16(_TermConfig->shiftManagement) != 1) {
        MSG_Generator(tx("Error", FA_S_ERROR), tx("Shift is Disable", FA_S_SHIFT_DISABLE), nullptr, message_title(),
                      nullptr, 1);
        return 0;
    }
    if (!ready()) return 0;
    return multi_account() ? fnShiftReport_SelectAccount() : fnShiftReport_Date();
}

int fnShiftReport_SelectAccount(void) {
    // Without a picked account the flow ends here and no date form opens.
    return ReportLines_PickAccount(&i_ShiftReport_SelectedAccountIndex) ? fnShiftReport_Date() : 0;
}

int fnShiftReport_Date(void) {
    date_form(fnShiftReport_Date_Callback);
    return 0;
}

int fnShiftReport_FilterAccount(const TransactionRecord *rec) { return filter(rec, i_ShiftReport_SelectedAccountIndex); }
int fnShiftTotalRep_FilterAccount(const TransactionRecord *rec) {
    return filter(rec, i_ShiftTotalReport_SelectedAccountIndex);
}

// Builds the list of shift numbers that have journal records on the chosen day and opens the
// choice form. Returns how many are listed, or 0 after the not-found message.
int fnShiftReport_Date_Callback(char *text) {
    memset(_ShiftNumList, 0, sizeof _ShiftNumList);
    memset(s_shiftTitles, 0, sizeof s_shiftTitles);
    s_shiftCount = 0;
    time_bf = date_key(text);
    // Any 16-bit shift number is kept in a set; the list holds the newest numbers it can show.
    std::set<int> seen;
    each_record([&](const TransactionRecord *rec) {
        const std::string t = shift_text(rec);
        const int n = atoi(t.c_str());
        // The insert stands last on purpose: a number is marked as seen only when one of its
        // records has passed the day and account tests. Two matching records of shift 12 give one
        // entry.
        if (n <= 0 || static_cast<int>(rd_le32(rec->f.dateNumber)) != time_bf || !fnShiftReport_FilterAccount(rec) ||
            !seen.insert(n).second)
            return true;
        memcpy(s_shiftTitles[s_shiftCount], t.c_str(), t.size() + 1);
        _ShiftNumList[s_shiftCount].title = s_shiftTitles[s_shiftCount];
        // The form hands back this position, not the shift number; chosen_text turns it into the
        // number's text.
        _ShiftNumList[s_shiftCount].value = s_shiftCount;
        ++s_shiftCount;
        // Ends the journal walk when the list is full, so the next entry is not written past the
        // arrays.
        return s_shiftCount < SHIFT_LIST_MAX;
    });
    if (s_shiftCount == 0) {
        not_found();
        return 0;
    }
    // The count is stored in the first item alone.
    _ShiftNumList[0].count = s_shiftCount;
    Frm_GetType(message_title(), tx("Shift Number", FA_S_SHIFT_NUMBER),
                reinterpret_cast<void *>(shiftReportMenuIndex == 0 ? fnShiftCurrentRep_GetShiftNo_Callback
                                                                   : fnShiftTerminatRep_GetShiftNo_Callback),
                _ShiftNumList, 5);
    return s_shiftCount;
}

namespace {

// The records of the chosen shift, newest first (records of other shifts, service payments of
// type 13 and PANs of 6 characters or with "65" at the 7th and 8th are left out).
template <typename F>
void each_shift_record(const std::string &chosen, F visit) {
    each_record([&](const TransactionRecord *rec) {
        // Numbers are compared as text, so "7" and "0007" differ; this works because the chosen
        // text was itself copied from a journal record. The day is not tested again, so records of
        // the shift from other days are included.
        if (service_13(rec) || shift_text(rec) != chosen || !pan_over_6(rec) || pan_65_at_7(rec)) return true;
        visit(rec);
        return true;
    });
}

void statistics_heading(const char *en, const char *fa, unsigned char style) {
    Rep_PrintCenter_New(tx(en, fa), style, 0, 0);
}

}  // namespace

// Prints each accepted record while the journal is being read, then the sums. Blocks and
// per-account list are filled in the same walk, so the journal is read once.
int fnShiftCurrentRep_GetShiftNo_Callback(int value) {
    const std::string chosen = chosen_text(value);
    const int index = i_ShiftReport_SelectedAccountIndex;
    const bool all = all_accounts(index);
    PerAccount per;
    TransactionTotals blocks[SHIFT_CATEGORIES];
    memset(blocks, 0, sizeof blocks);
    MSG_Generator(tx("In printing", FA_S_IN_PRINTING), nullptr, nullptr, message_title(), nullptr, 2);
    header(tx("Shift Invoice", FA_S_SHIFT_INVOICE), index);
    Rep_Print(tx("Shift Number", FA_S_SHIFT_NUMBER), chosen.c_str(), 0, 0);
    Rep_PrintLine();
    bool account_column = false;
    each_shift_record(chosen, [&](const TransactionRecord *rec) {
        const bool accepted = fnShiftReport_FilterAccount(rec) != 0;
        if (accepted) {
            // Switched on by the first accepted record with an account and left on, so later
            // records are printed in the same layout.
            if (multi_account() && commonFn_TrnHasAccount(rec) && all) account_column = true;
            Rep_PrintBill_Content(tx("Shift Report", FA_S_SHIFT_REPORT), rec, 0,
                                  account_column ? 1 : 0);
        }
        const int c = Shift_RecordCategory(rec);
        // Category 2 records are added to the totals whatever the account choice; a record of
        // another category has to pass the filter.
        if (c != 2 && !accepted) return;
        Shift_AddRecord(rec, blocks);
        // Needed only for all accounts, as a single chosen account has nothing to be split up.
        if (c != 2 && multi_account() && all) per.add(rec);
    });
    const bool any = blocks[0].count || blocks[1].count || blocks[2].count || blocks[3].count;
    if (multi_account() && all && (blocks[0].count || blocks[1].count)) {
        VqPrnStep(5);
        ReportLines_PerAccountSection(per.list, per.capacity);
        VqPrnStep(5);
        statistics_heading("Transactions Statistics", FA_S_TRN_STATS, 2);
    } else if (multi_account() && any) {
        statistics_heading("Transactions Statistics", FA_S_TRN_STATS, 2);
    }
    Rep_PrintShift_Footer(blocks);
    FN_Show_App_Idle();
    return 0;
}

// Prints the begin and end of the shift from the shift file and its totals from the journal,
// without the single records.
int fnShiftTerminatRep_GetShiftNo_Callback(int value) {
    const std::string chosen = chosen_text(value);
    const int index = i_ShiftReport_SelectedAccountIndex;
    const bool all = all_accounts(index);
    PerAccount per;
    TransactionTotals blocks[SHIFT_CATEGORIES];
    memset(blocks, 0, sizeof blocks);
    MSG_Generator(tx("In printing", FA_S_IN_PRINTING), nullptr, nullptr, message_title(), nullptr, 2);
    header(tx("Shift Report", FA_S_SHIFT_REPORT), index);
    Rep_PrintLine();
    Rep_Print(tx("Shift Number", FA_S_SHIFT_NUMBER), chosen.c_str(), 0, 0);
    ShiftRecord shift;
    // Without a shift record the begin and end lines are still printed, with empty values, and
    // shift is not read.
    const bool found = shift_record(atoi(chosen.c_str()), shift);
    // The temporary string lives until the end of the whole statement, so its c_str() is valid
    // during the print call.
    Rep_Print(tx("Begin", FA_S_BEGIN), found ? bounded(shift.startTime, sizeof shift.startTime).c_str() : "", 0, 0);
    Rep_Print(tx("End", FA_S_END), found ? bounded(shift.endTime, sizeof shift.endTime).c_str() : "", 0, 0);
    each_shift_record(chosen, [&](const TransactionRecord *rec) {
        const int c = Shift_RecordCategory(rec);
        if (c != 2 && !fnShiftReport_FilterAccount(rec)) return;
        Shift_AddRecord(rec, blocks);
        if (c != 2 && multi_account() && all) per.add(rec);
    });
    Rep_PrintLine();
    if (multi_account() && all && (blocks[0].count || blocks[1].count || blocks[3].count)) {
        // This report shows no settlement lines.
        for (int i = 0; i < per.capacity; ++i) per.list[i].has_settle_diff = 0;
        ReportLines_PerAccountSection(per.list, per.capacity);
    }
    if (multi_account()) {
        VqPrnStep(5);
        statistics_heading("Transactions Statistics", FA_S_TRN_STATS, 2);
    }
    Rep_PrintShift_Footer(blocks);
    FN_Show_App_Idle();
    return 0;
}

int fnShiftTotalRep(int) {
    i_ShiftTotalReport_SelectedAccountIndex = -1;
    if (!ready()) return 0;
    return multi_account() ? fnShiftTotalRep_SelectAccount() : fnShiftTotalRep_Date();
}

int fnShiftTotalRep_SelectAccount(void) {
    return ReportLines_PickAccount(&i_ShiftTotalReport_SelectedAccountIndex) ? fnShiftTotalRep_Date() : 0;
}

int fnShiftTotalRep_Date(void) {
    date_form(fnShiftTotalRep_Date_Callback);
    return 0;
}

// Reads the shift file once and the journal once, then prints a section for each shift and the
// sums over the day. Returns the number of shifts met, or 0 when no record was added.
int fnShiftTotalRep_Date_Callback(char *text) {
    const int key = date_key(text);
    const int index = i_ShiftTotalReport_SelectedAccountIndex;
    const bool all = all_accounts(index);
    // The shift records, newest first.
    std::vector<ShiftRecord> shifts;
    // Numbers that have a shift record; journal records with another number are left out of this
    // report.
    std::set<int> known;
    const int h = Roller_Open(FN_SHIFTS, 50);
    if (h >= 0) {
        Roller_Last(h);
        ShiftRecord r;
        while (Roller_Read(h, &r, sizeof r) == 0) {
            shifts.push_back(r);
            known.insert(rd_le16(r.openNumber));
        }
        Roller_Close(h);
    }
    // One slot per shift number in the order first met, made on demand.
    std::vector<ShiftTotalsEntry> slots;
    // Entry i belongs to slots[i], so both vectors must grow together.
    std::vector<PerAccount> slot_accounts;
    // Leads from a shift number to its position. A position stays right when the vectors grow,
    // while a pointer to an element would not.
    std::map<int, size_t> slot_of;
    TransactionTotals all_blocks[SHIFT_CATEGORIES];
    memset(all_blocks, 0, sizeof all_blocks);
    PerAccount all_accounts_list;
    each_record([&](const TransactionRecord *rec) {
        // Key 27 ends the walk early; whatever was added up to then is still printed.
        if (VqNoChqkbhit() == 0 && VqNoChqGetkey() == 27) return false;
        const int n = atoi(shift_text(rec).c_str());
        if (!known.count(n) || service_13(rec)) return true;
        if (static_cast<int>(rd_le32(rec->f.dateNumber)) != key || n == 0 || !pan_over_6(rec) ||
            strncmp(rec->f.pan, "65", 2) == 0)
            return true;
        // The slot is made before the account filter, so a shift of that day is counted even when
        // the chosen account has no records in it.
        auto at = slot_of.find(n);
        if (at == slot_of.end()) {
            ShiftTotalsEntry s;
            memset(&s, 0, sizeof s);
            s.shiftNumber = n;
            slots.push_back(s);
            slot_accounts.emplace_back();
            at = slot_of.emplace(n, slots.size() - 1).first;
        }
        const int c = Shift_RecordCategory(rec);
        if (c != 2 && !fnShiftTotalRep_FilterAccount(rec)) return true;
        Shift_AddRecord(rec, slots[at->second].totals);
        if (c != 2 && multi_account() && all) slot_accounts[at->second].add(rec);
        // The record goes into the day's sums as well as its shift's, so the final section needs
        // no second walk.
        Shift_AddRecord(rec, all_blocks);
        if (c != 2 && multi_account() && all) all_accounts_list.add(rec);
        return true;
    });
    const bool any = all_blocks[0].count || all_blocks[1].count || all_blocks[2].count || all_blocks[3].count;
    // Tested before the header, so a day without matching records prints nothing.
    if (!any) {
        not_found();
        return 0;
    }
    MSG_Generator(tx("In printing", FA_S_IN_PRINTING), nullptr, nullptr, message_title(), nullptr, 2);
    header(tx("Shift Total Rprt", FA_S_SHIFT_TOTAL_RPRT), index);
    Rep_PrintLine();
    for (size_t i = 0; i < slots.size(); ++i) {
        const ShiftRecord *found = nullptr;
        // The shifts are newest first, so the first fit is the latest record with that number. It
        // must have a counter and be either open or given an end time; an open one prints an empty
        // end.
        for (const ShiftRecord &r : shifts)
            if (rd_le16(r.openNumber) == slots[i].shiftNumber && rd_le16(r.counter) != 0 &&
                (rd_le16(r.state) == 1 || r.endTime[0] != 0)) {
                found = &r;
                break;
            }
        // No section is printed without a fitting record, though its amounts stay in the day's
        // sums.
        if (!found) continue;
        TransactionTotals *b = slots[i].totals;
        Rep_Print(tx("Shift Number", FA_S_SHIFT_NUMBER), std::to_string(slots[i].shiftNumber).c_str(), 0, 0);
        Rep_Print(tx("Begin", FA_S_BEGIN), bounded(found->startTime, sizeof found->startTime).c_str(), 0, 0);
        Rep_Print(tx("End", FA_S_END), bounded(found->endTime, sizeof found->endTime).c_str(), 0, 0);
        if (multi_account() && all && (b[0].count || b[1].count)) {
            VqPrnStep(5);
            ReportLines_PerAccount(slot_accounts[i].list, slot_accounts[i].capacity,
                                   tx("Statistics Per Account in Shift", FA_S_STATS_PER_ACCOUNT_IN_SHIFT), 0);
            VqPrnStep(5);
        }
        if (multi_account())
            Rep_PrintCenter_New(tx("Transactions Statistics in Shift", FA_S_TRN_STATS_IN_SHIFT), 0, 0, 0);
        Rep_PrintShift_Total_Content(&slots[i]);
        // The divider goes between slots, not after the last one, where the closing lines follow.
        if (i + 1 < slots.size()) {
            VqPrnStep(5);
            Rep_PrintLine();
            VqPrnStep(5);
        }
    }
    VqPrnStep(10);
    Rep_PrintLine();
    VqPrnStep(2);
    Rep_PrintLine();
    VqPrnStep(5);
    Rep_PrintCenter_New(tx("All selected shifts", FA_S_ALL_SELECTED_SHIFTS), 2, 0, 0);
    // Counts the slots met in the journal, including one that got no section above.
    Rep_Print(tx("Shift Count", FA_S_SHIFT_COUNT), std::to_string(slots.size()).c_str(), 0, 0);
    if (multi_account() && all && (all_blocks[0].count || all_blocks[1].count)) {
        ReportLines_PerAccountSection(all_accounts_list.list, all_accounts_list.capacity);
        VqPrnStep(5);
    }
    if (multi_account()) Rep_PrintCenter_New(tx("Transactions Statistics", FA_S_TRN_STATS), 2, 0, 0);
    Rep_PrintShift_Footer(all_blocks);
    FN_Show_App_Idle();
    return static_cast<int>(slots.size());
}
