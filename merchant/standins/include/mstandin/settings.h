/* Stand-ins for the terminal-settings menus (merchant/settings), with the names, arguments and
 * results of the real calls. Delete this header and src/settings.cpp when the settings land. */
#pragma once

#include <string>
#include <vector>

#include "core/records.h"

/* Takes the cash-register data of the authorisation record into the register link's settings.
 * Changes nothing here; recorded in calls. */
void fnPtPConfig_PcPosConfigAuthorization(const PosAuthorization *auth);

namespace standin_settings {
extern std::vector<std::string> calls;
void reset();
}  // namespace standin_settings
