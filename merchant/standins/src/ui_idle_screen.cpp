// Stand-in for the idle screen (see mstandin/ui_idle_screen.h).
#include "mstandin/ui_idle_screen.h"

namespace standin_ui_idle {
int shown = 0;
}  // namespace standin_ui_idle

void FN_Show_App_Idle(void) { ++standin_ui_idle::shown; }
