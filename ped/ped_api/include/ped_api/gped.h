/* Component 68 services that stand on their own: the touch PIN-entry service with its service and
 * PIN tokens, PIN blocks from tokens, and the card verifications that take a PIN token (plaintext
 * and enciphered offline PIN, the WIC key check). Digits never leave the daemon: clients hold
 * opaque 32-byte tokens only. */
#ifndef PED_API_GPED_H
#define PED_API_GPED_H

#include <stdint.h>

#include "qel/qel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GPED_TOKEN_LEN 32
#define GPED_TOKENS_MAX 128
/* A PIN text lives this long after its ENTER; a service token this long after its issue. */
#define GPED_PIN_LIFE_MS 60000
#define GPED_SERVICE_TOKEN_LIFE_MS 300000
/* Two service tokens are at least this far apart. */
#define GPED_SERVICE_TOKEN_GAP_MS 500
/* User ids below this are system callers. */
#define GPED_FIRST_APP_UID 1000

/* Event bytes sent to the client during an entry. */
enum { GPED_EV_DIGIT = 0x2A, GPED_EV_CLEAR = 0x0E, GPED_EV_ENTER = 0x1C, GPED_EV_CANCEL = 0xDF };

/* The input device the entry reads on keypad terminals. */
#define GPED_INPUT_DEVICE "/dev/input/event1"

/* Start-up: zeroes the context, draws both token keys and starts the expiry thread. 0 or -1. */
int GPedServerInit(void);
/* Ends the service for good: stops an entry, the expiry thread, wipes both token lists. */
int GPedServerDeinit(void);
/* Puts GPedServerInit into the daemon's start-up hook table. */
void GPedInstallHooks(void);

/* The screen background of an entry on a touch-only terminal: the application's frame buffer,
 * redrawn on the PED screen in the part the soft keypad leaves free, before the keypad is drawn and
 * in every polling round.
 *
 * GPedBackgroundBlock: fb (width x height pixels of 8, 16, 24 or 32 bits, little-endian words) as a
 * raw picture for QelImgLoadFromMem: a GPED_BG_HEADER-byte header {width, height, 0, 0}, then blue,
 * green, red and alpha 255 for each pixel (16 bits: RGB565; 8 bits: grey). block holds
 * GPED_BG_HEADER + width x height x 4 bytes. 0; -1 for another depth or an empty picture. */
#define GPED_BG_HEADER 16
int GPedBackgroundBlock(const uint8_t *fb, int width, int height, int bpp, uint8_t *block);
/* The rectangle {x, y, width, height} and drawing mode for a PED screen of width x height, by the
 * model, "persist.sys.ped.keypad.type", "persist.sys.ui.rotate" and "ro.fac.lcd.rotate". 0, or -1
 * when nothing is drawn. */
int GPedBackgroundPlace(int width, int height, int rect[4], int *mode);
/* Converts the copied frame buffer, loads it as an image, draws it in rect on canvas and frees it.
 * In mode 0 only the rows down to the rectangle's bottom are read (fb may hold just those): the
 * rest would never show. 0, or -1 when nothing was drawn. */
int GPedDrawBackground(QelCanvas *canvas, const uint8_t *fb, int width, int height, int bpp, const int rect[4],
                       int mode);
/* One redraw on the daemon's PED canvas from "/dev/fb", then the canvas shown. A frame buffer that
 * cannot be opened, queried or mapped, or a failed allocation, skips it (logged). */
void GPedRedrawBackground(void);

/* Command 14: the PIN-entry limit (its wait screen included), then starts the entry thread for
 * uid, which owns clientFd from then on (also on failure the descriptor is closed). 0; -1003;
 * -1005 while an entry runs; -3821; the limit's code. */
int PedPinServiceStart(int uid, int clientFd, const char *lengthList);
/* The end of a component-68 session of uid: a confirmed PIN of that uid still waiting is wiped. */
void PedPinServiceSessionEnd(int uid);
/* Command 15. */
int PedPinServiceStop(void);
/* Command 16: 1 CANCEL, 2 CLEAR, 3 ENTER. */
int PedPinServiceCtrl(int request);
/* 1 while an entry thread runs; 1 while it reads keys (devices switched, input open). */
int PedPinServiceRunning(void);
int PedPinServiceReading(void);

/* Command 17. */
int PedPinServiceGenToken(int uid, const char *pan, uint8_t *token, int capacity);
/* Command 20: the PIN waiting as a token, only for the uid that started its entry (-3852 else). */
int PedPinServiceGetToken(int uid, int option, uint8_t *token, int capacity);
/* The digits of a PIN token (consumes it). 0, -1003, -3852. */
int s_PedGetPlainPin(const uint8_t *token, char *out, int capacity);
/* As s_PedGetPlainPin for system callers only (-2207 for an application's user id). */
int PedGetPlainPin(int uid, const uint8_t *token, char *out, int capacity);
/* Commands 18 and 19. */
int PedPinserviceGetPin(int uid, int keyIndex, int format, const uint8_t *serviceToken,
                        const uint8_t *pinToken, uint8_t *block8);
int PedPinserviceGetPinDukpt(int uid, int group, int format, const uint8_t *serviceToken,
                             const uint8_t *pinToken, uint8_t *block8, uint8_t *ksn10);
/* The 16-character PAN field of the PIN-block formats; -1003 for fewer than 2 characters. */
int GPedPanField(const char *pan, char out[17]);

/* Card verification on slot 0 (the reader descriptor installed by the caller). sw: SW1, SW2. */
int PedTokenVerifyPlainPin(int slot, const uint8_t *pinToken, int mode, uint8_t *sw);
/* pkBlock: 276 bytes (u32 N, 256-byte right-aligned modulus, 4-byte exponent, u32 number length,
 * 8-byte unpredictable number; numbers little-endian). */
int PedTokenVerifyCipherPin(int slot, const uint8_t *pkBlock, const uint8_t *pinToken, int mode, uint8_t *sw);
/* out: 8 bytes (mode 0) or SW1, SW2 (modes 1, 2). */
int PedVerifyWICKey(int keyType, int keyIndex, int mode, const uint8_t *data, const uint8_t *data2,
                    uint8_t *out);

#ifdef __cplusplus
}
#endif

#endif
