// Cashier shifts in the running merchant program (a configured V480 in English with shift
// management on, keys through the simulated keypad, texts from the draw log, F31.DAT as stored):
// a shift started from the menu is open again after the program restarts, and its terminate
// prints the shift receipt (its texts kept as a golden); with the paper out it waits at the
// printer check and nothing changes.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftk/testkit.h"
#include "simtest/models.h"
#include "simtest/terminal.h"

namespace {

// Keypad codes: Menu (the services menu at idle), the digits, Enter, Cancel.
constexpr int kMenu = 139, kEnter = 28, kCancel = 223;
int digit(char d) { return d == '0' ? 11 : d - '0' + 1; }

class ShiftApp : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_TRUE(simtest::apply_model(term, "v480"));
        ftktest::install_fonts(term, work());
        const std::string props = term.root() + "/configured.props";
        auto r = term.run({"/usr/bin/python3", TERM_REPO "/scripts/make_dataset.py", "configured", work(), props});
        ASSERT_EQ(r.status, 0) << r.err;
        term.ctl("prop load " + props);
        // Shift management on (F2.DAT 624, 16 bits).
        std::fstream f(work() + "/F2.DAT", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(624);
        f.put(1);
        f.put(0);
        f.close();
        term.ctl("time set 2025-03-12T10:30:00");
    }
    void start() {
        const size_t idle = calls("FN_Show_App_Idle");
        pid = term.spawn({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", work(), simtest::bin("merchantapp")},
                         {{"FTK_DRAWLOG", "/draw.log"}});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(until([&] { return calls("FN_Show_App_Idle") > idle; }, 60000)) << "not idle";
    }
    void stop() {
        if (pid > 0 && term.wait(pid, 0) == -1) {
            kill(pid, SIGKILL);
            term.wait(pid, 5000);
        }
        pid = -1;
    }
    ~ShiftApp() override { stop(); }
    std::string work() { return term.root() + "/app"; }
    template <class F> static bool until(F done, int ms = 20000) {
        for (int i = 0; i < ms / 10; ++i) {
            if (done()) return true;
            usleep(10000);
        }
        return done();
    }
    // A key pressed and released (the screens take a key on its release), then the screen's
    // answer awaited: some drawing (5 s at most). Held until the answer, a key would wait for the
    // next drawing of the status bar, and a hold past a second is reported as a long press.
    void key(int code) {
        const size_t before = mark();
        term.ctl("key down " + std::to_string(code));
        term.ctl("key up " + std::to_string(code));
        until([&] { return mark() > before; }, 5000);
        usleep(20000);
    }
    std::vector<std::string> drawn() {
        std::ifstream in(term.path("/draw.log"));
        std::vector<std::string> out;
        static const std::regex txt(R"re(^\d+ text .*"(.*)"$)re");
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, m, txt)) out.push_back(m[1].str());
        return out;
    }
    size_t mark() { return drawn().size(); }
    size_t calls(const std::string &prefix) { return term.call_sequence(prefix).size(); }
    bool await_text(const std::string &text, size_t from) {
        return until([&] {
            auto d = drawn();
            for (size_t i = from; i < d.size(); ++i)
                if (d[i] == text) return true;
            return false;
        });
    }
    // Picks the menu row "N. label" drawn since `from` with its digit key.
    bool choose(const std::string &label, size_t from, int ms = 20000) {
        const std::regex row("^([0-9])\\. ?" + label + "$");
        char d = 0;
        until([&] {
            auto t = drawn();
            std::smatch m;
            for (size_t i = from; i < t.size(); ++i)
                if (std::regex_match(t[i], m, row)) d = m[1].str()[0];
            return d != 0;
        }, ms);
        if (!d) return false;
        key(digit(d));
        return true;
    }
    // The texts drawn since `from`, for a failure's message.
    std::string drawn_since(size_t from) {
        std::string out;
        auto d = drawn();
        for (size_t i = from; i < d.size(); ++i) out += "\n  " + d[i];
        return out;
    }
    // From idle: Menu, Terminal, Shift Management, then the item; the merchant password when asked.
    void shift_item(const std::string &item, bool password) {
        // On a loaded machine the idle screen may still be busy with the first key: press again.
        size_t at = mark();
        bool menu = false;
        for (int i = 0; i < 5 && !menu; ++i) {
            at = mark();
            key(kMenu);
            menu = choose("Terminal", at, 4000);
        }
        ASSERT_TRUE(menu) << "no Terminal row:" << drawn_since(at);
        at = mark();
        ASSERT_TRUE(choose("Shift Management", at)) << "no Shift Management row:" << drawn_since(at);
        at = mark();
        ASSERT_TRUE(choose(item, at)) << "no " << item << " row:" << drawn_since(at);
        if (password) {
            ASSERT_TRUE(await_text("Merchant Pass", at)) << "no password form:" << drawn_since(at);
            for (char c : std::string("4321")) key(digit(c));
            key(kEnter);
        }
    }
    // F31.DAT: the count and the newest record.
    std::string shifts() { return ftktest::read_file(work() + "/F31.DAT"); }
    static int le16(const std::string &b, size_t at) {
        return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
    }
    std::vector<std::string> pages() {
        std::vector<std::string> out;
        const std::string dir = term.root() + "/sim/printer";
        if (std::filesystem::exists(dir))
            for (auto &e : std::filesystem::directory_iterator(dir))
                if (e.path().extension() == ".png") out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // A key (Enter unless said) pressed now and then until the idle screen is shown again (30 s
    // at most).
    bool back_to_idle(size_t idle, int code = kEnter) {
        return until([&] {
            if (calls("FN_Show_App_Idle") > idle) return true;
            term.ctl("key down " + std::to_string(code));
            term.ctl("key up " + std::to_string(code));
            usleep(200000);
            return calls("FN_Show_App_Idle") > idle;
        }, 30000);
    }

    simtest::Terminal term;
    pid_t pid = -1;
};

TEST_F(ShiftApp, StartSurvivesARestartAndTerminatePrintsTheShiftReceipt) {
    start();
    size_t at = mark();
    size_t idle = calls("FN_Show_App_Idle");
    shift_item("Start Shift", true);
    ASSERT_TRUE(await_text("New Shift Began", at)) << "no start box:" << drawn_since(at);
    ASSERT_TRUE(back_to_idle(idle));
    std::string f31 = shifts();
    ASSERT_EQ(f31.size(), 2u + 80u);
    EXPECT_EQ(le16(f31, 0), 1);
    EXPECT_EQ(le16(f31, 2 + 72), 1);  // number
    EXPECT_EQ(le16(f31, 2 + 76), 1);  // open

    // The program again: the start-up load makes the shift current, open.
    stop();
    start();
    at = mark();
    idle = calls("FN_Show_App_Idle");
    shift_item("Shift Status", false);
    ASSERT_TRUE(await_text("Shift is Open", at)) << "the shift is not open after the restart";
    EXPECT_TRUE(await_text("Current Shift", at));
    ASSERT_TRUE(back_to_idle(idle));

    // Paper out: the terminate waits at the printer check before anything changes; with paper
    // in again and a key it goes on to the password. At 11:45 the record is closed and the receipt
    // printed (its texts equal golden/shift_terminate_en.txt).
    term.ctl("printer paper out");
    at = mark();
    idle = calls("FN_Show_App_Idle");
    shift_item("Terminate Shift", false);
    ASSERT_TRUE(await_text("Check the Printer", at)) << "no printer box:" << drawn_since(at);
    EXPECT_EQ(shifts(), f31);
    EXPECT_TRUE(pages().empty());
    at = mark();
    term.ctl("printer paper in");
    key(kEnter);  // the printer box waits for a key
    ASSERT_TRUE(await_text("Merchant Pass", at)) << "no password form:" << drawn_since(at);
    at = mark();
    for (char c : std::string("4321")) key(digit(c));
    term.ctl("time set 2025-03-12T11:45:00");
    key(kEnter);
    ASSERT_TRUE(await_text("Shift Finished", at)) << "no terminate box";
    ASSERT_TRUE(back_to_idle(idle));
    f31 = shifts();
    EXPECT_EQ(le16(f31, 2 + 74), 2);  // next
    EXPECT_EQ(le16(f31, 2 + 76), 2);  // closed
    EXPECT_EQ(std::string(f31.data() + 2 + 50), "2025/03/12 - 11:45:00");
    // Two pages: the receipt, then the footer's page with the merchant name (read before the
    // second has printed, the texts would stop short of the name).
    ASSERT_TRUE(until([&] { return pages().size() >= 2; }, 10000)) << pages().size() << " of 2 pages printed";
    // The receipt's texts in print order, from the call log (the seconds of the times as "ss":
    // the clock runs).
    std::string texts;
    static const std::regex piece(R"re(prn\.text\(([0-9a-fA-F]*)\))re"), seconds(R"re((\d\d:\d\d):\d\d)re");
    std::smatch m;
    for (const std::string &line : term.call_sequence())
        if (std::regex_search(line, m, piece)) {
            std::string t;
            const std::string hex = m[1].str();
            for (size_t i = 0; i + 1 < hex.size(); i += 2) t += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            if (t.find_first_not_of(' ') != std::string::npos) texts += std::regex_replace(t, seconds, "$1:ss") + "\n";
        }
    std::ofstream(term.root() + "/receipt.txt") << texts;
    ftktest::expect_golden_text(term.root() + "/receipt.txt", REPORTS_TEST_DIR "/golden/shift_terminate_en.txt");
    if (const char *keep = getenv("SHIFT_APP_SHOTS")) {
        std::filesystem::create_directories(keep);
        for (const std::string &p : pages())
            std::filesystem::copy_file(p, std::string(keep) + "/" + std::filesystem::path(p).filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(term.root() + "/sim/printer/print.log", std::string(keep) + "/print.log",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

}  // namespace
