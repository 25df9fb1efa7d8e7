// Application packages: install and update ("aip", "aup"), removal ("uaip"), data files
// ("appdata") and the choice of user ids.
//
// The package is checked before anything of it is acted on: only "appinfo" is unpacked before the
// signature check (it tells whether there is one), and the removals an update asks for are made
// after it, inside the application's directory only.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iniparser.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "installer/program.h"
#include "installer/sign.h"
#include "installer/toolbox.h"
#include "run_child.h"
#include "work.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

namespace {


// Runs the application commands by turning a package into two directories per appid:
// "/data/app/<appid>" for the program and "/data/appinfo/<appid>" for its description, manifest
// and artwork. An install checks pieces in a work directory first, then extracts from the same
// payload again into the final places, in child processes under the owning user. The owner of the
// application directory is the sole record of the application's user id: installs reuse it, the id
// choice scans it, and "appdata" gives it the copied files. Steps that change that owner must
// therefore put it back before the run ends.
const char kMainApp[] = "MAINAPP";
const uid_t kSystemUid = 999;
// The three masks are handed to set_file_caps for the installed program: this one when MAINAPP
// passes the strict class 0 check, kCapsMain when it passes class 2, and kCapsNormal for other
// applications that are not low.
const uint32_t kCapsMainStrict = 0x82E034E9u;
const uint32_t kCapsMain = 0x02C03020u;
const uint32_t kCapsNormal = 0x3000u;

std::string M(const std::string &path) {
    return term::map_path(path);
}

// Uses lstat, so a dangling link counts as existing. A failure for another reason than absence
// also gives false.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(M(path).c_str(), &st) == 0;
}

using installer_work::Payload;
using installer_work::WorkDir;

using Patterns = std::vector<const char *>;

// Takes the pattern lists by value because extract_file needs them null-terminated and the
// caller's lists must stay unchanged. The strings are not copied, so they have to outlive the
// call. dir is a terminal path; do not map it first.
int extract(const Payload &p, const std::string &dir, Patterns inc, Patterns exc, mode_t mode,
            std::vector<std::string> *names = nullptr) {
    inc.push_back(nullptr);
    exc.push_back(nullptr);
    return extract_file(ARCHIVE_KIND_ZIP, p.data, p.length, dir.c_str(), inc.data(), exc.data(),
                        EXTRACT_OPTIONS, mode, names);
}

// Failure of an extraction: 28 for a full disk or too big a package, else 1.
int extract_failure(const char *fmt, int st, const char *pkg) {
    fprintf(stderr, fmt, st);
    if (st == EXTRACT_TOO_BIG) {
        fprintf(stderr, "%s is too big for pos!\n", pkg);
        return 28;
    }
    return 1;
}

// Compares three characters, so "dll" and "dllx" are both low. A package without the key is not
// low and has to pass the signature checks.
bool is_low(dictionary *d) {
    const char *t = iniparser_getstring(d, "app:file_type", nullptr);
    return t && !strncmp(t, "dll", 3);
}

// Removes one path of an update's removal list inside the application: every component is
// walked without following links; absolute paths and empty, "." or ".." components are refused.
void remove_listed(const std::string &appdir, const char *rel) {
    if (!is_safe_relpath(rel)) {
        fprintf(stderr, "system_remove_file: \"%s\" refused\n", rel);
        return;
    }
    std::string leaf;
    int dfd = walk_parent(appdir.c_str(), rel, &leaf);
    if (dfd < 0) {
        // ENOENT means a directory on the way is already gone, so there is nothing to remove and
        // no message. A link on the way gives another error and is reported as refused.
        if (errno != ENOENT) fprintf(stderr, "system_remove_file: \"%s\" refused\n", rel);
        return;
    }
    // With flags of 0 a directory is not removed but reported, so the list can name files and
    // links but not trees.
    if (unlinkat(dfd, leaf.c_str(), 0) != 0 && errno != ENOENT)
        fprintf(stderr, "system_remove_file: \"%s\": %s\n", rel, strerror(errno));
    close(dfd);
}

// Fit rule of application packages: memory first, then "/data/tmp"; null when it fits nowhere.
const char *work_base(const Payload &p, const char *pkg, int *status) {
    int64_t total = 0;
    int st = check_extract_size(ARCHIVE_KIND_ZIP, p.data, p.length, nullptr, nullptr, &total);
    if (st != 0) {
        fprintf(stderr, "check_extract_size ret=%d\n", st);
        *status = 1;
        return nullptr;
    }
    uint64_t mem = 0, space = 0;
    // Memory must hold about one and a half times the unpacked size. The division comes first and
    // rounds down: total = 1001 asks for 3 * 500 = 1500 bytes.
    if (free_memory(&mem) == 0 && mem >= 3 * static_cast<uint64_t>(total / 2)) return "/tmp";
    // Leaves at least 1 MiB free beyond the unpacked size: total = 10485760 needs space of
    // 11534336 or more, since 11534335 fails the strict comparison.
    if (data_free_space(&space) == 0 && static_cast<uint64_t>(total) + 1048575u < space)
        return "/data/tmp";
    fprintf(stderr, "%s is too big for pos!\n", pkg);
    *status = -30;
    return nullptr;
}

// Owns one dictionary and frees it at the end of the scope. Strings from iniparser_getstring point
// into the dictionary, so they must not be used after it; copying a Dict would free the dictionary
// twice.
struct Dict {
    dictionary *d = nullptr;
    ~Dict() {
        if (d) iniparser_freedict(d);
    }
};

// Returns 0 or an exit status: 130 for a failed signature, 28 or -30 for lack of room, 2 for a
// missing program, and otherwise mostly 1. Nothing below the application's directories changes
// until the package's own signature has been accepted, unless the package is low, which has no
// such check.
int install(bool update, const char *pkg) {
    char ubi[PROP_VALUE_MAX + 1] = "";
    // A property that is not set reads as "OK" and lets the install go on. Four characters are
    // compared, so a longer value starting with "FAIL" stops it too.
    property_get("rt.app.ubi.status", ubi, "OK");
    if (!strncmp(ubi, "FAIL", 4)) {
        fprintf(stderr, "mount data partition failed, can't install aip\n");
        return -1;
    }
    VerifiedFile vf;
    if (vf.open(pkg) != 0) {
        perror("open");
        return 1;
    }
    Payload p;
    // The payload must come from vf.path(), the same file that verify_file_sign gets below.
    // Opening pkg instead could extract bytes other than the checked ones; pkg serves for
    // messages.
    if (p.open(vf.path()) != 0) return 1;

    int status = 0;
    const char *base = work_base(p, pkg, &status);
    if (!base) return status;
    WorkDir work;
    if (!work.make(base, "aip-", 0755)) return 1;

    // Only the description before the check: it tells whether there is a check at all.
    int st = extract(p, work.path, {"appinfo"}, {"../*", "*/../*"}, 0744);
    if (st != 0) return extract_failure("extract_file ret=%d\n", st, pkg);
    std::string winfo = work.path + "/appinfo";
    if (access(M(winfo).c_str(), R_OK) != 0) {
        perror("appinfo");
        return 1;
    }
    Dict info;
    info.d = iniparser_load(M(winfo).c_str());
    if (!info.d) {
        perror("appinfo");
        return 1;
    }
    const char *bin = iniparser_getstring(info.d, "app:bin", nullptr);
    if (!bin) {
        fprintf(stderr, "appbin err\n");
        return 1;
    }
    if (!*bin) {
        fprintf(stderr, "appbin cannot be empty\n");
        return 1;
    }
    // The program's path names a file the root installer deletes and gives capabilities to.
    if (!is_safe_relpath(bin)) {
        fprintf(stderr, "appbin err\n");
        return 1;
    }
    std::string program = bin;
    const char *idp = iniparser_getstring(info.d, "app:id", nullptr);
    if (!idp) {
        fprintf(stderr, "id err\n");
        return 1;
    }
    std::string appid = idp;
    if (!is_appid(appid.c_str())) {
        fprintf(stderr, "%s is not alnumstr\n", appid.c_str());
        return 1;
    }
    bool low = is_low(info.d);
    bool mainapp = appid == kMainApp;
    std::string appdir = "/data/app/" + appid;
    std::string infodir = "/data/appinfo/" + appid;

    // The package's signature before anything else of it is used.
    if (!low) {
        // Either key class is enough: class 0 is tried after class 2 has failed.
        if (verify_file_sign(vf.path(), 2, 0, pkg) != 0 &&
            verify_file_sign(vf.path(), 0, 0, pkg) != 0) {
            fprintf(stderr, "Verification failed\n");
            return 130;
        }
    }

    // Low packages skip the package and program signature checks, while a newly installed MAINAPP
    // runs under kSystemUid, so the two must not be combined.
    if (low && mainapp) {
        fprintf(stderr, "MAINAPP cannot be lowapp(dll application)\n");
        return 1;
    }
    std::string installed_info = infodir + "/appinfo";
    if (exists(installed_info)) {
        Dict old;
        old.d = access(M(installed_info).c_str(), R_OK) == 0
                    ? iniparser_load(M(installed_info).c_str())
                    : nullptr;
        if (!old.d) {
            perror("appinfo");
            return 1;
        }
        // The user id is kept from the installed directory, and low applications draw theirs from
        // another range. A change of type would leave the application with an id of the wrong
        // range.
        if (is_low(old.d) != low) {
            fprintf(stderr,
                    "the update app pkg cannot change the original apptype, try uninstall first\n");
            return 1;
        }
        // An update without a version inherits the installed one: with "2.1" installed and an
        // empty version in the package, the work copy of appinfo is rewritten with "2.1". That
        // copy later replaces the extracted appinfo in both directories. A plain "aip" does not
        // inherit.
        if (update) {
            const char *v = iniparser_getstring(info.d, "app:version", "");
            const char *ov = iniparser_getstring(old.d, "app:version", "");
            if (!*v && *ov) {
                if (iniparser_set(info.d, "app:version", ov) != 0) {
                    fprintf(stderr, "set version err\n");
                    return 1;
                }
                FILE *f = fopen(M(winfo).c_str(), "w");
                if (!f) {
                    perror("fopen");
                    return 1;
                }
                iniparser_dump_ini(info.d, f);
                fclose(f);
            }
        }
    }
    st = extract(p, work.path, {"manifest.xml", "manifest.xml.sig"}, {"../*", "*/../*"}, 0744);
    if (st != 0) return extract_failure("extract_file ret=%d\n", st, pkg);
    bool has_manifest = exists(work.path + "/manifest.xml");
    bool has_manifest_sig = exists(work.path + "/manifest.xml.sig");

    if (update) {
        // Removals run before the new files are extracted, so a path that is both listed and
        // shipped ends up with the shipped file. A list that cannot be extracted or read does not
        // stop the update.
        st = extract(p, work.path, {"system_remove_file.list"}, {"../*", "*/../*"}, 0744);
        std::string list = work.path + "/system_remove_file.list";
        if (st == 0 && exists(list)) {
            Dict rm;
            rm.d = access(M(list).c_str(), R_OK) == 0 ? iniparser_load(M(list).c_str()) : nullptr;
            if (!rm.d) {
                perror("system_remove_file");
            } else {
                int n = iniparser_getsecnkeys(rm.d, "remove_file");
                // The key count can be zero or negative when the section is missing, so it is
                // clamped before it sizes the vector. The keys point into rm.d and are used while
                // it is alive.
                std::vector<const char *> keys(n > 0 ? n : 0);
                if (n > 0 && iniparser_getseckeys(rm.d, "remove_file", keys.data())) {
                    for (const char *k : keys) {
                        const char *v = iniparser_getstring(rm.d, k, nullptr);
                        if (v) remove_listed(appdir, v);
                    }
                }
            }
        }
    }

    // The program.
    st = extract(p, work.path, {program.c_str()}, {"../*", "*/../*"}, 0500);
    // An update may leave the program out, so a failed extraction or a missing file ends the run
    // for "aip" alone.
    if (st != 0 && !update) {
        fprintf(stderr, "extract appbin failed\n");
        if (st == EXTRACT_TOO_BIG) {
            fprintf(stderr, "%s is too big for pos!\n", pkg);
            return 28;
        }
        return 1;
    }
    std::string wprog = work.path + "/" + program;
    bool has_program = false;
    int lib_class = 2;
    bool strict_main = false;
    struct stat pst;
    if (lstat(M(wprog).c_str(), &pst) == 0 && S_ISREG(pst.st_mode)) {
        has_program = true;
        if (mainapp) {
            // The class that accepts the main program decides two later things: class 0 under the
            // strict check gives the wider capability mask and has the libraries checked with
            // class 0. Otherwise both the program and the libraries go by class 2.
            if (verify_file_sign(wprog.c_str(), 0, 1) == 0) {
                strict_main = true;
                lib_class = 0;
            } else if (verify_file_sign(wprog.c_str(), 2, 0) != 0) {
                fprintf(stderr, "Verification failed\n");
                return 130;
            }
        } else if (!low && verify_file_sign(wprog.c_str(), 2, 0) != 0) {
            fprintf(stderr, "Verification failed\n");
            return 130;
        }
        // The work copy was needed for the check alone; the installed program is extracted again
        // from the same payload.
        unlink(M(wprog).c_str());
    } else if (!update) {
        fprintf(stderr, "appbin: No such file or directory\n");
        return 2;
    }

    if (verify_lib_en) {
        Patterns inc = {"lib", "lib_so", "bin"};
        if (mainapp) inc.push_back("public");
        st = extract(p, work.path, inc, {"../*", "*/../*"}, 0750);
        if (st != 0) return extract_failure("extract_file ret=%d\n", st, pkg);
        // "public" is extracted for MAINAPP only but can stay in the list, because MyOsVerifySign
        // gives 0 for a missing directory. Low packages go through this check as well.
        for (const char *sub : {"lib", "lib_so", "bin", "public"}) {
            if (MyOsVerifySign((work.path + "/" + sub).c_str(), lib_class) != 0) {
                fprintf(stderr, "Verification failed\n");
                return 130;
            }
        }
    }

    // The application's user id.
    bool fresh = false;
    uid_t uid;
    struct stat ast;
    if (lstat(M(appdir).c_str(), &ast) == 0) {
        if (!S_ISDIR(ast.st_mode)) {
            fprintf(stderr, "%s: not a directory\n", appdir.c_str());
            return 1;
        }
        // An installed application keeps the id its directory belongs to, so its existing data
        // stays its own.
        uid = ast.st_uid;
    } else {
        fresh = true;
        int id = mainapp ? static_cast<int>(kSystemUid) : get_unique_appid(low);
        if (id < 0) return 1;
        uid = static_cast<uid_t>(id);
        makepath("/data/app", 0755);
        int r = run_child("app", 0, 0, 022, [&] {
            if (mkdir(M(appdir).c_str(), 0755) != 0) return 1;
            chmod(M(appdir).c_str(), 0755);
            return lchown(M(appdir).c_str(), uid, uid) == 0 ? 0 : 1;
        });
        if (r != 0) return r;
    }

    int result = 0;
    std::string installed_prog = appdir + "/" + program;
    // The loop runs once; break leaves it for the shared ending below, which restores the
    // directory's owner and handles a full disk. A return from inside would skip both.
    do {
        Patterns exc = {"../*", "*/../*", "artwork/*", "system_remove_file.list"};
        // For applications other than MAINAPP, "pkg" is held back here and extracted by a second
        // child under kSystemUid, so that its files do not belong to the application.
        if (!mainapp) exc.push_back("pkg/*");
        result = run_child("app", uid, uid, 027, [&] {
            int s = extract(p, appdir, {"*"}, exc, 0750);
            if (s != 0) return extract_failure("app: extract_file ret=%d\n", s, pkg);
            // The extraction has just written the package's own appinfo, which may lack a version.
            // The work copy with the inherited version has to go over it afterwards.
            if (update && copyfile(winfo.c_str(), (appdir + "/appinfo").c_str(), 0750) != 0) {
                perror("copyfile");
                return 1;
            }
            chown_tree(appdir.c_str(), uid, 0750);
            if (mainapp && is_directory((appdir + "/public").c_str()) == 0) {
                chmod(M(appdir + "/public").c_str(), 0755);
                chown_tree((appdir + "/public").c_str(), 999, 0755);
            }
            return 0;
        });
        if (result != 0) break;
        if (!mainapp) {
            int dfd = open(M(appdir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The second child runs as kSystemUid and can create "pkg" only in a directory that
            // user may write to. Owner and mode are changed through a descriptor opened with
            // O_NOFOLLOW, so a link at this name is never followed.
            if (dfd < 0 || fchown(dfd, kSystemUid, uid) != 0 || fchmod(dfd, 0755) != 0) {
                if (dfd >= 0) close(dfd);
                result = 1;
                break;
            }
            close(dfd);
            result = run_child("app", kSystemUid, uid, 027, [&] {
                int s = extract(p, appdir, {"pkg/*"}, {"../*", "*/../*"}, 0750);
                if (s != 0) return extract_failure("app: extract_file ret=%d\n", s, pkg);
                std::string pkgdir = appdir + "/pkg";
                struct stat s2;
                if (lstat(M(pkgdir).c_str(), &s2) == 0 && S_ISDIR(s2.st_mode)) {
                    // Files become readable for the application through its group, with write
                    // permission for nobody; the directory gets 0550 last, because it must stay
                    // writable while entries are created.
                    chown_tree(pkgdir.c_str(), uid, 0440);
                    chmod(M(pkgdir).c_str(), 0550);
                }
                return 0;
            });
            if (result != 0) break;
        }
        // Capabilities are set after the children have changed owners, since Linux drops file
        // capabilities when a file's owner changes. An update without a program leaves has_program
        // false and skips this step.
        if (has_program && !low) {
            uint32_t caps = mainapp ? (strict_main ? kCapsMainStrict : kCapsMain) : kCapsNormal;
            if (set_file_caps(installed_prog.c_str(), caps) != 0) {
                perror("set_file_caps");
                result = 1;
                break;
            }
        }
        // The result is not examined because the open below fails if the directory is not there.
        makepath(infodir.c_str(), 0775);
        int ifd = open(M(infodir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (ifd < 0 || fchown(ifd, kSystemUid, kSystemUid) != 0 || fchmod(ifd, 0775) != 0) {
            if (ifd >= 0) close(ifd);
            perror("appinfo");
            result = 1;
            break;
        }
        close(ifd);
        result = run_child("appinfo", kSystemUid, kSystemUid, 027, [&] {
            int s = extract(p, infodir, {"appinfo", "manifest.xml", "manifest.xml.sig", "artwork/*"},
                            {"../*", "*/../*"}, 0664);
            if (s != 0) return extract_failure("appinfo: extract_file ret=%d\n", s, pkg);
            if (update && copyfile(winfo.c_str(), installed_info.c_str(), 0664) != 0) {
                perror("copyfile");
                return 1;
            }
            return 0;
        });
        if (result != 0) break;
        // The manifest and its signature are kept as a pair. When the package lacks either one,
        // both are removed, including a pair left by an earlier version.
        if (!has_manifest || !has_manifest_sig) {
            unlink(M(infodir + "/manifest.xml").c_str());
            unlink(M(infodir + "/manifest.xml.sig").c_str());
        }
    } while (false);

    // Also runs after a failure. If the directory stayed with kSystemUid, the next install would
    // read 999 as the application's user id: an application with id 1005 would come back as 999.
    if (!mainapp) {
        int dfd = open(M(appdir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dfd >= 0) {
            if (fchown(dfd, uid, uid) != 0) perror("chown");
            close(dfd);
        }
    }
    // A full disk undoes a first install. When the application was there before, fresh is false
    // and its directories stay.
    if (result == 28 && fresh) {
        remove_file(appdir.c_str(), REMOVE_RECURSIVE | REMOVE_FORCE);
        remove_file(infodir.c_str(), REMOVE_RECURSIVE | REMOVE_FORCE);
    }
    if (result != 0) return result;
    sync_data();
    fprintf(stderr, "installer aip done.\n");
    return 0;
}

}  // namespace

// argv[0] is the command word, and "aup" selects the update rules; other words mean a plain
// install.
int aip_main(int argc, char **argv) {
    if (argc < 2) {
        print_usage();
        return 1;
    }
    return install(!strcmp(argv[0], "aup"), argv[1]);
}

// Takes the highest owner below "/data/app" plus one if that lies in the range, else the lowest
// free id. Owners 999, 1000 and 1003 give 1004 for a normal application. With 20005 also present,
// 20006 is out of the normal range, so the scan from 1000 gives 1001. Returns -1 when the
// directory cannot be opened or the range is full.
int get_unique_appid(int low) {
    const int lo = low ? 20000 : 1000, hi = low ? 29999 : 19999;
    DIR *d = opendir(M("/data/app").c_str());
    if (!d) {
        perror("opendir");
        return -1;
    }
    std::set<int64_t> ids;
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            perror("stat");
            continue;
        }
        ids.insert(st.st_uid);
    }
    closedir(d);
    if (!ids.empty()) {
        int64_t next = *ids.rbegin() + 1;
        if (next >= lo && next <= hi) return static_cast<int>(next);
    }
    for (int id = lo; id <= hi; ++id)
        if (!ids.count(id)) return id;
    return -1;
}

// is_appid admits no '/' or '.', so the id cannot lead out of the two parent directories. The
// application directory goes last, as its owner marks the user id as taken. The removal results
// are not examined, so an unknown appid also ends with 0.
int uaip_main(int argc, char **argv) {
    if (argc < 2 || !is_appid(argv[1])) return 1;
    std::string id = argv[1];
    remove_file(("/data/appinfo/" + id).c_str(), REMOVE_RECURSIVE | REMOVE_FORCE);
    remove_file(("/data/app/" + id).c_str(), REMOVE_RECURSIVE | REMOVE_FORCE);
    sync_data();
    fprintf(stderr, "installer uaip done.\n");
    return 0;
}

namespace {

// Copies the open source into a new file of the directory dirfd, never through a link.
int copy_into(int in, int dirfd, const char *name, mode_t mode) {
    if (lseek(in, 0, SEEK_SET) != 0) return -1;
    int out = openat(dirfd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) return -1;
    char buf[4096];
    int r = 0;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        // A short write counts as a failure, which is how a disk filling up in the middle of a
        // block shows.
        if (n < 0 || write(out, buf, static_cast<size_t>(n)) != n) {
            r = -1;
            break;
        }
    }
    // close can report a write error that came late, so its result counts as well.
    if (close(out) != 0) r = -1;
    if (r != 0) unlinkat(dirfd, name, 0);
    return r;
}

// The caller's (real user's) read right on an open file, as access(R_OK) would judge its path.
bool caller_may_read(const struct stat &st) {
    uid_t u = getuid();
    if (u == 0) return true;
    // The first matching class decides alone, as in the kernel's check: an owner is refused a file
    // of mode 0044 although group and others may read it. In the same way a group member is
    // refused mode 0604.
    if (st.st_uid == u) return st.st_mode & S_IRUSR;
    bool member = st.st_gid == getgid();
    if (!member) {
        // The first call only asks for the number of supplementary groups; the second fills the
        // vector of that size.
        int n = getgroups(0, nullptr);
        std::vector<gid_t> groups(n > 0 ? static_cast<size_t>(n) : 0);
        n = n > 0 ? getgroups(n, groups.data()) : 0;
        for (int i = 0; i < n && !member; ++i) member = groups[static_cast<size_t>(i)] == st.st_gid;
    }
    return st.st_mode & (member ? S_IRGRP : S_IROTH);
}

// Opens a data file for "appdata": never through a link (on the way or at its end), without
// blocking on a FIFO, and only a regular file: the descriptor, or -1 after the message.
int open_source(const char *path) {
    std::string base, rel;
    split_below_root(path, &base, &rel);
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal before the type
    // check below can refuse it.
    int fd = walk_open(base.c_str(), rel.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        perror("open");
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "%s: not a regular file\n", path);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// All sources are opened and checked before the first copy, so one bad argument leaves the
// application's data untouched. The exit status is 13 when the real user may not read a source;
// the early exits leave closing the descriptors to the end of the process.
int appdata_main(int argc, char **argv) {
    if (argc < 3) {
        print_usage();
        return 1;
    }
    const char *appid = argv[1];
    if (!is_appid(appid)) {
        fprintf(stderr, "%s is not alnumstr\n", appid);
        return 1;
    }
    std::string appdir = std::string("/data/app/") + appid;
    struct stat st;
    if (lstat(M(appdir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        perror("stat");
        exit(1);
    }
    // Each source is opened once here and copied from that descriptor: what was checked is what
    // is copied.
    std::vector<int> sources;
    for (int i = 2; i < argc; ++i) {
        int fd = open_source(argv[i]);
        if (fd < 0) exit(1);
        struct stat sst;
        if (fstat(fd, &sst) != 0 || !caller_may_read(sst)) {
            fprintf(stderr, "Permission denied\n");
            exit(13);
        }
        sources.push_back(fd);
    }
    uid_t uid = st.st_uid;
    gid_t gid = st.st_gid;
    int r = run_child(
        "app", 0, 0, 0,
        [&] {
            int afd = open(M(appdir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (afd < 0) {
                perror("open");
                return 1;
            }
            // The owner is set only when "data" has just been created. If mkdirat fails because it
            // exists, its owner stays as it is, and the openat below reports other causes.
            if (mkdirat(afd, "data", 0700) == 0 && fchownat(afd, "data", uid, gid,
                                                            AT_SYMLINK_NOFOLLOW) != 0) {
                perror("chown");
                return 1;
            }
            int dfd = openat(afd, "data", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            close(afd);
            if (dfd < 0) {
                perror("open");
                return 1;
            }
            for (int i = 2; i < argc; ++i) {
                // Only the last component is kept: "/mnt/a/b.txt" becomes "data/b.txt", and "dir/"
                // gives an empty name that is refused below. Of two sources with the same last
                // component, the later one overwrites the earlier.
                const char *slash = strrchr(argv[i], '/');
                const char *name = slash ? slash + 1 : argv[i];
                std::string dst = appdir + "/data/" + name;
                fprintf(stderr, "%u:%u %s -> %s\n", static_cast<unsigned>(geteuid()),
                        static_cast<unsigned>(getegid()), argv[i], dst.c_str());
                // sources runs parallel to argv from index 2, hence i - 2. The copy goes by name
                // into dfd; dst appears in the message only.
                if (!*name || !strcmp(name, ".") || !strcmp(name, "..") ||
                    copy_into(sources[static_cast<size_t>(i - 2)], dfd, name, 0700) != 0) {
                    perror("copyfile");
                    return 1;
                }
                // The copy was created by root with mode 0700, so the application could not open
                // it without this change of owner.
                if (fchownat(dfd, name, uid, gid, AT_SYMLINK_NOFOLLOW) != 0) {
                    perror("chown");
                    return 1;
                }
            }
            close(dfd);
            return 0;
        },
        13);
    for (int fd : sources) close(fd);
    if (r != 0) return r;
    sync_data();
    fprintf(stderr, "installer appdata done.\n");
    return 0;
}
