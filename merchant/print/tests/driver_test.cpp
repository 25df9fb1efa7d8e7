// The receipt driver: options, a journal fixture and a sequence of receipt calls in one process.
#include <filesystem>
#include <fstream>

#include "prnfix.h"

namespace {

class Driver : public prnfix::PrintTerminal {};

TEST_F(Driver, TwoHeadersAroundAFooterOnModel5) {
    std::ofstream(app_ + "/journal.txt") << "# the journal record\nrrn = 000123456789\nstan = 000100\n";
    auto r = term.run({simtest::bin("receiptdrv"), "--lang", "en", "--set", "TerminalFacility.0=5", "--journal",
                       app_ + "/journal.txt", "header:Title|0", "line:A|1|0|0", "footer", "header:Title|0", "status",
                       "tax:12345|000123456789"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "header logoDone=1\nline\nfooter 0 rrn=000123456789\nheader logoDone=1\nstatus 0\n"
              "tax 1234502015900012345618\n");
    expect_golden("driver.log", prntest::join(receipt()));
}

// The card-purchase receipts of a journal record given as "name = value" lines.
TEST_F(Driver, PurchaseReceiptsOfAJournalRecord) {
    std::ofstream(app_ + "/p.txt") << "terminalId = 12345678\napproval = 123456\nrrn = 000123456789\n"
                                      "procCode = 000000\namount = 50000\nf6Amount = 50000\n"
                                      "dateTime = 250312103045\npan = 9999991234567890\ncardLabel = Test Bank\n"
                                      "settleAccount = IR1234567\noriginKind = 1\ncategory = 0\nstan = 000321\n";
    auto r = term.run({simtest::bin("receiptdrv"), "--lang", "en", "--set", "PosAuth.161='02155555555'",
                       "--journal", app_ + "/p.txt", "purchase:0", "purchase:1", "noanswer:Purchase",
                       "failure:51|0|1|", "failure:96|0|1|"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "purchase 0\npurchase 0\nnoanswer 0\nfailure 0\nfailure 255\n");
    expect_golden("driver_purchase.log", prntest::join(receipt()));
}

// Without the receipt font (a working folder without "./res/font/kibtahoma.ttf") the texts of a
// receipt cannot be drawn: each copy goes out without them and counts as not printed, 255 as for a
// printer that cannot print, at once and without asking for the printer to be checked; the
// printer check reports it once. With the font the same receipts print.
TEST_F(Driver, ReceiptsWithoutTheReceiptFontAreNotPrinted) {
    std::ofstream(app_ + "/p.txt") << "terminalId = 12345678\nrrn = 000123456789\nprocCode = 000000\n"
                                      "amount = 50000\ndateTime = 250312103045\npan = 9999991234567890\n"
                                      "originKind = 1\nstan = 000321\n";
    const std::vector<std::string> argv{simtest::bin("receiptdrv"), "--lang", "en", "--journal", app_ + "/p.txt",
                                        "purchase:0", "status", "noanswer:Purchase", "purchase:1", "status"};
    auto r = term.run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "purchase 0\nstatus 0\nnoanswer 0\npurchase 0\nstatus 0\n");
    std::filesystem::remove(app_ + "/res/font/kibtahoma.ttf");
    r = term.run(argv, {}, 60000);  // a printer check waiting for the printer would never end
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the receipt font did not load"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "purchase 255\nstatus 0\nnoanswer 255\npurchase 255\nstatus 0\n");
}

// The transaction report built print only over a generated journal of 2,000 mixed records against
// the report's rules applied on their own (report_oracle.py): the records listed, their order,
// the count and every sum, by date and by time of day, for several categories and one account.
TEST_F(Driver, ReportBuilderAgainstTheOracle) {
    const std::string tools = std::string(PRN_TEST_DIR) + "/../../core/tests/journal/";
    const std::string journal = app_ + "/F36V2.DAT";
    auto made = term.run({"/usr/bin/python3", tools + "mkjournal.py", journal, "--seed", "5", "--dates", "30"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<std::string> argv{simtest::bin("receiptdrv"), "--lang", "en"};
    std::vector<std::string> oracle{"/usr/bin/python3", tools + "report_oracle.py", journal};
    for (const char *mode : {"0", "1"})
        for (const char *filter : {"0", "1", "4", "7"})
            for (const char *account : {"", "ACC-B"}) {
                const std::string query = std::string(mode) + "|250305|250326|08:30|17:45|" + filter + "|" + account;
                argv.push_back("report:" + query);
                oracle.push_back(query);
            }
    auto built = term.run(argv, {}, 120000);
    ASSERT_EQ(built.status, 0) << built.err;
    auto expected = term.run(oracle, {}, 120000);
    ASSERT_EQ(expected.status, 0) << expected.err;
    EXPECT_EQ(built.out, expected.out);
    EXPECT_NE(built.out.find("count=1"), std::string::npos);
}

// The charge and bill receipts of a journal record with the charge tables the driver fills.
TEST_F(Driver, ChargeReceiptsOfAJournalRecord) {
    std::ofstream(app_ + "/c.txt") << "terminalId = 12345678\napproval = 654321\nrrn = 000987654321\n"
                                      "procCode = 300000\namount = 100000\ndateTime = 250312103045\n"
                                      "pan = 6037991234567890\ncardLabel = Test Bank\nchargeIndex = 3\n"
                                      "field48 = 1234567890123=9876543210987654=02199999999\nbillType = Water\n";
    auto r = term.run({simtest::bin("receiptdrv"), "--lang", "fa", "--journal", app_ + "/c.txt",
                       "chargegroup:0|2|ايرانسل|Irancell Charge", "chargeservice:3|Irancell 10000|2|33",
                       "charge:|1|", "stored:1||2|33|0", "pinreprint:2|3|S1=P1|1", "bill:Water|"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "chargegroup\nchargeservice\ncharge 0\nstored 0\npinreprint 0\nbill 0\n");
    expect_golden("driver_charge.log", prntest::join(receipt()));
}

// The charge-wallet receipts of a journal record's fields laid out as a wallet record, and the
// reprint of a journal record. The failure receipt's page is the one the receipt tests print.
TEST_F(Driver, WalletReceiptsOfAJournalRecord) {
    std::ofstream(app_ + "/w.txt") << "terminalId = 12345678\napproval = 123456\nrrn = 000123456789\n"
                                      "stan = 000321\nprocCode = 860000\namount = 50000\ndateTime = 250312103045\n"
                                      "chargeIndex = 3\nfield48 = 9351234567=1\n";
    auto r = term.run({simtest::bin("receiptdrv"), "--lang", "en", "--journal", app_ + "/w.txt",
                       "walletfailure:860000|0|51"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "walletfailure 0\n");
    const std::string failure = printed_page(1);
    ASSERT_FALSE(failure.empty());
    ftktest::expect_golden_png(failure, std::string(PRN_TEST_DIR) + "/golden/page_wallet_failure_en.png");

    // A top-up of the wallet: its sale, reprint and the journal's reprint of the same fields.
    std::ofstream(app_ + "/t.txt") << "terminalId = 12345678\napproval = 123456\nrrn = 000123456789\n"
                                      "stan = 000321\nprocCode = 370000\namount = 50000\ndateTime = 250312103045\n"
                                      "field48 = 9351234567=1\n";
    clear();
    term.ctl("time rate 1000");  // the top-ups' pause before their middle printer check
    r = term.run({simtest::bin("receiptdrv"), "--lang", "en", "--journal", app_ + "/t.txt",
                  "topupgroup:0|0|همراه اول|MCI", "topupgroup:1|1|ايرانسل|Irancell",
                  "wallettopup:9351234567|Irancell|1|1", "walletfailure:|0|51", "walletfailure:860000|0|80",
                  "walletgift:2.5|1.99", "walletreprint:Print Again", "reprint:Print Again"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "topupgroup\ntopupgroup\nwallettopup 0\nwalletfailure 0\nwalletfailure 255\nwalletgift 0\n"
                     "walletreprint 0\nreprint\n");
    expect_golden("driver_wallet.log", prntest::join(receipt()));
}

TEST_F(Driver, RefusesUnknownOptions) {
    for (auto opt : {std::vector<std::string>{"--set", "Nothing.1=2"}, {"--lang", "de"}, {"--global", "x=1"},
                     {"--journal", "/nonexistent"}, {"--bogus", "1"}}) {
        std::vector<std::string> argv{simtest::bin("receiptdrv")};
        argv.insert(argv.end(), opt.begin(), opt.end());
        EXPECT_EQ(term.run(argv).status, 2) << opt[0] << " " << opt[1];
    }
}

}  // namespace
