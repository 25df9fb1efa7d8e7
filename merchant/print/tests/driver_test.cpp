// The receipt driver: options, a journal fixture and a sequence of receipt calls in one process.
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

TEST_F(Driver, RefusesUnknownOptions) {
    for (auto opt : {std::vector<std::string>{"--set", "Nothing.1=2"}, {"--lang", "de"}, {"--global", "x=1"},
                     {"--journal", "/nonexistent"}, {"--bogus", "1"}}) {
        std::vector<std::string> argv{simtest::bin("receiptdrv")};
        argv.insert(argv.end(), opt.begin(), opt.end());
        EXPECT_EQ(term.run(argv).status, 2) << opt[0] << " " << opt[1];
    }
}

}  // namespace
