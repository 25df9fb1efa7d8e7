/* Stand-in for the UI framework's idle screen, with the name of the real call. Delete this header
 * and src/ui_idle_screen.cpp when the idle screen (merchant/ui) joins the application. */
#pragma once

/* Shows the application's idle screen: recorded (standin_ui_idle::shown counts the calls). */
void FN_Show_App_Idle(void);

namespace standin_ui_idle {
extern int shown;
}  // namespace standin_ui_idle
