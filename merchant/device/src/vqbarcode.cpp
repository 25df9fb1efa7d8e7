// GS1-128 bill barcodes as printer dot rows, and the barcode wrappers that draw nothing.
#include <stdlib.h>
#include <string.h>

#include "mdevice/vqbarcode.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqsys.h"

extern "C" {

// Turns a bill's digits into a GS1-128 barcode and prints it as repeated dot rows.
// PrnCodeBarEan128 clears the shared module text, dot row and checksum, has BinCodeText append the
// digit pairs, closes the symbol and hands the row to PrnGraph. Symbols are looked up here by
// their value, each a string of '1' bars and '0' spaces. All working buffers are file-wide, so two
// barcodes must not be built at once. The other wrappers mostly just return a fixed argument or 0.
const char *const st[107] = {
    "11011001100", "11001101100", "11001100110", "10010011000", "10010001100", "10001001100",
    "10011001000", "10011000100", "10001100100", "11001001000", "11001000100", "11000100100",
    "10110011100", "10011011100", "10011001110", "10111001100", "10011101100", "10011100110",
    "11001110010", "11001011100", "11001001110", "11011100100", "11001110100", "11101101110",
    "11101001100", "11100101100", "11100100110", "11101100100", "11100110100", "11100110010",
    "11011011000", "11011000110", "11000110110", "10100011000", "10001011000", "10001000110",
    "10110001000", "10001101000", "10001100010", "11010001000", "11000101000", "11000100010",
    "10110111000", "10110001110", "10001101110", "10111011000", "10111000110", "10001110110",
    "11101110110", "11010001110", "11000101110", "11011101000", "11011100010", "11011101110",
    "11101011000", "11101000110", "11100010110", "11101101000", "11101100010", "11100011010",
    "11101111010", "11001000010", "11110001010", "10100110000", "10100001100", "10010110000",
    "10010000110", "10000101100", "10000100110", "10110010000", "10110000100", "10011010000",
    "10011000010", "10000110100", "10000110010", "11000010010", "11001010000", "11110111010",
    "11000010100", "10001111010", "10100111100", "10010111100", "10010011110", "10111100100",
    "10011110100", "10011110010", "11110100100", "11110010100", "11110010010", "11011011110",
    "11011110110", "11110110110", "10101111000", "10100011110", "10001011110", "10111101000",
    "10111100010", "11110101000", "11110100010", "10111011110", "10111101110", "11101011110",
    "11110101110", "11010000100", "11010010000", "11010011100", "1100011101011",
};

// A full bill needs 16 symbols of 11 modules and a stop of 13, 189 characters in all, so it fits
// with its NUL.
char BinBarText[384];

}  // extern "C"

namespace {

constexpr int kStartC = 105, kFnc1 = 102, kStop = 106;
constexpr int kRowBytes = 384;
unsigned char g_image[3 + kRowBytes];  // one-row printer image
unsigned char g_row[kRowBytes];        // the dot row
// Running checksum: PrnCodeBarEan128 seeds it and BinCodeText adds to it, so it must be reset
// before each barcode.
long g_sum = 0;

void append(int value) {
    size_t at = strlen(BinBarText), n = strlen(st[value]);
    // Copying n + 1 bytes brings the NUL along, which the next append needs to find the end. A
    // symbol that does not fit is left out whole.
    if (at + n < sizeof BinBarText) memcpy(BinBarText + at, st[value], n + 1);
}

}  // namespace

extern "C" {

// Needs at least 26 characters and encodes the first 26 as 13 pairs; shorter or null input returns
// 0 with nothing appended. The caller must already have checked that they are digits, since each
// pair becomes an index into st.
int BinCodeText(const char *digits) {
    if (!digits || strlen(digits) <= 25) return 0;
    for (int k = 0; k < 13; ++k) {
        int v = (digits[2 * k] - '0') * 10 + (digits[2 * k + 1] - '0');
        append(v);
        // Weights start at 2 because FNC1 holds weight 1: a first pair "12" adds 24.
        g_sum += static_cast<long>(v) * (k + 2);
    }
    return 1;
}

void PrnGraph(const unsigned char *row, uint8_t n, int len, uint8_t offset) {
    if (!row || len < 0 || len + offset > kRowBytes) return;
    for (int i = 0; i < n; ++i) {
        g_image[0] = 1;
        g_image[1] = 0;
        // One byte holds the count, so 384 is stored as 128, still more than the 48 bytes that
        // carry the barcode's dots.
        g_image[2] = static_cast<unsigned char>((len + offset) % 256);
        memcpy(g_image + 3 + offset, row, static_cast<size_t>(len));
        PrnLogo(g_image);
        // The image is wiped after each print, so the header and row are rebuilt on every pass.
        memset(g_image, 0, sizeof g_image);
    }
}

// Null or empty input still feeds blank rows, while a non-digit or 1 to 25 digits prints nothing.
// Input past 32 characters is cut.
void PrnCodeBarEan128(const char *digits) {
    char text[33] = {};
    if (digits) strncpy(text, digits, 32);
    memset(g_image, 0, sizeof g_image);
    memset(BinBarText, 0, sizeof BinBarText);
    memset(g_row, 0, sizeof g_row);
    g_sum = 0;
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9') {
            VqDelayMs(500);
            return;
        }
    if (text[0]) {
        append(kStartC);
        append(kFnc1);
        // The start symbol and FNC1 both count once: 105 + 102 = 207, which alone would give 207 %
        // 103 = 1.
        g_sum = kStartC + kFnc1;
        if (!BinCodeText(text)) return;
        append(static_cast<int>(g_sum % 103));
        append(kStop);
    }
    // Two dots a module from dot 0; the paper's margin is the quiet zone.
    int dot = 0;
    for (const char *m = BinBarText; *m && dot + 1 < 384; ++m, dot += 2)
        if (*m == '1') {
            // The leftmost dot is the top bit: dot 10 sets 0x20 in byte 1.
            for (int d = dot; d < dot + 2; ++d) g_row[d / 8] |= static_cast<unsigned char>(0x80 >> (d % 8));
        }
    PrnGraph(g_row, 49, kRowBytes, 0);
    PrnGraph(g_row, 1, 1, 0);
}

int VQPrnQRCode(int, int, int, int d) { return d; }
int VQPrnPDF417(int, int, int, int d) { return d; }
int VQPrnGMCode(int, int, int, int d) { return d; }
int VQPrnCode128(int, int, int, int d) { return d; }
int VQPrnCode39(int, int, int, int d) { return d; }
int VQPrnEAN13(int, int, int, int d) { return d; }
int VQPrnEAN128(int, int, int, int d) { return d; }
int VQGetQRCode(const char *, int, int, int s2, void *) { return s2; }
int VQGetPDF417(const char *, int, int, int s2, void *) { return s2; }
int VQGetGMCode(const char *, int, int, int s2, void *) { return s2; }
int VQGetCode128(const char *, int, int, int s2, void *) { return s2; }
int VQGetCode39(const char *, int, int, int s2, void *) { return s2; }
int VQGetEAN13(const char *, int, int, int s2, void *) { return s2; }
int VQGetEAN128(const char *, int, int, int s2, void *) { return s2; }
int VQDrawBarcode(int, int, void *, int fourth) { return fourth; }
int VQPrnQRCodeTest(void) { return 0; }
int VQGetQRCodeTest(void) { return 0; }
int VQInitializePrnQRCode(const char *, int) { return 0; }

int VQDoPrnQRCode(const char *text, int length) {
    if (CheckPrinter(1) != 0) return 255;
    return VQInitializePrnQRCode(text, length);
}

int VQDisplayQRCode(int x, int y, const char *text, int length) {
    int32_t descriptor[5] = {};
    // The bitmap's size is not known before asking: one pixel of four bytes is reserved.
    unsigned char *pixels = static_cast<unsigned char *>(calloc(1, 4));
    if (!pixels) return 255;
    // VQGetQRCode returns its s2 argument, here 4, so the second call is made as well and the
    // descriptor stays zeroed.
    if (VQGetQRCode(text, length, 8, 4, descriptor) != 0) VQGetQRCode(text, length, 4, 4, descriptor);
    VQDrawBarcode(x, y, descriptor, 0);
    free(pixels);
    return 0;
}

}  // extern "C"
