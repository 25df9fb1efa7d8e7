// The toolkit's BMP and PNG decoders: every supported depth and row order by table (BMP files
// built field by field here, PNG files written by pypng), name matching, and refused input.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ftk/ftk_image.h"
#include "simtest/terminal.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Px = std::vector<uint32_t>;  // 0xAARRGGBB, row by row

// Appends the low n bytes of v, lowest first, as BMP stores numbers: put(b, 0x1234, 2) adds 34 12.
// A negative int arrives as its two's complement, which is how a negative height gets written.
void put(Bytes &b, uint32_t v, int n) {
    for (int i = 0; i < n; i++) b.push_back((uint8_t)(v >> 8 * i));
}

// The tables below fill this aggregate by position, so the order of the fields must not change.
// Nothing ties w, h and bpp to the rows given, which lets a test describe a file whose header
// promises more than it holds.
struct Bmp {
    int bpp = 24, w = 1, h = 1, hsize = 40;
    bool top_down = false;
    uint32_t comp = 0, used = 0;
    std::vector<uint32_t> palette;  // 0x00RRGGBB
    std::vector<uint32_t> masks;    // bit fields (after a 40-byte header)
    std::vector<Bytes> rows;        // top row first, unpadded
    // Lays out the 14-byte file header, the info header, palette and masks, then the rows. The
    // size and offset fields are derived from what was really added, so a plain result is
    // consistent and tests break it on purpose.
    Bytes build() const {
        Bytes pal, body;
        // The 12-byte core header goes with three-byte palette entries, the later headers with
        // four-byte ones; both start with blue.
        for (uint32_t c : palette) put(pal, c, hsize == 12 ? 3 : 4);
        for (uint32_t m : masks) put(pal, m, 4);
        // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits give (72 + 31) / 32 * 4
        // = 12, that is 9 bytes of colour and 3 of padding.
        size_t stride = ((size_t)w * bpp + 31) / 32 * 4;
        for (int j = 0; j < (int)rows.size(); j++) {
            // The rows are listed from the top, so a bottom-up file takes them from the last one
            // back.
            Bytes r = rows[top_down ? j : rows.size() - 1 - j];
            r.resize(stride, 0);
            body.insert(body.end(), r.begin(), r.end());
        }
        // With a core header and 256 palette entries this is 14 + 12 + 768 = 794.
        uint32_t offset = 14 + hsize + (uint32_t)pal.size();
        Bytes b = {'B', 'M'};
        put(b, offset + (uint32_t)body.size(), 4);
        put(b, 0, 4);
        put(b, offset, 4);
        put(b, hsize, 4);
        if (hsize == 12) {
            // The core header has 16-bit sizes and ends after the depth, so it can't express
            // top-down order or compression.
            put(b, w, 2), put(b, h, 2), put(b, 1, 2), put(b, bpp, 2);
        } else {
            // A negative height is how BMP marks top-down rows.
            put(b, w, 4), put(b, top_down ? -h : h, 4), put(b, 1, 2), put(b, bpp, 2);
            put(b, comp, 4), put(b, 0, 4), put(b, 0, 4), put(b, 0, 4), put(b, used, 4), put(b, 0, 4);
            // Fills a header longer than 40 bytes with zeros up to its stated size; at 56 bytes
            // that leaves the four mask words zero for the test to fill in.
            b.resize(14 + hsize, 0);
        }
        b.insert(b.end(), pal.begin(), pal.end());
        b.insert(b.end(), body.begin(), body.end());
        return b;
    }
};

Px pixels(FtkBitmap *b) {
    Px out;
    const FtkColor *c = ftk_bitmap_lock(b);
    for (int i = 0; i < ftk_bitmap_width(b) * ftk_bitmap_height(b); i++) out.push_back(c[i]);
    return out;
}

// Null means the data was refused; otherwise the caller releases the bitmap with ftk_bitmap_unref.
FtkBitmap *bmp_mem(const Bytes &b) {
    FtkImageDecoder *d = ftk_image_bmp_decoder_create();
    return d->decode_mem(d, b.data(), b.size());
}

TEST(BmpDecoder, DepthsAndRowOrders) {
    const uint32_t r = 0xffff0000, g = 0xff00ff00, bl = 0xff0000ff, wh = 0xffffffff, k = 0xff000000;
    // Rows hold raw file bytes, wanted pixels are ARGB. In the 1-bit case 0xa5 is 10100101, giving
    // white, black, white and so on, and the ninth pixel is the top bit of 0x80. In the 32-bit
    // cases one nonzero fourth byte is enough to make all of them count as alpha, so the second
    // pixel there is wanted as 0x00060504, not opaque.
    struct Case {
        const char *what;
        Bmp bmp;
        Px want;
    } cases[] = {
        {"1 bit, bottom-up, 9 wide (two bytes a row)",
         {1, 9, 2, 40, false, 0, 0, {0x000000, 0xffffff}, {}, {{0xa5, 0x80}, {0x00, 0x00}}},
         {wh, k, wh, k, k, wh, k, wh, wh, k, k, k, k, k, k, k, k, k}},
        {"4 bit, top-down, 3 colours used",
         {4, 3, 1, 40, true, 0, 3, {0xff0000, 0x00ff00, 0x0000ff}, {}, {{0x01, 0x20}}},
         {r, g, bl}},
        {"4 bit, index past the palette is black",
         {4, 2, 1, 40, false, 0, 2, {0xff0000, 0x00ff00}, {}, {{0x1f}}},
         {g, k}},
        {"8 bit, core header with 3-byte palette",
         {8, 2, 2, 12, false, 0, 0, std::vector<uint32_t>(256, 0x0000ff), {}, {{0, 1}, {2, 3}}},
         {bl, bl, bl, bl}},
        {"24 bit, bottom-up with row padding",
         {24, 3, 2, 40, false, 0, 0, {}, {}, {{0, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0}, {0xff, 0xff, 0xff, 0, 0, 0, 1, 2, 3}}},
         {r, g, bl, wh, k, 0xff030201}},
        {"24 bit, top-down", {24, 1, 2, 40, true, 0, 0, {}, {}, {{0, 0, 0xff}, {0xff, 0, 0}}}, {r, bl}},
        {"32 bit, fourth bytes all 0: opaque",
         {32, 2, 1, 40, false, 0, 0, {}, {}, {{1, 2, 3, 0, 4, 5, 6, 0}}},
         {0xff030201, 0xff060504}},
        {"32 bit with alpha",
         {32, 2, 1, 40, false, 0, 0, {}, {}, {{1, 2, 3, 0x80, 4, 5, 6, 0}}},
         {0x80030201, 0x00060504}},
        {"16 bit 5-5-5", {16, 2, 1, 40, false, 0, 0, {}, {}, {{0x00, 0x7c, 0x1f, 0x00}}}, {r, bl}},
        {"16 bit fields 5-6-5",
         {16, 2, 1, 40, false, 3, 0, {}, {0xf800, 0x07e0, 0x001f}, {{0xe0, 0x07, 0x1f, 0x00}}},
         {g, bl}},
        {"32 bit fields R-G-B-A in the high bytes",
         {32, 1, 1, 56, false, 3, 0, {}, {}, {{0x40, 0x30, 0x20, 0x10}}},
         {0x40302010}},
    };
    // fields inside a 56-byte header
    Bytes in56 = cases[10].bmp.build();
    // In a 56-byte header the masks sit inside it, at 14 + 40 = 54, whereas Bmp::masks are written
    // after the header. That is why this case is patched by hand; the pixel offset of 70 stays
    // right.
    for (int i = 0; i < 4; i++) in56[54 + 4 * i + 0] = 0, in56[54 + 4 * i + 1] = 0, in56[54 + 4 * i + 2] = 0,
                                in56[54 + 4 * i + 3] = 0;
    // The pixel bytes 40 30 20 10 read as 0x10203040, so these masks pick R 30, G 20, B 10 and A
    // 40, the wanted 0x40302010.
    uint32_t m[4] = {0x0000ff00, 0x00ff0000, 0xff000000, 0x000000ff};  // R G B A
    for (int i = 0; i < 4; i++)
        for (int s = 0; s < 4; s++) in56[54 + 4 * i + s] = (uint8_t)(m[i] >> 8 * s);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The patched case is recognised by its address, so the index 10 here and above must
        // follow if cases are added before it.
        Bytes b = &c == &cases[10] ? in56 : c.bmp.build();
        FtkBitmap *bm = bmp_mem(b);
        ASSERT_NE(bm, nullptr);
        EXPECT_EQ(ftk_bitmap_width(bm), c.bmp.w);
        EXPECT_EQ(ftk_bitmap_height(bm), c.bmp.h);
        EXPECT_EQ(pixels(bm), c.want);
        ftk_bitmap_unref(bm);
    }
}

// The unchanged file is decoded first: only because it is accepted does a refusal below point to
// the altered field.
TEST(BmpDecoder, RefusesWhatDoesNotAddUp) {
    Bmp ok{24, 2, 2, 40, false, 0, 0, {}, {}, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}};
    Bytes good = ok.build();
    FtkBitmap *baseline = bmp_mem(good);
    ASSERT_NE(baseline, nullptr);
    ftk_bitmap_unref(baseline);
    // Returns a copy of the good file with n bytes overwritten at an offset, lowest first. The
    // offsets used are 10 for the pixel offset, 14 header size, 18 width, 22 height, 28 depth and
    // 30 compression.
    auto with = [&](size_t at, uint32_t v, int n) {
        Bytes b = good;
        for (int i = 0; i < n; i++) b[at + i] = (uint8_t)(v >> 8 * i);
        return b;
    };
    // Two entries are built short instead of patched. An 8-bit image with a used count of 0
    // implies 256 palette entries, yet its file ends after 54 bytes. With the 42-byte header,
    // three masks from offset 56 would need 68 bytes, and the file has 60.
    struct Bad {
        const char *what;
        Bytes data;
    } bad[] = {
        {"empty", {}},
        {"not BM", with(0, 'X', 1)},
        {"one byte short", Bytes(good.begin(), good.end() - 1)},
        {"header only", Bytes(good.begin(), good.begin() + 54)},
        {"offset past the end", with(10, 0xfffffff0u, 4)},
        {"width 0", with(18, 0, 4)},
        {"negative width", with(18, 0xfffffffeu, 4)},
        {"height 0", with(22, 0, 4)},
        {"height INT_MIN", with(22, 0x80000000u, 4)},
        {"100000 x 100000", with(22, 100000, 4)},
        {"65536 x 65536", with(18, 65536, 4)},
        {"2 bits a pixel", with(28, 2, 2)},
        {"RLE", with(30, 1, 4)},
        {"header size 20", with(14, 20, 4)},
        {"header size past the end", with(14, 0x7fffffff, 4)},
        {"palette past the end", Bmp{8, 1, 1, 40, false, 0, 0, {}, {}, {}}.build()},
        {"bit fields after a 42-byte header, masks past the end",
         Bmp{32, 1, 1, 42, false, 3, 0, {}, {}, {{1, 2, 3, 4}}}.build()},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(bmp_mem(b.data), nullptr);
    }
}

TEST(Decoders, NamesAndFiles) {
    simtest::Terminal term;
    term.use_here();
    FtkImageDecoder *bmp = ftk_image_bmp_decoder_create(), *png = ftk_image_png_decoder_create();
    // The table pins the differing rules: the BMP decoder wants its extension in lower case, the
    // PNG decoder takes either case, and both look only at the end of the name.
    struct Name {
        const char *name;
        bool bmp, png;
    } names[] = {{"a.bmp", true, false},  {"a.BMP", false, false}, {"a.Bmp", false, false},
                 {"a.png", false, true},  {"a.PNG", false, true},  {"a.pNg", false, true},
                 {"a.png.bmp", true, false}, {"bmp", false, false}, {"a.", false, false},
                 {"dir.bmp/a", false, false}};
    for (const auto &n : names) {
        EXPECT_EQ(bmp->match(bmp, n.name) == RET_OK, n.bmp) << n.name;
        EXPECT_EQ(png->match(png, n.name) == RET_OK, n.png) << n.name;
    }
    EXPECT_NE(bmp->match(bmp, nullptr), RET_OK);

    // Files go through the terminal root; the registry picks by name.
    std::filesystem::create_directories(term.path("/data"));
    Bytes one = Bmp{24, 1, 1, 40, false, 0, 0, {}, {}, {{1, 2, 3}}}.build();
    std::ofstream(term.path("/data/x.bmp"), std::ios::binary).write((const char *)one.data(), (long)one.size());
    // Both decoders must be registered before the lookup by name below can find them.
    ftk_image_decoder_register(bmp);
    ftk_image_decoder_register(png);
    FtkBitmap *b = ftk_image_decoder_decode("/data/x.bmp");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pixels(b), (Px{0xff030201}));
    ftk_bitmap_unref(b);
    EXPECT_EQ(ftk_image_decoder_decode("/data/missing.bmp"), nullptr);
    EXPECT_EQ(ftk_image_decoder_decode("/data/x.gif"), nullptr);
    ftk_deinit();
}

// Error output is merged into the result, so a caller can expect an empty string from a command
// that has nothing to complain about.
std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[512];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) pclose(p);
    return out;
}

Bytes slurp(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Whatever the colour type, the decoder must deliver 8-bit ARGB. Grey of 2 bits scales in steps of
// 0x55, so level 2 is wanted as 0xaa, and palette or colour-key transparency has to turn up in the
// alpha byte.
TEST(PngDecoder, ColourTypesByAnOutsideWriter) {
    simtest::Terminal term;
    const std::string tool = std::string(FTK_TESTS_DIR) + "/image_tool.py";
    struct Case {
        const char *kind;
        int w, h;
        Px want;
    } cases[] = {
        {"grey", 2, 2, {0xff000000, 0xffffffff, 0xff808080, 0xff404040}},
        {"grey2", 2, 2, {0xff000000, 0xffffffff, 0xffaaaaaa, 0xff555555}},
        {"greyalpha", 2, 2, {0xff000000, 0x00ffffff, 0x80808080, 0xff404040}},
        {"rgb16", 2, 1, {0xffff0000, 0xff0000ff}},
        {"palette", 2, 1, {0xffff0000, 0x800000ff}},
        {"rgba", 2, 1, {0x04010203, 0xfdfafbfc}},
        {"rgbtrns", 2, 1, {0x0000ff00, 0xff090807}},
        {"interlaced", 3, 3, {}},
    };
    // One decoder serves every case, so each image after the first also shows that the refused
    // cuts before it left no state behind.
    FtkImageDecoder *png = ftk_image_png_decoder_create();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        std::string file = term.root() + "/" + c.kind + ".png";
        ASSERT_EQ(run("/usr/bin/python3 " + tool + " make " + file + " " + c.kind), "");
        Bytes data = slurp(file);
        FtkBitmap *b = png->decode_mem(png, data.data(), data.size());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(ftk_bitmap_width(b), c.w);
        EXPECT_EQ(ftk_bitmap_height(b), c.h);
        Px want = c.want;
        if (want.empty())  // interlaced: RGB bytes counting up from 0
            for (int i = 0; i < 9; i++) want.push_back(0xff000000u | (3 * i) << 16 | (3 * i + 1) << 8 | (3 * i + 2));
        EXPECT_EQ(pixels(b), want);
        ftk_bitmap_unref(b);

        // a cut before the end of the image data is refused; one that drops only the closing
        // chunk (12 bytes) still has every pixel
        for (size_t n = 0; n < data.size(); n += 7) {
            Bytes cut(data.begin(), data.begin() + (long)n);
            FtkBitmap *x = png->decode_mem(png, cut.data(), cut.size());
            // For a 70-byte file, cuts below 58 bytes must be refused. From 58 on either answer is
            // accepted, but a bitmap that does come back must be complete.
            if (n + 12 < data.size()) {
                EXPECT_EQ(x, nullptr) << n;
            }
            if (x) {
                EXPECT_EQ(pixels(x), want) << n;
                ftk_bitmap_unref(x);
            }
        }
    }
    // a header that claims 20000 x 20000 is refused before anything is allocated for it
    Bytes data = slurp(term.root() + "/grey.png");
    // PNG numbers are stored highest byte first, the opposite of put.
    auto be32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) data[at + i] = (uint8_t)(v >> (24 - 8 * i));
    };
    // After the 8-byte signature and the chunk's length and type, the width is at 16 and the
    // height at 20.
    be32(16, 20000);
    be32(20, 20000);
    // the header's CRC no longer matches; fix it so that only the size is wrong
    uint32_t crc = 0xffffffffu;
    // A chunk's CRC covers its type and data but not its length: here bytes 12 to 28, four of type
    // and 13 of header. The term 0u - (crc & 1) is all ones when the low bit is set, so the
    // polynomial is applied only then.
    for (size_t i = 12; i < 29; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++) crc = crc >> 1 ^ (0xedb88320u & (0u - (crc & 1)));
    }
    // The CRC is stored inverted, directly after the data it covers.
    be32(29, ~crc);
    EXPECT_EQ(png->decode_mem(png, data.data(), data.size()), nullptr);
}

}  // namespace
