/* Stand-ins for the terminal-settings menus (merchant/settings), with the names, arguments and
 * results of the real calls. Delete this header and src/settings.cpp when the settings land. */
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "core/records.h"

/* Takes the cash-register data of the authorisation record into the register link's settings.
 * Changes nothing here; recorded in calls. */
void fnPtPConfig_PcPosConfigAuthorization(const PosAuthorization *auth);

/* Asks for the merchant password (kind 0) or the supervisor PIN (kind 1) under the title; non-zero
 * when it was right. Asks nothing here: the next scripted answer of password_answers, else 0
 * (refused); recorded in calls. */
int fnCheckPassword(int kind, const char *title);

namespace standin_settings {
extern std::vector<std::string> calls;
extern std::deque<int> password_answers;
void reset();
}  // namespace standin_settings
