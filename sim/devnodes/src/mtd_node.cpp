// The MTD character devices "/dev/mtd/mtdN": NAND rules on a file-backed image.
//
// Erase sets a block to 0xFF; a write can only clear bits (new = old AND data), so a write without
// an erase fails verification. Faults come from the partition's state file (see sim/flashstate.h).
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-abi.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/exitcodes.h"
#include "sim/flashstate.h"
#include "syscore/devio.h"
#include "syscore/termroot.h"

namespace {

// Simulates NAND partitions with two files each: an image holding the bytes and a state file
// holding a header followed by one record per erase block. Read, write and ioctl lock the state
// file and read the header again first, so faults and counters changed through another descriptor
// take effect at once. Writes AND the new data into the old, erases fill whole blocks with 0xFF,
// and both count steps towards an armed power cut. The read and write position is the image
// descriptor's own file offset. The end of the file builds the table of all the simulated devices.
struct Node {
    int state_fd;
    sim::FlashHeader hdr;
};

// Holds the state file's lock for one operation.
struct Locked {
    explicit Locked(int fd) : fd_(fd) { flock(fd_, LOCK_EX); }
    ~Locked() { flock(fd_, LOCK_UN); }
    int fd_;
};

bool read_block_state(const Node *n, uint32_t b, sim::FlashBlock *out) {
    // Block records follow the header without gaps, so block 3 starts three records after it. A
    // false result means the record was not read in full.
    off_t at = sizeof(sim::FlashHeader) + static_cast<off_t>(b) * sizeof(sim::FlashBlock);
    return pread(n->state_fd, out, sizeof *out, at) == static_cast<ssize_t>(sizeof *out);
}
void write_block_state(const Node *n, uint32_t b, const sim::FlashBlock &st) {
    off_t at = sizeof(sim::FlashHeader) + static_cast<off_t>(b) * sizeof(sim::FlashBlock);
    (void)!pwrite(n->state_fd, &st, sizeof st, at);
}
bool read_header(Node *n) {
    // The erase size is a divisor throughout, so a header with zero there is refused along with
    // one whose magic is wrong.
    return pread(n->state_fd, &n->hdr, sizeof n->hdr, 0) == static_cast<ssize_t>(sizeof n->hdr) &&
           n->hdr.magic == sim::kFlashStateMagic && n->hdr.erase_size > 0;
}
void write_header(const Node *n) { (void)!pwrite(n->state_fd, &n->hdr, sizeof n->hdr, 0); }

// Counts one write step; at the step "mtd cut" chose the power fails: the process ends at once
// (the step not done) and the cut is spent, so the restarted program runs on.
void step(Node *n) {
    // Zero means no cut is armed, and steps are then not counted.
    if (n->hdr.cut_at == 0) return;
    // The count is kept in the file, so it carries on across operations and processes. With cut_at
    // 3, the first two calls save steps 1 and 2 and return; the third ends the process.
    if (++n->hdr.steps < n->hdr.cut_at) {
        write_header(n);
        return;
    }
    n->hdr.cut_at = 0;
    n->hdr.steps = 0;
    // The cleared header must reach the file before the exit, or the restarted program would be
    // cut again. The exit runs no destructors; the lock goes when the kernel closes the
    // descriptors.
    write_header(n);
    _exit(SIM_EXIT_POWERCUT);
}

// Reads image bytes; what lies past the file's end is erased flash.
void image_read(int fd, void *buf, size_t len, off_t at) {
    ssize_t r = pread(fd, buf, len, at);
    // A failed read counts as no bytes, so the whole buffer becomes 0xFF. With 60 of 100 bytes
    // read, the last 40 are filled.
    size_t got = r > 0 ? static_cast<size_t>(r) : 0;
    if (got < len) memset(static_cast<char *>(buf) + got, 0xFF, len - got);
}

int match(const char *path) {
    const char *p = "/dev/mtd/mtd";
    if (strncmp(path, p, strlen(p)) != 0) return 0;
    const char *d = path + strlen(p);
    // At least one digit must follow and nothing else may: /dev/mtd/mtd0 matches, /dev/mtd/mtd and
    // /dev/mtd/mtd0ro do not. The open relies on this when it parses the index.
    if (!*d) return 0;
    for (; *d; ++d)
        if (*d < '0' || *d > '9') return 0;
    return 1;
}

int node_open(const char *platform_path, const char *mapped, int flags, void **state) {
    int index = atoi(platform_path + strlen("/dev/mtd/mtd"));
    std::string sp = sim::flash_state_path(term_root(), index);
    int sfd = open(sp.c_str(), O_RDWR | O_CLOEXEC);
    if (sfd < 0) {
        errno = ENODEV;
        return -1;
    }
    Node *n = new Node{sfd, {}};
    if (!read_header(n)) {
        close(sfd);
        delete n;
        errno = ENODEV;
        return -1;
    }
    // Only the access mode is taken from the caller's flags, so creation or truncation asked for
    // there has no effect on the image.
    int fd = open(mapped, (flags & O_ACCMODE) | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        close(sfd);
        delete n;
        errno = err;
        return -1;
    }
    // The image is made on first use: all erased.
    {
        Locked l(sfd);
        // A descriptor of its own, since the caller may have opened the node read-only. If the
        // image cannot be opened for writing it stays short, and image_read supplies the missing
        // 0xFF bytes.
        int wfd = open(mapped, O_RDWR | O_CLOEXEC);
        off_t end = wfd >= 0 ? lseek(wfd, 0, SEEK_END) : -1;
        // Only the missing tail is written: an image of 256 KiB in a 1 MiB partition gets 768 KiB
        // of 0xFF and keeps its present bytes.
        if (end >= 0 && end < static_cast<off_t>(n->hdr.size)) {
            std::vector<unsigned char> ff(n->hdr.size - static_cast<size_t>(end), 0xFF);
            (void)!pwrite(wfd, ff.data(), ff.size(), end);
        }
        if (wfd >= 0) close(wfd);
    }
    *state = n;
    return fd;
}

int node_close(int fd, void *state) {
    Node *n = static_cast<Node *>(state);
    close(n->state_fd);
    delete n;
    return close(fd);
}

ssize_t node_read(int fd, void *state, void *buf, size_t len) {
    Node *n = static_cast<Node *>(state);
    Locked l(n->state_fd);
    if (!read_header(n)) {
        errno = EIO;
        return -1;
    }
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0) return -1;
    if (pos >= static_cast<off_t>(n->hdr.size)) return 0;
    if (len > n->hdr.size - static_cast<size_t>(pos)) len = n->hdr.size - static_cast<size_t>(pos);
    image_read(fd, buf, len, pos);
    // Injected ECC events land on the block's next read.
    bool changed = false;
    // Visits each block the read touches. With 0x20000-byte blocks, 0x200 bytes from 0x1FF00 end
    // at 0x200FF, so blocks 0 and 1 are visited. A zero length has no last byte and must skip the
    // loop.
    for (uint32_t b = static_cast<uint32_t>(pos / n->hdr.erase_size);
         len && b <= (pos + len - 1) / n->hdr.erase_size; ++b) {
        sim::FlashBlock st;
        if (!read_block_state(n, b, &st) || (st.ecc_corrected == 0 && st.ecc_failed == 0)) continue;
        // The block's pending events move into the partition totals and are then cleared, so a
        // second read does not count them again.
        n->hdr.ecc_corrected += st.ecc_corrected;
        n->hdr.ecc_failed += st.ecc_failed;
        st.ecc_corrected = st.ecc_failed = 0;
        write_block_state(n, b, st);
        changed = true;
    }
    if (changed) write_header(n);
    // The positioned reads leave the file offset alone, so it is moved here by hand.
    lseek(fd, pos + static_cast<off_t>(len), SEEK_SET);
    return static_cast<ssize_t>(len);
}

ssize_t node_write(int fd, void *state, const void *buf, size_t len) {
    Node *n = static_cast<Node *>(state);
    Locked l(n->state_fd);
    if (!read_header(n)) {
        errno = EIO;
        return -1;
    }
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0) return -1;
    if (pos >= static_cast<off_t>(n->hdr.size)) {
        errno = ENOSPC;
        return -1;
    }
    if (len > n->hdr.size - static_cast<size_t>(pos)) len = n->hdr.size - static_cast<size_t>(pos);
    std::vector<unsigned char> cell(len);
    image_read(fd, cell.data(), len, pos);
    const unsigned char *in = static_cast<const unsigned char *>(buf);
    uint32_t cur = UINT32_MAX;
    sim::FlashBlock st{};
    // By runs of bytes within one erase block, and within one page while a power cut is armed
    // (each page is a step: a cut keeps the pages written before it).
    for (size_t i = 0; i < len;) {
        const off_t at = pos + static_cast<off_t>(i);
        const uint32_t b = static_cast<uint32_t>(at / n->hdr.erase_size);
        // The run's end is an index into the buffer, not a flash offset. With 0x20000-byte blocks,
        // 0x3000 bytes written at 0x1F000 split into runs ending at 0x1000 and 0x3000.
        size_t end = std::min(len, static_cast<size_t>((static_cast<off_t>(b) + 1) * n->hdr.erase_size - pos));
        if (b != cur) {
            // Cleared first, so that a record that cannot be read does not leave the previous
            // block's fault in force.
            st = sim::FlashBlock{};
            read_block_state(n, b, &st);
            cur = b;
        }
        if (n->hdr.cut_at != 0) {
            end = std::min(end, static_cast<size_t>((at / sim::kFlashPageSize + 1) * sim::kFlashPageSize - pos));
            // The first run counts as a step even when it starts in the middle of a page.
            if (i == 0 || at % sim::kFlashPageSize == 0) {
                // The step may not return, so the bytes merged so far must be in the image before
                // it is taken.
                if (i > 0) (void)!pwrite(fd, cell.data(), i, pos);
                step(n);
            }
        }
        // A block that turns bad keeps its old bytes while the write still reports full length, so
        // only reading back shows the fault. Elsewhere, 0x3C written over 0xF0 leaves 0x30.
        if (!st.turns_bad)  // else the cells do not take the data
            for (size_t k = i; k < end; ++k) cell[k] &= in[k];
        i = end;
    }
    if (pwrite(fd, cell.data(), len, pos) != static_cast<ssize_t>(len)) return -1;
    lseek(fd, pos + static_cast<off_t>(len), SEEK_SET);
    return static_cast<ssize_t>(len);
}

off_t node_lseek(int fd, void *state, off_t offset, int whence) {
    Node *n = static_cast<Node *>(state);
    // The end is the partition size from the header, not the length of the image file, which can
    // differ.
    if (whence == SEEK_END) return lseek(fd, static_cast<off_t>(n->hdr.size) + offset, SEEK_SET);
    return lseek(fd, offset, whence);
}

int node_ioctl(int fd, void *state, unsigned long request, void *arg) {
    Node *n = static_cast<Node *>(state);
    Locked l(n->state_fd);
    if (!read_header(n)) {
        errno = EIO;
        return -1;
    }
    const uint32_t erase = n->hdr.erase_size;
    switch (request) {
        case MEMGETINFO: {
            struct mtd_info_user info;
            memset(&info, 0, sizeof info);
            info.type = MTD_NANDFLASH;
            info.flags = MTD_CAP_NANDFLASH;
            info.size = n->hdr.size;
            info.erasesize = erase;
            info.writesize = 2048;
            info.oobsize = 64;
            memcpy(arg, &info, sizeof info);
            return 0;
        }
        case MEMERASE: {
            struct erase_info_user ei;
            memcpy(&ei, arg, sizeof ei);
            // Only whole blocks inside the partition can be erased. The sum is taken in 64 bits
            // because 0xFFFE0000 plus 0x20000 would wrap to 0 in 32 and pass the size check.
            if (ei.start % erase || ei.length % erase || ei.length == 0 ||
                static_cast<uint64_t>(ei.start) + ei.length > n->hdr.size) {
                errno = EINVAL;
                return -1;
            }
            // The whole range is checked before anything is erased, so one bad block leaves all
            // the others untouched.
            for (uint32_t b = ei.start / erase; b < (ei.start + ei.length) / erase; ++b) {
                sim::FlashBlock st{};
                read_block_state(n, b, &st);
                if (st.bad) {
                    errno = EIO;
                    return -1;
                }
            }
            std::vector<unsigned char> ff(erase, 0xFF);
            for (uint32_t at = ei.start; at < ei.start + ei.length; at += erase) {
                // Taken before the block is filled: a cut at the second step leaves the first
                // block erased and the rest as they were.
                step(n);
                if (pwrite(fd, ff.data(), ff.size(), at) != static_cast<ssize_t>(ff.size())) return -1;
            }
            return 0;
        }
        case MEMGETBADBLOCK:
        case MEMSETBADBLOCK: {
            loff_t off;
            memcpy(&off, arg, sizeof off);
            // Only the query is refused by this flag; marking a block bad still works.
            if (request == MEMGETBADBLOCK && (n->hdr.flags & sim::kFlashNoBadBlockSupport)) {
                errno = EOPNOTSUPP;
                return -1;
            }
            if (off < 0 || off >= static_cast<loff_t>(n->hdr.size)) {
                errno = EINVAL;
                return -1;
            }
            uint32_t b = static_cast<uint32_t>(off / erase);
            sim::FlashBlock st{};
            read_block_state(n, b, &st);
            // The answer is the return value itself, 1 for bad and 0 for good, and arg is not
            // written.
            if (request == MEMGETBADBLOCK) return st.bad ? 1 : 0;
            // Marking a block twice must not raise the bad-block total twice.
            if (!st.bad) {
                st.bad = 1;
                write_block_state(n, b, st);
                n->hdr.bad_blocks++;
                write_header(n);
            }
            return 0;
        }
        case ECCGETSTATS: {
            // Events still pending on blocks not yet read are missing from these totals, as
            // node_read adds them.
            struct mtd_ecc_stats s = {n->hdr.ecc_corrected, n->hdr.ecc_failed, n->hdr.bad_blocks, 0};
            memcpy(arg, &s, sizeof s);
            return 0;
        }
        default:
            errno = ENOTTY;
            return -1;
    }
}

// The entries go by position; the last is the mmap handler, which this device does not have.
const devio_ops kMtdOps = {"mtd", match, node_open, node_close, node_read, node_write, node_lseek,
                           node_ioctl, nullptr};

}  // namespace

extern const devio_ops *const kSimUartSwitchOps;
extern const devio_ops *const kSimThk88Ops;
extern const devio_ops *const kSimBinderOps;
extern const devio_ops *const kSimVerifyOps;
extern const devio_ops *const kSimSysfsAttrOps;
extern const devio_ops *const kSimBblOps;
extern const devio_ops *const kSimMsrOps;
extern const devio_ops *const kSimRtcOps;
extern const devio_ops *const kSimSuspendOps;
extern const devio_ops *const kSimWakeEventOps;

// The array is static, so the pointer stays valid after the call, and the null entry marks its
// end. A new device needs a declaration above and an entry before that null.
extern "C" const devio_ops *const *sim_devnodes(void) {
    static const devio_ops *const list[] = {&kMtdOps,       kSimUartSwitchOps, kSimThk88Ops,
                                            kSimBinderOps,  kSimVerifyOps,     kSimSysfsAttrOps,
                                            kSimBblOps,     kSimMsrOps,        kSimRtcOps,
                                            kSimSuspendOps, kSimWakeEventOps,
                                            nullptr};
    return list;
}
