// The running merchant program on a simulated terminal for the settings tests: a configured data
// set (scripts/make_dataset.py "configured") with chosen F2.DAT bytes, keys through the simulated
// keypad, the texts from the draw log, the call log and the files as stored. The clock stands at
// 2025-03-12 10:30 when the program starts.
#pragma once

#include <signal.h>
#include <ctype.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// The supervisor PIN of the day, for the tests that link the merchant library.
#if __has_include("core/supervisor.h")
#include "core/supervisor.h"
#define SETTINGSAPP_SUPERVISOR 1
#endif
#include "ftk/testkit.h"
#include "simtest/models.h"
#include "simtest/terminal.h"
#include "simtest/until.h"

namespace settingsapp {

// Keypad codes of the application keys.
constexpr int kKey6 = 7, kKey7 = 8, kMenu = 102, kEnter = 28, kCancel = 223, kBack = 14, kUp = 103, kDown = 108;
// The keypad code of a digit.
inline int digit_key(char d) { return d == '0' ? 11 : d - '0' + 1; }

// F16.DAT as a missing file is written: the management link's defaults, as the record's table
// gives them with the deployment presets (the manual servers zero).
inline std::string tms_defaults() {
    std::string want(218, '\0');
    auto put_text = [&](size_t at, const std::string &t) { want.replace(at, t.size(), t); };
    put_text(0, "SVER_1");
    const struct {
        size_t type;
        const char *addr;
    } groups[] = {{20, "010.200.001.001"}, {59, "010.200.001.002"}, {82, "010.200.001.003"},
                  {105, "010.200.001.003"}, {128, "010.200.001.005"}, {151, "010.200.001.006"}};
    for (const auto &g : groups) {
        want[g.type] = 1;
        const size_t addr = g.type == 20 ? 37 : g.type + 1;
        put_text(addr, g.addr);
        put_text(addr + 16, "8580");
    }
    put_text(21, "1818");
    return want;
}

class AppTerminal : public ::testing::Test {
  public:
    // A configured terminal of this model with these F2.DAT bytes, the program started and idle.
    // "R67 without Wi-Fi": the large touch terminal without its radio, where F2 at idle opens the
    // power menu. extra_props: more system properties ("name=value" lines) after the model's.
    void start(const std::string &model, const std::vector<std::pair<size_t, uint8_t>> &bytes,
               const std::string &extra_props = "") {
        if (model == "R67 without Wi-Fi") {
            term.ctl("screen model touch480 32");
            std::ofstream(term.root() + "/r67.props")
                << "ro.fac.mach=R67\nro.fac.battery=1\nro.fac.eth=1\nro.fac.radio=1\nro.fac.touchscreen=1\n";
            term.ctl("prop load " + term.root() + "/r67.props");
        } else {
            ASSERT_TRUE(simtest::apply_model(term, model));
        }
        if (!extra_props.empty()) {
            std::ofstream(term.root() + "/extra.props") << extra_props;
            term.ctl("prop load " + term.root() + "/extra.props");
        }
        ftktest::install_fonts(term, work());  // the receipt font in its working folder
        std::filesystem::create_directories(work());
        const std::string props = term.root() + "/configured.props";
        auto r = term.run({"/usr/bin/python3", TERM_REPO "/scripts/make_dataset.py", "configured", work(), props});
        ASSERT_EQ(r.status, 0) << r.err;
        term.ctl("prop load " + props);
        for (auto &b : bytes)
            put(b.first, b.second);
        before_start();
        term.ctl("time set 2025-03-12T10:30:00");
        pid = term.spawn({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", work(), simtest::bin("merchantapp")},
                         {{"FTK_DRAWLOG", "/draw.log"}});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(until([&] { return !term.call_sequence("state(").empty(); }, 60000)) << "not idle";
    }
    // Called with the data files in place, before the program starts.
    virtual void before_start() {}
    ~AppTerminal() override {
        if (pid > 0 && term.wait(pid, 0) == -1) {
            kill(pid, SIGKILL);
            term.wait(pid, 5000);
        }
        if (peer > 0) kill(peer, SIGKILL);
    }
#ifdef SETTINGSAPP_SUPERVISOR
    // The supervisor PIN of the day, derived as the terminal derives it.
    std::string supervisor_pin() {
        term.use_here();
        char pin[8] = {};
        Supervisor_Derive(pin, "2025/03/12^10:30:00", "12345678", 0);
        return pin;
    }
#endif
    // The switch peer (its default script: the terminal as the switch knows it) behind addr.
    void start_peer(const std::string &addr) {
        peer = term.spawn({simtest::bin("switchpeer"), "--script", TERM_REPO "/scripts/datasets/switch.json"});
        ASSERT_TRUE(until([&] { return std::filesystem::exists(term.path("/sim/switch/ports")); }, 5000));
        std::ifstream in(term.path("/sim/switch/ports"));
        std::string kind;
        int port = 0;
        while (in >> kind >> port)
            if (kind == "lan") term.ctl("net map " + addr + " 127.0.0.1:" + std::to_string(port));
    }
    // Messages of the switch's ledger coming in with this MTI.
    size_t received(const std::string &mti) {
        std::ifstream in(term.path("/sim/switch/ledger.jsonl"));
        size_t n = 0;
        for (std::string l; std::getline(in, l);)
            if (l.find("\"dir\":\"in\"") != std::string::npos && l.find("\"mti\":\"" + mti + "\"") != std::string::npos)
                ++n;
        return n;
    }
    std::string work() { return term.root() + "/app"; }
    // One byte of a data file as stored (F2.DAT unless named).
    void put(size_t at, uint8_t v, const std::string &file = "F2.DAT") {
        std::fstream f(work() + "/" + file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f.put(static_cast<char>(v));
    }
    uint8_t f2(size_t at) {
        std::ifstream f(work() + "/F2.DAT", std::ios::binary);
        f.seekg(static_cast<std::streamoff>(at));
        return static_cast<uint8_t>(f.get());
    }
    std::string file(const std::string &name) { return ftktest::read_file(work() + "/" + name); }
    // Polls done until it holds or ms of real time have passed (a bound on a failure only, however
    // long each look at the logs takes); whether it held.
    template <class F> static bool until(F done, int ms = 20000) {
        return simtest::until(done, std::chrono::milliseconds(ms), std::chrono::milliseconds(10));
    }
    // A key pressed and released (the screens take a key on its release), then the screen's answer
    // awaited: some drawing (wait_ms of real time at most). Held until the answer, a key would wait
    // for the next drawing of the status bar, and a hold past a second is reported as a long press.
    void key(int code, int wait_ms = 5000) {
        const size_t before = mark();
        term.ctl("key down " + std::to_string(code));
        term.ctl("key up " + std::to_string(code));
        until([&] { return mark() > before; }, wait_ms);
        // A settle that stays for now: without it a key pressed at idle just after the answer was
        // lost in 2 of 8 runs on a loaded machine, and what the idle shows when it takes keys
        // again is not yet an event a test can wait on.
        usleep(20000);
    }
    // The digits of a text, each a key.
    void type(const std::string &digits) {
        for (char c : digits)
            key(digit_key(c), 1000);
    }
    // The texts drawn so far.
    std::vector<std::string> drawn() {
        std::ifstream in(term.path("/draw.log"));
        std::vector<std::string> out;
        static const std::regex txt(R"re(^\d+ text .*"(.*)"$)re");
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, m, txt)) out.push_back(m[1].str());
        return out;
    }
    // Index of the first drawn text equal to text at or after from; -1 when none.
    int drawn_at(const std::string &text, size_t from = 0) {
        auto d = drawn();
        for (size_t i = from; i < d.size(); ++i)
            if (d[i] == text) return static_cast<int>(i);
        return -1;
    }
    // Waits until text is drawn at or after from (20 s of real time at most).
    bool await_text(const std::string &text, size_t from = 0) {
        return until([&] { return drawn_at(text, from) >= 0; });
    }
    // Waits until a text holding part is drawn at or after from.
    bool await_part(const std::string &part, size_t from) {
        return until([&] {
            auto d = drawn();
            for (size_t i = from; i < d.size(); ++i)
                if (d[i].find(part) != std::string::npos) return true;
            return false;
        });
    }
    size_t mark() { return drawn().size(); }
    // Waits for the next screen opened after `at` whose trace line holds part; moves `at` past it.
    bool next(const std::string &part, size_t &at) {
        bool found = false;
        until([&] {
            const auto ui = term.call_sequence("ui(");
            for (size_t i = at; i < ui.size(); ++i)
                if (ui[i].find(part) != std::string::npos) {
                    at = i + 1;
                    found = true;
                    return true;
                }
            return false;
        });
        return found;
    }
    // The clock set back to 2025-03-12 10:30 for a picture, and the status bar's next drawing of
    // it awaited (its thread redraws every 5 s): a shot taken before shows the minute it drew last.
    void clock_back_for_shot() {
        const size_t at = mark();
        term.ctl("time set 2025-03-12T10:30:00");
        EXPECT_TRUE(await_part("10:30", at)) << "the status bar's clock was not redrawn";
    }
    size_t calls(const std::string &prefix) { return term.call_sequence(prefix).size(); }
    // Waits until the screen stands still (two equal shots 50 ms apart; 20 s of real time at most);
    // the shot's path. The 50 ms between the shots is what "still" means here; the bound only ends
    // a screen that never settles.
    std::string still(const std::string &name) {
        const std::string shot = term.path("/" + name);
        std::string last;
        simtest::until(
            [&] {
                term.ctl("screen shot " + shot);
                std::string now = ftktest::read_file(shot);
                if (!now.empty() && now == last) return true;
                last = std::move(now);
                return false;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(50));
        return shot;
    }

    // The screens' trace in the call log: "ui(WHAT, NUMBER, TITLE)" for each screen opened,
    // "row(Y, SCHEME, TEXT)" for each row drawn (scheme 128: a menu's current row).
    struct Row {
        int scheme;
        std::string text;
    };
    std::vector<Row> rows() {
        std::vector<Row> out;
        for (auto &c : term.call_sequence("row(")) {
            const size_t a = c.find(", "), b = c.find(", ", a + 2), e = c.rfind(") = ");
            if (a == std::string::npos || b == std::string::npos || e == std::string::npos || e < b) continue;
            out.push_back({atoi(c.c_str() + a + 2), c.substr(b + 2, e - b - 2)});
        }
        return out;
    }
    // The current item: a menu's highlighted row, else the list's shown row ("" when none), among
    // the rows drawn from row `from` on.
    std::string current(size_t from = 0) {
        const auto ui = term.call_sequence("ui(");
        const bool menu = !ui.empty() && ui.back().rfind("ui(Menu_DrawMenu", 0) == 0;
        const auto r = rows();
        for (size_t i = r.size(); i-- > from;)
            if (!menu || r[i].scheme == 128) return r[i].text;
        return "";
    }
    // Waits until a screen whose trace line holds part opens (after `after` screens).
    bool await_screen(const std::string &part, size_t after) {
        return until([&] {
            const auto ui = term.call_sequence("ui(");
            for (size_t i = after; i < ui.size(); ++i)
                if (ui[i].find(part) != std::string::npos) return true;
            return false;
        });
    }
    size_t screens() { return term.call_sequence("ui(").size(); }
    // An item's text without a menu's "N. " and the padding.
    static std::string bare(std::string t) {
        while (!t.empty() && t.back() == ' ') t.pop_back();
        const size_t dot = t.find(". ");
        if (dot != std::string::npos && dot <= 2 && isdigit(static_cast<unsigned char>(t[0]))) t = t.substr(dot + 2);
        return t;
    }
    // The item of the open menu by its digit: waits for "N. text" drawn at or after from, then
    // presses N (a held arrow key may move twice on a busy machine); from becomes the mark of the
    // press, where the next screen starts. False when not drawn.
    bool choose(const std::string &text, size_t &from) {
        char digit = 0;
        until([&] {
            const auto d = drawn();
            for (size_t i = from; i < d.size() && !digit; ++i)
                if (d[i].size() > 3 && isdigit(static_cast<unsigned char>(d[i][0])) && d[i].compare(1, 2, ". ") == 0 &&
                    bare(d[i]) == text)
                    digit = d[i][0];
            return digit != 0;
        });
        if (!digit) {
            ADD_FAILURE() << "no menu item \"" << text << "\"";
            return false;
        }
        from = mark();
        key(digit_key(digit));
        return true;
    }
    // Moves through the open menu or list (down, or up) until the current item is text, then
    // Enter. False when the text is not among the items.
    // Each look waits for the current item drawn after the last key: the rows the last pick left
    // are not this screen's, and a menu's rows drawn after a move but before its highlighted one
    // would show the item before the move (the next press then judged on a stale item).
    bool pick(const std::string &text, int down = kDown) {
        size_t from = picked_rows_;
        for (int i = 0; i < 24; ++i) {
            until([&] { return !current(from).empty(); }, i == 0 ? 3000 : 2000);
            std::string now = current(from);
            if (now.empty()) now = current();  // the key drew nothing: the item stands
            if (bare(now) == text) {
                picked_rows_ = rows().size();
                key(kEnter, 300);
                return true;
            }
            from = rows().size();
            key(down, 300);
        }
        ADD_FAILURE() << "no item \"" << text << "\" (current \"" << current() << "\")";
        return false;
    }

    simtest::Terminal term;
    pid_t pid = -1, peer = -1;
    size_t picked_rows_ = 0;
};

}  // namespace settingsapp
