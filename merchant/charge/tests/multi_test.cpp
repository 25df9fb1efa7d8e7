// The multiple charge sale by card against the switch peer: the request with the sold PINs it
// reports, the PINs stored and sold from the repository with their receipts, and the declines
// with their explanation.
#include <stdio.h>
#include <string.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "charge/multi.h"
#include "chgfix.h"
#include "mcore/language.h"

namespace {

using chgfix::ChargeSale;

// Two PINs bought: one lot, two PINs sold from it with a receipt each; the next sale reports
// them and, once approved, they are reported.
TEST_F(ChargeSale, MultipleSaleStoresSellsAndReportsThePins) {
    start_peer(script());
    term.ctl("calllog clear");
    std::string out = multi("2");
    auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    EXPECT_TRUE(has(in[0], f(3, "350000"))) << in[0];
    EXPECT_TRUE(has(in[0], f(4, "000000020000"))) << "two times the service's amount: " << in[0];
    EXPECT_TRUE(has(in[0], f(48, "7;2;"))) << "nothing to report yet: " << in[0];

    auto p = pins();
    ASSERT_EQ(p.size(), 2u) << out;
    EXPECT_EQ(text_at(p[0], 26, 30), "SER1");
    EXPECT_EQ(text_at(p[0], 56, 30), "PIN1");
    EXPECT_EQ(text_at(p[1], 26, 30), "SER2");
    for (const std::string &r : p) EXPECT_EQ(r[106], 1) << "sold once printed";
    const std::string lots = read("F21.DAT");
    ASSERT_EQ(lots.size(), 2u + 60u);
    EXPECT_EQ(static_cast<uint8_t>(lots[2 + 34]) | static_cast<uint8_t>(lots[2 + 35]) << 8, 0) << "nothing left";

    const auto log = pages();
    const std::string all = prntest::join(log);
    EXPECT_EQ(count(log, "PIN1"), 1u) << all;
    EXPECT_EQ(count(log, "PIN2"), 1u) << all;
    const size_t two = all.find("Charge Number: 2"), one = all.find("Charge Number: 1");
    EXPECT_TRUE(two != std::string::npos && one != std::string::npos && two < one) << out << all;
    EXPECT_TRUE(has(out, "/Successful//Message")) << out;
    // Card sales always store and send their advice.
    EXPECT_EQ(ledger_of("0220").size(), 1u);

    // The next sale reports both ids with the lot's reference and the terminal.
    const std::string ref = text_at(p[0], 145, 15);
    ASSERT_FALSE(ref.empty());
    out = multi("1");
    in = ledger_of("0200");
    ASSERT_EQ(in.size(), 2u) << out;
    EXPECT_TRUE(has(in[1], f(48, "7;1;11=" + ref + "=12345678;12=" + ref + "=12345678;"))) << in[1];
    p = pins();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0][106], 2);
    EXPECT_EQ(p[1][106], 2);
    EXPECT_EQ(p[2][106], 1) << "the new PIN, sold and not yet reported";
}

// Many sold, unreported PINs: the request carries whole items only and stays within 999
// characters; the PINs it left out stay unreported after the approval.
TEST_F(ChargeSale, ReportedIdsFitTheFieldAndTheRestWait) {
    std::string ring(2 + 200 * 184, '\0');
    ring[0] = static_cast<char>(200 & 0xFF);
    ring[1] = static_cast<char>(200 >> 8);
    for (int i = 0; i < 200; ++i) {
        char *r = &ring[2 + static_cast<size_t>(i) * 184];
        memcpy(r, "SVER_1", 7);
        r[24] = 1;  // MCI
        snprintf(r + 26, 30, "OLD%d", i);
        snprintf(r + 56, 30, "OLDPIN%d", i);
        r[106] = 1;  // sold, not reported
        snprintf(r + 124, 21, "%020d", 1000 + i);
        memcpy(r + 145, "000000000077", 12);
        memcpy(r + 164, "12345678", 8);
    }
    write("F22.DAT", hostfix::Bytes(ring.begin(), ring.end()));
    start_peer(script());
    const std::string out = multi("1");
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    // Field 48 as sent (hex in the ledger).
    const std::string key = "\"48\":\"";
    const size_t a = in[0].find(key) + key.size();
    const hostfix::Bytes bytes = hostfix::unhex(in[0].substr(a, in[0].find('"', a) - a));
    const std::string sent(bytes.begin(), bytes.end());
    EXPECT_LE(sent.size(), 999u);
    ASSERT_EQ(sent.rfind("7;1;", 0), 0u) << sent;
    ASSERT_EQ(sent.back(), ';') << sent;
    // Whole items only: the first ids in order, each "id=reference=terminal".
    int items = 0;
    for (size_t at = 4; at < sent.size(); ++items) {
        const size_t end = sent.find(';', at);
        EXPECT_EQ(sent.substr(at, end - at), std::to_string(1000 + items) + "=000000000077=12345678");
        at = end + 1;
    }
    EXPECT_GT(items, 30);
    EXPECT_LT(items, 200);
    const auto p = pins();
    ASSERT_EQ(p.size(), 201u) << out;
    int reported = 0, unreported = 0;
    for (int i = 0; i < 200; ++i) {
        reported += p[static_cast<size_t>(i)][106] == 2;
        unreported += p[static_cast<size_t>(i)][106] == 1;
        if (i < items) {
            EXPECT_EQ(p[static_cast<size_t>(i)][106], 2) << i;
        }
    }
    EXPECT_EQ(reported, items);
    EXPECT_EQ(unreported, 200 - items) << "left out, still to report";
}

// Receipts that fail never leave a PIN both printed and in stock: the sale's PINs stay in stock
// when the summary fails; a single sale whose receipt fails puts its PIN back and says so.
TEST_F(ChargeSale, FailedReceiptsLeaveThePinsInStock) {
    start_peer(script());
    term.ctl("printer status -1024");
    std::string out = multi("2", {}, 100);
    EXPECT_TRUE(has(out, "\"Successful/Receipt not printed//Message\"")) << out;
    auto p = pins();
    ASSERT_EQ(p.size(), 2u) << out;
    for (const std::string &r : p) EXPECT_EQ(r[106], 0) << "in stock, to be sold from the repository";
    const std::string op = std::to_string(static_cast<uint8_t>(p[0][24]));
    const std::string amount = std::to_string(static_cast<uint8_t>(p[0][120]));

    out = running({"repo", op, amount, "0"}, 100, false);
    EXPECT_TRUE(has(out, "\"/Check the Printer//Error\"")) << out;
    EXPECT_FALSE(has(out, "Successful")) << out;
    p = pins();
    for (const std::string &r : p) EXPECT_EQ(r[106], 0) << "back in stock";
    EXPECT_EQ(static_cast<uint8_t>(read("F21.DAT")[2 + 34]), 2) << "the lot counts it again";

    term.ctl("printer status 0");
    term.ctl("calllog clear");
    out = running({"repo", op, amount, "0"}, 100, false);
    EXPECT_TRUE(has(out, "\"Successful/Customer Receipt//Message\"")) << out;
    p = pins();
    EXPECT_EQ(p[0][106], 0);
    EXPECT_EQ(p[1][106], 1) << "the newest PIN is sold first";
    EXPECT_EQ(count(pages(), "PIN2"), 1u) << prntest::join(pages());
    EXPECT_EQ(static_cast<uint8_t>(read("F21.DAT")[2 + 34]), 1);
}

// An approved sale whose PINs cannot be stored (the stock full of PINs still for sale) is not
// kept: the storage message, nothing journalled, no PIN of it; the reversal stays and the next
// restart sends it (one confirmed 0420 naming the sale, no 0220).
TEST_F(ChargeSale, MultipleSaleWhosePinsDoNotFitIsReversed) {
    std::string ring(2 + 500 * 184, '\0');
    ring[0] = static_cast<char>(500 & 0xFF);
    ring[1] = static_cast<char>(500 >> 8);
    for (int i = 0; i < 500; ++i) {
        char *r = &ring[2 + static_cast<size_t>(i) * 184];
        memcpy(r, "SVER_1", 7);
        r[24] = 1;  // MCI
        snprintf(r + 26, 30, "OLD%d", i);
        snprintf(r + 56, 30, "OLDPIN%d", i);
        r[106] = 0;  // in stock
        snprintf(r + 124, 21, "%020d", 1000 + i);
        memcpy(r + 164, "12345678", 8);
    }
    write("F22.DAT", hostfix::Bytes(ring.begin(), ring.end()));
    start_peer(script());
    const std::string out = multi("2");
    const auto answers = ledger_of("0210", "out");
    ASSERT_EQ(answers.size(), 1u) << out;
    EXPECT_TRUE(has(answers[0], f(39, "00"))) << "the switch approved it";
    EXPECT_TRUE(has(out, "/Storage Error//Error")) << out;
    EXPECT_FALSE(has(out, "Successful")) << out;
    EXPECT_FALSE(journal_holds()) << "nothing journalled";
    EXPECT_EQ(pins().size(), 500u) << "no PIN of the sale";
    EXPECT_TRUE(exists("F33V2.DAT")) << "the reversal kept";

    drain_stores();
    EXPECT_TRUE(ledger_of("0220").empty()) << "no advice sent";
    const auto rev = ledger_of("0420");
    ASSERT_EQ(rev.size(), 1u);
    EXPECT_TRUE(has(rev[0], "\"90\":\"" + hostfix::hex("0200") + field_hex(ledger_of("0200")[0], 11)))
        << "the 0420 names the sale: " << rev[0];
    const auto confirmed = ledger_of("0430", "out");
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_TRUE(has(confirmed[0], f(39, "00"))) << confirmed[0];
    sweep_stop_failed(ledger());
}

// The multiple sale stopped or failing at each file call, then drained: a row of the one sweep over
// the flows that keep an approval (host/tests/settlesweep_test.cpp).

// Declines: the explanation box, the reversal removed, the reported ids flagged, nothing stored.
TEST_F(ChargeSale, MultipleSaleDeclinesExplainAndStoreNothing) {
    struct Row {
        const char *what;
        std::string set;  // the answer's fields
        std::string box;  // "line1/line2/"
    } rows[] = {
        {"above the maximum", R"("39":"20","47":"2=5")", "Maximum Count:/5#/"},
        {"sold out", R"("39":"20","47":"1=0")", "Full house/of this type/"},
        {"no such charge", R"("39":"21")", "Pin Charge/does not exist/"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        restart_peer(script(R"({"mti":"0200","proc":"350000","set":{)" + r.set + "}}"));
        const std::string out = multi("2");
        EXPECT_TRUE(has(out, "\"" + r.box)) << out;
        EXPECT_FALSE(exists("F33V2.DAT")) << "the reversal is removed";
        EXPECT_TRUE(pins().empty());
        EXPECT_FALSE(exists("F36V2.DAT"));
    }
}

// The card read for the multiple sale is wiped at every end of it: approved, declined, unanswered,
// an answer without the PINs, PINs that cannot be stored, and a count refused (then no key: the
// idle screen).
TEST_F(ChargeSale, EveryEndOfTheMultipleSaleWipesTheCard) {
    auto answer = [](const std::string &set) { return R"({"mti":"0200","proc":"350000","set":{)" + set + "}}"; };
    struct Row {
        const char *what;
        std::string rules;
        std::string count;
        int rate;
        std::map<std::string, std::string> env;
        bool sends;
    } rows[] = {
        {"approved", "", "2", 200, {}, true},
        {"declined", answer(R"("39":"21")"), "2", 200, {}, true},
        {"no answer", R"({"mti":"0200","occurrence":1,"action":"hold"})", "2", 1000, {}, true},
        {"an answer without the PINs", answer(R"("48":"")"), "2", 200, {}, true},
        {"not kept", "", "2", 200, {{"CHGDRV_FAIL_FILE", "F36V2.DAT"}}, true},
        {"the count refused", "", "0", 200, {}, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_ledger_and_stores();
        std::filesystem::remove(term.path("/data/F22.DAT"));
        restart_peer(script(r.rules));
        std::vector<std::string> args{"multi", chgfix::kTrack, r.count, "1234"};
        if (!r.sends) args.insert(args.begin(), "--no-dial");
        const std::string out = running(args, r.rate, r.sends, r.env);
        ASSERT_EQ(ledger_of("0200").size(), r.sends ? 1u : 0u) << out;
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card left in memory at the sale's end: " << out;
    }
}

// The count form's limits: nothing is sent for 0 or more than 20.
TEST_F(ChargeSale, MultipleSaleCountOutOfRangeSendsNothing) {
    start_peer(script());
    for (const char *n : {"0", "00", "21"}) {
        SCOPED_TRACE(n);
        const std::string out = running({"--no-dial", "multi", chgfix::kTrack, n, "1234"}, 200, false);
        EXPECT_TRUE(has(out, n == std::string("21") ? "/Count Exceeds//Error" : "/Count Less than limit//Error")) << out;
    }
    EXPECT_TRUE(ledger_of("0200").empty());
}

// The count callback of the swipe steps: its bounds, and where each count goes (the refusal box,
// then the count form on a key or the idle screen on Escape or none; the PIN step for a card; the
// request at once for the wallet).
TEST_F(ChargeSale, SwipeCountCallbackBoundsAndNextStep) {
    struct Row {
        const char *count;
        int kind;
        const char *key;  // typed once the box is done; empty: none
        const char *box;  // empty: no refusal
        const char *next;  // "idle", "count form", "PIN form", "request"
    } rows[] = {
        {"0", 0, "", "/Count Less than limit//Error", "idle"},
        {"0", 0, "5", "/Count Less than limit//Error", "count form"},
        {"x1", 0, "", "/Count Less than limit//Error", "idle"},
        {"21", 0, "5", "/Count Exceeds//Error", "count form"},
        {"21", 0, "C", "/Count Exceeds//Error", "idle"},
        {"20", 0, "", "", "PIN form"},
        {"1", -10, "", "", "request"},
    };
    start_peer(script());
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.count) + " kind " + std::to_string(r.kind) + " key " + r.key);
        const size_t sent = ledger_of("0200").size();
        const bool request = std::string(r.next) == "request";
        std::vector<std::string> args;
        if (!request) args.push_back("--no-dial");
        if (*r.key) args.insert(args.end(), {"--at", std::string(r.box).substr(1, std::string(r.box).find('/', 1) - 1) + "=" + r.key});
        args.insert(args.end(), {"countcb", std::to_string(r.kind), r.count});
        const std::string out = running(args, 200, request);
        if (*r.box) {
            EXPECT_TRUE(has(out, std::string("\"") + r.box)) << out;
            EXPECT_TRUE(has(out, "\"count\":0,")) << "nothing kept: " << out;
        } else {
            EXPECT_FALSE(has(out, "Count ")) << out;
            EXPECT_TRUE(has(out, "\"count\":" + std::string(r.count) + ",")) << out;
        }
        const std::string next = r.next;
        EXPECT_EQ(has(out, "Frm_GetTxt 19"), next == "count form") << out;
        EXPECT_EQ(has(out, "Frm_GetTxt 12"), next == "PIN form") << out;
        if (next == "idle") {
            EXPECT_FALSE(has(out, "\"idle\":0")) << out;
        }
        if (next == "PIN form") {
            EXPECT_TRUE(has(out, "\"amount\":\"200000\"")) << out;
        }
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), sent + (request ? 1u : 0u)) << out;
        if (request) {
            EXPECT_TRUE(has(in.back(), f(3, "390000")) && has(in.back(), f(4, "000000010000"))) << in.back();
        }
    }
}

// The swipe step keeps the card number (the card text up to '=', at most 20 characters) and opens
// the count form; its key handler leaves the step on Escape only.
TEST_F(ChargeSale, SwipeKeepsTheCardNumberAndAsksTheCount) {
    struct Row {
        std::string track, pan;
    } rows[] = {
        {chgfix::kTrack, "6037991234567890"},
        {"1234567890123456789012345=2912", "12345678901234567890"},
        {"12345678901234567890123", "12345678901234567890"},
        {"=2912", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.track);
        const std::string out = running({"swipe", r.track, "13", "50", "27"}, 200, false);
        EXPECT_TRUE(has(out, "\"pan\":\"" + r.pan + "\"")) << out;
        EXPECT_TRUE(has(out, "Frm_GetTxt 19")) << out;
        EXPECT_TRUE(has(out, "\"keys\":[\"0:0\",\"0:0\",")) << "Enter and a digit do nothing: " << out;
        EXPECT_TRUE(has(out, ":1\"]")) << "Escape shows the idle screen: " << out;
    }
}

// The count inquiry "380000": nothing sent without the printer; the request's fields; the answer's
// field 47 or response code read into a count, a box, or -1.
TEST_F(ChargeSale, CountInquiryAsksAndReadsTheAnswer) {
    start_peer(script());
    term.ctl("printer status -1024");
    std::string out = running({"--no-dial", "inquiry", "-10", "2"}, 200, false);
    term.ctl("printer status 0");
    EXPECT_TRUE(has(out, "\"result\":-1,")) << out;
    EXPECT_FALSE(has(out, "\"idle\":0")) << out;
    EXPECT_TRUE(ledger_of("0100").empty());

    const std::vector<std::string> explanations{"Response Code:", "Full house", "Pin Charge", "Minimum Count:",
                                                "This Charge is"};
    struct Row {
        const char *what;
        std::string rule;  // of the 0100 "380000"; empty: the switch's default approval
        int result;
        std::string box;  // "line1/line2/"; empty: none
    } rows[] = {
        {"approved, no field 47", "", 0, "Response Code:/00/"},
        {"no answer", R"("action":"close")", -1, ""},
        {"declined", R"("set":{"39":"51","47":"2=7"})", -1, ""},
        {"largest count", R"("set":{"47":"2=7"})", 7, ""},
        {"largest count 0", R"("set":{"47":"2=0"})", -1, "Full house/of this type/"},
        {"minimum", R"("set":{"39":"20","47":"1=3"})", 0, "Minimum Count:/3#/"},
        {"not available", R"("set":{"47":"0=4"})", 0, "This Charge is/not available/"},
        {"no such charge", R"("set":{"39":"21"})", 0, "Pin Charge/does not exist/"},
        {"other code", R"("set":{"39":"20"})", 0, "Response Code:/20/"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        restart_peer(script(r.rule.empty() ? "" : R"({"mti":"0100","proc":"380000",)" + r.rule + "}"));
        out = running({"inquiry", "-10", "2"}, 200, true);
        EXPECT_TRUE(has(out, "\"result\":" + std::to_string(r.result) + ",")) << out;
        if (r.box.empty()) {
            for (const std::string &e : explanations) EXPECT_FALSE(has(out, e)) << out;
        } else {
            EXPECT_TRUE(has(out, "\"" + r.box)) << out;
        }
        const auto in = ledger_of("0100");
        ASSERT_FALSE(in.empty()) << out;
        for (const std::string &g : {f(2, "9879871111111111"), f(3, "380000"), f(4, "000000020000"),
                                     f(48, "0;2;10000;")})
            EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
        EXPECT_TRUE(has(in[0], "\"22\":") && has(in[0], "\"23\":")) << in[0];
    }
}

// The decline explanation, both languages' shapes, including malformed field 47.
TEST(ChargeDecline, LinesFollowCodeAndStatus) {
    _TerminalLanguage = 1;
    struct Row {
        std::string code;
        const char *f47;  // null: absent
        std::string first, second;
    } rows[] = {
        {"20", "2=5", "Maximum Count:", "5#"},
        {"20", "1=3", "Minimum Count:", "3#"},
        {"20", "1=0", "Full house", "of this type"},
        {"20", "2=000", "Full house", "of this type"},
        {"20", "0=9", "This Charge is", "not available"},
        {"20", "2=007", "Maximum Count:", "7#"},
        {"20", "3=1", "Response Code:", "20"},
        {"20", "25", "Response Code:", "20"},
        {"20", "2=x", "Response Code:", "20"},
        {"20", "2=99999999999999", "Response Code:", "20"},
        {"20", nullptr, "Response Code:", "20"},
        {"21", "2=5", "Pin Charge", "does not exist"},
        {"51", "2=5", "Response Code:", "51"},
    };
    for (const Row &r : rows) {
        const std::string f47 = r.f47 ? r.f47 : "";
        const ChargeDeclineLines l = ChargeMulti_DeclineLines(r.code, r.f47 ? &f47 : nullptr);
        EXPECT_EQ(l.first, r.first) << r.code << " " << f47;
        EXPECT_EQ(l.second, r.second) << r.code << " " << f47;
    }
    _TerminalLanguage = 0;
    const std::string f47 = "2=5";
    const ChargeDeclineLines fa = ChargeMulti_DeclineLines("20", &f47);
    EXPECT_EQ(fa.second, "5" + prntest::to_cp1256(" عدد"));
}

}  // namespace

namespace {

using chgfix::ChargeSale;

// The charge wallet's kinds: no card, no PIN; the record in the wallet's journal.
class WalletKinds : public ChargeSale {
  protected:
    static constexpr size_t kWalletRec = 1476;  // a wallet journal record; the file has a 2-byte head
    void SetUp() override {
        ChargeSale::SetUp();
        set_config_text(596, "1357");
    }
    // The wallet sale of service 0 of KIND from its menu entry, keys typed as they are asked (by
    // default the merchant password), then the steps.
    std::string wallet(int kind, const std::vector<std::string> &keys = {"frm_getTxt_new=1357E"},
                       const std::vector<std::string> &steps = {}, bool linked = true) {
        std::vector<std::string> args;
        for (const std::string &k : keys) args.insert(args.end(), {"--at", k});
        args.insert(args.end(), {"wallet", std::to_string(kind)});
        args.insert(args.end(), steps.begin(), steps.end());
        return running(args, 200, linked);
    }
    std::string field48_sent(const std::string &line) {
        const std::string key = "\"48\":\"";
        const size_t a = line.find(key);
        if (a == std::string::npos) return "<none>";
        const hostfix::Bytes b = hostfix::unhex(line.substr(a + key.size(), line.find('"', a + key.size()) - a - key.size()));
        return std::string(b.begin(), b.end());
    }
};

// Kind -10 from its menu entry with the factory password: its change comes first, then the sale
// goes on without a PIN: "390000" from the wallet's card number, the record in the wallet's
// journal, and the PINs sold from the repository with the merchant-credit mark.
TEST_F(WalletKinds, MultipleChargeAfterTheFactoryPasswordIsChanged) {
    set_config_text(596, "9275");
    start_peer(script());
    const std::string out =
        wallet(-10, {"default Password=E", "frm_getTxt_new=9275E"}, {"new:1357", "count:3"});
    EXPECT_TRUE(has(out, "\"Please change/default Password//Message\"")) << out;
    EXPECT_TRUE(has(out, "\"factory_password\":false")) << "changed first: " << out;
    EXPECT_FALSE(has(out, "Frm_GetTxt 12")) << "no PIN form: " << out;
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    for (const std::string &g : {f(2, "9879871111111111"), f(3, "390000"), f(4, "000000030000")})
        EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
    EXPECT_EQ(field48_sent(in[0]), "0;3;10000;");
    EXPECT_TRUE(!has(in[0], "\"35\":") && !has(in[0], "\"52\":")) << "no card data: " << in[0];
    EXPECT_EQ(ledger_of("0220").size(), 1u) << "the advice goes whatever the setting";

    const std::string j = read("F25V2.DAT");
    ASSERT_EQ(j.size(), 2u + kWalletRec) << out;
    EXPECT_EQ(static_cast<uint8_t>(j[2 + 1408]) | static_cast<uint8_t>(j[2 + 1409]) << 8, 0) << "service index";
    EXPECT_EQ(static_cast<uint8_t>(j[2 + 1412]), 3) << "count";
    EXPECT_FALSE(exists("F36V2.DAT"));
    EXPECT_FALSE(exists("F33V2.DAT")) << "the reversal is removed";

    const auto p = pins();
    ASSERT_EQ(p.size(), 3u) << out;
    for (const std::string &r : p) EXPECT_EQ(r[106], 1) << "sold once printed";
    const auto log = pages();
    const std::string all = prntest::join(log);
    for (const char *pin : {"PIN1", "PIN2", "PIN3"}) EXPECT_EQ(count(log, pin), 1u) << pin << "\n" << all;
    EXPECT_GE(count(log, "Merchant Credit"), 3u) << all;
    EXPECT_TRUE(has(all, "Charge Number: 3") && has(all, "Charge Number: 1")) << all;
}

// Kind -11: "340000" for one PIN with no count form; its customer receipt prints the PIN, which is
// then sold (never left in stock to be sold again); byte 664 asks for the merchant copy, which
// prints on Enter without the PIN.
TEST_F(WalletKinds, SinglePinIsSoldOnItsReceipt) {
    set_config(664, 1);
    start_peer(script());
    const std::string out = wallet(-11, {"frm_getTxt_new=1357E", "Settlement operation=E"});
    EXPECT_FALSE(has(out, "Frm_GetTxt")) << "no count and no PIN form: " << out;
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    for (const std::string &g : {f(2, "9879871111111111"), f(3, "340000"), f(4, "000000010000")})
        EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
    EXPECT_EQ(field48_sent(in[0]), "0;1;10000;");
    ASSERT_EQ(read("F25V2.DAT").size(), 2u + kWalletRec) << out;

    const auto p = pins();
    ASSERT_EQ(p.size(), 1u) << out;
    EXPECT_EQ(p[0][106], 1) << "sold with its receipt, never left in stock";
    const std::string lots = read("F21.DAT");
    ASSERT_EQ(lots.size(), 2u + 60u);
    EXPECT_EQ(static_cast<uint8_t>(lots[2 + 34]), 0) << "the lot has none left";
    EXPECT_TRUE(has(out, "\"/Prn Merchant Rcpt?//Message\"")) << out;
    const auto log = pages();
    EXPECT_EQ(count(log, "PIN1"), 1u) << "on the customer receipt only: " << prntest::join(log);
    EXPECT_EQ(count(log, "Merchant rcp"), 1u) << "Enter prints the merchant copy: " << prntest::join(log);
    // The answer's text is journalled whole; the receipt reads serial and PIN from its second
    // character on, past the switch's empty header.
    EXPECT_EQ(read("F25V2.DAT").substr(2 + 607, 14), std::string(";SER1=PIN1=11\0", 14));
    std::string serial_line, pin_line;
    for (const std::string &l : log) {
        if (has(l, "Charge Serial:")) serial_line = l;
        if (has(l, "Prepaid PIN:")) pin_line = l;
    }
    EXPECT_TRUE(has(serial_line, "\"SER1\"")) << "the serial alone: " << prntest::join(log);
    EXPECT_TRUE(has(pin_line, "\"PIN1\"")) << prntest::join(log);

    // The repository has nothing of it to sell.
    const std::string again = running({"repo", std::to_string(static_cast<uint8_t>(p[0][24])),
                                       std::to_string(static_cast<uint8_t>(p[0][120])), "0"},
                                      100, false);
    EXPECT_EQ(count(pages(), "PIN1"), 1u) << again;
    EXPECT_EQ(pins()[0][106], 1);
}

// A customer receipt that fails: the sale stands ("Successful" / "Receipt not printed") and the
// PIN is back in stock, to be sold from the repository.
TEST_F(WalletKinds, SinglePinWhoseReceiptFailsStaysInStock) {
    start_peer(script());
    const std::string out = wallet(-11, {"frm_getTxt_new=1357E", "Receiving=!printer status -1024"});
    EXPECT_TRUE(has(out, "\"Successful/Receipt not printed//Message\"")) << out;
    const auto p = pins();
    ASSERT_EQ(p.size(), 1u) << out;
    EXPECT_EQ(p[0][106], 0) << "in stock";
    EXPECT_EQ(static_cast<uint8_t>(read("F21.DAT")[2 + 34]), 1) << "the lot counts it";
    EXPECT_EQ(read("F25V2.DAT").size(), 2u + kWalletRec) << "journalled";
}

// Without the merchant password nothing is asked of the switch.
TEST_F(WalletKinds, NothingIsSentWithoutTheMerchantPassword) {
    struct Row {
        const char *what;
        int kind;
        std::string stored;             // the merchant password in the configuration
        std::vector<std::string> keys;  // typed
    } rows[] = {
        {"wrong password, kind -10", -10, "1357", {"frm_getTxt_new=1111E"}},
        {"wrong password, kind -11", -11, "1357", {"frm_getTxt_new=1111E"}},
        {"Cancel at the password", -11, "1357", {"frm_getTxt_new=C"}},
        {"factory password, wrong current one", -11, "9275", {"default Password=E", "frm_getTxt_new=1111E"}},
    };
    start_peer(script());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        set_config_text(596, r.stored);
        const std::string out = wallet(r.kind, r.keys, {}, false);
        EXPECT_TRUE(has(out, "\"result\":0")) << out;
        EXPECT_FALSE(has(out, "Sending")) << out;
        EXPECT_FALSE(has(out, "\"idle\":0")) << "back at the idle screen: " << out;
    }
    EXPECT_TRUE(ledger().empty());
    EXPECT_TRUE(pins().empty());
}

// The link first: Wi-Fi that does not connect and a switch that cannot be reached each give their
// box and no request; the Wi-Fi failure also switches the status bar's Wi-Fi icon off.
TEST_F(WalletKinds, NoLinkNoRequest) {
    struct Row {
        const char *what;
        bool wifi;
        const char *box;
    } rows[] = {
        {"Wi-Fi not connected", true, "\"/WiFi Not Connected//Error\""},
        {"no switch", false, "\"/Connection Error//Message\""},  // Cancel at "Check the network"
    };
    // The switch's address mapped, and nobody there.
    start_peer(script());
    kill(peer, SIGKILL);
    term.wait(peer, 2000);
    peer = -1;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.wifi) term.ctl("osscript set OsWifiCheck -1012*100");
        std::vector<std::string> args{"--at", "frm_getTxt_new=1357E", "--at", "Check the network=C"};
        if (r.wifi) args.push_back("--wifi");
        args.insert(args.end(), {"wallet", "-10"});
        const std::string out = running(args, 20, false);
        EXPECT_TRUE(has(out, r.box)) << out;
        EXPECT_FALSE(has(out, "Frm_GetTxt 19")) << "no count form: " << out;
        if (r.wifi) {
            EXPECT_TRUE(has(out, "wifiDeactive.png\",")) << "icon 9 off: " << out;
        }
    }
    EXPECT_FALSE(exists("F25V2.DAT"));
}

// A wallet credit's reversal that the switch does not confirm blocks the wallet's sale: "The
// wallet has" / "Reversal", no "390000".
TEST_F(WalletKinds, PendingReversalBlocksTheSale) {
    start_peer(script(R"({"mti":"0200","proc":"860000","occurrence":1,"action":"hold"})"));
    running_of("walletdrv", {"--track", chgfix::kTrack, "credit:100000:000000001234"}, 1000, true);
    ASSERT_TRUE(exists("F33V2.DAT")) << "the credit's reversal is kept";
    restart_peer(script(R"({"mti":"0420","action":"hold"})"));
    const std::string out = wallet(-10, {"frm_getTxt_new=1357E"}, {"count:2"});
    EXPECT_TRUE(has(out, "\"The wallet has/Reversal//Message\"")) << out;
    for (const std::string &l : ledger_of("0200")) EXPECT_FALSE(has(l, f(3, "390000"))) << l;
    EXPECT_TRUE(pins().empty());
}

}  // namespace
