/* The soft keypad and the touch buttons of touch-only terminals: key images from a factory or a
 * custom directory, the keypad colour, the layouts per model and keypad type, the digit order. */
#ifndef PED_CORE_PED_KEYPAD_H
#define PED_CORE_PED_KEYPAD_H

#include <stdint.h>

#include "qel/qel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PED_KEYPAD_IMAGES 28
#define PED_KEYPAD_SLOTS 15
#define PED_KEYPAD_CUSTOM_DIR "/data/security/keypad_icon"

int s_IsTouchOnlyDevice(void);
int s_GetKeyboardKind(void);
int s_GetKeypadIconDir(char *buffer, int custom);
int load_keypad_img_from_file(void);
int free_keypad_img(int remove);
void KeypadColorBgInit(uint32_t *color);
/* mode 1: PIN entry (a new child canvas of canvas); mode 0: the touch PIN service (drawn on
 * canvas). The keypad canvas, or null. */
QelCanvas *draw_soft_keypad(QelCanvas *canvas, QelCanvas *buttons[PED_KEYPAD_SLOTS], int mode);
void destroy_soft_keypad(QelCanvas *canvas, QelCanvas *buttons[PED_KEYPAD_SLOTS], int destroyCanvas);
int draw_key_left_corner(QelImg **image, QelCanvas **button, int key);
void s_FreeTouchKeyButton(QelImg **image, QelCanvas **button);
int s_CreateStartupKeyButton(void);
void s_FreeStartupKeyButton(void);

/* The digit order of the last keypad drawn (ten digits). */
void PedKeypadDigitOrder(int order[10]);

#ifdef __cplusplus
}
#endif

#endif
