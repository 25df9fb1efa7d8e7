/* The accessibility keyboard: a window at the bottom of the screen holding a 3x4 touch keypad
 * drawn as one image. Sliding over the keys reports each key touched as a position code (key
 * code + 65,535), lifting selects the key under the finger, and a double tap confirms it with the
 * key's own code. Both go into the library's key queue. GUI thread only. */
#ifndef QEL_FTK_ADAKEYBOARD_H
#define QEL_FTK_ADAKEYBOARD_H

#include "ftk/ftk.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    FTK_ADA_NO_KEY = 184,
    FTK_ADA_POSITION_BASE = 65535, /* position code = key code + this */
    FTK_ADA_TIMEOUT_MS = 400,
    FTK_ADA_DISARMED_MS = 1 << 30,
    FTK_ADA_SLIDE_PX = 20
};

typedef struct FtkAdaKeyboard FtkAdaKeyboard;
struct FtkAdaKeyboard {
    int (*hide)(FtkAdaKeyboard *thiz);
    int (*show)(FtkAdaKeyboard *thiz);
    void (*destroy)(FtkAdaKeyboard *thiz);
    FtkWidget *window; /* a mirror canvas on the parent window */
    FtkWidget *keypad;
};

/* The keyboard on parent, height pixels high at the bottom of the work area, with the image at
 * img_path (BMP or PNG) as its face; without a decodable image it works without a face. NULL
 * when the path is NULL or the height not above 0, or when the widgets cannot be made. */
FtkAdaKeyboard *ftk_ADAkeyboard_integral_create(FtkWidget *parent, const char *img_path, int height);
int ftk_ADAkeyboard_integral_show_call(FtkAdaKeyboard *thiz);
int ftk_ADAkeyboard_integral_hide_call(FtkAdaKeyboard *thiz);
int ftk_ADAkeyboard_integral_destroy_call(FtkAdaKeyboard *thiz);
FtkBitmap *ftk_ADAkeyboard_integral_load_img(const char *img_path);

/* The keypad widget (type 29). Its two timers leave the main loop when it is destroyed. */
FtkWidget *ftk_ADAkeyboard_create(FtkWidget *parent, int x, int y, int width, int height);
typedef struct FtkAdaBg {
    int style;
    FtkBitmap *bitmap; /* the keypad takes a reference */
    int x, y;
} FtkAdaBg;
Ret ftk_ADAkeyboard_set_bg_img(FtkWidget *thiz, const FtkAdaBg *bg);
Ret ftk_ADAkeyboard_clear_useless_input(FtkWidget *thiz);
Ret ftk_ADAkeyboard_report_position(FtkWidget *thiz, int code);
/* The key code under the screen point, FTK_ADA_NO_KEY for none. */
int ftk_ADAkeyboard_find_key(FtkWidget *thiz, int x, int y);

#ifdef __cplusplus
}
#endif
#endif
