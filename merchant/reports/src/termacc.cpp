// The terminal's settlement accounts: pages, picker, the list fetch ("100013"), the active-account
// change ("100014") and the three account flows.
#include "reports/termacc.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/filemng.h"
#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "mcore/appstate.h"
#include "mcore/datetext.h"
#include "mdevice/vqtime.h"
#include "mhost/agent.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/trnmng.h"
#include "print/settlement.h"
#include "settings/password.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "fatext.h"
#include "reporttext.h"

using namespace reporttext;

// Lets the merchant browse, choose and print the terminal's settlement accounts, and asks the host
// for the account list or for a new active account. The entry stores the requested service in
// gs_ucServiceType, and the password step reads it back to pick the title and the flow. The flows
// work on the table and times in g_sGlVars; the two host exchanges read their answer from the
// global msg1 and free it once it has been examined. Selecting an account needs a fixed order:
// connect, fetch the list, pick, confirm, send the change, disconnect.
uint8_t gs_ucServiceType = 0;

namespace {

// Counts 0 while no table is loaded, whatever accountCount says, so a loop or range check based on
// it never reaches a null table.
int account_count() { return g_sGlVars.accounts ? g_sGlVars.accountCount : 0; }
// Does no range check: the index must already lie below account_count().
const TerminalAccountRecord &account(int i) { return g_sGlVars.accounts[i]; }

std::string name_of(const TerminalAccountRecord &a) {
    return english() ? bounded(a.nameEn, sizeof a.nameEn) : bounded(a.nameFa, sizeof a.nameFa);
}
// Both buffers are one byte longer than the record's field, so a number that fills the whole field
// still ends in a zero.
std::string number_of(const TerminalAccountRecord &a) {
    char number[sizeof a.accountNumber + 1] = {};
    char shown[sizeof a.accountNumber + 1] = {};
    memcpy(number, a.accountNumber, sizeof a.accountNumber);
    fnTermAccMng_MaskAccountNumber(number, shown);
    return shown;
}

// With a title this gives "Select Account - 2 From 3", without one "Account 2 From 3"; snprintf
// cuts anything beyond 103 bytes.
std::string page_title(const char *title, int page, int pages) {
    char t[104];
    if (title)
        snprintf(t, sizeof t, "%s - %d %s %d", title, page, tx("From", FA_FROM), pages);
    else
        snprintf(t, sizeof t, "%s %d %s %d", tx("Account", FA_ACCOUNT), page, tx("From", FA_FROM), pages);
    return t;
}

int show_all_page(const char *title, int page, int pages) {
    // The page is static and keeps the text of its last use, so it is cleared before each filling.
    static MessagePage p;
    memset(&p, 0, sizeof p);
    put(p.title, page_title(title, page, pages));
    put(p.lines[0], tx("All", FA_ALL));
    put(p.lines[1], tx("Terminal Accounts", FA_TERMINAL_ACCOUNTS));
    return MSG_DisplayMessage(&p, 7, 0);
}

// The index must be valid. A nonzero status adds a fifth line telling whether this is the active
// account; with 0 that line stays empty.
int show_account_page(int index, const std::string &title, int status) {
    static MessagePage p;
    memset(&p, 0, sizeof p);
    const TerminalAccountRecord &a = account(index);
    put(p.title, title);
    put(p.lines[0], name_of(a));
    put(p.lines[1], tx("Account Number & IBAN:", FA_ACC_NUM_IBAN));
    put(p.lines[2], number_of(a));
    put(p.lines[3], bounded(a.iban, sizeof a.iban));
    if (status) {
        const bool on = index == fnTermAccMng_GetActiveAccountIndex(g_sGlVars.accounts, account_count());
        put(p.lines[4], std::string(tx("Account Status", FA_ACCOUNT_STATUS)) + ": " +
                            (on ? tx("Enable", FA_ENABLE) : tx("Disable", FA_DISABLE)));
        p.lineColors[4] = on ? 4 : 10;
    }
    return MSG_DisplayMessage(&p, 7, 0);
}

// Falls back to index 0 when no account is marked active. It also gives 0 for an empty table, so
// the pickers test the count before calling it.
int active_or_first() {
    int a = fnTermAccMng_GetActiveAccountIndex(g_sGlVars.accounts, account_count());
    return a < 0 ? 0 : a;
}

// A five-line confirmation page (mode 0, no time-out): its key result.
int confirm_page(const char *title, const std::vector<std::string> &lines, const char *footer = nullptr) {
    static MessagePage p;
    memset(&p, 0, sizeof p);
    put(p.title, title);
    // Lines beyond the fifth are dropped.
    for (size_t i = 0; i < lines.size() && i < 5; ++i) put(p.lines[i], lines[i]);
    if (footer) put(p.footer, footer);
    return MSG_DisplayMessage(&p, 0, 0);
}

void change_failed() {
    error_box(tx("Account change operation", FA_CHANGE_FAILED_1), tx("was failed", FA_CHANGE_FAILED_2), nullptr);
}
void list_failed() {
    error_box(tx("Get accounts List", FA_GET_FAILED_1), tx("was failed", FA_GET_FAILED_2), nullptr);
}

// Connects and checks the link: true when it is up.
bool link_up() {
    // The call is placed on each use, even over a working link; a caller that may still be
    // connected tests COMSS_Check first.
    CalltoCenter();
    return COMSS_Check() == 0;
}

std::string time_text(const uint8_t *bcd) {
    char t[32] = {};
    FormatTime_Print(t, bcd);
    return t;
}

// True only when the field is present, has exactly this length and holds nothing but ASCII digits.
// The account change relies on this before it packs the host's date and time.
bool all_digits(const IsoMessage &m, int n, int len) {
    if (!HasField(&m, n) || !m.fields[n] || m.fields[n]->len != len) return false;
    for (int i = 0; i < len; ++i)
        if (m.fields[n]->data[i] < '0' || m.fields[n]->data[i] > '9') return false;
    return true;
}

}  // namespace

int fnTermAccountManagement(int serviceType) {
    gs_ucServiceType = static_cast<uint8_t>(serviceType);
    return fnTermAccMng_GetTermPin();
}

int fnTermAccMng_GetTermPin(void) {
    static const char *const en[] = {"Select Account", "Account Report", "Get Accounts"};
    static const char *const fa[] = {FA_SELECT_ACCOUNT, FA_ACCOUNT_REPORT, FA_GET_ACCOUNTS};
    // Only the title falls back to entry 0. The dispatch below tests the stored value itself, so
    // service 3 asks for the password under "Select Account" and then goes to the idle screen.
    const int type = gs_ucServiceType <= 2 ? gs_ucServiceType : 0;
    if (fnCheckPassword(0, tx(en[type], fa[type])) == 0) {
        FN_Show_App_Idle();
        return 0;
    }
    if (gs_ucServiceType == 0) return fnTermAccMng_ViewAndSelectAccount();
    if (gs_ucServiceType == 1) return fnTermAccMng_ViewAndPrint();
    if (gs_ucServiceType == 2) return fnTermAccMng_GetAccounts();
    FN_Show_App_Idle();
    return 0;
}

// The flag is the character '1', not the number 1. The first marked record wins; a null table or
// no marked record gives -1.
int fnTermAccMng_GetActiveAccountIndex(const TerminalAccountRecord *table, int count) {
    for (int i = 0; table && i < count; ++i)
        if (table[i].active == '1') return i;
    return -1;
}

// Takes at most 25 characters, so out needs room for 26 with the ending zero. A null number gives
// an empty string, and memmove lets both pointers name the same buffer.
void fnTermAccMng_MaskAccountNumber(const char *number, char *out) {
    size_t n = number ? strnlen(number, 25) : 0;
    if (n) memmove(out, number, n);
    out[n] = 0;
}

int fnTermAccMng_DisplayAccountInfo(int index, const char *title, int status) {
    if (index < 0 || index >= account_count()) return -1;
    return show_account_page(index, title ? title : "", status);
}

// Returns 0 with the chosen index in out, or -1 after a message when there are no accounts, or -6
// when the page is left with -6 or -2.
int fnTermAccMng_DisplayAccountList(uint8_t *out, const char *title, int status) {
    *out = 0;
    const int count = account_count();
    if (count <= 0) {
        MSG_Generator(tx("Account list", FA_ACCOUNT_LIST), tx("not received", FA_NOT_RECEIVED), nullptr,
                      tx("Message", FA_MESSAGE), nullptr, 1);
        return -1;
    }
    // Browsing starts at the active account but the numbering starts at 1. With three accounts and
    // index 2 active, page 1 shows index 2, page 2 index 0 and page 3 index 1.
    int index = active_or_first();
    int page = 0;
    for (;;) {
        int r = show_account_page(index, page_title(title, page + 1, count), status);
        if (r == 7) {
            page = (page + 1) % count;
            index = (index + 1) % count;
        } else if (r == 8) {
            // Adding count before subtracting 1 keeps the value from going negative: from page 0
            // of 3, (0 + 3 - 1) % 3 is 2.
            page = (page + count - 1) % count;
            index = (index + count - 1) % count;
        } else if (r == 0) {
            *out = static_cast<uint8_t>(index);
            return 0;
        } else if (r == -6 || r == -2) {
            return -6;
        }
    }
}

// Like the plain list, but can put an "All" page in front. "All" is returned as count + 1, so with
// two accounts out is 0 or 1 for an account and 3 for all of them.
int fnTermAccMng_DisplayAccountListAndSelect(uint8_t *out, const char *title, int offerAll) {
    *out = 0;
    const int count = account_count();
    if (count <= 0) {
        *out = 1;
        return 0;
    }
    const int pages = offerAll ? count + 1 : count;
    const int active = active_or_first();
    // p numbers the page, c is the place in the cycle and a the account shown. Place 0 is the
    // "All" page only when that page is offered.
    int p = 0, c = offerAll ? 0 : active, a = active;
    for (;;) {
        const bool all = offerAll && c == 0;
        int r = all ? show_all_page(title, p + 1, pages) : show_account_page(a, page_title(title, p + 1, pages), 1);
        if (r == 7) {
            p = (p + 1) % pages;
            // Going forward from "All" begins at the active account. With three accounts and index
            // 2 active the order is All, 2, 0, 1, then All again.
            a = all ? active : (a + 1) % count;
            c = (c + 1) % pages;
        } else if (r == 8) {
            p = (p + pages - 1) % pages;
            c = (c + pages - 1) % pages;
            a = (a + count - 1) % count;
        } else if (r == 0) {
            *out = static_cast<uint8_t>(all ? count + 1 : a);
            return 0;
        } else if (r == -6 || r == -2) {
            return -6;
        }
    }
}

// Returns -2 when no account is active, otherwise the key result of the page, whose footer asks
// about changing the account.
int fnTermAccMng_DisplayActiveAccountInfo(void) {
    const int i = fnTermAccMng_GetActiveAccountIndex(g_sGlVars.accounts, account_count());
    if (i < 0) {
        MSG_Generator(tx("Active account", FA_ACTIVE_ACCOUNT_L1), tx("not found", FA_ACTIVE_ACCOUNT_L2), nullptr,
                      tx("Message", FA_MESSAGE), nullptr, 1);
        FN_Show_App_Idle();
        return -2;
    }
    const TerminalAccountRecord &a = account(i);
    return confirm_page(tx("Terminal Account Info", FA_TERM_ACC_INFO),
                        {name_of(a), number_of(a), bounded(a.iban, sizeof a.iban),
                         tx("Last Active Acc Notify:", FA_LAST_NOTIFY), time_text(g_sGlVars.validation.activeTime)},
                        tx("Change avtive account?", FA_CHANGE_ACTIVE));
}

// Returns 1 when the list was accepted and 0 otherwise.
int fnTermAccMng_GetTermAccountsListTrn(void) {
    if (Agent_GenerateMessage("100013", tx("Getting Accounts List", FA_GETTING_LIST), "-1") != 0) return 0;
    // The list is taken only from an approval whose MAC matched.
    if (!msg1.macVerified || !HasField(&msg1, 39) || Agent_GetResponseCode(39) != 0) {
        ISO_FreeMem(&msg1);
        return 0;
    }
    int result = 1;
    // An approval without field 60 still counts as success and stores nothing. The field's data
    // belongs to msg1, so it is stored before the message is freed.
    if (HasField(&msg1, 60) && msg1.fields[60] &&
        Agent_StoreTerminalAccounts(msg1.fields[60]->data, msg1.fields[60]->len) < 0)
        result = 0;
    ISO_FreeMem(&msg1);
    return result;
}

// Asks the host to make this IBAN the active one, then records the change in the files and in
// memory. Returns 1 only when the host approved and the updates that followed succeeded.
int fnTermAccMng_ChangeAccountTrn(const char *iban) {
    const size_t len = iban ? strnlen(iban, 34) : 0;
    IsoMessage req;
    memset(&req, 0, sizeof req);
    CreateMessage("0700", &req);
    SetField(&req, 3, "100014", 6);
    SetField(&req, 48, iban ? iban : "", static_cast<int>(len));
    // The previous answer is freed before the structure is cleared; clearing first would lose the
    // pointers to its fields.
    ISO_FreeMem(&msg1);
    memset(&msg1, 0, sizeof msg1);
    TrnMngOptions o;
    memset(&o, 0, sizeof o);
    int r = trnMng_doTransaction(&req, &msg1, &o);
    // Approval takes a completed exchange, a matching MAC and a response code of exactly "00".
    bool ok = r == 0 && msg1.macVerified && HasField(&msg1, 39) && msg1.fields[39] && msg1.fields[39]->len == 2 &&
              memcmp(msg1.fields[39]->data, "00", 2) == 0;
    const int count = account_count();
    if (ok && count > 0) {
        // The flags are changed in a copy. The table in memory is replaced only after the file
        // update succeeds, so a failed write leaves the old active account in place.
        std::vector<TerminalAccountRecord> list(g_sGlVars.accounts, g_sGlVars.accounts + count);
        // Lengths must match as well as bytes, so an IBAN that merely begins with the requested
        // text is not marked. Each other record gets '0'.
        for (TerminalAccountRecord &a : list)
            a.active = strnlen(a.iban, sizeof a.iban) == len && memcmp(a.iban, iban, len) == 0 ? '1' : '0';
        ok = fileMng_UpdateTermAccountsInfo(list.data(), count) == 1;
        if (ok) std::copy(list.begin(), list.end(), g_sGlVars.accounts);
    }
    if (ok) {
        AccountValidationRecord v = g_sGlVars.validation;
        unsigned char now[6];
        VqGetTime(now);
        // Fields 13 (month and day) and 12 (time) carry no year, so the year byte comes from the
        // terminal's clock.
        v.activeTime[0] = now[0];
        // "0312" and "103000" are joined to "0312103000", ten digits that pack into the five bytes
        // after the year. If either field is missing or malformed, the terminal's clock supplies
        // those five bytes too.
        if (all_digits(msg1, 13, 4) && all_digits(msg1, 12, 6)) {
            char digits[11];
            memcpy(digits, msg1.fields[13]->data, 4);
            memcpy(digits + 4, msg1.fields[12]->data, 6);
            digits[10] = 0;
            str2bcd(digits, v.activeTime + 1, 10, 1, 0);
        } else {
            memcpy(v.activeTime + 1, now + 1, 5);
        }
        // As with the accounts, memory follows only after the file has taken the record.
        ok = fileMng_UpdateTermAccountsValidationInfo(&v) == 1;
        if (ok) g_sGlVars.validation = v;
    }
    ISO_FreeMem(&req);
    ISO_FreeMem(&msg1);
    return ok ? 1 : 0;
}

int fnTermAccMng_ViewAndSelectAccount(void) {
    if (!link_up()) {
        COMMS_Disconnect();
        FN_Show_App_Idle();
        return 0;
    }
    if (fnTermAccMng_GetTermAccountsListTrn() != 1) {
        list_failed();
        COMMS_Disconnect();
        FN_Show_App_Idle();
        return 0;
    }
    uint8_t chosen = 0;
    const char *title = tx("Select Account", FA_SELECT_ACCOUNT);
    if (fnTermAccMng_DisplayAccountList(&chosen, title, 1) != 0 || chosen >= account_count()) {
        COMMS_Disconnect();
        FN_Show_App_Idle();
        return 0;
    }
    // A copy, not a reference: the change rewrites the table, while the request and the final page
    // must keep using the record the merchant picked.
    const TerminalAccountRecord a = account(chosen);
    if (confirm_page(title, {tx("Selected Account:", FA_SELECTED_ACCOUNT), name_of(a), number_of(a), "",
                             tx("Change to active?", FA_CHANGE_TO_ACTIVE)}) != 0) {
        COMMS_Disconnect();
        FN_Show_App_Idle();
        return 0;
    }
    // The link may have dropped while the merchant was choosing; a new call is made only when the
    // check fails.
    bool up = COMSS_Check() == 0 || link_up();
    // One extra zero byte ends an IBAN that fills its whole field.
    char iban[sizeof a.iban + 1] = {};
    memcpy(iban, a.iban, sizeof a.iban);
    if (!up || fnTermAccMng_ChangeAccountTrn(iban) != 1) {
        change_failed();
        COMMS_Disconnect();
        FN_Show_App_Idle();
        return 0;
    }
    // The line is released before the result page, which has no time-out and would otherwise hold
    // the connection until a key is pressed.
    COMMS_Disconnect();
    confirm_page(tx("Successful Operation", FA_SUCCESS),
                 {std::string(tx("Active Account is", FA_ACTIVE_IS)) + ":", name_of(a),
                  tx("Account Number & IBAN:", FA_ACC_NUM_IBAN), number_of(a), bounded(a.iban, sizeof a.iban)});
    FN_Show_App_Idle();
    return 0;
}

// Works from the stored list and times without connecting to the host. Each page must be answered
// with result 0 to reach the printing, which is not given the picked index.
int fnTermAccMng_ViewAndPrint(void) {
    const char *title = tx("Account Report", FA_ACCOUNT_REPORT);
    if (confirm_page(title, {"", tx("Get Accounts List Time:", FA_LIST_TIME), time_text(g_sGlVars.validation.listTime),
                             tx("Last Active Acc Notify:", FA_LAST_NOTIFY),
                             time_text(g_sGlVars.validation.activeTime)}) == 0) {
        uint8_t chosen = 0;
        if (fnTermAccMng_DisplayAccountList(&chosen, title, 1) == 0 &&
            confirm_page(title, {"", tx("Do you want to", FA_PRINT_REPORT_1),
                                 tx("print accounts Report?", FA_PRINT_REPORT_2)}) == 0)
            Rep_PrintTermAccountsInfo();
    }
    FN_Show_App_Idle();
    return 0;
}

int fnTermAccMng_GetAccounts(void) {
    // The second attempt runs only when the first one fails.
    bool up = link_up() || link_up();
    if (!up) {
        change_failed();
        COMMS_Disconnect();
        FN_Show_App_Idle();
        return 0;
    }
    if (fnTermAccMng_GetTermAccountsListTrn() == 1) {
        // Disconnects first, because the success page waits for a key without a time-out.
        COMMS_Disconnect();
        confirm_page(tx("Get Accounts", FA_GET_ACCOUNTS),
                     {"", tx("Get accounts List", FA_GOT_LIST_1), tx("was successful", FA_GOT_LIST_2)});
    } else {
        list_failed();
        COMMS_Disconnect();
    }
    FN_Show_App_Idle();
    return 0;
}
