// Optional packages: signed tar archives unpacked into "/data/opt" by the system user, with a
// record of their files and version in "/data/var/opt".
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "installer/program.h"
#include "installer/sign.h"
#include "installer/toolbox.h"
#include "os/os_calls.h"
#include "os/signed_file.h"
#include "run_child.h"
#include "syscore/termroot.h"

namespace {

// Turns a terminal path into the path for direct C library calls. The helpers for extracting,
// removing and verifying take the unmapped terminal path, so a mapped one must not be handed to
// them.
std::string M(const std::string &path) {
    return term::map_path(path);
}

// A package name as a file name of "/data/var/opt": no '/', not "." or "..".
bool is_plain_name(const char *name) {
    return name && *name && !strchr(name, '/') && strcmp(name, ".") && strcmp(name, "..");
}

}  // namespace

// Splits a package file name: "foo-1.2.tar.gz" loses ".tar.gz" and gives "foo" and "1.2". Without
// a '-' followed by a digit the whole stem is the name and the version is empty.
bool opt_split_name(const char *base, char *name, size_t name_size, char *version,
                    size_t version_size) {
    if (!base || !name || !version || !name_size || !version_size) return false;
    std::string b = base;
    // The extension.
    size_t ext = b.rfind('.');
    // A last dot followed by a digit belongs to the version, not to an extension: "foo-1.2" keeps
    // its ".2", while "foo-1.2.tgz" loses ".tgz".
    if (ext != std::string::npos) {
        if (ext + 1 < b.size() && isdigit(static_cast<unsigned char>(b[ext + 1]))) {
            ext = std::string::npos;
        } else {
            // Looks one dot further back for a double extension such as ".tar.gz". The test for
            // ext > 0 keeps ext - 1 from wrapping when the name begins with its only dot.
            size_t prev = ext > 0 ? b.rfind('.', ext - 1) : std::string::npos;
            if (prev != std::string::npos) {
                std::string mid = b.substr(prev + 1, ext - prev - 1);
                if (mid == "tar" || !strcasecmp(mid.c_str(), "tar_sig")) ext = prev;
            }
        }
    }
    std::string stem = ext == std::string::npos ? b : b.substr(0, ext);
    std::string n = stem, v;
    // The first '-' before a digit is the border, so "lib-x-2.0-3" splits into "lib-x" and
    // "2.0-3". A border at the very start leaves an empty name, which opt_main refuses through
    // is_plain_name.
    for (size_t i = 0; i + 1 < stem.size(); ++i) {
        if (stem[i] == '-' && isdigit(static_cast<unsigned char>(stem[i + 1]))) {
            n = stem.substr(0, i);
            v = stem.substr(i + 1);
            break;
        }
    }
    // Equality is refused too, because the NUL needs a byte. Both lengths are tested before either
    // copy, so a false result leaves both buffers as they were.
    if (n.size() >= name_size || v.size() >= version_size) return false;
    memcpy(name, n.c_str(), n.size() + 1);
    memcpy(version, v.c_str(), v.size() + 1);
    return true;
}

namespace {

// Owns the descriptor and the mapping and releases both on every return of opt_main. The length
// must stay the mapped one, as munmap uses it.
struct Payload {
    int fd = -1;
    void *data = MAP_FAILED;
    size_t length = 0;
    ~Payload() {
        if (data != MAP_FAILED && length) munmap(data, length);
        if (fd >= 0) close(fd);
    }
};

std::string base_name(const char *path) {
    const char *s = strrchr(path, '/');
    return s ? s + 1 : path;
}

// Module checks of step 4: every module's "module.rc" against its ".sig" (unless the debug level
// is 2), then its programs.
int check_modules(const std::string &tmp) {
    std::string mods = tmp + "/modules";
    DIR *d = opendir(M(mods).c_str());
    if (!d) return 0;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        // The entry is examined without following links, so a link to a directory does not count
        // as a module.
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            names.push_back(e->d_name);
    }
    closedir(d);
    // readdir gives no fixed order; sorting makes the first failure, whose code is returned, the
    // same on every run.
    std::sort(names.begin(), names.end());
    for (const std::string &m : names) {
        std::string dir = mods + "/" + m;
        // Debug level 2 skips this block alone; the check of the module's directory below still
        // runs.
        if (drovak_debug_level != 2) {
            // This error stands unless the ".sig" file opens and has exactly the size of one
            // trailer.
            int r = -2204;
            int fd = open(M(dir + "/module.rc.sig").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                SignedFileTrailer t;
                char extra;
                ssize_t n = read(fd, &t, sizeof t);
                // The extra one-byte read must hit the end of the file, which refuses a ".sig"
                // longer than the trailer.
                if (n == static_cast<ssize_t>(sizeof t) && read(fd, &extra, 1) == 0)
                    r = OsVerifySignExternal((dir + "/module.rc").c_str(), &t, 0);
                close(fd);
            }
            if (r != 0) return r;
        }
        if (MyOsVerifySign(dir.c_str(), 0) != 0) return -1;
    }
    return 0;
}

}  // namespace

// Verifies the package, tries its programs and libraries in a temporary directory if verify_lib_en
// is set, then unpacks and records it. Returns 130 when verification fails, 28 when the package
// does not fit, and 1 for the other failures detected here.
int opt_main(int argc, char **argv) {
    if (argc < 2) {
        print_usage();
        return 1;
    }
    const char *pkg = argv[1];
    // From here on the bytes are read through vf.path(). The path given by the user serves as the
    // displayed name and, further down, as the source of the package name.
    VerifiedFile vf;
    if (vf.open(pkg) != 0) {
        perror("open");
        return 1;
    }
    // Class 0 is tried first, then class 2. The class that accepted the package is also the one
    // its "bin" and "lib" are checked with.
    int lib_class = 0;
    if (verify_file_sign(vf.path(), 0, 0, pkg) != 0) {
        lib_class = 2;
        if (verify_file_sign(vf.path(), 2, 0, pkg) != 0) {
            fprintf(stderr, "Verification failed\n");
            return 130;
        }
    }
    Payload p;
    p.fd = open(M(vf.path()).c_str(), O_RDONLY | O_CLOEXEC);
    if (p.fd < 0) {
        perror("open");
        return 1;
    }
    // Extraction is given this length, not the size of the file. Zero is refused here as well,
    // since mmap does not accept an empty length.
    int64_t len = signed_payload_length(p.fd);
    if (len <= 0) return 1;
    p.length = static_cast<size_t>(len);
    p.data = mmap(nullptr, p.length, PROT_READ, MAP_PRIVATE, p.fd, 0);
    if (p.data == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    std::string base = base_name(pkg);
    // This copy exists just to be checked; the install below unpacks again from the same mapping.
    if (verify_lib_en) {
        makepath("/tmp", 0755);
        std::string tmpl = M("/tmp/opt-XXXXXX");
        // mkdtemp writes the chosen name into its argument, so it needs a writable buffer that
        // ends in NUL.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) {
            perror("mkdtemp");
            return 1;
        }
        // mkdtemp creates the directory with mode 0700; this opens it for reading by other users.
        chmod(buf.data(), 0755);
        // The device and the messages take the terminal path.
        std::string tmp = buf.data(), root = term_root();
        // With the root "/r", "/r/tmp/opt-a1b2c3" becomes "/tmp/opt-a1b2c3". The slash in the
        // comparison keeps a directory such as "/r2" from matching.
        if (!root.empty() && tmp.rfind(root + "/", 0) == 0) tmp = tmp.substr(root.size());
        const char *inc[] = {"bin", "lib", "modules", nullptr};
        const char *exc[] = {"../*", "*/../*", nullptr};
        std::vector<std::string> names;
        int st = extract_file(ARCHIVE_KIND_TAR, p.data, p.length, tmp.c_str(), inc, exc,
                              EXTRACT_OPTIONS, 0744, &names);
        int r = 0;
        if (st != 0) {
            fprintf(stderr, "extract_file ret=%d\n", st);
            if (st == EXTRACT_TOO_BIG) {
                fprintf(stderr, "%s is too big for pos!\n", pkg);
                r = 28;
            } else {
                r = 1;
            }
        } else {
            // Modules are optional: their checks run only if the extraction listed something under
            // "modules".
            bool modules = std::any_of(names.begin(), names.end(), [](const std::string &n) {
                return n.rfind("modules/", 0) == 0 || n == "modules";
            });
            if (MyOsVerifySign((tmp + "/bin").c_str(), lib_class) != 0 ||
                MyOsVerifySign((tmp + "/lib").c_str(), lib_class) != 0 ||
                (modules && check_modules(tmp) != 0)) {
                fprintf(stderr, "Verification failed\n");
                r = 130;
            }
        }
        // The directory is removed before r is tested, so a failed check does not leave it behind.
        remove_file(tmp.c_str(), REMOVE_RECURSIVE | REMOVE_FORCE);
        if (r != 0) return r;
    }
    char name[256], version[256];
    // The name becomes part of the record's file names, so it has to be a plain one before
    // anything is written.
    if (!opt_split_name(base.c_str(), name, sizeof name, version, sizeof version) ||
        !is_plain_name(name)) {
        fprintf(stderr, "%s: bad package name\n", base.c_str());
        return 1;
    }
    // The fopen calls below create files but not directories, so the record directory has to exist
    // before they run.
    makepath("/data/opt", 0775);
    makepath("/data/var/opt", 0775);
    int r = run_child("opt", 999, 999, 022, [&] {
        const char *inc[] = {"*", nullptr};
        // Entries under "include/" are left out of the installed tree.
        const char *exc[] = {"../*", "*/../*", "include/*", nullptr};
        std::vector<std::string> names;
        int st = extract_file(ARCHIVE_KIND_TAR, p.data, p.length, "/data/opt", inc, exc,
                              EXTRACT_OPTIONS, 0775, &names);
        if (st != 0) {
            fprintf(stderr, "extract_file ret=%d\n", st);
            if (st == EXTRACT_TOO_BIG) {
                fprintf(stderr, "%s is too big for pos!\n", base.c_str());
                return 28;
            }
            return 1;
        }
        std::string rec = std::string("/data/var/opt/") + name;
        FILE *f = fopen(M(rec + ".list").c_str(), "w");
        if (!f) {
            perror("$pkgname.list");
            return 1;
        }
        // Archives usually list a directory before its contents. Written backwards, "bin/" and
        // "bin/tool" become "bin/tool" and "bin/", so uopt_main empties a directory before it
        // tries to remove it.
        for (auto it = names.rbegin(); it != names.rend(); ++it) fprintf(f, "%s\n", it->c_str());
        // Output is buffered, so a full disk may show up only at fclose; ignoring its result could
        // leave a cut list recorded as complete.
        if (fclose(f) != 0) {
            perror("$pkgname.list");
            return 1;
        }
        f = fopen(M(rec + ".version").c_str(), "w");
        if (!f) {
            perror("$pkgname.version");
            return 1;
        }
        fputs(version, f);
        if (fclose(f) != 0) {
            perror("$pkgname.version");
            return 1;
        }
        return 0;
    });
    if (r != 0) return r;
    sync_data();
    fprintf(stderr, "installer opt done.\n");
    return 0;
}

// The ".list" files decide what is shown; the ".version" files add the text after the colon.
// Returns 2 if the record directory cannot be opened.
int opt_list_main(void) {
    DIR *d = opendir(M("/data/var/opt").c_str());
    if (!d) return 2;
    printf("<pkgname>  :  <version>\n");
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        const char *dot = strrchr(e->d_name, '.');
        if (!dot || strcmp(dot, ".list")) continue;  // names without '.' are skipped
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(std::string(e->d_name, strcspn(e->d_name, ".")));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        // A missing or empty ".version" file does not hide the package: its line is printed with
        // an empty version.
        char version[256] = "";
        if (FILE *f = fopen(M("/data/var/opt/" + n + ".version").c_str(), "r")) {
            if (!fgets(version, sizeof version, f)) version[0] = 0;
            version[strcspn(version, "\r\n")] = 0;
            fclose(f);
        }
        printf("%s  :  %s\n", n.c_str(), version);
    }
    return 0;
}

// Removes what the record lists, then the record itself. The name is used to build paths, so one
// with a slash, "." or ".." is refused first.
int uopt_main(int argc, char **argv) {
    if (argc < 2 || !is_plain_name(argv[1])) return 1;
    std::string rec = std::string("/data/var/opt/") + argv[1];
    // The list is written by the system user: never read through a link.
    int lfd = walk_open("/data/var/opt", (std::string(argv[1]) + ".list").c_str(), O_RDONLY | O_NONBLOCK);
    struct stat lst;
    // O_NONBLOCK keeps the open from hanging on a FIFO, and this test then refuses whatever is not
    // a regular file. errno is set because a successful fstat leaves no reason for perror to
    // print.
    if (lfd >= 0 && (fstat(lfd, &lst) != 0 || !S_ISREG(lst.st_mode))) {
        close(lfd);
        lfd = -1;
        errno = EINVAL;
    }
    FILE *f = lfd >= 0 ? fdopen(lfd, "r") : nullptr;
    // After a successful fdopen the stream owns lfd, so it is closed by hand only on this failure
    // path. perror comes first, since close may change errno.
    if (!f) {
        perror("$pkgname.list");
        if (lfd >= 0) close(lfd);
        return 1;
    }
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    // getline reuses and enlarges one buffer for all lines, so it is freed once, after the loop.
    while ((n = getline(&line, &cap, f)) >= 0) {
        line[strcspn(line, "\r\n")] = 0;
        if (!*line) continue;
        // Entries come from a package: a line that is absolute or has a ".." component is
        // skipped; "." and empty components ("./bin/", "a//b") mean nothing and are dropped.
        if (line[0] == '/') continue;
        std::string rel;
        bool bad = false;
        // strtok_r treats a run of slashes as one separator, and rel is rebuilt from the remaining
        // parts: "./bin//tool" becomes "bin/tool". A ".." anywhere marks the whole line as bad.
        for (char *save = nullptr, *c = strtok_r(line, "/", &save); c;
             c = strtok_r(nullptr, "/", &save)) {
            if (!strcmp(c, "..")) bad = true;
            if (!strcmp(c, ".")) continue;
            rel += (rel.empty() ? "" : "/") + std::string(c);
        }
        if (bad || rel.empty() || !is_safe_relpath(rel.c_str())) continue;
        std::string path = "/data/opt/" + rel;
        fprintf(stderr, "%s\n", path.c_str());
        // The system user owns "/data/opt": every component is walked without following a link.
        std::string leaf;
        // The removal works relative to this directory descriptor, so renaming a parent afterwards
        // cannot send it elsewhere. ENOENT stays silent because the entry is already gone.
        int dfd = walk_parent("/data/opt", rel.c_str(), &leaf);
        if (dfd < 0) {
            if (errno != ENOENT) fprintf(stderr, "%s: refused\n", path.c_str());
            continue;
        }
        struct stat st;
        // AT_REMOVEDIR succeeds only on an empty directory, so one that still holds another
        // package's files stays. The result is ignored for that reason, and a link is removed
        // itself, not its target.
        if (fstatat(dfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            unlinkat(dfd, leaf.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
        close(dfd);
    }
    free(line);
    fclose(f);
    // The record goes last: if the removal is interrupted before this point, the list is still
    // there and the command can be repeated.
    unlink(M(rec + ".list").c_str());
    unlink(M(rec + ".version").c_str());
    sync_data();
    fprintf(stderr, "installer uopt done.\n");
    return 0;
}
