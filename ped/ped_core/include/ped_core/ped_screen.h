/* The daemon's own screen layer over the UI library: the PED device switch, opening and closing
 * the PED screen, text, images, capture and restore, the PIN-screen background, the key queue and
 * the keypad buzzer. Without a PED LCD every drawing call returns 0 without drawing (text calls log
 * their text) and the open calls only switch the devices. */
#ifndef PED_CORE_PED_SCREEN_H
#define PED_CORE_PED_SCREEN_H

#include <stdint.h>

#include "qel/qel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PED_SW_KEYPAD "/sys/devices/platform/keypad/ped"
#define PED_SW_TOUCH "/sys/devices/platform/touch_panel/ped"
#define PED_SW_LCD "/sys/devices/platform/lcd_fb/ped"

/* PedKeyCode */
enum {
    PED_KEY_CLEAR = 14,
    PED_KEY_ENTER = 28,
    PED_KEY_CANCEL = 223,
    PED_KEY_FN = 102,
    PED_KEY_F62 = 62,
    PED_KEY_F169 = 169
};

/* Bits of guiPedHwInfo. */
enum { PED_HW_KEYPAD = 1, PED_HW_TOUCH = 2, PED_HW_LCD = 4 };
extern uint32_t guiPedHwInfo;

int s_IsPedKeypadExist(void);
int s_IsPedTouchExist(void);
int s_IsPedLcdExist(void);

/* UI start and the device switch. The switch writes each value and reads it back at most
 * PED_SWITCH_TRIES times, PED_SWITCH_GAP_MS apart: a switch to the PED that never reads back gives
 * -3821 and hands every device back; a switch back that never reads back is logged. */
#define PED_SWITCH_TRIES 50
#define PED_SWITCH_GAP_MS 10
int s_PedUiInit(void);
int s_RotateRefrsh(void);
int iPedSwitchDevices(int on);

/* Opening and closing. */
int ScrInit(void);
int ScrOpen(void);
int ScrOpenWithBG(QelImg *image);
int ScrOpenForPinEntry(void);
int ScrOpenForOther(void);
int ScrClose(void);
int ScrExit(void);

/* Screen content. */
int ScrCls(void);
int ScrBackupRestore(int restore);
int ScrCopyFB(const char *source, const char *target);
int GetFbSize(void);
/* RGBA (red, green, blue, alpha) of the application framebuffer or of data (length must equal
 * the framebuffer's size); malloc'd, the caller frees. Null on failure. */
uint8_t *FrambufferToRgba(const uint8_t *data, int length, int *outSize, int *outWidth, int *outHeight);
/* The same conversion of data in a framebuffer layout given by the caller (no device read). */
int PedFbToRgba(const uint8_t *data, int width, int height, int bpp, uint8_t *out);
QelImg *GetPinBgFromFbData(const uint8_t *data, int length);
QelImg *GetPinBgFromBmp(const uint8_t *data, int length);
int s_CheckImgType(const uint8_t *data, int length);
/* The PIN background (mode 1 framebuffer bytes, 2 an image file, 0 none); the layer owns image. */
void PedSetPinBackground(QelImg *image, int mode, const uint8_t *source, int length);
int PedPinBackgroundMode(void);

/* Text and images. */
int s_ScrTextOut(int x, int y, const char *text);
int Lcdprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int ScrPrint(int y, int attr, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int LabelPrint(int x, int y, int attr, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
int ScrGotoxyEx(int x, int y);
int ScrGetxyEx(int *x, int *y);
int ScrSetTextAttr(int fontSize, uint16_t rgb565, int align);
int ScrDrawImg(QelImg *image, int x, int y);
int ScrClearImg(QelImg *image, int x, int y);
int ScrGetLcdSize(int *width, int *height);
/* RGB565 widened to 0xAARRGGBB, alpha 255. */
uint32_t PedRgb565ToColor(uint16_t c);
/* Current text size and colour, and the open count (for the PIN screen and tests). */
int PedScrFontSize(void);
/* Any text size above 0 (the tamper screens' sizes are not among ScrSetTextAttr's). */
void PedScrSetFontSize(int size);
uint32_t PedScrTextColor(void);
int PedScrOpenCount(void);
QelCanvas *PedScrCanvas(void);
QelFont *PedScrFont(void);

/* Keys and buzzer. */
int KbHit(void);
int GetKey(void);
void KbFlush(void);
int GetKeyMs(int ms);
int s_GetKeyTimeout(int ms);
int s_PedKeyBeep(int ms);

/* The screen mutex: PIN entry and the prompt screens hold it while their screen is open. */
void PedScrLock(void);
void PedScrUnlock(void);

/* Model code ("ro.fac.mach", read at start-up) and its comparison without case. */
void PedScrSetModel(const char *mach);
const char *PedScrModel(void);
int PedIsModel(const char *name);

/* Forgets the layer's state (tests, after the library was closed). */
void PedScrForget(void);

#ifdef __cplusplus
}
#endif

#endif
