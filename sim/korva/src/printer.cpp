// The thermal printer of the simulated terminal: a process-wide page 384 dots wide under one
// mutex, printed to "<root>/sim/printer/page-NNNN.png" with a line per operation in
// "<root>/sim/printer/print.log". Paper and status come from the hub's "printer" region.
#include <dirent.h>
#include <stdlib.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <png.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "korva.h"
#include "korva_err.h"
#include "prnpage.h"
#include "sim/client.h"
#include "sim/printer.h"
#include "syscore/termroot.h"

namespace korva_prn {
namespace {

// State of the one page, guarded by lock(). The size of bits is kept a multiple of kRowBytes. A
// set bit is a black dot and the top bit of a byte is the leftmost, so dot 10 is mask 0x20 of byte
// 1. The write position can lie above the last row after a feed backwards.
struct Page {
    bool open = false;
    std::vector<uint8_t> bits;  // rows of kRowBytes
    int y = 0;                  // write position
    int indent = 0;
    // No font selected; OsPrnPrintf then takes the first installed one.
    int font = -1;
    // Width and height of ASCII characters, then width and height of the others. OsPrnPrintf takes
    // a line's height from cell[1] or cell[3].
    int cell[4] = {8, 8, 12, 12};
    int reverse = 0;
};
Page g;
std::map<int, std::string> g_fonts;  // OsOpenFont handles: font file paths
// Handles only count up, so a closed handle never comes to name a font opened later.
int g_next_font = 0;
int g_last_page = 0;  // the number of the page this process printed last (0: none)

// "<root>/sim/printer"; "" without a terminal root (nothing is written then).
std::string dir() {
    const char *root = term_root();
    return root && *root ? std::string(root) + "/sim/printer" : std::string();
}

const sim::PrinterShm *region() { return static_cast<const sim::PrinterShm *>(sim::shm_region(sim::kPrinterRegion)); }

// The code a "printer fail-at" gives this page print or check (0: ready), from the hub.
int scripted_fault(const char *what) {
    // No answer counts as no fault. Callers ask only while the region's fail_armed is set, which
    // spares a hub request on ordinary prints.
    std::string body;
    if (sim::hub_request({"printer", what}, &body) != 0) return 0;
    return atoi(body.c_str());
}

int used_rows() { return static_cast<int>(g.bits.size() / kRowBytes); }

// Back to the values a new Page starts with. The open state and the selected font are left alone.
void reset_settings() {
    g.indent = 0;
    g.cell[0] = g.cell[1] = 8;
    g.cell[2] = g.cell[3] = 12;
    g.reverse = 0;
}

void (*g_discard_hook)() = nullptr;

void discard(const char *why) {
    // The hook runs before the rows are cleared and also for an empty page. The caller holds
    // lock() at this point, so a hook that takes it again relies on the mutex being recursive.
    if (g_discard_hook) g_discard_hook();
    if (used_rows() > 0) log(std::string("page discarded rows=") + std::to_string(used_rows()) + " (" + why + ")");
    g.bits.clear();
    g.y = 0;
}

// The caller must make sure that g.bits holds at least this many rows; OsPrnStart pads the page
// first. Returns false when the file cannot be opened, libpng reports an error or the final close
// fails.
bool write_png(const std::string &path, int rows) {
    // A white border on the left and right: 384 dots make a picture 464 pixels wide.
    const int margin = 40, width = kDots + 2 * margin;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = p ? png_create_info_struct(p) : nullptr;
    // libpng reports errors by jumping back to this setjmp, so this branch cleans up both after a
    // failed creation and after an error in any later png call.
    if (!p || !info || setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        fclose(f);
        return false;
    }
    png_init_io(p, f);
    png_set_IHDR(p, info, width, rows, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    std::vector<uint8_t> line(width);
    for (int r = 0; r < rows; ++r) {
        // Each line starts white and only set dots become 0. Dot 10 lands at pixel 50, behind the
        // margin.
        std::fill(line.begin(), line.end(), 255);
        for (int x = 0; x < kDots; ++x)
            if (g.bits[static_cast<size_t>(r) * kRowBytes + x / 8] & (0x80 >> (x % 8))) line[margin + x] = 0;
        png_write_row(p, line.data());
    }
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    // Buffered data may reach the disk only at the close, so its result counts as part of the
    // write.
    return fclose(f) == 0;
}

}  // namespace

// A function-local static exists from its first use, so other files can take the lock whatever the
// order of static initialisation.
std::recursive_mutex &lock() {
    static std::recursive_mutex m;
    return m;
}

void set_discard_hook(void (*hook)()) {
    std::lock_guard<std::recursive_mutex> l(lock());
    g_discard_hook = hook;
}

// Takes no lock itself; the caller holds lock(). With y at 100 and 24 rows the page grows to at
// least 124 rows and y ends at 124.
void put_rows(const std::vector<uint8_t> &bits, int rows) {
    size_t need = static_cast<size_t>(g.y + rows) * kRowBytes;
    if (g.bits.size() < need) g.bits.resize(need, 0);
    // Dots are OR-ed in, so printing over rows that a backward feed went back to adds black and
    // never erases. Input shorter than the given rows leaves the rest as it was.
    for (size_t i = 0; i < static_cast<size_t>(rows) * kRowBytes && i < bits.size(); ++i)
        g.bits[static_cast<size_t>(g.y) * kRowBytes + i] |= bits[i];
    g.y += rows;
}

void log(const std::string &line) {
    std::string d = dir();
    // Without a terminal root the line is dropped. Only the last directory level is created here,
    // and the file is closed after each line, so a reader sees it at once.
    if (d.empty()) return;
    mkdir(d.c_str(), 0755);
    if (FILE *f = fopen((d + "/print.log").c_str(), "a")) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
}

// The library handle and the face cache are shared without a lock of their own, so callers hold
// lock(), as OsPrnPrintf does. Faces stay open for the life of the process under their path. With
// measure_only the width, height and ascent are set and gray stays empty.
bool render(const std::string &font_path, int pixels, bool bold, const std::string &utf8,
            bool measure_only, Raster *out) {
    static FT_Library lib = nullptr;
    static std::map<std::string, FT_Face> faces;
    *out = Raster{};
    if (!lib && FT_Init_FreeType(&lib) != 0) return false;
    FT_Face face = nullptr;
    auto it = faces.find(font_path);
    if (it != faces.end()) face = it->second;
    else {
        if (FT_New_Face(lib, font_path.c_str(), 0, &face) != 0) return false;
        // Only a face that loaded is kept, so a font file that was missing is tried again next
        // time.
        faces[font_path] = face;
    }
    if (pixels < 1) pixels = 1;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) != 0) return false;
    // FreeType gives these in 1/64 pixel. The shift cuts the ascent down, while adding 63 rounds
    // the height up: 1500 / 64 is 23.4 and becomes 24.
    out->ascent = static_cast<int>(face->size->metrics.ascender >> 6);
    out->height = static_cast<int>((face->size->metrics.height + 63) >> 6);
    // Also in 1/64 pixel: one pixel of extra weight per 24 pixels of size, but at least one. Size
    // 48 gives 128, two pixels; size 16 would give 42 and is raised to 64.
    const FT_Pos strength = bold ? std::max<FT_Pos>(64, pixels * 64 / 24) : 0;
    // Decode UTF-8 (bad bytes count as U+FFFD).
    std::vector<uint32_t> cps;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The sequence length from the lead byte, or 0 for a byte that cannot start one. E2 82 AC
        // has length 3 and yields 2, then 0x82, then 0x20AC.
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        bool ok = n > 0 && i + static_cast<size_t>(n) <= utf8.size();
        for (int k = 1; ok && k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) ok = false;
            else cp = cp << 6 | (cc & 0x3F);
        }
        cps.push_back(ok ? cp : 0xFFFD);
        // After a bad sequence only one byte is skipped, so a good character behind it survives:
        // C3 41 gives U+FFFD and then 'A'.
        i += ok ? static_cast<size_t>(n) : 1;
    }
    // Two passes: the width, then the picture.
    for (int pass = 0; pass < (measure_only ? 1 : 2); ++pass) {
        int pen = 0;
        // The first pass has set the width by now, so the buffer can get its final size.
        if (pass == 1) out->gray.assign(static_cast<size_t>(out->width) * out->height, 0);
        for (uint32_t cp : cps) {
            // A character that cannot be loaded is skipped in both passes and takes no width, so
            // the picture still fits the measured width.
            if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) continue;
            FT_GlyphSlot gs = face->glyph;
            if (strength && gs->format == FT_GLYPH_FORMAT_OUTLINE) FT_Outline_Embolden(&gs->outline, strength);
            // Advances are rounded up to whole pixels and include the bold weight. Both passes
            // must compute them alike, or the drawing would not match the width.
            int adv = static_cast<int>((gs->advance.x + strength + 63) >> 6);
            if (pass == 1 && FT_Render_Glyph(gs, FT_RENDER_MODE_NORMAL) == 0) {
                const FT_Bitmap &b = gs->bitmap;
                for (unsigned r = 0; r < b.rows; ++r)
                    for (unsigned c = 0; c < b.width; ++c) {
                        int x = pen + gs->bitmap_left + static_cast<int>(c);
                        // bitmap_top counts upwards from the baseline: with ascent 20 and top 15
                        // the glyph starts at row 5. Parts outside the raster are clipped by the
                        // next test, for instance where a glyph reaches left of its origin.
                        int y = out->ascent - gs->bitmap_top + static_cast<int>(r);
                        if (x < 0 || y < 0 || x >= out->width || y >= out->height) continue;
                        uint8_t v = b.buffer[static_cast<long>(r) * b.pitch + c];
                        uint8_t &d = out->gray[static_cast<size_t>(y) * out->width + x];
                        // Where neighbouring glyphs overlap the darker value wins, so the empty
                        // part of one box does not wipe out the other.
                        d = std::max(d, v);
                    }
            }
            pen += adv;
        }
        if (pass == 0) out->width = pen;
    }
    return true;
}

}  // namespace korva_prn

using namespace korva_prn;

extern "C" int OsPrnOpen(int printer, const char *target) {
    std::lock_guard<std::recursive_mutex> l(lock());
    int r = 0;
    if (printer != 0) r = ERR_OS_BAD_ARG;
    else if (const auto *s = region(); s && s->status.load() == ERR_OS_BUSY) r = ERR_OS_BUSY;
    if (r == 0) g.open = true;  // reopening keeps the page
    sim::calllog("OsPrnOpen", r, "%d, %s", printer, target ? target : "NULL");
    return r;
}

extern "C" int OsPrnClose(void) {
    std::lock_guard<std::recursive_mutex> l(lock());
    // Runs even when the printer was not open. The indent, cell sizes and font outlive the close.
    discard("closed");
    g.open = false;
    sim::calllog("OsPrnClose", 0, "%s", "");
    return 0;
}

extern "C" int OsPrnReset(void) {
    std::lock_guard<std::recursive_mutex> l(lock());
    discard("reset");
    reset_settings();
    sim::calllog("OsPrnReset", 0, "%s", "");
    return 0;
}

extern "C" int OsPrnCheck(void) {
    std::lock_guard<std::recursive_mutex> l(lock());
    int r = 0;
    const auto *s = region();
    if (!g.open) r = ERR_OS_NOT_OPEN;
    else if (s && s->paper_out.load()) r = ERR_PRN_PAPER_OUT;
    else if (s) r = s->status.load();
    // The hub is asked for a scripted fault only when the page shows no other trouble, so a real
    // state such as paper out comes first.
    if (r == 0 && s && s->fail_armed.load()) r = scripted_fault("page-check");
    sim::calllog("OsPrnCheck", r, "%s", "");
    return r;
}

extern "C" int OsPrnFeed(int rows) {
    std::lock_guard<std::recursive_mutex> l(lock());
    // Negative rows move back up, but not above the top: from y 30, a feed of -50 gives 0. The
    // rows already there are kept.
    g.y = std::max(0, g.y + rows);
    // The fed rows become real white rows, so a feed at the end makes the printed page longer.
    if (static_cast<int>(g.bits.size() / kRowBytes) < g.y) g.bits.resize(static_cast<size_t>(g.y) * kRowBytes, 0);
    log("feed " + std::to_string(rows));
    sim::calllog("OsPrnFeed", 0, "%d", rows);
    return 0;
}

extern "C" int OsPrnSetIndent(int dots) {
    std::lock_guard<std::recursive_mutex> l(lock());
    int r = dots < 0 || dots >= kDots ? ERR_OS_BAD_ARG : 0;
    if (r == 0) g.indent = dots;
    sim::calllog("OsPrnSetIndent", r, "%d", dots);
    return r;
}

extern "C" int OsPrnPutImage(const unsigned char *image) {
    std::lock_guard<std::recursive_mutex> l(lock());
    // The first byte is the number of rows, up to 255. Each row follows as a two-byte length, high
    // byte first, and that many bytes. No total size is passed, so the caller's buffer must really
    // hold all of it.
    int rows = image ? image[0] : 0;
    if (rows < 1) {
        sim::calllog("OsPrnPutImage", ERR_OS_BAD_ARG, "rows=%d", rows);
        return ERR_OS_BAD_ARG;
    }
    std::vector<uint8_t> bits(static_cast<size_t>(rows) * kRowBytes, 0);
    const unsigned char *p = image + 1;
    int first_len = -1;
    for (int r = 0; r < rows; ++r) {
        int len = p[0] << 8 | p[1];
        p += 2;
        if (first_len < 0) first_len = len;
        for (int i = 0; i < len * 8; ++i) {
            int x = g.indent + i;
            // Dots beyond the right edge are dropped, but the pointer still moves on by the row's
            // full length, which keeps the next row in step.
            if (x >= kDots) break;
            if (p[i / 8] & (0x80 >> (i % 8))) bits[static_cast<size_t>(r) * kRowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        p += len;
    }
    put_rows(bits, rows);
    log("image rows=" + std::to_string(rows) + " bytes=" + std::to_string(first_len) + " indent=" + std::to_string(g.indent));
    sim::calllog("OsPrnPutImage", 0, "rows=%d, bytes=%d, indent=%d", rows, first_len, g.indent);
    return 0;
}

extern "C" int OsPrnPrintf(const char *format, ...) {
    std::lock_guard<std::recursive_mutex> l(lock());
    char text[1024];
    va_list ap;
    va_start(ap, format);
    // Longer text is cut to 1023 bytes.
    vsnprintf(text, sizeof text, format ? format : "", ap);
    va_end(ap);
    // Each line in the cell height of its characters, drawn with the selected (or first) font.
    std::string font;
    if (g_fonts.count(g.font)) font = g_fonts[g.font];
    else {
        char names[1][128];
        // With no font at all the lines stay blank but still take up their height.
        if (OsEnumFont(names, 1) == 1) font = term::map_path(std::string("/data/opt/fonts/") + names[0]);
    }
    std::string all = text, line;
    // The index runs up to the size itself so that a last line without a newline is printed too.
    // An empty text therefore gives one blank line.
    for (size_t i = 0; i <= all.size(); ++i) {
        if (i < all.size() && all[i] != '\n') {
            line += all[i];
            continue;
        }
        // A single non-ASCII byte switches the whole line to the other height; an empty line
        // counts as ASCII.
        bool ascii = std::all_of(line.begin(), line.end(), [](char c) { return (c & 0x80) == 0; });
        int h = ascii ? g.cell[1] : g.cell[3];
        Raster ras;
        std::vector<uint8_t> bits(static_cast<size_t>(h) * kRowBytes, 0);
        // A font's line height can exceed the pixel size asked for, so rows beyond h are cut. Grey
        // values from 128 up become black dots.
        if (!font.empty() && render(font, h, false, line, false, &ras))
            for (int y = 0; y < std::min(h, ras.height); ++y)
                for (int x = 0; x < std::min(kDots, ras.width); ++x)
                    if (ras.gray[static_cast<size_t>(y) * ras.width + x] >= 128)
                        bits[static_cast<size_t>(y) * kRowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        // Inverts the full width, including the blank part right of the text.
        if (g.reverse)
            for (auto &b : bits) b = static_cast<uint8_t>(~b);
        put_rows(bits, h);
        log("printf rows=" + std::to_string(h) + " reverse=" + std::to_string(g.reverse) + " text=\"" + line + "\"");
        line.clear();
        // A closing newline ends the last line without starting another: "A\nB\n" prints two
        // lines, not three.
        if (i + 1 == all.size()) break;
    }
    sim::calllog("OsPrnPrintf", 0, "\"%s\"", text);
    return 0;
}

extern "C" int OsPrnSetFont(int handle) {
    std::lock_guard<std::recursive_mutex> l(lock());
    int r = handle < 0 ? ERR_OS_BAD_ARG : g_fonts.count(handle) ? 0 : ERR_OS_NO_FONT;
    if (r == 0) g.font = handle;
    sim::calllog("OsPrnSetFont", r, "%d", handle);
    return r;
}

extern "C" int OsPrnSelectFontSize(int aw, int ah, int ow, int oh) {
    std::lock_guard<std::recursive_mutex> l(lock());
    // One bad value rejects the call and all four old sizes stay.
    int r = aw < 1 || ah < 1 || ow < 1 || oh < 1 ? ERR_OS_BAD_ARG : 0;
    if (r == 0) {
        g.cell[0] = aw;
        g.cell[1] = ah;
        g.cell[2] = ow;
        g.cell[3] = oh;
    }
    sim::calllog("OsPrnSelectFontSize", r, "%d, %d, %d, %d", aw, ah, ow, oh);
    return r;
}

extern "C" int OsPrnSetReversal(int on) {
    std::lock_guard<std::recursive_mutex> l(lock());
    g.reverse = on ? 1 : 0;
    sim::calllog("OsPrnSetReversal", 0, "%d", on);
    return 0;
}

extern "C" int OsPrnStart(void) {
    std::lock_guard<std::recursive_mutex> l(lock());
    int r = 0;
    const auto *s = region();
    // A test holds the page (real time, bounded) to look at the screen while it prints.
    for (int i = 0; s && s->hold.load() && i < 60000; ++i) usleep(2000);
    // Neither of these two errors clears the page, so after a paper-out the same page can be
    // started again.
    if (!g.open) r = ERR_OS_NOT_OPEN;
    else if (s && s->paper_out.load()) r = ERR_PRN_PAPER_OUT;
    if (r == 0 && s && s->fail_armed.load()) {
        r = scripted_fault("page-start");
        if (r != 0) {
            log("page not printed: fault " + std::to_string(r));
            // A scripted fault loses the page, unlike paper out: the caller has to draw it again.
            g.bits.clear();
            g.y = 0;
        }
    }
    // Without a terminal root there is nowhere to write the picture, and the page is kept.
    if (r == 0 && dir().empty()) r = ERR_OS_INTERNAL;
    if (r == 0) {
        std::string d = dir();
        mkdir(d.c_str(), 0755);
        // The next page is the first free number. The last number this process printed is tried
        // first (its page still there and the next one free), so a long day's thousands of pages
        // are not looked at one by one for every print; anything else (the pages removed, another
        // process printing) looks again from page 1.
        auto taken = [&d](int k) {
            char name[32];
            snprintf(name, sizeof name, "page-%04d.png", k);
            struct stat st;
            return stat((d + "/" + name).c_str(), &st) == 0;
        };
        int n = 1;
        if (g_last_page > 0 && taken(g_last_page) && !taken(g_last_page + 1)) n = g_last_page + 1;
        else
            while (taken(n)) ++n;
        g_last_page = n;
        char name[32];
        snprintf(name, sizeof name, "page-%04d.png", n);
        // A PNG cannot have height 0, so an empty page is printed as one white row.
        int rows = std::max(1, used_rows());
        if (used_rows() < rows) g.bits.resize(static_cast<size_t>(rows) * kRowBytes, 0);
        if (!write_png(d + "/" + name, rows)) r = ERR_OS_INTERNAL;
        else log(std::string("page printed ") + name + " rows=" + std::to_string(rows));
        // The page is used up even when the file could not be written. The indent, cell sizes and
        // reversal stay for the next one.
        g.bits.clear();
        g.y = 0;
    } else if (r == ERR_PRN_PAPER_OUT) {
        log("page not printed: paper out");
    }
    sim::calllog("OsPrnStart", r, "%s", "");
    return r;
}

extern "C" int OsOpenFont(const char *name) {
    std::lock_guard<std::recursive_mutex> l(lock());
    int r = ERR_OS_NO_FONT;
    char names[64][128];
    int n = OsEnumFont(names, 64);
    // Only a name that the font listing returns is accepted, compared exactly, among at most 64
    // entries. Opening the same font again gives a new handle.
    for (int i = 0; name && i < n; ++i)
        if (strcmp(names[i], name) == 0) {
            r = g_next_font++;
            g_fonts[r] = term::map_path(std::string("/data/opt/fonts/") + name);
        }
    sim::calllog("OsOpenFont", r, "\"%s\"", name ? name : "NULL");
    return r;
}

extern "C" int OsCloseFont(int handle) {
    std::lock_guard<std::recursive_mutex> l(lock());
    int r = g_fonts.erase(handle) ? 0 : ERR_OS_NO_FONT;
    // If the closed font was the selected one, OsPrnPrintf goes back to the first installed font.
    if (g.font == handle) g.font = -1;
    sim::calllog("OsCloseFont", r, "%d", handle);
    return r;
}
