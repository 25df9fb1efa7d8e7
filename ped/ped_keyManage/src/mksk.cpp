// Master/session, AES and APCA key stores and the key fingerprint table.
#include "ped_keyManage/ped_mksk.h"

#include <string.h>

#include <mutex>
#include <vector>

#include "keystore_internal.h"
#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_random.h"
#include "ped_alg/ped_util.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_storage.h"
#include "ped_log.h"

using ped_ks::kAes;
using ped_ks::kApca;
using ped_ks::kMksk;

namespace {

// MkskKcvTab with its random block; entries are changed by request workers and the start-up
// thread, so every access holds the mutex. An entry is known when it tells the slot's present
// key (or FF FF FF for an erased slot): a write whose fingerprint failed leaves it unknown, and
// an unknown entry is never taken as "another key".
std::mutex g_kcv_mu;
bool g_kcv_ready = false;
uint8_t g_kcv_tab[PED_KCV_TAB_SIZE];
bool g_kcv_known[PED_KCV_TAB_SIZE / 3];
uint8_t g_kcv_random[32];

// Key-store writes: the one-value-one-type check and the write it guards are one step.
std::mutex g_write_mu;

struct AesStore {
    const char *path;
    int kcv;
    int slots;
};

// AES store of a type: 0, -3810 (type), -3802 (slot). accept37 lets the reader take type 37.
int aes_store(int type, int slot, bool accept37, AesStore *out) {
    switch (type) {
        case TYPE_AES_TLK:
            *out = {PED_AES_TLK_FILE, 1230, 10};
            break;
        case TYPE_AES_TMK:
            *out = {PED_AES_TMK_FILE, 1260, 100};
            break;
        case 37:
            if (!accept37) return ERR_PED_KEY_TYPE_ERR;
            [[fallthrough]];
        case TYPE_AES_TDK:
        case TYPE_AES_TPK:
        case TYPE_AES_TAK:
        case TYPE_AES_TCHDK:
        case TYPE_AES_TWK:
            *out = {PED_AES_FILE, 1560, 100};
            break;
        default:
            return ERR_PED_KEY_TYPE_ERR;
    }
    return slot >= 0 && slot < out->slots ? 0 : ERR_PED_KEY_INDEX;
}

// Entry range of a store type in the table: first byte offset and entry count.
int store_range(int storeType, int *offset, int *count) {
    switch (storeType) {
        case TYPE_TLK:
            *offset = 0, *count = 10;
            return 0;
        case TYPE_TMK:
            *offset = 30, *count = 100;
            return 0;
        case TYPE_TPK:
        case TYPE_TAK:
        case TYPE_TDK:
        case TYPE_TCHDK:
        case TYPE_TWK:
            *offset = 330, *count = 100;
            return 0;
        case TYPE_RFU:
            *offset = 1860, *count = 1;
            return 0;
        case TYPE_AES_TDK:
        case TYPE_AES_TPK:
        case TYPE_AES_TAK:
        case TYPE_AES_TCHDK:
        case TYPE_AES_TWK:
            *offset = 1560, *count = 100;
            return 0;
        case TYPE_AES_TLK:
            *offset = 1230, *count = 10;
            return 0;
        case TYPE_AES_TMK:
            *offset = 1260, *count = 100;
            return 0;
        default:
            return ERR_PED_KEY_TYPE_ERR;
    }
}

// The 3-byte fingerprint of a key value under one algorithm (a random block enciphered under
// the key: one-way, and equal for equivalent TDES keys); -3809 without a table, a cipher error
// otherwise.
int fingerprint_as(const PedKeyRecord *rec, bool aes, uint8_t *out3) {
    uint8_t block[32];
    {
        std::lock_guard<std::mutex> l(g_kcv_mu);
        if (!g_kcv_ready) return ERR_PED_NO_FINGERPRINTS;
        memcpy(block, g_kcv_random, sizeof block);
    }
    uint8_t enc[32];
    const uint8_t *key = rec->aucKey;
    int r = aes ? iECB(block, enc, 32, key, rec->ucKeyLen, PED_MODE_AES_ENC)
                : iECB(block, enc, 24, key, rec->ucKeyLen, PED_MODE_DES_ENC);
    if (r == 0) memcpy(out3, enc, 3);
    PedWipe(enc, sizeof enc);
    PedWipe(block, sizeof block);
    return r;
}

// The fingerprint of a record under its own algorithm.
int fingerprint(const PedKeyRecord *rec, uint8_t *out3) {
    return fingerprint_as(rec, iIsAesKeyType(rec->ucKeyType) != 0, out3);
}

// Entry offset of a record's (type, id) in the table; -3810 / -3802.
int entry_offset(int type, int slot, int *offset) {
    int base = 0, count = 0;
    int r = store_range(type, &base, &count);
    if (r != 0) return r;
    if (slot < 0 || slot >= count) return ERR_PED_KEY_INDEX;
    *offset = base + slot * 3;
    return 0;
}

int set_entry(int offset, const uint8_t *f3) {
    std::lock_guard<std::mutex> l(g_kcv_mu);
    if (!g_kcv_ready) return ERR_PED_NO_FINGERPRINTS;
    memcpy(g_kcv_tab + offset, f3, 3);
    g_kcv_known[offset / 3] = true;
    return 0;
}

void forget_entry(int offset) {
    std::lock_guard<std::mutex> l(g_kcv_mu);
    if (offset >= 0 && offset + 3 <= PED_KCV_TAB_SIZE) g_kcv_known[offset / 3] = false;
}

// True when the entry is known and differs from the new value's fingerprint: the slot then
// cannot hold that value.
bool entry_rules_out(int offset, const uint8_t *f, bool *known) {
    std::lock_guard<std::mutex> l(g_kcv_mu);
    *known = g_kcv_ready && g_kcv_known[offset / 3];
    return *known && f && memcmp(g_kcv_tab + offset, f, 3) != 0;
}

bool is_des_len(int n) { return n == 8 || n == 16 || n == 24; }
bool is_aes_len(int n) { return n == 16 || n == 24 || n == 32; }

// The value a key enciphers with: TDES keys in their three-key form without parity bits (a
// single or two-key TDES key is the three-key key K1 K2 K1 or K K K), AES keys as they are.
// Returns the length, 0 for a length the algorithm does not take.
int cipher_value(const PedKeyRecord *rec, uint8_t *out32) {
    const int n = rec->ucKeyLen;
    memset(out32, 0, 32);
    if (iIsAesKeyType(rec->ucKeyType)) {
        if (!is_aes_len(n)) return 0;
        memcpy(out32, rec->aucKey, static_cast<size_t>(n));
        return n;
    }
    if (!is_des_len(n)) return 0;
    for (int part = 0; part < 3; ++part) {
        const int from = n == 8 ? 0 : n == 16 ? (part == 2 ? 0 : part * 8) : part * 8;
        for (int i = 0; i < 8; ++i) out32[part * 8 + i] = static_cast<uint8_t>(rec->aucKey[from + i] & 0xFE);
    }
    return 24;
}

// 1 when two records of one algorithm hold the same key value (equivalent TDES keys included).
bool same_value(const PedKeyRecord *a, const PedKeyRecord *b) {
    uint8_t va[32], vb[32];
    const int na = cipher_value(a, va), nb = cipher_value(b, vb);
    uint8_t diff = static_cast<uint8_t>(na != nb || na == 0);
    for (int i = 0; i < 32; ++i) diff = static_cast<uint8_t>(diff | (va[i] ^ vb[i]));
    PedWipe(va, sizeof va);
    PedWipe(vb, sizeof vb);
    return diff == 0;
}

// The stores of TDES and AES key values: store type, entry offset, slot count.
struct ValueStore {
    int type;
    int offset;
    int slots;
};
const ValueStore kValueStores[] = {
    {TYPE_TLK, 0, 10},         {TYPE_TMK, 30, 100},      {TYPE_TWK, 330, 100},
    {TYPE_AES_TLK, 1230, 10},  {TYPE_AES_TMK, 1260, 100}, {TYPE_AES_TWK, 1560, 100},
};

// One key value, one type: 0, or -503 when the value of rec (to be written at its type and
// slot) is stored under another type of its algorithm (TDES or AES) anywhere, the slot it
// replaces included, or, with anyDuplicate, anywhere but its own slot. The fingerprint table
// only skips slots it rules out; every other slot is read. A store error is returned.
int check_one_value_one_type(const PedKeyRecord *rec, bool anyDuplicate) {
    const bool recAes = iIsAesKeyType(rec->ucKeyType) != 0;
    uint8_t f[3];
    const bool hasF = fingerprint(rec, f) == 0;
    auto *stored = static_cast<PedKeyRecord *>(PedMalloc(sizeof(PedKeyRecord), 0));
    if (!stored) return ERR_PED_NO_MORE_BUF;
    int result = 0;
    for (const ValueStore &st : kValueStores) {
        const bool aes = iIsAesKeyType(st.type) != 0;
        if (aes != recAes) continue;
        for (int i = 0; i < st.slots && result == 0; ++i) {
            const int offset = st.offset + i * 3;
            bool known = false;
            if (entry_rules_out(offset, hasF ? f : nullptr, &known)) continue;
            int r = aes ? iReadAesKey(st.type, stored, i) : iReadMkskKey(st.type, stored, i);
            // A slot whose entry named a matching key and that reads otherwise is worth a line.
            if (r != 0 && known) PedLog("ERR: s_CheckUniqueInMkskArea read key type=%d,iRet=%d", st.type, r);
            if (r == ERR_PED_KEY_EMPTY) {
                const uint8_t none[3] = {0xFF, 0xFF, 0xFF};
                set_entry(offset, none);
                continue;
            }
            if (r != 0) {
                result = r;
                break;
            }
            const bool ownSlot = stored->ucKeyType == rec->ucKeyType && i == rec->ucKeyID;
            if (ownSlot || !same_value(stored, rec)) continue;
            if (stored->ucKeyType != rec->ucKeyType || anyDuplicate) result = ERR_KEY_DUPLICATE;
        }
        if (result != 0) break;
    }
    PedFree(stored, sizeof(PedKeyRecord));
    return result;
}

// Writes a master/session or AES record: fingerprint first, the rule that one key value has one
// type (with the key-feature flag on: one slot), the record, then the table entry (a table
// failure is only logged: the key is on disk and its entry stays unknown).
int write_keyed(PedKeyRecord *rec, int slot, const char *path, int kcv, const ped_ks::RecordKind &k,
                const char *who) {
    rec->ucKeyID = static_cast<uint8_t>(slot);
    uint8_t f[3] = {0xFF, 0xFF, 0xFF};
    int fr = kcv == PED_KCV_NONE ? 0 : fingerprint(rec, f);
    if (fr != 0 && fr != ERR_PED_NO_FINGERPRINTS) return fr;
    std::lock_guard<std::mutex> writing(g_write_mu);
    if (rec->ucKeyType != PED_KEY_TYPE_EMPTY && kcv != PED_KCV_NONE) {
        int u = check_one_value_one_type(rec, PedKeyFeature() != 0);
        if (u != 0) {
            PedLog("ERR: %s[s_CheckMkskValidValue]: %d", who, u);
            return u == ERR_KEY_DUPLICATE ? ERR_PED_UNIQUENESS : u;
        }
    }
    if (kcv != PED_KCV_NONE) forget_entry(kcv);
    int r = ped_ks::WriteRecord(path, slot * k.size, k, reinterpret_cast<uint8_t *>(rec), false);
    if (r != 0) {
        PedLog("ERR: %s[iPedStorageWrite]: %d", who, r);
        return r;
    }
    if (rec->ucKeyType != PED_KEY_TYPE_EMPTY)
        vPedLog("PED WRITE %s[%d], ret=%d", s_GetKeyTypeName(rec->ucKeyType), slot + 1, 0);
    if (kcv != PED_KCV_NONE) {
        int t = fr != 0 ? fr : set_entry(kcv, f);
        if (t != 0) PedLog("ERR: %s[s_UpdateMkskKcvTab]: %d", who, t);
    }
    return 0;
}

}  // namespace

extern "C" {

int iReadMkskKey(int type, PedKeyRecord *rec, int slot) {
    const char *path = nullptr;
    int r = iCheckKeyTypeId(type, slot, &path, nullptr, nullptr);
    if (r != 0) return r;
    return ped_ks::ReadRecord(path, slot * 48, slot, kMksk, reinterpret_cast<uint8_t *>(rec), "iReadMkskKey");
}

int iCheckIfKeyExist(int type, int slot) {
    const char *path = nullptr;
    int r = iCheckKeyTypeId(type, slot, &path, nullptr, nullptr);
    if (r != 0) return r;
    return ped_ks::ReadRecord(path, slot * 48, slot, kMksk, nullptr, "iCheckIfKeyExist");
}

int iWriteMkskKey(PedKeyRecord *rec, int slot) {
    if (!rec) return ERR_PED_BAD_ARG;
    const char *path = nullptr;
    int kcv = PED_KCV_NONE;
    int r = iCheckKeyTypeId(rec->ucKeyType, slot, &path, &kcv, nullptr);
    if (r != 0) return r;
    return write_keyed(rec, slot, path, kcv, kMksk, "iWriteMkskKey");
}

int iEraseMkskKey(int type, int slot) {
    const char *path = nullptr;
    int kcv = PED_KCV_NONE;
    int r = iCheckKeyTypeId(type, slot, &path, &kcv, nullptr);
    if (r != 0) return r;
    uint8_t rec[48];
    ped_ks::EmptyRecord(kMksk, slot, rec);
    r = ped_ks::WriteRecord(path, slot * 48, kMksk, rec, false);
    if (r == 0 && kcv != PED_KCV_NONE) PedKcvTabReset(kcv, 1);
    vPedLog("PED ERASE %s[%d], ret=%d", s_GetKeyTypeName(type), slot + 1, r);
    return r;
}

int iReadAesKey(int type, PedKeyRecord *rec, int slot) {
    AesStore s;
    int r = aes_store(type, slot, true, &s);
    if (r != 0) return r;
    return ped_ks::ReadRecord(s.path, slot * 48, slot, kAes, reinterpret_cast<uint8_t *>(rec), "iReadAesKey");
}

int iWriteAesKey(PedKeyRecord *rec, int slot) {
    if (!rec) return ERR_PED_BAD_ARG;
    AesStore s;
    int r = aes_store(rec->ucKeyType, slot, false, &s);
    if (r != 0) return r;
    return write_keyed(rec, slot, s.path, s.kcv + slot * 3, kAes, "iWriteAesKey");
}

int iInitMkskKcvTab(void) {
    uint8_t block[24];
    int r = OsGetRandom(block, sizeof block);
    {
        std::lock_guard<std::mutex> l(g_kcv_mu);
        memset(g_kcv_tab, 0xFF, sizeof g_kcv_tab);
        memset(g_kcv_known, 0, sizeof g_kcv_known);
        memset(g_kcv_random, 0, sizeof g_kcv_random);
        memcpy(g_kcv_random, block, sizeof block);
        PedWipe(block, sizeof block);
        g_kcv_ready = true;
    }
    (void)r;
    // Every store's keys, whatever the key-feature flag: an entry not filled here stays unknown
    // and its slot is read when a key is written.
    std::lock_guard<std::mutex> writing(g_write_mu);
    auto *rec = static_cast<PedKeyRecord *>(PedMalloc(sizeof(PedKeyRecord), 0));
    if (!rec) return 0;
    for (const ValueStore &st : kValueStores) {
        const bool aes = iIsAesKeyType(st.type) != 0;
        for (int i = 0; i < st.slots; ++i) {
            const int rr = aes ? iReadAesKey(st.type, rec, i) : iReadMkskKey(st.type, rec, i);
            uint8_t f[3] = {0xFF, 0xFF, 0xFF};
            if (rr == ERR_PED_KEY_EMPTY || (rr == 0 && fingerprint(rec, f) == 0)) set_entry(st.offset + i * 3, f);
        }
    }
    PedFree(rec, sizeof(PedKeyRecord));
    return 0;
}

void PedKcvTabDrop(void) {
    std::lock_guard<std::mutex> l(g_kcv_mu);
    g_kcv_ready = false;
    PedWipe(g_kcv_random, sizeof g_kcv_random);
}

void PedKcvTabReset(int offset, int count) {
    std::lock_guard<std::mutex> l(g_kcv_mu);
    if (!g_kcv_ready || offset < 0 || count < 0 || offset + count * 3 > PED_KCV_TAB_SIZE) return;
    memset(g_kcv_tab + offset, 0xFF, static_cast<size_t>(count) * 3);
    // The slots may hold anything now (a template maker resets entries of filled stores): the
    // entries are read again before they rule a key out.
    for (int i = 0; i < count; ++i) g_kcv_known[offset / 3 + i] = false;
}

int PedKcvTabEntry(int offset, uint8_t *out3) {
    std::lock_guard<std::mutex> l(g_kcv_mu);
    if (!g_kcv_ready) return ERR_PED_NO_FINGERPRINTS;
    if (offset < 0 || offset + 3 > PED_KCV_TAB_SIZE || !out3) return ERR_PED_BAD_ARG;
    memcpy(out3, g_kcv_tab + offset, 3);
    return 0;
}

int s_UpdateMkskKcvTab(const PedKeyRecord *rec) {
    if (!rec) return ERR_PED_BAD_ARG;
    {
        std::lock_guard<std::mutex> l(g_kcv_mu);
        if (!g_kcv_ready) return ERR_PED_NO_FINGERPRINTS;
    }
    int offset = 0;
    int r = entry_offset(rec->ucKeyType, rec->ucKeyID, &offset);
    if (r != 0) return r;
    uint8_t f[3];
    r = fingerprint(rec, f);
    if (r == 0) r = set_entry(offset, f);
    return r;
}

int s_CheckUniqueInMkskArea(const PedKeyRecord *rec, int storeType) {
    int base = 0, count = 0;
    int r = store_range(storeType, &base, &count);
    if (r != 0) return r;
    uint8_t f[3];
    r = fingerprint(rec, f);
    if (r != 0) return r;
    bool aes_store_type = iIsAesKeyType(storeType) != 0;
    PedKeyRecord stored;
    for (int i = 0; i < count; ++i) {
        uint8_t e[3];
        if (PedKcvTabEntry(base + i * 3, e) != 0 || memcmp(e, f, 3) != 0) continue;
        r = aes_store_type ? iReadAesKey(storeType, &stored, i) : iReadMkskKey(storeType, &stored, i);
        if (r != 0) {
            PedLog("ERR: s_CheckUniqueInMkskArea read key type=%d,iRet=%d", storeType, r);
            if (r == ERR_PED_KEY_EMPTY) {
                PedKcvTabReset(base + i * 3, 1);
                continue;
            }
            PedWipe(&stored, sizeof stored);
            return r;
        }
        if (stored.ucKeyType == rec->ucKeyType && i == rec->ucKeyID) continue;
        // A fingerprint is 3 bytes: only the same key value is a duplicate.
        bool same = stored.ucKeyLen == rec->ucKeyLen && stored.ucKeyLen <= 32 &&
                    memcmp(stored.aucKey, rec->aucKey, stored.ucKeyLen) == 0;
        if (same) {
            PedWipe(&stored, sizeof stored);
            return ERR_KEY_DUPLICATE;
        }
    }
    PedWipe(&stored, sizeof stored);
    return 0;
}

int s_CheckMkskValidValue(const PedKeyRecord *rec) {
    static const int kStores[] = {TYPE_TLK, TYPE_TMK, TYPE_TWK, TYPE_AES_TLK, TYPE_AES_TMK, TYPE_AES_TWK};
    for (int t : kStores) {
        int r = s_CheckUniqueInMkskArea(rec, t);
        if (r != 0) return r;
    }
    return 0;
}

int iCheckupMksk(int update, int type) {
    if (!PedKeyFeature()) return 0;
    int slots;
    switch (type) {
        case TYPE_TLK:
            slots = 10;
            break;
        case TYPE_TMK:
        case TYPE_TWK:
            slots = 100;
            break;
        case TYPE_RFU:
            slots = 1;
            break;
        default:
            return ERR_PED_KEY_TYPE_ERR;
    }
    auto *rec = static_cast<PedKeyRecord *>(PedMalloc(sizeof(PedKeyRecord), 0));
    if (!rec) return ERR_PED_NO_MORE_BUF;
    int r = 0;
    for (int i = 0; i < slots; ++i) {
        r = iReadMkskKey(type, rec, i);
        if (r == ERR_PED_KEY_EMPTY) continue;
        if (r != 0) break;
        if (rec->ucKeyType != type) PedLog("INFO: iCheckupMksk ucValid=%d, ucKeyType=%d", rec->ucKeyType, type);
        if (rec->ucKeyID != i) PedLog("INFO: iCheckupMksk ucKeyID=%d, ucKeyIdx=%d", rec->ucKeyID, i);
        if (CalcCRC(reinterpret_cast<const unsigned char *>(rec), 44, 0) != PedLe32(rec->aucCrc)) {
            PedLog("ERR: iCheckupMksk crc error ucKeyType=%d, ucKeyIdx=%d", type, i);
            break;
        }
        if (update == 1) s_UpdateMkskKcvTab(rec);
    }
    PedFree(rec, sizeof *rec);
    return r;
}

int iPedAesLkMkInit(void) {
    struct Kind {
        const char *file;
        const char *tmpl;
        int slots;
        bool new_file, new_tmpl;
    } kinds[2] = {{PED_AES_TLK_FILE, PED_AES_TLK_FILE PED_TEMPLATE_SUFFIX, 10, false, false},
                  {PED_AES_TMK_FILE, PED_AES_TMK_FILE PED_TEMPLATE_SUFFIX, 100, false, false}};
    bool both = true;
    for (Kind &k : kinds) {
        k.new_file = iPedStorageInit(k.file, 0) != 0;
        k.new_tmpl = k.new_file;
        both = both && !k.new_file;
    }
    if (both)
        for (Kind &k : kinds) k.new_tmpl = iPedStorageInit(k.tmpl, 0) != 0;
    if (!kinds[0].new_tmpl && !kinds[1].new_tmpl) return 0;
    int r = iReadSekForInit();
    if (r != 0) return r;
    for (int i = 0; i < 2; ++i) {
        Kind &k = kinds[i];
        if (!k.new_tmpl) continue;
        std::vector<uint8_t> all(static_cast<size_t>(k.slots) * 48);
        for (int j = 0; j < k.slots; ++j) {
            uint8_t rec[48];
            memset(rec, 0xFF, sizeof rec);
            rec[0] = static_cast<uint8_t>(j);
            PedPutLe32(CalcCRC(rec, 44, 0), rec + 44);
            r = iSekEncodeForInit(48, rec, all.data() + j * 48);
            if (r != 0) {
                PedLog("ERR: iPedAesKeyInit[iSekEncodeForInit] i=%d,j=%d iRet=%d", i, j, r);
                return r;
            }
        }
        if (k.new_file) {
            iPedStorageInit(k.file, 1);
            r = iPedStorageWrite(k.file, 0, static_cast<int>(all.size()), all.data());
            if (r != 0) {
                PedLog("ERR: iPedAesKeyInit[iPedStorageWrite] i=%d,j=%d iRet=%d", i, k.slots, r);
                return r;
            }
        }
        if (iPedStorageInit(k.tmpl, 1) == 0) iPedStorageWrite(k.tmpl, 0, static_cast<int>(all.size()), all.data());
    }
    return 0;
}

// ---- APCA ------------------------------------------------------------------------------------

namespace {

struct ApcaKind {
    const char *name;
    int slots;
    int base;
};

const ApcaKind kApcaKinds[12] = {
    {"WP_TYPE_KTK", 1, 0},      {"WP_TYPE_KTM", 10, 48},    {"WP_TYPE_KEK", 10, 528},
    {"WP_TYPE_KMACS", 30, 1008}, {"WP_TYPE_KMACR", 30, 1008}, {"WP_TYPE_KDR", 30, 1008},
    {"WP_TYPE_KDS", 30, 1008},  {"WP_TYPE_KPP", 30, 1008},  {"WP_TYPE_KPE", 30, 1008},
    {"WP_TYPE_KHASH", 5, 2928}, {"WP_TYPE_PPID", 5, 2448},  {"WP_TYPE_PPASN", 5, 2688},
};
constexpr int kApcaFileSize = 3168;

int apca_check(int kind, int slot) {
    if (kind < 0 || kind > 11) return ERR_PED_KEY_TYPE_ERR;
    if (slot < 0 || slot >= kApcaKinds[kind].slots) return ERR_PED_KEY_INDEX;
    return 0;
}

void apca_empty(int slot, uint8_t *rec) {
    memset(rec, 0xFF, 48);
    rec[2] = static_cast<uint8_t>(slot);
    PedPutLe32(CalcCRC(rec, 44, 0), rec + 44);
}

}  // namespace

int iReadWpKey(int kind, PedKeyRecord *rec, int slot) {
    int r = apca_check(kind, slot);
    if (r != 0) return r;
    if (!rec) return ERR_PED_BAD_ARG;
    return ped_ks::ReadRecord(PED_APCA_FILE, kApcaKinds[kind].base + slot * 48, slot, kApca,
                              reinterpret_cast<uint8_t *>(rec), "iReadWpKey");
}

int iWriteWpKey(int kind, PedKeyRecord *rec, int slot) {
    int r = apca_check(kind, slot);
    if (r != 0) return r;
    if (!rec) return ERR_PED_BAD_ARG;
    auto *b = reinterpret_cast<uint8_t *>(rec);
    b[0] = static_cast<uint8_t>(kind);
    b[2] = static_cast<uint8_t>(slot);
    r = ped_ks::WriteRecord(PED_APCA_FILE, kApcaKinds[kind].base + slot * 48, kApca, b, false);
    vPedLog("PED WRITE %s[%d], ret=%d", kApcaKinds[kind].name, slot + 1, r);
    return r;
}

int iEraseWpKey(int kind, int slot) {
    int r = apca_check(kind, slot);
    if (r != 0) return r;
    uint8_t rec[48];
    apca_empty(slot, rec);
    r = ped_ks::WriteRecord(PED_APCA_FILE, kApcaKinds[kind].base + slot * 48, kApca, rec, false);
    vPedLog("PED ERASE %s[%d], ret=%d", kApcaKinds[kind].name, slot + 1, r);
    return r;
}

int iEraseApcaKeys(void) {
    std::vector<uint8_t> plain(kApcaFileSize), enc(kApcaFileSize);
    // Kind order KTK, KTM, KEK, the shared 30, PPID, PPASN, KHASH: each at its own offset.
    static const int kOrder[] = {0, 1, 2, 3, 10, 11, 9};
    for (int kind : kOrder)
        for (int s = 0; s < kApcaKinds[kind].slots; ++s) apca_empty(s, plain.data() + kApcaKinds[kind].base + s * 48);
    // Each record is enciphered on its own.
    int r = 0;
    for (int at = 0; at < kApcaFileSize && r == 0; at += 48) r = iSekEncode(48, plain.data() + at, enc.data() + at);
    if (r == 0) r = iPedStorageWrite(PED_APCA_FILE, 0, kApcaFileSize, enc.data());
    PedWipe(plain.data(), plain.size());
    vPedLog("PED ERASE APCA KEY FILES, ret=%d", r);
    return r;
}

}  // extern "C"
