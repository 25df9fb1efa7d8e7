/* libglyr: the printer-font library. It renders UTF-8 text (already shaped and in visual order)
 * with a TrueType font into the current print line, and puts finished lines into the printer's
 * page (the page of the OS library's OsPrn* calls). */
#ifndef GLYR_H
#define GLYR_H

#ifdef __cplusplus
extern "C" {
#endif

#define FT_ALIGN_LEFT 1
#define FT_ALIGN_CENTER 2
#define FT_ALIGN_RIGHT 3

int FtFontLoad(const char *path);   /* 0, or negative when the font cannot be read */
int FtFontSize(int pixels);         /* 0; below 1 counts as 1 */
int FtFontAlign(int align);         /* 1 left, 2 centre, 3 right; 0 or -1 for another value */
int FtFontStyle(int bold, int italic); /* bold: emboldened outlines; italic unused */
int FtFontReverse(int on);          /* white text on a black box */
/* Advance width and line height of the text at the current size and style: 0, or negative. */
int FtGetStrArea(const char *text, int *width, int *height);
/* Places the text in the current line at x 0, (384 - w) / 2 or 384 - w by the alignment. */
int FtPrnStr(const char *text);
/* Puts the current line into the page (as high as its tallest piece; an empty line: one blank
 * line at the current size) and starts the next one. */
int FtPrn(void);

#ifdef __cplusplus
}
#endif

#endif
