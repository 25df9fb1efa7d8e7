// The simulated printer's page, shared by libkorva's printer calls and the printer-font library
// libglyr (which links libkorva). Not a platform interface: only the simulator's libraries use it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace korva_prn {

constexpr int kDots = 384;
constexpr int kRowBytes = kDots / 8;

// Guards the page, the settings and libglyr's current line.
std::recursive_mutex &lock();

// ORs rows of kRowBytes bytes into the page at the write position and advances past them.
// The caller holds lock().
void put_rows(const std::vector<uint8_t> &bits, int rows);

// Called (under lock()) whenever the page is discarded, closed or reset: libglyr drops the line
// it was laying out, which belonged to that page.
void set_discard_hook(void (*hook)());

// Appends a line to the print log "<root>/sim/printer/print.log".
void log(const std::string &line);

// Text rendered with a TrueType font: a coverage picture (0 white .. 255 black) of width x height,
// the text's baseline at ascent.
struct Raster {
    int width = 0;
    int height = 0;
    int ascent = 0;
    std::vector<uint8_t> gray;
};
// Measures (picture empty when measure_only) or draws UTF-8 text at a pixel size. False when the
// font cannot be read.
bool render(const std::string &font_path, int pixels, bool bold, const std::string &utf8,
            bool measure_only, Raster *out);

}  // namespace korva_prn
