/* The test controls of the wireless links' globals. The wired network layer, the dial-up modem layer, the Wi-Fi and cellular wrappers and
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
