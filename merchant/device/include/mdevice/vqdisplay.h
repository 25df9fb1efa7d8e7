/* The merchant application's display start-up and screen basics: the terminal's capabilities from
 * the factory properties, the UI library's opening, the screen font, the screen-geometry record,
 * the signed idle-logo files, Windows-1256 to UTF-8 with Persian digits, and the clears. */
#pragma once

#include <stdint.h>

#include <atomic>

#include "qel/qel.h"

/* ---- the screen-geometry record ---- */

/* Rows are half-line rows of the text printers: row r lies at pixel (r / 2) x line height. */
typedef struct DisplaySizeTypes {
    int32_t menuRowsPerPage;   /* 0 keypad menus and header list forms */
    int32_t listItemsPerPage;  /* 1 list forms */
    int32_t sizedLineHeight;   /* 2 line height of the sized printers on R67 */
    int32_t zero;              /* 3 */
    int32_t bottomBarRow;      /* 4 list-form titles and the merchant-name footer */
    int32_t msgFooterRow;      /* 5 footer line of message boxes */
    int32_t firstContentRow;   /* 6 */
    int32_t formRowsPerPage;   /* 7 plain form lists */
    int32_t digitItems;        /* 8 items that digit keys select */
    int32_t screenWidth;       /* 9 */
    int32_t screenHeight;      /* 10 */
    int32_t statusBarHeight;   /* 11 18; 30 on V590 and V592; 46 on R67 */
    int32_t iconTilesPerPage;  /* 12 touch menus */
    int32_t textTilesPerPage;  /* 13 touch menus */
    int32_t logoWidth;         /* 14 logo frame width */
    int32_t screenHeight2;     /* 15 copy of the screen height */
    int32_t logoHeight;        /* 16 logo frame height */
} DisplaySizeTypes;
static_assert(sizeof(DisplaySizeTypes) == 68, "the screen-geometry record is 68 bytes");

extern DisplaySizeTypes Display_Size_Types;

/* The device start-up's geometry step: fields 0 to 8 and 12 to 16 for a screen 320, 240 or 480
 * pixels wide (field 15 from field 10); any other width changes nothing. 0, or -1 when nothing
 * was set. */
int Display_SetGeometry(int width);

/* ---- start-up state ---- */

extern int32_t prdType;                 /* the model code again; 1 before start-up */
extern char sg_szTermType[65];          /* the product name */
extern unsigned char g_ucTmsCapability; /* 1 with terminal-management download; 0 on W245 */
extern unsigned char g_ucPcPosCapability; /* 1 with a cash-register link; 0 on W245 */
extern QelFont *sg_font;                /* the screen font */
extern QelImg *bg_img;                  /* the screen background image, or none */
extern QelColor color_bg, color_bgTouch, color_fg;
extern unsigned char sg_reversal_flag;
extern std::atomic<unsigned char> g_isIndianType; /* 1: digit substitution allowed */

/* The window table: slot 0 the menu window, 1 the form window (touch terminals). */
extern QelCanvas *_Canvas[2];

/* The UI library's open arguments as QelInit built them: "ROTATE=..." and "STATUSBAR=n". */
extern char g_szQelOpenArgs[2][32];

#define SCREEN_FONT_FILE "/data/opt/fonts/kibtahoma.ttf"

/* Fills the capability record, opens the UI library, sets the screen size, creates the screen
 * font: 0, or -1 when the font could not be created. */
int QelInit(void);
/* QelInit: -1 when it failed, else 0. */
int VqDisplayInit(void);

/* 0 when the platform's font list holds the name exactly; -1 otherwise or for an empty list. */
int HasFont(const char *name);
/* "Font Error" in white on a 30-pixel bar across the top of the screen. */
void ShowFontError(void);

/* ---- idle logos ---- */

#define BG_COUNT 10
typedef struct BgEntry {
    int32_t number;      /* 1 to 10 */
    char name[256];
    uint8_t valid;
} BgEntry;
extern const char Idle_Logo_Address[BG_COUNT][65];
extern BgEntry BgArr[BG_COUNT];
extern int32_t LOGOCOUNT; /* the valid idle logos, packed at the front of BgArr */

/* Signed image file: the PNG bytes, then width and height (2 bytes of packed BCD each) and the
 * 8-byte CBC-MAC under the "imagekey" setting over the last 104 bytes before the MAC. */
#define LOGO_TRAILER 112
/* The 12-byte stamp that follows an image of len (at least 100) bytes made for a logo frame of
 * width x height: 0, or -1 for a short image or a size above 9999. */
int LogoStamp(const unsigned char *image, uint32_t len, int width, int height,
              unsigned char stamp[12]);
/* 1 when the file's stamp is for this screen's logo frame and its MAC is right, else 255. */
int VqLogoIsValid(const char *name);
/* Checks the 10 idle logos into BgArr and LOGOCOUNT; installs the default picture when none is
 * valid. */
void VqLogoInit(void);
/* The built-in default picture for a screen width (240, 320 or 480; others give 240's),
 * signed with the current "imagekey": the whole file. */
int DefaultPicSigned(int width, unsigned char **data, uint32_t *len);

/* ---- code page ---- */

#define CP_SCREEN_MAX 1024
#define CP_RECEIPT_MAX 1014
/* Windows-1256 to UTF-8 into out (1,024 bytes); in Persian ASCII digits become U+06F0 + d while
 * g_isIndianType is set. The result is cut at a whole character so that it and its NUL fit. 0;
 * 255 for a null text or result buffer (out untouched). */
int Cp1256ToUtf8(const char *text, char *out);
/* The same for receipts (at most 1,014 bytes with the NUL); digits become Persian only when the
 * receipt-digit language (configuration byte 693) is 1. A converter-owned buffer valid until the
 * next call; null for a null text. */
char *Cp1256ToUtf8_2(const char *text);

/* ---- clears ---- */

void VqTurnOffAllGifs(void);
void VqScrCls(void);
void VqScrClr(void);
void VqScrClsByNavType(unsigned char kind);
void VqScrClrLine(unsigned char first, unsigned char last);
int VqScrGray(int value);
/* Brightness 10 when on, 1 when off. */
void VqScrBackLight(unsigned char on);
extern int gl_x, gl_y;
#define glBigFontSize 32
void VqScrGotoxy(unsigned char column, unsigned char row);
QelColor CLcdGetBgColor(void);
int CLcdBgDrawImg(int a, int b, const char *name);
