// Circular record files: see core/fileroller.h.
#include "core/fileroller.h"

#include <string.h>

#include <vector>

#include "core/le.h"
#include "core/redo.h"
#include "device/vqfile.h"

// Keeps fixed-size records in a file that overwrites its oldest record once it is full. A 12-byte
// header holds the capacity, the record size and the offset of the next append, while the number
// of records held comes from the file size. The calls that read or change records open the file by
// name, replaying its redo data first, and close it again before returning. Reads and updates
// share locate, which turns a record number into an offset.
int32_t QrListCapacity = 0;

namespace {

void encode(const FileRollerHeader &h, uint8_t (&b)[FILEROLLER_HEADER_SIZE]) {
    wr_le32(b, h.capacity);
    wr_le32(b + 4, h.recordSize);
    wr_le32(b + 8, h.nextOffset);
}

// Reads the header at offset 0: 0 or FR_SHORT_READ (also for a header that cannot describe a
// file: no slots, empty records, or a size beyond what a file offset holds).
int read_header(int fd, FileRollerHeader &h) {
    uint8_t b[FILEROLLER_HEADER_SIZE];
    if (Vqseek(fd, 0, 0) != 0 || Vqread(fd, b, sizeof b) != static_cast<int>(sizeof b))
        return FR_SHORT_READ;
    h.capacity = rd_le32(b);
    h.recordSize = rd_le32(b + 4);
    h.nextOffset = rd_le32(b + 8);
    // The 64-bit product keeps this check itself from overflowing. Past it, the slot offsets fit
    // in 32 bits, which file_end and locate rely on.
    if (h.capacity == 0 || h.recordSize == 0 ||
        FILEROLLER_HEADER_SIZE + uint64_t(h.capacity) * h.recordSize > INT32_MAX)
        return FR_SHORT_READ;
    return 0;
}

// The header of an open file, which must describe records of the size the caller holds: a file
// whose header says otherwise is damaged (FR_SHORT_READ), and nothing is read from it or
// written to it.
int read_header_for(int fd, uint32_t record_size, FileRollerHeader &h) {
    int r = read_header(fd, h);
    if (r == 0 && h.recordSize != record_size) return FR_SHORT_READ;
    return r;
}

// The offset just past the last slot. The header must have passed read_header, whose size limit
// keeps this 32-bit product from wrapping.
uint32_t file_end(const FileRollerHeader &h) {
    return FILEROLLER_HEADER_SIZE + h.capacity * h.recordSize;
}

// Finds record n (1 = oldest) of an open file: 0 and its offset, or an error code.
int locate(int fd, uint32_t n, uint32_t record_size, FileRollerHeader &h, uint32_t &off) {
    int size = Vqseek(fd, 0, 2);
    if (size <= FILEROLLER_HEADER_SIZE) return FR_NO_RECORD;
    int r = read_header_for(fd, record_size, h);
    if (r != 0) return r;
    uint32_t fsize = static_cast<uint32_t>(size);
    uint32_t held = (fsize - FILEROLLER_HEADER_SIZE) / h.recordSize;
    if (n > held) return FR_NO_RECORD;
    // Record 1 is in the first slot while the ring is still filling, and also when it is exactly
    // full: an append then leaves nextOffset at file_end and the wrap waits for the next one.
    if (held < h.capacity || h.nextOffset == file_end(h)) {
        off = FILEROLLER_HEADER_SIZE + (n - 1) * h.recordSize;
    } else {
        if (h.nextOffset < FILEROLLER_HEADER_SIZE || h.nextOffset >= fsize) return FR_SHORT_READ;
        // In a wrapped ring the oldest record is at nextOffset. With capacity 3 and 10-byte
        // records the file is 42 bytes; after a fourth append nextOffset is 22 and after is 2, so
        // records 1 and 2 are at 22 and 32, and record 3 is at 22 - 1 * 10 = 12.
        uint32_t after = (fsize - h.nextOffset) / h.recordSize;
        off = after >= n ? h.nextOffset + (n - 1) * h.recordSize
                         : h.nextOffset - (h.capacity - n + 1) * h.recordSize;
    }
    if (off < FILEROLLER_HEADER_SIZE || uint64_t(off) + h.recordSize > fsize) return FR_SHORT_READ;
    return 0;
}

}  // namespace

// Returns the result for the second file, which is FR_EXISTS once that file is there. An existing
// file keeps its header, so a changed QrListCapacity reaches only files created later.
extern "C" int FileRoller_InitFiles(void) {
    FileRollerHeader h{static_cast<uint32_t>(QrListCapacity > 0 ? QrListCapacity
                                                                 : QR_DEFAULT_CAPACITY),
                       QR_RECORD_SIZE, FILEROLLER_HEADER_SIZE};
    FileRoller_Create(FN_QRLIST_LOCAL, &h);
    return FileRoller_Create(FN_QRLIST_SENT, &h);
}

extern "C" int FileRoller_Create(const char *name, const FileRollerHeader *hdr) {
    if (!name || !hdr) return FR_CREATE_FAILED;
    if (Vqfexist(name) == 0) return FR_EXISTS;
    FileRollerHeader h{hdr->capacity, hdr->recordSize, FILEROLLER_HEADER_SIZE};
    uint8_t b[FILEROLLER_HEADER_SIZE];
    encode(h, b);
    // Created whole or not at all: a stop never leaves a file without its header.
    return VqReplaceFile(name, b, sizeof b) == 0 ? 0 : FR_CREATE_FAILED;
}

extern "C" int FileRoller_Open(const char *name, int *fd) {
    if (!name || !fd) return FR_OPEN_FAILED;
    if (Vqfexist(name) != 0) return FR_MISSING;
    int f = Vqopen(name, VQ_MODE_RW);
    if (f < 0) return FR_OPEN_FAILED;
    // The replay comes before the descriptor is handed out, so callers read the header and records
    // as they stand after it. On failure the descriptor is closed here and *fd is not set.
    if (Redo_Replay(name, f) != 0) {
        Vqclose(f);
        return FR_OPEN_FAILED;
    }
    *fd = f;
    return 0;
}

extern "C" int FileRoller_Close(int fd) {
    return Vqclose(fd);
}

extern "C" int FileRoller_GetHeaderInfo(const char *name, FileRollerHeader *hdr) {
    int fd;
    int r = FileRoller_Open(name, &fd);
    if (r != 0) return r;
    FileRollerHeader h{};
    r = read_header(fd, h);
    Vqclose(fd);
    if (r == 0 && hdr) *hdr = h;
    return r;
}

extern "C" int FileRoller_GetRecordsCount(const char *name, int *count) {
    int fd;
    int r = FileRoller_Open(name, &fd);
    if (r != 0) return r;
    FileRollerHeader h{};
    r = read_header(fd, h);
    int size = Vqseek(fd, 0, 2);
    Vqclose(fd);
    if (r != 0) return r;
    if (count)
        *count = size > FILEROLLER_HEADER_SIZE
                     ? static_cast<int>((static_cast<uint32_t>(size) - FILEROLLER_HEADER_SIZE) /
                                        h.recordSize)
                     : 0;
    return 0;
}

extern "C" int FileRoller_Append(const char *name, const void *record, uint32_t record_size) {
    int fd;
    int r = FileRoller_Open(name, &fd);
    if (r != 0) return r;
    FileRollerHeader h{};
    r = read_header_for(fd, record_size, h);
    if (r == 0 && !record) r = FR_SHORT_WRITE;
    if (r != 0) {
        Vqclose(fd);
        return r;
    }
    uint32_t at = h.nextOffset;
    // Wraps to the first slot when the previous append ended at file_end, and also when the stored
    // offset lies outside the slots. With capacity 3 and 10-byte records, 42 becomes 12 and the
    // oldest record is overwritten.
    if (at >= file_end(h) || at < FILEROLLER_HEADER_SIZE) at = FILEROLLER_HEADER_SIZE;
    h.nextOffset = at + h.recordSize;
    uint8_t b[FILEROLLER_HEADER_SIZE];
    encode(h, b);
    // Record and header go into one Redo_Write call because they belong together: a record without
    // the moved nextOffset would be overwritten by the next append, and a moved offset without its
    // record would expose stale bytes.
    RedoPart parts[2] = {{at, record, h.recordSize}, {0, b, sizeof b}};
    r = Redo_Write(name, fd, parts, 2) == 0 ? 0 : FR_SHORT_WRITE;
    Vqclose(fd);
    return r;
}

extern "C" int FileRoller_ReadRecord(const char *name, uint32_t n, void *record,
                                     uint32_t record_size) {
    if (n == 0) return FR_RECORD_ZERO;
    int fd;
    int r = FileRoller_Open(name, &fd);
    if (r != 0) return r;
    FileRollerHeader h{};
    uint32_t off = 0;
    r = locate(fd, n, record_size, h, off);
    if (r == 0) {
        // Read into a buffer first, so a short read leaves the caller's record untouched. A null
        // record just tests that the record can be read.
        std::vector<uint8_t> buf(h.recordSize, 0);
        if (Vqseek(fd, static_cast<int32_t>(off), 0) != static_cast<int>(off) ||
            Vqread(fd, buf.data(), h.recordSize) != static_cast<int>(h.recordSize))
            r = FR_SHORT_READ;
        else if (record)
            memcpy(record, buf.data(), h.recordSize);
    }
    Vqclose(fd);
    return r;
}

extern "C" int FileRoller_UpdateRecord(const char *name, uint32_t n, const void *record,
                                       uint32_t record_size) {
    if (n == 0) return FR_RECORD_ZERO;
    int fd;
    int r = FileRoller_Open(name, &fd);
    if (r != 0) return r;
    FileRollerHeader h{};
    uint32_t off = 0;
    r = locate(fd, n, record_size, h, off);
    if (r == 0) {
        // The header is not part of the write, since an update keeps the record's slot and its
        // place in the age order.
        RedoPart part{off, record, h.recordSize};
        r = record && Redo_Write(name, fd, &part, 1) == 0 ? 0 : FR_SHORT_WRITE;
    }
    Vqclose(fd);
    return r;
}
