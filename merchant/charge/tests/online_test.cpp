// The online sale of one charge PIN against the switch peer: the 0200 "300000" as sent, the
// journal record, the receipt's pages, the advice, and the no-answer, decline and printer paths.
#include <filesystem>
#include <string>
#include <vector>

#include "chgfix.h"

namespace {

using chgfix::kPan;
using chgfix::kRec;
using chgfix::kTrack;
using chgfix::ChargeSale;

// The approved sale: the request field by field, the journal's field 48 and service index, the
// receipt with serial, PIN and the host's text between two asterisk lines, then the advice.
TEST_F(ChargeSale, ApprovedSaleSendsJournalsPrintsAndConfirms) {
    start_peer(script(R"({"mti":"0200","proc":"300000","set":{"48":"SER0001=PIN0001","55":"Thanks"}})"));
    term.ctl("calllog clear");
    const std::string out = sale();
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    for (const std::string &g : {f(2, kPan), f(3, "300000"), f(4, "000000010000"), f(22, "001"), f(23, "010"),
                                 f(35, kTrack), f(48, "7"), std::string("\"52\":{\"len\":8}")})
        EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
    ASSERT_EQ(ledger_of("0210", "out").size(), 1u);
    EXPECT_TRUE(has(ledger_of("0210", "out")[0], f(39, "00"))) << "the PIN block passed the switch's check";

    const std::string j = read("F36V2.DAT");
    ASSERT_EQ(j.size(), 2u + kRec) << out;
    EXPECT_EQ(journal_text(1107, 1000), "SER0001=PIN0001");
    EXPECT_EQ(static_cast<uint8_t>(j[2 + 2256]) | static_cast<uint8_t>(j[2 + 2257]) << 8, 0) << "service index 0";

    const auto log = pages();
    const std::string all = prntest::join(log);
    ASSERT_EQ(count(log, "Charge Serial:"), 1u) << all;
    EXPECT_EQ(count(log, "SER0001"), 1u) << all;
    EXPECT_EQ(count(log, "Prepaid PIN:"), 1u) << all;
    EXPECT_EQ(count(log, "PIN0001"), 1u) << all;
    const std::string stars(24, '*');
    const size_t thanks = all.find("Thanks"), first = all.find(stars), second = all.find(stars, first + 1);
    ASSERT_NE(thanks, std::string::npos) << all;
    EXPECT_TRUE(first < thanks && thanks < second && second != std::string::npos) << all;
    EXPECT_EQ(count(log, "FAIL"), 0u) << all;

    EXPECT_TRUE(has(out, "\"/Successful//Message\"")) << out;
    EXPECT_TRUE(has(out, "\"block\":\"0000000000000000\"")) << "the PIN block is wiped: " << out;
    EXPECT_TRUE(has(out, "\"pin_wiped\":true")) << out;
    EXPECT_TRUE(has(out, "\"idle\":1")) << out;
    // The advice was stored and sent; nothing is left to send or undo.
    EXPECT_EQ(ledger_of("0220").size(), 1u);
    EXPECT_FALSE(exists("F35.DAT"));
    EXPECT_FALSE(exists("F33V2.DAT"));
}

// What the answer's field 48 and the service code give: the request's field 48 and the two
// receipt values.
TEST_F(ChargeSale, ServiceCodeAndAnswerTextShapeRequestAndReceipt) {
    struct Row {
        const char *what;
        std::string code;      // --code
        std::string answer48;  // scripted; empty: the peer's own
        std::string sent48;    // hex text of the request's field 48, "" absent or empty
        std::string serial, pin;
    } rows[] = {
        {"the peer's own answer", "7", "", "7", "SER0007", "PIN0007"},
        {"service code 0", "0", "SER9=PIN9", "", "SER9", "PIN9"},
        {"no '='", "7", "ONLYSERIAL", "7", "ONLYSERIAL", ""},
        {"a third part", "255", "S1=P1=extra", "255", "S1", "P1"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/data/F36V2.DAT"));
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(script(r.answer48.empty() ? ""
                                               : R"({"mti":"0200","proc":"300000","set":{"48":")" + r.answer48 + "\"}}"));
        term.ctl("calllog clear");
        const std::string out = sale({"--code", r.code});
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), 1u) << out;
        if (r.sent48.empty())
            EXPECT_TRUE(!has(in[0], "\"48\":\"") || has(in[0], "\"48\":\"\"")) << in[0];
        else
            EXPECT_TRUE(has(in[0], f(48, r.sent48))) << in[0];
        const auto log = pages();
        const std::string all = prntest::join(log);
        // Serial and PIN each on the line of their label.
        std::string serial_line, pin_line;
        for (const std::string &l : log) {
            if (l.find("Charge Serial:") != std::string::npos) serial_line = l;
            if (l.find("Prepaid PIN:") != std::string::npos) pin_line = l;
        }
        EXPECT_NE(serial_line.find("\"" + r.serial + "\""), std::string::npos) << all;
        ASSERT_FALSE(pin_line.empty()) << all;
        if (r.pin.empty())
            EXPECT_EQ(pin_line.find(r.serial), std::string::npos) << "an empty PIN: " << all;
        else
            EXPECT_NE(pin_line.find("\"" + r.pin + "\""), std::string::npos) << all;
        EXPECT_EQ(count(log, "*****"), 0u) << "no field 55, no footer lines: " << all;
        EXPECT_TRUE(has(out, "\"/Successful//Message\"")) << out;
    }
}

// No answer: the error box, the failure receipt, the reversal kept and sent before the next
// request; nothing journalled.
TEST_F(ChargeSale, UnansweredSaleIsReversedBeforeTheNextRequest) {
    start_peer(script(R"({"mti":"0200","occurrence":1,"action":"hold"})"));
    term.ctl("calllog clear");
    const std::string out = sale({}, 1000);
    EXPECT_TRUE(has(out, "\"/TXN Received Error//Error\"")) << out;
    EXPECT_TRUE(exists("F33V2.DAT"));
    EXPECT_FALSE(exists("F36V2.DAT"));
    EXPECT_GE(count(pages(), "Prepaid Recharge"), 1u) << prntest::join(pages());
    EXPECT_EQ(count(pages(), "Prepaid PIN:"), 0u);

    sale();
    std::vector<std::string> mtis;
    for (const std::string &l : ledger())
        if (has(l, "\"dir\":\"in\"")) mtis.push_back(l.substr(l.find("\"mti\":\"") + 7, 4));
    ASSERT_GE(mtis.size(), 3u);
    EXPECT_EQ(mtis[0], "0200");
    EXPECT_EQ(mtis[1], "0420");
    EXPECT_EQ(mtis[2], "0200");
    const auto rev = ledger_of("0420");
    ASSERT_EQ(rev.size(), 1u);
    EXPECT_TRUE(has(rev[0], f(3, "300000"))) << rev[0];
    EXPECT_EQ(read("F36V2.DAT").size(), 2u + kRec) << "only the second sale is journalled";
}

// A decline: its text, the reversal removed, nothing journalled or printed, no advice.
TEST_F(ChargeSale, DeclineRemovesTheReversalAndJournalsNothing) {
    start_peer(script(R"({"mti":"0200","proc":"300000","set":{"39":"51"}})"));
    term.ctl("calllog clear");
    const std::string out = sale();
    EXPECT_TRUE(has(out, "//Error\"")) << out;
    EXPECT_FALSE(has(out, "Successful")) << out;
    EXPECT_FALSE(exists("F33V2.DAT"));
    EXPECT_FALSE(exists("F36V2.DAT"));
    EXPECT_EQ(count(pages(), "PAGE"), 0u) << prntest::join(pages());
    EXPECT_TRUE(ledger_of("0220").empty());
    EXPECT_FALSE(has(out, "\"idle\":0")) << out;
}

// The receipt fails after the sale was journalled: the sale is reported as done, with the
// receipt missing, never as a failed transaction.
TEST_F(ChargeSale, FailedReceiptStillReportsTheSale) {
    start_peer(script());
    term.ctl("printer status -1024");
    const std::string out = sale({}, 100);
    term.ctl("printer status 0");
    EXPECT_TRUE(has(out, "\"Successful/Receipt not printed//Message\"")) << out;
    EXPECT_FALSE(has(out, "TXN Received Error")) << out;
    EXPECT_EQ(read("F36V2.DAT").size(), 2u + kRec);
    EXPECT_FALSE(exists("F33V2.DAT"));
}

// The card read for the sale is wiped at every end of the sale: approved, declined, unanswered,
// not kept, and the register's sale approved, undone by the register or unanswered.
TEST_F(ChargeSale, EveryEndOfTheSaleWipesTheCard) {
    const std::vector<std::string> reg{"--register", "--reply", "000004", "--ref", "R9"};
    struct Row {
        const char *what;
        std::string rules;
        std::vector<std::string> pre;
        uint8_t handshake;  // byte 550
        int rate;
        std::map<std::string, std::string> env;
    } rows[] = {
        {"approved", "", {}, 0, 200, {}},
        {"declined", R"({"mti":"0200","proc":"300000","set":{"39":"51"}})", {}, 0, 200, {}},
        {"no answer", R"({"mti":"0200","occurrence":1,"action":"hold"})", {}, 0, 1000, {}},
        {"not kept", "", {}, 0, 200, {{"CHGDRV_FAIL_FILE", "F36V2.DAT"}}},
        {"the register's sale approved", "", reg, 0, 1000, {}},
        {"the register ends the session", "", {"--register", "--reply", "000005", "--ref", "R9"}, 1, 1000, {}},
        {"the register's sale unanswered", R"({"mti":"0200","occurrence":1,"action":"hold"})", reg, 0, 1000, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_ledger_and_stores();
        set_config(550, r.handshake);
        restart_peer(script(r.rules));
        std::vector<std::string> args = r.pre;
        for (const std::string &a : {std::string("sale"), kTrack, std::string("1234")}) args.push_back(a);
        const std::string out = running(args, r.rate, true, r.env);
        ASSERT_EQ(ledger_of("0200").size(), 1u) << out;
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card left in memory at the sale's end: " << out;
    }
}

// A track without '=' sends nothing and ends at the idle screen.
TEST_F(ChargeSale, TrackWithoutSeparatorSendsNothing) {
    start_peer(script());
    for (const std::string &track : {std::string("6037991234567890"), std::string("=2912")}) {
        const std::string out = sale({"--no-dial"}, 200, track, false);
        EXPECT_TRUE(has(out, "\"idle\":1")) << out;
        EXPECT_TRUE(has(out, "\"pin_wiped\":true")) << out;
    }
    EXPECT_TRUE(ledger_of("0200").empty());
}

// The entry: the PIN form; a printer that is not ready, or an index
// outside the table, opens nothing.
TEST_F(ChargeSale, EntryOpensThePinFormWithTheAmount) {
    std::string out = drv({"entry", "0"});
    EXPECT_TRUE(has(out, "Prepaid PIN")) << out;
    EXPECT_TRUE(has(out, "\"idle\":0")) << out;
    EXPECT_TRUE(has(out, "\"index\":0")) << out;

    out = drv({"entry", "5"});
    EXPECT_FALSE(has(out, "Prepaid PIN")) << out;
    EXPECT_TRUE(has(out, "\"idle\":1")) << out;

    term.ctl("printer paper out");
    term.ctl("time rate 200");
    out = drv({"entry", "0"});
    term.ctl("time freeze");
    EXPECT_FALSE(has(out, "Prepaid PIN")) << out;
    EXPECT_TRUE(has(out, "\"idle\":1")) << out;
}

// The register's order (SSP1126, its reference "R9" sent in field 47): the outcome goes to the
// register after "Send To PC". With the handshake on, a register that ends the session undoes
// an approved sale (failure receipt, nothing journalled, the reversal sent before the next
// request); a lost answer tells it "68" with the failure receipt, no link "26" without one.
TEST_F(ChargeSale, RegisterSaleReportsItsOutcome) {
    struct Row {
        const char *what;
        const char *rules;  // null: no switch
        std::string reply;
        uint8_t handshake;
        std::string codes;  // the register's, as the driver prints them
        std::string shown;
        bool journalled, failure_receipt, reversal;
    } rows[] = {
        {"approved", "", "000004", 0, "\"register\":[\"00\"", "\"/Successful//Message\"", true, false, false},
        {"handshake, the register ends the session", "", "000005", 1, "\"register\":[\"00\"",
         "\"/TXN Received Error//Error\"", false, true, true},
        {"no answer", R"({"mti":"0200","occurrence":1,"action":"hold"})", "000004", 0, "\"register\":[\"68\"",
         "\"/TXN Received Error//Error\"", false, true, true},
        {"no link", nullptr, "000004", 0, "\"register\":[\"26\"", "\"/TXN Received Error//Error\"", false, false,
         false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_ledger_and_stores();
        set_config(550, r.handshake);
        if (r.rules) {
            restart_peer(script(r.rules));
        } else {
            start_peer(script());
            kill(peer, SIGKILL);
            term.wait(peer, 2000);
            peer = -1;
        }
        term.ctl("calllog clear");
        std::vector<std::string> pre{"--register", "--reply", r.reply, "--ref", "R9"};
        if (!r.rules) pre.insert(pre.begin(), {"--no-dial", "--at", "Check the network=C"});
        const std::string out = sale(pre, 1000, kTrack, r.rules != nullptr);
        EXPECT_TRUE(has(out, r.codes)) << out;
        EXPECT_TRUE(has(out, r.shown)) << out;
        EXPECT_EQ(has(out, "\"/Send To PC//Message\""), true) << out;
        EXPECT_EQ(exists("F36V2.DAT"), r.journalled);
        const auto log = pages();
        EXPECT_EQ(count(log, "Prepaid Recharge") >= 1 && count(log, "Prepaid PIN:") == 0, r.failure_receipt)
            << prntest::join(log);
        EXPECT_EQ(exists("F33V2.DAT") || exists("F34V2.DAT"), r.reversal);
        if (!r.rules) continue;
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), 1u) << out;
        EXPECT_TRUE(has(in[0], f(47, "R9"))) << in[0];
        if (!r.reversal) continue;
        // The next request goes after the reversal of "300000".
        restart_peer(script());
        sale();
        const auto rev = ledger_of("0420");
        ASSERT_EQ(rev.size(), 1u);
        EXPECT_TRUE(has(rev[0], f(3, "300000"))) << rev[0];
    }
}

}  // namespace
