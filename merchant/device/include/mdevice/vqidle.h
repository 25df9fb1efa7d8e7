/* Idle logos, screen brightness, the GIF animations and the merchant-name footer. */
#pragma once

#include <stdint.h>

#include "qel/qel.h"

extern int32_t CurrLogoIndex; /* the logo entry shown last */

/* Timer 0 := 100 ticks; the next valid logo (after the last comes the first) at (x, y). */
void VqScrDrLogo(int unused1, int x, int y, int unused2);
/* Timer 0 := 100; direction 1 next, 0 previous, other the same; drawn at (0, 0). */
void VqScrDrLogoWithAction(int direction);
void ScrDrLogoxy(int x, int y, const char *file);
void ScrDrLogoxy2(int x, int y, const unsigned char *data, uint32_t length);
/* An image decoded from at most min(length, 5,000) bytes (PNG or BMP); the caller frees it. */
QelImg *VqDrLogo(const unsigned char *data, uint32_t length);

void VqScrBrightness(int level); /* 0..10; others ignored */
void VqScrIdleClick(void);
void VqScrIdleAuto(unsigned char force, unsigned char state);
void VqScrInitIdleAndSleepMode(void);

typedef struct GifRecord {
    char file[256];
    uint8_t running;
    int32_t width, height;
    int32_t x, y; /* where it was shown last */
} GifRecord;
extern GifRecord LoaderGif, GifWaitBar, GifWaitBar_240;
extern QelCanvas *gifWin;

/* Id 0 the loader, 5 the wait bar; other ids nothing. */
void VqDisplayGif(unsigned char id, unsigned char on);
void VqShowGif(const char *file, int x, int y, int width, int height, unsigned char on);
/* VqTurnOffAllGifs (mdevice/vqdisplay.h) stops ids 0, 4, 3, 2, 1 and 5. */

void VqScrShowMerchantNameFooter(void);
void VqScrShowFooterBgColor(QelCanvas *canvas, QelColor colour);
