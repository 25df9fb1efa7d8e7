// The reversal store: the pending record and the list (see mhost/reversal.h).
#include <string.h>

#include "core/records.h"
#include "device/vqfile.h"
#include "mhost/reversal.h"
#include "slotfile.h"

namespace {

// Keeps reversals in two files: one pending record, and a list of fixed-size slots behind a
// two-byte count. Storing a new reversal first moves the pending one to the list, and the pending
// file is deleted only after the list write succeeded, so an interruption leaves a duplicate and
// not a loss. Records are found by date, time and trace number. A sender walks the list by opening
// it, reading and clearing slots by index, and closing it, after which a list with no slot in use
// can be deleted.
constexpr uint32_t kSize = REV_RECORD_SIZE;

// Vqfexist answers 0 when the file is there.
bool exists(const char *name) { return Vqfexist(name) == 0; }

// Deletes the file and makes the deletion durable: true when both happened.
bool remove_durably(const char *name) {
    if (Vqremove(name) != 0) return false;
    return VqSyncDirOf(name) == 0;
}

// List slots from the list's size: none up to 1,273 bytes.
uint32_t list_slots(uint32_t fsize) { return fsize > kSize + 1 ? (fsize - 2) / kSize : 0; }

// True only when a whole record was read, so a short file is not taken for a reversal.
bool read_pending(ReversalRecord *out) {
    int fd = Vqopen(REV_PENDING_FILE, VQ_MODE_RW);
    if (fd < 0) return false;
    bool ok = Vqpread(fd, out->raw, kSize, 0) == static_cast<int>(kSize);
    Vqclose(fd);
    return ok;
}

// Same reversal: bytes 22 to the end agree (the slot flag and the tag may differ).
bool same_reversal(const unsigned char *a, const unsigned char *b) {
    return memcmp(a + REV_OFF_MTI, b + REV_OFF_MTI, kSize - REV_OFF_MTI) == 0;
}

// The record holds date and time as ten adjacent digits, so both parts are joined before
// comparing. Fixed lengths are read from the arguments, so text_ok must have passed first.
bool matches(const unsigned char *r, const char *date, const char *time, const char *trace) {
    char dt[10];
    memcpy(dt, date, 4);
    memcpy(dt + 4, time, 6);
    return memcmp(r + REV_OFF_DATETIME, dt, 10) == 0 && memcmp(r + REV_OFF_TRACE, trace, 6) == 0;
}

// Checks for at least 4, 6 and 6 characters. Longer text passes, which lets REV_HoldsFor point
// into one joined string.
bool text_ok(const char *date, const char *time, const char *trace) {
    return date && time && trace && strnlen(date, 4) == 4 && strnlen(time, 6) == 6 && strnlen(trace, 6) == 6;
}

}  // namespace

extern "C" {

// Returns 0 when nothing is pending or the record reached the list, and 255 on failure.
int REV_AddLastToList(void) {
    if (!exists(REV_PENDING_FILE)) return 0;
    // A file shorter than one record holds no complete reversal, so it is dropped.
    if (VqGetfilesize(REV_PENDING_FILE) < kSize) {
        remove_durably(REV_PENDING_FILE);
        return 0;
    }
    ReversalRecord rec;
    if (!read_pending(&rec)) return 255;
    // Must be asked before the open below, which creates the file.
    const bool is_new = !exists(REV_LIST_FILE);
    int fd = Vqopen(REV_LIST_FILE, VQ_MODE_RW_CREATE);
    if (fd < 0) return 255;
    uint32_t fsize = slotfile::size_of(fd);
    if (fsize == 0) {
        // An empty list gets its count, flushed to storage, before any slot is written.
        if (slotfile::write_count(fd, 0) != 2 || Vqfdatasync(fd) != 0) {
            Vqclose(fd);
            return 255;
        }
    }
    // A new file's directory entry must be durable before the pending copy goes, or a power loss
    // could take both.
    if (is_new && VqSyncDirOf(REV_LIST_FILE) != 0) {
        Vqclose(fd);
        return 255;
    }
    const uint32_t n = list_slots(fsize);
    // A stop after the move but before the pending file went leaves the record in both places:
    // then the pending copy only has to go.
    int64_t free_slot = -1;
    ReversalRecord slot;
    // Goes through all slots even after a free one is found, since a copy of this record may lie
    // further on.
    for (uint32_t i = 0; i < n; ++i) {
        // An unread slot could be that copy, so the move stops with the pending file intact.
        if (!slotfile::read(fd, i, kSize, slot.raw)) {
            Vqclose(fd);
            return 255;
        }
        if (slot.raw[slotfile::kFlag] != slotfile::kInUse) {
            if (free_slot < 0) free_slot = i;
        } else if (same_reversal(slot.raw, rec.raw)) {
            Vqclose(fd);
            return remove_durably(REV_PENDING_FILE) ? 0 : 255;
        }
    }
    // With no free slot, index n appends one to the end.
    if (free_slot < 0) free_slot = n;
    int w = slotfile::write(fd, static_cast<uint32_t>(free_slot), kSize, rec.raw);
    Vqclose(fd);
    if (w != 0) return 255;
    // Only now, with the record in the list, may the pending file go.
    return remove_durably(REV_PENDING_FILE) ? 0 : 255;
}

int REV_AddReversal(ReversalRecord *rec) {
    if (!rec) return 255;
    memset(rec->raw, 0, REC_TAG_SIZE);
    memcpy(rec->raw, REC_TAG_V2, REC_TAG_SIZE);
    rec->raw[slotfile::kFlag] = 0;
    // If the older reversal cannot be moved, stop here: the replace below would overwrite its only
    // copy.
    if (REV_AddLastToList() != 0) return 255;
    return VqReplaceFile(REV_PENDING_FILE, rec->raw, kSize) == 0 ? 0 : 255;
}

// Returns 0 when replaced, 1 when the named reversal is not the readable pending one, and 255 when
// the write failed. trnMng_SaveReversalReplacing relies on 1 to fall back to REV_AddReversal.
int REV_ReplacePending(ReversalRecord *rec, const char *date, const char *time, const char *trace) {
    if (!rec || !text_ok(date, time, trace) || !exists(REV_PENDING_FILE) || VqGetfilesize(REV_PENDING_FILE) < kSize)
        return 1;
    ReversalRecord old;
    if (!read_pending(&old) || !matches(old.raw, date, time, trace)) return 1;
    memset(rec->raw, 0, REC_TAG_SIZE);
    memcpy(rec->raw, REC_TAG_V2, REC_TAG_SIZE);
    rec->raw[slotfile::kFlag] = 0;
    // One crash-safe replace: the old reversal or the new one is stored, never both, never none.
    return VqReplaceFile(REV_PENDING_FILE, rec->raw, kSize) == 0 ? 0 : 255;
}

// Returns 0 when the name is stored or nothing is pending, and -1 otherwise.
int REV_NamePayingSale(const char *date, const char *time, const char *trace, const char *paidBy) {
    if (!exists(REV_PENDING_FILE) || VqGetfilesize(REV_PENDING_FILE) < kSize) return 0;
    if (!text_ok(date, time, trace) || !paidBy || strnlen(paidBy, 6) != 6) return -1;
    ReversalRecord rec;
    if (!read_pending(&rec) || !matches(rec.raw, date, time, trace)) return -1;
    // Clearing seven bytes for six digits leaves a terminating zero.
    memset(rec.raw + REV_OFF_PAID_BY, 0, 7);
    memcpy(rec.raw + REV_OFF_PAID_BY, paidBy, 6);
    return REV_ReplacePending(&rec, date, time, trace) == 0 ? 0 : -1;
}

// Acts on the pending file only. An absent file counts as removed, while a different reversal
// stays and gives -1.
int REV_Remove(const char *date, const char *time, const char *trace) {
    if (!exists(REV_PENDING_FILE)) return 0;
    if (VqGetfilesize(REV_PENDING_FILE) < kSize) return remove_durably(REV_PENDING_FILE) ? 0 : -1;
    ReversalRecord rec;
    if (!text_ok(date, time, trace) || !read_pending(&rec)) return -1;
    if (!matches(rec.raw, date, time, trace)) return -1;
    return remove_durably(REV_PENDING_FILE) ? 0 : -1;
}

int REV_HasReversal(void) {
    if (exists(REV_PENDING_FILE)) return 1;
    if (!exists(REV_LIST_FILE)) return 0;
    // Cleared slots still count towards the file size, so the slots in use are counted below.
    uint32_t n = list_slots(VqGetfilesize(REV_LIST_FILE));
    if (n == 0) return 0;
    int fd = Vqopen(REV_LIST_FILE, VQ_MODE_RW);
    if (fd < 0) return 0;
    int64_t used = slotfile::in_use(fd, n, kSize);
    Vqclose(fd);
    return used > 0 ? 1 : 0;
}

// For "0415093000" the date is "0415" and the time "093000". The pending record is tried first,
// then the list.
int REV_HoldsFor(const char *trace6, const char *datetime10) {
    if (!datetime10 || strnlen(datetime10, 10) != 10) return 0;
    const char *date = datetime10, *time = datetime10 + 4;  // MMDD, then hhmmss
    if (!text_ok(date, time, trace6)) return 0;
    ReversalRecord r;
    if (exists(REV_PENDING_FILE) && read_pending(&r) && matches(r.raw, date, time, trace6)) return 1;
    if (!exists(REV_LIST_FILE)) return 0;
    int fd = Vqopen(REV_LIST_FILE, VQ_MODE_RW);
    if (fd < 0) return 0;
    const uint32_t n = list_slots(slotfile::size_of(fd));
    int found = 0;
    for (uint32_t i = 0; i < n && !found; ++i)
        found = REV_Read(fd, static_cast<int>(i), &r) == 0 && matches(r.raw, date, time, trace6);
    Vqclose(fd);
    return found;
}

// Counts slots, free ones included: with 1,272-byte records, 2,546 bytes give (2546 - 2) / 1272 =
// 2.
int REV_GetFileRecordCount(void) {
    return exists(REV_LIST_FILE) ? static_cast<int>(list_slots(VqGetfilesize(REV_LIST_FILE))) : 0;
}

// Returns a descriptor the caller must close with REV_Close_New, or a negative value on failure.
int REV_Open_New(void) {
    const bool is_new = !exists(REV_LIST_FILE);
    int fd = Vqopen(REV_LIST_FILE, VQ_MODE_RW_CREATE);
    if (fd < 0) return fd;
    if (is_new) VqSyncDirOf(REV_LIST_FILE);
    Vqseek(fd, 0, 0);
    return fd;
}

int REV_Close_New(int fd) { return fd >= 0 ? Vqclose(fd) : -1; }

// A free slot and a failed read both give 255, so a loop over the list skips either.
int REV_Read(int fd, int slot, ReversalRecord *out) {
    if (fd < 0 || slot < 0 || !out) return 255;
    if (!slotfile::read(fd, static_cast<uint32_t>(slot), kSize, out->raw)) return 255;
    return out->raw[slotfile::kFlag] == slotfile::kInUse ? 0 : 255;
}

int REV_ClearRecord(int fd, int slot) {
    if (fd < 0 || slot < 0) return 255;
    return slotfile::clear(fd, static_cast<uint32_t>(slot), kSize) == 0 ? 0 : 255;
}

// Clears the first match in the list. The result 0 also covers an absent list and a search without
// a match; -1 means the list could not be opened or has no whole slot.
int REV_Remove_SecondOne(const char *date, const char *time, const char *trace) {
    if (!exists(REV_LIST_FILE)) return 0;
    int fd = Vqopen(REV_LIST_FILE, VQ_MODE_RW);
    if (fd < 0) return -1;
    uint32_t n = list_slots(slotfile::size_of(fd));
    if (n == 0) {
        Vqclose(fd);
        return -1;
    }
    if (text_ok(date, time, trace)) {
        ReversalRecord r;
        for (uint32_t i = 0; i < n; ++i) {
            if (REV_Read(fd, static_cast<int>(i), &r) != 0) continue;
            if (matches(r.raw, date, time, trace)) {
                REV_ClearRecord(fd, static_cast<int>(i));
                break;
            }
        }
    }
    Vqclose(fd);
    return 0;
}

void REV_RemoveEmptyFile(void) {
    if (!exists(REV_LIST_FILE)) return;
    uint32_t fsize = VqGetfilesize(REV_LIST_FILE);
    if (fsize < kSize + 2) return;
    int fd = Vqopen(REV_LIST_FILE, VQ_MODE_RW);
    if (fd < 0) return;
    int64_t used = slotfile::in_use(fd, list_slots(fsize), kSize);
    Vqclose(fd);
    // Deletes only on a count of exactly zero, after the descriptor is closed.
    if (used == 0) remove_durably(REV_LIST_FILE);
}

}  // extern "C"
