// The receipt printer over the simulated thermal printer: status codes, fonts, word wrap, logos
// and printed QR codes, checked on the call log, the print log and the printed pages.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devfixture.h"
#include "glyr.h"
#include "korva.h"
#include "mdevice/vqbarcode.h"
#include "mdevice/vqprinter.h"
#include "sim/client.h"
#include "zebrik.h"

namespace {

// DejaVu Sans is installed under the receipt font's name, so the measured widths, the wrap points
// and the golden pages all depend on this face; another font here would move them.
constexpr char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kGolden = std::string(DEV_TEST_DIR) + "/golden/";

// Each test starts with an open printer, the receipt font at size 20, left-aligned and unreversed,
// and with empty logs. Results are then read by three routes: pieces() from the call log,
// print_log() and log_lines() from the simulator's print log, and last_page() for the finished
// PNG. The print log is appended to as the test goes on, so a test that counts its lines removes
// the file first.
class Printer : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        ftktest::install_fonts(term);
        // The application's folder: the receipt font at "./res/font/kibtahoma.ttf".
        char here[4096];
        // Taken before anything changes the folder. If it fails, SetUp stops with saved_cwd_ still
        // empty, and TearDown then leaves the folder alone.
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        saved_cwd_ = here;
        std::string app = term.root() + "/app";
        std::filesystem::create_directories(app + "/res/font");
        std::filesystem::copy_file(kDejaVu, app + "/res/font/kibtahoma.ttf",
                                   std::filesystem::copy_options::overwrite_existing);
        // The font is looked up relative to the working folder, so this has to come before
        // DevPrinter_OpenFont. The relative names the tests write later, such as "VQosConfig.DAT",
        // land here too, inside the terminal's own root.
        ASSERT_EQ(chdir(app.c_str()), 0);
        ASSERT_EQ(DevPrinter_Open(), 0);
        ASSERT_EQ(DevPrinter_OpenFont("kibtahoma.ttf"), 0);
        ASSERT_EQ(VqPrnInit(), 0);
        // Tests change these settings, up to size 500 and down to size 1, so each one begins from
        // the same explicit values.
        FtFontSize(20);
        FtFontAlign(FT_ALIGN_LEFT);
        FtFontStyle(0, 0);
        FtFontReverse(0);
        // The set-up's own calls and print lines must not be counted by a test. Removing a print
        // log that does not exist is no error.
        clear_calls();
        std::filesystem::remove(term.root() + "/sim/printer/print.log");
    }
    void TearDown() override {
        OsPrnClose();
        // The working folder lies under the terminal's root, so it is left before the base fixture
        // tears the terminal down.
        if (!saved_cwd_.empty()) {
            EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
        }
        DeviceTerminal::TearDown();
    }

    // The printed text pieces and line ends, in order: "S:text" and "E".
    std::vector<std::string> pieces() {
        std::vector<std::string> out;
        // The filter "FtPrn" brings in both FtPrnStr and FtPrn() lines, in call order; a line of
        // neither form is dropped.
        for (auto &c : calls("FtPrn")) {
            // The text starts after the 10 bytes of FtPrnStr(" and runs to the last quote and
            // bracket: FtPrnStr("Total") = 0 has them at 15, so 5 bytes are kept. Searching from
            // the end keeps a text that itself holds a quote and a bracket whole.
            if (c.rfind("FtPrnStr(\"", 0) == 0) out.push_back("S:" + c.substr(10, c.rfind("\")") - 10));
            else if (c.rfind("FtPrn()", 0) == 0) out.push_back("E");
        }
        return out;
    }
    std::vector<std::string> print_log() {
        // A missing log reads as an empty list, which is what the tests that remove it and expect
        // no output rely on.
        std::ifstream f(term.root() + "/sim/printer/print.log");
        std::vector<std::string> out;
        for (std::string l; std::getline(f, l);) out.push_back(l);
        return out;
    }
    std::vector<std::string> log_lines(const std::string &prefix) {
        std::vector<std::string> out;
        for (auto &l : print_log())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    std::string last_page() {
        std::string body = term.ctl("printer pages");
        std::vector<std::string> names;
        std::istringstream s(body);
        for (std::string l; std::getline(s, l);)
            if (!l.empty()) names.push_back(l);
        // The last name listed is taken, which is the newest page while the numbers rise. With no
        // page the result is empty, not the folder's path.
        return names.empty() ? "" : term.root() + "/sim/printer/" + names.back();
    }
    int width_of(const std::string &utf8) {
        int w = 0, h = 0;
        // Measured with the font size in force now, so a printed piece has to be measured before
        // the size is changed.
        EXPECT_EQ(FtGetStrArea(utf8.c_str(), &w, &h), 0);
        return w;
    }
    std::string zbar(const std::string &png) {
        // With -q zbarimg leaves out its summary, so the output is just one "TYPE:data" line for
        // each code found.
        auto r = term.run({"/usr/bin/zbarimg", "-q", png});
        return r.out;
    }

    std::string saved_cwd_;
};

TEST_F(Printer, StatusCodesFromThePrinterCheck) {
    // Paper out and failures nobody knows both have the printer checked: none reads as ready.
    struct Case { const char *ctl; int want; } cases[] = {
        {"printer status 0", 0}, {"printer status -1024", 42}, {"printer status -3701", 2},
        {"printer status -1234", 2}, {"printer paper out", 2},
    };
    for (auto &c : cases) {
        // Paper and status are separate settings of the simulator; both are put back so that one
        // case's fault does not leak into the next.
        term.ctl("printer paper in");
        term.ctl("printer status 0");
        term.ctl(c.ctl);
        EXPECT_EQ(VqPrnStatus(), c.want) << c.ctl;
    }
    term.ctl("printer paper in");
    term.ctl("printer status 0");
    OsPrnClose();
    EXPECT_EQ(VqPrnStatus(), 58);  // not open
    EXPECT_EQ(VqPrnReInit(), 0);
    EXPECT_EQ(VqPrnStatus(), 0);
}

TEST_F(Printer, DebugPagesHoldTheFormattedTextThenFeedAndPrint) {
    // The release log line and the debug print are one page each: the text (cut to 1023 bytes),
    // 40 rows of feed, the page printed, in that order.
    const std::string longText(1500, 'x');
    // The lambdas capture nothing, so they convert to plain function pointers; the long text
    // therefore comes in as an argument, which only the last case reads.
    struct Case { const char *name; void (*print)(const std::string &); std::string want; } cases[] = {
        {"release log", [](const std::string &) { PrintLog_OnlyForRelease("BUY Problem 1 = %d", -3); }, "BUY Problem 1 = -3"},
        {"debug", [](const std::string &) { VqPrnDebug("%s %d", "paymentFile 40 =", -7); }, "paymentFile 40 = -7"},
        {"overlong", [](const std::string &t) { PrintLog_OnlyForRelease("%s", t.c_str()); }, std::string(1023, 'x')},
    };
    for (auto &c : cases) {
        // Each case needs a log of its own, as exactly three lines are expected from one print.
        std::filesystem::remove(term.root() + "/sim/printer/print.log");
        c.print(longText);
        const std::vector<std::string> log = print_log();
        ASSERT_EQ(log.size(), 3u) << c.name;
        EXPECT_EQ(log[0].substr(0, 7), "printf ") << c.name;
        // The 7 bytes skipped are the space, text= and the opening quote. Comparing up to the
        // closing quote pins the length too: a 1024th x would fail the overlong case.
        EXPECT_EQ(log[0].substr(log[0].find(" text=\"") + 7), c.want + "\"") << c.name;
        EXPECT_EQ(log[1], "feed 40") << c.name;
        EXPECT_EQ(log[2].substr(0, 12), "page printed") << c.name;
    }
}

TEST_F(Printer, QrPrintCheckFailsOnlyOnAPrinterThatStaysUnready) {
    // At ten times the speed the wait of 6 simulated seconds costs the test about 0.6 real ones.
    term.ctl("time rate 10");  // the printer check gives up after 6 simulated seconds
    const char *qr = "https://pay.example/q?1";
    term.ctl("printer status -1024");
    EXPECT_EQ(VQDoPrnQRCode(qr, static_cast<int>(strlen(qr))), 255);
    term.ctl("printer status 0");
    EXPECT_EQ(VQDoPrnQRCode(qr, static_cast<int>(strlen(qr))), 0);
    EXPECT_EQ(log_lines("image").size(), 0u);  // it draws nothing
}

TEST_F(Printer, FontHandlesAndSizes) {
    // Set, unknown (-1008), bad handle (-1003).
    clear_calls();
    EXPECT_EQ(VqPrnFontSet(gs_iFont), 0);
    // A handle of valid form that was never opened gives 1, while a negative one gives 2; the call
    // log checked below shows the driver's code behind each result.
    EXPECT_EQ(VqPrnFontSet(gs_iFont + 40), 1);
    EXPECT_EQ(VqPrnFontSet(-5), 2);
    EXPECT_EQ(calls("OsPrnSetFont"), (std::vector<std::string>{"OsPrnSetFont(" + std::to_string(gs_iFont) + ") = 0",
                                                               "OsPrnSetFont(" + std::to_string(gs_iFont + 40) + ") = -1008",
                                                               "OsPrnSetFont(-5) = -1003"}));
    EXPECT_EQ(DevPrinter_OpenFont("no-such.ttf"), -1);
    clear_calls();
    // Kind 9 is not one of the three known sizes and must fall back to the same sizes as kind 1.
    for (int kind : {1, 2, 3, 9}) VqPrnFontSetSize(kind);
    EXPECT_EQ(calls("OsPrnSelectFontSize"),
              (std::vector<std::string>{"OsPrnSelectFontSize(8, 8, 12, 12) = 0", "OsPrnSelectFontSize(8, 12, 12, 16) = 0",
                                        "OsPrnSelectFontSize(24, 32, 24, 32) = 0", "OsPrnSelectFontSize(8, 8, 12, 12) = 0"}));
}

TEST_F(Printer, LineEndsPrintNoBlankLinesAndEndOnlyInnerLines) {
    // A text without a closing line end, or with a bare newline as its last byte, leaves its last
    // line pending. That is why the other tests call FtPrn() after VqPrnStr_new before they print
    // or feed.
    struct Case { const char *text; std::vector<std::string> want; } cases[] = {
        {"Total", {"S:Total"}},
        {"Total\nPaid", {"S:Total", "E", "S:Paid"}},
        {"Total\n\nPaid", {"S:Total", "E", "S:Paid"}},
        {"\r\nTotal\r\n", {"S:Total", "E"}},  // the closing CR is not the last byte
        {"\nTotal\n", {"S:Total"}},
    };
    for (auto &c : cases) {
        clear_calls();
        VqPrnStr_new(c.text);
        EXPECT_EQ(pieces(), c.want) << c.text;
    }
}

TEST_F(Printer, WideLinesBreakAfterTheLastSeparatorThatFits) {
    // Persian words (Windows-1256) between Latin ones.
    std::string line = "Merchant \xe3\xd4\xcc\xd1\xc7 terminal \xc8\xc7\xe4\xdf payment receipt number "
                       "twelve of the day \xd4\xe3\xc7\xd1\xe5 for the customer copy";
    VqPrnStr_new(line.c_str());
    auto p = pieces();
    // Four entries are two pieces with their line ends, the least that shows the line was broken
    // at all.
    ASSERT_GE(p.size(), 4u);
    std::string joined;
    // Pieces and line ends alternate, so the loop steps in pairs: the text at i, its line end at i
    // + 1. A wrapped line, unlike a short one, leaves nothing pending.
    for (size_t i = 0; i < p.size(); i += 2) {
        ASSERT_EQ(p[i].rfind("S:", 0), 0u);
        ASSERT_LT(i + 1, p.size());
        EXPECT_EQ(p[i + 1], "E") << "every piece, the last too, is ended";
        EXPECT_LE(width_of(p[i].substr(2)), PRN_PAPER_DOTS) << p[i];
    }
    // The Latin pieces end with the separator they were cut after.
    auto first = p[0].substr(2);
    EXPECT_EQ(first.back(), ' ') << first;
    // The whole sequence of pieces and line ends, and the page.
    std::string seq;
    for (auto &x : p) seq += x + "\n";
    std::string seq_file = term.root() + "/wrap.calls";
    std::ofstream(seq_file) << seq;
    ftktest::expect_golden_text(seq_file, kGolden + "wrap_mixed.calls");
    // The golden image needs a finished page; until the page is started only the call log holds
    // the result.
    VqPrnStart();
    ftktest::expect_golden_png(last_page(), kGolden + "wrap_mixed.png");

    // Without a separator the line is cut at the last byte that fits.
    clear_calls();
    std::string digits(80, '7');
    VqPrnStr_new(digits.c_str());
    p = pieces();
    ASSERT_GE(p.size(), 4u);
    size_t total = 0;
    for (size_t i = 0; i < p.size(); i += 2) {
        std::string a = p[i].substr(2);
        total += a.size();
        EXPECT_EQ(p[i + 1], "E");
        EXPECT_LE(width_of(a), PRN_PAPER_DOTS);
        // The last piece is whatever remains and may be short, so only the earlier ones must be so
        // full that one more digit would pass the paper's width.
        if (i + 2 < p.size()) {
            EXPECT_GT(width_of(a + "7"), PRN_PAPER_DOTS) << "cut at the last byte that fits";
        }
    }
    // The pieces add up to the whole text, so no digit is lost or printed twice at a cut.
    EXPECT_EQ(total, 80u);
}

TEST_F(Printer, OverlongLinesAndTinySizesNeitherOverflowNorStop) {
    // W is a single byte in the log as well, so summing the piece sizes, less the 2 bytes of "S:",
    // counts the input bytes: every one of the 1500 must come out.
    std::string big(1500, 'W');  // no line end: a full buffer ends the line
    VqPrnStr_new(big.c_str());
    size_t printed = 0;
    for (auto &s : pieces())
        if (s.rfind("S:", 0) == 0) printed += s.size() - 2;
    EXPECT_EQ(printed, 1500u);
    // At size 1 a line is narrower than its byte count: the estimate stays at least a byte.
    FtFontSize(1);
    clear_calls();
    std::string words;
    for (int i = 0; i < 90; ++i) words += "word ";
    VqPrnStr_new(words.c_str());
    EXPECT_FALSE(pieces().empty());
    // At a huge size one letter is wider than the paper: printed clipped, one a line.
    FtFontSize(500);
    clear_calls();
    VqPrnStr_new("WWWW");
    EXPECT_EQ(pieces(), (std::vector<std::string>{"S:W", "E", "S:W", "E", "S:W", "E", "S:W", "E"}));
}

TEST_F(Printer, LogosByKindAndStoredFilesChecked) {
    struct Case { int kind; int lang; bool phone; int rows; int mark; } cases[] = {
        {17, 1, false, 53, 9}, {6, 1, true, 70, 5}, {6, 1, false, 70, 6}, {5, 1, false, 168, 8},
        {1, 1, false, 115, 2}, {1, 0, false, 115, 1}, {16, 1, false, 77, 7}, {3, 1, true, 70, 3},
        {3, 1, false, 70, 4},
    };
    // The phone flag is the last byte, at offset 323, so the file has to be written at its full
    // 324 bytes for the flag to be there.
    std::vector<uint8_t> cfg(324, 0);
    for (auto &c : cases) {
        cfg[323] = c.phone ? 1 : 0;
        // The stream is a temporary, closed and flushed at the end of this statement, so the file
        // is complete before VqPrnLogo runs.
        std::ofstream("VQosConfig.DAT", std::ios::binary)
            .write(reinterpret_cast<const char *>(cfg.data()), static_cast<std::streamsize>(cfg.size()));
        _TerminalLanguage = static_cast<unsigned char>(c.lang);
        std::filesystem::remove(term.root() + "/sim/printer/print.log");
        VqPrnStr_new("laid out\nbefore the logo");  // one line on the page, one pending
        OsPrnFeed(30);
        EXPECT_EQ(VqPrnLogo(static_cast<uint8_t>(c.kind)), 0) << c.kind;
        FtPrn();  // the pending line went with the discarded page: a blank line now
        EXPECT_EQ(VqPrnStart(), 0);
        auto images = log_lines("image");
        ASSERT_EQ(images.size(), 1u) << c.kind;
        EXPECT_EQ(images[0], "image rows=" + std::to_string(c.rows) + " bytes=72 indent=0") << c.kind;
        // The text went with the discarded page; after the logo only the blank line and the print.
        auto all = print_log();
        auto at = std::find(all.begin(), all.end(), images[0]);
        // Counted from the image itself: the image, the blank line and the printed page, with
        // nothing after them.
        ASSERT_EQ(all.end() - at, 3) << c.kind;
        EXPECT_EQ(at[1], "line height=23");
        EXPECT_EQ(at[2].substr(0, 12), "page printed");
        // The page's height proves the discard: for the 53-row logo it is 53 + 23 = 76, with no
        // trace of the text line or of the 30 rows fed before the logo.
        EXPECT_NE(at[2].find(" rows=" + std::to_string(c.rows + 23)), std::string::npos) << at[2];
        EXPECT_EQ(log_lines("page discarded").size(), 1u) << "the text's page";
    }
    _TerminalLanguage = 1;
    // A stored logo is used when whole; one whose rows run past its end gives the built-in one.
    std::vector<uint8_t> good = {2, 0, 2, 0xFF, 0x00, 0, 2, 0x0F, 0xF0};
    // A stored logo is a row count, then for each row a two-byte length, high byte first, and that
    // many bytes. The good file holds two rows of 2 bytes; here the third row claims 40 bytes and
    // only one follows.
    std::vector<uint8_t> bad = {3, 0, 2, 0xFF, 0x00, 0, 2, 0x0F, 0xF0, 0, 40, 1};
    struct File { std::vector<uint8_t> bytes; int result; std::string image; } files[] = {
        {good, 1, "image rows=2 bytes=2 indent=0"},
        {bad, 0, "image rows=115 bytes=72 indent=0"},
        {{}, 0, "image rows=115 bytes=72 indent=0"},
    };
    for (auto &f : files) {
        std::ofstream("SLogoHeaderEn.DAT", std::ios::binary)
            .write(reinterpret_cast<const char *>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
        std::filesystem::remove(term.root() + "/sim/printer/print.log");
        EXPECT_EQ(VqPrnLogoFile("SLogoHeaderEn.DAT"), f.result);
        VqPrnLogo(1);
        auto images = log_lines("image");
        ASSERT_FALSE(images.empty());
        // The last image is the one VqPrnLogo(1) put on the page, so this shows which logo was
        // really chosen, apart from the result of the file check.
        EXPECT_EQ(images.back(), f.image);
    }
}

TEST_F(Printer, PaperOutPrintsNothing) {
    term.ctl("printer paper out");
    VqPrnStr_new("Receipt");
    FtPrn();
    EXPECT_EQ(VqPrnStart(), 0);  // the reopen succeeded
    EXPECT_EQ(term.ctl("printer pages"), "");
    EXPECT_EQ(VqPrnStatus(), 2);
    // Putting the paper back is enough: the same calls print again without another initialisation
    // by the test.
    term.ctl("printer paper in");
    VqPrnStr_new("Receipt");
    FtPrn();
    VqPrnStart();
    EXPECT_NE(last_page(), "");
    auto r = term.run({"/usr/bin/identify", "-format", "%w", last_page()});
    // The page image is the 384 dots of paper with a white margin of 40 pixels on either side: 384
    // + 2 * 40 = 464.
    EXPECT_EQ(r.out, "464");
}

// Pages are numbered in print order; once the pages are removed the numbering starts again at 1,
// and a page another program printed meanwhile is not overwritten.
TEST_F(Printer, PagesNumberedInOrderAndAfterARemoval) {
    // A failed ASSERT in a lambda only leaves the lambda, so the test goes on and the name checks
    // after it show the effect.
    auto print = [] {
        VqPrnStr_new("Receipt");
        FtPrn();
        ASSERT_EQ(VqPrnStart(), 0);
    };
    auto names = [&] { return term.ctl("printer pages"); };
    for (int i = 0; i < 3; ++i) print();
    EXPECT_EQ(names(), "page-0001.png\npage-0002.png\npage-0003.png\n");
    for (int k = 1; k <= 3; ++k) std::remove((term.root() + "/sim/printer/page-000" + std::to_string(k) + ".png").c_str());
    print();
    EXPECT_EQ(names(), "page-0001.png\n");
    {
        // The foreign page takes the number that would come next. The block closes the file, so
        // its content is on disk before the next page is printed.
        std::ofstream other(term.root() + "/sim/printer/page-0002.png");  // another program's page
        other << "x";
    }
    print();
    // The new page moves on to 3 because 2 is taken; the check below confirms that the foreign
    // file still holds its own byte.
    EXPECT_EQ(names(), "page-0001.png\npage-0002.png\npage-0003.png\n");
    std::ifstream kept(term.root() + "/sim/printer/page-0002.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "x");
}

// QR bitmaps from the barcode-image library, one module a pixel.
struct Bitmap {
    std::vector<unsigned char> pixels = std::vector<unsigned char>(2400000);
    // The size given here must match the length of pixels, which the library is told it may fill.
    // The buffer points into this object's own vector, so a copy would still point at the
    // original's pixels.
    OsBarcodeBitmap bm{0, 0, 2400000, nullptr};
    explicit Bitmap(const std::string &text) {
        bm.buffer = pixels.data();
        OsBarcodeRequest req{};
        req.text = text.c_str();
        req.length = static_cast<int32_t>(text.size());
        // Scale 1 makes one module one pixel, which lets the tests compare the bitmap's width
        // directly with a module count.
        req.scale = req.level = req.symbology = 1;
        EXPECT_EQ(OsBarcodeGetBitmap(&req, &bm), 0);
    }
};

// Builds "QR-0;QR-1;..." and cuts it to exactly n bytes: 20 gives the four groups up to "QR-3;",
// 100 ends inside a group. The same n gives the same text, so the module counts in the tests hold.
std::string text_of(size_t n) {
    std::string t;
    for (size_t i = 0; t.size() < n; ++i) t += "QR-" + std::to_string(i) + ";";
    return t.substr(0, n);
}

TEST_F(Printer, QrImagesEqualQrencodesDrawing) {
    struct Case { size_t length; int scale; int modules; } cases[] = {{20, 4, 25}, {100, 6, 41}};
    for (auto &c : cases) {
        std::string text = text_of(c.length);
        Bitmap b(text);
        ASSERT_EQ(b.bm.width, c.modules) << c.length;
        // Rows are padded to whole bytes: 25 modules at 4 are 100 dots, so (100 + 7) / 8 = 13
        // bytes.
        int row_bytes = (c.modules * c.scale + 7) / 8;
        // One byte for the row count, then two length bytes and the dots for each row: 100 * (13 +
        // 2) + 1 = 1501 for the first case, 246 * (31 + 2) + 1 = 8119 for the second.
        int need = c.scale * c.modules * (row_bytes + 2) + 1;
        std::vector<unsigned char> out(static_cast<size_t>(need));
        // A buffer one byte too small must be refused, which also proves that need is the exact
        // size and not merely enough.
        EXPECT_EQ(Convert2DPrinterDataPixel(&b.bm, c.scale, out.data(), need - 1), -1);
        ASSERT_EQ(Convert2DPrinterDataPixel(&b.bm, c.scale, out.data(), need), 0);
        auto r = term.run({DEV_TEST_DIR "/qr_printer_image.py", text, std::to_string(c.scale)});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string hex;
        char two[3];
        for (unsigned char x : out) {
            snprintf(two, sizeof two, "%02x", x);
            hex += two;
        }
        EXPECT_EQ(hex + "\n", r.out) << c.length;
    }
    // Printed: indents 100 and 69.
    for (auto &c : cases) {
        clear_calls();
        // The second argument picks the module size: 1 prints at 4 dots, 0 at 6. The larger code
        // is 41 * 6 = 246 dots wide and centred, (384 - 246) / 2 = 69.
        VqPrn_printQr(text_of(c.length).c_str(), c.scale == 4 ? 1 : 0);
        auto indents = calls("OsPrnSetIndent");
        ASSERT_EQ(indents.size(), 2u);
        EXPECT_EQ(indents[0], c.scale == 4 ? "OsPrnSetIndent(100) = 0" : "OsPrnSetIndent(69) = 0");
        // The indent is put back to 0, or whatever is printed after the code would be shifted as
        // well.
        EXPECT_EQ(indents[1], "OsPrnSetIndent(0) = 0");
        VqPrnStart();
    }
}

TEST_F(Printer, TallAndWideQrCodesPrintAndDecode) {
    // An image's row count is a single byte, so a code of more than 255 rows is split: 45 * 6 =
    // 270 gives 255 + 15, and 73 * 5 = 365 gives 255 + 110. Both parts keep the same indent, or
    // the code would be torn at the seam.
    struct Case { size_t length; int modules; std::vector<std::string> images; } cases[] = {
        // 270 rows: two images.
        {120, 45, {"image rows=255 bytes=34 indent=57", "image rows=15 bytes=34 indent=57"}},
        // 73 modules are 438 dots at 6: printed at 5 (365 dots) from dot 9.
        {340, 73, {"image rows=255 bytes=46 indent=10", "image rows=110 bytes=46 indent=10"}},
    };
    for (auto &c : cases) {
        std::string text = text_of(c.length);
        Bitmap b(text);
        ASSERT_EQ(b.bm.width, c.modules);
        std::filesystem::remove(term.root() + "/sim/printer/print.log");
        VqPrn_printQr(text.c_str(), 0);
        VqPrnStep(20);
        VqPrnStart();
        EXPECT_EQ(log_lines("image"), c.images);
        // Decoding the page shows what the log cannot: that the two parts join without a gap or a
        // shifted row.
        EXPECT_EQ(zbar(last_page()), "QR-Code:" + text + "\n");
    }
}

TEST_F(Printer, BillReceiptReadsBack) {
    _TerminalLanguage = 1;
    // Without a stored file the built-in logo of 115 rows is used, which the image count and the
    // golden page expect.
    std::filesystem::remove("SLogoHeaderEn.DAT");
    std::string qr = text_of(100);
    EXPECT_EQ(VqPrnLogo(1), 0);
    VqPrnStr_new("Bill payment\nBill id 1234567890123\nPayment id 4567890123456\n");
    // The closing newline of the text leaves the payment id's line pending; it has to be ended
    // before the bars are drawn.
    FtPrn();
    PrnCodeBarEan128("12345678901234567890123456");
    VqPrn_printQr(qr.c_str(), 0);
    VqPrnStep(30);
    EXPECT_EQ(VqPrnStart(), 0);
    std::string page = last_page();
    std::string found = zbar(page);
    EXPECT_NE(found.find("CODE-128:12345678901234567890123456\n"), std::string::npos) << found;
    EXPECT_NE(found.find("QR-Code:" + qr + "\n"), std::string::npos) << found;
    auto images = log_lines("image");
    // The logo, 49 rows of bars sent one at a time, a closing row, and the QR code, whose 246 rows
    // fit in one image.
    ASSERT_EQ(images.size(), 1u + 49 + 1 + 1);
    EXPECT_EQ(images[0], "image rows=115 bytes=72 indent=0");
    for (int i = 1; i <= 49; ++i) EXPECT_EQ(images[static_cast<size_t>(i)], "image rows=1 bytes=128 indent=0");
    EXPECT_EQ(images[50], "image rows=1 bytes=1 indent=0");
    // The bars: 378 dots from dot 0 (check symbol 28 before the stop).
    std::string bars = BinBarText;
    // In Code 128 a symbol is 11 modules and the stop 13: start, FNC1, 13 digit pairs and the
    // check symbol make 16 * 11 + 13 = 189, printed two dots a module.
    EXPECT_EQ(bars.size(), 189u);
    // The check symbol sits just before the 13-module stop, 11 + 13 = 24 from the end. Its value
    // is the weighted sum modulo 103: 105 for the start, 102 for FNC1 and 5280 for the pairs give
    // 5487, which is 53 * 103 + 28.
    EXPECT_EQ(bars.substr(bars.size() - 24, 11), st[28]);
    auto r = term.run({"/usr/bin/identify", "-format", "%w", page});
    EXPECT_EQ(r.out, "464");
    ftktest::expect_golden_text(term.root() + "/sim/printer/print.log", kGolden + "bill_receipt.log");
    ftktest::expect_golden_png(page, kGolden + "bill_receipt.png");
}

TEST_F(Printer, ReportLineWithReverseBands) {
    // Spaces printed in reverse come out as a solid band, here once for each alignment.
    const std::string band(28, ' ');
    for (int align : {FT_ALIGN_CENTER, FT_ALIGN_LEFT, FT_ALIGN_RIGHT}) {
        FtFontAlign(align);
        FtFontReverse(1);
        VqPrnStr_new(band.c_str());
        FtPrn();
    }
    FtFontReverse(0);
    FtFontAlign(FT_ALIGN_RIGHT);
    // No line end comes between the label and the amount, so the two share one line, one at each
    // edge, until FtPrn() ends it.
    VqPrnStr_new("\xe3\xc8\xe1\xda:");  // the label, Persian
    FtFontAlign(FT_ALIGN_LEFT);
    VqPrnStr_new("1,250,000");
    FtPrn();
    VqPrnStep(20);
    VqPrnStart();
    ftktest::expect_golden_text(term.root() + "/sim/printer/print.log", kGolden + "report_line.log");
    ftktest::expect_golden_png(last_page(), kGolden + "report_line.png");
}

TEST_F(Printer, BarcodeDigitsCounted) {
    // 30 digits print what their first 26 do; 25 print nothing.
    PrnCodeBarEan128("123456789012345678901234567890");
    // Copied at once, because the next call writes its own bars into BinBarText.
    std::string thirty = BinBarText;
    PrnCodeBarEan128("12345678901234567890123456");
    EXPECT_EQ(thirty, std::string(BinBarText));
    std::filesystem::remove(term.root() + "/sim/printer/print.log");
    PrnCodeBarEan128("1234567890123456789012345");
    EXPECT_TRUE(log_lines("image").empty());
    // A letter: nothing, after half a second.
    term.ctl("time rate 1000");
    int64_t t0 = sim::mono_ns();
    // With the letter the text is 26 characters long, so it is the letter that stops it and not
    // the length. The wait is measured on the simulated clock, which keeps the test quick at this
    // rate.
    PrnCodeBarEan128("1234567890123456789012345A");
    EXPECT_GE(sim::mono_ns() - t0, 500000000LL);
    EXPECT_TRUE(log_lines("image").empty());
    // The empty text: a white band of 49 rows and the closing row.
    PrnCodeBarEan128("");
    // The log was removed before the 25 digits and neither refused text drew anything, so all 50
    // images belong to the empty one.
    EXPECT_EQ(log_lines("image").size(), 50u);
    EXPECT_EQ(VQDisplayQRCode(0, 0, "text", 4), 0);
    EXPECT_EQ(VQPrnCode128(1, 2, 3, 4), 4);
}

TEST_F(Printer, SimulatedPageFeedsBackAndClips) {
    // 10 rows of 80 bytes (640 dots: clipped at 383), pulled back 5, then 10 more rows ORed in.
    std::vector<unsigned char> img(1 + 10 * 82, 0);
    img[0] = 10;
    for (int r = 0; r < 10; ++r) {
        img[1 + static_cast<size_t>(r) * 82] = 0;
        img[2 + static_cast<size_t>(r) * 82] = 80;
        img[3 + static_cast<size_t>(r) * 82] = 0xF0;
    }
    EXPECT_EQ(OsPrnFeed(-100), 0);  // never above the top
    EXPECT_EQ(OsPrnPutImage(img.data()), 0);
    // The first image ends at row 10, so the second starts at row 5 and covers rows 5 to 14. The
    // page is therefore 15 rows high, and rows 5 to 9 hold both images.
    EXPECT_EQ(OsPrnFeed(-5), 0);
    // 383 is the last dot of the paper and the highest indent accepted; only the first dot of each
    // row of the second image still fits.
    EXPECT_EQ(OsPrnSetIndent(383), 0);
    EXPECT_EQ(OsPrnPutImage(img.data()), 0);
    EXPECT_EQ(OsPrnSetIndent(384), -1003);
    img[0] = 0;
    // An image of no rows is refused and, like the refused indent, leaves the page's height as it
    // was.
    EXPECT_EQ(OsPrnPutImage(img.data()), -1003);
    EXPECT_EQ(OsOpenFont("no-such.ttf"), -1008);
    EXPECT_EQ(OsPrnStart(), 0);
    EXPECT_EQ(log_lines("page printed").back().substr(log_lines("page printed").back().find("rows=")), "rows=15");
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(ftktest::read_png(last_page(), &w, &h, &rgba));
    ASSERT_EQ(w, 464);
    ASSERT_EQ(h, 15);
    // The pixels are four bytes each, and the first colour byte being 0 is taken as black. Paper
    // dot 0 is at x = 40, after the margin.
    auto black = [&](int x, int y) { return rgba[(static_cast<size_t>(y) * w + x) * 4] == 0; };
    EXPECT_TRUE(black(40, 0));              // dot 0 of the first image
    EXPECT_FALSE(black(44, 0));             // its fifth dot is white
    EXPECT_TRUE(black(40 + 383, 7));        // the second image at the indent, overlapping
    // Row 7 lies in both images; the first one's dot is still black, so the second was added to it
    // and did not replace the row.
    EXPECT_TRUE(black(40, 7));
    // Row 12 belongs to the second image alone, so the dot just left of its indent must be white.
    EXPECT_FALSE(black(40 + 382, 12));
    EXPECT_FALSE(black(40 + 384, 7));       // the margin stays white
}

}  // namespace
