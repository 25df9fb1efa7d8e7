// Stand-ins for the merchant program (see mstandin/mainloop.h).
#include "mstandin/mainloop.h"

#include "core/termconfig.h"
#include "korva.h"

namespace {
// Holds globals of the main program and two calls that go on to the Os layer and note themselves
// in calls. The globals keep their values over reset, which empties only calls.
uint8_t g_gesture[28];
}
void *gesture = g_gesture;

GlobalVars g_sGlVars;
int32_t PosState;
int32_t KeyState;

namespace standin_mainloop {
std::vector<std::string> calls;
void reset() { calls.clear(); }
}  // namespace standin_mainloop

void VqInitBarcodePort(void) {
    // The port is stored low byte first, so bytes 13, 0 give port 13.
    int port = _TermConfig ? (_TermConfig->barcodePort[0] | _TermConfig->barcodePort[1] << 8) : 0;
    OsPortClose(port);
    int r = OsPortOpen(port, port == 13 ? nullptr : "9600,8,n,1");
    OsPortReset(port);
    standin_mainloop::calls.push_back("VqInitBarcodePort(" + std::to_string(port) + ") = " + std::to_string(r));
}

ShiftRecord _ShiftConfig;
int fetchField63 = 0;

int VqReboot(uint8_t hang) {
    // Noted before OsReboot, so the line exists even if that call does not return.
    standin_mainloop::calls.push_back("VqReboot(" + std::to_string(hang) + ")");
    return OsReboot();
}
