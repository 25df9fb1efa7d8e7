/*
 * Turns the request's bytes into a QR symbol with libqrencode and paints it into the caller's
 * buffer. Arguments are checked first, then the symbol is encoded, and its size is compared with
 * the capacity before a pixel is written. Refused or drawn, a call ends at the same log line and
 * return.
 */
#include "zebrik.h"

#include <qrencode.h>
#include <string.h>

#include "korva_err.h"
#include "sim/client.h"

namespace {

// Takes a null bitmap too, since that is one of the refused arguments.
int fail(OsBarcodeBitmap *bitmap, int code) {
    if (bitmap) bitmap->width = bitmap->height = 0;
    return code;
}

}  // namespace

extern "C" int OsBarcodeGetBitmap(const OsBarcodeRequest *request, OsBarcodeBitmap *bitmap) {
    int r = 0;
    if (!request || !bitmap || !bitmap->buffer || !request->text || request->length <= 0) {
        r = fail(bitmap, ERR_OS_BAD_ARG);
    } else if (request->symbology != ZEBRIK_QRCODE) {
        r = fail(bitmap, ERR_OS_UNSUPPORTED);
    } else {
        static const QRecLevel kLevels[4] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
        QRecLevel level = kLevels[request->level < 0 ? 0 : request->level > 3 ? 3 : request->level];
        int scale = request->scale <= 0 ? 1 : request->scale;
        // Version 0 lets the library pick the smallest one; null means it could not encode the
        // bytes.
        QRcode *code = QRcode_encodeData(request->length,
                                         reinterpret_cast<const unsigned char *>(request->text), 0, level);
        if (!code) {
            r = fail(bitmap, ERR_OS_BAD_ARG);
        } else {
            uint64_t side = static_cast<uint64_t>(code->width) * static_cast<uint64_t>(scale);
            // Computed in 64 bits: 21 modules at scale 3 give side 63 and 15876 bytes, while a
            // side near 65535 needs more than 32 bits hold.
            if (side > 65535 || side * side * 4 > bitmap->capacity) {
                r = fail(bitmap, ERR_OS_BAD_ARG);
            } else {
                uint32_t w = static_cast<uint32_t>(side);
                for (uint32_t y = 0; y < w; ++y)
                    for (uint32_t x = 0; x < w; ++x) {
                        // Bit 0 of a module byte is its colour; at scale 3, pixel x = 7 reads
                        // column 2.
                        bool dark = code->data[(y / scale) * code->width + x / scale] & 1;
                        unsigned char *p = bitmap->buffer + (static_cast<size_t>(y) * w + x) * 4;
                        unsigned char v = dark ? 0 : 255;
                        p[0] = p[1] = p[2] = v;
                        p[3] = 255;
                    }
                bitmap->width = bitmap->height = static_cast<int32_t>(w);
            }
            QRcode_free(code);
        }
    }
    // The request may be null here, so -1 stands in for its fields.
    sim::calllog("OsBarcodeGetBitmap", r, "%d, %d, %d, %d", request ? request->length : -1,
                 request ? request->scale : -1, request ? request->level : -1,
                 request ? request->symbology : -1);
    return r;
}
