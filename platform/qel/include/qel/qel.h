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

#ifdef __cplusplus
}
#endif
#endif
