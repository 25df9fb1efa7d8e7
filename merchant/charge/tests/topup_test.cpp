// The mobile top-up: the operator of a cell number, the lists built from the top-up tables, the
// card top-up "370000" and the wallet-paid "371000" against the switch peer, the register's order.
#include <string.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/topupop.h"
#include "walletfix.h"

namespace {

using walletfix::kPan;
using walletfix::kTrack;
using walletfix::Wallet;

constexpr size_t kJournal = 4476, kWalletRec = 1476;

TEST(TopupOperator, PrefixRules) {
    const struct {
        const char *cell;
        int op;
    } rows[] = {
        {"9121234567", 0},   {"9901234567", 0},   {"9351234567", 1},   {"9051234567", 1},
        {"9011234567", 1},   {"9441234567", 1},   {"9221234567", 2},   {"9999912345", 4},
        {"9999812345", 4},   {"9061234567", 255}, {"9999712345", 255}, {"9501234567", 255},
        {"9991234567", 255}, {"9001234567", 255}, {"0912123456", 255}, {"", 255},
        {"91", 0},  // a short text reads as ending in zeros
    };
    for (const auto &r : rows) EXPECT_EQ(GetOperator(r.cell), r.op) << r.cell;
    EXPECT_EQ(GetOperator(nullptr), 255);
    // No number gives Talia: every five-digit prefix tried.
    char cell[6] = {0};
    for (int n = 0; n < 100000; ++n) {
        snprintf(cell, sizeof cell, "%05d", n);
        ASSERT_NE(GetOperator(cell), 3) << cell;
    }
}

// The approved card top-up: the request field by field, the guessed operator first, the journal's
// copy of field 48, the trace-number box and the receipt; no reversal kept.
TEST_F(Wallet, CardTopupSendsTheDescriptorAndJournalsIt) {
    start_peer(script(R"({"mti":"0200","proc":"370000","set":{"38":"123456"}})"));
    const std::string out = wrun(card({"cell:09121234567", "op:0", "amount:10", "pin:1234"}));
    EXPECT_TRUE(has(out, "\"operators\":[\"MCI=0\",\"Irancell=1\"]")) << out;
    EXPECT_TRUE(has(out, "\"amounts\":[\"MCI 10000=10\",\"MCI 20000=11\"]")) << out;
    EXPECT_TRUE(has(out, "Frm_GetTxt 19 Topup Charge")) << out;
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    for (const std::string &g : {f(2, kPan), f(3, "370000"), f(4, "000000010000"), f(35, kTrack),
                                 f(48, "9121234567=0=0="), std::string("\"52\":")})
        EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
    EXPECT_TRUE(has(ledger_of("0210", "out")[0], f(39, "00"))) << "the PIN block passed the switch's check";
    ASSERT_EQ(read("F36V2.DAT").size(), 2u + kJournal) << out;
    EXPECT_EQ(text_at("F36V2.DAT", 1107, 1000), "9121234567=0=0=");
    EXPECT_EQ(text_at("F36V2.DAT", 61, 7), "370000");
    EXPECT_TRUE(has(out, "\"Trace Number:/123456/Successful Operation/Message\"")) << out;
    const std::string printed = prntest::join(pages());
    EXPECT_NE(printed.find("MCI"), std::string::npos) << printed;
    EXPECT_FALSE(exists("F33V2.DAT")) << "a top-up keeps no reversal";
    EXPECT_TRUE(ledger_of("0420").empty());
}

// An approved top-up whose journal record cannot be written (its journal's writes fail) is not
// done: the storage message, never "Successful Operation" and no receipt; nothing journalled. The
// engine keeps no reversal and no advice of a top-up: none is left and none goes. A failing
// advice file touches nothing of a top-up, which stores no advice.
TEST_F(Wallet, TopupWhoseJournalCannotBeWrittenIsNotDone) {
    struct Row {
        const char *what;
        bool wallet;
        const char *fail_file;
        bool done;
    } const rows[] = {
        {"card, journal", false, "F36V2.DAT", false},
        {"wallet-paid, wallet journal", true, "F25V2.DAT", false},
        {"card, advice file", false, "F35.DAT", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_ledger_and_stores();
        std::filesystem::remove(term.path("/data/F25V2.DAT"));
        restart_peer(script(R"({"mti":"0200","set":{"38":"123456"}})"));
        term.ctl("calllog clear");
        std::vector<std::string> args = r.wallet ? std::vector<std::string>{"--wallet", "--track", kTrack, "start",
                                                                            "cell:09121234567", "op:0", "amount:10"}
                                                 : card({"cell:09121234567", "op:0", "amount:10", "pin:1234"});
        args.insert(args.begin(), simtest::bin("walletdrv"));
        const simtest::RunResult run = run_on_clock(args, {{"WALLETDRV_FAIL_FILE", r.fail_file}}, 200, true, "0200");
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string out = run.out;
        const auto answers = ledger_of("0210", "out");
        ASSERT_EQ(answers.size(), 1u) << out;
        EXPECT_TRUE(has(answers[0], f(39, "00"))) << "the switch approved it";
        const char *journal = r.wallet ? "F25V2.DAT" : "F36V2.DAT";
        const bool journalled = exists(journal) && read(journal).size() > 2;
        EXPECT_EQ(journalled, r.done) << out;
        EXPECT_EQ(has(out, "Successful Operation"), r.done) << out;
        EXPECT_EQ(has(out, "/Storage Error//Error"), !r.done) << out;
        if (!r.done) {
            const std::string printed = prntest::join(pages());
            EXPECT_EQ(printed.find("MCI"), std::string::npos) << "no receipt: " << printed;
        }
        EXPECT_FALSE(exists("F33V2.DAT")) << "a top-up keeps no reversal";
        EXPECT_FALSE(exists("F35.DAT") && read("F35.DAT").find("SVER_1") != std::string::npos) << "nor an advice";
        drain_stores();
        EXPECT_TRUE(ledger_of("0420").empty());
        EXPECT_TRUE(ledger_of("0220").empty());
        if (sweep_stop_failed(ledger())) return;
    }
}

// What the cashier chooses shapes field 4 and 48; the back key and a decline.
TEST_F(Wallet, ChoicesShapeTheRequest) {
    struct Row {
        const char *what;
        std::vector<std::string> steps;
        const char *f48;  // nullptr: nothing sent
        const char *f4;
    } rows[] = {
        {"Irancell, amazing", {"cell:09351234567", "op:0", "type:1", "amount:10", "pin:1234"}, "9351234567=1=1=",
         "000000010000"},
        {"an MCI number sold as Irancell", {"cell:09121234567", "op:1", "type:0", "amount:10", "pin:1234"},
         "9121234567=0=1=", "000000010000"},
        {"MCI 20000, the service with id 9", {"cell:09121234567", "op:0", "amount:11", "pin:1234"}, "9121234567=0=0=",
         "000000020000"},
        {"ten digits typed without the 0", {"cell:9121234567", "op:0", "amount:10", "pin:1234"}, "9121234567=0=0=",
         "000000010000"},
    };
    start_peer(script());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(script());
        const std::string out = wrun(card(r.steps));
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), 1u) << out;
        EXPECT_TRUE(has(in[0], f(48, r.f48))) << in[0];
        EXPECT_TRUE(has(in[0], f(4, r.f4))) << in[0];
    }
    // The irancell row showed the charge-type choice.
    std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
    restart_peer(script());
    std::string out = wrun(card({"cell:09351234567", "op:0"}, false), false);
    EXPECT_TRUE(has(out, "\"types\":[\"Normal=0\",\"Amazing=1\"]")) << out;
    EXPECT_TRUE(has(out, "Frm_GetType 5 Irancell")) << out;

    // The back key of the amount menu (9) returns to the operators; MCI 20000 (id 9) is not it.
    out = wrun(card({"cell:09121234567", "op:0", "amount:9"}, false), false);
    size_t operators = 0;
    const std::string form = "Frm_GetType 5 Select Operator";
    for (size_t at = out.find(form); at != std::string::npos; at = out.find(form, at + 1))
        ++operators;
    EXPECT_EQ(operators, 2u) << out;
    EXPECT_TRUE(ledger_of("0200").empty());
}

TEST_F(Wallet, DeclinedTopupJournalsAndPrintsNothing) {
    start_peer(script(R"({"mti":"0200","proc":"370000","set":{"39":"51"}})"));
    term.ctl("calllog clear");
    const std::string out = wrun(card({"cell:09121234567", "op:0", "amount:10", "pin:1234"}));
    ASSERT_EQ(ledger_of("0200").size(), 1u) << out;
    EXPECT_TRUE(has(out, "//Error\"")) << out;
    EXPECT_FALSE(has(out, "Trace Number")) << out;
    EXPECT_FALSE(exists("F36V2.DAT"));
    EXPECT_EQ(count(pages(), "PAGE"), 0u) << prntest::join(pages());
}

// No answer: the error box and the failure receipt; no reversal is kept or sent afterwards.
TEST_F(Wallet, UnansweredTopupIsNeverReversed) {
    start_peer(script(R"({"mti":"0200","proc":"370000","occurrence":1,"action":"hold"})"));
    term.ctl("calllog clear");
    const std::string out = wrun(card({"cell:09121234567", "op:0", "amount:10", "pin:1234"}), true, 1000);
    EXPECT_TRUE(has(out, "\"/TXN Received Error//Error\"")) << out;
    EXPECT_GE(count(pages(), "Prepaid Recharge"), 1u) << prntest::join(pages());
    EXPECT_FALSE(exists("F33V2.DAT"));
    EXPECT_FALSE(exists("F36V2.DAT"));
    wrun(card({"cell:09121234567", "op:0", "amount:10", "pin:1234"}));
    EXPECT_TRUE(ledger_of("0420").empty());
    EXPECT_EQ(ledger_of("0200").size(), 2u);
}

// The top-up's wait for its answer cannot be cancelled: Cancel pressed while it waits leaves the
// answer that comes 40 s later to approve it. The same key ends a balance inquiry's wait, which
// may be cancelled (so the key did reach the exchange).
TEST_F(Wallet, CancelDoesNotEndTheTopupsWait) {
    struct Row {
        const char *what, *rule;
        std::vector<std::string> steps;
        const char *mti, *shown;
        bool answered;
    } rows[] = {
        {"card top-up", R"({"mti":"0200","proc":"370000","delay_ms":40000,"set":{"38":"123456"}})",
         card({"keyat:Receiving=223", "cell:09121234567", "op:0", "amount:10", "pin:1234"}), "0200",
         "\"Trace Number:/123456/Successful Operation/Message\"", true},
        {"balance inquiry", R"({"mti":"0100","proc":"850000","delay_ms":40000})",
         {"keyat:Receiving=223", "exchange:850000"}, "0100", "ChargeWallet balance", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(script(r.rule));
        term.ctl("calllog clear");
        const std::string out = wrun(r.steps, true, 200);
        ASSERT_EQ(ledger_of(r.mti).size(), 1u) << out;
        EXPECT_EQ(has(out, r.shown), r.answered) << out;
    }
    EXPECT_EQ(read("F36V2.DAT").size(), 2u + kJournal) << "the top-up journalled";
    EXPECT_TRUE(ledger_of("0420").empty());
}

// Refused entries: Escape ends the top-up, any other key asks again.
TEST_F(Wallet, RefusedEntriesAskAgainOrEnd) {
    start_peer(script());
    std::string out = wrun(card({key(kEsc), "cell:0912123456"}, false), false);
    EXPECT_TRUE(has(out, "\"/Invalid Cellnumber//Error\"")) << out;
    EXPECT_TRUE(has(out, "\"operators\":[]")) << out;
    EXPECT_FALSE(has(out, "\"idle\":0")) << out;

    out = wrun(card({key(kOne), "cell:0950123456"}, false), false);
    size_t forms = 0;
    for (size_t at = out.find("Frm_GetTxt 19 Topup Charge"); at != std::string::npos;
         at = out.find("Frm_GetTxt 19 Topup Charge", at + 1))
        ++forms;
    EXPECT_EQ(forms, 2u) << "the form again: " << out;

    // The national code: "0000000000" refused, then a key and a good one.
    set_config(707, 1);
    out = wrun(card({"cell:09121234567", "op:0", "amount:10", key(kOne), "nat:0000000000", "nat:0012345678",
                     "pin:1234"}));
    EXPECT_TRUE(has(out, "\"/Invalid National Code//Error\"")) << out;
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    EXPECT_TRUE(has(in[0], f(48, "9121234567=0=0=0012345678"))) << in[0];
}

// The card read for the top-up is wiped at every end of it: approved, declined, unanswered, not
// journalled; a cell number refused and left with Escape, an amount not in the list, a track
// without a PAN at the PIN step.
TEST_F(Wallet, EveryEndOfTheCardTopupWipesTheCard) {
    const std::vector<std::string> topup{"cell:09121234567", "op:0", "amount:10", "pin:1234"};
    struct Row {
        const char *what;
        std::string rule;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        bool linked;
        int rate;
    } rows[] = {
        {"approved", R"({"mti":"0200","proc":"370000","set":{"38":"123456"}})", card(topup), {}, true, 200},
        {"declined", R"({"mti":"0200","proc":"370000","set":{"39":"51"}})", card(topup), {}, true, 200},
        {"unanswered", R"({"mti":"0200","proc":"370000","occurrence":1,"action":"hold"})", card(topup), {}, true, 1000},
        {"not journalled", "", card(topup), {{"WALLETDRV_FAIL_FILE", "F36V2.DAT"}}, true, 200},
        {"cell number refused", "", card({key(kEsc), "cell:0912123456"}, false), {}, false, 200},
        {"amount not listed", "", card({"cell:09121234567", "op:0", "amount:99"}, false), {}, false, 200},
        {"no PAN at the PIN step", "",
         {"--track", "6037991234567890", "start", "cell:09121234567", "op:0", "amount:10", "pin:1234"}, {}, false, 200},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_ledger_and_stores();
        restart_peer(script(r.rule));
        const std::string out = running_of("walletdrv", r.args, r.rate, r.linked, r.env);
        EXPECT_EQ(ledger_of("0200").size(), r.linked ? 1u : 0u) << out;
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card left in memory at the top-up's end: " << out;
    }
}

// The lists the tables give: a group without services is not offered, a service count that is
// too small still lists every service of the group, and no service at all stops the top-up.
TEST_F(Wallet, ListsFollowTheTables) {
    std::string out = wrun({"--tables", "emptygroup", "start", "cell:09221234567"}, false);
    EXPECT_TRUE(has(out, "\"operators\":[\"MCI=0\",\"Irancell=1\"]")) << "Rightel has nothing to sell: " << out;
    out = wrun({"--tables", "short", "start", "cell:09121234567", "op:0"}, false);
    EXPECT_TRUE(has(out, "\"amounts\":[\"MCI 10000=10\",\"MCI 20000=11\"]")) << out;
    out = wrun({"--tables", "none", "start"}, false);
    EXPECT_TRUE(has(out, "\"Charge list/not available//Error\"")) << out;
    EXPECT_FALSE(has(out, "Cellphone Number")) << out;
}

// The wallet-paid top-up: no card, no PIN, the fixed card number, no track even after a card was
// swiped; journalled in F25V2.DAT; the merchant copy on request.
TEST_F(Wallet, WalletTopupSendsNoCardData) {
    start_peer(script(R"({"mti":"0200","proc":"371000","set":{"38":"654321"}})"));
    set_config(664, 1);
    const std::string out =
        wrun({"--wallet", "--track", kTrack, "start", "cell:09121234567", "op:0", "amount:10"});
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    for (const std::string &g : {f(2, "9879871111111111"), f(3, "371000"), f(48, "9121234567=0=0=")})
        EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
    EXPECT_TRUE(lacks(in[0], 35) && lacks(in[0], 52)) << in[0];
    EXPECT_FALSE(has(out, "Topup: 0")) << "no PIN form: " << out;
    ASSERT_EQ(read("F25V2.DAT").size(), 2u + kWalletRec) << out;
    EXPECT_EQ(text_at("F25V2.DAT", 607, 800), "9121234567=0=0=");
    EXPECT_FALSE(exists("F36V2.DAT"));
    EXPECT_TRUE(has(out, "\"Trace Number:/654321/Successful Operation/Message\"")) << out;
    EXPECT_TRUE(has(out, "\"/Prn Merchant Rcpt?//Message\"")) << "byte 664 asks for the merchant copy: " << out;
}

// The register's order: its cell number is measured; a refused one tells the register "98" on
// Escape.
TEST_F(Wallet, RegisterCellNumberIsMeasured) {
    set_config(460, 4);
    for (const char *cell : {"912", "091212345678", "09121234x67"}) {
        SCOPED_TRACE(cell);
        term.ctl("calllog clear");
        const std::string out = wrun({"--register", "--track", kTrack, key(kEsc), std::string("ssp:") + cell}, false);
        EXPECT_TRUE(has(out, "\"/Invalid Cellnumber//Error\"")) << out;
        EXPECT_TRUE(has(out, "Send To PC")) << out;
        EXPECT_TRUE(has(out, "\"register\":[\"98\"")) << out;
        EXPECT_TRUE(has(out, "\"cell\":\"\"")) << out;
    }
    const std::string out = wrun({"--track", kTrack, "ssp:09121234567"}, false);
    EXPECT_TRUE(has(out, "\"cell\":\"9121234567\"")) << out;
    EXPECT_TRUE(has(out, "Select Operator")) << out;
}

}  // namespace

namespace {

// The register's top-up order end to end: the order, the swipe, the card data acknowledged, the
// top-up with the order's cell number and reference data, and what the register is told.
TEST_F(Wallet, RegisterOrderReachesTheSwitch) {
    set_config(577, 1);
    struct Row {
        const char *what;
        const char *rule;  // the switch's answer to "370000" (null: no switch)
        std::vector<std::string> steps;
        std::vector<std::string> codes;  // the register's codes, in order, among what it got
        const char *box;                 // a box drawn
        bool sent;                       // a 0200 reached the switch
    } rows[] = {
        {"approved", R"({"mti":"0200","proc":"370000","set":{"38":"123456"}})",
         {"order:09121234567", "ack", "swipe", "op:0", "amount:10", "pin:1234"}, {"15", "00"},
         "Trace Number:/123456/Successful Operation/Message", true},
        {"declined 51", R"({"mti":"0200","proc":"370000","set":{"39":"51"}})",
         {"order:09121234567", "ack", "swipe", "op:0", "amount:10", "pin:1234"}, {"15", "51"}, nullptr, true},
        {"no answer", R"({"mti":"0200","proc":"370000","occurrence":1,"action":"hold"})",
         {"order:09121234567", "ack", "swipe", "op:0", "amount:10", "pin:1234"}, {"15", "68"},
         "/TXN Received Error//Error", true},
        {"no cell number", "", {"order:-", "swipe"}, {"15", "04"}, "/Invalid Data//Message", false},
        {"a cell number longer than its buffer", "", {"order:091212345678", "swipe"}, {"15", "04"},
         "/Invalid Data//Message", false},
        {"no switch at the swipe", nullptr, {"order:09121234567", "keyat:Check the network=223", "swipe"}, {"15", "68"},
         "/Connection Error//Message", false},
        // The card read for the order (the link's handler then hands over), and no link for the
        // request: "26", without a failure receipt.
        {"no link at the request", nullptr,
         {"keyat:Check the network=223", "ssp:09121234567", "op:0", "amount:10", "pin:1234"}, {"26"},
         "/TXN Received Error//Error", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        if (r.rule) {
            restart_peer(script(r.rule));
        } else if (peer > 0) {
            kill(peer, SIGKILL);
            term.wait(peer, 2000);
            peer = -1;
        }
        term.ctl("calllog clear");
        std::vector<std::string> args{"--register", "--track", kTrack};
        args.insert(args.end(), r.steps.begin(), r.steps.end());
        // Without a request to wait for, the clock runs fast at once: slow enough for the link to
        // the switch to be made at the swipe.
        const std::string out = wrun(args, r.sent, r.sent ? 1000 : 20);
        std::string order = "\"register\":[";
        size_t at = out.find(order);
        ASSERT_NE(at, std::string::npos) << out;
        const std::string got = out.substr(at, out.find(']', at) - at);
        size_t from = 0;
        for (const std::string &c : r.codes) {
            from = got.find("\"" + c + "\"", from);
            ASSERT_NE(from, std::string::npos) << c << " in " << got << "\n" << out;
        }
        if (r.box) {
            EXPECT_TRUE(has(out, std::string("\"") + r.box + "\"")) << out;
        }
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), r.sent ? 1u : 0u) << out;
        if (!r.rule) {
            EXPECT_EQ(count(pages(), "Prepaid Recharge"), 0u) << "no failure receipt";
        }
        if (r.sent) {
            for (const std::string &g : {f(3, "370000"), f(47, "REF-77"), f(48, "9121234567=0=0="), f(35, kTrack)})
                EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
        }
    }
}

}  // namespace

namespace {

// The wallet-paid top-up's entry and PIN codes are its own (card-less, PIN on the terminal), not
// what the last card transaction left; no track or PIN block of a swiped card goes out.
TEST_F(Wallet, WalletTopupEntryCodesAreItsOwn) {
    start_peer(script());
    const std::string out =
        wrun({"--wallet", "--track", kTrack, "start", "cell:09351234567", "op:0", "type:0", "amount:10"});
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    for (const std::string &g : {f(2, "9879871111111111"), f(3, "371000"), f(22, "001"), f(23, "010"),
                                 f(48, "9351234567=0=1=")})
        EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
    EXPECT_TRUE(lacks(in[0], 35) && lacks(in[0], 52)) << in[0];
}

// The merchant copy of a wallet-paid top-up: Enter at the question prints it, Escape does not;
// the PIN-less flow never shows the PIN form.
TEST_F(Wallet, WalletTopupMerchantCopyOnEnter) {
    set_config(664, 1);
    for (const int k : {kEnter, kEsc}) {
        SCOPED_TRACE(k);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(script(R"({"mti":"0200","proc":"371000","set":{"38":"654321"}})"));
        term.ctl("calllog clear");
        const std::string out = wrun({"--wallet", "keyat:Trace Number:=" + std::to_string(k), "start",
                                      "cell:09121234567", "op:0", "amount:10"});
        ASSERT_EQ(ledger_of("0200").size(), 1u) << out;
        const std::string printed = prntest::join(pages());
        EXPECT_EQ(count(pages(), "Merchant rcp"), k == kEnter ? 1u : 0u) << printed;
        EXPECT_EQ(has(out, "/In printing//Message"), k == kEnter) << out;
    }
}

// A wallet credit whose reversal the switch never confirms: the next wallet-paid top-up is not
// sent, and the cashier is told the wallet has a reversal pending. The reversal is kept, moved
// from the pending file to the list, until the switch answers it; then the top-up goes.
TEST_F(Wallet, PendingWalletReversalBlocksTheTopup) {
    start_peer(script(R"({"mti":"0200","proc":"860000","occurrence":1,"action":"hold"})"));
    const std::string credit = wrdrv_credit(1000);
    ASSERT_TRUE(exists("F33V2.DAT")) << credit << "\n" << ledger().size();
    const std::string pending = read("F33V2.DAT");
    constexpr size_t kMti = 22, kFlag = 20;  // the record from its MTI on; a list slot's in-use flag
    std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
    restart_peer(script(R"({"mti":"0420","action":"hold"})"));
    const std::string out = wrun({"--wallet", "start", "cell:09121234567", "op:0", "amount:10"}, true, 1000);
    EXPECT_TRUE(has(out, "\"The wallet has/Reversal//Message\"")) << out;
    EXPECT_TRUE(ledger_of("0200").empty()) << out;
    EXPECT_FALSE(ledger_of("0420").empty()) << out;
    const std::string list = read("F34V2.DAT");
    ASSERT_EQ(list.size(), 2 + pending.size()) << "one slot in the list";
    EXPECT_EQ(list[2 + kFlag], 'B') << "in use";
    EXPECT_TRUE(list.substr(2 + kMti) == pending.substr(kMti)) << "the credit's reversal, unchanged";

    std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
    restart_peer(script());
    const std::string next = wrun({"--wallet", "start", "cell:09121234567", "op:0", "amount:10"});
    EXPECT_EQ(ledger_of("0420").size(), 1u) << next;
    EXPECT_EQ(ledger_of("0200").size(), 1u) << next;
    EXPECT_FALSE(exists("F33V2.DAT") || exists("F34V2.DAT")) << "answered, the reversal is gone";
}

// The PIN form of a card top-up names the cell number.
TEST_F(Wallet, PinFormNamesTheCell) {
    start_peer(script());
    const std::string out = wrun(card({"cell:09121234567", "op:0", "amount:10"}, false), false);
    EXPECT_TRUE(has(out, "Topup: 09121234567")) << out;
}

}  // namespace

namespace {

// The wallet-paid top-up on Wi-Fi that does not connect: "WiFi Not Connected", the status bar's
// Wi-Fi icon switched off, nothing asked, nothing sent.
TEST_F(Wallet, WalletTopupWithoutWifi) {
    start_peer(script());
    term.ctl("osscript set OsWifiCheck -1012*100");
    const std::string out = wrun({"--wallet", "--wifi", "start"}, false);
    EXPECT_TRUE(has(out, "\"/WiFi Not Connected//Error\"")) << out;
    EXPECT_TRUE(has(out, "wifiDeactive.png\",")) << "icon 9 off: " << out;
    EXPECT_FALSE(has(out, "Frm_GetTxt")) << out;
    EXPECT_TRUE(ledger_of("0200").empty());
}

}  // namespace
