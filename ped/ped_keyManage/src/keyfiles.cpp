// Key files, the format list and the generic record access of the stores.
#include "ped_keyManage/ped_keyfiles.h"

#include <string.h>

#include "keystore_internal.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_util.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_formats.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_storage.h"
#include "ped_log.h"
#include "ped_core/ped_neighbours.h"

namespace {

// Adjacent string literals join at compile time, so each template path is the data path plus the
// suffix, and f has to expand to a literal.
#define PED_T(f) f PED_TEMPLATE_SUFFIX
// Each size is slots times record size: 480 is 10 records of 48 bytes, 4800 is 100 of them, and
// 5440 is 20 of 272.
const PedKeyFileInfo kFiles[] = {
    {PED_TLK_FILE, PED_T(PED_TLK_FILE), 480},
    {PED_TMK_FILE, PED_T(PED_TMK_FILE), 4800},
    {PED_TWK_FILE, PED_T(PED_TWK_FILE), 4800},
    {PED_RFU_FILE, PED_T(PED_RFU_FILE), 4800},
    {PED_DUKPT_FILE, PED_T(PED_DUKPT_FILE), 108800},
    {PED_RSA_FILE, PED_T(PED_RSA_FILE), 25600},
    {PED_AES_FILE, PED_T(PED_AES_FILE), 4800},
    {PED_AES_TLK_FILE, PED_T(PED_AES_TLK_FILE), 480},
    {PED_AES_TMK_FILE, PED_T(PED_AES_TMK_FILE), 4800},
    {PED_SM4_TMK_FILE, PED_T(PED_SM4_TMK_FILE), 4800},
    {PED_SM4_TWK_FILE, PED_T(PED_SM4_TWK_FILE), 4800},
    {PED_SM2_FILE, PED_T(PED_SM2_FILE), 5440},
    {PED_AES_DUKPT_FILE, PED_T(PED_AES_DUKPT_FILE), 63360},
};
#undef PED_T
constexpr int kFileCount = sizeof kFiles / sizeof kFiles[0];

}  // namespace

// Returns 0 unless the PED is tampered. WriteRecord asks this only for records that hold a key, so
// erasing still works in the tampered state.
extern "C" int iPedKeyLoadsOpen(void) {
    if (PedRuntimeState() != PED_STATE_TAMPERED) return 0;
    PedLog("ERR: a key load on a tampered PED: erase all keys first");
    return ERR_PED_NO_PERMISSION;
}

extern "C" const PedKeyFileInfo *PedKeyFiles(int *count) {
    if (count) *count = kFileCount;
    return kFiles;
}

// Lists the data files first, then their templates in the same order: with 13 table rows, entry 13
// is the template of entry 0. Entries past capacity are counted but not stored, so the result is
// 26 even for capacity 0, and a caller can size its arrays from it.
extern "C" int PedFormatList(const char **paths, int *sizes, int capacity) {
    int n = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (const PedKeyFileInfo &f : kFiles) {
            if (n < capacity) {
                if (paths) paths[n] = pass == 0 ? f.path : f.tmpl;
                if (sizes) sizes[n] = f.size;
            }
            ++n;
        }
    return n;
}

// The outputs are optional and are written only on success; after an error they keep their old
// values.
extern "C" int iCheckKeyTypeId(int type, int slot, const char **path, int *kcvOffset, int *slots) {
    const char *p = nullptr;
    int off = PED_KCV_NONE, n = 0;
    switch (type) {
        case TYPE_TLK:
            p = PED_TLK_FILE, off = 0, n = 10;
            break;
        case TYPE_TMK:
            p = PED_TMK_FILE, off = 30, n = 100;
            break;
        // These types share one file, so slot 3 of each is the same record. The type stored there
        // can differ from the one asked for, and callers that care must compare it.
        case TYPE_TPK:
        case TYPE_TAK:
        case TYPE_TDK:
        case TYPE_TCHDK:
        case TYPE_TWK:
            p = PED_TWK_FILE, off = 330, n = 100;
            break;
        case TYPE_RFU:
            p = PED_RFU_FILE, off = 1860, n = 1;
            break;
        case TYPE_IDK:
            p = PED_IDK_FILE, off = PED_KCV_NONE, n = 10;
            break;
        default:
            PedLog("ERR: iCheckKeyTypeId invalid ucKeyType=%d ucKeyID=%d", type, slot);
            return ERR_PED_KEY_TYPE_ERR;
    }
    if (slot < 0 || slot >= n) return ERR_PED_KEY_INDEX;
    if (path) *path = p;
    // Fingerprints take 3 bytes per slot, so TMK slot 5 is at 30 + 15 = 45. PED_KCV_NONE passes
    // through unchanged, as it is a marker and not an offset.
    if (kcvOffset) *kcvOffset = off == PED_KCV_NONE ? off : off + slot * 3;
    if (slots) *slots = n;
    return 0;
}

namespace ped_ks {

const RecordKind kMksk = {48, 0, 1, 8, 9, kLogPosition, false};
const RecordKind kAes = {48, 0, 1, 25, 26, kLogAesIds, false};
const RecordKind kRsa = {1280, 0, 1, 17, 18, 0, true};
const RecordKind kSm = {48, 0, 1, 28, 29, 0, false};
const RecordKind kSm2 = {272, 0, 1, 28, 29, 0, false};
const RecordKind kApca = {48, 2, 0, 8, 9, kLogPosition, false};

int ReadRecord(const char *path, int at, int slot, const RecordKind &k, uint8_t *out, const char *who) {
    // One block holds both halves: the enciphered record first, the deciphered one after it.
    auto *enc = static_cast<uint8_t *>(PedMalloc(static_cast<size_t>(k.size) * 2, 0));
    if (!enc) {
        if (out) PedWipe(out, static_cast<size_t>(k.size));
        return ERR_PED_NO_MORE_BUF;
    }
    uint8_t *rec = enc + k.size;
    int r = iPedStorageRead(path, at, k.size, enc);
    if (r == 0) r = iSekDecode(k.size, enc, rec);
    if (r == 0) {
        // Emptiness is tested first, so an empty slot gives its own error and no tamper event,
        // whatever its id or CRC bytes hold.
        if (rec[k.type_pos] == PED_KEY_TYPE_EMPTY) {
            r = ERR_PED_KEY_EMPTY;
        } else if (rec[k.id_pos] != slot) {
            if (k.log_id == kLogPosition) PedLog("%s---%s()---%d\n", __FILE_NAME__, who, __LINE__);
            if (k.log_id == kLogAesIds)
                PedLog("ERR: iReadAesKey pstKey->ucKeyID=%d, ucKeyID=%d", rec[k.id_pos], slot);
            vAttackTrigger(1, k.ev_id);
            r = ERR_PED_STORAGE;
        } else if (k.rsa && PedLe32(rec + 116) == 0) {
            r = ERR_PED_RSA_NO_MODULUS;
        } else if (CalcCRC(rec, k.size - 4, 0) != PedLe32(rec + k.size - 4)) {
            vAttackTrigger(1, k.ev_crc);
            r = ERR_PED_STORAGE;
        }
    }
    // The caller's buffer is touched only once the result is known. A null out makes this a pure
    // check, as iCheckIfKeyExist uses it.
    if (out) {
        if (r == 0)
            memcpy(out, rec, static_cast<size_t>(k.size));
        else
            PedWipe(out, static_cast<size_t>(k.size));
    }
    PedFree(enc, static_cast<size_t>(k.size) * 2);
    return r;
}

int WriteRecord(const char *path, int at, const RecordKind &k, uint8_t *rec, bool for_init) {
    // The gate comes before the CRC is stored, so a refused record is left unchanged.
    if (rec[k.type_pos] != PED_KEY_TYPE_EMPTY) {
        const int gate = iPedKeyLoadsOpen();
        if (gate != 0) return gate;
    }
    // This changes the caller's rec. For a 48-byte record the CRC covers bytes 0 to 43 and sits in
    // 44 to 47.
    PedPutLe32(CalcCRC(rec, k.size - 4, 0), rec + k.size - 4);
    auto *enc = static_cast<uint8_t *>(PedMalloc(static_cast<size_t>(k.size), 0));
    if (!enc) return ERR_PED_NO_MORE_BUF;
    int r = for_init ? iSekEncodeForInit(k.size, rec, enc) : iSekEncode(k.size, rec, enc);
    // Skipped when enciphering failed, so the stored record is not overwritten with an unfinished
    // buffer.
    if (r == 0) r = iPedStorageWrite(path, at, k.size, enc);
    PedFree(enc, static_cast<size_t>(k.size));
    return r;
}

// For kMksk and slot 7, byte 0 becomes 7, byte 1 becomes 255 and bytes 2 to 43 stay zero. The CRC
// comes last because it covers the id and type.
void EmptyRecord(const RecordKind &k, int slot, uint8_t *out) {
    memset(out, 0, static_cast<size_t>(k.size));
    out[k.id_pos] = static_cast<uint8_t>(slot);
    out[k.type_pos] = PED_KEY_TYPE_EMPTY;
    PedPutLe32(CalcCRC(out, k.size - 4, 0), out + k.size - 4);
}

}  // namespace ped_ks
