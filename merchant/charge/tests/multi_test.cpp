// The multiple charge sale by card against the switch peer: the request with the sold PINs it
// reports, the PINs stored and sold from the repository with their receipts, and the declines
// with their explanation.
#include <stdio.h>
#include <string.h>

#include <string>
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
