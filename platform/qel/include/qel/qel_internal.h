/* Inside the UI library: the synchronous hand-over to the GUI thread, the trace line, the
 * font-data loader and the call points that later parts of the library fill (docs/qel.md). */
#ifndef QEL_INTERNAL_H
#define QEL_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "ftk/ftk.h"
#include "qel/qel.h"
#include "qel/qel_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A handler run on the GUI thread: 1 lets the GUI thread run the next queued request in the same
 * pass, 0 makes the main loop run first (handlers that create, show or destroy widgets). */
typedef int (*QelCallFn)(void *arg);

/* Runs fn(arg) on the GUI thread and returns once it has run: 0. QEL_ERR_NOT_OPEN (-6) when the
 * GUI thread no longer takes requests (its main loop has ended); fn then did not run. Call it
 * under the public-entry mutex (qel_lock). */
int QelSyncCall(QelQueue *queue, QelCallFn fn, void *arg);
/* In a batch (QelBatchBegin) on this thread: takes fn(arg) for the batch's hand-over, which
 * frees arg with free_arg after it ran (or when it cannot run, then writing the trace line
 * "<label>:<check> <status>"), and answers 1. Outside a batch: 0, nothing taken. Call it under
 * the public-entry mutex, after the entry's checks. */
int qel_batch_take(QelCallFn fn, void *arg, void (*free_arg)(void *), const char *label, int check);
/* 1 while this thread has a batch open. */
int qel_batch_open(void);
/* The call queue of the open library (NULL when closed). */
QelQueue *qel_call_queue(void);

/* The public-entry mutex. */
void qel_lock(void);
void qel_unlock(void);
/* State, read under the public-entry mutex. */
int qel_is_open(void);
int qel_is_running(void); /* open and active */

/* One "[BlackBox]" line at priority 6: "<label>:<check> <value>" / "<label>:<check> <text>". */
void qel_trace(const char *label, int check, int value);
void qel_trace_str(const char *label, int check, const char *text);

/* The toolkit's async-call source: polls fd for reading, never times out, and runs action(ctx)
 * on dispatch unless disabled. NULL for a NULL action. */
FtkSource *ftk_source_asyncall_create(int fd, FtkTimer action, void *ctx);

/* Pushes one key code on the key queue (GUI thread only; dropped while input is disabled). */
void qel_key_push(int code);
/* Drops every waiting key (any thread; safe beside a waiting QelGetKey). */
void qel_key_drain(void);

/* Bitmap font data (version 257). From a file (platform path) or from memory (copied). NULL when
 * the data is not a well-formed font-data file. */
FtkFont *qel_fontdata_load(const char *path);
FtkFont *qel_fontdata_from_mem(const void *data, size_t length);

/* ---- call points that later parts of the library fill (docs/qel.md) ---- */
/* The main window's key filter (an FtkListener on the GUI thread; ctx unused). */
Ret qel_key_filter(void *ctx, void *event);
/* The status-bar icon table: made on the status-bar handle (bar non-NULL, at open) or freed with
 * its images (bar NULL, at close). Called under the status-bar mutex. */
void qel_statusbar_table(QelCanvas *bar);
/* GUI-thread step 10: the soft keyboards and the accessibility keyboard on the main window, with
 * the keyboard font and the root canvas's size. */
void qel_init_keyboards(FtkWidget *win, FtkFont *font, int width, int height);
/* Device set-up step 5: the HID keypad sources; the number of sources added. */
int qel_hid_keypad_sources(void);

/* ---- keys, keyboards, buttons and the status bar ---- */
/* The accessibility keyboard made at start (NULL without a configuration); GUI thread. */
struct FtkAdaKeyboard *qel_ada_keyboard(void);
/* The soft keyboard of kind 0 (keyboard) or 1 (PIN-pad keyboard), NULL when none; GUI thread. */
struct FtkInputMethod *qel_soft_keyboard(int kind);

#ifdef __cplusplus
}
#endif
#endif
