// Stand-in of the local key injection's handlers still missing (component 69, commands 27 to 30,
// 41 and 44 to 46) until they land: each answers "not supported" and touches nothing.
#include "ped_api/ped_rki.h"
#include "ped_core/ped_err.h"

extern "C" {
int PedLkiGenCertKeyPairs(int, int) { return ERR_PED_UNSUPPORTED; }
int PedLkiReadPuk(int, int, int *, uint8_t *) { return ERR_PED_UNSUPPORTED; }
int PedLkiWriteKey(int, int, int, const uint8_t *, int, const uint8_t *) { return ERR_PED_UNSUPPORTED; }
int PedLkiVerifyL3Key(int) { return ERR_PED_UNSUPPORTED; }
int PedLkiInjectKey(int, const uint8_t *, int *, uint8_t *) { return ERR_PED_UNSUPPORTED; }
int PedLkiGenMacKey(int, const uint8_t *, int *, uint8_t *) { return ERR_PED_UNSUPPORTED; }
int PedLkiGenEcdhDevKey(int *, uint8_t *) { return ERR_PED_UNSUPPORTED; }
int PedLkiMakeEcdhKey(int, const uint8_t *) { return ERR_PED_UNSUPPORTED; }
}
