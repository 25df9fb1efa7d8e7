// Clear key injection of component 68: the terminal loading key, the encrypting card reader's head
// key, and the SM4 loading key that no command reaches. Only privileged callers reach them: the
// daemon's table refuses the commands to the others before the switch runs.
#include <string.h>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_keytypes.h"
#include "ped_alg/ped_mac.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_util.h"
#include "ped_api/gped.h"
#include "ped_api/gped_switch.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_formats.h"
#include "ped_core/ped_state.h"
#include "ped_keyManage/ped_init.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_keyManage/ped_msr.h"
#include "ped_keyManage/ped_rsa_sm.h"
#include "ped_log.h"

namespace {

constexpr int kTlkLogKind = 6;
constexpr int kMsrLogKind = 7;
// The check-value mode of the injections: the first 5 bytes of the key's CMAC over a zero block.
constexpr int kCheckMode = 4;
constexpr int kSm4KeyLen = 16;
constexpr int kSm4CrcOffset = 44;

void mark_normal(void) {
    if (PedRuntimeState() == PED_STATE_BLANK) iPedUpdateStateInfo(PED_STATE_NORMAL, 255);
}

}  // namespace

extern "C" {

int PedInjectTLK(int, const uint8_t *key, uint32_t len, const uint8_t *check8) {
    if (!key || !check8) return ERR_PED_BAD_ARG;
    if (len != 16 && len != 24) return ERR_PED_KEY_LENGTH;
    int r = iVerifyKcv(static_cast<int>(len), key, kCheckMode, nullptr, check8, 0);
    if (r != 0) return r;
    PedKeyRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.ucKeyID = 0;
    rec.ucKeyType = TYPE_TLK;
    rec.ucKeyLen = static_cast<uint8_t>(len);
    memcpy(rec.aucKey, key, len);
    r = iWriteMkskKey(&rec, 0);
    PedWipe(&rec, sizeof rec);
    if (r == 0) {
        // Keys under the old loading key cannot be trusted under the new one.
        r = iEraseKeysForUpdateTLK();
        if (r == 0) mark_normal();
    }
    vPedLogRecord(kTlkLogKind, r);
    return r;
}

int PedInjectMsrKey(int, const uint8_t *key, uint32_t len, const uint8_t *check8) {
    if (!key || !check8) return ERR_PED_BAD_ARG;
    if (len != 16) return ERR_PED_KEY_LENGTH;
    int r = iVerifyKcv(static_cast<int>(len), key, kCheckMode, nullptr, check8, 0);
    if (r != 0) return r;
    uint8_t head[24] = {0};
    memcpy(head, key, 16);
    r = iPedUpdateMsrKey(0, head, nullptr);
    PedWipe(head, sizeof head);
    if (r != 0) {
        PedLog("ERR: PedInjectMsrKey [iPedUpdateMsrKey] ret = %d", r);
        r = ERR_PED_READER_REFUSED;
    } else {
        mark_normal();
    }
    vPedLogRecord(kMsrLogKind, r);
    return r;
}

int PedInjectAesTLK(int, const uint8_t *, uint32_t, const uint8_t *) { return ERR_PED_UNSUPPORTED; }

int PedInjectSM4TLK(const uint8_t *key16, const uint8_t *kcv3) {
    if (!key16 || !kcv3) return ERR_PED_BAD_ARG;
    uint8_t zero[16] = {0}, out[16];
    int r = SM4(zero, 16, nullptr, key16, out, 1);
    if (r < 0) {
        PedLog("ERR: PedInjectSM4TLK [SM4] ret = %d", r);
        PedWipe(out, sizeof out);
        return ERR_PED_READER_KEY;
    }
    const bool match = memcmp(out, kcv3, 3) == 0;
    PedWipe(out, sizeof out);
    if (!match) {
        PedLog("ERR: PedInjectSM4TLK kcv error");
        return ERR_PED_KCV_MAC;
    }
    // The record keeps the type byte 0: the SM4 store takes only its own key types and refuses it.
    PedKeyRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.ucKeyID = 0;
    rec.ucKeyLen = kSm4KeyLen;
    memcpy(rec.aucKey, key16, kSm4KeyLen);
    PedPutLe32(CalcCRC(reinterpret_cast<const uint8_t *>(&rec), kSm4CrcOffset, 0), rec.aucCrc);
    r = iWriteSM4Key(&rec);
    PedWipe(&rec, sizeof rec);
    if (r < 0) {
        PedLog("ERR: PedInjectSM4TLK [iWriteSM4Key] ret = %d", r);
        return r;
    }
    r = iEraseKeysForUpdateTLK();
    if (r < 0) {
        PedLog("ERR: PedInjectSM4TLK [iEraseKeysForUpdateTLK] ret = %d", r);
        return r;
    }
    PedLog("INFO: erase all mksk/SM keys for injecting SM4 TLK");
    return r;
}

}  // extern "C"
