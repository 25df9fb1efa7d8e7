// The installer's file toolbox. Archives come from outside and are unpacked as root, so the
// extraction accepts only plain files, directories and links that stay inside the target, and the
// walks over trees never follow a link.
#include "installer/toolbox.h"

#include <archive.h>
#include <archive_entry.h>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform_os/os_fs.h"
#include "syscore/entry_rule.h"
#include "syscore/termroot.h"

namespace {

// Turns a terminal path into the one to hand to system calls; null is treated as an empty path.
std::string mapped(const char *path) {
    return term::map_path(path ? path : "");
}

// Takes bits 16 to 23 of the kind: 0x00050000 gives 0x05.
uint32_t kind_byte(uint32_t kind) {
    return (kind >> 16) & 0xFFu;
}

// Owns both libarchive handles and frees whichever were created, so callers can return at any
// point. It is passed by reference; a copy would free the handles twice.
struct Reader {
    archive *a = nullptr;
    archive *match = nullptr;
    ~Reader() {
        if (a) archive_read_free(a);
        if (match) archive_match_free(match);
    }
};

// Opens the memory as an archive of the kind and builds the match object: 0 or the failing status.
int open_reader(Reader &r, uint32_t kind, const void *data, size_t length,
                const char *const *include, const char *const *exclude) {
    r.a = archive_read_new();
    r.match = archive_match_new();
    if (!r.a || !r.match) return ARCHIVE_FATAL;
    // For the two known kinds only their own formats are enabled, so data of another format is not
    // recognised. Any other kind lets libarchive try all formats and filters.
    switch (kind_byte(kind)) {
    case 0x05:
        archive_read_support_format_zip(r.a);
        archive_read_support_format_7zip(r.a);
        break;
    case 0x03:
        archive_read_support_format_tar(r.a);
        archive_read_support_filter_gzip(r.a);
        archive_read_support_filter_xz(r.a);
        break;
    default:
        archive_read_support_format_all(r.a);
        archive_read_support_filter_all(r.a);
        break;
    }
    // Both pattern lists end at a null pointer or an empty string, and a null list means no
    // patterns. Without include patterns every entry is taken that no exclude pattern hits.
    for (const char *const *p = include; p && *p && **p; ++p)
        if (archive_match_include_pattern(r.match, *p) != ARCHIVE_OK) return ARCHIVE_FATAL;
    for (const char *const *p = exclude; p && *p && **p; ++p)
        if (archive_match_exclude_pattern(r.match, *p) != ARCHIVE_OK) return ARCHIVE_FATAL;
    // libarchive reads straight from this memory, so data must stay valid as long as the reader is
    // in use.
    int st = archive_read_open_memory(r.a, data, length);
    if (st != ARCHIVE_OK) {
        fprintf(stderr, "archive_read_open_memory() %s\n", archive_error_string(r.a));
        return st;
    }
    return 0;
}

// Why an entry is refused, or null when it may be extracted: the rule shared with the agent's
// unpacker.
const char *refusal(archive_entry *e) {
    return term::archive_entry_refusal(archive_entry_pathname(e), archive_entry_filetype(e),
                                       archive_entry_hardlink(e), archive_entry_symlink(e));
}

// A directory entry that names the extraction directory itself ("." or "./").
bool names_target_itself(archive_entry *e) {
    return term::archive_names_target_itself(archive_entry_pathname(e), archive_entry_filetype(e));
}

// chmod without following a final link (links keep their own mode). A directory keeps the search
// right wherever it is readable, or the entries that follow could not be written into it.
void set_mode_nofollow(const char *path, mode_t mode) {
    struct stat st;
    if (lstat(path, &st) != 0 || S_ISLNK(st.st_mode)) return;
    // Each read bit is shifted down to its search bit: 0644 becomes 0755 and 0640 becomes 0750.
    if (S_ISDIR(st.st_mode)) mode |= (mode & 0444) >> 2;
    if (fchmodat(AT_FDCWD, path, mode, AT_SYMLINK_NOFOLLOW) == 0) return;
    // Only a system that lacks the no-follow chmod gets to the fallback, which opens the file
    // without following a link and changes the mode by descriptor. O_NONBLOCK keeps the open from
    // hanging on a FIFO.
    if (errno != EOPNOTSUPP && errno != ENOTSUP) return;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    fchmod(fd, mode);
    close(fd);
}

}  // namespace

// Unpacks the entries the patterns select and gives each the same mode, stopping at the first
// refused or failed one. Entries written before that stay on disk and are listed in names. The
// working directory of the whole process is changed meanwhile, so other threads must not use
// relative paths during the call.
int extract_file(uint32_t kind, const void *data, size_t length, const char *dir,
                 const char *const *include, const char *const *exclude, int options,
                 mode_t mode, std::vector<std::string> *names) {
    Reader r;
    int st = open_reader(r, kind, data, length, include, exclude);
    if (st != 0) return st;
    // Entries are written by their own relative path with the target as working directory:
    // the library then refuses "..", absolute paths and paths through links itself as well.
    int cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string target = mapped(dir);
    if (cwd < 0 || chdir(target.c_str()) != 0) {
        fprintf(stderr, "archive_read_extract %s %s\n", dir ? dir : "", strerror(errno));
        if (cwd >= 0) close(cwd);
        return ARCHIVE_FATAL;
    }
    // The caller's options can add flags but cannot switch off these three.
    int flags = options | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;
    // Cleared only now, so a failure to open the archive or the target leaves the caller's list
    // untouched.
    if (names) names->clear();
    int result = 0;
    for (;;) {
        archive_entry *e;
        st = archive_read_next_header(r.a, &e);
        if (st == ARCHIVE_EOF) break;
        // A header warning still yields a usable entry; anything worse ends the loop, as the
        // position in the archive is no longer reliable.
        if (st != ARCHIVE_OK && st != ARCHIVE_WARN) {
            fprintf(stderr, "archive_read_open_filename() %s\n", archive_error_string(r.a));
            result = st;
            break;
        }
        // No explicit skip is needed: reading the next header passes over the data of this entry.
        if (archive_match_path_excluded(r.match, e)) continue;
        std::string name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
        std::string full = std::string(dir ? dir : "") + "/" + name;
        if (names_target_itself(e)) continue;  // "./" of "tar -C dir .": nothing to create
        if (const char *why = refusal(e)) {
            fprintf(stderr, "archive_read_extract %s %s\n", full.c_str(), why);
            result = ARCHIVE_FAILED;
            break;
        }
        st = archive_read_extract(r.a, e, flags);
        // Stricter than for headers: a warning while writing ends the extraction too, because the
        // file may be incomplete.
        if (st != ARCHIVE_OK) {
            int err = archive_errno(r.a);
            fprintf(stderr, "archive_read_extract %s %s\n", full.c_str(),
                    archive_error_string(r.a) ? archive_error_string(r.a) : strerror(err));
            // A full disk is reported as the library's "too big" warning.
            result = err == ENOSPC || err == EDQUOT ? EXTRACT_TOO_BIG
                     : st == ARCHIVE_WARN            ? ARCHIVE_FAILED
                                                     : st;
            break;
        }
        // Replaces the mode stored in the archive. The relative name works only while the target
        // is still the working directory.
        set_mode_nofollow(name.c_str(), mode);
        if (names) names->push_back(name);
    }
    // Returns to the directory held open since the start. An earlier error is kept over a failure
    // here, as it tells more about the extraction.
    if (fchdir(cwd) != 0) result = result ? result : ARCHIVE_FATAL;
    close(cwd);
    return result;
}

// Adds up the sizes recorded in the headers of the selected entries, without unpacking them. total
// is written only on success, and a null total is allowed.
int check_extract_size(uint32_t kind, const void *data, size_t length,
                       const char *const *include, const char *const *exclude, int64_t *total) {
    Reader r;
    int st = open_reader(r, kind, data, length, include, exclude);
    if (st != 0) return st;
    int64_t sum = 0;
    for (;;) {
        archive_entry *e;
        st = archive_read_next_header(r.a, &e);
        if (st == ARCHIVE_EOF) break;
        if (st != ARCHIVE_OK && st != ARCHIVE_WARN) {
            fprintf(stderr, "archive_read_open_filename() %s\n", archive_error_string(r.a));
            return st;
        }
        if (archive_match_path_excluded(r.match, e)) continue;
        int64_t s = archive_entry_size(e);
        // Entries without a recorded size give 0 and add nothing, so the sum can be lower than
        // what is really unpacked.
        if (s > 0) sum += s;
    }
    if (total) *total = sum;
    return 0;
}

// This and free_memory reduce whatever error the OS call gives to -1.
int data_free_space(uint64_t *bytes) { return OsFreeSpace("/data", bytes) != 0 ? -1 : 0; }

int free_memory(uint64_t *bytes) { return OsFreeMemory(bytes) != 0 ? -1 : 0; }

// Returns 1 when "/data" has room, 0 when memory has, and -1 when neither does or a query fails.
// An archive of 4,000,000 unpacked bytes needs at least 5,048,576 free in "/data", or else
// 6,000,000 bytes of memory. path is used only in the message.
int choose_extract_dir(const char *path, const void *data, size_t length) {
    int64_t total = 0;
    int st = check_extract_size(ARCHIVE_KIND_ZIP, data, length, nullptr, nullptr, &total);
    if (st != 0) {
        fprintf(stderr, "check_extract_size ret=%d\n", st);
        return -1;
    }
    uint64_t mem = 0, space = 0;
    if (free_memory(&mem) != 0 || data_free_space(&space) != 0) return -1;
    if (static_cast<uint64_t>(total) + 1048575u < space) return 1;
    if (mem >= 3 * static_cast<uint64_t>(total / 2)) return 0;
    fprintf(stderr, "%s is too big for pos!\n", path);
    return -1;
}

// ---- removing ----

namespace {

// The text has no line end, so without the flush it could stay in the buffer of a line-buffered
// stdout.
void say(const char *what, const std::string &path) {
    printf("%s `%s'", what, path.c_str());
    fflush(stdout);
}

void ask(const char *what, const std::string &path) {
    printf("remove_file: %s `%s'? ", what, path.c_str());
    fflush(stdout);
}

// Removes `name` inside the directory dirfd; shown is the path in messages.
int remove_at(int parent, const char *name, const std::string &shown, int flags) {
    struct stat st;
    // The entry itself is examined, not what it links to, so a link to a directory is unlinked
    // below and the directory behind it stays. With REMOVE_FORCE an entry that is already gone
    // counts as removed.
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT && (flags & REMOVE_FORCE)) return 0;
        say("unable to stat", shown);
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        bool interactive = !(flags & REMOVE_FORCE) && isatty(0) &&
                           faccessat(parent, name, W_OK, AT_SYMLINK_NOFOLLOW) != 0;
        if ((flags & REMOVE_ASK) || interactive) ask("remove", shown);
        if (unlinkat(parent, name, 0) != 0) {
            say("unable to remove", shown);
            return -1;
        }
        return 0;
    }
    if (!(flags & REMOVE_RECURSIVE)) {
        printf("%s: is a directory", shown.c_str());
        fflush(stdout);
        return -1;
    }
    if (flags & REMOVE_ASK) ask("descend into directory", shown);
    int result = 0;
    // O_NOFOLLOW matters although the type was just tested: if the directory was replaced by a
    // link in between, the open fails instead of leading elsewhere.
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        // After a successful fdopendir the descriptor belongs to the stream and closedir ends it;
        // only on failure is it still ours to close.
        if (fd >= 0) close(fd);
        say("unable to open", shown);
        return -1;
    }
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        // Children are reached through the open directory, not by path. A failed child is
        // remembered but its siblings are still removed. One directory stays open per level of
        // depth.
        if (remove_at(dirfd(d), e->d_name, shown + "/" + e->d_name, flags) != 0) result = -1;
    }
    if (closedir(d) != 0) {
        say("unable to close", shown);
        result = -1;
    }
    if (flags & REMOVE_ASK) ask("remove directory", shown);
    if (unlinkat(parent, name, AT_REMOVEDIR) != 0) {
        say("unable to remove", shown);
        result = -1;
    }
    return result;
}

}  // namespace

namespace {
// The removal of rel below base, without following a link on the way; `shown` names it in a
// refusal.
int remove_walked(const char *base, const char *rel, const std::string &shown, int flags) {
    std::string leaf;
    int pfd = walk_parent(base, rel, &leaf);
    if (pfd < 0) {
        // Covers a missing directory on the way as well as a missing base: with REMOVE_FORCE there
        // is nothing left to remove.
        if (errno == ENOENT && (flags & REMOVE_FORCE)) return 0;
        say("unable to stat", shown);
        return -1;
    }
    int r = remove_at(pfd, leaf.c_str(), shown, flags);
    close(pfd);
    return r;
}
}  // namespace

// Splits the path at the terminal root and walks the rest one component at a time, so a path that
// leads through a link is refused. An empty remainder is refused too, by walk_parent.
int remove_file(const char *path, int flags) {
    if (!path || !*path) return -1;
    std::string base, rel;
    split_below_root(path, &base, &rel);
    return remove_walked(base.c_str(), rel.c_str(), path, flags);
}

// For callers that have a fixed base: links are allowed in base, but not in the directories named
// by rel.
int remove_below(const char *base, const char *rel, int flags) {
    return remove_walked(base, rel, std::string(base ? base : "") + "/" + (rel ? rel : ""), flags);
}

// ---- walking below a fixed directory ----

namespace {

// The components of rel: false for an absolute path, a ".." component or no component at all
// ("." and empty components mean nothing and are dropped).
bool walk_parts(const char *rel, std::vector<std::string> *parts) {
    // "a/./b//c" gives a, b and c, while "a/../b" is refused as a whole. On false, parts may
    // already hold the components before the bad one.
    if (!rel || !*rel || rel[0] == '/' || strlen(rel) > 4095) return false;
    std::string r = rel;
    size_t i = 0;
    while (i <= r.size()) {
        size_t j = r.find('/', i);
        if (j == std::string::npos) j = r.size();
        std::string c = r.substr(i, j - i);
        if (c == "..") return false;
        if (!c.empty() && c != ".") parts->push_back(c);
        i = j + 1;
    }
    return !parts->empty();
}

}  // namespace

// Opens the directory that holds the last component and returns its descriptor, which the caller
// must close. For "a/b/c" it opens base, a and b and gives "c" as leaf. The leaf is not looked at:
// it may be missing or be a link. On -1 errno tells why.
int walk_parent(const char *base, const char *rel, std::string *leaf) {
    std::vector<std::string> parts;
    if (!walk_parts(rel, &parts)) {
        errno = EINVAL;
        return -1;
    }
    // The base is the caller's fixed place: opened as it is named.
    int dfd = open(mapped(base).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return -1;
    // Stops before the last component. Each step opens the next directory from the current one and
    // then closes that, so a path of any depth holds at most two descriptors.
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
        int next = openat(dfd, parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved because close may overwrite the errno the caller is going to look at.
        int err = errno;
        close(dfd);
        if (next < 0) {
            // A link on the way is ELOOP, or ENOTDIR from kernels that give that for O_DIRECTORY.
            errno = err;
            return -1;
        }
        dfd = next;
    }
    if (leaf) *leaf = parts.back();
    return dfd;
}

// Extends the no-link rule of walk_parent to the last component. flags must not include O_CREAT,
// since no mode is passed to openat.
int walk_open(const char *base, const char *rel, int flags) {
    std::string leaf;
    int dfd = walk_parent(base, rel, &leaf);
    if (dfd < 0) return -1;
    int fd = openat(dfd, leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    close(dfd);
    errno = err;
    return fd;
}

// With a root of "/t", "/t/data/x" gives "/t" and "data/x". With the plain root, "/data/x" gives
// "/" and "data/x". A relative path is taken from ".".
void split_below_root(const char *path, std::string *base, std::string *rel) {
    std::string m = mapped(path);
    std::string root = mapped("/");
    while (!root.empty() && root.back() == '/') root.pop_back();
    if (!root.empty() && m.rfind(root + "/", 0) == 0) {
        *base = root;
        *rel = m.substr(root.size() + 1);
    } else if (!m.empty() && m[0] == '/') {
        *base = "/";
        *rel = m.substr(1);
    } else {
        *base = ".";
        *rel = m;
    }
}

// ---- copying and creating ----

int copyfile(const char *src, const char *dst, mode_t mode) {
    // Links are followed on both sides here, unlike in the walks above. The mode applies only to a
    // newly created target, reduced by the umask; an existing one keeps its mode.
    std::string s = mapped(src), d = mapped(dst);
    struct stat st;
    if (stat(s.c_str(), &st) != 0) return -1;
    int in = open(s.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    int out = open(d.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (out < 0) {
        int err = errno;
        close(in);
        unlink(d.c_str());
        errno = err;
        return -1;
    }
    char buf[4096];
    int result = 0;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) result = -1;
            break;
        }
        // write may take fewer bytes than asked, so the rest is offered again from off until the
        // block is out.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                result = -1;
                break;
            }
            off += w;
        }
        if (result) break;
    }
    int err = errno;
    close(in);
    // Some file systems report a failed write only at close, so the copy does not count as done
    // before this.
    if (close(out) != 0) result = -1;
    // A partial copy is removed, so that nobody takes a cut-off file for a whole one.
    if (result) {
        unlink(d.c_str());
        errno = err;
    }
    return result;
}

// Creates the missing directories from the top down: "/data/tmp" makes "/data", then "/data/tmp".
// A failure higher up does not stop the loop; the result is that of the last mkdir, with an
// existing name counted as success.
int makepath(const char *path, mode_t mode) {
    std::string m = mapped(path);
    int r = 0;
    for (size_t i = 1; i <= m.size(); ++i) {
        if (i < m.size() && m[i] != '/') continue;
        std::string part = m.substr(0, i);
        // Skips what doubled or trailing slashes produce, so "/a//b/" makes just "/a" and "/a/b".
        if (part.empty() || part.back() == '/') continue;
        r = mkdir(part.c_str(), mode);
        if (r != 0 && errno == EEXIST) r = 0;
    }
    return r;
}

namespace {

// Takes over the descriptor top and closes it on every path. mode selects a scheme rather than one
// mode for all: with 0440 directories get 0550 and files 0440; with 0770 directories get 0770 and
// files keep their mode; with 0750 only directories are changed, and no owner is.
void chown_tree_at(int top, gid_t group, mode_t mode) {
    DIR *d = fdopendir(top);
    if (!d) {
        close(top);
        return;
    }
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        int fd = dirfd(d);
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            int sub = openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            if (mode == 0750) {
                fchmod(sub, 0750);
            } else {
                if (fchown(sub, 999, group) != 0) { /* reported by the modes that follow */ }
                fchmod(sub, mode == 0770 || mode == 0755 ? mode : 0550);
            }
            // sub now belongs to the call, which closes it, so it must not be closed here.
            chown_tree_at(sub, group, mode);
        } else if (S_ISREG(st.st_mode)) {
            // O_NONBLOCK prevents a hang should the name have become a FIFO since the type was
            // tested.
            int f = openat(fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (f < 0) continue;
            if (mode != 0750 && fchown(f, 999, group) != 0) { /* as above */ }
            if (mode == 0440 || mode == 0755) fchmod(f, mode);
            close(f);
        }
        // Links and everything else stay as they are.
    }
    closedir(d);
}

}  // namespace

// Works on what lies below dir; the owner and mode of dir itself stay as they are. Returns -1 only
// when dir cannot be opened as a real directory, a link included.
int chown_tree(const char *dir, gid_t group, mode_t mode) {
    int fd = open(mapped(dir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    chown_tree_at(fd, group, mode);
    return 0;
}

// caps is a bit mask of capabilities 0 to 31, set as both permitted and inheritable. Only a
// regular file is accepted, and the attribute is written through the descriptor that was tested,
// so the file cannot be exchanged in between.
int set_file_caps(const char *path, uint32_t caps) {
    int fd = open(mapped(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A link is reported with the same errno as any other file that is not regular.
        if (errno == ELOOP) errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // Revision 2 with the effective flag: magic, then permitted and inheritable of the low and
    // high words. Newer kernels refuse revision 1; every kernel since 2.6.25 reads revision 2.
    uint32_t words[5] = {0x02000001u, caps, caps, 0, 0};
    uint8_t value[20];
    // The attribute is little-endian on every processor, so the bytes are laid out by hand:
    // 0x02000001 is stored as 01 00 00 02.
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b) value[i * 4 + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    int r = fsetxattr(fd, "security.capability", value, sizeof value, 0);
    int err = errno;
    close(fd);
    errno = err;
    return r == 0 ? 0 : -1;
}

// ---- versions ----

int get_main_version_from_str(char *out, const char *text) {
    // Keeps the first number and at most one dotted part: "OS 2.10.3" gives "2.10". out has no
    // size argument, so it must have room for the digits, the dot and the final zero. Text without
    // a digit gives -1 and an empty out.
    const char *p = text;
    while (p && *p && !isdigit(static_cast<unsigned char>(*p))) ++p;
    if (!p || !*p) {
        fprintf(stderr, "%s(): invalid version string \"%s\"\n", "get_main_version_from_str",
                text ? text : "");
        if (out) *out = 0;
        return -1;
    }
    bool dot = false;
    char *o = out;
    for (; *p; ++p) {
        if (isdigit(static_cast<unsigned char>(*p))) {
            *o++ = *p;
        } else if (*p == '.' && !dot) {
            dot = true;
            *o++ = *p;
        } else {
            break;
        }
    }
    *o = 0;
    return 0;
}

// "os-2.4.101-x1.bin" gives the version "2.4.101" and the variant "x1". Returns -1 for a null name
// and -2 when "2." does not occur in it. Both buffers must be large enough for their part of the
// name; variant may be null.
int get_os_version_from_filename(char *out, char *variant, const char *name) {
    if (!name) {
        fprintf(stderr, "%s(): filename is NULL\n", "get_os_version_from_filename");
        return -1;
    }
    const char *p = strstr(name, "2.");
    if (!p) {
        fprintf(stderr, "%s(): invalid filename \"%s\"\n", "get_os_version_from_filename", name);
        return -2;
    }
    int dots = 0;
    char *o = out;
    for (; *p; ++p) {
        // The third dot ends the version, which keeps the file extension out: "2.4.101.bin" gives
        // "2.4.101".
        if (isdigit(static_cast<unsigned char>(*p))) {
            *o++ = *p;
        } else if (*p == '.' && dots < 2) {
            ++dots;
            *o++ = *p;
        } else {
            break;
        }
    }
    *o = 0;
    if (variant) {
        *variant = 0;
        const char *dash = strrchr(name, '-');
        // A 2 after the last dash means that dash introduces the version itself, so
        // "os-2.4.101.bin" has an empty variant.
        if (dash && dash[1] != '2') {
            const char *end = strchr(dash + 1, '.');
            size_t n = end ? static_cast<size_t>(end - dash - 1) : strlen(dash + 1);
            memcpy(variant, dash + 1, n);
            variant[n] = 0;
        }
    }
    return 0;
}

// Gives the first line of the file without its line end, cut to fit size. An empty file is no
// error: out becomes empty and the result is 0. With size 0 nothing is written.
int get_drovak_version(char *out, size_t size) {
    FILE *f = term_fopen("/startup/sys_version", "r");
    if (!f) {
        fprintf(stderr, "%s(): Can't open file /startup/sys_version\n", "get_drovak_version");
        return -1;
    }
    char line[256] = "";
    if (!fgets(line, sizeof line - 1, f)) line[0] = 0;
    fclose(f);
    line[strcspn(line, "\r\n")] = 0;
    line[254] = 0;
    if (size) snprintf(out, size, "%s", line);
    return 0;
}

// Returns the terminal path, not the mapped one that was tested, so the caller has to map it when
// opening. Null means neither table is readable.
const char *mtd_table_file(void) {
    if (access(mapped("/proc/mtd").c_str(), R_OK) == 0) return "/proc/mtd";
    if (access(mapped("/startup/mtd").c_str(), R_OK) == 0) return "/startup/mtd";
    return nullptr;
}

// The result is a status, not a truth value: 0 for a directory, -6 for anything else or a missing
// path.
int is_directory(const char *path) {
    struct stat st;
    return stat(mapped(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -6;
}

// Stricter than walk_parts, which drops empty and "." components: here "a//b", "./a" and "a/" are
// refused, while "a/b" passes.
bool is_safe_relpath(const char *path) {
    if (!path) return false;
    size_t n = strlen(path);
    if (n == 0 || n > 255 || path[0] == '/') return false;
    size_t i = 0;
    // Running up to i == n makes a trailing slash yield an empty last component, which is then
    // refused.
    while (i <= n) {
        const char *slash = strchr(path + i, '/');
        size_t j = slash ? static_cast<size_t>(slash - path) : n;
        std::string c(path + i, j - i);
        if (c.empty() || c == "." || c == "..") return false;
        i = j + 1;
    }
    return true;
}

// Accepts a letter followed by letters, digits or underscores: "App_1" passes, "1app" and the
// empty string do not. The casts are needed because the ctype functions are undefined for negative
// char values.
bool is_appid(const char *id) {
    if (!id || !isalpha(static_cast<unsigned char>(id[0]))) return false;
    for (const char *p = id + 1; *p; ++p)
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
    return true;
}

void sync_data(void) {
    // The data partition is what the handlers wrote; the others need no flush.
    int fd = open(mapped("/data").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // If "/data" cannot be opened or flushed by itself, all file systems are flushed instead.
    if (fd < 0 || syncfs(fd) != 0) sync();
    if (fd >= 0) close(fd);
}

// Zero bytes are kept, so out can hold binary data. A file that cannot be opened leaves out
// unchanged; after a read error the result is false and out holds what was read so far.
bool read_whole_file(const char *path, std::string *out) {
    FILE *f = fopen(mapped(path).c_str(), "rb");
    if (!f) return false;
    out->clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    // fread gives 0 both at the end of the file and on an error; only ferror tells them apart.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}
