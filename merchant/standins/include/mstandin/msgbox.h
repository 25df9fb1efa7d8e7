/* Stand-ins for neighbours of the charge-PIN store, with the names, arguments and results of the
 * real calls, recording what they are handed. Delete this header and src/msgbox.cpp when
 * the message box (UI framework) and the charge synchronisation (charge flows) join the
 * application. */
#pragma once

#include <string>
#include <vector>

/* Message box: lines, footer and title may be null. Records the call and returns 27 (the box is
 * left on the screen). */
int MSG_Generator(const char *line1, const char *line2, const char *footer, const char *title,
                  int callback, int type);
/* Starts the synchronisation of sold PINs with the host: records the number. */
void fnSyncChargeMulti_Start_GetChargeList(int notSynced);

/* ---- test controls ---- */
namespace standin_msgbox {
struct MsgCall {
    std::string line1, line2, footer, title;
    int callback;
    int type;
};
extern std::vector<MsgCall> msg_calls;
extern std::vector<int> sync_calls;
void reset();
}  // namespace standin_msgbox
