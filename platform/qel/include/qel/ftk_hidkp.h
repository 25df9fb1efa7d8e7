/* External HID keypads: a main-loop source per hidraw node that turns boot-keyboard reports into
 * key events, and the device-event source that adds one when a keyboard is plugged in.
 *
 * Reports (8 bytes): modifiers (0x02 left shift, 0x20 right shift), a reserved byte, up to six
 * usages. A usage sends its key only when it was not in the previous report, so keys held while
 * others change are not sent again; the shift usages 0xE1 and 0xE5 switch the rest of the report
 * to the shifted column; a roll-over report (all six usages 0x01) is skipped and the report
 * before it stays the reference. Each key sends a key-down (6) then a key-up (5) of its Linux
 * key code; characters without a code send nothing. */
#ifndef QEL_FTK_HIDKP_H
#define QEL_FTK_HIDKP_H

#include <stddef.h>
#include <stdint.h>

#include "ftk/ftk.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { FTK_HID_REPORT_SIZE = 8, FTK_HIDKP_PATH_MAX = 63, FTK_UEVENT_MSG_MAX = 512 };

/* The event callback of both sources (the UI library passes the window manager's entry). */
typedef Ret (*FtkOnEvent)(void *user_data, FtkEvent *event);
/* The window manager's event entry in that form (user data unused). */
Ret ftk_hidkp_wnd_manager_event(void *user_data, FtkEvent *event);

/* Report parser state: the previous report's usages. */
typedef struct FtkHidKpState {
    uint8_t prev[6];
} FtkHidKpState;
typedef void (*FtkHidKpKey)(void *ctx, int code);
/* One report: calls key(ctx, code) once per key to send, in order; returns the keys sent. */
int ftk_hidkp_parse_report(FtkHidKpState *st, const uint8_t report[FTK_HID_REPORT_SIZE],
                           FtkHidKpKey key, void *ctx);
/* The Linux key code of a character, 0 for none. */
int ftk_hidkp_char_code(int ch);

/* A source on the hidraw node, or NULL (bad arguments; open failing 10 times, 10 ms apart). */
FtkSource *ftk_source_hidkp_create(const char *filename, FtkOnEvent on_event, void *user_data);
/* 0 after a report; 1 after a failed read (the main loop drops the source). */
Ret ftk_source_hidkp_dispatch(FtkSource *thiz);
/* 1 keyboard, 2 mouse, 0 other or unreadable (descriptor open tried 10 times, 10 ms apart). */
int ftk_hidraw_recognition(const char *filename);
/* A keypad source sending to the window manager, added to the main loop, when node's descriptor
 * is a keyboard: 1 when one was added, else 0. */
int ftk_hidkp_add_keyboard(const char *node);

/* The node ("/dev/hidrawN", at most 63 characters) of a kernel device event that adds a hidraw
 * device: 1 and *out set; else 0. msg must be NUL-terminated at msg[len]. */
int ftk_uevent_hidraw_added(const char *msg, size_t len, char out[FTK_HIDKP_PATH_MAX + 1]);
/* The device-event source, or NULL. A keyboard added later gets a keypad source that sends its
 * keys to the window manager and joins the main loop. Only the kernel's messages count. */
FtkSource *ftk_source_uevent_create(void);
Ret ftk_source_uevent_dispatch(FtkSource *thiz);

#ifdef __cplusplus
}
#endif
#endif
