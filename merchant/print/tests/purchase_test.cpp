// The card-purchase receipts: the purchase receipt's variants, its print cycle, the no-answer and
// failure receipts, against the receipt-log goldens and the codes zbar reads from the pages.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "mstandin/ecr.h"
#include "mstandin/payment.h"
#include "print/qrinfo.h"
#include "mhost/purchasevars.h"
#include "prnfix.h"
#include "sim/client.h"

namespace {

using prnfix::fa;

// Record P: an approved plain purchase of 50,000 rials.
TransactionRecord record_p() {
    // Value initialisation leaves the fields not filled below empty or zero: stan, purchaseId,
    // printText, subtitle and the like. The cases rely on that, since each takes its own copy of
    // this record and brings out one variant by filling the few fields it needs.
    TransactionRecord r{};
    strcpy(r.f.terminalId, "12345678");
    strcpy(r.f.approval, "123456");
    strcpy(r.f.rrn, "000123456789");
    strcpy(r.f.procCode, "000000");
    strcpy(r.f.amount, "50000");
    strcpy(r.f.f6Amount, "50000");
    strcpy(r.f.settledAmount, "50000");
    // Packed decimal digits, two to a byte: 25-03-12 10:30:45, the moment the fixture freezes the
    // clock at. Receipts may show it in the Persian calendar, so the codes expected further down
    // carry 1403/12/22 for the same day.
    static const uint8_t kWhen[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45};
    memcpy(r.f.dateTime, kWhen, sizeof kWhen);
    strcpy(r.f.pan, "9999991234567890");
    strcpy(r.f.cardLabel, "Test Bank");
    strcpy(r.f.settleAccount, "IR1234567");
    r.f.originKind = 1;
    r.f.receiptVariant = 0;
    return r;
}

// Writes v low byte first, whatever the host's byte order. The cast to unsigned keeps the shifts
// well defined for negative values: -5 becomes FB FF FF FF. Taking the array by reference makes a
// field of another size fail to compile.
void le32(uint8_t (&out)[4], int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}

// Patches two bytes of the terminal configuration in place, low byte first; `at` counts bytes from
// the start of the structure. For example 978 is 0x03D2, so offset 608 gets D2 and 609 gets 03.
void set_config16(size_t at, uint16_t v) {
    auto *bytes = reinterpret_cast<unsigned char *>(_TermConfig);
    bytes[at] = static_cast<unsigned char>(v);
    bytes[at + 1] = static_cast<unsigned char>(v >> 8);
}

// The purchase receipt of a record with the flows' copy titles.
int purchase(const TransactionRecord &r, int merchant, const char *message = nullptr,
                    const char *debt = nullptr, const char *subsidy = nullptr, const char *discount = nullptr) {
    // The language is looked up at each call, so one list of cases can be run in Persian and then
    // in English. The title stays in a named local because the report is handed a bare pointer
    // into it.
    const std::string title = _TerminalLanguage == 0 ? fa(merchant ? "رسيد پذيرنده" : "رسيد مشتري")
                                                     : (merchant ? "Merchant Receipt" : "Customer Receipt");
    // The report's own result is passed back, so a caller can expect 0 for a printed copy or 255
    // for a refused one.
    return Rep_PrintPurchaseReport(title.c_str(), message, nullptr, nullptr, &r, merchant, debt, subsidy,
                                   discount);
}


class PurchaseReceipts : public prnfix::PrintTerminal {
  protected:
    // The base has to run first: it zeroes _TermConfig and _PosAuth, and would wipe the two values
    // written here if it ran after them.
    void SetUp() override {
        PrintTerminal::SetUp();
        // Agrees with the prnCurrency of 364 that the base has just set. Purchase cases in another
        // currency change both.
        set_config16(608, 364);
        // Copies the 11 digits without a terminator; the zeroes the base left behind end the
        // string.
        memcpy(_PosAuth.bytes + 161, "02155555555", 11);
        // These globals outlive a test and the base does not reset them, so a count or flag left
        // by an earlier test would otherwise add lines to this one's receipts.
        fetchField63 = 0;
        PurchaseMIDCount = 0;
        SelectedParam = 0;
        standin_ecr::reset();
    }
    void TearDown() override {
        standin_ecr::reset();
        PurchaseMIDCount = 0;
        PrintTerminal::TearDown();
    }

    // The codes zbar reads from the pages printed since the last clear of the printer folder,
    // one per line, in page order.
    std::string decode_pages() {
        // A page is decoded once: its name goes into seen_, and later calls skip it. A call
        // therefore returns the codes of the pages added since the previous call, and calling it
        // with the result dropped marks what is already there as old.
        std::string pages = term.ctl("printer pages"), out;
        size_t at = 0;
        while (at < pages.size()) {
            // The last name may come without a line feed. With "a\nb" the first pass takes "a" and
            // moves to offset 2; the second finds no line feed, takes "b" to the end and sets `at`
            // to the size, which ends the loop.
            size_t nl = pages.find('\n', at);
            std::string name = pages.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            at = nl == std::string::npos ? pages.size() : nl + 1;
            if (name.empty() || seen_.count(name)) continue;
            seen_.insert(name);
            // --raw prints the bare data without the symbology name, and -q with the dropped error
            // stream keeps messages out of the result. A page without a code adds nothing, so "no
            // code" is compared as an empty string.
            std::string cmd = "zbarimg --raw -q '" + term.root() + "/sim/printer/" + name + "' 2>/dev/null";
            if (FILE *p = popen(cmd.c_str(), "r")) {
                // A code longer than the buffer arrives in several pieces, which the appending
                // joins again.
                char buf[512];
                while (fgets(buf, sizeof buf, p)) out += buf;
                pclose(p);
            }
        }
        return out;
    }

    // Starts empty in each test, since the framework builds a new fixture object for each.
    std::set<std::string> seen_;
};

// One entry of a golden log. The name is written into the log as a "# name" heading, so renaming a
// case changes the golden. Some lists are run twice, once per language, so `run` has to set up
// what it needs again on every call.
struct Case {
    const char *name;
    std::function<void()> run;
};

// The purchase receipt's variants; each case starts from record P on a rial terminal.
std::vector<Case> purchase_cases() {
    // Undoes what an earlier case may have left: the currency of the 978 case, the code option,
    // the settlement flag and the ID count. The cases capture it by value because they outlive
    // this function.
    auto fresh = [] {
        set_config16(608, 364);
        set_config16(654, 0);
        prnCurrency = 364;
        fetchField63 = 0;
        PurchaseMIDCount = 0;
    };
    // The order of the entries is part of the goldens, as the logs are joined in this order.
    return {
        {"P customer", [=] { fresh(); EXPECT_EQ(purchase(record_p(), 0), 0); }},
        {"P merchant", [=] { fresh(); EXPECT_EQ(purchase(record_p(), 1), 0); }},
        {"buy type Gold, merchant", [=] {
             fresh();
             auto r = record_p();
             r.f.receiptVariant = 11;
             strcpy(r.f.subtitle, "Gold");
             EXPECT_EQ(purchase(r, 1), 0);
         }},
        {"purchase ID list, mode -5", [=] {
             fresh();
             auto r = record_p();
             strcpy(r.f.procCode, "800000");
             // The count is given twice, in the record and in the global PurchaseMIDCount, and
             // both say 3. Each ID's text starts at byte 20 of its entry; the middle one is thirty
             // zeros, so the golden pins how such an ID comes out between two others.
             le32(r.f.purchaseIdKind, -5);
             le32(r.f.purchaseCount, 3);
             strcpy(reinterpret_cast<char *>(r.f.purchaseMids[0] + 20), "111111111111111111111111111111");
             strcpy(reinterpret_cast<char *>(r.f.purchaseMids[1] + 20), "000000000000000000000000000000");
             strcpy(reinterpret_cast<char *>(r.f.purchaseMids[2] + 20), "333333333333333333333333333333");
             PurchaseMIDCount = 3;
             EXPECT_EQ(purchase(r, 0), 0);
         }},
        {"purchase ID typed", [=] {
             fresh();
             auto r = record_p();
             strcpy(r.f.procCode, "800000");
             // Same processing code as the list case, but fresh() left the count at 0, so the ID
             // comes from this single field.
             strcpy(r.f.purchaseId, "987654321");
             EXPECT_EQ(purchase(r, 0), 0);
         }},
        {"MAN card charge, customer then merchant", [=] {
             fresh();
             auto r = record_p();
             r.f.receiptVariant = 15;
             // printText is used here as a block of four separate strings at offsets 0, 40, 60 and
             // 80. Each ends with its own NUL; the card number, for instance, takes bytes 0 to 16.
             strcpy(r.f.printText, "6037991122334455");
             strcpy(r.f.printText + 40, "150000");
             strcpy(r.f.printText + 60, "0");
             strcpy(r.f.printText + 80, "DISC42");
             EXPECT_EQ(purchase(r, 0), 0);
             EXPECT_EQ(purchase(r, 1), 0);
         }},
        {"subsidy and discount: withdrawal", [=] {
             fresh();
             auto r = record_p();
             // 100,000 less the 30,000 subsidy and the 20,000 discount leaves 50,000 to withdraw.
             strcpy(r.f.amount, "100000");
             strcpy(r.f.f6Amount, "100000");
             EXPECT_EQ(purchase(r, 0, nullptr, nullptr, "30000", "20000"), 0);
         }},
        {"subsidy of the whole amount: no withdrawal", [=] {
             fresh();
             auto r = record_p();
             // The subsidy equals the amount, 100,000 - 100,000 = 0, so nothing is left to
             // withdraw; a debt of 7,000 is passed along with it.
             strcpy(r.f.amount, "100000");
             strcpy(r.f.f6Amount, "100000");
             EXPECT_EQ(purchase(r, 0, nullptr, "7000", "100000"), 0);
         }},
        {"host labels, 12-digit amounts", [=] {
             fresh();
             // Four label slots lie 31 bytes apart, at 350, 381, 412 and 443. The copies carry no
             // terminator and depend on the zeroes around them.
             memcpy(_PosAuth.bytes + 350, "000000Subsidy X", 15);
             memcpy(_PosAuth.bytes + 412, "000000Subsidy X", 15);
             memcpy(_PosAuth.bytes + 381, "00000Taken", 10);
             memcpy(_PosAuth.bytes + 443, "00000Taken", 10);
             auto r = record_p();
             // 5,000,000,000 does not fit in 32 bits, and neither does the remaining 4,000,000,000
             // fit in a signed 32-bit number, so the amounts must be handled in a wider type.
             strcpy(r.f.amount, "5000000000");
             strcpy(r.f.f6Amount, "5000000000");
             EXPECT_EQ(purchase(r, 0, nullptr, nullptr, "1000000000", nullptr), 0);
             // Clears all four slots, 4 x 31 = 124 bytes. fresh() does not touch _PosAuth, so the
             // labels would otherwise show up in the cases after this one.
             memset(_PosAuth.bytes + 350, 0, 124);
         }},
        {"settlement amount and notice", [=] {
             fresh();
             // Goes together with a settled amount of 45,000 that differs from the 50,000 paid;
             // fresh() in the next case puts the flag back to 0.
             fetchField63 = 1;
             auto r = record_p();
             strcpy(r.f.settledAmount, "45000");
             strcpy(reinterpret_cast<char *>(r.f.field47), "Settled next day");
             EXPECT_EQ(purchase(r, 1), 0);
         }},
        {"not confirmed by the register, then a copy title as message", [=] {
             fresh();
             // Three kinds of message are tried in turn: the register's notice, a text equal to
             // the copy's own title, and free text. The first two are chosen when the case runs,
             // so that they match the language of that run.
             const std::string notice =
                 _TerminalLanguage == 0 ? fa("*تاييددريافت نشد.به صندوق مراجعه کنيد*")
                                        : "*No Confirmation.Refer to Admin*";
             EXPECT_EQ(purchase(record_p(), 0, notice.c_str()), 0);
             const std::string copy = _TerminalLanguage == 0 ? fa("رسيد مشتري") : "Customer Receipt";
             EXPECT_EQ(purchase(record_p(), 0, copy.c_str()), 0);
             EXPECT_EQ(purchase(record_p(), 0, "Paid at the counter"), 0);
         }},
        {"currency 978", [=] {
             fresh();
             // The configuration and prnCurrency change together. f6Amount is set to 40,000
             // against an amount of 50,000, so the golden shows which figure stands on which line.
             set_config16(608, 978);
             prnCurrency = 978;
             auto r = record_p();
             strcpy(r.f.f6Amount, "40000");
             strcpy(r.f.printText, "Rate 1 EUR = 40000 IRR");
             EXPECT_EQ(purchase(r, 0), 0);
             // Printing must leave the global currency as it found it.
             EXPECT_EQ(prnCurrency.load(), 978);
         }},
        {"register items and QR", [=] {
             fresh();
             auto r = record_p();
             r.f.originKind = 7;
             // The flag is the character '0', not the number 0; the number means that no register
             // code is waiting, as the check after the first copy shows.
             Barcod_QRFlag = '0';
             strcpy(Qr_Barcode_Ravo, "REG-QR-0001");
             EXPECT_EQ(purchase(r, 0), 0);
             // The first copy uses up the register's code: flag and text are both cleared, so the
             // merchant copy printed next goes without it.
             EXPECT_EQ(Barcod_QRFlag, 0);
             EXPECT_EQ(Qr_Barcode_Ravo[0], 0);
             EXPECT_EQ(purchase(r, 1), 0);
         }},
    };
}


// Runs in Persian, the language the base fixture selects. The two languages have separate goldens
// here, whereas the tests further down append both runs to one.
TEST_F(PurchaseReceipts, VariantsPersian) {
    const std::string got = run_cases(purchase_cases());
    expect_golden("purchase_fa.log", got);
}

TEST_F(PurchaseReceipts, VariantsEnglish) {
    // Has to be set before the cases run, since titles and messages are picked during the run. The
    // next test's SetUp returns it to 0.
    _TerminalLanguage = 1;
    const std::string got = run_cases(purchase_cases());
    expect_golden("purchase_en.log", got);
}

// The codes on the merchant copy: the transaction barcode (option 1) or QR code (option 2), and
// the register's QR code or barcode, on the first copy only.
TEST_F(PurchaseReceipts, CodesReadFromThePages) {
    struct {
        const char *name;
        uint16_t option;
        uint8_t origin;
        unsigned char flag;
        const char *text;
        int merchant;
        // The transaction barcode is the amount padded to 12 digits, the approval code, then
        // Persian month, day, hour and minute: 000000050000, 123456, 12221030. The QR code carries
        // the same sale as comma-separated fields with the card's middle digits masked. A register
        // barcode is filled up with zeros on the right.
        const char *decoded;
    } cases[] = {
        {"barcode option", 1, 1, 0, "", 1, "00000005000012345612221030\n"},
        {"barcode option, customer copy", 1, 1, 0, "", 0, ""},
        {"QR option", 2, 1, 0, "", 1, "KIB,12345678,999999_**_7890,123456,000123456789,1403/12/22,10:30:45,50000\n"},
        {"register QR", 0, 7, '0', "REG-QR-0001", 0, "REG-QR-0001\n"},
        {"register barcode", 0, 8, '1', "1234567890", 0, "12345678900000000000000000\n"},
        {"register code, plain origin", 0, 1, '0', "REG-QR-0001", 0, ""},
    };
    for (const auto &c : cases) {
        // Selects the transaction code for this row: 1 for the barcode, 2 for the QR code, 0 for
        // neither.
        set_config16(654, c.option);
        standin_ecr::reset();
        Barcod_QRFlag = c.flag;
        strcpy(Qr_Barcode_Ravo, c.text);
        auto r = record_p();
        r.f.originKind = c.origin;
        // The result is dropped on purpose: this marks the pages of earlier rows as read, so the
        // next call returns the codes of this purchase alone.
        decode_pages();
        EXPECT_EQ(purchase(r, c.merchant), 0) << c.name;
        EXPECT_EQ(decode_pages(), c.decoded) << c.name;
        // These rows have option 0, so the second, merchant copy has no transaction code either,
        // and an empty result proves that the register's code was not repeated.
        if (c.origin >= 7) {
            EXPECT_EQ(purchase(r, 1), 0) << c.name;
            EXPECT_EQ(decode_pages(), "") << c.name << ": the second copy has no register code";
        }
    }
}

// The record holds 20 purchase merchant IDs; a larger count reads no further (ASan).
TEST_F(PurchaseReceipts, MerchantIdCountBeyondTheRecord) {
    // Held on the heap so that a read past the end of the record lands outside its allocation,
    // where the address sanitizer reports it.
    auto r = std::make_unique<TransactionRecord>(record_p());
    strcpy(r->f.procCode, "800000");
    le32(r->f.purchaseIdKind, -7);
    // Without a NUL, a copy that trusted the text to be terminated would run on into the next
    // entry.
    for (auto &mid : r->f.purchaseMids) memset(mid + 20, '7', 76);  // no NUL inside the entry text
    // Five more than the record can hold. The count inside the record stays 0 here; the limit is
    // tested through this global.
    PurchaseMIDCount = 25;
    EXPECT_EQ(purchase(*r, 0), 0);
    EXPECT_EQ(term.call_sequence("prn.text").size() > 0, true);
    // Counts log lines, not matches, so a line with more than thirty sevens still counts once.
    // Twenty lines mean that each stored ID was printed and nothing beyond them.
    size_t ids = 0;
    for (const auto &l : receipt())
        if (l.find(std::string(30, '7')) != std::string::npos) ++ids;
    EXPECT_EQ(ids, 20u);
}

// A printer fault on the footer's page: the copy is laid out again; on a foreign-currency
// terminal its title gains "Print Again". Low battery: 255 after 6 simulated seconds, no page.
TEST_F(PurchaseReceipts, PrintCycle) {
    _TerminalLanguage = 1;
    set_config16(608, 978);
    prnCurrency = 978;
    auto r = record_p();
    strcpy(r.f.f6Amount, "40000");
    // Printing one receipt beforehand gives the next one the usual start, with its head already on
    // the paper. The log is then cleared, so the titles counted below belong to the faulted
    // receipt alone.
    EXPECT_EQ(purchase(r, 0), 0);  // the first receipt's head is printed
    clear();
    term.ctl("printer fail-at 2 -3702");
    EXPECT_EQ(purchase(r, 0), 0);
    const auto log = receipt();
    std::vector<size_t> titles;
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i] == "LINE [C s20 N \"Customer Receipt\"]") titles.push_back(i);
    // Two titles stand for two layouts, the failed attempt and the repeat. This has to stop the
    // test when it fails, because the next checks index into both entries.
    ASSERT_EQ(titles.size(), 2u) << prntest::join(log);
    EXPECT_NE(log[titles[0] + 1], "LINE [C s20 N \"Print Again\"]");
    EXPECT_EQ(log[titles[1] + 1], "LINE [C s20 N \"Print Again\"]");

    // Switched off first, so that what follows shows the low-battery status alone.
    term.ctl("printer fail-at off");
    // Lets the simulated clock run ten times faster, so that the wait of six simulated seconds
    // costs well under a second of real time.
    term.ctl("time rate 10");
    term.ctl("printer status -1024");
    clear();
    const int64_t t0 = sim::mono_ns();
    EXPECT_EQ(purchase(r, 0), 255);
    // Nanoseconds are turned into milliseconds; 100 ms of tolerance makes 5,900 the lowest
    // accepted wait.
    EXPECT_GE((sim::mono_ns() - t0) / 1000000, 6000 - 100);
    term.ctl("printer status 0");
    // One copy, not laid out again.
    const auto low = receipt();
    EXPECT_EQ(std::count(low.begin(), low.end(), "LINE [C s20 N \"Customer Receipt\"]"), 1) << prntest::join(low);

    // The currency receipt answers the same printer status with the same 255.
    term.ctl("printer status -1024");
    EXPECT_EQ(Rep_PrintCurrencyInfo("EUR", "40000", "1.5", "250000", 1), 255);
    term.ctl("printer status 0");
}

// A subsidy copy printed again after a fault is the same copy: its copy line follows the
// caller's arguments on every attempt.
TEST_F(PurchaseReceipts, SubsidyCopyPrintedAgain) {
    _TerminalLanguage = 1;
    TransactionRecord r = record_p();
    strcpy(r.f.amountBeforeSubsidy, "50000");
    // As in PrintCycle, a first copy puts the head on the paper; its log is dropped before the
    // fault is armed.
    EXPECT_EQ(Rep_PrintSubsidePurchaseReport("Print Again", "Customer", nullptr, nullptr, &r, 0), 0);
    clear();
    term.ctl("printer fail-at 2 -3702");
    EXPECT_EQ(Rep_PrintSubsidePurchaseReport("Print Again", "Customer", nullptr, nullptr, &r, 0), 0);
    const auto log = receipt();
    size_t customer = 0, merchant = 0;
    for (const auto &l : log) {
        // Adds 1 for each line that contains the text, as the comparison yields 0 or 1.
        customer += l.find("Success/Subside/Customer") != std::string::npos;
        merchant += l.find("Success/Subside/Merchant") != std::string::npos;
    }
    // One customer line for the failed attempt and one for the repeat. A merchant line would mean
    // that the repeat had lost the caller's arguments.
    EXPECT_EQ(customer, 2u) << prntest::join(log);
    EXPECT_EQ(merchant, 0u);
}

struct FailureCase {
    const char *name;
    const char *procCode;
    // Mind the order: the table has the code before the alert, while the report takes the alert
    // first and then the code.
    int code, alert, customer;
    const char *extra;
    // Null keeps the card number of record P.
    const char *pan;
    int result;
};

// The failure receipt in both languages, and the no-answer receipt.
TEST_F(PurchaseReceipts, FailureAndNoAnswer) {
    // The cases hold references to these rows, so the table has to stay alive for as long as they
    // are run. The code 96 row expects 255 and prints nothing.
    static const FailureCase kFailures[] = {
        {"51 customer", "000000", 51, 0, 1, nullptr, nullptr, 0},
        {"34 customer, alert 0", "000000", 34, 0, 1, nullptr, nullptr, 0},
        {"34 merchant, alert 1", "000000", 34, 1, 0, nullptr, nullptr, 0},
        {"1 customer", "000000", 1, 0, 1, nullptr, nullptr, 0},
        {"96: nothing", "000000", 96, 0, 1, nullptr, nullptr, 255},
        {"800000 merchant, extra title, card 65", "800000", 55, 0, 0, "Extra", "9999996512345678", 0},
        {"280000 customer, extra title", "280000", 6, 0, 1, "Extra", nullptr, 0},
    };
    std::vector<Case> cases;
    for (const auto &f : kFailures)
        cases.push_back({f.name, [&f] {
                             // Built anew on every run, so the English pass starts from the same
                             // record as the Persian one.
                             auto r = record_p();
                             strcpy(r.f.procCode, f.procCode);
                             if (f.pan) strcpy(r.f.pan, f.pan);
                             EXPECT_EQ(Rep_PrintPurchaseErrorReport(f.extra, nullptr, nullptr, nullptr, &r, f.alert,
                                                                    f.code, f.customer),
                                       f.result)
                                 << f.name;
                         }});
    struct NoAnswer {
        const char *name, *procCode, *amount;
        uint8_t category, unit;
    };
    // Amounts come in two forms, padded to 12 digits ("000000012000") and plain ("12000"), and
    // both have to be accepted.
    static const NoAnswer kNoAnswer[] = {
        {"no answer, purchase", "000000", "000000012000", 0, 0},
        {"no answer, buy type", "000000", "000000012000", 11, 0},
        {"no answer, coupon of 0", "280000", "0", 0, 0},
        {"no answer, top-up", "370000", "20000", 0, 0},
        {"no answer, unit payment", "600272", "12000", 0, 1},
    };
    for (const auto &n : kNoAnswer)
        cases.push_back({n.name, [&n] {
                             auto r = record_p();
                             strcpy(r.f.stan, "000321");
                             strcpy(r.f.procCode, n.procCode);
                             strcpy(r.f.amount, n.amount);
                             r.f.receiptVariant = n.category;
                             // Written through the record's byte view, at the offset where the
                             // receipt looks for the unit.
                             r.raw[1006] = n.unit;
                             EXPECT_EQ(Rep_Print_BadPurchase(nullptr, "Purchase", nullptr, nullptr, &r), 0) << n.name;
                         }});
    std::string got = run_cases(cases);
    // The list runs a second time in English and is appended, so the golden holds the Persian logs
    // first and the same headings again after them.
    _TerminalLanguage = 1;
    got += run_cases(cases);
    expect_golden("failure.log", got);
}


// The fuel-credit payment's record: 500,000 of fuel, 250,000 of credit left, 120,000 payable.
TransactionRecord fuel_record() {
    TransactionRecord r = record_p();
    strcpy(r.f.pan, "6362141111111111");
    strcpy(r.f.cardLabel, "Fuel Bank");
    strcpy(r.f.rrn, "000999888777");
    strcpy(r.f.stan, "000777");
    strcpy(r.f.amount, "500000");
    strcpy(r.f.f6Amount, "500000");
    // These two amounts are padded to 12 digits, unlike the plain ones above. The 120,000 payable
    // is repeated by the tests as a number in RemainOfPayingAmount.
    strcpy(r.f.amount05, "000000250000");
    strcpy(r.f.amount41, "000000120000");
    return r;
}

// The fuel receipts: the purchase and no-answer receipts through the dispatch of a type-11
// payment service, the payment receipt titled by its group.
TEST_F(PurchaseReceipts, Fuel) {
    std::vector<Case> cases = {
        {"fuel purchase, customer", [] {
             // The fuel details travel in the global inf_fuel, while the call itself gets a plain
             // purchase record for the 120,000 payable.
             inf_fuel = fuel_record();
             RemainOfPayingAmount = 120000;
             _PaymentService[0].serviceType = 11;
             // Selects entry 0 of the service table, whose type 11 leads an ordinary purchase call
             // to the fuel receipt. Setting it back to -1 afterwards ends that routing for later
             // calls.
             _PaymentServiceID = 0;
             auto r = record_p();
             strcpy(r.f.amount, "120000");
             EXPECT_EQ(purchase(r, 0), 0);
             _PaymentServiceID = -1;
         }},
        {"fuel no answer", [] {
             inf_fuel = fuel_record();
             RemainOfPayingAmount = 120000;
             // Relies on the case before it, which gave entry 0 its type 11; run alone or moved
             // ahead of it, this case would meet a zeroed service entry.
             _PaymentServiceID = 0;
             auto r = record_p();
             strcpy(r.f.amount, "120000");
             EXPECT_EQ(Rep_Print_BadPurchase(nullptr, "Purchase", nullptr, nullptr, &r), 0);
             _PaymentServiceID = -1;
         }},
        {"fuel payment, group title, offline", [] {
             // One group with ID 7 is registered and the record carries the same ID, so the
             // receipt takes "Fuel Group" as its title. The count returns to 0 at the end, which
             // hides the group from the next case.
             PaySrvcGroupCount = 1;
             _PaySrvcGroups[0].groupId[0] = 7;
             strcpy(_PaySrvcGroups[0].name, "Fuel Group");
             auto r = fuel_record();
             r.f.payGroupId[0] = 7;
             strcpy(r.f.printText, "Paid at pump 4");
             RemainOfPayingAmount = 120000;
             EXPECT_EQ(Rep_PrintPaymentReport_fuel("Customer", nullptr, nullptr, nullptr, &r, 0, 0), 0);
             PaySrvcGroupCount = 0;
         }},
        {"fuel payment, segment and service, 12-digit price", [] {
             auto r = fuel_record();
             // Group 9 is not in the table, so the title has to come from elsewhere: first with
             // receipt variant 12, then with variant 0.
             r.f.payGroupId[0] = 9;
             r.f.receiptVariant = 12;
             RemainOfPayingAmount = 120000;
             EXPECT_EQ(Rep_PrintPaymentReport_fuel(nullptr, nullptr, nullptr, nullptr, &r, 1, 0), 0);
             r.f.receiptVariant = 0;
             // 2,500,000,000 is above 2,147,483,647, the largest signed 32-bit number.
             strcpy(r.f.amount, "2500000000");
             EXPECT_EQ(Rep_PrintPaymentReport_fuel(nullptr, nullptr, nullptr, nullptr, &r, 1, 0), 0);
         }},
    };
    std::string got = run_cases(cases);
    _TerminalLanguage = 1;
    got += run_cases(cases);
    // The base fixture does not reset these two globals, so the test clears them itself to keep
    // fuel data out of later ones.
    memset(&inf_fuel, 0, sizeof inf_fuel);
    RemainOfPayingAmount = 0;
    expect_golden("fuel.log", got);
}


// The currency information receipt: percentage and amount fees, the date of today.
TEST_F(PurchaseReceipts, CurrencyInformation) {
    // The last argument tells how the fee text is meant: with 1, "1.5" is a percentage; with 0,
    // "25000" is an amount. No date is passed in, so the golden depends on the frozen clock.
    std::vector<Case> cases = {
        {"percentage fee", [] { EXPECT_EQ(Rep_PrintCurrencyInfo("EUR to IRR", "40000", "1.5", "250000", 1), 0); }},
        {"amount fee", [] { EXPECT_EQ(Rep_PrintCurrencyInfo("USD to IRR", "35000", "25000", "100000", 0), 0); }},
    };
    std::string got = run_cases(cases);
    _TerminalLanguage = 1;
    got += run_cases(cases);
    expect_golden("currency.log", got);
}

// A subsidy purchase of 1,650,000: 1,000,000 from the coupon credit, 650,000 from the card.
TransactionRecord subsidy_record() {
    // The figures agree with each other: the goods add up to 1,200,000 + 450,000 = 1,650,000, the
    // same as 1,000,000 of credit plus 650,000 from the card. In the basket '&' parts name from
    // price, '#' ends an item and '@' ends the list.
    TransactionRecord r = record_p();
    strcpy(r.f.procCode, "280000");
    r.f.receiptVariant = 2;
    strcpy(r.f.printText, "Items=Rice&1200000#Oil&450000#@");
    strcpy(r.f.amountBeforeSubsidy, "1650000");
    strcpy(r.f.subsidyAmount, "1000000");
    strcpy(r.f.f6Amount, "650000");
    strcpy(r.f.subsidyRef, "ORD-77");
    return r;
}

// The subsidy receipt's variants.
TEST_F(PurchaseReceipts, Subsidy) {
    // Returns a string by value, so a c_str() taken inside a call's argument list stays valid
    // until that call is over.
    auto copy = [](const char *en, const char *fa_text) {
        return _TerminalLanguage == 0 ? fa(fa_text) : std::string(en);
    };
    // The flows' customer copy.
    auto customer = [=](const TransactionRecord &r) {
        const std::string title = copy("Customer", "مشتري");
        EXPECT_EQ(Rep_PrintSubsidePurchaseReport(title.c_str(), nullptr, nullptr, nullptr, &r, 0), 0);
    };
    std::vector<Case> cases = {
        {"customer", [=] {
             auto r = subsidy_record();
             customer(r);
         }},
        {"merchant, settlement, market regulation", [=] {
             auto r = subsidy_record();
             // A settlement account of four characters here and of three in the second call, which
             // also goes without a message.
             strcpy(r.f.settleAccount, "IR12");
             strcpy(r.f.subtitle, "Market");
             EXPECT_EQ(Rep_PrintSubsidePurchaseReport(copy("Merchant", "پذيرنده").c_str(),
                                                      copy("Customer Signature", "امضا مشتري").c_str(), nullptr,
                                                      nullptr, &r, 1),
                       0);
             strcpy(r.f.settleAccount, "IR1");
             EXPECT_EQ(Rep_PrintSubsidePurchaseReport(copy("Merchant", "پذيرنده").c_str(), nullptr, nullptr,
                                                      nullptr, &r, 1),
                       0);
         }},
        {"basket not closed", [=] {
             auto r = subsidy_record();
             // The closing "#@" is left off, so neither the last item nor the list is terminated.
             strcpy(r.f.printText, "Items=Rice&1200000#Oil&450000");
             customer(r);
         }},
        {"card paid more than the rest", [=] {
             auto r = subsidy_record();
             // The rest after the coupon is 1,650,000 - 1,000,000 = 650,000, so the card has paid
             // 50,000 more than that.
             strcpy(r.f.f6Amount, "700000");
             customer(r);
         }},
        {"coupon of 0, then a coupon above the amount", [=] {
             auto r = subsidy_record();
             strcpy(r.f.subsidyAmount, "0");
             customer(r);
             // 2,000,000 is above the purchase of 1,650,000, so a plain subtraction would go below
             // zero. The card amount is emptied as well, which leaves the receipt no figure of its
             // own for it.
             strcpy(r.f.subsidyAmount, "2000000");
             r.f.f6Amount[0] = 0;
             customer(r);
         }},
        {"reprint of the merchant copy, 12-digit amounts", [=] {
             auto r = subsidy_record();
             // The sum still holds, 1,000,000,000 + 4,000,000,000 = 5,000,000,000, with values
             // beyond 32 bits.
             strcpy(r.f.amountBeforeSubsidy, "5000000000");
             strcpy(r.f.subsidyAmount, "1000000000");
             strcpy(r.f.f6Amount, "4000000000");
             EXPECT_EQ(Rep_PrintSubsidePurchaseReport(copy("Print Again", "چاپ مجدد").c_str(),
                                                      copy("Merchant", "پذيرنده").c_str(), nullptr, nullptr, &r, 1),
                       0);
         }},
        {"currency 978", [=] {
             set_config16(608, 978);
             auto r = subsidy_record();
             customer(r);
             // Put back by hand, as this list has no common reset and the English pass follows
             // straight after.
             set_config16(608, 364);
         }},
    };
    std::string got = run_cases(cases);
    _TerminalLanguage = 1;
    got += run_cases(cases);
    expect_golden("subsidy.log", got);
}

// The basket walk stops at the split buffers' limits.
TEST_F(PurchaseReceipts, SubsidyBasketLimits) {
    struct {
        const char *name;
        std::string basket;
        // Goods expected to be reported. "Items" counts when it is among the first ten '@' pieces
        // and closed by '@': with a to j in front it is the eleventh and gives 0. A hundred and
        // fifty bare '#' are empty goods, of which 100 are reported.
        int goods;
    } cases[] = {
        {"two goods", "A=1@Items=Rice&1200000#Oil&450000#@", 2},
        {"no Items piece", "A=1@B=2@", 0},
        {"Items last, not closed", "Items=Rice&1#", 0},
        {"Items the eleventh piece", "a=1@b=1@c=1@d=1@e=1@f=1@g=1@h=1@i=1@j=1@Items=R&1#@", 0},
        {"150 goods: the first 100", "Items=" + std::string(150, '#') + "@", 100},
        {"a value over 300 characters", "Items=" + std::string(400, 'n') + "&1#@", 0},
    };
    for (const auto &c : cases) {
        int seen = 0;
        // Captures nothing, so that it can serve as a plain callback; the counter reaches it
        // through the context pointer. The length checks hold the walk to at most 300 characters
        // per value.
        auto count = [](const char *name, const char *amount, void *ctx) {
            EXPECT_LE(strlen(name), 300u);
            EXPECT_LE(strlen(amount), 300u);
            ++*static_cast<int *>(ctx);
        };
        const int n = PrnSubsidyBasket(c.basket.c_str(), count, &seen);
        // The returned number must agree with how often the callback was really called.
        EXPECT_EQ(n, seen) << c.name;
        EXPECT_EQ(n, c.goods) << c.name;
    }
}


// A paid QR payment of 50,000 by mobile 09121234567.
QrReceiptInfo qr_info() {
    QrReceiptInfo q{};
    strcpy(q.mobile, "09121234567");
    strcpy(q.amount, "50000");
    strcpy(q.paidAmount, "50000");
    static const uint8_t kWhen[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45};
    memcpy(q.dateTime, kWhen, sizeof kWhen);
    strcpy(q.dateText, "1403/12/22 10:30");
    strcpy(q.stan, "000321");
    strcpy(q.rrn, "000123456789");
    // One character shorter than the ID in the three-wallet case, so that the two cases lie on
    // either side of a length limit.
    strcpy(q.qrId, "QR12345678901234567890123");  // 25 characters
    return q;
}

void wallet(WalletRecord &w, const char *fa_name, const char *en_name, int32_t kind, int32_t count) {
    // Clears what an earlier case or the first language pass left, since the records handed in are
    // static.
    w = WalletRecord{};
    strcpy(w.text1, fa(fa_name).c_str());
    strcpy(w.text2, en_name);
    le32(w.values[0], kind);
    le32(w.count, count);
}

// The QR code the customer scans, read from the page; the paid and failed QR receipts.
TEST_F(PurchaseReceipts, QrPayment) {
    _TerminalLanguage = 1;
    decode_pages();
    EXPECT_EQ(Rep_PrintQR_Payment("PAYQR:TEST-001:50000", "50000"), 0);
    // The decoded text must equal the payload passed in; the line feed is added by zbar.
    EXPECT_EQ(decode_pages(), "PAYQR:TEST-001:50000\n");
    const auto log = receipt();
    EXPECT_NE(std::find(log.begin(), log.end(), "LINE [R s20 B \"50,000 IRR\"] [L s20 B \"Amount:\"]"), log.end())
        << prntest::join(log);
    // A printer that stays unready at the code's check: the receipt goes on without the code.
    clear();
    term.ctl("time rate 10");
    // The status stays bad until the call returns, so no wait for the printer can succeed. The log
    // was cleared before, so an image found below could not come from the first receipt.
    term.ctl("printer status -1024");
    EXPECT_EQ(Rep_PrintQR_Payment("PAYQR:TEST-001:50000", "50000"), 255);
    term.ctl("printer status 0");
    EXPECT_TRUE(term.call_sequence("prn.image(qr").empty());
}

TEST_F(PurchaseReceipts, QrReceipts) {
    // Static because the global wallet pointer refers to it between cases, and because the reprint
    // case uses the records filled by the case before it.
    static WalletRecord wallets[3];
    std::vector<Case> cases = {
        {"purchase, one wallet, customer", [] {
             wallet(wallets[0], "زاوي", "Zavy", 5, 1);
             g_sGlVars.wallets = wallets;
             g_sGlVars.walletCount = 1;
             auto q = qr_info();
             // A writable buffer, because the receipt shortens the terminal number in place: ten
             // characters go in and the first eight remain.
             char tid[] = "1234567890";
             EXPECT_EQ(Rep_PrintQrPaymentInquiry(&q, 0, 9, tid), 0);
             EXPECT_STREQ(tid, "12345678");
         }},
        {"inquiry, three wallets, unknown kind, merchant, long QR ID", [] {
             wallet(wallets[0], "زاوي", "Zavy", 5, 3);
             wallet(wallets[1], "پلمار", "Pelmar", 2, 0);
             wallet(wallets[2], "ديگر", "Other", 7, 0);
             g_sGlVars.wallets = wallets;
             g_sGlVars.walletCount = 3;
             // SetUp zeroes _PosAuth between tests, not between cases. This value therefore stays
             // for the cases that follow and for the whole English pass, and the golden reflects
             // that.
             memcpy(_PosAuth.bytes + 136, "IR998877", 8);
             auto q = qr_info();
             q.copy = 1;
             strcpy(q.paidAmount, "45000");
             strcpy(q.qrId, "QR123456789012345678901234");  // 26 characters
             char tid[] = "87654321";
             // The 4 matches none of the wallet kinds 5, 2 and 7 set above, which makes this the
             // unknown-kind case.
             EXPECT_EQ(Rep_PrintQrPaymentInquiry(&q, 1, 4, tid), 0);
         }},
        {"reprint, wallet of kind 2", [] {
             // Needs the three records of the previous case; the 2 passed below is the kind of the
             // second one, Pelmar.
             g_sGlVars.wallets = wallets;
             g_sGlVars.walletCount = 3;
             auto q = qr_info();
             q.footerLogo = 16;
             char tid[] = "87654321";
             EXPECT_EQ(Rep_PrintQrPaymentInquiry_PrintAgain(&q, 1, 2, tid), 0);
         }},
        {"failed inquiry, code 51", [] {
             auto q = qr_info();
             le32(q.respCode, 51);
             strcpy(q.paidAmount, "");
             // The first and the fifth footer are filled with empty ones between them, so the
             // golden shows how the gap is handled.
             strcpy(q.footers[0], "Footer one");
             strcpy(q.footers[4], "Footer five");
             EXPECT_EQ(Rep_PrintQrBadInquiry(&q, "51"), 0);
         }},
    };
    std::string got = run_cases(cases);
    _TerminalLanguage = 1;
    got += run_cases(cases);
    // The fixture does not reset the wallet list, so the pointer and count are cleared here for
    // the tests that follow.
    g_sGlVars.wallets = nullptr;
    g_sGlVars.walletCount = 0;
    expect_golden("qr.log", got);
}


// One page golden per receipt family: the page holding the receipt's body, pixel for pixel, and
// the codes zbar reads on it.
TEST_F(PurchaseReceipts, PageGoldens) {
    static WalletRecord one;
    struct Page {
        // Also names the golden image, page_<name>.png.
        const char *name;
        int language;
        std::function<void()> run;
        const char *codes;
    };
    const Page pages[] = {
        {"purchase_fa", 0, [] { EXPECT_EQ(purchase(record_p(), 0), 0); }, ""},
        {"failure_en", 1,
         [] {
             auto r = record_p();
             EXPECT_EQ(Rep_PrintPurchaseErrorReport(nullptr, nullptr, nullptr, nullptr, &r, 0, 51, 1), 0);
         },
         ""},
        {"noanswer_fa", 0,
         [] {
             auto r = record_p();
             strcpy(r.f.amount, "000000012000");
             EXPECT_EQ(Rep_Print_BadPurchase(nullptr, fa("خريد").c_str(), nullptr, nullptr, &r), 0);
         },
         ""},
        {"fuel_fa", 0,
         [] {
             inf_fuel = fuel_record();
             RemainOfPayingAmount = 120000;
             auto r = record_p();
             // Calls the fuel receipt directly; the Fuel test reaches it through the payment
             // service instead.
             EXPECT_EQ(Rep_PrintPurchaseReport_fuel(fa("رسيد مشتري").c_str(), nullptr, nullptr, nullptr, &r, 0), 0);
         },
         ""},
        {"currency_en", 1, [] { EXPECT_EQ(Rep_PrintCurrencyInfo("EUR to IRR", "40000", "1.5", "250000", 1), 0); },
         ""},
        {"qr_fa", 0,
         [] {
             wallet(one, "زاوي", "Zavy", 5, 1);
             g_sGlVars.wallets = &one;
             g_sGlVars.walletCount = 1;
             auto q = qr_info();
             char tid[] = "12345678";
             EXPECT_EQ(Rep_PrintQrPaymentInquiry(&q, 0, 5, tid), 0);
             g_sGlVars.wallets = nullptr;
             g_sGlVars.walletCount = 0;
         },
         ""},
        {"subsidy_fa", 0,
         [] {
             auto r = subsidy_record();
             EXPECT_EQ(Rep_PrintSubsidePurchaseReport(fa("مشتري").c_str(), nullptr, nullptr, nullptr, &r, 0), 0);
         },
         ""},
        {"qrcode_en", 1, [] { EXPECT_EQ(Rep_PrintQR_Payment("PAYQR:TEST-001:50000", "50000"), 0); },
         "PAYQR:TEST-001:50000\n"},
        {"merchant_qr_fa", 0,
         [] {
             // Option 2 puts the transaction QR code on the merchant copy; it is reset afterwards
             // so that a page added below would not inherit it.
             set_config16(654, 2);
             EXPECT_EQ(purchase(record_p(), 1), 0);
             set_config16(654, 0);
         },
         "KIB,12345678,999999_**_7890,123456,000123456789,1403/12/22,10:30:45,50000\n"},
    };
    for (const auto &p : pages) {
        _TerminalLanguage = p.language;
        decode_pages();
        p.run();
        // The receipt's last page is the next receipt's head; its body is on the page before.
        const std::vector<std::string> names = page_paths();
        // Stops the test before the index below: with fewer than two pages the unsigned
        // subtraction would wrap round.
        ASSERT_GE(names.size(), 2u) << p.name;
        const std::string body = names[names.size() - 2];
        ftktest::expect_golden_png(body, std::string(PRN_TEST_DIR) + "/golden/page_" + p.name + ".png");
        // Read from the body page alone, so a code that slipped onto another page would be missed
        // here and fail the comparison.
        std::string codes;
        if (FILE *z = popen(("zbarimg --raw -q '" + body + "' 2>/dev/null").c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, z)) codes += buf;
            pclose(z);
        }
        EXPECT_EQ(codes, p.codes) << p.name;
    }
}


// The failure receipt's extra title joins with CR LF after a card whose characters 7 and 8 are
// "65", with LF alone otherwise.
TEST_F(PurchaseReceipts, FailureExtraTitleBreak) {
    // Characters 7 and 8 are "65" in the first card number and "12" in the second.
    for (const char *pan : {"9999996512345678", "9999991234567890"}) {
        clear();
        auto r = record_p();
        strcpy(r.f.pan, pan);
        EXPECT_EQ(Rep_PrintPurchaseErrorReport("Extra", nullptr, nullptr, nullptr, &r, 0, 51, 1), 0);
        bool crlf = false, lf = false;
        for (const auto &c : term.call_sequence("prn.text")) {
            // The call log gives the text as hex digits; lower case on both sides makes the search
            // independent of how they were written.
            std::string lower = c;
            for (auto &ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            crlf = crlf || lower.find("0d0a4578747261") != std::string::npos;  // "\r\nExtra"
            // This pattern is the tail of the one above, so it is found for both cards; the CR LF
            // flag alone tells them apart.
            lf = lf || lower.find("0a4578747261") != std::string::npos;        // "\nExtra"
        }
        EXPECT_TRUE(lf) << pan;
        EXPECT_EQ(crlf, pan[6] == '6') << pan;
    }
}


// A unit payment without answer names the unit of its record's byte 1006 (the payment flows'
// getCurrencyTextID_2 gives the word, set right after the amount).
TEST_F(PurchaseReceipts, NoAnswerUnitPaymentNamesItsUnit) {
    auto r = record_p();
    strcpy(r.f.procCode, "600272");
    strcpy(r.f.amount, "12000");
    // Unit 7 is expected to print as the word searched for below, directly after the amount with
    // no space: 12000 becomes "12,000" and the word follows.
    r.raw[1006] = 7;
    EXPECT_EQ(Rep_Print_BadPurchase(nullptr, "Payment", nullptr, nullptr, &r), 0);
    const auto log = receipt();
    bool found = false;
    for (const auto &l : log) found = found || l.find("12,000ليتر") != std::string::npos;
    EXPECT_TRUE(found) << prntest::join(log);
}

}  // namespace
