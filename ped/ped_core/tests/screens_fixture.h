// The prompt, status and tamper screens on PED profiles: a screen function runs on a thread while
// the test steps the frozen clock, presses keys and reads the draw log and the LCD.
#pragma once

#include <stdio.h>

#include <functional>
#include <future>

#include "ftk/ftk.h"
#include "pin_fixture.h"
#include "simtest/until.h"

namespace pintest {

struct DrawnText {
    int x, y;        // y: the baseline
    uint32_t fg;     // 0xAARRGGBB
    int size;
    std::string text;
};

class Screens : public PedScreenTerminal {
  protected:
    // The draw log is closed only after the GUI thread has stopped (the toolkit's log has no lock
    // of its own: closing it while the GUI thread writes a line is a use after free).
    void TearDown() override {
        PedScreenTerminal::TearDown();
        if (drawlog_) ftk_drawlog_close();
        drawlog_ = false;
    }

    // Opens the draw log once per test; a later call marks where the next texts() starts.
    void drawlog_begin() {
        if (!drawlog_) {
            log_path_ = term.path("/sim/draw.log");
            ASSERT_EQ(ftk_drawlog_open(log_path_.c_str()), RET_OK);
            drawlog_ = true;
        }
        struct stat st;
        mark_ = stat(log_path_.c_str(), &st) == 0 ? st.st_size : 0;
    }
    // Text drawn since drawlog_begin, in order.
    std::vector<DrawnText> texts() {
        std::vector<DrawnText> out;
        std::ifstream in(log_path_);
        in.seekg(mark_);
        std::string line;
        while (std::getline(in, line)) {
            // "<frame> text <canvas> x,y fg=AARRGGBB font/size/style \"text\""
            size_t at = line.find(" text ");
            if (at == std::string::npos) continue;
            line = line.substr(at + 1);
            DrawnText t{};
            char canvas[64];
            unsigned fg = 0;
            int style = 0;
            if (sscanf(line.c_str(), "text %63s %d,%d fg=%x %*[a-z]/%d/%d", canvas, &t.x, &t.y, &fg, &t.size,
                       &style) != 6)
                continue;
            t.fg = fg;
            size_t q = line.find('"');
            t.text = line.substr(q + 1, line.rfind('"') - q - 1);
            out.push_back(t);
        }
        return out;
    }
    // The drawn texts alone.
    std::vector<std::string> words() {
        std::vector<std::string> w;
        for (auto &t : texts()) w.push_back(t.text);
        return w;
    }
    // The last drawing of a text, or a zero record.
    DrawnText last(const std::string &text) {
        DrawnText found{};
        for (auto &t : texts())
            if (t.text == text) found = t;
        return found;
    }
    int drawn(const std::string &text) {
        int n = 0;
        for (auto &t : texts()) n += t.text == text;
        return n;
    }

    std::string golden(const std::string &name) { return std::string(PED_TEST_GOLDEN_DIR "/") + name + ".png"; }
    // The LCD against the golden: the screen is drawn when the LCD shows it (a wrong screen fails
    // after the bound, with the difference).
    void expect_screen(const std::string &name) {
        const std::string png = term.path("/sim/" + name + ".png");
        const auto shot = [&] { term.ctl("screen shot " + png + " lcd"); };
        if (ftktest::updating_goldens()) {
            usleep(150000);  // pause-ok: writing goldens by hand (FTK_UPDATE_GOLDENS=1), with no golden to wait for
            shot();
        } else {
            simtest::until([&] { shot(); return ftktest::same_png(png, golden(name)); }, std::chrono::seconds(20),
                           std::chrono::milliseconds(20));
        }
        ftktest::expect_golden_png(png, golden(name));
    }
    // The LCD's pixel as 0xRRGGBB.
    uint32_t pixel(int x, int y) {
        std::string png = term.path("/sim/px.png");
        term.ctl("screen shot " + png + " lcd");
        int w = 0, h = 0;
        std::vector<uint8_t> rgba;
        if (!ftktest::read_png(png, &w, &h, &rgba) || x >= w || y >= h) return 0xFFFFFFFFu;
        const uint8_t *p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
        return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
    bool wait_pixel(int x, int y, uint32_t rgb, int ms = 20000) {
        return simtest::until([&] { return pixel(x, y) == rgb; }, std::chrono::milliseconds(ms),
                              std::chrono::milliseconds(20));
    }

    // Steps the frozen clock 100 ms at a time until pred holds (bounded); false when it never did.
    // After each step the screen's thread gets up to 30 ms of real time to act on it.
    bool step_until(const std::function<bool()> &pred, int max_steps = 3000) {
        for (int i = 0; i < max_steps; ++i) {
            if (pred()) return true;
            term.ctl("time step 100ms");
            for (int k = 0; k < 15 && !pred(); ++k) usleep(2000);
        }
        return pred();
    }
    // Steps the frozen clock by ms in 100 ms steps.
    void step_ms(int ms) {
        for (int t = 0; t < ms; t += 100) {
            term.ctl("time step 100ms");
            usleep(2000);
        }
    }
    template <class T>
    static bool done(std::future<T> &f, int ms = 0) {
        return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    }
    // Waits for a screen that a key ends; when it is still open after ms, the test fails and the
    // screen is ended with keys on the running clock (so that no thread outlives the test).
    template <class T>
    bool finish(std::future<T> &f, int ms = 5000) {
        if (done(f, ms)) return true;
        ADD_FAILURE() << "the screen is still open";
        term.ctl("time real");
        for (int i = 0; i < 100 && !done(f, 50); ++i) {
            press(PED_KEY_CANCEL);
            press(PED_KEY_ENTER);
        }
        if (!done(f, 5000)) abort();
        return false;
    }
    // Waits (real time, bounded) until the draw log holds the text.
    bool wait_drawn(const std::string &text, int times = 1, int ms = 20000) {
        return simtest::until([&] { return drawn(text) >= times; }, std::chrono::milliseconds(ms));
    }
    void calls_clear() { std::ofstream(term.path("/sim/calls.log"), std::ios::trunc); }
    std::vector<std::string> calls_named(const std::string &name) { return term.call_sequence(name); }

    std::string log_path_;
    bool drawlog_ = false;
    off_t mark_ = 0;
};

}  // namespace pintest
