/* Stand-ins for the parts of the UI framework (merchant/ui) not built yet, with the names,
 * arguments and results of the real calls. Each records what it is handed for tests.
 * Delete each (and its definition in src/ui.cpp) when its part of the framework lands; the
 * header and the file go with the last of them. */
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <vector>

/* The idle screen is the UI framework's own (mui/idle.h). */
#include "mui/idle.h"

/* ---- test controls ---- */
namespace standin_ui {
/* Every call of the stand-ins here, "name(args) = result" (also in the call log, where the other
 * owners' stand-ins write theirs in order). */
extern std::vector<std::string> calls;
/* Scripted answers by stand-in name, one per call; the default once they run out. */
extern std::map<std::string, std::deque<int>> answers;
/* Clears calls and answers. */
void reset();
}  // namespace standin_ui

/* ==== The menu tree's entry the idle screen starts, until the tree has it: records its call in the
 * call log and answers the hub's script (default 0). */
/* Purchase with the card on the external PIN pad (an event-8 handler; data: the track 2). */
int fnMenu_BuyPinPad(void *data);
/* ==== end of the menu tree's stand-ins */
