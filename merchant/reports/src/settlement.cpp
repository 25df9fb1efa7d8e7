// The settlement detail, the settlement total and the sum inquiry: their forms, requests, answers
// and receipts.
#include "reports/settlement.h"

#include <algorithm>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/filemng.h"
#include "device/appkeys.h"
#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "host/carddata.h"
#include "host/respcode.h"
#include "mcore/textops.h"
#include "mcore/appstate.h"
#include "mcore/calendar.h"
#include "mcore/datetext.h"
#include "mdevice/vqtime.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/isoamount.h"
#include "mhost/trnmng.h"
#include "print/settlement.h"
#include "settings/password.h"
#include "mui/events.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "reports/termacc.h"
#include "fatext.h"
#include "reportlink.h"
#include "reporttext.h"

using namespace reporttext;

// Runs three reports answered by the host: settlement detail, settlement total and sum inquiry.
// Each one checks the password, may ask for an account, collects dates through a chain of form
// callbacks, then sends one request and prints from the answer in msg1. Since the forms return
// before the operator has typed, the choices wait in the globals below until the last callback
// builds the message. The total and the inquiry share one request builder, parser and exchange,
// while the detail fills _AccountInfo for its own receipt. Whether it prints, fails or is refused,
// a flow ends on the idle screen with its messages freed.
StatementBlock _AccountInfo;

// Ten characters of yyyy/mm/dd and a NUL; the other date texts have the same size.
char s_strReportDate[11];
// 255 stands for no account chosen; users compare the index with the account count before reading
// the table.
uint8_t s_ucSelectedAccountIndex = 255;
char s_byaFromDateStr[11], s_byaToDateStr[11];
int _To_Date; /* From_Date is the report builder's (print/reportbuilder.h) */
// Number of accounts the settlement total asks for; AccountCount plays the same part for the sum
// inquiry.
int _AccountCount;
int FilterType_Inquiry;
int transactionType_Inquiry;
int AccountCount = 1;
char fromDateStr[11], toDateStr[11];
int _From_Date, _To_Date_;
char FrmSumInquiry_byaFromTimeStr[11], FrmSumInquiryFROM_DateTime_Local[11];
char FrmSumInquiry_byaToTimeStr[11], FrmSumInquiryTO_DateTime_Local[11];

namespace {

// Byte 270 of the authorization block, '1' when the terminal works with several accounts.
bool multi_account() { return _PosAuth.bytes[270] == '1'; }
// Counts 0 while there is no table, so loops and index tests built on it never follow a null
// pointer.
int account_count() { return g_sGlVars.accounts ? g_sGlVars.accountCount : 0; }

// Keeps at most 10 characters and always a NUL; a null text leaves the target empty.
void keep_text(char (&dst)[11], const char *text) {
    memset(dst, 0, sizeof dst);
    if (text) memcpy(dst, text, strnlen(text, sizeof dst - 1));
}

// Whatever the name of the call suggests, the first ten characters are used as today's date:
// proposed in the date forms and parsed by Settlement_GregorianDay.
std::string today_text() {
    char t[13] = {};
    FormatTime_OnlyTime(t);
    return std::string(t, strnlen(t, 10));
}

int today_gregorian() { return Settlement_GregorianDay(today_text().c_str()); }

void finish() { FN_Show_App_Idle(); }

// A missing field reads as an empty string. The length comes from the field itself, so the data
// needs no NUL.
std::string field_text(const IsoMessage &m, int n) {
    if (!HasField(&m, n) || !m.fields[n]) return "";
    return std::string(reinterpret_cast<const char *>(m.fields[n]->data), static_cast<size_t>(m.fields[n]->len));
}

bool digits(const std::string &s, size_t len) {
    if (s.size() != len) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// onFooter only moves "Date Input" to the footer, for the settlement total; the sum inquiry has it
// on the second line.
void date_error(bool onFooter) {
    if (onFooter)
        error_box(nullptr, tx("Wrong", FA_WRONG), tx("Date Input", FA_DATE_INPUT));
    else
        error_box(tx("Wrong", FA_WRONG), tx("Date Input", FA_DATE_INPUT), nullptr);
}
void range_error() { error_box(tx("Maximum 30 Days", FA_MAX_30), tx("can select", FA_CAN_SELECT), nullptr); }
void exchange_error() { error_box(tx("TXN Received Error", FA_TXN_ERROR), nullptr, nullptr); }

// The date form (type 4, exactly 10 characters, today's date proposed).
void date_form(const char *title, const char *prompt, FrmTextCallback cb) {
    std::string today = today_text();
    Frm_GetTxt(title, prompt, "...", cb, 10, 10, 4, today.c_str());
}

using reportlink::exchange;

// After an answer: true when approved, else the box with the response text.
bool approved() {
    std::string code = field_text(msg1, 39);
    char text[64] = {};
    if (code.size() != 2) {  // no response code to show
        exchange_error();
        return false;
    }
    // A result of 0 means approved; otherwise the text filled in here becomes the error box.
    if (Txn_TransResponse(code.c_str(), text) == 0) return true;
    error_box(text, nullptr, nullptr);
    return false;
}

// msg1 is shared by the report flows, so whatever is needed from the answer must be copied or
// printed before this call.
void free_both(IsoMessage &req) {
    ISO_FreeMem(&req);
    ISO_FreeMem(&msg1);
}

// A from date: kept and converted; a date after today shows the date box and ends the flow.
bool from_date(char (&kept)[11], int &gregorian, const char *text, bool onFooter) {
    // The text is stored first because the request uses the converted number while the receipt
    // prints the kept text.
    keep_text(kept, text);
    gregorian = Settlement_GregorianDay(kept);
    if (gregorian <= today_gregorian()) return true;
    date_error(onFooter);
    finish();
    return false;
}

// A to date: the same, then more than 30 days after the from date shows the range box.
bool to_date(char (&kept)[11], int &gregorian, const char *text, const char *fromText, bool onFooter) {
    if (!from_date(kept, gregorian, text, onFooter)) return false;
    // from_date has just stored the to date in kept, so both texts have the same form here; -5 is
    // the result taken as more than 30 days.
    if (compareDates(fromText, kept, 30) != -5) return true;
    range_error();
    finish();
    return false;
}

// The "110000" exchange of a ready request: the answer's parts into the records, then print
// (counts above 0) or "TXN Not Found". Both messages are freed; the idle screen.
template <class Print>
int sum_exchange(IsoMessage &req, int wanted, int kind, int withSubsidy, const char *from, const char *to, Print print) {
    if (exchange(req) != 0) {
        exchange_error();
    } else if (approved()) {
        // The parser clears all SETTLEMENT_SUM_MAX records, so the array must have that size even
        // when one account is wanted.
        AccountSumRecord sums[SETTLEMENT_SUM_MAX];
        std::string f = field_text(msg1, 48);
        std::string today = today_text();
        // The return value is the sum of the transaction counts, not the number of records: an
        // answer with accounts but no transactions shows the Not Found box.
        if (Settlement_ParseSums(f.data(), static_cast<int>(f.size()), wanted, kind, withSubsidy, today.c_str(), from, to,
                                 sums) > 0)
            print(sums);
        else
            error_box(tx("TXN Not Found", FA_NOT_FOUND), nullptr, nullptr);
    }
    free_both(req);
    finish();
    return 0;
}

// The common part of the "110000" request: field 2, 3, 23.
void sum_request(IsoMessage &req) {
    // The structure must be zeroed before CreateMessage, as it is an uninitialized local in the
    // callers.
    memset(&req, 0, sizeof req);
    CreateMessage("0100", &req);
    char pan[17];
    Settlement_PlaceholderPan(pan);
    SetField(&req, 2, pan, 16);
    SetField(&req, 3, "110000", 6);
    // Field 23 carries the terminal language: "010" for English, "000" otherwise.
    SetField(&req, 23, english() ? "010" : "000", 3);
}

// The index of the one account asked for; -1 when none.
int one_account(uint8_t selected, int accounts) {
    // A valid index wins; with none, a table holding a single account gives that one. So 255
    // yields 0 with one account and -1 with three.
    if (accounts != 1) return -1;
    if (selected < account_count()) return selected;
    return account_count() == 1 ? 0 : -1;
}

// Copies at most width - 1 characters of an answer item, then NUL.
void item_into(char *dst, size_t width, const std::string &item) {
    // An item of 14 characters for a width of 11 keeps 10. The width must be at least 1, or width
    // - 1 wraps around.
    size_t n = item.size() < width - 1 ? item.size() : width - 1;
    memcpy(dst, item.data(), n);
    dst[n] = 0;
}

void amount_into(char *dst, const std::string &item) {
    // At most 12 significant digits: the leading zeros go first, then the rest is cut.
    size_t at = item.find_first_not_of('0');
    // Order matters: twelve zeros followed by 12345 would be cut to nothing but zeros if the
    // length were limited first. An item of zeros only becomes an empty text.
    std::string significant = at == std::string::npos ? std::string() : item.substr(at);
    if (significant.size() > 12) significant.resize(12);
    ISO_GetAmount(significant.c_str(), static_cast<int>(significant.size()), dst);
}

// Nine digits at most, since 999999999 still fits an int; an empty, longer or non-numeric item
// counts as 0.
int count_of(const std::string &item) {
    if (item.empty() || item.size() > 9) return 0;
    for (char c : item)
        if (c < '0' || c > '9') return 0;
    return atoi(item.c_str());
}

}  // namespace

// ---- the pieces ----

int Settlement_GregorianDay(const char *text) {
    // Takes a Shamsi date in the exact form yyyy/mm/dd and returns 0 for anything else; characters
    // after the tenth are not looked at.
    if (!text || strnlen(text, 10) < 10 || text[4] != '/' || text[7] != '/') return 0;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return 0;
    int year = atoi(std::string(text, 4).c_str()), month = atoi(std::string(text + 5, 2).c_str()),
        day = atoi(std::string(text + 8, 2).c_str());
    // Only a coarse check: a day up to 31 is accepted in any month.
    if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
    CalendarDate g = ShamsiToMiladi(month, day, year);
    // The result is one number, year first: 1403/01/01 gives 20240320. Later dates give larger
    // numbers, which is why from_date can compare them with <=, and the digits go into field 48 as
    // they are.
    return g.year * 10000 + g.month * 100 + g.day;
}

void Settlement_PlaceholderPan(char out[17]) {
    char prefix[APPKEYS_TEXT_MAX] = {};
    int n = AppKeys_Text(AT_CARD_PREFIX, prefix, sizeof prefix);
    bool ok = n == 6;
    // The configured prefix is used only when it is exactly six digits; otherwise "999999" takes
    // its place. Ten '1' characters complete the 16 digits.
    for (int i = 0; ok && i < 6; ++i) ok = prefix[i] >= '0' && prefix[i] <= '9';
    memcpy(out, ok ? prefix : "999999", 6);
    memset(out + 6, '1', 10);
    out[16] = 0;
}

// Builds "code:mode:" followed by the accounts. With accounts at 0 nothing follows, with 1 a
// single IBAN without a closing colon, and with more every IBAN in the table, each closed by a
// colon.
int Settlement_Field61(char *out, int size, const char *code, char mode, int accounts, int selected) {
    std::string f = std::string(code, strnlen(code, 6)) + ":" + mode + ":";
    const int count = account_count();
    if (accounts > 0 && count > 0) {
        // An index that does not fit a byte becomes 255, no choice, instead of being cut to some
        // other valid index.
        int one = one_account(selected < 0 || selected > 255 ? 255 : static_cast<uint8_t>(selected), accounts);
        if (accounts == 1) {
            if (one >= 0) f += bounded(g_sGlVars.accounts[one].iban, sizeof g_sGlVars.accounts[one].iban);
        } else {
            for (int i = 0; i < count; ++i)
                f += bounded(g_sGlVars.accounts[i].iban, sizeof g_sGlVars.accounts[i].iban) + ":";
        }
    }
    return snprintf(out, static_cast<size_t>(size), "%s", f.c_str());
}

// Splits field 48 into accounts at ';' and each account into up to seven items at ':', in the
// order IBAN, count, total, paid, account number, name, subsidy. Returns the sum of the counts:
// two accounts with 3 and 4 transactions give 7, and 0 tells the caller there is nothing to print.
int Settlement_ParseSums(const char *field48, int len, int wanted, int kind, int withSubsidy, const char *today,
                         const char *from, const char *to, AccountSumRecord out[SETTLEMENT_SUM_MAX]) {
    memset(out, 0, sizeof(AccountSumRecord) * SETTLEMENT_SUM_MAX);
    // Limits the loop to the records that out can hold.
    if (wanted > SETTLEMENT_SUM_MAX) wanted = SETTLEMENT_SUM_MAX;
    std::vector<std::string> parts;
    if (field48 && len > 0) parts = textops::split(std::string_view(field48, static_cast<size_t>(len)), ';', SETTLEMENT_SUM_MAX);
    int total = 0;
    for (int j = 0; j < wanted; ++j) {
        AccountSumRecord &r = out[j];
        // The defaults and dates are set before looking for a part, so an account the answer
        // leaves out still has zero amounts and its period on the receipt.
        strcpy(r.totalAmount, "0");
        strcpy(r.paidAmount, "0");
        r.kind = kind;
        item_into(r.inquiryDate, sizeof r.inquiryDate, today ? today : "");
        item_into(r.fromDate, sizeof r.fromDate, from ? from : "");
        item_into(r.toDate, sizeof r.toDate, to ? to : "");
        if (static_cast<size_t>(j) >= parts.size()) continue;
        std::vector<std::string> items = textops::split(parts[j], ':', 7);
        // Pads a short part with empty items, so the fixed indexes up to 6 below stay valid.
        items.resize(7);
        item_into(r.iban, sizeof r.iban, items[0]);
        r.count = count_of(items[1]);
        amount_into(r.totalAmount, items[2]);
        amount_into(r.paidAmount, items[3]);
        item_into(r.accountNumber, sizeof r.accountNumber, items[4]);
        item_into(r.name, sizeof r.name, items[5]);
        // Without withSubsidy the amount keeps the empty text left by the memset.
        if (withSubsidy) amount_into(r.subsidyAmount, items[6]);
        total = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(total) + r.count, INT32_MAX));  // ten counts of nine digits pass 32 bits
    }
    return total;
}

// ---- settlement detail ----

int fnShaparakDetail(int) {
    // Date and account from an earlier run are dropped before anything is asked, so a choice made
    // then cannot enter this request.
    memset(s_strReportDate, 0, sizeof s_strReportDate);
    s_ucSelectedAccountIndex = 255;
    if (fnCheckPassword(0, tx("Shaparak Setlmnt", FA_SHAPARAK_SETLMNT)) == 0) {
        finish();
        return 0;
    }
    date_form(tx("Message", FA_MESSAGE), tx("Settle Date", FA_SETTLE_DATE), fnShaparakDetail_Date_Callback);
    return 0;
}

// The account is asked for after the date, and only on a terminal with several accounts; otherwise
// the request goes out at once.
int fnShaparakDetail_Date_Callback(char *text) {
    keep_text(s_strReportDate, text);
    if (multi_account()) return fnShaparakDetail_SelectAccountNumber();
    return fnShaparakDetail_GenerateISOMsg();
}

int fnShaparakDetail_SelectAccountNumber(void) {
    uint8_t chosen = 0;
    if (fnTermAccMng_DisplayAccountList(&chosen, tx("Select Account", FA_SELECT_ACCOUNT), 1) != 0) {
        finish();
        return 0;
    }
    s_ucSelectedAccountIndex = chosen;
    return fnShaparakDetail_GenerateISOMsg();
}

int fnShaparakDetail_GenerateISOMsg(void) {
    IsoMessage req;
    memset(&req, 0, sizeof req);
    CreateMessage("0200", &req);
    SetField(&req, 3, "320000", 6);
    // Field 48 is the date as typed, followed by a comma and the IBAN when an account was chosen.
    std::string f48 = bounded(s_strReportDate, sizeof s_strReportDate);
    // The index is tested against the current table; 255 fails the test as long as the table is
    // smaller, and the request then names no account.
    const bool chosen = multi_account() && s_ucSelectedAccountIndex < account_count();
    if (chosen) {
        const TerminalAccountRecord &a = g_sGlVars.accounts[s_ucSelectedAccountIndex];
        f48 += "," + bounded(a.iban, sizeof a.iban);
    }
    SetField(&req, 48, f48.data(), static_cast<int>(f48.size()));
    if (exchange(req) != 0) {
        exchange_error();
        free_both(req);
        finish();
        return 0;
    }
    if (approved()) {
        memset(&_AccountInfo, 0, sizeof _AccountInfo);
        std::string list = field_text(msg1, 59);
        size_t n = list.size() < sizeof _AccountInfo.list ? list.size() : sizeof _AccountInfo.list;
        // For example, 30 bytes are cut to 26, two entries of 13. This comes after the limit to
        // the buffer size, which may itself split an entry.
        n -= n % 13;  // whole entries only
        memcpy(_AccountInfo.list, list.data(), n);
        _AccountInfo.listLength = static_cast<int32_t>(n);
        if (chosen) {
            const TerminalAccountRecord &a = g_sGlVars.accounts[s_ucSelectedAccountIndex];
            item_into(_AccountInfo.accountNumber, sizeof _AccountInfo.accountNumber,
                      bounded(a.accountNumber, sizeof a.accountNumber));
        } else {
            item_into(_AccountInfo.accountNumber, sizeof _AccountInfo.accountNumber, field_text(msg1, 48));
        }
        unsigned char now[6];
        VqGetTime(now);
        // Fields 13 and 12 hold month, day and time but no year, so the first byte comes from the
        // terminal clock.
        _AccountInfo.answerTime[0] = now[0];
        std::string f13 = field_text(msg1, 13), f12 = field_text(msg1, 12);
        // Both fields must be complete: "0320" and "142530" pack into the bytes 03 20 14 25 30. If
        // either is not, all five come from the terminal clock, so date and time are never mixed
        // from two sources.
        if (digits(f13, 4) && digits(f12, 6))
            str2bcd((f13 + f12).c_str(), _AccountInfo.answerTime + 1, 10, 1, 0);
        else
            memcpy(_AccountInfo.answerTime + 1, now + 1, 5);
        item_into(_AccountInfo.reportDate, sizeof _AccountInfo.reportDate, bounded(s_strReportDate, 10));
        Rep_PrintShaparakDetail();
    }
    // The receipt is printed before the answer is released; a refused answer comes through here as
    // well.
    free_both(req);
    finish();
    return 0;
}

// ---- settlement total ----

int fnShaparakTotal(int) {
    memset(s_strReportDate, 0, sizeof s_strReportDate);
    s_ucSelectedAccountIndex = 255;
    // Starts at 1 for the terminal with one account, which skips the selection below.
    _AccountCount = 1;
    if (fnCheckPassword(0, tx("Settelment Total", FA_SETTLEMENT_TOTAL)) == 0) {
        finish();
        return 0;
    }
    if (multi_account()) {
        uint8_t chosen = 0;
        if (fnTermAccMng_DisplayAccountListAndSelect(&chosen, tx("Select Account", FA_SELECT_ACCOUNT), 1) != 0) {
            finish();
            return 0;
        }
        if (account_count() > 0 && chosen < account_count()) {
            s_ucSelectedAccountIndex = chosen;
            _AccountCount = 1;
        } else {
            // A pick outside the table means all accounts: the index stays 255 and the count
            // covers the whole table.
            _AccountCount = account_count();
        }
    }
    date_form(tx("Settle Date", FA_SETTLE_DATE), tx("From Date", FA_FROM_DATE), fnShaparakTotal_StartDate_CallBack);
    return 0;
}

int fnShaparakTotal_StartDate_CallBack(char *text) {
    // On a refused date from_date has already shown the box and the idle screen, so returning is
    // all that is left to do.
    if (!from_date(s_byaFromDateStr, From_Date, text, true)) return 0;
    return fnShaparakTotal_GetEndDate();
}

int fnShaparakTotal_GetEndDate(void) {
    date_form(tx("Settle Date", FA_SETTLE_DATE), tx("To Date ", FA_TO_DATE), fnShaparakTotal_GetEndDate_CallBack);
    return 0;
}

int fnShaparakTotal_GetEndDate_CallBack(char *text) {
    if (!to_date(s_byaToDateStr, _To_Date, text, s_byaFromDateStr, true)) return 0;
    return fnShaparak_TotalInquiry_GenerateISOMsg();
}

int fnShaparak_TotalInquiry_GenerateISOMsg(void) {
    IsoMessage req;
    sum_request(req);
    char f61[512];
    // Without several accounts the count is 0, and field 61 is just "000000:0:".
    int n = Settlement_Field61(f61, sizeof f61, "000000", '0', multi_account() ? _AccountCount : 0,
                               s_ucSelectedAccountIndex);
    SetField(&req, 61, f61, n);
    char f48[40];
    // The dates are already yyyymmdd numbers; six zeros for the time make them 14 digits, such as
    // 20240320000000.
    n = snprintf(f48, sizeof f48, "%d000000:%d000000", From_Date, _To_Date);
    SetField(&req, 48, f48, n);
    const bool multi = multi_account();
    // One record is wanted on a terminal with one account. The print step reads _AccountCount
    // again, so it must not change during the exchange.
    return sum_exchange(req, multi ? _AccountCount : 1, 0, 0, s_byaFromDateStr, s_byaToDateStr,
                        [multi](const AccountSumRecord *sums) {
                            if (multi)
                                Rep_PrintShaparakSum_Inquiry_MultiAccounts(sums, _AccountCount);
                            else
                                Rep_PrintShaparakSum_Inquiry(&sums[0]);
                        });
}

// ---- sum inquiry ----

int fnSumInquiry(int filterType, int kind) {
    static const char *const en[] = {"Purchase", "Subside", "PaymentService"};
    static const char *const fa[] = {FA_PURCHASE, FA_SUBSIDE, FA_PAYMENT_SERVICE};
    s_ucSelectedAccountIndex = 255;
    FilterType_Inquiry = filterType;
    transactionType_Inquiry = kind;
    // A kind outside 0 to 2 gets the first title here; fnSumInquiry_GenerateISOMsg limits the
    // stored value in the same way.
    const int k = kind >= 0 && kind <= 2 ? kind : 0;
    if (fnCheckPassword(0, tx(en[k], fa[k])) == 0) {
        finish();
        return 0;
    }
    AccountCount = 1;
    // Kind 2, the payment service, never asks for an account and keeps AccountCount at 1, so one
    // record is parsed and printed.
    if (kind != 2 && multi_account() && account_count() > 0) {
        uint8_t chosen = 0;
        if (fnTermAccMng_DisplayAccountListAndSelect(&chosen, tx("Select Account", FA_SELECT_ACCOUNT), 1) != 0) {
            finish();
            return 0;
        }
        // As in the settlement total, a pick outside the table selects every account.
        if (chosen < account_count())
            s_ucSelectedAccountIndex = chosen;
        else
            AccountCount = account_count();
    }
    return fnSumInquiry_StartDate();
}

int fnSumInquiry_StartDate(void) {
    date_form(tx("Transaction Date", FA_TXN_DATE), tx("From Date", FA_FROM_DATE), fnSumInquiry_StartDate_CallBack);
    return 0;
}

int fnSumInquiry_StartDate_CallBack(char *text) {
    if (!from_date(fromDateStr, _From_Date, text, false)) return 0;
    // Filter 1 adds a time form after each date; the other filters go straight to the to date.
    return FilterType_Inquiry == 1 ? fnSumInquiry_GetStartTime() : fnSumInquiry_GetEndDate();
}

int fnSumInquiry_GetStartTime(void) {
    char hint[8] = {};
    FormatTime_GetSepecificTime(hint, 1);
    // The form takes exactly five characters, the hh:mm that hour_minute splits.
    Frm_GetTxt(tx("Message", FA_MESSAGE), tx("From", FA_FROM_TIME), "...", fnSumInquiry_GetStartTime_CallBack, 5, 5, 3,
               hint);
    return 0;
}

int fnSumInquiry_GetStartTime_CallBack(char *text) {
    keep_text(FrmSumInquiry_byaFromTimeStr, text);
    keep_text(FrmSumInquiryFROM_DateTime_Local, text);
    return fnSumInquiry_GetEndDate();
}

int fnSumInquiry_GetEndDate(void) {
    date_form(tx("Transaction Date", FA_TXN_DATE), tx("To Date ", FA_TO_DATE), fnSumInquiry_GetEndDate_CallBack);
    return 0;
}

int fnSumInquiry_GetEndDate_CallBack(char *text) {
    if (!to_date(toDateStr, _To_Date_, text, fromDateStr, false)) return 0;
    return FilterType_Inquiry == 1 ? fnSumInquiry_GetEndTime() : fnSumInquiry_GenerateISOMsg();
}

int fnSumInquiry_GetEndTime(void) {
    char hint[8] = {};
    FormatTime_GetCurrentTime(hint);
    Frm_GetTxt(tx("Message", FA_MESSAGE), tx("To", FA_TO_TIME), "...", fnSumInquiry_GetEndTime_CallBack, 5, 5, 3, hint);
    return 0;
}

int fnSumInquiry_GetEndTime_CallBack(char *text) {
    keep_text(FrmSumInquiry_byaToTimeStr, text);
    keep_text(FrmSumInquiryTO_DateTime_Local, text);
    return fnSumInquiry_GenerateISOMsg();
}

namespace {
// hh:mm into the two numbers; 0 for a part that is not two digits.
void hour_minute(const char *text, int &hour, int &minute) {
    std::string t = bounded(text, 10);
    // "09:30" gives 9 and 30. The minute starts at index 3, so the separator is skipped whatever
    // it is.
    hour = t.size() >= 2 && digits(t.substr(0, 2), 2) ? atoi(t.substr(0, 2).c_str()) : 0;
    minute = t.size() >= 5 && digits(t.substr(3, 2), 2) ? atoi(t.substr(3, 2).c_str()) : 0;
}
}  // namespace

int fnSumInquiry_GenerateISOMsg(void) {
    static const char *const codes[] = {"000000", "280000", "600000"};
    const int kind = transactionType_Inquiry >= 0 && transactionType_Inquiry <= 2 ? transactionType_Inquiry : 0;
    IsoMessage req;
    sum_request(req);
    // Field 24 is set only here; the settlement total shares the rest of the request but sends no
    // such field.
    SetField(&req, 24, "001", 3);
    // The payment service asks for no account: nothing follows ":1:" (no index was chosen).
    const int accounts = multi_account() && account_count() > 0 && kind != 2 ? AccountCount : 0;
    char f61[512];
    // Mode '1' marks the inquiry, where the settlement total sends '0'; the code follows the kind.
    int n = Settlement_Field61(f61, sizeof f61, codes[kind], '1', accounts, s_ucSelectedAccountIndex);
    SetField(&req, 61, f61, n);
    char f48[40];
    if (FilterType_Inquiry == 1) {
        int fh, fm, th, tm;
        hour_minute(FrmSumInquiry_byaFromTimeStr, fh, fm);
        hour_minute(FrmSumInquiry_byaToTimeStr, th, tm);
        // The %02d keeps each time at two digits: 9:05 must appear as 090500, or the value would
        // be shorter than the 14 digits of the untimed form.
        n = snprintf(f48, sizeof f48, "%d%02d%02d00:%d%02d%02d00", _From_Date, fh, fm, _To_Date_, th, tm);
    } else {
        n = snprintf(f48, sizeof f48, "%d000000:%d000000", _From_Date, _To_Date_);
    }
    SetField(&req, 48, f48, n);
    // Here the subsidy item is read as well. The lambda captures nothing because the count, filter
    // and times are globals, still holding what the forms stored.
    return sum_exchange(req, AccountCount, kind, 1, fromDateStr, toDateStr, [](const AccountSumRecord *sums) {
        Rep_PrintTransaction_SumInquiry(sums, AccountCount, FilterType_Inquiry, FrmSumInquiry_byaFromTimeStr,
                                        FrmSumInquiry_byaToTimeStr);
    });
}
