/* The default keyboard input method: an on-screen keyboard window (a mirror canvas) over the bottom
 * of the work area, holding the toolkit's key board loaded from a description file. Operations
 * answer 0, or 1 (with the toolkit assertion in the error log) when their object is missing. */
#ifndef QEL_FTK_INPUT_METHOD_H
#define QEL_FTK_INPUT_METHOD_H

#include "ftk/ftk.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FtkInputMethod FtkInputMethod;
struct FtkInputMethod {
    Ret (*show)(FtkInputMethod *thiz);
    Ret (*hide)(FtkInputMethod *thiz);
    Ret (*reset_gc)(FtkInputMethod *thiz, FtkGc *gc);
    Ret (*set_bg_image)(FtkInputMethod *thiz, FtkBitmap *board, FtkBitmap *pressed);
    Ret (*set_resident)(FtkInputMethod *thiz, int resident);
    void (*destroy)(FtkInputMethod *thiz);
    void *priv;
};

/* On parent (may be NULL), from the description file, height pixels high (at most the work area).
 * NULL when a parent is given without a file or with a height below 1, or when the key board
 * cannot be made or loaded (the window is then removed again). */
FtkInputMethod *ftk_input_method_keyboard_default_create(FtkWidget *parent, const char *filename,
                                                         int height);
Ret ftk_input_method_keyboard_default_show(FtkInputMethod *thiz);
Ret ftk_input_method_keyboard_default_hide(FtkInputMethod *thiz);
/* gc becomes the key board's normal-state drawing context (font, size, caption colour). */
Ret ftk_input_method_keyboard_default_reset_gc(FtkInputMethod *thiz, FtkGc *gc);
Ret ftk_input_method_keyboard_default_set_bg_image(FtkInputMethod *thiz, FtkBitmap *board,
                                                   FtkBitmap *pressed);
Ret ftk_input_method_keyboard_default_set_resident(FtkInputMethod *thiz, int resident);
/* Frees the object; the window stays with the toolkit's windows. */
void ftk_input_method_keyboard_default_destroy(FtkInputMethod *thiz);
/* The keyboard window. */
FtkWidget *ftk_input_method_keyboard_get_widget(FtkInputMethod *thiz);

#ifdef __cplusplus
}
#endif
#endif
