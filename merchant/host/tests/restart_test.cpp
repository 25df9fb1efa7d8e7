// Killed and restarted: whatever the point at which the driver dies, every purchase that reached
// the switch is settled exactly once (a confirmed advice or a confirmed reversal), the journal
// holds exactly the advised ones, no request is sent twice, no trace number repeats, and the
// stores end empty.
#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "hostfixture.h"

namespace {

using hostfix::HostLink;

std::string unhex_text(const std::string &h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

// A field of a ledger line as text ("" when absent).
std::string value(const std::string &line, int n) {
    std::string key = "\"" + std::to_string(n) + "\":\"";
    size_t at = line.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return unhex_text(line.substr(at, line.find('"', at) - at));
}

std::string word(const std::string &line, const std::string &name) {
    std::string key = "\"" + name + "\":\"";
    size_t at = line.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return line.substr(at, line.find('"', at) - at);
}

// The engine's stores of messages still owed to the switch.
constexpr const char *kStores[] = {"F33V2.DAT", "F34V2.DAT", "F35.DAT"};

class Restart : public HostLink {
  protected:
    // Nothing here presses Cancel: the driver runs without the UI library (hundreds of runs).
    const std::map<std::string, std::string> kNoKeys{{"HOSTDRV_NO_KEYS", "1"}};
    const char *kScenario = R"({"rules":[{"mti":"0200","field":{"4":"000000000002"},"action":"hold"},)"
                            R"({"mti":"0220","field":{"4":"3"},"action":"hold"}]})";

    std::string history;  // the runs since the last fresh start
    void fresh() {
        history.clear();
        for (const char *f : {"F33V2.DAT", "F34V2.DAT", "F35.DAT", "F33V2.DAT.tmp", "F36V2.DAT"})
            std::filesystem::remove(term.path(std::string("/data/") + f));
        std::string serial = "000122";
        write("F3.DAT", hostfix::Bytes(serial.begin(), serial.end() + 1));
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(kScenario);
    }
    // One driver run, killed after k mutating file calls (0: not): true when it completed.
    bool run(const std::vector<std::string> &args, unsigned k) {
        std::vector<std::string> argv{simtest::bin("hostdrv")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::map<std::string, std::string> env = kNoKeys;
        if (k) env["HOSTDRV_KILL_AFTER"] = std::to_string(k);
        auto r = term.run(argv, env, 20000);
        EXPECT_TRUE(r.status == 0 || r.status == 128 + SIGKILL) << r.status << r.err;
        history += (args[0] == "--journal" ? args[1] : args[0]) + " k=" + std::to_string(k) + " -> " + std::to_string(r.status) + " " + r.out + "\n";
        return r.status == 0;
    }
    // Drains in restarted drivers, each killed one mutating call later than the one before.
    void drain_until_empty() {
        term.ctl("switch load " + term.root() + "/plain.json");
        for (unsigned k = 1; k < 200; k += 3)
            if (run({"drain"}, k)) break;
        // On a loaded machine an answer can miss its half second (the clock runs 100 times
        // faster); the engine keeps that message for the next drain, as it must.
        for (int i = 0; i < 5; ++i) {
            run({"drain"}, 0);
            if (std::none_of(std::begin(kStores), std::end(kStores), [&](const char *f) { return exists(f); })) break;
        }
    }

    void check_ledger(const std::string &where) {
        SCOPED_TRACE(where);
        auto l = ledger();
        std::set<std::string> traces;                 // field 11 over 0200s and 0420s
        std::map<std::string, int> requests;          // original key -> times received
        std::map<std::string, int> advised, reversed; // original key -> confirmations
        for (size_t i = 0; i < l.size(); ++i) {
            if (word(l[i], "dir") != "in") continue;
            std::string mti = word(l[i], "mti");
            std::string answer = i + 1 < l.size() && word(l[i + 1], "dir") == "out" ? l[i + 1] : "";
            bool ok = !answer.empty() && value(answer, 39) == "00" && value(answer, 11) == value(l[i], 11);
            if (mti == "0200") {
                std::string key = value(l[i], 11) + value(l[i], 13) + value(l[i], 12);
                EXPECT_TRUE(traces.insert(value(l[i], 11)).second) << "trace reused " << l[i];
                ++requests[key];
            } else if (mti == "0420") {
                EXPECT_TRUE(traces.insert(value(l[i], 11)).second) << "trace reused " << l[i];
                std::string f90 = value(l[i], 90);
                if (ok) ++reversed[f90.substr(4, 6) + f90.substr(10, 10)];
            } else if (mti == "0220") {
                if (ok) ++advised[value(l[i], 11) + value(l[i], 13) + value(l[i], 12)];
            }
        }
        std::set<std::string> kept;  // trace numbers of the purchases the switch keeps
        for (auto &[key, n] : requests) {
            EXPECT_EQ(n, 1) << "sent twice " << key;
            EXPECT_EQ((advised[key] > 0) + (reversed[key] > 0), 1) << "settled " << advised[key] << "/"
                                                                 << reversed[key] << " " << key;
            if (advised[key] > 0 && reversed[key] == 0) kept.insert(key.substr(0, 6));
        }
        EXPECT_EQ(journal_traces(), kept) << "the journal against the purchases kept";
        for (const char *f : kStores) EXPECT_FALSE(exists(f)) << f;
        if (HasFailure()) {
            for (const std::string &line : l) ADD_FAILURE() << line;
            ADD_FAILURE() << history;
        }
    }
    // A purchase under these switch rules killed after every file call in turn; where the stop
    // left both its advice and its reversal, the advices are sent (none may go yet), then the
    // stores drained: settled once, journalled exactly when advised.
    void both_stored_sweep(const std::string &rules);
};

TEST_F(Restart, NothingLostNothingSentTwice) {
    std::ofstream(term.root() + "/plain.json") << R"({"rules":[]})";
    term.ctl("time real");
    term.ctl("time rate 100");  // a held answer times out in half a second
    const std::vector<std::vector<std::string>> steps = {
        {"--journal", "purchase", "3567682554028949", "1", "1234"},
        {"--journal", "purchase", "3567682554028949", "2", "1234"},
        {"--journal", "purchase", "3567682554028949", "3", "1234"},
    };
    // Natively every step is a kill point; under user-mode emulation (the ARM build's tests) and
    // the sanitizers every third, which still covers each file's writes at a fraction of the time.
    const unsigned stride = simtest::sweep_stride(3);
    int kills = 0;
    for (size_t victim = 0; victim < steps.size(); ++victim) {
        for (unsigned k = 1; k < 200; k += stride) {
            fresh();
            bool completed = true;
            for (size_t s = 0; s < steps.size() && completed; ++s) completed = run(steps[s], s == victim ? k : 0);
            drain_until_empty();
            check_ledger("step " + std::to_string(victim) + " killed after " + std::to_string(k));
            if (HasFailure()) return;
            if (completed) break;
            ++kills;
        }
    }
    EXPECT_GT(kills * static_cast<int>(stride), 30);
}

TEST_F(Restart, KilledWhileAMessageIsHeldOrItsAnswerUnread) {
    std::ofstream(term.root() + "/plain.json") << R"({"rules":[]})";
    // Which message waits at the switch, and how: held (never answered until the kill), or its
    // answer written while the driver is stopped, so that the driver dies with it unread.
    const std::pair<const char *, const char *> cases[] = {
        {"0200", "release"}, {"0200", "pause"}, {"0220", "release"}, {"0220", "pause"},
    };
    for (auto [mti, how] : cases) {
        fresh();
        std::string script = term.root() + "/one.json";
        std::ofstream(script) << R"({"rules":[{"mti":")" << mti << R"(","action":")" << how << R"("}]})";
        term.ctl("switch load " + script);
        pid_t drv = term.spawn({simtest::bin("hostdrv"), "--journal", "purchase", "3567682554028949", "7", "1234"}, kNoKeys);
        switch_wait(mti, 1);
        if (std::string(how) == "pause") {
            kill(drv, SIGSTOP);
            term.ctl("switch go");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the answer lands unread
        }
        kill(drv, SIGKILL);
        term.wait(drv, 5000);
        drain_until_empty();
        check_ledger(std::string(mti) + " " + how);
    }
}

// A stop after the advice was stored and before the reversal was removed leaves both: the advice
// waits for the reversal sender, which decides by the journal, so the switch gets one of them.
TEST_F(Restart, AnAdviceWaitsWhileItsReversalIsStored) { both_stored_sweep(R"({"rules":[]})"); }

// The same with a switch reference that normalises to nothing: all zeros, or none at all (sent
// only under profile 2, whose advices may go without one). The journal holds it as the advice
// does, so a purchase journalled before the stop is advised, never reversed.
TEST_F(Restart, AReferenceOfZerosFindsItsJournalRecord) {
    both_stored_sweep(R"({"rules":[{"mti":"0200","set":{"37":"000000000000"}}]})");
}

TEST_F(Restart, NoReferenceUnderProfileTwoFindsItsJournalRecord) {
    set_config(709, 2);
    write("F1.DAT", hostfix::unhex("1355ae166884f58a3346dce85abf043d47f5c641c148adea"
                                   "09170b0630154bf8a63b66b528b77ab808401ec6d60cbcc4"));
    both_stored_sweep(R"({"rules":[{"mti":"0200","remove":["37"]}]})");
}

void Restart::both_stored_sweep(const std::string &rules) {
    std::ofstream(term.root() + "/plain.json") << R"({"rules":[]})";
    std::ofstream(term.root() + "/purchase.json") << rules;
    int met = 0;
    // Every file call natively; every other one under emulation and the sanitizers (a window
    // holds several).
    for (unsigned k = 1; k < 200; k += simtest::sweep_stride(2)) {
        fresh();
        term.ctl("switch load " + term.root() + "/purchase.json");
        if (run({"--journal", "purchase", "3567682554028949", "1", "1234"}, k)) break;  // no later stop
        auto st = term.run({simtest::bin("hostdrv"), "state"}, kNoKeys, 20000).out;
        if (st.find("\"reversal\":1") == std::string::npos || st.find("\"advice\":1") == std::string::npos) continue;
        ++met;
        run({"send-advices"}, 0);
        for (const std::string &line : ledger())
            EXPECT_FALSE(word(line, "dir") == "in" && word(line, "mti") == "0220") << "k=" << k << ": " << line;
        drain_until_empty();
        check_ledger("both stored, stopped after " + std::to_string(k));
        if (HasFailure()) return;
    }
    EXPECT_GT(met, 0) << "no stop left both the advice and the reversal";
}

}  // namespace
