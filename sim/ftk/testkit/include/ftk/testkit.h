// Test support for screens: a simulated terminal with a screen model, the pinned font at the
// platform's font paths, the framebuffer display and a full-screen window; PNG goldens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ftk/ftk.h"
#include "simtest/terminal.h"

namespace ftktest {

// A whole file as text (empty when it cannot be read).
std::string read_file(const std::string &path);

// Platform path of the pinned test font (DejaVu Sans, copied into the root).
constexpr const char *kFont = "/usr/font/zunfont.ttf";

// The fonts of every terminal root, test or not (sim/rootfiles/fonts.list, which
// sim/rootfiles/make_root_files.py lays down for scripts/terminal): platform path and the Debian
// face that stands in for it. The keyboard font, the merchant application's fonts (its receipt
// font "./res/font/kibtahoma.ttf", in its working directory "/data") and the PIN-entry daemon's
// screen font.
struct RootFont {
    std::string path;  // a platform path, or a relative one in the application's working directory
    std::string face;  // the PC's font file
};
const std::vector<RootFont> &root_fonts();
// Copies every font of root_fonts() into the terminal's root; the relative ones into "/data", or
// into WORKDIR when given (a PC path: the folder a test's program works in).
void install_fonts(const simtest::Terminal &term, const std::string &workdir = "");

// Folder of the key-board theme files in the terminal root.
constexpr const char *kThemeDir = "/usr/share/ftk/theme/default";
// Copies the six theme files (sim/ftk/theme/default) into the terminal's root.
void install_theme(const simtest::Terminal &term);

struct Screen {
    // model: keypad320, touch240, touch480 or WxH; bpp 16 or 32. The clock is frozen.
    Screen(const std::string &model, int bpp, bool open_window = true);
    ~Screen();
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;

    // Runs main-loop passes until one dispatches nothing.
    void settle();
    // The LCD (or a node) as a PNG file in the root; returns its PC path.
    std::string shot(const std::string &name, const std::string &node = "lcd");
    // Compares the PNG with the golden (pixel-exact); FTK_UPDATE_GOLDENS=1 writes the golden.
    void expect_golden(const std::string &png, const std::string &golden);
    // The framebuffer file's bytes.
    std::vector<uint8_t> fb(const std::string &node = "/dev/fb");

    simtest::Terminal term;
    FtkWidget *win = nullptr;
    FtkFont *font = nullptr;
};

// Decodes a PNG into 8-bit RGBA; false on error.
bool read_png(const std::string &path, int *w, int *h, std::vector<uint8_t> *rgba);
// Compares a PNG with a golden PNG pixel-exact (same update switch).
void expect_golden_png(const std::string &png, const std::string &golden);
// True when both PNGs decode to the same pixels; never fails a test (for waiting on a screen).
bool same_png(const std::string &png, const std::string &golden);
// True while FTK_UPDATE_GOLDENS=1 asks for the goldens to be written.
bool updating_goldens();
// Writes a bitmap (ARGB words) as an RGBA PNG; false on error.
bool write_png(FtkBitmap *bitmap, const std::string &path);
// Compares a text file with a golden text file line for line (same update switch).
void expect_golden_text(const std::string &file, const std::string &golden);
// The texts of the "text" lines of a draw log (a file path), in order, from a byte offset on (the
// log's size taken earlier marks what came since).
std::vector<std::string> drawn_texts(const std::string &log, long long from = 0);
// A drawn scene against its goldens: closes the draw log at log, keeps its texts and rectangles
// (without time stamps) as <root>/NAME.log against golden_dir + NAME + ".log", then a screenshot
// <root>/NAME.png against golden_dir + NAME + ".png". Wait for the drawing to end first.
void expect_golden_scene(simtest::Terminal &term, const std::string &log, const std::string &golden_dir,
                         const std::string &name);

}  // namespace ftktest
