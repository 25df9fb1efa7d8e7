// The amount steps, the campaign discount, the unit words, the confirmations, the PIN step's
// variants and the value texts of the three walk families.
#include <iconv.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdio.h>

#include <fstream>
#include <functional>
#include <random>

#include "ecr/protocol2.h"
#include "korva.h"
#include "mui/cardtrack.h"
#include "payfix.h"
#include "pinpadpeer/onterminal.h"
#include "purchase/subsidy.h"
#include "registerpeer/message.h"

namespace {

using namespace paytest;

// Builds a campaign for the discount rows. The percentage is stored twice, as two whole-number
// parts and as a double: 12 and 50 become 12.5. Fields not set here stay zero because of the
// braces, and a limit of zero stands for "no limit".
CampaignInfo campaign(int whole, int hundredths, int64_t min, int64_t max, int unit = 0) {
    CampaignInfo c{};
    c.percentWhole = static_cast<uint8_t>(whole);
    c.percentHundredths = static_cast<uint8_t>(hundredths);
    c.percentage = whole + hundredths / 100.0;
    c.minDiscount = min;
    c.maxDiscount = max;
    c.currency = static_cast<uint8_t>(unit);
    return c;
}

// The rate gives a discount, which is then held between the minimum and the maximum. 10% of 30000
// is 3000, raised to 5000, so 25000 is left; 10% of 500000 is 50000, cut to 20000, so 480000 is
// left. A discount above the amount leaves 0, not a negative sum.
TEST(Discount, WorkedExamples) {
    struct Row {
        int whole, hundredths;
        // The last number is what the customer still pays, not the discount. Fractions of it are
        // dropped: 12.50% off 1001 leaves 875.875, expected as 875. In the last row the maximum of
        // 0 does not cap the minimum of 300.
        int64_t min, max, amount, pays;
    } rows[] = {
        {10, 0, 5000, 20000, 30000, 25000},    {10, 0, 5000, 20000, 100000, 90000},
        {10, 0, 5000, 20000, 500000, 480000},  {0, 0, 50000, 50000, 40000, 0},
        {55, 0, 0, 0, 100, 45},                // 44 in double arithmetic (mended)
        {12, 50, 0, 0, 1001, 875},             {0, 0, 0, 0, 1234, 1234},
        {100, 0, 0, 0, 999, 0},                {0, 0, 300, 0, 1000, 700},
    };
    for (auto &r : rows) {
        CampaignInfo c = campaign(r.whole, r.hundredths, r.min, r.max);
        EXPECT_EQ(calculateDiscount(&c, r.amount), r.pays) << r.whole << "." << r.hundredths << " of " << r.amount;
    }
}

// 5,000 generated rows against an exact evaluation of the rule in Python's fractions.
TEST(Discount, AgreesWithAnExactEvaluation) {
    simtest::Terminal term;
    // The fixed seed gives the same rows on each run, so a reported mismatch can be reproduced.
    std::mt19937_64 rng(20261215);
    // Both ends are included: pick(99) yields 0 to 99, hence the modulus of hi + 1.
    auto pick = [&](int64_t hi) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(hi + 1)); };
    std::vector<std::array<int64_t, 5>> rows;
    const std::string path = term.path("/discount_rows.txt");
    {
        // The stream lives in its own block so that its destructor flushes and closes the file
        // before the Python process opens it.
        std::ofstream out(path);
        for (int i = 0; i < 5000; ++i) {
            // The order is amount, whole percent, hundredths, minimum, maximum, and the script
            // reads its columns in the same order. Every third row draws an amount of up to twelve
            // digits, where rounding errors of floating point would show. The percentage may pass
            // 100, and the maximum may lie below the minimum.
            std::array<int64_t, 5> r{pick(i % 3 == 0 ? 999999999999LL : 1000000), pick(100), pick(99),
                                     i % 4 == 0 ? 0 : pick(200000), i % 5 == 0 ? 0 : pick(300000)};
            // Equal limits describe a fixed discount. Together with the next line this also
            // produces pure fixed discounts without a percentage, for example at i = 77.
            if (i % 7 == 0) r[4] = r[3];
            if (i % 11 == 0) r[1] = r[2] = 0;
            rows.push_back(r);
            out << r[0] << " " << r[1] << " " << r[2] << " " << r[3] << " " << r[4] << "\n";
        }
    }
    std::string cmd = "python3 " PAY_TEST_DIR "/discount_ref.py " + path;
    // The script prints one payable amount per input row, in input order, so the line number alone
    // pairs a result with its row.
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[64];
    size_t i = 0, bad = 0;
    // The index check keeps surplus output lines from reading past the rows.
    while (fgets(line, sizeof line, p) && i < rows.size()) {
        auto &r = rows[i++];
        CampaignInfo c = campaign(static_cast<int>(r[1]), static_cast<int>(r[2]), r[3], r[4]);
        long long want = atoll(line);
        // The counter grows on each mismatch because it is incremented before the comparison with
        // 5; only the first five are printed, while the final check sees the full number.
        if (calculateDiscount(&c, r[0]) != want && bad++ < 5)
            ADD_FAILURE() << r[0] << " " << r[1] << "." << r[2] << " min " << r[3] << " max " << r[4] << ": "
                          << calculateDiscount(&c, r[0]) << " != " << want;
    }
    EXPECT_EQ(pclose(p), 0);
    // Without this check a script that stopped early would pass, since the loop compares only the
    // lines it received.
    EXPECT_EQ(i, rows.size());
    EXPECT_EQ(bad, 0u);
}

// The literals here are UTF-8, while the terminal's Persian texts are CP1256 bytes, so expected
// values go through this conversion before they are compared.
std::string cp1256(const char *utf8) {
    iconv_t cd = iconv_open("CP1256", "UTF-8");
    char out[128] = {0};
    char *in = const_cast<char *>(utf8), *o = out;
    // One byte is held back from the output size, so the zero-filled buffer still ends in a
    // terminator when the text fills it.
    size_t il = strlen(utf8), ol = sizeof out - 1;
    // iconv moves the pointers and lowers the counts it is given, which is why it works on the
    // copies in and o and not on the buffer itself.
    iconv(cd, &in, &il, &o, &ol);
    iconv_close(cd);
    return out;
}

TEST(UnitWords, BothLanguages) {
    const char *en[] = {"IRR", "Dollar", "Euro", "Bitcoin", "Number", "Coupon", "Kilo", "Litre", "IRR"};
    const char *fa[] = {"ريال", "دلار", "يورو", "بيت کوين", "عدد", "کوپن", "کيلو", "ليتر", "ريال"};
    // Codes 0 to 7 have their own word; 8 lies past the last one and falls back to the word of
    // code 0.
    for (int code = 0; code <= 8; ++code) {
        _TerminalLanguage = 1;
        EXPECT_STREQ(getCurrencyTextID_2(code), en[code]) << code;
        _TerminalLanguage = 0;
        EXPECT_EQ(getCurrencyTextID_2(code), cp1256(fa[code])) << code;
    }
    // The language is a global, so it is put back to English for the tests that follow.
    _TerminalLanguage = 1;
}

// Fixture for the amount steps. campaign_service leaves a started campaign service behind, and the
// tests then call the amount step directly. It relies on a fresh SetUp, so loops over rows call
// SetUp themselves before it.
class Amounts : public PayTerminal {
  public:
    // A campaign service (type 10) with its parameter-amount row, the card read.
    int campaign_service(const CampaignInfo &c) {
        strcpy(Track2, "6037991234567890=2912101123456789");
        int s = service(10, 10, "1");
        param(10, 1, "AMT", PK_ParamAmount);
        // The campaign has to be in slot 0 before fnPayment starts the service, because the amount
        // form takes its title, unit and discount line from it.
        camps[0] = c;
        fnPayment(s);
        return s;
    }
};

// The form's title depends on whether there is any discount at all: a fixed one without a
// percentage still counts as a cash campaign but shows no figure. Hundredths are printed only when
// present, and unit 6 turns "Amount" into "Value".
TEST_F(Amounts, CampaignFormTexts) {
    struct Row {
        CampaignInfo c;
        const char *form;
    } rows[] = {
        {campaign(12, 50, 0, 0), "form Cash Campaign|Enter Amount in  IRR|12.50% Discount with Conditions|1-12|2|0"},
        {campaign(10, 0, 0, 0), "form Cash Campaign|Enter Amount in  IRR|10% Discount with Conditions|1-12|2|0"},
        {campaign(10, 0, 0, 0, 6), "form Cash Campaign|Enter Value in  Kilo|10% Discount with Conditions|1-12|2|0"},
        {campaign(0, 0, 50000, 50000), "form Cash Campaign|Enter Amount in  IRR|Discount with Conditions|1-12|2|0"},
        {campaign(0, 0, 0, 0), "form Discountless Campaign|Enter Amount in  IRR||1-12|2|0"},
    };
    for (auto &r : rows) {
        // The framework calls SetUp once per test, not per row. Calling it here makes shown()[0]
        // the first screen of this row and not of an earlier one.
        SetUp();
        campaign_service(r.c);
        fnPayment_GetParamAmount(0);
        ASSERT_FALSE(shown().empty());
        EXPECT_EQ(shown()[0], r.form);
    }
}

// Follows one entry through three screens: the form, the summary page and the PIN form. 30000 at
// 10% with a minimum of 5000 shows a discount of 5,000 and 25,000 to pay, and the PIN form repeats
// the 25,000. When nothing is left to pay, the PIN form carries no amount.
TEST_F(Amounts, CampaignSummaries) {
    struct Row {
        CampaignInfo c;
        const char *entered;
        const char *page;
        const char *pin;  // the PIN form after Enter
    } rows[] = {
        {campaign(0, 0, 50000, 50000), "40000", "page |Amount of Selected Campaign|is free after discount|Do you continue payment?|||10",
         "text Message|Enter Pin|Card Holder Only|4-4|1"},
        {campaign(10, 0, 5000, 20000), "30000", "page |Discount Amount|5,000|Amount For Pay|25,000|IRR|10",
         "text Paid Amount:|25,000 IRR|Card Holder Only|4-4|12"},
        {campaign(10, 0, 0, 0, 6), "1000", "page |Discount Amount|100|Value|900|Kilo|10",
         "text Value|900 Kilo|Card Holder Only|4-4|12"},
    };
    for (auto &r : rows) {
        SetUp();
        campaign_service(r.c);
        script().texts = {{0, r.entered}};
        fnPayment_GetParamAmount(0);
        // The checks below index up to the third screen, so a shorter list has to stop the test
        // here.
        ASSERT_GE(shown().size(), 3u);
        EXPECT_EQ(shown()[1], r.page);
        EXPECT_EQ(shown()[2], r.pin);
        // RealAmount keeps the sum as entered, before the discount: 30000 in the second row,
        // although 25,000 is payable.
        EXPECT_EQ(RealAmount, atoll(r.entered));
    }
}

// Zero is judged by the parameter's kind. PK_ParamAmount refuses "000" with an error box and
// returns to the idle screen, while PK_ParamAmountZero accepts "0" and goes on to a PIN form
// without an amount.
TEST_F(Amounts, ZeroAmountsAndKind31) {
    struct Row {
        int kind;
        const char *entered;
        Strings shown;
        uint8_t source;
    } rows[] = {
        {PK_ParamAmount, "000", {"form Message|Enter Amount|IRR|1-12|2|0", "box Invalid Amount|(null)|Error", "key 0", "idle"}, 0},
        {PK_ParamAmountZero, "0", {"form Message|Enter Amount|IRR|1-12|2|0", "text Message|Enter Pin|Card Holder Only|4-4|1"}, VS_ParamAmountZero},
        {PK_ParamAmount, "1", {"form Message|Enter Amount|IRR|1-12|2|0", "text Paid Amount:|1 IRR|Card Holder Only|4-4|12"}, VS_ParamAmount},
    };
    for (auto &r : rows) {
        SetUp();
        int s = service(11, 0, "1");
        param(11, 1, "M", r.kind);
        script().texts = {{0, r.entered}};
        fnPayment(s);
        // The whole list is compared, so an extra or missing screen fails the row as well.
        EXPECT_EQ(shown(), r.shown) << r.entered;
        // After a refusal the slot's source is still 0, which shows that the rejected entry was
        // not stored.
        EXPECT_EQ(_tmp_value[0].source, r.source);
    }
}

// The pad's confirmation requests of the amount "15,000" (frames written out by hand from the
// command tables).
const char kConfirmTitle[] = "99 14 00 00 43 6F 6E 66 69 72 6D 20 41 6D 6F 75 6E 74 3A 49 52 52 A0";
// These strings are compared as text with the pad's recorded requests, so the upper-case hex and
// the single spaces are part of the expected value.
const char kConfirmAmount[] = "8A 08 00 01 31 35 2C 30 30 30 9B";
const char kConfirmWait[] = "FF 00 08 02 2A 00 04 00 00 4E 20 B5";

// The first text becomes the current amount and the remaining ones are joined with commas in slot
// 0. The step then asks for confirmation on the terminal or on the pad, and a refusal on either
// gives -6.
TEST_F(Amounts, TheRegistersAmounts) {
    struct Row {
        const char *what;
        std::function<void()> set;
        int result;
        bool boxShown;
        int padIdle;             // the pad's cancels (back to its idle screen)
        bool padCleared = false; // the pad's screen cleared
        int padKey = -1;         // the key pressed on the pad during its OK/cancel wait
        // A filled list replaces the two counters above: the requests are then compared one by
        // one, order included.
        std::vector<std::string> padSent = {};  // the pad's requests in full, when given
    } rows[] = {
        {"Enter", [] { script().pages = {0}; }, 0, true, 0},
        {"Cancel", [] { script().pages = {-6}; }, -6, true, 0},
        {"the '6' shortcut: no box, success 0 (mended)", [] { SelectedParam = '6'; }, 0, false, 0},
        // The pad's confirmation: cleared, "Confirm Amount:IRR" on line 0, the amount on line 1, its
        // OK/cancel wait of 20 s; then cleared on OK, back to its idle screen otherwise.
        {"the pad confirms with 13",
         [] {
             _TermConfig->externalPinPad = 1;
             pedIsActive = 1;
         },
         0, false, 0, true, 13,
         {"88 00 88", kConfirmTitle, kConfirmAmount, kConfirmWait, "88 00 88"}},
        {"the pad refuses", [] {
             _TermConfig->externalPinPad = 1;
             pedIsActive = 1;
         },
         -6, false, 1, false, 5, {"88 00 88", kConfirmTitle, kConfirmAmount, kConfirmWait, "8E 00 8E"}},
    };
    // One pad serves all rows, so its request list keeps growing across them.
    pinpadpeer::OnTerminal pad(term);
    ASSERT_TRUE(pad.started());
    ExSetCommParam(3, nullptr);
    // Number of pad requests that earlier rows have already accounted for; the current row's
    // requests start at this index.
    size_t seen = 0;
    int n = 0;
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        term.ctl("calllog clear");
        // The key is queued before the call, because the step waits for it inside the call and the
        // test cannot act meanwhile.
        if (r.padKey >= 0) pad.pad.key(r.padKey);
        ++n;
        _PaymentServiceID = service(30, 16, "1");
        // The row's settings come after SetUp, which would otherwise reset them.
        r.set();
        char texts[3][17] = {"15000", "9000", "6000"};
        EXPECT_EQ(fnSSP1126GetAmountsParameter(texts, nullptr, 3), r.result);
        // These three checks also hold for the refused rows: the amount and the slot are filled
        // whatever the answer to the confirmation is.
        EXPECT_STREQ(_CurrentValue.amount, "15000");
        EXPECT_STREQ(_tmp_value[0].value, "9000,6000");
        EXPECT_EQ(_tmp_value[0].source, VS_GroupAmounts);
        if (r.boxShown) {
            ASSERT_FALSE(shown().empty());
            EXPECT_EQ(shown()[0], "page Message:|Amount:|15000 IRR|Confirm Amount|||0");
        } else {
            // rfind with position 0 matches only at the start of the string, so this says that no
            // confirmation page was shown on the terminal.
            for (auto &l : shown()) EXPECT_NE(l.rfind("page", 0), 0u) << l;
        }
        const size_t want = r.padSent.empty() ? static_cast<size_t>(r.padIdle + r.padCleared) : r.padSent.size();
        const std::vector<std::string> all = pad.requests(seen + want);
        // The list may be shorter than expected when a request is missing; the minimum keeps the
        // start iterator inside it, and the comparison below reports the failure.
        const std::vector<std::string> sent(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
        seen = all.size();
        if (!r.padSent.empty()) {
            EXPECT_EQ(sent, r.padSent);
            continue;
        }
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "8E 00 8E"), r.padIdle);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "88 00 88"), r.padCleared ? 1 : 0);
    }
    OsPortClose(3);
    term.ctl("standin clear");
    // One text only: the slot stays empty.
    SetUp();
    char one[1][17] = {"700"};
    EXPECT_EQ(fnSSP1126GetAmountsParameter(one, nullptr, 1), 0);
    EXPECT_STREQ(_tmp_value[0].value, "");
}

// With origin 3 the order comes from a register, so the amount is requested there and no form
// opens. The request is a run of code and prompt pairs, each part closed by an asterisk.
TEST_F(Amounts, ARegisterOrderAsksTheRegister) {
    int s = service(12, 0, "0");
    vq_TransactionType.origin = 3;
    fnPayment(s);
    EXPECT_STREQ(SSP1126PaymentServiceAmounts, "0*Enter Amount*");
    EXPECT_EQ(term.call_sequence("fnPayment_SendToPcPOS").size(), 1u);
    EXPECT_EQ(shown(), Strings{}) << "no register protocol configured: nothing sent, no idle screen";
    // Group amounts: one request per chosen item and one send; "0" chooses every item, and the
    // item of code 0 (last in the list) is left out.
    for (const char *chosen : {"1,3", "0"}) {
        SetUp();
        // Clears the call log so that the count of one send below belongs to this pass alone.
        term.ctl("calllog clear");
        int g = service(3, 0, "2");
        param(3, 5, "G", PK_MultiChoice, "Groups");
        item(5, "G1", 1);
        item(5, "G3", 3);
        item(5, "All", 0);
        param(3, 6, "P", PK_PartialAmount);
        vq_TransactionType.origin = 3;
        fnPayment(g);
        // The group list is answered after fnPayment has returned; the request is complete only
        // once this choice has been made.
        choose_many(chosen);
        EXPECT_STREQ(SSP1126PaymentServiceAmounts, "1*Group AmountG1*3*Group AmountG3*") << chosen;
        EXPECT_EQ(term.call_sequence("fnPayment_SendToPcPOS").size(), 1u) << chosen;
    }
}

// Fixture for the confirmation and PIN steps. It lends its own facility record to the program
// through a global pointer and prepares a service with an amount of 1000, which the PIN form shows
// as "1,000 IRR".
class Confirm : public PayTerminal {
  public:
    void SetUp() override {
        PayTerminal::SetUp();
        // SetUp also runs between rows, so the record is cleared here to keep one row's model code
        // from reaching the next.
        facility = TerminalFacility{};
        _terminal_Facility = &facility;
        _PaymentServiceID = service(1, 7, "0");
        strcpy(_CurrentValue.amount, "1000");
    }
    void TearDown() override {
        // The pointer refers to a member of this fixture, so it must be cleared before the fixture
        // is destroyed.
        _terminal_Facility = nullptr;
        PayTerminal::TearDown();
    }
    TerminalFacility facility{};
};

// The letters run from a to z and start again, so two neighbouring pieces of 17 characters differ
// and a shifted or swapped line is noticed.
std::string text_of(int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += static_cast<char>('a' + i % 26);
    return t;
}

// The text is cut into lines of 17 characters. Four of them make 68, the most the four-line box
// takes; 69 characters go to the multi-line page with a single letter on its fifth line. 16
// characters, or model 3, lead straight to the PIN form.
TEST_F(Confirm, HostTexts) {
    const std::string t40 = text_of(40), t68 = text_of(68), t69 = text_of(69);
    struct Row {
        int length, model;
        std::string first;
    } rows[] = {
        {40, 0, "box4 " + t40.substr(0, 17) + "|" + t40.substr(17, 17) + "|||Confirm Please|(null)|(null)"},
        {68, 0,
         "box4 " + t68.substr(0, 17) + "|" + t68.substr(17, 17) + "|" + t68.substr(34, 17) + "|" + t68.substr(51, 17) +
             "|Confirm Please|(null)|(null)"},
        {69, 0,
         "multi Message|5|" + t69.substr(0, 17) + "|" + t69.substr(17, 17) + "|" + t69.substr(34, 17) + "|" +
             t69.substr(51, 17) + "|" + t69.substr(68) + "|Confirm Please"},
        {16, 0, "text Paid Amount:|1,000 IRR|Card Holder Only|4-4|12"},
        {40, 3, "text Paid Amount:|1,000 IRR|Card Holder Only|4-4|12"},
        {40, 4, "box4 " + t40.substr(0, 17) + "|" + t40.substr(17, 17) + "||||Confirm Please|Message"},
    };
    for (auto &r : rows) {
        SetUp();
        facility.modelCode = r.model;
        std::string t = text_of(r.length);
        fnPayment_ConfirmPaymentInfo(t.c_str(), r.length);
        ASSERT_FALSE(shown().empty()) << r.length;
        EXPECT_EQ(shown()[0], r.first) << r.length << " on model " << r.model;
    }
    // The box's Enter runs the PIN step, Cancel the idle screen.
    SetUp();
    fnPayment_ConfirmPaymentInfo(t40.c_str(), 40);
    int enter = 13;
    // The box does not wait for a key itself but leaves a callback, which receives a pointer to
    // the key code. The test plays the Enter key by calling it.
    script().box_cb(&enter);
    EXPECT_EQ(shown().back(), "text Paid Amount:|1,000 IRR|Card Holder Only|4-4|12");
}

// This variant waits for the key and returns the decision: 1 for Enter, 0 for Cancel and for the
// time-out, given here as -1. An empty text gives 0 after an error box.
TEST_F(Confirm, TheMultiStepTwin) {
    const std::string t40 = text_of(40);
    struct Row {
        int key;
        int result;
    } rows[] = {{13, 1}, {27, 0}, {-1, 0}};
    for (auto &r : rows) {
        SetUp();
        script().keys = {r.key};
        EXPECT_EQ(fnPayment_ConfirmPaymentInfo_Dynamic(t40.c_str(), 40, 2), r.result);
        // The same two pieces of text sit in other places than in the single-step box: two empty
        // lines, then characters 17 to 33, then characters 0 to 16.
        EXPECT_EQ(shown()[0], "box4 ||" + t40.substr(17, 17) + "|" + t40.substr(0, 17) + "|Confirm Please|(null)|Message");
    }
    SetUp();
    EXPECT_EQ(fnPayment_ConfirmPaymentInfo_Dynamic("", 0, 2), 0);
    EXPECT_EQ(shown(), (Strings{"box Invalid Response|(null)|Error"}));
}

// Under a register's order the multi-step confirmation tells the register why it ended: Cancel
// "98", the box's time-out "99", a host text too short for the box "98"; Enter sends nothing.
TEST_F(Confirm, TheMultiStepTwinTellsTheRegister) {
    const std::string t40 = text_of(40);
    struct Row {
        const char *what;
        std::string text;
        int key;
        int result;
        const char *code;  // field 39 of the answer the register receives; null: nothing sent
    } rows[] = {
        {"Enter", t40, 13, 1, nullptr},
        {"Cancel", t40, 27, 0, "98"},
        {"time-out", t40, -1, 0, "99"},
        {"a text of 10 characters", text_of(10), 13, 0, "98"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        script().keys = {r.key};
        vq_TransactionType.origin = 3;
        _TermConfig->PcPosMedium = 1;  // the register on the LAN: its end of a socket pair
        int reg[2];
        // The socket pair stands in for the LAN connection: the terminal writes to reg[0], and the
        // test reads the register's side from reg[1].
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, reg), 0);
        iClientSocket = reg[0];
        EXPECT_EQ(fnPayment_ConfirmPaymentInfo_Dynamic(r.text.c_str(), static_cast<int>(r.text.size()), 2), r.result);
        // The global must not keep a descriptor that is closed a few lines below.
        iClientSocket = -1;
        unsigned char sent[512] = {};
        // Reading must not block, since nothing arrives after Enter; recv then returns -1, which
        // the check for less than 1 accepts.
        const ssize_t n = recv(reg[1], sent, sizeof sent, MSG_DONTWAIT);
        close(reg[0]);
        close(reg[1]);
        if (!r.code) {
            EXPECT_LT(n, 1) << "nothing sent to the register";
            continue;
        }
        ASSERT_GT(n, 0) << "an answer to the register";
        registerpeer::Fields fields;
        bool framing = false, mac = false;
        // The answer is parsed as the register would do it, so broken framing or a wrong MAC fails
        // here before field 39 is looked at.
        ASSERT_TRUE(registerpeer::terminal_message(sent, static_cast<size_t>(n), &fields, &framing, &mac))
            << "framing " << framing << ", MAC " << mac;
        EXPECT_EQ(fields[39], r.code);
    }
}

// The coupon is subtracted from the base amount, 30000 - 10000 = 20000, and only the rest is asked
// for. The three parts are the terminal's own PIN form, the external pad and a coupon larger than
// the base.
TEST_F(Confirm, GoodsCoupon) {
    _PaymentServiceID = service(2, 0, "1");
    param(2, 1, "R", PK_RegisterId);
    strcpy(g_strSubsideServiceOrgAmount, "30000");
    strcpy(g_strSubsideAmount, "10000");
    fnPayment_GetPin_Dynamic();
    EXPECT_EQ(shown(), (Strings{"text Paid Amount:|20,000IRR|Card Holder Only|4-4|12"}));
    // On the pad the pad gets the payable rest.
    SetUp();
    _PaymentServiceID = service(2, 0, "1");
    param(2, 1, "R", PK_RegisterId);
    strcpy(g_strSubsideServiceOrgAmount, "30000");
    strcpy(g_strSubsideAmount, "10000");
    _TermConfig->externalPinPad = 1;
    pedIsActive = 1;
    {
        // The pad answers the PED open before the PIN entry.
        pinpadpeer::OnTerminal pad(term);
        ASSERT_TRUE(pad.started());
        ExSetCommParam(3, nullptr);
        fnPayment_GetPin_Dynamic();
        EXPECT_EQ(pad.requests(1), Strings{"FF 00 02 02 01 FE"});
        // The port is closed while the pad object still exists; the block ends its life right
        // after.
        OsPortClose(3);
    }
    // The pad receives plain digits, whereas the terminal's form groups them as 20,000.
    EXPECT_EQ(script().pad_amount, "20000");
    // A coupon above the base amount stops the payment.
    SetUp();
    term.ctl("calllog clear");
    _PaymentServiceID = service(2, 0, "1");
    param(2, 1, "R", PK_RegisterId);
    strcpy(g_strSubsideServiceOrgAmount, "30000");
    strcpy(g_strSubsideAmount, "40000");
    // The register (protocol 2 on the LAN, its end of a socket pair, its ACK waiting) is told "12"
    // in a result frame, then EOT.
    _TermConfig->PcPosProtocol = 2;
    _TermConfig->PcPosMedium = 1;
    strcpy(Track2, "6037991234567890=2912101123456789");
    int reg[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, reg), 0);
    iLANSocket = reg[0];
    // The acknowledgement is sent ahead because terminal and register share one thread here: once
    // the payment call runs, nobody could answer its frame.
    ASSERT_EQ(send(reg[1], "\x06", 1, 0), 1);
    term.ctl("time rate 1");  // the link's pauses run on the clock
    fnPayment_GetPin_Dynamic();
    term.ctl("time freeze");
    _TermConfig->PcPosProtocol = 0;
    // Protocol and socket are globals, so both are reset before the descriptors are closed.
    iLANSocket = -1;
    EXPECT_EQ(shown(), (Strings{"box Amount is less than|subside|Invalid Amount", "idle"}));
    unsigned char sent[128] = {};
    const ssize_t n = recv(reg[1], sent, sizeof sent, MSG_DONTWAIT | MSG_WAITALL);
    close(reg[0]);
    close(reg[1]);
    // The result frame takes bytes 0 to 99, which puts the EOT at index 100. The length check also
    // protects the indexed reads below.
    ASSERT_EQ(n, 101) << "the result frame and EOT";
    EXPECT_EQ(sent[3], 0x92);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(sent) + 5, 2), "12");
    EXPECT_EQ(sent[100], 0x04);
}

// Runs the three text builders over the same slots. Each slot becomes name=value@, and its source
// decides whether the value, the choice code or nothing is written. A list choice writes its code:
// 3 gives "B=3@", while code 0 leaves the value empty.
TEST_F(Confirm, ValueTexts) {
    auto fill = [](int i, const char *name, const char *value, uint8_t source, int code = 0) {
        snprintf(_tmp_value[i].name, sizeof _tmp_value[i].name, "%s", name);
        snprintf(_tmp_value[i].value, sizeof _tmp_value[i].value, "%s", value);
        _tmp_value[i].source = source;
        _tmp_value[i].choiceCode = code;
    };
    struct Row {
        const char *what;
        int32_t id;
        std::function<void()> slots;
        const char *plain, *dynamic, *futures;
    } rows[] = {
        {"a text and a list parameter", 1234, [&] { fill(0, "A", "77", VS_Text); fill(1, "B", "", VS_Choice, 3); },
         "Service=1234@A=77@B=3@", "Service=1234@A=77@B=3@callno=2@", "Service=1234@A=77@B=3@"},
        {"sources 3 and 16 give name=@", 5, [&] { fill(0, "S", "x", 3); fill(1, "N", "x", VS_NoAmount); },
         "Service=5@S=@N=@", "Service=5@S=@N=@callno=2@", "Service=5@S=@N=@"},
        {"choice code 0 gives an empty value", 5, [&] { fill(0, "B", "", VS_Choice, 0); fill(1, "C", "", VS_Choice, 12); },
         "Service=5@B=@C=12@", "Service=5@B=@C=12@callno=2@", "Service=5@B=@C=12@"},
        {"id 0", 0, [&] { fill(0, "A", "1", VS_Text); fill(1, "B", "2", VS_Date); }, "Service=@A=1@B=2@",
         "Service=@A=1@B=2@callno=2@", "Service=@A=1@B=2@"},
        {"sources 15 and 17 (not in the instalment text), 20 (multi-step only)", 7,
         [&] { fill(0, "C", "T", VS_CurrencyTitle); fill(1, "V", "9", VS_SingleValue); },
         "Service=7@C=T@V=@", "Service=7@C=T@V=9@callno=2@", "Service=7@C=@V=@"},
        {"sources 18 and 19", 7, [&] { fill(0, "F", "f", VS_FixedValue); fill(1, "G", "g", VS_Segment); },
         "Service=7@F=f@G=g@", "Service=7@F=f@G=g@callno=2@", "Service=7@F=@G=@"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        _PaymentServiceID = service(r.id, 0, "2");
        param(r.id, 1, "A", PK_Text);
        param(r.id, 2, "B", PK_Text);
        fnPayment(_PaymentServiceID);  // collects the two rows
        // fnPayment has to run first for the row list, but what it left in the slots would mix
        // with the row's own values, so they are wiped before r.slots fills them.
        memset(_tmp_value, 0, sizeof _tmp_value);
        r.slots();
        // The multi-step text ends with this level, which is where its "callno=2@" comes from; the
        // other two leave it out.
        ServiceStepLevel = 2;
        char out[1200] = {0};
        fnPayment_GetValue(out);
        EXPECT_STREQ(out, r.plain);
        // The buffer is emptied between the builders so that no part of the previous text can end
        // up in the next comparison.
        memset(out, 0, sizeof out);
        fnPayment_GetValue_Dynamic(out);
        EXPECT_STREQ(out, r.dynamic);
        memset(out, 0, sizeof out);
        fnPayment_FuturesPay_GetValue(out);
        EXPECT_STREQ(out, r.futures);
    }
}

// The unpaid rest is announced first and the receipts follow. The pass with 0 accepts the question
// about the merchant copy; the pass with -2 does not.
TEST_F(Confirm, FuelRemainder) {
    for (int enter : {0, -2}) {
        SetUp();
        term.ctl("calllog clear");
        RemainOfPayingAmount = 120000;
        // The answers are used in order: the first belongs to the warning page, the second to the
        // merchant receipt question. The warning's -2 does not stop the printing.
        script().pages = {-2, enter};
        fn_DecisionFuelRemain(2);
        // The warning is Persian in both languages: "مبلغ" / "120,000ريال" / "نقدي پرداخت شود".
        ASSERT_GE(shown().size(), 3u);
        EXPECT_EQ(shown()[0], "page " + cp1256("هشدار") + "|" + cp1256("مبلغ") + "|120,000" + cp1256("ريال") + "|" +
                                  cp1256("نقدي پرداخت شود") + "|||30");
        EXPECT_EQ(shown()[1], "box In printing|(null)|Message");
        EXPECT_EQ(shown()[2], "page Message|Successful|Prn Merchant Rcpt?||||5");
        EXPECT_EQ(shown().back(), "idle");
        // The customer copy with the signature line and the asterisks, then on Enter the merchant copy
        // with the signature line.
        const auto texts = term.call_sequence("prn.text(");
        EXPECT_EQ(paytest::printed_texts(texts, " - Customer Receipt"), 1u);
        EXPECT_EQ(paytest::printed_texts(texts, std::string(24, '*')), 1u);
        EXPECT_EQ(paytest::printed_texts(texts, " - Merchant Receipt"), enter == 0 ? 1u : 0u);
        // Each printed copy has one signature line, so the count is 2 with the merchant copy and 1
        // without it.
        EXPECT_EQ(paytest::printed_texts(texts, "Customer Signature"), enter == 0 ? 2u : 1u);
    }
}

}  // namespace
