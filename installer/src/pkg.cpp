// Signed zip packages: "installer pkg" (ZelInstall) and "installer upkg" (upkg_main).
//
// Only the manifest and its signature are unpacked before the manifest's signature is checked;
// the rest is unpacked afterwards, in a private working directory, and a signed manifest lists
// every file with its digest, so nothing unverified is placed.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "installer/pkg.h"
#include "installer/program.h"
#include "installer/sign.h"
#include "installer/toolbox.h"
#include "installer/whitelist.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"
#include "syscore/userdb.h"
#include "work.h"

using installer_work::Payload;
using installer_work::WorkDir;

namespace {


const char kMainApp[] = "MAINAPP";
// Set to "1" after the successful install of an application that is neither a dll one nor MAINAPP.
// While it reads "1", file_based refuses dll applications.
const char kDllProperty[] = "persist.sys.runapp.dis_dllapp";
// Masks for set_file_caps: the first for a MAINAPP whose program passes the class 0 check, the
// second for another MAINAPP, the third for the remaining applications that are not dll ones.
const uint32_t kCapsMainStrict = 0x826034E9u;
const uint32_t kCapsMain = 0x02403020u;
const uint32_t kCapsNormal = 0x2000u;

std::string M(const std::string &path) {
    return term::map_path(path);
}

// Uses lstat, so a dangling link counts as existing.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(M(path).c_str(), &st) == 0;
}

// Follows links, unlike exists: a link to a directory is accepted.
bool is_dir(const std::string &path) {
    struct stat st;
    return stat(M(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Frees the manifest at the end of its scope. It must not be copied, or both copies would free the
// same block.
struct ManifestPtr {
    PackageManifest *m = nullptr;
    ~ManifestPtr() {
        if (m) manifest_free(m);
    }
};

// The lists are taken by value so that the terminating null can be appended here; callers pass
// them without one. Callers pass an empty include list to unpack everything that is not excluded.
// A failure is reduced to PKG_ESPACE or PKG_EEXTRACT.
int extract(const Payload &p, const std::string &dir, std::vector<const char *> inc,
            std::vector<const char *> exc, mode_t mode) {
    inc.push_back(nullptr);
    exc.push_back(nullptr);
    int st = extract_file(ARCHIVE_KIND_ZIP, p.data, p.length, dir.c_str(), inc.data(), exc.data(),
                          EXTRACT_OPTIONS, mode, nullptr);
    if (st == 0) return 0;
    fprintf(stderr, "extract_file ret=%d\n", st);
    return st == EXTRACT_TOO_BIG ? PKG_ESPACE : PKG_EEXTRACT;
}

// The application that a form or configuration package belongs to, or null for a type without an
// owner. The string lies inside the manifest and lives as long as it does.
const char *owner_name(const PackageManifest *m) {
    switch (m->type) {
    case PKG_FORM: return m->u.form.application_name;
    case PKG_CONFIGURATION:
    case PKG_EMV:
    case PKG_OPEN_CFG: return m->u.owned.application_name;
    default: return nullptr;
    }
}

// Step 4: the reserved names.
bool naming_ok(const PackageManifest *m) {
    // True when the rule is broken: name and type must both match or both differ. A form named
    // "boot" breaks it, and so does a boot package with another name.
    auto reserved = [&](const char *name, uint32_t type) {
        return !strcmp(m->name, name) != (m->type == type);
    };
    if (reserved("whitelist", PKG_WHITELIST) || reserved("OS", PKG_FIRMWARE) ||
        reserved("boot", PKG_BOOT))
        return false;
    // This rule works in one direction: the name requires an application, but an application may
    // have another name.
    return strcmp(m->name, kMainApp) != 0 || m->type == PKG_APPLICATION;
}

// Boot packages: every "u-boot_*" entry, from the last listed to the first.
int boot_branch(const std::string &work) {
    std::vector<std::string> names;
    if (DIR *d = opendir(M(work).c_str())) {
        while (dirent *e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            if (strlen(e->d_name) > 127) continue;
            names.push_back(e->d_name);
        }
        closedir(d);
    }
    bool found = false;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        // Compares the text before the first '_', at most 64 bytes: "u-boot_a.bin" gives "u-boot".
        // Without an underscore find returns npos and the limit applies, so a file named just
        // "u-boot" matches too.
        std::string head = it->substr(0, std::min(it->find('_'), static_cast<size_t>(64)));
        if (head != "u-boot") continue;
        found = true;
        std::string path = work + "/" + *it;
        char arg0[] = "boot";
        // boot_main takes a writable argument vector, hence the copy with its own NUL. The first
        // failure ends the loop, and images handled before it are not undone.
        std::vector<char> arg1(path.begin(), path.end());
        arg1.push_back(0);
        char *argv[] = {arg0, arg1.data(), nullptr};
        int r = boot_main(2, argv);
        if (r != 0) return r;
    }
    return found ? 0 : PKG_ENOUBOOT;
}

// Step 8.9: the groups of the system user "MAINAPP" and the package's id.
int set_install_groups(gid_t id) {
    // One slot more than the limit of 256 passed to the lookup, so the package's id still fits
    // when the user has 256 groups.
    std::vector<gid_t> groups(257);
    int n = term_user_groups(kMainApp, groups.data(), 256);
    if (n < 0) {
        fprintf(stderr, errno == ERANGE ? "getgids failed\n" : "getpwnam failed\n");
        return PKG_ESYS;
    }
    // The new list replaces the groups of this process and is inherited over fork. It has to be
    // set while still root, because the child cannot call setgroups after its setuid.
    groups[static_cast<size_t>(n++)] = id;
    if (setgroups(static_cast<size_t>(n), groups.data()) != 0) {
        fprintf(stderr, "setgroups failed\n");
        return PKG_ESYS;
    }
    return 0;
}

// What zel_install gathers and file_based uses. The members release their resources on
// destruction, so an early return needs no cleanup of its own.
struct Install {
    const char *shown;
    std::string checked;  // the file whose bytes are used
    Payload p;
    WorkDir work;
    ManifestPtr m;
    bool low = false;
    bool mainapp = false;
};

// Step 8: the file-based install. files_dir_made is set when this install created it.
int file_based(Install &in, bool *files_dir_made, std::string *files_dir, bool *strict_main,
               gid_t *id_out) {
    // Runs in three stages: checks and preparation as root, unpacking and placing in a child with
    // the package's ids, and file capabilities as root again. The output parameters are filled
    // along the way and are also valid after a failure, which the caller uses for its cleanup.
    const PackageManifest *m = in.m.m;
    bool app = m->type == PKG_APPLICATION;
    ManifestPtr old;
    // The previous manifest is read before anything on the disk changes, and is later handed to
    // install_package_files beside the new one.
    old.m = load_old_manifest(m);

    if (app && in.low) {
        char v[PROP_VALUE_MAX + 1] = "";
        // An unset property reads as "0", so dll applications are allowed until an ordinary one
        // has been installed.
        property_get(kDllProperty, v, "0");
        if (!strcmp(v, "1")) {
            fprintf(stderr, "DLL APP is not allowed to be installed\n");
            return PKG_ELOWAPP;
        }
        if (in.mainapp) {
            fprintf(stderr, "MAINAPP cannot be lowapp(dll application)\n");
            return PKG_ELOWMAIN;
        }
    }
    // The main application up to version 1235 is checked as a whole package.
    if (mainapp_whole_package(m) && verify_file_sign(in.checked.c_str(), 2, 0, in.shown) != 0 &&
        verify_file_sign(in.checked.c_str(), 0, 0, in.shown) != 0) {
        fprintf(stderr, "Verification failed\n");
        return PKG_ESIGN;
    }
    // Class used for the libraries. It changes to 0 only if the MAINAPP program passes the class 0
    // check below.
    int lib_class = 2;
    if (app) {
        // "./bin/run" becomes "bin/run", the form used to pick the entry from the archive. The
        // path is tested after the cut, since it is then joined to directories.
        std::string prog = m->u.application.bin;
        if (!prog.compare(0, 2, "./")) prog.erase(0, 2);
        if (!is_safe_relpath(prog.c_str())) {
            fprintf(stderr, "appbin err\n");
            return PKG_EPATH;
        }
        // Checked in a directory of their own, so the package's user later unpacks into a
        // working directory that holds nothing of root's but the checked manifest.
        WorkDir check;
        // "/data/tmp/aip-x" gives "/data/tmp", so the check directory is made in the place that
        // choose_extract_dir selected for this package.
        std::string base = in.work.path.substr(0, in.work.path.rfind('/'));
        if (!check.make(base.c_str(), "chk-", 0700)) return PKG_ESYS;
        int r = extract(in.p, check.path, {prog.c_str()}, {}, 0500);
        if (r != 0) {
            fprintf(stderr, "extract appbin failed\n");
            return r;
        }
        std::string wprog = check.path + "/" + prog;
        struct stat st;
        if (lstat(M(wprog).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (in.mainapp) {
                // For MAINAPP the result is more than a yes or no: class 0 selects the strict
                // capability mask and class 0 for the libraries, while a program that passes only
                // class 2 keeps the defaults.
                if (verify_file_sign(wprog.c_str(), 0, 1) == 0) {
                    *strict_main = true;
                    lib_class = 0;
                } else if (verify_file_sign(wprog.c_str(), 2, 0) != 0) {
                    fprintf(stderr, "Verification failed\n");
                    return PKG_ESIGN;
                }
            } else if (!in.low && verify_file_sign(wprog.c_str(), 2, 0) != 0) {
                fprintf(stderr, "Verification failed\n");
                return PKG_ESIGN;
            }
            unlink(M(wprog).c_str());
        }
        if (verify_lib_en) {
            std::vector<const char *> inc = {"lib", "lib_so", "bin"};
            if (in.mainapp) inc.push_back("public");
            r = extract(in.p, check.path, inc, {}, 0750);
            if (r != 0) return r;
            for (const char *sub : {"lib", "lib_so", "bin", "public"}) {
                if (MyOsVerifySign((check.path + "/" + sub).c_str(), lib_class) != 0) {
                    fprintf(stderr, "Verification failed\n");
                    return 130;
                }
            }
        }
    }

    std::string app_dir;
    if (get_install_dirs(m, files_dir, &app_dir) != 0) return PKG_ENOPLACE;
    const char *owner = owner_name(m);
    *files_dir_made = !exists(*files_dir);

    gid_t id;
    struct stat ast;
    // A form on a removable medium belongs to the installed application of the terminal: its
    // files get that application's group, so that it can read them.
    std::string id_dir = app_dir;
    if (owner && lstat(M(app_dir).c_str(), &ast) != 0)
        id_dir = std::string("/data/app/") + owner;
    // An existing directory passes on its owner's id, so an update keeps the id under which the
    // application already holds its files.
    if (lstat(M(id_dir).c_str(), &ast) == 0) {
        if (!S_ISDIR(ast.st_mode)) {
            fprintf(stderr, "stat failed\n");
            return PKG_ESYS;
        }
        id = ast.st_uid;
    } else if (m->type == PKG_WHITELIST || in.mainapp) {
        id = PKG_SYSTEM_UID;
    } else {
        // Reached only when nothing is installed yet and no fixed id applies. The negative result
        // is tested as an int, because gid_t is unsigned and would hide it.
        int u = get_unique_appid(in.low);
        if (u < 0) {
            fprintf(stderr, "get_unique_appid failed\n");
            return PKG_ESYS;
        }
        id = static_cast<gid_t>(u);
    }
    *id_out = id;
    // An application's files are handled under its own id. The other types are installed by the
    // system user with the package's id as group.
    uid_t user = app ? id : static_cast<uid_t>(PKG_SYSTEM_UID);

    // Whether the files directory existed was recorded above, before this call could create it;
    // swapping the two would make a new directory look old and leave it behind after a failure.
    int r = prepare_install_dirs(m, app_dir.c_str(), files_dir->c_str(), id);
    if (r != 0) return r;
    // The working directory and the checked manifest go to the package's user.
    if (lchown(M(in.work.path).c_str(), user, id) != 0) return PKG_ESYS;
    // These two files were unpacked by root and are not unpacked again by the child, so they have
    // to change hands here.
    for (const char *f : {"/manifest.xml", "/manifest.xml.sig"})
        if (exists(in.work.path + f)) lchown(M(in.work.path + f).c_str(), user, id);
    // zel_install has already unpacked a whitelist package as root, so the whole tree is handed
    // over. For the other types the child creates the files itself.
    if (m->type == PKG_WHITELIST) own_tree(in.work.path.c_str(), user, id, 0, 0);
    r = set_install_groups(id);
    if (r != 0) return r;

    std::string base;
    // True only for a working directory below "/data/" and an install_base_dir result of 0.
    // zel_install works out the same value again for place_manifest, so the two conditions have to
    // stay alike.
    bool move = install_base_dir(m, &base) == 0 && in.work.path.rfind("/data/", 0) == 0;
    // Text still buffered at the fork would be copied into the child and printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "create child process failed\n");
        return PKG_ESYS;
    }
    if (pid == 0) {
        // The group has to change first: after setuid the process is no longer root and may not
        // choose its group. From here the kernel limits the child to what the package's user may
        // write.
        if (setgid(id) != 0 || setuid(user) != 0) {
            fprintf(stderr, "Permission denied\n");
            _exit(1);
        }
        int res = 0;
        // The whitelist branch has unpacked everything already; the checked manifest stays.
        if (m->type != PKG_WHITELIST)
            res = extract(in.p, in.work.path, {}, {"manifest.xml", "manifest.xml.sig"}, 0750);
        // Runs when everything is unpacked but nothing is placed, so a refused package has not yet
        // touched the installed files.
        if (res == 0) res = is_manifest_legal(m, in.work.path.c_str(), files_dir->c_str(), in.low);
        if (res == 0)
            res = install_package_files(m, old.m, in.work.path.c_str(), files_dir->c_str(), move);
        // Not tied to res: the modes are finished after a failed step as well.
        finish_install_modes(m, app_dir.c_str(), files_dir->c_str(), id);
        fflush(stdout);
        fflush(stderr);
        // An exit status has 8 bits and no sign, so the child sends the magnitude and the parent
        // negates it: -13 leaves as 13 and returns as -13. _exit skips the destructors and exit
        // handlers, which belong to the parent.
        _exit(res < 0 ? -res & 0xFF : res & 0xFF);
    }
    int status = 0;
    pid_t w;
    // A signal may interrupt the wait, which is then simply repeated; giving up would leave the
    // child running.
    while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (w < 0) return PKG_ESYS;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "app: child quit (%d)\n", status);
        return WIFEXITED(status) ? -WEXITSTATUS(status) : static_cast<int>(PKG_ESYS);
    }

    // Done by the parent, as the child has given up root, and after the child has ended, since
    // Linux drops a file's capabilities when it is written or changes owner.
    if (app && !in.low) {
        std::string prog = m->u.application.bin;
        if (!prog.compare(0, 2, "./")) prog.erase(0, 2);
        std::string target = std::string("/data/app/") + m->name + "/" + prog;
        uint32_t caps = !in.mainapp ? kCapsNormal : *strict_main ? kCapsMainStrict : kCapsMain;
        if (set_file_caps(target.c_str(), caps) != 0) {
            fprintf(stderr, "set_file_caps: %s\n", strerror(errno));
            return PKG_ESYS;
        }
    }
    return 0;
}

// Verifies in layers: names and the package type are settled from the manifest first, and the type
// then decides which branch handles the payload. The work and check directories, the mapping and
// the manifest are released on each return.
int zel_install(const char *path) {
    Install in;
    in.shown = path;
    VerifiedFile vf;
    if (vf.open(path) != 0) {
        perror("open");
        return PKG_EOPEN;
    }
    in.checked = vf.path();
    // The descriptor tells the two failures apart: still negative means the open failed, otherwise
    // the mapping did.
    if (in.p.open(vf.path()) != 0) return in.p.fd < 0 ? PKG_EOPEN : PKG_EMAP;

    // A negative result means that neither place will do, 1 selects "/data/tmp", and other values
    // select "/tmp".
    int where = choose_extract_dir(vf.path(), in.p.data, in.p.length);
    if (where < 0) return PKG_ESPACE;
    if (!in.work.make(where == 1 ? "/data/tmp" : "/tmp", "aip-", 0700)) return PKG_ESYS;
    const std::string &work = in.work.path;

    int r = extract(in.p, work, {"manifest.xml", "manifest.xml.sig"}, {}, 0500);
    if (r != 0) return r;
    if (!exists(work + "/manifest.xml")) return PKG_ENOMANIFEST;
    int err = 0;
    in.m.m = manifest_parse((work + "/manifest.xml").c_str(), &err);
    if (!in.m.m) {
        fprintf(stderr, "manifest: %s\n", manifest_error_text(err));
        return PKG_EMANIFEST;
    }
    const PackageManifest *m = in.m.m;
    if (!naming_ok(m)) {
        fprintf(stderr, "%s: the name is reserved\n", m->name);
        return PKG_ENAME;
    }
    const char *owner = owner_name(m);
    // Both names become components of paths under "/data/app", some of which are removed
    // recursively, so they must pass is_appid before any is built. A null owner is skipped. The
    // cast gives the two list elements the same type.
    for (const char *n : {static_cast<const char *>(m->name), owner}) {
        if (n && !is_appid(n)) {
            fprintf(stderr, "%s is not alnumstr\n", n);
            return PKG_ENOTALNUM;
        }
    }
    // A form may be meant for a removable medium. This stops early if its base directory is not
    // there, before more is unpacked.
    if (m->type == PKG_FORM) {
        std::string base;
        if (install_base_dir(m, &base) != 0 && !is_dir(base)) {
            fprintf(stderr, "USB/SD device not exist, path=\"%s\"\n", base.c_str());
            return PKG_ENODEVICE;
        }
    }
    in.mainapp = m->type == PKG_APPLICATION && !strcmp(m->name, kMainApp);
    // A prefix test: "dll" and longer values beginning with it count. The type is tested first
    // because file_type lies in a union and is meaningful only for applications; if absent, it is
    // empty and the result false.
    in.low = m->type == PKG_APPLICATION && !strncmp(m->u.application.file_type, "dll", 3);

    // The manifest's signature, before anything else of the package is unpacked.
    switch (m->type) {
    case PKG_CONFIGURATION:
    case PKG_APPLICATION:
    case PKG_FORM:
    case PKG_EMV:
    case PKG_WHITELIST:
        if (check_manifest_sign(m, work.c_str(), in.low) != 0) return PKG_ESIGN;
        break;
    default: break;
    }

    int result = 0;
    // Stays true for the whitelist and for the types without a case below; the cases that finish
    // their own work clear it.
    bool file_based_type = true;
    switch (m->type) {
    case PKG_WHITELIST: {
        // The whitelist is unpacked completely at this point, because its "whl.whl" has to be
        // inspected before file_based starts. The child therefore skips its own extraction for
        // this type.
        r = extract(in.p, work, {}, {"manifest.xml", "manifest.xml.sig"}, 0750);
        if (r != 0) return r;
        std::string whl = work + "/whl.whl";
        struct stat st;
        if (lstat(M(whl).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            fprintf(stderr, "[ZelInstall] file_path=%s, %s\n", whl.c_str(),
                    strerror(errno ? errno : ENOENT));
            return PKG_EWHITELIST;
        }
        if (!whl_keep_sred_mode(whl.c_str())) return PKG_EWHITELIST;
        break;
    }
    case PKG_FIRMWARE:
        file_based_type = false;
        // Works from the mapped package, not from unpacked files. The results 8 and 130 are
        // translated into this module's codes; other values pass unchanged.
        result = firmware_main(work.c_str(), in.p.data, in.p.length);
        if (result == 8) result = PKG_EFWVERSION;
        else if (result == 130) result = PKG_ESIGN;
        break;
    case PKG_OFFLINEKEY:
        file_based_type = false;
        result = extract(in.p, work, {}, {}, 0750);
        // The digests are compared before the key bundle is used, and each step runs only if the
        // one before it returned 0. The boot case keeps the same order.
        if (result == 0) result = check_listed_digests(m, work.c_str());
        if (result == 0) result = install_keybundle(work.c_str());
        break;
    case PKG_BOOT:
        file_based_type = false;
        result = extract(in.p, work, {}, {}, 0750);
        if (result == 0) result = check_listed_digests(m, work.c_str());
        if (result == 0) result = boot_branch(work);
        break;
    default: break;
    }

    bool made = false;
    bool strict_main = false;
    gid_t id = 0;
    // Tells whether file_based got as far as choosing an id. It may be true although the install
    // failed later, and the ownership step below then still runs.
    bool id_chosen = false;
    std::string files_dir, app_dir;
    if (file_based_type) {
        result = file_based(in, &made, &files_dir, &strict_main, &id);
        id_chosen = id != 0;
    }

    // The "pkg" directory goes to the system user with the application's id as group, without
    // write permission for either, so the application can read but not change it. The top
    // directory gets its mode after its owner, and only if that change worked.
    if (m->type == PKG_APPLICATION && !in.mainapp && id_chosen) {
        std::string pkg = std::string("/data/app/") + m->name + "/pkg";
        struct stat st;
        if (lstat(M(pkg).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            own_tree(pkg.c_str(), PKG_SYSTEM_UID, id, 0550, 0440);
            if (lchown(M(pkg).c_str(), PKG_SYSTEM_UID, id) == 0) chmod(M(pkg).c_str(), 0550);
        }
    }
    if (result == 0) {
        // From now on dll applications are refused, see kDllProperty.
        if (m->type == PKG_APPLICATION && !in.low && !in.mainapp) property_set(kDllProperty, "1");
        std::string base;
        bool move = install_base_dir(m, &base) == 0 && work.rfind("/data/", 0) == 0;
        // The manifest is placed after the files, so an install that stops earlier does not leave
        // a new manifest describing files that are not there.
        result = place_manifest(m, work.c_str(), move);
        sync_data();
    } else {
        // A directory that existed before is kept, so a failed update does not delete the
        // installed version's directory.
        if (made && !files_dir.empty()) remove_file(files_dir.c_str(), REMOVE_RECURSIVE | REMOVE_FORCE);
        // The owner's directory is removed too when the owner is reported as missing. The is_appid
        // test guards the recursive removal against a name that is not a single component.
        if (result == PKG_ENOOWNER && owner && is_appid(owner))
            remove_file((std::string("/data/app/") + owner).c_str(),
                        REMOVE_RECURSIVE | REMOVE_FORCE);
    }
    return result;
}

// Removes <top>/appinfo/<app>/<kind>/<name> and <top>/app/<app>/pkg/<kind>/<name> for every app.
void remove_media_forms(const char *top, const char *name) {
    // The medium is anybody's: its links steer nothing. Every path is walked from the medium's
    // top without following a link, and the removal itself follows none either.
    int afd = walk_open(top, "appinfo", O_RDONLY | O_DIRECTORY);
    // The directory stream takes over afd and closedir closes it; only a failed fdopendir leaves
    // it to be closed by hand.
    DIR *d = afd >= 0 ? fdopendir(afd) : nullptr;
    if (!d) {
        if (afd >= 0) close(afd);
        return;
    }
    // The names are collected and the directory closed before anything is removed, as changing a
    // directory while reading it can make entries appear or vanish.
    std::vector<std::string> apps;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) apps.push_back(e->d_name);
    closedir(d);
    for (const std::string &a : apps) {
        std::string info = "appinfo/" + a + "/form/" + name;
        // Opened just to see whether this application has the form. For application "shop" and
        // form "menu" the two removals then take "appinfo/shop/form/menu" and
        // "app/shop/pkg/form/menu".
        int fd = walk_open(top, info.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) continue;
        close(fd);
        remove_below(top, info.c_str(), REMOVE_RECURSIVE | REMOVE_FORCE);
        remove_below(top, ("app/" + a + "/pkg/form/" + name).c_str(), REMOVE_RECURSIVE | REMOVE_FORCE);
    }
}

}  // namespace

int ZelInstall(const char *path) {
    return zel_install(path);
}

// Treats the name as an application first and, if there is none, as a package owned by one.
// Returns 0 even if nothing of that name was found.
int upkg_main(const char *name) {
    if (!is_appid(name)) {
        fprintf(stderr, "%s is not alnumstr\n", name);
        return PKG_ENOTALNUM;
    }
    if (!strcmp(name, "whitelist")) return PKG_ESYS;
    std::string n = name;
    // The whole trees go, so the forms and configurations kept under this application disappear
    // with it.
    if (is_dir("/data/appinfo/" + n)) {
        remove_file(("/data/app/" + n).c_str(), REMOVE_RECURSIVE | REMOVE_FORCE);
        remove_file(("/data/appinfo/" + n).c_str(), REMOVE_RECURSIVE | REMOVE_FORCE);
    } else if (DIR *d = opendir(M("/data/appinfo").c_str())) {
        std::vector<std::string> apps;
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) apps.push_back(e->d_name);
        closedir(d);
        bool done = false;
        // The first match ends both loops, so one call removes at most one owned package from
        // "/data", with "emv" tried before "form" and "form" before "cfg".
        for (const char *kind : {"emv", "form", "cfg"}) {
            for (const std::string &a : apps) {
                std::string info = "/data/appinfo/" + a + "/" + kind + "/" + n;
                if (!is_dir(info)) continue;
                // The files go before the "appinfo" directory, because that directory is what the
                // search finds: if the removal stops in between, a second call can still finish
                // it.
                remove_file(("/data/app/" + a + "/pkg/" + kind + "/" + n).c_str(),
                            REMOVE_RECURSIVE | REMOVE_FORCE);
                remove_file(info.c_str(), REMOVE_RECURSIVE | REMOVE_FORCE);
                done = true;
                break;
            }
            if (done) break;
        }
    }
    // Both media are searched whatever was found on "/data", since forms of the same name may lie
    // there too.
    remove_media_forms("/mnt/usbstorage", name);
    remove_media_forms("/mnt/sdcard", name);
    sync_data();
    return 0;
}
