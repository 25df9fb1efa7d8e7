/* Stand-ins for the parts of the UI framework (merchant/ui) not built yet, with the names,
 * arguments and results of the real calls: the idle screen, the menus, the power-event thread's
 * screen-saver flag and the soft-key button images. Each records what it is handed for tests.
 * Delete each (and its definition in src/ui.cpp) when its part of the framework lands; the
 * header and the file go with the last of them. */
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <vector>

/* Shows the application's idle screen: clears the screen, sets IsInIdle 1 and timer 0 to 100,
 * readies the barcode port and puts recording handlers on events 0 (key), 1 (card) and 4
 * (barcode). The data pointer (a key event's data when it is a key handler) is not read.
 * Counted in standin_ui::idle_shown; returns 0. */
int FN_Show_App_Idle(void *data = nullptr);
/* Draws a menu of the application (0: the customer menu): records it and answers
 * standin_ui::answers["Menu_DrawMenu"] (then 0). */
int Menu_DrawMenu(int menu);

/* The soft-key button images of the message boxes and forms. */
extern char BTN_ICON_OK[200], BTN_ICON_Cancel[200], BTN_ICON_Up[200], BTN_ICON_Down[200];
extern char BTN_ICON_Prev[200], BTN_ICON_Next[200];

/* ---- test controls ---- */
namespace standin_ui {
/* Times the idle screen was shown. */
extern int idle_shown;
/* Every call of FN_Show_App_Idle and Menu_DrawMenu, "name(args) = result" (also in the call
 * log, where the other owners' stand-ins write theirs in order). */
extern std::vector<std::string> calls;
/* Scripted answers by stand-in name, one per call; the default once they run out. */
extern std::map<std::string, std::deque<int>> answers;
/* What the idle screen's recording handlers received: "0:<key>", "1", "4". */
extern std::vector<std::string> idle_events;
/* The message-box start-up's button paths for a model. */
void fill_button_icons(int modelCode);
/* Clears calls, answers, idle_events and the screen-saver flag (idle_shown is kept). */
void reset();
}  // namespace standin_ui
