/* Stand-ins for the terminal-settings menus (merchant/settings), with the names, arguments and
 * results of the real calls. Delete this header and src/settings.cpp when the settings land. */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "core/records.h"


namespace standin_settings {
extern std::vector<std::string> calls;
void reset();
}  // namespace standin_settings

/* ---- the flow entries the menus call (terminal settings) ----
 * Each records its call (standin_flows::calls and the call log) and starts nothing: 0, or the
 * hub's script. */
int fnTmsConfig(int parameter);
