// Stand-in of the remote key injection's command until that service lands: nothing is injected,
// the command answers "not supported".
#include "ped_api/ped_pci.h"
#include "ped_core/ped_err.h"

extern "C" int PedRkiInjectKey(const uint8_t *, uint32_t) { return ERR_PED_UNSUPPORTED; }
