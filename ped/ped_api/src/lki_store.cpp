// The store of local key injection's key pairs. Index 1's halves live in RKI_DATA slots 6 and 7 (the
// device signing pair); a terminal that still carries "/data/security/LKI_L3_DATA" from an earlier
// build writes there instead and falls back to it when an RKI_DATA read fails. That file is never
// created here: records of 1,280 bytes at key id x 1,280, {length, 32-bit little-endian; data;
// zeros}, private halves enciphered as one block under the storage key, public halves plain.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ped_alg/ped_mem.h"
#include "ped_api/ped_lki.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_hooks.h"
#include "ped_core/ped_storage.h"
#include "ped_log.h"
#include "syscore/termroot.h"

static_assert(DA_KEY_BLK_LEN == 1280, "an LKI_L3_DATA record is 1,280 bytes");

namespace {

constexpr int kRkiPubSlot = 6, kRkiPvkSlot = 7;

bool exists(const char *path) {
    struct stat st;
    return stat(term::map_path(path).c_str(), &st) == 0;
}

// Size of a file in bytes, -1 when it cannot be read.
long long file_size(const char *path) {
    struct stat st;
    if (stat(term::map_path(path).c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

void remove_file(const char *path) { unlink(term::map_path(path).c_str()); }

}  // namespace

extern "C" {

int PedLkiL3Exists(void) { return exists(PEDLKI_L3_FILE) ? 1 : 0; }

int iWriteLkiL3Key(int key_id, int len, const uint8_t *data) {
    if (key_id < 0 || key_id >= PEDLKI_KEY_ID_NUM) return ERR_PED_KEY_INDEX;
    if (len < 0 || len > PEDRKI_SLOT_DATA_MAX || (len > 0 && !data)) {
        PedLog("ERR: iWriteLkiL3Key uiDataLen=%d, DA_KEY_BLK_LEN=%d", len, DA_KEY_BLK_LEN);
        return ERR_PED_NO_MORE_BUF;
    }
    uint8_t plain[DA_KEY_BLK_LEN] = {0}, enc[DA_KEY_BLK_LEN];
    plain[0] = static_cast<uint8_t>(len);
    plain[1] = static_cast<uint8_t>(len >> 8);
    if (len > 0) memcpy(plain + 4, data, static_cast<size_t>(len));
    const uint8_t *rec = plain;
    int r = 0;
    if (key_id % 2 == 1) {
        r = iSekEncode(DA_KEY_BLK_LEN, plain, enc);
        rec = enc;
    }
    if (r == 0) r = iPedStorageWrite(PEDLKI_L3_FILE, key_id * DA_KEY_BLK_LEN, DA_KEY_BLK_LEN, rec);
    PedWipe(plain, sizeof plain);
    return r == ERR_STORAGE_OPEN ? ERR_PED_FILE_OP : r;
}

int iReadLkiL3Key(int key_id, uint8_t *out) {
    if (key_id < 0 || key_id >= PEDLKI_KEY_ID_NUM) return ERR_PED_KEY_INDEX;
    if (!out) return ERR_PED_BAD_ARG;
    // A record beyond the end of the file was never written.
    const long long size = file_size(PEDLKI_L3_FILE);
    if (size < static_cast<long long>(key_id + 1) * DA_KEY_BLK_LEN) return ERR_PED_KEY_EMPTY;
    uint8_t raw[DA_KEY_BLK_LEN], plain[DA_KEY_BLK_LEN];
    int r = iPedStorageRead(PEDLKI_L3_FILE, key_id * DA_KEY_BLK_LEN, DA_KEY_BLK_LEN, raw);
    if (r == ERR_STORAGE_OPEN) return ERR_PED_KEY_EMPTY;
    if (r != 0) return r;
    if (key_id % 2 == 1) {
        r = iSekDecode(DA_KEY_BLK_LEN, raw, plain);
        if (r != 0) {
            PedWipe(plain, sizeof plain);
            return r;
        }
    } else {
        memcpy(plain, raw, sizeof plain);
    }
    const uint32_t len = plain[0] | plain[1] << 8 | static_cast<uint32_t>(plain[2]) << 16 |
                         static_cast<uint32_t>(plain[3]) << 24;
    if (plain[4] == 0xFF) {
        r = ERR_PED_KEY_EMPTY;
    } else if (len > PEDRKI_SLOT_DATA_MAX) {  // the data must lie inside the record
        PedLog("ERR: iReadLkiL3Key len=%d, uiDataLen=%d,%x,%x,%x,%x", static_cast<int>(len), DA_KEY_BLK_LEN, plain[0],
               plain[1], plain[2], plain[3]);
        r = ERR_PED_NO_MORE_BUF;
    } else {
        memcpy(out, plain + 4, len);
        r = static_cast<int>(len);
    }
    PedWipe(plain, sizeof plain);
    return r;
}

int iWriteLkiKey(int key_id, int len, const uint8_t *data) {
    if (PedLkiL3Exists()) return iWriteLkiL3Key(key_id, len, data);
    if (key_id != 0 && key_id != 1) {
        PedLog("ERR: iWriteLkiKey invalid ucKeyID = %d", key_id);
        return ERR_PED_KEY_INDEX;
    }
    return iWriteRkiKey(key_id == 0 ? kRkiPubSlot : kRkiPvkSlot, len, data);
}

int iReadLkiKey(int key_id, uint8_t *out) {
    int r;
    if (key_id == 0 || key_id == 1) {
        r = iReadRkiKey(key_id == 0 ? kRkiPubSlot : kRkiPvkSlot, DA_KEY_BLK_LEN, out);
    } else {
        PedLog("ERR: iReadLkiKey invalid ucKeyID = %d", key_id);
        r = ERR_PED_KEY_INDEX;
    }
    if (r >= 0 || !PedLkiL3Exists()) return r;
    PedLog("ERR: iReadLkiKey [iReadRkiKey] iRet = %d", r);
    r = iReadLkiL3Key(key_id, out);
    if (r < 0) PedLog("ERR: iReadLkiKey [iReadLkiL3Key] iRet = %d", r);
    return r;
}

int s_PedLkiGetCertStatus(int key_type, int key_idx) {
    if (key_type == 0) return key_idx == 1 ? 0 : ERR_PED_KEY_INDEX;  // the CA certificate is never kept
    if (key_type != 1) return ERR_PED_KEY_TYPE_ERR;
    if (key_idx < 1 || key_idx > 3) return ERR_PED_KEY_INDEX;
    uint8_t rec[DA_KEY_BLK_LEN];
    const int n = iReadLkiKey(2 * (key_idx - 1), rec);
    if (n < 0) return 0;
    uint8_t fmt = 0;
    if (iTlvUnPack(n, rec, PEDRKI_TAG_PUK_FMT, 1, &fmt, nullptr) != 1) return ERR_RKI_TLV_MISSING;
    return fmt == 2 ? 1 : fmt == 3 ? 2 : 0;
}

int iPedLkiL3Init(void) {
    PedLog("INFO: Welcome to iPedLkiL3Init v2.0");
    if (exists(PEDLKI_CA_FILE)) {
        PedLog("INFO: %s exist, removing ...", PEDLKI_CA_FILE);
        remove_file(PEDLKI_CA_FILE);
    }
    if (PedLkiL3Exists() && s_PedLkiGetCertStatus(1, 1) == 0) {
        remove_file(PEDLKI_L3_FILE);
        PedLog("INFO: iPedLkiL3Init D2D cert not exist, remove cert file");
    }
    return 0;
}

int iPedDelLkiKey(void) {
    if (PedLkiL3Exists()) {
        PedLog("INFO: iPedDelLkiKey %s exist, removing ...", PEDLKI_L3_FILE);
        remove_file(PEDLKI_L3_FILE);
    }
    return 0;
}

void PedLkiInstallHooks(void) {
    PedHooks *h = PedHooksTable();
    h->iPedLkiL3Init = iPedLkiL3Init;
    h->LkiKeyDelete = iPedDelLkiKey;
    h->LkiExpiryCheck = vPedLkiAuthTimeoutCheck;
}

}  // extern "C"
