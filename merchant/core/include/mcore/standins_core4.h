/* Stand-in for the cash-register link start-up, with the name, arguments and result of the real
 * call, recording what it is handed. The message box stand-in is in mcore/standins_core3.h.
 * Delete this header and src/standins_core4.cpp when the cash-register link start-up (settings)
 * joins the application. */
#pragma once

#include <string>
#include <vector>

#include "mcore/standins_core3.h"

/* Opens (or restarts) the cash-register link by TerminalConfig bytes 460 (protocol) and 461
 * (medium): records both and returns 0. */
int fn_PCPOS_Initialize(void *ignored);

/* ---- test controls ---- */
namespace standin4 {
struct PcPosCall {
    int protocol, medium;
};
extern std::vector<PcPosCall> pcpos_calls;
void reset();
}  // namespace standin4
