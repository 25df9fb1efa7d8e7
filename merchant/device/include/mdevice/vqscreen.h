/* The screen text printers: Windows-1256 text converted, put in visual order, fitted and drawn on
 * half-line rows (row r at (r / 2) x the model's line height), with the colour schemes, the
 * numbered colours and the rectangle operations. */
#pragma once

#include <stdint.h>

#include "qel/qel.h"

/* Colour schemes of the row printers. */
#define SCHEME_NORMAL 0x00
#define SCHEME_INVERTED 0x81
#define SCHEME_HIGHLIGHT 0x80
#define SCHEME_TITLE 0x40
#define SCHEME_CENTER_HIGHLIGHT 0x82

extern QelColor color_select, color_rect;

/* The model's line height (70 R67, 30 V590 and V592, else 45) and start font size (45, 20, 30). */
int VqScrLineHeight(void);
int VqScrStartFontSize(void);

void VqScrPrint(unsigned char attr, unsigned char row, unsigned char scheme, const char *text);
void VqScrPrintCenter(unsigned char row, unsigned char scheme, const char *text);
/* alignment 0 centre, 1 right, 2 left; clear 1 fills the band first. */
void VqScrPrint_new(unsigned char row, unsigned char scheme, unsigned char alignment,
                    unsigned char clear, const char *text);
void VqScrPrintSize(unsigned char row, unsigned char scheme, const char *text, int size);
void VqScrPrintCenterSize(unsigned char row, unsigned char scheme, const char *text, int size);
void VqScrPrintCenterSize_New(unsigned char window, unsigned char row, unsigned char scheme,
                              const char *text);
void VqScrPrintCenterSizeWindowType(unsigned char row, unsigned char scheme, const char *text,
                                    int size);
/* Drawn in the numbered colour at the size where the reference text fits; no band. */
void VqScrPrint_new_2(unsigned char alignment, int y, int height, int colour, int start,
                      const char *text, const char *reference);
void VqScrPrint_new_20(unsigned char alignment, int y, int height, int colour, int start,
                       const char *text, const char *reference);
/* left text at the left, right text at the right, both at the size of "left right". band < 0:
 * no band. */
void VqScrPrint_justify(int y, int height, int band, int colour, int start, const char *right,
                        const char *left);

void VqClearLine_new_2(int y, int height, int colour);
void VqClearLine_new_20(int y, int height, int colour);
void ScrDrawRect(int x1, int y1, int x2, int y2);
void ScrDrawRectSelect(int x1, int y1, int x2, int y2);
void ScrDrawRectEx(int x1, int y1, int x2, int y2);
void ScrSetIcon(int icon, int state);

QelColor uiDisplay_getQelColorWithId(int number);
/* The width of a UTF-8 text in sg_font at that size, as QelTextWidth answers it; a width already
 * measured with the same font handle is answered without asking the UI library again. */
int VqScrTextWidth(const char *utf8, int size);
/* Forgets the measured widths: sg_font was made anew (QelInit does it). */
void VqScrForgetWidths(void);
/* Largest size (from 70 on R67, 50 elsewhere, down by 2) narrower than the limit, at most cap. */
int GetMaxFontSize(const char *utf8, int limit, int height, int cap);
/* From start down by 2 until narrower than the limit (less 8 when it is the screen width), then
 * until size + 4 fits the line height. */
int GetSuitableFontSize(const char *utf8, int limit, int line, int start);
void ArNumberType(unsigned char flag);
