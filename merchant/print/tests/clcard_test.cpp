// The contactless stored-value card's receipts: their lines against the receipt-log goldens, the
// printed pages, the credit texts and the print cycle.
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ftk/testkit.h"
#include "mdevice/vqkeys.h"
#include "walletfix.h"
#include "simtest/until.h"

namespace {

using prnfix::fa;

// A sale of 50,000 paid from the card, 2025-03-12 10:30:45 (1403/12/22).
TransactionRecord card_record(const char *paid = "") {
    // Zero-filling leaves each text field that is not set below an empty string, and each strcpy a
    // terminated one.
    TransactionRecord r{};
    strcpy(r.f.terminalId, "12345678");
    strcpy(r.f.rrn, "000987654321");
    strcpy(r.f.procCode, "000000");
    strcpy(r.f.amount, "50000");
    strcpy(r.f.f6Amount, paid);
    // Each hex byte holds two decimal digits, in the order year, month, day, hour, minute, second:
    // 0x25 0x03 0x12 is 25-03-12.
    static const uint8_t kWhen[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45};
    memcpy(r.f.dateTime, kWhen, sizeof kWhen);
    return r;
}

using Receipt = int (*)(const char *, const char *, const char *, const char *, const TransactionRecord *, const char *,
                        const char *);

// Fixture for the two card receipts, sale and charge, which share the Receipt signature so that
// print() can run either. The suffix follows _TerminalLanguage at the moment of the call, so a
// test sets the language before it prints.
class CardReceipts : public walletfix::WalletTerminal {
  protected:
    std::string suffix() { return _TerminalLanguage == 0 ? fa("رسيد مشتري") : "Customer Receipt"; }
    // Prints with the customer suffix; the caller's credit-after text is a copy checked after.
    int print(Receipt which, const TransactionRecord &r, const char *before, const char *after) {
        // Holds at most nine characters and the terminator; a longer credit text in a new case
        // needs a larger buffer.
        char afterText[10];
        strcpy(afterText, after);
        // The three nulls are the message and the two footer texts; a case that needs them calls
        // the receipt function directly, as one row of Lines does.
        int result = which(suffix().c_str(), nullptr, nullptr, nullptr, &r, before, afterText);
        EXPECT_STREQ(afterText, after) << "the caller's text stays";
        return result;
    }
};

TEST_F(CardReceipts, Lines) {
    for (int language : {1, 0}) {
        _TerminalLanguage = language;
        // All rows of one language collect here and are compared with a single golden, so a new or
        // reordered row changes both golden logs.
        std::string got;
        struct {
            const char *name;
            std::function<int()> run;
        } rows[] = {
            {"sale", [&] { return print(Rep_PrintCLSaleReport, card_record(), "000500", "1234560"); }},
            {"charge", [&] { return print(Rep_PrintCLPurchaseReport, card_record(), "000500", "1234560"); }},
            {"charge, no suffix, footer texts", [&] {
                 // The receipt takes a pointer to the record, so it needs a named object here.
                 const auto r = card_record();
                 return Rep_PrintCLPurchaseReport(nullptr, "Message", "Text one", "Text two", &r, "500", "0123456");
             }},
            {"paid amount differs", [&] { return print(Rep_PrintCLSaleReport, card_record("45000"), "60000", "10000"); }},
            {"paid amount equal", [&] { return print(Rep_PrintCLSaleReport, card_record("50000"), "60000", "10000"); }},
            {"credit after with a leading zero", [&] { return print(Rep_PrintCLSaleReport, card_record(), "0", "0123456"); }},
        };
        for (auto &r : rows) {
            // Without this the row's section would also hold the lines of the rows before it.
            clear();
            EXPECT_EQ(r.run(), 0) << r.name;
            got += "# " + std::string(r.name) + "\n" + prntest::join(receipt());
        }
        expect_golden(language ? "clcard_en.log" : "clcard_fa.log", got);
    }
}

TEST_F(CardReceipts, KeyLines) {
    _TerminalLanguage = 1;
    ASSERT_EQ(print(Rep_PrintCLSaleReport, card_record(), "000500", "1234560"), 0);
    auto log = receipt();
    const std::string all = prntest::join(log);
    EXPECT_EQ(count(log, "\"Charge Credit-Customer Receipt\""), 1u) << all;
    // 1403/12/22 and 2025/03/12 are the same day in the Persian and Gregorian calendars, so these
    // two checks show which calendar was used.
    EXPECT_EQ(count(log, "1403/12/22"), 0u) << "an English terminal prints the Gregorian date: " << all;
    EXPECT_EQ(count(log, "2025/03/12"), 1u) << all;
    EXPECT_EQ(count(log, "rev \"Successful Operation\""), 1u) << all;
    EXPECT_EQ(count(log, "12345678"), 1u) << all;
    // The credit before is grouped with its leading zeros kept, 000500 to 000,500, while the
    // credit after loses its leading zero further down, 0123456 to 123,456.
    EXPECT_EQ(count(log, "\"000,500IRR\""), 1u) << all;
    EXPECT_EQ(count(log, "\"1,234,560IRR\""), 1u) << all;
    EXPECT_EQ(count(log, "Amount:"), 1u) << all;
    EXPECT_EQ(count(log, "Affective Amount:"), 0u) << all;

    // The charge receipt has no date line; the paid amount shows when it differs.
    clear();
    ASSERT_EQ(print(Rep_PrintCLPurchaseReport, card_record("45000"), "000500", "0123456"), 0);
    log = receipt();
    EXPECT_EQ(count(log, "2025/03/12"), 0u) << prntest::join(log);
    EXPECT_EQ(count(log, "\"123,456IRR\""), 1u) << prntest::join(log);
    EXPECT_EQ(count(log, "Affective Amount:"), 1u) << prntest::join(log);
    clear();
    const auto r = card_record();
    ASSERT_EQ(Rep_PrintCLPurchaseReport(nullptr, nullptr, nullptr, nullptr, &r, "1", "1"), 0);
    // The closing quote right after the title makes this fail if a suffix or a bare hyphen is
    // still appended for a null suffix.
    EXPECT_EQ(count(receipt(), "\"Charge Credit\""), 1u) << prntest::join(receipt());
}

TEST_F(CardReceipts, Pages) {
    for (int language : {1, 0}) {
        _TerminalLanguage = language;
        // Drops the pages of the previous language, so that the names below come from this print
        // alone.
        term.ctl("printer pages clear");
        ASSERT_EQ(print(Rep_PrintCLSaleReport, card_record("45000"), "000500", "1234560"), 0);
        const std::vector<std::string> names = page_paths();
        // Must stop the test here: with fewer than three names the unsigned size() - 3 below would
        // wrap round and index out of range.
        ASSERT_GE(names.size(), 3u);
        // The receipt's last page is the next receipt's head; its header and body are the two before.
        const std::string lang = language ? "en" : "fa";
        ftktest::expect_golden_png(names[names.size() - 3],
                                   std::string(PRN_TEST_DIR) + "/golden/page_clcard_head_" + lang + ".png");
        ftktest::expect_golden_png(names[names.size() - 2],
                                   std::string(PRN_TEST_DIR) + "/golden/page_clcard_" + lang + ".png");
    }
}

// Out of paper after the receipt: the box, and after paper and a key the whole receipt again; a
// printer that stays unready gives 255.
TEST_F(CardReceipts, PrintCycle) {
    _TerminalLanguage = 1;
    open_keys();
    ASSERT_EQ(print(Rep_PrintCLSaleReport, card_record(), "000500", "1234560"), 0);  // the first head
    clear();
    uitest::reset_boxes();
    term.ctl("printer paper out");
    // Starts at a value that is neither the 0 of a printed receipt nor the 255 of a failed one.
    std::atomic<int> result{-1};
    // The print call blocks until paper and a key arrive, so it runs on its own thread while this
    // one plays the user.
    std::thread t([&] { result = print(Rep_PrintCLSaleReport, card_record(), "000500", "1234560"); });
    // Paper may only come back once the box is up; put in earlier, the receipt could go through
    // without ever asking for the printer to be checked.
    simtest::until([&] { return !boxes().empty(); });
    EXPECT_EQ(boxes(), std::vector<std::string>{"Check the Printer"});
    term.ctl("printer paper in");
    // Enter, read by the waiting receipt (not left for the keypad queue).
    term.ctl("key down 28");
    term.ctl("key up 28");
    // Joining comes before the result and the log are read, so both are final.
    t.join();
    EXPECT_EQ(result.load(), 0);
    auto log = receipt();
    // Two copies are logged: the one sent while paper was out and the full repeat after the key.
    EXPECT_EQ(count(log, "\"Charge Credit-Customer Receipt\""), 2u) << prntest::join(log);
    EXPECT_EQ(count(log, "\"1,234,560IRR\""), 2u) << prntest::join(log);
    EXPECT_EQ(count(log, "Print Again"), 0u) << "printed again unmarked: " << prntest::join(log);

    term.ctl("printer status -1024");
    // Speeds up the terminal's clock for the wait on the unready printer. This call returns by
    // itself, without a key, so it needs no thread.
    term.ctl("time rate 100");
    EXPECT_EQ(print(Rep_PrintCLSaleReport, card_record(), "000500", "1234560"), 255);
    term.ctl("time freeze");
}

}  // namespace
