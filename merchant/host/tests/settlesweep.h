// The kill-and-fail sweep of a flow that keeps an approval: its driver stopped after each
// mutating file call in turn (PREFIX_KILL_AFTER=k), or with every call failing from that one on
// (PREFIX_FAIL_FROM=k), the switch's answers as scripted, then the engine's stores drained by a
// restarted terminal (hostdrv drain). Each approved 0200 must end in exactly one of
//   kept:   its journal record, its goods, no 0420, and with advices on one confirmed 0220 (sent
//           again only as the same advice, when its removal from the store failed);
//   undone: one confirmed 0420 naming it, no journal record, no goods, no 0220 (a flow that
//           keeps no reversal, the top-up: no 0420 either; the low-value sale: still pending,
//           to be reported again with the next sale);
// the reversal, advice and pending stores empty after the drain; no trace number on two
// different 0200s or two 0420s of different originals; a run that failed a write ends with the
// storage message and never "Successful" when its approval was not kept.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostfixture.h"

namespace settlesweep {

class Sweep;

// One row of the table: a flow that settles its approvals.
struct Flow {
    std::string name;
    std::string prefix;             // the driver's hook prefix: PURDRV, CHGDRV, PAYDRV, BILLDRV
    std::vector<std::string> argv;  // the driver (a program of the build, by name) and its arguments
    std::string rules;              // the switch's rules beside the PIN check ("" none)
    // The switch's whole script instead (a QR host, say), when not empty.
    std::string script;
    bool advices;                   // the acquirer id sets advices on (581672041) or off (621986)
    // The data files a run starts from (beyond the engine's stores and the journal), removed
    // before each run.
    std::vector<std::string> files;
    // The flow's own set-up of the terminal before each run (a profile, a card in the field), or
    // null.
    std::function<void(Sweep &)> setup;
    // How many of the sale's goods are on file for its trace (the raw 6 digits), and how many a
    // kept sale has; null for a flow without goods.
    std::function<size_t(Sweep &, const std::string &trace)> goods;
    size_t goods_kept = 0;
    // Stopped at every file call whatever the stride (a flow whose own sweep stopped at each).
    bool every_stop = false;
    // The request after which the clock runs fast (an inquiry before the sale, say).
    std::string fast_after = "0200";
    // The flow keeps a reversal of its request: an approval not kept is reversed. Without one (the
    // top-up) an approval not kept is neither journalled nor reversed nor advised.
    bool reverses = true;
    // The flow stores an advice when advices are on.
    bool advises = true;
    // Stops that may leave the goods of an undone sale: goods the terminal cannot take back once
    // the process is gone (value written to a card), a stop between their filing and the commit.
    unsigned goods_window = 0;
    // The low-value sale: the card is debited before its report, and the report's pending record
    // (XCODE.DAT) stands for its reversal. An approval not kept stays pending, to be reported again
    // as the same request with the next sale (never reversed); one kept may stay pending too when
    // the stop fell between its journal record and the record's removal (its resend is the same
    // report).
    bool pending_sale = false;
    // The text the flow shows for an approval it kept, never shown for one it did not keep.
    std::string success = "Successful";
};

// The stride of the k's: 1 with SETTLE_SWEEP_EVERY=1 (every call), else STRIDE (the CI run).
inline unsigned stride(unsigned ci_stride) {
    const char *e = getenv("SETTLE_SWEEP_EVERY");
    return e && atoi(e) == 1 ? 1u : ci_stride;
}

class Sweep : public hostfix::HostLink {
  public:
    // Switch profile 2, with the test keys of F1.DAT under its transport key.
    void use_profile_two() {
        set_config(709, 2);
        write("F1.DAT", hostfix::unhex("1355ae166884f58a3346dce85abf043d47f5c641c148adea"
                                       "09170b0630154bf8a63b66b528b77ab808401ec6d60cbcc4"));
    }
    // A data file written with these bytes.
    void put(const std::string &name, const std::string &bytes) { write(name, hostfix::Bytes(bytes.begin(), bytes.end())); }
    // The terminal's path of P, and a control command to the simulator (its answer).
    std::string term_path(const std::string &p) { return term.path(p); }
    std::string term_ctl(const std::string &command) { return term.ctl(command); }
    // A data file's bytes, "" when it is not there.
    std::string data(const std::string &name) { return exists(name) ? read(name) : std::string(); }

  protected:
    void SetUp() override {
        HostLink::SetUp();
        set_config(656, 1);  // English texts
    }

    struct Seen {
        bool approved = false;
        bool finished = false;  // the run reached its end (no stop)
        bool whole = false;     // kept, without a storage message
        bool goods_left = false;  // goods of a sale undone (a stop in the flow's goods window)
    };

    // One run of FLOW with ENV, then the drain and the checks; what it saw.
    Seen one_run(const Flow &flow, const std::map<std::string, std::string> &env, bool kill) {
        Seen seen;
        clear_ledger_and_stores();
        for (const std::string &f : flow.files) std::filesystem::remove(term.path("/data/" + f));
        std::filesystem::remove(term.path("/data/XCODE.DAT"));
        if (flow.setup) flow.setup(*this);
        restart_peer(flow.script.empty() ? pin_script("6037991234567890", "1234", flow.rules) : flow.script);
        std::vector<std::string> argv = flow.argv;
        argv[0] = simtest::bin(argv[0]);
        const simtest::RunResult r = run_on_clock(argv, env, 200, true, flow.fast_after);
        const std::string &shown = r.out;  // the boxes and pages shown, as the driver prints them
        EXPECT_TRUE(r.status == 0 || (kill && r.status == 128 + SIGKILL)) << r.status << r.err;
        seen.finished = r.status == 0;
        drain_stores();
        const std::vector<std::string> l = ledger();

        // The answers the switch gave, by the request's trace.
        std::map<std::string, std::string> code_of;  // "mti/trace" -> field 39 (hex)
        for (const std::string &a : l)
            if (has(a, "\"dir\":\"out\"")) code_of[mti(a) + "/" + field_hex(a, 11)] = field_hex(a, 39);
        const std::string ok = hostfix::hex("00");
        // No trace number on two different requests (a resend is the same request).
        std::map<std::string, std::set<std::string>> requests_of_trace;
        for (const std::string &q : ledger_of("0200"))
            requests_of_trace[field_hex(q, 11)].insert("0200 " + field_hex(q, 3) + field_hex(q, 4) + field_hex(q, 12) +
                                                       field_hex(q, 13));
        for (const std::string &v : ledger_of("0420"))
            requests_of_trace[field_hex(v, 11)].insert("0420 " + field_hex(v, 90));
        for (const auto &[trace, requests] : requests_of_trace)
            EXPECT_EQ(requests.size(), 1u) << "the trace " << trace << " on different requests";

        for (const std::string &q : ledger_of("0200")) {
            const std::string t = field_hex(q, 11);
            if (code_of["0210/" + t] != ok) {
                // Never approved: nothing of it kept or advised.
                const hostfix::Bytes tb = hostfix::unhex(t);
                const std::string trace(tb.begin(), tb.end());
                EXPECT_FALSE(journal_holds(trace)) << "a request never approved is journalled: " << trace;
                for (const std::string &a : ledger_of("0220")) EXPECT_NE(field_hex(a, 11), t) << "advised unapproved";
                if (flow.goods) {
                    EXPECT_EQ(flow.goods(*this, trace), 0u) << "goods of a request never approved";
                }
                continue;
            }
            seen.approved = true;
            // The sale's confirmed advices, as distinct advices: a confirmed advice whose removal
            // from the store failed (the writes failing from there on) goes again after the
            // restart, the same advice; the store cannot record its delivery.
            std::set<std::string> advices;
            size_t reversed = 0;
            for (const std::string &a : ledger_of("0220"))
                if (field_hex(a, 11) == t && code_of["0230/" + t] == ok)
                    advices.insert(field_hex(a, 2) + "/" + field_hex(a, 3) + "/" + field_hex(a, 4) + "/" + field_hex(a, 37));
            const size_t advised = advices.size();
            for (const std::string &v : ledger_of("0420"))
                reversed += has(v, "\"90\":\"" + hostfix::hex("0200") + t) && code_of["0430/" + field_hex(v, 11)] == ok;
            const hostfix::Bytes tb = hostfix::unhex(t);
            const std::string trace(tb.begin(), tb.end());
            const bool journalled = journal_holds(trace);
            const size_t goods = flow.goods ? flow.goods(*this, trace) : 0;
            SCOPED_TRACE("trace " + trace);
            if (journalled) {
                EXPECT_EQ(advised, flow.advices && flow.advises ? 1u : 0u) << "kept: advised when advices are on";
                EXPECT_EQ(reversed, 0u) << "kept: never reversed";
                EXPECT_EQ(goods, flow.goods_kept) << "kept: its goods on file";
                seen.whole = seen.finished && !has(shown, "Storage Error");
            } else if (flow.pending_sale) {
                EXPECT_TRUE(pending_holds(trace)) << "not kept: the sale still pending";
                EXPECT_EQ(reversed, 0u) << "a sale is never reversed";
                EXPECT_EQ(advised, 0u) << "not kept: never advised";
                if (seen.finished && env.count(flow.prefix + "_FAIL_FROM")) {
                    EXPECT_TRUE(has(shown, "Storage Error")) << "a failed write shows the storage message: " << shown;
                    EXPECT_FALSE(has(shown, flow.success)) << shown;
                }
            } else {
                EXPECT_EQ(reversed, flow.reverses ? 1u : 0u) << "not kept: reversed once (when the flow reverses)";
                EXPECT_EQ(advised, 0u) << "not kept: never advised";
                if (kill && flow.goods_window > 0 && goods > 0) {
                    seen.goods_left = true;
                } else {
                    EXPECT_EQ(goods, 0u) << "not kept: none of its goods";
                }
                if (seen.finished && env.count(flow.prefix + "_FAIL_FROM")) {
                    EXPECT_TRUE(has(shown, "Storage Error")) << "a failed write shows the storage message: " << shown;
                    EXPECT_FALSE(has(shown, flow.success)) << shown;
                }
            }
        }
        if (!seen.approved && seen.finished) {
            EXPECT_FALSE(has(shown, flow.success)) << shown;
        }
        for (const char *f : {"F33V2.DAT", "F34V2.DAT", "F35.DAT", "XCODE.DAT"}) {
            if (flow.pending_sale && std::string(f) == "XCODE.DAT") continue;  // reported with the next sale
            EXPECT_FALSE(exists(f)) << f << " left after the drain";
        }
        if (::testing::Test::HasFailure()) {
            for (const std::string &line : l) ADD_FAILURE() << line.substr(0, 200);
        }
        return seen;
    }

    // The whole sweep of FLOW: stops at k = FIRST, FIRST + STEP, ... (every k for EVERY_STOP) until
    // a run is not stopped (past the flow's last mutating call), then failures from FIRST, FIRST +
    // STEP, ... on up to there.
    void sweep(const Flow &flow, unsigned first, unsigned step) {
        SCOPED_TRACE(flow.name + (flow.advices ? ", advices on" : ", advices off"));
        set_config_text(626, flow.advices ? "581672041\0\0\0" : std::string("621986\0\0\0\0\0\0", 12));
        unsigned last = 0, goods_left = 0;
        int inside = 0;
        // Natively every stop of an every_stop row; under emulation and the sanitizers every third.
        const unsigned kill_step = flow.every_stop ? std::min(step, simtest::sweep_stride(3)) : step;
        for (unsigned k = flow.every_stop ? 1 : first; k < 400; k += kill_step) {
            SCOPED_TRACE(flow.prefix + "_KILL_AFTER=" + std::to_string(k));
            const Seen s = one_run(flow, {{flow.prefix + "_KILL_AFTER", std::to_string(k)}}, true);
            if (::testing::Test::HasFailure()) return;
            inside += s.approved && !s.finished;
            goods_left += s.goods_left;
            if (s.finished) {
                last = k;
                break;
            }
        }
        EXPECT_GT(inside, 0) << "no stop fell after the approval";
        EXPECT_LE(goods_left, flow.goods_window) << "goods left on undone sales by more stops than the window";
        ASSERT_GT(last, 0u) << "the flow never ran to its end";
        int failed = 0;
        for (unsigned k = first; k <= last; k += step) {
            SCOPED_TRACE(flow.prefix + "_FAIL_FROM=" + std::to_string(k));
            const Seen s = one_run(flow, {{flow.prefix + "_FAIL_FROM", std::to_string(k)}}, false);
            if (::testing::Test::HasFailure()) return;
            failed += s.approved && !s.whole;
        }
        EXPECT_GT(failed, 0) << "no failure fell after the approval";
    }

    // A pending sale of that trace in XCODE.DAT (1,332-byte slots after a 2-byte count: 'B' at 20
    // in use, the trace at 31).
    bool pending_holds(const std::string &trace) {
        const std::string x = data("XCODE.DAT");
        for (size_t at = 2; at + 1332 <= x.size(); at += 1332)
            if (x[at + 20] == 'B' && x.compare(at + 31, 6, trace) == 0) return true;
        return false;
    }
    static std::string mti(const std::string &line) {
        const size_t at = line.find("\"mti\":\"");
        return at == std::string::npos ? "" : line.substr(at + 7, 4);
    }
};

}  // namespace settlesweep
