// Image calls of the UI library: files read back by outside tools (Python struct and pypng,
// pngcheck), pixel operations by table, the raw RGBA decoder, base64.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "qel/ftk_image_rgba.h"
#include "qel_fixture.h"

namespace {

namespace fs = std::filesystem;
using qeltest::QelTerminal;
using Bytes = std::vector<uint8_t>;
const std::string kTool = std::string(FTK_TESTS_DIR) + "/image_tool.py";

// QelOpen takes an argument count and a char pointer array. Both vectors are static so that the
// strings and the pointers into them outlive this call; a later call replaces them.
int open_with(std::vector<std::string> args) {
    static std::vector<std::string> keep;
    static std::vector<char *> store;
    keep = std::move(args);
    return QelOpen((int)keep.size(), qeltest::argv_of(keep, store));
}

// The command goes through the shell with its error output merged in. The exit status is dropped,
// so callers judge a tool by its text, and a pipe that can't be opened gives an empty string.
std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// A file that can't be opened gives an empty vector, not an error.
Bytes read_file(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
std::string hex(const Bytes &b) {
    std::string s;
    char t[3];
    // Three characters of buffer hold two digits and the terminator, so byte 0x0a becomes "0a" and
    // the leading zero is kept.
    for (uint8_t c : b) snprintf(t, sizeof t, "%02x", c), s += t;
    return s;
}

// "key=value" words of the tool's output.
std::map<std::string, std::string> fields(const std::string &out) {
    std::map<std::string, std::string> m;
    size_t at = 0;
    // Words end at a space or a newline. Words without '=' are skipped, and a repeated key keeps
    // its last value. The split is at the first '=', so "text=Title=title;Author=libqel" gives the
    // key "text" and the value "Title=title;Author=libqel".
    while (at < out.size()) {
        size_t end = out.find_first_of(" \n", at);
        if (end == std::string::npos) end = out.size();
        std::string w = out.substr(at, end - at);
        size_t eq = w.find('=');
        if (eq != std::string::npos) m[w.substr(0, eq)] = w.substr(eq + 1);
        at = end + 1;
    }
    return m;
}

using ImgPtr = std::unique_ptr<QelImg, void (*)(QelImg *)>;
// A null image gives an empty pointer whose deleter doesn't run, so the result of a load that may
// fail can be wrapped directly and then tested.
ImgPtr own(QelImg *i) { return ImgPtr(i, QelImgFree); }

// An image from RGBA pixels given as 0xRRGGBBAA words, row by row.
ImgPtr rgba_img(int w, int h, std::vector<uint32_t> px) {
    // The top byte of a word goes first: 0x11223380 becomes 11 22 33 80. The list must hold w * h
    // words, because the byte count passed on is checked against the size.
    Bytes b;
    for (uint32_t v : px) b.insert(b.end(), {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
    return own(QelRgbaToImg(b.data(), (int)b.size(), w, h));
}

// The buffer starts at zero because QelImgToRgba blends over what the destination already holds.
// Translucent pixels are therefore read here as if they lay on black.
std::vector<uint32_t> rgba_of(QelImg *img) {
    Bytes b((size_t)img->width * img->height * 4, 0);
    EXPECT_EQ(QelImgToRgba(img, b.data()), 0);
    std::vector<uint32_t> out;
    for (size_t i = 0; i < b.size(); i += 4)
        out.push_back((uint32_t)b[i] << 24 | b[i + 1] << 16 | b[i + 2] << 8 | b[i + 3]);
    return out;
}

class Images : public QelTerminal {
  protected:
    // The screen model has to be set before the library opens on it. The closing traces() drops
    // what set-up left, so a test's first expect_trace sees its own calls.
    void open(int bpp = 32) {
        term.ctl("screen model keypad320 " + std::to_string(bpp));
        ASSERT_EQ(open_with({"FB=/dev/fb", "INPUT=NULL"}), 0);
        fs::create_directories(term.root() + "/data/img");
        traces();
    }
    // The library takes paths as seen on the platform, while Python, pngcheck and std::filesystem
    // need the same file's place under the terminal's root.
    std::string pc(const std::string &platform_path) { return term.root() + platform_path; }
};

constexpr uint32_t R = 0xff0000ff, G = 0x00ff00ff, B = 0x0000ffff, W = 0xffffffff, K = 0x000000ff;

TEST_F(Images, FilesReadBackByOutsideTools) {
    open();
    // 24-bit BMP: every byte of the file.
    auto a = rgba_img(2, 2, {R, G, B, W});
    ASSERT_TRUE(a);
    ASSERT_EQ(QelImgSaveToFile(a.get(), "/data/img/a.bmp"), 0);
    auto f = fields(run("/usr/bin/python3 " + kTool + " bmp " + pc("/data/img/a.bmp")));
    // The whole map is compared, so an extra field fails too. Rows run from the bottom up in blue,
    // green, red order and are padded to 4 bytes: B and W give ff0000 ffffff 0000, then R and G
    // give 0000ff 00ff00 0000. Two rows of 8 bytes after the 54-byte header make 70.
    std::map<std::string, std::string> want{
        {"magic", "BM"}, {"filesize", "70"}, {"size", "70"}, {"reserved", "0,0"}, {"offset", "54"},
        {"header", "40"}, {"width", "2"}, {"height", "2"}, {"planes", "1"}, {"bits", "24"},
        {"compression", "0"}, {"imagesize", "0"}, {"res", "0,0"}, {"colours", "0,0"},
        {"pixels", "ff0000ffffff00000000ff00ff000000"}};
    EXPECT_EQ(f, want);

    // 1-bit BMP, named in capitals; greys either side of the luminance threshold.
    auto b = rgba_img(4, 2, {0x808080ff, 0x818181ff, G, R, W, K, B, W});
    // The bottom row comes first, with the leftmost pixel in the top bit: W K B W is 1001, or
    // 0x90. In the top row 0x80 grey falls to black and 0x81 grey rises to white, green counts as
    // light and red as dark, so 0110 gives 0x60. Two palette entries move the pixels from offset
    // 54 to 62, and two 4-byte rows end at 70.
    ASSERT_EQ(QelImgSaveToFile(b.get(), "/data/img/b.MBMP"), 0);
    f = fields(run("/usr/bin/python3 " + kTool + " bmp " + pc("/data/img/b.MBMP")));
    EXPECT_EQ(f["filesize"], "70");
    EXPECT_EQ(f["size"], "70");
    EXPECT_EQ(f["offset"], "62");
    EXPECT_EQ(f["bits"], "1");
    EXPECT_EQ(f["palette"], "00000000ffffff00");
    EXPECT_EQ(f["pixels"], "9000000060000000");

    // PNG under its own name and under a name of another format.
    auto c = rgba_img(3, 2, {R, G, B, 0x11223380, W, K});
    // Both names must give the same PNG content: a suffix of another format changes neither the
    // encoding nor the text chunks.
    for (const char *name : {"/data/img/c.png", "/data/img/d.jpg"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(QelImgSaveToFile(c.get(), name), 0);
        std::string check = run("pngcheck -vt " + pc(name));
        EXPECT_NE(check.find("32-bit RGB+alpha, non-interlaced"), std::string::npos) << check;
        EXPECT_NE(check.find("keyword: Title\n    title"), std::string::npos) << check;
        EXPECT_NE(check.find("keyword: Author\n    libqel"), std::string::npos) << check;
        EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;
        f = fields(run("/usr/bin/python3 " + kTool + " png " + pc(name)));
        EXPECT_EQ(f["depth"], "8");
        EXPECT_EQ(f["colortype"], "6");
        EXPECT_EQ(f["interlace"], "0");
        EXPECT_EQ(f["text"], "Title=title;Author=libqel");
        // the translucent pixel was blended over black: 0x11*0x80/256 and so on, opaque
        EXPECT_EQ(f["pixels"], "ff0000ff00ff00ff0000ffff09111affffffffff000000ff");
    }
    expect_no_trace();

    // Loading: the PNG suffix in any case, the BMP suffix only in small letters.
    fs::copy_file(pc("/data/img/c.png"), pc("/data/img/e.PNG"));
    fs::copy_file(pc("/data/img/a.bmp"), pc("/data/img/f.BMP"));
    auto e = own(QelImgLoadFromFile("/data/img/e.PNG"));
    ASSERT_TRUE(e);
    // The file holds the pixel already blended, so loading can't bring 0x11223380 back. 17 * 128 /
    // 256 is 8.5 and was stored as 9, 34 gave 17, and 51 gave 25.5, stored as 26.
    EXPECT_EQ(rgba_of(e.get()), (std::vector<uint32_t>{R, G, B, 0x09111aff, W, K}));
    EXPECT_EQ(QelImgLoadFromFile("/data/img/f.BMP"), nullptr);
    expect_trace("__QelImgLoadFromFile", "/data/img/f.BMP");
    auto back = own(QelImgLoadFromFile("/data/img/a.bmp"));
    ASSERT_TRUE(back);
    EXPECT_EQ(rgba_of(back.get()), (std::vector<uint32_t>{R, G, B, W}));
    auto mono = own(QelImgLoadFromFile("/data/img/b.MBMP"));
    EXPECT_EQ(mono, nullptr);  // ".MBMP" is not ".bmp"
    // Drops what the refused load left, so that the next expect_trace meets the save's own record.
    traces();

    // Writing into a missing folder.
    EXPECT_EQ(QelImgSaveToFile(a.get(), "/data/none/x.bmp"), QEL_ERR_IMGWRITE);
    expect_trace("__QelImgSaveToFile", "/data/none/x.bmp");
    // The same missing folder gives a different code here than for the BMP above, so the two
    // formats are checked apart.
    EXPECT_EQ(QelImgSaveToFile(a.get(), "/data/none/x.png"), QEL_ERR_ARG);
    expect_trace("__QelImgSaveToFile", "/data/none/x.png");
}

TEST_F(Images, Transforms) {
    open();
    // a b c / d e f
    const uint32_t a = 0x0a, b = 0x0b, c = 0x0c, d = 0x0d, e = 0x0e, f = 0x0f;
    // Each letter becomes an opaque pixel that differs in its blue byte alone: 0x0a turns into
    // 0x00000aff. Being opaque, it passes through rgba_of without blending.
    auto px = [](std::vector<uint32_t> v) {
        for (auto &x : v) x = x << 8 | 0xff;
        return v;
    };
    // On the grid a b c / d e f, mode 1 turns a quarter clockwise (d a / e b / f c), 2 turns by
    // half, 3 turns a quarter the other way, 4 swaps top and bottom, and 5 swaps left and right.
    // Quarter turns exchange width and height. Modes 0, 6 and -1 leave the image as it is and
    // still return 0.
    struct Case {
        int mode, w, h;
        std::vector<uint32_t> want;
    } cases[] = {
        {0, 3, 2, {a, b, c, d, e, f}}, {1, 2, 3, {d, a, e, b, f, c}}, {2, 3, 2, {f, e, d, c, b, a}},
        {3, 2, 3, {c, f, b, e, a, d}}, {4, 3, 2, {d, e, f, a, b, c}}, {5, 3, 2, {c, b, a, f, e, d}},
        {6, 3, 2, {a, b, c, d, e, f}}, {-1, 3, 2, {a, b, c, d, e, f}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.mode);
        // A fresh image per mode, since the transform works in place and would otherwise build on
        // the case before.
        auto img = rgba_img(3, 2, px({a, b, c, d, e, f}));
        ASSERT_TRUE(img);
        EXPECT_EQ(QelImgTransform(img.get(), k.mode), 0);
        EXPECT_EQ(img->width, k.w);
        EXPECT_EQ(img->height, k.h);
        EXPECT_EQ(rgba_of(img.get()), px(k.want));
    }
    EXPECT_EQ(QelImgTransform(nullptr, 1), QEL_ERR_ARG);
    expect_trace("QelImgTransform", "-1");
}

// A raw block: 16-byte header, then the given pixel bytes.
Bytes raw_block(int32_t w, int32_t h, const Bytes &pixels) {
    Bytes b(16, 0);
    // Width goes to bytes 0 to 3 and height to bytes 4 to 7, low byte first: 65536 is stored as 00
    // 00 01 00. Bytes 8 to 15 stay zero.
    for (int i = 0; i < 4; i++) b[i] = (uint8_t)(w >> 8 * i), b[4 + i] = (uint8_t)(h >> 8 * i);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

TEST_F(Images, RawRgbaDecoder) {
    open();
    Bytes full;
    // The largest colour byte is at i = 22 and is 220, so nothing wraps. Alpha is 0xff throughout,
    // so blending can't alter the values read back.
    for (int i = 0; i < 24; i++) full.push_back(i % 4 == 3 ? 0xff : (uint8_t)(i * 10));  // opaque
    auto img = own(QelImgLoadFromMem(raw_block(3, 2, full).data(), 40, QEL_IMG_RGBA));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 3);
    EXPECT_EQ(img->height, 2);
    // the bytes are the bitmap's own (blue, green, red, alpha); copying out to RGBA swaps them
    auto got = rgba_of(img.get());
    // The first pixel's bytes are 00 0a 14 ff, which must come back as 0x140a00ff.
    for (int i = 0; i < 6; i++) {
        const uint8_t *p = full.data() + 4 * i;
        uint32_t want = (uint32_t)p[2] << 24 | p[1] << 16 | p[0] << 8 | 0xff;
        EXPECT_EQ(got[i], want) << "pixel " << i;
    }

    Bytes opaque = {0x11, 0x22, 0x33, 0xff, 0x44, 0x55, 0x66, 0xff};
    // The header promises six pixels but the 24 bytes hold two after the 16-byte header. The block
    // is accepted, and the four pixels without data come out white.
    auto shortimg = own(QelImgLoadFromMem(raw_block(3, 2, opaque).data(), 24, QEL_IMG_RGBA));
    ASSERT_TRUE(shortimg);
    EXPECT_EQ(rgba_of(shortimg.get()), (std::vector<uint32_t>{0x332211ff, 0x665544ff, W, W, W, W}));

    // Refused blocks. Sizes such as 65536 x 65536 matter because the product is 2^32, which is 0
    // in 32 bits and would slip past an area check made in that width. The width 393213 is one
    // above the area accepted at the end of the test.
    struct Bad {
        const char *what;
        Bytes block;
        int length, type;
    } bad[] = {
        {"15 bytes", Bytes(15, 1), 15, QEL_IMG_RGBA},
        {"0 bytes", Bytes(16, 1), 0, QEL_IMG_RGBA},
        {"above the largest block", raw_block(1, 1, Bytes(FTK_RGBA_MAX_BLOCK - 16 + 1, 0xff)),
         FTK_RGBA_MAX_BLOCK + 1, QEL_IMG_RGBA},
        {"100000 x 100000", raw_block(100000, 100000, {}), 16, QEL_IMG_RGBA},
        {"65536 x 65536 (product wraps in 32 bits)", raw_block(65536, 65536, {}), 16, QEL_IMG_RGBA},
        {"width 0", raw_block(0, 5, Bytes(8, 0)), 24, QEL_IMG_RGBA},
        {"negative height", raw_block(2, -1, Bytes(8, 0)), 24, QEL_IMG_RGBA},
        {"pixel area above the largest", raw_block(393213, 1, {}), 16, QEL_IMG_RGBA},
        {"type 2", raw_block(1, 1, Bytes(4, 0)), 20, 2},
        {"negative length", raw_block(1, 1, Bytes(4, 0)), -20, QEL_IMG_RGBA},
    };
    for (const auto &k : bad) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(QelImgLoadFromMem(k.block.data(), k.length, k.type), nullptr);
        // Each refusal must leave exactly one trace. The count stays at 1 from row to row because
        // reading the traces also empties them.
        EXPECT_EQ(traces().size(), 1u);
    }
    // the largest pixel area is still accepted
    auto largest = own(QelImgLoadFromMem(raw_block(393212, 1, {}).data(), 16, QEL_IMG_RGBA));
    ASSERT_TRUE(largest);
    // The block ends with its header, so this image has no pixel data at all and its last pixel is
    // the white fill.
    EXPECT_EQ(rgba_of(largest.get()).back(), W);
}

TEST_F(Images, CopyOutBlendsAndChecksLengths) {
    open();
    auto img = rgba_img(1, 1, {0xff000080});
    Bytes zero(4, 0), ones(4, 0xff);
    ASSERT_EQ(QelImgToRgba(img.get(), zero.data()), 0);
    ASSERT_EQ(QelImgToRgba(img.get(), ones.data()), 0);
    // Red 0xff at alpha 0x80 comes out as 0x80 over black. Over white, red stays full while green
    // and blue drop to 0x7f. The result is opaque in both cases, even where the destination's
    // alpha was 0.
    EXPECT_EQ(hex(zero), "800000ff");
    EXPECT_EQ(hex(ones), "ff7f7fff");

    Bytes px(23, 0);
    // 3 * 2 pixels need 24 bytes, so 23 is one short. The trace names the length given and the
    // size asked for.
    EXPECT_EQ(QelRgbaToImg(px.data(), 23, 3, 2), nullptr);
    expect_trace("__QelRgbaToImg", "23 3*2");
    EXPECT_EQ(QelRgbaToImg(px.data(), 0, 65536, 65536), nullptr);  // 2^34 does not wrap to 0
    expect_trace("__QelRgbaToImg", "0 65536*65536");
    // -1 * -1 * 4 is 4, which equals the length passed, so comparing the product with the length
    // would not be enough to refuse this.
    EXPECT_EQ(QelRgbaToImg(px.data(), 4, -1, -1), nullptr);
    traces();

    auto lo = rgba_img(4, 1, {0x010101ff, 0x020202ff, 0x030303ff, 0x040404ff});
    auto ro = rgba_img(4, 1, {0x050505ff, 0x060606ff, 0x070707ff, 0x080808ff});
    // One column comes from the left image and three from the right. The right image's columns
    // keep their own places, so its first pixel, 5, is the one that drops out.
    auto mix = own(QelImgCompose(lo.get(), ro.get(), 1, 3));
    ASSERT_TRUE(mix);
    EXPECT_EQ(rgba_of(mix.get()), (std::vector<uint32_t>{0x010101ff, 0x060606ff, 0x070707ff, 0x080808ff}));
    auto rgb = rgba_img(2, 1, {0x102030ff, W});
    // Three bytes a pixel for blue, green, red and one byte a pixel for grey, with no row padding:
    // two pixels fill exactly 6 and 2 bytes.
    Bytes bgr(6, 0), grey(2, 0);
    EXPECT_EQ(QelImgToBgr24(rgb.get(), bgr.data()), 0);
    EXPECT_EQ(QelImgToGray8(rgb.get(), grey.data()), 0);
    EXPECT_EQ(hex(bgr), "302010ffffff");
    EXPECT_EQ(grey[1], 0xff);
    // The two widths must add up to the 4 columns of the images, and neither may be negative. 1 +
    // 2 and 2 + 3 miss the sum, while -1 + 5 and 5 - 1 reach it and are refused for their sign.
    for (auto [lw, rw] : std::vector<std::pair<int, int>>{{1, 2}, {2, 3}, {-1, 5}, {5, -1}}) {
        EXPECT_EQ(QelImgCompose(lo.get(), ro.get(), lw, rw), nullptr);
        expect_trace("__QelImgCompose", "-1");
    }

    auto resized = rgba_img(2, 2, {W, W, W, W});
    // The image is resized in place, so its own width and height change. White scaled in whatever
    // way stays white, which leaves the size and the 5 * 3 pixels as the thing tested.
    EXPECT_EQ(QelImgResize(resized.get(), 5, 3), 0);
    EXPECT_EQ(resized->width, 5);
    EXPECT_EQ(resized->height, 3);
    EXPECT_EQ(rgba_of(resized.get()), std::vector<uint32_t>(15, W));
}

TEST_F(Images, FrameBufferOnTheSixteenBitModel) {
    open(16);
    auto img = rgba_img(3, 1, {R, G, B});
    Bytes small(3, 0), fb(6, 0);
    // Three pixels at 2 bytes need 6 bytes. The refusal is traced twice, first with the sizes by
    // the inner function and then with the code by the public one, and the order is part of the
    // check.
    EXPECT_EQ(QelImgToFrameBuffer(img.get(), small.data(), 3), QEL_ERR_NOMEM);
    auto t = traces();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].label, "__QelImgToFrameBuffer");
    EXPECT_EQ(t[0].value, "3<3*1*2");
    EXPECT_EQ(t[1].label, "QelImgToFrameBuffer");
    EXPECT_EQ(t[1].value, "-7");
    // Success returns the number of bytes written, not 0.
    EXPECT_EQ(QelImgToFrameBuffer(img.get(), fb.data(), 6), 6);
    // Five bits of red, six of green and five of blue, low byte first: red 0xf800 is stored as 00
    // f8, green 0x07e0 as e0 07 and blue 0x001f as 1f 00.
    EXPECT_EQ(hex(fb), "00f8e0071f00");

    auto back = own(QelFrameBufferToImg(fb.data(), 6, 3, 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(rgba_of(back.get()), (std::vector<uint32_t>{R, G, B}));
    EXPECT_EQ(QelFrameBufferToImg(fb.data(), 5, 3, 1), nullptr);
    expect_trace("__QelFrameBufferToImg", "5<3*1*2");
    // width and height below 1 count as 1
    auto one = own(QelFrameBufferToImg(fb.data(), 2, 0, -4));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->width, 1);
    EXPECT_EQ(one->height, 1);
}

// Every 16-bit value through QelFrameBufferToImg and back, on rows whose lengths leave every
// remainder of the wide loops: each field widened with its top bits repeated, narrowed back exactly.
TEST_F(Images, SixteenBitConversionsOfEveryValue) {
    open(16);
    const int w = 8191, h = 8;  // 65,528 values a pass, a width that is no multiple of 8 or 16
    // The first pass covers 0 to 65527. The second starts at 65528, takes the last eight values
    // and then wraps to 0 through the 16-bit cast, so two passes reach all 65,536.
    for (uint32_t first = 0; first < 65536; first += w * h) {
        Bytes fb((size_t)w * h * 2);
        for (size_t i = 0; i < (size_t)w * h; i++) {
            uint16_t v = (uint16_t)(first + i);
            fb[2 * i] = (uint8_t)v, fb[2 * i + 1] = (uint8_t)(v >> 8);
        }
        auto img = own(QelFrameBufferToImg(fb.data(), (int)fb.size(), w, h));
        ASSERT_TRUE(img);
        auto px = rgba_of(img.get());
        for (size_t i = 0; i < px.size(); i++) {
            uint32_t v = (uint16_t)(first + i), r = v >> 11, g = v >> 5 & 63, b = v & 31;
            // Repeating the top bits maps the full range onto 0 to 255: red 31 gives 248 | 7 =
            // 255, and green 32 gives 128 | 2 = 130. The low bits added here are the ones that
            // narrowing removes.
            uint32_t want = ((r << 3) | (r >> 2)) << 24 | ((g << 2) | (g >> 4)) << 16 | ((b << 3) | (b >> 2)) << 8 | 0xff;
            ASSERT_EQ(px[i], want) << "value " << v;
        }
        Bytes again(fb.size());
        // The way back must restore the very bytes that went in, so a value that narrows to its
        // neighbour fails here.
        ASSERT_EQ(QelImgToFrameBuffer(img.get(), again.data(), (int)again.size()), (int)again.size());
        ASSERT_EQ(again, fb);
    }
}

TEST_F(Images, Base64) {
    struct Vec {
        const char *in, *out;
    } vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto &v : vectors) {
        // The buffer is zeroed so that the result reads as a terminated string whether or not the
        // encoder writes a terminator.
        char out[16] = {};
        int n = (int)strlen(v.in);
        // The capacity is exactly the encoded length, which shows that no room for a terminator is
        // asked for. One character less, tried below, must give -1.
        EXPECT_EQ(QelBase64Encode(v.in, n, out, (int)strlen(v.out)), (int)strlen(v.out)) << v.in;
        EXPECT_EQ(std::string(out), v.out);
        if (*v.out) {
            EXPECT_EQ(QelBase64Encode(v.in, n, out, (int)strlen(v.out) - 1), -1) << v.in;
        }
    }

    int err = 123;
    // The text is valid, so the error can come only from the library not being open yet. The
    // encoder above already worked in that state. open() therefore has to stay below this check.
    EXPECT_EQ(QelImgLoadFromBase64("Zm9v", &err), nullptr);
    EXPECT_EQ(err, QEL_ERR_NOT_OPEN);
    open();

    // a 2x2 PNG, encoded here with the encoder under test and decoded by the loader
    auto src = rgba_img(2, 2, {R, G, B, W});
    ASSERT_EQ(QelImgSaveToFile(src.get(), "/data/img/p.png"), 0);
    Bytes png = read_file(pc("/data/img/p.png"));
    // Every started group of three bytes takes four characters: 1 byte gives 4 * (3 / 3) = 4, and
    // 4 bytes give 4 * (6 / 3) = 8.
    std::string text(4 * ((png.size() + 2) / 3), '\0');
    ASSERT_EQ(QelBase64Encode(png.data(), (int)png.size(), text.data(), (int)text.size()), (int)text.size());
    struct Case {
        const char *what;
        const char *text;
        int code;
    } cases[] = {
        {"null text", nullptr, QEL_ERR_ARG},
        {"5 characters", "Zm9vY", QEL_ERR_ARG},
        {"a GIF", "R0lGODlhAQABAAAAACw=", QEL_ERR_UNSUPPORTED},
        {"empty", "", QEL_ERR_UNSUPPORTED},
        {"a BMP header only", "Qk0AAAAA", QEL_ERR_UNSUPPORTED},
        {"the PNG cut short", nullptr, QEL_ERR_UNSUPPORTED},
        {"the PNG", text.c_str(), 0},
    };
    // Forty characters are ten whole groups, so the text still decodes, to 30 bytes. The failure
    // then comes from the image data and gives the unsupported code, not the argument code.
    std::string cut = text.substr(0, 40);
    // The index is that of the "cut short" row, so it has to follow if rows are added or moved.
    // The string must outlive the loop, since the row keeps a bare pointer.
    cases[5].text = cut.c_str();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        err = 123;
        auto img = own(QelImgLoadFromBase64(k.text, &err));
        if (k.code == 0) {
            ASSERT_TRUE(img);
            // Success leaves the caller's error variable alone: it still holds the 123 set before
            // the call.
            EXPECT_EQ(err, 123);
            EXPECT_EQ(rgba_of(img.get()), (std::vector<uint32_t>{R, G, B, W}));
            expect_no_trace();
        } else {
            EXPECT_EQ(img, nullptr);
            EXPECT_EQ(err, k.code);
            expect_trace("__QelImgLoadFromBase64", std::to_string(k.code));
        }
    }
    EXPECT_EQ(QelImgLoadFromBase64("Zm9vY", nullptr), nullptr);  // no error pointer
}

// Nothing opens the library here. The not-open check comes before the argument check, since null
// images get the not-open code too. Five calls leave a trace with that code, and freeing null
// leaves none.
TEST_F(Images, ClosedLibrary) {
    Bytes px(4, 0xff);
    EXPECT_EQ(QelRgbaToImg(px.data(), 4, 1, 1), nullptr);
    EXPECT_EQ(QelImgLoadFromMem(px.data(), 4, QEL_IMG_BMP), nullptr);
    EXPECT_EQ(QelImgLoadFromFile("/data/x.png"), nullptr);
    EXPECT_EQ(QelImgToRgba(nullptr, px.data()), QEL_ERR_NOT_OPEN);
    EXPECT_EQ(QelImgSaveToFile(nullptr, "/data/x.png"), QEL_ERR_NOT_OPEN);
    QelImgFree(nullptr);
    auto t = traces();
    ASSERT_EQ(t.size(), 5u);
    for (const auto &x : t) EXPECT_EQ(x.value, "-6") << x.label;
}

}  // namespace
