// Stand-ins of the DESFire key store, the ID key, the AES-GCM and the ECC key commands, until
// their service lands: the commands answer "not supported", the DESFire store knows no key, and
// the ID key reads as a missing file. Nothing is stored or handed out.
#include "ped_api/ped_pci.h"
#include "ped_core/ped_err.h"

extern "C" {

int PedDFDiverKey(uint32_t, uint32_t, uint32_t, uint8_t, const uint8_t *, const uint8_t *, uint8_t *) {
    return ERR_PED_UNSUPPORTED;
}
int PedDFAuthMerge(const uint8_t *, uint32_t) { return ERR_PED_UNSUPPORTED; }
int PedDFSessionCalc(uint8_t, const uint8_t *, uint32_t) { return ERR_PED_UNSUPPORTED; }
int iWriteDFKey(const void *) { return ERR_FILE_NOT_EXIST; }
int iReadIdKey(void *) { return ERR_STORAGE_OPEN; }
int PedCalcAesGcm(uint8_t, const uint8_t *, uint32_t, const uint8_t *, uint32_t, const uint8_t *, uint32_t, uint8_t,
                  uint32_t, const uint8_t *, uint8_t *, uint8_t *) {
    return ERR_PED_UNSUPPORTED;
}
int GenerateEccKeyPair(uint8_t, uint8_t, uint8_t, uint32_t, uint8_t, uint8_t *) { return ERR_PED_UNSUPPORTED; }
int PedWriteEccKey(uint8_t, uint8_t, uint8_t, const uint8_t *, uint32_t, uint8_t) { return ERR_PED_UNSUPPORTED; }
int PedReadEccKey(uint8_t, uint8_t, uint32_t, uint8_t, uint8_t *) { return ERR_PED_UNSUPPORTED; }
int EccSign(uint8_t, uint8_t, const uint8_t *, uint32_t, uint32_t, uint8_t, uint8_t *, uint32_t *) {
    return ERR_PED_UNSUPPORTED;
}
int EccVerify(uint8_t, uint8_t, const uint8_t *, uint32_t, const uint8_t *, uint32_t, uint8_t) {
    return ERR_PED_UNSUPPORTED;
}
int EccPointMul(uint8_t, uint8_t, const uint8_t *, uint32_t, uint8_t, uint8_t *) { return ERR_PED_UNSUPPORTED; }

}  // extern "C"
