// The device settings in the running merchant program (a configured terminal, keys through the
// simulated keypad, texts from the draw log, F2.DAT as stored): the language change and the lists
// rebuilt after it.
// The clock runs from 2025-03-12 10:30 and is set back to it before a picture is taken.
#include <signal.h>
#include <unistd.h>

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

// Keypad codes of the application keys.
constexpr int kKey6 = 7, kEnter = 28, kCancel = 223, kDown = 108;

constexpr size_t kLanguage = 656, kReceiptDigits = 693;
// "فارسي" as the draw log holds it (shaped, right to left).
const char *const kPersianDrawn = "ﻲﺳﺭﺎﻓ";
// "انتخاب زبان" (Choose Language) as drawn.
const char *const kChooseLanguageDrawn = "ﻥﺎﺑﺯ ﺏﺎﺨﺘﻧﺍ";

class SettingsApp : public ::testing::Test {
  public:
    // A configured terminal of this model with these F2.DAT bytes, the program started and idle.
    // "R67 without Wi-Fi": the large touch terminal without its radio, where F2 at idle opens the
    // power menu.
    void start(const std::string &model, const std::vector<std::pair<size_t, uint8_t>> &bytes) {
        if (model == "R67 without Wi-Fi") {
            term.ctl("screen model touch480 32");
            std::ofstream(term.root() + "/r67.props")
                << "ro.fac.mach=R67\nro.fac.battery=1\nro.fac.eth=1\nro.fac.radio=1\nro.fac.touchscreen=1\n";
            term.ctl("prop load " + term.root() + "/r67.props");
        } else {
            ASSERT_TRUE(simtest::apply_model(term, model));
        }
        ftktest::install_fonts(term);
        std::filesystem::create_directories(work());
        const std::string props = term.root() + "/configured.props";
        auto r = term.run({"/usr/bin/python3", TERM_REPO "/scripts/make_dataset.py", "configured", work(), props});
        ASSERT_EQ(r.status, 0) << r.err;
        term.ctl("prop load " + props);
        for (auto &b : bytes)
            put(b.first, b.second);
        term.ctl("time set 2025-03-12T10:30:00");
        pid = term.spawn({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", work(), simtest::bin("merchantapp")},
                         {{"FTK_DRAWLOG", "/draw.log"}});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(until([&] { return !term.call_sequence("state(").empty(); }, 60000)) << "not idle";
    }
    ~SettingsApp() override {
        if (pid > 0 && term.wait(pid, 0) == -1) {
            kill(pid, SIGKILL);
            term.wait(pid, 5000);
        }
    }
    std::string work() { return term.root() + "/app"; }
    void put(size_t at, uint8_t v) {
        std::fstream f(work() + "/F2.DAT", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f.put(static_cast<char>(v));
    }
    uint8_t f2(size_t at) {
        std::ifstream f(work() + "/F2.DAT", std::ios::binary);
        f.seekg(static_cast<std::streamoff>(at));
        return static_cast<uint8_t>(f.get());
    }
    template <class F> static bool until(F done, int ms = 20000) {
        for (int i = 0; i < ms / 10; ++i) {
            if (done()) return true;
            usleep(10000);
        }
        return done();
    }
    // A key held until the screen has answered it with some drawing (5 s at most).
    void key(int code) {
        const size_t before = mark();
        term.ctl("key down " + std::to_string(code));
        until([&] { return mark() > before; }, 5000);
        term.ctl("key up " + std::to_string(code));
        usleep(20000);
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
    size_t calls(const std::string &prefix) { return term.call_sequence(prefix).size(); }
    // Waits until the screen stands still (two equal shots in a row; 5 s at most); the shot's path.
    std::string still(const std::string &name) {
        const std::string shot = term.path("/" + name);
        std::string last;
        for (int i = 0; i < 100; ++i) {
            term.ctl("screen shot " + shot);
            std::string now = ftktest::read_file(shot);
            if (!now.empty() && now == last) break;
            last = now;
            usleep(50000);
        }
        return shot;
    }
    // The device menu (key 6), then its "Choose Language" row: the list's first item, as drawn
    // under the list's prompt (the list shows one item at a time).
    std::string open_language_list(bool english) {
        const size_t at = mark();
        key(kKey6);
        still("menu.png");
        for (int i = 0; i < kLanguageRow; ++i)
            key(kDown);
        key(kEnter);
        const std::string prompt = english ? "Choose Language" : kChooseLanguageDrawn;
        EXPECT_TRUE(await_text(prompt, at)) << "no language list";
        still("list.png");
        const int p = drawn_at(prompt, at);
        const auto d = drawn();
        return p >= 0 && static_cast<size_t>(p) + 1 < d.size() ? d[static_cast<size_t>(p) + 1] : "";
    }
    // Down to the list's second item, then Enter.
    void choose_second(const std::string &second) {
        const size_t at = mark();
        key(kDown);
        EXPECT_TRUE(await_text(second, at)) << second;
        key(kEnter);
    }
    // The save question's OK (its first row) or Cancel.
    void answer_save(bool ok) {
        still("question.png");
        if (!ok) key(kDown);
        key(kEnter);
    }

    static constexpr int kLanguageRow = 7;  // rows below the device menu's first
    simtest::Terminal term;
    pid_t pid = -1;
};

// Persian at start: the list leads with Persian; English + OK stores the language with English
// receipt digits and says so, and the next menu is drawn in English (its picture kept as a
// golden); back to Persian the digits stay English. A cancelled change still rebuilds the lists
// and the menus.
TEST_F(SettingsApp, LanguageChangeRedrawsTheMenusInTheNewLanguage) {
    start("v480", {{kLanguage, 0}, {kReceiptDigits, 1}});
    EXPECT_EQ(open_language_list(false), kPersianDrawn) << "Persian is listed first";
    size_t at = mark();
    choose_second("English");
    answer_save(true);
    ASSERT_TRUE(await_text("changed", at)) << "no success box";
    EXPECT_GE(drawn_at("Device language", at), 0);
    EXPECT_EQ(f2(kLanguage), 1);
    EXPECT_EQ(f2(kReceiptDigits), 0);
    const size_t idle = calls("FN_Show_App_Idle");
    ASSERT_TRUE(until([&] { return calls("FN_Show_App_Idle") > idle; })) << "not back at idle";

    at = mark();
    term.ctl("time set 2025-03-12T10:30:00");
    key(kKey6);
    ASSERT_TRUE(await_part("Device Informatio", at)) << "the device menu is not in English";
    ftktest::expect_golden_png(still("device_menu_en.png"), SETTINGS_TEST_DIR "/golden/device_menu_en.png");
    key(kCancel);

    // Back to Persian (listed second now): the digits stay English.
    EXPECT_EQ(open_language_list(true), "English");
    choose_second(kPersianDrawn);
    answer_save(true);
    ASSERT_TRUE(until([&] { return f2(kLanguage) == 0; })) << "Persian not stored";
    EXPECT_EQ(f2(kReceiptDigits), 0);
    const size_t idle2 = calls("FN_Show_App_Idle");
    ASSERT_TRUE(until([&] { return calls("FN_Show_App_Idle") > idle2; })) << "not back at idle";

    // Cancel at the question: nothing stored, the lists and menus rebuilt all the same.
    const size_t init = calls("InitializeItems"), released = calls("ReleaseMenue"), menus = calls("Menu_Init"),
                 messages = calls("MessageInit");
    const std::string before = ftktest::read_file(work() + "/F2.DAT");
    EXPECT_EQ(open_language_list(false), kPersianDrawn);
    choose_second("English");
    answer_save(false);
    ASSERT_TRUE(until([&] { return calls("Menu_Init") > menus; })) << "no rebuild after Cancel";
    EXPECT_GT(calls("InitializeItems"), init);
    EXPECT_GT(calls("MessageInit"), messages);
    EXPECT_GT(calls("ReleaseMenue"), released);
    EXPECT_EQ(ftktest::read_file(work() + "/F2.DAT"), before);
}

}  // namespace
