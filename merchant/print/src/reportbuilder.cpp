// The transaction report builder: journal records of a range into a sorted list with per-category
// sums, the preview pages, the totals pages and the print question.
#include "print/reportbuilder.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/filemng.h"
#include "core/roller.h"
#include "mcore/amount.h"
#include "mcore/appstate.h"
#include "mcore/datetext.h"
#include "mcore/language.h"
#include "mcore/validate.h"
#include "mdevice/vqstatus.h"
#include "mui/msgbox.h"
#include "reportint.h"
#include "reporttexts.h"
#include "syscore/plat.h"

int From_Date, To_Date;
char billFrom_DateTime[11];
char billTo_DateTime[11];
uint16_t ReportFilters;
int i_reportBuilder_SelectedAccountIndex = -1;
uint16_t ReportPresenter;
int FormName;

ReportNode *HeadOfReportList;
ReportNode *TailOfReportList;
int TxnCount;
char SumTable[REPORT_SUM_COUNT][REPORT_SUM_TEXT];
char SumTable_Subside[3][REPORT_SUM_TEXT];

char byaTrnTypesTitle[REPORT_TITLE_COUNT][REPORT_TITLE_SIZE];
char Readable_Print_[REPORT_TITLE_SIZE];
char PrintConfirm[REPORT_TITLE_SIZE];

namespace {

constexpr size_t kPosAuthAccounts = 270; /* '1': reports may be narrowed to one account */
/* Unit code of a "600272" record: byte 4 of the campaign block at record byte 1002, where the
 * payment flow writes it and the journal report and the record printouts read it. */
constexpr int kRecordUnit = 1006;
constexpr uint8_t kWalletServiceType = 13;

using rpt::formatted;
using rpt::le32;
using rpt::text;

bool english() { return _TerminalLanguage.load() != 0; }
const char *tx(const char *en, const char *fa) { return english() ? en : fa; }

void put_le32(uint8_t *p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// A record text read up to its NUL or its width, always terminated in the copy.
template <size_t N, size_t M>
void copy_text(char (&dst)[N], const char (&src)[M]) {
    static_assert(N >= M, "copy fits");
    memcpy(dst, src, M);
    dst[M - 1] = 0;
}
bool is(const char *field, const char *code) { return strncmp(field, code, 7) == 0; }

// Adds an amount text to a sum text; a sum that would outgrow its text stays as it was.
void add_to(char (&sum)[REPORT_SUM_TEXT], const std::string &amount) {
    char out[64];
    if (amount.size() > 20) return;
    AddAmount(sum, amount.c_str(), out);
    if (strlen(out) < REPORT_SUM_TEXT) memcpy(sum, out, strlen(out) + 1);
}

// A decimal text as a number (digits only up to the first other character); 64-bit.
long long number(const std::string &t) {
    long long v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') break;
        if (v > (9223372036854775807LL - 9) / 10) break;
        v = v * 10 + (c - '0');
    }
    return v;
}

void clear_sums() {
    for (auto &s : SumTable) strcpy(s, "0");
    for (auto &s : SumTable_Subside) strcpy(s, "0");
    TxnCount = 0;
}

int two_digits(const char *t) {
    if (t[0] < '0' || t[0] > '9' || t[1] < '0' || t[1] > '9') return 0;
    return (t[0] - '0') * 10 + (t[1] - '0');
}

void line(MessagePage &page, int &row, const std::string &t) {
    if (row >= 50) return;
    snprintf(page.lines[row], sizeof page.lines[row], "%s", t.c_str());
    ++row;
}

const char *title_of(int slot) {
    if (slot < 0 || slot >= REPORT_TITLE_COUNT) return byaTrnTypesTitle[0];
    return byaTrnTypesTitle[slot];
}

}  // namespace

void ReportBuilderMessageInit(void) {
    static const char *const en[REPORT_TITLE_COUNT] = {
        "Misc", "Purchase", "Credit Purchase", "Purchase With ID", "Charge", "Topup Charge", "Bill",
        "Payment Service", "Multiple Charge", "Low Pay - Credit", "Low Pay - Account Credit", "Segment",
        "Payment Segment", "QR Purchase", "Misc", "MAN Card Charge", "Disc Multiple Charge",
        "Charge with discount", "Disc Topup Charge", "Buy with Discount", "Disc Credit Buy",
        "Disc payment service", "Disc QR Trasaction", "Disc MAN Card Charge", ""};
    static const char *const fa[REPORT_TITLE_COUNT] = {
        FA_MISC, FA_PURCHASE, FA_CREDIT, FA_WITH_ID, FA_CHARGE, FA_TOPUP, FA_BILL, FA_PAYSRV, FA_MULTI,
        FA_LOWPAY_CREDIT, FA_LOWPAY_ACC, FA_SEGMENT, FA_PAY_SEGMENT, FA_QR, FA_MISC, FA_MAN, FA_D_MULTI,
        FA_D_CHARGE, FA_D_TOPUP, FA_D_BUY, FA_D_CREDIT, FA_D_PAYSRV, FA_D_QR, FA_D_MAN, ""};
    const bool e = english();
    for (int i = 0; i < REPORT_TITLE_COUNT; ++i)
        snprintf(byaTrnTypesTitle[i], REPORT_TITLE_SIZE, "%s", e ? en[i] : fa[i]);
    snprintf(Readable_Print_, sizeof Readable_Print_, "%s", tx("are ready to print", FA_READY));
    snprintf(PrintConfirm, sizeof PrintConfirm, "%s", tx("print confirm", FA_CONFIRM));
    FnReportWalletTitles();
    // The start-up and the language change rebuild the titles: the call log shows when.
    plat_calllog("ReportBuilderMessageInit", 0, "%s", "");
}

void FnReportDataFromRecord(const TransactionRecord *rec, ReportData *d) {
    const TransactionFields &f = rec->f;
    memset(d, 0, sizeof *d);
    d->payServiceFlag = f.payServiceFlag;
    copy_text(d->stan, f.stan);
    copy_text(d->approval, f.approval);
    copy_text(d->rrn, f.rrn);
    copy_text(d->procCode, f.procCode);
    copy_text(d->grossAmount, f.amountBeforeSubsidy);
    copy_text(d->amount, f.amount);
    copy_text(d->couponAmount, f.subsidyAmount);
    copy_text(d->paidAmount, f.f6Amount);
    copy_text(d->settledAmount, f.settledAmount);
    memcpy(d->dateTime, f.dateTime, sizeof d->dateTime);
    copy_text(d->pan, f.pan);
    copy_text(d->cardLabel, f.cardLabel);
    d->dateNumber = le32(f.dateNumber);
    d->payServiceIndex = le32(f.payServiceIndex);
    d->chargeIndex = static_cast<int32_t>(f.chargeIndex[0] | f.chargeIndex[1] << 8);
    d->payGroupId = le32(f.payGroupId);
    d->payServiceId = le32(f.payServiceId);
    memcpy(d->shiftNumber, f.shiftNumber, sizeof d->shiftNumber);
    memcpy(d->billType, f.billType, sizeof d->billType);
    d->category = f.originKind;
    d->subCategory = f.receiptVariant;
    copy_text(d->settleAccount, f.settleAccount);
    d->unitCode = is(f.procCode, "600272") ? rec->raw[kRecordUnit] : 364;
    memcpy(d->qrTerminalId, rec->raw + offsetof(TransactionFields, amount05), sizeof d->qrTerminalId);
}

ReportNode *FnGetNewNode(const ReportData *data) {
    ReportNode *n = static_cast<ReportNode *>(malloc(sizeof(ReportNode)));
    if (!n) return nullptr;
    n->data = *data;
    n->next = nullptr;
    n->prev = nullptr;
    return n;
}

int FnInsertAtHead(const ReportData *data) {
    ReportNode *n = FnGetNewNode(data);
    if (!n) return -1;
    if (!HeadOfReportList) {
        HeadOfReportList = TailOfReportList = n;
        return 0;
    }
    n->next = HeadOfReportList;
    HeadOfReportList->prev = n;
    HeadOfReportList = n;
    return 0;
}

int FnInsertAtTail(const ReportData *data) {
    ReportNode *n = FnGetNewNode(data);
    if (!n) return -1;
    if (!TailOfReportList) {
        HeadOfReportList = TailOfReportList = n;
        return 0;
    }
    n->prev = TailOfReportList;
    TailOfReportList->next = n;
    TailOfReportList = n;
    return 0;
}

int FnReleaseReport(void) {
    int freed = 0;
    ReportNode *n = HeadOfReportList;
    while (n) {
        ReportNode *next = n->next;
        free(n);
        n = next;
        ++freed;
    }
    HeadOfReportList = TailOfReportList = nullptr;
    return freed;
}

int CompareData(const ReportNode *a, const ReportNode *b) {
    if (memcmp(a->data.dateTime, b->data.dateTime, 3) != 0) return 0;
    if (a->data.category != b->data.category) return a->data.category < b->data.category ? 1 : 0;
    return memcmp(a->data.dateTime + 3, b->data.dateTime + 3, 3) < 0 ? 1 : 0;
}

// The exchange sort: for each position i from the head, for each later position j, exchange
// the contents of i and j when j sorts before i (CompareData). Its order is kept exactly, ties
// included. Nodes of different dates never compare, so each position keeps its date and the
// positions of each date are sorted on their own, by a key of category and time (what
// CompareData compares within a date); the contents move once, at the end.
//
// Within a date the exchange sort's order comes without its pairs. Take one key v and call
// "smaller" the nodes of keys below v. The nodes of larger keys never change how those up to v
// move among themselves. While smaller nodes remain, the pass for a position takes the smallest
// of them there and, when v nodes lie before the first smaller node, moves the first of those v
// nodes behind the last of them; it leaves the other v nodes where they are. So the v nodes run
// in a ring with a "first" mark: in journal order each enters just before the mark (at the
// ring's end) once the smaller nodes ahead of it in the journal are passed, each smaller node
// passed moves the mark one on, and the ring read from the mark once all are passed is the v
// nodes' order (each later pass takes the first v node left). The ring is noted as insertions
// at known places of a list; the place each node ends at follows from them backwards, counting
// free places (a Fenwick tree).
namespace {

// Counts over places 0..n-1 (a Fenwick tree).
class PlaceCounts {
  public:
    void reset(size_t n, uint32_t each) {
        t_.assign(n + 1, 0);
        for (size_t i = 1; i <= n; ++i) {
            t_[i] += each;
            const size_t up = i + (i & (0 - i));
            if (up <= n) t_[up] += t_[i];
        }
    }
    void add(size_t place, uint32_t d) {  // modulo 2^32: d = 0 - 1 takes one away
        for (size_t i = place + 1; i < t_.size(); i += i & (0 - i)) t_[i] += d;
    }
    // The sum over places 0..place-1.
    uint32_t before(size_t place) const {
        uint32_t s = 0;
        for (size_t i = place; i > 0; i -= i & (0 - i)) s += t_[i];
        return s;
    }
    // The place where the sum from place 0 reaches k + 1 (every count 0 or 1).
    size_t nth(uint32_t k) const {
        size_t at = 0, step = 1;
        while (step * 2 < t_.size()) step *= 2;
        for (; step > 0; step /= 2)
            if (at + step < t_.size() && t_[at + step] <= k) {
                at += step;
                k -= t_[at];
            }
        return at;
    }

  private:
    std::vector<uint32_t> t_;
};

// The exchange sort's order of keys[0..m-1] (one date): order[k] is the index of the key that
// ends at position k.
void exchange_order(const std::vector<uint32_t> &keys, std::vector<size_t> &order) {
    const size_t m = keys.size();
    order.resize(m);
    for (size_t i = 0; i < m; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return keys[a] != keys[b] ? keys[a] < keys[b] : a < b; });
    // first[i]: where the nodes of key i's value begin in key order (the count of smaller keys);
    // passed[i]: the smaller nodes ahead of node i in the journal.
    std::vector<size_t> first(m), passed(m);
    for (size_t g = 0; g < m;) {
        size_t end = g;
        while (end < m && keys[order[end]] == keys[order[g]]) first[order[end++]] = g;
        g = end;
    }
    PlaceCounts seen;
    seen.reset(m, 0);
    for (size_t i = 0; i < m; ++i) {
        passed[i] = seen.before(first[i]);
        seen.add(first[i], 1u);
    }
    std::vector<size_t> at(m), ring(m);
    PlaceCounts free_places;
    for (size_t g = 0; g < m;) {
        size_t end = g;
        while (end < m && keys[order[end]] == keys[order[g]]) ++end;
        // The ring of this key as a list: size, the mark's place, the smaller nodes passed.
        size_t size = 0, mark = 0, done = 0;
        for (size_t k = g; k < end; ++k) {
            const size_t node = order[k];
            if (size > 0) mark = (mark + (passed[node] - done)) % size;
            done = passed[node];
            at[k - g] = size > 0 ? mark : 0;  // just before the mark
            mark = size > 0 ? mark + 1 : 0;
            ++size;
        }
        mark = (mark + (g - done)) % size;  // g: every smaller node
        // Backwards, each node takes the free place its insertion asked for.
        free_places.reset(size, 1);
        for (size_t k = end - g; k-- > 0;) {
            const size_t place = free_places.nth(static_cast<uint32_t>(at[k]));
            free_places.add(place, 0u - 1u);
            ring[place] = order[g + k];
        }
        for (size_t k = 0; k < size; ++k) order[g + k] = ring[(mark + k) % size];
        g = end;
    }
}

}  // namespace

void sort(ReportNode *head) {
    std::vector<ReportNode *> nodes;
    for (ReportNode *n = head; n; n = n->next) nodes.push_back(n);
    auto date = [&](size_t i) {
        const uint8_t *d = nodes[i]->data.dateTime;
        return static_cast<uint32_t>(d[0]) << 16 | static_cast<uint32_t>(d[1]) << 8 | d[2];
    };
    std::vector<size_t> positions(nodes.size());
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    std::stable_sort(positions.begin(), positions.end(), [&](size_t a, size_t b) { return date(a) < date(b); });
    std::vector<uint32_t> keys;
    std::vector<size_t> order;
    std::vector<ReportData> moved;
    for (size_t g = 0; g < positions.size();) {
        size_t end = g;
        while (end < positions.size() && date(positions[end]) == date(positions[g])) ++end;
        const size_t m = end - g;
        keys.resize(m);
        for (size_t k = 0; k < m; ++k) {
            const ReportData &d = nodes[positions[g + k]]->data;
            keys[k] = static_cast<uint32_t>(d.category) << 24 | static_cast<uint32_t>(d.dateTime[3]) << 16 |
                      static_cast<uint32_t>(d.dateTime[4]) << 8 | d.dateTime[5];
        }
        exchange_order(keys, order);
        moved.resize(m);
        for (size_t k = 0; k < m; ++k) moved[k] = nodes[positions[g + order[k]]]->data;
        for (size_t k = 0; k < m; ++k) nodes[positions[g + k]]->data = moved[k];
        g = end;
    }
}

namespace {

// The report category of a record; -1 for a record the report never lists.
int record_category(const TransactionFields &f) {
    const uint8_t sub = f.receiptVariant;
    if (is(f.procCode, "000000")) return sub ? sub : 1;
    if (is(f.procCode, "800000")) return 3;
    if (is(f.procCode, "300000")) return 4;
    if (is(f.procCode, "370000")) return 5;
    if (is(f.procCode, "400000")) return 6;
    if (is(f.procCode, "280000")) return 2;
    if (f.payServiceFlag == 1 || is(f.procCode, "600000") || is(f.procCode, "600272")) return sub ? sub : 7;
    if (is(f.procCode, "350000")) return f.rrn[0] == 0 ? -1 : 8;
    if (is(f.procCode, "120000")) return 9;
    if (is(f.procCode, "000001")) return 10;
    if (is(f.procCode, "900000") || is(f.procCode, "920000")) return 13;
    return 14;
}

bool category_wanted(int category) { return ReportFilters == 0 || ReportFilters == category; }

}  // namespace

int FnFilterTransactionType(TransactionRecord *rec) {
    const int category = record_category(rec->f);
    if (category < 0) return 0;
    rec->f.originKind = static_cast<uint8_t>(category);
    return category_wanted(category) ? 1 : 0;
}

int FnFilterAccountNumber(const TransactionRecord *rec) { return FnFilterAccountNumberOf(rec, i_reportBuilder_SelectedAccountIndex); }

int FnFilterAccountNumberOf(const TransactionRecord *rec, int idx) {
    const unsigned char *auth = reinterpret_cast<const unsigned char *>(&_PosAuth);
    if (auth[kPosAuthAccounts] != '1' || !commonFn_TrnHasAccount(rec)) return 1;
    if (idx < 0 || idx >= g_sGlVars.accountCount || !g_sGlVars.accounts) return 1;
    const TerminalAccountRecord &acc = g_sGlVars.accounts[idx];
    return text(rec->f.settleAccount) == text(acc.accountNumber) ? 1 : 0;
}

namespace {

// FnProcessTransaction for a record of this category (the record's own category byte unread).
int process_record(const TransactionRecord *rec, uint8_t category) {
    ReportData d;
    FnReportDataFromRecord(rec, &d);
    d.category = category;
    if (FnInsertAtHead(&d) != 0) return -1;
    // Categories 0 to 14 have a sum; a sub-category beyond them is listed without one.
    const bool summed = d.category < REPORT_SUM_COUNT;
    if (!is(d.procCode, "600272")) {
        if (summed) add_to(SumTable[d.category], text(d.settledAmount));
        if (d.subCategory == 2 || is(d.procCode, "280000")) {
            add_to(SumTable_Subside[0], text(d.couponAmount));
            add_to(SumTable_Subside[1], text(d.settledAmount));
            char total[64];
            AddAmount(SumTable_Subside[0], SumTable_Subside[1], total);
            if (strlen(total) < REPORT_SUM_TEXT) strcpy(SumTable_Subside[2], total);
        }
    } else if (d.unitCode == 0 && summed) {
        add_to(SumTable[d.category], text(d.amount));
    }
    return 0;
}

}  // namespace

int FnProcessTransaction(const TransactionRecord *rec) { return process_record(rec, rec->f.originKind); }

void FnToTransaction(const ReportNode *node, TransactionRecord *rec) {
    const ReportData &d = node->data;
    TransactionFields &f = rec->f;
    memset(rec, 0, sizeof *rec);
    f.payServiceFlag = d.payServiceFlag;
    memcpy(f.stan, d.stan, sizeof f.stan);
    memcpy(f.approval, d.approval, sizeof f.approval);
    memcpy(f.rrn, d.rrn, sizeof f.rrn);
    memcpy(f.procCode, d.procCode, sizeof f.procCode);
    memcpy(f.amountBeforeSubsidy, d.grossAmount, sizeof f.amountBeforeSubsidy);
    memcpy(f.amount, d.amount, sizeof f.amount);
    memcpy(f.subsidyAmount, d.couponAmount, sizeof f.subsidyAmount);
    memcpy(f.f6Amount, d.paidAmount, sizeof f.f6Amount);
    memcpy(f.settledAmount, d.settledAmount, sizeof f.settledAmount);
    memcpy(f.dateTime, d.dateTime, sizeof f.dateTime);
    memcpy(f.pan, d.pan, sizeof f.pan);
    memcpy(f.cardLabel, d.cardLabel, sizeof f.cardLabel);
    put_le32(f.dateNumber, d.dateNumber);
    put_le32(f.payServiceIndex, d.payServiceIndex);
    put_le32(f.payGroupId, d.payGroupId);
    put_le32(f.payServiceId, d.payServiceId);
    memcpy(f.shiftNumber, d.shiftNumber, sizeof f.shiftNumber);
    memcpy(f.billType, d.billType, sizeof f.billType);
    f.originKind = d.category;
    f.receiptVariant = d.subCategory;
    memcpy(f.settleAccount, d.settleAccount, sizeof f.settleAccount);
    memcpy(rec->raw + offsetof(TransactionFields, amount05), d.qrTerminalId, sizeof d.qrTerminalId);
}

int FnTrnHasAccount(const ReportNode *node) {
    const ReportData &d = node->data;
    const std::string pan = text(d.pan);
    return d.settleAccount[0] && is(d.procCode, "000000") && pan.size() >= 7 &&
                   !(pan.size() >= 8 && pan[6] == '6' && pan[7] == '5') && d.subCategory == 0
               ? 1
               : 0;
}

void FnProgressReport(void) {
    for (ReportNode *n = HeadOfReportList; n; n = n->next) {
    }
}

void FnReverseProgress(void) {
    ReportNode *n = HeadOfReportList;
    while (n && n->next) n = n->next;
    for (; n; n = n->prev) {
    }
}

int FnReportTitleSlot(const ReportData *d) {
    const int c = d->category;
    if (c > 14) return 0;
    const std::string paid = text(d->paidAmount), amount = text(d->amount);
    switch (c) {
    case 1: return paid != amount ? 19 : 1;
    case 4: return paid != amount ? 17 : 4;
    case 5: return paid != amount ? 18 : 5;
    case 7: return paid != amount ? 21 : 7;
    case 8: return paid != amount ? 16 : 8;
    case 13: return paid != amount ? 22 : 13;
    case 2: {
        long long gross = number(text(d->grossAmount)), coupon = number(text(d->couponAmount));
        long long due = coupon > gross ? 0 : gross - coupon;
        return number(paid) != due ? 20 : 2;
    }
    default: return c;
    }
}

int FnShowTransaction(const ReportNode *node, int position, int count) { return FnShowTransactionFor(node, position, count, 60); }

int FnShowTransactionFor(const ReportNode *node, int position, int count, int seconds) {
    const ReportData &d = node->data;
    MessagePage page;
    memset(&page, 0, sizeof page);
    snprintf(page.title, sizeof page.title, "%s %d %s %d", tx("Transaction", FA_TRANSACTIONS), position,
             tx(" of ", FA_OF), count);
    int row = 0;
    line(page, row, title_of(FnReportTitleSlot(&d)));
    char when[32];
    FormatTime_Print(when, d.dateTime);
    line(page, row, when);
    line(page, row, std::string(tx("RRN", FA_DATE_RRN)) + ": " + text(d.rrn));
    const bool credit = d.subCategory == 2 || is(d.procCode, "280000");
    const std::string amount = text(d.amount), coupon = text(d.couponAmount), paid = text(d.paidAmount);
    const long long couponValue = number(coupon);
    if (credit && couponValue > 0)
        line(page, row, std::string(tx("Coupon Withdraw:", FA_COUPON_WD)) + " " + formatted(coupon));
    if (!is(d.procCode, "600272")) {
        const long long rest = number(amount) - couponValue;
        const std::string restText = std::to_string(rest < 0 ? 0 : rest);
        if (credit && couponValue > 0 && number(paid) == rest)
            line(page, row, std::string(tx("Pay from card:", FA_PAY_CARD)) + " " + formatted(restText));
        line(page, row, std::string(tx("Amount", FA_AMOUNT)) + ": " + formatted(amount));
        const bool paidDiffers = credit ? number(paid) != rest : paid != amount;
        if (paidDiffers) line(page, row, std::string(tx("Aff Amount", FA_PAID)) + ": " + formatted(paid));
        const std::string settled = text(d.settledAmount);
        if (settled != amount)
            line(page, row, std::string(tx("SettelAmount:", FA_SETTLED)) + " " + formatted(settled));
        const std::string account = text(d.settleAccount);
        if (account.size() > 3) line(page, row, std::string(tx("Settlement:", FA_SETTLEMENT)) + " " + account);
    } else {
        const bool value = d.unitCode >= 4 && d.unitCode <= 7;
        line(page, row, std::string(value ? tx("Value", FA_VALUE) : tx("Amount", FA_AMOUNT)) + ": " + formatted(paid));
    }
    return MSG_DisplayMessage_OnlyPreview(&page, 7, seconds);
}

int FnShowAccumulatedAmounts(void) {
    const bool fixed = ReportFilters != 0;
    int category = fixed ? ReportFilters : 1;
    for (;;) {
        MessagePage page;
        memset(&page, 0, sizeof page);
        snprintf(page.title, sizeof page.title, "%s%s%s", tx("Total Amount", FA_TOTAL_AMOUNT), tx(" To ", FA_TO),
                 tx("IRR", FA_IRR));
        int row = 0;
        const bool known = category >= 1 && category <= 14;
        line(page, row, known ? byaTrnTypesTitle[category] : byaTrnTypesTitle[0]);
        if (category == 2) {
            line(page, row, tx("Subside Sum", FA_SUBSIDE_SUM));
            line(page, row, formatted(SumTable_Subside[0]));
            line(page, row, tx("Total Credit Purchase Sum", FA_TOTAL_CREDIT));
            line(page, row, formatted(SumTable_Subside[1]));
        } else {
            line(page, row, known && SumTable[category][0] ? formatted(SumTable[category]) : "0");
        }
        int key = MSG_DisplayMessage_OnlyPreview(&page, 7, 60);
        if (key == 0) return 0;
        if (key == -6 || key == -2) return -6;
        if (fixed) continue;
        if (key == 7) category = category >= 14 ? 1 : category + 1;
        if (key == 8) category = category <= 1 ? 14 : category - 1;
    }
}

namespace {

// The range of a build: the days, and in mode 0 the times of the first and the last day.
struct Range {
    int mode, fromDay, toDay, fromHour = 0, fromMinute = 0, toHour = 0, toMinute = 0;
    Range(int m, int from, int to, const char *fromTime, const char *toTime) : mode(m), fromDay(from), toDay(to) {
        if (mode != 0) return;
        fromHour = two_digits(fromTime);
        fromMinute = two_digits(fromTime + 3);
        toHour = two_digits(toTime);
        toMinute = two_digits(toTime + 3);
    }
    bool holds(int day, const uint8_t *bcd) const {
        if (mode != 0 && mode != 1) return false;
        if (day > toDay || day < fromDay) return false;
        if (mode == 1) return true;
        char hm[6] = {0};
        GetTimeFromTrTime(hm, bcd);
        return IsCurTimeInRange(day, two_digits(hm), two_digits(hm + 3), toDay, toHour, toMinute, fromDay, fromHour,
                                fromMinute) == 0;
    }
};

// Reads a whole ring from its newest record; each record goes to take, which answers false when
// the build must stop (no memory). The whole ring is read: after the clock was set back and
// corrected, records of the range may lie beyond older ones. False when take stopped the walk.
template <typename Record, typename Take>
bool read_ring(const char *name, int maximum, Take take) {
    const int h = Roller_Open(name, maximum);
    if (h < 0) return true;
    Record rec;
    Roller_Last(h);
    bool ok = true;
    while (ok && Roller_Read(h, &rec, sizeof rec) == 0) ok = take(rec);
    Roller_Close(h);
    return ok;
}

// As read_ring, each record seen in place (valid during the call): for walks that copy only what
// they keep.
template <typename Record, typename Take>
bool view_ring(const char *name, int maximum, Take take) {
    const int h = Roller_Open(name, maximum);
    if (h < 0) return true;
    Roller_Last(h);
    bool ok = true;
    const void *at;
    while (ok && (at = Roller_ReadView(h, sizeof(Record))) != nullptr) ok = take(*static_cast<const Record *>(at));
    Roller_Close(h);
    return ok;
}

// Steps after the reading: nothing found, a failed allocation, the sort, the screens and the
// print question. 0: print the list; -6: the list is freed.
int finish_build(bool complete, int (*preview)(), int (*totals)()) {
    if (!complete) {
        // Never a partial report: what was built goes.
        plat_calllog("report.builder", -6, "%s", "out of memory for the report list");
        FnReleaseReport();
        TxnCount = 0;
        return -6;
    }
    if (TxnCount == 0) {
        MSG_Generator(tx("TXN Not Found", FA_NOTFOUND), nullptr, nullptr, tx("Message", FA_MESSAGE), nullptr, 1);
        FnReleaseReport();
        return -6;
    }
    sort(HeadOfReportList);
    // The totals-only kinds skip every screen: the list stays for the printout.
    if (FormName == 12 || FormName == 13) return 0;
    if (ReportPresenter == 14 || ReportPresenter == 16) {
        int r = preview();
        if (ReportPresenter == 16 || r == -6) {
            FnReleaseReport();
            if (r == -6) return -6;
        }
        r = totals();
        if (ReportPresenter == 16 || r == -6) {
            FnReleaseReport();
            return -6;
        }
    }
    MessagePage page;
    memset(&page, 0, sizeof page);
    snprintf(page.title, sizeof page.title, "%s", tx("Message", FA_MESSAGE));
    snprintf(page.lines[0], sizeof page.lines[0], "%d %s", TxnCount, tx("Transactions", FA_TRANSACTIONS));
    snprintf(page.lines[1], sizeof page.lines[1], "%s", tx("are ready to print", FA_READY));
    snprintf(page.lines[2], sizeof page.lines[2], "%s", tx("print Report?", FA_PRINT_Q));
    const int answer = MSG_DisplayMessage(&page, 0, 30);
    if (answer == -6 || answer == -2) {
        FnReleaseReport();
        return -6;
    }
    return 0;
}

}  // namespace

int FnReportBuilder(int mode) {
    FnReleaseReport();
    clear_sums();
    const Range range(mode, From_Date, To_Date, billFrom_DateTime, billTo_DateTime);
    // The records are seen in place: FnFilterTransactionType's category goes straight to the node.
    const bool complete = view_ring<TransactionRecord>(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX, [&](const TransactionRecord &rec) {
        // Charge-credit payments belong to the charge-wallet report alone.
        if (FnReportBuilder_ChargeWallet_FilterChargeCreditTrn(&rec)) return true;
        if (!range.holds(le32(rec.f.dateNumber), rec.f.dateTime)) return true;
        const int category = record_category(rec.f);
        if (category < 0 || !category_wanted(category) || !FnFilterAccountNumber(&rec)) return true;
        if (process_record(&rec, static_cast<uint8_t>(category)) != 0) return false;
        ++TxnCount;
        return true;
    });
    return finish_build(complete, FnPreview, FnShowAccumulatedAmounts);
}

/* ---- the charge-wallet report ---- */

char SumTable_ChargeWallet[REPORT_WALLET_SUMS][REPORT_SUM_TEXT];
char byaTrnTypesTitle_ChargeWallet[REPORT_WALLET_TITLES][REPORT_TITLE_SIZE];

namespace {

constexpr size_t kTopupPermission = 766;   // TerminalConfig: 1 wallet top-ups reported
constexpr size_t kMultiPermission = 767;   // TerminalConfig: 1 wallet multiple charges reported
constexpr size_t kPinPermission = 768;     // TerminalConfig: 1 wallet PIN charges reported

constexpr char kWalletJournal[] = "F25V2.DAT";
constexpr int kWalletJournalMax = 200;

bool permitted(size_t at) { return prn::termconfig(at) == 1; }
bool begins(const char *field, const char *prefix) { return strncmp(field, prefix, strlen(prefix)) == 0; }

void wallet_titles() {
    static const char *const en[REPORT_WALLET_TITLES] = {"Misc", "Charge Credit", "PIN Charge", "Topup Charge",
                                                         "Multiple Charge", "Discount Charge Credit",
                                                         "Prise Multiple Charge", "Charge with profit",
                                                         "Prise Topup Charge"};
    static const char *const fa[REPORT_WALLET_TITLES] = {FA_MISC, FA_W_CREDIT, FA_W_PIN, FA_TOPUP, FA_MULTI,
                                                         FA_W_D_CREDIT, FA_W_P_MULTI, FA_W_P_PIN, FA_W_P_TOPUP};
    for (int i = 0; i < REPORT_WALLET_TITLES; ++i)
        snprintf(byaTrnTypesTitle_ChargeWallet[i], REPORT_TITLE_SIZE, "%s", english() ? en[i] : fa[i]);
}

bool wallet_filter_passes(int category) { return ReportFilters == 0 || ReportFilters == category; }

// Adds an amount to a wallet category's sum; categories above 5 have none.
void add_wallet(int category, const std::string &amount) {
    if (category >= 0 && category < REPORT_WALLET_SUMS) add_to(SumTable_ChargeWallet[category], amount);
}

}  // namespace

void FnReportWalletTitles(void) { wallet_titles(); }

int FnFilterTransactionType_ChargeWallet(ChargeWalletRecord *rec) {
    ChargeWalletFields &f = rec->f;
    int category;
    if (is(f.procCode, "300000") || begins(f.procCode, "340000")) {
        if (!permitted(kPinPermission)) return 0;
        category = 2;
    } else if (begins(f.procCode, "370000") || begins(f.procCode, "371000")) {
        if (!permitted(kTopupPermission)) return 0;
        category = 3;
    } else if (is(f.procCode, "350000") || begins(f.procCode, "390000")) {
        if (!permitted(kMultiPermission) || f.rrn[0] == 0) return 0;
        category = 4;
    } else {
        category = f.reportCategory;
    }
    f.reportCategory = static_cast<uint8_t>(category);
    return wallet_filter_passes(category) ? 1 : 0;
}

int FnReportBuilder_ChargeWallet_FilterChargeCreditTrn(const TransactionRecord *rec) {
    return (is(rec->f.procCode, "600000") || rec->f.payServiceFlag == 1) && rec->f.payServiceType == kWalletServiceType
               ? 1
               : 0;
}

int FnFilterTransactionType_ChargeWallet_ChargeCredit(TransactionRecord *rec) {
    if (FnReportBuilder_ChargeWallet_FilterChargeCreditTrn(rec))
        rec->f.originKind = text(rec->f.f6Amount) != text(rec->f.amount) ? 5 : 1;
    return wallet_filter_passes(rec->f.originKind) ? 1 : 0;
}

int FnProcessTransaction_ChargeWallet(const ChargeWalletRecord *rec) {
    const ChargeWalletFields &f = rec->f;
    ReportData d;
    memset(&d, 0, sizeof d);
    copy_text(d.stan, f.stan);
    copy_text(d.approval, f.approval);
    copy_text(d.rrn, f.rrn);
    copy_text(d.procCode, f.procCode);
    copy_text(d.amount, f.amount);
    copy_text(d.paidAmount, f.f6Amount);
    memcpy(d.dateTime, f.dateTime, sizeof d.dateTime);
    memcpy(d.settleAccount, f.zero125, sizeof d.settleAccount);
    d.settleAccount[sizeof d.settleAccount - 1] = 0;
    d.chargeIndex = static_cast<int32_t>(f.chargeIndex[0] | f.chargeIndex[1] << 8);
    d.payServiceIndex = le32(f.payServiceIndex);
    memcpy(d.shiftNumber, f.zero1416, sizeof d.shiftNumber);
    d.dateNumber = le32(f.dateNumber);
    d.category = f.reportCategory;
    if (FnInsertAtHead(&d) != 0) return -1;
    add_wallet(d.category, text(d.amount));
    return 0;
}

int FnProcessTransaction_ChargeWallet_ChargeCredit(const TransactionRecord *rec) {
    ReportData d;
    FnReportDataFromRecord(rec, &d);
    // Fields a wallet node does not carry.
    d.payServiceFlag = 0;
    memset(d.grossAmount, 0, sizeof d.grossAmount);
    memset(d.couponAmount, 0, sizeof d.couponAmount);
    memset(d.settledAmount, 0, sizeof d.settledAmount);
    memset(d.pan, 0, sizeof d.pan);
    memset(d.cardLabel, 0, sizeof d.cardLabel);
    d.subCategory = 0;
    d.unitCode = 0;
    d.payGroupId = d.payServiceId = 0;
    memset(d.billType, 0, sizeof d.billType);
    memset(d.qrTerminalId, 0, sizeof d.qrTerminalId);
    if (FnInsertAtHead(&d) != 0) return -1;
    add_wallet(d.category, text(d.paidAmount).empty() ? text(d.amount) : text(d.paidAmount));
    return 0;
}

void FnToTransaction_ChargeWallet(const ReportNode *node, ChargeWalletRecord *rec) {
    const ReportData &d = node->data;
    ChargeWalletFields &f = rec->f;
    memset(rec, 0, sizeof *rec);
    memcpy(f.stan, d.stan, sizeof f.stan);
    memcpy(f.approval, d.approval, sizeof f.approval);
    memcpy(f.rrn, d.rrn, sizeof f.rrn);
    memcpy(f.procCode, d.procCode, sizeof f.procCode);
    memcpy(f.amount, d.amount, sizeof f.amount);
    memcpy(f.f6Amount, d.paidAmount, sizeof f.f6Amount);
    memcpy(f.dateTime, d.dateTime, sizeof f.dateTime);
    put_le32(f.payServiceIndex, d.payServiceIndex);
    memcpy(f.zero1416, d.shiftNumber, sizeof f.zero1416);
    put_le32(f.dateNumber, d.dateNumber);
    f.reportCategory = d.category;
    memcpy(f.zero125, d.settleAccount, sizeof f.zero125);
}

int FnReportWalletTitleSlot(const ReportData *d) {
    const int c = d->category;
    if (c > 5) return 0;
    const bool differs = text(d->paidAmount) != text(d->amount);
    static const int discounted[5] = {0, 5, 7, 8, 6};
    if (c >= 1 && c <= 4 && differs) return discounted[c];
    return c;
}

int FnShowTransaction_ChargeWallet(const ReportNode *node, int position, int count) {
    const ReportData &d = node->data;
    MessagePage page;
    memset(&page, 0, sizeof page);
    snprintf(page.title, sizeof page.title, "%s %d %s %d", tx("page", FA_PAGE), position, tx(" of ", FA_OF), count);
    int row = 0;
    line(page, row, byaTrnTypesTitle_ChargeWallet[FnReportWalletTitleSlot(&d)]);
    char when[32];
    FormatTime_Print(when, d.dateTime);
    line(page, row, when);
    line(page, row, std::string(tx("RRN", FA_DATE_RRN)) + ": " + text(d.rrn));
    line(page, row, std::string(tx("Amount", FA_AMOUNT)) + ": " + formatted(text(d.amount)));
    if (text(d.paidAmount) != text(d.amount)) {
        const char *label = d.category == 1 ? tx("Aff Amn:", FA_PAID_C) : tx("Prise", FA_PRISE);
        line(page, row, std::string(label) + ": " + formatted(text(d.paidAmount)));
    }
    return MSG_DisplayMessage_OnlyPreview(&page, 7, 60);
}

namespace {

// Pages through the list from its head (shared by both reports' previews).
int page_through(int (*show)(const ReportNode *, int, int)) {
    ReportNode *node = HeadOfReportList;
    int position = 1;
    while (node) {
        const int key = show(node, position, TxnCount);
        if (key == 0) return 0;
        if (key == -6 || key == -2) return -6;
        if (key == 7) {
            node = node->next ? node->next : HeadOfReportList;
            position = node == HeadOfReportList ? 1 : position + 1;
        } else if (key == 8) {
            node = node->prev ? node->prev : TailOfReportList;
            position = node == TailOfReportList ? TxnCount : position - 1;
        }
    }
    return -6;
}

}  // namespace

int FnPreview_ChargeWallet(void) {
    VqScrSetIcon(7, 1);
    VqScrSetIcon(8, 1);
    return page_through(FnShowTransaction_ChargeWallet);
}

int FnShowAccumulatedAmounts_ChargeWallet(void) {
    VqScrSetIcon(7, 1);
    VqScrSetIcon(8, 1);
    const bool fixed = ReportFilters != 0;
    int category = fixed ? ReportFilters : 1;
    int key = 7;
    auto shown = [](int c) {
        if (c == 2) return permitted(kPinPermission);
        if (c == 3) return permitted(kTopupPermission);
        if (c == 4) return permitted(kMultiPermission);
        return true;
    };
    for (int passed = 0;;) {
        if (!fixed && !shown(category) && passed < 5) {
            // A category the terminal does not report is passed over as by the next key.
            ++passed;
            category = key == 8 ? (category <= 1 ? 5 : category - 1) : (category >= 5 ? 1 : category + 1);
            continue;
        }
        passed = 0;
        MessagePage page;
        memset(&page, 0, sizeof page);
        snprintf(page.title, sizeof page.title, "%s", tx("Total Amount", FA_TOTAL_AMOUNT));
        int row = 0;
        const bool known = category >= 1 && category <= 5;
        line(page, row, known ? byaTrnTypesTitle_ChargeWallet[category] : byaTrnTypesTitle_ChargeWallet[0]);
        line(page, row, known && SumTable_ChargeWallet[category][0] ? formatted(SumTable_ChargeWallet[category]) : "0");
        line(page, row, tx("IRR", FA_IRR));
        key = MSG_DisplayMessage_OnlyPreview(&page, 7, 60);
        if (key == 0) return 0;
        if (key == -6 || key == -2) return -6;
        if (fixed) continue;
        if (key == 7) category = category >= 5 ? 1 : category + 1;
        if (key == 8) category = category <= 1 ? 5 : category - 1;
    }
}

int FnReportBuilder_ChargeWallet(int mode, int fromDate, int toDate, const char *fromTime, const char *toTime) {
    FnReleaseReport();
    for (auto &s : SumTable_ChargeWallet) strcpy(s, "0");
    TxnCount = 0;
    const Range wallet(mode, fromDate, toDate, fromTime ? fromTime : "", toTime ? toTime : "");
    bool complete = read_ring<ChargeWalletRecord>(kWalletJournal, kWalletJournalMax, [&](ChargeWalletRecord &rec) {
        if (!wallet.holds(le32(rec.f.dateNumber), rec.f.dateTime)) return true;
        if (!FnFilterTransactionType_ChargeWallet(&rec)) return true;
        if (FnProcessTransaction_ChargeWallet(&rec) != 0) return false;
        ++TxnCount;
        return true;
    });
    const Range journal(mode, From_Date, To_Date, fromTime ? fromTime : "", toTime ? toTime : "");
    if (complete)
        complete = read_ring<TransactionRecord>(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX, [&](TransactionRecord &rec) {
            if (!journal.holds(le32(rec.f.dateNumber), rec.f.dateTime)) return true;
            if (!FnReportBuilder_ChargeWallet_FilterChargeCreditTrn(&rec)) return true;
            if (!FnFilterTransactionType_ChargeWallet_ChargeCredit(&rec)) return true;
            if (FnProcessTransaction_ChargeWallet_ChargeCredit(&rec) != 0) return false;
            ++TxnCount;
            return true;
        });
    return finish_build(complete, FnPreview_ChargeWallet, FnShowAccumulatedAmounts_ChargeWallet);
}

int FnPreview(void) { return page_through(FnShowTransaction); }
