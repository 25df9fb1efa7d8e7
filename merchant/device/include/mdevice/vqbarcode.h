/* Bill barcodes (GS1-128: Code 128 set C with FNC1 first) drawn into printer dot rows, and the
 * barcode and QR wrappers of the receipt code, which draw and print nothing here. */
#ifndef MDEVICE_VQBARCODE_H
#define MDEVICE_VQBARCODE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The module patterns of Code 128 values 0..106 ("1" bar, "0" space). */
extern const char *const st[107];
/* The patterns of the barcode being drawn (at most 383 modules). */
extern char BinBarText[384];

/* Prints the GS1-128 barcode of the text's first 26 digits (2-dot modules from dot 0, 49 rows);
 * fewer digits print nothing, a non-digit prints nothing after a 500 ms pause. */
void PrnCodeBarEan128(const char *digits);
/* Appends the 13 set-C symbols of the first 26 digits: 1, or 0 for 25 characters or fewer. */
int BinCodeText(const char *digits);
/* Prints the row n times, each as an image of one row announcing (len + offset) mod 256 bytes,
 * its len bytes placed offset bytes into the row. len + offset at most 384. */
void PrnGraph(const unsigned char *row, uint8_t n, int len, uint8_t offset);

int VQPrnQRCode(int a, int b, int c, int d);
int VQPrnPDF417(int a, int b, int c, int d);
int VQPrnGMCode(int a, int b, int c, int d);
int VQPrnCode128(int a, int b, int c, int d);
int VQPrnCode39(int a, int b, int c, int d);
int VQPrnEAN13(int a, int b, int c, int d);
int VQPrnEAN128(int a, int b, int c, int d);
int VQGetQRCode(const char *text, int length, int size1, int size2, void *bitmap);
int VQGetPDF417(const char *text, int length, int size1, int size2, void *bitmap);
int VQGetGMCode(const char *text, int length, int size1, int size2, void *bitmap);
int VQGetCode128(const char *text, int length, int size1, int size2, void *bitmap);
int VQGetCode39(const char *text, int length, int size1, int size2, void *bitmap);
int VQGetEAN13(const char *text, int length, int size1, int size2, void *bitmap);
int VQGetEAN128(const char *text, int length, int size1, int size2, void *bitmap);
int VQDrawBarcode(int x, int y, void *bitmap, int fourth);
int VQPrnQRCodeTest(void);
int VQGetQRCodeTest(void);
int VQInitializePrnQRCode(const char *text, int length);
/* The printer check before a printed QR code: 255 when the printer cannot be made ready
 * (CheckPrinter(1)), else VQInitializePrnQRCode's 0. It draws nothing; the receipt prints the code. */
int VQDoPrnQRCode(const char *text, int length);
/* Reserves the pixel buffer (255 when that fails), asks for the bitmap and hands it to
 * VQDrawBarcode; 0. Nothing is drawn. */
int VQDisplayQRCode(int x, int y, const char *text, int length);

#ifdef __cplusplus
}
#endif

#endif
