/* Stand-ins for neighbours of the provisioning code, with the names, arguments and results of
 * the real calls, recording what they are handed. Delete this header and src/standins_core4.cpp
 * when the message box (UI framework) and the cash-register link start-up (settings) join the
 * application. */
#pragma once

#include <string>
#include <vector>

/* Message box: lines, footer and title may be null. Records the call and returns 27 (the box is
 * left on the screen). */
int MSG_Generator(const char *line1, const char *line2, const char *footer, const char *title,
                  int callback, int type);
/* Opens (or restarts) the cash-register link by TerminalConfig bytes 460 (protocol) and 461
 * (medium): records both and returns 0. */
int fn_PCPOS_Initialize(void *ignored);

/* ---- test controls ---- */
namespace standin4 {
struct MsgCall {
    std::string line1, line2, footer, title;
    int callback;
    int type;
};
struct PcPosCall {
    int protocol, medium;
};
extern std::vector<MsgCall> msg_calls;
extern std::vector<PcPosCall> pcpos_calls;
void reset();
}  // namespace standin4
