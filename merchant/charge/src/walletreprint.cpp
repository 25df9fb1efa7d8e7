// The reprint of a wallet-paid sale and the date forms of the wallet's sum inquiry (see
// charge/wallet.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "charge/wallet.h"
#include "chargetext.h"
#include "core/roller.h"
#include "host/carddata.h"
#include "mcore/calendar.h"
#include "mcore/datetext.h"
#include "mhost/journal_log.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "print/receipts.h"
#include "reports/reprint.h"
#include "settings/password.h"

using chargetext::Text;
using chargetext::text;

// Runs two chains of forms, each step continuing in the callback of the form before it. The
// reprint fixes a processing code, asks for the password, finds a journal record by a typed or a
// picked key, and leaves it in PrintAgaian_TrnInfo with Status_TrnFound set for the print step.
// The sum inquiry collects a start and an end date, checks them and passes on to the wallet's
// exchange. The choices travel between callbacks in file-level variables, so reset() has to run
// before a new reprint.
OptionItem _traceNumList_ChargeWallet[WALLET_TRACE_LIST];
uint8_t Status_TrnFound;
int transctionReportType;

namespace {

constexpr int kWalletJournalMax = 200;

uint8_t Data_TrnType;
char ActionType[7];
uint8_t Data_SearchMethod;
char Data_SearchStr[13];
std::string g_methodTitles[2];
// The menu entries keep pointers into these strings, so they cannot be locals of the function that
// opens the list.
std::string g_listTitles[WALLET_TRACE_LIST];

const Text kPrintAgainTitle{"Print Again ", "چاپ مجدد"};
const Text kAttention{"Attention", "توجه"};

// Clearing Status_TrnFound matters most: left at 1, a search that finds nothing would print the
// record of the reprint before it.
void reset() {
    Data_TrnType = 0;
    memset(ActionType, 0, sizeof ActionType);
    Data_SearchMethod = 0;
    memset(Data_SearchStr, 0, sizeof Data_SearchStr);
    Status_TrnFound = 0;
    memset(&PrintAgaian_TrnInfo, 0, sizeof PrintAgaian_TrnInfo);
    memset(_traceNumList_ChargeWallet, 0, sizeof _traceNumList_ChargeWallet);
    for (std::string &t : g_listTitles) t.clear();
    memset(PANlen, 0, 21);
}

// The search key of a record: the approval code (trace number) or the reference.
std::string key_of(const ChargeWalletRecord &r, int method) {
    return method == 1 || method == 3 ? text(r.f.approval, sizeof r.f.approval) : text(r.f.rrn, sizeof r.f.rrn);
}

// Walks F25V2.DAT from the newest record; stops when visit returns true.
template <typename Visit>
void newest_first(Visit visit) {
    const int h = Roller_Open(FN_CW_JOURNAL, kWalletJournalMax);
    // A journal that does not open yields no visits, so the callers end in their "Not Found" box.
    if (h < 0) return;
    const int held = Roller_Count(h);
    Roller_Last(h);
    // One buffer serves the whole walk and the next read overwrites it, so a visitor must copy
    // what it wants to keep, as found() does.
    static ChargeWalletRecord r;
    for (int i = 0; i < held && Roller_Read(h, &r, sizeof r) == 0; ++i)
        if (visit(r)) break;
    Roller_Close(h);
}

void found(const ChargeWalletRecord &r) {
    memset(&PrintAgaian_TrnInfo, 0, sizeof PrintAgaian_TrnInfo);
    memcpy(PrintAgaian_TrnInfo.raw, r.raw, sizeof r.raw);
    Status_TrnFound = 1;
}

int not_found() {
    const Text l1{"Transactions", "تراکنش"}, l2{"Not Found", "يافت نشد"};
    chargetext::box(&l1, &l2, nullptr, kAttention, 1);
    return FN_Show_App_Idle();
}

// A Solar Hijri YYYY/MM/DD text as the Gregorian YYYYMMDD number (the identity in English); 0
// when the text is not a date.
int gregorian(const char *t) {
    // Ten characters are required; the separators at 4 and 7 are skipped unchecked, while the
    // other eight must be digits.
    if (!t || strnlen(t, 11) < 10) return 0;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9') return 0;
    const int y = atoi(std::string(t, 4).c_str()), m = atoi(std::string(t + 5, 2).c_str()),
              d = atoi(std::string(t + 8, 2).c_str());
    const CalendarDate g = ShamsiToMiladi(m, d, y);
    // Year 2024, month 3, day 5 gives 20240000 + 300 + 5 = 20240305, so a plain < puts dates in
    // order.
    return g.year * 10000 + g.month * 100 + g.day;
}

// The clock's text takes the same conversion as a typed date, so both sides of a comparison are on
// one calendar.
int today() {
    char t[13] = {0};
    FormatTime_OnlyTime(t);
    return gregorian(t);
}

int wrong_date() {
    const Text l1{"Wrong", "تاريخ اشتباه وارد"}, l2{"Date Input", "شده است"};
    chargetext::box(&l1, &l2, nullptr, chargetext::kError, 1);
    return FN_Show_App_Idle();
}

int date_form(const Text &prompt, FrmTextCallback cb) {
    char t[13] = {0};
    FormatTime_OnlyTime(t);
    const std::string title = chargetext::pick("Transaction Date", "تاريخ تراکنش"), p = prompt.str();
    Frm_GetTxt(title.c_str(), p.c_str(), "...", cb, 10, 10, 4, t);
    return 0;
}

}  // namespace

// Turns the menu value into the processing code that filters the journal, for example 7 into
// "371000". Another value returns 0 and leaves ActionType as it was.
int fnPrintAgain_GetActionType_ChargeWallet(int value) {
    const char *code = value == 1 ? "340000" : value == 7 ? "371000" : value == 10 ? "390000" : nullptr;
    if (!code) return 0;
    snprintf(ActionType, sizeof ActionType, "%s", code);
    return 1;
}

// The record must carry one of the three reprintable codes and also the wanted one, so an empty
// code matches nothing.
int fnPrintAgain_CheckTrnInfo_ChargeWallet(const ChargeWalletRecord *record, const char *code) {
    if (!record || !code) return 0;
    const std::string p = text(record->f.procCode, sizeof record->f.procCode);
    return (p == "390000" || p == "340000" || p == "371000") && p == code ? 1 : 0;
}

int fnPrintAgain_ChargeWallet(int value) {
    reset();
    g_methodTitles[0] = chargetext::pick("RRN", "شماره مرجع");
    g_methodTitles[1] = chargetext::pick("Select RRN", "انتخاب شماره مرجع");
    for (int i = 0; i < 2; ++i) {
        i_SearchMethod[i].title = g_methodTitles[i].c_str();
        // The values are search methods: 2 has the reference typed in, 4 has it picked from a
        // list.
        i_SearchMethod[i].value = i == 0 ? 2 : 4;
        i_SearchMethod[i].count = 2;
    }
    UnRegisterEvent(1);
    Data_TrnType = static_cast<uint8_t>(value);
    // This has to follow reset(), which clears the ActionType set here.
    if (!fnPrintAgain_GetActionType_ChargeWallet(value)) return FN_Show_App_Idle();
    const std::string pt = kPrintAgainTitle.str();
    if (fnCheckPassword(0, pt.c_str()) != 1) return FN_Show_App_Idle();
    const std::string t = chargetext::kMessage.str(), p = chargetext::pick("Search Method", "روش جستجو");
    Frm_GetMenu(t.c_str(), p.c_str(), nullptr, fnPrintAgain_GetSearchParameter_Callback_ChargeWallet, i_SearchMethod, 10);
    return 0;
}

// Methods 1 and 2 open a text form for a key of 6 or 12 characters; 3 and 4 go straight to the
// list.
int fnPrintAgain_GetSearchParameter_Callback_ChargeWallet(int method) {
    if (method < 1 || method > 4) return FN_Show_App_Idle();
    Data_SearchMethod = static_cast<uint8_t>(method);
    if (method == 1 || method == 2) {
        const std::string t = kPrintAgainTitle.str();
        const std::string p = method == 1 ? chargetext::pick("Serial No", "شماره پيگيري") : chargetext::pick("RRN", "شماره مرجع");
        const int n = method == 1 ? 6 : 12;
        Frm_GetTxt(t.c_str(), p.c_str(), "...", fnPrintAgain_GetTrnInfoByStr_Callback_ChargeWallet, n, n, 19, nullptr);
        return 0;
    }
    return fnPrintAgain_GetTrnInfoByList_ChargeWallet();
}

int fnPrintAgain_GetTrnInfoByStr_Callback_ChargeWallet(char *t) {
    memset(Data_SearchStr, 0, sizeof Data_SearchStr);
    // At most 12 of the 13 bytes are filled, which keeps the terminator; a null text leaves the
    // key empty.
    if (t) memcpy(Data_SearchStr, t, strnlen(t, 12));
    newest_first([](const ChargeWalletRecord &r) {
        if (!fnPrintAgain_CheckTrnInfo_ChargeWallet(&r, ActionType)) return false;
        // Returning false moves on to the next older record, so among equal keys of the chosen
        // type the newest is taken.
        if (key_of(r, Data_SearchMethod) != Data_SearchStr) return false;
        found(r);
        return true;
    });
    return fnPrintAgain_Print_ChargeWallet();
}

int fnPrintAgain_GetTrnInfoByList_ChargeWallet(void) {
    memset(_traceNumList_ChargeWallet, 0, sizeof _traceNumList_ChargeWallet);
    int n = 0;
    newest_first([&n](const ChargeWalletRecord &r) {
        // Only the newest WALLET_TRACE_LIST matches are listed; older ones can be reached through
        // the typed search.
        if (n >= WALLET_TRACE_LIST) return true;
        if (!fnPrintAgain_CheckTrnInfo_ChargeWallet(&r, ActionType)) return false;
        g_listTitles[n] = key_of(r, Data_SearchMethod);
        _traceNumList_ChargeWallet[n].value = n;
        ++n;
        return n >= WALLET_TRACE_LIST;
    });
    if (n == 0) return not_found();
    // Titles and count wait for this second pass because the total is known only after the walk.
    // Entries from n on keep a null title, which the callback takes as the end of the list.
    for (int i = 0; i < n; ++i) {
        _traceNumList_ChargeWallet[i].title = g_listTitles[i].c_str();
        _traceNumList_ChargeWallet[i].count = n;
    }
    const std::string t = chargetext::kMessage.str();
    const std::string p = Data_SearchMethod == 3 ? chargetext::pick("Serial No", "شماره پيگيري") : chargetext::pick("RRN", "شماره مرجع");
    Frm_GetType(t.c_str(), p.c_str(), reinterpret_cast<void *>(fnPrintAgain_GetTrnInfoByList_Callback_ChargeWallet),
                _traceNumList_ChargeWallet, 5);
    return 0;
}

int fnPrintAgain_GetTrnInfoByList_Callback_ChargeWallet(int index) {
    if (index < 0 || index >= WALLET_TRACE_LIST || !_traceNumList_ChargeWallet[index].title) return FN_Show_App_Idle();
    // The list holds keys and no records, so the journal is walked again to fetch the picked one.
    const std::string wanted = _traceNumList_ChargeWallet[index].title;
    newest_first([&wanted](const ChargeWalletRecord &r) {
        if (key_of(r, Data_SearchMethod) != wanted) return false;
        found(r);
        return true;
    });
    return fnPrintAgain_Print_ChargeWallet();
}

int fnPrintAgain_Print_ChargeWallet(void) {
    // Both searches end here whether or not they found something; this flag tells the two cases
    // apart.
    if (Status_TrnFound != 1) return not_found();
    const Text printing{"In printing", "در حال چاپ"};
    chargetext::box(nullptr, &printing, nullptr, chargetext::kMessage, 2);
    const std::string caption = chargetext::pick("Print Again", "چاپ مجدد");
    ChargeWalletRecord r;
    memcpy(r.raw, PrintAgaian_TrnInfo.raw, sizeof r.raw);
    Rep_PrintTxn_ChargeWallet(caption.c_str(), &r, 1);
    return FN_Show_App_Idle();
}

int fnSumInquiry_StartDate_ChargeWallet(int reportType) {
    transctionReportType = reportType;
    return date_form(Text{"From Date", "از تاريخ"}, fnSumInquiry_StartDate_CallBack_ChargeWallet);
}

int fnSumInquiry_StartDate_CallBack_ChargeWallet(char *t) {
    memset(fromDateStr_ChargeWallet, 0, sizeof fromDateStr_ChargeWallet);
    if (t) memcpy(fromDateStr_ChargeWallet, t, strnlen(t, 10));
    // A null or malformed text becomes 0 and is refused below. Today itself is accepted, a later
    // day is not.
    _From_Date_ChargeWallet = gregorian(fromDateStr_ChargeWallet);
    if (_From_Date_ChargeWallet == 0 || today() < _From_Date_ChargeWallet) return wrong_date();
    return fnSumInquiry_GetEndDate_ChargeWallet();
}

int fnSumInquiry_GetEndDate_ChargeWallet(void) {
    return date_form(Text{"To Date ", "تا تاريخ"}, fnSumInquiry_GetEndDate_CallBack_ChargeWallet);
}

int fnSumInquiry_GetEndDate_CallBack_ChargeWallet(char *t) {
    memset(toDateStr_ChargeWallet, 0, sizeof toDateStr_ChargeWallet);
    if (t) memcpy(toDateStr_ChargeWallet, t, strnlen(t, 10));
    _To_Date_ChargeWallet = gregorian(toDateStr_ChargeWallet);
    if (_To_Date_ChargeWallet == 0 || today() < _To_Date_ChargeWallet) return wrong_date();
    // The span check works on the typed texts, not on the converted numbers. Here -5 leads to the
    // 30-day message, 0 lets the inquiry go on, and any other result counts as a wrong date.
    const int span = compareDates(fromDateStr_ChargeWallet, toDateStr_ChargeWallet, 30);
    if (span == -5) {
        const Text l1{"Maximum 30 Days", "حداکثر 30 روز"}, l2{"can select", "قابل انتخاب است"};
        chargetext::box(&l1, &l2, nullptr, chargetext::kError, 1);
        return FN_Show_App_Idle();
    }
    if (span != 0) return wrong_date();
    // Operation 4 sends "880000", which builds its range from _From_Date_ChargeWallet and
    // _To_Date_ChargeWallet and prints both date texts, so all four must be set by now.
    return CreditChargeWallet_ChooseOperation(4);
}
