/* The signature board: a toolkit widget (type 8) on a canvas that draws every stroke at once,
 * keeps a bitmap of what it shows and records the accepted touch points.
 *
 * The multi-point board follows touch slots 0 to 2 (events 47 and 46); the single-point board,
 * created when "TSLIB_TSDEVICE" is set, follows the pointer (8, 7, 11). A board keeps its variant
 * for its whole life: the calls below act on the board they are given, whatever the variable
 * says later. Data: FtkSigPoint entries in absolute screen coordinates, each stroke ended by the
 * pen-lift marker (-1, -1); at most 76,800 entries, later points are drawn but not stored. */
#ifndef QEL_FTK_SIGBOARD_H
#define QEL_FTK_SIGBOARD_H

#include <stdint.h>

#include "ftk/ftk.h"
#include "qel/ftk_button2.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { FTK_SIGBOARD_MAX_POINTS = 76800, FTK_SIGBOARD_SLOTS = 3 };

/* One stored point, little-endian on the terminal (4 bytes). */
typedef struct FtkSigPoint {
    int16_t x, y;
} FtkSigPoint;

/* Look (the button's look record) and pen. */
typedef struct FtkSigBoardStat {
    FtkButton2Stat look; /* the background alpha is forced to 255 */
    FtkColor pen_color;
    int pen_width;       /* 2..10: square stamps in the plain mode; above 10 (unsigned): stored as 1 */
    int pen_mode;        /* 0: smooth brush; other: plain pen */
} FtkSigBoardStat;

FtkWidget *ftk_sigboard_create(FtkWidget *parent, int x, int y, int width, int height);
FtkWidget *ftk_sigboard_create_ts(FtkWidget *parent, int x, int y, int width, int height);
/* 0; 1 when thiz is not a board. Sets the look, and the next paint clears the board. */
Ret ftk_sigboard_set_stat(FtkWidget *thiz, const FtkSigBoardStat *stat);
/* The board bitmap (the board's), NULL for no board. */
FtkBitmap *ftk_sigboard_get_bmp(FtkWidget *thiz);
/* The point data (the board's; valid until it is destroyed), NULL for no board. */
const FtkSigPoint *ftk_sigboard_get_signdata(FtkWidget *thiz);
/* The number of entries of that data, markers included; 0 for no board. */
int ftk_sigboard_get_signcount(FtkWidget *thiz);
/* The same calls for a single-point board only: a multi-point board gets 1 or NULL, as a
 * widget that is no board does. */
Ret ftk_sigboard_set_stat_ts(FtkWidget *thiz, const FtkSigBoardStat *stat);
FtkBitmap *ftk_sigboard_get_bmp_ts(FtkWidget *thiz);
const FtkSigPoint *ftk_sigboard_get_signdata_ts(FtkWidget *thiz);

/* The smooth brush line of the board, clipped to clip, darkening in grey. */
void ftk_canvas_draw_brush_line(FtkCanvas *c, const FtkRect *clip, int x0, int y0, int x1, int y1);

#ifdef __cplusplus
static_assert(sizeof(FtkSigPoint) == 4, "signature point");
}
#endif
#endif
