/* Mirror canvas: a toolkit widget (type 1) with an off-screen backing canvas, possibly larger than
 * the widget, that the UI library draws into. Drawing only invalidates; each repaint copies the
 * visible part (from the scroll offsets) onto the window. Coordinates of the drawing calls are
 * relative to the backing canvas. Results: 0, or 1 when the widget or its record is missing. */
#ifndef QEL_FTK_MIRROR_H
#define QEL_FTK_MIRROR_H

#include "ftk/ftk.h"

#ifdef __cplusplus
extern "C" {
#endif

FtkWidget *ftk_mirror_create(FtkWidget *parent, int x, int y, int width, int height,
                             int backing_width, int backing_height);
int ftk_mirror_move(FtkWidget *thiz, int xoffset, int yoffset);
int ftk_mirror_set_bg(FtkWidget *thiz, int style, FtkBitmap *image, FtkColor color);
int ftk_mirror_clear(FtkWidget *thiz, int x, int y, int width, int height);
int ftk_mirror_draw_rect(FtkWidget *thiz, int x, int y, int width, int height, FtkColor color,
                         int round, int fill);
int ftk_mirror_textout(FtkWidget *thiz, FtkFont *font, int size, int style, FtkColor color, int x,
                       int y, const char *text, int len, int wrap);
int ftk_mirror_draw_bitmap(FtkWidget *thiz, int x, int y, int width, int height, int style,
                           FtkBitmap *bitmap);
/* A new bitmap (the caller's) with that rectangle of the backing canvas; parts outside the
 * backing canvas are transparent black. NULL without a record or when allocation fails. */
FtkBitmap *ftk_mirror_capture(FtkWidget *thiz, int x, int y, int width, int height);
FtkCanvas *ftk_mirror_canvas(FtkWidget *thiz);
Ret ftk_mirror_on_event(FtkWidget *thiz, FtkEvent *event);
void ftk_mirror_destroy(FtkWidget *thiz);

#ifdef __cplusplus
}
#endif
#endif
