/* libzebrik: barcode images for the screen and the printer.
 *
 * OsBarcodeGetBitmap draws the symbol of a text into the caller's pixel buffer: 4 bytes a pixel,
 * row after row, dark (0, 0, 0, 255) and light (255, 255, 255, 255), no quiet zone. Width and
 * height are modules x pixels per module. The bytes are encoded in 8-bit mode at the smallest
 * version that holds them. */
#ifndef ZEBRIK_H
#define ZEBRIK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEBRIK_QRCODE 1

/* 92 bytes where pointers are 4 bytes; zero what is not used. */
typedef struct OsBarcodeRequest {
    int32_t kind;       /* 0 */
    const char *text;   /* the bytes to encode */
    int32_t length;     /* their count */
    int32_t scale;      /* pixels per module; 0 counts as 1 */
    int32_t level;      /* error correction: 0 L, 1 M, 2 Q, 3 H; above 3 counts as H */
    int32_t symbology;  /* ZEBRIK_QRCODE; anything else: -1015 */
    int32_t reserved[17];
} OsBarcodeRequest;

typedef struct OsBarcodeBitmap {
    int32_t width;     /* pixels, set by the library */
    int32_t height;
    uint32_t capacity; /* bytes of buffer */
    unsigned char *buffer;
} OsBarcodeBitmap;

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(OsBarcodeRequest) == 92, "the barcode request is 92 bytes");
static_assert(sizeof(OsBarcodeBitmap) == 16, "the bitmap record is 16 bytes");
#else
_Static_assert(sizeof(OsBarcodeRequest) == 92, "the barcode request is 92 bytes");
#endif
#endif

/* 0 with the bitmap drawn. -1003 for a missing pointer, a length of 0 or less, a text too long
 * for the symbol, or a bitmap larger than the capacity (width and height 0, buffer untouched);
 * -1015 for another symbology. */
int OsBarcodeGetBitmap(const OsBarcodeRequest *request, OsBarcodeBitmap *bitmap);

#ifdef __cplusplus
}
#endif

#endif
