/* Stand-ins of the menus' link-test entries, and the test controls of the wireless links'
 * globals. The wired network layer, the dial-up modem layer, the Wi-Fi and cellular wrappers and
 * the cellular bring-up with the dual wireless choice are real (mdevice/vqnet.h,
 * mdevice/vqmodem.h, mdevice/vqwireless.h, mdevice/vqgprs.h). Delete each group when its owner
 * lands. */
#pragma once

#include <stdint.h>

#include "mdevice/vqgprs.h"
#include "mdevice/vqmodem.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqwifi.h"
#include "mdevice/vqwireless.h"

/* ---- test controls ---- */
namespace standin_network {
/* The wireless icons, flags, SIM and Wi-Fi globals back to their start values. */
void reset();
}  // namespace standin_network

/* ---- the flow entries the menus call (link tests) ----
 * Each records its call (standin_flows::calls and the call log) and starts nothing: 0, or the
 * hub's script. */
int ConnectionTest(int parameter);
int frmEchoTest_Send(int parameter);
