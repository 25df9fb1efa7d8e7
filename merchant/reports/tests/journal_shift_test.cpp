// The journal report and the cashier shifts on a simulated V480 (clock frozen at 2025-03-12
// 10:30:00, record day 250312, English, several settlement accounts allowed, two accounts): which
// journal records a report selects, the sums it hands to the footer, the order of the printed
// records across the ring's wrap, and the shift record in F31.DAT through start, terminate,
// status and failures. Records are written by their byte offsets, independently of the code.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/posdat.h"
#include "core/records.h"
#include "core/roller.h"
#include "core/supervisor.h"
#include "core/termconfig.h"
#include "mcore/appstate.h"
#include "mapp/startup.h"
#include "mcore/language.h"
#include "mdevice/vqprinter.h"
#include "prntest/receiptlog.h"
#include "ftk/testkit.h"
#include "mui/forms.h"
#include "print/reportbuilder.h"
#include "reports/billreport.h"
#include "reports/journal.h"
#include "reports/shift.h"
#include "reports/shiftreport.h"
#include "settingsfixture.h"
#include "simtest/until.h"

namespace {

using Strings = std::vector<std::string>;

const char *kAccA = "102-680-208179";
const char *kAccB = "0100-3242-1";
const char *kPan = "6037991234567890";

// One journal record by its fields.
struct Rec {
    int day = 250312;
    int hhmm = 1000;
    const char *code = "000000";
    uint8_t sub = 0;
    const char *pan = kPan;
    const char *amount = "1000";
    const char *paid = "1000";
    const char *settle = "1000";
    const char *account = "";
    const char *shift = "";
    const char *subsidy = "";
    uint8_t payType = 0;
    uint8_t wallet = 0;
    uint8_t campaign = 0;
    std::string rrn = "000000000001";
};

void put(TransactionRecord &r, size_t at, const std::string &text) { memcpy(r.raw + at, text.data(), text.size()); }
uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

TransactionRecord make(const Rec &x) {
    TransactionRecord r;
    memset(&r, 0, sizeof r);
    put(r, 0, "SVER_2");
    put(r, 48, x.rrn);
    put(r, 61, x.code);
    put(r, 68, x.amount);
    put(r, 81, x.paid);
    put(r, 94, x.settle);
    r.raw[1006] = x.campaign;
    const uint8_t dt[6] = {bcd(x.day / 10000), bcd(x.day / 100 % 100), bcd(x.day % 100), bcd(x.hhmm / 100),
                           bcd(x.hhmm % 100), 0};
    memcpy(r.raw + 2168, dt, 6);
    put(r, 2178, x.pan);
    put(r, 2218, x.account);
    r.raw[2252] = static_cast<uint8_t>(x.day);
    r.raw[2253] = static_cast<uint8_t>(x.day >> 8);
    r.raw[2254] = static_cast<uint8_t>(x.day >> 16);
    put(r, 2264, x.shift);
    r.raw[2285] = x.sub;
    r.raw[4420] = x.payType;
    r.raw[4428] = x.wallet;
    put(r, 4442, x.subsidy);
    return r;
}

std::string sum(const char *p) { return std::string(p, strnlen(p, REPORT_TOTAL_TEXT)); }
std::string totals_text(const TransactionTotals &t) {
    return sum(t.total) + " " + sum(t.couponSum) + " " + sum(t.paidSum) + " " + sum(t.discountSum) + " " + sum(t.settlementSum) +
           " " + std::to_string(t.hasCoupon) + std::to_string(t.hasDiscount) + std::to_string(t.hasSettlement);
}

// The four category blocks of a shift as "category sums flags count; ...".
std::string blocks_text(const TransactionTotals *blocks) {
    std::string out;
    for (int i = 0; i < SHIFT_CATEGORIES; ++i)
        out += (i ? "; " : "") + std::to_string(blocks[i].category) + " " + totals_text(blocks[i]) + " " +
               std::to_string(blocks[i].count);
    return out;
}
// The blocks of these records summed by the shift receipts' rule.
std::string shift_blocks(const std::vector<TransactionRecord> &records) {
    TransactionTotals blocks[SHIFT_CATEGORIES];
    memset(blocks, 0, sizeof blocks);
    for (const TransactionRecord &r : records) Shift_AddRecord(&r, blocks);
    return blocks_text(blocks);
}

std::vector<TerminalAccountRecord> g_accounts;

class Reports : public settingstest::Settings {
  protected:
    void SetUp() override {
        Settings::SetUp();
        memset(&_PosAuth, 0, sizeof _PosAuth);
        _PosAuth.bytes[270] = '1';
        g_accounts.assign(2, TerminalAccountRecord{});
        memcpy(g_accounts[0].accountNumber, kAccA, strlen(kAccA));
        memcpy(g_accounts[1].accountNumber, kAccB, strlen(kAccB));
        g_sGlVars.accounts = g_accounts.data();
        g_sGlVars.accountCount = 2;
        wr_le16(_TermConfig->shiftManagement, 1);
        memset(&_ShiftConfig, 0, sizeof _ShiftConfig);
        wr_le16(_ShiftConfig.state, 2);
        _ShiftConfig.autoStart = 2;
        clear_receipt();
        // The receipt printer, with its font in the working folder.
        ftktest::install_fonts(term, std::filesystem::current_path());
        ASSERT_EQ(DevPrinter_Open(), 0);
        ASSERT_EQ(DevPrinter_OpenFont("kibtahoma.ttf"), 0);
        ASSERT_EQ(VqPrnInit(), 0);
    }
    void TearDown() override {
        VqPrnClose();
        g_sGlVars.accounts = nullptr;
        g_sGlVars.accountCount = 0;
        Roller_Init();
        Settings::TearDown();
    }
    // A journal of these records, oldest first.
    static void journal(const std::vector<TransactionRecord> &records) {
        std::filesystem::remove(ROLLER_JOURNAL_NAME);
        int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
        ASSERT_GE(h, 0);
        Roller_SetBulk(h);
        for (const auto &r : records) ASSERT_EQ(Roller_Write(h, &r, sizeof r), 0);
        Roller_Close(h);
    }
    // Runs the call while Enter is pressed now and then for the boxes that wait (bounded).
    int with_enters(const std::function<int()> &call) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            bool first = true;
            simtest::until(
                [&] {
                    if (done) return true;
                    if (!first) tap(settingstest::kEnter);
                    first = false;
                    return false;
                },
                std::chrono::seconds(4), std::chrono::milliseconds(10));
        });
        int r = call();
        done = true;
        t.join();
        return r;
    }
    // F31.DAT: the count, then the records of the slots in use.
    static int ring_count() {
        std::string b = file_bytes(FN_SHIFTS);
        return b.size() < 2 ? -1 : (static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8);
    }
    static std::string slot_hex(int slot) {
        std::string b = file_bytes(FN_SHIFTS);
        std::string out;
        char h[3];
        for (size_t i = 2 + static_cast<size_t>(slot) * 80; i < 2 + static_cast<size_t>(slot + 1) * 80 && i < b.size(); ++i) {
            snprintf(h, sizeof h, "%02x", static_cast<uint8_t>(b[i]));
            out += h;
        }
        return out;
    }
    // The receipt printed since the last clear_receipt (the receipt log of the print tests).
    Strings receipt() { return prntest::fold(term.call_sequence()); }
    void clear_receipt() { term.ctl("calllog clear"); }
    // The print lines holding one of these texts, in print order.
    // The printed lines as "label: value" (a line of one text as that text), from the last line
    // holding `from` on (the whole receipt when empty); rules, pages, feeds and blank pieces left out.
    Strings printed(const std::string &from = "") {
        Strings out;
        for (const std::string &l : receipt()) {
            if (l.rfind("LINE", 0) != 0) continue;
            Strings q;
            for (size_t at = l.find('"'); at != std::string::npos; at = l.find('"', at)) {
                const size_t end = l.find('"', at + 1);
                const std::string t = l.substr(at + 1, end - at - 1);
                if (t.find_first_not_of(' ') != std::string::npos) q.push_back(t);
                at = end + 1;
            }
            if (q.empty()) continue;
            std::string label = q.back();
            if (q.size() > 1 && label.back() == ':') label.pop_back();
            const std::string line = q.size() == 1 ? label : label + ": " + q[q.size() - 2];
            if (!from.empty() && line.find(from) != std::string::npos) out.clear();
            out.push_back(line);
        }
        if (!from.empty() && (out.empty() || out[0].find(from) == std::string::npos)) return {};
        return out;
    }
    // The printed lines whose label begins with one of these texts.
    Strings printed_of(std::initializer_list<std::string> labels) {
        Strings out;
        for (const std::string &l : printed())
            for (const std::string &t : labels)
                if (l.rfind(t, 0) == 0) {
                    out.push_back(l);
                    break;
                }
        return out;
    }
    // The RRNs of the record blocks printed, in print order.
    Strings rrns_printed() {
        Strings out;
        for (const std::string &l : printed_of({"Trace/RRN: "})) out.push_back(l.substr(l.find('/', 11) + 1));
        return out;
    }
    static Strings boxes_seen() {
        Strings out;
        for (auto &b : uitest::boxes()) out.push_back(b.line1 + "|" + b.line2 + "|" + b.footer + "|" + b.title);
        return out;
    }
    // The journal settings of one report.
    static void report(int kind, int filter, int account = -1, int from = 0, int to = 0) {
        s_iTrnType = kind;
        s_ucFilterType = static_cast<uint8_t>(filter);
        s_iDate = 250312;
        i_journal_SelectedAccountIndex = account;
        s_iFromTimeHour = from / 100;
        s_iFromTimeMin = from % 100;
        s_iToTimeHour = to / 100;
        s_iToTimeMin = to % 100;
        fnJournalReport_SetJournalParameter();
    }
};

TEST(JournalKinds, ValidKindsAndTheirCodes) {
    for (int k = -1; k < 20; ++k)
        EXPECT_EQ(fnJournalReport_IsValidTrnType(k), (k >= 1 && k <= 4) || k == 7 || (k >= 10 && k <= 16)) << k;
    struct Row {
        int kind;
        const char *code;
        int sub;
    } rows[] = {{1, "300000", 0},  {2, "400000", 0},  {3, "000000", 0},   {4, "600000", 0},
                {7, "370000", 0},  {10, "350000", 0}, {11, "800000", 0},  {12, "000000", 11},
                {13, "600000", 12}, {14, "900000", 0}, {15, "000000", 15}, {16, "280000", 2}};
    for (const Row &r : rows) {
        s_iTrnType = r.kind;
        fnJournalReport_SetJournalParameter();
        EXPECT_STREQ(s_sJournalInfo.procCode, r.code) << r.kind;
        EXPECT_EQ(s_sJournalInfo.kind, r.sub) << r.kind;
    }
}

// Which records a report selects: kind, PAN, day, time window (both ends), account.
TEST_F(Reports, JournalSelection) {
    auto at = [](int hhmm) {
        Rec r;
        r.hhmm = hhmm;
        return r;
    };
    auto with = [](Rec r, auto f) {
        f(r);
        return r;
    };
    const Rec base;
    struct Row {
        const char *what;
        int kind, filter, account, from, to;
        Rec rec;
        int want;
    } rows[] = {
        {"purchase of the day", 3, 0, -1, 0, 0, base, 1},
        {"PAN 65 at 7-8", 3, 0, -1, 0, 0, with(base, [](Rec &r) { r.pan = "6037996534567890"; }), 0},
        {"PAN beginning 65", 3, 0, -1, 0, 0, with(base, [](Rec &r) { r.pan = "6537991234567890"; }), 1},
        {"PAN of 6", 3, 0, -1, 0, 0, with(base, [](Rec &r) { r.pan = "603799"; }), 0},
        {"another day", 3, 0, -1, 0, 0, with(base, [](Rec &r) { r.day = 250311; }), 0},
        {"segment in purchases", 3, 0, -1, 0, 0, with(base, [](Rec &r) { r.sub = 11; }), 0},
        {"segment journal", 12, 0, -1, 0, 0, with(base, [](Rec &r) { r.sub = 11; }), 1},
        {"bill in purchases", 3, 0, -1, 0, 0, with(base, [](Rec &r) { r.code = "400000"; }), 0},
        {"credit in purchases", 3, 0, -1, 0, 0, with(base, [](Rec &r) { r.code = "280000"; r.sub = 2; }), 0},
        {"credit journal", 16, 0, -1, 0, 0, with(base, [](Rec &r) { r.code = "280000"; r.sub = 2; }), 1},
        {"payment service", 4, 0, -1, 0, 0, with(base, [](Rec &r) { r.code = "600000"; }), 1},
        {"campaign payment", 4, 0, -1, 0, 0, with(base, [](Rec &r) { r.code = "600272"; r.sub = 5; r.pan = ""; }), 1},
        {"wallet-paid", 4, 0, -1, 0, 0, with(base, [](Rec &r) { r.code = "700000"; r.wallet = 1; r.pan = ""; }), 1},
        {"payment segment in services", 4, 0, -1, 0, 0, with(base, [](Rec &r) { r.code = "600000"; r.sub = 12; }), 0},
        {"payment segment journal", 13, 0, -1, 0, 0, with(base, [](Rec &r) { r.code = "600000"; r.sub = 12; }), 1},
        {"QR without PAN", 14, 0, -1, 0, 0, with(base, [](Rec &r) { r.code = "900000"; r.pan = ""; }), 1},
        {"window start", 3, 1, -1, 1000, 1030, at(1000), 1},
        {"window end", 3, 1, -1, 1000, 1030, at(1030), 1},
        {"before window", 3, 1, -1, 1000, 1030, at(959), 0},
        {"after window", 3, 1, -1, 1000, 1030, at(1031), 0},
        {"past midnight late", 3, 1, -1, 2300, 100, at(2330), 0},
        {"past midnight early", 3, 1, -1, 2300, 100, at(30), 0},
        {"chosen account", 3, 0, 0, 0, 0, with(base, [](Rec &r) { r.account = kAccA; }), 1},
        {"other account", 3, 0, 0, 0, 0, with(base, [](Rec &r) { r.account = kAccB; }), 0},
        {"no account", 3, 0, 0, 0, 0, base, 1},
        {"all accounts", 3, 0, -1, 0, 0, with(base, [](Rec &r) { r.account = kAccB; }), 1},
    };
    for (const Row &row : rows) {
        report(row.kind, row.filter, row.account, row.from, row.to);
        TransactionRecord r = make(row.rec);
        TransactionTotals t;
        memset(&t, 0, sizeof t);
        int count = 0;
        EXPECT_EQ(fnJournalReport_ProcessTrnInfo(&r, &t, &count), row.want) << row.what;
        EXPECT_EQ(count, row.want) << row.what;
    }
}

// The sums of a report: discount, subsidy, settlement, campaign payments, and 16-digit totals.
TEST_F(Reports, JournalSums) {
    auto rec = [](const char *code, uint8_t sub, const char *amount, const char *paid, const char *settle,
                  const char *subsidy = "", uint8_t campaign = 0) {
        Rec r;
        r.code = code;
        r.sub = sub;
        r.amount = amount;
        r.paid = paid;
        r.settle = settle;
        r.subsidy = subsidy;
        r.campaign = campaign;
        return make(r);
    };
    struct Row {
        const char *what;
        int kind;
        std::vector<TransactionRecord> recs;
        std::string want;  // total subsidy paid discount settlement flags
        int count;
    } rows[] = {
        {"discount and settlement", 3,
         {rec("000000", 0, "1000", "900", "1000"), rec("000000", 0, "2500", "2500", "2400")},
         "3500  3400 100 3400 011", 2},
        {"credit paid by card and subsidy", 16, {rec("280000", 2, "5000", "3000", "5000", "2000")},
         "5000 2000 3000  5000 100", 1},
        {"credit with discount", 16, {rec("280000", 2, "5000", "2500", "5000", "2000")}, "5000 2000 2500 500 5000 110", 1},
        {"campaign payment not added", 4, {rec("600272", 0, "700", "650", "700", "", 1)}, "     000", 1},
        {"campaign payment added", 4, {rec("600272", 0, "700", "650", "1", "", 0)}, "700  650 50  010", 1},
        {"payment service", 4, {rec("600000", 0, "800", "800", "800")}, "800  800  800 000", 1},
    };
    for (const Row &row : rows) {
        report(row.kind, 0);
        TransactionTotals t;
        memset(&t, 0, sizeof t);
        int count = 0;
        for (auto r : row.recs) EXPECT_EQ(fnJournalReport_ProcessTrnInfo(&r, &t, &count), 1) << row.what;
        EXPECT_EQ(totals_text(t), row.want) << row.what;
        EXPECT_EQ(count, row.count) << row.what;
    }
    // 2,000 amounts of 12 digits: every digit of the 16-digit sums stays.
    report(3, 0);
    TransactionTotals t;
    memset(&t, 0, sizeof t);
    int count = 0;
    TransactionRecord big = rec("000000", 0, "999999999999", "999999999998", "999999999999");
    for (int i = 0; i < 2000; ++i) fnJournalReport_ProcessTrnInfo(&big, &t, &count);
    EXPECT_EQ(totals_text(t), "1999999999998000  1999999999996000 2000 1999999999998000 010");
    EXPECT_EQ(count, 2000);
}

// The purchase journal of the day over a wrapped ring: records newest first across slots 1,999
// and 0, the footer's totals and the per-account entries; an empty window shows "Not Found".
TEST_F(Reports, JournalPrintAcrossTheWrap) {
    std::vector<TransactionRecord> recs;
    std::vector<std::string> want;  // RRNs, newest first
    for (int i = 0; i < 2010; ++i) {
        Rec r;
        char rrn[13];
        snprintf(rrn, sizeof rrn, "%012d", i);
        r.rrn = rrn;
        r.day = i < 1990 ? 250311 : 250312;
        r.account = i % 2 ? kAccA : kAccB;
        r.amount = i % 2 ? "1000" : "2000";
        r.paid = i % 2 ? "900" : "2000";
        r.settle = r.amount;
        if (i == 1995) r.pan = "6037996534567890";  // left out
        if (i >= 2006) r.code = "400000";              // bills after the purchases
        recs.push_back(make(r));
        if (i >= 1990 && i < 2006 && i != 1995) want.insert(want.begin(), rrn);
    }
    journal(recs);
    report(3, 0);
    s_iTotalReportPerAccRecCount = 0;
    strcpy(s_ucDate, "2025/03/12");
    EXPECT_EQ(fnJournalReport_Print(), 0);
    EXPECT_EQ(rrns_printed(), want);
    // Every block names its settlement account (more than one account, all of them listed).
    EXPECT_EQ(printed_of({"Settlement: "}).size(), want.size());
    // 7 odd (1000 paid 900, account A) and 8 even (2000, account B) purchases.
    EXPECT_EQ(printed("Transactions Statistics"), (Strings{"Transactions Statistics", "Transaction Count: 15",
                                                           "Purchase Sum: 23,000 IRR", "Paid Sum: 22,300 IRR"}));
    ASSERT_NE(s_pstTotalReportPerAcc, nullptr);
    ASSERT_GE(s_iTotalReportPerAccRecCount, 3);
    // First met: the newest, 2005, is odd (account A).
    EXPECT_STREQ(s_pstTotalReportPerAcc[0].account, kAccA);
    EXPECT_EQ(s_pstTotalReportPerAcc[0].count, 7);
    EXPECT_STREQ(s_pstTotalReportPerAcc[0].total, "7000");
    EXPECT_STREQ(s_pstTotalReportPerAcc[0].discount_sum, "6300");
    EXPECT_EQ(s_pstTotalReportPerAcc[0].has_discount, 1);
    EXPECT_STREQ(s_pstTotalReportPerAcc[1].account, kAccB);
    EXPECT_EQ(s_pstTotalReportPerAcc[1].count, 8);
    EXPECT_STREQ(s_pstTotalReportPerAcc[1].total, "16000");
    EXPECT_EQ(s_pstTotalReportPerAcc[1].has_discount, 0);
    EXPECT_EQ(s_pstTotalReportPerAcc[2].account[0], 0);
    // The totals the scan handed to the footer: the same records summed by the journal's rule
    // (discount 700, settlement 23000 equal to the amounts).
    TransactionTotals totals;
    memset(&totals, 0, sizeof totals);
    int count = 0;
    for (auto r = recs.rbegin(); r != recs.rend(); ++r) fnJournalReport_ProcessTrnInfo(&*r, &totals, &count);
    EXPECT_EQ(count, 15);
    EXPECT_EQ(totals_text(totals), "23000  22300 700 23000 010");

    // 23:00 to 01:00 selects nothing: the box stays until a key.
    clear_receipt();
    uitest::reset_boxes();
    report(3, 1, -1, 2300, 100);
    EXPECT_EQ(with_enters([] { return fnJournalReport_Print(); }), 0);
    EXPECT_TRUE(receipt().empty());
    Strings boxes = boxes_seen();
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "Transactions|Not Found||"), boxes.end());
}

// ---- against report_expect.py ----

// A JSON table row for mkjournal.py.
struct JRow {
    int day = 250312, time = 1000;
    std::string code = "000000";
    int sub = 0;
    std::string pan = kPan, amount = "1000", paid, settled, subsidy, account, shift, rrn;
    int service = 0, wallet = 0, unit = 0;
};
std::string json_of(const std::vector<JRow> &rows) {
    std::string out = "[";
    for (const JRow &r : rows) {
        out += (out.size() > 1 ? ",\n" : "\n");
        out += "{\"day\":" + std::to_string(r.day) + ",\"time\":" + std::to_string(r.time) + ",\"code\":\"" + r.code +
               "\",\"sub\":" + std::to_string(r.sub) + ",\"pan\":\"" + r.pan + "\",\"amount\":\"" + r.amount + "\"";
        if (!r.paid.empty()) out += ",\"paid\":\"" + r.paid + "\"";
        if (!r.settled.empty()) out += ",\"settled\":\"" + r.settled + "\"";
        out += ",\"subsidy\":\"" + r.subsidy + "\",\"account\":\"" + r.account + "\",\"shift\":\"" + r.shift +
               "\",\"rrn\":\"" + r.rrn + "\",\"service\":" + std::to_string(r.service) +
               ",\"wallet\":" + std::to_string(r.wallet) + ",\"unit\":" + std::to_string(r.unit) + "}";
    }
    return out + "]\n";
}

class Expected : public Reports {
  protected:
    std::string tools(const char *name) { return std::string(REPORTS_TEST_DIR) + "/" + name; }
    std::string journal_path() { return (std::filesystem::current_path() / ROLLER_JOURNAL_NAME).string(); }
    // The journal (and the shift ring) written by the project's generator from these rows.
    void generate(const std::vector<JRow> &rows, const std::string &shifts_json = "") {
        Roller_Init();
        std::ofstream("rows.json") << json_of(rows);
        std::vector<std::string> argv{"/usr/bin/python3", std::string(REPORTS_TEST_DIR) + "/../../core/tests/journal/mkjournal.py",
                                      journal_path(), "--table", "rows.json"};
        if (!shifts_json.empty()) {
            std::ofstream("shifts.json") << shifts_json;
            argv.insert(argv.end(), {"--shifts", "shifts.json", (std::filesystem::current_path() / FN_SHIFTS).string()});
        }
        auto r = term.run(argv);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    Strings expect(const std::vector<std::string> &args) {
        std::vector<std::string> argv{"/usr/bin/python3", tools("report_expect.py")};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = term.run(argv, {}, 60000);
        EXPECT_EQ(r.status, 0) << r.err;
        Strings out;
        std::istringstream in(r.out);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    static std::string zero(const char *p) {
        std::string s = sum(p);
        return s.empty() ? "0" : s;
    }
    // The report as the terminal makes it, in the script's lines: the printed records (RRN and the
    // account-line flag, read from the printed "Settlement" lines), the count and totals of the
    // scan, the per-account entries left for the footer.
    Strings made(int kind, int filter, int account, int from, int to) {
        report(kind, filter, account, from, to);
        // Count and totals: the selection over the ring, newest first, as the printing scan does.
        TransactionTotals t;
        memset(&t, 0, sizeof t);
        int count = 0;
        const int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
        static TransactionRecord rec;
        Roller_Last(h);
        while (Roller_Read(h, &rec, sizeof rec) == 0)
            if (!(strncmp(rec.f.procCode, "600000", 6) == 0 && rec.f.payServiceType == 13))
                fnJournalReport_ProcessTrnInfo(&rec, &t, &count);
        Roller_Close(h);
        clear_receipt();
        strcpy(s_ucDate, "2025/03/12");
        EXPECT_EQ(fnJournalReport_Print(), 0);
        Strings out;
        // Each printed block, with 1 when it carries the settlement-account line.
        for (const std::string &l : printed_of({"Trace/RRN: ", "Settlement: "})) {
            if (l.rfind("Settlement: ", 0) == 0) {
                if (!out.empty()) out.back().back() = '1';
                continue;
            }
            out.push_back("record " + l.substr(l.find('/', 11) + 1) + " 0");
        }
        out.push_back("count " + std::to_string(count));
        out.push_back("totals " + zero(t.total) + " " + zero(t.couponSum) + " " + zero(t.paidSum) + " " + zero(t.discountSum) +
                      " " + zero(t.settlementSum) + " " + std::to_string(t.hasCoupon) + std::to_string(t.hasDiscount) +
                      std::to_string(t.hasSettlement));
        for (int i = 0; s_pstTotalReportPerAcc && i < s_iTotalReportPerAccRecCount && s_pstTotalReportPerAcc[i].account[0]; ++i) {
            const TotalReportPerAcc &e = s_pstTotalReportPerAcc[i];
            out.push_back("account " + std::string(e.account) + " " + std::to_string(e.count) + " " + zero(e.total) + " " +
                          zero(e.discount_sum) + " " + zero(e.discount_total) + " " + zero(e.settle_sum) + " " +
                          std::to_string(e.has_discount) + std::to_string(e.has_settle_diff));
        }
        return out;
    }
};

// 2,500 records appended: the ring has wrapped, and the 300 purchases of the day sit in slots
// 1,850 to 1,999 and 0 to 149, with records of other kinds, other days and left-out cards after
// them. Each report equals what the script works out from the file on its own.
TEST_F(Expected, JournalOfAWrappedRingAgainstTheScript) {
    std::vector<JRow> rows;
    auto rrn = [](int i) {
        char b[13];
        snprintf(b, sizeof b, "%012d", i);
        return std::string(b);
    };
    const char *codes[] = {"000000", "400000", "600000", "280000", "300000"};
    for (int i = 0; i < 2500; ++i) {
        JRow r;
        r.rrn = rrn(i);
        r.time = 800 + (i % 3) * 100 + i % 60;  // 08:00 to 10:59
        r.amount = std::to_string(1000 + (i * 7919) % 100000);
        if (i % 97 == 0) r.amount = "999999999999";
        if (i % 5 == 1) r.paid = std::to_string(std::stoll(r.amount) - 100);
        if (i % 7 == 2) r.settled = std::to_string(std::stoll(r.amount) - 10);
        r.account = i % 3 == 0 ? kAccA : i % 3 == 1 ? kAccB : "";
        if (i < 1850) {  // older days, every kind
            r.day = 250301 + i % 11;
            r.code = codes[i % 5];
        } else if (i >= 2150) {  // after the purchases: other kinds, days and cards
            switch (i % 10) {
            case 0: r.code = "400000"; break;
            case 1: r.code = "600000"; r.service = i % 20 == 1 ? 13 : 0; break;
            case 2: r.code = "600272"; r.unit = i % 20 == 2 ? 1 : 0; r.pan = ""; break;
            case 3: r.code = "700000"; r.wallet = 1; r.pan = ""; break;
            case 4: r.code = "280000"; r.sub = 2; r.subsidy = "400"; r.paid = i % 20 == 4 ? "600" : "500"; r.amount = "1000"; break;
            case 5: r.sub = 11; break;
            case 6: r.sub = 15; break;
            case 7: r.pan = "6037996534567890"; break;
            case 8: r.day = 250311; break;  // another day, same time
            default: r.code = "600000"; r.sub = 12; break;
            }
        }
        rows.push_back(r);
    }
    generate(rows);
    ASSERT_EQ(ring_count(), -1);  // (no shift ring)
    {
        std::string b = file_bytes(ROLLER_JOURNAL_NAME);
        ASSERT_EQ(b.size(), 2u + 2000u * sizeof(TransactionRecord));
        ASSERT_EQ(static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8, 2500);
    }
    const std::string j = journal_path();
    struct Case {
        const char *what;
        int kind, filter, account, from, to;
        std::vector<std::string> args;
    } cases[] = {
        {"purchases, all accounts", 3, 0, -1, 0, 0, {"journal", j, "3", "250312", "--multi"}},
        {"purchases of account A", 3, 0, 0, 0, 0, {"journal", j, "3", "250312", "--multi", "--account", kAccA}},
        {"purchases 10:00 to 10:30", 3, 1, -1, 1000, 1030, {"journal", j, "3", "250312", "10:00", "10:30", "--multi"}},
        {"payment services", 4, 0, -1, 0, 0, {"journal", j, "4", "250312", "--multi"}},
        {"credit purchases", 16, 0, -1, 0, 0, {"journal", j, "16", "250312", "--multi"}},
        {"bills", 2, 0, -1, 0, 0, {"journal", j, "2", "250312", "--multi"}},
    };
    for (const Case &c : cases) {
        const Strings want = expect(c.args);
        const Strings got = made(c.kind, c.filter, c.account, c.from, c.to);
        ASSERT_GT(want.size(), 2u) << c.what;
        EXPECT_EQ(got, want) << c.what;
    }
    // The purchases of the day: 300, newest first across the wrap (slot 149 first, slot 1,850 last).
    const Strings all = expect(cases[0].args);
    ASSERT_EQ(all.size(), 300u + 2u + 2u);
    EXPECT_EQ(all.front(), "record " + rrn(2149) + " 1");
    EXPECT_EQ(all[299], "record " + rrn(1850) + " 0");  // no account
    EXPECT_EQ(all[300], "count 300");
}

// The total report over a day's shifts against the script: shifts 1 to 4 in the shift ring (shift
// 2 closed without an end text: no section of its own), shift 5 no longer there (its records are
// ignored), records of other days, PANs beginning "65" (left out) and with "65" at the 7th and
// 8th characters (counted), over both accounts and the wrapped journal.
TEST_F(Expected, ShiftTotalsAgainstTheScript) {
    std::vector<JRow> rows;
    for (int i = 0; i < 2300; ++i) {
        JRow r;
        r.shift = std::to_string(1 + i % 5);
        r.amount = std::to_string(100 + (i * 131) % 5000);
        r.account = i % 2 ? kAccA : kAccB;
        r.day = i % 4 == 3 ? 250311 : 250312;
        if (i % 13 == 0) r.pan = "6537991234567890";
        if (i % 17 == 0) r.pan = "6037996534567890";
        if (i % 19 == 0) { r.code = "280000"; r.sub = 2; r.subsidy = "50"; }
        if (i % 23 == 0) r.sub = 11;
        rows.push_back(r);
    }
    std::string shifts = "[";
    for (int n = 1; n <= 4; ++n)
        shifts += std::string(n > 1 ? "," : "") + "{\"start\":\"2025/03/12 - 08:00:00\",\"end\":\"" +
                  (n == 2 ? "" : "2025/03/12 - 09:00:00") + "\",\"number\":" + std::to_string(n) +
                  ",\"next\":" + std::to_string(n + 1) + ",\"state\":2}";
    generate(rows, shifts + "]");
    ASSERT_EQ(ring_count(), 4);
    i_ShiftTotalReport_SelectedAccountIndex = -1;
    clear_receipt();
    char date[] = "2025/03/12";
    EXPECT_EQ(fnShiftTotalRep_Date_Callback(date), 4);
    const Strings want = expect({"shifts", journal_path(), (std::filesystem::current_path() / FN_SHIFTS).string(), "250312", "--multi"});
    // A sum too long for its line comes on the next one.
    Strings got;
    const Strings lines = printed();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (l == "Purchase Sum" && i + 1 < lines.size())
            got.push_back(l + ": " + lines[++i]);
        else if (l.rfind("Shift Number", 0) == 0 || l.rfind("Purchase Count", 0) == 0 || l.rfind("Purchase Sum", 0) == 0 ||
                 l.rfind("Shift Count", 0) == 0)
            got.push_back(l);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(std::count(want.begin(), want.end(), "Shift Number: 2"), 0);
}

// The terminated-shift report takes "Begin" and "End" from the newest shift record of that
// number.
TEST_F(Reports, TerminatedShiftReportNamesItsBeginAndEnd) {
    for (const char *end : {"2025/03/10 - 18:00:00", "2025/03/12 - 10:15:00"}) {
        ShiftRecord r;
        memset(&r, 0, sizeof r);
        strcpy(r.startTime, end[9] == '0' ? "2025/03/10 - 08:00:00" : "2025/03/12 - 09:05:00");
        strcpy(r.endTime, end);
        wr_le16(r.openNumber, 2);
        wr_le16(r.counter, 3);
        wr_le16(r.state, 2);
        ASSERT_EQ(fileMng_AddShiftMng(&r), 0);
    }
    Rec p;
    p.shift = "2";
    journal({make(p)});
    i_ShiftReport_SelectedAccountIndex = -1;
    shiftReportMenuIndex = 1;
    char date[] = "2025/03/12";
    ASSERT_EQ(fnShiftReport_Date_Callback(date), 1);
    fnShiftTerminatRep_GetShiftNo_Callback(0);
    EXPECT_EQ(printed_of({"Shift Number", "Begin", "End"}),
              (Strings{"Shift Number: 2", "Begin: 2025/03/12 - 09:05:00", "End: 2025/03/12 - 10:15:00"}));
}

// A key pressed during the total report's scan: other keys are dropped, the cancel key ends the
// scan and the report prints what was gathered (here the newest record only).
TEST_F(Reports, CancelDuringTheShiftTotalScanPrintsWhatWasGathered) {
    ShiftRecord s;
    memset(&s, 0, sizeof s);
    strcpy(s.startTime, "2025/03/12 - 08:00:00");
    strcpy(s.endTime, "2025/03/12 - 09:00:00");
    wr_le16(s.openNumber, 1);
    wr_le16(s.counter, 2);
    wr_le16(s.state, 2);
    ASSERT_EQ(fileMng_AddShiftMng(&s), 0);
    Rec p;
    p.shift = "1";
    std::vector<TransactionRecord> recs(5, make(p));
    journal(recs);
    i_ShiftTotalReport_SelectedAccountIndex = -1;
    tap(settingstest::kDown);
    tap(settingstest::kCancel);
    // Both keys queued before the scan: the library holds the first, and its loop has gone idle
    // after taking in what the keypad had sent (the second key came in behind the first).
    ASSERT_TRUE(simtest::until([] { return QelHasKey() == 1; })) << "the keys never reached the library";
    ASSERT_EQ(QelWaitIdle(0), 0);
    char date[] = "2025/03/12";
    EXPECT_EQ(fnShiftTotalRep_Date_Callback(date), 1);
    EXPECT_EQ(printed_of({"Shift Count", "Purchase Count"}),
              (Strings{"Purchase Count: 1", "Shift Count: 1", "Purchase Count: 1"}));
}

// A day of more shifts than the list holds: the 100 newest are offered.
TEST_F(Reports, ShiftNumberListKeepsTheNewestHundred) {
    std::vector<TransactionRecord> recs;
    for (int n = 1; n <= 130; ++n) {
        Rec r;
        const std::string t = std::to_string(n);
        r.shift = t.c_str();
        recs.push_back(make(r));
    }
    journal(recs);
    i_ShiftReport_SelectedAccountIndex = -1;
    shiftReportMenuIndex = 0;
    char date[] = "2025/03/12";
    EXPECT_EQ(fnShiftReport_Date_Callback(date), 100);
    EXPECT_STREQ(_ShiftNumList[0].title, "130");
    EXPECT_STREQ(_ShiftNumList[99].title, "31");
    EXPECT_EQ(_ShiftNumList[0].count, 100);
}

// "Transactions" / "Not Found" leaves by itself after 5 s of the terminal's clock.
TEST_F(Reports, NotFoundLeavesAfterFiveSeconds) {
    journal({});
    report(3, 1, -1, 2300, 100);
    uitest::reset_boxes();
    auto run = std::async(std::launch::async, [] { return fnJournalReport_Print(); });
    simtest::until([] { return !uitest::boxes().empty(); });
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "left before its time";
    term.ctl("time step 6s");
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(boxes_seen().back(), "Transactions|Not Found||");
}

// The shift record through start, terminate, status and the auto-start.
TEST_F(Reports, ShiftStartTerminateStatus) {
    // Start: one record, as written by hand.
    EXPECT_EQ(with_enters([] { return fnShiftMgmt_Start_Callback(); }), 0);
    EXPECT_EQ(ring_count(), 1);
    auto pad = [](const std::string &t, size_t w) {
        std::string h;
        char b[3];
        for (size_t i = 0; i < w; ++i) {
            snprintf(b, sizeof b, "%02x", i < t.size() ? static_cast<uint8_t>(t[i]) : 0);
            h += b;
        }
        return h;
    };
    std::string start_text;
    start_text.assign(_ShiftConfig.startTime, strnlen(_ShiftConfig.startTime, 22));
    EXPECT_EQ(start_text, "2025/03/12 - 10:30:00");  // the receipt date form of an English terminal
    EXPECT_EQ(slot_hex(0), pad("SVER_1", 20) + pad("", 8) + pad(start_text, 22) + pad("", 22) + "0100" + "0100" +
                               "0100" + "01" + "02");
    EXPECT_EQ(boxes_seen().back(), "Successful|New Shift Began||Message");
    {
        std::string bytes = file_bytes(FN_SHIFTS), shown;
        ASSERT_TRUE(posdat::decode(FN_SHIFTS, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), false, shown));
        EXPECT_NE(shown.find("count 1, 1 slot"), std::string::npos) << shown;
        EXPECT_NE(shown.find("2025/03/12 - 10:30:00"), std::string::npos) << shown;
    }
    // A second start.
    EXPECT_EQ(with_enters([] { return fnShiftMgmt_Start_Callback(); }), 1);
    EXPECT_EQ(boxes_seen().back(), "Last Shift|is Active||Error");
    EXPECT_EQ(ring_count(), 1);
    // Status of the open shift.
    with_enters([] { return fnShiftStatus(0); });
    EXPECT_EQ(boxes_seen().back(), "1|" + start_text + "|Shift is Open|Current Shift");

    // Three purchases of shift 1, one of shift 2, a service payment of type 13 of shift 1.
    Rec p;
    p.shift = "1";
    Rec credit = p;
    credit.code = "280000";
    credit.sub = 2;
    credit.amount = "5000";
    credit.paid = "3000";
    credit.subsidy = "2000";
    credit.settle = "5000";
    Rec other = p;
    other.shift = "2";
    Rec t13 = p;
    t13.code = "600000";
    t13.payType = 13;
    Rec discounted = p;
    discounted.paid = "900";
    journal({make(p), make(other), make(credit), make(p), make(discounted), make(t13)});

    // In the other language nothing changes.
    _TerminalLanguage = 0;
    const std::string before = slot_hex(0);
    clear_receipt();
    EXPECT_EQ(with_enters([] { return fnShiftMgmt_Terminate_Callback(); }), 1);
    _TerminalLanguage = 1;
    EXPECT_EQ(slot_hex(0), before);
    EXPECT_TRUE(receipt().empty());
    EXPECT_EQ(rd_le16(_ShiftConfig.state), 1);

    uitest::reset_boxes();
    term.ctl("time set 2025-03-12T11:45:00");
    EXPECT_EQ(with_enters([] { return fnShiftMgmt_Terminate_Callback(); }), 0);
    EXPECT_EQ(boxes_seen().front(), "Successful|Shift Finished||Message");
    EXPECT_EQ(ring_count(), 1);
    std::string closed = slot_hex(0);
    EXPECT_EQ(closed.substr(56, 44), pad(start_text, 22));  // the start stays
    EXPECT_EQ(closed.substr(100, 44), pad("2025/03/12 - 11:45:00", 22));
    EXPECT_EQ(closed.substr(144, 16), "0100" "0200" "0200" "0102");
    // Category 0: three purchases (one with a discount of 100); category 1: the credit purchase
    // paid exactly by card and subsidy (no discount).
    EXPECT_EQ(printed("Transactions Statistics"),
              (Strings{"Transactions Statistics", "Purchase Count: 3", "Purchase Sum: 3,000 IRR", "Discount Sum: 100 IRR",
                       "Paid Sum: 2,900 IRR", "Credit Purchase Count: 1", "Total Credit Purchase Sum", "5,000 IRR",
                       "Subside Sum: 2,000 IRR"}));
    EXPECT_EQ(printed_of({"Shift Number: "}), Strings{"Shift Number: 1"});
    // The blocks in full (the settlement sums are not printed when they equal the amounts).
    EXPECT_EQ(shift_blocks({make(p), make(credit), make(p), make(discounted)}),
              "0 3000  2900 100 3000 010 3; 0 5000 2000 3000  5000 100 1; 0      000 0; 0      000 0");
    EXPECT_EQ(rd_le16(_ShiftConfig.state), 2);
    EXPECT_EQ(rd_le16(_ShiftConfig.openNumber), 0);
    with_enters([] { return fnShiftStatus(0); });
    EXPECT_EQ(boxes_seen().back(), "1|2025/03/12 - 11:45:00|Shift is Close|Previous Shift");  // the end

    // Auto-start: shift 2 opens at once after the terminate.
    with_enters([] { return fnShiftMgmt_Start_Callback(); });
    _ShiftConfig.autoStart = 1;
    EXPECT_EQ(with_enters([] { return fnShiftMgmt_Terminate_Callback(); }), 0);
    EXPECT_EQ(ring_count(), 3);
    EXPECT_EQ(rd_le16(_ShiftConfig.state), 1);
    EXPECT_EQ(rd_le16(_ShiftConfig.openNumber), 3);

    // Disabled: the status says so.
    wr_le16(_TermConfig->shiftManagement, 2);
    with_enters([] { return fnShiftStatus(0); });
    EXPECT_EQ(boxes_seen().back(), "Error|Shift is Disable||Message");
}

TEST_F(Reports, ShiftStatusBeforeAnyShiftAndRingOverwrite) {
    with_enters([] { return fnShiftStatus(0); });
    EXPECT_EQ(boxes_seen().back(), "---||Shift is Close|Previous Shift");
    // 51 starts: the oldest slot has been overwritten.
    for (int i = 0; i < 51; ++i) {
        wr_le16(_ShiftConfig.state, 2);
        wr_le16(_ShiftConfig.counter, static_cast<uint16_t>(i + 1));
        ASSERT_EQ(with_enters([] { return fnShiftMgmt_Start_Callback(); }), 0);
    }
    EXPECT_EQ(ring_count(), 51);
    EXPECT_EQ(slot_hex(0).substr(144, 4), "3300");  // shift 51 in slot 0
    EXPECT_EQ(slot_hex(1).substr(144, 4), "0200");
}

// A ring that takes no record: start and terminate show the failure and keep the shift as it was.
TEST_F(Reports, ShiftWriteFailures) {
    std::filesystem::create_directory(FN_SHIFTS);
    const ShiftRecord before = _ShiftConfig;
    EXPECT_EQ(with_enters([] { return fnShiftMgmt_Start_Callback(); }), -1);
    EXPECT_EQ(memcmp(&_ShiftConfig, &before, sizeof before), 0);
    EXPECT_EQ(boxes_seen().back(), "Error|General Failure||Message");
    // An open shift whose record cannot be rewritten stays open and nothing is printed.
    wr_le16(_ShiftConfig.state, 1);
    wr_le16(_ShiftConfig.openNumber, 4);
    wr_le16(_ShiftConfig.counter, 4);
    _ShiftConfig.language = 1;
    const ShiftRecord open = _ShiftConfig;
    EXPECT_EQ(with_enters([] { return fnShiftMgmt_Terminate_Callback(); }), -1);
    EXPECT_EQ(memcmp(&_ShiftConfig, &open, sizeof open), 0);
    EXPECT_EQ(boxes_seen().back(), "Error|General Failure||Message");
    EXPECT_TRUE(receipt().empty());
    std::filesystem::remove(FN_SHIFTS);
}

// The day's shift-number list: newest first, each number once, any 16-bit number, the day and
// the account filter.
TEST_F(Reports, ShiftNumberList) {
    auto rec = [](const char *shift, int day = 250312, const char *account = "") {
        Rec r;
        r.shift = shift;
        r.day = day;
        r.account = account;
        return make(r);
    };
    journal({rec("1"), rec("2"), rec("1500"), rec("9999"), rec("2"), rec("7", 250311), rec(""), rec("0"),
             rec("4", 250312, kAccB)});
    i_ShiftReport_SelectedAccountIndex = -1;
    shiftReportMenuIndex = 0;
    char date[] = "2025/03/12";
    EXPECT_EQ(fnShiftReport_Date_Callback(date), 5);
    Strings titles;
    for (int i = 0; i < 5; ++i) titles.push_back(_ShiftNumList[i].title);
    EXPECT_EQ(titles, (Strings{"4", "2", "9999", "1500", "1"}));
    EXPECT_EQ(_ShiftNumList[0].count, 5);
    EXPECT_EQ(_ShiftNumList[3].value, 3);
    // With account A chosen, shift 4 (account B) is not offered.
    i_ShiftReport_SelectedAccountIndex = 0;
    EXPECT_EQ(fnShiftReport_Date_Callback(date), 4);
    EXPECT_STREQ(_ShiftNumList[0].title, "2");
    // Another day without shifts: "Not Found".
    char other[] = "2025/03/10";
    EXPECT_EQ(with_enters([&] { return fnShiftReport_Date_Callback(other); }), 0);
    EXPECT_EQ(boxes_seen().back(), "Transactions|Not Found||Attention");
}

// The invoice of one shift: its records printed with mode 0; a record of the other account left
// out. A multi-purpose record carries no account (only plain purchases, service payments and
// credit purchases do), so the account filter lets it through: printed and counted. The
// terminated-shift report prints no record.
TEST_F(Reports, ShiftInvoiceAndTerminatedReport) {
    auto rec = [](const char *shift, const char *rrn, const char *account, uint8_t sub = 0, const char *pan = kPan) {
        Rec r;
        r.shift = shift;
        r.rrn = rrn;
        r.account = account;
        r.sub = sub;
        r.pan = pan;
        return make(r);
    };
    journal({rec("2", "000000000001", kAccA), rec("1", "000000000002", kAccA), rec("2", "000000000003", kAccB, 11),
             rec("2", "000000000004", kAccB), rec("2", "000000000005", kAccA, 0, "6037996534567890"),
             rec("22", "000000000006", kAccA)});
    char date[] = "2025/03/12";
    i_ShiftReport_SelectedAccountIndex = 0;
    ASSERT_EQ(fnShiftReport_Date_Callback(date), 3);
    ASSERT_STREQ(_ShiftNumList[1].title, "2");
    fnShiftCurrentRep_GetShiftNo_Callback(1);
    EXPECT_EQ(rrns_printed(), (Strings{"000000000003", "000000000001"}));
    EXPECT_TRUE(printed_of({"Settlement"}).empty());  // one account chosen: no account line
    EXPECT_EQ(printed_of({"Shift Invoice", "Shift Number"}), (Strings{"Shift Invoice", "Shift Number: 2"}));
    // Category 0: the record of account A; category 2: the multi-purpose record.
    EXPECT_EQ(printed("Transactions Statistics"),
              (Strings{"Transactions Statistics", "Purchase Count: 1", "Purchase Sum: 1,000 IRR", "Multi Purpose Count: 1",
                       "Multi Purpose Sum", "1,000 IRR"}));
    EXPECT_EQ(shift_blocks({rec("2", "000000000003", kAccB, 11), rec("2", "000000000001", kAccA)}),
              "0 1000  1000  1000 000 1; 0      000 0; 0 1000  1000   000 1; 0      000 0");

    // Terminated-shift report of shift 2 over all accounts: nothing printed per record.
    clear_receipt();
    i_ShiftReport_SelectedAccountIndex = -1;
    ASSERT_EQ(fnShiftReport_Date_Callback(date), 3);
    fnShiftTerminatRep_GetShiftNo_Callback(1);
    EXPECT_TRUE(rrns_printed().empty());
    // Shift 2 has no record in F31.DAT: its begin and end are empty.
    EXPECT_EQ(printed_of({"Shift Number", "Begin", "End"}), (Strings{"Shift Number: 2", "Begin", "End"}));
    EXPECT_EQ(printed("Transactions Statistics"),
              (Strings{"Transactions Statistics", "Purchase Count: 2", "Purchase Sum: 2,000 IRR", "Multi Purpose Count: 1",
                       "Multi Purpose Sum", "1,000 IRR"}));
}

// The total report over shifts 1, 2 and 3 (two accounts): shift 2's record no longer names its
// end, so it gets no section but its records stay in the totals; PANs beginning "65" are left
// out, "65" at the 7th and 8th characters counted.
TEST_F(Reports, ShiftTotalReport) {
    for (int n = 1; n <= 3; ++n) {
        ShiftRecord r;
        memset(&r, 0, sizeof r);
        strcpy(r.startTime, "2025/03/12 - 08:00:00");
        if (n != 2) strcpy(r.endTime, "2025/03/12 - 09:00:00");
        wr_le16(r.openNumber, static_cast<uint16_t>(n));
        wr_le16(r.counter, static_cast<uint16_t>(n + 1));
        wr_le16(r.state, 2);
        ASSERT_EQ(fileMng_AddShiftMng(&r), 0);
    }
    auto rec = [](const char *shift, const char *account, const char *amount, const char *pan = kPan) {
        Rec r;
        r.shift = shift;
        r.account = account;
        r.amount = amount;
        r.paid = amount;
        r.settle = amount;
        r.pan = pan;
        return make(r);
    };
    journal({rec("1", kAccA, "100"), rec("2", kAccB, "200"), rec("3", kAccA, "300"), rec("1", kAccB, "400"),
             rec("3", kAccA, "500", "6537991234567890"), rec("3", kAccB, "600", "6037996534567890"),
             rec("4", kAccA, "700")});
    i_ShiftTotalReport_SelectedAccountIndex = -1;
    char date[] = "2025/03/12";
    EXPECT_EQ(fnShiftTotalRep_Date_Callback(date), 3);
    // Slots in the order first met (newest first): 3, 1, 2; no section for shift 2.
    EXPECT_EQ(printed_of({"Shift Number", "Purchase", "All selected shifts", "Shift Count"}),
              (Strings{"Shift Number: 3", "Purchase Count: 2", "Purchase Sum: 900 IRR", "Shift Number: 1",
                       "Purchase Count: 2", "Purchase Sum: 500 IRR", "All selected shifts", "Shift Count: 3",
                       "Purchase Count: 5", "Purchase Sum: 1,600 IRR"}));
}

// Switching shift management off while a shift is open closes the shift with its receipt and
// opens no new one even with auto-start set; only "OK" changes the flag, and only "OK" in the
// auto-start setting changes the record.
TEST_F(Reports, ShiftEnableAndSettingChangeOnlyOnOk) {
    using settingstest::kDown;
    using settingstest::kEnter;
    char pin[8] = {};
    ASSERT_EQ(Get_Supervisor_Pin(pin), 1);
    const std::vector<int> supervisor = settingstest::operator+(settingstest::typed(pin), std::vector<int>{kEnter});
    with_enters([] { return fnShiftMgmt_Start_Callback(); });
    _ShiftConfig.autoStart = 1;
    ASSERT_EQ(rd_le16(_ShiftConfig.state), 1);
    // Disable, Enter at "Are you sure", Enter at "Shift Finished", then "OK".
    drive([] { return fnShiftEnable(0); },
          {{"frm_getTxt_new", supervisor, ""}, {"frm_list", {kDown, kEnter, kEnter, kEnter}, ""}, {"frm_list", {kEnter}, ""}});
    EXPECT_EQ(rd_le16(_ShiftConfig.state), 2);
    EXPECT_EQ(ring_count(), 1);  // no new shift
    EXPECT_EQ(printed_of({"Transactions Statistics"}).size(), 1u);
    EXPECT_EQ(printed_of({"Shift Number: "}), Strings{"Shift Number: 1"});
    EXPECT_EQ(rd_le16(_TermConfig->shiftManagement), 2);
    EXPECT_EQ(le16(stored().shiftManagement), 2u);

    // Enable, then "Cancel": memory and file keep 2.
    uitest::reset_boxes();
    drive([] { return fnShiftEnable(0); },
          {{"frm_getTxt_new", supervisor, ""}, {"frm_list", {kDown, kEnter}, ""}, {"frm_list", {kDown, kEnter, kEnter}, ""}});
    EXPECT_EQ(rd_le16(_TermConfig->shiftManagement), 2);
    EXPECT_EQ(le16(stored().shiftManagement), 2u);
    EXPECT_EQ(boxes_seen().back(), "Error in Operation|||Attention");

    // Auto-start "Disable", then "Cancel": byte 79 stays 1 and no record is appended.
    uitest::reset_boxes();
    drive([] { return fnShiftSetting(0); }, {{"frm_getTxt_new", settingstest::operator+(settingstest::typed("4826"), std::vector<int>{kEnter}), ""},
                                            {"frm_list", {kDown, kEnter}, ""},
                                            {"frm_list", {kDown, kEnter, kEnter}, ""}});
    EXPECT_EQ(_ShiftConfig.autoStart, 1);
    EXPECT_EQ(ring_count(), 1);
    EXPECT_EQ(boxes_seen().back(), "Error in Operation|||Attention");
    // The same with "OK": a ring record with byte 79 = 2.
    drive([] { return fnShiftSetting(0); }, {{"frm_getTxt_new", settingstest::operator+(settingstest::typed("4826"), std::vector<int>{kEnter}), ""},
                                            {"frm_list", {kDown, kEnter}, ""},
                                            {"frm_list", {kEnter, kEnter}, ""}});
    EXPECT_EQ(_ShiftConfig.autoStart, 2);
    EXPECT_EQ(ring_count(), 2);
    EXPECT_EQ(slot_hex(1).substr(158, 2), "02");
}

// Shift management off: start only says so.
TEST_F(Reports, ShiftEntriesRefuse) {
    wr_le16(_TermConfig->shiftManagement, 2);
    with_enters([] { return fnShiftMgmt_Start(0); });
    EXPECT_EQ(boxes_seen().back(), "Error|Shift is Disable||Message");
    EXPECT_EQ(rd_le16(_ShiftConfig.state), 2);
    EXPECT_EQ(ring_count(), -1);
}

// The journal entry without the account step: the merchant password under "Journal", then the
// date form with today's date proposed; Enter prints the day's purchases.
TEST_F(Reports, JournalEntryToPrint) {
    _PosAuth.bytes[270] = '0';
    Rec today, yesterday;
    yesterday.day = 250311;
    yesterday.rrn = "000000000002";
    journal({make(today), make(yesterday)});
    drive([] { return fnJournalReport(0, 3); },
          {{"frm_getTxt_new", settingstest::operator+(settingstest::typed("4826"), std::vector<int>{settingstest::kEnter}), ""}});
    EXPECT_STREQ(_data, "2025/03/12");  // the date form, today proposed
    event_key(settingstest::kEnter);
    EXPECT_STREQ(s_ucDate, "2025/03/12");
    EXPECT_EQ(s_iDate, 250312);
    EXPECT_EQ(rrns_printed(), Strings{"000000000001"});
    // The header's logo: kind 56, the default network logo (no tax information).
    const Strings sheet = receipt();
    EXPECT_NE(std::find(sheet.begin(), sheet.end(), "LOGO national-network"), sheet.end());
    EXPECT_TRUE(printed_of({"Settlement: "}).empty());  // one account: no account line
    EXPECT_EQ(printed("Transaction Count"), (Strings{"Transaction Count: 1", "Purchase Sum: 1,000 IRR"}));
    // A kind no menu offers goes back to the idle screen at once.
    clear_receipt();
    EXPECT_EQ(fnJournalReport(0, 5), 0);
    EXPECT_TRUE(receipt().empty());
}

// An open shift is open again after the start-up load of the system files.
TEST_F(Reports, ShiftSurvivesRestart) {
    with_enters([] { return fnShiftMgmt_Start_Callback(); });
    const ShiftRecord open = _ShiftConfig;
    memset(&_ShiftConfig, 0, sizeof _ShiftConfig);
    AppInfoRecord app;
    memset(&app, 0, sizeof app);
    strcpy(app.appName, "merchant");
    ASSERT_EQ(fileMng_UpdateAppInfo(&app), 1);
    LoadSysFile();
    EXPECT_EQ(memcmp(&_ShiftConfig, &open, sizeof open), 0);
    wr_le16(_TermConfig->shiftManagement, 1);
    with_enters([] { return fnShiftStatus(0); });
    EXPECT_EQ(boxes_seen().back(), "1|2025/03/12 - 10:30:00|Shift is Open|Current Shift");
}

// Shift categories and accumulation shared by the shift reports.
TEST(ShiftTotals, Categories) {
    struct Row {
        const char *code;
        uint8_t sub;
        int cat;
    } rows[] = {{"000000", 0, 0}, {"280000", 0, 1}, {"000000", 2, 1}, {"000000", 11, 2}, {"000000", 15, 3}, {"800000", 0, 0}};
    for (const Row &r : rows) {
        Rec x;
        x.code = r.code;
        x.sub = r.sub;
        TransactionRecord t = make(x);
        EXPECT_EQ(Shift_RecordCategory(&t), r.cat) << r.code << " " << int(r.sub);
    }
    Rec m;
    m.sub = 11;
    m.settle = "5";
    TransactionRecord t = make(m);
    TransactionTotals blocks[SHIFT_CATEGORIES];
    memset(blocks, 0, sizeof blocks);
    Shift_AddRecord(&t, blocks);
    EXPECT_EQ(totals_text(blocks[2]), "1000  1000   000");  // no settlement for multi-purpose
    Rec n;
    n.shift = "9999";
    TransactionRecord s = make(n);
    EXPECT_EQ(Shift_RecordNumber(&s), 9999);
}


// A record without an amount after discount (its answer had no field 6) was paid in full: its
// amount goes to the paid sum and no discount is counted; a given one counts as before.
TEST(ShiftTotals, EmptyAmountAfterDiscountIsNoDiscount) {
    struct Row {
        const char *paid;
        const char *subsidy;
        int credit;
        const char *totals;
    } rows[] = {
        {"", "", 0, "1000  1000  1000 000"},
        {"900", "", 0, "1000  900 100 1000 010"},
        {"", "300", 1, "1000 300 700  1000 100"},
        {"600", "300", 1, "1000 300 600 100 1000 110"},
    };
    for (const Row &r : rows) {
        Rec x;
        x.paid = r.paid;
        x.subsidy = r.subsidy;
        TransactionRecord t = make(x);
        TransactionTotals totals;
        memset(&totals, 0, sizeof totals);
        Totals_AddRecord(&t, &totals, r.credit, 1);
        EXPECT_EQ(totals_text(totals), r.totals) << "paid \"" << r.paid << "\" subsidy \"" << r.subsidy << "\"";
    }
}

// ---- the transaction report ----

using settingstest::kBack;
using settingstest::kCancel;
using settingstest::kDown;
using settingstest::kEnter;

// The transaction report from its menu entry: password, the lists, then the date and time forms
// (each answered with these keys), up to the build; a "print Report?" question is answered Enter.
class TransactionReport : public Reports {
  protected:
    void SetUp() override {
        Reports::SetUp();
        _PosAuth.bytes[270] = '0';  // one settlement account: no account step
    }
    void TearDown() override {
        FnReleaseReport();
        Reports::TearDown();
    }
    // The entry up to the first date form, with the keys of the password and of the lists.
    void open(int id, const std::vector<int> &presenter, const std::vector<int> &filter) {
        std::vector<settingstest::Step> steps = {
            {"frm_getTxt_new", settingstest::operator+(settingstest::typed("4826"), std::vector<int>{kEnter}), ""}};
        if (!presenter.empty()) steps.push_back({"frm_list", presenter, ""});
        steps.push_back({"frm_list", filter, ""});
        drive([id] { return fnBillReport(id); }, steps);
    }
    // Keys for the date and time forms in turn; the last one runs the build, its screens answered Enter.
    void forms(const std::vector<std::vector<int>> &each) {
        for (size_t i = 0; i + 1 < each.size(); ++i) event_keys(each[i]);
        with_enters([&] {
            event_keys(each.back());
            return 0;
        });
    }
    static std::string totals_of(int index) {
        const TransactionTotals &t = s_TrnReportTotals[index];
        return std::to_string(t.count) + " " + totals_text(t);
    }
};

Rec on(int day, int hhmm, const char *code, const char *amount, const char *paid, const char *settle, const char *rrn) {
    Rec r;
    r.day = day;
    r.hhmm = hhmm;
    r.code = code;
    r.amount = amount;
    r.paid = paid;
    r.settle = settle;
    r.rrn = rrn;
    return r;
}

// An invoice over two days prints each day's sum before the next day's date line and after the
// last record; a campaign payment with a campaign value prints no line and adds nothing; the
// footer's entries: purchases in 0, the purchase of kind 15 in 14, the bill only total and count.
TEST_F(TransactionReport, InvoiceOverTwoDaysWithDailySums) {
    Rec kind15 = on(250312, 800, "000000", "3000", "3000", "3000", "000000000004");
    kind15.sub = 15;
    Rec campaign = on(250312, 830, "600272", "6000", "5000", "6000", "000000000005");
    campaign.pan = "";
    campaign.campaign = 4;
    // The unit code sits at byte 1006 (byte 4 of the campaign block), for the report builder as
    // for the journal report; byte 1002 (the block's first byte) stays clear.
    TransactionRecord campaign_record = make(campaign);
    ASSERT_EQ(campaign_record.raw[1006], 4);
    ASSERT_EQ(campaign_record.raw[1002], 0);
    journal({make(on(250310, 900, "000000", "9000", "9000", "9000", "000000000009")),  // before the range
             make(on(250311, 900, "000000", "1000", "900", "1000", "000000000001")),   // paid 900
             make(on(250311, 930, "000000", "2000", "2000", "1800", "000000000002")),  // settled 1800
             make(on(250311, 1000, "400000", "5000", "5000", "5000", "000000000003")), // a bill
             make(kind15), campaign_record,
             make(on(250312, 900, "000000", "4000", "4000", "4000", "000000000006"))});
    open(4, {kDown, kEnter} /* print only */, {kEnter} /* all */);
    EXPECT_STREQ(_data, "2025/03/12");  // from date: today proposed
    forms({{kBack, '1', kEnter}, {kEnter}});
    EXPECT_STREQ(s_byaFromDateStr, "2025/03/11");
    EXPECT_EQ(From_Date, 250311);
    EXPECT_EQ(To_Date, 250312);

    const Strings lines = printed();
    auto at = [&](const std::string &text, size_t from = 0) {
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return i;
        return lines.size();
    };
    const size_t sum1 = at("Daily sum"), day2 = at("2025/03/12", at("To Date") + 1), sum2 = at("Daily sum", sum1 + 1);
    ASSERT_LT(sum2, lines.size()) << prntest::join(lines);
    EXPECT_NE(lines[sum1].find("7,700"), std::string::npos) << lines[sum1];  // 900 + 1,800 + 5,000
    EXPECT_NE(lines[sum2].find("7,000"), std::string::npos) << lines[sum2];  // 3,000 + 4,000
    EXPECT_LT(sum1, day2);
    EXPECT_GT(sum2, at("000000000006")) << "after the last record";
    EXPECT_EQ(at("000000000005"), lines.size()) << "no line for the campaign payment";
    EXPECT_EQ(at("000000000009"), lines.size()) << "outside the range";
    EXPECT_EQ(at("Daily sum", sum2 + 1), lines.size());

    EXPECT_EQ(totals_of(0), "3 7000  6900 100 6800 011");
    EXPECT_EQ(totals_of(7), "1 5000     000");
    EXPECT_EQ(totals_of(14), "1 3000  3000  3000 000");
    for (int i : {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13}) EXPECT_EQ(s_TrnReportTotals[i].count, 0) << i;
    EXPECT_EQ(HeadOfReportList, nullptr) << "the builder's list released";
    EXPECT_EQ(s_pstTotalReportPerAcc, nullptr) << "the per-account list freed";
}

// Ids 0 and 1 only preview (nothing printed, no presenter asked); ids 2 and 3 print the totals
// without a preview or the print question; by time the range texts carry the times.
TEST_F(TransactionReport, PreviewOnlyAndTotalsOnly) {
    journal({make(on(250312, 1000, "000000", "1000", "1000", "1000", "000000000001")),
             make(on(250312, 1005, "000000", "2000", "2000", "2000", "000000000002"))});
    struct Row {
        int id;
        std::vector<int> presenter;
        bool byTime, prints;
        const char *caption, *from;
    } rows[] = {
        {0, {}, false, false, "", ""},
        {1, {}, true, false, "", ""},
        {2, {kEnter} /* preview and print */, false, true, "Total Bill-Date", "2025/03/12"},
        {3, {kEnter}, true, true, "Total Bill-Time", "2025/03/12 - 09:30"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.id);
        clear_receipt();
        memset(s_TrnReportTotals, 0, sizeof s_TrnReportTotals);
        const size_t questions = opened("MSG_DisplayMessage");
        open(row.id, row.presenter, {kEnter});
        if (row.byTime)
            forms({{kEnter}, {kEnter}, {kEnter}, {kEnter}});
        else
            forms({{kEnter}, {kEnter}});
        EXPECT_EQ(ReportPresenter, row.prints ? 14 : 16);
        EXPECT_EQ(HeadOfReportList, nullptr);
        if (!row.prints) {
            EXPECT_TRUE(printed().empty()) << prntest::join(printed());
            continue;
        }
        EXPECT_EQ(opened("MSG_DisplayMessage"), questions) << "no preview, no question";
        EXPECT_EQ(printed_of({row.caption}), Strings{row.caption});
        EXPECT_EQ(printed_of({"From Date"}), Strings{std::string("From Date: ") + row.from});
        EXPECT_TRUE(rrns_printed().empty());
        EXPECT_EQ(totals_of(0), "2 3000  3000  3000 000");
    }
}

// The printer failing after the third record line (battery low: the check gives up): the report
// ends there, without the daily sum or the footer, and both lists are freed.
TEST_F(TransactionReport, PrinterFailingMidReportEndsIt) {
    std::vector<TransactionRecord> recs;
    for (int i = 1; i <= 5; ++i) {
        char rrn[13];
        snprintf(rrn, sizeof rrn, "%012d", i);
        recs.push_back(make(on(250312, 900 + i, "000000", "1000", "1000", "1000", rrn)));
    }
    journal(recs);
    term.ctl("time rate 100");  // the low-battery box's wait
    open(4, {kDown, kEnter}, {kEnter});
    // Pages: the header, then one a record line; the fifth page fails and stays failed.
    term.ctl("printer fail-at 5 -1024 for 1000");
    forms({{kEnter}, {kEnter}});
    term.ctl("printer fail-at off");
    const Strings rrns = [&] {
        Strings out;
        for (const std::string &l : printed())
            if (l.find("|00000000000") != std::string::npos) out.push_back(l.substr(l.find('|') + 1, 12));
        return out;
    }();
    ASSERT_GE(rrns.size(), 3u) << prntest::join(printed());
    EXPECT_EQ(Strings(rrns.begin(), rrns.begin() + 3), (Strings{"000000000001", "000000000002", "000000000003"}));
    EXPECT_LE(rrns.size(), 4u) << "nothing after the failed page";
    EXPECT_TRUE(printed_of({"Daily sum", "Purchase Count"}).empty()) << prntest::join(printed());
    EXPECT_EQ(HeadOfReportList, nullptr);
    EXPECT_EQ(s_pstTotalReportPerAcc, nullptr);
}

// The charge-wallet filter list: "Charge Credit" always, the others by their permission bytes,
// "All" first only when more than one other item is listed.
TEST_F(TransactionReport, WalletFilterListFollowsThePermissions) {
    struct Row {
        int topup, multi, pin;
        std::vector<int> keys;
        uint16_t chosen;
    } rows[] = {
        {0, 0, 0, {kEnter}, 1},
        {1, 0, 0, {kEnter}, 0},
        {1, 0, 0, {kDown, kDown, kEnter}, 3},
        {1, 1, 1, {kEnter}, 0},
        {1, 1, 1, {kDown, kDown, kEnter}, 2},
        {1, 1, 1, {kDown, kDown, kDown, kDown, kEnter}, 4},
        {0, 1, 1, {kDown, kDown, kDown, kEnter}, 4},
    };
    unsigned char *cfg = reinterpret_cast<unsigned char *>(_TermConfig);
    for (const Row &row : rows) {
        cfg[766] = static_cast<unsigned char>(row.topup);
        cfg[767] = static_cast<unsigned char>(row.multi);
        cfg[768] = static_cast<unsigned char>(row.pin);
        uint16_t chosen = 99;
        EXPECT_EQ(drive([&] { return fnBillReport_SelectTrnFilter(8, &chosen); }, {{"frm_list", row.keys, ""}}), 1);
        EXPECT_EQ(chosen, row.chosen) << row.topup << row.multi << row.pin << " keys " << row.keys.size();
    }
    uint16_t chosen = 99;
    EXPECT_EQ(drive([&] { return fnBillReport_SelectTrnFilter(8, &chosen); }, {{"frm_list", {kCancel}, ""}}), 0);
    EXPECT_EQ(chosen, 99);
}

// The footer entry of a journal record as the report builder left it (its category set).
TEST(TransactionReportTotals, EntryOfEachRecord) {
    struct Row {
        const char *code;
        uint8_t sub;
        const char *pan;
        uint8_t wallet;
        int entry;
    } rows[] = {
        {"000000", 0, kPan, 0, 0},          {"000000", 11, kPan, 0, 2},         {"000000", 15, kPan, 0, 14},
        {"000000", 15, "603799", 0, 0},     {"000000", 11, "6037996512345678", 0, 0},
        {"800000", 0, kPan, 0, 3},          {"300000", 0, kPan, 0, 4},          {"370000", 0, kPan, 0, 5},
        {"350000", 0, kPan, 0, 6},          {"350000", 0, "603799", 0, 13},     {"400000", 0, kPan, 0, 7},
        {"600000", 0, "", 0, 8},            {"600000", 12, "", 0, 11},          {"600272", 2, "", 0, 1},
        {"700000", 0, "", 1, 8},            {"280000", 2, kPan, 0, 1},          {"120000", 0, kPan, 0, 9},
        {"000001", 0, kPan, 0, 10},         {"900000", 0, "", 0, 12},           {"920000", 0, "", 0, 12},
        {"990000", 0, kPan, 0, 13},
    };
    for (const Row &row : rows) {
        Rec x;
        x.code = row.code;
        x.sub = row.sub;
        x.pan = row.pan;
        x.wallet = row.wallet;
        TransactionRecord r = make(x);
        ReportFilters = 0;
        FnFilterTransactionType(&r);  // the category byte, as the builder sets it
        EXPECT_EQ(fnBillReport_GetIndex(&r), row.entry) << row.code << " " << int(row.sub) << " " << row.pan;
    }
}

// The sums of an entry: a bill adds only to total and count; discount, subsidy and settlement
// otherwise; in the wallet report entry 13 sums the profit of charge sales only.
TEST_F(Reports, TransactionReportEntrySums) {
    auto rec = [](const char *code, uint8_t sub, const char *amount, const char *paid, const char *settle,
                  const char *subsidy = "") {
        Rec r;
        r.code = code;
        r.sub = sub;
        r.amount = amount;
        r.paid = paid;
        r.settle = settle;
        r.subsidy = subsidy;
        return make(r);
    };
    struct Row {
        int entry;
        TransactionRecord r;
        std::string want;  // total subsidy paid discount settlement flags
    } rows[] = {
        {7, rec("400000", 0, "5000", "4000", "3000"), "5000     000"},
        {0, rec("000000", 0, "1000", "900", "800"), "1000  900 100 800 011"},
        {1, rec("280000", 2, "5000", "2500", "5000", "2000"), "5000 2000 2500 500 5000 110"},
    };
    for (Row &row : rows) {
        TransactionTotals t;
        memset(&t, 0, sizeof t);
        t.category = static_cast<uint8_t>(row.entry);
        fnBillReport_FillTrnReport(&row.r, &t);
        fnBillReport_FillTrnReport(&row.r, &t);
        EXPECT_EQ(t.count, 2) << row.entry;
        TransactionTotals once;
        memset(&once, 0, sizeof once);
        once.category = static_cast<uint8_t>(row.entry);
        fnBillReport_FillTrnReport(&row.r, &once);
        EXPECT_EQ(totals_text(once), row.want) << row.entry;
    }

    auto wrec = [](const char *code, uint8_t credit, const char *amount, const char *second) {
        ChargeWalletRecord w;
        memset(&w, 0, sizeof w);
        w.f.zero20 = credit;
        memcpy(w.f.procCode, code, 6);
        memcpy(w.f.amount, amount, strlen(amount));
        memcpy(w.f.f6Amount, second, strlen(second));
        return w;
    };
    unsigned char *cfg = reinterpret_cast<unsigned char *>(_TermConfig);
    cfg[766] = cfg[767] = cfg[768] = 1;
    TransactionTotals t[REPORT_TOTAL_CATEGORIES];
    memset(t, 0, sizeof t);
    for (int i = 0; i < REPORT_TOTAL_CATEGORIES; ++i) t[i].category = static_cast<uint8_t>(i);
    const ChargeWalletRecord sales[] = {
        wrec("600000", 0, "10000", "10000"),  // credit charge: 1, no profit
        wrec("700000", 1, "20000", "20000"),  // credit by its flag: 1
        wrec("300000", 0, "50000", "1500"),   // PIN charge: 2, profit 1500
        wrec("370000", 0, "30000", "900"),    // top-up: 3
        wrec("390000", 0, "40000", "1200"),   // group charge: 4
    };
    const int entries[] = {1, 1, 2, 3, 4};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(fnBillReport_GetIndex_ChargeWallet(&sales[i]), entries[i]) << i;
        fnBillReport_FillTrnReport_ChargeWallet(&sales[i], &t[entries[i]], &t[REPORT_WALLET_PROFIT]);
    }
    EXPECT_EQ(sum(t[REPORT_WALLET_PROFIT].paidSum), "3600");
    EXPECT_EQ(t[REPORT_WALLET_PROFIT].count, 3);
    EXPECT_EQ(t[1].count, 2);
    EXPECT_EQ(sum(t[1].total), "30000");
    EXPECT_EQ(t[1].hasDiscount, 0);
    EXPECT_EQ(sum(t[2].discountSum), "48500");
    // Without the permission a PIN charge falls to 0.
    cfg[768] = 0;
    EXPECT_EQ(fnBillReport_GetIndex_ChargeWallet(&sales[2]), 0);
}

// Ids outside 0-11 and a refused password return to the idle screen with nothing printed.
TEST_F(TransactionReport, RefusedEntries) {
    for (int id : {-1, 12}) {
        EXPECT_EQ(fnBillReport(id), 0);
        EXPECT_EQ(opened("frm_getTxt_new"), 0u) << id;
    }
    drive([] { return fnBillReport(4); }, {{"frm_getTxt_new", {kCancel}, ""}});
    EXPECT_EQ(opened("frm_list"), 0u);
    EXPECT_TRUE(printed().empty());
}

}  // namespace
