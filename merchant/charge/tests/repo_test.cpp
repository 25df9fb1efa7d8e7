// The repository's refill from the switch (0100 "360000" against the switch peer's stock): the
// inquiries from the last id received, the stock screens' menus, the loop's ends and a refused
// list.
#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "chgfix.h"

namespace {

using chgfix::ChargeSale;

class Repository : public ChargeSale {
  protected:
    // The PIN script with the peer's stock of charge PINs for the terminal.
    static std::string stock(const std::string &list, const std::string &rules = "") {
        return "{\"charge_list\":{" + list + "}," + script(rules).substr(1);
    }
    std::string refill() { return running({"refill"}, 200); }
    bool present(const std::string &name) { return std::filesystem::exists(term.path("/data/" + name)); }
    static std::string code_of(const std::string &rec) { return text_at(rec, 124, 20); }
};

// Seven PINs, three an answer: three inquiries, each from the id the repository holds last.
TEST_F(Repository, RefillAsksFromTheLastIdUntilNothingIsLeft) {
    start_peer(stock(R"("stock":7,"per_answer":3)"));
    const std::string out = refill();
    EXPECT_TRUE(has(out, "\"result\":0")) << out;
    const auto in = ledger_of("0100");
    ASSERT_EQ(in.size(), 3u) << out;
    EXPECT_TRUE(has(in[0], f(3, "360000")) && has(in[0], f(2, "9879871111111111"))) << in[0];
    EXPECT_FALSE(has(in[0], "\"57\":")) << "an empty repository asks from the start: " << in[0];
    EXPECT_TRUE(has(in[1], f(57, "103"))) << in[1];
    EXPECT_TRUE(has(in[2], f(57, "106"))) << in[2];

    const auto p = pins();
    ASSERT_EQ(p.size(), 7u);
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(text_at(p[i], 26, 30), "RSER" + std::to_string(i + 1));
        EXPECT_EQ(text_at(p[i], 56, 30), "RPIN" + std::to_string(i + 1));
        EXPECT_EQ(p[i][106], 0) << "in stock";
        EXPECT_EQ(p[i][24], 1) << "the operator from the list's Persian name";
    }
    EXPECT_EQ(read("F21.DAT").size(), 2u + 3 * 60u) << "one lot an answer";
    EXPECT_EQ(read("F23.DAT").substr(2, 3), "107");
    EXPECT_TRUE(has(out, "\"Charge List/was recieved//Message\"")) << out;
    EXPECT_TRUE(has(out, "\"operators\":[\"MCI    7#\"]")) << out;
    EXPECT_TRUE(has(out, "\"amounts\":[\"")) << out;
    EXPECT_TRUE(has(out.substr(out.find("\"amounts\"")), " 7#\"]")) << out;

    // Nothing left at the switch: one more inquiry from 107, nothing stored, no new lot.
    refill();
    const auto again = ledger_of("0100");
    ASSERT_EQ(again.size(), 4u);
    EXPECT_TRUE(has(again[3], f(57, "107"))) << again[3];
    EXPECT_EQ(pins().size(), 7u);
    EXPECT_EQ(read("F21.DAT").size(), 2u + 3 * 60u);
}

// A switch that answers the same PINs whatever the request says: the loop ends with the first
// answer that brings nothing new, and no PIN is held twice.
TEST_F(Repository, RefillEndsWhenAnAnswerBringsNothingNew) {
    start_peer(stock(R"("stock":7,"per_answer":3,"repeat":1)"));
    const std::string out = refill();
    EXPECT_EQ(ledger_of("0100").size(), 2u) << out;
    const auto p = pins();
    ASSERT_EQ(p.size(), 3u) << out;
    EXPECT_EQ(std::stoi(code_of(p[2])), 103);
    EXPECT_TRUE(has(out, "\"operators\":[\"MCI    3#\"]")) << out;
}

// Refused lists: 30 and 99 take the stock back, but PINs sold and not yet reported stay until a
// multiple sale reports them; any other code leaves the repository as it was.
TEST_F(Repository, RefusedRefillDropsOnlyTheUnsoldStock) {
    struct Row {
        const char *code;
        bool drops;
    } rows[] = {{"30", true}, {"99", true}, {"51", false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        for (const char *name : {"F21.DAT", "F22.DAT", "F23.DAT"}) std::filesystem::remove(term.path(std::string("/data/") + name));
        restart_peer(stock(R"("stock":3,"per_answer":3)"));
        refill();
        ASSERT_EQ(pins().size(), 3u);
        running({"repo", "1", "0", "2"}, 100, false);  // two sold, not yet reported
        restart_peer(stock(R"("stock":3,"per_answer":3)", std::string(R"({"mti":"0100","proc":"360000","set":{"39":")") +
                                                              r.code + "\"}}"));
        const std::string out = refill();
        EXPECT_TRUE(has(out, "\"result\":-1")) << out;
        const auto p = pins();
        if (r.drops) {
            ASSERT_EQ(p.size(), 2u) << out;
            for (const std::string &rec : p) EXPECT_EQ(rec[106], 1) << "sold, waiting to be reported";
            EXPECT_LE(read("F21.DAT").size(), 2u) << "no lot left";
            EXPECT_FALSE(present("F23.DAT"));
            EXPECT_TRUE(has(out, "\"operators\":[]")) << "nothing in stock: " << out;
        } else {
            ASSERT_EQ(p.size(), 3u) << out;
            EXPECT_EQ(p[0][106], 0);
            EXPECT_TRUE(present("F23.DAT"));
        }
        // The next refill asks from the start only when the list was taken back.
        restart_peer(stock(R"("stock":3,"per_answer":3)"));
        refill();
        const auto in = ledger_of("0100");
        ASSERT_FALSE(in.empty());
        EXPECT_EQ(has(in.back(), "\"57\":"), !r.drops) << in.back();
    }
}

// "Print Again": the serials of the 20 newest sold PINs of the operator, never a PIN and never an
// unsold one; the reprint is labelled and changes nothing (serial number, states, sale dates).
TEST_F(Repository, PrintAgainOffersTheNewestSoldSerialsAndChangesNothing) {
    start_peer(stock(R"("stock":22,"per_answer":22)"));
    refill();
    ASSERT_EQ(pins().size(), 22u);
    running({"repo", "1", "0", "21"}, 100, false);  // RSER22 down to RSER2 sold, RSER1 in stock
    const std::string f22 = read("F22.DAT"), f3 = read("F3.DAT");
    term.ctl("calllog clear");
    std::string out = running({"reprint", "1", "0"}, 100, false);
    const size_t at = out.find("\"list\":[");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string list = out.substr(at, out.find(']', at) - at + 1);
    std::string expected = "\"list\":[";
    for (int n = 22; n >= 3; --n) expected += std::string(n == 22 ? "" : ",") + "\"RSER" + std::to_string(n) + "\"";
    EXPECT_EQ(list, expected + "]");
    const auto log = pages();
    const std::string all = prntest::join(log);
    EXPECT_EQ(count(log, "RPIN22"), 1u) << all;
    EXPECT_EQ(count(log, "RPIN21"), 0u) << all;
    EXPECT_NE(all.find("Print Again"), std::string::npos) << all;
    EXPECT_EQ(read("F22.DAT"), f22) << "states and sale dates unchanged";
    EXPECT_EQ(read("F3.DAT"), f3) << "the serial number is not advanced";

    out = running({"reprint", "0", "0"}, 100, false);
    EXPECT_TRUE(has(out, "\"list\":[]")) << out;
    EXPECT_TRUE(has(out, "\"Transactions/Not Found//Attention\"")) << out;
}

// 39 sold PINs waiting to be reported with an unsent list: neither sale starts; 38 do not stop it.
TEST_F(Repository, SaleEntriesWaitForTheSynchronisation) {
    start_peer(stock(R"("stock":40,"per_answer":40)"));
    refill();
    ASSERT_EQ(pins().size(), 40u);
    running({"repo", "1", "0", "38"}, 100, false);
    EXPECT_TRUE(has(drv({"unsent"}), "\"result\":0"));
    std::string out = running({"single"}, 100, false);
    EXPECT_FALSE(has(out, "please do")) << "38 go on to the password: " << out;
    running({"repo", "1", "0", "1"}, 100, false);
    for (const char *entry : {"single", "batch"}) {
        SCOPED_TRACE(entry);
        term.ctl("calllog clear");
        out = running({entry}, 100, false);
        EXPECT_TRUE(has(out, "\"please do/Synchronization//Message:\"")) << out;
        EXPECT_EQ(count(pages(), "RPIN"), 0u) << "nothing sold";
    }
    size_t in_stock = 0;
    for (const std::string &r : pins()) in_stock += r[106] == 0;
    EXPECT_EQ(in_stock, 1u);
}

// The single sale killed after each mutating file call (k = 1, 2, ... until a run completes):
// after the restart the PIN is sold or in stock with its lot agreeing, never printed and still in
// stock. A completed sale leaves it sold and its lot empty; a sold one is offered by "Print Again".
TEST_F(Repository, SaleKilledAnywhereNeverLeavesAPrintedPinInStock) {
    start_peer(stock(R"("stock":1,"per_answer":1)"));
    refill();
    ASSERT_EQ(pins().size(), 1u);
    const char *names[] = {"F21.DAT", "F22.DAT", "F23.DAT", "F3.DAT"};
    std::map<std::string, std::string> saved;
    for (const char *n : names) saved[n] = read(n);
    bool completed = false, offered = false;
    term.ctl("time real");
    term.ctl("time rate 100");  // the boxes' pauses
    for (unsigned k = 1; k < 200 && !completed; ++k) {
        SCOPED_TRACE(k);
        for (const char *n : names) {
            std::filesystem::remove(term.path(std::string("/data/") + n + ".redo"));
            std::filesystem::remove(term.path(std::string("/data/") + n + ".tmp"));
            const std::string &b = saved[n];
            if (b.empty())
                std::filesystem::remove(term.path(std::string("/data/") + n));
            else
                write(n, hostfix::Bytes(b.begin(), b.end()));
        }
        term.ctl("calllog clear");
        const auto r = term.run({simtest::bin("chgdrv"), "repo", "1", "0", "0"}, {{"CHGDRV_KILL_AFTER", std::to_string(k)}},
                                60000);
        ASSERT_TRUE(r.status == 0 || r.status == 128 + SIGKILL) << r.status << r.err;
        completed = r.status == 0;
        const bool printed = count(pages(), "RPIN1") > 0;
        const std::string st = drv({"state"});
        const bool sold = has(st, "\"RSER1:1\"");
        EXPECT_TRUE(sold || has(st, "\"RSER1:0\"")) << st;
        // (A stop between the PIN's write and its lot's leaves the lot counting it still: the
        // menus and the sales go by the PINs.)
        EXPECT_TRUE(sold || has(st, "\"lots\":[1]")) << st;
        EXPECT_TRUE(!printed || sold) << "printed and still in stock: " << st;
        EXPECT_TRUE(!completed || (printed && sold && has(st, "\"lots\":[0]"))) << st;
        // A PIN left sold by a stop is offered by "Print Again" (checked once).
        if (sold && !completed && !offered) {
            offered = true;
            EXPECT_TRUE(has(drv({"reprint", "1", "0"}), "\"list\":[\"RSER1\"]")) << st;
        }
    }
    term.ctl("time rate 1");
    term.ctl("time freeze");
    EXPECT_TRUE(completed);
    EXPECT_TRUE(offered) << "some stop left the PIN sold";
}

// A batch of three whose second receipt fails (the printer's battery low): the first and third
// PINs are sold and printed, the second is back in stock, and the counts and menus say one is left.
TEST_F(Repository, BatchSaleWithAFailedReceiptKeepsThatPinInStock) {
    start_peer(stock(R"("stock":3,"per_answer":3)"));
    refill();
    ASSERT_EQ(pins().size(), 3u);
    // Three pages a receipt: the second receipt's page start and its retry fail.
    term.ctl("printer fail-at 4 -1024 for 2");
    const std::string out = running({"repo", "1", "0", "3"}, 100, false);
    EXPECT_TRUE(has(out, "\"Battery voltage is low/Please Plug terminal to adaptor//Error\"")) << out;
    const std::string st = drv({"state"});
    EXPECT_TRUE(has(st, "\"pins\":[\"RSER1:1\",\"RSER2:0\",\"RSER3:1\"],\"lots\":[1]")) << st;
    const auto log = pages();
    EXPECT_EQ(count(log, "RPIN1"), 1u) << prntest::join(log);
    EXPECT_EQ(count(log, "RPIN3"), 1u) << prntest::join(log);
    // The menus count the PIN left (the switch has nothing more to give).
    const std::string menus = refill();
    EXPECT_TRUE(has(menus, "\"operators\":[\"MCI    1#\"]")) << menus;
    EXPECT_TRUE(has(menus.substr(menus.find("\"amounts\"")), " 1#\"]")) << menus;
}

}  // namespace
