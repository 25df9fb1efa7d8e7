/* Stand-ins for the UI framework (merchant/ui), with the names, arguments and results of the real
 * calls: the message box, the idle screen, the power-event thread's screen-saver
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
/* Shows the application's idle screen: counted in standin_ui::idle_shown. */
void FN_Show_App_Idle(void);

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
extern int idle_shown;
extern std::vector<std::string> handler_calls;
/* The message-box start-up's button paths for a model. */
void fill_button_icons(int modelCode);
/* Clears msg_calls and the screen-saver flag (handler_calls and idle_shown are kept). */
void reset();
}  // namespace standin_ui

/* ---- card handlers ---- */

#ifdef __cplusplus
extern "C" {
#endif

/* The PAN text of the current card (secret: never logged). */
extern char PANlen[30];

#ifdef __cplusplus
}
#endif
