// Windows of touch terminals, bands and clears, and the on-screen QR code.
#include "mdevice/vqwindow.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqsys.h"

// Manages up to two full-width canvases, chosen by kind 0 or 1, and the one QR code that can be on
// screen. Canvases are created on first use, reused while they exist, and cleared or painted by
// kind. A QR text becomes a 4-byte-per-pixel bitmap, then a 1-bit BMP in memory, then an image
// shown in a button on touch terminals or drawn on the root canvas elsewhere. stQrImg and stQrBtn
// carry that code from vqScr_displayQr to vqScr_destroyQr.
ShowTile showTileList[300], showTileListRoot[15], showTileListFrom[15];
int tileCounter = 0, tileCounterRoot = 0, tileCounterForm = 0;
QelImg *stQrImg = nullptr;
QelCanvas *stQrBtn = nullptr;

namespace {

bool touch() { return _terminal_Facility && _terminal_Facility->touch; }
bool r67() { return _terminal_Facility && _terminal_Facility->modelCode == 4; }
int W() { return Display_Size_Types.screenWidth; }
int H() { return Display_Size_Types.screenHeight; }

// Kinds 0 and 1 give their own slot, which is null until created, so callers test the result;
// higher kinds fall back to the root canvas.
QelCanvas *canvas_of(unsigned char kind) { return kind < 2 ? _Canvas[kind] : QelRootCanvas(); }

void put_le16(std::vector<unsigned char> &b, size_t at, uint32_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void put_le32(std::vector<unsigned char> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A zeroed request for the screen's QR code.
OsBarcodeRequest qr_request(int scale, int level, const char *text) {
    // The request keeps the caller's text pointer, so the text must outlive the encoder call.
    OsBarcodeRequest req;
    memset(&req, 0, sizeof req);
    req.text = text;
    req.length = static_cast<int32_t>(strlen(text));
    req.scale = scale;
    req.level = level;
    req.symbology = ZEBRIK_QRCODE;
    return req;
}

}  // namespace

int Vq_WindowHeight(void) { return H() - Display_Size_Types.statusBarHeight - (r67() ? 64 : 0); }
// Always 64 less than Vq_WindowHeight: with a 320 high screen and a 20 high status bar, the window
// is 300 and this is 236, or 236 and 172 for modelCode 4.
int Vq_WorkingAreaHeight(void) { return H() - Display_Size_Types.statusBarHeight - (r67() ? 128 : 64); }

// May be called repeatedly: an existing canvas is kept, shown again and cleared. If creation fails
// the slot stays null.
void Vq_CreateWindow(unsigned char kind) {
    if (kind > 1) return;
    if (!_Canvas[kind]) _Canvas[kind] = QelCreateCanvas(QelRootCanvas(), 0, 0, W(), Vq_WindowHeight());
    if (!_Canvas[kind]) return;
    QelShowWindow(_Canvas[kind], 1, 0);
    VqScrCleareCanvsArea(kind);
}

void Vq_UI_CreateNewWindow(unsigned char kind) {
    if (kind > 1) return;
    Vq_CreateWindow(kind);
    if (_Canvas[kind]) QelCanvasSetBackground(_Canvas[kind], 0, nullptr, color_bgTouch);
}

void Vq_HideWindow(unsigned char kind) {
    if (kind > 1) return;
    VqScrClsByNavType(kind);
    if (_Canvas[kind]) QelShowWindow(_Canvas[kind], 0, 0);
}

// The slot is nulled so that the next Vq_CreateWindow builds a new canvas instead of using a
// destroyed one.
void Vq_DestroyWindow(unsigned char kind) {
    if (kind > 1 || !_Canvas[kind]) return;
    QelShowWindow(_Canvas[kind], 0, 0);
    QelDestroyWindow(_Canvas[kind]);
    _Canvas[kind] = nullptr;
}

void Vq_ShowOrHideWindow(QelCanvas *window, unsigned char flag) { QelShowWindow(window, flag, 0); }

// Stops at the working area, which leaves the window's bottom 64 rows untouched.
void VqScrCleareCanvsArea(unsigned char kind) {
    if (!touch() || kind > 1 || !_Canvas[kind]) return;
    QelClearArea(_Canvas[kind], 0, 0, W(), Vq_WorkingAreaHeight());
}

void Vq_ScrClsBuyNavType(unsigned char kind) {
    QelCanvas *c = canvas_of(kind);
    if (!c) return;
    QelCanvasSetBackground(c, 0, bg_img, touch() ? color_bgTouch : color_bg);
    QelClearArea(c, 0, 0, W(), H() - (r67() ? 128 : 64));
}

void VqScrShowBgColor(unsigned char kind, QelColor colour, int x, int y, int height) {
    QelCanvas *c = canvas_of(kind);
    if (c) QelCanvasDrawRect(c, x, y, W(), height, colour, 0, 1);
}

// Returns 0 for an unknown kind and a missing key as well as for a match in the first slot, so a
// caller must check the tile itself to tell them apart.
int findExists(int key, int kind) {
    const ShowTile *list;
    int count;
    switch (kind) {
        case 0: list = showTileList, count = tileCounter; break;
        case 1: list = showTileListFrom, count = tileCounterForm; break;
        case 2: list = showTileListRoot, count = tileCounterRoot; break;
        default: return 0;
    }
    int cap = kind == 0 ? 300 : 15;
    // The counters are globals kept apart from the arrays, so the count is capped at the array's
    // size.
    if (count > cap) count = cap;
    for (int i = 0; i < count; ++i)
        if (list[i].key == key) return i;
    return 0;
}

/* ---- QR codes ---- */

int QrBitmapToBmp(const OsBarcodeBitmap *bitmap, int mode, int count, unsigned char **bmp,
                  uint32_t *len) {
    if (!bitmap || !bmp || !len || !bitmap->buffer || bitmap->width <= 0 || bitmap->height <= 0)
        return -1;
    // Sizes are worked out in 64 bits so that the products below cannot wrap before they are
    // checked.
    uint64_t w = static_cast<uint32_t>(bitmap->width), h = static_cast<uint32_t>(bitmap->height);
    // Ensures that the pixel loop stays inside the source buffer at 4 bytes a pixel.
    if (w * h * 4 > bitmap->capacity) return -1;
    // Mode 1 stacks count copies vertically; other modes, or a count below 1, give one.
    uint64_t copies = (mode == 1 && count > 0) ? static_cast<uint64_t>(count) : 1;
    uint64_t rows = h * copies;
    // BMP rows are padded to 4 bytes: 29 pixels take 4 bytes, 33 take 8.
    uint64_t stride = (w + 31) / 32 * 4;
    // 62 is the 14-byte file header, the 40-byte info header and two 4-byte palette entries; a 29
    // by 29 code makes 62 + 4 * 29 = 178 bytes.
    uint64_t total = 62 + stride * rows;
    if (total > 0x7FFFFFFF) return -1;
    std::vector<unsigned char> out(static_cast<size_t>(total), 0);
    out[0] = 'B';
    out[1] = 'M';
    put_le32(out, 2, static_cast<uint32_t>(total));
    put_le32(out, 10, 62);
    put_le32(out, 14, 40);
    put_le32(out, 18, static_cast<uint32_t>(w));
    put_le32(out, 22, static_cast<uint32_t>(rows));
    put_le16(out, 26, 1);
    put_le16(out, 28, 1);
    out[58] = out[59] = out[60] = 255;  // palette: black, white
    for (uint64_t r = 0; r < rows; ++r) {
        // Bottom-up: file row r is source row rows - 1 - r (copies repeat the bitmap).
        uint64_t src = (rows - 1 - r) % h;
        const unsigned char *px = bitmap->buffer + src * w * 4;
        unsigned char *dst = out.data() + 62 + r * stride;
        for (uint64_t x = 0; x < w; ++x) {
            // The weights add up to 65536, so the shift brings grey back to 0..255.
            uint32_t grey = (19595u * px[x * 4] + 38469u * px[x * 4 + 1] + 7472u * px[x * 4 + 2]) >> 16;
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
            if (grey > 128) dst[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        }
    }
    // The caller releases the result with free, so it must come from malloc and not from the
    // vector.
    unsigned char *copy = static_cast<unsigned char *>(malloc(out.size()));
    if (!copy) return -1;
    memcpy(copy, out.data(), out.size());
    *bmp = copy;
    *len = static_cast<uint32_t>(out.size());
    return 0;
}

QelImg *ConvertQelImgData(const OsBarcodeBitmap *bitmap, int mode, int count) {
    unsigned char *bmp = nullptr;
    uint32_t len = 0;
    if (QrBitmapToBmp(bitmap, mode, count, &bmp, &len) != 0) return nullptr;
    QelImg *img = QelImgLoadFromMem(bmp, static_cast<int>(len), QEL_IMG_BMP);
    free(bmp);
    return img;
}

// Runs the whole encoder just to learn the size. Both values start at 0 and stay so unless the
// encoder sets them.
void vqScr_getQrSize(int scale, int level, const char *text, int *width, int *height) {
    if (!text || !width || !height) return;
    std::vector<unsigned char> buf(QR_BUFFER_SIZE, 0);
    OsBarcodeRequest req = qr_request(scale, level, text);
    OsBarcodeBitmap bm{0, 0, QR_BUFFER_SIZE, buf.data()};
    OsBarcodeGetBitmap(&req, &bm);
    *width = bm.width;
    *height = bm.height;
}

void vqScr_displayQr(int x, int y, int scale, int level, const char *text, unsigned char key) {
    if (!text) return;
    if (stQrImg) vqScr_destroyQr();  // a second code replaces the first
    std::vector<unsigned char> buf(QR_BUFFER_SIZE, 0);
    OsBarcodeRequest req = qr_request(scale, level, text);
    OsBarcodeBitmap bm{0, 0, QR_BUFFER_SIZE, buf.data()};
    OsBarcodeGetBitmap(&req, &bm);
    stQrImg = ConvertQelImgData(&bm, 2, 1);
    if (touch()) {
        QelCanvas *parent = _Canvas[1] ? _Canvas[1] : QelRootCanvas();
        stQrBtn = QelCreateButton(parent, x, y, bm.width, bm.height);
        if (!stQrBtn) return;
        // Both button states get the same image, so the code looks the same in either.
        QelButtonStat look;
        memset(&look, 0, sizeof look);
        look.image = stQrImg;
        QelButtonSetStat(stQrBtn, 0, &look);
        QelButtonSetStat(stQrBtn, 1, &look);
        QelButtonSetKey(stQrBtn, vqKeypad_mapToPosKey(key));
        QelShowWindow(stQrBtn, 1, 0);
    } else if (stQrImg) {
        QelCanvasDrawImg(QelRootCanvas(), x, y, bm.width, bm.height, 0, stQrImg);
    }
}

void vqScr_destroyQr(void) {
    if (!stQrImg) return;
    // The button goes before the image because its looks still point to stQrImg.
    if (touch() && stQrBtn) {
        QelShowWindow(stQrBtn, 0, 0);
        QelDestroyWindow(stQrBtn);
        stQrBtn = nullptr;
    }
    QelImgFree(stQrImg);
    stQrImg = nullptr;
}
