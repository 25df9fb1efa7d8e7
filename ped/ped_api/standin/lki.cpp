// Stand-in of the local key injection's handlers still missing (component 69, commands 41 and 44
// to 46) until they land: each answers "not supported" and touches nothing.
#include "ped_api/ped_rki.h"
#include "ped_core/ped_err.h"

extern "C" {
int PedLkiInjectKey(int, const uint8_t *, int *, uint8_t *) { return ERR_PED_UNSUPPORTED; }
int PedLkiGenMacKey(int, const uint8_t *, int *, uint8_t *) { return ERR_PED_UNSUPPORTED; }
int PedLkiGenEcdhDevKey(int *, uint8_t *) { return ERR_PED_UNSUPPORTED; }
int PedLkiMakeEcdhKey(int, const uint8_t *) { return ERR_PED_UNSUPPORTED; }
}
