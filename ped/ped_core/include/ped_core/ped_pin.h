/* PIN entry on the PED screen: allowed lengths, time-outs, the card watch, the key options, the
 * command FIFO "/tmp/pedfifo" (byte 1 cancels, byte 2 ends) and the notice channel
 * "/tmp/client_pinkey_cache" (2 bytes a key: digit count, event). The PIN leaves this code only in
 * the caller's buffer. */
#ifndef PED_CORE_PED_PIN_H
#define PED_CORE_PED_PIN_H

#include <stdint.h>

#include "qel/qel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PED_PIN_FIFO "/tmp/pedfifo"
#define PED_PIN_NOTICE "/tmp/client_pinkey_cache"
#define PED_PIN_LENGTHS_MAX 32

/* Notice events. */
enum {
    PED_NOTE_DIGIT = 42,
    PED_NOTE_CLEAR = 14,
    PED_NOTE_ENTER = 28,
    PED_NOTE_CANCEL = 223,
    PED_NOTE_REFUSED = 184,
    PED_NOTE_POSITION = 240,
    PED_NOTE_1B = 251,
    PED_NOTE_DE = 252
};

/* Card watch: enable (1 = watch) and the card-reader slot. */
typedef struct PedCardWatch {
    uint8_t enable;
    uint8_t slot;
} PedCardWatch;

/* Collects a PIN: lengthList is the client's text of allowed lengths ("0,4,5,6"), pin receives
 * the digits and a NUL (room for the largest allowed length plus one), timeoutMs 0 = none,
 * cardWatch 2 bytes or null, maxLen the largest length the caller takes. 0 or an error code. */
int iPedInputPin(const char *lengthList, char *pin, uint32_t timeoutMs, const uint8_t *cardWatch, int maxLen);
int iPedInputPinTwice(const char *lengthList, char *pin, uint32_t timeoutMs, const uint8_t *cardWatch, int maxLen);
int iGetPin(const char *lengthList, char *pin, uint32_t timeoutMs, const uint8_t *cardWatch, int maxLen, int minLen);

/* The retained lengths of a length list (at most PED_PIN_LENGTHS_MAX, distinct, in list order):
 * a length not above maxLen that is "0" exactly or not below minLen. Returns their number; the
 * largest goes to *limit (when not null). */
int PedParsePinLengths(const char *text, int maxLen, int minLen, int *lengths, int *limit);

/* The layout of the PIN screen (written by command handlers on other threads). */
void PedPinSetMaskLayout(int x, int y, int fontSize, uint16_t rgb565, int align);
void PedPinGetMaskLayout(int *x, int *y, int *fontSize, uint16_t *rgb565, int *align);
/* Icon mode (1) or mask characters (0); the icon places; the images belong to the layout after. */
void PedPinSetIconLayout(int mode, int x, int y, int gap, int count);
void PedPinSetIcons(QelImg *icon, QelImg *background);
int PedPinDrawnIcons(void);

/* Key options: CLEAR mode, end-key mode (the two PIN option words of the runtime state) and
 * CANCEL mode; -1 each after start-up. */
void PedSetPinKeyOptions(int32_t clearMode, int32_t endKeyMode, int32_t cancelMode);
/* The WFS PIN command's mode (1: automatic end at the digit limit). */
void PedSetWfsPinMode(int32_t mode);

int s_DisplayPinEcho(int count, int x, int y);
int s_DisplayPinIcon(QelImg *image, int place);
void s_PedNoticeClient(int event, int count);
void s_PedCloseNoticeClient(void);

/* 1 while a PIN entry reads keys (its screen and keypad are up). */
int PedPinEntryPolling(void);

/* The uid the next PIN entry of this thread runs for: the command FIFO "/tmp/pedfifo" is handed
 * to it (owner, mode 0600) for that entry; -1 (the default, and after each entry) keeps it the
 * daemon's, mode 0600. */
void PedPinEntryOwner(int uid);

/* Clears the layout, the options and the notice channel (tests; start-up). */
void PedPinForget(void);

#ifdef __cplusplus
}
#endif

#endif
