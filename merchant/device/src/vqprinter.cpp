// The receipt printer over the OS library's page and the printer-font library.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "device/vqfile.h"
#include "glyr.h"
#include "korva.h"
#include "korva_err.h"
#include "mcore/language.h"
#include "mcore/textops.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqprinter.h"
#include "qel/qel.h"

int gs_iFont = -1;

namespace {

constexpr int kLineBuffer = 1024;
constexpr char kReceiptFont[] = "./res/font/kibtahoma.ttf";
// The provider configuration as stored; its byte 323 selects the logos with the telephone.
constexpr char kPspConfigFile[] = "VQosConfig.DAT";
constexpr uint32_t kPspShowPhoneByte = 323;

// A line's Windows-1256 bytes as they will be printed: digit and Latin runs corrected, UTF-8,
// display order.
struct Prepared {
    char *text = nullptr;
    int width = 0;
    int height = 0;
    ~Prepared() { free(text); }
};

void prepare(const char *bytes, size_t n, Prepared *out) {
    std::string copy(bytes, n);
    correctNumbersAndEnglishLetter(copy.data());
    const char *utf8 = Cp1256ToUtf8_2(copy.c_str());
    free(out->text);
    out->text = QelBidiStrdup(utf8 ? utf8 : "");
    out->width = out->height = 0;
    if (out->text) FtGetStrArea(out->text, &out->width, &out->height);
}

// A text of the page being laid out could not be rendered (no receipt font, a failed FtPrnStr):
// the page goes out with a gap where the text should be.
std::atomic<bool> g_page_text_lost{false};
// A page printed with a text lost and not yet reported by the printer check (CheckPrinter).
std::atomic<bool> g_printed_text_lost{false};

void print_text(const Prepared &p) {
    if (!p.text || FtPrnStr(p.text) != 0) g_page_text_lost = true;
}

void print_prepared(const char *bytes, size_t n) {
    Prepared p;
    prepare(bytes, n, &p);
    print_text(p);
}

// Word wrap of one line wider than the paper: every piece is printed and ended.
void wrap(const char *line, size_t len, int width) {
    // Average dots per byte, at least 1 (a narrow font at a tiny size has fewer dots than bytes).
    int per = std::max(1, width / static_cast<int>(len));
    size_t estimate = std::max<size_t>(1, static_cast<size_t>(PRN_PAPER_DOTS / per));
    size_t start = 0;
    while (start < len) {
        size_t n = std::min(estimate, len - start);
        Prepared p;
        prepare(line + start, n, &p);
        // Shrink to what fits; a single byte wider than the paper is printed clipped.
        while (p.width > PRN_PAPER_DOTS && n > 1) {
            --n;
            prepare(line + start, n, &p);
        }
        if (start + n < len && !isSpecialChar(static_cast<unsigned char>(line[start + n]))) {
            for (size_t k = n - 1; k > 0; --k)
                if (isSpecialChar(static_cast<unsigned char>(line[start + k]))) {
                    n = k + 1;
                    break;
                }
        }
        print_prepared(line + start, n);
        FtPrn();
        start += n;
    }
}

bool show_phone() {
    int fd = Vqopen(kPspConfigFile, VQ_MODE_RW);
    if (fd < 0) return false;
    unsigned char flag = 0;
    int n = Vqpread(fd, &flag, 1, kPspShowPhoneByte);
    Vqclose(fd);
    return n == 1 && flag == 1;
}

// A printer image inside size bytes: 1 to 255 rows, each row's length and bytes in the buffer.
bool image_fits(const unsigned char *img, uint32_t size) {
    if (size < 1 || img[0] < 1) return false;
    uint32_t at = 1;
    for (int r = 0; r < img[0]; ++r) {
        if (size - at < 2) return false;
        uint32_t len = static_cast<uint32_t>(img[at] << 8 | img[at + 1]);
        at += 2;
        if (size - at < len) return false;
        at += len;
    }
    return true;
}

// The rows of a code bitmap scaled both ways, each with its length: what follows the row count.
std::vector<unsigned char> scaled_rows(const OsBarcodeBitmap *bm, int scale) {
    const int row_bytes = (bm->width * scale + 7) / 8;
    std::vector<unsigned char> out;
    out.reserve(static_cast<size_t>(bm->height) * scale * (row_bytes + 2));
    std::vector<unsigned char> row(static_cast<size_t>(row_bytes) + 2, 0);
    row[0] = static_cast<unsigned char>(row_bytes >> 8);
    row[1] = static_cast<unsigned char>(row_bytes & 0xFF);
    for (int y = 0; y < bm->height; ++y) {
        std::fill(row.begin() + 2, row.end(), 0);
        for (int x = 0; x < bm->width; ++x)
            if (module_is_set(bm, y, x))
                for (int s = 0; s < scale; ++s) {
                    int dot = x * scale + s;
                    row[2 + static_cast<size_t>(dot / 8)] |= static_cast<unsigned char>(0x80 >> (dot % 8));
                }
        for (int s = 0; s < scale; ++s) out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

}  // namespace

extern "C" {

int DevPrinter_Open(void) { return OsPrnOpen(0, nullptr) == 0 ? 0 : -1; }

int DevPrinter_OpenFont(const char *name) {
    gs_iFont = OsOpenFont(name);
    if (gs_iFont < 0) return -1;
    // Without the receipt font no text prints: each page with text then reports its fault.
    return FtFontLoad(kReceiptFont) == 0 ? 0 : -1;
}

int DevPrinter_CloseFont(void) { return OsCloseFont(gs_iFont); }
int DevPrinter_Init(void) { return OsPrnReset(); }
int DevPrinter_Reset(void) { return 0; }

int VqPrnInit(void) {
    OsPrnClose();
    g_page_text_lost = false;  // the page went, and what was lost on it
    return OsPrnOpen(0, nullptr) == 0 ? 0 : 255;
}

int VqPrnReInit(void) { return OsPrnOpen(0, nullptr) == 0 ? 0 : 255; }

int VqPrnStatus(void) {
    if (g_printed_text_lost) return VQPRN_TEXT_LOST;
    switch (OsPrnCheck()) {
    case 0: return 0;
    case ERR_OS_BATTERY_LOW: return 42;
    case ERR_OS_NOT_OPEN: return 58;
    default: return 2;  // paper out, and any failure nobody knows: have the printer checked
    }
}

int VqPrnTakeTextLost(void) { return g_printed_text_lost.exchange(false) ? 1 : 0; }

int VqPrnReset(void) {
    g_page_text_lost = false;
    return OsPrnReset();
}
int VqPrnClose(void) { return OsPrnClose(); }

int VqPrnFontSet(int handle) {
    int r = OsPrnSetFont(handle);
    return r == 0 ? 0 : r == ERR_OS_NO_FONT ? 1 : 2;
}

int VqPrnFontSetSize(int kind) {
    switch (kind) {
    case 2: return OsPrnSelectFontSize(8, 12, 12, 16);
    case 3: return OsPrnSelectFontSize(24, 32, 24, 32);
    default: return OsPrnSelectFontSize(8, 8, 12, 12);
    }
}

int VqPrnAttrSet(int reverse) { return OsPrnSetReversal(reverse); }
int VqPrnStep(int rows) { return OsPrnFeed(rows); }

int VqPrnStart(void) {
    OsPrnStart();
    if (g_page_text_lost.exchange(false)) g_printed_text_lost = true;
    return VqPrnInit();
}

void VqPrnStr_new(const char *text) {
    if (!text) return;
    const size_t total = strlen(text);
    char line[kLineBuffer];
    size_t len = 0;
    for (size_t i = 0; i < total; ++i) {
        const char c = text[i];
        const bool end_mark = c == '\n' || c == '\r';
        const bool last = i + 1 == total;
        if (!end_mark) line[len++] = c;
        // A full buffer ends the line as a line end would.
        if (!end_mark && !last && len < kLineBuffer - 1) continue;
        if (len == 0) continue;  // an empty line feeds nothing
        line[len] = '\0';
        Prepared p;
        prepare(line, len, &p);
        if (p.width <= PRN_PAPER_DOTS) {
            print_text(p);
            if (!last) FtPrn();
        } else {
            wrap(line, len, p.width);
        }
        len = 0;
    }
}

int PrnLogo(const unsigned char *image) { return OsPrnPutImage(image); }

int VqPrnLogoFile(const char *name) {
    if (!name) return 0;
    uint32_t size = VqGetfilesize(name);
    if (size == 0) return 0;
    std::unique_ptr<unsigned char[]> buf(new unsigned char[size + 1]());
    int fd = Vqopen(name, VQ_MODE_RW);
    if (fd < 0) return 0;
    int n = Vqread(fd, buf.get(), size);
    Vqclose(fd);
    if (n != static_cast<int>(size)) return 0;
    // The printer takes no length: a row count or a row running past the file would print
    // whatever follows the buffer.
    if (!image_fits(buf.get(), size)) return 0;
    PrnLogo(buf.get());
    return 1;
}

int VqPrnLogo(uint8_t kind) {
    VqPrnInit();
    switch (kind) {
    case 17: return PrnLogo(Quilletpos_print);
    case 6: return PrnLogo(show_phone() ? _logoshaparak_tax_NEW : _logoshaparak_tax_NEW_No_PSP_Phone);
    case 5: return PrnLogo(VORezovoLogoPRN);
    case 1:
        if (_TerminalLanguage.load() == 0)
            return VqPrnLogoFile("SLogoHeaderFa.DAT") ? 1 : PrnLogo(KIB_PRN_Logo_FA);
        return VqPrnLogoFile("SLogoHeaderEn.DAT") ? 1 : PrnLogo(KIB_PRN_Logo_EN);
    case 16: return PrnLogo(Receipt_Footer_Logo);
    default:
        if (VqPrnLogoFile("SLogoShaparak.DAT")) return 1;
        return PrnLogo(show_phone() ? _logoshaparak_NEW : _logoshaparak_NEW_No_PSP_Phone);
    }
}

int module_is_set(const OsBarcodeBitmap *bm, int row, int column) {
    if (!bm || !bm->buffer || row < 0 || column < 0 || row >= bm->height || column >= bm->width) return 0;
    return bm->buffer[(static_cast<size_t>(row) * bm->width + column) * 4] == 0 ? 1 : 0;
}

int Convert2DPrinterDataPixel(const OsBarcodeBitmap *bm, int scale, unsigned char *out, int out_size) {
    if (!bm || !out || scale < 1 || bm->width < 1 || bm->height < 1) return -1;
    const long row_bytes = (static_cast<long>(bm->width) * scale + 7) / 8;
    const long need = static_cast<long>(scale) * bm->height * (row_bytes + 2) + 1;
    if (out_size < need || static_cast<long>(scale) * bm->height > 255 || row_bytes > 0xFFFF) return -1;
    out[0] = static_cast<unsigned char>(scale * bm->height);
    auto rows = scaled_rows(bm, scale);
    memcpy(out + 1, rows.data(), rows.size());
    return 0;
}

void VqPrn_printQr(const char *text, int mode) {
    if (!text) return;
    int scale = mode == 1 ? 4 : 6;
    OsBarcodeRequest req;
    memset(&req, 0, sizeof req);
    req.text = text;
    req.length = static_cast<int32_t>(strlen(text));
    req.scale = 1;
    req.level = 1;
    req.symbology = 1;
    const uint32_t capacity = 2400000;
    std::unique_ptr<unsigned char[]> pixels(new unsigned char[capacity]());
    OsBarcodeBitmap bm{0, 0, capacity, pixels.get()};
    if (OsBarcodeGetBitmap(&req, &bm) != 0 || bm.width < 1 || bm.height < 1) return;
    // The largest scale up to the asked one that fits the paper.
    while (scale > 1 && bm.width * scale > PRN_PAPER_DOTS) --scale;
    if (bm.width * scale > PRN_PAPER_DOTS) return;
    const int row_len = (bm.width * scale + 7) / 8 + 2;
    auto rows = scaled_rows(&bm, scale);
    VqPrnStep(10);
    const int indent = std::max(0, std::min(100, 192 - bm.width * scale / 2));
    OsPrnSetIndent(indent);
    // A printer image counts its rows in one byte: a taller code goes out in parts.
    const int total = bm.height * scale;
    std::vector<unsigned char> image;
    for (int done = 0; done < total;) {
        int n = std::min(255, total - done);
        image.assign(1, static_cast<unsigned char>(n));
        image.insert(image.end(), rows.begin() + static_cast<long>(done) * row_len,
                     rows.begin() + static_cast<long>(done + n) * row_len);
        PrnLogo(image.data());
        done += n;
    }
    OsPrnSetIndent(0);
}

}  // extern "C"

namespace {
// One page holding the text: formatted into a bounded buffer (a longer text is cut), fed 40 rows,
// printed, and the printer reset.
void print_debug_page(const char *format, va_list ap) {
    char text[1024];
    vsnprintf(text, sizeof text, format ? format : "", ap);
    OsPrnPrintf("%s", text);
    OsPrnFeed(40);
    OsPrnStart();
    OsPrnReset();
}
}  // namespace

extern "C" {

void VqPrnDebug(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    print_debug_page(format, ap);
    va_end(ap);
}

void PrintLog_OnlyForRelease(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    print_debug_page(format, ap);
    va_end(ap);
}

int VqPrnDoubleHeight(int first, int) { return first; }
int VqPrnDoubleWidth(int first, int) { return first; }

}  // extern "C"
