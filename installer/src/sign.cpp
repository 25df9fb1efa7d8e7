// Signature checks of the installer over the signature device, and the private copies that keep
// a checked file from being swapped before it is used.
#include "installer/sign.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "installer/toolbox.h"
#include "os/os_calls.h"
#include "os/signed_file.h"
#include "syscore/devio.h"
#include "syscore/termroot.h"

extern "C" {
// Read by the checks below: at 0 a failed signature stays failed, while 1 and 2 let non-strict
// failures pass, with a message on stderr.
uint32_t drovak_debug_level = 0;
int32_t security_level = 0;
int32_t verify_lib_en = 0;
}

// Length of the file without its signature trailer, or -1 when fstat fails. The trailer is
// recognised by the version prefix at the start of the last 16 bytes; a file without it counts
// whole.
int64_t signed_payload_length(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    int64_t size = st.st_size;
    char tail[16];
    if (size >= SIGNED_TRAILER_SIZE &&
        pread(fd, tail, sizeof tail, size - 16) == static_cast<ssize_t>(sizeof tail) &&
        memcmp(tail, SIGNED_VERSION_PREFIX, strlen(SIGNED_VERSION_PREFIX)) == 0)
        size -= SIGNED_TRAILER_SIZE;
    // pread leaves the offset alone, so this rewind is what makes the caller's next read start at
    // the first payload byte.
    lseek(fd, 0, SEEK_SET);
    return size;
}

namespace {

// Picks the name for messages: the display name, then the path, then an empty string, so that "%s"
// never gets a null pointer.
const char *shown_or(const char *shown, const char *path) {
    return shown ? shown : path ? path : "";
}

// Turns a failed check into 0 after saying so on stderr. Whether the debug level permits that is
// decided by the callers.
int accept_at_level(int r, const char *path) {
    fprintf(stderr, "debug_level%u: OK.  But \"%s\" sign invalid under debug_level0\n",
            drovak_debug_level, path);
    (void)r;
    return 0;
}

}  // namespace

// With strict set, the result of OsVerifySign is returned unchanged at every debug level.
// Otherwise level 2 accepts a failure for any key class and level 1 only for class 2, so a class 1
// failure at level 1 is still returned.
int verify_file_sign(const char *path, int key_class, int strict, const char *shown) {
    int r = OsVerifySign(path, key_class);
    if (r == 0 || strict) return r;
    if (drovak_debug_level == 2 || (drovak_debug_level == 1 && key_class == 2))
        return accept_at_level(r, shown_or(shown, path));
    return r;
}

// Differs from verify_file_sign at level 1, which here accepts a failure whatever the key class.
int verify_lib_sign(const char *path, int key_class, int strict, const char *shown) {
    int r = OsVerifySign(path, key_class);
    if (r == 0 || strict) return r;
    if (drovak_debug_level == 1 || drovak_debug_level == 2)
        return accept_at_level(r, shown_or(shown, path));
    return r;
}

// For files whose signature is kept apart: the trailer is handed over by the caller instead of
// being read from the end of the file. Levels 1 and 2 act as in verify_lib_sign.
int verify_detached_sign(const char *path, const void *trailer, int key_class, int strict,
                         const char *shown) {
    int r = OsVerifySignExternal(path, trailer, key_class);
    if (r == 0 || strict) return r;
    if (drovak_debug_level == 1 || drovak_debug_level == 2) {
        fprintf(stderr, "debug_level1&2: OK.  But \"%s\" sign invalid under debug_level0\n",
                shown_or(shown, path));
        return 0;
    }
    return r;
}

// Checks the ELF files lying directly in dir and stops at the first bad one with -1.
// Subdirectories are not entered, and a directory that cannot be opened counts as having nothing
// to check.
int MyOsVerifySign(const char *dir, int key_class) {
    std::string m = term::map_path(dir ? dir : "");
    DIR *d = opendir(m.c_str());
    if (!d) return 0;
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    // readdir promises no order; sorting makes the same file be reported first on each run.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string path = std::string(dir) + "/" + n;
        // A link is checked as the file it leads to, so a library cannot hide behind one.
        struct stat st;
        if (stat(term::map_path(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        int fd = open(term::map_path(path).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        unsigned char magic[4] = {0};
        ssize_t got = read(fd, magic, sizeof magic);
        close(fd);
        // Files shorter than four bytes or without the ELF magic are not libraries and need no
        // signature here.
        if (got != 4 || memcmp(magic, "\x7F" "ELF", 4) != 0) continue;
        int r = verify_lib_sign(path.c_str(), key_class, 0);
        if (r != 0) {
            fprintf(stderr, "MyOsVerifySign %s ret=%d\n", n.c_str(), r);
            return -1;
        }
    }
    return 0;
}

// Looks at the ending alone, in all-lower or all-upper case: "a.jpg" and "a.JPG" match, "a.Jpg"
// does not.
int is_image_name(const char *name) {
    static const char *const kExt[] = {".jpg", ".png", ".bmp", ".JPG", ".PNG", ".BMP"};
    size_t n = strlen(name);
    for (const char *e : kExt) {
        size_t k = strlen(e);
        if (n >= k && !memcmp(name + n - k, e, k)) return 1;
    }
    return 0;
}

// Checks a file against the detached signature stored beside it under the same name plus ".sig".
// The result is 0 or SIGN_INVALID; 0 also covers having nothing to check: no name, a non-image
// under images_only, or a file that is not there.
int check_file_sign(const char *dir, const char *name, int images_only, const char *subdir,
                    int key_class) {
    if (!name || !*name) return 0;
    if (images_only && !is_image_name(name)) return 0;
    // Messages show this short form: "res" and "a.png" give "res/a.png", without dir.
    std::string shortname = subdir && *subdir ? std::string(subdir) + "/" + name : name;
    std::string path = std::string(dir ? dir : "") + "/" + shortname;
    struct stat st;
    if (stat(term::map_path(path).c_str(), &st) != 0) return 0;
    int fd = open(term::map_path(path + ".sig").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Without a ".sig" file verify_detached_sign is never reached, so its debug-level rule is
        // applied here as well.
        if (drovak_debug_level == 1 || drovak_debug_level == 2) {
            fprintf(stderr, "debug_level%u: OK.  But \"%s\" sign invalid under debug_level0\n",
                    drovak_debug_level, shortname.c_str());
            return 0;
        }
        return SIGN_INVALID;
    }
    int r = SIGN_INVALID;
    struct stat sst;
    // An empty file cannot be mapped, since mmap refuses length 0; r then keeps SIGN_INVALID.
    if (fstat(fd, &sst) == 0 && sst.st_size > 0) {
        void *map = mmap(nullptr, static_cast<size_t>(sst.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            // The device takes exactly one trailer; a short file is padded with zeros (refused).
            SignedFileTrailer t;
            memset(&t, 0, sizeof t);
            // The smaller size bounds the copy on both sides: a longer signature file gives only
            // its first sizeof t bytes, a shorter one is not read past its end.
            memcpy(&t, map, std::min(sizeof t, static_cast<size_t>(sst.st_size)));
            r = verify_detached_sign(path.c_str(), &t, key_class, 0, shortname.c_str()) == 0
                    ? 0
                    : SIGN_INVALID;
            munmap(map, static_cast<size_t>(sst.st_size));
        }
    }
    close(fd);
    if (r != 0) fprintf(stderr, "%s: sign invalid\n", shortname.c_str());
    return r;
}

// Has the device load its keys again. Returns -1007 when the device cannot be opened and -1 when
// the request fails, so callers can tell the two apart.
int reload_verify_keys(void) {
    int fd = dev_open("/dev/verify", O_RDWR);
    if (fd < 0) {
        perror("open");
        return -1007;
    }
    int r = dev_ioctl(fd, IOC_RELOAD_KEYS, nullptr);
    if (r < 0) perror("IOC_RELOAD_KEYS");
    dev_close(fd);
    return r < 0 ? -1 : 0;
}

// ---- private copies ----

namespace {

// An owner or group write bit counts only when that owner or group is not root: root:root with
// 0775 gives false, the same mode with group 10 gives true.
bool writable_by_others(const struct stat &st) {
    return (st.st_uid != 0 && (st.st_mode & S_IWUSR)) ||
           (st.st_gid != 0 && (st.st_mode & S_IWGRP)) || (st.st_mode & S_IWOTH);
}

// Whether the file or any directory above it, up to the terminal's "/", may be changed by a
// user other than root.
bool needs_copy(const std::string &path) {
    std::string m = term::map_path(path);
    std::string root = term_root();
    struct stat st;
    if (lstat(m.c_str(), &st) != 0) return false;
    // A link is copied regardless of its mode, because the walk below looks at the directories
    // above the link, not at those above its target.
    if (S_ISLNK(st.st_mode) || writable_by_others(st)) return true;
    std::string p = m;
    for (;;) {
        size_t s = p.rfind('/');
        if (s == std::string::npos) break;
        // Goes up one level per round: "/data/app/x" leads to "/data/app", "/data" and "/".
        p = s == 0 ? "/" : p.substr(0, s);
        if (stat(p.c_str(), &st) != 0 || writable_by_others(st)) return true;
        if (p == "/" || (!root.empty() && p == root)) break;
    }
    return false;
}

}  // namespace

// On 0, use_ names the path to read: the original, or a private copy when another user could
// change it. On -1 use_ may still name the original, so the result has to be checked before use_
// is relied on.
int VerifiedFile::open(const char *path) {
    shown_ = use_ = path ? path : "";
    dir_.clear();
    if (!path || !needs_copy(path)) return 0;
    struct stat st;
    if (stat(term::map_path(path).c_str(), &st) != 0) return -1;
    // A file of 10,000,000 bytes goes to "/tmp" when 15,000,000 bytes of memory are free,
    // otherwise to "/data/tmp" when more than 11,048,575 bytes are free there. If neither fits,
    // "/tmp" is tried anyway.
    uint64_t mem = 0, space = 0;
    free_memory(&mem);
    data_free_space(&space);
    // The same fit rule as the working directories: memory first, then "/data/tmp".
    const char *base =
        mem >= 3 * static_cast<uint64_t>(st.st_size / 2) || static_cast<uint64_t>(st.st_size) +
                                                                    1048575u >= space
            ? "/tmp"
            : "/data/tmp";
    makepath(base, 0755);
    std::string tmpl = term::map_path(std::string(base) + "/verify-XXXXXX");
    // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return -1;  // mode 0700
    // Set before the copy is made, so that discard() removes the directory even when copying
    // fails.
    dir_ = buf.data();
    const char *slash = strrchr(path, '/');
    std::string copy = dir_ + "/" + (slash ? slash + 1 : path);
    if (copyfile(path, copy.c_str(), 0600) != 0) return -1;
    // The device wants the terminal path.
    std::string root = term_root();
    // With a terminal root of "/t", "/t/tmp/verify-ab/x" becomes "/tmp/verify-ab/x"; with an empty
    // root the path stays as it is.
    use_ = !root.empty() && copy.rfind(root + "/", 0) == 0 ? copy.substr(root.size()) : copy;
    return 0;
}

// The private copy lives only as long as this object, so its path must not be used afterwards.
VerifiedFile::~VerifiedFile() { discard(); }

// Clearing dir_ makes a second call do nothing, so an early discard() and the destructor do not
// clash.
void VerifiedFile::discard() {
    if (!dir_.empty()) remove_file(dir_.c_str(), REMOVE_RECURSIVE | REMOVE_FORCE);
    dir_.clear();
}
