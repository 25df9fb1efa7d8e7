// A multi-step service against the switch peer (dyndrv runs it): the inquiry and the payment as
// sent, the answer of one step feeding the next request, the inquiry's reversal replaced by the
// payment, the refusals of an inquiry, the subsidy fields and the journal.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ecr/ssp1126.h"

#include "hostfixture.h"
#include "payfix.h"

namespace {

const std::string kTrack = "6037991234567890=2912101123456789";
const std::string kPan = "6037991234567890";
const std::string kHostText = "Customer ABC     Debt 130,000 Rial   Ok";  // 40 characters

// The inquiry's answer: the host's value (field 48), the amount it sets, its texts (55, 56).
std::string inquiry_rule(const std::string &extra = "") {
    return R"({"mti":"0100","proc":"123000","set":{"4":"000000130000","48":"REF=998877@X=1@","55":")" + kHostText +
           R"(","56":"*!Inquiry")" + extra + "}}";
}
// The payment is approved only when its field 48 carries what the inquiry answered.
const std::string kChained = R"({"mti":"0200","proc":"600000","contains":{"48":"REF=998877@"}})";
const std::string kUnchained = R"({"mti":"0200","proc":"600000","set":{"39":"12"}})";

class DynHost : public hostfix::HostLink {
  protected:
    void SetUp() override {
        HostLink::SetUp();
        set_config(656, 1);  // English texts
    }
    std::string script(const std::string &rules) { return pin_script(kPan, "1234", rules); }
    // The driver with these options; the clock at normal speed until the switch has the first
    // request, then fast for the waits.
    std::string drive(std::vector<std::string> opts, const std::string &amount = "125000",
                      const std::string &text = "CUST01", const std::map<std::string, std::string> &env = {}) {
        std::vector<std::string> argv{simtest::bin("dyndrv")};
        argv.insert(argv.end(), opts.begin(), opts.end());
        for (const std::string &a : {std::string("run"), kTrack, text, amount, std::string("1234")})
            argv.push_back(a);
        term.ctl("time real");
        const size_t before = ledger().size();
        std::string out;
        std::atomic<bool> done{false};
        std::thread run([&] {
            auto r = term.run(argv, env, 60000);
            EXPECT_EQ(r.status, 0) << r.err;
            out = r.out;
            done = true;
        });
        for (int i = 0; i < 300 && !done && ledger().size() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        term.ctl("time rate 200");
        run.join();
        term.ctl("time rate 1");
        return out;
    }
    // A field of a ledger line as its bytes ("" when absent).
    static std::string fld(const std::string &line, int n) {
        const std::string key = "\"" + std::to_string(n) + "\":\"";
        const size_t a = line.find(key);
        if (a == std::string::npos) return "";
        const size_t b = line.find('"', a + key.size());
        const hostfix::Bytes bytes = hostfix::unhex(line.substr(a + key.size(), b - a - key.size()));
        return std::string(bytes.begin(), bytes.end());
    }
    // The MTIs of the requests the switch received, in order.
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        for (const std::string &l : ledger())
            if (has(l, "\"dir\":\"in\"")) {
                const size_t m = l.find("\"mti\":\"");
                out.push_back(l.substr(m + 7, 4));
            }
        return out;
    }
    // The reversal stores hold no pending entry (absent, or a count word of 0).
    bool no_reversal() {
        for (const char *f : {"F33V2.DAT", "F34V2.DAT"}) {
            const std::string b = exists(f) ? read(f) : std::string(2, '\0');
            if (b.size() < 2 || b[0] != 0 || b[1] != 0) return false;
        }
        return true;
    }
    static bool ends_with(const std::string &s, const std::string &tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }
};

TEST_F(DynHost, TwoStepsTheAnswerFeedsThePaymentWhichIsJournalledAndAdvised) {
    start_peer(script(inquiry_rule() + "," + kChained + "," + kUnchained));
    const std::string out = drive({});
    const auto inq = ledger_of("0100"), pay = ledger_of("0200");
    ASSERT_EQ(inq.size(), 1u) << out;
    EXPECT_EQ(fld(inq[0], 3), "123000");
    EXPECT_EQ(fld(inq[0], 4), "000000125000");
    EXPECT_TRUE(ends_with(fld(inq[0], 48), "callno=1@")) << fld(inq[0], 48);
    EXPECT_NE(fld(inq[0], 48).find("CUST=CUST01@AMT=125000@"), std::string::npos) << fld(inq[0], 48);
    EXPECT_EQ(fld(inq[0], 52), "") << "no PIN asked yet";
    EXPECT_EQ(fld(inq[0], 121), "") << "an inquiry carries no terminal information";

    // The host's text in four lines, last piece first; with field 56 the question is the receipt's.
    EXPECT_TRUE(has(out, "box4 ||Debt 130,000 Rial|Customer ABC     |print Report?||Message")) << out;

    ASSERT_EQ(pay.size(), 1u) << out;
    EXPECT_EQ(fld(pay[0], 3), "600000");
    EXPECT_EQ(fld(pay[0], 4), "000000130000") << "the amount the inquiry's answer set";
    EXPECT_NE(fld(pay[0], 48).find("REF=998877@"), std::string::npos) << fld(pay[0], 48);
    EXPECT_TRUE(ends_with(fld(pay[0], 48), "callno=2@")) << fld(pay[0], 48);
    EXPECT_FALSE(fld(pay[0], 121).empty());
    EXPECT_TRUE(has(pay[0], "\"52\":{\"len\":8}")) << pay[0];
    const auto answers = ledger_of("0210", "out");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(fld(answers[0], 39), "00") << "the switch saw the inquiry's value and the right PIN";

    const std::string j = read("F36V2.DAT");
    ASSERT_EQ(j.size(), 2u + 4476u) << "one journal record";
    EXPECT_EQ(j.substr(2 + 61, 7), std::string("600000\0", 7));
    EXPECT_EQ(j[2 + 4428], 1);
    EXPECT_EQ(ledger_of("0220").size(), 1u) << "the advice";
    EXPECT_TRUE(ledger_of("0420").empty());
    EXPECT_FALSE(exists("F33V2.DAT"));
    EXPECT_TRUE(has(out, "\"level\":3")) << out;
}

// An approved payment the terminal cannot keep: its advice is not stored (F35.DAT full) or its
// journal record is not written (F36V2.DAT full). The payment is not done: the storage message,
// nothing journalled, no advice; the reversal kept, and the next restart sends it (one confirmed
// 0420 naming the payment, no 0220).
TEST_F(DynHost, ApprovalThatCannotBeStoredIsReversedWithTheStorageMessage) {
    for (const char *file : {"F35.DAT", "F36V2.DAT"}) {
        SCOPED_TRACE(file);
        clear_ledger_and_stores();
        restart_peer(script(inquiry_rule() + "," + kChained));
        const std::string out = drive({}, "125000", "CUST01", {{"PAYDRV_FAIL_FILE", file}});
        const auto answers = ledger_of("0210", "out");
        ASSERT_EQ(answers.size(), 1u) << out;
        EXPECT_EQ(fld(answers[0], 39), "00") << "the switch approved it";
        EXPECT_TRUE(has(out, "box Storage Error||Error")) << out;
        EXPECT_FALSE(has(out, "Successful")) << out;
        EXPECT_FALSE(journal_holds()) << "nothing journalled";
        EXPECT_FALSE(exists("F35.DAT") && read("F35.DAT").find("SVER_1") != std::string::npos) << "no advice kept";
        EXPECT_FALSE(no_reversal()) << "the reversal kept";

        drain_stores();
        EXPECT_TRUE(ledger_of("0220").empty()) << "no advice sent";
        const auto rev = ledger_of("0420");
        ASSERT_EQ(rev.size(), 1u);
        EXPECT_EQ(fld(rev[0], 90).substr(4, 6), fld(ledger_of("0200")[0], 11)) << "the 0420 names the payment";
        const auto confirmed = ledger_of("0430", "out");
        ASSERT_EQ(confirmed.size(), 1u);
        EXPECT_EQ(fld(confirmed[0], 39), "00");
        EXPECT_FALSE(journal_holds()) << "still nothing journalled";
        if (sweep_stop_failed(ledger())) return;
    }
}

// The card read for the service is wiped at every end of the walk: the payment approved, declined,
// unanswered or not kept; the inquiry refused, unanswered or too long; the customer's cancel at
// the confirmation; a fuel payment approved with a remainder, which ends the walk's last step.
TEST_F(DynHost, EveryEndOfTheWalkWipesTheCard) {
    const std::string inquiry = inquiry_rule() + ",";
    struct Row {
        const char *what;
        std::string rules;
        std::vector<std::string> opts;
        std::map<std::string, std::string> env;
    } rows[] = {
        {"approved", inquiry + kChained, {}, {}},
        {"declined", inquiry + R"({"mti":"0200","set":{"39":"51"}})", {}, {}},
        {"payment unanswered", inquiry + R"({"mti":"0200","occurrence":1,"action":"hold"})", {}, {}},
        {"not kept", inquiry + kChained, {}, {{"PAYDRV_FAIL_FILE", "F36V2.DAT"}}},
        {"inquiry refused", R"({"mti":"0100","set":{"39":"05"}})", {}, {}},
        {"inquiry unanswered", R"({"mti":"0100","occurrence":1,"action":"hold"})", {}, {}},
        {"inquiry answer too long", R"({"mti":"0100","set":{"48":")" + std::string(1001, 'x') + R"("}})", {}, {}},
        {"cancelled at the confirmation", inquiry + kChained, {"--confirm", "27"}, {}},
        {"approved with a remainder to pay",
         inquiry + R"({"mti":"0200","proc":"600000","contains":{"48":"REF=998877@"},"set":{"54":"0041364C000000005000"}})",
         {"--fuel"}, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_ledger_and_stores();
        restart_peer(script(r.rules));
        const std::string out = drive(r.opts, "125000", "CUST01", r.env);
        ASSERT_FALSE(ledger_of("0100").empty()) << out;
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card left in memory at the walk's end: " << out;
    }
}

TEST_F(DynHost, InquiryReversalIsReplacedByThePaymentNeverSentTwice) {
    start_peer(script(inquiry_rule() + "," + kChained + "," + kUnchained));
    const std::string out = drive({"--type30"});
    EXPECT_EQ(requests(), (std::vector<std::string>{"0100", "0200", "0220"})) << out;
    EXPECT_EQ(fld(ledger_of("0210", "out")[0], 39), "00");
    EXPECT_TRUE(no_reversal()) << "no reversal left";
    EXPECT_EQ(read("F36V2.DAT").size(), 2u + 4476u);

    // A service left at the confirmation after its inquiry: that inquiry's reversal goes out
    // before the next exchange, once.
    const std::string left = drive({"--type30", "--confirm", "27"});
    EXPECT_TRUE(has(left, "\"level\":1")) << left;
    const size_t seen = requests().size();
    drive({"--type30"});
    const std::vector<std::string> r = requests();
    ASSERT_GE(r.size(), seen + 2);
    EXPECT_EQ(r[seen], "0420") << "the kept reversal first";
    EXPECT_EQ(r[seen + 1], "0100");
    const auto reversals = ledger_of("0420");
    ASSERT_EQ(reversals.size(), 1u);
    EXPECT_EQ(fld(reversals[0], 90).substr(4, 6), fld(ledger_of("0100")[1], 11)) << "the left inquiry's trace";
}

TEST_F(DynHost, InquiryRefusalsEndTheServiceWithTheirTexts) {
    struct Case {
        std::string rule, screen;
    } cases[] = {
        {R"({"mti":"0100","set":{"39":"05","55":"Invalid customer id"}})", "box4 Invalid customer|id|||||Service Error"},
        {R"({"mti":"0100","set":{"39":"05"}})", "box Error Receiving Data||Error"},
        {R"({"mti":"0100","set":{"59":"bad list;"}})", "box Invalid AccountType||Error"},
        {R"({"mti":"0100","set":{"48":")" + std::string(1001, 'x') + R"("}})", "box Error Receiving Data||Error"},
    };
    for (const Case &c : cases) {
        restart_peer(script(c.rule));
        const size_t before = ledger_of("0200").size();
        const std::string out = drive({});
        EXPECT_TRUE(has(out, c.screen)) << c.rule << "\n" << out;
        EXPECT_EQ(ledger_of("0200").size(), before) << "no payment after " << c.rule;
        EXPECT_FALSE(exists("F36V2.DAT")) << "nothing journalled";
    }
}

TEST_F(DynHost, SubsidyPaymentSendsTheSubsidyAndTheInquiryReference) {
    struct Case {
        std::string set_amount, f84;
    } cases[] = {{"000000420000", "000000080000"}, {"000000600000", "000000000000"}};
    for (const Case &c : cases) {
        restart_peer(script(R"({"mti":"0100","proc":"123000","set":{"4":")" + c.set_amount +
                            R"(","37":"123456789012","48":"REF=998877@"}})"));
        const std::string out = drive({"--subsidy"}, "500000");
        const auto pay = ledger_of("0200");
        ASSERT_FALSE(pay.empty()) << out;
        EXPECT_EQ(fld(pay.back(), 84), c.f84) << out;
        EXPECT_EQ(fld(pay.back(), 85), "000000500000") << "the inquiry's amount as it was entered";
        EXPECT_EQ(fld(pay.back(), 37), "123456789012");
    }
    // The first payment's journal record: the amount before the subsidy, the subsidy, the mark.
    const std::string j = read("F36V2.DAT");
    ASSERT_GE(j.size(), 2u + 4476u);
    EXPECT_EQ(j.substr(2 + 4429, 7), std::string("500000\0", 7));
    EXPECT_EQ(j.substr(2 + 4442, 6), std::string("80000\0", 6));
    EXPECT_EQ(j[2 + 2285], 2);
}

// A purchase-ID list of the inquiry's answer goes back with the payment.
TEST_F(DynHost, PurchaseIdListOfTheAnswerGoesBackInField63) {
    start_peer(script(R"({"mti":"0100","proc":"123000","set":{"48":"REF=998877@","59":"7:12:3;8:13:4;"}})"));
    const std::string out = drive({});
    const auto pay = ledger_of("0200");
    ASSERT_EQ(pay.size(), 1u) << out;
    EXPECT_EQ(fld(pay[0], 63), "7:12:3;8:13:4;");
    EXPECT_EQ(fld(pay[0], 24), "002");
}

TEST_F(DynHost, JudiciaryInquirySendsTheFixedCard) {
    start_peer(script(R"({"mti":"0100","set":{"55":")" + kHostText + R"("}})"));
    const std::string out = drive({"--judiciary", "--confirm", "27"});
    const auto inq = ledger_of("0100");
    ASSERT_EQ(inq.size(), 1u) << out;
    EXPECT_EQ(fld(inq[0], 2), "3670102583226345");
    // Confirmed with mode 0 although a step follows: no question under the lines.
    EXPECT_TRUE(has(out, "box4 ||Debt 130,000 Rial|Customer ABC     |||Message")) << out;
}

// The register's twin of the steps (the judiciary service of an SSP1126 register's direct order),
// one row per outcome: the fixed card of its inquiry, the register's reference in the payment's
// field 47, and what the register is told in place of the boxes (an inquiry's refusal as the
// mapped code, no box of the terminal's own); each end wipes the card read for the order.
TEST_F(DynHost, RegisterTwinReportsTheStepsOutcomes) {
    char mapped05[12];
    snprintf(mapped05, sizeof mapped05, "39=%d", SSP1126_MapResponseCode(5));
    struct Row {
        const char *what;
        std::string rules;
        std::vector<std::string> told;  // parts of the register's messages, in order
        size_t payments;
        bool journalled;
    } rows[] = {
        {"approved", inquiry_rule() + "," + kChained, {"3=000008;39=00"}, 1, true},
        {"inquiry refused with a text", R"({"mti":"0100","set":{"39":"05","55":"Invalid customer id"}})",
         {mapped05}, 0, false},
        {"inquiry refused without a text", R"({"mti":"0100","set":{"39":"05"}})",
         {mapped05}, 0, false},
        {"no answer to the inquiry", R"({"mti":"0100","occurrence":1,"action":"hold"})", {"39=26"}, 0, false},
        {"an invalid purchase-ID list", R"({"mti":"0100","set":{"59":"bad list;"}})", {"39=26"}, 0, false},
        {"no answer to the payment", inquiry_rule() + R"(,{"mti":"0200","occurrence":1,"action":"hold"})", {"39=68"},
         1, false},
        {"another answer to the payment", inquiry_rule() + R"(,{"mti":"0200","occurrence":1,"action":"bad_stan"})",
         {"39=97"}, 1, false},
        {"payment declined", inquiry_rule() + R"(,{"mti":"0200","set":{"39":"51"}})", {"39=51"}, 1, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_ledger_and_stores();
        restart_peer(script(r.rules));
        const std::string out = drive({"--register", "000004", "--judiciary"});
        const size_t at = out.find("\"register\":[");
        ASSERT_NE(at, std::string::npos) << out;
        const std::string told = out.substr(at);
        size_t from = 0;
        for (const std::string &t : r.told) {
            from = told.find(t, from);
            ASSERT_NE(from, std::string::npos) << t << " in " << told << "\n" << out;
        }
        const auto pay = ledger_of("0200");
        ASSERT_EQ(pay.size(), r.payments) << out;
        if (!pay.empty()) {
            EXPECT_EQ(fld(pay[0], 47), "@SSPRF=REF-77");
        }
        const auto inq = ledger_of("0100");
        ASSERT_EQ(inq.size(), 1u) << out;
        EXPECT_EQ(fld(inq[0], 2), "3670102583226345") << "the judiciary service's fixed card";
        EXPECT_EQ(exists("F36V2.DAT"), r.journalled) << out;
        EXPECT_FALSE(has(out, "||Error\"") || has(out, "Service Error")) << "no error box of the terminal's own: " << out;
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card left in memory at the step's end: " << out;
    }
}

// The register's twin for a subsidy service (kind-29 row): the coupon of the inquiry's answer is
// previewed instead of the host's text; the approval journals the switch's amounts and the coupon's
// reference and text, and a coupon purchase's answer prints both coupon copies; a cancel on the
// preview cancels the register's order and pays nothing; an unanswered payment's receipt has no
// service title. Each end wipes the card read for the order.
TEST_F(DynHost, RegisterTwinOfASubsidyServicePreviewsTheCoupon) {
    const std::string coupon = "RID=R77@RefId=CPN-9@Coupon of the month";
    const std::string inquiry = R"({"mti":"0100","proc":"123000","set":{"6":"000000100000","37":"123456789012","48":")" +
                                coupon + R"("}})";
    // The host's receipt configuration: the customer's copy printed at once, the merchant's asked on
    // its result page (which runs out on the fast clock, and the copy prints).
    const std::string conf = "01" "7314" "6808B106810101820100" "6908B106810101820101";
    const std::string paid = R"({"mti":"0200","set":{"3":"280000","4":"000000500000","5":"000000400000",)"
                             R"("6":"000000100000","121":")" + conf + R"("}})";
    struct Row {
        const char *what;
        std::string rules;
        std::vector<std::string> opts;
        std::string told;  // the register's first message
        size_t payments;
        bool journalled;
    } rows[] = {
        {"approved as a coupon purchase", inquiry + "," + paid, {}, "3=000008;39=00", 1, true},
        // The register's own cancel ends its order: it is told nothing more.
        {"cancelled on the preview", inquiry, {"--register-cancels"}, "", 0, false},
        {"no answer to the payment", inquiry + R"(,{"mti":"0200","occurrence":1,"action":"hold"})", {}, "39=68", 1,
         false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_ledger_and_stores();
        restart_peer(script(r.rules));
        const size_t prints = term.call_sequence("prn.text(").size();
        std::vector<std::string> opts{"--register", "000004", "--subsidy"};
        opts.insert(opts.end(), r.opts.begin(), r.opts.end());
        const std::string out = drive(opts, "500000");
        const size_t at = out.find("\"register\":[");
        ASSERT_NE(at, std::string::npos) << out;
        if (r.told.empty())
            EXPECT_TRUE(has(out, "\"register\":[]")) << out;
        else
            EXPECT_NE(out.find(r.told, at), std::string::npos) << out;
        EXPECT_FALSE(has(out, "Debt")) << "no confirmation of the host's text";
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card left in memory at the service's end: " << out;
        ASSERT_EQ(ledger_of("0100").size(), 1u) << out;
        const auto pay = ledger_of("0200");
        ASSERT_EQ(pay.size(), r.payments) << out;
        EXPECT_EQ(exists("F36V2.DAT"), r.journalled) << out;
        std::vector<std::string> printedNow = term.call_sequence("prn.text(");
        printedNow.erase(printedNow.begin(), printedNow.begin() + static_cast<long>(std::min(prints, printedNow.size())));
        if (!pay.empty()) {
            EXPECT_EQ(fld(pay[0], 37), "123456789012") << "the inquiry's reference";
            EXPECT_EQ(fld(pay[0], 84), "");
            EXPECT_EQ(fld(pay[0], 47), "@SSPRF=REF-77");
        }
        if (r.journalled) {
            const std::string j = read("F36V2.DAT");
            ASSERT_EQ(j.size(), 2u + 4476u);
            EXPECT_EQ(j.substr(2 + 4429, 7), std::string("500000\0", 7)) << "answer field 4";
            EXPECT_EQ(j.substr(2 + 81, 7), std::string("400000\0", 7)) << "answer field 5";
            EXPECT_EQ(j.substr(2 + 4442, 7), std::string("100000\0", 7)) << "answer field 6";
            EXPECT_EQ(j.substr(2 + 4455, 6), std::string("CPN-9\0", 6)) << "the coupon's Ref.. value";
            EXPECT_EQ(j.substr(2 + 107, coupon.size() + 1), coupon + std::string(1, '\0')) << "the coupon's text";
            EXPECT_EQ(j[2 + 2285], 2);
            EXPECT_EQ(paytest::printed_texts(printedNow, "Success/Subside/Customer"), 1u) << out;
            EXPECT_EQ(paytest::printed_texts(printedNow, "Success/Subside/Merchant"), 1u) << out;
        } else {
            EXPECT_EQ(paytest::printed_texts(printedNow, "Success/Subside"), 0u) << out;
        }
        if (r.payments == 0) {
            // The preview took the register's cancel: no PIN asked, the idle screen once.
            EXPECT_FALSE(has(out, "Paid Amount")) << out;
            EXPECT_TRUE(has(out, "\"idle\":1")) << out;
        }
        if (r.payments == 1 && !r.journalled) {
            // The unanswered payment's receipt names no service.
            EXPECT_GE(paytest::printed_texts(printedNow, "Payment Service"), 1u) << out;
            EXPECT_EQ(paytest::printed_texts(printedNow, "M1"), 0u) << out;
        }
    }
}

// The two steps with the inquiry's reversal kept, killed right after each mutating file call in
// turn, then the engine's stores drained by a restarted terminal: an approved payment is advised
// or reversed, once, and journalled exactly when advised; the inquiry is reversed only when no
// payment superseded it; nothing is left.
TEST_F(DynHost, KilledAtAnyFileCallEachExchangeIsSettledOnce) {
    term.ctl("time real");
    term.ctl("time rate 100");
    int kills = 0;
    for (unsigned k = 1; k < 200; k += static_cast<unsigned>(simtest::sweep_stride(1))) {
        SCOPED_TRACE("killed after file call " + std::to_string(k));
        for (const char *f : {"F33V2.DAT", "F34V2.DAT", "F35.DAT", "F36V2.DAT"})
            std::filesystem::remove(term.path(std::string("/data/") + f));
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(script(inquiry_rule() + "," + kChained));
        const auto r = term.run({simtest::bin("dyndrv"), "--type30", "run", kTrack, "CUST01", "125000", "1234"},
                                {{"PAYDRV_KILL_AFTER", std::to_string(k)}}, 60000);
        ASSERT_TRUE(r.status == 0 || r.status == 128 + SIGKILL) << r.status << r.err;
        drain_stores();
        const auto l = ledger();
        std::string payment, inquiry;  // "trace date time" of the approved requests
        int advised = 0, paymentReversed = 0, inquiryReversed = 0;
        for (size_t i = 0; i < l.size(); ++i) {
            if (!has(l[i], "\"dir\":\"in\"")) continue;
            const std::string answer = i + 1 < l.size() && has(l[i + 1], "\"dir\":\"out\"") ? l[i + 1] : "";
            const bool ok = fld(answer, 39) == "00" && fld(answer, 11) == fld(l[i], 11);
            const std::string self = fld(l[i], 11) + fld(l[i], 13) + fld(l[i], 12);
            if (has(l[i], "\"mti\":\"0100\"") && ok) inquiry = self;
            if (has(l[i], "\"mti\":\"0200\"") && ok) payment = self;
            if (has(l[i], "\"mti\":\"0220\"") && ok && self == payment) ++advised;
            if (has(l[i], "\"mti\":\"0420\"") && ok) {
                const std::string f90 = fld(l[i], 90);
                const std::string orig = f90.size() >= 20 ? f90.substr(4, 6) + f90.substr(10, 10) : "";
                paymentReversed += !payment.empty() && orig == payment;
                inquiryReversed += !inquiry.empty() && orig == inquiry;
            }
        }
        const bool journalled = journal_holds();
        if (!payment.empty()) {
            EXPECT_EQ(advised + paymentReversed, 1) << advised << " advised, " << paymentReversed << " reversed";
            EXPECT_EQ(journalled, advised == 1) << "journalled exactly when advised";
            EXPECT_EQ(inquiryReversed, 0) << "the payment superseded the inquiry's reversal";
        } else {
            EXPECT_EQ(advised, 0);
            EXPECT_LE(inquiryReversed, 1);
        }
        EXPECT_TRUE(no_reversal());
        EXPECT_FALSE(exists("F35.DAT"));
        if (HasFailure()) {
            for (const std::string &line : l) ADD_FAILURE() << line.substr(0, 200);
            return;
        }
        if (r.status == 0) break;
        ++kills;
    }
    EXPECT_GT(kills, 5) << "the kills fell inside the service";
    term.ctl("time rate 1");
}

}  // namespace

// ---- the invoice service (type 6) ----

namespace {

// One invoice of the host's list: identifier (big-endian), number, due date, amount.
std::string invoice_item(int id, const std::string &number, const std::string &due, const std::string &amount) {
    return std::string{static_cast<char>(id >> 8), static_cast<char>(id & 255)} + number + due + amount;
}
// Customer "CUST0001", batch 0x0102, three invoices.
const std::string kInvoices = "CUST0001" + std::string("\x01\x02", 2) +
                              invoice_item(1, "00000101", "20250320", "000000100000") +
                              invoice_item(2, "00000202", "20250321", "000000070000") +
                              invoice_item(3, "00000303", "20250401", "000000150000");
// The selection's answer: customer, due date, token 7, total.
std::string selection(const std::string &cust = "CUST0001", const std::string &total = "000000250000") {
    return cust + "20250320" + std::string("\x00\x07", 2) + total;
}
// The switch's answers to the invoice request and to the selection, then the payment's rule.
std::string invoice_rules(const std::string &list, const std::string &sel, const std::string &pay = "") {
    return R"({"mti":"0100","proc":"600000","contains":{"48":"Selected="},"set":{"39":"00"},"set_hex":{"48":")" +
           hostfix::hex(sel) + R"("}},{"mti":"0100","proc":"600000","set":{"39":"00"},"set_hex":{"48":")" +
           hostfix::hex(list) + R"("}})" + (pay.empty() ? "" : "," + pay);
}

}  // namespace

class InvoiceHost : public DynHost {
  protected:
    // The invoice service with these list answers, the English date 2025/03/12 in the date form.
    std::string invoice(const std::string &actions, const std::string &key = "13") {
        return drive({"--invoice", actions, "--confirm", key}, "0", "2025/03/12");
    }
    size_t printed(const std::string &part) { return paytest::printed_texts(term.call_sequence("prn.text("), part); }
};

TEST_F(InvoiceHost, SelectedInvoicesArePaidWithTheTokenAndListedOnTheReceipt) {
    start_peer(script(invoice_rules(kInvoices, selection())));
    const std::string out = invoice("1,3,220");
    const auto inq = ledger_of("0100"), pay = ledger_of("0200");
    ASSERT_EQ(inq.size(), 2u) << out;
    EXPECT_EQ(fld(inq[0], 48), "Service=1234@");
    EXPECT_EQ(fld(inq[0], 4), "000000000000");
    EXPECT_TRUE(has(inq[0], "\"52\":{\"len\":8}")) << "field 52 of the transaction input (no PIN yet)";
    EXPECT_EQ(fld(inq[1], 48),
              "Service=1234@Service2=1234@TotalDueDate=1403/12/22@Id=CUST0001@OrgId=0000000258@Selected=01;03;");
    // The list in Solar Hijri dates, redrawn with the selected ones marked; the detail's lines.
    EXPECT_TRUE(has(out, "list      Confrim List|12/30 00000101|01/01 00000202|01/12 00000303")) << out;
    EXPECT_TRUE(has(out, "list      Confrim List|* 12/30 00000101|01/01 00000202|* 01/12 00000303")) << out;
    EXPECT_TRUE(has(out, "detail Invoice No: 00000303|150,000 IRR|DueDate: 1404/01/12")) << out;
    EXPECT_TRUE(has(out, "box For inquiry|Total Amount|Send 02Invoice(s) ")) << out;
    EXPECT_TRUE(has(out, "text Paid Amount:|250,000 IRR")) << out;
    ASSERT_EQ(pay.size(), 1u) << out;
    EXPECT_EQ(fld(pay[0], 3), "600000");
    EXPECT_EQ(fld(pay[0], 4), "000000250000");
    EXPECT_EQ(fld(pay[0], 48), "Service=1234@TokenId=7");
    EXPECT_EQ(fld(ledger_of("0210", "out")[0], 39), "00") << "the PIN the switch expects";
    const std::string j = read("F36V2.DAT");
    ASSERT_EQ(j.size(), 2u + 4476u) << "one journal record";
    const std::string text = j.substr(2 + 107, j.find('\0', 2 + 107) - (2 + 107));
    EXPECT_EQ(text,
              "\nCustomer number: CUST0001\nPaid invoice(s)\n.1 Invoice 101with amount: \n         100,000 IRR\n"
              ".2 Invoice 303with amount: \n         150,000 IRR\nDueDate:  1403/12/30\nTake care of this receipt.");
    EXPECT_EQ(ledger_of("0220").size(), 1u) << "the advice";
    EXPECT_TRUE(ledger_of("0420").empty());
}

// Answers refused, nothing selected, a selection of 0: no payment and nothing journalled.
TEST_F(InvoiceHost, RefusedAnswersAndEmptySelectionsPayNothing) {
    struct Case {
        std::string why, list, sel, actions, screen;
        size_t inquiries;
    } cases[] = {
        {"9 bytes", kInvoices.substr(0, 9), selection(), "1,220", "box Invoice(s) |Not Found|Message", 1},
        {"10 + 30 + 1 bytes", kInvoices.substr(0, 41), selection(), "1,220", "box Invoice(s) |Not Found|Message", 1},
        {"no invoice", kInvoices.substr(0, 10), selection(), "1,220", "box Invoice(s) |Not Found|Message", 1},
        {"another customer", kInvoices, selection("CUST0002"), "1,220", "box Error Receiving Data||Error", 2},
        {"total 0", kInvoices, selection("CUST0001", "000000000000"), "1,220", "idle", 2},
        // Confirmed with nothing selected: the list again, no box, no request.
        {"nothing selected", kInvoices, selection(), "220",
         "list      Confrim List|12/30 00000101|01/01 00000202|01/12 00000303", 1},
    };
    for (const Case &c : cases) {
        restart_peer(script(invoice_rules(c.list, c.sel)));
        const size_t before = ledger_of("0100").size();
        const std::string out = invoice(c.actions);
        EXPECT_TRUE(has(out, c.screen)) << c.why << "\n" << out;
        EXPECT_EQ(ledger_of("0100").size() - before, c.inquiries) << c.why;
        EXPECT_FALSE(has(out, "Paid Amount:")) << c.why;
        EXPECT_TRUE(ledger_of("0200").empty()) << c.why;
        EXPECT_FALSE(exists("F36V2.DAT")) << c.why;
    }
}

// A payment declined "51" prints its failure receipt only with the unsuccessful-receipt setting.
TEST_F(InvoiceHost, CustomerDeclinePrintsNoFailureReceiptUnlessSet) {
    for (const uint8_t setting : {0, 1}) {
        set_config(769, setting);
        restart_peer(script(invoice_rules(kInvoices, selection(), R"({"mti":"0200","set":{"39":"51"}})")));
        const size_t before = printed("51");
        const std::string out = invoice("1,220");
        ASSERT_EQ(ledger_of("0200", "in").size(), setting + 1u) << out;
        EXPECT_EQ(printed("51") > before, setting == 1) << "byte 769 = " << int(setting) << "\n" << out;
        EXPECT_FALSE(exists("F36V2.DAT"));
        EXPECT_TRUE(no_reversal()) << "the declined payment's reversal removed";
    }
}

// The card read for the invoice service is wiped at every end of it: the payment approved,
// declined, unanswered or not kept; the list refused, unanswered or empty; the selection's answer
// refused or of total 0; the confirmation of the selection left unanswered.
TEST_F(InvoiceHost, EveryEndOfTheInvoicePaymentWipesTheCard) {
    const std::string declined = R"({"mti":"0200","set":{"39":"51"}})";
    const std::string unanswered = R"({"mti":"0200","occurrence":1,"action":"hold"})";
    struct Row {
        const char *what;
        std::string rules;
        std::string key;  // the answer of the selection's confirmation ("-1" none)
        std::map<std::string, std::string> env;
    } rows[] = {
        {"approved", invoice_rules(kInvoices, selection()), "13", {}},
        {"declined", invoice_rules(kInvoices, selection(), declined), "13", {}},
        {"payment unanswered", invoice_rules(kInvoices, selection(), unanswered), "13", {}},
        {"not kept", invoice_rules(kInvoices, selection()), "13", {{"PAYDRV_FAIL_FILE", "F36V2.DAT"}}},
        {"list refused", R"({"mti":"0100","set":{"39":"05"}})", "13", {}},
        {"list unanswered", R"({"mti":"0100","occurrence":1,"action":"hold"})", "13", {}},
        {"no invoice", invoice_rules(kInvoices.substr(0, 10), selection()), "13", {}},
        {"another customer's selection", invoice_rules(kInvoices, selection("CUST0002")), "13", {}},
        {"total 0", invoice_rules(kInvoices, selection("CUST0001", "000000000000")), "13", {}},
        {"confirmation unanswered", invoice_rules(kInvoices, selection()), "-1", {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_ledger_and_stores();
        restart_peer(script(r.rules));
        const std::string out = drive({"--invoice", "1,220", "--confirm", r.key}, "0", "2025/03/12", r.env);
        ASSERT_FALSE(ledger_of("0100").empty()) << out;
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card left in memory at the service's end: " << out;
    }
}

// The multi-step twin: the first inquiry's answer carries the invoices after "selected=", the list
// and detail are the plain ones, the selection goes in field 55 of the next inquiry, whose answer
// gives the due date and the amount; the invoice PIN step pays and the receipt text lists them.
TEST_F(InvoiceHost, MultiStepServiceShowsItsInvoicesAndSendsTheSelection) {
    const std::string first = "Service=1234@selected=" + kInvoices + ";";
    start_peer(script(R"({"mti":"0100","proc":"123000","set_hex":{"48":")" + hostfix::hex(first) +
                      R"("}},{"mti":"0100","proc":"124000","contains":{"55":"Selected=01;03;"},"set":{"4":"000000250000",)"
                      R"("48":"Token=7@Due=20250320@"}},{"mti":"0100","proc":"124000","set":{"39":"12"}})"));
    const std::string out = drive({"--invoice-walk", "1,3,220"}, "0", "CUST01");
    const auto inq = ledger_of("0100"), pay = ledger_of("0200");
    ASSERT_EQ(inq.size(), 2u) << out;
    EXPECT_TRUE(has(out, "list      Confrim List|* 12/30 00000101|01/01 00000202|* 01/12 00000303")) << out;
    EXPECT_TRUE(has(out, "box For inquiry|Total Amount|Send 02Invoice(s) ")) << out;
    EXPECT_EQ(fld(inq[1], 55), "Selected=01;03;");
    EXPECT_TRUE(has(out, "text Paid Amount:|250,000 IRR")) << out;
    ASSERT_EQ(pay.size(), 1u) << out;
    EXPECT_EQ(fld(pay[0], 4), "000000250000");
    EXPECT_EQ(fld(ledger_of("0210", "out")[0], 39), "00");
    const std::string j = read("F36V2.DAT");
    ASSERT_EQ(j.size(), 2u + 4476u) << "one journal record";
    const std::string text = j.substr(2 + 107, j.find('\0', 2 + 107) - (2 + 107));
    EXPECT_NE(text.find("Paid invoice(s)\n.1 Invoice 101with amount: "), std::string::npos) << text;
    EXPECT_NE(text.find(".2 Invoice 303with amount: \n         150,000 IRR\nDueDate:  1403/12/30"), std::string::npos)
        << text;
}
