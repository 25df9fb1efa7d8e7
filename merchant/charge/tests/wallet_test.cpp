// The charge wallet's exchanges against the switch peer, the reprint of wallet-paid sales from
// F25V2.DAT and the date forms of the sum inquiry.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "walletfix.h"

namespace {

using walletfix::Wallet;

TEST_F(Wallet, CheckBeforeACreditPurchase) {
    start_peer(script());
    const std::string out = wrun({"exchange:840000"});
    const auto in = ledger_of("0100");
    ASSERT_EQ(in.size(), 1u) << out;
    for (const std::string &g : {f(2, "9879871111111111"), f(3, "840000"), f(4, "000000000000")})
        EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
    EXPECT_TRUE(has(out, "\"results\":[0]")) << out;
    EXPECT_TRUE(has(out, "\"balance\":\"100000\"")) << out;
    EXPECT_FALSE(has(out, "Error")) << "nothing shown but the exchange's own boxes: " << out;
    EXPECT_TRUE(has(out, "\"idle\":0")) << "the caller goes on: " << out;
}

// The balance: field 54's digits 8 to 19; a key prints it, Escape does not; a field too short for
// them gives an empty amount.
TEST_F(Wallet, BalanceShownAndPrintedOnAKey) {
    struct Row {
        const char *what;
        const char *f54;
        int key;  // 0: none
        const char *shown;
        bool printed;
    } rows[] = {
        {"a key prints", "0001364C000000012345", kEnter, "/12,345 IRR//ChargeWallet balance", true},
        {"Escape does not", "0001364C000000012345", kEsc, "/12,345 IRR//ChargeWallet balance", false},
        {"all zeros", "0001364C000000000000", 0, "/0 IRR//ChargeWallet balance", false},
        {"a short field", "0001364C0000000", 0, "/ IRR//ChargeWallet balance", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        restart_peer(script(std::string(R"({"mti":"0100","proc":"850000","set":{"54":")") + r.f54 + "\"}}"));
        term.ctl("calllog clear");
        std::vector<std::string> steps;
        if (r.key) steps.push_back("keyat:ChargeWallet balance=" + std::to_string(r.key));
        steps.push_back("exchange:850000");
        const std::string out = wrun(steps);
        EXPECT_TRUE(has(out, std::string("\"") + r.shown + "\"")) << out;
        EXPECT_TRUE(has(out, "0],\"operators\"")) << out;
        EXPECT_EQ(count(pages(), "Terminal ID:") > 0, r.printed) << prntest::join(pages());
    }
}

// Declines: 3 names the terminal, 51 prints a failure receipt only with byte 769, a balance
// decline never prints; 63 blinks and prints both copies when no key comes, only the customer's
// after Escape.
TEST_F(Wallet, DeclinesAndTheirReceipts) {
    struct Row {
        const char *what;
        const char *proc, *code;
        int b769;
        const char *shown;
        size_t receipts;
        bool escape;  // Escape at the blinking box
    } rows[] = {
        {"3", "890000", "03", 0, "Terminal Not/Defined//Error", 0, false},
        {"51 without 769", "890000", "51", 0, "//Error", 0, false},
        {"51 with 769", "890000", "51", 1, "//Error", 1, false},
        {"balance 51", "850000", "51", 1, "//Error", 0, false},
        {"63, no key", "890000", "63", 0, "Get Merchant Rcpt", 2, false},
        {"63, Escape skips the merchant copy", "890000", "63", 0, "Get Merchant Rcpt", 1, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        set_config(769, static_cast<uint8_t>(r.b769));
        restart_peer(script(std::string(R"({"mti":"0100","proc":")") + r.proc + R"(","set":{"39":")" + r.code + "\"}}"));
        term.ctl("calllog clear");
        std::vector<std::string> steps;
        if (r.escape) steps.push_back(key(kEsc));
        steps.push_back(std::string("exchange:") + r.proc);
        const std::string out = wrun(steps);
        EXPECT_TRUE(has(out, "-1],\"operators\"")) << out;
        EXPECT_TRUE(has(out, r.shown)) << out;
        EXPECT_EQ(count(pages(), "Terminal ID:"), r.receipts) << prntest::join(pages());
    }
}

TEST_F(Wallet, GiftTableFromTheMenu) {
    start_peer(script());
    const std::string out = wrun({"choose:3"});
    EXPECT_TRUE(has(out, "\"gift\":[1.500,2.500]")) << out;
    const auto in = ledger_of("0100");
    ASSERT_EQ(in.size(), 1u) << out;
    EXPECT_TRUE(has(in[0], f(3, "890000"))) << in[0];
    EXPECT_EQ(count(pages(), "15Tooman gift"), 1u) << prntest::join(pages());
    EXPECT_EQ(count(pages(), "25Tooman gift"), 1u) << prntest::join(pages());
}

// The credit after a card purchase: the purchase's PAN, amount and reference; the credited amount
// shown; unanswered, the failure receipt and its reversal sent before the next wallet request.
TEST_F(Wallet, CreditAfterThePurchase) {
    start_peer(script());
    term.ctl("calllog clear");
    std::string out = wrdrv_credit();
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    for (const std::string &g : {f(2, walletfix::kPan), f(3, "860000"), f(4, "000000100000"), f(37, "000000001234")})
        EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
    EXPECT_TRUE(has(out, "\"/100,000 IRR/Print Receipt?/Credit Amount\"")) << out;
    EXPECT_TRUE(has(out, "\"results\":[0]")) << out;
    EXPECT_FALSE(exists("F33V2.DAT")) << "its reversal removed";

    std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
    restart_peer(script(R"({"mti":"0200","proc":"860000","occurrence":1,"action":"hold"})"));
    term.ctl("calllog clear");
    out = wrdrv_credit(1000);
    EXPECT_TRUE(has(out, "\"results\":[-1]")) << out;
    EXPECT_GE(count(pages(), "Buy Wallet Credit"), 1u) << prntest::join(pages());
    EXPECT_TRUE(exists("F33V2.DAT"));
    out = wrun({"--wallet", "start", "cell:09121234567", "op:0", "amount:10"});
    std::vector<std::string> order;
    for (const std::string &l : ledger())
        if (has(l, "\"dir\":\"in\"")) order.push_back(l.substr(l.find("\"mti\":\"") + 7, 4));
    EXPECT_EQ(order, (std::vector<std::string>{"0200", "0420", "0200"})) << out;
    EXPECT_TRUE(has(out, "Trace Number:")) << out;
}

// The wallet credit's card (its track and the PAN the credit sends) is wiped at every end of the
// wallet flow: the credit approved (no key, Escape or Enter at "Print Receipt?", a printer fault
// at its receipt), declined, unanswered, its answer failing its MAC; "Increase Credit" after a
// swipe ended by a printer fault.
TEST_F(Wallet, EveryEndOfTheWalletFlowWipesTheCard) {
    const std::string credit = "credit:100000:000000001234";
    struct Row {
        const char *what;
        std::string rules;
        std::vector<std::string> steps;
        int rate;
        bool printerFault;
        bool linked;  // a request is sent
    } rows[] = {
        {"approved, no key at its receipt prompt", "", {credit}, 200, false, true},
        {"approved, Escape at its receipt prompt", "", {"keyat:Credit Amount=" + std::to_string(kEsc), credit}, 200, false, true},
        {"approved, its receipt printed", "", {"keyat:Credit Amount=" + std::to_string(kEnter), credit}, 200, false, true},
        {"approved, a printer fault at its receipt", "", {"keyat:Credit Amount=" + std::to_string(kEnter), credit}, 200, true, true},
        {"declined", R"({"mti":"0200","proc":"860000","set":{"39":"51"}})", {credit}, 200, false, true},
        {"unanswered", R"({"mti":"0200","proc":"860000","action":"hold"})", {credit}, 1000, false, true},
        {"its answer failing its MAC", R"({"mti":"0200","proc":"860000","action":"bad_mac"})", {credit}, 200, false, true},
        {"Increase Credit, a printer fault first", "", {"choose:50"}, 200, true, false},
    };
    start_peer(script());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_ledger_and_stores();
        restart_peer(script(r.rules));
        if (r.printerFault) term.ctl("printer status -1024");
        std::vector<std::string> args{"--track", walletfix::kTrack};
        args.insert(args.end(), r.steps.begin(), r.steps.end());
        const std::string out = wrun(args, r.linked, r.rate);
        term.ctl("printer status 0");
        if (r.linked) {
            EXPECT_EQ(ledger_of("0200").size(), 1u) << out;
        }
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card left in memory at the wallet flow's end: " << out;
    }
}

// The reprint: the list holds the 20 newest records of the kind sought; a typed key of another
// kind is not found; a typed key of the kind reprints it.
TEST_F(Wallet, ReprintFindsOnlyTheKindSought) {
    std::vector<hostfix::Bytes> slots;
    auto rec = [](const char *proc, int n) {
        hostfix::Bytes b(1476, 0);
        memcpy(b.data(), "SVER_2", 7);
        char rrn[13], approval[7];
        snprintf(rrn, sizeof rrn, "%012d", n);
        snprintf(approval, sizeof approval, "%06d", n);
        memcpy(&b[21], "0200", 4);
        memcpy(&b[42], approval, 6);
        memcpy(&b[49], rrn, 12);
        memcpy(&b[62], proc, 6);
        memcpy(&b[69], "10000", 5);
        memcpy(&b[155], "00", 2);
        const char *f48 = "9121234567=0=0=";
        memcpy(&b[607], f48, strlen(f48));
        return b;
    };
    for (int n = 1; n <= 25; ++n) slots.push_back(rec("340000", n));
    for (int n = 101; n <= 103; ++n) slots.push_back(rec("371000", n));
    slots.push_back(rec("390000", 201));
    put_slots("F25V2.DAT", slots, static_cast<uint16_t>(slots.size()));

    std::string out = wrun({"kind:1", "method:4"}, false);
    std::string want = "\"list\":[";
    for (int n = 25; n >= 6; --n) {
        char t[32];
        snprintf(t, sizeof t, "%s\"%012d=%d\"", n == 25 ? "" : ",", n, 25 - n);
        want += t;
    }
    EXPECT_TRUE(has(out, want + "]")) << out;

    out = wrun({"kind:1", "method:2", "text:000000000102"}, false);
    EXPECT_TRUE(has(out, "\"Transactions/Not Found//Attention\"")) << out;

    term.ctl("calllog clear");
    out = wrun({"kind:7", "method:2", "text:000000000102"}, false);
    EXPECT_TRUE(has(out, "In printing")) << out;
    const std::string printed = prntest::join(pages());
    EXPECT_NE(printed.find("Reprint"), std::string::npos) << printed;
    EXPECT_NE(printed.find("000102/000000000102"), std::string::npos) << printed;
    EXPECT_NE(printed.find("0912-**-567"), std::string::npos) << "the cell from field 48: " << printed;
}

// The date forms, in Persian, on 1403/12/22: the range sent as Gregorian dates, at most 30 days,
// no start after today.
TEST_F(Wallet, SumInquiryDates) {
    set_config(656, 0);
    start_peer(script());
    std::string out = wrun({"from:1403/01/01", "to:1403/01/31"});
    const auto in = ledger_of("0100");
    ASSERT_EQ(in.size(), 1u) << out;
    EXPECT_TRUE(has(in[0], f(3, "880000"))) << in[0];
    EXPECT_TRUE(has(in[0], f(48, "20240320000000:20240419000000"))) << in[0];

    out = wrun({"from:1403/07/01", "to:1403/08/01"});
    EXPECT_EQ(ledger_of("0100").size(), 2u) << "30 real days are accepted: " << out;

    out = wrun({"from:1403/01/01", "to:1403/02/01"}, false);
    EXPECT_EQ(ledger_of("0100").size(), 2u) << out;
    EXPECT_TRUE(has(out, "\"boxes\":[\"")) << out;
    EXPECT_FALSE(has(out, "\"range\":[20240320,0]")) << out;

    out = wrun({"from:1403/12/23"}, false);
    EXPECT_TRUE(has(out, "\"range\":[20250313,0]")) << out;
    EXPECT_FALSE(has(out, "\"idle\":0")) << out;
    EXPECT_FALSE(has(out, "Frm_GetTxt")) << "no end-date form: " << out;
}

}  // namespace
