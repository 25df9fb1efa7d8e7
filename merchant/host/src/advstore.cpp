// The advice file and the code file (see mhost/advice.h).
#include <string.h>

#include "device/vqfile.h"
#include "mhost/advice.h"
#include "slotfile.h"

// Stores fixed-size records in slots behind a two-byte count, one set of routines serving the
// advice file and the code file through references to their globals. A caller opens, then adds, or
// reads record by record and removes the one just read, and closes. The index stands one past the
// slot last read or written, and removal relies on that. Lookups that only read use a descriptor
// of their own, while the updates by trace number reopen the file through Ver_Open and so end any
// reading in progress.
int verId = -1;
int verLen = 0;
int verIndex = 0;
int XCodeId = -1;
int XCodeLen = 0;
int XCodeIndex = 0;

namespace {

constexpr uint32_t kSize = ADVICE_RECORD_SIZE;

// One open slot file with its count and position; the two files share the routines.
struct Open {
    // References, so that an Open passed by value still changes the globals of its file.
    int &fd;
    int &len;
    int &index;
    const char *name;
    bool tag;  // advices carry the "SVER_1" tag
};

Open ver() { return {verId, verLen, verIndex, VER_FILE, true}; }
Open xcode() { return {XCodeId, XCodeLen, XCodeIndex, XCODE_FILE, false}; }

// Worked out from the file size and not from the count word, so the loops also pass over cleared
// slots.
uint32_t nslots(int fd) { return slotfile::slots(slotfile::size_of(fd), kSize); }

// Does nothing on a closed file, so it may be called twice. The count is written before the sync,
// so both reach the file together.
void close_file(Open f) {
    if (f.fd < 0) return;
    slotfile::write_count(f.fd, static_cast<uint16_t>(f.len));
    Vqfdatasync(f.fd);
    Vqclose(f.fd);
    f.fd = -1;
    f.len = 0;
    f.index = 0;
}

int open_file(Open f) {
    // A file still open is closed first, which saves its count and keeps its descriptor from being
    // lost.
    close_file(f);
    const bool is_new = Vqfexist(f.name) != 0;
    int fd = Vqopen(f.name, VQ_MODE_RW_CREATE);
    if (fd < 0) return 0;
    uint16_t count = 0;
    // No readable count means a new file or one cut short; it gets a count of 0, and the open
    // fails unless both bytes are written and synced.
    if (!slotfile::read_count(fd, &count)) {
        if (slotfile::write_count(fd, 0) != 2 || Vqfdatasync(fd) != 0) {
            Vqclose(fd);
            return 0;
        }
    }
    if (is_new) VqSyncDirOf(f.name);
    // The count word may lag the slots after a stop between a slot write and the count write.
    int64_t used = slotfile::in_use(fd, nslots(fd), kSize);
    f.fd = fd;
    // The scan of the slots wins over the stored count, which serves only when the scan fails.
    f.len = used >= 0 ? static_cast<int>(used) : count;
    f.index = 0;
    return 1;
}

// Gives 2 when the whole count was written, so a successful add() also returns 2; callers should
// test for a negative result.
int write_len(Open f) {
    if (f.fd < 0) return -1;
    int r = slotfile::write_count(f.fd, static_cast<uint16_t>(f.len));
    if (r == 2) Vqfdatasync(f.fd);
    return r;
}

// Marks the caller's own record as in use and tags it before writing, so the record is changed
// even when the write fails.
int add(Open f, unsigned char *rec) {
    if (f.fd < 0 || !rec) return -1;
    f.index = 0;
    const uint32_t n = nslots(f.fd);
    int64_t slot = slotfile::first_free(f.fd, n, kSize);
    if (slot < 0) return -1;
    rec[slotfile::kFlag] = slotfile::kInUse;
    if (f.tag) memcpy(rec, "SVER_1", 7);
    if (slotfile::write(f.fd, static_cast<uint32_t>(slot), kSize, rec) != 0) return -1;
    // A record written to slot 3 leaves the index at 4, so remove_current would clear this new
    // record.
    f.index = static_cast<int>(slot) + 1;
    ++f.len;
    return write_len(f);
}

// Returns 0 with a record, or 255 at the end, on a closed file or on a read error. After 255 the
// buffer may hold an unused slot.
int read_next(Open f, unsigned char *out) {
    if (f.fd < 0 || !out) return 255;
    const uint32_t n = nslots(f.fd);
    while (f.index >= 0 && static_cast<uint32_t>(f.index) < n) {
        uint32_t slot = static_cast<uint32_t>(f.index);
        if (!slotfile::read(f.fd, slot, kSize, out)) return 255;
        ++f.index;
        if (out[slotfile::kFlag] == slotfile::kInUse) return 0;
    }
    return 255;
}

// The index stays where it is, so reading goes on with the next slot. The count drops only once
// the slot has been cleared.
void remove_current(Open f) {
    if (f.fd < 0 || f.index <= 0) return;
    if (slotfile::clear(f.fd, static_cast<uint32_t>(f.index - 1), kSize) != 0) return;
    if (f.len > 0) --f.len;
    write_len(f);
}

// Copies a NUL-terminated text of at most n bytes (the terminator included) into a record.
bool same_text(const unsigned char *field, const char *text, size_t width) {
    // The whole text must match, end included: "12345" does not match a stored "123456". A text
    // with no NUL inside the width matches nothing.
    size_t n = strnlen(text, width);
    return n < width && memcmp(field, text, n) == 0 && field[n] == 0;
}

// Compares bare bytes, so callers must pass at least 6 and 10 characters. The date comes first:
// field 13 "0315" and field 12 "142530" are stored as "0315142530".
bool is_advice_for(const AdviceRecord &r, const char *trace6, const char *datetime10) {
    return r.raw[slotfile::kFlag] == slotfile::kInUse && memcmp(r.raw + ADV_OFF_TRACE, trace6, 6) == 0 &&
           memcmp(r.raw + ADV_OFF_DATETIME, datetime10, 10) == 0;
}

}  // namespace

extern "C" {

int Ver_Open(void) { return open_file(ver()); }
void Ver_Close(void) { close_file(ver()); }
int Ver_AddVerify(AdviceRecord *rec) { return rec ? add(ver(), rec->raw) : -1; }
int Ver_Read(AdviceRecord *out) { return out ? read_next(ver(), out->raw) : 255; }
void Ver_RemoveCurrent(void) { remove_current(ver()); }
int Ver_WriteLen(void) { return write_len(ver()); }

// Returns 1 only when an advice with this trace, time and date was found and patched; only the
// first match is changed.
int Ver_UpdateField121(const char *trace, const char *time, const char *date, const char *text) {
    if (!trace || !time || !date || !text || !Ver_Open()) return 0;
    int result = 0;
    AdviceRecord r;
    const uint32_t n = nslots(verId);
    for (uint32_t i = 0; i < n; ++i) {
        if (!slotfile::read(verId, i, kSize, r.raw)) break;
        if (r.raw[slotfile::kFlag] != slotfile::kInUse) continue;
        if (!same_text(r.raw + ADV_OFF_TRACE, trace, 7) || !same_text(r.raw + ADV_OFF_TIME, time, 7) ||
            !same_text(r.raw + ADV_OFF_DATE, date, 5))
            continue;
        // Cleared first so that nothing of a longer old text remains behind the new one; the last
        // byte stays NUL.
        memset(r.raw + ADV_OFF_F121, 0, ADV_OFF_F48 - ADV_OFF_F121);
        memcpy(r.raw + ADV_OFF_F121, text, strnlen(text, ADV_OFF_F48 - ADV_OFF_F121 - 1));
        // In place, the advice staying in use: a stop in between must not lose it.
        result = slotfile::patch(verId, i, kSize, ADV_OFF_F121, r.raw + ADV_OFF_F121, ADV_OFF_F48 - ADV_OFF_F121) == 0
                     ? 1
                     : 0;
        break;
    }
    Ver_Close();
    return result;
}

void Ver_RemoveEmptyFile(void) {
    if (Vqfexist(VER_FILE) != 0) return;
    // A file without a whole slot (a stop right after its creation) holds no advice either.
    if (VqGetfilesize(VER_FILE) < 2 + kSize) {
        if (Vqremove(VER_FILE) == 0) VqSyncDirOf(VER_FILE);
        return;
    }
    int fd = Vqopen(VER_FILE, VQ_MODE_RW);
    if (fd < 0) return;
    int64_t used = slotfile::in_use(fd, nslots(fd), kSize);
    Vqclose(fd);
    // Only a count of exactly 0 removes the file; a failed scan gives a negative number and keeps
    // it.
    if (used == 0 && Vqremove(VER_FILE) == 0) VqSyncDirOf(VER_FILE);
}

int VER_HasVerify(void) {
    // The size limit is the same as in Ver_RemoveEmptyFile: two count bytes and one whole slot.
    if (Vqfexist(VER_FILE) != 0 || VqGetfilesize(VER_FILE) <= kSize + 1) return 0;
    int fd = Vqopen(VER_FILE, VQ_MODE_RW);
    if (fd < 0) return 0;
    int64_t used = slotfile::in_use(fd, nslots(fd), kSize);
    Vqclose(fd);
    return used > 0 ? 1 : 0;
}

// Stops at the first match and writes to out only then.
int Ver_FindAdviceFor(const char *trace6, const char *datetime10, AdviceRecord *out) {
    if (!trace6 || !datetime10 || Vqfexist(VER_FILE) != 0) return 0;
    int fd = Vqopen(VER_FILE, VQ_MODE_RW);
    if (fd < 0) return 0;
    const uint32_t n = nslots(fd);
    AdviceRecord r;
    int found = 0;
    for (uint32_t i = 0; i < n && !found; ++i) {
        if (!slotfile::read(fd, i, kSize, r.raw)) break;
        found = is_advice_for(r, trace6, datetime10);
    }
    Vqclose(fd);
    if (found && out) *out = r;
    return found;
}

int Ver_HasAdviceFor(const char *trace6, const char *datetime10) {
    return Ver_FindAdviceFor(trace6, datetime10, nullptr);
}

// Clears each matching advice, not just the first, and returns how many. A failed open or clear
// gives -1, even when earlier matches are already gone.
int Ver_RemoveAdviceFor(const char *trace6, const char *datetime10) {
    if (!trace6 || !datetime10 || Vqfexist(VER_FILE) != 0) return 0;
    if (!Ver_Open()) return -1;
    const uint32_t n = nslots(verId);
    AdviceRecord r;
    int removed = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!slotfile::read(verId, i, kSize, r.raw)) break;
        if (!is_advice_for(r, trace6, datetime10)) continue;
        if (slotfile::clear(verId, i, kSize) != 0) {
            removed = -1;
            break;
        }
        // Only the count in memory changes here; Ver_Close writes it to the file.
        if (verLen > 0) --verLen;
        ++removed;
    }
    Ver_Close();
    return removed;
}

int XCode_Open(void) { return open_file(xcode()); }
void XCode_Close(void) { close_file(xcode()); }
int XCode_Add(XCodeRecord *rec) { return rec ? add(xcode(), rec->raw) : -1; }
int XCode_Read(XCodeRecord *out) { return out ? read_next(xcode(), out->raw) : 255; }
void XCode_RemoveCurrent(void) { remove_current(xcode()); }
int XCode_WriteLen(void) { return write_len(xcode()); }

}  // extern "C"
