// "Change Terminal" on a working folder populated like a terminal in use: what it refuses, what
// it asks, and what the wipe deletes and keeps. The wipe itself runs in a process of its own
// (wipedrv), whose end by the restart the test sees.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "core/supervisor.h"
#include "settings/termtools.h"
#include "settingsfixture.h"
#include "sim/exitcodes.h"
#include "simtest/terminal.h"
#include "simtest/until.h"

namespace {

using namespace settingstest;
using Strings = std::vector<std::string>;

// The data files of the application.
Strings data_files() {
    Strings out;
    for (int i = 1; i <= 41; ++i) {
        if (i == 40) continue;
        const bool v2 = i == 9 || i == 25 || i == 33 || i == 34 || i == 36;
        out.push_back("F" + std::to_string(i) + (v2 ? "V2" : "") + ".DAT");
    }
    return out;
}
// Some of the legacy and auxiliary names, from each part of their table.
const Strings kLegacy = {"cfg.f1", "cfg.f36", "cfgf.f16", "cfgbu.f17", "cfgf.f17v2", "cfgf.f33", "cfgfv2.f33",
                         "cfgf.f48", "f30", "PCIRESET.bin", "QRLISTN_CPresent.DAT", "Logo/TestLogo.jpg"};
// The side files: the rings' and circular files' replay records, the journal migrations' copies,
// a crash-safe replace's leftover, and the code file.
const Strings kSide = {"F21.DAT.redo", "F25V2.DAT.redo", "F27.DAT.redo", "F28.DAT.redo", "F31.DAT.redo",
                       "F36V2.DAT.redo", "F36V2.DAT.new", "F25V2.DAT.new", "F16.DAT.tmp", "XCODE.DAT"};
// What the wipe keeps.
const Strings kKept = {"F40.DAT", "data/PosConfigSigned.xml", "Logo/Logo1.bmp", "res/Logo/bank.png"};

class Wipe : public Settings {
  protected:
    void SetUp() override {
        Settings::SetUp();
        char pin[8] = {};
        ASSERT_EQ(Get_Supervisor_Pin(pin), 1);
        supervisor_ = pin;
        for (const Strings *list : {&kLegacy, &kSide, &kKept})
            for (const std::string &n : *list) put(n, "x");
        for (const std::string &n : data_files())
            if (n != "F2.DAT" && n != "F33V2.DAT" && n != "F34V2.DAT" && n != "F35.DAT") put(n, "x");
    }
    static void put(const std::string &name, const std::string &bytes) {
        const std::filesystem::path p(name);
        if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
        std::ofstream(name, std::ios::binary) << bytes;
    }
    // A slot list (count word, one slot in use) of that record size.
    static std::string one_slot(size_t size) {
        std::string s(2 + size, '\0');
        s[0] = 1;
        s[2 + 20] = 'B';
        return s;
    }
    // Every name that is present now.
    static Strings present(const Strings &names) {
        Strings out;
        for (const std::string &n : names)
            if (std::filesystem::exists(n)) out.push_back(n);
        return out;
    }
    static Strings all_names() {
        Strings all = data_files();
        for (const Strings *list : {&kLegacy, &kSide, &kKept}) all.insert(all.end(), list->begin(), list->end());
        return all;
    }
    // The UI trace lines so far: a box adds its line once answered, a screen or page once its
    // key queue is emptied.
    static size_t traced() {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        return uitest::trace().size();
    }
    // Runs fnEXTerm here; each step's keys go to its screen once it has opened (its trace line),
    // then Enter for each box that waits until the flow ends: the next Enter once the UI has moved
    // on from the last (a new trace line). The waits only bound a failure (a minute each).
    void change_terminal(const std::vector<Step> &steps) {
        std::atomic<bool> done{false};
        std::thread keys([&] {
            std::map<std::string, size_t> seen;
            for (const Step &s : steps) {
                const size_t n = ++seen[s.what];
                simtest::until([&] { return opened(s.what) >= n || done; }, std::chrono::minutes(1),
                               std::chrono::milliseconds(2));
                if (opened(s.what) < n) return;
                for (int k : s.keys) tap(k);
            }
            for (int i = 0; i < 100 && !done; ++i) {
                const size_t before = traced();
                tap(kEnter);
                if (!simtest::until([&] { return traced() > before || done; }, std::chrono::minutes(1),
                                    std::chrono::milliseconds(2)))
                    return;
            }
        });
        fnEXTerm(0);
        done = true;
        keys.join();
    }
    std::vector<int> merchant() const { return typed("4826") + std::vector<int>{kEnter}; }
    std::vector<int> supervisor() const { return typed(supervisor_) + std::vector<int>{kEnter}; }
    std::string supervisor_;
};

// Money still owed to the switch (a pending reversal, a listed one, a stored advice) refuses the
// wipe before any question, and nothing is deleted.
TEST_F(Wipe, OwedMoneyRefusesBeforeAnyQuestion) {
    const struct {
        const char *name, *file;
        std::string bytes;
    } rows[] = {
        {"pending reversal", "F33V2.DAT", "x"},
        {"listed reversal", "F34V2.DAT", one_slot(1272)},
        {"stored advice", "F35.DAT", one_slot(1332)},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        for (const char *f : {"F33V2.DAT", "F34V2.DAT", "F35.DAT"}) std::filesystem::remove(f);
        put(r.file, r.bytes);
        const Strings before = present(all_names());
        uitest::reset_boxes();
        change_terminal({});
        EXPECT_EQ(opened("frm_getTxt_new"), 0u) << "no password asked";
        EXPECT_EQ(box_lines(), Strings{"Message|Error|General Failure|"});
        EXPECT_EQ(present(all_names()), before);
    }
}

// A refusal on the way deletes nothing: a wrong supervisor PIN after the right merchant password,
// or Cancel at "Changes Save?" (then "Error in Operation").
TEST_F(Wipe, RefusalsOnTheWayDeleteNothing) {
    const Strings before = present(all_names());
    const std::string wrong = supervisor_[0] == '9' ? "0000" : "9999";
    change_terminal({{"frm_getTxt_new", merchant(), ""}, {"frm_getTxt_new", typed(wrong) + std::vector<int>{kEnter}, ""}});
    EXPECT_EQ(opened("frm_getTxt_new"), 2u);
    EXPECT_EQ(opened("frm_list"), 0u) << "no confirmation asked";
    EXPECT_EQ(present(all_names()), before);

    uitest::reset_boxes();
    change_terminal({{"frm_getTxt_new", merchant(), ""}, {"frm_getTxt_new", supervisor(), ""}, {"frm_list", {kUp, kEnter}, ""}});
    EXPECT_EQ(opened("frm_list"), 1u);
    const Strings boxes = box_lines();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Attention|Error in Operation||");
    EXPECT_EQ(present(all_names()), before);
}

// The wipe: every data file, every listed legacy name and every side file goes; the signed
// configuration, the logos and the unlisted F40.DAT stay; the process ends by the restart.
TEST_F(Wipe, DeletesTheDataAndSideFilesAndRestarts) {
    put("F33V2.DAT.redo", "x");  // side files of files that are absent go too
    const std::string work = std::filesystem::current_path().string();
    term.ctl("time rate 1000");  // the restart message's 5 s
    const pid_t pid = term.spawn({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", work, simtest::bin("wipedrv")});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(term.wait(pid, 20000), SIM_EXIT_REBOOT);
    Strings gone = data_files();
    gone.insert(gone.end(), kLegacy.begin(), kLegacy.end());
    gone.insert(gone.end(), kSide.begin(), kSide.end());
    gone.push_back("F33V2.DAT.redo");
    EXPECT_EQ(present(gone), Strings{});
    EXPECT_EQ(present(kKept), kKept);
}

}  // namespace
