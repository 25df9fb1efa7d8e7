// The application-wide state (mcore/appstate.h).
#include "mcore/appstate.h"

#include <string.h>

GlobalVars g_sGlVars;
std::atomic<int32_t> PosState{0};
std::atomic<int32_t> KeyState{0};
std::atomic<uint8_t> wifiState{0};
int32_t tryCount = 0;
std::atomic<uint8_t> g_ucPosInitializeComplete{0};
ShiftRecord _ShiftConfig;
SupportInfoRecord _SupInfo;
int fetchField63 = 0;
unsigned char Flag_Shaparak = 1;
// Null until a hook is set, so test it before calling.
void (*g_StateTraceHook)(int32_t, int32_t, uint8_t, int32_t) = nullptr;

// Clears g_sGlVars only; PosState, tryCount and the other globals here keep their values.
void initializeGlobalVariables(void) { memset(&g_sGlVars, 0, sizeof g_sGlVars); }
