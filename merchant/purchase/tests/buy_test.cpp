// The card purchase from the PIN on, against the switch peer: the 0200 as sent, the journal
// record, the advice and its 0220, the no-answer path with its reversal, and the declines.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ftk/testkit.h"
#include "hostfixture.h"
#include "pinpadpeer/onterminal.h"
#include "simtest/until.h"

namespace {

const std::string kTrack = "6037991234567890=2912101123456789";
const std::string kPan = "6037991234567890";

// The printed texts of the receipts (the call log's prn.text lines, hex), decoded.
std::string decode(const std::string &line) {
    size_t a = line.find('(') + 1, b = line.find(')');
    std::string hex = line.substr(a, b - a), out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

class Buy : public hostfix::HostLink {
  protected:
    void SetUp() override {
        HostLink::SetUp();
        set_config(656, 1);  // English texts
    }
    static std::string script(const std::string &rules = "") { return pin_script(kPan, "1234", rules); }
    // The switch profile, with the test keys of F1.DAT under that profile's transport key.
    void use_profile(int profile) {
        set_config(709, static_cast<uint8_t>(profile));
        write("F1.DAT", hostfix::unhex(profile == 2 ? "1355ae166884f58a3346dce85abf043d47f5c641c148adea"
                                                      "09170b0630154bf8a63b66b528b77ab808401ec6d60cbcc4"
                                                    : "ce6d57fb56666fc60de59bd14257979223f8f039912f169a"
                                                      "e327a4a062c75b179123193206871280ca4a108aab086ecb"));
    }
    std::string buy(const std::vector<std::string> &pre = {}, const std::string &amount = "150000",
                    const std::string &track = kTrack) {
        std::vector<std::string> argv{simtest::bin("purdrv")};
        argv.insert(argv.end(), pre.begin(), pre.end());
        for (const std::string &a : {std::string("buy"), track, amount, std::string("1234")}) argv.push_back(a);
        auto r = term.run(argv, env_, 60000);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // The environment of the driver's runs (a draw log, say).
    std::map<std::string, std::string> env_;
    // The bound of a wait on a driver's run (only a failure reaches it), and the step of its polls.
    static constexpr std::chrono::seconds kBound{30};
    static constexpr std::chrono::milliseconds kStep{100};
    // Presses Cancel every step until the run is over (bounded): a box waiting for a key ends. The
    // first press comes a step after the start unless `at_once`.
    void cancel_until(const std::atomic<bool> &done, bool at_once = true) {
        bool first = true;
        simtest::until(
            [&] {
                if (done) return true;
                if (at_once || !first) cancel_key();
                first = false;
                return false;
            },
            kBound, kStep);
    }
    // The texts a driver run drew, from its draw log (FTK_DRAWLOG) at the platform path.
    std::vector<std::string> drawn(const std::string &path) {
        std::ifstream in(term.path(path));
        static const std::regex txt(R"re(^\d+ text \S+ -?\d+,-?\d+ .*"(.*)"$)re");
        std::vector<std::string> out;
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, m, txt)) out.push_back(m[1].str());
        return out;
    }
    // Beeps of one kind in the call log ("OsBeep(6, 500)"): the notification patterns, with the
    // failure beep on (configuration byte 658).
    size_t beeps(const std::string &kind) { return term.call_sequence("OsBeep(" + kind + ")").size(); }
    // A purchase whose boxes wait on the clock: the clock runs at normal speed until the switch
    // has the request, then RATE times faster. Given SETTLED, the clock runs at normal speed until
    // it holds instead (pressing Cancel meanwhile without a link): each exchange with the pad waits
    // for its answer on the clock (1 s), a fast clock leaves the pad a few real milliseconds, and
    // an answer late shuts the link, so that no notice reaches the pad after it.
    // Given KEY_WHEN, the key waits for it as well: the terminal may still be reading the answer
    // when the switch has sent it, and a Cancel there ends the exchange itself.
    std::string buy_running(int rate = 200, bool linked = true, const std::vector<std::string> &pre = {},
                            int key_after_answer = 0, const std::function<bool()> &settled = nullptr,
                            const std::function<bool()> &key_when = nullptr) {
        term.ctl("time real");
        if (!linked && !settled) term.ctl("time rate " + std::to_string(rate));
        const size_t before = ledger().size();
        std::string out;
        std::atomic<bool> done{false};
        std::thread run([&] {
            out = buy(pre);
            done = true;
        });
        if (linked && !settled) simtest::until([&] { return ledger().size() != before; }, kBound, kStep);
        if (settled) {
            int polls = 0;
            simtest::until(
                [&] {
                    if (done || settled()) return true;
                    if (!linked && polls++ % 10 == 0) cancel_key();
                    return false;
                },
                kBound, std::chrono::milliseconds(10));
            term.ctl("time rate " + std::to_string(rate));
        }
        // A key for the result's pages: pressed and released until the flow is over, once the
        // answer went out (the exchange's own wait is not disturbed).
        if (key_after_answer)
            simtest::until(
                [&] {
                    if (done) return true;
                    if (!ledger_of("0210", "out").empty() && (!key_when || key_when())) {
                        term.ctl("key down " + std::to_string(key_after_answer));
                        term.ctl("key up " + std::to_string(key_after_answer));
                    }
                    return false;
                },
                kBound, std::chrono::milliseconds(50));
        // Without a link the connection's error box waits for a key: Cancel until it is over.
        if (!linked) cancel_until(done);
        term.ctl("time rate " + std::to_string(rate));
        run.join();
        term.ctl("time rate 1");
        return out;
    }
    // The timer reads of the pages that wait 20 s for a key (see answer_pages), from here on.
    static constexpr const char *kPageRead = "OsTimerCheck(20000) = ";
    size_t watch_pages() {
        term.ctl("calllog timers");
        return term.call_sequence(kPageRead).size();
    }
    // Answers the pages that wait 20 s on their timer for a key as they come, until DONE; SEEN the
    // reads before (watch_pages). A page is seen waiting by its second read of its timer (the
    // call log's timer checks; the first comes after the page's key flush, and a timer read once
    // is no page). With KEY, the key is pressed then (BEFORE_KEY run first, at the first page),
    // again each 100 reads (some 2 s) the page goes on waiting (the press came too early);
    // without, the clock is stepped past the page's 20 s. Nothing else gets a key or a step: an
    // exchange with the switch that follows the pages runs on the clock at its pace.
    void answer_pages(const std::atomic<bool> &done, size_t seen, int key,
                      const std::function<void()> &before_key = nullptr) {
        const std::string read = kPageRead;
        size_t reads_of_page = 0;
        int32_t last = 0;  // the ms left at the last read; 0: no timer running
        bool looked = false;
        simtest::until(
            [&] {
                const auto reads = term.call_sequence(read);
                for (; seen < reads.size(); ++seen) {
                    const int32_t left = std::stoi(reads[seen].substr(read.size()));
                    if (left <= 0) {  // run out: the page is over
                        last = 0;
                        reads_of_page = 0;
                        continue;
                    }
                    if (last <= 0 || left > last) reads_of_page = 0;  // a timer set afresh
                    last = left;
                    if (++reads_of_page != 2 && !(key && reads_of_page > 2 && (reads_of_page - 2) % 100 == 0)) continue;
                    if (!key) {
                        term.ctl("time step 20s");
                        continue;
                    }
                    if (!looked && before_key) before_key();
                    looked = true;
                    term.ctl("key down " + std::to_string(key));
                    term.ctl("key up " + std::to_string(key));
                }
                return done.load();
            },
            kBound, std::chrono::milliseconds(20));
        term.ctl("calllog cold");
    }
    // A purchase whose result pages are answered as they come (answer_pages), the clock at normal
    // pace otherwise: the advice's link and exchange, which follow the pages, wait on it.
    std::string buy_through_pages(const std::vector<std::string> &pre, int key) {
        const size_t seen = watch_pages();
        term.ctl("time real");
        std::string out;
        std::atomic<bool> done{false};
        std::thread run([&] {
            out = buy(pre);
            done = true;
        });
        answer_pages(done, seen, key);
        run.join();
        return out;
    }
    std::vector<std::string> printed() {
        std::vector<std::string> out;
        for (const std::string &l : term.call_sequence("prn.text(")) out.push_back(decode(l));
        return out;
    }
    // The pad's line 2 showed the text (the notices write it with 0x99 at position 0).
    static bool pad_showed(pinpadpeer::OnTerminal &pad, const std::string &text) {
        const std::string want = "VQPPScrWrDataFarsi 00 02 " + serialpeer::hex(pinpadpeer::Bytes(text.begin(), text.end()));
        for (const std::string &line : pad.pad.state().log)
            if (line == want) return true;
        return false;
    }
    bool printed_has(const std::string &text) {
        for (const std::string &l : printed())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// The 0200 of a plain purchase, field by field as it reaches the switch (values in hex as the
// ledger writes them; 52 and 128 only by length).
TEST_F(Buy, ApprovedPurchaseSendsTheRequestJournalsAndConfirmsTheAdvice) {
    start_peer(script());
    set_config(665, 1);
    pinpadpeer::OnTerminal pad(term);
    ASSERT_TRUE(pad.started());
    const std::string out = buy({"--pad"});
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    const std::string &req = in[0];
    const std::vector<std::string> golden = {
        f(2, kPan),                   // the PAN before the '=' of track 2
        f(3, "000000"),               // a plain purchase
        f(4, "000000150000"),         // the amount entered, twelve digits on the wire
        f(11, "000122"),              // the serial of F3.DAT
        f(22, "001"),                 // (0, 0, 1, 0): terminal, card, PIN on the terminal
        f(23, "010"),                 // no buy type, English
        f(25, "14"),                  // the engine's condition code
        f(32, "581672041"),           // the acquirer (the engine's, no buy type)
        f(35, kTrack),                // the track
        f(41, "12345678"),            // the terminal
        f(49, "364"),                 // the currency
        "\"52\":{\"len\":8}",         // the PIN block
        "\"128\":{\"len\":8}",        // the MAC
    };
    for (const std::string &g : golden) EXPECT_TRUE(has(req, g)) << g << "\n" << req;
    EXPECT_FALSE(has(req, "\"33\":")) << "field 33 stays off the wire";
    EXPECT_FALSE(has(req, "\"48\":")) << "no buy type";
    EXPECT_TRUE(has(req, "\"121\":\"")) << "the terminal information under profile 1";
    EXPECT_TRUE(has(req, "\"mac\":1"));
    // The answer approved it: the PIN passed the switch's check under the test PIN key.
    const auto answers = ledger_of("0210", "out");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(has(answers[0], f(39, "00"))) << answers[0];

    // The journal holds the purchase.
    const std::string j = read("F36V2.DAT");
    ASSERT_EQ(j.size(), 2u + 4476u);
    EXPECT_EQ(j.substr(2 + 2248, 2), "00");
    EXPECT_EQ(j[2 + 4424], 1);
    EXPECT_EQ(j.substr(2 + 68, 7), std::string("150000\0", 7));
    EXPECT_EQ(j.substr(2 + 2178, kPan.size() + 1), kPan + std::string(1, '\0'));

    // The advice followed with the same trace, and was confirmed: nothing left to send or undo.
    const auto advices = ledger_of("0220");
    ASSERT_EQ(advices.size(), 1u);
    EXPECT_TRUE(has(advices[0], f(11, "000122"))) << advices[0];
    EXPECT_TRUE(has(advices[0], "\"121\":\"")) << "the receipt result";
    EXPECT_FALSE(exists("F35.DAT"));
    EXPECT_FALSE(exists("F33V2.DAT"));

    // The box and the customer copy; the PIN is gone from the callback and the record.
    EXPECT_TRUE(has(out, "\"/Successful/Customer Receipt/Message\"")) << out;
    EXPECT_TRUE(has(out, "\"pin_wiped\":true")) << out;
    EXPECT_TRUE(has(out, "\"block\":\"0000000000000000\"")) << out;
    EXPECT_TRUE(has(out, "\"idle\":1")) << out;
    EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card's tracks, PAN and token wiped at its end: " << out;
    EXPECT_TRUE(printed_has("150,000")) << "the amount on the customer copy";
    EXPECT_TRUE(pad_showed(pad, "       Successful")) << "the PIN pad told of the approval";
    EXPECT_FALSE(pad_showed(pad, "TXN Received Error"));
}

// The purchase stopped or failing at each file call, then drained: a row of the one sweep over
// the flows that keep an approval (host/tests/settlesweep_test.cpp).

// An approval the terminal cannot keep: its advice is not stored (F35.DAT full), its journal
// record is not written (F36V2.DAT full), or its advice would be dropped by the advice sender
// (field 37 absent, or not digits). The purchase is not done: the storage message, or "TXN
// Received Error" for the reference, never "Successful"; nothing journalled, no advice; the
// reversal kept, and the next restart sends it (one confirmed 0420, no 0220).
TEST_F(Buy, ApprovalThatCannotBeKeptIsReversedWithItsMessage) {
    struct Case {
        const char *name;
        const char *fail_file;  // PURDRV_FAIL_FILE, or null
        const char *rule;       // a rule on the 0200's answer, or ""
        const char *box;        // the end's box
    } const cases[] = {
        {"advice not stored", "F35.DAT", "", "/Storage Error//Error"},
        {"journal not written", "F36V2.DAT", "", "/Storage Error//Error"},
        {"reference absent", nullptr, R"({"mti":"0200","remove":["37"]})", "/TXN Received Error//Error"},
        {"reference of letters", nullptr, R"({"mti":"0200","set":{"37":"A1B2C3D4E5F6"}})",
         "/TXN Received Error//Error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear_ledger_and_stores();
        restart_peer(script(c.rule));
        env_.clear();
        if (c.fail_file) env_["PURDRV_FAIL_FILE"] = c.fail_file;
        const std::string out = buy_running(1000);
        env_.clear();
        const auto answers = ledger_of("0210", "out");
        ASSERT_EQ(answers.size(), 1u) << out;
        EXPECT_TRUE(has(answers[0], f(39, "00"))) << "the switch approved it";
        EXPECT_TRUE(has(out, c.box)) << out;
        EXPECT_FALSE(has(out, "Successful")) << out;
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card wiped at the end not done: " << out;
        EXPECT_FALSE(journal_holds()) << "nothing journalled";
        EXPECT_FALSE(exists("F35.DAT") && read("F35.DAT").find("SVER_1") != std::string::npos) << "no advice kept";
        EXPECT_TRUE(exists("F33V2.DAT")) << "the reversal kept";

        drain_stores();
        EXPECT_TRUE(ledger_of("0220").empty()) << "no advice sent";
        const auto rev = ledger_of("0420");
        ASSERT_EQ(rev.size(), 1u);
        EXPECT_TRUE(has(rev[0], "\"90\":\"" + hostfix::hex("0200") + field_hex(ledger_of("0200")[0], 11)))
            << "the 0420 names the purchase: " << rev[0];
        const auto confirmed = ledger_of("0430", "out");
        ASSERT_EQ(confirmed.size(), 1u);
        EXPECT_TRUE(has(confirmed[0], f(39, "00"))) << confirmed[0];
        if (sweep_stop_failed(ledger())) return;
    }
}

// The QR purchase's request to the QR payment host (here the switch peer), scan mode (type 2,
// kind 3): an approval kept (advice, F28.DAT record, journal; the reversal gone; after a restart
// the drain sends its 0220 only), or not kept: its advice not stored (F35.DAT full) or its journal
// record not written (F36V2.DAT full) ends "not done" with the storage message; an answer whose
// MAC fails decides nothing, whatever it says. Not kept, nothing is journalled, the reversal stays
// and the drain sends one confirmed 0420 naming the request, no 0220.
TEST_F(Buy, QrPurchaseApprovalIsKeptOnceOrReversed) {
    struct Case {
        const char *name;
        const char *fail_file;  // PURDRV_FAIL_FILE, or null
        const char *rule;       // a rule on the 0200's answer, or ""
        const char *box;        // the end's box, or null when kept
    } const cases[] = {
        {"approved", nullptr, "", nullptr},
        {"advice not stored", "F35.DAT", "", "/Storage Error//Error"},
        {"journal not written", "F36V2.DAT", "", "/Storage Error//Error"},
        {"answer with a bad MAC", nullptr, R"({"mti":"0200","set":{"39":"30","40":"100"},"action":"bad_mac"})",
         "/TXN Received Error//Error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear_ledger_and_stores();
        std::filesystem::remove(term.path("/data/F28.DAT"));
        restart_peer(std::string(R"({"qr":{})") + (c.rule[0] ? std::string(R"(,"rules":[)") + c.rule + "]" : "") + "}");
        std::map<std::string, std::string> env;
        if (c.fail_file) env["PURDRV_FAIL_FILE"] = c.fail_file;
        term.ctl("time real");
        std::string out;
        std::atomic<bool> done{false};
        std::thread run([&] {
            auto r = term.run({simtest::bin("purdrv"), "qr", "2", "0", "3", "000000001500", "upi://pay?id=1"}, env, 60000);
            EXPECT_EQ(r.status, 0) << r.err;
            out = r.out;
            done = true;
        });
        simtest::until([&] { return done || !ledger_of("0210", "out").empty(); }, kBound, kStep);
        term.ctl("time rate 200");  // the end's box waits on the clock
        run.join();
        term.ctl("time rate 1");

        const auto requests = ledger_of("0200");
        ASSERT_EQ(requests.size(), 1u) << out;
        EXPECT_TRUE(has(requests[0], f(3, "900000"))) << requests[0];
        const std::string trace_hex = field_hex(requests[0], 11);
        const hostfix::Bytes trace = hostfix::unhex(trace_hex);
        const bool journalled = journal_holds(std::string(trace.begin(), trace.end()));
        if (!c.box) {
            EXPECT_TRUE(has(out, "\"result\":0")) << out;
            EXPECT_TRUE(journalled) << "journalled";
            EXPECT_FALSE(exists("F33V2.DAT") && read("F33V2.DAT").find_first_not_of('\0') != std::string::npos)
                << "the reversal removed";
            EXPECT_TRUE(exists("F28.DAT")) << "the settled record";
        } else {
            EXPECT_TRUE(has(out, "\"result\":-1")) << out;
            EXPECT_TRUE(has(out, c.box)) << out;
            EXPECT_FALSE(has(out, "Successful")) << out;
            EXPECT_FALSE(journalled) << "nothing journalled";
            EXPECT_FALSE(exists("F35.DAT") && read("F35.DAT").find("SVER_1") != std::string::npos) << "no advice kept";
            EXPECT_TRUE(exists("F33V2.DAT")) << "the reversal kept";
        }

        drain_stores();
        size_t advised = 0, reversed = 0;
        for (const std::string &a : ledger_of("0220")) advised += field_hex(a, 11) == trace_hex;
        for (const std::string &v : ledger_of("0420")) reversed += has(v, "\"90\":\"" + hostfix::hex("0200") + trace_hex);
        EXPECT_EQ(advised, c.box ? 0u : 1u);
        EXPECT_EQ(reversed, c.box ? 1u : 0u);
        EXPECT_EQ(ledger_of("0420").size(), reversed) << "no other reversal";
        if (c.box) {
            const auto confirmed = ledger_of("0430", "out");
            ASSERT_EQ(confirmed.size(), 1u);
            EXPECT_TRUE(has(confirmed[0], f(39, "00"))) << confirmed[0];
        }
        EXPECT_EQ(journal_holds(std::string(trace.begin(), trace.end())), !c.box) << "journalled exactly when kept";
        if (sweep_stop_failed(ledger())) return;
    }
}

// Under switch profile 2 the request has no field 121, and the purchase goes through under the
// working keys kept for that profile.
TEST_F(Buy, ProfileTwoSendsNoTerminalInformation) {
    use_profile(2);
    start_peer(script());
    const std::string out = buy_running();
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u);
    EXPECT_FALSE(has(in[0], "\"121\":")) << in[0];
    EXPECT_TRUE(has(in[0], f(2, kPan)) && has(in[0], f(4, "000000150000"))) << in[0];
    EXPECT_TRUE(has(in[0], "\"mac\":1")) << "the MAC under the profile's working key: " << in[0];
    EXPECT_TRUE(has(out, "\"/Successful/Customer Receipt/Message\"")) << out;
}

// No answer: the reversal stays, the no-answer receipt prints, the journal is untouched, and the
// next purchase first reverses the lost one.
TEST_F(Buy, UnansweredPurchaseLeavesItsReversalForTheNextExchange) {
    start_peer(script(R"({"mti":"0200","occurrence":1,"action":"hold"})"));
    const std::string out = buy_running(1000);
    EXPECT_TRUE(has(out, "/TXN Received Error//Error")) << out;
    EXPECT_TRUE(exists("F33V2.DAT"));
    EXPECT_FALSE(exists("F36V2.DAT"));
    EXPECT_TRUE(printed_has("Purchase")) << "the no-answer receipt";

    const std::string again = buy();
    const auto lines = ledger();
    std::vector<std::string> mtis;
    for (const std::string &l : lines)
        if (has(l, "\"dir\":\"in\"")) mtis.push_back(l.substr(l.find("\"mti\":\"") + 7, 4));
    ASSERT_GE(mtis.size(), 3u) << again;
    EXPECT_EQ(mtis[0], "0200");
    EXPECT_EQ(mtis[1], "0420");
    EXPECT_EQ(mtis[2], "0200");
    const auto rev = ledger_of("0420");
    ASSERT_EQ(rev.size(), 1u);
    EXPECT_TRUE(has(rev[0], "\"90\":\"" + hostfix::hex("0200000122"))) << "field 90 names the lost purchase: " << rev[0];
    EXPECT_EQ(read("F36V2.DAT").size(), 2u + 4476u) << "only the second purchase is journalled";
}

// The outcomes without approval: the box, the printed copies, the journal untouched and the
// reversal removed once an answer came.
TEST_F(Buy, DeclinesAndFailuresEndWithoutJournalRecord) {
    struct Row {
        const char *what;
        std::string rules;
        int failReceipt;  // byte 769
        bool listening;
        std::string box;  // the purchase's box "line1/line2/footer/title", empty: none
        bool receipt;
        bool reversal_after;
        const char *pad_text;  // the failure notice on the pad: the plain one, or the response code's
    } rows[] = {
        {"another trace", R"({"mti":"0200","action":"bad_stan"})", 0, true, "/TXN Received Error//Error", true, true,
         "TXN Received Error"},
        {"not listening", "", 0, false, "", false, false, "TXN Received Error"},
        {"55, no receipt for it", R"({"mti":"0200","set":{"39":"55"}})", 0, true, "/Wrong Password//Error", false, false,
         "       Invalid PIN"},
        {"55, receipt for it", R"({"mti":"0200","set":{"39":"55"}})", 1, true, "/Wrong Password//Error", true, false,
         "       Invalid PIN"},
        {"05", R"({"mti":"0200","set":{"39":"05"}})", 0, true, "/Error in Txn//Error", true, false, "InvalidTransaction"},
        // An answer whose MAC fails is no answer, whatever its code: as one from another trace.
        {"30 with a wrong MAC", R"({"mti":"0200","set":{"39":"30","40":"100"},"action":"bad_mac"})", 0, true,
         "/TXN Received Error//Error", true, true, "TXN Received Error"},
    };
    set_config(665, 1);
    set_config(658, 1);  // the failure beep on: pattern 3 sounds
    set_config(659, 0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const size_t failed = beeps("6, 500"), approved = beeps("2, 100");
        std::filesystem::remove(term.path("/data/F33V2.DAT"));
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        set_config(769, static_cast<uint8_t>(r.failReceipt));
        restart_peer(script(r.rules));
        // The switch's port shut, the network itself up (its ping answers): the link fails without
        // a wait on the clock.
        if (!r.listening) {
            term.ctl("net unmap 192.168.1.10:8000");
            term.ctl("net ping 8.8.8.8 up");
        }
        const size_t pages = term.call_sequence("prn.text(").size();
        pinpadpeer::OnTerminal pad(term);
        ASSERT_TRUE(pad.started());
        // The clock runs fast (for the result's box) only once the pad has the notice.
        const std::string out = buy_running(200, r.listening, r.listening ? std::vector<std::string>{"--pad"}
                                                                          : std::vector<std::string>{"--pad", "--no-dial"},
                                            0, [&] { return pad_showed(pad, r.pad_text); });
        if (r.box.empty())
            EXPECT_FALSE(has(out, "TXN Received Error")) << "only the link's own boxes: " << out;
        else
            EXPECT_TRUE(has(out, "\"" + r.box + "\"")) << out;
        EXPECT_EQ(term.call_sequence("prn.text(").size() > pages, r.receipt) << out;
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card's tracks, PAN and token wiped at its end: " << out;
        EXPECT_FALSE(exists("F36V2.DAT"));
        EXPECT_EQ(exists("F33V2.DAT"), r.reversal_after);
        EXPECT_TRUE(ledger_of("0220").empty());
        // The PIN pad is told of the failure: notice 1, or the response code's text with notice 1.
        EXPECT_TRUE(pad_showed(pad, r.pad_text)) << out;
        EXPECT_FALSE(pad_showed(pad, "       Successful"));
        // Notification pattern 3 (the failure), never pattern 2 (the approval).
        EXPECT_EQ(beeps("6, 500"), failed + 1);
        EXPECT_EQ(beeps("2, 100"), approved);
    }
}


// An answer whose MAC fails decides nothing, whatever its field 39: the purchase keeps its
// reversal, journals nothing, and the drain reverses it once; the same "30" under the right MAC
// is a decline like any other.
TEST_F(Buy, OnlyAnAnswerUnderTheRightMacDecides) {
    struct Row {
        const char *what;
        std::string rule;
        bool reversed;  // one confirmed 0420 names the purchase after the drain
    } rows[] = {
        {"30 with a wrong MAC", R"({"mti":"0200","set":{"39":"30","40":"100"},"action":"bad_mac"})", true},
        {"00 with a wrong MAC", R"({"mti":"0200","action":"bad_mac"})", true},
        {"30 with the right MAC", R"({"mti":"0200","set":{"39":"30"}})", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_ledger_and_stores();
        restart_peer(script(r.rule));
        const std::string out = buy_running(1000);
        EXPECT_FALSE(has(out, "Successful")) << out;
        EXPECT_EQ(exists("F33V2.DAT"), r.reversed) << out;
        EXPECT_FALSE(exists("F35.DAT"));
        EXPECT_FALSE(journal_holds()) << out;
        drain_stores();  // the rule is the 0200's: the 0420 gets the switch's own answer
        const auto requests = ledger_of("0200");
        ASSERT_EQ(requests.size(), 1u);
        const std::string trace_hex = field_hex(requests[0], 11);
        size_t confirmed = 0;
        const auto l = ledger();
        for (size_t i = 0; i + 1 < l.size(); ++i)
            if (has(l[i], "\"mti\":\"0420\"") && has(l[i], "\"dir\":\"in\"") &&
                has(l[i], "\"90\":\"" + hostfix::hex("0200") + trace_hex) && has(l[i + 1], "\"mti\":\"0430\"") &&
                has(l[i + 1], f(39, "00")))
                ++confirmed;
        EXPECT_EQ(confirmed, r.reversed ? 1u : 0u);
        EXPECT_TRUE(ledger_of("0220").empty());
        EXPECT_FALSE(journal_holds());
        if (sweep_stop_failed(l)) return;
    }
}

// The advice confirms what the switch approved: the answer's field 6 when it sent one, else its
// field 4, else the amount asked for; never 0 for a missing field. The journal's amount after
// discount is field 6, empty without it, and only a different one shows on the receipt.
TEST_F(Buy, AdviceConfirmsTheAmountTheAnswerApproved) {
    struct Row {
        const char *what;
        std::string rule;
        const char *confirmed;  // field 4 of the 0220
        std::string f6;         // the journal's amount after discount (bytes 81-93)
        bool affective;         // "Affective Amount" on the receipt
    } rows[] = {
        {"no field 6", "", "000000150000", "", false},
        {"field 6 equal", R"({"mti":"0200","set":{"6":"000000150000"}})", "000000150000", "150000", false},
        {"field 6 lower", R"({"mti":"0200","set":{"6":"000000140000"}})", "000000140000", "140000", true},
        {"answer's own field 4", R"({"mti":"0200","set":{"4":"000000130000"}})", "000000130000", "", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_ledger_and_stores();
        restart_peer(script(r.rule));
        const size_t pages = term.call_sequence("prn.text(").size();
        const std::string out = buy();
        EXPECT_TRUE(has(out, "Successful")) << out;
        const auto advices = ledger_of("0220");
        ASSERT_EQ(advices.size(), 1u) << out;
        EXPECT_TRUE(has(advices[0], f(4, r.confirmed))) << advices[0];
        const std::string j = read("F36V2.DAT");
        ASSERT_EQ(j.size(), 2u + 4476u);
        EXPECT_EQ(std::string(j.data() + 2 + 81, strnlen(j.data() + 2 + 81, 13)), r.f6);
        bool affective = false;
        const auto lines = term.call_sequence("prn.text(");
        for (size_t i = pages; i < lines.size(); ++i) affective |= decode(lines[i]).find("Affective") != std::string::npos;
        EXPECT_EQ(affective, r.affective);
    }
}
}  // namespace

namespace {

// The multi purchase's total: count times the unit, exact; a total past 12 digits is refused
// with "Invalid Amount" and nothing is sent; a count out of range is refused by its box.
TEST_F(Buy, MultiPurchaseCountGivesTheTotalOrARefusal) {
    struct Row {
        const char *unit, *count, *max;
        std::string amount;  // left in the record; empty: refused
        std::string box;
    } rows[] = {
        {"1500", "20", "20", "30000", ""},
        {"999999999999", "999", "999", "999999999999", "/Invalid Amount//Error"},
        {"5000000", "999", "999", "4995000000", ""},
        {"1500", "21", "20", "1500", "/Count Exceeds//Error"},
        {"1500", "0", "20", "1500", "/Count Less than limit//Error"},
    };
    start_peer(script());
    term.ctl("time real");
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.unit) + " x " + r.count);
        std::string out;
        std::atomic<bool> done{false};
        std::thread run([&] {
            auto res = term.run({simtest::bin("purdrv"), "count", r.unit, r.count, r.max}, {}, 60000);
            out = res.out;
            done = true;
        });
        // A refusal waits for a key: Cancel ends it.
        if (r.box.empty())
            simtest::until([&] { return done.load(); }, kBound, kStep);
        else
            cancel_until(done, false);
        run.join();
        EXPECT_TRUE(has(out, "\"amount\":\"" + r.amount + "\"")) << out;
        if (!r.box.empty()) {
            EXPECT_TRUE(has(out, "\"" + r.box + "\"")) << out;
            EXPECT_TRUE(has(out, "\"idle\":1")) << "Cancel ends the purchase: " << out;
        } else {
            EXPECT_TRUE(has(out, "\"boxes\":[]")) << out;
            EXPECT_TRUE(has(out, "\"count\":" + std::string(r.count))) << out;
        }
    }
    EXPECT_TRUE(ledger_of("0200").empty());
}

}  // namespace

namespace {

// Decline 63: the customer copy, then "Get Merchant Rcpt" blinking (eleven redraws) and, without
// a key, the merchant copy; Cancel during the blinking ends it without the merchant copy. No
// journal record either way, the reversal removed.
TEST_F(Buy, DeclineSixtyThreeBlinksThenPrintsTheMerchantCopy) {
    struct Row {
        const char *what;
        int key;  // pressed once the answer is out, 0 none
        bool merchant_copy;
    } rows[] = {
        {"no key", 0, true},
        {"Cancel", 223, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(script(R"({"mti":"0200","set":{"39":"63"}})"));
        const size_t pages = term.call_sequence("prn.text(").size();
        // Cancel once the customer copy is out: the blinking follows it.
        const std::string out = buy_running(r.key ? 5 : 200, true, {}, r.key, nullptr,
                                            [&] { return term.call_sequence("prn.text(").size() > pages; });
        size_t blinks = 0, from = 0;
        while ((from = out.find("/Get Merchant Rcpt/Error\"", from)) != std::string::npos) ++blinks, ++from;
        if (r.key)
            EXPECT_GE(blinks, 1u) << out;
        else
            EXPECT_EQ(blinks, 6u) << out;  // the first box and every second of the eleven redraws
        std::vector<std::string> copies;
        const auto all = printed();
        for (size_t i = pages; i < all.size(); ++i) copies.push_back(all[i]);
        auto has_copy = [&](const std::string &t) {
            return std::any_of(copies.begin(), copies.end(), [&](const std::string &l) { return l.find(t) != std::string::npos; });
        };
        EXPECT_TRUE(has_copy("Customer Receipt")) << "the customer copy";
        EXPECT_EQ(has_copy("Merchant Receipt"), r.merchant_copy) << "the merchant copy";
        EXPECT_FALSE(exists("F36V2.DAT"));
        EXPECT_FALSE(exists("F33V2.DAT"));
    }
}

// An approval with field 54 (the balance blocks) and field 55 (the amount text of the receipt).
TEST_F(Buy, ApprovalPrintsTheAnswersAmounts) {
    start_peer(script(R"({"mti":"0200","set":{"54":"0041364C000000012345","55":"PAID 150000"}})"));
    set_config(658, 1);  // the failure beep on: pattern 2 sounds its first tone
    set_config(659, 0);
    // The clock at normal pace: the pattern's tones have pauses between them on the clock, and the
    // driver ends once the pattern has played.
    term.ctl("time real");
    const std::string out = buy();
    term.ctl("time freeze");
    EXPECT_EQ(beeps("2, 100"), 1u) << "notification pattern 2";
    EXPECT_EQ(beeps("6, 500"), 0u) << "not pattern 3";
    EXPECT_TRUE(has(out, "\"/Successful/Customer Receipt/Message\"")) << out;
    EXPECT_EQ(read("F36V2.DAT").size(), 2u + 4476u);
    EXPECT_TRUE(printed_has("PAID 150000")) << "the text of field 55";
    EXPECT_TRUE(printed_has("12,345")) << "the amount of type 41";
}

}  // namespace

namespace {

// The answer's field 121: "00" and the hex of a 0x73 element holding the customer's (0x68) and
// the merchant's (0x69) pair, each under 0xB1 as 0x81 and 0x82.
std::string receipt_config(int cd, int cs, int md, int ms) {
    auto el = [](int tag, const std::string &v) { return std::string(1, static_cast<char>(tag)) + static_cast<char>(v.size()) + v; };
    auto pair = [&](int tag, int d, int s) {
        return el(tag, el(0xB1, el(0x81, std::string(1, static_cast<char>(d))) + el(0x82, std::string(1, static_cast<char>(s)))));
    };
    std::string bytes = el(0x73, pair(0x68, cd, cs) + pair(0x69, md, ms)), hex = "00";
    static const char *d = "0123456789ABCDEF";
    for (unsigned char c : bytes) hex += std::string{d[c >> 4], d[c & 15]};
    return hex;
}

// The printed flags (0x83 under 0x68 and 0x69) of the receipt result in a 0220's field 121 (the
// ledger's hex of the upper-case hex text); -1 when absent.
std::pair<int, int> printed_flags(const std::string &ledger_line) {
    const std::string key = "\"121\":\"";
    size_t at = ledger_line.find(key);
    if (at == std::string::npos) return {-1, -1};
    std::string text = hostfix::hex(""), outer = ledger_line.substr(at + key.size());
    outer = outer.substr(0, outer.find('"'));
    for (size_t i = 0; i + 1 < outer.size(); i += 2) text += static_cast<char>(std::stoi(outer.substr(i, 2), nullptr, 16));
    std::string b;
    for (size_t i = 0; i + 1 < text.size(); i += 2) b += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    // Walks the elements of [from, to) for tag; the value's range, or npos.
    auto find = [&](int tag, size_t from, size_t to, size_t *vlen) {
        for (size_t i = from; i + 1 < to;) {
            const size_t n = static_cast<unsigned char>(b[i + 1]);
            if (static_cast<unsigned char>(b[i]) == tag) {
                *vlen = n;
                return i + 2;
            }
            i += 2 + n;
        }
        return std::string::npos;
    };
    auto flag = [&](int copy) {
        size_t n73, nc, nb1, n83;
        size_t v73 = find(0x73, 1, b.size(), &n73);
        if (v73 == std::string::npos) return -1;
        size_t vc = find(copy, v73, v73 + n73, &nc);
        if (vc == std::string::npos) return -1;
        size_t vb1 = find(0xB1, vc, vc + nc, &nb1);
        if (vb1 == std::string::npos) return -1;
        size_t v83 = find(0x83, vb1, vb1 + nb1, &n83);
        return v83 == std::string::npos ? -1 : static_cast<unsigned char>(b[v83]);
    };
    return {flag(0x68), flag(0x69)};
}

// The receipt configuration of the answer (or the defaults) decides the copies and the pages that
// ask for them (their prompts, from the driver's draw log); the advice tells the switch which were
// printed. Pages and boxes left alone run to their time-outs. Under switch profile 2 the answer's
// configuration is ignored and the advice carries none.
TEST_F(Buy, ReceiptConfigurationDecidesTheCopies) {
    const std::string kEnter = "Press Enter for Print", kAsk = "Print Receipt?", kNot = "Not Print Receipt",
                      kTake = "Please take receipt";
    using Texts = std::vector<std::string>;
    struct Row {
        const char *what;
        std::string f121;  // empty: none
        int merchantOffered;  // byte 664
        std::pair<int, int> flags;
        bool anything_printed;
        Texts prompts;  // the pages' prompts drawn (of the four above)
        int key = 0;  // pressed on the pages, else they time out
        std::vector<std::string> pre = {};
        int profile = 1;
    } rows[] = {
        {"defaults, no merchant copy offered", "", 0, {1, 0}, true, {}},
        {"defaults, merchant copy on Enter only (time-out)", "", 1, {1, 0}, true, {kEnter}},
        {"customer on Enter only (time-out)", receipt_config(0, 1, 0, 2), 0, {0, 0}, false, {kEnter}},
        {"customer unless Cancel (time-out prints)", receipt_config(1, 1, 0, 2), 0, {1, 0}, true, {kAsk}},
        {"not printed", receipt_config(0, 0, 0, 2), 0, {0, 0}, false, {kNot}},
        {"no page, not printed", receipt_config(0, 2, 0, 2), 0, {0, 0}, false, {}},
        {"both printed", receipt_config(1, 0, 1, 0), 0, {1, 1}, true, {kTake}},
        {"malformed: the defaults", "006805B103810101", 0, {1, 0}, true, {}},
        {"customer on Enter only: Enter", receipt_config(0, 1, 0, 2), 0, {1, 0}, true, {kEnter}, 28},
        {"customer on Enter only: Cancel", receipt_config(0, 1, 0, 2), 0, {0, 0}, false, {kEnter}, 223},
        {"customer unless Cancel: Cancel", receipt_config(1, 1, 0, 2), 0, {0, 0}, false, {kAsk}, 223},
        {"defaults, merchant copy on Enter: Enter", "", 1, {1, 1}, true, {kEnter}, 28},
        {"card charge, direct customer copy: Enter prints", receipt_config(1, 0, 0, 2), 0, {1, 0}, true, {kEnter}, 28, {"--kind", "-12"}},
        {"card charge, direct customer copy: Cancel does not", receipt_config(1, 0, 0, 2), 0, {0, 0}, false, {kEnter}, 223, {"--kind", "-12"}},
        {"card charge, direct customer copy: time-out does not", receipt_config(1, 0, 0, 2), 0, {0, 0}, false, {kEnter}, 0, {"--kind", "-12"}},
        {"profile 2: the answer's configuration ignored", receipt_config(0, 0, 0, 2), 0, {-1, -1}, true, {}, 0, {}, 2},
    };
    env_ = {{"FTK_DRAWLOG", "/sim/buy_draw.log"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        std::filesystem::remove(term.path("/data/F36V2.DAT"));
        std::filesystem::remove(term.path("/sim/buy_draw.log"));
        set_config(664, static_cast<uint8_t>(r.merchantOffered));
        use_profile(r.profile);
        restart_peer(script(r.f121.empty() ? "" : R"({"mti":"0200","set":{"121":")" + r.f121 + "\"}}"));
        const size_t pages = term.call_sequence("prn.text(").size();
        std::vector<std::string> pre = r.pre;
        pre.push_back("--screen");  // the display set up, so that the pages are drawn
        const std::string out = buy_through_pages(pre, r.key);
        const auto advices = ledger_of("0220");
        ASSERT_EQ(advices.size(), 1u) << out;
        EXPECT_EQ(printed_flags(advices[0]), r.flags) << advices[0];
        EXPECT_EQ(term.call_sequence("prn.text(").size() > pages, r.anything_printed) << out;
        EXPECT_EQ(read("F36V2.DAT").size(), 2u + 4476u) << "journalled whatever was printed";
        const Texts texts = drawn("/sim/buy_draw.log");
        for (const std::string &prompt : {kEnter, kAsk, kNot, kTake}) {
            const bool want = std::find(r.prompts.begin(), r.prompts.end(), prompt) != r.prompts.end();
            const bool seen = std::any_of(texts.begin(), texts.end(),
                                          [&](const std::string &t) { return t.find(prompt) != std::string::npos; });
            EXPECT_EQ(seen, want) << prompt;
        }
    }
    env_.clear();
}

}  // namespace

namespace {

// A PIN without a card (no '=' in track 2, no token): nothing is sent, the pad goes back to idle
// and the idle screen is shown.
TEST_F(Buy, PinWithoutCardSendsNothingAndShowsTheIdleScreen) {
    start_peer(script());
    set_config(665, 1);
    pinpadpeer::OnTerminal pad(term);
    ASSERT_TRUE(pad.started());
    const std::string out = buy({"--pad"}, "150000", "6037991234567890");
    EXPECT_TRUE(ledger().empty());
    EXPECT_TRUE(has(out, "\"idle\":1")) << out;
    EXPECT_TRUE(has(out, "\"boxes\":[]")) << out;
    EXPECT_TRUE(has(out, "\"pin_wiped\":true")) << out;
    // The flow's cancel and the idle screen's (its event check off, then the cancel): the pad only
    // sent back to its idle screen.
    const std::vector<std::string> sent = pad.requests(1);
    EXPECT_FALSE(sent.empty());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "8E 00 8E") +
                  std::count(sent.begin(), sent.end(), "FF 00 03 02 31 00 CF"),
              static_cast<long>(sent.size()));
}

}  // namespace

namespace {

// What the purchase kind adds to the 0200, and the currency that sends the fee inquiry first.
TEST_F(Buy, KindShapesTheRequest) {
    set_config_text(695, "777666555");  // the acquiring institution of the buy types
    const std::string id35 = "12345678901234567890123456789012345";
    struct Row {
        const char *what;
        std::vector<std::string> pre;
        std::vector<std::string> present, absent;
    } rows[] = {
        {"buy type with parameter", {"--buy-type", "12345,ABC"},
         {f(48, "BT=12345;BP=ABC"), f(32, "777666555"), f(23, "110"), f(3, "000000")}, {"\"63\":"}},
        {"buy type without parameter", {"--buy-type", "12345,"}, {f(48, "BT=12345;BP=")}, {}},
        {"purchase with id", {"--kind", "-2", "--id", id35}, {f(3, "800000"), f(63, id35.substr(0, 30)), f(23, "010")},
         {"\"48\":"}},
        {"kind-1 token: no PAN, the token text", {"--token-kind", "1"}, {f(36, "TK1|6037991234567890|001")},
         {"\"2\":", "\"35\":"}},
        {"kind-2 token: the track", {"--token-kind", "2"}, {f(2, kPan), f(35, kTrack)}, {"\"36\":"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(script());
        buy(r.pre);
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), 1u);
        for (const std::string &p : r.present) EXPECT_TRUE(has(in[0], p)) << p << "\n" << in[0];
        for (const std::string &a : r.absent) EXPECT_FALSE(has(in[0], a)) << a << "\n" << in[0];
    }
}

// Another currency: the PIN goes to the fee inquiry (0100 "111000", field 4 "0"); its values go
// on the purchase's journal record; a fee answer that cannot be used stops the purchase.
TEST_F(Buy, ForeignCurrencyAsksTheFeeFirst) {
    set_config(608, 840 & 0xFF);
    set_config(609, 840 >> 8);
    struct Row {
        const char *what;
        std::string settings;  // the script's fee setting and rules
        std::string box;       // a box shown; empty: the purchase's own
        std::string text;      // the journal record's text at byte 107; empty: no purchase request
    } rows[] = {
        {"four parts", "", "", "Exchange Rate: 42000\r\nWage of txn: 2% as fee."},
        {"fee as an amount, fifth part ignored", R"("fee":"42000|2|5000|0|x")", "",
         "Exchange Rate: 42000\r\nWage of txn: 2 IRR as fee."},
        {"three parts", R"("fee":"42000|2|5000")", "/No Currency Data//Error", ""},
        {"declined", R"("rules":[{"mti":"0100","set":{"39":"51"}}])", "/No Currency Data//Error", ""},
        {"a part of 13 characters", R"("fee":"4200000000000|2|5000|1")", "/No Currency Data//Error", ""},
        {"no answer", R"("rules":[{"mti":"0100","action":"hold"}])", "/TXN Received Error//Error", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        std::filesystem::remove(term.path("/data/F36V2.DAT"));
        restart_peer("{\"pins\":{\"" + kPan + "\":\"1234\"}" + (r.settings.empty() ? "" : "," + r.settings) + "}");
        // A failure's box waits on the clock: the clock runs faster once the request is out.
        const std::string out = r.text.empty() ? buy_running(1000) : buy({}, "1000");
        const auto fee = ledger_of("0100");
        ASSERT_EQ(fee.size(), 1u) << out;
        EXPECT_TRUE(has(fee[0], f(3, "111000")) && has(fee[0], f(4, "000000000000"))) << "field 4 \"0\", on the wire in its 12 digits: " << fee[0];
        EXPECT_TRUE(ledger_of("0420").empty()) << "the fee request keeps no reversal";
        if (!r.box.empty()) {
            EXPECT_TRUE(has(out, "\"" + r.box + "\"")) << out;
        }
        if (r.text.empty()) {
            EXPECT_TRUE(ledger_of("0200").empty());
            EXPECT_FALSE(exists("F36V2.DAT"));
            continue;
        }
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), 1u) << out;
        EXPECT_TRUE(has(in[0], f(4, "000000001000"))) << in[0];
        const std::string j = read("F36V2.DAT");
        ASSERT_EQ(j.size(), 2u + 4476u);
        EXPECT_EQ(j.substr(2 + 68, 5), std::string("1000\0", 5));
        EXPECT_EQ(j.substr(2 + 107, r.text.size() + 1), r.text + std::string(1, '\0'));
    }
}

}  // namespace

namespace {

// The entry's refusals and the amount check, each run with Cancel pressed until it is over.
TEST_F(Buy, EntryRefusalsAndAmountChecks) {
    struct Row {
        const char *what;
        std::vector<std::pair<size_t, uint8_t>> set;  // configuration bytes
        std::vector<std::string> args;
        std::string expect;  // a text of the JSON
        int idle;
    } rows[] = {
        {"retail-chain register: every entry refused", {{460, 3}}, {"entry", "-1"},
         "\"PC to ECR/is Enable//Error\"", 1},
        {"register with amount entry off: a plain purchase refused",
         {{460, 1}, {536, 2}},
         {"entry", "-1"}, "\"PC to ECR/is Enable//Error\"", 1},
        {"register with amount entry off: the wallet purchase goes on",
         {{460, 1}, {536, 2}},
         {"entry", "-10"}, "\"Please/Swipe Card//Charge Credit\"", 0},
        {"register with amount entry off: the quick-access entries refused, the wallet's too",
         {{460, 1}, {536, 2}},
         {"entry", "auto:-10"}, "\"PC to ECR/is Enable//Error\"", 1},
        {"register with amount entry off: the quick purchase with id refused",
         {{460, 1}, {536, 2}},
         {"entry", "idauto:0"}, "\"PC to ECR/is Enable//Error\"", 1},
        {"shift closed", {{624, 1}}, {"entry", "-1"},
         "\"Please open shift/via menu//Shift is Enable\"", 1},
        {"amount zero", {}, {"amount", "-1", "0"}, "\"/Invalid Amount//Error\"", 1},
        {"amount of zeros", {}, {"amount", "-1", "000"}, "\"/Invalid Amount//Error\"", 1},
        {"wallet amount over the balance", {}, {"amount", "-10", "100001", "100000"},
         "\"MaxAmount/100,000//Error\"", 1},
        {"wallet amount equal to the balance: the PIN form", {}, {"amount", "-10", "100000", "100000"},
         "\"Frm_GetTxt 12 Credit Amount\"", 0},
        {"plain amount: the PIN form", {}, {"amount", "-1", "150000"}, "\"Frm_GetTxt 12 Purchase Amount\"", 0},
        {"card charge: its PIN title", {}, {"amount", "-12", "150000"}, "\"Frm_GetTxt 12 Charge Amount\"", 0},
        {"pad configured and open: the pad's amount confirmation, its Cancel back to the amount form",
         {{665, 1}}, {"--pad", "amount", "-1", "150000"}, "\"Waiting For Pin/150,000", 1},
    };
    term.ctl("time real");
    term.ctl("time rate 200");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const hostfix::Bytes saved = config;
        for (const auto &[off, value] : r.set) set_config(off, value);
        // A configured pad answers on port 3 (its PED is opened before the PIN entry).
        std::unique_ptr<pinpadpeer::OnTerminal> pad;
        if (!r.args.empty() && r.args[0] == "--pad") {
            pad = std::make_unique<pinpadpeer::OnTerminal>(term);
            ASSERT_TRUE(pad->started());
        }
        // Each exchange with the pad waits for its answer on the clock (1 s): at normal pace with
        // a pad, a fast clock would leave the pad a few real milliseconds.
        term.ctl(pad ? "time rate 1" : "time rate 200");
        std::string out;
        std::atomic<bool> done{false};
        std::thread run([&] {
            std::vector<std::string> argv{simtest::bin("purdrv")};
            argv.insert(argv.end(), r.args.begin(), r.args.end());
            out = term.run(argv, {}, 60000).out;
            done = true;
        });
        cancel_until(done, false);
        run.join();
        EXPECT_TRUE(has(out, r.expect)) << out;
        // A refusal ends on the idle screen (its box's own end shows it too).
        EXPECT_EQ(!has(out, "\"idle\":0"), r.idle > 0) << out;
        config = saved;
        write("F2.DAT", config);
    }
    term.ctl("time rate 1");
}

}  // namespace

namespace {

class BuyList : public Buy {
  protected:
    // The editor's steps (or another driver command) in the driver; its boxes wait on the clock,
    // which runs fast meanwhile.
    std::string run(const std::vector<std::string> &ops, const std::vector<std::string> &pre = {},
                    const char *command = "buylist") {
        std::vector<std::string> argv{simtest::bin("purdrv")};
        argv.insert(argv.end(), pre.begin(), pre.end());
        if (command) argv.push_back(command);
        argv.insert(argv.end(), ops.begin(), ops.end());
        term.ctl("time real");
        term.ctl("time rate 500");
        auto r = term.run(argv, {}, 60000);
        term.ctl("time rate 1");
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // A driver command that dials: the clock runs at normal speed until the switch has a request
    // of that MTI (the link's own waits), then fast for the boxes; without a link (or when no
    // request is expected), Cancel for the connection's box.
    // With a key, the clock stays at normal speed and the key is pressed once the page (or box)
    // that waits 20 s for it reads its timer (answer_pages): a key before would end the exchange.
    // BEFORE_KEY runs then, before the first key.
    // CANCEL_WAIT presses Cancel from the request on (the cashier cancels the wait for the answer).
    // Given STAMPED, the clock stays frozen until then: the request bears the clock's time as set,
    // whatever the machine's pace.
    std::string linked(const std::vector<std::string> &args, const std::string &mti, bool listening = true, int key = 0,
                       const std::function<void()> &before_key = nullptr, bool cancel_wait = false, bool stamped = false) {
        const size_t seen = key ? watch_pages() : 0;
        if (!stamped) term.ctl("time real");
        std::string out;
        std::atomic<bool> done{false};
        std::thread t([&] {
            std::vector<std::string> argv{simtest::bin("purdrv")};
            argv.insert(argv.end(), args.begin(), args.end());
            auto r = term.run(argv, {}, 60000);
            EXPECT_EQ(r.status, 0) << r.err;
            out = r.out;
            done = true;
        });
        if (listening) simtest::until([&] { return done || !ledger_of(mti).empty(); }, kBound, kStep);
        if (stamped) term.ctl("time real");
        if (key) answer_pages(done, seen, key, before_key);
        term.ctl("time rate 500");
        if (!listening || cancel_wait) cancel_until(done);
        t.join();
        term.ctl("time rate 1");
        return out;
    }
    static std::string record(uint32_t position, const std::string &amount) {
        std::string r = std::string("SVER_1", 6) + std::string(14, '\0');
        for (int i = 0; i < 4; ++i) r += static_cast<char>((position >> (8 * i)) & 0xFF);
        return r + amount + std::string(16 - amount.size(), '\0');
    }
};

// Three amounts added, the first removed, saved: the file holds 2000 and 3000 with the integers
// of the first two records; the list is taken whole or not at all.
TEST_F(BuyList, EditorSavesTheListWhole) {
    std::filesystem::remove(term.path("/data/F30.DAT"));
    std::string out = run({"add:1000", "add:2000", "add:3000", "remove:0", "save"});
    EXPECT_TRUE(has(out, "\"Operation Successful///Attention\"")) << out;
    EXPECT_TRUE(has(out, "\"items\":2")) << "the in-memory list follows the file: " << out;
    EXPECT_EQ(read("F30.DAT"), record(0, "2000") + record(1, "3000"));
    // posdat reads it as the reviewed text golden/buylist_posdat.txt.
    const auto dump = term.run({simtest::bin("posdat"), term.path("/data/F30.DAT")}, {}, 20000);
    EXPECT_EQ(dump.status, 0) << dump.err;
    std::ifstream golden(PURCHASE_TEST_DIR "/golden/buylist_posdat.txt");
    const std::string want((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    EXPECT_EQ(dump.out, want);

    // Nine items: only "Save List" is offered (the edit menu without its add item).
    out = run({"add:1", "add:2", "add:3", "add:4", "add:5", "add:6", "add:7"});
    EXPECT_TRUE(has(out, "\"Frm_GetEditMenu 18")) << out;
    EXPECT_EQ(out.find("\"Frm_GetEditMenu 18"), out.rfind("\"Frm_GetEditMenu 18")) << "only with nine: " << out;

    // An edited amount keeps its place and takes the item's index; zeros are refused.
    out = run({"edit:1:4500", "save"});
    EXPECT_EQ(read("F30.DAT"), record(0, "2000") + record(1, "4500"));

    // Every item removed and saved: the file is gone, and that is a success.
    out = run({"remove:1", "remove:0", "save"});
    EXPECT_TRUE(has(out, "\"Operation Successful///Attention\"")) << out;
    EXPECT_TRUE(has(out, "\"items\":0")) << out;
    EXPECT_FALSE(exists("F30.DAT"));
}

// At purchase time: one saved amount is taken without a menu and goes on to the PIN; a multi
// purchase goes on to the count form; two saved amounts are offered in the "Amounts" menu, whose
// time-out takes none and ends at the idle screen.
TEST_F(BuyList, OneSavedAmountIsTakenWithoutMenu) {
    std::filesystem::remove(term.path("/data/F30.DAT"));
    run({"add:1000", "save"});
    std::string out = run({"saved"});
    EXPECT_TRUE(has(out, "\"amount\":\"1000\"")) << out;
    EXPECT_TRUE(has(out, "\"Frm_GetTxt 1")) << "the PIN form: " << out;
    EXPECT_FALSE(has(out, "frm_menu_AmountList")) << "no menu for one amount: " << out;
    set_config(680, 1);
    out = run({"saved"}, {"--kind", "-8"});
    EXPECT_TRUE(has(out, "\"amount\":\"1000\"")) << out;
    EXPECT_TRUE(has(out, "\"Frm_GetTxt 19")) << "the count form: " << out;
    set_config(680, 0);

    run({"add:2000", "save"});
    out = run({"saved"});
    EXPECT_TRUE(has(out, "\"frm_menu_AmountList")) << "the menu of two amounts: " << out;
    EXPECT_TRUE(has(out, "Amounts")) << out;
    EXPECT_TRUE(has(out, "\"amount\":\"\"")) << "none taken: " << out;
    EXPECT_FALSE(has(out, "\"Frm_GetTxt 1")) << "no PIN form: " << out;
    EXPECT_FALSE(has(out, "\"idle\":0")) << "the idle screen: " << out;
}

}  // namespace

namespace {

// The purchase-with-id flow on the ids of F20.DAT: the list's values (record index + 10, 9 the back
// key), the list record's amount, and a scanned id with its amount behind it.
TEST_F(BuyList, PurchaseIdFromListOrScan) {
    auto id_record = [](const std::string &id, const std::string &amount, const std::string &fa, const std::string &en) {
        std::string r = std::string("SVER_1", 6) + std::string(14, '\0');
        for (auto [text, width] : {std::pair{id, 31}, {amount, 16}, {fa, 15}, {en, 15}})
            r += text + std::string(static_cast<size_t>(width) - text.size(), '\0');
        return r;
    };
    const std::string listed = "389000000000000000000000000042";
    std::string file;
    for (int i = 0; i < 9; ++i) file += id_record("3" + std::string(28, '0') + std::to_string(i), "0", "fa", "en" + std::to_string(i));
    file += id_record(listed, "000000000001500", "fa10", "en10");
    std::ofstream(term.path("/data/F20.DAT"), std::ios::binary) << file;

    struct Row {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> want;  // texts of the driver's JSON
    } rows[] = {
        {"the tenth record, priced in the list", {"id", "pick", "19"},
         {"\"id\":\"" + listed + "\"", "\"amount\":\"1500\"", "\"titles\":\"fa10/en10\"", "\"Frm_GetTxt 1"}},
        {"the back key", {"id", "pick", "9"}, {"\"id\":\"\"", "\"idle\":1"}},
        {"a record without amount", {"id", "pick", "10"},
         {"\"id\":\"3" + std::string(28, '0') + "0\"", "\"amount\":\"\"", "\"Frm_GetTxt 2 Purchase With ID"}},
        {"a scanned type-2 id with 1500", {"id", "scan", "241123456789012345678901234567" "1500"},
         {"\"id\":\"241123456789012345678901234567\"", "\"amount\":\"1500\"", "\"Frm_GetTxt 1"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string out = run(r.args, {}, nullptr);
        for (const std::string &w : r.want) EXPECT_TRUE(has(out, w)) << w << "\n" << out;
    }
}

}  // namespace

namespace {

// The national-code inquiry of a register's purchase under SSP1126: the code into the buffer, or
// the result that the register is then told (the report itself is the register link's, tested
// with its peer there).
TEST_F(BuyList, NationalCodeInquiryTellsTheRegister) {
    set_config(460, 4);
    struct Row {
        const char *what;
        std::string settings;
        bool listening;
        int result;
        std::string code;  // in the buffer on success
        bool cancel = false;  // Cancel pressed while the answer is awaited
    } rows[] = {
        {"a code", R"("national_codes":{")" + kPan + R"(":"0012345678"})", true, 0, "0012345678"},
        {"no field 48", "", true, 6, ""},
        {"an over-long code", R"("national_codes":{")" + kPan + R"(":"00123456789"})", true, 6, ""},
        {"declined", R"("rules":[{"mti":"0100","set":{"39":"14"}}])", true, 14, ""},
        {"no answer", R"("rules":[{"mti":"0100","action":"hold"}])", true, 68, ""},
        {"Cancel while waiting", R"("rules":[{"mti":"0100","action":"hold"}])", true, 98, "", true},
        {"not listening", "", false, 26, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer("{" + r.settings + "}");
        if (!r.listening) term.ctl("net unmap 192.168.1.10:8000");
        const std::string out = linked({"national", kTrack}, "0100", r.listening, 0, nullptr, r.cancel);
        EXPECT_TRUE(has(out, "\"result\":" + std::to_string(r.result) + ",")) << out;
        EXPECT_TRUE(has(out, "\"code\":\"" + r.code + "\"")) << out;
        if (r.listening) {
            const auto in = ledger_of("0100");
            ASSERT_EQ(in.size(), 1u);
            EXPECT_TRUE(has(in[0], f(3, "290000")) && has(in[0], f(2, kPan))) << in[0];
        }
    }
}

}  // namespace

namespace {

// The card statement from its PIN on: the request, and the statement block handed to the receipt
// (as the driver records it, in hex) within its widths.
TEST_F(BuyList, StatementFillsTheBlockWithinItsWidths) {
    auto statement = [this](const std::string &track) { return linked({"statement", track, "1234"}, "0200"); };
    // The block: the report's hex argument, decoded.
    auto block = [](const std::string &out) {
        const size_t a = out.find("Rep_PrintCardAccountInfo(");
        if (a == std::string::npos) return std::string();
        const size_t b = out.find(')', a);
        const std::string hex = out.substr(a + 25, b - a - 25);
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return bytes;
    };
    auto le32 = [](const std::string &b, size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
        return v;
    };
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += std::string(i ? "," : "") + R"(["P","261215101530",")" + std::to_string(1000 * (i + 1)) + "\"]";
    struct Row {
        const char *what;
        std::string settings;
        uint32_t length;     // the block's length word
        std::string f48;     // the block's text at 1000
    } rows[] = {
        {"ten entries", R"("statement":{"48":"ACC-1","59":[)" + ten + "]}", 200, "ACC-1"},
        {"one entry", R"("statement":{"59":[["P","261215101530","1500"]]})", 20, ""},
        // The longest field 59 the link carries (999 bytes; the block's cut at 1,000 is tested on the
        // reader itself) and a field 48 of 60 characters.
        {"long fields", R"("rules":[{"mti":"0200","set_hex":{"59":")" + std::string(1998, 'a') + R"("},"set":{"48":")" +
                                 std::string(60, 'N') + "\"}}]",
         999, std::string(39, 'N')},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer("{" + r.settings + "}");
        const std::string out = statement(kTrack);
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), 1u) << out;
        for (const std::string &g : {f(2, kPan), f(3, "330000"), f(35, kTrack), f(48, "q"), std::string("\"52\":{\"len\":8}")})
            EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
        const std::string b = block(out);
        ASSERT_EQ(b.size(), 1128u) << out;
        EXPECT_EQ(le32(b, 1124), r.length);
        EXPECT_EQ(std::string(b.data() + 1000, strnlen(b.data() + 1000, 40)), r.f48);
        EXPECT_EQ(std::string(b.data() + 1040, kPan.size() + 1), kPan + std::string(1, '\0'));
        if (r.length == 200) {
            EXPECT_EQ(b[180], 'P');
            EXPECT_EQ(std::string(b.data() + 187, 6), std::string("10000\0", 6)) << "the tenth entry's amount";
            EXPECT_EQ(b.substr(181, 6), std::string("\x26\x12\x15\x10\x15\x30", 6)) << "its packed date and time";
        }
    }
    // A track without '=' at positions 15 to 20 sends nothing, not an earlier card's PAN.
    std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
    const std::string out = statement("60379912345678901234567890");
    EXPECT_TRUE(ledger_of("0200").empty());
    EXPECT_TRUE(has(out, "\"reports\":[]")) << out;
    EXPECT_TRUE(has(out, "\"idle\":1")) << out;
}

}  // namespace

namespace {

// The currency inquiry: the rate box, and the currency receipt only on a key other than ESC.
TEST_F(BuyList, CurrencyInquiryShowsTheRateAndPrintsOnAKey) {
    set_config(608, 840 & 0xFF);
    set_config(609, 840 >> 8);
    struct Row {
        const char *what;
        std::string settings;
        int key;  // the keypad code pressed on the rate box (223 Cancel), 0 none
        std::string box;
        bool printed;
    } rows[] = {
        {"no key within 20 s", "", 0, "Dollar To IRR:/42000/Print Receipt?/Currency Info", false},
        {"another key", "", 13, "Dollar To IRR:/42000/Print Receipt?/Currency Info", true},
        {"Cancel (ESC)", "", 223, "Dollar To IRR:/42000/Print Receipt?/Currency Info", false},
        {"five parts", R"("fee":"43000|2|5000|1|x")", 0, "Dollar To IRR:/43000/Print Receipt?/Currency Info", false},
        {"three parts", R"("fee":"42000|2|5000")", 0, "No Currency Data///Error", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer("{" + r.settings + "}");
        const size_t pages = term.call_sequence("prn.text(").size();
        const std::string out = linked({"currency"}, "0100", true, r.key);
        const auto in = ledger_of("0100");
        ASSERT_EQ(in.size(), 1u) << out;
        EXPECT_TRUE(has(in[0], f(3, "111000"))) << in[0];
        EXPECT_TRUE(has(out, "\"" + r.box + "\"")) << out;
        EXPECT_EQ(term.call_sequence("prn.text(").size() > pages, r.printed) << out;
        if (r.printed) {
            EXPECT_TRUE(printed_has("42000") || printed_has("42,000")) << "the rate on the receipt";
        }
    }
}

}  // namespace

namespace {

// The save killed right after each of its mutating file calls in turn: the list read afterwards
// is the old one or the new one, whole, and the last run completes with the new one.
TEST_F(BuyList, SaveKilledAtAnyStepLeavesTheOldOrTheNewList) {
    std::filesystem::remove(term.path("/data/F30.DAT"));
    run({"add:1000", "add:2000", "save"});
    const std::string old_file = read("F30.DAT");
    ASSERT_EQ(old_file.size(), 80u);
    bool completed = false;
    int killed = 0;
    for (int k = 1; k <= 40 && !completed; ++k) {
        SCOPED_TRACE("killed after file call " + std::to_string(k));
        std::ofstream(term.path("/data/F30.DAT"), std::ios::binary | std::ios::trunc) << old_file;
        term.ctl("time real");
        term.ctl("time rate 500");
        auto r = term.run({simtest::bin("purdrv"), "buylist", "remove:0", "add:3000", "kill:" + std::to_string(k), "save"},
                          {}, 60000);
        term.ctl("time rate 1");
        completed = r.status == 0;
        killed += r.status != 0;
        const std::string after = run({});
        EXPECT_TRUE(has(after, "\"list\":\"1000,2000\"") || has(after, "\"list\":\"2000,3000\"")) << after;
        if (completed) {
            EXPECT_TRUE(has(after, "\"list\":\"2000,3000\"")) << after;
        }
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(killed, 0) << "no kill fell inside the save";
}

}  // namespace

namespace {

// The purchase-with-id flow's waits for a key, each answered with Cancel: no ids and no barcode
// reader open manual entry at once; a scan that is no id shows "Invalid Barcode".
TEST_F(BuyList, PurchaseIdWaitsEndOnCancel) {
    std::filesystem::remove(term.path("/data/F20.DAT"));
    set_config(660, 0);
    struct Row {
        const char *what;
        std::vector<std::string> args;
        std::string want;
    } rows[] = {
        {"no ids, no reader", {"id", "entry", "-"}, "\"frm_getTxt_new 0 Purchase With ID"},
        {"a scan of 123", {"id", "scan", "123"}, "\"/Invalid Barcode//Error\""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        term.ctl("time real");
        std::string out;
        std::atomic<bool> done{false};
        std::thread t([&] {
            std::vector<std::string> argv{simtest::bin("purdrv")};
            argv.insert(argv.end(), r.args.begin(), r.args.end());
            auto res = term.run(argv, {}, 60000);
            EXPECT_EQ(res.status, 0) << res.err;
            out = res.out;
            done = true;
        });
        cancel_until(done);
        t.join();
        EXPECT_TRUE(has(out, r.want)) << out;
        EXPECT_TRUE(has(out, "\"idle\":1")) << out;
        EXPECT_TRUE(has(out, "\"id\":\"\"")) << out;
    }
}

}  // namespace


namespace {

// The card balance inquiry from its entry on: the request at the switch, the amounts of field 54
// on the result page, the receipt record and the receipt on a key.
class Balance : public BuyList {
  protected:
    // The inquiry with the driver's options; a key pressed once the answer is out (0 none).
    // Given STAMPED, the request bears the clock's time as set (see linked).
    std::string balance(std::vector<std::string> args, int key = 0, const std::string &track = kTrack,
                        const std::string &mti = "0200", const std::function<void()> &before_key = nullptr,
                        bool stamped = false) {
        for (const char *a : {"balance", "", "1234"}) args.push_back(a);
        args[args.size() - 2] = track;
        return linked(args, mti, true, key, before_key, false, stamped);
    }
    // Takes the screen until it equals the golden picture (at most 3 s; writing the golden: half a
    // second after the answer), then holds it against the golden.
    void expect_screen(const std::string &name) {
        const std::string shot = term.path("/" + name + ".png"),
                          golden = std::string(PURCHASE_TEST_DIR) + "/golden/" + name + ".png";
        if (ftktest::updating_goldens()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // pause-ok: recording a golden, none to wait for
            term.ctl("screen shot " + shot);
        } else {
            simtest::until(
                [&] {
                    term.ctl("screen shot " + shot);
                    return ftktest::same_png(shot, golden);
                },
                std::chrono::seconds(20), kStep);
        }
        ftktest::expect_golden_png(shot, golden);
    }
    static std::string text_of(const std::string &out, const std::string &key) {
        const size_t a = out.find("\"" + key + "\":\"");
        if (a == std::string::npos) return "?";
        const size_t from = a + key.size() + 4;
        return out.substr(from, out.find('"', from) - from);
    }
    static std::string unhex_text(const std::string &hex) {
        std::string b;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) b += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return b;
    }
};

const std::string kBoth = "0001364C000000012345"
                          "0002364C000000010000";

// The plain inquiry: the 0200 field by field, the page with both amounts and the fee title, the
// reference data for the receipt; a key other than ESC prints the receipt, ESC or 20 s without a
// key print nothing. The PIN and its block are not kept.
TEST_F(Balance, PlainInquiryShowsBothAmountsAndPrintsOnAKey) {
    struct Row {
        const char *what;
        int key;  // 13 Enter, 223 Cancel (ESC), 0 none
        bool printed;
    } rows[] = {{"Enter", 28, true}, {"ESC", 223, false}, {"no key for 20 s", 0, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(R"({"pins":{")" + kPan + R"(":"1234"},"balances":{")" + kPan + "\":\"" + kBoth + "\"}}");
        const size_t pages = term.call_sequence("prn.text(").size();
        // The page as the cashier sees it: "Balance, 1,206Rls Fee", "12,345", "Available:",
        // "10,000", "IRR", "Print Receipt?".
        // The receipt's time (golden/balance_receipt.txt) is the request's: the clock as set.
        const std::string out = r.key == 28 ? balance({"--screen"}, r.key, kTrack, "0200", [this] { expect_screen("balance_page"); }, true)
                                            : balance({}, r.key);
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), 1u) << out;
        for (const std::string &g : {f(2, kPan), f(3, "310000"), f(22, "001"), f(23, "010"), f(35, kTrack),
                                     std::string("\"52\":{\"len\":8}")})
            EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
        EXPECT_FALSE(has(in[0], "\"48\":")) << in[0];
        EXPECT_TRUE(has(out, "\"Frm_GetTxt 12 Balance\"")) << "the PIN form: " << out;
        EXPECT_TRUE(has(out, "\"MSG_DisplayMessage 2 Balance, 1,206Rls Fee\"")) << out;
        EXPECT_EQ(text_of(out, "balance"), "12,345");
        EXPECT_EQ(text_of(out, "available"), "10,000");
        EXPECT_TRUE(has(out, "\"pin_wiped\":true,\"block_wiped\":true")) << out;
        EXPECT_TRUE(has(out, "\"idle\":1")) << out;
        // The receipt record: RRN at 13, approval at 26, STAN at 33, the answer's time at 40.
        const std::string info = unhex_text(text_of(out, "receipt_info"));
        ASSERT_EQ(info.size(), 88u) << out;
        const auto out0210 = ledger_of("0210", "out");
        ASSERT_EQ(out0210.size(), 1u);
        auto answer_field = [&](int n) {
            const std::string key = "\"" + std::to_string(n) + "\":\"";
            const size_t a = out0210[0].find(key);
            if (a == std::string::npos) return std::string("?");
            const size_t from = a + key.size();
            return unhex_text(out0210[0].substr(from, out0210[0].find('"', from) - from));
        };
        EXPECT_EQ(std::string(info.data() + 13), answer_field(37));
        EXPECT_EQ(std::string(info.data() + 26), answer_field(38));
        EXPECT_EQ(std::string(info.data() + 33), answer_field(11));
        // The terminal's year, then month and day (field 13) and the time (field 12) in BCD, then 0.
        const std::string when = answer_field(13) + answer_field(12);
        ASSERT_EQ(when.size(), 10u);
        std::string bcd = "\x25";
        for (size_t i = 0; i < 10; i += 2) bcd += static_cast<char>((when[i] - '0') << 4 | (when[i + 1] - '0'));
        EXPECT_EQ(info.substr(40, 7), bcd + std::string(1, '\0'));
        EXPECT_EQ(std::string(info.data() + 51, 17), std::string(17, '\0')) << "no buy type";
        EXPECT_EQ(term.call_sequence("prn.text(").size() > pages, r.printed) << out;
        if (r.printed) {
            EXPECT_TRUE(printed_has("12,345")) << "the balance on the receipt";
            EXPECT_TRUE(printed_has("10,000")) << "the amount available";
            // The receipt's printed texts, in order, against the golden print log.
            const auto all = printed();
            std::ofstream log(term.path("/balance_receipt.txt"));
            for (size_t i = pages; i < all.size(); ++i) log << all[i] << "\n";
            log.close();
            ftktest::expect_golden_text(term.path("/balance_receipt.txt"),
                                        std::string(PURCHASE_TEST_DIR) + "/golden/balance_receipt.txt");
        }
    }
}

// With the external pad paired the cashier answers "Print Receipt?" on the pad: the balance is
// shown there, OK prints the receipt, the pad's cancel or Enter on the terminal's keypad prints
// nothing and sends the pad back to its idle screen.
TEST_F(Balance, PairedPadAsksForTheReceipt) {
    set_config(665, 1);
    struct Row {
        const char *what;
        int pad_key;       // the pad's answer to the OK/cancel wait, 0 none
        int terminal_key;  // a key pressed on the terminal during the wait, 0 none
        bool printed;
    } rows[] = {{"OK on the pad", 13, 0, true}, {"cancel on the pad", 27, 0, false}, {"Enter on the terminal", 0, 28, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(R"({"pins":{")" + kPan + R"(":"1234"},"balances":{")" + kPan + "\":\"" + kBoth + "\"}}");
        pinpadpeer::OnTerminal pad(term);
        ASSERT_TRUE(pad.started());
        if (r.pad_key) pad.pad.key(r.pad_key);
        const size_t pages = term.call_sequence("prn.text(").size();
        // At the real clock's pace: each exchange with the pad waits for its answer on the clock.
        term.ctl("time real");
        std::string out;
        std::atomic<bool> done{false};
        std::thread run([&] {
            auto res = term.run({simtest::bin("purdrv"), "--pad", "balance", kTrack, "1234"}, {}, 60000);
            EXPECT_EQ(res.status, 0) << res.err;
            out = res.out;
            done = true;
        });
        if (r.terminal_key)
            simtest::until(
                [&] {
                    if (done) return true;
                    if (!ledger_of("0210", "out").empty()) {
                        term.ctl("key down " + std::to_string(r.terminal_key));
                        term.ctl("key up " + std::to_string(r.terminal_key));
                    }
                    return false;
                },
                kBound, kStep);
        run.join();
        ASSERT_EQ(ledger_of("0200").size(), 1u) << out;
        EXPECT_EQ(text_of(out, "balance"), "12,345") << out;
        // The pad's screen: the balance, then the OK/cancel wait (request 42).
        const std::string balance_hex = serialpeer::hex(pinpadpeer::Bytes{'1', '2', ',', '3', '4', '5'});
        bool shown = false;
        for (const std::string &line : pad.pad.state().log) shown = shown || line.find(balance_hex) != std::string::npos;
        EXPECT_TRUE(shown) << "the balance on the pad";
        EXPECT_EQ(term.call_sequence("prn.text(").size() > pages, r.printed) << out;
        EXPECT_TRUE(has(out, "\"idle\":1")) << out;
    }
}

}  // namespace

namespace {

// What the entry and the card make of the request, and what field 54 makes of the page: the PAN's
// 7th and 8th digits "65", a buy type, one group, zeros, a field cut inside its second group (only
// the whole first group is read), the wallet scheme's inquiry for a campaign and its decline.
TEST_F(Balance, VariantsShapeTheRequestAndThePage) {
    set_config_text(695, "777666555");  // the acquiring institution of the buy types
    term.ctl("prop set ro.fac.sn SN12345");
    const std::string track65 = "6037996512345678=2912101123456789", pan65 = "6037996512345678";
    struct Row {
        const char *what;
        std::vector<std::string> pre;
        std::string track, f54;  // the card, the answer's field 54 ("" the switch's default)
        std::string mti;
        std::vector<std::string> present, absent;  // in the request
        std::string title, balance, available, box;  // the page's title and amounts, a box shown
    } rows[] = {
        {"PAN digits 65", {}, track65, "", "0200", {f(2, pan65), f(48, "999000050000")}, {}, "Balance, 1,206Rls Fee",
         "12,345", "", ""},
        {"PAN digits 65 under a buy type", {"--buy-type", "12,"}, track65, "", "0200",
         {f(48, "999000050000"), f(32, "777666555")}, {}, "Balance", "12,345", "", ""},
        {"buy type", {"--buy-type", "12,"}, kTrack, "", "0200", {f(48, "BT=12;"), f(32, "777666555"), f(23, "110")}, {},
         "Balance", "12,345", "", ""},
        {"only a balance group", {}, kTrack, "0001364C000000012345", "0200", {}, {"\"48\":"}, "Balance, 1,206Rls Fee",
         "12,345", "", ""},
        {"twelve zeros", {}, kTrack, "0001364C000000000000" "0002364C000000000007", "0200", {}, {},
         "Balance, 1,206Rls Fee", "0", "7", ""},
        {"field cut inside the second group", {}, kTrack, kBoth.substr(0, 30), "0200", {}, {}, "Balance, 1,206Rls Fee",
         "12,345", "", ""},
        {"wallet scheme, campaign 4660", {"--wallet", "4660,0"}, kTrack, "0001364C000000054321", "0100",
         {f(3, "310282"), f(48, "020007534E3132333435"), f(55, "3704" "00001234"), f(49, "364")}, {},
         "Balance", "54,321", "", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string pan = r.track.substr(0, r.track.find('='));
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        std::string script = R"({"pins":{")" + pan + R"(":"1234"})";
        if (!r.f54.empty()) script += R"(,"balances":{")" + pan + "\":\"" + r.f54 + "\"}";
        restart_peer(script + "}");
        const std::string out = balance(r.pre, 0, r.track, r.mti);
        const auto in = ledger_of(r.mti);
        ASSERT_EQ(in.size(), 1u) << out;
        for (const std::string &p : r.present) EXPECT_TRUE(has(in[0], p)) << p << "\n" << in[0];
        for (const std::string &a : r.absent) EXPECT_FALSE(has(in[0], a)) << a << "\n" << in[0];
        EXPECT_TRUE(has(out, "\"MSG_DisplayMessage 2 " + r.title + "\"")) << out;
        // The PIN form: the fee line as its prompt, a blank one under a buy type or a campaign.
        const bool buyType = !r.pre.empty();
        EXPECT_TRUE(has(out, buyType ? "\"prompts\":[\"Balance/ \"]" : "\"prompts\":[\"Balance/1,206Rls Fee\"]")) << out;
        EXPECT_EQ(text_of(out, "balance"), r.balance) << out;
        EXPECT_EQ(text_of(out, "available"), r.available) << out;
    }

    // The wallet scheme's decline takes its text from the scheme's own table.
    std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
    restart_peer(R"({"pins":{")" + kPan + R"(":"1234"},"rules":[{"mti":"0100","set":{"39":"16"}}]})");
    const std::string out = balance({"--wallet", "4660,0"}, 0, kTrack, "0100");
    EXPECT_TRUE(has(out, "\"/No Such Campaign//Error\"")) << out;
    EXPECT_FALSE(has(out, "MSG_DisplayMessage")) << out;
    EXPECT_EQ(text_of(out, "balance"), "") << out;
}

}  // namespace

namespace {

// The SSP1126 register's balance order: the register reads "00" of an approval (and the page
// follows, read from field 54's balance group only), "68" when the answer never comes, "98" when the cashier cancels the wait, the decline's
// own code; the request is the plain 0200 with the register as its source.
// The card read for the inquiry is wiped at every end of it: approved with or without the receipt,
// declined, unanswered, and the register's inquiry approved, unanswered, cancelled or declined.
TEST_F(Balance, EveryEndOfTheInquiryWipesTheCard) {
    struct Row {
        const char *what;
        std::string rule;
        bool reg;     // the SSP1126 register's inquiry
        int key;      // pressed once the answer is out (28 Enter: the receipt), 0 none
        bool cancel;  // Cancel during the wait
    } rows[] = {
        {"approved, the receipt printed", "", false, 28, false},
        {"approved, no receipt", "", false, 0, false},
        {"declined", R"({"mti":"0200","set":{"39":"51"}})", false, 0, false},
        {"unanswered", R"({"mti":"0200","action":"hold"})", false, 0, false},
        {"the register's, approved", "", true, 0, false},
        {"the register's, unanswered", R"({"mti":"0200","action":"hold"})", true, 0, false},
        {"the register's, cancelled during the wait", R"({"mti":"0200","action":"hold"})", true, 0, true},
        {"the register's, declined", R"({"mti":"0200","set":{"39":"51"}})", true, 0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        set_config(460, r.reg ? 4 : 0);
        restart_peer(R"({"pins":{")" + kPan + R"(":"1234"},"balances":{")" + kPan + "\":\"" + kBoth + "\"}" +
                     (r.rule.empty() ? "" : ",\"rules\":[" + r.rule + "]") + "}");
        const std::string out =
            r.reg ? linked({"--protocol", "4", "--ssp", "balance", kTrack, "1234"}, "0200", true, 0, nullptr, r.cancel)
                  : balance({}, r.key);
        ASSERT_EQ(ledger_of("0200").size(), 1u) << out;
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card left in memory at the inquiry's end: " << out;
    }
}

TEST_F(Balance, RegistersInquiryReportsEachOutcome) {
    set_config(460, 4);
    struct Row {
        const char *what;
        std::string rule;
        bool cancel;
        std::string code;
        bool page;
    } rows[] = {
        {"approved", "", false, "00", true},
        {"no answer for 50 s", R"({"mti":"0200","action":"hold"})", false, "68", false},
        {"Cancel during the wait", R"({"mti":"0200","action":"hold"})", true, "98", false},
        {"declined 51", R"({"mti":"0200","set":{"39":"51"}})", false, "51", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(R"({"pins":{")" + kPan + R"(":"1234"},"balances":{")" + kPan + "\":\"" + kBoth + "\"}" +
                     (r.rule.empty() ? "" : ",\"rules\":[" + r.rule + "]") + "}");
        const std::string out = linked({"--protocol", "4", "--ssp", "balance", kTrack, "1234"}, "0200", true, 0, nullptr,
                                       r.cancel);
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), 1u) << out;
        EXPECT_TRUE(has(in[0], f(3, "310000")) && has(in[0], f(22, "301"))) << in[0];
        // The result, then the end of the exchange.
        EXPECT_TRUE(has(out, "\"register\":[\"" + r.code + "\",\"17\"]")) << out;
        EXPECT_EQ(has(out, "\"MSG_DisplayMessage 2 Balance, 1,206Rls Fee\""), r.page) << out;
        EXPECT_EQ(text_of(out, "balance"), r.page ? "12,345" : "") << out;
        EXPECT_EQ(text_of(out, "available"), "") << "the register's inquiry reads the balance only: " << out;
    }
}

}  // namespace
