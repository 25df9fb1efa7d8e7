// The transaction report builder over journals made here: which records are listed, in which
// order, and what each category sums to (print-only runs of the totals kind: no screen).
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/filemng.h"
#include "core/roller.h"
#include "core/termconfig.h"
#include "device/testdir.h"
#include "mcore/appstate.h"
#include "mcore/language.h"
#include "mcore/trnrecord.h"
#include "print/reportbuilder.h"
#include "uitest/boxes.h"
#include "uitest/drawn.h"
#include "devfixture.h"
#include "ftk/ftk.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqstatus.h"
#include "simtest/until.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

namespace {

uint8_t to_bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// The day number (LE32 YYMMDD) and the BCD date-time of a record.
void stamp(uint8_t (&dayNumber)[4], uint8_t (&dateTime)[10], int day, int hour, int minute) {
    const uint32_t d = static_cast<uint32_t>(day);
    for (int i = 0; i < 4; ++i) dayNumber[i] = static_cast<uint8_t>(d >> (8 * i));
    const uint8_t dt[6] = {to_bcd(day / 10000), to_bcd(day / 100 % 100), to_bcd(day % 100), to_bcd(hour),
                           to_bcd(minute), 0};
    memcpy(dateTime, dt, 6);
}

// One journal record: code, day YYMMDD, time, amount, STAN and the rest by setters.
struct Rec {
    TransactionRecord r;
    Rec(const char *code, int day, int hour, int minute, const char *amount, const char *stan) {
        memset(&r, 0, sizeof r);
        strcpy(r.f.procCode, code);
        strcpy(r.f.amount, amount);
        strcpy(r.f.f6Amount, amount);
        strcpy(r.f.settledAmount, amount);
        strcpy(r.f.stan, stan);
        strcpy(r.f.rrn, "000000123456");
        stamp(r.f.dateNumber, r.f.dateTime, day, hour, minute);
    }
    Rec &sub(int v) { r.f.receiptVariant = static_cast<uint8_t>(v); return *this; }
    Rec &rrn(const char *v) { strcpy(r.f.rrn, v); return *this; }
    Rec &paid(const char *v) { strcpy(r.f.f6Amount, v); return *this; }
    Rec &settled(const char *v) { strcpy(r.f.settledAmount, v); return *this; }
    Rec &coupon(const char *v) { strcpy(r.f.subsidyAmount, v); return *this; }
    Rec &gross(const char *v) { strcpy(r.f.amountBeforeSubsidy, v); return *this; }
    Rec &pan(const char *v) { strcpy(r.f.pan, v); return *this; }
    Rec &account(const char *v) { strcpy(r.f.settleAccount, v); return *this; }
    Rec &service(int type) { r.f.payServiceType = static_cast<uint8_t>(type); return *this; }
    Rec &unit(int u) { r.raw[1006] = static_cast<uint8_t>(u); return *this; }  // campaign block byte 4
    Rec &payFlag() { r.f.payServiceFlag = 1; return *this; }
};

// A charge-wallet record: code, day, time, amount (paid the same), STAN.
struct Wal {
    ChargeWalletRecord r;
    Wal(const char *code, int day, int hour, int minute, const char *amount, const char *stan) {
        memset(&r, 0, sizeof r);
        strcpy(r.f.procCode, code);
        strcpy(r.f.amount, amount);
        strcpy(r.f.f6Amount, amount);
        strcpy(r.f.stan, stan);
        strcpy(r.f.rrn, "000000123456");
        stamp(r.f.dateNumber, r.f.dateTime, day, hour, minute);
    }
    Wal &paid(const char *v) { strcpy(r.f.f6Amount, v); return *this; }
    Wal &rrn(const char *v) { strcpy(r.f.rrn, v); return *this; }
    Wal &category(int c) { r.f.reportCategory = static_cast<uint8_t>(c); return *this; }
};

void wallet_journal(const std::vector<Wal> &oldest_first) {
    int h = Roller_Open("F25V2.DAT", 200);
    ASSERT_GE(h, 0);
    ASSERT_EQ(Roller_Remove(h), 0);
    for (const auto &r : oldest_first) ASSERT_EQ(Roller_Write(h, &r.r, sizeof r.r), 0);
    Roller_Close(h);
}

// The journal replaced by these records, oldest first.
void journal(const std::vector<Rec> &oldest_first) {
    int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    ASSERT_GE(h, 0);
    ASSERT_EQ(Roller_Remove(h), 0);
    Roller_SetBulk(h);
    for (const auto &r : oldest_first) ASSERT_EQ(Roller_Write(h, &r.r, sizeof r.r), 0);
    Roller_Close(h);
}

// The builder's inputs: all of March 2025, all day, every category and account, print only,
// the totals kind (no screen); English titles.
void reset_inputs() {
    Roller_Init();
    _TerminalLanguage = 1;
    memset(&_PosAuth, 0, sizeof _PosAuth);
    g_sGlVars.accounts = nullptr;
    g_sGlVars.accountCount = 0;
    ReportBuilderMessageInit();
    From_Date = 250301;
    To_Date = 250331;
    strcpy(billFrom_DateTime, "00:00");
    strcpy(billTo_DateTime, "23:59");
    ReportFilters = 0;
    i_reportBuilder_SelectedAccountIndex = -1;
    ReportPresenter = 15;
    FormName = 12;  // totals only: no screen, the list stays
    uitest::reset_boxes();
}

class ReportBuilder : public merchtest::DataDir {
  protected:
    void SetUp() override {
        DataDir::SetUp();
        reset_inputs();
    }
    void TearDown() override {
        FnReleaseReport();
        g_sGlVars.accounts = nullptr;
        g_sGlVars.accountCount = 0;
        DataDir::TearDown();
    }
    // The listed STANs from the head; the list's back links checked on the way.
    static std::vector<std::string> listed() {
        std::vector<std::string> out;
        const ReportNode *prev = nullptr;
        for (const ReportNode *n = HeadOfReportList; n; n = n->next) {
            EXPECT_EQ(n->prev, prev);
            out.push_back(n->data.stan);
            prev = n;
        }
        EXPECT_EQ(TailOfReportList, prev);
        return out;
    }
    // The non-zero category sums as "category=sum", then the three coupon sums.
    static std::string sums() {
        std::string out;
        for (int c = 0; c < REPORT_SUM_COUNT; ++c)
            if (strcmp(SumTable[c], "0") != 0) out += std::to_string(c) + "=" + SumTable[c] + " ";
        out += "|" + std::string(SumTable_Subside[0]) + "," + SumTable_Subside[1] + "," + SumTable_Subside[2];
        return out;
    }
};

using V = std::vector<std::string>;

// Each row: a journal, the builder's settings, what is listed and what each category sums to.
TEST_F(ReportBuilder, ListsAndSumsEachRecordOnceInItsCategory) {
    struct Row {
        const char *name;
        std::vector<Rec> journal;
        int mode;
        uint16_t filter;
        V stans;
        std::string sums;
    };
    const Row rows[] = {
        {"date, then category, then time",
         {Rec("000000", 250312, 12, 0, "1000", "1"), Rec("000000", 250312, 9, 0, "2000", "2"),
          Rec("400000", 250312, 8, 0, "500", "3")},
         1, 0, V{"2", "1", "3"}, "1=3000 6=500 |0,0,0"},
        {"every processing code in its category",
         {Rec("800000", 250310, 9, 0, "30", "a"), Rec("300000", 250310, 9, 0, "40", "b"),
          Rec("370000", 250310, 9, 0, "50", "c"), Rec("280000", 250310, 9, 0, "20", "d"),
          Rec("600000", 250310, 9, 0, "70", "e"), Rec("123456", 250310, 9, 0, "71", "f").payFlag(),
          Rec("350000", 250310, 9, 0, "80", "g"), Rec("120000", 250310, 9, 0, "90", "h"),
          Rec("000001", 250310, 9, 0, "100", "i"), Rec("900000", 250310, 9, 0, "130", "j"),
          Rec("920000", 250310, 9, 0, "131", "k"), Rec("555555", 250310, 9, 0, "140", "l"),
          Rec("000000", 250310, 9, 0, "11", "m").sub(11), Rec("600000", 250310, 9, 0, "12", "n").sub(12)},
         1, 0, V{"d", "a", "b", "c", "e", "f", "g", "h", "i", "m", "n", "j", "k", "l"},
         "2=20 3=30 4=40 5=50 7=141 8=80 9=90 10=100 11=11 12=12 13=261 14=140 |0,20,20"},
        {"bill payment left out by a charge filter", {Rec("300000", 250310, 9, 0, "40", "b"),
          Rec("400000", 250310, 9, 0, "50", "x")}, 1, 4, V{"b"}, "4=40 |0,0,0"},
        {"350000 without RRN never listed",
         {Rec("350000", 250310, 9, 0, "80", "g").rrn(""), Rec("350000", 250310, 9, 0, "81", "h")}, 1, 0, V{"h"},
         "8=81 |0,0,0"},
        {"wallet credit 600000 with service type 13 belongs to the wallet report",
         {Rec("600000", 250310, 9, 0, "70", "w").service(13), Rec("600000", 250310, 9, 0, "71", "e")}, 1, 0,
         V{"e"}, "7=71 |0,0,0"},
        {"sub-category 20 listed without a sum",
         {Rec("000000", 250310, 9, 0, "999", "m").sub(20), Rec("000000", 250310, 9, 0, "5", "p")}, 1, 0,
         V{"p", "m"}, "1=5 |0,0,0"},
        {"settled amount summed, not the amount",
         {Rec("000000", 250310, 9, 0, "1000", "s").settled("900")}, 1, 0, V{"s"}, "1=900 |0,0,0"},
        {"credit purchase: coupon, paid and their total",
         {Rec("000000", 250310, 9, 0, "1000", "c1").sub(2).coupon("400").settled("600"),
          Rec("280000", 250310, 10, 0, "500", "c2").coupon("100").settled("400")},
         1, 0, V{"c1", "c2"}, "2=1000 |500,1000,1500"},
        {"600272: rial units summed by amount, other units listed only",
         {Rec("600272", 250310, 9, 0, "300", "u0").unit(0), Rec("600272", 250310, 9, 1, "700", "u3").unit(3)}, 1,
         0, V{"u0", "u3"}, "7=300 |0,0,0"},
        {"range by date: records above and below left out",
         {Rec("000000", 250228, 9, 0, "1", "old"), Rec("000000", 250301, 9, 0, "2", "in1"),
          Rec("000000", 250331, 9, 0, "3", "in2"), Rec("000000", 250401, 9, 0, "4", "new")},
         1, 0, V{"in1", "in2"}, "1=5 |0,0,0"},
        {"clock set back: the records of the range behind older ones still listed",
         {Rec("000000", 250311, 9, 0, "1", "11a"), Rec("000000", 250311, 10, 0, "2", "11b"),
          Rec("000000", 250225, 9, 0, "4", "05"), Rec("000000", 250312, 9, 0, "8", "12")},
         1, 0, V{"11a", "11b", "12"}, "1=11 |0,0,0"},
        {"time of day on the range's ends",
         {Rec("000000", 250301, 7, 59, "1", "early"), Rec("000000", 250301, 8, 0, "2", "from"),
          Rec("000000", 250315, 3, 0, "4", "mid"), Rec("000000", 250331, 17, 30, "8", "to"),
          Rec("000000", 250331, 17, 31, "16", "late")},
         0, 0, V{"from", "mid", "to"}, "1=14 |0,0,0"},
        {"equal date, category and time: the exchange order",
         {Rec("000000", 250310, 10, 0, "1", "B1"), Rec("000000", 250310, 10, 0, "2", "B2"),
          Rec("000000", 250310, 9, 0, "4", "A")},
         1, 0, V{"A", "B2", "B1"}, "1=7 |0,0,0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        journal(row.journal);
        ReportFilters = row.filter;
        if (row.mode == 0) {
            strcpy(billFrom_DateTime, "08:00");
            strcpy(billTo_DateTime, "17:30");
        } else {
            strcpy(billFrom_DateTime, "00:00");
            strcpy(billTo_DateTime, "23:59");
        }
        ASSERT_EQ(FnReportBuilder(row.mode), 0);
        EXPECT_EQ(listed(), row.stans);
        EXPECT_EQ(TxnCount, static_cast<int>(row.stans.size()));
        EXPECT_EQ(sums(), row.sums);
        FnReleaseReport();
    }
}

// The builder's screens on a terminal with keys: the clock frozen, each screen answered by a key
// once it is drawn (the "not found" box instead waits on a sped-up clock).
class ReportScreens : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        // The journal in this terminal's own folder, not in the shared working directory.
        std::filesystem::create_directories(term.root() + "/app/data");
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(term.root() + "/app");
        reset_inputs();
        _TerminalLanguage = 1;
        ReportBuilderMessageInit();
    }
    void TearDown() override {
        FnReleaseReport();
        if (!log_.empty()) {
            ftk_drawlog_close();
            if (sg_font) QelDestroyFont(sg_font);
            sg_font = nullptr;
        }
        std::filesystem::current_path(old_cwd_);
        DeviceTerminal::TearDown();
    }
    std::filesystem::path old_cwd_;
    std::string log_;
    // A keypad terminal's display with its fonts, its texts written to the draw log.
    void open_drawn_display() {
        open_display("v480");
        log_ = term.path("/report.log");
        ASSERT_EQ(ftk_drawlog_open(log_.c_str()), RET_OK);
    }
    // The texts drawn since the last call (the log is emptied).
    std::vector<std::string> drawn() {
        std::vector<std::string> out = uitest::drawn_texts(log_);
        std::ofstream(log_, std::ios::trunc);
        return out;
    }
    // The page titles drawn while the builder runs, each answered by the next key (application
    // codes: 6 next, 5 previous, 13 Enter, 27 Cancel).
    std::vector<std::string> answer(const std::vector<int> &keys, const std::function<int()> &build, int &result) {
        uitest::reset_boxes();
        std::thread t([&] {
            for (size_t i = 0; i < keys.size(); ++i) {
                if (!await_pages(i + 1)) return;
                term.ctl("key down " + std::to_string(vqKeypad_mapToPosKey(static_cast<uint8_t>(keys[i]))));
                term.ctl("key up " + std::to_string(vqKeypad_mapToPosKey(static_cast<uint8_t>(keys[i]))));
            }
        });
        result = build();
        t.join();
        return pages();
    }
    // A purchase and a charge, and a purchase paid less than its amount on the next day; the
    // preview, totals and print question shown.
    static void three_transactions() {
        journal({Rec("000000", 250310, 9, 0, "1000", "1"), Rec("300000", 250310, 10, 0, "2000", "2"),
                 Rec("000000", 250311, 9, 0, "4000", "3").paid("3000")});
        ReportPresenter = 14;
        FormName = 8;
    }
    std::vector<std::string> answer(const std::vector<int> &keys, int mode, int &result) {
        return answer(keys, [mode] { return FnReportBuilder(mode); }, result);
    }
    static std::vector<std::string> pages() {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        std::vector<std::string> out;
        for (const auto &t : uitest::trace())
            for (const char *what : {"MSG_DisplayMessage_OnlyPreview 7 ", "MSG_DisplayMessage 0 "})
                if (t.rfind(what, 0) == 0) out.push_back(t.substr(strlen(what)));
        return out;
    }
    // Waits (bounded) until n pages were drawn.
    static bool await_pages(size_t n) {
        return simtest::until([n] { return pages().size() >= n; }, std::chrono::seconds(20),
                              std::chrono::milliseconds(2));
    }
};

TEST_F(ReportScreens, PagingTotalsAndThePrintQuestion) {
    open_keys();
    three_transactions();
    int result = 0;
    const std::string t1 = "Transaction 1  of  3", t2 = "Transaction 2  of  3", t3 = "Transaction 3  of  3";
    const std::string totals = "Total Amount To IRR", question = "Message";
    // Next three times wraps to the first; previous from the first gives the last.
    EXPECT_EQ(answer({6, 6, 6, 5, 13, 13, 13}, 1, result),
              (V{t1, t2, t3, t1, t3, totals, question}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(FnReleaseReport(), 3);
    // Cancel at the question, in the preview and on the totals: -6 and the list freed.
    for (const std::vector<int> &keys : {std::vector<int>{13, 13, 27}, std::vector<int>{27}, std::vector<int>{13, 27}}) {
        SCOPED_TRACE(keys.size());
        answer(keys, 1, result);
        EXPECT_EQ(result, -6);
        EXPECT_EQ(HeadOfReportList, nullptr);
    }
    // A fixed category keeps its totals page whatever key is pressed.
    ReportFilters = 4;
    EXPECT_EQ(answer({13, 6, 5, 13, 13}, 1, result), (V{"Transaction 1  of  1", totals, totals, totals, question}));
    EXPECT_EQ(result, 0);
    FnReleaseReport();
    ReportFilters = 0;
    // View only: preview and totals, then the list is freed.
    ReportPresenter = 16;
    EXPECT_EQ(answer({13, 13}, 1, result), (V{t1, totals}));
    EXPECT_EQ(result, -6);
    EXPECT_EQ(HeadOfReportList, nullptr);
    // The totals-only kinds skip every screen.
    for (int kind : {12, 13}) {
        FormName = kind;
        EXPECT_EQ(answer({}, 1, result), V{});
        EXPECT_EQ(result, 0);
        EXPECT_EQ(FnReleaseReport(), 3);
    }
}

// The texts among these that are one of the titles, in drawn order.
V titles_among(const V &texts, const char (*titles)[REPORT_TITLE_SIZE], int count) {
    V out;
    for (const auto &t : texts)
        for (int i = 0; i < count; ++i)
            if (t == titles[i]) {
                out.push_back(t);
                break;
            }
    return out;
}

bool has(const V &texts, const std::string &text) { return std::find(texts.begin(), texts.end(), text) != texts.end(); }

// What the preview and the totals draw below their titles, read from the draw log.
TEST_F(ReportScreens, PreviewLinesAndFixedTotalsAsDrawn) {
    open_drawn_display();
    three_transactions();
    int result = 0;
    drawn();
    // The first page, then back to the last: the purchase paid less than its amount.
    EXPECT_EQ(answer({5, 27}, 1, result), (V{"Transaction 1  of  3", "Transaction 3  of  3"}));
    EXPECT_EQ(result, -6);
    V texts = drawn();
    EXPECT_EQ(titles_among(texts, byaTrnTypesTitle, REPORT_TITLE_COUNT), (V{"Purchase", "Buy with Discount"}));
    EXPECT_TRUE(has(texts, "Amount: 4,000")) << ::testing::PrintToString(texts);
    EXPECT_TRUE(has(texts, "Aff Amount: 3,000")) << ::testing::PrintToString(texts);
    // A fixed category: its one transaction, then its totals whatever key is pressed.
    ReportFilters = 4;
    answer({13, 6, 5, 13, 27}, 1, result);
    EXPECT_EQ(result, -6);
    texts = drawn();
    EXPECT_EQ(titles_among(texts, byaTrnTypesTitle, REPORT_TITLE_COUNT), (V{"Charge", "Charge", "Charge", "Charge"}));
    EXPECT_TRUE(has(texts, "2,000")) << ::testing::PrintToString(texts);
}

// The charge-wallet report's screens: page hints on, paging, the discounted credit's label, and
// the totals passing over a category the terminal does not report.
TEST_F(ReportScreens, ChargeWalletPreviewAndTotals) {
    open_drawn_display();
    auto *config = reinterpret_cast<unsigned char *>(_TermConfig);
    config[766] = config[767] = 1;  // top-ups and multiple charges; no PIN charges
    config[768] = 0;
    wallet_journal({Wal("371000", 250310, 9, 0, "20000", "top"), Wal("350000", 250310, 10, 0, "40000", "multi"),
                    Wal("999999", 250310, 8, 0, "100000", "disc").category(1).paid("90000"),
                    Wal("300000", 250310, 11, 0, "5000", "pin")});
    journal({});
    ReportPresenter = 14;
    FormName = 8;
    VqScrSetIcon(7, 0);
    VqScrSetIcon(8, 0);
    const std::string hint7 = StatusbarSlotFile(7), hint6 = StatusbarSlotFile(6);
    int result = 0;
    drawn();
    auto build = [] { return FnReportBuilder_ChargeWallet(1, 250301, 250331, "00:00", "23:59"); };
    // Preview: next three times wraps, previous from the first gives the last; then the totals
    // forwards round once and backwards to the first; Enter at the question.
    const std::string p1 = "page 1  of  3", p2 = "page 2  of  3", p3 = "page 3  of  3", tot = "Total Amount";
    EXPECT_EQ(answer({6, 6, 6, 5, 13, 6, 6, 6, 6, 5, 5, 5, 5, 13, 13}, build, result),
              (V{p1, p2, p3, p1, p3, tot, tot, tot, tot, tot, tot, tot, tot, tot, "Message"}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(TxnCount, 3);
    // Both page hints switched on.
    EXPECT_NE(std::string(StatusbarSlotFile(7)), hint7);
    EXPECT_NE(std::string(StatusbarSlotFile(6)), hint6);
    EXPECT_NE(std::string(StatusbarSlotFile(7)).find("last-blue.png"), std::string::npos);
    EXPECT_NE(std::string(StatusbarSlotFile(6)).find("next-blue.png"), std::string::npos);
    V nodes;
    for (const ReportNode *n = HeadOfReportList; n; n = n->next)
        nodes.push_back(byaTrnTypesTitle_ChargeWallet[FnReportWalletTitleSlot(&n->data)]);
    ASSERT_EQ(nodes.size(), 3u);
    const V texts = drawn();
    const std::string credit = "Charge Credit", topup = "Topup Charge", multi = "Multiple Charge",
                      discount = "Discount Charge Credit";
    EXPECT_EQ(titles_among(texts, byaTrnTypesTitle_ChargeWallet, REPORT_WALLET_TITLES),
              (V{nodes[0], nodes[1], nodes[2], nodes[0], nodes[2], credit, topup, multi, discount, credit, discount,
                 multi, topup, credit}));
    EXPECT_TRUE(has(texts, "Aff Amn:: 90,000")) << ::testing::PrintToString(texts);
    EXPECT_TRUE(has(texts, "100,000")) << ::testing::PrintToString(texts);
    EXPECT_FALSE(has(texts, "PIN Charge"));
}

TEST_F(ReportScreens, NothingFoundIsAnsweredWithTheBoxAndNoList) {
    term.ctl("time rate 1000");
    journal({Rec("000000", 250310, 9, 30, "1", "1"), Rec("000000", 250310, 10, 30, "2", "2")});
    struct Row {
        const char *name;
        int mode, from, to;
        const char *fromTime, *toTime;
    } rows[] = {
        {"time range ending before it starts", 0, 250310, 250310, "10:00", "09:00"},
        {"from date after every record", 1, 250311, 250331, "00:00", "23:59"},
        {"unknown mode", 2, 250301, 250331, "00:00", "23:59"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        uitest::reset_boxes();
        From_Date = row.from;
        To_Date = row.to;
        strcpy(billFrom_DateTime, row.fromTime);
        strcpy(billTo_DateTime, row.toTime);
        EXPECT_EQ(FnReportBuilder(row.mode), -6);
        EXPECT_EQ(HeadOfReportList, nullptr);
        EXPECT_EQ(TailOfReportList, nullptr);
        ASSERT_EQ(uitest::boxes().size(), 1u);
        EXPECT_EQ(uitest::boxes()[0].line1, "TXN Not Found");
        EXPECT_EQ(uitest::boxes()[0].title, "Message");
    }
}

TEST_F(ReportBuilder, OneSettlementAccountWhenTheTerminalAllowsIt) {
    TerminalAccountRecord accounts[2];
    memset(accounts, 0, sizeof accounts);
    strcpy(accounts[0].accountNumber, "ACC-A");
    strcpy(accounts[1].accountNumber, "ACC-B");
    g_sGlVars.accounts = accounts;
    g_sGlVars.accountCount = 2;
    journal({Rec("000000", 250310, 9, 0, "1", "a").pan("6037991234567890").account("ACC-A"),
             Rec("000000", 250310, 9, 1, "2", "b").pan("6037991234567890").account("ACC-B"),
             Rec("000000", 250310, 9, 2, "4", "none").pan("6037991234567890"),
             Rec("300000", 250310, 9, 3, "8", "chg").account("ACC-A")});
    struct Row {
        char flag;
        int index;
        V stans;
        const char *sum1;
    } rows[] = {
        {'1', 1, V{"b", "none", "chg"}, "6"},    // the other account's purchase left out
        {'1', -1, V{"a", "b", "none", "chg"}, "7"},
        {'1', 2, V{"a", "b", "none", "chg"}, "7"},  // an index past the table selects nothing
        {'0', 1, V{"a", "b", "none", "chg"}, "7"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(1, row.flag) + std::to_string(row.index));
        reinterpret_cast<unsigned char *>(&_PosAuth)[270] = static_cast<unsigned char>(row.flag);
        i_reportBuilder_SelectedAccountIndex = row.index;
        ASSERT_EQ(FnReportBuilder(1), 0);
        EXPECT_EQ(listed(), row.stans);
        EXPECT_STREQ(SumTable[1], row.sum1);
        FnReleaseReport();
    }
}

// A full ring of the largest amounts: the sums need 16 digits.
TEST_F(ReportBuilder, FullRingOfLargestAmountsSumsWithoutLoss) {
    std::vector<Rec> recs;
    for (int i = 0; i < ROLLER_JOURNAL_MAX; ++i)
        recs.push_back(Rec("000000", 250310, 9, 0, "999999999999", std::to_string(i).c_str()));
    journal(recs);
    ASSERT_EQ(FnReportBuilder(1), 0);
    EXPECT_EQ(TxnCount, ROLLER_JOURNAL_MAX);
    EXPECT_STREQ(SumTable[1], "1999999999998000");
    EXPECT_EQ(FnReleaseReport(), ROLLER_JOURNAL_MAX);
}

// Mixed records from a seed: every record that passes is listed exactly once, and the sums over
// the categories add up to the amounts of the listed records (each in its own category).
TEST_F(ReportBuilder, MixedJournalEveryRecordListedOnceAndSummedInItsCategory) {
    const char *codes[] = {"000000", "800000", "300000", "370000", "400000", "280000",
                           "600000", "350000", "120000", "000001", "900000", "777777"};
    const int subs[] = {0, 0, 0, 2, 11, 12};
    std::mt19937 rng(7);
    std::vector<Rec> recs;
    std::map<std::string, int> expectCat;
    std::map<int, long long> expectSum;
    for (int i = 0; i < 600; ++i) {
        const char *code = codes[rng() % 12];
        const int day = 250301 + static_cast<int>(rng() % 30);
        const std::string stan = std::to_string(100000 + i);
        const std::string amount = std::to_string(1 + rng() % 100000);
        Rec r(code, day, static_cast<int>(rng() % 24), static_cast<int>(rng() % 60), amount.c_str(), stan.c_str());
        const int sub = subs[rng() % 6];
        const std::string c = code;
        if (c == "000000" || c == "600000") r.sub(sub);
        recs.push_back(r);
        int cat = c == "000000" ? (sub ? sub : 1) : c == "800000" ? 3 : c == "300000" ? 4 : c == "370000" ? 5
                  : c == "400000" ? 6 : c == "280000" ? 2 : c == "600000" ? (sub ? sub : 7) : c == "350000" ? 8
                  : c == "120000" ? 9 : c == "000001" ? 10 : c == "900000" ? 13 : 14;
        if (day < 250305 || day > 250325) continue;
        expectCat[stan] = cat;
        expectSum[cat] += std::stoll(amount);
    }
    journal(recs);
    From_Date = 250305;
    To_Date = 250325;
    ASSERT_EQ(FnReportBuilder(1), 0);
    std::map<std::string, int> seen;
    const ReportNode *prev = nullptr;
    for (const ReportNode *n = HeadOfReportList; n; n = n->next) {
        ASSERT_EQ(seen.count(n->data.stan), 0u) << "listed twice: " << n->data.stan;
        seen[n->data.stan] = n->data.category;
        if (prev) {
            // Within one date by category then time; dates in journal order never interleave.
            const int dp = prev->data.dateNumber, dn = n->data.dateNumber;
            if (dp == dn) {
                EXPECT_LE(prev->data.category, n->data.category);
                if (prev->data.category == n->data.category) {
                    EXPECT_LE(memcmp(prev->data.dateTime + 3, n->data.dateTime + 3, 3), 0);
                }
            }
        }
        prev = n;
    }
    EXPECT_EQ(seen, expectCat);
    EXPECT_EQ(TxnCount, static_cast<int>(expectCat.size()));
    for (int c = 0; c < REPORT_SUM_COUNT; ++c)
        EXPECT_EQ(std::stoll(SumTable[c]), expectSum.count(c) ? expectSum[c] : 0) << "category " << c;
}

// The sort gives the plain exchange sort's order (CompareData on every pair, contents exchanged),
// ties included: lists of few dates, categories and times in journal order, and longer lists of
// more keys, in random, rising and falling order.
TEST_F(ReportBuilder, SortKeepsTheExchangeOrder) {
    struct Shape {
        int items, dates, categories, hours, minutes;
        int order;  // 0 random, 1 rising time, -1 falling time
    };
    const Shape kShapes[] = {
        {60, 3, 3, 3, 1, 0},    {300, 2, 8, 24, 60, 0},  {300, 1, 2, 24, 60, 1},
        {300, 1, 2, 24, 60, -1}, {400, 3, 9, 4, 2, 0},   {200, 1, 1, 1, 1, 0},
    };
    std::mt19937 rng(11);
    for (const Shape &shape : kShapes)
        for (int round = 0; round < 20; ++round) {
            FnReleaseReport();
            std::vector<ReportData> reference;
            for (int i = 0; i < shape.items; ++i) {
                ReportData d{};
                snprintf(d.stan, sizeof d.stan, "%u", static_cast<unsigned>(i) % 1000u);
                int at = static_cast<int>(rng() % static_cast<unsigned>(shape.hours * shape.minutes));
                if (shape.order != 0) at = (shape.order > 0 ? i : shape.items - i) * shape.hours * shape.minutes / (shape.items + 1);
                const uint8_t dt[6] = {0x25, 0x03, static_cast<uint8_t>(0x10 + rng() % static_cast<unsigned>(shape.dates)),
                                       static_cast<uint8_t>(at / shape.minutes), static_cast<uint8_t>(at % shape.minutes), 0};
                memcpy(d.dateTime, dt, 6);
                d.category = static_cast<uint8_t>(1 + rng() % static_cast<unsigned>(shape.categories));
                ASSERT_EQ(FnInsertAtTail(&d), 0);
                reference.push_back(d);
            }
            for (size_t i = 0; i < reference.size(); ++i)
                for (size_t j = i + 1; j < reference.size(); ++j) {
                    ReportNode a{reference[j], nullptr, nullptr}, b{reference[i], nullptr, nullptr};
                    if (CompareData(&a, &b)) std::swap(reference[i], reference[j]);
                }
            sort(HeadOfReportList);
            V want;
            for (const auto &d : reference) want.push_back(d.stan);
            ASSERT_EQ(listed(), want) << shape.items << " items, order " << shape.order << ", round " << round;
        }
}

// The builder over a ring written past its end (the oldest records overwritten, the newest in the
// lowest slots), with the clock set back twice (the dates of the range interleaved in journal
// order) and few categories and times, so that most records tie on date, category and time:
// the list is the survivors in the range, oldest first, in the exchange sort's order.
TEST_F(ReportBuilder, WrappedRingWithTiesListedInTheExchangeOrder) {
    struct Kind {
        const char *code;
        int sub, category;
    };
    const Kind kinds[] = {{"000000", 0, 1}, {"400000", 0, 6}, {"800000", 0, 3}, {"000000", 11, 11}, {"280000", 0, 2}};
    const int days[] = {250309, 250311, 250310, 250228};  // the last one before the range
    const int written = ROLLER_JOURNAL_MAX + 173;
    std::mt19937 rng(5);
    std::vector<Rec> recs;
    struct Listed {
        std::string stan;
        int day, category, time;
    };
    std::vector<Listed> reference;  // the survivors of the range, oldest first
    for (int i = 0; i < written; ++i) {
        const Kind &k = kinds[rng() % 5];
        // Three runs of days, as after the clock was set back and corrected twice.
        const int day = days[(i * 3 / written + (rng() % 4 == 0 ? 1 : 0)) % 4];
        const int hour = 9 + static_cast<int>(rng() % 2), minute = rng() % 3 == 0 ? 30 : 0;
        char stan[7];
        snprintf(stan, sizeof stan, "%06d", i);
        recs.push_back(Rec(k.code, day, hour, minute, "100", stan).sub(k.sub));
        if (i >= written - ROLLER_JOURNAL_MAX && day >= 250301)
            reference.push_back({stan, day, k.category, hour * 100 + minute});
    }
    journal(recs);
    for (size_t i = 0; i < reference.size(); ++i)
        for (size_t j = i + 1; j < reference.size(); ++j) {
            const Listed &a = reference[j], &b = reference[i];
            if (a.day == b.day && (a.category < b.category || (a.category == b.category && a.time < b.time)))
                std::swap(reference[i], reference[j]);
        }
    V want;
    for (const Listed &l : reference) want.push_back(l.stan);
    ASSERT_EQ(FnReportBuilder(1), 0);
    EXPECT_EQ(listed(), want);
    EXPECT_EQ(TxnCount, static_cast<int>(want.size()));
}

// A node turned back into a journal record carries the fields the printout reads.
TEST_F(ReportBuilder, NodeBackToRecord) {
    Rec r = Rec("280000", 250310, 9, 5, "1000", "77").coupon("400").gross("1000").paid("0600").account("ACC-1");
    r.pan("6037991234567890");
    memcpy(r.r.f.shiftNumber, "12", 3);
    memcpy(r.r.raw + 2337, "QRTERM-01", 9);
    r.r.f.payGroupId[0] = 5;
    r.r.f.payServiceId[1] = 1;
    journal({r});
    ASSERT_EQ(FnReportBuilder(1), 0);
    TransactionRecord back;
    memset(&back, 0xAA, sizeof back);
    FnToTransaction(HeadOfReportList, &back);
    Rec want = r;
    want.r.f.originKind = 2;
    EXPECT_EQ(memcmp(&back, &want.r, sizeof back), 0);
    EXPECT_EQ(FnReportTitleSlot(&HeadOfReportList->data), 2) << "paid 600 = 1000 - 400";
}

// The title of a node on the preview page: the discounted variants when the paid amount differs.
TEST_F(ReportBuilder, PreviewTitleSlots) {
    struct Row {
        const char *code;
        int sub;
        const char *amount, *paid, *gross, *coupon;
        int slot;
        const char *title;
    } rows[] = {
        {"000000", 0, "1000", "1000", "", "", 1, "Purchase"},
        {"000000", 0, "1000", "900", "", "", 19, "Buy with Discount"},
        {"300000", 0, "1000", "900", "", "", 17, "Charge with discount"},
        {"370000", 0, "1000", "900", "", "", 18, "Disc Topup Charge"},
        {"600000", 0, "1000", "900", "", "", 21, "Disc payment service"},
        {"350000", 0, "1000", "900", "", "", 16, "Disc Multiple Charge"},
        {"900000", 0, "1000", "900", "", "", 22, "Disc QR Trasaction"},
        {"400000", 0, "1000", "900", "", "", 6, "Bill"},
        {"280000", 0, "1000", "600", "1000", "400", 2, "Credit Purchase"},
        {"280000", 0, "1000", "500", "1000", "400", 20, "Disc Credit Buy"},
        {"280000", 0, "1000", "0", "300", "400", 2, "Credit Purchase"},  // coupon above gross: 0 due
        {"000000", 20, "1000", "1000", "", "", 0, "Misc"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.code) + " " + row.paid);
        Rec r(row.code, 250310, 9, 0, row.amount, "1");
        r.sub(row.sub).paid(row.paid).gross(row.gross).coupon(row.coupon);
        ASSERT_EQ(FnFilterTransactionType(&r.r), 1);
        ReportData d;
        FnReportDataFromRecord(&r.r, &d);
        EXPECT_EQ(FnReportTitleSlot(&d), row.slot);
        EXPECT_STREQ(byaTrnTypesTitle[row.slot], row.title);
    }
}

// The charge-wallet report: wallet charges by their permissions, the card payments that bought
// wallet credit, each in its category and sum, in the two-pass order.
TEST_F(ReportBuilder, ChargeWalletListsAndSums) {
    auto *config = reinterpret_cast<unsigned char *>(_TermConfig);
    config[766] = config[767] = config[768] = 1;
    wallet_journal({Wal("300000", 250310, 9, 0, "10000", "pin"), Wal("371000", 250310, 8, 0, "20000", "top"),
                    Wal("390000", 250310, 7, 0, "30000", "norrn").rrn(""), Wal("350000", 250310, 7, 30, "40000", "multi"),
                    Wal("999999", 250310, 6, 0, "50000", "cat9").category(9),
                    Wal("340000", 250311, 6, 0, "5000", "pin2").paid("4500")});
    journal({Rec("600000", 250310, 12, 0, "100000", "credit").paid("90000").service(13),
             Rec("123456", 250310, 11, 0, "70000", "cred2").payFlag().service(13),
             Rec("600000", 250310, 10, 0, "60000", "srv")});
    struct Row {
        const char *name;
        unsigned char permissions;
        uint16_t filter;
        V stans;
        std::vector<std::string> sums;  // categories 0 to 5
    } rows[] = {
        {"all permitted", 1, 0, V{"cred2", "pin", "top", "multi", "credit", "cat9", "pin2"},
         {"0", "70000", "15000", "20000", "40000", "90000"}},
        {"no wallet permissions", 0, 0, V{"cred2", "credit", "cat9"}, {"0", "70000", "0", "0", "0", "90000"}},
        {"discounted credits only", 1, 5, V{"credit"}, {"0", "0", "0", "0", "0", "90000"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        config[766] = config[767] = config[768] = row.permissions;
        ReportFilters = row.filter;
        ASSERT_EQ(FnReportBuilder_ChargeWallet(1, 250301, 250331, "00:00", "23:59"), 0);
        EXPECT_EQ(listed(), row.stans);
        EXPECT_EQ(TxnCount, static_cast<int>(row.stans.size()));
        std::vector<std::string> sums;
        for (auto &t : SumTable_ChargeWallet) sums.push_back(t);
        EXPECT_EQ(sums, row.sums);
        FnReleaseReport();
    }
    ReportFilters = 0;
    config[766] = config[767] = config[768] = 1;
    // By time of day: the wallet over the days and times given, the card payments over
    // From_Date..To_Date (all of March) with the same times.
    ASSERT_EQ(FnReportBuilder_ChargeWallet(0, 250310, 250311, "07:45", "05:00"), 0);
    EXPECT_EQ(listed(), (V{"cred2", "pin", "top", "credit"}));
    FnReleaseReport();
    // Titles: the discounted credit, the wallet category without a sum, the charge with profit.
    ASSERT_EQ(FnReportBuilder_ChargeWallet(1, 250301, 250331, "00:00", "23:59"), 0);
    std::map<std::string, std::string> titles;
    for (const ReportNode *n = HeadOfReportList; n; n = n->next)
        titles[n->data.stan] = byaTrnTypesTitle_ChargeWallet[FnReportWalletTitleSlot(&n->data)];
    EXPECT_EQ(titles["credit"], "Discount Charge Credit");
    EXPECT_EQ(titles["cred2"], "Charge Credit");
    EXPECT_EQ(titles["cat9"], "Misc");
    EXPECT_EQ(titles["pin2"], "Charge with profit");
    EXPECT_EQ(titles["top"], "Topup Charge");
    // A node back into a wallet record.
    ChargeWalletRecord back;
    FnToTransaction_ChargeWallet(TailOfReportList, &back);
    Wal want = Wal("340000", 250311, 6, 0, "5000", "pin2").paid("4500").category(2);
    EXPECT_EQ(memcmp(&back, &want.r, sizeof back), 0);
    FnReleaseReport();
    // The transaction report leaves the wallet-credit payments out.
    ASSERT_EQ(FnReportBuilder(1), 0);
    EXPECT_EQ(listed(), V{"srv"});
}

}  // namespace
