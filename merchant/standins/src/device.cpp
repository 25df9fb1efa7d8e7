// Stand-ins for calls of the device layer (see mstandin/device.h).
#include "mstandin/device.h"

#include <string>

#include "mdevice/vqnotify.h"
#include "mstandin/hubscript.h"

namespace standin_device {
int model = 0;
void reset() { model = 0; }
}  // namespace standin_device

extern "C" {
void VqScrSetIcon(int, int) {}
int VqModelCode(void) { return standin_device::model; }
}

/* The printer check before a printed QR code: 255 when the printer cannot be made ready, else
 * the QR drawing's 0 (it draws nothing). In the call log. */
int VQDoPrnQRCode(const char *, int length) {
    const int checked = CheckPrinter(1) != 0 ? 255 : 0;
    return standin_hub::scripted_call("VQDoPrnQRCode", checked, std::to_string(length));
}
