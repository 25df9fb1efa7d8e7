/* Stand-ins for neighbours of the charge-PIN store, with the names, arguments and results of the
 * real calls, recording what they are handed. Delete this header and src/msgbox.cpp when
 * the message box (UI framework), the notifications (LED and beep) and the charge
 * synchronisation (charge flows) join the application. */
#pragma once

#include <string>
#include <vector>

/* The message box is the UI framework's (mui/msgbox.h). */
#include "mui/msgbox.h"
/* Plays notification pattern 1-7 on a thread of its own: records it and returns 0. */
int NotificationAction(unsigned char pattern);
/* Starts the synchronisation of sold PINs with the host: records the number. */
void fnSyncChargeMulti_Start_GetChargeList(int notSynced);

/* ---- test controls ---- */
namespace standin_msgbox {
extern std::vector<int> notifications;
extern std::vector<int> sync_calls;
void reset();
}  // namespace standin_msgbox
