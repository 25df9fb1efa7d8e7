// Stand-ins for neighbours that have not landed yet (see mstandin/startup_globals.h). Each definition here
// goes when its owner lands.
#include "mstandin/startup_globals.h"

GlobalVars g_sGlVars;
int32_t PosState;
int32_t KeyState;
