// Key material: public-key files ("puk"), judged by the signature device and stored in (or
// revoked from) the four key slots of "boot_res", and key bundles handed block by block to the
// key-injection library.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "installer/program.h"
#include "installer/sign.h"
#include "installer/toolbox.h"
#include "kinja.h"
#include "os/signed_file.h"
#include "syscore/devio.h"
#include "syscore/mtd.h"
#include "syscore/termroot.h"

// Installs keys from files in two separate ways. puk_main reads one key file, lets the device
// judge it through ask_device, changes the slot region as the answer says and has the verification
// keys reloaded. install_keybundle opens the injection library, hands it each file of a directory
// whole and closes it again. In both, the first failure ends the work.
static_assert(PUK_SLOTS * PUK_SLOT_SIZE <= 0x20000, "the key slots lie in their region");

namespace {

const size_t kSlotRegionSize = 0x20000;

// Sends the key file to the device: 0 with its answer, or 130 after the messages.
int ask_device(const std::vector<uint8_t> &file, PukRequest *req) {
    memset(req, 0, sizeof *req);
    // No bound is checked here: the caller has already limited the file to 548 or 550 bytes.
    memcpy(req->file, file.data(), file.size());
    req->file_len = static_cast<uint32_t>(file.size());
    int fd = dev_open("/dev/verify", O_RDWR);
    if (fd < 0) {
        fprintf(stderr, "open %s failed \n", "/dev/verify");
    } else {
        int r = dev_ioctl(fd, IOC_INSTALL_PUK, req);
        dev_close(fd);
        if (r < 0) fprintf(stderr, "ioctl failed ret %d \n", r);
        else if (req->result != 0) fprintf(stderr, "ioctl failed result %d \n", static_cast<int>(req->result));
        else return 0;
    }
    // A device that can't be opened, a failed ioctl and a nonzero verdict all end here with the
    // same result.
    fprintf(stderr, "Verification failed\n");
    return 130;
}

}  // namespace

int puk_main(const char *path) {
    const char *table = mtd_table_file();
    if (!table) {
        fprintf(stderr, "No such file or directory \n");
        return 2;
    }
    if (mtd_scan_partitions(table) <= 0) {
        fprintf(stderr, "mtd scan partitons failed \n");
        return 1;
    }
    const MtdPartition *p = mtd_find_partition_by_name("boot_res");
    if (!p) {
        fprintf(stderr, "mtd find partitons failed \n");
        return 1;
    }
    std::string m = term::map_path(path);
    if (access(m.c_str(), F_OK) != 0) {
        fprintf(stderr, "No such file or directory \n");
        return 2;
    }
    int fd = open(m.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "Permission denied \n");
        return 13;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        fprintf(stderr, "fstat get stat failed\n");
        return 1;
    }
    // Checked before the buffer is sized from it, so neither the buffer nor the request sees
    // another length.
    if (st.st_size != 548 && st.st_size != 550) {
        close(fd);
        fprintf(stderr, "Invalid argument \n");
        return 22;
    }
    std::vector<uint8_t> file(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < file.size()) {
        ssize_t n = read(fd, file.data() + got, file.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    // A file that shrank after fstat ends the loop early and is refused here.
    if (got != file.size()) {
        fprintf(stderr, "read key failed\n");
        return 1;
    }
    // The bytes the device judged are the bytes that are stored.
    PukRequest req;
    int r = ask_device(file, &req);
    if (r != 0) return r;
    // Other actions need no change to the slots, so the accepted key ends with success and no
    // write.
    if (req.action != 1 && req.action != 2) return 0;
    // The slot number comes from the device's answer and becomes an offset into the buffer below,
    // so it is bounded first.
    if (req.slot >= PUK_SLOTS) {
        fprintf(stderr, "Verification failed\n");
        return 130;
    }
    MtdRegion *region = mtd_write_partition_region(p, PUK_SLOT_REGION, kSlotRegionSize);
    if (!region) {
        fprintf(stderr, "mtd grab region failed \n");
        return 1;
    }
    // The region may begin inside an erase block, and the remainder is the distance from that
    // block's start. A region at 0x60000 with blocks of 0x40000 would begin 0x20000 into the
    // buffer.
    char *slots = mtd_region_buffer(region) + PUK_SLOT_REGION % p->erase_size;
    if (req.action == 1) {
        memcpy(slots + req.slot * PUK_SLOT_SIZE, file.data(), file.size());
    } else {
        // The named slot and those before it stay, and the later ones are set to 0xFF. Slot 1 of
        // four clears 2 and 3; the last slot clears none.
        for (uint32_t s = req.slot + 1; s < PUK_SLOTS; ++s)
            memset(slots + s * PUK_SLOT_SIZE, 0xFF, PUK_SLOT_SIZE);
    }
    if (mtd_write_region_close(region) < 0) {
        fprintf(stderr, "mtd write region failed\n");
        return 1;
    }
    // Comes after the region is written and closed, and its result becomes the result of the whole
    // install.
    return reload_verify_keys();
}

// Returns 0 when all files were accepted, an errno value when the directory can't be opened, and
// negative codes for later failures. Files are taken in the order readdir gives them, which is not
// sorted.
int install_keybundle(const char *dir) {
    DIR *d = opendir(term::map_path(dir).c_str());
    if (!d) {
        int err = errno;
        perror("opendir");
        return err;
    }
    int r = RkiOpen();
    if (r < 0) {
        closedir(d);
        fprintf(stderr, "install_keybundle RkiOpen error  = %d\n", r);
        return -1018;
    }
    int result = 0;
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..") ||
            !strcasecmp(e->d_name, "manifest.xml"))
            continue;
        std::string path = term::map_path(std::string(dir) + "/" + e->d_name);
        FILE *f = fopen(path.c_str(), "rbe");
        if (!f) {
            fprintf(stderr, "install_keybundle fopen error : %s\n", strerror(errno));
            result = -13;
            break;
        }
        std::vector<unsigned char> block;
        unsigned char buf[4096];
        size_t n;
        bool failed = false;
        int err = 0;
        // Caught here so that running out of memory still closes the file and reaches the closing
        // calls after the loop.
        try {
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                block.insert(block.end(), buf, buf + n);
            failed = ferror(f) != 0;
            // Kept because fclose below may change errno before the message is printed.
            err = errno;
        } catch (const std::bad_alloc &) {
            fclose(f);
            fprintf(stderr, "install_keybundle malloc error : %s\n", strerror(ENOMEM));
            result = -3;
            break;
        }
        fclose(f);
        if (failed) {
            fprintf(stderr, "install_keybundle fread error: %s\n", strerror(err));
            result = -13;
            break;
        }
        int k = RkiInjectKey(static_cast<unsigned int>(block.size()), block.data(), 0);
        if (k < 0) {
            fprintf(stderr, "install_keybundle RkiInjectKey r = %d\n", k);
            result = -13;
            break;
        }
    }
    // Every break out of the loop arrives here, so the directory and the library are closed after
    // success and failure alike.
    closedir(d);
    RkiClose();
    // Every block went in: success, whatever positive value the library gave.
    return result;
}
