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

TEST_F(Driver, RefusesUnknownOptions) {
    for (auto opt : {std::vector<std::string>{"--set", "Nothing.1=2"}, {"--lang", "de"}, {"--global", "x=1"},
                     {"--journal", "/nonexistent"}, {"--bogus", "1"}}) {
        std::vector<std::string> argv{simtest::bin("receiptdrv")};
        argv.insert(argv.end(), opt.begin(), opt.end());
        EXPECT_EQ(term.run(argv).status, 2) << opt[0] << " " << opt[1];
    }
}

}  // namespace
