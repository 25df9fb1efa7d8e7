// TDES DUKPT key store: the originator of ANSI X9.24-1 (2009) Annex A over the key file.
#include "ped_keyManage/ped_dukpt.h"

#include <string.h>

#include <string>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_keytypes.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_util.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_formats.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_storage.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_log.h"
#include "ped_core/ped_neighbours.h"

// Keeps one set of TDES DUKPT keys per group in the key file and steps it from transaction to
// transaction. iDukptKeyInit derives the future keys from an initial key, iDukptGetWorkKey hands
// out variants of the current key and counts their use, and iDukptIncreaseKsn refills the
// registers, erases the used key and moves the counter. A group is a header, 21 key registers and
// a usage record, enciphered separately. This mutex spans such read-change-write sequences; it is
// recursive because locked functions call other locking ones, as iDukptGetWorkKey does with
// iReadDukptFutureKey.
std::recursive_mutex &PedDukptMutex() {
    static std::recursive_mutex mu;
    return mu;
}

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr int kHeaderSize = 32;
constexpr int kRecSize = 48;
// The usage record follows the header and 21 registers: 32 + 21 * 48 = 1040. The staging buffers
// take their size from this value too, so PED_DUKPT_REGS must not exceed 21.
constexpr int kExOffset = 32 + 21 * 48;
// The transaction counter is 21 bits wide, one bit for each key register.
constexpr uint32_t kCounterMask = 0x1FFFFF;

int group_at(int g) { return g * PED_DUKPT_GROUP_SIZE; }
// Register 20 of group 0, for instance, starts at 32 + 20 * 48 = 992.
int future_at(int g, int reg) { return group_at(g) + kHeaderSize + reg * kRecSize; }

// The working registers of one operation; wiped when it ends.
struct Regs {
    // counter mirrors the low 21 bits of ksn, shift holds a single counter bit, and ptr is the
    // register holding the current key. set_shift derives shift and ptr from counter.
    uint32_t counter = 0;
    uint8_t key[24] = {};
    int keyLen = 0;
    int group = 0;
    uint8_t ksn[10] = {};
    int ptr = 0;
    uint8_t cr1[8] = {}, cr2[8] = {};
    uint32_t shift = 0;
    // Plain header and future-key records staged for one write; lo..hi the registers staged.
    uint8_t staged[kExOffset] = {};
    // lo above hi means that nothing is staged.
    int lo = PED_DUKPT_REGS, hi = -1;
    ~Regs() { PedWipe(this, sizeof *this); }
};

uint32_t crc_of(const uint8_t *rec, int size) { return CalcCRC(rec, size - 4, 0); }

// Completes the CRC, enciphers and writes one record.
int put_record(int at, uint8_t *rec, int size, bool forInit = false) {
    PedPutLe32(crc_of(rec, size), rec + size - 4);
    uint8_t enc[kRecSize];
    int r = forInit ? iSekEncodeForInit(size, rec, enc) : iSekEncode(size, rec, enc);
    if (r == 0) r = iPedStorageWrite(PED_DUKPT_FILE, at, size, enc);
    return r;
}

// The counter is the low 21 bits of the 10-byte KSN: five bits of byte 7, then bytes 8 and 9. With
// E1 02 03 in those bytes the result is 0x010203.
uint32_t counter_of(const uint8_t *ksn) {
    return (static_cast<uint32_t>(ksn[7] & 0x1F) << 16) | (static_cast<uint32_t>(ksn[8]) << 8) | ksn[9];
}
// Keeps the top three bits of byte 7, which belong to the fixed part of the KSN.
void set_counter(uint8_t *ksn, uint32_t c) {
    ksn[7] = static_cast<uint8_t>((ksn[7] & 0xE0) | ((c >> 16) & 0x1F));
    ksn[8] = static_cast<uint8_t>(c >> 8);
    ksn[9] = static_cast<uint8_t>(c);
}

// Which lines a header read logs: the KSN reader's empty-group line, the future-key reader's
// failure lines, or none (the key inventory, which skips empty groups without a line).
enum class HeaderLog { Ksn, Future, None };

// Reads and checks the header of a loaded group.
int read_header(int g, PedDukptHeader *h, HeaderLog log) {
    const bool futureLog = log == HeaderLog::Future;
    uint8_t enc[kHeaderSize];
    int r = iPedStorageRead(PED_DUKPT_FILE, group_at(g), kHeaderSize, enc);
    if (r != 0) {
        if (futureLog) PedLog("ERR: iReadDukptFutureKey[iPedStorageRead Header]: %d", r);
        return r;
    }
    r = iSekDecode(kHeaderSize, enc, reinterpret_cast<uint8_t *>(h));
    if (r != 0) {
        if (futureLog) PedLog("ERR: iReadDukptFutureKey[iSekDecode Header]: %d", r);
        return r;
    }
    const uint8_t *p = reinterpret_cast<const uint8_t *>(h);
    if (h->ucState == PED_KEY_TYPE_EMPTY) {
        if (log == HeaderLog::Ksn) PedLog("ERR: iReadDukptKsn[header->valid]: %d", ERR_PED_KEY_EMPTY);
        return ERR_PED_KEY_EMPTY;
    }
    // The stored group number ties a record to its place in the file, so a header copied from
    // another group is refused although its CRC matches.
    if (h->ucGroup != g) {
        if (futureLog) PedLog("ERR: iReadDukptFutureKey[ucGroupID error]: %d %d", h->ucGroup, g);
        vAttackTrigger(1, 12);
        return ERR_PED_STORAGE;
    }
    if (crc_of(p, kHeaderSize) != PedLe32(h->aucCrc)) {
        if (futureLog) PedLog("ERR: iReadDukptFutureKey[CRC error]");
        vAttackTrigger(1, 13);
        return ERR_PED_STORAGE;
    }
    if (h->ucState == PED_DUKPT_EXHAUSTED) return ERR_PED_DUKPT_EXHAUSTED;
    return 0;
}

// Builds the whole header anew, so whatever the caller does not pass is lost. A null ksn leaves
// ten zero bytes, as for empty and exhausted groups.
int write_header(int g, uint8_t state, const uint8_t *ksn, int keyLen) {
    PedDukptHeader h;
    memset(&h, 0, sizeof h);
    h.ucGroup = static_cast<uint8_t>(g);
    h.ucState = state;
    if (ksn) memcpy(h.aucKsn, ksn, 10);
    h.ucKeyLen = static_cast<uint8_t>(keyLen);
    return put_record(group_at(g), reinterpret_cast<uint8_t *>(&h), kHeaderSize);
}

// Leaves the CRC at zero; callers fill in the rest and then compute it.
void empty_future(int g, int reg, PedDukptFutureKey *f) {
    memset(f, 0, sizeof *f);
    f->ucGroup = static_cast<uint8_t>(g);
    f->ucIndex = static_cast<uint8_t>(reg);
    f->ucState = PED_KEY_TYPE_EMPTY;
}

// Gives a usage record with all use counts at zero and a CRC that already matches, so it can be
// returned to a reader as it is.
void fresh_ex(int g, uint8_t *rec) {
    memset(rec, 0, kRecSize);
    rec[0] = static_cast<uint8_t>(g);
    PedPutLe32(crc_of(rec, kRecSize), rec + kRecSize - 4);
}

// Puts the plain future-key record of register reg (length 0: emptied) into the staging area.
void stage_future(Regs &R, int reg, int keyLen, const uint8_t *key) {
    auto *f = reinterpret_cast<PedDukptFutureKey *>(R.staged + kHeaderSize + reg * kRecSize);
    empty_future(R.group, reg, f);
    if (keyLen != 0) {
        f->ucState = PED_DUKPT_KEY_PRESENT;
        f->ucKeyLen = static_cast<uint8_t>(keyLen);
        memcpy(f->aucKey, key, static_cast<size_t>(keyLen));
    }
    PedPutLe32(crc_of(reinterpret_cast<uint8_t *>(f), kRecSize), f->aucCrc);
    // The range only widens here. flush_staged enciphers each register between lo and hi, so the
    // registers staged for one write must form a run without gaps.
    if (reg < R.lo) R.lo = reg;
    if (reg > R.hi) R.hi = reg;
}

// Writes the staged registers (each record enciphered on its own) in one run, with the header
// in front when withHeader (then the staged registers must begin at register 0).
int flush_staged(Regs &R, bool withHeader) {
    if (R.hi < R.lo && !withHeader) return 0;
    // With registers 18 to 20 staged and no header, the run goes from 32 + 18 * 48 = 896 to 1040,
    // which is one write of 144 bytes.
    const int from = withHeader ? 0 : kHeaderSize + R.lo * kRecSize;
    const int to = R.hi < R.lo ? kHeaderSize : kHeaderSize + (R.hi + 1) * kRecSize;
    uint8_t enc[kExOffset];
    int r = 0;
    if (withHeader) r = iSekEncode(kHeaderSize, R.staged, enc);
    for (int i = R.lo; i <= R.hi && r == 0; ++i) {
        const int at = kHeaderSize + i * kRecSize;
        r = iSekEncode(kRecSize, R.staged + at, enc + at);
    }
    if (r == 0) r = iPedStorageWrite(PED_DUKPT_FILE, group_at(R.group) + from, to - from, enc + from);
    // The range is reset on failure as well, so a second flush would write nothing unless the
    // registers are staged again.
    R.lo = PED_DUKPT_REGS, R.hi = -1;
    return r;
}

// One new key (X9.24-1 New Key-3) for the shift register's bit, derived from the key register
// and written to its register.
int new_key3(Regs &R) {
    // Register 1 takes the right eight bytes of the KSN, counter included, and the shift bit is
    // ORed in. That bit lies below the lowest set bit of the counter, so it is still clear:
    // counter 4 with shift 2 gives 6, the counter value at which the new key will be used.
    memcpy(R.cr1, R.ksn + 2, 8);
    R.cr1[5] |= static_cast<uint8_t>(R.shift >> 16);
    R.cr1[6] |= static_cast<uint8_t>(R.shift >> 8);
    R.cr1[7] |= static_cast<uint8_t>(R.shift);
    uint8_t nk[16];
    if (R.keyLen == 16) {
        uint8_t k[16];
        memcpy(k, R.key, 16);
        // Both passes encrypt the same cr1 value under the left half of the key, XORed with the
        // right half before and after. The first pass uses the key as it is and gives the right
        // half of the new key; the second uses the masked key and gives the left half.
        for (int pass = 0; pass < 2; ++pass) {
            uint8_t t[8];
            for (int i = 0; i < 8; ++i) t[i] = static_cast<uint8_t>(R.cr1[i] ^ k[8 + i]);
            OsDES(t, t, k, 8, 1);
            for (int i = 0; i < 8; ++i) t[i] = static_cast<uint8_t>(t[i] ^ k[8 + i]);
            if (pass == 0) {
                memcpy(R.cr2, t, 8);
                static const uint8_t kMask[16] = {0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0,
                                                  0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0};
                // The mask is applied after the first pass only, which makes the two halves of the
                // new key differ in derivation.
                for (int i = 0; i < 16; ++i) k[i] ^= kMask[i];
            } else {
                memcpy(nk, t, 8);
            }
            PedWipe(t, sizeof t);
        }
        memcpy(nk + 8, R.cr2, 8);
        PedWipe(k, sizeof k);
    } else {
        // A single-length key needs only one pass, and only the first eight bytes of nk are set
        // and staged.
        memcpy(nk, R.cr1, 8);
        iDesXorEncrypt(nk, R.key);
    }
    int j = 0;
    // Turns the shift bit into a register number: 1 << 20 gives register 0 and 1 gives register
    // 20, the same mapping as 20 - p in set_shift.
    for (uint32_t s = R.shift; s < (1u << 20); s <<= 1) ++j;
    stage_future(R, j, R.keyLen, nk);
    PedWipe(nk, sizeof nk);
    return 0;
}

// Moves to the next lower counter bit; false means the bits have run out and no more keys are to
// be derived.
bool new_key1(Regs &R) {
    R.shift >>= 1;
    return R.shift != 0;
}

// The lowest set bit of the counter selects the current key. Counter 12 (binary 1100) has p = 2,
// so shift is 4 and the key sits in register 18. The test for zero keeps the loop from running
// without end.
void set_shift(Regs &R) {
    int p = 0;
    uint32_t c = R.counter & kCounterMask;
    if (c != 0)
        while (!(c & (1u << p))) ++p;
    R.shift = 1u << p;
    R.ptr = 20 - p;
}

// New Key-4: the counter advances; the header is written unless the group is used up (then
// new_key2 writes it).
int add_counter(Regs &R, uint32_t n) {
    R.counter = (R.counter + n) & kCounterMask;
    set_counter(R.ksn, R.counter);
    if (R.counter == 0) return 0;
    return write_header(R.group, PED_DUKPT_LOADED, R.ksn, R.keyLen);
}

// Runs after add_counter. On wrap it replaces the header with an exhausted one that has no KSN,
// and it returns ERR_PED_DUKPT_EXHAUSTED even when that write succeeds.
int new_key2(Regs &R) {
    if ((R.counter & kCounterMask) != 0) return 0;
    int r = write_header(R.group, PED_DUKPT_EXHAUSTED, nullptr, 0);
    return r != 0 ? r : ERR_PED_DUKPT_EXHAUSTED;
}

int popcount21(uint32_t c) {
    int n = 0;
    // Each round clears the lowest set bit, so the loop runs once per set bit.
    for (c &= kCounterMask; c; c &= c - 1) ++n;
    return n;
}

// Header, KSN register, counter, shift register and the current key.
int load_current(int g, Regs &R, const char *who) {
    PedDukptHeader h;
    int r = read_header(g, &h, HeaderLog::Ksn);
    if (r != 0) {
        PedLog("ERR: %s[iReadDukptKsn %d]: %d", who, g, r);
        PedWipe(&h, sizeof h);
        return r;
    }
    R.group = g;
    memcpy(R.ksn, h.aucKsn, 10);
    R.counter = counter_of(R.ksn);
    R.keyLen = h.ucKeyLen;
    set_shift(R);
    int len = 0;
    r = iReadDukptFutureKey(g, R.ptr, &len, R.key);
    if (r != 0) {
        PedLog("ERR: %s[iReadDukptFutureKey]: %d", who, r);
        return r;
    }
    // The length stored with the key register replaces the header's, as it describes the bytes
    // actually copied into R.key.
    R.keyLen = len;
    return 0;
}

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Stops at 0xFFFF instead of wrapping, so that a long run of uses cannot bring a count back under
// the limits in iDukptGetWorkKey.
void bump(uint8_t *p) {
    uint16_t v = le16(p);
    if (v != 0xFFFF) ++v;
    PedPutLe16(v, p);
}

// Fills keyLen and ksn only on success; either may be null. An exhausted group gives its error and
// leaves both untouched.
int read_ksn(int group, int *keyLen, uint8_t *ksn, HeaderLog log) {
    if (group < 0 || group >= PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    Lock l(PedDukptMutex());
    PedDukptHeader h;
    int r = read_header(group, &h, log);
    if (r == 0) {
        if (keyLen) *keyLen = h.ucKeyLen;
        if (ksn) memcpy(ksn, h.aucKsn, 10);
    }
    return r;
}

}  // namespace

extern "C" {

// Encrypts one block in place, with the same key XORed in before and after the DES step.
int iDesXorEncrypt(uint8_t *block, const uint8_t *key) {
    for (int i = 0; i < 8; ++i) block[i] ^= key[i];
    OsDES(block, block, key, 8, 1);
    for (int i = 0; i < 8; ++i) block[i] ^= key[i];
    return 0;
}

int iReadDukptKsn(int group, int *keyLen, uint8_t *ksn) { return read_ksn(group, keyLen, ksn, HeaderLog::Ksn); }

int iReadDukptKsnForInventory(int group, int *keyLen, uint8_t *ksn) {
    return read_ksn(group, keyLen, ksn, HeaderLog::None);
}

// Replaces the header alone and marks the group loaded; the key registers are left as they were.
int iWriteDukptKsn(int group, int keyLen, const uint8_t *ksn) {
    if (group < 0 || group >= PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    Lock l(PedDukptMutex());
    return write_header(group, PED_DUKPT_LOADED, ksn, keyLen);
}

// Checks the header first, so registers of an empty or exhausted group cannot be read. The key
// buffer must have room for 16 bytes, and the outputs are set only when the checks on the register
// pass.
int iReadDukptFutureKey(int group, int reg, int *keyLen, uint8_t *key) {
    if (group < 0 || group >= PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (reg < 0 || reg >= PED_DUKPT_REGS) return ERR_PED_KEY_INDEX;
    Lock l(PedDukptMutex());
    PedDukptHeader h;
    int r = read_header(group, &h, HeaderLog::Future);
    if (r != 0) return r;
    uint8_t enc[kRecSize];
    PedDukptFutureKey f;
    r = iPedStorageRead(PED_DUKPT_FILE, future_at(group, reg), kRecSize, enc);
    if (r != 0) {
        PedLog("ERR: iReadDukptFutureKey[iPedStorageRead future]: %d", r);
        return r;
    }
    r = iSekDecode(kRecSize, enc, reinterpret_cast<uint8_t *>(&f));
    if (r != 0) {
        PedLog("ERR: iReadDukptFutureKey[iSekDecode future key]: %d", r);
    } else if (f.ucState == PED_KEY_TYPE_EMPTY) {
        r = ERR_PED_KEY_EMPTY;
    } else if (f.ucGroup != group || f.ucIndex != reg) {
        PedLog("ERR: iReadDukptFutureKey[future GroupID||KeyID error]: \t\t\t    %d %d %d %d", f.ucGroup, group,
               f.ucIndex, reg);
        vAttackTrigger(1, 12);
        r = ERR_PED_STORAGE;
    } else if (crc_of(reinterpret_cast<uint8_t *>(&f), kRecSize) != PedLe32(f.aucCrc)) {
        PedLog("ERR: iReadDukptFutureKey[future CRC error]");
        vAttackTrigger(1, 14);
        r = ERR_PED_STORAGE;
    } else if (f.ucKeyLen != 8 && f.ucKeyLen != 16) {
        r = ERR_PED_STORAGE;
    } else {
        if (keyLen) *keyLen = f.ucKeyLen;
        if (key) memcpy(key, f.aucKey, f.ucKeyLen);
    }
    PedWipe(&f, sizeof f);
    return r;
}

// Length 0 writes an empty record and never touches key, which is why iEraseDukptFutureKey can
// pass null. The header is not consulted, so registers can be written whatever state the group is
// in.
int iWriteDukptFutureKey(int group, int reg, int keyLen, const uint8_t *key) {
    if (group < 0 || group >= PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (reg < 0 || reg >= PED_DUKPT_REGS) return ERR_PED_KEY_INDEX;
    if (keyLen != 0 && keyLen != 8 && keyLen != 16) return ERR_PED_KEY_LENGTH;
    Lock l(PedDukptMutex());
    PedDukptFutureKey f;
    empty_future(group, reg, &f);
    if (keyLen != 0) {
        f.ucState = PED_DUKPT_KEY_PRESENT;
        f.ucKeyLen = static_cast<uint8_t>(keyLen);
        memcpy(f.aucKey, key, static_cast<size_t>(keyLen));
    }
    int r = put_record(future_at(group, reg), reinterpret_cast<uint8_t *>(&f), kRecSize);
    PedWipe(&f, sizeof f);
    return r;
}

int iEraseDukptFutureKey(int group, int reg) { return iWriteDukptFutureKey(group, reg, 0, nullptr); }

int iReadDukptKeyExInfo(int group, uint8_t *rec) {
    if (group < 0 || group >= PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (!rec) return ERR_PED_BAD_ARG;
    Lock l(PedDukptMutex());
    uint8_t enc[kRecSize];
    int r = iPedStorageRead(PED_DUKPT_FILE, group_at(group) + kExOffset, kRecSize, enc);
    if (r != 0) {
        PedLog("ERR: iReadDukptKeyExInfo[iPedStorageRead]: %d", r);
        return r;
    }
    static const uint8_t kZero[kRecSize] = {};
    // A stored record of nothing but zero bytes counts as not yet written, and the caller gets a
    // fresh one without any decoding.
    if (memcmp(enc, kZero, kRecSize) == 0) {
        fresh_ex(group, rec);
        return 0;
    }
    r = iSekDecode(kRecSize, enc, rec);
    if (r != 0) {
        PedLog("ERR: iReadDukptKeyExInfo[iSekDecode]: %d", r);
        vAttackTrigger(1, 12);
        return r;
    }
    uint32_t stored = PedLe32(rec + 44), calc = crc_of(rec, kRecSize);
    if (stored != calc) {
        PedLog("ERR: iReadDukptKeyExInfo[CRC error %d]: %x %x", group, stored, calc);
        vAttackTrigger(1, 13);
        // The record was deciphered into the caller's buffer before the check, so it is cleared
        // when the CRC does not match.
        PedWipe(rec, kRecSize);
        return ERR_PED_STORAGE;
    }
    return 0;
}

int iWriteDukptKeyExInfo(int group, uint8_t *rec) {
    if (group < 0 || group >= PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (!rec) return ERR_PED_BAD_ARG;
    Lock l(PedDukptMutex());
    // Group number and CRC are set in the caller's own buffer, so rec comes back changed.
    rec[0] = static_cast<uint8_t>(group);
    PedPutLe32(crc_of(rec, kRecSize), rec + 44);
    uint8_t enc[kRecSize];
    int r = iSekEncode(kRecSize, rec, enc);
    if (r != 0) {
        PedLog("ERR: iWriteDukptKeyExInfo[iSekEncode]: %d", r);
        return r;
    }
    r = iPedStorageWrite(PED_DUKPT_FILE, group_at(group) + kExOffset, kRecSize, enc);
    if (r != 0) PedLog("ERR: iWriteDukptKeyExInfo[iPedStorageWrite]: %d", r);
    return r;
}

int iEraseDukptKey(int group) {
    if (group < 0 || group >= PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    Lock l(PedDukptMutex());
    // The header goes first: if a later write fails, the group already reads as empty and its
    // remaining registers cannot be fetched through iReadDukptFutureKey.
    int r = write_header(group, PED_KEY_TYPE_EMPTY, nullptr, 0);
    for (int i = 0; i < PED_DUKPT_REGS && r == 0; ++i) r = iEraseDukptFutureKey(group, i);
    if (r == 0) {
        uint8_t ex[kRecSize];
        fresh_ex(group, ex);
        r = put_record(group_at(group) + kExOffset, ex, kRecSize);
    }
    vPedLog("PED ERASE %s[%d], ret=%d", s_GetKeyTypeName(TYPE_TIK), group + 1, r);
    return r;
}

// Derives 21 future keys from the initial key, which is itself not stored. The first wanted
// counter value is 1, whose key is in register 20. A wrong key length is refused before anything
// is written, so an already loaded group stays as it is.
int iDukptKeyInit(int group, int keyLen, const uint8_t *key, uint8_t *ksn) {
    if (group < 0 || group >= PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (!key || !ksn) return ERR_PED_BAD_ARG;
    if (int gate = iPedKeyLoadsOpen(); gate != 0) return gate;
    Lock l(PedDukptMutex());
    int r = 0;
    if (keyLen != 8 && keyLen != 16) {
        r = ERR_PED_KEY_LENGTH;
    } else {
        // Clears the counter bits in the caller's buffer too; ksn comes back with counter 0 while
        // the stored header holds counter 1.
        ksn[7] &= 0xE0;
        ksn[8] = ksn[9] = 0;
        // All 21 future keys derive from the initial key; they go to disk in one run with the
        // header of counter 1 in front.
        Regs R;
        memcpy(R.ksn, ksn, 10);
        R.group = group;
        R.ptr = 20;
        R.counter = 0;
        // Starting at the top bit, the loop fills register 0 first and register 20 last, so the
        // staged run begins at register 0 as flush_staged needs for a write with the header.
        R.shift = 1u << 20;
        R.keyLen = keyLen;
        memcpy(R.key, key, static_cast<size_t>(keyLen));
        do {
            r = new_key3(R);
            if (r != 0) PedLog("ERR: s_DukptInit[s_DukptNewKey3]: %d", r);
        } while (r == 0 && new_key1(R));
        if (r == 0) {
            R.counter = 1;
            set_counter(R.ksn, R.counter);
            auto *h = reinterpret_cast<PedDukptHeader *>(R.staged);
            memset(h, 0, sizeof *h);
            h->ucGroup = static_cast<uint8_t>(group);
            h->ucState = PED_DUKPT_LOADED;
            memcpy(h->aucKsn, R.ksn, 10);
            h->ucKeyLen = static_cast<uint8_t>(keyLen);
            PedPutLe32(crc_of(R.staged, kHeaderSize), h->aucCrc);
            r = flush_staged(R, true);
            if (r != 0) PedLog("ERR: iDukptKeyInit[iWriteDukptFutureKey]: %d", r);
        }
        if (r != 0) PedLog("ERR: iDukptKeyInit[s_DukptInit]: %d", r);
        // A failed load leaves no group mixing the new header with old registers.
        if (r != 0) iEraseDukptKey(group);
    }
    vPedLog("PED WRITE %s[%d], ret=%d", s_GetKeyTypeName(TYPE_TIK), group + 1, r);
    return r;
}

// Gives out a variant of the current key without moving the counter, so repeated calls use the
// same KSN until iDukptIncreaseKsn is called. Use limits are tested before the key is loaded, and
// the outputs are set only at the end.
int iDukptGetWorkKey(int group, int kind, int *keyLen, uint8_t *key, uint8_t *ksn) {
    if (group < 0 || group >= PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (kind < 0 || kind > 5) return ERR_PED_FORMAT;
    if (!keyLen || !key) return ERR_PED_BAD_ARG;
    Lock l(PedDukptMutex());
    uint8_t ex[kRecSize];
    int r = iReadDukptKeyExInfo(group, ex);
    if (r != 0) {
        PedLog("ERR: iDukptGetWorkKey[iReadDukptKeyExInfo %d]: %d", group, r);
        return r;
    }
    PedDukptExInfo *e = reinterpret_cast<PedDukptExInfo *>(ex);
    if (kind == DUKPT_KEY_PIN) {
        char v[PROP_VALUE_MAX] = {};
        property_get("persist.sys.ped.dukpt.pkc", v, "0");
        // A KSN allows one PIN key by default, or 256 when the property is "1". The test uses >=,
        // so with a limit of 1 the second request fails.
        int limit = strcmp(v, "1") == 0 ? 256 : 1;
        if (le16(e->aucPinUses) >= limit) return ERR_PED_DUKPT_LIMIT;
    } else if ((kind == DUKPT_KEY_DATA_REQ || kind == DUKPT_KEY_MAC_AS_DATA) && le16(e->aucDataUses) > 255) {
        return ERR_PED_DUKPT_LIMIT;
    }
    Regs R;
    r = load_current(group, R, "iDukptGetWorkKey");
    if (r != 0) return r;
    static const uint8_t kMasks[6][8] = {
        {0, 0, 0, 0, 0, 0, 0, 0xFF}, {0, 0, 0, 0, 0, 0, 0xFF, 0}, {0, 0, 0, 0, 0xFF, 0, 0, 0},
        {0, 0, 0, 0, 0, 0xFF, 0, 0}, {0, 0, 0, 0xFF, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0xFF, 0},
    };
    // The eight-byte mask repeats over both halves of a 16-byte key; row 0, for instance, flips
    // bytes 7 and 15.
    for (int i = 0; i < R.keyLen; ++i) R.key[i] ^= kMasks[kind][i % 8];
    uint8_t out[16];
    memcpy(out, R.key, static_cast<size_t>(R.keyLen));
    if (kind == DUKPT_KEY_DATA_REQ || kind == DUKPT_KEY_DATA_RESP)
        for (int h = 0; h < R.keyLen; h += 8) OsDES(R.key + h, out + h, R.key, R.keyLen, 1);
    if (kind == DUKPT_KEY_PIN) bump(e->aucPinUses);
    if (kind == DUKPT_KEY_MAC_REQ) bump(e->aucMacUses);
    if (kind >= DUKPT_KEY_DATA_REQ) bump(e->aucDataUses);
    // The use is on disk before the key leaves: a failed write hands out nothing.
    if (kind != DUKPT_KEY_MAC_RESP) r = iWriteDukptKeyExInfo(group, ex);
    if (r == 0) {
        *keyLen = R.keyLen;
        memcpy(key, out, static_cast<size_t>(R.keyLen));
        if (ksn) memcpy(ksn, R.ksn, 10);
    }
    PedWipe(out, sizeof out);
    return r;
}

// Retires the current key and moves to the next usable counter value. On the last one it returns
// ERR_PED_DUKPT_EXHAUSTED, so that result means the step was made and the group is finished.
int iDukptIncreaseKsn(int group) {
    if (group < 0 || group >= PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    Lock l(PedDukptMutex());
    uint8_t ex[kRecSize];
    int r = iReadDukptKeyExInfo(group, ex);
    if (r != 0) return r;
    PedDukptExInfo *e = reinterpret_cast<PedDukptExInfo *>(ex);
    // Six bytes cover three 16-bit use counts, which relies on those fields lying side by side.
    memset(e->aucPinUses, 0, 6);
    r = iWriteDukptKeyExInfo(group, ex);
    if (r != 0) return r;
    Regs R;
    r = load_current(group, R, "iDukptIncreaseKsn");
    if (r != 0) return r;
    // The refilled registers and the emptied current one are neighbours: one write.
    const uint32_t step = popcount21(R.counter) < 10 ? 1 : R.shift;
    if (step == 1)
        while (r == 0 && new_key1(R)) r = new_key3(R);
    if (r == 0) {
        // The current key is emptied only after its descendants are derived, and the same write
        // stores both.
        stage_future(R, R.ptr, 0, nullptr);
        r = flush_staged(R, false);
    }
    if (r == 0) r = add_counter(R, step);
    if (r == 0) r = new_key2(R);
    return r;
}

// Looks at the header alone. Unlike read_header it tests the CRC before the empty state, and it
// returns 0 for an exhausted group.
int iCheckDukptGroup(int group) {
    if (group < 0 || group >= PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    Lock l(PedDukptMutex());
    uint8_t enc[kHeaderSize];
    if (iPedStorageRead(PED_DUKPT_FILE, group_at(group), kHeaderSize, enc) != 0) return ERR_PED_FILE_OP;
    PedDukptHeader h;
    int r = iSekDecode(kHeaderSize, enc, reinterpret_cast<uint8_t *>(&h));
    if (r != 0) return r;
    if (crc_of(reinterpret_cast<uint8_t *>(&h), kHeaderSize) != PedLe32(h.aucCrc)) {
        vAttackTrigger(1, 13);
        return ERR_PED_STORAGE;
    }
    if (h.ucState == PED_KEY_TYPE_EMPTY) return ERR_PED_KEY_EMPTY;
    if (h.ucGroup != group) {
        vAttackTrigger(1, 12);
        return ERR_PED_STORAGE;
    }
    return 0;
}

// Stops at the first failure. It reads header and registers of a group in one go, without the
// usage record, and passes over the registers of an empty group.
int iCheckAllDukptGroups(void) {
    Lock l(PedDukptMutex());
    uint8_t enc[kExOffset], plain[kExOffset];
    int r = 0;
    for (int g = 0; g < PED_DUKPT_GROUPS && r == 0; ++g) {
        r = iPedStorageRead(PED_DUKPT_FILE, group_at(g), kExOffset, enc);
        if (r != 0) break;
        r = iSekDecode(kHeaderSize, enc, plain);
        if (r != 0) break;
        if (crc_of(plain, kHeaderSize) != PedLe32(plain + 28)) {
            vAttackTrigger(1, 13);
            r = ERR_PED_STORAGE;
            break;
        }
        if (plain[1] == PED_KEY_TYPE_EMPTY) continue;
        if (plain[0] != g) {
            vAttackTrigger(1, 12);
            r = ERR_PED_STORAGE;
            break;
        }
        for (int i = 0; i < PED_DUKPT_REGS && r == 0; ++i) {
            uint8_t *f = plain + kHeaderSize + i * kRecSize;
            r = iSekDecode(kRecSize, enc + kHeaderSize + i * kRecSize, f);
            if (r != 0) break;
            if (crc_of(f, kRecSize) != PedLe32(f + 44)) {
                vAttackTrigger(1, 14);
                r = ERR_PED_STORAGE;
            } else if (f[2] != PED_KEY_TYPE_EMPTY && (f[0] != g || f[1] != i)) {
                vAttackTrigger(1, 12);
                r = ERR_PED_STORAGE;
            }
        }
    }
    PedWipe(plain, sizeof plain);
    return r;
}

// Writes an empty group into the template file beside the key file, using iSekEncodeForInit in
// place of iSekEncode. The records are laid out as in the live file, so the offsets must stay in
// step with it.
int iCalcInitDukptKey(int group) {
    if (group < 0 || group >= PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    uint8_t plain[kExOffset], enc[kExOffset];
    memset(plain, 0, sizeof plain);
    plain[0] = static_cast<uint8_t>(group);
    plain[1] = PED_KEY_TYPE_EMPTY;
    PedPutLe32(crc_of(plain, kHeaderSize), plain + 28);
    for (int i = 0; i < PED_DUKPT_REGS; ++i) {
        uint8_t *f = plain + kHeaderSize + i * kRecSize;
        empty_future(group, i, reinterpret_cast<PedDukptFutureKey *>(f));
        PedPutLe32(crc_of(f, kRecSize), f + 44);
    }
    const std::string tmpl = std::string(PED_DUKPT_FILE) + PED_TEMPLATE_SUFFIX;
    // Each record is enciphered on its own.
    int r = iSekEncodeForInit(kHeaderSize, plain, enc);
    for (int i = 0; i < PED_DUKPT_REGS && r == 0; ++i) {
        const int at = kHeaderSize + i * kRecSize;
        r = iSekEncodeForInit(kRecSize, plain + at, enc + at);
    }
    PedWipe(plain, sizeof plain);
    if (r != 0) {
        PedLog("ERR: iCalcInitDukptKey[iSekEncode]: %d", r);
        return r;
    }
    r = iPedStorageWrite(tmpl.c_str(), group_at(group), kExOffset, enc);
    if (r != 0) {
        PedLog("ERR: iCalcInitDukptKey[iPedStorageWrite]: %d", r);
        return r;
    }
    uint8_t ex[kRecSize], exEnc[kRecSize];
    fresh_ex(group, ex);
    r = iSekEncodeForInit(kRecSize, ex, exEnc);
    if (r != 0) {
        PedLog("ERR: s_CalcInitDukptKeyExInfo[iSekEncode]: %d", r);
        return r;
    }
    // The usage record is a second write directly behind the first 1040 bytes; if it fails, the
    // header and registers are already in the template.
    r = iPedStorageWrite(tmpl.c_str(), group_at(group) + kExOffset, kRecSize, exEnc);
    if (r != 0) PedLog("LOG_ERR, s_CalcInitDukptKeyExInfo[iPedStorageWrite]: %d", r);
    return r;
}

}  // extern "C"
