// A terminal on the keypad320 model with the pinned fonts, for tests that open the UI library in
// this process; and the "[BlackBox]" trace lines of the simulated log service.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "ftk/testkit.h"
#include "qel_output.h"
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
        size_t n = 0;
        while (std::getline(in, line)) {
            if (n++ < seen_) continue;
            Trace t;
            if (parse(line, &t)) out.push_back(t);
            else ADD_FAILURE() << "not a trace line: " << line;
        }
        seen_ = n;
        return out;
    }
    // "<time> <pid> E [BlackBox]: <label>:<digits> <value>" (the service turns the final newline
    // into a space): label, colon, digits, space, value.
    static bool parse(const std::string &line, Trace *t) {
        static const std::string kTag = " E [BlackBox]: ";
        size_t at = line.find(kTag);
        if (at == std::string::npos) return false;
        std::string rest = line.substr(at + kTag.size());
        if (!rest.empty() && rest.back() == ' ') rest.pop_back();
        size_t colon = rest.find(':'), space = rest.find(' ', colon == std::string::npos ? 0 : colon);
        if (colon == std::string::npos || colon == 0 || space == std::string::npos || space == colon + 1)
            return false;
        for (size_t i = colon + 1; i < space; i++)
            if (rest[i] < '0' || rest[i] > '9') return false;
        t->label = rest.substr(0, colon);
        t->check = std::stoi(rest.substr(colon + 1, space - colon - 1));
        t->value = rest.substr(space + 1);
        return t->label.find(' ') == std::string::npos;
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

    // Opens the library on the model (32 bpp, frozen clock) with the arguments.
    void open_on(const std::string &model, std::vector<std::string> args);
    // Lets the GUI thread read what was injected and run what fell due.
    void settle() {
        usleep(30000);
        on_gui([] {});
    }
    // Touch down and up on slot 0, each read by the GUI thread.
    void tap(int x, int y) {
        std::string at = " 0 " + std::to_string(x) + " " + std::to_string(y);
        term.ctl("touch down" + at);
        settle();
        term.ctl("touch up" + at);
        settle();
    }
    // Every waiting key.
    std::vector<int> keys() {
        std::vector<int> got;
        while (QelHasKey() == 1) got.push_back(QelGetKey());
        return got;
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

// QelOpen with these arguments (kept alive until the next call).
inline int open_with(std::vector<std::string> args) {
    static std::vector<std::string> keep;
    static std::vector<char *> store;
    keep = std::move(args);
    return QelOpen((int)keep.size(), argv_of(keep, store));
}

inline void QelTerminal::open_on(const std::string &model, std::vector<std::string> args) {
    term.ctl("time freeze");
    term.ctl("screen model " + model + " 32");
    ASSERT_EQ(open_with(std::move(args)), 0);
}

// Two PNG files hold the same pixels.
inline void expect_same_png(const std::string &a, const std::string &b) {
    int w1, h1, w2, h2;
    std::vector<uint8_t> p1, p2;
    ASSERT_TRUE(ftktest::read_png(a, &w1, &h1, &p1)) << a;
    ASSERT_TRUE(ftktest::read_png(b, &w2, &h2, &p2)) << b;
    ASSERT_EQ(w1, w2);
    ASSERT_EQ(h1, h2);
    size_t diff = 0, first = 0;
    for (size_t i = 0; i < p1.size(); i++)
        if (p1[i] != p2[i] && !diff++) first = i;
    EXPECT_EQ(diff, 0u) << "first difference at " << first / 4 % w1 << "," << first / 4 / w1;
}

}  // namespace qeltest
