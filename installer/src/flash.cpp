// Flash images: kernel, ramdisk and base images ("firmware-kernel", "firmware-ramdisk",
// "firmware-base"), the images of a firmware zip ("firmware"), firmware-update packages ("fwp")
// and the boot logo ("logo").
//
// Every check (signature, header, operating-system version, security level, name) runs before
// the first write; what is checked is what is written (a private copy when others could change the
// file). A write that fails halfway is not rolled back.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "installer/flash.h"
#include "installer/image.h"
#include "installer/program.h"
#include "installer/sign.h"
#include "installer/toolbox.h"
#include "syscore/devio.h"
#include "korva.h"
#include "syscore/mtd.h"
#include "syscore/termroot.h"
#include "work.h"

using installer_work::Payload;
using installer_work::WorkDir;

namespace {

// Puts images into MTD partitions, along two paths that meet in flash_write_file. flash_image
// serves the named firmware partitions and logo_main the boot logo; both verify the signature,
// scan the partition table, look up the partition, inspect the open file, rewind it and hand it
// on. firmware_main unpacks a zip and feeds flash_image one image at a time, while fwp_run flashes
// nothing itself and runs the signed updater program from its package. The partition scan has to
// come before a lookup, and flush_flash comes after the write context is closed.
const size_t kLogoRegion = 0x80000;  // the logo's part of "boot_res"; the key slots follow

// The result points into path, so it lives as long as path does; a path that ends in a slash gives
// an empty name.
const char *base_name(const char *path) {
    const char *s = strrchr(path, '/');
    return s ? s + 1 : path;
}

// Reads up to n bytes (fewer only at the end of the file): the count, or -1.
ssize_t read_full(int fd, char *buf, size_t n) {
    size_t got = 0;
    // A single read may return less than asked before the end of the file. Looping on makes a
    // short count mean the end, which is how flash_write_file knows its last block and how the
    // header reads detect a truncated file.
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// Erased flash reads as 0xFF, so one other byte is enough to make a block count as written.
bool all_erased(const char *buf, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(buf[i]) != 0xFF) return false;
    return true;
}

// The offset of the good block that follows the first n good blocks of the partition (below
// limit), or -1 when there is none.
off_t good_block_offset(const MtdPartition *p, size_t n, off_t limit) {
    char node[32];
    snprintf(node, sizeof node, "/dev/mtd/mtd%d", p->device_index);
    int fd = dev_open(node, O_RDONLY | O_CLOEXEC);
    // Without the node no block can be asked about, so the offset is worked out as if none were
    // bad.
    if (fd < 0) return static_cast<off_t>(n) * p->erase_size;
    off_t pos = 0, found = -1;
    size_t good = 0;
    // A block counts only if it lies wholly below limit.
    for (; pos + static_cast<off_t>(p->erase_size) <= limit; pos += p->erase_size) {
        loff_t at = pos;
        int bad = dev_ioctl(fd, MTD_MEMGETBADBLOCK, &at);
        // A positive answer marks a bad block, and a failed query is treated the same way.
        // EOPNOTSUPP is the exception: a device that has no bad-block query has its blocks counted
        // as good.
        if (bad > 0 || (bad < 0 && errno != EOPNOTSUPP)) continue;
        // The comparison uses the count before this block is added, so it hits on the good block
        // with index n. With n = 2, erase blocks of 0x20000 and a bad block at 0x20000, the good
        // ones are 0, 0x40000 and 0x60000, and the result is 0x60000.
        if (good++ == n) {
            found = pos;
            break;
        }
    }
    dev_close(fd);
    return found;
}

// Writes the open file from its first byte, one erase block at a time (the last one padded with
// 0xFF), within the first usable bytes, then cleans the stale blocks. 0 or 1; *read_errno is set
// when reading the file failed.
int flash_write_file(const MtdPartition *p, MtdWriteContext *wc, int fd, size_t usable,
                     int *read_errno) {
    const size_t erase = p->erase_size;
    std::vector<char> buf(erase);
    size_t blocks = 0;
    *read_errno = 0;
    for (;;) {
        // Refilled on each round, so that a short last read is followed by 0xFF and not by bytes
        // of the block before. With 131072-byte blocks, a file of 300000 bytes gives two full
        // blocks and a third with 37856 bytes of data and 93216 of padding.
        memset(buf.data(), 0xFF, erase);
        ssize_t n = read_full(fd, buf.data(), erase);
        if (n < 0) {
            *read_errno = errno;
            fprintf(stderr, "read : %s\n", strerror(errno));
            return 1;
        }
        // Reached when the file length is an exact multiple of the erase size, or zero; no extra
        // blank block is written then.
        if (n == 0) break;
        if (mtd_write_data(wc, buf.data(), erase) != static_cast<ssize_t>(erase)) {
            fprintf(stderr, "mtd_write_data: %s\n", strerror(errno));
            return 1;
        }
        ++blocks;
        if (static_cast<size_t>(n) < erase) break;
    }
    // The stale rest: blocks that still hold an older, longer image are overwritten with 0xFF,
    // up to the first block that is blank already. Reading starts where the write context
    // stands: after the blocks just written and the bad blocks it stepped over.
    const size_t total = usable / erase;
    if (blocks >= total) return 0;
    off_t next = good_block_offset(p, blocks, static_cast<off_t>(usable));
    if (next < 0) return 0;  // no good block left
    MtdReadContext *rc = mtd_read_partition(p);
    if (!rc || mtd_read_seek(rc, next) != next) {
        fprintf(stderr, "mtd_read_partition: %s\n", strerror(errno));
        if (rc) mtd_read_close(rc);
        return 1;
    }
    int result = 0;
    // Reader and writer advance together: each round looks at the old content of one block and
    // then overwrites it through the same write context that wrote the image. The block count is
    // an upper bound, since bad blocks leave fewer usable ones.
    for (size_t i = blocks; i < total && result == 0; ++i) {
        ssize_t n = mtd_read_data(rc, buf.data(), erase);
        if (n != static_cast<ssize_t>(erase)) {
            if (errno == ENOSPC) break;  // the good blocks are used up
            fprintf(stderr, "mtd_read_data: %s\n", strerror(errno));
            result = 1;
            break;
        }
        // Stopping at the first blank block spares the rest of the partition a needless rewrite.
        if (all_erased(buf.data(), erase)) break;
        memset(buf.data(), 0xFF, erase);
        if (mtd_write_data(wc, buf.data(), erase) != static_cast<ssize_t>(erase)) {
            fprintf(stderr, "mtd_write_data: %s\n", strerror(errno));
            result = 1;
        }
    }
    mtd_read_close(rc);
    return result;
}

}  // namespace

// Asks for an fsync on the partition's own device node; if the node can't be opened or refuses, a
// sync of the whole system takes its place.
void flush_flash(const MtdPartition *p) {
    char node[32];
    snprintf(node, sizeof node, "/dev/mtd/mtd%d", p->device_index);
    int fd = dev_open(node, O_RDONLY | O_CLOEXEC);
    bool done = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) dev_close(fd);
    if (!done) sync();
}

// Returns 0 when the image fits the running system, 8 when the versions disagree and -1018 when a
// version can't be determined. The new version comes from the header name after its first dash, or
// else from the file name.
int check_image_version(const char *partition, const char *path, const char *image_name) {
    char running[256], old_main[256], new_main[256] = "", file_version[256], variant[256];
    if (get_drovak_version(running, sizeof running) != 0 ||
        get_main_version_from_str(old_main, running) != 0)
        return -1018;
    const char *dash = strchr(image_name, '-');
    bool from_name = false;
    if (dash) {
        const char *v = dash + 1;
        // A header name with a dash is enough for the other partitions. For "kernel", the three
        // listed prefixes send the lookup to the file name instead: "Linux-3.0.56" is judged by
        // its file name, while "Linux-3.10.14" is judged by the header.
        from_name = strcmp(partition, "kernel") != 0 ||
                    (strncmp(v, "3.0.56", 6) != 0 && strncmp(v, "3.6.5", 5) != 0 &&
                     strncmp(v, "4.1.15", 6) != 0);
    }
    if (from_name) {
        if (get_main_version_from_str(new_main, dash + 1) != 0) return -1018;
    } else if (get_os_version_from_filename(new_main, variant, base_name(path)) != 0) {
        return -1018;
    }
    // Three characters are compared, so 4.1.15 and 4.1.20 agree on "4.1", while 3.0.56 and 3.6.5
    // differ in the third.
    if (strncmp(old_main, new_main, 3) != 0) {
        fprintf(stderr, "Drovak version not match, mtdname:%s, oldVersion:%s, newVersion:%s\n",
                partition, old_main, new_main);
        return 8;
    }
    char mach[92] = "";  // OsRegGetValue writes up to 91 characters and a NUL
    if (OsRegGetValue("ro.fac.mach", mach) > 0 &&
        (!strcasecmp(mach, "KN706") || !strcasecmp(mach, "KN908"))) {
        if (get_os_version_from_filename(file_version, variant, base_name(path)) != 0) return -1018;
        // The number after the last dot decides: 4.1.66 is refused on these two machines unless
        // the variant is CardReader, and 4.1.67 passes with any variant. A version without a dot
        // is parsed as a whole.
        const char *last = strrchr(file_version, '.');
        long minor = strtol(last ? last + 1 : file_version, nullptr, 10);
        if (minor <= 66 && strcasecmp(variant, "CardReader") != 0) {
            fprintf(stderr, "KN706/KN908 version not match,osVersion:%s\n", file_version);
            return 8;
        }
    }
    return 0;
}

// Returns 0 after a complete write, 130 when the signature fails, the result of
// check_image_version when the version is refused, and 1 for the other failures. The pattern is
// the text that the header name must contain.
int flash_image(const char *partition, const char *path, const char *pattern) {
    if (!mtd_table_file()) {
        fprintf(stderr, "no mtd file in /proc or /startup\n");
        return 1;
    }
    VerifiedFile vf;
    if (vf.open(path) != 0 || verify_file_sign(vf.path(), 0, 0, vf.shown()) != 0) {
        fprintf(stderr, "Verification failed\n");
        return 130;
    }
    if (mtd_scan_partitions(mtd_table_file()) <= 0) {
        fprintf(stderr, "mtd_scan_partitions failed\n");
        return 1;
    }
    const MtdPartition *p = mtd_find_partition_by_name(partition);
    if (!p) {
        fprintf(stderr, "mtd_find_partition_by_name failed\n");
        return 1;
    }
    size_t size = 0, erase = 0;
    if (mtd_partition_info(p, &size, &erase, nullptr) != 0 || erase == 0) {
        fprintf(stderr, "mtd_partition_info failed\n");
        return 1;
    }
    // From here on the one descriptor serves the header read, the size check and the write, so all
    // three see the same file.
    int fd = term_open(vf.path(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "open %s : %s\n", path, strerror(errno));
        return 1;
    }
    // Closes the image on every return below, which keeps the many early exits free of cleanup
    // code.
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fd};
    uint8_t head[IMAGE_HEADER_SIZE];
    if (read_full(fd, reinterpret_cast<char *>(head), sizeof head) !=
        static_cast<ssize_t>(sizeof head)) {
        // A file shorter than the header ends without a read error, so errno may be 0 here; EIO
        // then stands in for it.
        fprintf(stderr, "read %s : %s\n", path, strerror(errno ? errno : EIO));
        return 1;
    }
    ImageHeader h;
    if (load_image_header(head, sizeof head, &h) != 0) {
        fprintf(stderr, "load_image_header\n");
        return 1;
    }
    // The version may have to come from the file name, so this takes the path the caller gave and
    // not vf.path().
    int r = check_image_version(partition, path, h.name);
    if (r != 0) return r;
    // An image may keep or raise the level but not lower it: with a current level of 3, an image
    // of level 2 is refused and one of level 3 passes.
    if (static_cast<int32_t>(h.security_level) < security_level) {
        fprintf(stderr, "Please upgrade %s to increase security level\n", partition);
        return 1;
    }
    // A case-sensitive search anywhere in the header name. It catches an image meant for another
    // partition, such as one named "RAMDISK" offered as the kernel.
    if (!strstr(h.name, pattern)) {
        fprintf(stderr, "%s not in %s\n", pattern, h.name);
        return 1;
    }
    // An image longer than the partition would be cut: refused before anything is written.
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > size) {
        fprintf(stderr, "%s is too big for %s\n", path, partition);
        return 1;
    }
    // The header read moved the file offset. Without the rewind the write would start behind the
    // header and leave it out of the partition.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        fprintf(stderr, "read %s : %s\n", path, strerror(errno));
        return 1;
    }
    MtdWriteContext *wc = mtd_write_partition(p);
    if (!wc) {
        fprintf(stderr, "mtd_write_partition: %s\n", strerror(errno));
        return 1;
    }
    int read_errno = 0;
    r = flash_write_file(p, wc, fd, size, &read_errno);
    // Closing can fail too, and a failed close makes the whole write fail. An earlier error keeps
    // its own result, and the flush below runs in either case.
    if (mtd_write_close(wc) != 0 && r == 0) {
        fprintf(stderr, "mtd_write_close: %s\n", strerror(errno));
        r = 1;
    }
    flush_flash(p);
    if (r != 0) return r;
    fprintf(stderr, "installer firmware-%s done.\n", partition);
    return 0;
}

// Takes the images in table order: kernel, ramdisk, base. Each is unpacked, flashed and deleted
// before the next, so the work directory need not hold them all at once. The first failure ends
// the run, and a zip without a single match gives -1018.
int firmware_main(const char *work, const void *payload, size_t length) {
    static const struct {
        const char *pattern, *prefix, *partition, *name;
    } kImages[] = {{"kernel*", "kernel", "kernel", "Linux"},
                   {"ramdisk*", "ramdisk", "ramdisk", "RAMDISK"},
                   {"base*", "base", "base", "BASE"}};
    bool found = false;
    for (const auto &k : kImages) {
        const char *inc[] = {k.pattern, nullptr};
        // Entries whose names step up to a parent directory are left out, since they could land
        // outside the work directory.
        const char *exc[] = {"../*", "*/../*", nullptr};
        std::vector<std::string> names;
        int st = extract_file(ARCHIVE_KIND_ZIP, payload, length, work, inc, exc, EXTRACT_OPTIONS,
                              0500, &names);
        if (st != 0) {
            if (st == EXTRACT_TOO_BIG) {
                fprintf(stderr, "package is too big for pos!\n");
                return 28;
            }
            fprintf(stderr, "extract_file ret=%d\n", st);
            return st;
        }
        if (names.empty()) continue;
        found = true;
        std::string file = std::string(work) + "/" + names[0];
        int r = 0;
        struct stat st_file;
        // lstat doesn't follow a symbolic link, so a link that came out of the zip isn't taken for
        // an image.
        if (lstat(term::map_path(file).c_str(), &st_file) == 0 && S_ISREG(st_file.st_mode) &&
            !strncmp(names[0].c_str(), k.prefix, strlen(k.prefix)))
            r = flash_image(k.partition, file.c_str(), k.name);
        remove_file(file.c_str(), REMOVE_RECURSIVE | REMOVE_FORCE);
        if (r != 0) return r;
    }
    return found ? 0 : -1018;
}

int firmware_file_main(const char *path) {
    if (!path) {
        print_usage();
        return 1;
    }
    // The images are checked one by one once unpacked; the copy keeps the archive that is
    // unpacked the one that was opened.
    VerifiedFile vf;
    if (vf.open(path) != 0) {
        // Saved first, because printing the message may change errno, which is also the result.
        int err = errno;
        fprintf(stderr, "open file: %s\n", strerror(err));
        return err;
    }
    Payload p;
    if (p.open(vf.path()) != 0) return p.error ? p.error : 1;
    WorkDir work;
    if (!work.make("/tmp", "kernel-", 0755)) return 1;
    return firmware_main(work.path.c_str(), p.data, p.length);
}

namespace {

int fwp_run(const char *path) {
    VerifiedFile vf;
    if (vf.open(path) != 0 || verify_file_sign(vf.path(), 0, 0, vf.shown()) != 0) {
        fprintf(stderr, "Verification failed\n");
        return 130;
    }
    // Leftovers of earlier runs.
    if (DIR *d = opendir(term::map_path("/data/tmp").c_str())) {
        // The names are collected first and removed after closedir, because deleting entries while
        // readdir walks the directory may disturb the walk. The prefix is the one that work.make
        // gets below.
        std::vector<std::string> old;
        while (struct dirent *e = readdir(d))
            if (!strncmp(e->d_name, "fwp-", 4)) old.push_back(std::string("/data/tmp/") + e->d_name);
        closedir(d);
        for (const auto &o : old)
            remove_file(o.c_str(), REMOVE_RECURSIVE | REMOVE_FORCE);
    }
    Payload p;
    if (p.open(vf.path()) != 0) {
        // No descriptor means that the package couldn't be opened; other failures of the payload
        // end with 28.
        if (p.fd < 0) {
            fprintf(stderr, "open %s : %s\n", path, strerror(p.error));
            return 1;
        }
        return 28;
    }
    WorkDir work;
    if (!work.make("/data/tmp", "fwp-", 0755)) return 1;
    const char *exc[] = {"../*", "*/../*", nullptr};
    std::vector<std::string> names;
    int st = extract_file(ARCHIVE_KIND_ZIP, p.data, p.length, work.path.c_str(), nullptr, exc,
                          EXTRACT_OPTIONS, 0500, &names);
    if (st != 0) {
        fprintf(stderr, "extract_file ret=%d\n", st);
        if (st == EXTRACT_TOO_BIG) {
            fprintf(stderr, "%s is too big for pos!\n", path);
            return 28;
        }
        return 1;
    }
    std::string updater = work.path + "/updater";
    struct stat ust;
    bool listed = false;
    for (const auto &n : names)
        listed = listed || n == "updater";
    // The updater must be among the names just unpacked and be a regular file itself, not a link
    // to one.
    if (!listed || lstat(term::map_path(updater).c_str(), &ust) != 0 || !S_ISREG(ust.st_mode)) {
        fprintf(stderr, "ERR: file miss when extracting file\n");
        return 2;
    }
    // Checked where it lies: the directory is root's and only root can write into it.
    if (verify_file_sign(updater.c_str(), 0, 0) != 0) {
        fprintf(stderr, "Verification failed\n");
        return 130;
    }
    std::string dir = term::map_path(work.path), prog = term::map_path(updater);
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 1;
    }
    if (pid == 0) {
        // For a process with root's effective id these calls set the real and saved ids as well,
        // so the updater runs wholly as root. The exit code 13 reaches the caller through the wait
        // below.
        if (setgid(0) != 0 || setuid(0) != 0) {
            fprintf(stderr, "Permission denied\n");
            _exit(13);
        }
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl(prog.c_str(), "updater", static_cast<char *>(nullptr));
        // execl returns only on failure. _exit leaves the child without running the parent's exit
        // handlers or flushing its inherited stdio buffers.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
    // An updater that exits with 3 is reported and returned as 3. One killed by signal 9 has no
    // exit code: the raw status is printed and the result is 1.
    fprintf(stderr, "updater: updater quit (%d)\n",
            WIFEXITED(status) ? WEXITSTATUS(status) : status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int fwp_main(int argc, char **argv) {
    if (argc < 2) {
        print_usage();
        return 1;
    }
    int r = fwp_run(argv[1]);
    // Runs on failure too, since an updater may have written data before it gave up.
    sync_data();
    fprintf(stderr, r == 0 ? "installer fwp done.\n" : "installer fwp failed.\n");
    return r;
}

namespace {

// Everything of the logo up to the write: 0 with the partition, the usable size and the open
// file, or the result.
int logo_checks(const char *path, const MtdPartition **part, size_t *usable, int *fd_out) {
    // A partition of its own is preferred. In the shared "boot_res" the usable size is cut to the
    // logo's part, whatever the size of the partition.
    const MtdPartition *p = mtd_find_partition_by_name("boot_logo");
    bool res = false;
    if (!p) {
        p = mtd_find_partition_by_name("boot_res");
        res = true;
    }
    if (!p) {
        fprintf(stderr, "mtd_find_partition_by_name failed\n");
        return 1;
    }
    size_t size = 0, erase = 0;
    if (mtd_partition_info(p, &size, &erase, nullptr) != 0 || erase == 0) {
        fprintf(stderr, "mtd_partition_info failed\n");
        return 1;
    }
    if (res) {
        if (size < kLogoRegion) {
            fprintf(stderr, "mtd partition size error\n");
            return 1;
        }
        size = kLogoRegion;
    }
    int fd = term_open(path, O_RDONLY | O_CLOEXEC, 0);
    struct stat st;
    unsigned char head[6] = {0};
    // The order matters: each test relies on the ones before it, so st is read only after fstat
    // has filled it.
    bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<uint64_t>(st.st_size) <= size &&
              read_full(fd, reinterpret_cast<char *>(head), sizeof head) ==
                  static_cast<ssize_t>(sizeof head) &&
              head[0] == 'B' && head[1] == 'M';
    if (ok) {
        // The declared bitmap size, with the signature trailer after it, must fit too.
        uint32_t declared = static_cast<uint32_t>(head[2]) | static_cast<uint32_t>(head[3]) << 8 |
                            static_cast<uint32_t>(head[4]) << 16 |
                            static_cast<uint32_t>(head[5]) << 24;
        // Widened to 64 bits so that the sum can't wrap. In "boot_res" the limit is 524288, so the
        // largest declared size is 524004. Size bytes 36 10 0E 00 are read low byte first as
        // 921654, which is refused there but fits a large enough "boot_logo".
        ok = declared != 0 && static_cast<uint64_t>(declared) + 284 <= size;
    }
    if (!ok || lseek(fd, 0, SEEK_SET) != 0) {
        if (fd >= 0) close(fd);
        fprintf(stderr, "invalid logo file\n");
        return 1;
    }
    *part = p;
    *usable = size;
    *fd_out = fd;
    return 0;
}

}  // namespace

int logo_main(int argc, char **argv) {
    if (argc < 2) {
        print_usage();
        return 1;
    }
    const char *table = mtd_table_file();
    if (!table) {
        fprintf(stderr, "no mtd file in /proc or /startup\n");
        return 1;
    }
    VerifiedFile vf;
    if (vf.open(argv[1]) != 0 || verify_file_sign(vf.path(), 0, 0, vf.shown()) != 0) {
        fprintf(stderr, "Verification failed\n");
        // _exit runs no destructors, so the verified file has to be let go by hand first.
        vf.discard();
        fflush(stdout);
        fflush(stderr);
        _exit(130);
    }
    if (mtd_scan_partitions(table) <= 0) {
        fprintf(stderr, "mtd_scan_partitions failed\n");
        return 1;
    }
    const MtdPartition *p = nullptr;
    size_t usable = 0;
    int fd = -1;
    int r = logo_checks(vf.path(), &p, &usable, &fd);
    if (r != 0) return r;
    MtdWriteContext *wc = mtd_write_partition(p);
    if (!wc) {
        fprintf(stderr, "mtd_write_partition: %s\n", strerror(errno));
        close(fd);
        return 1;
    }
    // Bad blocks that are stepped over push the writer further along the partition; the limit
    // keeps it within the usable part, which in "boot_res" ends where the key slots begin.
    mtd_write_set_limit(wc, static_cast<off_t>(usable));
    int read_errno = 0;
    r = flash_write_file(p, wc, fd, usable, &read_errno);
    close(fd);
    // A failed read of the file is returned as its errno value, unlike in flash_image, where it
    // stays 1.
    if (r != 0 && read_errno) r = read_errno;
    if (mtd_write_close(wc) != 0 && r == 0) {
        fprintf(stderr, "mtd_write_close: %s\n", strerror(errno));
        r = 1;
    }
    flush_flash(p);
    if (r != 0) return r;
    fprintf(stderr, "installer logo done.\n");
    return 0;
}
