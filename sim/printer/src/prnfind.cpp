// simprnfind: finds a text on a printed page as the simulated printer draws it. The text is
// rendered with the printer's own renderer (libkorva's, the one FtPrnStr draws with) in the given
// font, size and style, made black and white as a printed line is (coverage 128 and up is a dot;
// reversed, white dots in a black box), and looked for dot for dot anywhere on the page image.
//   simprnfind FONT    one request a line on the standard input:
//                      PAGE.png <TAB> SIZE <TAB> BOLD (0/1) <TAB> REVERSE (0/1) <TAB> TEXT (UTF-8)
// One answer a line: "found X Y" (the text's top-left corner on the image), "missing", or
// "error WHAT" (a page that cannot be read, a text that cannot be rendered).
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "prnpage.h"

namespace {

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> dots;  // 1: black
};

bool read_page(const std::string &path, Image *out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> gray(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, gray.data(), 0, nullptr)) return false;
    out->width = static_cast<int>(img.width);
    out->height = static_cast<int>(img.height);
    out->dots.resize(gray.size());
    for (size_t i = 0; i < gray.size(); ++i) out->dots[i] = gray[i] < 128;
    return true;
}

// The text as the printer puts it on the page (FtPrn: coverage >= 128 is a dot).
bool text_dots(const std::string &font, int size, bool bold, bool reverse, const std::string &text, Image *out) {
    korva_prn::Raster r;
    if (!korva_prn::render(font, size, bold, text, false, &r) || r.width < 1 || r.height < 1) return false;
    out->width = r.width;
    out->height = r.height;
    out->dots.resize(r.gray.size());
    for (size_t i = 0; i < r.gray.size(); ++i) out->dots[i] = (r.gray[i] >= 128) != reverse;
    return true;
}

bool find(const Image &page, const Image &t, int *fx, int *fy) {
    for (int y = 0; y + t.height <= page.height; ++y)
        for (int x = 0; x + t.width <= page.width; ++x) {
            bool same = true;
            for (int ty = 0; same && ty < t.height; ++ty) {
                const uint8_t *p = &page.dots[static_cast<size_t>(y + ty) * page.width + x];
                const uint8_t *q = &t.dots[static_cast<size_t>(ty) * t.width];
                for (int tx = 0; tx < t.width; ++tx)
                    if (p[tx] != q[tx]) {
                        same = false;
                        break;
                    }
            }
            if (same) {
                *fx = x;
                *fy = y;
                return true;
            }
        }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: simprnfind FONT < PAGE<TAB>SIZE<TAB>BOLD<TAB>REVERSE<TAB>TEXT lines\n");
        return 2;
    }
    const std::string font = argv[1];
    std::string cached_path;
    Image page;
    bool page_ok = false;
    for (std::string line; std::getline(std::cin, line);) {
        std::vector<std::string> w;
        std::istringstream in(line);
        for (std::string f; w.size() < 4 && std::getline(in, f, '\t');) w.push_back(f);
        std::string text;
        std::getline(in, text);
        if (w.size() < 4 || text.empty()) {
            std::cout << "error want PAGE, SIZE, BOLD, REVERSE and TEXT" << std::endl;
            continue;
        }
        if (w[0] != cached_path) {
            cached_path = w[0];
            page_ok = read_page(cached_path, &page);
        }
        Image t;
        int x = 0, y = 0;
        if (!page_ok) std::cout << "error page " << cached_path << " cannot be read" << std::endl;
        else if (!text_dots(font, atoi(w[1].c_str()), w[2] == "1", w[3] == "1", text, &t))
            std::cout << "error the text cannot be rendered" << std::endl;
        else if (find(page, t, &x, &y)) std::cout << "found " << x << " " << y << std::endl;
        else std::cout << "missing" << std::endl;
    }
    return 0;
}
