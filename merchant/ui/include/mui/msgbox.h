/* Message boxes (a title and a few centred lines that stay, wait or hand Enter to a callback) and
 * message pages (synchronous screens drawn from a MessagePage record). Texts are Windows-1256;
 * any text may be null. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

/* A page the caller fills. No pointers: its layout is fixed. */
typedef struct MessagePage {
    char title[104];
    int32_t titleBackColor; /* 0: colour 13 */
    int32_t titleTextColor; /* 0: colour 14 */
    char lines[52][101];    /* at most the first 50 are read */
    int32_t lineColors[50]; /* 0: colour 17 */
    char footer[101];
    int32_t footerBackColor; /* 0: colour 15 */
    int32_t footerTextColor; /* 0: colour 16 */
} MessagePage;
static_assert(sizeof(MessagePage) == 5676, "MessagePage is 5,676 bytes");
static_assert(offsetof(MessagePage, titleBackColor) == 104 && offsetof(MessagePage, lines) == 112 &&
                  offsetof(MessagePage, lineColors) == 5364 && offsetof(MessagePage, footer) == 5564 &&
                  offsetof(MessagePage, footerBackColor) == 5668 &&
                  offsetof(MessagePage, footerTextColor) == 5672,
              "MessagePage field offsets");

/* A box's callback: receives the key-event data (a pointer to the 32-bit key code). */
typedef int (*MsgCallback)(void *data);
/* The marker some callers pass in place of a callback: never called. */
#define MSG_CALLBACK_MARKER ((MsgCallback)(uintptr_t)1)

extern MsgCallback _callback1;
/* 1 after a box that stays on screen without waiting. */
extern std::atomic<uint8_t> showIdleState;

/* Box types: 2, 5 stay (27); 3 callback or idle (27); 4 wait 5 s then idle; 7 wait 5 s; 0, 1, 6
 * and others: callback (27) or wait 5 s for Enter (0) or Cancel/expiry (-6), then idle. */
int16_t MSG_Generator(const char *line1, const char *line2, const char *line3, const char *title,
                      MsgCallback callback, int type);
int MSG_Generator4Line(const char *l1, const char *l2, const char *l3, const char *l4, const char *l5,
                       const char *l6, const char *footer, const char *title, MsgCallback callback,
                       int type);
int MSG_KeyPressHanlder(void *data);
void MSG_Show_Title(const char *text, int size);
void fn_btnok(void);
void fn_btnCancel(void);

/* 0 Enter, -6 Cancel, -2 time-out, 8 Up, 7 Down, 9 Clear, 10 the key 1, -1 for another mode. */
int MSG_DisplayMessage(MessagePage *page, int mode, int seconds);
/* As MSG_DisplayMessage, the page sized by the number of its non-empty lines (and footer); mode 2
 * gives -2; -1 without drawing on the V330. */
int MSG_DisplayMessage_OnlyPreview(MessagePage *page, int mode, int seconds);
/* A chooser over the first count lines (5 rows a page): 0 with the chosen line in selection (in:
 * the line first highlighted; -1 until one is chosen), -6 Cancel, -2 time-out, -1 another mode.
 * On the R67, V590 and V592 it runs as the report list (_R67). */
int MSG_DisplayMessage_TransactionDetail_New(MessagePage *page, int mode, int seconds, int *selection, int count);
int MSG_DisplayMessage_TransactionDetail_R67(MessagePage *page, int mode, int seconds, int *selection, int count);
/* 0 Enter, -6 Cancel, -2 time-out, -1 another mode. */
int MSG_Generator_MultiLine(MessagePage *page, int mode, int seconds, int lineCount, int pageTitles);

/* ---- the form engine's page drawings (draw only) ---- */
struct OptionItem;
/* Caption "title  n of m" (" از " for a title not starting with a Latin letter); the items of
 * the page numbered from 1, marked ones highlighted. */
void MSG_ListShow(const char *title, const struct OptionItem *list, const uint8_t *marks, int page, int pages);
void MSG_MenuShow(const char *title, const char *footer, const struct OptionItem *list, const uint8_t *marks,
                  int page, int pages);
void MSG_EditMenuShow(const char *caption, const struct OptionItem *list, int page, int ignored, int row);
