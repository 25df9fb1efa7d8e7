// Stand-ins for calls of the device layer (see mstandin/device.h).
#include "mstandin/device.h"

namespace standin_device {
int model = 0;
void reset() { model = 0; }
}  // namespace standin_device

extern "C" {
void VqScrSetIcon(int, int) {}
int VqModelCode(void) { return standin_device::model; }
}
