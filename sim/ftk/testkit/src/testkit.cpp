/*
 * Builds a simulated terminal with the toolkit running on it, and checks what gets drawn against
 * stored goldens. A Screen first readies the terminal (clock, LCD model, fonts), then creates
 * display, font and window on it, and its destructor takes the toolkit down before the terminal
 * goes. Pictures leave through a screenshot into the terminal's root and are compared as decoded
 * RGBA bytes; draw logs are compared as text. The comparisons share one environment switch that
 * turns them into writers of goldens, so in that mode they compare nothing.
 */
#include "ftk/testkit.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/client.h"
#include "syscore/termroot.h"

namespace fs = std::filesystem;

namespace ftktest {

namespace {
// Read afresh on each call, and only the first character counts: "1" and "10" both switch updating
// on, while "yes" or an empty value does not.
bool updating() {
    const char *e = getenv("FTK_UPDATE_GOLDENS");
    return e && *e == '1';
}
}  // namespace

// A file that won't open gives the same empty string as an empty file, so callers that care must
// test for existence themselves.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

// The list is parsed on the first call and kept for the life of the process, so the check for an
// empty list can fail only the test that asks first. Text after '#' is dropped, and a line with
// fewer than two words left adds no font.
const std::vector<RootFont> &root_fonts() {
    static const std::vector<RootFont> list = [] {
        std::vector<RootFont> out;
        std::ifstream in(FTK_ROOT_FONT_LIST);
        std::string line;
        while (std::getline(in, line)) {
            line = line.substr(0, line.find('#'));
            std::istringstream words(line);
            RootFont f;
            if (words >> f.path >> f.face) out.push_back(f);
        }
        EXPECT_FALSE(out.empty()) << "no fonts in " << FTK_ROOT_FONT_LIST;
        return out;
    }();
    return list;
}

// The copy calls throw when a font file is missing or can't be written, so a terminal is not left
// quietly without a font.
void install_fonts(const simtest::Terminal &term, const std::string &workdir) {
    for (const RootFont &f : root_fonts()) {
        // A relative path is the application's, in its working directory.
        fs::path dst = f.path[0] == '/' ? fs::path(term.path(f.path))
                                        : (workdir.empty() ? fs::path(term.path("/data")) : fs::path(workdir)) / f.path;
        fs::create_directories(dst.parent_path());
        fs::copy_file(f.face, dst, fs::copy_options::overwrite_existing);
    }
}

void install_theme(const simtest::Terminal &term) {
    fs::path dst = term.path(kThemeDir);
    fs::create_directories(dst);
    for (const auto &e : fs::directory_iterator(FTK_THEME_SOURCE))
        fs::copy_file(e.path(), dst / e.path().filename(), fs::copy_options::overwrite_existing);
}

// The order matters: the LCD model is set before the framebuffer is opened, and the fonts are
// copied before the toolkit loads one from kFont. Without open_window, win stays null and the
// destructor skips it.
Screen::Screen(const std::string &model, int bpp, bool open_window) {
    term.use_here();
    term.ctl("time freeze");
    term.ctl("screen model " + model + " " + std::to_string(bpp));
    install_fonts(term);
    ftk_set_rotate(0);
    FtkDisplay *d = ftk_display_fb_create("/dev/fb");
    EXPECT_NE(d, nullptr);
    ftk_set_display(d);
    font = ftk_font_freetype_create(kFont, 0, 0);
    EXPECT_NE(font, nullptr);
    if (open_window) {
        win = ftk_app_window_create();
        ftk_widget_show_all(win, 1);
    }
}

// The window goes first, then the loop runs dry so that events left by its destruction are handled
// while font and display still exist. The member term is destroyed after this body, hence after
// ftk_deinit.
Screen::~Screen() {
    if (win) ftk_widget_destroy(win);
    while (ftk_main_loop_iterate(0) > 0) {
    }
    ftk_font_destroy(font);
    ftk_drawlog_close();
    ftk_deinit();
}

// Stops after 100 passes even if work keeps arriving, so a source that is always ready can't hang
// the test; returning is therefore no proof that the loop is idle.
void Screen::settle() {
    for (int i = 0; i < 100 && ftk_main_loop_iterate(0) > 0; i++) {
    }
}

std::string Screen::shot(const std::string &name, const std::string &node) {
    std::string out = term.path("/" + name);
    term.ctl("screen shot " + out + " " + node);
    return out;
}

std::vector<uint8_t> Screen::fb(const std::string &node) {
    std::string s = read_file(term.path(node));
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The sizes are written only on success, but rgba is already resized when the second step fails,
// so its content counts only after a true result.
bool read_png(const std::string &path, int *w, int *h, std::vector<uint8_t> *rgba) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_RGBA;
    rgba->assign(PNG_IMAGE_SIZE(img), 0);
    if (!png_image_finish_read(&img, nullptr, rgba->data(), 0, nullptr)) return false;
    *w = (int)img.width;
    *h = (int)img.height;
    return true;
}

bool write_png(FtkBitmap *b, const std::string &path) {
    int w = ftk_bitmap_width(b), h = ftk_bitmap_height(b);
    const FtkColor *px = ftk_bitmap_lock(b);
    std::vector<uint8_t> rgba((size_t)w * h * 4);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        // The ARGB word is split into PNG byte order: 0x80402010 becomes 40 20 10 80.
        rgba[i * 4] = (uint8_t)(px[i] >> 16), rgba[i * 4 + 1] = (uint8_t)(px[i] >> 8);
        rgba[i * 4 + 2] = (uint8_t)px[i], rgba[i * 4 + 3] = (uint8_t)(px[i] >> 24);
    }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = (png_uint_32)w;
    img.height = (png_uint_32)h;
    img.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&img, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

void Screen::expect_golden(const std::string &png, const std::string &golden) {
    expect_golden_png(png, golden);
}

bool same_png(const std::string &png, const std::string &golden) {
    int w1, h1, w2, h2;
    std::vector<uint8_t> a, b;
    // The sizes are compared only after both reads succeed; the && order keeps unset values from
    // being used.
    return read_png(png, &w1, &h1, &a) && read_png(golden, &w2, &h2, &b) && w1 == w2 &&
           h1 == h2 && a == b;
}

bool updating_goldens() { return updating(); }

// A failed ASSERT leaves only this function, so the calling test carries on after it.
void expect_golden_png(const std::string &png, const std::string &golden) {
    if (updating()) {
        fs::create_directories(fs::path(golden).parent_path());
        fs::copy_file(png, golden, fs::copy_options::overwrite_existing);
        return;
    }
    int w1, h1, w2, h2;
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(read_png(png, &w1, &h1, &a)) << png;
    ASSERT_TRUE(read_png(golden, &w2, &h2, &b)) << "missing golden " << golden;
    ASSERT_EQ(w1, w2);
    ASSERT_EQ(h1, h2);
    size_t diff = 0, first = a.size();
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) {
            if (first == a.size()) first = i;
            diff++;
        }
    // Pixel-exact on the PC. Under user-mode emulation (the ARM build's tests; CTest sets
    // TERM_EMULATOR) the anti-aliased edges of a few glyphs may round one step apart: up to 64
    // differing colour bytes pass there, and anything larger still fails.
    const char *emu = getenv("TERM_EMULATOR");
    const size_t allowed = emu && *emu ? 64 : 0;
    // Byte index to pixel: at width 320, byte 1290 belongs to pixel 322, reported as 2,1.
    EXPECT_LE(diff, allowed) << golden << ": first difference at pixel " << first / 4 % w1
                             << "," << first / 4 / w1 << " (" << png << ")";
}

std::vector<std::string> drawn_texts(const std::string &log, long long from) {
    std::ifstream in(log);
    in.seekg(from);
    std::vector<std::string> out;
    // "<ms> text <canvas> <x>,<y> fg=<argb> <font> \"<text>\""
    for (std::string line; std::getline(in, line);) {
        const size_t word = line.find(' ');
        if (word == std::string::npos || line.compare(word, 6, " text ") != 0) continue;
        // Searching for the closing quote from the end keeps quotes inside the text: "a "b""
        // yields a "b". Since that quote must also end the line, a half-written last line is
        // skipped.
        const size_t open = line.find('"', word), close = line.rfind('"');
        if (open == std::string::npos || close <= open || close != line.size() - 1) continue;
        out.push_back(line.substr(open + 1, close - open - 1));
    }
    return out;
}

void expect_golden_text(const std::string &file, const std::string &golden) {
    if (updating()) {
        fs::create_directories(fs::path(golden).parent_path());
        fs::copy_file(file, golden, fs::copy_options::overwrite_existing);
        return;
    }
    std::istringstream a(read_file(file)), b(read_file(golden));
    // Needed because a missing golden reads as empty and would otherwise match an empty file.
    ASSERT_TRUE(fs::exists(golden)) << "missing golden " << golden;
    std::string la, lb;
    int line = 0;
    for (;;) {
        bool ga = (bool)std::getline(a, la), gb = (bool)std::getline(b, lb);
        line++;
        if (!ga && !gb) break;
        ASSERT_EQ(ga ? la : "<end>", gb ? lb : "<end>") << golden << " line " << line;
    }
}

void expect_golden_scene(simtest::Terminal &term, const std::string &log, const std::string &golden_dir,
                         const std::string &name) {
    // Closed before reading so that the log is complete on disk.
    ftk_drawlog_close();
    std::ifstream in(log);
    std::string plain = term.path("/" + name + ".log");
    std::ofstream out(plain);
    for (std::string l; std::getline(in, l);) {
        // Drops the time stamp up to the first space; a line without a space is kept whole, as
        // npos + 1 wraps to 0.
        std::string op = l.substr(l.find(' ') + 1);
        if (op.rfind("text ", 0) == 0 || op.rfind("rect ", 0) == 0) out << op << "\n";
    }
    // The comparison reopens this file by path, so buffered lines must be written out first.
    out.close();
    expect_golden_text(plain, golden_dir + name + ".log");
    std::string shot = term.path("/" + name + ".png");
    term.ctl("screen shot " + shot);
    expect_golden_png(shot, golden_dir + name + ".png");
}

}  // namespace ftktest
