// List files of fixed-size slots (see slotfile.h).
#include "slotfile.h"

#include <string.h>

#include <vector>

#include "device/vqfile.h"

namespace slotfile {

namespace {
// Reads and writes fixed-size slots through a descriptor that the caller opens and closes. Slot
// numbers are not checked against the file's size, and writing or clearing a slot leaves the count
// word alone, so the caller keeps both right. Slot reads pass their offset to Vqpread, while
// writes seek first and so move the file position.
bool write_at(int fd, uint32_t off, const void *data, uint32_t n) {
    if (Vqseek(fd, static_cast<int32_t>(off), 0) < 0) return false;
    return Vqwrite(fd, data, n) == static_cast<int>(n);
}
}  // namespace

uint32_t size_of(int fd) {
    int cur = Vqseek(fd, 0, 1);
    int end = Vqseek(fd, 0, 2);
    // Finding the end moved the position, so the caller's own is put back.
    if (cur >= 0) Vqseek(fd, cur, 0);
    return end > 0 ? static_cast<uint32_t>(end) : 0;
}

bool read(int fd, uint32_t slot, uint32_t size, unsigned char *out) {
    return fd >= 0 && Vqpread(fd, out, size, offset(slot, size)) == static_cast<int>(size);
}

int write(int fd, uint32_t slot, uint32_t size, const unsigned char *rec) {
    if (fd < 0) return -1;
    std::vector<unsigned char> body(rec, rec + size);
    // The mark is cleared in a copy because rec is const; size must be above 20 for this byte to
    // exist.
    body[kFlag] = 0;
    const uint32_t off = offset(slot, size);
    if (!write_at(fd, off, body.data(), size) || Vqfdatasync(fd) != 0) return -1;
    if (!write_at(fd, off + kFlag, &kInUse, 1) || Vqfdatasync(fd) != 0) return -1;
    return 0;
}

int patch(int fd, uint32_t slot, uint32_t size, uint32_t at, const unsigned char *bytes, uint32_t n) {
    // The last test subtracts because at + n could wrap round. With size 100 and at 98, n may be 2
    // but not 3.
    if (fd < 0 || at <= kFlag || at > size || n > size - at) return -1;
    if (!write_at(fd, offset(slot, size) + at, bytes, n) || Vqfdatasync(fd) != 0) return -1;
    return 0;
}

int clear(int fd, uint32_t slot, uint32_t size) {
    if (fd < 0) return -1;
    const uint32_t off = offset(slot, size);
    const unsigned char zero = 0;
    std::vector<unsigned char> zeros(size, 0);
    if (!write_at(fd, off + kFlag, &zero, 1)) return -1;
    if (!write_at(fd, off, zeros.data(), size) || Vqfdatasync(fd) != 0) return -1;
    return 0;
}

int write_count(int fd, uint16_t count) {
    // Low byte first: 300 is stored as 44, 1. Success returns 2 here, not 0 as in write and clear.
    unsigned char w[2] = {static_cast<unsigned char>(count), static_cast<unsigned char>(count >> 8)};
    if (Vqseek(fd, 0, 0) < 0) return -1;
    return Vqwrite(fd, w, 2);
}

bool read_count(int fd, uint16_t *count) {
    unsigned char w[2];
    if (Vqpread(fd, w, 2, 0) != 2) return false;
    *count = static_cast<uint16_t>(w[0] | w[1] << 8);
    return true;
}

int64_t first_free(int fd, uint32_t nslots, uint32_t size) {
    unsigned char flag;
    for (uint32_t i = 0; i < nslots; ++i) {
        if (Vqpread(fd, &flag, 1, offset(i, size) + kFlag) != 1) return -1;
        // Whatever is not 'B' counts as free, so a slot whose write stopped before its mark is
        // used again.
        if (flag != kInUse) return i;
    }
    return nslots;
}

int64_t in_use(int fd, uint32_t nslots, uint32_t size) {
    unsigned char flag;
    int64_t n = 0;
    for (uint32_t i = 0; i < nslots; ++i) {
        // One failed read gives up the whole count, so a partial number is never taken for the
        // total.
        if (Vqpread(fd, &flag, 1, offset(i, size) + kFlag) != 1) return -1;
        if (flag == kInUse) ++n;
    }
    return n;
}

}  // namespace slotfile
