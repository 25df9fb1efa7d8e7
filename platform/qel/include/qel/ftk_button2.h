/* The beeping button: a toolkit button (widget type 8) that lives on a mirror canvas, with a
 * normal (0) and a pressed (1) look, one click listener, the key beep on a pointer press while
 * "QEL_BUTTON_DOWN_ACTION" contains "BEEP", and a paint into the mirror's backing canvas. */
#ifndef QEL_FTK_BUTTON2_H
#define QEL_FTK_BUTTON2_H

#include "ftk/ftk.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FTK_BUTTON2_MODE_NR 2

/* One look. The caption is copied; the font and the image stay the caller's. */
typedef struct FtkButton2Stat {
    int rounded;        /* not 0: rounded background */
    FtkColor bg_color;  /* filled only when its alpha is not 0 */
    FtkColor text_color;
    FtkFont *font;
    int text_x, text_y; /* caption offset; baseline at text_y + size - size/6 */
    int font_size;
    int image_style;    /* 0: the image at (image_x, image_y), else a background-image style */
    FtkBitmap *image;
    int image_x, image_y;
    char *text;
} FtkButton2Stat;

/* The button appended to parent, or NULL when parent is not a mirror canvas (type 1). */
FtkWidget *ftk_button2_create(FtkWidget *parent, int x, int y, int width, int height);
/* 0; 1 when thiz is NULL. The listener is called as listener(ctx, button). */
Ret ftk_button2_set_clicked_listener(FtkWidget *thiz, FtkListener listener, void *ctx);
/* 0; 1 (with the toolkit's assertion line) for no button or a mode other than 0 and 1. */
Ret ftk_button2_set_stat(FtkWidget *thiz, int mode, const FtkButton2Stat *stat);

#ifdef __cplusplus
}
#endif
#endif
