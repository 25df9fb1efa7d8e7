// The utility bill against the switch peer: a scanned bill paid with a card, the 0200 as sent, the
// journal record, the receipt, the advice and the reversal under each switch profile, the
// declines, a wallet token, and an approval killed between its stores.
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "hostfixture.h"
#include "payfix.h"
#include "payledger.h"

namespace {

const std::string kTrack = "6037991234567890=2912101123456789";
const std::string kPan = "6037991234567890";
const std::string kScan = "00001234567340000012530182";

class BillHost : public hostfix::HostLink {
  protected:
    void SetUp() override {
        HostLink::SetUp();
        set_config(656, 1);  // English texts
    }
    // The driver on a scan, answered by the switch; its waits run on the clock at RATE.
    std::string drive(std::vector<std::string> pre, const std::map<std::string, std::string> &env = {}) {
        std::vector<std::string> argv{simtest::bin("billdrv")};
        argv.insert(argv.end(), pre.begin(), pre.end());
        for (const std::string &a : {std::string("scan"), kScan, kTrack, std::string("1234")}) argv.push_back(a);
        term.ctl("time real");
        auto r = term.run(argv, env, 60000);
        term.ctl("time freeze");
        EXPECT_TRUE(r.status == 0 || !env.empty()) << r.err;
        return r.out;
    }
    // The mobile-operator bill: line kind, bill kind and number, the switch answering the inquiry
    // with ANSWER48; Enter at the amount's confirmation.
    std::string drive_mci(const char *line, const char *kind, const char *number, const std::string &answer48) {
        const std::string script = pin_script(kPan, "1234", R"({"mti":"0100","proc":"170000","set":{"48":")" + answer48 + R"("}})");
        restart_peer(script);
        std::vector<std::string> argv{simtest::bin("billdrv"), "--keys", "13", "mci", line, kind, kTrack, number, "1234"};
        term.ctl("time real");
        auto r = term.run(argv, {}, 60000);
        term.ctl("time freeze");
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // Switch profile 2, with the test keys of F1.DAT under that profile's transport key.
    void profile_two() {
        set_config(709, 2);
        write("F1.DAT", hostfix::unhex("1355ae166884f58a3346dce85abf043d47f5c641c148adea"
                                       "09170b0630154bf8a63b66b528b77ab808401ec6d60cbcc4"));
    }
    // The engine's stores, the journal and the ledger emptied; the switch (re)started on the PIN.
    void fresh_switch() {
        clear_ledger_and_stores();
        restart_peer(pin_script(kPan, "1234"));
    }
    size_t printed(const std::string &part) { return paytest::printed_texts(term.call_sequence("prn.text("), part); }
};

// Profile 1: the 0200 with the IDs and no amount, the journal record of a bill, the box and the
// bill receipt; no reversal kept, no advice.
TEST_F(BillHost, ScannedBillPaidUnderProfileOne) {
    start_peer(pin_script(kPan, "1234"));
    const std::string out = drive({});
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    for (const std::string &g : {f(2, kPan), f(3, "400000"), f(35, kTrack), f(48, "123456734=12530182"),
                                 std::string("\"52\":{\"len\":8}")})
        EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
    EXPECT_FALSE(has(in[0], "\"4\":")) << in[0];
    ASSERT_EQ(ledger_of("0210", "out").size(), 1u);
    EXPECT_TRUE(has(ledger_of("0210", "out")[0], f(39, "00"))) << "the switch read PIN 1234 from field 52";

    EXPECT_TRUE(has(out, "\"text Gas/125,000 IRR/Card Holder Only\"")) << out;
    EXPECT_TRUE(has(out, "\"box Trace Number:/")) << out;
    EXPECT_TRUE(has(out, "/Printing Receipt/Successful\"")) << out;
    EXPECT_TRUE(has(out, "\"idle\":1")) << out;
    const std::string j = read("F36V2.DAT");
    ASSERT_EQ(j.size(), 2u + 4476u);
    EXPECT_EQ(j[2 + 2284], 2) << "a bill's journal record";
    EXPECT_EQ(j.substr(2 + 61, 7), std::string("400000\0", 7));
    EXPECT_GE(printed("123456734"), 1u) << "the bill receipt names the bill";
    EXPECT_GE(printed("12530182"), 1u);
    EXPECT_FALSE(exists("F33V2.DAT")) << "no reversal under profile 1";
    EXPECT_TRUE(ledger_of("0220").empty());
}

// Profile 2: field 4 carries the amount, the reversal is removed; with advices on, the advice
// follows the receipt.
TEST_F(BillHost, ProfileTwoSendsTheAmountAndAdvises) {
    profile_two();
    start_peer(pin_script(kPan, "1234"));
    const std::string out = drive({"--flag-shaparak"});
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    EXPECT_TRUE(has(in[0], f(4, "000000125000"))) << in[0];
    const auto advices = ledger_of("0220");
    ASSERT_EQ(advices.size(), 1u) << out;
    EXPECT_TRUE(has(advices[0], f(3, "400000"))) << advices[0];
    EXPECT_TRUE(ledger_of("0420").empty());
    EXPECT_FALSE(exists("F33V2.DAT")) << "no reversal left";
    EXPECT_FALSE(exists("F35.DAT")) << "no advice left";
    EXPECT_GE(printed("123456734"), 1u);
}

// Profile 2 with advices: an approved bill the terminal cannot keep, its advice not stored
// (F35.DAT full) or its journal record not written (F36V2.DAT full). The bill is not paid: the
// storage message, never "Successful"; nothing journalled, no advice; the reversal kept, and the
// next restart sends it (one confirmed 0420 naming the bill, no 0220).
TEST_F(BillHost, ApprovalThatCannotBeStoredIsReversedWithTheStorageMessage) {
    profile_two();
    for (const char *file : {"F35.DAT", "F36V2.DAT"}) {
        SCOPED_TRACE(file);
        fresh_switch();
        const std::string out = drive({"--flag-shaparak"}, {{"BILLDRV_FAIL_FILE", file}});
        const auto answers = ledger_of("0210", "out");
        ASSERT_EQ(answers.size(), 1u) << out;
        EXPECT_TRUE(has(answers[0], f(39, "00"))) << "the switch approved it";
        EXPECT_TRUE(has(out, "\"box Storage Error///Error\"")) << out;
        EXPECT_FALSE(has(out, "Successful")) << out;
        EXPECT_FALSE(journal_holds()) << "nothing journalled";
        EXPECT_FALSE(exists("F35.DAT") && read("F35.DAT").find("SVER_1") != std::string::npos) << "no advice kept";
        EXPECT_TRUE(exists("F33V2.DAT")) << "the reversal kept";

        drain_stores();
        term.ctl("time freeze");
        EXPECT_TRUE(ledger_of("0220").empty()) << "no advice sent";
        const auto rev = ledger_of("0420");
        ASSERT_EQ(rev.size(), 1u);
        EXPECT_TRUE(has(rev[0], "\"90\":\"" + hostfix::hex("0200") + field_hex(ledger_of("0200")[0], 11)))
            << "the 0420 names the bill: " << rev[0];
        const auto confirmed = ledger_of("0430", "out");
        ASSERT_EQ(confirmed.size(), 1u);
        EXPECT_TRUE(has(confirmed[0], f(39, "00"))) << confirmed[0];
        EXPECT_FALSE(journal_holds()) << "still nothing journalled";
        if (sweep_stop_failed(ledger())) return;
    }
}

// A bill the register orders: its reference reaches the switch in field 47, and the register's
// result carries the bill's amount whatever the switch profile (under profile 1 neither the 0200
// nor its answer has field 4, and the amount is the payment ID's).
TEST_F(BillHost, RegisterOrderedBillReportsItsAmount) {
    struct Row {
        const char *what;
        bool profile2;
        const char *answer;  // the switch's 0200 rule, null: approved
        std::vector<std::string> results;  // field 3/39/54 of the terminal's messages to the register
    } rows[] = {
        {"profile 1", false, nullptr, {"000000/15/-", "400003/-/-", "000008/00/125000", "000000/17/-"}},
        {"declined", false, R"({"mti":"0200","set":{"39":"51"}})", {"000000/15/-", "400003/-/-", "000008/51/-"}},
        {"profile 2 (last: it stays set)", true, nullptr,
         {"000000/15/-", "400003/-/-", "000008/00/125000", "000000/17/-"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.profile2) profile_two();
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(r.answer ? pin_script(kPan, "1234", r.answer) : pin_script(kPan, "1234"));
        const std::string out = drive({"--register"});
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), 1u) << out;
        EXPECT_TRUE(has(in[0], f(47, "REF-77"))) << in[0];
        EXPECT_EQ(has(in[0], "\"4\":"), r.profile2) << in[0];
        std::string got = out.substr(out.find("\"register\":"));
        size_t from = 0;
        for (const std::string &m : r.results) {
            from = got.find("\"" + m + "\"", from);
            ASSERT_NE(from, std::string::npos) << m << " in " << got;
        }
    }
}

// The card read for the bill (its tracks, PAN text and wallet token) is wiped at every end of the
// bill: approved, declined, without a usable answer, not kept, and the register's bill approved
// or declined.
TEST_F(BillHost, EveryEndOfTheBillWipesTheCard) {
    struct Row {
        const char *what;
        bool profile2;
        const char *rule;  // the switch's 0200 rule, null: approved
        std::vector<std::string> pre;
        std::map<std::string, std::string> env;
    } rows[] = {
        {"approved", false, nullptr, {}, {}},
        {"approved, wallet token", false, nullptr, {"--token", "TOKEN-TEXT-1"}, {}},
        {"declined", false, R"({"mti":"0200","set":{"39":"51"}})", {}, {}},
        {"an unreadable answer", false, R"({"mti":"0200","occurrence":1,"action":"truncate"})", {}, {}},
        {"the register's bill approved", false, nullptr, {"--register"}, {}},
        {"the register's bill declined", false, R"({"mti":"0200","set":{"39":"51"}})", {"--register"}, {}},
        {"not kept (last: profile 2 stays set)", true, nullptr, {"--flag-shaparak"}, {{"BILLDRV_FAIL_FILE", "F36V2.DAT"}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.profile2) profile_two();
        clear_ledger_and_stores();
        const std::string script = r.rule ? pin_script(kPan, "1234", r.rule) : pin_script(kPan, "1234");
        restart_peer(script);
        const std::string out = drive(r.pre, r.env);
        ASSERT_EQ(ledger_of("0200").size(), 1u) << out;
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card left in memory at the bill's end: " << out;
    }
}

// Declines: code 27 has its own text; another code shows the host's response text; nothing is
// journalled and the receipt does not print.
TEST_F(BillHost, Declines) {
    struct Row {
        const char *code, *box;
    } rows[] = {{"27", "\"box Bill was paid/already//Error\""}, {"51", "//Error\""}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        restart_peer(pin_script(kPan, "1234", std::string(R"({"mti":"0200","set":{"39":")") + r.code + R"("}})"));
        const std::string out = drive({});
        EXPECT_TRUE(has(out, r.box)) << out;
        EXPECT_TRUE(has(out, "\"idle\":1")) << out;
        EXPECT_FALSE(exists("F36V2.DAT")) << "a decline is not journalled";
        EXPECT_EQ(printed("123456734"), 0u);
    }
}

// A bill handed over by the multi-step walk of bill service 4001: after the approval, with the
// saved-ID setting on, "Save  The  ID NO?" and Enter keep the customer's ID in the service's group of
// "F29.DAT" (every record tagged); Cancel, the setting off or a decline keep the file as it was.
TEST_F(BillHost, HandedOverBillKeepsTheCustomersId) {
    // The download's file: group 0 is service 4001's, the rest empty and untagged.
    hostfix::Bytes empty(1320, 0);
    for (int r = 0; r < 3; ++r) empty[r * 44 + 40] = 0xa1, empty[r * 44 + 41] = 0x0f;  // 4001, little-endian
    hostfix::Bytes tagged = empty;
    for (int r = 0; r < 30; ++r) memcpy(&tagged[r * 44], "SVER_1", 6);
    hostfix::Bytes saved = tagged;
    memcpy(&saved[20], "9123456789", 10);
    struct Row {
        const char *what;
        uint8_t setting;
        const char *key, *f39;
        bool asked;
        const hostfix::Bytes &file;
    } rows[] = {
        {"saved on Enter", 1, "13", "00", true, saved},
        {"Cancel: only the tags written", 1, "27", "00", true, tagged},
        {"setting off (Disable stores 2)", 2, "13", "00", false, empty},
        {"declined", 1, "13", "51", false, empty},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        set_config(724, r.setting);
        write("F29.DAT", empty);
        restart_peer(pin_script(kPan, "1234", std::string(R"({"mti":"0200","set":{"39":")") + r.f39 + R"("}})"));
        const std::string out = drive({"--keys", r.key, "--handover", "4001", "9123456789"});
        EXPECT_EQ(has(out, "\"box Save  The  ID NO?///Message\""), r.asked) << out;
        const std::string now = read("F29.DAT");
        EXPECT_TRUE(now == std::string(r.file.begin(), r.file.end())) << "F29.DAT, " << now.size() << " bytes";
    }
}

// A wallet token sends field 36, neither 2 nor 35.
TEST_F(BillHost, WalletTokenSendsFieldThirtySix) {
    start_peer(pin_script(kPan, "1234", R"({"mti":"0200","set":{"39":"00"}})"));
    const std::string out = drive({"--token", "TOKEN-TEXT-1"});
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    EXPECT_TRUE(has(in[0], f(36, "TOKEN-TEXT-1"))) << in[0];
    EXPECT_FALSE(has(in[0], "\"2\":")) << in[0];
    EXPECT_FALSE(has(in[0], "\"35\":")) << in[0];
}

// A mobile bill end to end: the 0100 "170000" by number and bill kind, the answer's IDs shown as
// an amount to confirm, then the 0200 without field 4 and the receipt with the number.
TEST_F(BillHost, MobileBillInquiredThenPaid) {
    const std::string out = drive_mci("0", "1", "09123456789", "912345653=8530110");
    const auto inq = ledger_of("0100");
    ASSERT_EQ(inq.size(), 1u) << out;
    for (const std::string &g : {f(2, kPan), f(3, "170000"), f(4, "000000000000"), f(35, kTrack), f(48, "9123456789=1=5")})
        EXPECT_TRUE(has(inq[0], g)) << g << "\n" << inq[0];
    EXPECT_TRUE(has(out, "\"box 85,000/IRR/Confirm Please/Cellphone Bill\"")) << out;
    EXPECT_TRUE(has(out, "\"text Bill Payment/Enter Pin/Card Holder Only\"")) << out;
    const auto pay = ledger_of("0200");
    ASSERT_EQ(pay.size(), 1u) << out;
    EXPECT_TRUE(has(pay[0], f(3, "400000")) && has(pay[0], f(48, "912345653=8530110"))) << pay[0];
    EXPECT_FALSE(has(pay[0], "\"4\":")) << pay[0];
    EXPECT_TRUE(has(ledger_of("0210", "out")[0], f(39, "00")));
    EXPECT_GE(printed("Cellphone Number"), 1u) << out;
    EXPECT_GE(printed("9123456789"), 1u);
    EXPECT_EQ(read("F36V2.DAT").size(), 2u + 4476u) << "journalled";
}

// A land line of eleven digits goes as its last ten with the bill kind and "=4"; its receipt
// names the line.
TEST_F(BillHost, LandLineBill) {
    const std::string out = drive_mci("1", "2", "02112345678", "21123447=420052");
    const auto inq = ledger_of("0100");
    ASSERT_EQ(inq.size(), 1u) << out;
    EXPECT_TRUE(has(inq[0], f(48, "2112345678=2=4"))) << inq[0];
    EXPECT_TRUE(has(out, "\"box 4,000/IRR/Confirm Please/Land Line\"")) << out;
    ASSERT_EQ(ledger_of("0200").size(), 1u) << out;
    EXPECT_GE(printed("Line Number"), 1u) << out;
}

// Answers the inquiry cannot be paid from: nothing is paid and the refusal is shown.
TEST_F(BillHost, InquiryAnswersThatAreRefused) {
    struct Row {
        const char *what, *answer, *box;
    } rows[] = {
        {"IDs that fail their checks", "912345653=8530111", "\"box Error Receiving Data///Error\""},
        {"no '='", "9123456538530110", "\"box Error Receiving Data///Error\""},
        {"an ID over 13 digits", "912345653=85301100000000", "\"box Error Receiving Data///Error\""},
        {"over 49 characters", "912345653=8530110000000000000000000000000000000000000",
         "\"box Error Receiving Data///Error\""},
        {"zero amount", "912345653=000195", "\"box Amount is Zero/No Debt//Message\""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string out = drive_mci("0", "1", "09123456789", r.answer);
        EXPECT_TRUE(has(out, r.box)) << out;
        EXPECT_TRUE(ledger_of("0200").empty()) << out;
        EXPECT_TRUE(has(out, "\"idle\":1")) << out;
    }
}

// The bill (profile 2, advices on and off) stopped or failing at each file call, then drained: a row of the one sweep over
// the flows that keep an approval (host/tests/settlesweep_test.cpp).

}  // namespace
