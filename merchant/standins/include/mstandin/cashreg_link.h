/* Stand-in for the cash-register link start-up, with the name, arguments and result of the real
 * call, recording what it is handed. The message box stand-in is in mstandin/msgbox.h.
 * Delete this header and src/cashreg_link.cpp when the cash-register link start-up (settings)
 * joins the application. */
#pragma once

#include <string>
#include <vector>

#include "mstandin/msgbox.h"

/* Opens (or restarts) the cash-register link by TerminalConfig bytes 460 (protocol) and 461
 * (medium): records both and returns 0. */
int fn_PCPOS_Initialize(void *ignored);

/* ---- test controls ---- */
namespace standin_cashreg {
struct PcPosCall {
    int protocol, medium;
};
extern std::vector<PcPosCall> pcpos_calls;
void reset();
}  // namespace standin_cashreg
