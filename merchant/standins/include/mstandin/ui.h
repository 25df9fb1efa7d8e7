/* Stand-ins for the UI framework (merchant/ui), with the names, arguments and results of the real
 * calls: the message box, the notifications (LED and beep), the power-event thread's screen-saver
 * flag, the message boxes' soft-key handlers and button images, the message pages. Each records
 * what it is handed for tests. Delete this header and src/ui.cpp when the UI framework lands. */
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

/* Message box: lines, footer and title may be null. Records the call and returns 27 (the box is
 * left on the screen). */
int MSG_Generator(const char *line1, const char *line2, const char *footer, const char *title,
                  int callback, int type);
/* Plays notification pattern 1-7 on a thread of its own: records it and returns 0. */
int NotificationAction(unsigned char pattern);

/* 1 while the platform's screen saver is active. */
extern std::atomic<uint8_t> g_ucScreenSaverFlag;

/* The message boxes' soft-key handlers and button images. Each handler records its name in
 * standin_ui::handler_calls. */
void fn_frmok(void);
void fn_frmCancel(void);
void fn_frmUp(void);
void fn_frmDown(void);
void fn_frmPrev(void);
void fn_frmNext(void);
extern char BTN_ICON_OK[200], BTN_ICON_Cancel[200], BTN_ICON_Up[200], BTN_ICON_Down[200];
extern char BTN_ICON_Prev[200], BTN_ICON_Next[200];

#ifdef __cplusplus
extern "C" {
#endif
/* A message page (title, lines, footer and their colours). */
typedef struct {
    char title[104];
    int32_t titleBackColor;
    int32_t titleTextColor;
    char lines[52][101];
    int32_t lineColors[50];
    char footer[101];
    int32_t footerBackColor;
    int32_t footerTextColor;
} MessagePage;
#ifdef __cplusplus
}
#endif

/* ---- test controls ---- */
namespace standin_ui {
struct MsgCall {
    std::string line1, line2, footer, title;
    int callback;
    int type;
};
extern std::vector<MsgCall> msg_calls;
extern std::vector<int> notifications;
extern std::vector<std::string> handler_calls;
/* The message-box start-up's button paths for a model. */
void fill_button_icons(int modelCode);
/* Clears msg_calls and notifications and the screen-saver flag (handler_calls are kept). */
void reset();
}  // namespace standin_ui
