/* The receipt printer: the OS library's printer calls (Os*) and the printer-font library (Ft*)
 * behind the application's calls. Receipt text is Windows-1256; a line wider than the 384-dot
 * paper is wrapped at word boundaries. */
#ifndef MDEVICE_VQPRINTER_H
#define MDEVICE_VQPRINTER_H

#include <stdint.h>

#include "zebrik.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PRN_PAPER_DOTS 384

/* The OS library's handle of the receipt font (DevPrinter_OpenFont). */
extern int gs_iFont;

int DevPrinter_Open(void);                  /* 0, or -1 */
/* 0, or -1 when the OS font cannot be opened or the receipt font cannot be loaded. */
int DevPrinter_OpenFont(const char *name);
int DevPrinter_CloseFont(void);
int DevPrinter_Init(void);
int DevPrinter_Reset(void);                 /* 0; nothing to do */

int VqPrnInit(void);   /* closes and reopens: a new, empty page. 0, or 255 */
int VqPrnReInit(void); /* reopens without closing: 0, or 255 */
/* 0 ready, 2 check the printer (paper out and any unknown failure), 42 and 58 low battery,
 * VQPRN_TEXT_LOST a page went out without a text that could not be rendered (no receipt font, a
 * failed FtPrnStr): reported from that page's print on until the printer check takes it
 * (VqPrnTakeTextLost), so that the receipt counts as not printed. */
#define VQPRN_TEXT_LOST 3
int VqPrnStatus(void);
/* 1 when a page went out with a text lost since the last call (and forgets it), else 0. */
int VqPrnTakeTextLost(void);
int VqPrnReset(void);
int VqPrnClose(void);
int VqPrnFontSet(int handle);    /* 0, 1 no such font, 2 other failure */
int VqPrnFontSetSize(int kind);  /* 1 small (any unknown kind), 2 medium, 3 large */
int VqPrnAttrSet(int reverse);
int VqPrnStep(int rows);
int VqPrnStart(void);            /* prints the page, then VqPrnInit's result */
void VqPrnStr_new(const char *text);
int PrnLogo(const unsigned char *image);
int VqPrnLogoFile(const char *name);  /* 1 when the stored image was put on the page */
int VqPrnLogo(uint8_t kind);
void VqPrn_printQr(const char *text, int mode);
/* Printer image of a code bitmap (dark pixels' first byte 0), each module scale x scale dots:
 * 0, or -1 when out is too small or the image would have more than 255 rows. */
int Convert2DPrinterDataPixel(const OsBarcodeBitmap *bitmap, int scale, unsigned char *out, int out_size);
int module_is_set(const OsBarcodeBitmap *bitmap, int row, int column);
void VqPrnDebug(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* The same page (the formatted text, 40 rows of feed, printed, printer reset): the release log
 * line of a failed store. Callers pass result codes and tags only, never card data or keys. */
void PrintLog_OnlyForRelease(const char *format, ...) __attribute__((format(printf, 1, 2)));
int VqPrnDoubleHeight(int first, int second);
int VqPrnDoubleWidth(int first, int second);

/* The built-in logos: printer images (72-byte rows; the printer keeps the first 384 dots). */
extern const unsigned char *const KIB_PRN_Logo_FA;
extern const unsigned char *const KIB_PRN_Logo_EN;
extern const unsigned char *const _logoshaparak_NEW;
extern const unsigned char *const _logoshaparak_NEW_No_PSP_Phone;
extern const unsigned char *const _logoshaparak_tax_NEW;
extern const unsigned char *const _logoshaparak_tax_NEW_No_PSP_Phone;
extern const unsigned char *const Receipt_Footer_Logo;
extern const unsigned char *const VORezovoLogoPRN;
extern const unsigned char *const Quilletpos_print;

#ifdef __cplusplus
}
#endif

#endif
