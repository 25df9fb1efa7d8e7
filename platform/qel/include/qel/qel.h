/* libqel: the terminal's UI library (docs/qel.md).
 *
 * One instance per process. QelOpen starts the GUI thread, which alone touches the GUI toolkit;
 * every public call checks its arguments on the caller's thread and hands the work to the GUI
 * thread, waiting until it is done. Results: 0 or a positive value on success, else one of the
 * QEL_ERR_* codes; calls that make a handle answer NULL instead. Failed checks write one line
 * "<label>:<check> <value>" at priority 6 with the tag "[BlackBox]". */
#ifndef QEL_QEL_H
#define QEL_QEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QEL_ERR_ARG = -1,        /* bad argument, wrong handle kind, value out of range */
    QEL_ERR_SUSPENDED = -2,  /* the library is suspended; nothing was done */
    QEL_ERR_OPEN = -3,       /* QelOpen while already open */
    QEL_ERR_UNSUPPORTED = -4,
    QEL_ERR_IMGWRITE = -5,
    QEL_ERR_NOT_OPEN = -6,
    QEL_ERR_NOMEM = -7
};

/* 0xAARRGGBB (blue in the lowest byte), handed to the toolkit unchanged. */
typedef uint32_t QelColor;

/* Widget handle. Callers read width and height and nothing else. */
typedef struct QelCanvas {
    int32_t width;  /* as created; the root and status-bar handles: window width */
    int32_t height; /* as created; the root handle: window height; status bar: its height */
    void *widget;   /* the native toolkit widget */
    int32_t kind;   /* QEL_KIND_* */
    int32_t extra;  /* a button's key code; spare otherwise */
} QelCanvas;
enum { QEL_KIND_CANVAS = 0, QEL_KIND_BUTTON = 1, QEL_KIND_GIF = 2, QEL_KIND_SIGBOARD = 3,
       QEL_KIND_FRAME = 4, QEL_KIND_FRAME2 = 5 };

/* Font handle. The file name is the caller's pointer, not a copy. */
typedef struct QelFont {
    const char *name;
    int32_t size;
    int32_t spare;
    int32_t style; /* 0 regular, 1 bold, 2 italic, 3 bold italic */
    void *font;    /* the native toolkit font */
} QelFont;

/* Image handle. Callers read width and height and nothing else. */
typedef struct QelImg {
    int32_t width;
    int32_t height;
    void *bitmap; /* the native toolkit bitmap */
} QelImg;

/* ---- core ---- */
/* Opens the library: "FB=", "INPUT=", "TSDEV=", "STATUSBAR=", "GEOMETRY=", "ROTATE=" arguments.
 * argv must live until QelOpen returns. 0; -3 when already open; -7 when the GUI thread could
 * not be set up. Ends the process (status 1) when no display opens. */
int QelOpen(int argc, char **argv);
void QelClose(void);
int QelSuspend(void);
int QelResume(void);
int QelResumeKeepKeys(void);
int QelWaitIdle(int clearKeys);
int QelIsActive(void);
void QelUpdateTouchscreen(void);
QelCanvas *QelRootCanvas(void);
QelCanvas *QelStatusbarCanvas(void);

/* ---- fonts ---- */
QelFont *QelCreateFont(const char *file, int size, int style);
void QelDestroyFont(QelFont *font);
int QelTextWidth(QelFont *font, int size, const char *text);
int QelTextWidthEx(QelFont *font, int size, int style, const char *text);

/* ---- canvases, windows and drawing ----
 * Coordinates are pixels from a canvas's top-left corner. Every call clamps a negative x or y to
 * 0 and a width, height or text height below 1 to 1 before drawing. Drawing goes into the
 * canvas's backing canvas; the screen follows at the toolkit's next repaint. Drawing, creating
 * and capturing need a canvas handle (kind 0). Styles of images and backgrounds: 0 at the
 * position, 1 tiled, 2 centred, 3 corners kept with edges and middle stretched. */
QelCanvas *QelCreateCanvas(QelCanvas *parent, int x, int y, int width, int height);
/* As QelCreateCanvas with a backing canvas max(height, virtualHeight) high, shown from the row
 * set by QelCanvasScroll. */
QelCanvas *QelCreateCanvasEx(QelCanvas *parent, int x, int y, int width, int height,
                             int virtualHeight);
/* Shows the backing canvas from row offsetY; past the end, or negative: the last full view. */
void QelCanvasScroll(QelCanvas *canvas, int offsetY);
/* Destroys any widget handle but the root and the status bar, and frees the handle. */
void QelDestroyWindow(QelCanvas *handle);
/* mode 0 shows (show 1) or hides (show 0); mode 1 paints the widget into its parent's backing
 * canvas (or takes it out); mode 2 both. */
void QelShowWindow(QelCanvas *handle, int show, int mode);
/* The colour with the image (or none) in the style on top; it wipes the canvas, and later clears
 * bring it back. */
void QelCanvasSetBackground(QelCanvas *canvas, int style, QelImg *image, QelColor color);
int QelClearArea(QelCanvas *canvas, int x, int y, int width, int height);
int QelCanvasDrawRect(QelCanvas *canvas, int x, int y, int width, int height, QelColor color,
                      int rounded, int fill);
/* UTF-8 text (right-to-left text through QelBidiStrdup first) with the top of its line at y,
 * drawn at height pixels in the style (0 regular, 1 bold, 2 italic, 3 bold italic). */
int QelCanvasDrawText(QelCanvas *canvas, int x, int y, int height, QelFont *font, int style,
                      QelColor color, const char *text);
/* wrap 1: broken into lines no wider than the canvas width minus x, each height pixels below the
 * previous, as many as fit; wrap 0: as QelCanvasDrawText; above 1: -1. */
int QelCanvasDrawTextEx(QelCanvas *canvas, int x, int y, int height, QelFont *font, int style,
                        QelColor color, const char *text, int wrap);
int QelCanvasDrawImg(QelCanvas *canvas, int x, int y, int width, int height, int style,
                     QelImg *image);
/* A batch of drawing on the calling thread. Between QelBatchBegin and the matching QelBatchEnd,
 * QelCanvasSetBackground, QelClearArea, QelCanvasDrawRect and QelCanvasDrawText(Ex) check their
 * arguments as always but the drawing waits: it goes to the GUI thread in one hand-over, in the
 * order the calls were made, at the outermost QelBatchEnd or ahead of this thread's next call
 * that needs the GUI thread (a measurement, a capture, a new window...), whichever comes first.
 * A waiting drawing call answers 0. What is drawn, and in what order, is what the calls one by
 * one draw; the screen is repainted once for the batch. Batches nest; a batch left open when the
 * thread ends is dropped. */
void QelBatchBegin(void);
void QelBatchEnd(void);
/* A new image of the rectangle, cut to the canvas's recorded size; NULL for a width or height
 * of 0. */
QelImg *QelCaptureCanvas(QelCanvas *canvas, int x, int y, int width, int height);
/* A new image as wide as the root canvas and as high as the root canvas plus the status bar,
 * holding what the display shows; rows and columns the display lacks stay 0. */
QelImg *QelCaptureScreen(void);
/* A new UTF-8 copy (free() it) of the text in display order, with Arabic-script letters in their
 * joined forms and the lam-alef ligatures; invalid UTF-8 becomes U+FFFD. Needs no open library.
 * NULL for NULL. */
char *QelBidiStrdup(const char *text);

/* ---- keys ---- */
int QelHasKey(void);
int QelGetKey(void);
void QelClearKey(void);

/* ---- keys, buttons, keyboards, status bar and the further entries ---- */
/* kind 0 keyboard, 1 PIN-pad keyboard, 2 accessibility keyboard; mode 0 hide, 1 show, 2 show and
 * keep shown. 0; -1 kind or mode out of range; -2 suspended; -4 no such keyboard; -6 not open. */
int QelShowSoftKeyboard(int kind, int mode);
/* Slot 0 to 7 of the status bar shows the image file (NULL: the slot is cleared). 0, also when
 * the file does not load; -1 for a slot out of range or without a status bar; -2 suspended. */
int QelSetStatusbarIcon(int slot, const char *file);

/* The look of one button state. 48 bytes where pointers are 4 bytes. */
typedef struct QelButtonStat {
    int32_t rounded;      /* not 0: rounded background corners */
    QelColor bg;          /* painted only when its alpha is not 0 */
    const char *text;     /* UTF-8 caption; the button keeps its own copy */
    QelColor text_color;
    QelFont *font;
    int32_t text_x;       /* caption offset inside the button */
    int32_t text_y;       /* top of the caption line */
    int32_t text_height;  /* text size in pixels */
    QelImg *image;        /* or NULL */
    int32_t image_x, image_y;
    int32_t image_style;  /* 0: the image at the offsets; 1 tiled, 2 centred, 3 corners kept */
} QelButtonStat;

/* A button (kind 1) on a canvas, or NULL. */
QelCanvas *QelCreateButton(QelCanvas *parent, int x, int y, int width, int height);
/* state 0 normal, 1 pressed: 0; 1 when the button refuses the state; -1; -2; -6. */
int QelButtonSetStat(QelCanvas *button, int state, const QelButtonStat *stat);
/* A click queues key (above 0); clicks of any button within 50 ms of the previous one queue
 * nothing. 0; -1; -2; -6. */
int QelButtonSetKey(QelCanvas *button, int key);
/* A click writes key (above 0) into the keypad device as a press and a release. */
int QelButtonSetDeviceKey(QelCanvas *button, int key);

/* The look and pen of a signature board, field for field the board's own record. */
typedef struct QelSigBoardStat {
    int32_t rounded;
    QelColor bg;          /* the board forces its alpha to 255 */
    QelColor text_color;
    QelFont *font;
    int32_t text_x, text_y;
    int32_t font_size;
    int32_t image_style;
    QelImg *image;
    int32_t image_x, image_y;
    const char *text;     /* prompt, copied by the board */
    QelColor pen_color;
    int32_t pen_width;    /* 2..10 square stamps in the plain mode */
    int32_t pen_mode;     /* 0 smooth brush, other plain pen */
} QelSigBoardStat;

/* A signature board (kind 3) on a canvas, or NULL. */
QelCanvas *QelCreateSignatureBoard(QelCanvas *parent, int x, int y, int width, int height);
/* The board's answer (0, 1); -1; -2; -6. */
int QelSigBoardSetStat(QelCanvas *board, const QelSigBoardStat *stat);
/* A new image with a copy of the signature picture, or NULL. */
QelImg *QelSigBoardImg(QelCanvas *board);
/* The board's point data: 4-byte little-endian {x, y} entries, (-1, -1) ending each stroke;
 * valid until the board is destroyed. NULL on failure. */
const void *QelSigBoardSignData(QelCanvas *board);
/* The number of entries of that data; -1; -2; -6. */
int QelSigBoardSignCount(QelCanvas *board);

/* Makes no view: NULL (with a trace line). */
QelCanvas *QelCreateGif(QelCanvas *parent, int x, int y, int width, int height, const char *file);
/* No gesture support: -4; -6 when not open. */
int QelGetGesture(void *gesture);
int QelSetGestureRect(void *rect);
/* Frame views are not made: NULL. Toggle: 0; -1 unless a kind-5 view and a, b not 0; -2; -6. */
QelCanvas *QelCreateFrameView(QelCanvas *parent, int x, int y, void *value, int type, int scale);
QelCanvas *QelCreateFrameViewScaled(QelCanvas *parent, int x, int y, void *value, int scale);
int QelFrameViewToggle(QelCanvas *view, int a, int b);
int QelReservedA(void); /* -4 */
int QelReservedB(void); /* -4 */
int QelReturnZero(void);
void QelNoOperation(void);
int QelReturnArgument(int value);
/* ---- images ----
 * Work on the caller's thread under the public-entry mutex (no GUI thread, so also while
 * suspended). Buffers are rows top to bottom without padding: RGBA32 red, green, blue, alpha;
 * BGR24; RGB565 little-endian; GRAY8. Copying out blends a pixel with alpha below 255 over what
 * the buffer holds; pass a cleared buffer for the image alone. */
enum { QEL_IMG_BMP = 0, QEL_IMG_PNG = 1, QEL_IMG_RGBA = 255 };
QelImg *QelImgLoadFromFile(const char *file);
/* type QEL_IMG_*; QEL_IMG_RGBA is a 16-byte header (width, height little-endian, 8 unused bytes)
 * and the pixels in the bitmap's own byte order (blue, green, red, alpha). */
QelImg *QelImgLoadFromMem(const void *data, int length, int type);
/* NULL with -6, -1, -7 or -4 stored through err (when not NULL); success leaves *err alone. */
QelImg *QelImgLoadFromBase64(const char *text, int *err);
/* ".bmp": 24-bit BMP; ".mbmp": 1-bit BMP (either in any case); anything else: PNG. 0; -1; -4;
 * -5; -6. */
int QelImgSaveToFile(QelImg *img, const char *file);
void QelImgFree(QelImg *img);
QelImg *QelRgbaToImg(const void *rgba, int length, int width, int height);
int QelImgToRgba(QelImg *img, void *out);  /* width*height*4 bytes */
int QelImgToGray8(QelImg *img, void *out); /* width*height bytes */
int QelImgToBgr24(QelImg *img, void *out); /* width*height*3 bytes */
/* Pixels in the display's format (1 to 4 bytes a pixel: GRAY8, RGB565, BGR24, B,G,R,x). */
QelImg *QelFrameBufferToImg(const void *data, int length, int width, int height);
/* The number of bytes written (bytes a pixel * width * height); -1; -4; -6; -7. */
int QelImgToFrameBuffer(QelImg *img, void *out, int length);
QelImg *QelImgCompose(QelImg *first, QelImg *second, int leftWidth, int rightWidth);
/* mode 1: 90 degrees clockwise, 2: 180, 3: 90 counter-clockwise, 4: upside down, 5: mirrored
 * left to right; other modes leave the image as it is. */
int QelImgTransform(QelImg *img, int mode);
int QelImgResize(QelImg *img, int width, int height);
/* Standard base64 with "=" padding, no line breaks, no NUL: the text length, or -1 when out has
 * fewer than 4*((length+2)/3) bytes. */
int QelBase64Encode(const void *data, int length, char *out, int outLength);

#ifdef __cplusplus
}
#endif
#endif
