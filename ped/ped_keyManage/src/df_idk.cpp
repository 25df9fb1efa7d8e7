// The DESFire key store and the identity-key store: 48-byte key records under the storage key.
#include "ped_keyManage/ped_df_idk.h"

#include <string.h>
#include <sys/stat.h>

#include <string>

#include "keystore_internal.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_util.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_formats.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_storage.h"
#include "ped_log.h"
#include "syscore/termroot.h"

namespace {

// Each record takes 48 bytes, so slot n starts at file offset n * 48 (slot 2 at 96), and the last
// four bytes hold the CRC. PedKeyRecord is cast to a byte buffer of this size, so the two sizes
// must agree.
constexpr int kRec = 48;

// The table entry of the DESFire keys: key type 17 lives in one file of 100 slots.
int iDFMatchKey(int type, const char **path, int *slots) {
    // For another type, path and slots stay untouched, so callers must test the result before
    // using either.
    if (type != TYPE_DF_TDFK) return ERR_FILE_NOT_EXIST;
    *path = PED_DF_FILE;
    *slots = PED_DF_SLOTS;
    return 0;
}

// A record of 0xFF bytes but for its slot byte (type 255: empty); the CRC is added on write.
void ff_record(int slot, uint8_t *rec) {
    memset(rec, 0xFF, kRec);
    rec[0] = static_cast<uint8_t>(slot);
}

}  // namespace

extern "C" {

// Resolves the type first, because the slot limit comes from the table entry; ReadRecord then
// fills rec from the slot's offset.
int iReadDFKey(int type, PedKeyRecord *rec, int slot) {
    const char *path = nullptr;
    int slots = 0;
    int r = iDFMatchKey(type, &path, &slots);
    if (r != 0) {
        PedLog("ERR:iReadDFKey[iDFMatchKey] ERR! iRet = %d", r);
        return r;
    }
    if (slot < 0 || slot >= slots) return ERR_PED_KEY_INDEX;
    r = ped_ks::ReadRecord(path, slot * kRec, slot, ped_ks::kMksk, reinterpret_cast<uint8_t *>(rec), "iReadDFKey");
    if (r == ERR_PED_KEY_EMPTY) PedLog("ERR:iReadDFKey There is no key !");
    return r;
}

// Stamps slot number and CRC into the caller's record, enciphers a copy and stores that copy. The
// caller's record is changed even when the write fails, and it stays in plain text.
int iWriteDFKey(int type, PedKeyRecord *rec, int slot) {
    const char *path = nullptr;
    int slots = 0;
    int r = iDFMatchKey(type, &path, &slots);
    if (r != 0) {
        PedLog("ERR:iWriteDFKey[iDFMatchKey] ERR! iRet = %d", r);
        return r;
    }
    if (slot < 0 || slot >= slots) return ERR_PED_KEY_INDEX;
    if (!rec) return ERR_PED_BAD_ARG;
    rec->ucKeyID = static_cast<uint8_t>(slot);
    // The CRC covers the first 44 bytes, so it has to follow the ucKeyID assignment; changing one
    // of those bytes afterwards would make it stale.
    PedPutLe32(CalcCRC(reinterpret_cast<uint8_t *>(rec), kRec - 4, 0), rec->aucCrc);
    uint8_t enc[kRec];
    r = iSekEncode(kRec, reinterpret_cast<uint8_t *>(rec), enc);
    if (r != 0) {
        PedLog("ERR: iWriteDFKey[iSekEncode]: %d", r);
    } else {
        r = iPedStorageWrite(path, slot * kRec, kRec, enc);
        if (r != 0) PedLog("ERR: iWriteDFKey[iPedStorageWrite]: %d", r);
    }
    PedWipe(enc, sizeof enc);
    // Empty records are not logged here, which keeps iEraseDFKey from printing a line per slot.
    // Logged slot numbers count from 1.
    if (rec->ucKeyType != PED_KEY_TYPE_EMPTY)
        vPedLog("PED WRITE %s[%d], ret=%d", s_GetKeyTypeName(rec->ucKeyType), slot + 1, r);
    return r;
}

// Overwrites the slots one by one with enciphered empty records through iWriteDFKey; the file is
// not truncated or removed.
int iEraseDFKey(int type) {
    vPedLog("[%d]Welcome to iEraseDFKey !", __LINE__);
    const char *path = nullptr;
    int slots = 0;
    int r = iDFMatchKey(type, &path, &slots);
    if (r != 0) return r;
    for (int s = 0; s < slots; ++s) {
        PedKeyRecord rec;
        ff_record(s, reinterpret_cast<uint8_t *>(&rec));
        r = iWriteDFKey(type, &rec, s);
    }
    vPedLog("PED ERASE KEY FILE[%s] ret=%d", "TYPE_DF_TDFK", r);
    return r;
}

// Makes sure the directory and the key file exist. An existing file keeps its keys unless erase is
// set, while a newly created one is always filled with empty records.
int iPedDFInit(int erase) {
    vPedLog("[%d]Welcome to iPedDFInit !", __LINE__);
    std::string dir = term::map_path(PED_DF_DIR);
    struct stat st;
    if (dir.empty()) return ERR_STORAGE_OPEN;
    if (stat(dir.c_str(), &st) != 0) {
        // The umask can strip bits from the mode given to mkdir, so chmod sets 0700 outright.
        mkdir(dir.c_str(), 0700);
        chmod(dir.c_str(), 0700);
    }
    if (iPedStorageInit(PED_DF_FILE, 0) == 0) return erase ? iEraseDFKey(TYPE_DF_TDFK) : 0;
    PedLog("INFO: iPedDFInit %s not exist, create ...", PED_DF_FILE);
    int r = iPedStorageInit(PED_DF_FILE, 1);
    if (r != 0) {
        PedLog("ERR: iPedDFInit[iPedStorageInit] ret = %d, file=%s", r, PED_DF_FILE);
        return r;
    }
    return iEraseDFKey(TYPE_DF_TDFK);
}

// iCheckKeyTypeId supplies the path and vets the slot. When it refuses, rec is wiped so that the
// caller cannot go on with stale key data.
int iReadIdKey(PedKeyRecord *rec, int slot) {
    const char *path = nullptr;
    int r = iCheckKeyTypeId(TYPE_IDK, slot, &path, nullptr, nullptr);
    if (r != 0) {
        if (rec) PedWipe(rec, sizeof *rec);
        return r;
    }
    return ped_ks::ReadRecord(path, slot * kRec, slot, ped_ks::kMksk, reinterpret_cast<uint8_t *>(rec), "iReadIdKey");
}

// Sets ucKeyID from the slot before WriteRecord runs, so a caller's own value there is
// overwritten.
int iWriteIdKey(PedKeyRecord *rec, int slot) {
    const char *path = nullptr;
    int r = iCheckKeyTypeId(TYPE_IDK, slot, &path, nullptr, nullptr);
    if (r != 0) return r;
    if (!rec) return ERR_PED_BAD_ARG;
    rec->ucKeyID = static_cast<uint8_t>(slot);
    r = ped_ks::WriteRecord(path, slot * kRec, ped_ks::kMksk, reinterpret_cast<uint8_t *>(rec), false);
    if (r != 0) PedLog("ERR: iWriteIdKey[iPedStorageWrite]: %d", r);
    if (rec->ucKeyType != PED_KEY_TYPE_EMPTY)
        vPedLog("PED WRITE %s[%d], ret=%d", s_GetKeyTypeName(rec->ucKeyType), slot + 1, r);
    return r;
}

}  // extern "C"
