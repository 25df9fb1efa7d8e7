// The coupon purchase against the switch peer: the coupon inquiry that reserves the coupon, the
// purchase that replaces its reversal, the journal record and the advice; and the outcomes that
// leave one reversal, the inquiry's or the purchase's, never both.
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "goodsrecord.h"

#include "hostfixture.h"
#include "simtest/until.h"

namespace {

const std::string kTrack = "6037991234567890=2912101123456789";
const std::string kPan = "6037991234567890";
const std::string kItems = "Items=123456789012&0&1&#6260000000028&1&750&#6260000000011&0&3&#@";
const std::string kGoods = "6260000000011&Milk&0&1#6260000000028&Rice&1&1#6260000000035&Oil&0&2#";


class Coupon : public hostfix::HostLink {
  protected:
    void SetUp() override {
        HostLink::SetUp();
        set_config(656, 1);  // English texts
        std::string f41 = goods_record("6260000000011", "Milk", 0, 1) + goods_record("6260000000028", "Rice", 1, 1) +
                          goods_record("6260000000035", "Oil", 0, 2);
        write("F41.DAT", hostfix::Bytes(f41.begin(), f41.end()));
        auth_ = hostfix::Bytes(477, 0);
        auth_[474] = auth_[475] = 1;
        write("F5.DAT", auth_);
    }
    void set_auth(size_t off, uint8_t v) {
        auth_[off] = v;
        write("F5.DAT", auth_);
    }
    static std::string script(const std::string &coupons = "", const std::string &rules = "") {
        std::string s = "{\"ledger_pin_blocks\":true,\"pins\":{\"" + kPan + "\":\"1234\"}";
        if (!coupons.empty()) s += ",\"coupons\":{\"" + kPan + "\":" + coupons + "}";
        s += ",\"coupon_goods\":\"" + std::string("6260000000042&Tea&0&2#") + "\"";
        if (!rules.empty()) s += ",\"rules\":[" + rules + "]";
        return s + "}";
    }
    // The card step on a fast clock (the preview counts 5 s down; an unanswered request waits
    // 50 s): the clock runs at normal speed until the switch has this run's first request.
    std::string card(const std::vector<std::string> &pre = {}, const std::string &amount = "250000",
                     const std::string &track = kTrack) {
        std::vector<std::string> argv{simtest::bin("subsidydrv")};
        argv.insert(argv.end(), pre.begin(), pre.end());
        for (const std::string &a : {std::string("card"), track, amount, kItems, std::string("1234")}) argv.push_back(a);
        const simtest::RunResult r = run_on_clock(argv, {}, 200);
        return r.out + r.err;
    }
    // A new switch with the script, and none of the files an earlier exchange left.
    void fresh(const std::string &script_text) {
        for (const char *name : {"F33V2.DAT", "F34V2.DAT", "F35.DAT", "F36V2.DAT"})
            std::filesystem::remove(term.path(std::string("/data/") + name));
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(script_text);
    }
    // The MTIs of the reversals stored, pending or listed (a record in both places counts once).
    std::set<std::string> stored_reversals() {
        constexpr size_t kRecord = 1272;
        std::set<std::string> out;
        auto take = [&](const std::string &rec) { out.insert(rec.substr(22, 4) + " " + rec.substr(27, 6)); };
        const std::string pending = read("F33V2.DAT");
        if (pending.size() >= kRecord) take(pending.substr(0, kRecord));
        const std::string list = read("F34V2.DAT");
        for (size_t off = 2; off + kRecord <= list.size(); off += kRecord)
            if (list[off + 20] == 'B') take(list.substr(off, kRecord));  // a slot in use
        return out;
    }
    std::vector<std::string> mtis_in() {
        std::vector<std::string> out;
        for (const std::string &l : ledger())
            if (has(l, "\"dir\":\"in\"")) out.push_back(l.substr(l.find("\"mti\":\"") + 7, 4));
        return out;
    }

  private:
    hostfix::Bytes auth_;
};

// The inquiry and the purchase as they reach the switch, the approval's journal record and
// advice, and no reversal of either left behind.
TEST_F(Coupon, InquiryThenPurchaseReplacesTheReservation) {
    start_peer(script(R"({"6":"100000","48":"RID=12@Ref1=ab@Items=Milk&5000&x#Rice&95000&x#@"})"));
    const std::string out = card();
    const auto inq = ledger_of("0100");
    ASSERT_EQ(inq.size(), 1u) << out;
    for (const std::string &g : {f(2, kPan), f(3, "280000"), f(4, "000000250000"), f(35, kTrack), f(48, kItems),
                                 f(22, "000"), f(52, std::string(8, '\0'))})
        EXPECT_TRUE(has(inq[0], g)) << g << "\n" << inq[0];
    const auto buy = ledger_of("0200");
    ASSERT_EQ(buy.size(), 1u) << out;
    for (const std::string &g : {f(2, kPan), f(3, "280000"), f(4, "000000250000"), f(37, "000000000001"),
                                 f(48, "RID=12@")})
        EXPECT_TRUE(has(buy[0], g)) << g << "\n" << buy[0];
    EXPECT_FALSE(has(buy[0], f(52, std::string(8, '\0')))) << "the purchase carries the PIN block";
    EXPECT_TRUE(has(buy[0], "\"mac\":1"));
    EXPECT_TRUE(has(ledger_of("0210", "out").at(0), f(39, "00")));
    EXPECT_TRUE(has(out, "\"amount\":\"250000\"") && has(out, "\"coupon\":\"000000100000\"")) << out;
    EXPECT_TRUE(has(out, "\"rid\":\"12\",\"ref\":\"ab\"")) << out;
    EXPECT_TRUE(has(out, "Frm_GetTxt")) << "the PIN form: " << out;

    // The journal record: kind 2, the amounts of the answer, the coupon text and reference.
    const std::string j = read("F36V2.DAT");
    ASSERT_EQ(j.size(), 2u + 4476u) << out;
    auto at = [&](size_t off, size_t n) { return j.substr(2 + off, n); };
    EXPECT_EQ(at(81, 7), std::string("250000\0", 7));
    const std::string coupon_text = "RID=12@Ref1=ab@Items=Milk&5000&x#Rice&95000&x#@";
    EXPECT_EQ(at(107, coupon_text.size() + 1), coupon_text + std::string(1, '\0'));
    EXPECT_EQ(j[2 + 2285], 2);
    EXPECT_EQ(j[2 + 4424], 1);
    EXPECT_EQ(at(4429, 7), std::string("250000\0", 7));
    EXPECT_EQ(at(4442, 7), std::string("100000\0", 7));
    EXPECT_EQ(at(4455, 3), std::string("ab\0", 3));

    // The advice followed; neither the inquiry nor the purchase is left to reverse.
    EXPECT_EQ(mtis_in(), (std::vector<std::string>{"0100", "0200", "0220"}));
    EXPECT_FALSE(exists("F33V2.DAT"));
    EXPECT_TRUE(stored_reversals().empty());
    EXPECT_TRUE(has(out, "/Successful/Customer Receipt/Message")) << out;
    card();
    EXPECT_TRUE(ledger_of("0420").empty()) << "the next purchase reverses nothing";
}

// The purchase unanswered: its reversal, not the inquiry's, goes out before the next request.
TEST_F(Coupon, UnansweredPurchaseLeavesOnlyItsOwnReversal) {
    start_peer(script("", R"({"mti":"0200","occurrence":1,"action":"hold"})"));
    const std::string out = card();
    EXPECT_TRUE(has(out, "/TXN Received Error//Error")) << out;
    EXPECT_TRUE(exists("F33V2.DAT"));
    EXPECT_FALSE(exists("F36V2.DAT"));

    const std::string next = card();  // the next purchase sends the stored reversal first
    const auto rev = ledger_of("0420");
    std::string seen;
    for (const std::string &m : mtis_in()) seen += m + " ";
    ASSERT_EQ(rev.size(), 1u) << "exactly one reversal; requests " << seen << next;
    EXPECT_TRUE(has(rev[0], f(3, "280000")));
    EXPECT_TRUE(has(rev[0], "\"90\":\"" + hostfix::hex("0200"))) << "the purchase's, not the inquiry's: " << rev[0];
    const auto mtis = mtis_in();
    ASSERT_GE(mtis.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(mtis.begin(), mtis.begin() + 4),
              (std::vector<std::string>{"0100", "0200", "0420", "0100"}));
}

// The cash register that ordered the purchase (SSP1126 on the serial port) cancels while the
// coupon is previewed: no PIN is asked, no purchase is sent, the idle screen is back, and the
// inquiry's reservation is left for the engine to reverse before the next request.
TEST_F(Coupon, RegisterCancelOnThePreviewAsksNoPin) {
    start_peer(script(R"({"6":"100000","48":"RID=12@Ref1=ab@Items=Milk&5000&x#Rice&95000&x#@"})"));
    term.ctl("serial add /dev/ttyAMA2 relay /dev/socket/register");
    const pid_t reg = term.spawn({simtest::bin("registerpeer"), "--serve"});
    std::string body;
    simtest::until([&] { return term.try_ctl({"register", "ledger"}, &body) == 0; }, std::chrono::seconds(20),
                   std::chrono::milliseconds(10));
    const std::string steps = term.path("/register.json");
    std::ofstream(steps) << R"({"steps": [{"connect": "serial", "port": 0, "relay": "/dev/socket/register"},
        {"hold": 1}, {"send": {"3": "000001"}}]})";
    ASSERT_EQ(term.ctl("register load " + steps), "ok\n");
    // On the real clock: the preview counts its 5 s down while the register's cancel comes.
    term.ctl("time real");
    std::string out;
    std::atomic<bool> done{false};
    std::thread run([&] {
        auto r = term.run({simtest::bin("subsidydrv"), "--register", "card", kTrack, "250000", kItems, "1234"}, {},
                          60000);
        out = r.out + r.err;
        done = true;
    });
    simtest::until([&] { return done || !ledger_of("0110", "out").empty(); }, std::chrono::seconds(20),
                   std::chrono::milliseconds(10));
    term.ctl("register release");
    run.join();
    term.ctl("time freeze");
    term.try_ctl({"register", "quit"}, &body);
    term.wait(reg, 30000);
    ASSERT_EQ(ledger_of("0100").size(), 1u) << out;
    // (A preview that ran out instead would have gone on to the PIN.)
    EXPECT_FALSE(has(out, "Frm_GetTxt")) << "no PIN asked: " << out;
    EXPECT_FALSE(has(out, "\"idle\":0")) << out;
    EXPECT_TRUE(ledger_of("0200").empty()) << out;
    EXPECT_TRUE(exists("F33V2.DAT")) << "the inquiry's reservation is kept for the engine";
}

// The outcomes that send no purchase: the inquiry's reversal is removed on a decline and stays
// for the engine when the inquiry was approved but no purchase followed.
TEST_F(Coupon, InquiryOutcomesWithoutPurchase) {
    struct Row {
        const char *what;
        std::string coupons, rules;
        std::string box;
        bool reversal_stays;
    };
    const Row rows[] = {
        {"declined 25 with a goods list", R"({"39":"25"})", "", "Error in Txn/Information Update//Error", false},
        {"declined with field 55", R"({"39":"51"})", R"({"mti":"0100","set":{"55":"Coupon is used up"}})", "", false},
        {"declined", R"({"39":"51"})", "", "//Error", false},
        {"coupon equal to the amount", R"({"6":"250000"})", "", "", true},
    };
    for (const Row &r : rows) {
        fresh(script(r.coupons, r.rules));
        const std::string out = card();
        EXPECT_TRUE(ledger_of("0200").empty()) << r.what;
        EXPECT_EQ(exists("F33V2.DAT"), r.reversal_stays) << r.what;
        if (!r.box.empty()) {
            EXPECT_TRUE(has(out, r.box)) << r.what << ": " << out;
        }
        EXPECT_FALSE(has(out, "Frm_GetTxt")) << r.what << ": no PIN asked";
        EXPECT_FALSE(has(out, "\"idle\":0")) << r.what << ": " << out;
        if (std::string(r.what) == "declined 25 with a goods list") {
            EXPECT_EQ(read("F41.DAT"), goods_record("6260000000042", "Tea", 0, 2)) << "the list replaced";
        }
    }
}

// The terminal killed after each file call from the PIN on: the inquiry's reservation and the
// purchase's reversal are never both stored, and never neither before the purchase was answered.
TEST_F(Coupon, KilledBetweenInquiryAndPurchaseKeepsOneReversal) {
    bool saw_inquiry = false, saw_purchase = false;
    for (int k = 1;; ++k) {
        ASSERT_LT(k, 60) << "the purchase never completed";
        fresh(script());
        const std::string out = card({"--kill", std::to_string(k)});
        const bool completed = has(out, "\"boxes\"");
        const bool answered = !ledger_of("0210", "out").empty();
        const std::set<std::string> revs = stored_reversals();
        int inquiries = 0, purchases = 0;
        for (const std::string &r : revs) (r.rfind("0100", 0) == 0 ? inquiries : purchases) += 1;
        EXPECT_LE(inquiries + purchases, 1) << "k=" << k;
        if (!answered) {
            EXPECT_EQ(inquiries + purchases, 1) << "k=" << k << ": the reservation lost";
        }
        saw_inquiry |= inquiries == 1;
        saw_purchase |= purchases == 1;
        // Once the purchase was answered its reversal goes the usual way.
        if (completed || answered) break;
    }
    EXPECT_TRUE(saw_inquiry);
    EXPECT_TRUE(saw_purchase);
}

// A market-regulation basket whose amount the switch sets: 0 asked, the answer's amount bought.
TEST_F(Coupon, MarketRegulationAmountComesFromTheSwitch) {
    set_auth(476, 2);
    start_peer(script(R"({"4":"000000123456","6":"0"})"));
    const std::string out = card({"--type", "2"});
    const auto inq = ledger_of("0100");
    ASSERT_EQ(inq.size(), 1u) << out;
    EXPECT_TRUE(has(inq[0], f(4, "000000000000"))) << inq[0];
    const auto buy = ledger_of("0200");
    ASSERT_EQ(buy.size(), 1u) << out;
    EXPECT_TRUE(has(buy[0], f(4, "000000123456"))) << buy[0];
    EXPECT_TRUE(has(out, "\"amount\":\"123456\"")) << out;
}

// A track without a card number before its '=' at 15 to 20 sends nothing.
TEST_F(Coupon, TrackWithoutCardNumberSendsNothing) {
    start_peer(script());
    const std::string out = card({}, "250000", "60379912=2912101123456789");
    EXPECT_TRUE(ledger().empty()) << out;
    EXPECT_TRUE(has(out, "\"idle\":1")) << out;
}

}  // namespace
