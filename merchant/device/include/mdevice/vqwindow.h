/* The menu and form windows of touch terminals, background bands and working-area clears, and the
 * on-screen QR code. Window kinds: 0 the menu window, 1 the form window (slots of _Canvas), 2 the
 * root canvas. */
#pragma once

#include <stdint.h>

#include "qel/qel.h"
#include "zebrik.h"

/* Window height (W x this) and working-area height of this screen. */
int Vq_WindowHeight(void);
int Vq_WorkingAreaHeight(void);

void Vq_CreateWindow(unsigned char kind);
void Vq_UI_CreateNewWindow(unsigned char kind);
void Vq_HideWindow(unsigned char kind);
void Vq_DestroyWindow(unsigned char kind);
void Vq_ShowOrHideWindow(QelCanvas *window, unsigned char flag);
void VqScrCleareCanvsArea(unsigned char kind);
void Vq_ScrClsBuyNavType(unsigned char kind);
void VqScrShowBgColor(unsigned char kind, QelColor colour, int x, int y, int height);

/* Per-window tile lists: 16-byte entries led by their key. */
typedef struct ShowTile {
    int32_t key;
    int32_t spare[3];
} ShowTile;
extern ShowTile showTileList[300], showTileListRoot[15], showTileListFrom[15];
extern int tileCounter, tileCounterRoot, tileCounterForm; /* tileCounter: used entries of _TitleItems */
/* The index of the entry with this key in list 0 (menu), 1 (form) or 2 (root); 0 when none. */
int findExists(int key, int kind);

/* ---- QR codes ---- */

#define QR_BUFFER_SIZE 640000
extern QelImg *stQrImg;
extern QelCanvas *stQrBtn;

/* The size of the code of text in pixels; nothing for a missing argument. */
void vqScr_getQrSize(int scale, int level, const char *text, int *width, int *height);
/* Shows the code at (x, y): a button raising the key's platform code on touch terminals, an image
 * on the root canvas otherwise. */
void vqScr_displayQr(int x, int y, int scale, int level, const char *text, unsigned char key);
void vqScr_destroyQr(void);
/* The bitmap as a 1-bit BMP (62-byte header, grey above 128 white), mode 1 stacking count copies:
 * 0 and a malloc'd file, or -1 (missing record, a bitmap larger than its capacity, no memory). */
int QrBitmapToBmp(const OsBarcodeBitmap *bitmap, int mode, int count, unsigned char **bmp,
                  uint32_t *len);
/* The same loaded as a UI image; none on failure. */
QelImg *ConvertQelImgData(const OsBarcodeBitmap *bitmap, int mode, int count);
