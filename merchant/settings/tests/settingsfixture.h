// The settings screens on a simulated V480 (or the model a fixture names): its own root (the
// data files in <root>/work), the clock frozen at 2025-03-12 10:30:00, terminal 12345678 with
// merchant password 4826 saved in F2.DAT. The synchronous screens run on the test's thread while
// a helper thread presses the keys once each screen has opened (its trace line); the asynchronous
// forms take their keys as raised key events.
#pragma once

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "devfixture.h"
#include "ftk/ftk.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mui/events.h"
#include "qel/qel.h"
#include "simtest/models.h"
#include "simtest/until.h"
#include "uitest/boxes.h"

namespace settingstest {

constexpr int kEnter = 13, kCancel = 27, kBack = 8, kUp = 5, kDown = 6;

// Keys of a text: its characters.
inline std::vector<int> typed(const std::string &text) {
    return std::vector<int>(text.begin(), text.end());
}
inline std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One synchronous screen (by its trace name: "frm_getTxt_new", "frm_list") and the keys for it;
// "time step ..." entries in `clock` are sent to the hub after the keys.
struct Step {
    std::string what;
    std::vector<int> keys;
    std::string clock;
};

class Settings : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        ASSERT_TRUE(simtest::apply_model(term, model_name()));
        ftktest::install_fonts(term);
        ASSERT_EQ(VqDisplayInit(), 0);
        keys_open_ = true;
        Display_SetGeometry(Display_Size_Types.screenWidth);
        QelWaitIdle(0);
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::create_directories(term.root() + "/work");
        std::filesystem::current_path(term.root() + "/work");
        term.ctl("time set 2025-03-12T10:30:00");
        memcpy(_TermConfig->terminalId, "12345678", 8);
        memcpy(_TermConfig->merchantPassword, "4826", 4);
        _TermConfig->language = 1;
        ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
        uitest::reset_boxes();
        log_ = term.path("/draw.log");
        ASSERT_EQ(ftk_drawlog_open(log_.c_str()), RET_OK);
    }
    // The model the terminal is set up as.
    virtual const char *model_name() const { return "v480"; }
    void TearDown() override {
        ftk_drawlog_close();
        if (sg_font) QelDestroyFont(sg_font);  // the screen font VqDisplayInit made
        sg_font = nullptr;
        std::filesystem::current_path(old_cwd_);
        DeviceTerminal::TearDown();
    }

    // The key by its application code, pressed and released whole before the next press begins
    // (a key released while Enter is held reads as Enter-shifted, which no screen takes). The
    // library queues the keys in order: a screen empties the queue before its trace line and not
    // again, and a box takes the queued keys as they come, so keys pressed once the screen's line
    // is there all reach it, however slowly its loop runs.
    void tap(int code) {
        int lib = vqKeypad_mapToPosKey(static_cast<uint8_t>(code));
        term.ctl("key down " + std::to_string(lib));
        term.ctl("key up " + std::to_string(lib));
    }
    // A key to an asynchronous form (event 0), on this thread.
    static void event_key(int code) {
        int32_t k = code;
        RaiseEvent(EVT_KEY, &k);
    }
    static void event_keys(const std::vector<int> &keys) {
        for (int k : keys)
            event_key(k);
    }

    static size_t opened(const std::string &what) {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        size_t n = 0;
        for (auto &t : uitest::trace())
            if (t.rfind(what + " ", 0) == 0) ++n;
        return n;
    }
    // Waits until the keys pressed so far have all been taken: each reached the library's key queue and
    // the queue has run empty since. The hub hands a key's records to the program before it
    // answers the press, so the GUI thread's first idle pass after the presses (QelWaitIdle: a pass
    // that found no input waiting) comes after it queued them; from then on the queue only
    // shrinks, and only the screens take keys from it (a loop reading them, or a flush as the next
    // screen opens once this one has left). Called on the helper thread while the call runs; the
    // minute only bounds a failure, and the wait ends when the call has returned.
    void keys_taken(const std::atomic<bool> &done) {
        QelWaitIdle(0);
        simtest::until([&] { return QelHasKey() != 1 || done; }, std::chrono::minutes(1),
                       std::chrono::milliseconds(2));
    }
    // Runs the call here; each step's keys are pressed once its screen has opened one more time
    // (its trace line: the queue was emptied before it). A step's wait only bounds a failure: a
    // minute of real time, and none once the call has returned.
    int drive(const std::function<int()> &call, const std::vector<Step> &steps) {
        std::atomic<bool> done{false};
        std::map<std::string, size_t> want;
        for (auto &s : steps)
            want.emplace(s.what, opened(s.what));
        std::thread t([&] {
            for (auto &s : steps) {
                const size_t n = ++want[s.what];
                simtest::until([&] { return opened(s.what) >= n || done; }, std::chrono::minutes(1),
                               std::chrono::milliseconds(2));
                if (opened(s.what) < n) return;
                for (int k : s.keys)
                    tap(k);
                if (s.clock.empty()) continue;
                // A clock that follows keys waits until the screen has taken every one of them: a
                // fast clock sent earlier could end the screen's wait before its loop has read the
                // rest (a form restarts its time-out on each digit, so neither a timer set nor the
                // first key read tells that it is done with them).
                if (!s.keys.empty()) keys_taken(done);
                term.ctl(s.clock);
            }
        });
        const int r = call();
        done = true;
        t.join();
        return r;
    }
    // The password check with these keys at its form (and Enter for a box that follows).
    int check(int kind, const char *title, const std::vector<int> &keys,
              const std::string &clock = "");

    // F2.DAT as stored. The file layer's read also loads the running record; that is undone here,
    // so that a look at the file never hides what a flow left in memory.
    TerminalConfig stored() {
        const TerminalConfig running = *_TermConfig;
        TerminalConfig c{};
        EXPECT_EQ(fileMng_ReadTerminalConfig(&c), 1);
        *_TermConfig = running;
        return c;
    }
    static std::string file_bytes(const std::string &name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static unsigned le16(const uint8_t *b) { return static_cast<unsigned>(b[0] | (b[1] << 8)); }

    // The texts drawn since the log was opened.
    std::vector<std::string> drawn() {
        QelWaitIdle(0);
        std::ifstream in(log_);
        std::string line;
        std::vector<std::string> out;
        static const std::regex txt(R"re(^\d+ text .*"(.*)"$)re");
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_search(line, m, txt)) out.push_back(m[1].str());
        return out;
    }
    static std::vector<std::string> box_lines() {
        std::vector<std::string> out;
        for (auto &b : uitest::boxes())
            if (!b.line1.empty() || !b.line2.empty())  // not a form's title
                out.push_back(b.title + "|" + b.line1 + "|" + b.line2 + "|" + b.footer);
        return out;
    }

    // The rows drawn by the last synchronous screen of that trace name ("frm_menu_AutoTrn ", ...),
    // each once, in the order first drawn.
    static std::vector<std::string> last_rows(const std::string &screen = "frm_") {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        std::vector<std::string> rows;
        bool in = false;
        for (auto &t : uitest::trace()) {
            if (t.rfind("frm_", 0) == 0) {
                in = t.rfind(screen, 0) == 0;
                if (in) rows.clear();
            }
            if (!in || t.rfind("row ", 0) != 0) continue;
            std::string row = t.substr(t.find(' ', 4) + 1, t.rfind(" = ") - t.find(' ', 4) - 1);
            const size_t dot = row.find(". ");  // a menu's "N. " numbering
            if (dot != std::string::npos && dot <= 2) row = row.substr(dot + 2);
            if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);  // redrawn on moves
        }
        return rows;
    }

    std::filesystem::path old_cwd_;
    std::string log_;
};

}  // namespace settingstest
