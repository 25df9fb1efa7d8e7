// Windows, clears and the on-screen QR code (read back from a screenshot by zbarimg).
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devfixture.h"
#include "ftk/ftk.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqwindow.h"
#include "simtest/models.h"
#include "zebrik.h"

namespace {

// Runs the window, clear, QR and BMP code on simulated terminals and checks it through return
// values and globals, the draw log, and screenshots decoded by an external reader. Tests that draw
// call start() with a model first, because sizes and the kind of QR object depend on it. The BMP
// and barcode error tests need no display and pass pixel buffers straight to the conversion and
// library calls. Canvases, font and QR objects are process-wide globals, so SetUp clears what an
// earlier test may have left and TearDown releases what this one made.
class Windows : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        log_close_all();
        Display_Size_Types = DisplaySizeTypes{};
        // Vq_CreateWindow keeps a canvas it finds in its slot, so a stale pointer here would be
        // taken for a live window.
        _Canvas[0] = _Canvas[1] = nullptr;
        stQrImg = nullptr;
        stQrBtn = nullptr;
    }
    void TearDown() override {
        ftk_drawlog_close();
        vqScr_destroyQr();
        Vq_DestroyWindow(0);
        Vq_DestroyWindow(1);
        if (sg_font) QelDestroyFont(sg_font);
        // The global outlives the test; left set, it would point at a destroyed font.
        sg_font = nullptr;
        DeviceTerminal::TearDown();
    }
    void start(const char *model) {
        open_display(model);
    }
    std::vector<std::string> drawlog(const std::string &path) {
        // Drawing may still be pending, so the log is read only after the display goes idle.
        QelWaitIdle(0);
        std::ifstream in(path);
        std::vector<std::string> lines;
        // Drops the first word of each line. A line without a space stays whole, since npos + 1
        // wraps to 0.
        for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.find(' ') + 1));
        return lines;
    }
    std::string zbar(const std::string &png) {
        // With --raw only the decoded text is printed, without a symbology prefix, so after
        // trimming newlines it can be compared directly with the source text.
        auto r = term.run({"/usr/bin/zbarimg", "--raw", "-q", png});
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
};

TEST_F(Windows, SizesPerLayoutAndOneWindowPerSlot) {
    struct Row {
        const char *model;
        int w, h, area;
    } rows[] = {{"R67", 480, 690, 626}, {"v590", 240, 290, 226}, {"v480", 320, 222, 158}};
    // In each row the working area is 64 less than the window height, for example 690 - 64 = 626.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.model);
        // From the second model on, the previous display must go first: font and canvases are
        // destroyed before QelClose, and the next model then starts with empty slots.
        if (keys_open_) {
            if (sg_font) QelDestroyFont(sg_font);
            sg_font = nullptr;
            Vq_DestroyWindow(0);
            Vq_DestroyWindow(1);
            QelClose();
            keys_open_ = false;
        }
        facility = TerminalFacility{};
        start(r.model);
        EXPECT_EQ(Vq_WindowHeight(), r.h);
        EXPECT_EQ(Vq_WorkingAreaHeight(), r.area);
        Vq_CreateWindow(1);
        QelCanvas *first = _Canvas[1];
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->width, r.w);
        EXPECT_EQ(first->height, r.h);
        // Creating a window in an occupied slot keeps the same canvas, and the other slot stays
        // empty.
        Vq_CreateWindow(1);
        EXPECT_EQ(_Canvas[1], first);
        EXPECT_EQ(_Canvas[0], nullptr);
        Vq_DestroyWindow(1);
        EXPECT_EQ(_Canvas[1], nullptr);
    }
}

TEST_F(Windows, ClearsOfAKeypadTerminal) {
    start("v480");
    std::string log = term.path("/clears.log");
    ASSERT_EQ(ftk_drawlog_open(log.c_str()), RET_OK);
    VqScrCleareCanvsArea(1);  // keypad: nothing
    Vq_ScrClsBuyNavType(2);
    VqScrShowBgColor(2, 0xFF101542u, 40, 0, 32);
    auto lines = drawlog(log);
    std::vector<std::string> draws;
    // Other logged operations are ignored, so the count of three also proves that the keypad call
    // above drew nothing.
    for (auto &l : lines)
        if (l.rfind("clear", 0) == 0 || l.rfind("rect", 0) == 0) draws.push_back(l);
    // The new background wipes the canvas, then the clear; the band is as wide as the screen.
    ASSERT_EQ(draws.size(), 3u) << testing::PrintToString(draws);
    EXPECT_NE(draws[0].find(" 0,0,320,240 bg=ffe1e1e1"), std::string::npos) << draws[0];
    EXPECT_NE(draws[1].find(" 0,0,320,176 bg=ffe1e1e1"), std::string::npos) << draws[1];
    // The width stays 320 although the band starts at x 40, so it extends to 360, past the right
    // edge.
    EXPECT_NE(draws[2].find(" 40,0,320,32 fg=ff101542"), std::string::npos) << draws[2];
}

TEST_F(Windows, FindExistsSearchesTheListOfTheKind) {
    tileCounter = 3;
    // Index 2 is the last one counted when tileCounter is 3. A miss returns 0, so a key at a
    // non-zero index tells a hit from a miss.
    showTileList[2].key = 77;
    tileCounterForm = 2;
    showTileListFrom[1].key = 78;
    EXPECT_EQ(findExists(77, 0), 2);
    EXPECT_EQ(findExists(78, 1), 1);
    EXPECT_EQ(findExists(77, 1), 0);
    EXPECT_EQ(findExists(77, 5), 0);
    tileCounter = tileCounterForm = 0;
    showTileList[2].key = showTileListFrom[1].key = 0;
}

const char kQrText[] = "IR0629600000000000000012345678901234567890123456789012345678";

TEST_F(Windows, QrOnAKeypadScreenReadsBack) {
    start("v480");
    ASSERT_EQ(strlen(kQrText), 60u);
    int w = 0, h = 0;
    vqScr_getQrSize(4, 3, kQrText, &w, &h);
    // The size in modules from the library itself, at one pixel a module.
    std::vector<unsigned char> buf(QR_BUFFER_SIZE);
    OsBarcodeRequest req{};
    req.text = kQrText;
    req.length = 60;
    req.scale = 1;
    req.level = 3;
    req.symbology = 1;
    OsBarcodeBitmap bm{0, 0, QR_BUFFER_SIZE, buf.data()};
    ASSERT_EQ(OsBarcodeGetBitmap(&req, &bm), 0);
    EXPECT_EQ(w, bm.width * 4);
    EXPECT_EQ(h, bm.height * 4);

    vqScr_displayQr((320 - w) / 2, 4, 4, 3, kQrText, 7);
    ASSERT_NE(stQrImg, nullptr);
    // The screenshot must wait until the code has really been drawn.
    QelWaitIdle(0);
    std::string shot = term.path("/qr480.png");
    term.ctl("screen shot " + shot);
    EXPECT_EQ(zbar(shot), kQrText);
    vqScr_destroyQr();
    EXPECT_EQ(stQrImg, nullptr);
    vqScr_destroyQr();  // nothing shown: nothing done
}

TEST_F(Windows, QrButtonOnTheLargeTouchScreen) {
    start("R67");
    Vq_UI_CreateNewWindow(1);
    int w = 0, h = 0;
    vqScr_getQrSize(4, 2, kQrText, &w, &h);
    int x = (480 - w) / 2, y = 100;
    vqScr_displayQr(x, y, 4, 2, kQrText, 7);
    ASSERT_NE(stQrBtn, nullptr);
    QelWaitIdle(1);
    std::string shot = term.path("/qr67.png");
    term.ctl("screen shot " + shot);
    EXPECT_EQ(zbar(shot), kQrText);

    std::string at = " 0 " + std::to_string(x + w / 2) + " " + std::to_string(y + h / 2 + 46);
    term.ctl("touch down" + at);
    usleep(30000);
    term.ctl("touch up" + at);
    int key = 0;
    // Polls for at least 400 ms (200 times 2 ms). If no key arrives, QelGetKey is not called and
    // key stays 0, which fails both checks below.
    for (int i = 0; i < 200 && QelHasKey() != 1; ++i) usleep(2000);
    if (QelHasKey() == 1) key = QelGetKey();
    // The 7 given to vqScr_displayQr comes back as a mapped key code, not as 7 itself.
    EXPECT_EQ(key, vqKeypad_mapToPosKey(7));
    EXPECT_EQ(key, 69);
}

// A bitmap of w x h pixels, every pixel this grey, with a canary after its capacity.
struct Bitmap {
    std::vector<unsigned char> mem;
    OsBarcodeBitmap rec{};
    Bitmap(int w, int h, unsigned char grey, uint32_t capacity) : mem(capacity + 16, 0xAB) {
        // Stops at the capacity even when the stated size is larger: 100 x 100 with 1000 bytes
        // fills only 250 pixels.
        for (size_t i = 0; i < static_cast<size_t>(w) * h && i * 4 + 4 <= capacity; ++i) {
            mem[i * 4] = mem[i * 4 + 1] = mem[i * 4 + 2] = grey;
            mem[i * 4 + 3] = 255;
        }
        // The record points into mem, so a copied Bitmap would still refer to the original's
        // pixels.
        rec = {w, h, capacity, mem.data()};
    }
};

// Python's struct reads the BMP: header fields, stride and the first row's bytes.
std::string inspect_bmp(simtest::Terminal &term, const unsigned char *bmp, uint32_t len) {
    std::string path = term.path("/q.bmp");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bmp), len);
    // Rows are padded to 32 bits: 21 pixels take 4 bytes, 33 take 8. The pixel offset of 62 is 14
    // + 40 header bytes plus two 4-byte palette entries.
    const char *script =
        "import struct,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "m,size,r1,r2,off,hs,w,h,pl,bpp=struct.unpack('<2sIHHIIiiHH',d[:30])\n"
        "stride=((w+31)//32)*4\n"
        "pal=d[54:62].hex()\n"
        "print(m.decode(),size==len(d),off,hs,w,h,pl,bpp,stride,len(d)-off==stride*h,pal,d[off:off+stride].hex())\n";
    auto r = term.run({"/usr/bin/python3", "-c", script, path});
    return r.out;
}

TEST_F(Windows, BmpConversion) {
    // Grey 128 gives 0 bits (black) and 129 gives 1 bits (white). Twenty-one white pixels read
    // fffff800, the last 11 bits being padding. Mode 1 with count 3 turns 3 rows into 9, while
    // mode 2 with count 1 keeps the height.
    struct Row {
        int w, h;
        unsigned char grey;
        int mode, count;
        std::string want;
    } rows[] = {
        {21, 2, 128, 2, 1, "BM True 62 40 21 2 1 1 4 True 00000000ffffff00 00000000\n"},
        {21, 2, 129, 2, 1, "BM True 62 40 21 2 1 1 4 True 00000000ffffff00 fffff800\n"},
        {33, 3, 255, 2, 1, "BM True 62 40 33 3 1 1 8 True 00000000ffffff00 ffffffff80000000\n"},
        {33, 3, 255, 1, 3, "BM True 62 40 33 9 1 1 8 True 00000000ffffff00 ffffffff80000000\n"},
    };
    for (const Row &r : rows) {
        Bitmap b(r.w, r.h, r.grey, QR_BUFFER_SIZE);
        unsigned char *bmp = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(QrBitmapToBmp(&b.rec, r.mode, r.count, &bmp, &len), 0);
        EXPECT_EQ(inspect_bmp(term, bmp, len), r.want) << r.w << " " << int(r.grey);
        // The caller owns the converted image and releases it with free.
        free(bmp);
    }
    // Larger than its capacity: no image; the library writes nothing past the buffer.
    Bitmap small(100, 100, 255, 1000);
    unsigned char *bmp = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(QrBitmapToBmp(&small.rec, 2, 1, &bmp, &len), -1);
    EXPECT_EQ(ConvertQelImgData(&small.rec, 2, 1), nullptr);
    EXPECT_EQ(ConvertQelImgData(nullptr, 2, 1), nullptr);

    std::vector<unsigned char> buf(1000 + 16, 0xCD);
    OsBarcodeRequest req{};
    req.text = kQrText;
    req.length = 60;
    req.scale = 4;
    req.symbology = 1;
    // The size starts at 7 x 7, so the zeros below show that a failed call resets it.
    OsBarcodeBitmap bm{7, 7, 1000, buf.data()};
    EXPECT_EQ(OsBarcodeGetBitmap(&req, &bm), -1003);
    EXPECT_EQ(bm.width, 0);
    EXPECT_EQ(bm.height, 0);
    // All 1016 bytes are compared, so a refused request leaves the buffer itself untouched as well
    // as the 16 bytes after it.
    EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.end()), std::vector<unsigned char>(1016, 0xCD));
}

TEST_F(Windows, BarcodeLibraryErrors) {
    std::vector<unsigned char> buf(QR_BUFFER_SIZE);
    OsBarcodeBitmap bm{0, 0, QR_BUFFER_SIZE, buf.data()};
    OsBarcodeRequest req{};
    req.text = "x";
    req.length = 1;
    req.symbology = 2;
    EXPECT_EQ(OsBarcodeGetBitmap(&req, &bm), -1015);
    req.symbology = 1;
    EXPECT_EQ(OsBarcodeGetBitmap(&req, &bm), 0);  // scale 0 counts as 1
    // 21 modules is the side of the smallest QR version, here at one pixel each.
    EXPECT_EQ(bm.width, 21);
    req.level = 9;  // H
    EXPECT_EQ(OsBarcodeGetBitmap(&req, &bm), 0);
    req.length = 0;
    EXPECT_EQ(OsBarcodeGetBitmap(&req, &bm), -1003);
    EXPECT_EQ(OsBarcodeGetBitmap(nullptr, &bm), -1003);
    std::string huge(8000, 'a');
    req.text = huge.c_str();
    req.length = 8000;
    EXPECT_EQ(OsBarcodeGetBitmap(&req, &bm), -1003);  // too long for any version
}

}  // namespace
