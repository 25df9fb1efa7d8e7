// The reprint of a journal record: the receipt of each kind, the purchases' customer-copy question
// on the virtual clock, and the QR receipt filled from the record.
#include <string.h>
#include <sys/resource.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "print/qrinfo.h"
#include "print/receipts.h"
#include "walletfix.h"
#include "simtest/until.h"

// The QR receipt a reprint fills from a journal record (print engine's own helper).
namespace prn {
void qr_reprint_info(const TransactionRecord *record, QrReceiptInfo &info);
}

namespace {

using prnfix::fa;

// Record P: a purchase of 50,000 rials.
TransactionRecord record_p(const char *code = "000000") {
    TransactionRecord r{};
    strcpy(r.f.terminalId, "12345678");
    strcpy(r.f.stan, "000321");
    strcpy(r.f.approval, "123456");
    strcpy(r.f.rrn, "000123456789");
    strcpy(r.f.procCode, code);
    strcpy(r.f.amount, "50000");
    static const uint8_t kWhen[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45};
    memcpy(r.f.dateTime, kWhen, sizeof kWhen);
    memcpy(r.f.pan, "9999991234567890", 16);
    strcpy(r.f.cardLabel, "Test Bank");
    r.f.chargeIndex[0] = 3;
    return r;
}

constexpr int kEnter = 28, kEsc = 223, kFive = 6;

class Reprint : public walletfix::WalletTerminal {
  protected:
    void SetUp() override {
        WalletTerminal::SetUp();
        _TerminalLanguage = 1;
        open_keys();
        term.ctl("time rate 1000");  // the top-ups' 300 ms pause before the middle check
    }
    // The receipts printed: each prints its terminal ID once.
    std::vector<std::string> copies() { return lines_with(receipt(), "B \"Terminal ID"); }
    size_t prompts() {
        const auto b = boxes();
        return static_cast<size_t>(std::count(b.begin(), b.end(), "Print Card Holder Rcpt"));
    }
    // Runs the reprint on a thread of its own until the question is on the screen.
    std::future<void> start(TransactionRecord &r) {
        auto done = std::async(std::launch::async, [&r] { Rep_PrintTxn("Print Again", &r, 1); });
        simtest::until([&] { return prompts() != 0; }, std::chrono::seconds(20), std::chrono::milliseconds(1));
        EXPECT_EQ(prompts(), 1u);
        return done;
    }
};

struct Row {
    const char *name;
    const char *code;
    std::function<void(TransactionRecord &)> fill;
    int key;       // pressed before the reprint (0: none)
    size_t pages;  // copies printed
    size_t asked;  // customer-copy questions
    std::vector<std::string> present;
};

// One table over the journal's kinds: the pages, the questions and the lines that name each.
TEST_F(Reprint, Dispatch) {
    auto none = [](TransactionRecord &) {};
    const std::vector<Row> rows = {
        {"purchase", "000000", none, kEnter, 2, 1, {"\"Print Again\"", "\"Successful Buy\""}},
        {"host buy type", "800000", none, kEnter, 2, 1, {"\"Successful Buy\""}},
        {"purchase, \"65\" in the card", "000000", [](TransactionRecord &r) { memcpy(r.f.pan, "999999651234", 12); },
         kEnter, 0, 0, {}},
        {"purchase, a 6-character card", "000000",
         [](TransactionRecord &r) {
             memset(r.f.pan, 0, sizeof r.f.pan);
             memcpy(r.f.pan, "999999", 6);
         },
         kEnter, 0, 0, {}},
        {"QR payment", "900000", none, 0, 1, 0, {"QR Terminal ID:", "/000123456789\""}},
        {"QR payment, other kind", "920000", none, 0, 1, 0, {"QR Terminal ID:", "/000123456789\""}},
        {"charge PIN", "300000",
         [](TransactionRecord &r) { strcpy(r.f.field48, "1234567890123=9876543210987654"); }, 0, 1, 0,
         {"\"Irancell Charge - Print Again Irancell \"", "\"9876543210987654\""}},
        {"top-up", "370000", [](TransactionRecord &r) { strcpy(r.f.field48, "9351234567=1"); }, 0, 1, 0,
         {"\"Topup Charge - Amazing Irancell\"", "\"0935-**-567\""}},
        {"top-up, short text", "370000", [](TransactionRecord &r) { strcpy(r.f.field48, "9876"); }, 0, 0, 0, {}},
        {"top-up, no '='", "370000", [](TransactionRecord &r) { strcpy(r.f.field48, "93512345671"); }, 0, 0, 0, {}},
        {"top-up, 20 characters before '='", "370000",
         [](TransactionRecord &r) { strcpy(r.f.field48, "93512345671234567890=1"); }, 0, 0, 0, {}},
        {"multiple charge of 4", "350000",
         [](TransactionRecord &r) {
             strcpy(r.f.field48, "H;S1=P1;S2=P2;S3=P3;S4=P4");
             r.f.payServiceIndex[0] = 4;
         },
         0, 5, 0, {"\"P1\"", "\"P4\"", "\"Successful Operation-Reprint\""}},
        {"bill", "400000", [](TransactionRecord &r) { strcpy(r.f.field48, "1234567890=5000"); }, 0, 1, 0,
         {"\"Successful Operation-Reprint\""}},
        {"low-value payment", "000001", none, kEnter, 1, 0, {"Low Pay"}},
        {"goods basket", "280000", none, kEnter, 2, 1, {}},
        {"payment service", "600000", none, 0, 1, 0, {"/000123456789\""}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TransactionRecord r = record_p(row.code);
        row.fill(r);
        clear();
        uitest::reset_boxes();
        QelClearKey();
        if (row.key) key(row.key);
        Rep_PrintTxn("Print Again", &r, 1);
        const auto log = receipt();
        EXPECT_EQ(copies().size(), row.pages) << prntest::join(log);
        EXPECT_EQ(prompts(), row.asked);
        for (const auto &p : row.present) EXPECT_GE(count(log, p), 1u) << p << "\n" << prntest::join(log);
    }
}

// The receipts of the table in both languages.
TEST_F(Reprint, Golden) {
    struct G {
        const char *name;
        std::function<void()> run;
    };
    auto reprint = [this](const char *code, const char *field48, int k) {
        TransactionRecord r = record_p(code);
        strcpy(r.f.field48, field48);
        QelClearKey();
        if (k) key(k);
        Rep_PrintTxn(_TerminalLanguage ? "Print Again" : fa("چاپ مجدد").c_str(), &r, 1);
    };
    const std::vector<G> cases = {
        {"purchase", [&] { reprint("000000", "", kEnter); }},
        {"charge PIN", [&] { reprint("300000", "1234567890123=9876543210987654", 0); }},
        {"top-up", [&] { reprint("370000", "9121234567=0", 0); }},
        {"QR payment", [&] { reprint("900000", "QR-77", 0); }},
    };
    for (int language : {0, 1}) {
        _TerminalLanguage = language;
        expect_golden(language ? "reprint_en.log" : "reprint_fa.log", run_cases(cases));
    }
}

// The question waits 20 s on timer 0: Enter prints the customer copy, any other key or the time
// running out nothing more; a merchant copy that failed still asks.
TEST_F(Reprint, CustomerCopyQuestion) {
    term.ctl("time rate 1");  // the poll's sleeps run; the test steps the clock past the waits
    TransactionRecord r = record_p();
    {
        clear();
        auto done = start(r);
        term.ctl("time step 5s");
        key(kEnter);
        ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(copies().size(), 2u);
    }
    {
        clear();
        uitest::reset_boxes();
        auto done = start(r);
        term.ctl("time step 19s");
        EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "still asking at 19 s";
        term.ctl("time step 2s");
        ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(copies().size(), 1u);
    }
    for (int k : {kEsc, kFive}) {
        clear();
        uitest::reset_boxes();
        key(k);
        Rep_PrintTxn("Print Again", &r, 1);
        EXPECT_EQ(copies().size(), 1u) << k;
        EXPECT_EQ(prompts(), 1u);
    }
    // The box of the question.
    {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        ASSERT_FALSE(uitest::boxes().empty());
        const auto &b = uitest::boxes().back();
        EXPECT_EQ(b.line2, "Print Card Holder Rcpt");
        EXPECT_EQ(b.footer, "OK");
        EXPECT_EQ(b.title, "Message");
        EXPECT_EQ(b.type, 2);
    }
    // A merchant copy the printer could not print (255) still asks.
    term.ctl("printer status -1024");
    term.ctl("time rate 100");
    clear();
    uitest::reset_boxes();
    Rep_PrintTxn("Print Again", &r, 1);
    term.ctl("time freeze");
    term.ctl("printer status 0");
    EXPECT_EQ(prompts(), 1u);
}

// The question sleeps between its polls: 2 s of it at the clock's own pace cost little processor time.
TEST_F(Reprint, QuestionSleeps) {
    TransactionRecord r = record_p();
    term.ctl("time rate 1");
    auto done = start(r);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(done.wait_for(std::chrono::seconds(2)), std::future_status::timeout);
    getrusage(RUSAGE_SELF, &after);
    term.ctl("time step 21s");
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    term.ctl("time freeze");
    auto us = [](const rusage &u) {
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000LL + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
    };
    EXPECT_LT(us(after) - us(before), 100000) << "under 5 % of one core over 2 s";
}

// The QR receipt's fields from the journal record.
TEST_F(Reprint, QrFields) {
    struct {
        const char *name;
        std::function<void(TransactionRecord &)> fill;
        std::vector<std::string> present;
    } cases[] = {
        {"approval over the STAN", [](TransactionRecord &) {}, {"\"123456/000123456789\""}},
        {"no approval: the STAN", [](TransactionRecord &r) { memset(r.f.approval, 0, sizeof r.f.approval); },
         {"\"000321/000123456789\""}},
        {"reference trimmed and filled", [](TransactionRecord &r) { strcpy(r.f.rrn, " 123456789 "); },
         {"\"123456/000123456789\""}},
        {"mobile of the card text", [](TransactionRecord &r) { memcpy(r.f.pan, "09121234567000000000", 20); },
         {"\"0912-***-4567\""}},
    };
    for (const auto &c : cases) {
        TransactionRecord r = record_p("900000");
        strcpy(r.f.field48, "QR-77");
        c.fill(r);
        clear();
        Rep_PrintTxn("Print Again", &r, 1);
        const auto log = receipt();
        for (const auto &p : c.present) EXPECT_GE(count(log, p), 1u) << c.name << ": " << p << "\n" << prntest::join(log);
    }
}

}  // namespace

namespace {

// The merchant copy of a purchase reprint as printed, in Persian, against the page golden of the
// purchase receipt; no key at the question, so nothing follows it.
TEST_F(Reprint, PurchasePage) {
    _TerminalLanguage = 0;
    TransactionRecord r = record_p();
    Rep_PrintTxn("\xc8\xc7\x81 \xe3\xcc\xcf\xcf", &r, 1);  // the reprint menu's title
    // The body of the reprint is the page of the sale's own receipt.
    const std::string body = printed_page(1);
    ASSERT_FALSE(body.empty());
    ftktest::expect_golden_png(body, std::string(PRN_TEST_DIR) + "/golden/page_purchase_fa.png");
}

}  // namespace

namespace {

// The QR receipt handed to the print from a stored QR purchase, read field by field: the
// response code that the paper does not show among them.
TEST(QrReprintInfo, FromTheRecord) {
    struct {
        const char *name;
        std::function<void(TransactionRecord &)> fill;
        uint32_t response;
        const char *stan, *rrn, *mobile;
    } cases[] = {
        {"approved", [](TransactionRecord &r) { memcpy(r.raw + 2248, "00", 2); }, 0, "123456", "000123456789",
         "99999912345"},
        {"code 05", [](TransactionRecord &r) { memcpy(r.raw + 2248, "05", 2); }, 5, "123456", "000123456789",
         "99999912345"},
        {"code 91, no approval",
         [](TransactionRecord &r) {
             memcpy(r.raw + 2248, "91", 2);
             memset(r.f.approval, 0, sizeof r.f.approval);
         },
         91, "000321", "000123456789", "99999912345"},
        {"reference trimmed and filled", [](TransactionRecord &r) { strcpy(r.f.rrn, " 123456789 "); }, 0, "123456",
         "000123456789", "99999912345"},
        {"mobile of the card text", [](TransactionRecord &r) { memcpy(r.f.pan, "09121234567000000000", 20); }, 0,
         "123456", "000123456789", "09121234567"},
        {"a short card text", [](TransactionRecord &r) { memset(r.f.pan, 0, sizeof r.f.pan); memcpy(r.f.pan, "1234", 4); },
         0, "123456", "000123456789", "00000001234"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TransactionRecord r = record_p("900000");
        c.fill(r);
        QrReceiptInfo info;
        memset(&info, 0x5A, sizeof info);
        prn::qr_reprint_info(&r, info);
        EXPECT_EQ(static_cast<uint32_t>(info.respCode[0] | info.respCode[1] << 8 | info.respCode[2] << 16 |
                                        static_cast<uint32_t>(info.respCode[3]) << 24),
                  c.response);
        EXPECT_EQ(std::string(info.stan, strnlen(info.stan, sizeof info.stan)), c.stan);
        EXPECT_EQ(std::string(info.rrn, strnlen(info.rrn, sizeof info.rrn)), c.rrn);
        EXPECT_EQ(std::string(info.mobile, strnlen(info.mobile, sizeof info.mobile)), c.mobile);
        EXPECT_EQ(info.footerLogo, 16);
    }
}

}  // namespace
