// The reprint of one journal receipt: the kind, the search by a typed or picked RRN, the card
// check of charge PINs and multiple charges, and the print.
#include "reports/reprint.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/roller.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqsys.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "print/receipts.h"
#include "settings/password.h"
#include "reporttext.h"

using namespace reporttext;

// Finds one journal record and prints its receipt again. fnPrintAgain turns the kind into a
// processing code and variant, checks the password and opens a menu leading to a typed RRN or a
// list of RRNs. Both searches filter records with the same test, ask for the card where the code
// needs one, and leave their result in the status globals. fnPrintAgain_Print turns those into a
// receipt or a message. The globals carry the state from callback to callback, so the reset must
// run before anything else.
uint8_t PrintAgaian_Data_TrnType;
uint8_t PrintAgaian_SrvSubType;
uint8_t PrintAgaian_Data_SearchMethod;
// Twelve characters of RRN and a NUL.
char PrintAgaian_Data_SearchStr[13];
uint8_t PrintAgaian_Status_TrnFound;
// This and the valid-card flag start at 1 and drop to 0 on a cancelled swipe or a wrong card, so
// kinds that need no card pass both tests.
uint8_t PrintAgaian_Status_CardInfoStatus = 1;
uint8_t PrintAgaian_Status_ValidCard = 1;
TransactionRecord PrintAgaian_TrnInfo;
OptionItem i_SearchMethod[2];

namespace {

#define FA_PRINT_AGAIN "\xc8\xc7\x81 \xe3\xcc\xcf\xcf"
#define FA_MESSAGE_TITLE "\x81\xed\xdb\xc7\xe3"
#define FA_SEARCH_METHOD "\xd1\xe6\xd4 \xcc\xd3\xca\xcc\xe6"
#define FA_RRN "\xd4\xe3\xc7\xd1\xe5 \xe3\xd1\xcc\xda"
#define FA_SELECT_RRN "\xc7\xe4\xca\xce\xc7\xc8 \xd4\xe3\xc7\xd1\xe5 \xe3\xd1\xcc\xda"
#define FA_TRANSACTIONS "\xca\xd1\xc7\x98\xe4\xd4"
#define FA_NOT_FOUND_SHORT "\xed\xc7\xdd\xca \xe4\xd4\xcf"
#define FA_ATTENTION "\xca\xe6\xcc\xe5"
#define FA_SWIPE "\x98\xc7\xd1\xca \xd1\xc7 \xc8\xf3\x98\xd4\xed\xcf"
#define FA_INVALID_CARD "\x98\xc7\xd1\xca \xe4\xc7\xe3\xda\xca\xc8\xd1"
#define FA_IN_PRINTING "\xcf\xd1 \xcd\xc7\xe1 \xc8\xc7\x81"

// One reprint kind: code is the processing code to look for, subType the receiptVariant a record
// must carry.
struct Kind {
    uint8_t kind;
    const char *code;
    uint8_t subType;
};
// The code alone does not identify a kind: 3, 12 and 15 share "000000" and differ by variant 0, 11
// and 15; 4 and 13 share "600000" with variants 0 and 12.
const Kind kKinds[] = {
    {3, "000000", 0},  {16, "280000", 2}, {11, "800000", 0}, {1, "300000", 0},  {10, "350000", 0},
    {7, "370000", 0},  {2, "400000", 0},  {4, "600000", 0},  {6, "000001", 0},  {12, "000000", 11},
    {13, "600000", 12}, {14, "900000", 0}, {15, "000000", 15},
};

constexpr uint8_t kEsc = 27;
constexpr int kListMax = TRACE_LIST_MAX;

std::string text(const char *p, size_t width) { return std::string(p, strnlen(p, width)); }
// Comparing seven characters takes in the NUL after the six digits, so a longer code in the record
// does not match.
bool code_is(const TransactionFields &r, const char *code) { return strncmp(r.procCode, code, 7) == 0; }
// Codes "300000" and "350000", kinds 1 and 10, print only against the card that made the
// transaction.
bool needs_card() { return strcmp(PrintAgaian_ActionType, "300000") == 0 || strcmp(PrintAgaian_ActionType, "350000") == 0; }

// Records the reprint searches pass over: payment services of type 13 and records of other kinds.
bool searchable(const TransactionRecord &rec) {
    if (strncmp(rec.f.procCode, "600000", 6) == 0 && rec.f.payServiceType == 13) return false;
    return fnPrintAgain_CheckTrnInfo(&rec, PrintAgaian_ActionType) == 1;
}

void not_found() {
    MSG_Generator(tx("Transactions", FA_TRANSACTIONS), tx("Not Found", FA_NOT_FOUND_SHORT), nullptr,
                  tx("Attention", FA_ATTENTION), nullptr, 1);
}

// The card test on a record: found, or the card is not the record's.
void accept(const TransactionRecord &rec) {
    if (checkCardInfo(&rec)) {
        PrintAgaian_TrnInfo = rec;
        PrintAgaian_Status_TrnFound = 1;
    } else {
        PrintAgaian_Status_ValidCard = 0;
    }
}

}  // namespace

// PANlen is cleared along with the rest, so a card read for an earlier reprint cannot match a
// record in this one.
void fnPrintAgain_ResetParameters(void) {
    PrintAgaian_Data_TrnType = 0;
    memset(PrintAgaian_ActionType, 0, sizeof PrintAgaian_ActionType);
    PrintAgaian_SrvSubType = 0;
    PrintAgaian_Data_SearchMethod = 0;
    memset(PrintAgaian_Data_SearchStr, 0, sizeof PrintAgaian_Data_SearchStr);
    PrintAgaian_Status_TrnFound = 0;
    PrintAgaian_Status_CardInfoStatus = 1;
    PrintAgaian_Status_ValidCard = 1;
    memset(&PrintAgaian_TrnInfo, 0, sizeof PrintAgaian_TrnInfo);
    memset(PANlen, 0, sizeof PANlen);
    fnTraceNumList_Reset();
}

// Returns 0 for a kind missing from the table and leaves the action type empty. The memset also
// supplies the NUL after the six copied characters.
int fnPrintAgain_GetActionType(uint8_t kind) {
    memset(PrintAgaian_ActionType, 0, sizeof PrintAgaian_ActionType);
    PrintAgaian_SrvSubType = 0;
    for (const Kind &k : kKinds)
        if (k.kind == kind) {
            memcpy(PrintAgaian_ActionType, k.code, 6);
            PrintAgaian_SrvSubType = k.subType;
            return 1;
        }
    return 0;
}

int fnPrintAgain_CheckTrnInfo(const TransactionRecord *rec, const char *code) {
    if (!rec || !code) return 0;
    const TransactionFields &r = rec->f;
    static const char *const kKnown[] = {"000000", "800000", "300000", "370000", "350000", "400000", "900000", "000001", "280000"};
    // "920000" is no kind's code, but it must count as known: otherwise such a record would fall
    // through to the "600000" test and could pass there on its payServiceFlag.
    bool known = strncmp(r.procCode, "920000", 6) == 0;
    for (const char *c : kKnown) known = known || code_is(r, c);
    if (known) {
        // Code "900000" needs only the matching code; the PAN and variant rules below do not apply
        // to it.
        const bool qr = strcmp(code, "900000") == 0;
        if (qr && code_is(r, code)) return 1;
        const size_t n = strnlen(r.pan, sizeof r.pan);
        // The other known codes need a PAN of more than 6 characters whose seventh and eighth are
        // not "65", and the variant set by fnPrintAgain_GetActionType, so that must have run
        // first.
        return code_is(r, code) && n > 6 && !(r.pan[6] == '6' && r.pan[7] == '5') && r.receiptVariant == PrintAgaian_SrvSubType;
    }
    if (strcmp(code, "600000") != 0) return 0;
    // A "600272" record passes under either "600000" kind, whatever its variant. The others need
    // code "600000" or the service flag, and the right variant.
    if (code_is(r, "600272")) return 1;
    return (code_is(r, "600000") || r.payServiceFlag == 1) && r.receiptVariant == PrintAgaian_SrvSubType;
}

int fnPrintAgain(unsigned char kind) {
    fnPrintAgain_ResetParameters();
    i_SearchMethod[0] = OptionItem{tx("RRN", FA_RRN), 2, 2, 0};
    i_SearchMethod[1] = OptionItem{tx("Select RRN", FA_SELECT_RRN), 4, 0, 0};
    UnRegisterEvent(EVT_CARD);
    PrintAgaian_Data_TrnType = kind;
    // The password is asked only for a known kind; any result but 1 goes back to the idle screen.
    if (!fnPrintAgain_GetActionType(kind) || fnCheckPassword(0, tx("Print Again ", FA_PRINT_AGAIN)) != 1) {
        FN_Show_App_Idle();
        return 0;
    }
    return Frm_GetMenu(tx("Message", FA_MESSAGE_TITLE), tx("Search Method", FA_SEARCH_METHOD), nullptr,
                       fnPrintAgain_GetSearchParameter_Callback, i_SearchMethod, 10);
}

// Method 2 opens the text form for a 12-character RRN; any other value builds the list.
int fnPrintAgain_GetSearchParameter_Callback(int method) {
    PrintAgaian_Data_SearchMethod = static_cast<uint8_t>(method);
    if (method == 2) {
        Frm_GetTxt(tx("Print Again ", FA_PRINT_AGAIN), tx("RRN", FA_RRN), "...", fnPrintAgain_GetTrnInfoByStr_Callback,
                   12, 12, 19, nullptr);
        return 0;
    }
    return fnPrintAgain_GetTrnInfoByList();
}

int fnPrintAgain_GetTrnInfoByStr_Callback(char *entry) {
    memset(PrintAgaian_Data_SearchStr, 0, sizeof PrintAgaian_Data_SearchStr);
    if (entry) memcpy(PrintAgaian_Data_SearchStr, entry, strnlen(entry, 12));
    const int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    if (h >= 0) {
        Roller_Last(h);
        // The records are looked at in the ring's read-ahead; the one found is copied by accept.
        while (const void *at = Roller_ReadView(h, sizeof(TransactionRecord))) {
            const TransactionRecord &rec = *static_cast<const TransactionRecord *>(at);
            if (!searchable(rec)) continue;
            if (text(rec.f.rrn, sizeof rec.f.rrn) != PrintAgaian_Data_SearchStr) continue;
            // The card is asked for only once a record matches. The search then stops, even when
            // the swipe is cancelled or the card is wrong.
            if (!fnPrintAgain_GetCardInfo()) PrintAgaian_Status_CardInfoStatus = 0;
            else accept(rec);
            break;
        }
        Roller_Close(h);
    }
    // A journal that does not open also ends here, with TrnFound still 0, and shows the Not Found
    // box.
    return fnPrintAgain_Print();
}

int fnPrintAgain_GetTrnInfoByList(void) {
    fnTraceNumList_Reset();
    int listed = 0;
    const int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    if (h >= 0) {
        Roller_Last(h);
        const void *at;
        // pos counts every record read, skipped ones included. If the first two are passed over
        // and the third is listed, its value is 2, and the callback reads three records to reach
        // it again.
        for (int pos = 0; listed < kListMax && (at = Roller_ReadView(h, sizeof(TransactionRecord))) != nullptr; ++pos) {
            const TransactionRecord &rec = *static_cast<const TransactionRecord *>(at);
            if (!searchable(rec)) continue;
            _traceNumList[listed].title = strdup(text(rec.f.rrn, sizeof rec.f.rrn).c_str());
            _traceNumList[listed].value = pos;
            ++listed;
        }
        Roller_Close(h);
    }
    // Item 0 carries the length of the whole list; the callback takes its loop limit from there.
    _traceNumList[0].count = listed;
    if (listed == 0) {
        not_found();
        return 0;
    }
    return Frm_GetType(tx("Message", FA_MESSAGE_TITLE), tx("RRN", FA_RRN), reinterpret_cast<void *>(fnPrintAgain_GetTrnInfoByList_Callback),
                       _traceNumList, 5);
}

int fnPrintAgain_GetTrnInfoByList_Callback(int value) {
    // The picked item: its title and the journal position it was listed from.
    std::string rrn;
    // An empty rrn after this loop means no usable item; the journal is then not opened and the
    // flow ends in Not Found.
    for (int i = 0; i < _traceNumList[0].count && i < kListMax; ++i)
        if (_traceNumList[i].value == value && _traceNumList[i].title) rrn = _traceNumList[i].title;
    if (!fnPrintAgain_GetCardInfo()) return Reprint_End();
    // The record at that position, still of the kind and carrying the RRN: the journal may have
    // moved on since the list was built.
    const int h = rrn.empty() ? -1 : Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    if (h >= 0) {
        static TransactionRecord rec;
        Roller_Last(h);
        bool read = false;
        // Only the last read's result counts, the one that should land on the listed record.
        for (int pos = 0; pos <= value; ++pos) read = Roller_Read(h, &rec, sizeof rec) == 0;
        if (read && text(rec.f.rrn, sizeof rec.f.rrn) == rrn && searchable(rec)) accept(rec);
        Roller_Close(h);
    }
    return fnPrintAgain_Print();
}

// Returns 1 when no card is needed or one was read, 0 when the swipe was cancelled.
int fnPrintAgain_GetCardInfo(void) { return needs_card() ? Reprint_SwipeCard() : 1; }

int Reprint_SwipeCard(void) {
    memset(PANlen, 0, sizeof PANlen);
    MSG_Generator(nullptr, tx("Swipe Card", FA_SWIPE), nullptr, tx("Attention", FA_ATTENTION), nullptr, 2);
    // There is no time limit: the loop ends on Esc or on a read with bit 2 set. A result of 0 from
    // VqNoChqkbhit means a key is waiting; keys other than Esc are swallowed.
    for (;;) {
        if (VqNoChqkbhit() == 0 && VqNoChqGetkey() == kEsc) return 0;
        if (VqMagSwiped() == 0) {
            char t1[VQ_TRACK1_MAX + 1] = {}, t2[VQ_TRACK2_MAX + 1] = {}, t3[VQ_TRACK3_MAX + 1] = {};
            const int got = VqMagRead(t1, t2, t3);
            if (got != 0 && strlen(t2) > 16) StoreSwipedTracks(t1, strlen(t1), t2, strlen(t2), t3, strlen(t3));
            // The track copies are wiped on each pass, before the loop can leave; explicit_bzero
            // is used because a compiler may drop a plain memset on buffers no longer read.
            explicit_bzero(t1, sizeof t1);
            explicit_bzero(t2, sizeof t2);
            explicit_bzero(t3, sizeof t3);
            if (got & 2) break;
        }
        VqDelayMs(20);
    }
    NotificationAction(1);
    // The PAN: what stands before an '=' at positions 16 to 21.
    for (size_t i = 15; i < 21 && i < strnlen(Track2, sizeof Track2); ++i)
        if (Track2[i] == '=') {
            // An '=' at index 16 copies 16 characters. With none in the range PANlen stays empty,
            // and checkCardInfo refuses the card.
            memcpy(PANlen, Track2, i);
            break;
        }
    return 1;
}

int checkCardInfo(const TransactionRecord *rec) {
    if (!needs_card()) return 1;
    const std::string pan = text(PANlen, sizeof PANlen);
    // The empty test matters: without it, a failed read would equal a record with no PAN.
    return !pan.empty() && rec && pan == text(rec->f.pan, sizeof rec->f.pan);
}

int fnPrintAgain_Print(void) {
    if (PrintAgaian_Status_CardInfoStatus == 0) {
        // The swipe was cancelled: nothing to show.
    } else if (PrintAgaian_Status_ValidCard == 0) {
        MSG_Generator(nullptr, tx("Invalid Card", FA_INVALID_CARD), nullptr, tx("Attention", FA_ATTENTION), nullptr, 2);
        while (VqNoChqkbhit() != 0) VqDelayMs(20);
        // Takes the key that ended the wait, so that it does not reach the next screen.
        VqNoChqGetkey();
    } else if (PrintAgaian_Status_TrnFound == 1) {
        MSG_Generator(nullptr, tx("In printing", FA_IN_PRINTING), nullptr, tx("Message", FA_MESSAGE_TITLE), nullptr, 2);
        Rep_PrintTxn(tx("Print Again", FA_PRINT_AGAIN), &PrintAgaian_TrnInfo, 1);
    } else {
        // The box goes back to the idle screen once closed: the screen is not drawn again.
        not_found();
        CardData_Wipe();
        return 0;
    }
    return Reprint_End();
}

// Common end of the flow: the card data is wiped before the idle screen returns.
int Reprint_End(void) {
    CardData_Wipe();
    FN_Show_App_Idle();
    return 0;
}
