// Cashier shifts: start, terminate with its receipt, status, auto-start and enable.
#include "reports/shift.h"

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
#include "mdevice/vqtime.h"
#include "print/reportlines.h"
#include "mui/idle.h"
#include "print/receipts.h"
#include "reports/reportlines.h"
#include "settings/password.h"
#include "settings/pickers.h"
#include "reporttext.h"
#include "shifttext.h"

using namespace reporttext;

// Opens and closes cashier shifts in _ShiftConfig, prints the closing receipt and holds the rules
// that sort journal records into totals blocks. The menu entries store a command, then fnShiftMgmt
// checks the setting and the password and runs the matching callback. A shift takes its number
// from counter when it starts; terminating moves counter on, reads the journal back for records
// with that number and prints their totals. Settings are changed in memory first and put back when
// the user does not confirm them. The per-account list is a heap array that is released before a
// new termination fills it.
TotalReportPerAcc *s_pstShiftTotalReportPerAcc = nullptr;
// Slot count of the list above: 10 right after the calloc, 0 after free_per_account. Both are
// handed over by address when a record is added, so they must stay in step.
int s_iShiftTotalReportPerAccRecCount = 0;

namespace {

// 1 asks fnShiftMgmt to start a shift and 2 to terminate it; with another value it goes to the
// idle screen.
int s_iShiftCommand = 0;

bool management_on() { return rd_le16(_TermConfig->shiftManagement) == 1; }
bool shift_open() { return rd_le16(_ShiftConfig.state) == 1; }
// A shift can be terminated only in the terminal language that was stored when it opened.
bool same_language() { return _ShiftConfig.language == static_cast<uint8_t>(_TerminalLanguage.load()); }

void info_box(const char *l1, const char *l2, const char *title) { MSG_Generator(l1, l2, nullptr, title, nullptr, 1); }
const char *message_title() { return tx("Message", FA_S_MESSAGE); }

void general_failure() {
    MSG_Generator(tx("Error", FA_S_ERROR), tx("General Failure", FA_S_ERROR_IN_OPERATION), nullptr, message_title(),
                  nullptr, 1);
}

// Gives the device time as text of at most 21 characters. The whole buffer is zeroed first, so the
// text has its terminator and no bytes of an older time stay behind it in the record.
void now_text(char (&out)[22]) {
    unsigned char bcd[16] = {};
    VqGetTime(bcd);
    char t[32] = {};
    FormatTime_Print(t, bcd);
    memset(out, 0, sizeof out);
    memcpy(out, t, strnlen(t, sizeof out - 1));
}

// Waits until timer 0 runs out or a key is pressed: the key, or 0 on the time-out.
uint8_t wait_timer0_or_key() {
    // Timer 0 must be set by the caller beforehand, as the loop ends at once when it reads 0.
    // VqNoChqkbhit gives 0 when a key is waiting.
    while (VqTimerCheck(0) != 0) {
        if (VqNoChqkbhit() == 0) return VqNoChqGetkey();
    }
    return 0;
}

// May be called with nothing allocated, since free accepts null.
void free_per_account() {
    free(s_pstShiftTotalReportPerAcc);
    s_pstShiftTotalReportPerAcc = nullptr;
    s_iShiftTotalReportPerAccRecCount = 0;
}

void receipt_header(const char *title, int number, const char *start, const char *end) {
    VqPrnDoubleHeight(1, 1);
    VqPrnDoubleWidth(0, 0);
    ReportLines_Header();
    Rep_PrintCenter_New(title, 2, 0, 0);
    Rep_PrintLine();
    Rep_Print(tx("Shift Number", FA_S_SHIFT_NUMBER), std::to_string(number).c_str(), 0, 0);
    Rep_Print(tx("Begin", FA_S_BEGIN), start, 0, 0);
    Rep_Print(tx("End", FA_S_END), end, 0, 0);
}

}  // namespace

// Adds the amount text b to sum in place. The last byte of sum is set to 0 before AddAmount reads
// it, and a text b without a terminator in its first 40 bytes is left out. The result goes through
// r, so AddAmount does not write over its own input.
void Totals_AddText(char *sum, const char *b) {
    char r[64];
    sum[REPORT_TOTAL_TEXT - 1] = 0;
    if (strnlen(b, 40) >= 40) return;
    AddAmount(sum, b, r);
    // 19 digits hold every sum of a full journal.
    const size_t n = strlen(r);
    memcpy(sum, r, n < REPORT_TOTAL_TEXT ? n + 1 : REPORT_TOTAL_TEXT - 1);
    sum[REPORT_TOTAL_TEXT - 1] = 0;
}

// Picks the totals block for a record. The first match wins, so proc code 280000 gives 1 even with
// variant 11 or 15. Comparing 7 bytes takes in the terminator, so a longer code that merely begins
// with 280000 does not match.
int Shift_RecordCategory(const TransactionRecord *rec) {
    uint8_t sub = rec->f.receiptVariant;
    if (sub == 2 || strncmp(rec->f.procCode, "280000", 7) == 0) return 1;
    if (sub == 11) return 2;
    if (sub == 15) return 3;
    return 0;
}

// A field that does not start with a number gives 0, which is not used as a shift number.
int Shift_RecordNumber(const TransactionRecord *rec) {
    std::string t = bounded(rec->f.shiftNumber, sizeof rec->f.shiftNumber);
    return atoi(t.c_str());
}

namespace {
// A record's amount text (13 bytes), NUL-terminated.
struct AmountText {
    // One byte longer than the field, so a field with all 13 bytes in use still gets a terminator.
    char t[14];
    explicit AmountText(const char (&field)[13]) {
        memcpy(t, field, sizeof field);
        t[13] = 0;
    }
};
}  // namespace

// Category 1 is added as credit, which brings its subsidy into the coupon sum; category 2 is added
// without a settlement sum.
void Shift_AddRecord(const TransactionRecord *rec, TransactionTotals *blocks) {
    const int c = Shift_RecordCategory(rec);
    Totals_AddRecord(rec, &blocks[c], c == 1, c != 2);
}

// Adds the amount, the paid part and the discount derived from them, plus the settled amount on
// request. Without credit, amount 1000 and field 6 900 give a discount of 100. With credit, amount
// 1000, subsidy 200 and no field 6, paid is 800, expected is 800 + 200 = 1000 and no discount is
// counted.
void Totals_AddRecord(const TransactionRecord *rec, TransactionTotals *totals, int credit, int settlement) {
    TransactionTotals &t = *totals;
    const AmountText amount(rec->f.amount), f6(rec->f.f6Amount), settle(rec->f.settledAmount),
        subsidy(rec->f.subsidyAmount);
    Totals_AddText(t.total, amount.t);
    if (credit) {
        t.hasCoupon = 1;
        Totals_AddText(t.couponSum, subsidy.t);
    }
    // No amount after discount (an answer without field 6): nothing was taken off the amount.
    char paid[64];
    if (f6.t[0])
        memcpy(paid, f6.t, sizeof f6.t);
    else if (credit) {
        SubAmount(amount.t, subsidy.t, paid);
        // An empty difference becomes "0", so the additions below still get a number.
        if (!paid[0]) strcpy(paid, "0");
    } else
        memcpy(paid, amount.t, sizeof amount.t);
    Totals_AddText(t.paidSum, paid);
    char expected[64];
    if (credit)
        AddAmount(paid, subsidy.t, expected);
    else
        memcpy(expected, paid, sizeof paid);
    // The subsidy already has its own sum, so only the gap left after adding it back is discount:
    // amount 1000, field 6 700 and subsidy 200 leave 100.
    if (strcmp(amount.t, expected) != 0) {
        t.hasDiscount = 1;
        char d[64];
        SubAmount(amount.t, expected, d);
        Totals_AddText(t.discountSum, d);
    }
    if (settlement) {
        Totals_AddText(t.settlementSum, settle.t);
        // One differing record is enough; later equal ones do not clear the flag.
        if (strcmp(settle.t, amount.t) != 0) t.hasSettlement = 1;
    }
    ++t.count;
}

int fnShiftMgmt_Start(int) {
    s_iShiftCommand = 1;
    return fnShiftMgmt();
}

int fnShiftMgmt_Terminate(int) {
    free_per_account();
    // Checked before the shift is touched, because the receipt is printed after the closed shift
    // has been saved.
    if (CheckPrinter(1) != 0) {
        FN_Show_App_Idle();
        return 0;
    }
    s_iShiftCommand = 2;
    return fnShiftMgmt();
}

int fnShiftMgmt(void) {
    if (!management_on()) {
        info_box(tx("Error", FA_S_ERROR), tx("Shift is Disable", FA_S_SHIFT_DISABLE), message_title());
        return 0;
    }
    if (fnCheckPassword(0, tx("Shift Management", FA_S_SHIFT_MGMT)) != 1) {
        FN_Show_App_Idle();
        return 0;
    }
    if (s_iShiftCommand == 1) return fnShiftMgmt_Start_Callback();
    if (s_iShiftCommand == 2) return fnShiftMgmt_Terminate_Callback();
    FN_Show_App_Idle();
    return 0;
}

// Returns 0 after opening, 1 when a shift is already open and -1 when saving fails. The terminate
// step treats only the negative value as failure.
int fnShiftMgmt_Start_Callback(void) {
    if (shift_open()) {
        info_box(tx("Last Shift", FA_S_LAST_SHIFT), tx("is Active", FA_S_IS_ACTIVE), tx("Error", FA_S_ERROR));
        return 1;
    }
    // The fields are changed before the file call, so this copy brings them all back if it fails.
    const ShiftRecord before = _ShiftConfig;
    wr_le16(_ShiftConfig.state, 1);
    // The very first shift gets number 1, as the reports leave out number 0.
    if (_ShiftConfig.startTime[0] == 0 && rd_le16(_ShiftConfig.counter) == 0) wr_le16(_ShiftConfig.counter, 1);
    memset(_ShiftConfig.endTime, 0, sizeof _ShiftConfig.endTime);
    now_text(_ShiftConfig.startTime);
    // The counter is the number of this shift until it is terminated; copying the bytes keeps
    // their little-endian form.
    memcpy(_ShiftConfig.openNumber, _ShiftConfig.counter, 2);
    _ShiftConfig.language = static_cast<uint8_t>(_TerminalLanguage.load());
    if (fileMng_AddShiftMng(&_ShiftConfig) != 0) {
        _ShiftConfig = before;
        general_failure();
        return -1;
    }
    info_box(tx("Successful", FA_S_SUCCESSFUL), tx("New Shift Began", FA_S_NEW_SHIFT_BEGAN), message_title());
    return 0;
}

int fnShiftMgmt_Terminate_Callback(void) { return fnShiftMgmt_TerminateShift(1); }

// Returns 0 when the shift is closed, 1 when it cannot be closed and -1 when a file call fails.
// With autoStart 0 no new shift opens, whatever the shift record asks for.
int fnShiftMgmt_TerminateShift(int autoStart) {
    free_per_account();
    s_iShiftTotalReportPerAccRecCount = 10;
    s_pstShiftTotalReportPerAcc = static_cast<TotalReportPerAcc *>(calloc(10, sizeof(TotalReportPerAcc)));
    TransactionTotals blocks[SHIFT_CATEGORIES];
    memset(blocks, 0, sizeof blocks);
    if (!shift_open()) {
        info_box(tx("Error", FA_S_ERROR), tx("Shift Not Found", FA_S_SHIFT_NOT_FOUND), message_title());
        return 1;
    }
    if (!same_language()) {
        info_box(tx("Shift Open in", FA_S_SHIFT_OPEN_IN), tx("Other Language", FA_S_OTHER_LANGUAGE), message_title());
        return 1;
    }
    const ShiftRecord before = _ShiftConfig;
    wr_le16(_ShiftConfig.state, 2);
    char start[22];
    // Copied now because startTime is cleared before the receipt is printed.
    memcpy(start, _ShiftConfig.startTime, sizeof start);
    start[21] = 0;
    now_text(_ShiftConfig.endTime);
    // With open number 7 the counter becomes 8, and the receipt prints 8 - 1 = 7.
    const int n = rd_le16(_ShiftConfig.openNumber);
    wr_le16(_ShiftConfig.counter, static_cast<uint16_t>(n + 1));
    if (fileMng_UpdateShiftMng(&_ShiftConfig) != 0) {
        _ShiftConfig = before;
        general_failure();
        return -1;
    }
    char end[22];
    memcpy(end, _ShiftConfig.endTime, sizeof end);
    end[21] = 0;
    // Cleared only after the file call, which still needs the number and start time that the
    // reports look up.
    wr_le16(_ShiftConfig.openNumber, 0);
    memset(_ShiftConfig.startTime, 0, sizeof _ShiftConfig.startTime);
    info_box(tx("Successful", FA_S_SUCCESSFUL), tx("Shift Finished", FA_S_SHIFT_FINISHED), message_title());

    receipt_header(tx("Terminate Shift", FA_S_TERMINATE_SHIFT), rd_le16(_ShiftConfig.counter) - 1, start, end);
    const bool multi = _PosAuth.bytes[270] == '1';
    int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    if (h >= 0) {
        Roller_Last(h);
        static TransactionRecord rec;
        while (Roller_Read(h, &rec, sizeof rec) == 0) {
            if (strncmp(rec.f.procCode, "600000", 6) == 0 && rec.f.payServiceType == 13) continue;
            if (Shift_RecordNumber(&rec) != n) continue;
            Shift_AddRecord(&rec, blocks);
            if (Shift_RecordCategory(&rec) != 2 && multi)
                commonFn_FillPurchaseTotalReportPerAccount(&rec, &s_pstShiftTotalReportPerAcc,
                                                           &s_iShiftTotalReportPerAccRecCount);
        }
    }
    VqPrnStep(5);
    // Category 2 records are not put in the per-account list, so on their own they do not bring up
    // this section.
    if (multi && (blocks[0].count || blocks[1].count || blocks[3].count))
        ReportLines_PerAccountSection(s_pstShiftTotalReportPerAcc, s_iShiftTotalReportPerAccRecCount);
    if (multi) {
        VqPrnStep(5);
        Rep_PrintCenter_New(tx("Transactions Statistics", FA_S_TRN_STATS), 2, 0, 0);
    }
    Rep_PrintShift_Footer(blocks);
    if (h >= 0) Roller_Close(h);
    // The state is 2 by now, so the start step cannot refuse because of an open shift.
    if (autoStart && _ShiftConfig.autoStart == 1) return fnShiftMgmt_Start_Callback() < 0 ? -1 : 0;
    FN_Show_App_Idle();
    return 0;
}

int fnShiftStatus(int) {
    if (!management_on()) {
        info_box(tx("Error", FA_S_ERROR), tx("Shift is Disable", FA_S_SHIFT_DISABLE), message_title());
        return 0;
    }
    // While a shift is open the counter is its number; after closing it is one ahead, so 8 shows 7
    // and a value below 2 shows "---".
    const int next = rd_le16(_ShiftConfig.counter);
    const int16_t state = static_cast<int16_t>(rd_le16(_ShiftConfig.state));
    if (state == 1) {
        std::string l1 = std::to_string(next);
        std::string l2 = bounded(_ShiftConfig.startTime, sizeof _ShiftConfig.startTime);
        MSG_Generator(l1.c_str(), l2.c_str(), tx("Shift is Open", FA_S_SHIFT_IS_OPEN),
                      tx("Current Shift", FA_S_CURRENT_SHIFT), nullptr, 1);
    } else if (state == 2) {
        std::string l1 = next < 2 ? "---" : std::to_string(next - 1);
        std::string l2 = bounded(_ShiftConfig.endTime, sizeof _ShiftConfig.endTime);
        MSG_Generator(l1.c_str(), l2.c_str(), tx("Shift is Close", FA_S_SHIFT_IS_CLOSE),
                      tx("Previous Shift", FA_S_PREVIOUS_SHIFT), nullptr, 1);
    } else {
        FN_Show_App_Idle();
    }
    return 0;
}

int fnShiftSetting(int) {
    if (fnCheckPassword(0, tx("Shift Management", FA_S_SHIFT_MGMT)) != 1) {
        FN_Show_App_Idle();
        return 0;
    }
    // Put back on each path that does not end in a successful save.
    const uint8_t before = _ShiftConfig.autoStart;
    uint8_t choice = before;
    if (frm_getEnableDisableStatus(message_title(), tx("New Shift Auto Start", FA_S_AUTO_START), 0, 0, &choice) != 0) {
        FN_Show_App_Idle();
        return 0;
    }
    _ShiftConfig.autoStart = choice;
    uint8_t ok = 0;
    if (frm_getOkCancelStatus(message_title(), tx("Changes Save?", FA_S_CHANGES_SAVE), 0, 0, &ok) != 0) {
        _ShiftConfig.autoStart = before;
        FN_Show_App_Idle();
        return 0;
    }
    if (ok == 1) {
        if (fileMng_AddShiftMng(&_ShiftConfig) != 0) {
            _ShiftConfig.autoStart = before;
            general_failure();
            return -1;
        }
        VqTimerSet(0, 200);
        MSG_Generator(tx("Operation Successful", FA_S_OPERATION_SUCCESSFUL), nullptr, nullptr,
                      tx("Attention", FA_S_ATTENTION), nullptr, 2);
        wait_timer0_or_key();
    } else {
        // Only OK changes the record.
        _ShiftConfig.autoStart = before;
        MSG_Generator(tx("Error in Operation", FA_S_ERROR_IN_OPERATION), nullptr, nullptr,
                      tx("Attention", FA_S_ATTENTION), nullptr, 1);
    }
    FN_Show_App_Idle();
    return 0;
}

namespace {
// Kept outside fnShiftEnable because fnShiftEnable_Save needs it to undo the change.
uint16_t s_shiftManagementBefore = 0;
}

int fnShiftEnable(int) {
    if (fnCheckPassword(1, tx("Enable/Disable", FA_S_ENABLE_DISABLE)) != 1) {
        FN_Show_App_Idle();
        return 0;
    }
    s_shiftManagementBefore = rd_le16(_TermConfig->shiftManagement);
    uint8_t choice = static_cast<uint8_t>(s_shiftManagementBefore);
    if (frm_getEnableDisableStatus(message_title(), tx("Shift Management", FA_S_SHIFT_MGMT), 0, 0, &choice) != 0) {
        FN_Show_App_Idle();
        return 0;
    }
    // Only switching off (2) while a shift is open needs the closing steps below.
    if (choice != 2 || !shift_open()) {
        wr_le16(_TermConfig->shiftManagement, choice);
        return fnShiftEnable_Save();
    }
    VqTimerSet(0, 200);
    if (!same_language()) {
        info_box(tx("Shift Open in", FA_S_SHIFT_OPEN_IN), tx("Other Language", FA_S_OTHER_LANGUAGE), message_title());
        return 0;
    }
    MSG_Generator(tx("Are you sure", FA_S_ARE_YOU_SURE), tx("to close the shift?", FA_S_TO_CLOSE_SHIFT),
                  tx("No                 Yes", FA_S_NO_YES), tx("Shift is Open", FA_S_SHIFT_IS_OPEN), nullptr, 2);
    // Key 13 means yes. The time-out gives 0 and, like the other keys, leaves the shift and the
    // setting as they are.
    if (wait_timer0_or_key() == 13) {
        // The shift closes with its receipt; no new shift opens while management is switched off.
        if (fnShiftMgmt_TerminateShift(0) == 0) {
            wr_le16(_TermConfig->shiftManagement, 2);
            return fnShiftEnable_Save();
        }
        return 0;
    }
    FN_Show_App_Idle();
    return 0;
}

// The new value is already in _TermConfig, so both ways of refusing write the old one back. After
// a termination this restores the setting alone; the shift stays closed.
int fnShiftEnable_Save(void) {
    uint8_t ok = 0;
    if (frm_getOkCancelStatus(message_title(), tx("Changes Save?", FA_S_CHANGES_SAVE), 0, 0, &ok) != 0) {
        wr_le16(_TermConfig->shiftManagement, s_shiftManagementBefore);
        FN_Show_App_Idle();
        return 0;
    }
    if (ok == 1) {
        // Success is 1 here, while the shift file calls report it as 0.
        if (fileMng_UpdateTerminalConfig(_TermConfig) != 1) general_failure();
    } else {
        // Only OK changes the configuration.
        wr_le16(_TermConfig->shiftManagement, s_shiftManagementBefore);
        MSG_Generator(tx("Error in Operation", FA_S_ERROR_IN_OPERATION), nullptr, nullptr,
                      tx("Attention", FA_S_ATTENTION), nullptr, 1);
    }
    FN_Show_App_Idle();
    return 0;
}
