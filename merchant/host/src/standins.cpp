// Stand-ins for neighbours that have not landed yet (see host/standins.h). Each definition here
// goes when its owner lands.
#include "host/standins.h"

GlobalVars g_sGlVars;
int32_t PosState;
int32_t KeyState;
unsigned char g_ucTmsCapability = 1;
char Track2[80];
