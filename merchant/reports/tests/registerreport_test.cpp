// The cash register's journal report requests against a journal written here, answered to the
// register's end of a socket pair: batches, the answer text, the refusals and the "not found"
// answers, the cancel, the trace-number request and the payment-parameter parser. The receipt
// reprint on the same journal fixture.
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "mdevice/vqdisplay.h"
#include "qel/qel.h"
#include "core/filemng.h"
#include "core/le.h"
#include "core/roller.h"
#include "device/vqfile_testhook.h"
#include "devfixture.h"
#include "ftk/testkit.h"
#include "ecr/ssp1126.h"
#include "mcore/calendar.h"
#include "mcore/termconfig.h"
#include "mcore/trnrecord.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqport.h"
#include "mdevice/vqprinter.h"
#include "prntest/receiptlog.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "mcore/appstate.h"
#include "reports/lastprint.h"
#include "reports/registerreport.h"
#include "reports/reprint.h"
#include "uitest/boxes.h"
#include "uitest/keypad.h"
#include "ssp1126_register.h"

namespace {

using Strings = std::vector<std::string>;
using ssp1126test::Fields;
using ssp1126test::RegisterEnd;

// SHA-1 of "6037991234567890", upper case.
const char kHash[] = "FE1EB803DD99D2C3FD60591699E30DD518359DF3";

struct Rec {
    const char *code;
    int day;  // of Esfand 1403
    int hour, minute;
    const char *stan;
    const char *pan = "6037991234567890";
    const char *field48 = nullptr;  // default "F48-" and the trace number
    uint8_t serviceFlag = 0;
    const char *account = "";  // settlement account
};

uint8_t bcd(int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

// The journal replaced by these records, oldest first; `bulk`: written without a sync per record
// (a ring written past its end).
void journal(const std::vector<Rec> &recs, bool bulk = false) {
    Roller_Init();
    int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    ASSERT_GE(h, 0);
    ASSERT_EQ(Roller_Remove(h), 0);
    if (bulk) Roller_SetBulk(h);
    for (const Rec &x : recs) {
        TransactionRecord r;
        memset(&r, 0, sizeof r);
        auto put = [](char *dst, size_t width, const std::string &v) { memcpy(dst, v.data(), std::min(v.size(), width - 1)); };
        put(r.f.procCode, sizeof r.f.procCode, x.code);
        put(r.f.stan, sizeof r.f.stan, x.stan);
        put(r.f.rrn, sizeof r.f.rrn, std::string("400000") + x.stan);
        put(r.f.amount, sizeof r.f.amount, "125000");
        put(r.f.f6Amount, sizeof r.f.f6Amount, "125000");
        put(r.f.settledAmount, sizeof r.f.settledAmount, "125000");
        put(r.f.settleAccount, sizeof r.f.settleAccount, x.account);
        put(r.f.pan, sizeof r.f.pan, x.pan);
        put(r.f.cardLabel, sizeof r.f.cardLabel, "Shetab");
        put(r.f.terminalId, sizeof r.f.terminalId, "12345678");
        put(r.f.field48, sizeof r.f.field48, x.field48 ? std::string(x.field48) : std::string("F48-") + x.stan);
        r.f.shiftNumber[0] = '3';
        r.f.payServiceFlag = x.serviceFlag;
        const CalendarDate g = ShamsiToMiladi(12, x.day, 1403);
        const uint8_t when[6] = {bcd(g.year % 100), bcd(g.month), bcd(g.day), bcd(x.hour), bcd(x.minute), 0};
        memcpy(r.f.dateTime, when, sizeof when);
        wr_le32(r.f.dateNumber, static_cast<uint32_t>((g.year % 100) * 10000 + g.month * 100 + g.day));
        ASSERT_EQ(Roller_Write(h, &r, sizeof r), 0);
    }
    Roller_Close(h);
}

int stars(const std::string &s) { return static_cast<int>(std::count(s.begin(), s.end(), '*')); }

class RegisterReport : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        // Solar Hijri dates; the messages' waits of 3 and 5 s pass quickly.
        ssp1126test::enter_register_link(term, old_cwd_, 100);
        // The receipt printer, with its font in the working folder: the reprints print for real.
        ftktest::install_fonts(term, std::filesystem::current_path());
        ASSERT_EQ(DevPrinter_Open(), 0);
        ASSERT_EQ(DevPrinter_OpenFont("kibtahoma.ttf"), 0);
        ASSERT_EQ(VqPrnInit(), 0);
    }
    // The receipt lines printed since the call log was last cleared, and those holding a text.
    Strings receipt() { return prntest::fold(term.call_sequence()); }
    Strings printed_with(const std::string &part) {
        Strings out;
        for (const auto &l : receipt())
            if (l.find(part) != std::string::npos) out.push_back(l);
        return out;
    }
    // The pages printed.
    size_t pages() { return printed_with("PAGE").size(); }
    void TearDown() override {
        VqPrnClose();
        fnTraceNumList_Reset();
        ssp1126test::leave_register_link(old_cwd_);
        DeviceTerminal::TearDown();
    }
    std::filesystem::path old_cwd_;
};

// Seven purchases over six days among records the request passes over.
const std::vector<Rec> kWeek = {
    {"000000", 16, 9, 0, "000090"},                             // the day before
    {"000000", 17, 9, 15, "000001"},
    {"400000", 17, 9, 20, "000091"},                            // a bill
    {"000000", 18, 10, 0, "000002"},
    {"000000", 18, 10, 5, "000092", "6037996512345678"},        // "65": passed over
    {"000000", 18, 11, 30, "000003"},
    {"000000", 19, 8, 0, "000004"},
    {"000000", 20, 8, 0, "000005"},
    {"000000", 21, 8, 0, "000006"},
    {"000000", 22, 8, 0, "000007"},
    {"000000", 23, 8, 0, "000093"},                             // the day after
};

std::string item(const char *when, const char *stan) {
    return std::string("0*") + when + "*3*" + stan + "*125000*400000" + stan + "*Shetab*603799-##-7890*" + kHash +
           "=F48-" + stan + "*12345678*";
}

TEST_F(RegisterReport, ByDateSendsBatchesOfThreeOldestDayFirst) {
    journal(kWeek);
    RegisterEnd end;
    VqTestHook_KillAfter(~0u);  // counts file opens and writes without ever firing
    EXPECT_EQ(SSP1126GetReport_ByDate("0", "1403/12/17", "1403/12/22"), 1);
    EXPECT_EQ(VqTestHook_Count(), 1u) << "six days are one walk of the journal, not one a day";
    VqTestHook_KillAfter(0);
    auto a = end.answers();
    ASSERT_EQ(a.size(), 3u);
    const int items[] = {3, 3, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a[i][3], "380001");
        EXPECT_EQ(a[i][39], "00");
        EXPECT_EQ(a[i][41], "12345678");
        EXPECT_EQ(stars(a[i][48]), 10 * items[i]);
        EXPECT_EQ(a[i].count(60), i == 2 ? 1u : 0u);
    }
    // Each day newest first.
    EXPECT_EQ(a[0][48], item("1403/12/17 09:15:00", "000001") + item("1403/12/18 11:30:00", "000003") +
                            item("1403/12/18 10:00:00", "000002"));

    // Exactly three purchases: one last message.
    journal({kWeek.begin(), kWeek.begin() + 6});
    a = end.answers();
    EXPECT_EQ(SSP1126GetReport_ByDate("0", "1403/12/17", "1403/12/22"), 1);
    a = end.answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(stars(a[0][48]), 30);
    EXPECT_EQ(a[0][60], "100");
}

// A ring written past its end, the clock set back among the last records (the days of the range
// interleaved in journal order) and several purchases of a day at the same minute: the items are
// the surviving purchases of the six days, oldest day first, each day newest first, in batches of
// three; purchases only in the overwritten slots are never sent.
TEST_F(RegisterReport, ByDateOverAWrappedRingEachDayNewestFirst) {
    const int written = ROLLER_JOURNAL_MAX + 40;
    std::vector<Rec> recs;
    std::vector<std::string> stans(written);
    std::mt19937 rng(3);
    for (int i = 0; i < written; ++i) {
        char stan[7];
        snprintf(stan, sizeof stan, "%06d", i);
        stans[i] = stan;
        // Before slot 1980 of the last pass bills of the range, purchases in the slots overwritten.
        const bool mixed = i < 40 || i >= ROLLER_JOURNAL_MAX - 20;
        const int day = 16 + static_cast<int>(rng() % 8);  // 16 and 23 outside the range
        const char *code = !mixed || rng() % 5 == 0 ? "400000" : "000000";
        const char *pan = rng() % 7 == 0 ? "6037996512345678" : "6037991234567890";  // "65": passed over
        recs.push_back({code, day, 9 + static_cast<int>(rng() % 2), rng() % 2 ? 30 : 0, stans[i].c_str(), pan});
    }
    journal(recs, true);
    std::string want;
    int items = 0;
    for (int day = 17; day <= 22; ++day)
        for (int i = written - 1; i >= written - ROLLER_JOURNAL_MAX; --i) {
            const Rec &r = recs[i];
            if (r.day != day || strcmp(r.code, "000000") != 0 || strcmp(r.pan, "6037991234567890") != 0) continue;
            char when[20];
            snprintf(when, sizeof when, "1403/12/%02d %02d:%02d:00", day, r.hour, r.minute);
            want += item(when, r.stan);
            ++items;
        }
    ASSERT_GT(items, 12);
    RegisterEnd end;
    EXPECT_EQ(SSP1126GetReport_ByDate("0", "1403/12/17", "1403/12/22"), 1);
    const auto a = end.answers();
    ASSERT_EQ(a.size(), static_cast<size_t>((items + 2) / 3));
    std::string got;
    for (size_t i = 0; i < a.size(); ++i) {
        got += a[i].at(48);
        EXPECT_EQ(stars(a[i].at(48)), i + 1 < a.size() ? 30 : 10 * (items - 3 * static_cast<int>(i)));
        EXPECT_EQ(a[i].count(60), i + 1 == a.size() ? 1u : 0u);
    }
    EXPECT_EQ(got, want);
}

// Each item carries the hash of its own card, whatever cards the request met before it: cards
// interleaved on the first day (sent as read) and on a later day (held until the walk's end),
// then a second request over a journal whose cards are swapped.
TEST_F(RegisterReport, ByDateEachItemCarriesItsOwnCardHash) {
    struct Card {
        const char *pan, *masked, *sha1;
    };
    const Card a{"6037991234567890", "603799-##-7890", kHash};
    const Card b{"5022291012345678", "502229-##-5678", "09608C91F32A3CAD5918E15EB462E963866C435F"};
    const Card c{"6219861098765432", "621986-##-5432", "D58E0078C1C96D117C6475B6B7DB08FE5CFBF199"};
    auto item_of = [](const char *when, const char *stan, const Card &card) {
        return std::string("0*") + when + "*3*" + stan + "*125000*400000" + stan + "*Shetab*" + card.masked + "*" +
               card.sha1 + "=F48-" + stan + "*12345678*";
    };
    struct Case {
        const Card *first[3];  // the cards of day 17's three purchases, oldest first
        const Card *later[3];  // and of day 19's
    };
    const Case cases[] = {{{&a, &b, &a}, {&c, &a, &b}}, {{&b, &c, &b}, {&a, &c, &a}}};
    for (const Case &k : cases) {
        journal({{"000000", 17, 9, 0, "000001", k.first[0]->pan},
                 {"000000", 19, 9, 0, "000004", k.later[0]->pan},
                 {"000000", 17, 9, 5, "000002", k.first[1]->pan},
                 {"000000", 19, 9, 5, "000005", k.later[1]->pan},
                 {"000000", 17, 9, 10, "000003", k.first[2]->pan},
                 {"000000", 19, 9, 10, "000006", k.later[2]->pan}});
        RegisterEnd end;
        EXPECT_EQ(SSP1126GetReport_ByDate("0", "1403/12/17", "1403/12/22"), 1);
        const auto ans = end.answers();
        ASSERT_EQ(ans.size(), 2u);
        EXPECT_EQ(ans[0].at(48), item_of("1403/12/17 09:10:00", "000003", *k.first[2]) +
                                     item_of("1403/12/17 09:05:00", "000002", *k.first[1]) +
                                     item_of("1403/12/17 09:00:00", "000001", *k.first[0]));
        EXPECT_EQ(ans[1].at(48), item_of("1403/12/19 09:10:00", "000006", *k.later[2]) +
                                     item_of("1403/12/19 09:05:00", "000005", *k.later[1]) +
                                     item_of("1403/12/19 09:00:00", "000004", *k.later[0]));
    }
}

TEST_F(RegisterReport, RefusalsAndNothingFound) {
    journal(kWeek);
    struct Row {
        const char *name;
        std::function<int()> run;
        Strings codes;
    };
    const Row rows[] = {
        {"across a month", [] { return SSP1126GetReport_ByDate("0", "1403/11/28", "1403/12/02"); }, {"04"}},
        {"seven days", [] { return SSP1126GetReport_ByDate("0", "1403/12/16", "1403/12/22"); }, {"04"}},
        {"nothing in range", [] { return SSP1126GetReport_ByDate("0", "1403/12/24", "1403/12/29"); }, {"08"}},
        {"kind 4", [] { return SSP1126GetReport_ByDate("4", "1403/12/17", "1403/12/22"); }, {}},
        {"a date of 9 characters", [] { return SSP1126GetReport_ByDate("0", "1403/12/1", "1403/12/22"); }, {}},
        {"past midnight", [] { return SSP1126GetReport_ByTime("0", "23:30", "00:15", "1403/12/18"); }, {"08"}},
        {"a time of 4 characters", [] { return SSP1126GetReport_ByTime("0", "9:00", "12:00", "1403/12/18"); }, {}},
        {"multiple charge by serial", [] { return SSP1126GetReport_BySerial("5", "000001", nullptr); }, {}},
        {"a serial not listed", [] { return SSP1126GetReport_BySerial("0", "000091", nullptr); }, {"08"}},
        {"no bill of the kind", [] { return SSP1126GetReport_BySerial("3", "000001", nullptr); }, {"08"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        RegisterEnd end;
        EXPECT_EQ(r.run(), 0);
        EXPECT_EQ(end.codes(), r.codes);
    }
}

TEST_F(RegisterReport, ByTimeWindowIncludesBothEnds) {
    journal(kWeek);
    RegisterEnd end;
    EXPECT_EQ(SSP1126GetReport_ByTime("0", "10:00", "11:30", "1403/12/18"), 1);
    auto a = end.answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0][48], item("1403/12/18 11:30:00", "000003") + item("1403/12/18 10:00:00", "000002"));
    EXPECT_STREQ(jrnalFromTime, "10:00");
    EXPECT_STREQ(_JournalByTime, "000000");
}

TEST_F(RegisterReport, BySerialAnswersTheListedRecordOfTheKind) {
    std::vector<Rec> recs = kWeek;
    recs.push_back({"300000", 22, 9, 0, "000004", "6037991234567890", "PIN 1234-5678"});  // newer, same trace
    journal(recs);
    RegisterEnd end;
    EXPECT_EQ(SSP1126GetReport_BySerial("0", "000004", nullptr), 1);
    auto a = end.answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0][48], item("1403/12/19 08:00:00", "000004"));
    EXPECT_EQ(a[0][60], "100");
    // The pick list: the purchases' trace numbers, newest first.
    EXPECT_EQ(_traceNumList[0].count, 9);
    EXPECT_STREQ(_traceNumList[0].title, "000093");
    EXPECT_STREQ(PrintAgaian_ActionType, "000000");
}

TEST_F(RegisterReport, CancelAndFailedSendStopTheReport) {
    journal(kWeek);
    {
        // The first page does not go out: nothing more is sent.
        RegisterEnd end;
        SSPDisposePressed = 1;
        EXPECT_EQ(SSP1126GetReport_ByDate("0", "1403/12/17", "1403/12/22"), 1);
        EXPECT_TRUE(end.codes().empty());
    }
    open_keys();
    RegisterEnd end;
    press(223);  // ESC
    EXPECT_EQ(SSP1126GetReport_ByDate("0", "1403/12/17", "1403/12/22"), 0);
    EXPECT_EQ(end.codes(), Strings{"98"});
}

// Parameters A (a list), B (multiple choice) and C (never shown), their list items.
void parameters() {
    PaymentParamCount = PaymentParamListCount = 0;
    auto param = [](int id, const char *name, const char *title, int kind) {
        PaymentParameterRecord &p = _PaymentParam[PaymentParamCount++];
        memset(&p, 0, sizeof p);
        p.paramNumber = static_cast<uint8_t>(id);
        snprintf(p.name, sizeof p.name, "%s", name);
        snprintf(p.prompt, sizeof p.prompt, "%s", title);
        p.inputType = static_cast<uint8_t>(kind);
    };
    auto option = [](int id, int value, const char *text) {
        ParameterListItem &it = _PaymentParamList[PaymentParamListCount++];
        memset(&it, 0, sizeof it);
        it.paramNumber = static_cast<uint8_t>(id);
        it.itemCode = static_cast<uint8_t>(value);
        snprintf(it.text, sizeof it.text, "%s", text);
    };
    param(1, "A", "TitleA", 2);
    param(2, "B", "TitleB", 7);
    param(3, "C", "TitleC", 4);
    option(1, 1, "one");
    option(2, 2, "two");
    option(2, 3, "three");
    option(1, 2, "uno");
}

TEST_F(RegisterReport, ParameterParser) {
    parameters();
    const struct {
        const char *in;
        const char *out;
    } rows[] = {
        {"A=1$B=2,3,$C=x$", "TitleA :one*TitleB :two\nthree\n*"},
        {"A=9$", "TitleA :9*"},              // no list item: the number
        {"Z=1$A=2$", "TitleA :uno*"},        // no such parameter: nothing
        {"B=2,3$", "TitleB :two\n*"},        // a number without its ',' is not looked up
        {"A=1", ""},                         // no '$': no value
    };
    for (const auto &r : rows) {
        SSP1126PaymentServiceParametersParser(r.in);
        EXPECT_EQ(std::string(PrintAdditionalData), r.out) << r.in;
    }
    // A long text fills the output up to its size less one, and no further.
    std::string big;
    while (big.size() < 5000) big += "A=1$";
    char out[120];
    memset(out, 'Z', sizeof out);
    SSP1126ParsePaymentParameters(big.c_str(), out, 100);
    EXPECT_EQ(strnlen(out, 100), 99u);
    EXPECT_EQ(out[100], 'Z');
    SSP1126PaymentServiceParametersParser(big.c_str());
    EXPECT_EQ(strnlen(PrintAdditionalData, sizeof PrintAdditionalData), sizeof PrintAdditionalData - 1);
}

TEST_F(RegisterReport, PaymentServiceItemsFitOneMessageEach) {
    parameters();
    std::string params;
    while (params.size() + 4 < sizeof(TransactionRecord{}.f.field48)) params += "A=1$";
    std::vector<Rec> recs;
    for (const char *stan : {"000011", "000012", "000013"}) recs.push_back({"600000", 20, 9, 0, stan, "6037991234567890", params.c_str()});
    recs.push_back({"000000", 20, 9, 30, "000014", "6037991234567890", "x", 1});  // paid from a wallet: counts
    journal(recs);
    RegisterEnd end;
    EXPECT_EQ(SSP1126GetReport_ByTime("6", "09:00", "10:00", "1403/12/20"), 1);
    auto a = end.answers();
    ASSERT_EQ(a.size(), 4u);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_LE(a[i][48].size(), 999u);
        EXPECT_EQ(a[i][48].substr(0, 2), "6*");
        EXPECT_EQ(a[i][48].substr(a[i][48].size() - 10), "*12345678*");
        EXPECT_EQ(a[i].count(60), i == 3 ? 1u : 0u);
    }
    EXPECT_NE(a[1][48].find(std::string(kHash) + "=TitleA :one*TitleA :one*"), std::string::npos);
}

}  // namespace

// ---- the receipt reprint ----

namespace {

const char kCard[] = "6037991234567890";
const char kOtherCard[] = "6037991234560000";

// The journal of the reprint cases, oldest first (RRN "400000" and the trace number).
const std::vector<Rec> kReprints = {
    {"000000", 20, 9, 0, "000101"},                   // a purchase
    {"300000", 20, 9, 5, "000102", kCard},            // a charge PIN
    {"000000", 20, 9, 10, "000103"},                  // a purchase ...
    {"300000", 20, 9, 15, "000103", kCard},           // ... and a newer charge PIN with its RRN
    {"600272", 20, 9, 20, "000104", "6037996512345678"},  // a campaign payment
    {"900000", 20, 9, 25, "000105", "1234"},          // a QR purchase
};

class Reprint : public RegisterReport {
  protected:
    void SetUp() override {
        RegisterReport::SetUp();
        _TerminalLanguage = 1;
        open_keys();
        ASSERT_EQ(VqMagOpen(), 0);
        journal(kReprints);
        uitest::reset_boxes();
    }
    void TearDown() override {
        VqMagClose();
        RegisterReport::TearDown();
    }
    // The second lines of the boxes shown.
    Strings shown() {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        Strings s;
        for (const auto &b : uitest::boxes()) s.push_back(b.line2);
        return s;
    }
    void await_box(const std::string &line2) {
        const bool drawn = simtest::until([&] {
            Strings s = shown();
            return std::find(s.begin(), s.end(), line2) != s.end();
        }, std::chrono::minutes(1));
        if (!drawn) ADD_FAILURE() << "no box " << line2;
    }
    // Builds the pick list of a kind and picks the item with that RRN: the list's titles.
    Strings pick(uint8_t kind, const std::string &rrn, const char *track2) {
        fnPrintAgain_ResetParameters();
        EXPECT_EQ(fnPrintAgain_GetActionType(kind), 1);
        fnPrintAgain_GetTrnInfoByList();
        Strings titles;
        int value = -1;
        for (int i = 0; i < _traceNumList[0].count; ++i) {
            titles.push_back(_traceNumList[i].title);
            if (rrn == _traceNumList[i].title && value < 0) value = _traceNumList[i].value;
        }
        if (value >= 0) run([&] { fnPrintAgain_GetTrnInfoByList_Callback(value); }, track2);
        return titles;
    }
    // Nothing of a swiped card in memory: the tracks and the PAN text all zero.
    static bool card_wiped() {
        auto zero = [](const char *p, size_t n) { return std::all_of(p, p + n, [](char c) { return c == 0; }); };
        return zero(Track1, sizeof Track1) && zero(Track2, sizeof Track2) && zero(Track3, sizeof Track3) &&
               zero(PANlen, sizeof PANlen);
    }
    // Runs a search step; a card is swiped when asked for, and a key ends the "Invalid Card" wait.
    void run(std::function<void()> step, const char *track2) {
        auto done = std::async(std::launch::async, step);
        if (track2) {
            await_box("Swipe Card");
            term.ctl(std::string("msr swipe t2=") + track2);
        }
        while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            Strings s = shown();
            if (std::find(s.begin(), s.end(), "Invalid Card") != s.end()) {
                press(223);
                break;
            }
        }
        ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
};

TEST_F(Reprint, Cases) {
    const std::string right = std::string(kCard) + "=2512101234567890";
    const std::string other = std::string(kOtherCard) + "=2512101234567890";
    const std::string late = std::string(kCard) + "123456=25121";  // '=' at position 23
    struct Row {
        const char *name;
        uint8_t kind;
        const char *rrn;
        bool list;               // picked from the list, else typed
        const char *track2;      // the card swiped when asked (null: none asked)
        const char *box;         // the outcome's box
        const char *printed;     // a text of the receipt printed again (with the RRN), or null
    };
    const Row rows[] = {
        {"charge PIN, the paying card", 1, "400000000102", true, right.c_str(), "In printing",
         "Prepaid Recharge - Customer Receipt"},
        {"charge PIN, another card", 1, "400000000102", true, other.c_str(), "Invalid Card", nullptr},
        {"charge PIN, '=' past position 21", 1, "400000000102", false, late.c_str(), "Invalid Card", nullptr},
        {"purchase by typed RRN", 3, "400000000101", false, nullptr, "In printing",
         "Successful Buy"},
        {"purchase picked, a newer charge PIN shares its RRN", 3, "400000000103", true, nullptr, "In printing",
         "Successful Buy"},
        {"QR purchase with a 4-character PAN", 14, "400000000105", false, nullptr, "In printing",
         "400000000105"},
        {"unknown RRN", 3, "400000000999", false, nullptr, "Not Found", nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        term.ctl("calllog clear");
        uitest::reset_boxes();
        if (r.list) {
            pick(r.kind, r.rrn, r.track2);
        } else {
            fnPrintAgain_ResetParameters();
            ASSERT_EQ(fnPrintAgain_GetActionType(r.kind), 1);
            std::string typed = r.rrn;
            run([&] { fnPrintAgain_GetTrnInfoByStr_Callback(typed.data()); }, r.track2);
        }
        Strings s = shown();
        EXPECT_NE(std::find(s.begin(), s.end(), r.box), s.end()) << r.box;
        if (r.printed) {
            EXPECT_FALSE(printed_with(r.printed).empty()) << r.printed << "\n" << prntest::join(receipt());
            EXPECT_FALSE(printed_with(r.rrn).empty()) << prntest::join(receipt());
            EXPECT_GE(pages(), 1u);
        } else {
            EXPECT_EQ(pages(), 0u) << prntest::join(receipt());
        }
        if (r.track2 == nullptr) {
            EXPECT_EQ(std::find(s.begin(), s.end(), "Swipe Card"), s.end()) << "no card asked";
        }
        // The card swiped for the check is not kept once the reprint has ended.
        EXPECT_TRUE(card_wiped()) << "the card left in memory at the reprint's end";
        // The reprint ends on the idle screen, drawn once.
        EXPECT_EQ(uitest::idle_shown(), 1);
    }
    // A campaign payment is listed under both payment kinds.
    for (uint8_t kind : {4, 13}) {
        Strings titles = pick(kind, "", nullptr);
        EXPECT_EQ(titles, Strings{"400000000104"}) << int(kind);
    }
    // The picked record overwritten before the print: "Not Found".
    fnPrintAgain_ResetParameters();
    ASSERT_EQ(fnPrintAgain_GetActionType(3), 1);
    fnPrintAgain_GetTrnInfoByList();
    ASSERT_GE(_traceNumList[0].count, 1);
    const int newest = _traceNumList[0].value;
    std::vector<Rec> moved = kReprints;
    moved.push_back({"400000", 21, 8, 0, "000106"});
    journal(moved);
    term.ctl("calllog clear");
    uitest::reset_boxes();
    run([&] { fnPrintAgain_GetTrnInfoByList_Callback(newest); }, nullptr);
    EXPECT_EQ(shown().back(), "Not Found");
    EXPECT_EQ(pages(), 0u);
}

}  // namespace

// ---- the last ten receipts ----

namespace {

class LastReceipts : public RegisterReport {
  protected:
    void SetUp() override {
        RegisterReport::SetUp();
        _TerminalLanguage = 1;
        term.ctl("time freeze");  // the list's 40 s run only when the test steps the clock
        open_display("v480");
        i_reportBuilder_SelectedAccountIndex_LastPrint = -1;
        _PosAuth.bytes[270] = '0';
    }
    void TearDown() override {
        g_sGlVars.accounts = nullptr;
        g_sGlVars.accountCount = 0;
        if (sg_font) QelDestroyFont(sg_font);  // the screen font the display's opening made
        sg_font = nullptr;
        RegisterReport::TearDown();
    }
    // Starts the flow and waits for its list: the RRNs listed, newest first.
    Strings start() {
        uitest::reset_boxes();
        flow_ = std::async(std::launch::async, [] { return fnPrintLatTrnReceipt(); });
        uitest::await_open("MSG_DisplayMessage_TransactionDetail_New");
        Strings rrns;
        for (ReportNode *n = HeadOfReportList_LastPrint; n; n = n->next) rrns.push_back(n->data.rrn);
        return rrns;
    }
    void finish() {
        ASSERT_EQ(flow_.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        flow_.get();
        EXPECT_EQ(HeadOfReportList_LastPrint, nullptr) << "the list is released";
    }
    bool boxed(const std::string &line2) {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        for (const auto &b : uitest::boxes())
            if (b.line2 == line2) return true;
        return false;
    }
    std::future<int> flow_;
};

std::vector<Rec> purchases_of(int n) {
    static std::vector<std::string> stans;
    stans.clear();
    for (int i = 1; i <= n; ++i) stans.push_back("0002" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    std::vector<Rec> recs;
    for (int i = 0; i < n; ++i) recs.push_back({"000000", 20, 9, i, stans[i].c_str()});
    return recs;
}

TEST_F(LastReceipts, TheTenNewestAndTheReprintOfThePickedOne) {
    journal(purchases_of(25));
    Strings want;
    for (int i = 25; i > 15; --i) want.push_back("4000000002" + std::to_string(i));
    EXPECT_EQ(start(), want);
    // Enter on the first row, Enter on its detail page: the newest receipt again.
    term.ctl("calllog clear");
    uitest::tap(term, 13);
    uitest::await_open("MSG_DisplayMessage_OnlyPreview");
    uitest::tap(term, 13);
    // The merchant copy, then the customer copy on Enter at the question.
    EXPECT_TRUE(simtest::until([&] { return boxed("Print Card Holder Rcpt"); }, std::chrono::minutes(1)))
        << "no question for the customer copy";
    term.ctl("time rate 1");  // the question's poll sleeps on the clock
    uitest::tap(term, 13);
    finish();
    term.ctl("time freeze");
    EXPECT_TRUE(boxed("In printing"));
    EXPECT_EQ(printed_with("Terminal ID/RRN").size(), 2u) << "both copies: " << prntest::join(receipt());
    EXPECT_GE(printed_with("400000000225").size(), 2u) << prntest::join(receipt());

    // The entry's record overwritten while its page is up: "Not Found", nothing printed.
    term.ctl("calllog clear");
    start();
    uitest::tap(term, 13);
    uitest::await_open("MSG_DisplayMessage_OnlyPreview");
    std::vector<Rec> moved = purchases_of(25);
    moved.back().stan = "000299";
    journal(moved);
    uitest::tap(term, 13);
    // The error box waits 5 s on the clock.
    for (int i = 0; i < 250 && flow_.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++i)
        term.ctl("time step 1s");
    finish();
    EXPECT_TRUE(boxed("Not Found"));
    EXPECT_EQ(pages(), 0u);

    // The list untouched for 40 s: the idle screen, nothing printed.
    start();
    term.ctl("time step 41s");
    finish();
    EXPECT_EQ(pages(), 0u);
    EXPECT_GE(uitest::idle_shown(), 1);
}

// The list as the merchant sees it (the same list idle key '9' opens), against its picture: the
// heading "Amount IRR    Time  Date" and ten rows, the newest first and lit.
TEST_F(LastReceipts, ListPicture) {
    journal(purchases_of(25));
    ASSERT_EQ(start().size(), 10u);
    ASSERT_EQ(QelWaitIdle(0), 0);
    const std::string shot = term.path("/last_receipts.png");
    term.ctl("screen shot " + shot);
    ftktest::expect_golden_png(shot, REPORTS_TEST_DIR "/golden/last_receipts.png");
    uitest::tap(term, 27);
    finish();
    EXPECT_EQ(pages(), 0u);
}

TEST_F(LastReceipts, CardAndAccountFilters) {
    TerminalAccountRecord accounts[2] = {};
    snprintf(accounts[0].accountNumber, sizeof accounts[0].accountNumber, "ACC-A");
    snprintf(accounts[1].accountNumber, sizeof accounts[1].accountNumber, "ACC-B");
    g_sGlVars.accounts = accounts;
    g_sGlVars.accountCount = 2;
    _PosAuth.bytes[270] = '1';
    i_reportBuilder_SelectedAccountIndex_LastPrint = 0;
    journal({
        {"000000", 20, 9, 0, "000301", "6037991234567890", nullptr, 0, "ACC-A"},  // listed
        {"000000", 20, 9, 1, "000302", "6037991234567890", nullptr, 0, "ACC-B"},  // the other account
        {"400000", 20, 9, 2, "000303", "6037991234567890", nullptr, 0, "ACC-B"},  // a bill: listed
        {"120000", 20, 9, 3, "000304", "603799"},                                   // listed
        {"000000", 20, 9, 4, "000305", "603799"},                                   // a 6-character PAN
    });
    EXPECT_EQ(start(), (Strings{"400000000304", "400000000303", "400000000301"}));
    uitest::tap(term, 27);
    finish();
    EXPECT_EQ(pages(), 0u);
}

TEST_F(LastReceipts, ListRow) {
    _TerminalLanguage = 0;  // Solar Hijri dates
    ReportData d;
    memset(&d, 0, sizeof d);
    memcpy(d.paidAmount, "125000", 6);
    const uint8_t when[6] = {0x25, 0x03, 0x12, 0x09, 0x15, 0x00};  // 1403/12/22 09:15
    memcpy(d.dateTime, when, sizeof when);
    ReportNode n = {d, nullptr, nullptr};
    char row[101];
    FnGetTransInfo_Line(&n, row);
    EXPECT_STREQ(row, "      125,000   09:15  12/22");
}

}  // namespace
