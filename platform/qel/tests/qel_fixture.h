// A terminal on the keypad320 model with the pinned fonts, for tests that open the UI library in
// this process; and the "[BlackBox]" trace lines of the simulated log service.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ftk/testkit.h"
#include "qel/qel_internal.h"
#include "simtest/terminal.h"
#include "syscore/logger.h"

namespace qeltest {

struct Trace {
    std::string label;
    int check;
    std::string value;
};

class QelTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        log_close_all();  // the log nodes of this root, not of an earlier test's
        term.ctl("screen model keypad320 32");
        ftktest::install_fonts(term);
    }
    void TearDown() override {
        QelClose();
        log_close_all();
    }

    // The trace lines written since the last call: "label:digits value".
    std::vector<Trace> traces() {
        term.ctl("log flush");
        std::ifstream in(term.root() + "/sim/log/blackbox.log");
        std::vector<Trace> out;
        std::string line;
        static const std::regex re(R"(^\S+ \d+ E \[BlackBox\]: (\S+):(\d+) (.*?) ?$)");
        size_t n = 0;
        while (std::getline(in, line)) {
            if (n++ < seen_) continue;
            std::smatch m;
            if (std::regex_match(line, m, re)) out.push_back({m[1], std::stoi(m[2]), m[3]});
            else ADD_FAILURE() << "not a trace line: " << line;
        }
        seen_ = n;
        return out;
    }
    // Exactly one new trace line with this label and value.
    void expect_trace(const std::string &label, const std::string &value) {
        auto t = traces();
        ASSERT_EQ(t.size(), 1u) << "expected one trace line " << label;
        EXPECT_EQ(t[0].label, label);
        EXPECT_EQ(t[0].value, value);
    }
    void expect_no_trace() { EXPECT_TRUE(traces().empty()); }

    // Runs fn on the GUI thread through the internal synchronous call.
    template <class F>
    int on_gui(F fn) {
        qel_lock();
        int r = QelSyncCall(qel_call_queue(), [](void *p) { (*static_cast<F *>(p))(); return 1; }, &fn);
        qel_unlock();
        return r;
    }

    simtest::Terminal term;
    size_t seen_ = 0;
};

inline char **argv_of(std::vector<std::string> &args, std::vector<char *> &store) {
    store.clear();
    for (auto &a : args) store.push_back(a.data());
    store.push_back(nullptr);
    return store.data();
}

}  // namespace qeltest
