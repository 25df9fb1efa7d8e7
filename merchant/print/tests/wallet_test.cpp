// The charge-wallet receipts: charge PINs and top-ups paid from the wallet, the balance, summary
// and gift receipts, the failure and no-answer receipts, and the reprint of the wallet's journal,
// against the receipt log (goldens in both languages and the lines that matter).
#include <string.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "mcore/trnrecord.h"
#include "mstandin/charge.h"
#include "mui/events.h"
#include "print/receipts.h"
#include "walletfix.h"

// The journal record the card receipts get from a wallet record (print engine's own helper).
namespace prn {
// The record handed in as out is overwritten whole: the moved fields land at their journal
// positions and the rest becomes zero, so a caller need not clear it first. WalletAsJournal below
// holds it to this.
void wallet_as_journal(const ChargeWalletRecord *wallet, TransactionRecord *out);
}

namespace {

using prnfix::fa;
using walletfix::wallet;

// Twenty-four stars, passed before and after the host's text in the merchant copy case, so the
// optional text arguments are exercised at least once instead of being null.
const std::string kStars(24, '*');

// Each test picks the language it wants, prints, and reads the log back with receipt(). Counts
// cover what was logged since the last clear(), so a test that prints twice clears in between.
class WalletReceipts : public walletfix::WalletTerminal {
  protected:
    void SetUp() override {
        WalletTerminal::SetUp();
        // Tests that hold the printer unready or wait at a question lower the rate to 100 for that
        // stretch and put 1000 back afterwards.
        term.ctl("time rate 1000");  // the top-ups' 300 ms pause before the middle check
    }
    std::string t(const char *persian, const char *english) { return _TerminalLanguage == 0 ? fa(persian) : english; }
};

// A receipt to print under a name. The action carries its own check of the return value, so a
// receipt that reports a failure is caught even where its lines would match the golden.
struct Case {
    const char *name;
    std::function<void()> run;
};

// Every wallet receipt once, in the terminal language.
std::vector<Case> receipt_cases(int language) {
    // Chooses by the argument, not by _TerminalLanguage, so the caller has to keep the two in
    // step; otherwise an English operator name would land on a Persian receipt. The actions that
    // need it hold a copy, because they run after this function has returned.
    auto op = [language](const char *persian, const char *english) {
        return language == 0 ? fa(persian) : std::string(english);
    };
    // Every action builds its own records, so a field changed for one receipt, such as the profit,
    // does not reach the next.
    return {
        {"single PIN, customer copy", [] {
             // The text is '#', the serial, '=' and the PIN. ChargeCopies finds 1234567890123
             // beside the serial label and 9876543210987654 as the PIN.
             const auto w = wallet("340000", "#1234567890123=9876543210987654");
             EXPECT_EQ(Rep_PrintChargeReport_ChargeWallet(nullptr, nullptr, nullptr, nullptr, &w, 3, 1), 0);
         }},
        {"single PIN, merchant copy with a profit", [] {
             auto w = wallet("340000", "#1234567890123=9876543210987654");
             // The profit sits in f6Amount and gets a line of its own on the merchant copy when it
             // differs from the amount: 1,500 against 50,000 here.
             strcpy(w.f.f6Amount, "1500");
             // The last three numbers are the reprint flag (0 for a sale), the number of charges
             // and the mode; mode 50 gives the merchant copy.
             EXPECT_EQ(Rep_PrintMultiChargeReport_ChargeWallet(nullptr, kStars.c_str(), "Host text", kStars.c_str(), &w,
                                                               3, 0, 1, 50),
                       0);
         }},
        {"multiple charge of 5", [] {
             // After the head 'H' come serial=PIN pairs parted by ';'. The number of charges is
             // passed apart from the text, and here both say 5.
             const auto w = wallet("390000", "H;S1=P1;S2=P2;S3=P3;S4=P4;S5=P5");
             EXPECT_EQ(Rep_PrintMultiChargeReport_ChargeWallet(nullptr, nullptr, nullptr, nullptr, &w, 3, 0, 5, 0), 0);
         }},
        {"multiple charge reprint", [] {
             const auto w = wallet("390000", "H;S1=P1;S2=P2");
             EXPECT_EQ(Rep_PrintMultiChargeReport_ChargeWallet("Print Again", nullptr, nullptr, nullptr, &w, 3, 1, 2, 0),
                       0);
         }},
        {"single PIN reprint", [] {
             const auto w = wallet("340000", "#1234567890123=9876543210987654");
             EXPECT_EQ(Rep_PrintSingleChargeReport_ChargeWallet("Print Again", nullptr, nullptr, nullptr, &w, 3, 1, 1),
                       0);
         }},
        {"top-up sale, customer copy", [op] {
             // The cell number is stored without its leading 0, which the receipt adds: 9121234567
             // prints as 09121234567. The number, the operator and the kind of top-up are also
             // passed as arguments.
             const auto w = wallet("371000", "9121234567=1");
             // The last two numbers are the kind (1 gives the "Amazing" title) and the sale flag:
             // 1 prints the whole cell number, 0 masks it.
             EXPECT_EQ(Rep_Print_ChargeWallet_TopupChargeReport(nullptr, nullptr, nullptr, nullptr, &w, "9121234567",
                                                                op("ايرانسل", "Irancell").c_str(), 1, 1),
                       0);
         }},
        {"top-up sale, merchant copy with a profit", [op] {
             auto w = wallet("371000", "9121234567=0");
             strcpy(w.f.f6Amount, "700");
             EXPECT_EQ(Rep_Print_ChargeWallet_TopupChargeReport_Merchant(nullptr, nullptr, nullptr, nullptr, &w,
                                                                         "9121234567", op("همراه اول", "MCI").c_str(),
                                                                         0, 1),
                       0);
         }},
        {"top-up reprint, customer copy", [op] {
             const auto w = wallet("371000", "9351234567=0");
             // With the last argument 0 this function prints the customer copy of a reprint,
             // whatever its name says; with 1 it prints the merchant copy of the sale, which has
             // no cell line.
             EXPECT_EQ(Rep_Print_ChargeWallet_TopupChargeReport_Merchant("Print Again", nullptr, nullptr, nullptr, &w,
                                                                         "9351234567",
                                                                         op("ايرانسل", "Irancell").c_str(), 0, 0),
                       0);
         }},
        {"credit bought by card", [] {
             auto w = wallet("860000");
             // The credited amount is stored with its separators, while the paid amount in the
             // card record below is plain digits that the receipt groups itself: "95000" prints as
             // 95,000.
             strcpy(w.f.amount, "100,000");
             strcpy(w.f.pan, "6037991234567890");
             strcpy(w.f.cardLabel, "Test Bank");
             TransactionRecord card{};
             strcpy(card.f.rrn, "000555666777");
             strcpy(card.f.f6Amount, "95000");
             EXPECT_EQ(Rep_PrintChargeWalletBalance(&w, &card), 0);
         }},
        {"balance", [] {
             auto w = wallet("850000");
             strcpy(w.f.amount, "2,500,000");
             // A balance enquiry has no card payment behind it, so the card record is null and the
             // reference printed is the wallet record's own.
             EXPECT_EQ(Rep_PrintChargeWalletBalance(&w, nullptr), 0);
         }},
        {"summary", [] {
             auto w = wallet("880000");
             strcpy(w.f.amount, "1200000");
             strcpy(w.f.f6Amount, "800000");
             memcpy(w.f.field47, "87654321", 8);
             EXPECT_EQ(Rep_PrintChargeWalletBalance_Summery(&w, "1403/12/01", "1403/12/20"), 0);
         }},
        {"gift table", [] {
             // The rates are passed by address. 1.99 is a rate that does not come out even, so the
             // golden also pins the cutting of the fraction: 19, not 20.
             const float pin = 2.5f, topup = 1.99f;
             EXPECT_EQ(Rep_PrintChargeWalletGift(&pin, &topup), 0);
         }},
        {"declined credit purchase", [] {
             const auto w = wallet("860000");
             // The first argument is the transaction code, from which the heading is chosen; the
             // last two are the alert flag and the response code, in that order.
             EXPECT_EQ(Rep_PrintChargeWalletPurchaseErrorReport("860000", nullptr, nullptr, nullptr, &w, 0, 51), 0);
         }},
        {"no answer, wallet top-up", [] {
             const auto w = wallet("371000", "9121234567=0");
             EXPECT_EQ(Rep_Print_BadPurchase_WalletCharge(nullptr, "Topup", nullptr, nullptr, &w), 0);
         }},
        {"no answer, wallet payment", [] {
             const auto w = wallet("600000");
             EXPECT_EQ(Rep_Print_BadPurchase_WalletCharge(nullptr, "Payment", "Service", " ", &w), 0);
         }},
    };
}

// No language is set here, so the test relies on _TerminalLanguage being 0 on entry, in step with
// the argument.
TEST_F(WalletReceipts, GoldenPersian) { expect_golden("wallet_fa.log", run_cases(receipt_cases(0))); }

TEST_F(WalletReceipts, GoldenEnglish) {
    // Has to come before the receipts are run: they read the global, while the argument 1 only
    // picks the operator names.
    _TerminalLanguage = 1;
    expect_golden("wallet_en.log", run_cases(receipt_cases(1)));
}

// The single PIN's two copies and the multiple charge's count line.
TEST_F(WalletReceipts, ChargeCopies) {
    _TerminalLanguage = 1;
    auto w = wallet("340000", "#1234567890123=9876543210987654");
    // Set before the customer copy on purpose: the record has a profit, so the missing "Charge
    // Prise:" line shows that the customer copy leaves it out, not that there was nothing to
    // print.
    strcpy(w.f.f6Amount, "1500");
    ASSERT_EQ(Rep_PrintChargeReport_ChargeWallet(nullptr, nullptr, nullptr, nullptr, &w, 3, 1), 0);
    auto log = receipt();
    const std::string all = prntest::join(log);
    // The serial is matched together with its label, which proves they share a line. The amount
    // has no closing quote because the currency follows it inside the same text.
    for (const char *part : {"\"Prepaid Recharge - Irancell Charge Irancell 10000\"", "\"Merchant Credit\"",
                             "\"Successful/Customer rcp\"", "Credit CMD:", "\"1234567890123\"] [L s20 B \"Charge Serial:\"]",
                             "\"9876543210987654\"", "\"50,000"})
        EXPECT_EQ(count(log, part), 1u) << part << "\n" << all;
    EXPECT_EQ(count(log, "Charge Prise:"), 0u) << all;

    // Without this the customer copy's lines would still be in the log and the counts of exactly 1
    // below would mix both copies.
    clear();
    ASSERT_EQ(Rep_PrintMultiChargeReport_ChargeWallet(nullptr, nullptr, nullptr, nullptr, &w, 3, 0, 1, 50), 0);
    log = receipt();
    EXPECT_EQ(count(log, "\"Irancell Charge - Prepaid PIN\""), 1u) << prntest::join(log);
    EXPECT_EQ(count(log, "\"Successful/Merchant rcp\""), 1u) << prntest::join(log);
    // One charge gets no count line; the five charges at the end of this test do.
    EXPECT_EQ(count(log, "Purchase Count:"), 0u) << prntest::join(log);
    EXPECT_EQ(count(log, "\"1,500"), 1u) << prntest::join(log);
    EXPECT_EQ(count(log, "Charge Prise:"), 1u) << prntest::join(log);

    // The profit equal to the amount is no profit.
    strcpy(w.f.f6Amount, "50000");
    clear();
    ASSERT_EQ(Rep_PrintMultiChargeReport_ChargeWallet(nullptr, nullptr, nullptr, nullptr, &w, 3, 0, 1, 50), 0);
    EXPECT_EQ(count(receipt(), "Charge Prise:"), 0u);

    for (int language : {1, 0}) {
        _TerminalLanguage = language;
        clear();
        // The record still holds a single PIN, so the 5 on the receipt can only come from the
        // argument, not from counting the pairs in the text.
        ASSERT_EQ(Rep_PrintMultiChargeReport_ChargeWallet(nullptr, nullptr, nullptr, nullptr, &w, 3, 0, 5, 0), 0);
        log = receipt();
        // The two layouts mirror each other. English logs the bare number at the right and then
        // the label at the left; Persian logs the label first and adds a counting word to the
        // number.
        const std::string want = language ? "[R s20 B \"5\"] [L s20 B \"Purchase Count:\"]"
                                          : "\"" + fa("تعداد شارژ خريداري شده:") + "\"] [L s20 B \"" + fa("5 عدد") + "\"]";
        // fa() gives the text in the terminal's encoding while the log is searched in UTF-8, so
        // the wanted line is converted back. The English one is plain ASCII and passes through
        // unchanged.
        EXPECT_EQ(count(log, prntest::to_utf8(want)), 1u) << prntest::join(log);
    }
}

// The reprint of a multiple charge prints the summary and every PIN however many there are; a
// fault on the summary prints the summary again before the PINs.
TEST_F(WalletReceipts, MultipleReprint) {
    _TerminalLanguage = 1;
    // Builds "H;S1=P1;S2=P2" and so on up to S25=P25, 183 characters in all, with each PIN
    // different so that a lost or repeated one can be told by name.
    std::string text = "H";
    for (int i = 1; i <= 25; ++i) text += ";S" + std::to_string(i) + "=P" + std::to_string(i);
    const auto w = wallet("390000", text.c_str());
    ASSERT_EQ(Rep_PrintMultiChargeReport_ChargeWallet("Print Again", nullptr, nullptr, nullptr, &w, 3, 1, 25, 0), 0);
    auto log = receipt();
    EXPECT_EQ(count(log, "\"Successful Operation-Reprint\""), 1u) << prntest::join(log);
    EXPECT_EQ(count(log, "Prepaid PIN:"), 25u) << prntest::join(log);
    // The quotes matter: without the closing one, P1 would also match P10 to P19, and the count
    // would not be 1.
    for (const char *pin : {"\"P1\"", "\"P20\"", "\"P21\"", "\"P25\""}) EXPECT_EQ(count(log, pin), 1u) << pin;

    const auto three = wallet("390000", "H;S1=P1;S2=P2;S3=P3");
    clear();
    // The injected fault strikes the summary once. The function recovers by itself, so it still
    // returns 0; the injection is switched off again before the log is read.
    term.ctl("printer fail-at 1 -3702");
    ASSERT_EQ(Rep_PrintMultiChargeReport_ChargeWallet("Print Again", nullptr, nullptr, nullptr, &three, 3, 1, 3, 0), 0);
    term.ctl("printer fail-at off");
    log = receipt();
    // The sequence is recorded rather than counts, since two summaries and three PINs would also
    // add up if the second summary came after the PINs.
    std::vector<std::string> order;
    for (const auto &l : log) {
        if (l.find("\"Successful Operation-Reprint\"") != std::string::npos) order.push_back("summary");
        if (l.find("Prepaid PIN:") != std::string::npos) order.push_back("pin");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"summary", "summary", "pin", "pin", "pin"})) << prntest::join(log);
}

// The top-up titles, the cell number of a sale and of a reprint, and the rial amounts on a
// terminal of another currency.
TEST_F(WalletReceipts, Topup) {
    _TerminalLanguage = 1;
    // The record says kind 1 throughout, yet titles of both kinds are expected below: the title
    // follows the operator and kind given as arguments, not the stored text.
    const auto w = wallet("371000", "9121234567=1");
    // The titles are matched to the letter, uneven spacing included. Irancell names both kinds,
    // MCI only the second. The wallet writes "Topup Charge-Amazing Irancell", while the card
    // receipt that CardReceiptsOfWalletRecords checks has spaces around the dash.
    struct {
        const char *op;
        int type;
        const char *title;
    } titles[] = {
        {"Irancell", 1, "Topup Charge-Amazing Irancell"},
        {"Irancell", 0, "Topup Charge-Normal Irancell"},
        {"MCI", 0, "Topup Charge - MCI"},
        {"MCI", 1, "Topup Charge-Amazing MCI"},
    };
    for (const auto &c : titles) {
        // The customer and the merchant function must give the same title for the same operator
        // and kind.
        for (int merchant : {0, 1}) {
            clear();
            if (merchant)
                ASSERT_EQ(Rep_Print_ChargeWallet_TopupChargeReport_Merchant(nullptr, nullptr, nullptr, nullptr, &w,
                                                                            "9121234567", c.op, c.type, 1),
                          0);
            else
                ASSERT_EQ(Rep_Print_ChargeWallet_TopupChargeReport(nullptr, nullptr, nullptr, nullptr, &w, "9121234567",
                                                                   c.op, c.type, 1),
                          0);
            const auto log = receipt();
            EXPECT_EQ(count(log, "\"" + std::string(c.title) + "\""), 1u) << c.title << prntest::join(log);
        }
    }
    // The sale's customer copy: the whole number; the reprint's: masked.
    clear();
    ASSERT_EQ(Rep_Print_ChargeWallet_TopupChargeReport(nullptr, nullptr, nullptr, nullptr, &w, "9121234567", "MCI", 0, 1), 0);
    EXPECT_EQ(count(receipt(), "\"09121234567\""), 1u);
    clear();
    // The only change from the call before is the last argument, now 0. The first four and last
    // three digits stay: 09121234567 becomes 0912-**-567, with the four digits 1234 behind two
    // stars.
    ASSERT_EQ(Rep_Print_ChargeWallet_TopupChargeReport(nullptr, nullptr, nullptr, nullptr, &w, "9121234567", "MCI", 0, 0), 0);
    EXPECT_EQ(count(receipt(), "\"0912-**-567\""), 1u);
    // The merchant copy of a sale has no cell line; the reprint's customer copy has the masked one.
    clear();
    ASSERT_EQ(Rep_Print_ChargeWallet_TopupChargeReport_Merchant(nullptr, nullptr, nullptr, nullptr, &w, "9121234567",
                                                                "MCI", 0, 1),
              0);
    EXPECT_EQ(count(receipt(), "Cellphone No:"), 0u);

    // A euro terminal: the amounts in rials, the currency put back.
    walletfix::set_config16(608, 978);
    // The receipts turn to rials for their amounts and have to restore this shared value. Starting
    // from something other than rials is what makes a forgotten restore show up in the check
    // below.
    prnCurrency = 978;
    for (int merchant : {0, 1}) {
        clear();
        if (merchant)
            ASSERT_EQ(Rep_Print_ChargeWallet_TopupChargeReport_Merchant("Print Again", nullptr, nullptr, nullptr, &w,
                                                                        "9121234567", "MCI", 0, 0),
                      0);
        else
            ASSERT_EQ(Rep_Print_ChargeWallet_TopupChargeReport(nullptr, nullptr, nullptr, nullptr, &w, "9121234567",
                                                               "MCI", 0, 1),
                      0);
        const auto log = receipt();
        EXPECT_EQ(count(log, "50,000 IRR"), 1u) << prntest::join(log);
        EXPECT_EQ(prnCurrency.load(), 978);
    }
}

// The printer check in the middle of the customer receipts ends them with 1 before the trace line.
TEST_F(WalletReceipts, MiddleCheck) {
    _TerminalLanguage = 1;
    // One record serves all three receipts: the PIN receipt takes its text, and the top-ups are
    // given their cell number as an argument.
    const auto w = wallet("371000", "#1234567890123=9876543210987654");
    const std::function<int()> receipts[] = {
        [&] { return Rep_PrintChargeReport_ChargeWallet(nullptr, nullptr, nullptr, nullptr, &w, 3, 1); },
        [&] { return Rep_Print_ChargeWallet_TopupChargeReport(nullptr, nullptr, nullptr, nullptr, &w, "9121234567", "MCI", 0, 1); },
        [&] {
            return Rep_Print_ChargeWallet_TopupChargeReport_Merchant(nullptr, nullptr, nullptr, nullptr, &w, "9121234567",
                                                                     "MCI", 0, 1);
        },
    };
    for (const auto &r : receipts) {
        // The printer reports itself unready from before the first line, and stays so for the
        // whole receipt, so the check in the middle cannot pass.
        term.ctl("printer status -1024");
        term.ctl("time rate 100");
        clear();
        EXPECT_EQ(r(), 1);
        term.ctl("time rate 1000");
        // Put back inside the loop so that the next receipt starts from a ready printer before its
        // own fault is set.
        term.ctl("printer status 0");
        const auto log = receipt();
        // One terminal ID proves that the receipt had begun and was ended on the way; a receipt
        // refused at the start would leave none and pass the checks for missing lines just as
        // well.
        EXPECT_EQ(count(log, "Terminal ID"), 1u) << prntest::join(log);
        for (const char *part : {"Trace", "Date:", "Amount:"}) EXPECT_EQ(count(log, part), 0u) << part << prntest::join(log);
    }
}

TEST_F(WalletReceipts, BalanceAndSummary) {
    _TerminalLanguage = 1;
    auto w = wallet("860000");
    strcpy(w.f.amount, "100,000");
    strcpy(w.f.pan, "6037991234567890");
    strcpy(w.f.cardLabel, "Test Bank");
    // Only the reference and the paid amount are filled in. Everything else is zero, so whatever
    // else the receipt shows must come from the wallet record.
    TransactionRecord card{};
    strcpy(card.f.rrn, "000555666777");
    strcpy(card.f.f6Amount, "95000");
    ASSERT_EQ(Rep_PrintChargeWalletBalance(&w, &card), 0);
    auto log = receipt();
    // The card keeps its first six and last four digits: 6037991234567890 becomes 603799-**-7890.
    // In 123456/000555666777 the approval is the wallet's, as the card record has none, and the
    // reference is the card's.
    for (const char *part : {"\"Buy Wallet Credit\"", "\"Successful Operation\"", "603799-**-7890", "123456/000555666777\"",
                             "\"100,000 IRR\"", "Credit Amount:", "\"95,000 IRR\"", "Paid Amount:"})
        EXPECT_EQ(count(log, part), 1u) << part << "\n" << prntest::join(log);
    EXPECT_EQ(count(log, "000123456789"), 0u) << "the card record's reference: " << prntest::join(log);

    // Paid as much as credited (once formatted): no paid line.
    strcpy(card.f.f6Amount, "100000");
    clear();
    ASSERT_EQ(Rep_PrintChargeWalletBalance(&w, &card), 0);
    EXPECT_EQ(count(receipt(), "Paid Amount:"), 0u);

    // The balance: a rule for the result line, no card line, its own reference.
    auto b = wallet("850000");
    strcpy(b.f.amount, "2,500,000");
    // Filled in although the balance prints no card, so the missing mask below shows that the
    // receipt leaves the line out and not that the field was empty.
    strcpy(b.f.pan, "6037991234567890");
    clear();
    ASSERT_EQ(Rep_PrintChargeWalletBalance(&b, nullptr), 0);
    log = receipt();
    EXPECT_EQ(count(log, "Successful Operation"), 0u) << prntest::join(log);
    EXPECT_EQ(count(log, "-**-"), 0u) << prntest::join(log);
    EXPECT_EQ(count(log, "123456/000123456789\""), 1u) << prntest::join(log);
    EXPECT_EQ(count(log, "Balance:"), 1u) << prntest::join(log);
    EXPECT_EQ(count(log, "\"2,500,000 IRR\""), 1u) << prntest::join(log);

    // The summary: the sums as stored, the dates as given.
    auto s = wallet("880000");
    // The summary does not group its sums: this prints as "1200000 IRR", whereas the plain "95000"
    // of the credit purchase came out as "95,000 IRR".
    strcpy(s.f.amount, "1200000");
    strcpy(s.f.f6Amount, "800000");
    memcpy(s.f.field47, "87654321", 8);
    clear();
    ASSERT_EQ(Rep_PrintChargeWalletBalance_Summery(&s, "1403/12/01", "1403/12/20"), 0);
    log = receipt();
    for (const char *part : {"\"ChargeWallet Summery\"", "\"1403/12/01\"", "\"1403/12/20\"", "\"87654321\"",
                             "\"1200000 IRR\"", "Charged:", "\"800000 IRR\"", "Payed:"})
        EXPECT_EQ(count(log, part), 1u) << part << "\n" << prntest::join(log);

    // A printer that stays unready: 255.
    term.ctl("printer status -1024");
    term.ctl("time rate 100");
    // An unready printer is reported as 255 here, unlike the 1 with which the customer receipts in
    // MiddleCheck end, so callers cannot treat the two results alike.
    EXPECT_EQ(Rep_PrintChargeWalletBalance(&b, nullptr), 255);
    term.ctl("time rate 1000");
}

// The gift per 1,000 toman is the rate times 1000 in single precision, truncated, over 100; the
// table ends at the idle screen and is printed again after a printer fault.
TEST_F(WalletReceipts, GiftTable) {
    _TerminalLanguage = 1;
    // Worked through: 2.5 gives 2500 and so 25; 1.99 gives about 1990, and over 100 in whole
    // numbers that is 19; 0.05 gives 50, which falls to 0 and prints like a zero rate. The top-up
    // rate stays at 10, giving 100, a figure no row shares, so its line can be counted once.
    struct {
        float rate;
        const char *gift;
    } rates[] = {{2.5f, "25Tooman gift"}, {0.05f, "0Tooman gift"}, {1.99f, "19Tooman gift"}, {0.0f, "0Tooman gift"}};
    for (const auto &r : rates) {
        const float topup = 10.0f;
        clear();
        // Clears the record of earlier rounds, so that the idle screen counted below is the one
        // this call brought back.
        uitest::reset_boxes();
        ASSERT_EQ(Rep_PrintChargeWalletGift(&r.rate, &topup), 0);
        const auto log = receipt();
        EXPECT_EQ(count(log, "\"" + std::string(r.gift) + "\""), 1u) << r.rate << prntest::join(log);
        EXPECT_EQ(count(log, "\"100Tooman gift\""), 1u) << prntest::join(log);
        EXPECT_EQ(count(log, "ToupUp Gift:"), 1u);
        EXPECT_EQ(uitest::idle_shown(), 1) << "back at the idle screen";
    }
    const float pin = 2.5f, topup = 1.0f;
    clear();
    term.ctl("printer fail-at 1 -3702");
    ASSERT_EQ(Rep_PrintChargeWalletGift(&pin, &topup), 0);
    term.ctl("printer fail-at off");
    // The table that met the fault and its repeat are both in the log, hence two, although the
    // call itself reports success.
    EXPECT_EQ(count(receipt(), "ToupUp Gift:"), 2u) << prntest::join(receipt());

    term.ctl("printer status -1024");
    term.ctl("time rate 100");
    uitest::reset_boxes();
    EXPECT_EQ(Rep_PrintChargeWalletGift(&pin, &topup), 255);
    term.ctl("time rate 1000");
    // The idle screen has to return on the failing path too, or the terminal would stay on the
    // printing screen after a 255.
    EXPECT_EQ(uitest::idle_shown(), 1);
}

TEST_F(WalletReceipts, FailureReceipt) {
    _TerminalLanguage = 1;
    // The record's code is 860000 for every row, while the headings differ: they follow the code
    // passed as the first argument.
    const auto w = wallet("860000");
    // A code without a name of its own gets the bare "Merchant Receipt"; an empty or null one gets
    // no heading at all. Response 34 prints the general failure text and shows its number only
    // with the alert flag. Response 80 prints nothing and returns 255, with or without the flag.
    struct {
        const char *title;
        int response, alert, result;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"860000", 51, 0, 0,
         {"\"Buy Wallet Credit - Merchant Receipt\"", "[R s20 B \"51\"] [L s20 B \"Insufficient Fund\"]",
          "[L s20 B \"Reference Number:\"]", "[R s20 B \"000123456789\"]", "\"123456\"] [L s20 B \"Trace Number:\""},
         {}},
        {"850000", 34, 0, 0, {"\"Credit Balance - Merchant Receipt\"", "[L s20 B \"Operation Failure.\"]"}, {"\"34\""}},
        {"880000", 34, 1, 0, {"Increase Credit - Merchant Receipt", "[R s20 B \"34\"] [L s20 B \"\"Alert\" Operation Failure.\"]"}, {}},
        {"340000", 55, 0, 0, {"\"Prepaid Recharge - Merchant Receipt\"", "Invalid PIN"}, {}},
        {"Other", 5, 0, 0, {"\"Merchant Receipt\"", "Invalid Transaction"}, {}},
        {"", 51, 0, 0, {"Insufficient Fund"}, {"Merchant Receipt"}},
        {nullptr, 51, 0, 0, {"Insufficient Fund"}, {"Merchant Receipt"}},
        {"860000", 80, 0, 255, {}, {"Merchant Receipt", "Terminal ID"}},
        {"860000", 80, 1, 255, {}, {"Merchant Receipt", "Terminal ID"}},
    };
    for (const auto &c : cases) {
        clear();
        // Mind the order: the rows list the response before the alert flag, but the function takes
        // the alert flag first.
        EXPECT_EQ(Rep_PrintChargeWalletPurchaseErrorReport(c.title, nullptr, nullptr, nullptr, &w, c.alert, c.response),
                  c.result);
        const auto log = receipt();
        for (const auto &p : c.present) EXPECT_EQ(count(log, p), 1u) << c.response << ": " << p << "\n" << prntest::join(log);
        for (const auto &p : c.absent) EXPECT_EQ(count(log, p), 0u) << c.response << ": " << p << "\n" << prntest::join(log);
    }
    // In Persian the reference is one line.
    _TerminalLanguage = 0;
    clear();
    ASSERT_EQ(Rep_PrintChargeWalletPurchaseErrorReport("860000", nullptr, nullptr, nullptr, &w, 0, 51), 0);
    // Label and number must be side by side here. The English row above looks for them as two
    // separate cells, because there each has its own line.
    EXPECT_EQ(count(receipt(), prntest::to_utf8("\"" + fa("شماره مرجع:") + "\"] [L s20 B \"000123456789\"]")), 1u)
        << prntest::join(receipt());

    // After a footer has pre-printed the next head, the failure receipt still prints its header.
    _TerminalLanguage = 1;
    // Set by hand to reach that state without printing another receipt first. If the header were
    // skipped because of it, the heading counted below would be missing.
    logoDone = 1;
    clear();
    ASSERT_EQ(Rep_PrintChargeWalletPurchaseErrorReport("860000", nullptr, nullptr, nullptr, &w, 0, 51), 0);
    EXPECT_EQ(count(receipt(), "\"Buy Wallet Credit - Merchant Receipt\""), 1u) << prntest::join(receipt());
}

TEST_F(WalletReceipts, NoAnswerReceipt) {
    _TerminalLanguage = 1;
    // A top-up, a single PIN and a multiple charge all get the same refund notice, the one about
    // the credit account.
    for (const char *code : {"371000", "340000", "390000"}) {
        const auto w = wallet(code);
        clear();
        ASSERT_EQ(Rep_Print_BadPurchase_WalletCharge(nullptr, "Topup", nullptr, nullptr, &w), 0);
        const auto log = receipt();
        EXPECT_EQ(count(log, "\"Any Deduction To Your credit Account\""), 1u) << code << prntest::join(log);
        EXPECT_EQ(count(log, "\"will be refunded within 72 hours\""), 1u) << code;
        // The notice for charges gives no telephone number; only the one for a payment, checked
        // further down, asks the customer to call.
        EXPECT_EQ(count(log, "02155555555"), 0u) << code;
        EXPECT_EQ(count(log, "\"Unsuccessful-Charge Wallet\""), 1u) << code;
        EXPECT_EQ(count(log, "[R s20 B \"000321\"] [L s20 B \"Txn Serial:\"]"), 1u) << code << prntest::join(log);
        // There is no space before the currency on this receipt, unlike the "50,000 IRR" of the
        // top-ups.
        EXPECT_EQ(count(log, "\"50,000IRR\""), 1u) << code << prntest::join(log);
    }
    const auto p = wallet("600000");
    clear();
    ASSERT_EQ(Rep_Print_BadPurchase_WalletCharge(nullptr, "Payment", nullptr, nullptr, &p), 0);
    auto log = receipt();
    // Each printed line of the notice is its own text and is matched whole, down to the leading
    // space and the double space in the line with the number.
    for (const char *line : {"\"Any Deduction To Your Account\"", "\"shall be refunded\"", "\"within 72 hours\"",
                             "\"If it is not,\"", "\" kindly call  02155555555\"", "\"for more inquiry.\""})
        EXPECT_EQ(count(log, line), 1u) << line << prntest::join(log);

    SelectedParam = 54;
    clear();
    ASSERT_EQ(Rep_Print_BadPurchase_WalletCharge(nullptr, "Payment", nullptr, nullptr, &p), 0);
    // SelectedParam is a global, so it is put back as soon as the receipt is printed; left at 54
    // it would drop the amount line from later receipts as well.
    SelectedParam = 0;
    EXPECT_EQ(count(receipt(), "Amount:"), 0u) << prntest::join(receipt());
}

// The journal record made from a wallet record: each field at its journal position.
TEST_F(WalletReceipts, WalletAsJournal) {
    ChargeWalletRecord w{};
    // Each row is a wallet offset, a journal offset and a width: {26, 25, 7} takes wallet bytes 26
    // to 32 to journal bytes 25 to 31. The first seven rows are one unbroken run of 69 bytes
    // shifted down by one; the others land far from where they came. A change to either record's
    // layout has to be carried over here.
    struct {
        size_t from, to, width;
    } moves[] = {
        {26, 25, 7},    {33, 32, 9},     {42, 41, 7},       {49, 48, 13},     {62, 61, 7},     {69, 68, 13},
        {82, 81, 13},   {95, 2168, 6},   {105, 2363, 20},   {125, 2218, 30},  {607, 1107, 800}, {1408, 2256, 2},
        {1412, 2260, 4}, {1420, 2252, 4}, {1428, 4424, 4},   {1436, 2178, 20}, {1456, 2198, 20},
    };
    // Every byte of the wallet record distinct from its neighbours' and never 0.
    for (size_t i = 0; i < sizeof w.raw; ++i) w.raw[i] = static_cast<unsigned char>(1 + i % 251);
    auto j = std::make_unique<TransactionRecord>();
    // make_unique has already zeroed the record, which would hide a function that clears nothing.
    // With 0xEE everywhere, a byte that ends as 0 was put to 0 by the call.
    memset(j.get(), 0xEE, sizeof *j);
    prn::wallet_as_journal(&w, j.get());
    std::vector<bool> moved(sizeof j->raw, false);
    for (const auto &m : moves) {
        // The source pattern runs from 1 to 251 and then starts over, so a field taken even one
        // byte off its place compares unequal.
        EXPECT_EQ(memcmp(j->raw + m.to, w.raw + m.from, m.width), 0) << m.from << " -> " << m.to;
        for (size_t k = 0; k < m.width; ++k) moved[m.to + k] = true;
    }
    size_t stray = 0;
    // Counts the bytes outside the table that are not 0. That catches both a field copied without
    // a row here and a leftover 0xEE.
    for (size_t i = 0; i < sizeof j->raw; ++i) stray += !moved[i] && j->raw[i] != 0;
    EXPECT_EQ(stray, 0u) << "every other byte is cleared";
}

// The wallet reprint: the customer copy, the merchant-copy question when the option is on, the
// merchant copy on Enter; the card receipts print the wallet record's own fields.
TEST_F(WalletReceipts, WalletReprint) {
    _TerminalLanguage = 1;
    open_keys();
    term.ctl("time rate 100");
    // Lists the titles in the order printed, so a test sees both which copies came out and which
    // came first.
    auto titles = [&] {
        std::vector<std::string> out;
        for (const auto &l : receipt())
            for (const char *t : {"Customer Receipt-Reprint", "Merchant Receipt-Reprint", "Successful Operation-Reprint",
                                  "Customer Receipt", "Successful Operation"})
                if (l.find(std::string("\"") + t + "\"") != std::string::npos) {
                    out.push_back(t);
                    // A log line counts once. The quotes on both sides already keep "Customer
                    // Receipt" from matching its "-Reprint" form, so the order of the list does
                    // not matter.
                    break;
                }
        return out;
    };
    auto asked = [&] {
        const auto b = boxes();
        return static_cast<size_t>(std::count(b.begin(), b.end(), "Prn Merchant Rcpt?"));
    };
    const auto top = wallet("371000", "9351234567=0");
    // This setting is the merchant-copy option: with 1 the question is asked, with 2, further
    // down, it is not.
    walletfix::set_config16(664, 1);
    clear();
    uitest::reset_boxes();
    // The reprint runs on the test's own thread, so nobody could press a key once it has started;
    // the key has to be queued beforehand.
    key(28);  // Enter, waiting for the question
    EXPECT_EQ(Rep_PrintTxn_ChargeWallet("Print Again", &top, 1), 0);
    auto log = receipt();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Customer Receipt-Reprint", "Merchant Receipt-Reprint"})) << prntest::join(log);
    // Two copies were printed but the masked number appears once, since only the customer copy
    // carries it. The title, by contrast, is on both.
    EXPECT_EQ(count(log, "\"0935-**-567\""), 1u) << prntest::join(log);
    EXPECT_EQ(count(log, "\"Topup Charge-Normal Irancell\""), 2u) << prntest::join(log);
    EXPECT_GE(asked(), 1u);

    // ESC: the customer copy alone.
    clear();
    key(223);
    EXPECT_EQ(Rep_PrintTxn_ChargeWallet("Print Again", &top, 1), 0);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Customer Receipt-Reprint"}));

    // The option off: no question.
    walletfix::set_config16(664, 2);
    clear();
    // The questions of the earlier reprints would still be listed otherwise, and the count of 0
    // below could not hold.
    uitest::reset_boxes();
    EXPECT_EQ(Rep_PrintTxn_ChargeWallet("Print Again", &top, 1), 0);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Customer Receipt-Reprint"}));
    EXPECT_EQ(asked(), 0u);

    // A single PIN: its reprint, then the merchant copy of mode 50.
    walletfix::set_config16(664, 1);
    const auto pin = wallet("340000", "#1234567890123=9876543210987654");
    clear();
    key(28);
    EXPECT_EQ(Rep_PrintTxn_ChargeWallet("Print Again", &pin, 1), 0);
    log = receipt();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Customer Receipt-Reprint", "Merchant Receipt-Reprint"})) << prntest::join(log);
    EXPECT_EQ(count(log, "\"Irancell Charge - Prepaid PIN\""), 2u) << prntest::join(log);
    // The PIN itself is on the customer's copy alone: two copies carry the title, but the secret
    // number is logged once.
    EXPECT_EQ(count(log, "\"9876543210987654\""), 1u) << prntest::join(log);
    term.ctl("time rate 1000");
}

// The wallet records the card receipts print ("300000", "370000", a payment) sit each in an
// allocation of exactly its size: the receipts read the journal record made from it, with the
// wallet record's own serial, PIN, cell, amounts, reference and date.
TEST_F(WalletReceipts, CardReceiptsOfWalletRecords) {
    _TerminalLanguage = 1;
    // No key is queued anywhere in this test, so the merchant-copy question is kept out of the
    // way.
    walletfix::set_config16(664, 0);
    struct {
        const char *code;
        const char *text;
        std::vector<std::string> present;
    } cases[] = {
        {"300000", "1234567890123=9876543210987654", {"\"1234567890123\"", "\"9876543210987654\"", "\"50,000", "\"1,500"}},
        {"370000", "9351234567=1", {"\"0935-**-567\"", "\"Topup Charge - Amazing Irancell\"", "\"50,000 IRR\""}},
        {"600000", "", {"\"50,000"}},
    };
    for (const auto &c : cases) {
        // With nothing behind the record, a receipt that read it as if it were the larger journal
        // record would leave the allocation, which a memory checker can report.
        auto bytes = std::make_unique<unsigned char[]>(sizeof(ChargeWalletRecord));
        auto *w = reinterpret_cast<ChargeWalletRecord *>(bytes.get());
        *w = wallet(c.code, c.text);
        // Different from the amount, so the charge PIN's row can ask for both "50,000" and "1,500"
        // and tell the two fields apart.
        strcpy(w->f.f6Amount, "1500");
        clear();
        EXPECT_EQ(Rep_PrintTxn_ChargeWallet("Print Again", w, 1), 0) << c.code;
        const auto log = receipt();
        // The row's own texts are joined by three that every kind must show: the reference, the
        // date and time, and the terminal ID, all taken from the wallet record.
        std::vector<std::string> all = c.present;
        all.push_back("/000123456789\"");
        all.push_back("\"2025/03/12 - 10:30:45\"");
        all.push_back("\"12345678\"");
        for (const auto &p : all) EXPECT_GE(count(log, p), 1u) << c.code << ": " << p << "\n" << prntest::join(log);
    }
}

}  // namespace

namespace {

// The pages as printed (PNG goldens, read through by eye once): the single PIN in Persian, the
// top-up in English, the failure in English and the gift table in Persian.
TEST_F(WalletReceipts, Pages) {
    const struct {
        // Also names the golden picture: "wallet_pin_fa" is compared with page_wallet_pin_fa.png,
        // so renaming a row means renaming its file.
        const char *name;
        int language;
        std::function<void()> run;
    } pages[] = {
        {"wallet_pin_fa", 0,
         [] {
             const auto w = wallet("340000", "#1234567890123=9876543210987654");
             EXPECT_EQ(Rep_PrintChargeReport_ChargeWallet(nullptr, nullptr, nullptr, nullptr, &w, 3, 1), 0);
         }},
        {"wallet_topup_en", 1,
         [] {
             const auto w = wallet("371000", "9351234567=1");
             EXPECT_EQ(Rep_Print_ChargeWallet_TopupChargeReport(nullptr, nullptr, nullptr, nullptr, &w, "9351234567",
                                                                "Irancell", 1, 1),
                       0);
         }},
        {"wallet_failure_en", 1,
         [] {
             const auto w = wallet("860000");
             EXPECT_EQ(Rep_PrintChargeWalletPurchaseErrorReport("860000", nullptr, nullptr, nullptr, &w, 0, 51), 0);
         }},
        {"wallet_gift_fa", 0,
         [] {
             const float pin = 2.5f, topup = 1.99f;
             EXPECT_EQ(Rep_PrintChargeWalletGift(&pin, &topup), 0);
         }},
    };
    for (const auto &p : pages) {
        SCOPED_TRACE(p.name);
        // Must be set before the receipt runs, and anew for each row, because the rows switch
        // between Persian and English.
        _TerminalLanguage = p.language;
        p.run();
        const std::string body = printed_page(1);
        // Stops here when no page came out, so that an empty picture is not handed to the
        // comparison.
        ASSERT_FALSE(body.empty());
        ftktest::expect_golden_png(body, std::string(PRN_TEST_DIR) + "/golden/page_" + p.name + ".png");
    }
}

}  // namespace
