// "Last ten Receipt": the newest ten card transactions, their detail pages and the reprint of the
// one confirmed.
#include "reports/lastprint.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/filemng.h"
#include "core/roller.h"
#include "mcore/amount.h"
#include "mcore/datetext.h"
#include "mdevice/vqsys.h"
#include "print/receipts.h"
#include "mui/cardtrack.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "reports/reportlines.h"
#include "reports/reprint.h"
#include "settings/password.h"
#include "reporttext.h"

using namespace reporttext;

// The journal is read twice. The first read collects up to LASTPRINT_MAX acceptable records,
// newest first, and turns them into a linked list behind the selection menu. The chosen node
// supplies the transaction code, which decides whether a card must be presented, and the RRN, by
// which the second read finds the full record to print. The account index must be set before the
// first read because the filter uses it. The list and the action code are globals shared by these
// steps, and the print flow leaves through one helper that empties the list.
int i_reportBuilder_SelectedAccountIndex_LastPrint = -1;
ReportNode *HeadOfReportList_LastPrint = nullptr;
ReportNode *TailOfReportList_LastPrint = nullptr;
// Six code characters and a terminator; it is zeroed at the start of each run, so copying six
// bytes leaves it terminated.
char PrintLatTrnReceipt_ActionType[7];

namespace {

#define FA_LAST_TEN "\xd1\xd3\xed\xcf 10 \xca\xd1\xc7\x98\xe4\xd4 \xc2\xce\xd1"
#define FA_TRANSACTIONS "\xca\xd1\xc7\x98\xe4\xd4"
#define FA_NOT_FOUND_SHORT "\xed\xc7\xdd\xca \xe4\xd4\xcf"
#define FA_ATTENTION "\xca\xe6\xcc\xe5"
#define FA_INVALID_CARD "\x98\xc7\xd1\xca \xe4\xc7\xe3\xda\xca\xc8\xd1"
#define FA_IN_PRINTING "\xcf\xd1 \xcd\xc7\xe1 \xc8\xc7\x81"
#define FA_MESSAGE_TITLE "\x81\xed\xdb\xc7\xe3"
#define FA_PRINT_AGAIN "\xc8\xc7\x81 \xe3\xcc\xcf\xcf"
#define FA_HEADING "\xca\xc7\xd1\xed\xce   \xd3\xc7\xda\xca      \xe3\xc8\xe1\xdb \xc8\xe5 \xd1\xed\xc7\xe1"

// Record fields may fill their whole width without a terminator, so the length is bounded by the
// width.
std::string text(const char *p, size_t width) { return std::string(p, strnlen(p, width)); }
// Comparing seven characters takes in the terminator, so a longer code with the same first six
// characters does not match.
bool code_is(const TransactionFields &r, const char *code) { return strncmp(r.procCode, code, 7) == 0; }
bool card_kind(const char *code) { return strcmp(code, "300000") == 0 || strcmp(code, "350000") == 0; }

void error(const char *en, const char *fa, const char *line2en = nullptr, const char *line2fa = nullptr) {
    MSG_Generator(tx(en, fa), line2en ? tx(line2en, line2fa) : nullptr, nullptr, tx("Attention", FA_ATTENTION), nullptr, 1);
}

int done() {
    FnReleaseReport_LastPrint();
    return Reprint_End();
}

}  // namespace

ReportNode *FnGetNewNode_LastPrint(const ReportData *data) {
    // The zeroed allocation leaves both links null, which the insertion relies on for the ends of
    // the list.
    auto *n = static_cast<ReportNode *>(calloc(1, sizeof(ReportNode)));
    if (!n) return nullptr;
    n->data = *data;
    return n;
}

// The first node inserted becomes the tail as well as the head. When allocation fails the list is
// left unchanged and -1 is returned.
int FnInsertAtHead_LastPrint(const ReportData *data) {
    ReportNode *n = FnGetNewNode_LastPrint(data);
    if (!n) return -1;
    n->next = HeadOfReportList_LastPrint;
    if (HeadOfReportList_LastPrint) HeadOfReportList_LastPrint->prev = n;
    else TailOfReportList_LastPrint = n;
    HeadOfReportList_LastPrint = n;
    return 0;
}

int FnReleaseReport_LastPrint(void) {
    int freed = 0;
    for (ReportNode *n = HeadOfReportList_LastPrint; n;) {
        // The link is read before its node is freed.
        ReportNode *next = n->next;
        free(n);
        n = next;
        ++freed;
    }
    // Clearing both ends makes a repeated release harmless: it finds an empty list and returns 0.
    HeadOfReportList_LastPrint = TailOfReportList_LastPrint = nullptr;
    return freed;
}

// Stores the class in the record as well as returning it, so the caller's copy is changed. The
// order of tests matters: a record with payServiceFlag 1 and code 400000 gets 6, but with code
// 350000 it gets 7, or its nonzero receiptVariant.
int FnFilterTransactionType_LastPrint(TransactionRecord *rec) {
    TransactionFields &f = rec->f;
    const uint8_t sub = f.receiptVariant;
    int c;
    if (code_is(f, "000000")) c = sub ? sub : 1;
    else if (code_is(f, "800000")) c = 3;
    else if (code_is(f, "300000")) c = 4;
    else if (code_is(f, "370000")) c = 5;
    else if (code_is(f, "400000")) c = 6;
    else if (code_is(f, "600000") || code_is(f, "600272") || f.payServiceFlag == 1) c = sub ? sub : 7;
    else if (code_is(f, "350000")) c = 8;
    else if (code_is(f, "120000")) c = 9;
    else if (code_is(f, "000001")) c = 10;
    else if (code_is(f, "900000") || code_is(f, "920000")) c = 13;
    else if (code_is(f, "280000")) c = 2;
    else c = 14;
    f.originKind = static_cast<uint8_t>(c);
    return c;
}

int FnFilterAccountNumber_LastPrint(const TransactionRecord *rec) {
    return FnFilterAccountNumberOf(rec, i_reportBuilder_SelectedAccountIndex_LastPrint);
}

int FnProcessTransaction_LastPrint(const TransactionRecord *rec) {
    ReportData d;
    FnReportDataFromRecord(rec, &d);
    return FnInsertAtHead_LastPrint(&d);
}

// The caller's buffer must hold 101 bytes. Columns are right-aligned to 13, 8 and 7 characters: a
// six-character amount gets seven leading spaces, a five-character time three and a five-character
// day two.
void FnGetTransInfo_Line(const ReportNode *node, char *out) {
    char amount[64] = {};
    FormatAmount(text(node->data.paidAmount, sizeof node->data.paidAmount).c_str(), amount);
    char when[32] = {};
    FormatTime_Print(when, node->data.dateTime);
    const std::string time(when + 13, 5), day(when + 5, 5);
    snprintf(out, 101, "%*s%*s%*s", 13, amount, 8, time.c_str(), 7, day.c_str());
}

int FnShowTransaction_LastPrint(const ReportNode *node, int position, int count) {
    return FnShowTransactionFor(node, position, count, 0);
}

// The returned node still belongs to the list, so it must be used before the list is released.
// Null means nothing was confirmed.
ReportNode *FnPreview_PrintLastTransaction_New(int count) {
    std::vector<ReportNode *> nodes;
    for (ReportNode *n = HeadOfReportList_LastPrint; n && static_cast<int>(nodes.size()) < count; n = n->next) nodes.push_back(n);
    if (nodes.empty()) return nullptr;
    MessagePage page;
    memset(&page, 0, sizeof page);
    snprintf(page.title, sizeof page.title, "%s", tx("Amount IRR    Time  Date", FA_HEADING));
    for (size_t i = 0; i < nodes.size(); ++i) FnGetTransInfo_Line(nodes[i], page.lines[i]);
    VqTimerSet(0, 400);
    int selection = 0;
    for (;;) {
        int chosen = selection;
        const int r = MSG_DisplayMessage_TransactionDetail_New(&page, 7, 40, &chosen, static_cast<int>(nodes.size()));
        if (r != 0 || chosen < 0 || chosen >= static_cast<int>(nodes.size())) return nullptr;
        // Remembering the choice reopens the menu on the same entry when a detail page ends with a
        // key other than 0 or -6.
        selection = chosen;
        const int key = FnShowTransaction_LastPrint(nodes[chosen], chosen + 1, static_cast<int>(nodes.size()));
        if (key == 0) return nodes[chosen];
        if (key == -6) return nullptr;
    }
}

int fnPrintLatTrnReceipt_GetCardInfo(void) {
    return card_kind(PrintLatTrnReceipt_ActionType) ? Reprint_SwipeCard() : 1;
}

// An empty card number is refused before the comparison, so two empty fields cannot count as a
// match.
int fnPrintLatTrnReceipt_checkCardInfo(const ReportNode *node) {
    if (!card_kind(PrintLatTrnReceipt_ActionType)) return 1;
    const std::string pan = text(PANlen, sizeof PANlen);
    return node && !pan.empty() && pan == text(node->data.pan, sizeof node->data.pan);
}

int fnPrintLatTrnReceipt(void) {
    memset(PrintLatTrnReceipt_ActionType, 0, sizeof PrintLatTrnReceipt_ActionType);
    FnReleaseReport_LastPrint();
    std::vector<TransactionRecord> taken;
    const int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    if (h >= 0) {
        static TransactionRecord rec;
        Roller_Last(h);
        while (static_cast<int>(taken.size()) < LASTPRINT_MAX && Roller_Read(h, &rec, sizeof rec) == 0) {
            // Records with a card number of six characters or fewer are passed over, except those
            // with code 120000.
            if (strnlen(rec.f.pan, sizeof rec.f.pan) <= 6 && !code_is(rec.f, "120000")) continue;
            // Classify before the record is copied into the vector, so the copy carries its
            // originKind.
            FnFilterTransactionType_LastPrint(&rec);
            if (!FnFilterAccountNumber_LastPrint(&rec)) continue;
            taken.push_back(rec);
        }
        Roller_Close(h);
    }
    if (taken.empty()) {
        error("Transactions", FA_TRANSACTIONS, "Not Found", FA_NOT_FOUND_SHORT);
        return done();
    }
    // Head insertion reverses the order, so starting from the oldest record leaves the newest at
    // the head and first in the menu.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        if (FnProcessTransaction_LastPrint(&*it) != 0) break;
    const ReportNode *node = FnPreview_PrintLastTransaction_New(static_cast<int>(taken.size()));
    if (!node) return done();
    memcpy(PrintLatTrnReceipt_ActionType, node->data.procCode, 6);
    if (!fnPrintLatTrnReceipt_GetCardInfo()) return done();
    if (!fnPrintLatTrnReceipt_checkCardInfo(node)) {
        error("Invalid Card", FA_INVALID_CARD);
        return done();
    }
    MSG_Generator(nullptr, tx("In printing", FA_IN_PRINTING), nullptr, tx("Message", FA_MESSAGE_TITLE), nullptr, 2);
    // The entry's own record: the newest with exactly the entry's RRN and code.
    const std::string rrn = text(node->data.rrn, sizeof node->data.rrn);
    bool found = false;
    static TransactionRecord rec;
    // An empty RRN could match unrelated records, so the journal is not opened and the search ends
    // as not found.
    const int h2 = rrn.empty() ? -1 : Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    if (h2 >= 0) {
        Roller_Last(h2);
        // Testing found first stops the loop before another read can overwrite the matching
        // record.
        while (!found && Roller_Read(h2, &rec, sizeof rec) == 0)
            found = text(rec.f.rrn, sizeof rec.f.rrn) == rrn && code_is(rec.f, PrintLatTrnReceipt_ActionType);
        Roller_Close(h2);
    }
    if (found) Rep_PrintTxn(tx("Print Again", FA_PRINT_AGAIN), &rec, 1);
    else error("Transactions", FA_TRANSACTIONS, "Not Found", FA_NOT_FOUND_SHORT);
    return done();
}

int fnBillReport_SelectAccount_LastPrint(void) {
    int index = -1;
    if (!ReportLines_PickAccount(&index)) return 0;  // the picker went back to the idle screen
    i_reportBuilder_SelectedAccountIndex_LastPrint = index;
    return fnPrintLatTrnReceipt();
}

int fnPrintLatTrnReceipt_Entry(int) {
    if (fnCheckPassword(0, tx("Last ten Receipt", FA_LAST_TEN)) != 1) {
        FN_Show_App_Idle();
        return 0;
    }
    // The account index is set only on the account-selection path, and only after a successful
    // pick.
    if (_PosAuth.bytes[270] == '1') return fnBillReport_SelectAccount_LastPrint();
    return fnPrintLatTrnReceipt();
}
