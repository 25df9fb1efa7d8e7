// MTD partition access.
#include "syscore/mtd.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-abi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "syscore/devio.h"
#include "syscore/termroot.h"

// Reads and writes raw flash partitions one erase block at a time, stepping over bad blocks. A
// scan of the partition list fills a table indexed by device number, and read, write and region
// contexts keep pointers into that table. The descriptor's file position decides which block comes
// next, and the block functions leave it just after the block they handled. Contexts buffer the
// part of a block that a caller's length leaves over. A rescan empties the slots in place, so
// contexts must be closed before one.
static_assert(MEMGETINFO == MTD_MEMGETINFO, "MEMGETINFO number");
static_assert(MEMERASE == MTD_MEMERASE, "MEMERASE number");
static_assert(MEMGETBADBLOCK == MTD_MEMGETBADBLOCK, "MEMGETBADBLOCK number");
static_assert(MEMSETBADBLOCK == MTD_MEMSETBADBLOCK, "MEMSETBADBLOCK number");
static_assert(ECCGETSTATS == MTD_ECCGETSTATS, "ECCGETSTATS number");
// The drivers fill or read these structures as raw memory, so a changed layout must stop the
// build.
static_assert(sizeof(struct mtd_info_user) == 32, "MEMGETINFO argument");
static_assert(sizeof(struct erase_info_user) == 8, "MEMERASE argument");
static_assert(sizeof(struct mtd_ecc_stats) == 16, "ECCGETSTATS argument");

// The partition is borrowed from the table; the buffer holds one erase block, and the bytes from
// consumed up to the erase size are still unread.
struct MtdReadContext {
    const MtdPartition *partition;
    char *buffer;
    size_t consumed;  // erase size: the buffer is empty
    int fd;
};

// The buffer collects data until it holds one erase block. The context owns the buffer, the
// descriptor and the bad-block list.
struct MtdWriteContext {
    const MtdPartition *partition;
    char *buffer;
    // Bytes waiting in the buffer. It reaches the erase size only until the block is written, or
    // stays there when that write fails.
    size_t stored;
    int fd;
    off_t *bad_blocks;
    size_t bad_capacity;
    size_t bad_count;
    // End offset for writing: a block must finish at or before it.
    off_t limit;
};

// A block-aligned piece of a partition held in memory between reading it and writing it back. The
// read context is set until mtd_write_region_close replaces it with a write context.
struct MtdRegion {
    MtdReadContext *read;
    MtdWriteContext *write;
    char *buffer;
    off_t start;
    size_t length;
    off_t *block_pos;  // where each block of the buffer was read from
    size_t blocks;
};

namespace {

MtdPartition *g_table = nullptr;
// Filled slots in the table, or -1 when there is no valid scan.
int g_count = -1;

unsigned long lx(off_t v) { return static_cast<unsigned long>(v); }
unsigned long long llx(off_t v) { return static_cast<unsigned long long>(v); }

int open_partition(const MtdPartition *p, int flags) {
    char node[32];
    snprintf(node, sizeof node, "/dev/mtd/mtd%d", p->device_index);
    return dev_open(node, flags | O_CLOEXEC);
}

// A positive answer means bad, and so does a failed query, except for EOPNOTSUPP. err matters only
// when ret is -1, and must be the errno taken straight after the ioctl.
bool bad_block_answer(int ret, int err) { return ret != 0 && !(ret == -1 && err == EOPNOTSUPP); }

// Allocates the table on first use and afterwards reuses the same memory, so addresses of slots
// stay the same across scans while their contents do not.
int clear_table() {
    if (!g_table) {
        g_table = static_cast<MtdPartition *>(calloc(MTD_MAX_PARTITIONS, sizeof(MtdPartition)));
        if (!g_table) {
            errno = ENOMEM;
            return -1;
        }
    }
    for (int i = 0; i < MTD_MAX_PARTITIONS; ++i) {
        free(g_table[i].name);
        g_table[i] = MtdPartition{-1, 0, 0, nullptr};
    }
    g_count = 0;
    return 0;
}

}  // namespace

// Rebuilds the table from text in the /proc/mtd format and returns the number of partitions, or -1
// when memory runs out. Text after MTD_SCAN_MAX bytes is ignored.
extern "C" int mtd_scan_text(const char *text, size_t len) {
    if (clear_table() != 0) return -1;
    std::string buf(text, len < MTD_SCAN_MAX ? len : MTD_SCAN_MAX);
    size_t at = 0;
    while (at < buf.size()) {
        size_t end = buf.find('\n', at);
        if (end == std::string::npos) end = buf.size();
        std::string line = buf.substr(at, end - at);
        at = end + 1;
        int index;
        unsigned size, erase;
        char name[MTD_NAME_MAX + 1];
        // Sizes are hexadecimal: mtd0: 00400000 00020000 "boot" gives index 0, 4 MiB and 128 KiB
        // blocks, so 32 blocks. The heading line does not match and is skipped. A name over 63
        // characters is cut, because the closing quote does not affect the count of four.
        if (sscanf(line.c_str(), "mtd%d: %x %x \"%63[^\"]\"", &index, &size, &erase, name) != 4)
            continue;
        if (index < 0 || index >= MTD_MAX_PARTITIONS) continue;
        MtdPartition &slot = g_table[index];
        char *copy = strdup(name);
        if (!copy) {
            // A half-filled table is not left behind: all slots are emptied and the scan counts as
            // not done.
            clear_table();
            g_count = -1;
            errno = ENOMEM;
            return -1;
        }
        // A repeated index replaces the earlier entry and is counted once.
        if (slot.device_index < 0) ++g_count;
        free(slot.name);
        slot = MtdPartition{index, size, erase, copy};
    }
    return g_count;
}

extern "C" int mtd_scan_partitions(const char *file) {
    // Cleared before the file is opened, so after a failure lookups find nothing instead of old
    // entries.
    if (clear_table() != 0) return -1;
    int fd = term_open(file ? file : "/proc/mtd", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        g_count = -1;
        return -1;
    }
    char buf[MTD_SCAN_MAX];
    ssize_t n;
    do n = read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    // Saved because close may change errno.
    int err = errno;
    close(fd);
    if (n < 0) {
        g_count = -1;
        errno = err;
        return -1;
    }
    return mtd_scan_text(buf, static_cast<size_t>(n));
}

// index is the device number, not a rank. With only mtd0 and mtd2 the scan returns 2, yet slot 1
// is null and slot 2 is filled, so a walk has to go up to MTD_MAX_PARTITIONS.
extern "C" const MtdPartition *mtd_partition_slot(int index) {
    if (!g_table || index < 0 || index >= MTD_MAX_PARTITIONS || g_table[index].device_index < 0)
        return nullptr;
    return &g_table[index];
}

// When names repeat, the lowest device number wins.
extern "C" const MtdPartition *mtd_find_partition_by_name(const char *name) {
    if (!g_table || !name) return nullptr;
    for (int i = 0; i < MTD_MAX_PARTITIONS; ++i) {
        if (g_table[i].device_index >= 0 && g_table[i].name && strcmp(g_table[i].name, name) == 0)
            return &g_table[i];
    }
    return nullptr;
}

// Asks the driver instead of the table, which has no write size. Null output pointers are allowed,
// and on failure the outputs stay untouched.
extern "C" int mtd_partition_info(const MtdPartition *p, size_t *total_size, size_t *erase_size,
                                  size_t *write_size) {
    if (!p) return -1;
    int fd = open_partition(p, O_RDONLY);
    if (fd < 0) return -1;
    struct mtd_info_user info;
    memset(&info, 0, sizeof info);
    int r = dev_ioctl(fd, MEMGETINFO, &info);
    dev_close(fd);
    if (r < 0) return -1;
    if (total_size) *total_size = info.size;
    if (erase_size) *erase_size = info.erasesize;
    if (write_size) *write_size = info.writesize;
    return 0;
}

// Tries a writable mount first unless read_only is set, then falls back to a read-only one. Both
// outcomes return 0, so the result does not tell the caller which it got.
extern "C" int mtd_mount_partition(const MtdPartition *p, const char *mount_point,
                                   const char *fs_type, int read_only) {
    if (!p || !mount_point || !fs_type) return -1;
    char dev[64];
    snprintf(dev, sizeof dev, "/dev/block/mtdblock%d", p->device_index);
    std::string mdev = term::map_path(dev), mpoint = term::map_path(mount_point);
    const unsigned long flags = MS_NOATIME | MS_NODEV | MS_NODIRATIME;
    int rv = -1;
    if (!read_only) rv = mount(mdev.c_str(), mpoint.c_str(), fs_type, flags, nullptr);
    if (read_only || rv < 0) {
        rv = mount(mdev.c_str(), mpoint.c_str(), fs_type, flags | MS_RDONLY, nullptr);
        if (rv < 0) {
            printf("Failed to mount %s on %s: %s\n", dev, mount_point, strerror(errno));
            return rv;
        }
        printf("Mount %s on %s read-only\n", dev, mount_point);
    }
    struct stat st;
    // Search permission is needed for all three classes: 0755 passes, while 0644 becomes 0755. A
    // failed chmod is only reported, and the mount still counts as done.
    if (stat(mpoint.c_str(), &st) == 0 && (st.st_mode & 0111) != 0111) {
        printf("Fixing execute permissions for %s\n", mount_point);
        if (chmod(mpoint.c_str(), st.st_mode | 0111) < 0)
            printf("Couldn't fix permissions for %s: %s\n", mount_point, strerror(errno));
    }
    return 0;
}

// ---- reading ---------------------------------------------------------------------------------

extern "C" int mtd_read_block(const MtdPartition *p, int fd, char *data) {
    // The driver's counters are running totals, so errors in one read show up only as a difference
    // between two snapshots.
    struct mtd_ecc_stats before, after;
    if (dev_ioctl(fd, ECCGETSTATS, &before) != 0) {
        fprintf(stderr, "mtd: ECCGETSTATS error (%s)\n", strerror(errno));
        return -1;
    }
    // The search starts at the current position. If the block at 0 is bad and blocks are 0x20000
    // long, the data comes from 0x20000 and the position ends at 0x40000.
    off_t pos = dev_lseek(fd, 0, SEEK_CUR);
    if (pos < 0) return -1;
    const off_t erase = p->erase_size, size = p->size;
    // A zero erase size would never advance, hence the first test. A tail shorter than one block
    // is not read.
    for (; erase > 0 && pos + erase <= size; pos += erase) {
        loff_t bpos = pos;
        int mgbb = dev_ioctl(fd, MEMGETBADBLOCK, &bpos);
        // A flash without bad-block support answers EOPNOTSUPP: its blocks are good.
        if (bad_block_answer(mgbb, errno)) {
            fprintf(stderr, "mtd: MEMGETBADBLOCK returned %d at 0x%08llx (errno=%d)\n", mgbb,
                    llx(pos), errno);
            continue;
        }
        // The seek is needed because skipping a block changes pos but not the descriptor. A short
        // read counts as an error.
        if (dev_lseek(fd, pos, SEEK_SET) != pos || dev_read(fd, data, p->erase_size) != erase) {
            fprintf(stderr, "mtd: read error at 0x%08llx (%s)\n", llx(pos), strerror(errno));
            continue;
        }
        if (dev_ioctl(fd, ECCGETSTATS, &after) != 0) {
            fprintf(stderr, "mtd: ECCGETSTATS error (%s)\n", strerror(errno));
            return -1;
        }
        // Only uncorrectable errors reject the block; corrected ones leave good data.
        if (after.failed == before.failed) return 0;
        fprintf(stderr, "mtd: ECC errors (%u soft, %u hard) at 0x%08llx\n",
                after.corrected - before.corrected, after.failed - before.failed, llx(pos));
        // The new totals become the baseline, so this block's errors are not charged to the next
        // one.
        before = after;
    }
    errno = ENOSPC;
    return -1;
}

// Reads nothing yet. A zero erase size is refused because the block arithmetic depends on it. The
// caller releases the context with mtd_read_close.
extern "C" MtdReadContext *mtd_read_partition(const MtdPartition *p) {
    if (!p || p->erase_size == 0) return nullptr;
    MtdReadContext *ctx = static_cast<MtdReadContext *>(calloc(1, sizeof *ctx));
    if (!ctx) return nullptr;
    ctx->buffer = static_cast<char *>(malloc(p->erase_size));
    if (!ctx->buffer) {
        free(ctx);
        return nullptr;
    }
    ctx->fd = open_partition(p, O_RDONLY);
    if (ctx->fd < 0) {
        free(ctx->buffer);
        free(ctx);
        return nullptr;
    }
    ctx->partition = p;
    // Marks the buffer as empty, so the first read goes to the flash.
    ctx->consumed = p->erase_size;
    return ctx;
}

// Drops what is buffered, since it belongs to the old position. The offset is a raw flash offset
// and is not rounded to a block.
extern "C" off_t mtd_read_seek(MtdReadContext *ctx, off_t offset) {
    ctx->consumed = ctx->partition->erase_size;
    return dev_lseek(ctx->fd, offset, SEEK_SET);
}

// Whole blocks go straight into the caller's memory and only a remainder passes through the
// buffer. With 0x20000 blocks and an empty buffer, a request for 0x28000 reads one block directly,
// buffers the next, copies 0x8000 of it and keeps 0x18000 for the next call.
extern "C" ssize_t mtd_read_data(MtdReadContext *ctx, char *data, size_t len) {
    const size_t erase = ctx->partition->erase_size;
    size_t got = 0;
    while (got < len) {
        if (ctx->consumed < erase) {
            size_t n = erase - ctx->consumed < len - got ? erase - ctx->consumed : len - got;
            memcpy(data + got, ctx->buffer + ctx->consumed, n);
            ctx->consumed += n;
            got += n;
            continue;
        }
        while (ctx->consumed == erase && len - got >= erase) {
            if (mtd_read_block(ctx->partition, ctx->fd, data + got) != 0) return -1;
            got += erase;
        }
        // Without this, a request that ends on a block boundary would read one block too many.
        if (got >= len) break;
        if (mtd_read_block(ctx->partition, ctx->fd, ctx->buffer) != 0) return -1;
        // Set only after a successful read, so a failed one leaves the buffer marked empty.
        ctx->consumed = 0;
    }
    return static_cast<ssize_t>(got);
}

extern "C" void mtd_read_close(MtdReadContext *ctx) {
    if (!ctx) return;
    dev_close(ctx->fd);
    free(ctx->buffer);
    free(ctx);
}

// ---- writing ---------------------------------------------------------------------------------

extern "C" MtdWriteContext *mtd_write_partition(const MtdPartition *p) {
    if (!p || p->erase_size == 0) return nullptr;
    MtdWriteContext *ctx = static_cast<MtdWriteContext *>(calloc(1, sizeof *ctx));
    if (!ctx) return nullptr;
    ctx->buffer = static_cast<char *>(malloc(p->erase_size));
    if (!ctx->buffer) {
        free(ctx);
        return nullptr;
    }
    // Opened for reading too, because mtd_write_block reads each block back to compare it.
    ctx->fd = open_partition(p, O_RDWR);
    if (ctx->fd < 0) {
        free(ctx->buffer);
        free(ctx);
        return nullptr;
    }
    ctx->partition = p;
    ctx->limit = p->size;
    return ctx;
}

extern "C" void mtd_write_set_limit(MtdWriteContext *ctx, off_t limit) {
    if (ctx && ctx->partition) ctx->limit = limit;
}

// Moves the descriptor only. Bytes still waiting in the buffer would be written at the new
// position.
extern "C" off_t mtd_write_seek(MtdWriteContext *ctx, off_t offset) {
    return dev_lseek(ctx->fd, offset, SEEK_SET);
}

extern "C" void mtd_note_bad_block(MtdWriteContext *ctx, off_t pos) {
    if (ctx->bad_count == ctx->bad_capacity) {
        // Capacity grows 0, 1, 3, 7 and so on. If realloc fails, the old list stays in use and
        // this position is not recorded.
        size_t cap = ctx->bad_capacity * 2 + 1;
        off_t *list = static_cast<off_t *>(realloc(ctx->bad_blocks, cap * sizeof(off_t)));
        if (!list) return;
        ctx->bad_blocks = list;
        ctx->bad_capacity = cap;
    }
    ctx->bad_blocks[ctx->bad_count++] = pos;
}

// Relies on the list being in ascending order, which forward writing produces. With 0x20000 blocks
// and bad ones at 0x20000 and 0x40000, offset 0x20000 moves to 0x40000 and then to 0x60000.
extern "C" off_t mtd_skip_bad_blocks(MtdWriteContext *ctx, off_t offset) {
    for (size_t i = 0; i < ctx->bad_count; ++i) {
        if (ctx->bad_blocks[i] == offset) {
            offset += ctx->partition->erase_size;
        } else if (ctx->bad_blocks[i] > offset) {
            break;
        }
    }
    return offset;
}

// Puts one block at the first usable place from the current position up to the limit. A block gets
// two rounds of erase, write and compare; after two failures it is noted, marked bad and passed
// over. Success leaves the position just after the block, because the read-back ends there.
extern "C" int mtd_write_block(MtdWriteContext *ctx, const char *data) {
    const MtdPartition *p = ctx->partition;
    const int fd = ctx->fd;
    const off_t erase = p->erase_size;
    off_t pos = dev_lseek(fd, 0, SEEK_CUR);
    if (pos == -1) return -1;
    char *verify = static_cast<char *>(malloc(p->erase_size));
    if (!verify) return -1;
    for (; pos + erase <= ctx->limit; pos += erase) {
        loff_t bpos = pos;
        int ret = dev_ioctl(fd, MEMGETBADBLOCK, &bpos);
        // Kept at once, since noting the block and printing may change errno.
        int err = errno;
        if (bad_block_answer(ret, err)) {
            mtd_note_bad_block(ctx, pos);
            fprintf(stderr, "mtd: not writing bad block at 0x%08lx (ret %d errno %d)\n", lx(pos), ret,
                    err);
            continue;
        }
        for (int retry = 0; retry < 2; ++retry) {
            struct erase_info_user ei = {static_cast<uint32_t>(pos), static_cast<uint32_t>(erase)};
            if (dev_ioctl(fd, MEMERASE, &ei) < 0) {
                fprintf(stderr, "mtd: erase failure at 0x%08lx (%s)\n", lx(pos), strerror(errno));
                continue;
            }
            // A failed write does not end the round: the comparison below decides whether the
            // block holds the data.
            if (dev_lseek(fd, pos, SEEK_SET) != pos || dev_write(fd, data, p->erase_size) != erase)
                fprintf(stderr, "mtd: write error at 0x%08lx (%s)\n", lx(pos), strerror(errno));
            if (dev_lseek(fd, pos, SEEK_SET) != pos || dev_read(fd, verify, p->erase_size) != erase) {
                fprintf(stderr, "mtd: re-read error at 0x%08lx (%s)\n", lx(pos), strerror(errno));
                continue;
            }
            if (memcmp(data, verify, p->erase_size) == 0) {
                if (retry > 0) fprintf(stderr, "mtd: wrote block after %d retries\n", retry);
                fprintf(stderr, "mtd: successfully wrote block at %lx\n", lx(pos));
                free(verify);
                return 0;
            }
            fprintf(stderr, "mtd: verification error at 0x%08lx (%s)\n", lx(pos), strerror(errno));
        }
        mtd_note_bad_block(ctx, pos);
        fprintf(stderr, "mtd: skipping write block at 0x%08lx\n", lx(pos));
        bpos = pos;
        if (dev_ioctl(fd, MEMSETBADBLOCK, &bpos) == 0) {
            fprintf(stderr, "mtd: successfully mark bad block at 0x%08lx\n", lx(pos));
        } else {
            fprintf(stderr, "mtd: failed mark bad block at 0x%08lx\n", lx(pos));
        }
    }
    free(verify);
    // Reached when no block below the limit took the data.
    errno = ENOSPC;
    return -1;
}

// Returns len once all bytes are written or buffered, otherwise -1. With 0x20000 blocks and 0x8000
// bytes stored, a call with 0x30000 takes 0x18000 to fill and write the buffer, then stores the
// other 0x18000.
extern "C" ssize_t mtd_write_data(MtdWriteContext *ctx, const char *data, size_t len) {
    const size_t erase = ctx->partition->erase_size;
    size_t done = 0;
    while (done < len) {
        if (ctx->stored > 0 || len - done < erase) {
            size_t n = erase - ctx->stored < len - done ? erase - ctx->stored : len - done;
            memcpy(ctx->buffer + ctx->stored, data + done, n);
            ctx->stored += n;
            done += n;
        }
        if (ctx->stored == erase) {
            if (mtd_write_block(ctx, ctx->buffer) != 0) return -1;
            // Cleared only after success, so a block that failed stays in the buffer and is tried
            // again by the next write or at close.
            ctx->stored = 0;
        }
        while (ctx->stored == 0 && len - done >= erase) {
            if (mtd_write_block(ctx, data + done) != 0) return -1;
            done += erase;
        }
    }
    return static_cast<ssize_t>(done);
}

// Writes out a partly filled buffer, then erases the given number of blocks, or the rest of the
// partition when blocks is negative. Returns the offset after the last one; the descriptor stays
// where the erasing began.
extern "C" off_t mtd_erase_blocks(MtdWriteContext *ctx, int blocks) {
    const MtdPartition *p = ctx->partition;
    const off_t erase = p->erase_size;
    if (ctx->stored > 0) {
        // The flash takes whole blocks, so the unused end is filled with zeros.
        memset(ctx->buffer + ctx->stored, 0, p->erase_size - ctx->stored);
        if (mtd_write_block(ctx, ctx->buffer) != 0) return -1;
        ctx->stored = 0;
    }
    off_t pos = dev_lseek(ctx->fd, 0, SEEK_CUR);
    if (pos == -1) return -1;
    // Whole blocks left, measured against the partition size and not the write limit: at 0x3C0000
    // of 0x400000 with 0x20000 blocks this is 2.
    off_t left = pos < static_cast<off_t>(p->size) ? (static_cast<off_t>(p->size) - pos) / erase : 0;
    if (blocks < 0) blocks = static_cast<int>(left);
    if (blocks > left) {
        errno = ENOSPC;
        return -1;
    }
    for (int i = 0; i < blocks; ++i, pos += erase) {
        loff_t bpos = pos;
        if (dev_ioctl(ctx->fd, MEMGETBADBLOCK, &bpos) > 0) {
            fprintf(stderr, "mtd: not erasing bad block at 0x%08lx\n", lx(pos));
            // A skipped bad block still uses up one of the requested count.
            continue;
        }
        struct erase_info_user ei = {static_cast<uint32_t>(pos), static_cast<uint32_t>(erase)};
        if (dev_ioctl(ctx->fd, MEMERASE, &ei) < 0)
            fprintf(stderr, "mtd: erase failure at 0x%08lx\n", lx(pos));
    }
    return pos;
}

extern "C" int mtd_write_close(MtdWriteContext *ctx) {
    if (!ctx) return -1;
    // Zero blocks means only the pending data is written. The result is kept so that the
    // descriptor and memory are released even when this fails.
    off_t flushed = mtd_erase_blocks(ctx, 0);
    int closed = dev_close(ctx->fd);
    free(ctx->bad_blocks);
    free(ctx->buffer);
    free(ctx);
    return flushed == -1 || closed != 0 ? -1 : 0;
}

// ---- region read-modify-write ------------------------------------------------------------------

namespace {
// Also serves a half-built region. The write context is not released here, so it must be closed
// first.
void region_free(MtdRegion *r) {
    if (r->read) mtd_read_close(r->read);
    free(r->buffer);
    free(r->block_pos);
    free(r);
}
}  // namespace

// Reads the blocks covering offset and len into memory for editing. The buffer begins at the block
// boundary, so the caller's own bytes start at offset modulo the erase size.
extern "C" MtdRegion *mtd_write_partition_region(const MtdPartition *p, off_t offset, size_t len) {
    if (!p || len == 0 || offset < 0) return nullptr;
    MtdRegion *r = static_cast<MtdRegion *>(calloc(1, sizeof *r));
    if (!r) return nullptr;
    r->read = mtd_read_partition(p);
    // len is compared with the size first, so the subtraction cannot wrap.
    if (!r->read || len > p->size || static_cast<size_t>(offset) > p->size - len) {
        region_free(r);
        return nullptr;
    }
    const size_t erase = p->erase_size;
    r->start = offset - offset % static_cast<off_t>(erase);
    size_t moved = static_cast<size_t>(offset - r->start);
    // Rounds up to whole blocks. For blocks of 0x20000, offset 0x21000 and len 0x1000, start is
    // 0x20000, moved is 0x1000 and the length becomes 0x20000.
    r->length = (len + moved + erase - 1) / erase * erase;
    if (moved) {
        fprintf(stderr, "mtd: unaligned region requested: corrected offset 0x%08llx (%zu bytes)\n",
                llx(r->start), r->length);
    }
    r->blocks = r->length / erase;
    r->buffer = static_cast<char *>(malloc(r->length));
    r->block_pos = static_cast<off_t *>(calloc(r->blocks, sizeof(off_t)));
    if (!r->buffer || !r->block_pos || mtd_read_seek(r->read, r->start) != r->start) {
        region_free(r);
        return nullptr;
    }
    for (size_t i = 0; i < r->blocks; ++i) {
        if (mtd_read_block(p, r->read->fd, r->buffer + i * erase) != 0) {
            region_free(r);
            return nullptr;
        }
        // The read leaves the position after the block, so one erase size back is its true place,
        // which may lie beyond skipped bad blocks.
        r->block_pos[i] = dev_lseek(r->read->fd, 0, SEEK_CUR) - static_cast<off_t>(erase);
    }
    return r;
}

// The memory belongs to the region and is gone after mtd_write_region_close.
extern "C" char *mtd_region_buffer(MtdRegion *r) { return r ? r->buffer : nullptr; }
extern "C" size_t mtd_region_length(const MtdRegion *r) { return r ? r->length : 0; }

// Uses up the region on success and on failure. All its blocks are rewritten, changed or not, and
// the result is the rounded length. After a failure the blocks before the failing one are already
// rewritten.
extern "C" ssize_t mtd_write_region_close(MtdRegion *r) {
    if (!r) return -1;
    // Taken before the read context that holds it is closed.
    const MtdPartition *p = r->read->partition;
    r->write = mtd_write_partition(p);
    if (!r->write) {
        region_free(r);
        return -1;
    }
    mtd_read_close(r->read);
    r->read = nullptr;
    // Each block goes back where it was read from: a block that cannot be written fails the
    // region instead of pushing the rest of it over the data that follows.
    const size_t erase = p->erase_size;
    bool failed = false;
    for (size_t i = 0; i < r->blocks && !failed; ++i) {
        // Leaves room for exactly one block, so mtd_write_block cannot move on to the next.
        mtd_write_set_limit(r->write, r->block_pos[i] + static_cast<off_t>(erase));
        if (mtd_write_seek(r->write, r->block_pos[i]) != r->block_pos[i] ||
            mtd_write_block(r->write, r->buffer + i * erase) != 0)
            failed = true;
    }
    int closed = mtd_write_close(r->write);
    ssize_t length = static_cast<ssize_t>(r->length);
    region_free(r);
    return failed || closed != 0 ? -1 : length;
}
