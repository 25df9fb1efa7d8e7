// The key inventory: one 16-byte entry per stored key, in five sections (master/session keys,
// TDES DUKPT groups, AES DUKPT groups, AES keys, RSA keys). An entry carries type, index, length,
// the serial number of a DUKPT group and three bytes of check value, never key bytes.
#include <string.h>

#include <vector>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_keytypes.h"
#include "ped_alg/ped_mem.h"
#include "ped_api/gped_keyinfo.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_hooks.h"
#include "ped_core/ped_neighbours.h"
#include "ped_keyManage/ped_aes_dukpt.h"
#include "ped_keyManage/ped_dukpt.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_keyManage/ped_rsa_sm.h"
#include "ped_log.h"

namespace {

using Entry = PedKeyInfoEntry;

// The largest fixed section is the first, with 10 + 100 + 100 + 1 = 211 slots, so it fits within
// this bound.
constexpr int kSectionMax = 256;

// One section's findings stay here until PedQueryKeyInfo has accepted the section as a whole.
// Nothing from a failed section is merged.
struct Section {
    std::vector<Entry> entries;
    int last = 0;  // result of the last slot read
    int fail = 0;  // a failure that ends the query
};

// The entry is zeroed first, so a field that the section does not fill, such as the serial number
// of a master key, reads as zero.
Entry entry(int type, int index, int len) {
    Entry e;
    memset(&e, 0, sizeof e);
    e.type = static_cast<uint8_t>(type);
    e.index = static_cast<uint8_t>(index);
    e.len = static_cast<uint8_t>(len);
    return e;
}

// Enciphers one zero block and keeps the first 3 of its 8 bytes. The full block is wiped, so no
// more than those three leave the function.
void des_kcv(const uint8_t *key, int len, uint8_t *out3) {
    uint8_t zero[8] = {0}, out[8];
    OsDES(zero, out, key, len, 1);
    memcpy(out3, out, 3);
    PedWipe(out, sizeof out);
}

// The AES counterpart of des_kcv, over a 16-byte zero block.
void aes_kcv(const uint8_t *key, int len, uint8_t *out3) {
    uint8_t zero[16] = {0}, out[16] = {0};
    s_AesBlockCached(zero, out, key, len, 1);
    memcpy(out3, out, 3);
    PedWipe(out, sizeof out);
}

// Reads each slot of four key groups. A storage error ends the section, while any other read
// failure, an empty slot included, just moves on to the next slot.
int s_QueryMkskKeyInfo(Section *s) {
    static const struct {
        int type, slots;
    } groups[] = {{TYPE_TLK, 10}, {TYPE_TMK, 100}, {TYPE_TWK, 100}, {TYPE_RFU, 1}};
    for (const auto &g : groups) {
        for (int slot = 0; slot < g.slots; slot++) {
            PedKeyRecord rec;
            int r = iReadMkskKey(g.type, &rec, slot);
            s->last = r;
            if (r == ERR_PED_STORAGE) {
                PedLog("ERR: PedQueryKeyInfo [s_QueryMkskKeyInfo] KeyType = %d, ret = %d", g.type, r);
                return r;
            }
            if (r != 0) continue;
            // The TYPE_TWK group holds several working-key types, so a range is accepted there. In
            // the other groups the record must carry exactly the group's type.
            bool ok = g.type == TYPE_TWK ? rec.ucKeyType >= TYPE_TPK && rec.ucKeyType <= TYPE_TCHDK
                                         : rec.ucKeyType == g.type;
            if (!ok) {
                // The type is copied out because the wipe on the next line clears the record, and
                // both the log and the test below still need it.
                int type = rec.ucKeyType;
                PedWipe(&rec, sizeof rec);
                if (g.type == TYPE_TWK) {
                    PedLog("ERR: s_QueryMkskKeyInfo key type = %d", type);
                } else {
                    PedLog("ERR: s_QueryMkskKeyInfo 2 key type = %d", type);
                    // Outside the working-key group, a record of type 0 or an SM4 master key is
                    // passed over without an entry and the scan goes on.
                    if (type == 0 || type == TYPE_SM4_TMK) continue;
                }
                // A remaining mismatch counts as damaged storage: the trigger is raised and the
                // whole query fails, rather than listing a key under the wrong type.
                vAttackTrigger(1, 7);
                PedLog("ERR: PedQueryKeyInfo [s_QueryMkskKeyInfo] KeyType = %d, ret = %d", g.type, ERR_PED_STORAGE);
                return ERR_PED_STORAGE;
            }
            PedLog("Find a mksk type=%d, len=%d, index=%d", rec.ucKeyType, rec.ucKeyLen, slot + 1);
            // Slots count from 0 and reported indexes from 1, so slot 0 appears as index 1.
            Entry e = entry(rec.ucKeyType, slot + 1, rec.ucKeyLen);
            des_kcv(rec.aucKey, rec.ucKeyLen, e.kcv);
            PedWipe(&rec, sizeof rec);
            s->entries.push_back(e);
        }
    }
    return 0;
}

// A group is listed only when both its serial number and its extra record can be read. A storage
// error on the first read ends the section.
int s_QueryDukptKeyInfo(Section *s) {
    for (int g = 0; g < PED_DUKPT_GROUPS; g++) {
        uint8_t ksn[10];
        int len = 0;
        int r = iReadDukptKsnForInventory(g, &len, ksn);
        s->last = r;
        if (r == ERR_PED_STORAGE) return r;
        if (r != 0) continue;
        PedLog("Find a dukpt type=%d, index=%d", TYPE_TIK, g + 1);
        uint8_t ex[48];
        r = iReadDukptKeyExInfo(g, ex);
        s->last = r;
        if (r != 0) continue;
        Entry e = entry(TYPE_TIK, g + 1, len);
        memcpy(e.ksn, ksn, 10);
        // The serial number has 80 bits. Its low 21 are the 5 low bits of byte 7 plus bytes 8 and
        // 9, so 0xF3 in byte 7 becomes 0xE0 and the entry does not change with each transaction.
        e.ksn[7] &= 0xE0;  // the 21 counter bits
        e.ksn[8] = 0;
        e.ksn[9] = 0;
        memcpy(e.kcv, reinterpret_cast<PedDukptExInfo *>(ex)->aucKcv, 3);
        PedWipe(ex, sizeof ex);
        s->entries.push_back(e);
    }
    return 0;
}

// Indexes are already 1-based here. Only an empty group is skipped; any other failure ends the
// section at once.
int s_QueryAesDukptKeyInfo(Section *s) {
    for (int index = 1; index <= 40; index++) {
        int len = 0;
        uint8_t ksn[12], kcv[8];
        int r = PedGetKcvAesDukpt(index, &len, ksn, kcv);
        s->last = r;
        if (r == ERR_PED_KEY_EMPTY) continue;
        if (r != 0) return r;
        PedLog("Find a Aes dukpt type=%d, index=%d", TYPE_AES_TIK, index);
        Entry e = entry(TYPE_AES_TIK, index, len);
        // The serial number read is 12 bytes long, but the entry has room for its first 10 only.
        memcpy(e.ksn, ksn, 10);
        memcpy(e.kcv, kcv, 3);
        s->entries.push_back(e);
    }
    return 0;
}

int s_QueryAesKeyInfo(Section *s) {
    static const struct {
        int type, slots;
    } groups[] = {{TYPE_AES_TLK, 10}, {TYPE_AES_TMK, 100}, {TYPE_AES_TWK, 100}};
    for (const auto &g : groups) {
        for (int slot = 0; slot < g.slots; slot++) {
            PedKeyRecord rec;
            int r = iReadAesKey(g.type, &rec, slot);
            s->last = r;
            if (r == ERR_PED_STORAGE) {
                PedLog("ERR: PedQueryKeyInfo [s_QueryAesKeyInfo] KeyType = %d, ret = %d", g.type, r);
                return r;
            }
            if (r != 0) continue;
            PedLog("Find a aes type=%d, len = %d, index=%d", rec.ucKeyType, rec.ucKeyLen, slot + 1);
            // Type and length come from the record itself, not from the group that was asked for.
            Entry e = entry(rec.ucKeyType, slot + 1, rec.ucKeyLen);
            aes_kcv(rec.aucKey, rec.ucKeyLen, e.kcv);
            PedWipe(&rec, sizeof rec);
            s->entries.push_back(e);
        }
    }
    return 0;
}

int s_QueryRsaKeyInfo(Section *s) {
    for (int slot = 0; slot < 10; slot++) {
        auto *rec = static_cast<PedRsaKeyRecord *>(PedMalloc(sizeof(PedRsaKeyRecord), 0));
        if (!rec) return ERR_PED_NO_MORE_BUF;
        int r = iReadRsaKey(rec, slot);
        // The type has to be taken before the record is freed. It is used further down only when
        // the read succeeded.
        int type = rec->ucKeyType;
        PedFree(rec, sizeof(PedRsaKeyRecord));
        s->last = r;
        if (r == ERR_PED_STORAGE) return r;
        if (r != 0) continue;
        PedLog("Find a rsa type=%d, index=%d", type, slot + 1);
        // RSA entries carry length 0 and a zero check value.
        s->entries.push_back(entry(type, slot + 1, 0));
    }
    return 0;
}

}  // namespace

extern "C" {

// On entry count holds the room in entries, and on success the number written. On failure both are
// left untouched.
int PedQueryKeyInfo(PedKeyInfoEntry *entries, uint32_t *count) {
    if (!entries || !count) return ERR_PED_BAD_ARG;
    uint32_t capacity = *count;
    int (*const sections[])(Section *) = {s_QueryMkskKeyInfo, s_QueryDukptKeyInfo, s_QueryAesDukptKeyInfo,
                                          s_QueryAesKeyInfo, s_QueryRsaKeyInfo};
    std::vector<Entry> all;
    int ret = 0;
    for (int i = 0; i < 5 && ret == 0; i++) {
        Section s;
        int r = sections[i](&s);
        // A section can return 0 although its last read failed. An empty last slot is normal, but
        // any other code left there fails the query.
        if (r == 0 && s.last != 0 && s.last != ERR_PED_KEY_EMPTY) r = s.last;
        if (r != 0) {
            // These are the two DUKPT sections and the RSA section. The other two log their
            // storage errors themselves.
            if (i == 1 || i == 2 || i == 4) PedLog("ERR: PedQueryKeyInfo [s_QueryDukptKeyInfo] ret = %d", r);
            ret = r;
        } else if (s.entries.size() > kSectionMax || all.size() + s.entries.size() > capacity) {
            ret = ERR_PED_CAPACITY;
        } else {
            all.insert(all.end(), s.entries.begin(), s.entries.end());
        }
        // The section's copy is wiped whether it was merged or refused.
        if (!s.entries.empty()) PedWipe(s.entries.data(), s.entries.size() * sizeof(Entry));
    }
    if (ret == 0) {
        // An empty vector may have a null data pointer, which memcpy must not be given.
        if (!all.empty()) memcpy(entries, all.data(), all.size() * sizeof(Entry));
        *count = static_cast<uint32_t>(all.size());
    }
    if (!all.empty()) PedWipe(all.data(), all.size() * sizeof(Entry));
    return ret;
}

// Builds the answer as result code, entry count and entries, and returns its length. Three keys
// found give 8 + 3 * 16 = 56 bytes.
uint32_t PedQueryKeyInfoAnswer(uint32_t capacity, uint8_t *ans) {
    // A failed query answers as many zero entries as asked, but never more than the payload holds.
    uint32_t shown = capacity > GPED_KEYINFO_FAIL_MAX ? GPED_KEYINFO_FAIL_MAX : capacity;
    // Five sections of at most 256 entries can yield 1280, so a larger request needs no more room.
    // The extra element keeps the pointer non-null when the capacity is 0.
    std::vector<Entry> list(capacity > 5 * kSectionMax ? 5 * kSectionMax : capacity + 1);
    uint32_t n = capacity > 5 * kSectionMax ? 5 * kSectionMax : capacity;
    int rc = PedQueryKeyInfo(list.data(), &n);
    uint32_t count = rc == 0 ? n : shown;
    uint32_t words[2] = {static_cast<uint32_t>(rc), count};
    // Both words go out low byte first, whatever the byte order of the processor.
    for (int w = 0; w < 2; w++)
        for (int b = 0; b < 4; b++) ans[w * 4 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    if (rc == 0) memcpy(ans + 8, list.data(), n * sizeof(Entry));
    else memset(ans + 8, 0, count * sizeof(Entry));
    PedWipe(list.data(), list.size() * sizeof(Entry));
    return 8 + count * static_cast<uint32_t>(sizeof(Entry));
}

// Fits the query to the hook's signature: the result is the number of entries or the error code. A
// negative max is refused before the cast would turn it into a huge capacity.
static int key_info_hook(uint8_t (*entries)[16], int max) {
    if (!entries || max < 0) return ERR_PED_BAD_ARG;
    uint32_t n = static_cast<uint32_t>(max);
    int rc = PedQueryKeyInfo(reinterpret_cast<PedKeyInfoEntry *>(entries), &n);
    return rc == 0 ? static_cast<int>(n) : rc;
}

// Compares the length of a stored group, counted from 1, with keyLen. An empty group passes with
// any length, since there is nothing to conflict with.
int PedCheckDukptKeyLen(int group, int keyLen) {
    int len = 0;
    uint8_t ksn[10];
    int r = iReadDukptKsn(group - 1, &len, ksn);
    PedWipe(ksn, sizeof ksn);
    if (r == ERR_PED_KEY_EMPTY) return 0;
    if (r != 0) return r;
    return len == keyLen ? 0 : ERR_PED_KEY_LENGTH;
}

void GPedInstallKeyInfoHook(void) { PedHooksTable()->PedQueryKeyInfo = key_info_hook; }

}  // extern "C"
