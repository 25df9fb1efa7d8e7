// Start-up migrations of the former data-file layouts: see core/migrate.h.
#include "core/migrate.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "core/filemng.h"
#include "core/le.h"
#include "core/redo.h"
#include "core/roller.h"
#include "device/vqfile.h"
#include "mcore/trnrecord.h"
#include "mhost/reversal.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Journal {
    const char *old_name;
    const char *v2_name;
    const char *new_name;
    uint32_t old_size;
    uint32_t new_size;
    int max;
    void (*convert)(const uint8_t *old_rec, uint8_t *new_rec);
};

// F36.DAT: bytes 0-4,427 keep their offsets, 4,428-4,475 start as zero.
void convert_trn(const uint8_t *o, uint8_t *n) {
    memset(n, 0, TRN_RECORD_SIZE);
    memcpy(n, o, OLD_TRN_RECORD_SIZE);
}

// F25.DAT: a new zero byte at 20; 20-1,405 move up by one; the 16-bit value at 1,406 moves to
// 1,408; 1,408-1,471 move up by four.
void convert_cw(const uint8_t *o, uint8_t *n) {
    memset(n, 0, CW_RECORD_SIZE);
    memcpy(n, o, 20);
    memcpy(n + 21, o + 20, 1386);
    memcpy(n + 1408, o + 1406, 2);
    memcpy(n + 1412, o + 1408, 64);
}

const Journal kJournal{FN_OLD_JOURNAL, "F36V2.DAT", "F36V2.DAT.new", OLD_TRN_RECORD_SIZE,
                       TRN_RECORD_SIZE, 2000, convert_trn};
const Journal kCwJournal{FN_OLD_CW_JOURNAL, "F25V2.DAT", "F25V2.DAT.new", OLD_CW_RECORD_SIZE,
                         CW_RECORD_SIZE, 200, convert_cw};

bool exists(const char *name) {
    return Vqfexist(name) == 0;
}

bool read_at(int fd, uint32_t off, void *buf, uint32_t len) {
    return Vqpread(fd, buf, len, off) == static_cast<int>(len);
}

bool is_tag(const uint8_t *rec, const char *tag) {
    return memcmp(rec, tag, REC_TAG_SIZE) == 0;
}

void recover(const Journal &j) {
    if (!exists(j.new_name)) return;
    if (!exists(j.old_name)) {
        // The old journal was deleted, so the new one is complete: finish the rename.
        if (Vqrename(j.new_name, j.v2_name) == 0) VqSyncDirOf(j.v2_name);
    } else {
        Vqremove(j.new_name);
        VqSyncDirOf(j.new_name);
    }
}

// Copies the existing V2 journal (if any) into the ".new" file and syncs nothing yet.
bool start_new(const Journal &j) {
    Vqremove(j.new_name);
    if (Redo_ReplayFile(j.v2_name) != 0) return false;
    int out = Vqopen(j.new_name, VQ_MODE_RW_CREATE);
    if (out < 0) return false;
    bool ok = Vqftruncate(out, 0) == 0;
    if (ok && exists(j.v2_name)) {
        int in = Vqopen(j.v2_name, VQ_MODE_RW);
        ok = in >= 0;
        uint8_t buf[65536];
        while (ok) {
            int r = Vqread(in, buf, sizeof buf);
            if (r <= 0) {
                ok = r == 0;
                break;
            }
            ok = Vqwrite(out, buf, static_cast<uint32_t>(r)) == r;
        }
        if (in >= 0) Vqclose(in);
    }
    return Vqclose(out) == 0 && ok;
}

// Appends the converted records, oldest first, to the ".new" ring.
bool fill_new(const Journal &j, int old_fd, uint32_t records, uint32_t first) {
    int h = Roller_Open(j.new_name, j.max);
    if (h < 0) return false;
    Roller_SetBulk(h);
    Bytes o(j.old_size), n(j.new_size);
    bool ok = true;
    for (uint32_t i = 0; i < records && ok; ++i) {
        uint32_t slot = (first + i) % records;
        ok = read_at(old_fd, 2 + slot * j.old_size, o.data(), j.old_size);
        if (!ok) break;
        j.convert(o.data(), n.data());
        memcpy(n.data(), REC_TAG_V2, REC_TAG_SIZE);
        ok = Roller_Write(h, n.data(), static_cast<int>(j.new_size)) == 0;
    }
    return Roller_Close(h) == 0 && ok;
}

int convert_journal(const Journal &j) {
    recover(j);
    if (!exists(j.old_name)) return -1;
    int fd = Vqopen(j.old_name, VQ_MODE_RW);
    if (fd < 0) return -2;
    int end = Vqseek(fd, 0, 2);
    uint32_t size = end > 0 ? static_cast<uint32_t>(end) : 0;
    Bytes first(j.old_size);
    bool convert = size >= 2 + j.old_size && read_at(fd, 2, first.data(), j.old_size) &&
                   is_tag(first.data(), REC_TAG_V1);
    if (convert) {
        uint32_t records = (size - 2) / j.old_size;
        uint8_t cnt[2];
        uint32_t stored = read_at(fd, 0, cnt, 2) ? rd_le16(cnt) : 0;
        // A wrapped ring: its oldest record lies in the slot the next write would have taken.
        uint32_t oldest = stored > records ? stored % records : 0;
        bool ok = start_new(j) && fill_new(j, fd, records, oldest) && VqSyncDirOf(j.new_name) == 0;
        Vqclose(fd);
        if (!ok) {
            Vqremove(j.new_name);
            return -2;  // the old journal stays for the next start
        }
        int r = Vqremove(j.old_name);  // the commit point
        VqSyncDirOf(j.old_name);
        if (r == 0 && Vqrename(j.new_name, j.v2_name) == 0) VqSyncDirOf(j.v2_name);
        return r;
    }
    Vqclose(fd);
    int r = Vqremove(j.old_name);
    VqSyncDirOf(j.old_name);
    return r;
}

// F33.DAT / F34.DAT record: bytes 20-21 keep their offsets, five new zero bytes at 22-26,
// 22-1,263 move up by five, the 16-bit value at 1,264 moves to 1,270.
void convert_rev(const uint8_t *o, ReversalRecord &n) {
    memset(n.raw, 0, sizeof n.raw);
    memcpy(n.raw, REC_TAG_V2, REC_TAG_SIZE);
    memcpy(n.raw + 20, o + 20, 2);
    memcpy(n.raw + 27, o + 22, 1242);
    memcpy(n.raw + 1270, o + 1264, 2);
}

}  // namespace

extern "C" void FileMng_RecoverJournalMigrations(void) {
    recover(kJournal);
    recover(kCwJournal);
}

extern "C" int FileMng_BackwardCompatibility_TransactionInfo(void) {
    return convert_journal(kJournal);
}

extern "C" int FileMng_BackwardCompatibility_ChargeWalletTransactionInfo(void) {
    return convert_journal(kCwJournal);
}

extern "C" void FileMng_BackwardCompatibility_PaymentService(void) {
    if (!exists(FN_OLD_PAYSERVICE)) return;
    int fd = Vqopen(FN_OLD_PAYSERVICE, VQ_MODE_RW);
    if (fd < 0) return;
    int end = Vqseek(fd, 0, 2);
    uint32_t size = end > 0 ? static_cast<uint32_t>(end) : 0;
    if (size == 0) {
        Vqclose(fd);
        return;
    }
    uint8_t rec[OLD_PAYSERVICE_SIZE];
    if (!read_at(fd, 0, rec, sizeof rec) || !is_tag(rec, REC_TAG_V1)) {
        Vqclose(fd);
        Vqremove(FN_OLD_PAYSERVICE);
        return;
    }
    uint32_t n = size / OLD_PAYSERVICE_SIZE;
    if (n > PAYSERVICE_CAP) n = PAYSERVICE_CAP;
    std::vector<PaymentServiceRecord> table(n);
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) {
        ok = read_at(fd, i * OLD_PAYSERVICE_SIZE, rec, sizeof rec);
        if (!ok) break;
        // The listed fields keep their offsets; byte 74 is new and everything else is zero.
        uint8_t *t = reinterpret_cast<uint8_t *>(&table[i]);
        memset(t, 0, sizeof table[i]);
        memcpy(t + 20, rec + 20, 46);  // id, name, processing code, fixed amount, type
        memcpy(t + 68, rec + 68, 6);   // group, parameter count
    }
    Vqclose(fd);
    if (!ok || n == 0 || fileMng_UpdatePaymentService(table.data(), static_cast<int>(n)) != 1)
        return;  // F9.DAT stays for the next start
    Vqremove(FN_OLD_PAYSERVICE);
    VqSyncDirOf(FN_OLD_PAYSERVICE);
}

extern "C" void FileMng_BackwardCompatibility_Reversal(int which) {
    const char *name = which == 1 ? FN_OLD_PENDING_REV : FN_OLD_REV_LIST;
    if (!exists(name)) return;
    int fd = Vqopen(name, VQ_MODE_RW);
    if (fd < 0) return;
    int end = Vqseek(fd, 0, 2);
    uint32_t size = end > 0 ? static_cast<uint32_t>(end) : 0;
    if (size < 3) {
        Vqclose(fd);
        return;
    }
    uint32_t base = which == 1 ? 0 : 2;
    uint32_t n = (size - base) / OLD_REV_RECORD_SIZE;
    std::vector<uint8_t> rec(OLD_REV_RECORD_SIZE);
    bool any_v1 = false, failed = false;
    std::vector<uint32_t> in_use;
    for (uint32_t i = 0; i < n; ++i) {
        if (!read_at(fd, base + i * OLD_REV_RECORD_SIZE, rec.data(), OLD_REV_RECORD_SIZE)) {
            failed = true;
            break;
        }
        any_v1 = any_v1 || is_tag(rec.data(), REC_TAG_V1);
        if (which == 1 || rec[REV_OFF_SLOT_FLAG] == 'B') in_use.push_back(i);
    }
    if (any_v1 && !failed) {
        for (uint32_t i : in_use) {
            ReversalRecord r;
            if (!read_at(fd, base + i * OLD_REV_RECORD_SIZE, rec.data(), OLD_REV_RECORD_SIZE)) {
                failed = true;
                break;
            }
            convert_rev(rec.data(), r);
            int list = REV_Open_New();
            int added = REV_AddReversal(&r);
            if (list >= 0) REV_Close_New(list);
            if (added != 0) {
                failed = true;
                break;
            }
        }
    }
    Vqclose(fd);
    // Deleted only when every pending reversal reached the store: a retry at the next start may
    // add one twice, which the host answers harmlessly, while a lost one leaves a debit.
    if (failed) return;
    Vqremove(name);
    VqSyncDirOf(name);
}

extern "C" void backwardCompatibility(void) {
    FileMng_BackwardCompatibility_TransactionInfo();
    FileMng_BackwardCompatibility_ChargeWalletTransactionInfo();
    FileMng_BackwardCompatibility_PaymentService();
    FileMng_BackwardCompatibility_Reversal(1);
    FileMng_BackwardCompatibility_Reversal(0);
}
