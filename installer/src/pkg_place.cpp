// Placement of a zip package's files: directories by type, owners and modes, the multi-model
// merge and "resources.json", removal of files a new version drops, and the kept manifest.
// Tree walks never follow a link and never change one.
#include <cjson/cJSON.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "installer/pkg.h"
#include "installer/toolbox.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

namespace {

// Directory names that model_dir_kind recognises. A model missing here has its directory treated
// as an ordinary one, copied as a subdirectory instead of merged.
const char *const kModels[] = {"Yq3", "Yq4", "R46", "W185", "R39", "V592", "KN42", "R34", "W225"};

// Direct system calls on a path take the result of M, while helpers such as makepath, copyfile and
// remove_file are handed the unmapped path. Keep to that split when adding calls.
std::string M(const std::string &path) {
    return term::map_path(path);
}

// Because of lstat, a dangling link counts as existing.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(M(path).c_str(), &st) == 0;
}

// Owner and mode of a directory (or file) itself, never through a link.
int set_owner(const std::string &path, uid_t uid, gid_t gid, mode_t mode) {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from hanging on a FIFO.
    int fd = open(M(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int r = fchown(fd, uid, gid);
    // Mode 0 means leave the mode as it is. The mode is still applied when fchown failed, but the
    // result then stays -1.
    if (mode && fchmod(fd, mode) != 0) r = -1;
    close(fd);
    return r;
}

// Takes over the descriptor top and closes it on either path, so a caller that still needs its own
// must pass a dup. Entries below top are changed, top itself is not, and a zero dmode or fmode
// leaves those modes alone.
void own_tree_at(int top, uid_t uid, gid_t gid, mode_t dmode, mode_t fmode) {
    DIR *d = fdopendir(top);
    if (!d) {
        close(top);
        return;
    }
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // The entry could have been replaced since fstatat; these flags make the open fail if
            // it is now a link or not a directory, and the changes then go through the descriptor.
            int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            if (fchown(sub, uid, gid) != 0) { /* the modes below still apply */ }
            if (dmode) fchmod(sub, dmode);
            own_tree_at(sub, uid, gid, dmode, fmode);
        } else if (S_ISREG(st.st_mode)) {
            int f = openat(dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (f < 0) continue;
            if (fchown(f, uid, gid) != 0) { /* as above */ }
            if (fmode) fchmod(f, fmode);
            close(f);
        }
    }
    closedir(d);
}

// Closes the descriptor at the end of the scope, which covers the early returns in
// prepare_install_dirs. Copying one would close the same number twice.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Opens the directory base/rel, creating missing levels with mode, without following a link at
// any level below base: a descriptor or -1.
int open_chain(const std::string &base, const std::string &rel, mode_t mode) {
    makepath(base.c_str(), 0755);
    // The base itself may be a link, hence no O_NOFOLLOW here, unlike the levels below.
    int fd = open(M(base).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t i = 0;
    while (fd >= 0 && i < rel.size()) {
        size_t s = rel.find('/', i);
        if (s == std::string::npos) s = rel.size();
        std::string c = rel.substr(i, s - i);
        i = s + 1;
        // An empty component comes from a doubled slash, as in "a//b"; it is refused together with
        // "." and "..", which could step out of the chain.
        if (c.empty() || c == "." || c == "..") {
            close(fd);
            return -1;
        }
        // A level that already exists keeps its mode, and a new one gets mode less the umask.
        // Callers needing exact bits set them afterwards with fchmod.
        if (mkdirat(fd, c.c_str(), mode) != 0 && errno != EEXIST) {
            close(fd);
            return -1;
        }
        int next = openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) fprintf(stderr, "%s/%s: not a directory\n", base.c_str(), rel.c_str());
        // The parent is released before stepping down. If next is -1 it becomes fd, which ends the
        // loop and is returned as the failure.
        close(fd);
        fd = next;
    }
    return fd;
}

bool owned_type(uint32_t t) {
    return t == PKG_FORM || t == PKG_EMV || t == PKG_CONFIGURATION || t == PKG_OPEN_CFG;
}

// Reads the form field or the owned field with no default case, so callers test owned_type first
// or arrive from a matching switch case.
const char *owner_of(const PackageManifest *m) {
    return m->type == PKG_FORM ? m->u.form.application_name : m->u.owned.application_name;
}

// Both configuration types share "cfg". The three names must agree with those name_taken searches
// for, or clashes would go unnoticed.
const char *kind_dir(uint32_t t) {
    return t == PKG_FORM ? "form" : t == PKG_EMV ? "emv" : "cfg";
}

bool is_multimodel(const PackageManifest *m) {
    return !strcmp(m->multimodel, "true");
}

std::string program_path(const PackageManifest *m) {
    const char *bin = m->u.application.bin;
    if (!strncmp(bin, "./", 2)) bin += 2;
    return bin;
}

// Every directory from top down to path (both included) must be a real directory when it exists:
// the root installer creates and owns directories below application-owned ones.
bool no_links_below(const std::string &top, const std::string &path) {
    // Levels are checked for a path beginning with top; another path is accepted unexamined, so
    // the caller must build path from top.
    if (path.compare(0, top.size(), top) != 0) return true;
    std::string p = top;
    size_t i = top.size();
    for (;;) {
        struct stat st;
        if (lstat(M(p).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            fprintf(stderr, "%s: not a directory\n", p.c_str());
            return false;
        }
        // For top "/data" and path "/data/appinfo/Shop" the rounds examine /data, /data/appinfo
        // and /data/appinfo/Shop. A missing level passes, since it is yet to be created.
        if (i >= path.size()) return true;
        size_t s = path.find('/', i + 1);
        if (s == std::string::npos) s = path.size();
        p = path.substr(0, s);
        i = s;
    }
}

// Carries the manifest and the move choice through the recursion: dir walks the package, put
// places one file, and resources adds the files picked for the model.
struct Placer {
    const PackageManifest *m;
    bool move;
    std::string files_dir;

    // The order of the tests matters: the program and files under bin/ get 0770 even for MAINAPP,
    // whose other files get 0755 under public/ and 0750 elsewhere. The fixed /data/app/ prefix
    // agrees with get_install_dirs, as applications have no other base.
    mode_t file_mode(const std::string &dst) const {
        if (m->type == PKG_APPLICATION) {
            std::string app = std::string("/data/app/") + m->name;
            if (dst == app + "/" + program_path(m) || dst.rfind(app + "/bin/", 0) == 0) return 0770;
        }
        if (owned_type(m->type)) return 0440;
        if (m->type == PKG_APPLICATION && !strcmp(m->name, "MAINAPP"))
            return dst.rfind("/data/app/MAINAPP/public/", 0) == 0 ? 0755 : 0750;
        return 0660;
    }

    // One regular file: renamed or copied, then its mode.
    int put(const std::string &src, const std::string &dst, mode_t mode, bool copy) {
        if (!move || copy) {
            // Removing the old entry first means the copy makes a new file and does not write
            // through a link or into a file still in use.
            unlink(M(dst).c_str());
            if (copyfile(src.c_str(), dst.c_str(), mode) != 0) {
                fprintf(stderr, "[move_files_in_flash] copyfile %s to %s failed, %s\n",
                        src.c_str(), dst.c_str(), strerror(errno));
                return PKG_EPLACE;
            }
        } else if (rename(M(src).c_str(), M(dst).c_str()) != 0) {
            if (owned_type(m->type))
                fprintf(stderr, "[move_files_in_flash] rename %s to %s failed, %s\n", src.c_str(),
                        dst.c_str(), strerror(errno));
            return PKG_EPLACE;
        }
        // A rename carries the mode the file had in work, so the wanted mode is set explicitly.
        return chmod(M(dst).c_str(), mode) == 0 ? 0 : PKG_EPLACE;
    }

    // The resource files that "resources.json" names for the running model.
    int resources(const std::string &src, const std::string &dst) {
        std::vector<std::string> paths;
        // Read from dst because dir has just put the file there, and with move it is no longer in
        // src.
        if (!get_res_path_info((dst + "/resources.json").c_str(), &paths)) {
            fprintf(stderr, "[move_files_in_flash] get_res_path_info failed\n");
            return PKG_EPLACE;
        }
        std::string res = dst + "/resource";
        if (!exists(res) && makepath(res.c_str(), 0750) != 0) {
            fprintf(stderr, "[move_files_in_flash] makepath %s failed, %s\n", res.c_str(),
                    strerror(errno));
            return PKG_EPLACE;
        }
        for (const std::string &p : paths) {
            struct stat st;
            if (p.size() > 127 || !is_safe_relpath(p.c_str()) ||
                lstat(M(src + "/" + p).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                fprintf(stderr, "[move_files_in_flash] resource \"%s\" refused\n", p.c_str());
                return PKG_EPLACE;
            }
            // The tree is flattened: "resource/Yq3/a.png" becomes resource/a.png. If two paths end
            // in the same name, the later one replaces the earlier.
            std::string base = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
            if (put(src + "/" + p, res + "/" + base, 0440, false) != 0) return PKG_EPLACE;
        }
        return 0;
    }

    // Places src into dst and recurses into subdirectories. The first failure stops the walk with
    // PKG_EPLACE, and files already placed stay where they are.
    int dir(const std::string &src, const std::string &dst, bool top) {
        struct stat st;
        if (lstat(M(dst).c_str(), &st) != 0 && mkdir(M(dst).c_str(), 0750) != 0) return PKG_EPLACE;
        DIR *d = opendir(M(src).c_str());
        if (!d) return PKG_EPLACE;
        // Names are gathered first, so renames do not disturb a directory being read and no stream
        // stays open during the recursion. Links and special files are not gathered and therefore
        // not placed.
        std::vector<std::pair<std::string, bool>> entries;
        while (dirent *e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) entries.emplace_back(e->d_name, true);
            else if (S_ISREG(st.st_mode)) entries.emplace_back(e->d_name, false);
        }
        closedir(d);
        bool merge = m->type == PKG_FORM && is_multimodel(m);
        for (const auto &[name, is_dir] : entries) {
            std::string s = src + "/" + name;
            if (is_dir) {
                int kind = merge ? model_dir_kind(name.c_str()) : 0;
                // In a multi-model form, directories of other models are dropped, and "resource"
                // is left to resources(), which takes just the files named for this model.
                if (merge && (name == "resource" || kind == 1)) continue;
                // Kind 2 merges into the parent: on a Yq4, Yq4/logo.png lands at dst/logo.png,
                // with no Yq4 level.
                if (dir(s, kind == 2 ? dst : dst + "/" + name, false) != 0) return PKG_EPLACE;
                continue;
            }
            // Left in work at the top level because place_manifest takes them from there later.
            if (top && (name == "manifest.xml" || name == "manifest.xml.sig")) continue;
            std::string t = dst + "/" + name;
            // Copied even when moving, since place_manifest still has to find appinfo in work
            // after this walk.
            bool copy = top && m->type == PKG_APPLICATION && name == "appinfo";
            if (put(s, t, file_mode(t), copy) != 0) return PKG_EPLACE;
            if (is_multimodel(m) && owned_type(m->type) && name == "resources.json" &&
                resources(src, dst) != 0)
                return PKG_EPLACE;
        }
        return 0;
    }
};

// Paths of the regular files below dir, relative to top, into out.
void list_files(const std::string &top, const std::string &rel, std::vector<std::string> *out) {
    // An empty rel means top itself. Results look like "pkg/form/a", the shape manifest entries
    // have, so the caller can compare them as plain text.
    DIR *d = opendir(M(rel.empty() ? top : top + "/" + rel).c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string r = rel.empty() ? e->d_name : rel + "/" + e->d_name;
        if (S_ISDIR(st.st_mode)) list_files(top, r, out);
        else if (S_ISREG(st.st_mode)) out->push_back(r);
    }
    closedir(d);
}

// Puts <work>/<name> beside the kept manifest (0664, 999:999), replacing the kept one.
int keep_file(const std::string &work, const std::string &kept, const char *name, bool move) {
    std::string src = work + "/" + name, dst = kept + "/" + name;
    // Removed before the source is looked for: when a new version has no manifest.xml.sig, the
    // signature of the previous version must not remain beside the new manifest.
    remove_file(dst.c_str(), REMOVE_FORCE);
    // An absent source counts as success, which is why place_manifest tests for manifest.xml
    // itself.
    if (!exists(src)) return 0;
    if (move) {
        if (rename(M(src).c_str(), M(dst).c_str()) != 0) return PKG_EPLACE;
        chmod(M(dst).c_str(), 0664);
    } else if (copyfile(src.c_str(), dst.c_str(), 0664) != 0) {
        return PKG_EPLACE;
    }
    return set_owner(dst, PKG_SYSTEM_UID, PKG_SYSTEM_UID, 0664) == 0 ? 0 : PKG_EPLACE;
}

// Creates dir (and its missing parents) with mode; a directory this call created gets 999:999.
void make_kept_dir(const std::string &dir, mode_t mode) {
    // An existing directory keeps its owner and mode. Failures are not reported here; they show up
    // when keep_file cannot place its file.
    if (exists(dir)) return;
    makepath(dir.c_str(), mode);
    set_owner(dir, PKG_SYSTEM_UID, PKG_SYSTEM_UID, mode);
}

}  // namespace

// Changes what lies below dir but not dir itself, so finish_install_modes follows up with
// set_owner. A missing directory or a link is left alone.
void own_tree(const char *dir, uid_t uid, gid_t gid, mode_t dmode, mode_t fmode) {
    int fd = open(M(dir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) own_tree_at(fd, uid, gid, dmode, fmode);
}

// The return value mirrors the base: 0 for /data, 1 for usb storage, 2 for the sd card. Types
// other than forms go to /data.
int install_base_dir(const PackageManifest *m, std::string *base) {
    if (m->type == PKG_FORM && !strcmp(m->u.form.destination, "usbstorage")) {
        *base = "/mnt/usbstorage";
        return 1;
    }
    if (m->type == PKG_FORM && !strcmp(m->u.form.destination, "sdcard")) {
        *base = "/mnt/sdcard";
        return 2;
    }
    *base = "/data";
    return 0;
}

// Form Card of Shop bound for sdcard gives app_dir /mnt/sdcard/app/Shop and files_dir
// /mnt/sdcard/app/Shop/pkg/form/Card. A type with no place returns PKG_ENOPLACE and leaves both
// outputs untouched.
int get_install_dirs(const PackageManifest *m, std::string *files_dir, std::string *app_dir) {
    std::string base;
    install_base_dir(m, &base);
    if (m->type == PKG_APPLICATION) {
        *files_dir = *app_dir = base + "/app/" + m->name;
    } else if (owned_type(m->type)) {
        *app_dir = base + "/app/" + owner_of(m);
        *files_dir = *app_dir + "/pkg/" + kind_dir(m->type) + "/" + m->name;
    } else if (m->type == PKG_WHITELIST) {
        *files_dir = *app_dir = base + "/opt/whitelist";
    } else {
        return PKG_ENOPLACE;
    }
    return 0;
}

// Owned packages are kept under their owner, as in /data/appinfo/Shop/form/Card, the layout
// held_by_app scans. An unknown type gives "", which place_manifest refuses.
std::string kept_manifest_dir(const PackageManifest *m) {
    std::string base;
    install_base_dir(m, &base);
    switch (m->type) {
    case PKG_APPLICATION: return base + "/appinfo/" + m->name;
    case PKG_FORM:
    case PKG_EMV:
    case PKG_CONFIGURATION:
    case PKG_OPEN_CFG:
        return base + "/appinfo/" + owner_of(m) + "/" + kind_dir(m->type) + "/" + m->name;
    case PKG_WHITELIST: return base + "/opt/whitelist";
    case PKG_FIRMWARE: return base + "/osinfo";
    case PKG_OFFLINEKEY: return base + "/key";
    case PKG_BOOT: return base + "/bootinfo";
    default: return "";
    }
}

// Returns nullptr when no manifest was kept, as on a first install, and install_package_files then
// removes nothing. Firmware, offline keys and boot packages are not looked up although they have a
// kept directory.
PackageManifest *load_old_manifest(const PackageManifest *m) {
    if (m->type == PKG_FIRMWARE || m->type == PKG_OFFLINEKEY || m->type == PKG_BOOT) return nullptr;
    std::string path = kept_manifest_dir(m) + "/manifest.xml";
    if (!exists(path)) return nullptr;
    int err = 0;
    return manifest_parse(path.c_str(), &err);
}

int prepare_install_dirs(const PackageManifest *m, const char *app_dir, const char *files_dir,
                         gid_t id) {
    std::string app = app_dir, files = files_dir;
    std::string base;
    install_base_dir(m, &base);
    // Guarantees the substr calls below start just past the base and its slash.
    if (app.rfind(base + "/", 0) != 0 || files.rfind(base + "/", 0) != 0) return PKG_ESYS;
    // The application owns its directory and could put links in it: every level below the base
    // is opened without following a link and changed through its descriptor.
    std::string app_rel = app.substr(base.size() + 1), files_rel = files.substr(base.size() + 1);
    bool application = m->type == PKG_APPLICATION;
    mode_t mode = application ? 0755 : 0750;
    if (owned_type(m->type)) {
        // open_chain gives every level it creates the same mode, so the application level is made
        // first with 0755; otherwise the next call would create it with 0550. The "pkg" level
        // precedes the kind level for the same reason.
        Fd appfd(open_chain(base, app_rel, 0755));
        if (appfd.fd < 0) return PKG_ESYS;
        Fd pkg(open_chain(base, app_rel + "/pkg", 0550));
        // Owner and mode are set again through the descriptor because the level may be older than
        // this install or have been narrowed by the umask.
        if (pkg.fd < 0 || fchown(pkg.fd, PKG_SYSTEM_UID, id) != 0 || fchmod(pkg.fd, 0550) != 0)
            return PKG_ESYS;
        Fd kind(open_chain(base, app_rel + "/pkg/" + kind_dir(m->type), 0750));
        if (kind.fd < 0 || fchown(kind.fd, PKG_SYSTEM_UID, id) != 0 || fchmod(kind.fd, 0750) != 0)
            return PKG_ESYS;
    }
    Fd filesfd(open_chain(base, files_rel, mode));
    if (filesfd.fd < 0 || fchown(filesfd.fd, PKG_SYSTEM_UID, id) != 0 ||
        fchmod(filesfd.fd, mode) != 0)
        return PKG_ESYS;
    // An application owns its own directory as id:id, whereas the other types keep the system user
    // as owner with id as group.
    if (application && fchown(filesfd.fd, id, id) != 0) return PKG_ESYS;
    // Opens up directories left by an earlier install so files can be placed in them;
    // finish_install_modes tightens them afterwards. The dup is needed because own_tree_at closes
    // what it receives and filesfd closes its own.
    if (owned_type(m->type)) own_tree_at(dup(filesfd.fd), PKG_SYSTEM_UID, id, 0770, 0);
    if (application && strcmp(m->name, "MAINAPP") != 0) {
        int pkg = openat(filesfd.fd, "pkg", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The descriptor is handed over and closed there. An application without a pkg directory
        // is no error.
        if (pkg >= 0) own_tree_at(pkg, PKG_SYSTEM_UID, id, 0770, 0);
    }
    return 0;
}

// Order matters: unlisted files are refused before anything is placed, and dropped files are
// removed after the new ones are in place, so a failed placement removes none of the dropped
// files.
int install_package_files(const PackageManifest *m, const PackageManifest *old, const char *work,
                          const char *files_dir, bool move) {
    std::set<std::string> listed;
    for (uint32_t i = 0; i < m->file_count; ++i) listed.insert(m->files[i].path);
    std::vector<std::string> present;
    list_files(work, "", &present);
    for (const std::string &p : present) {
        std::string name = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
        // Exempt at any depth, since the test looks at the last part of the path.
        if (name == "manifest.xml" || name == "manifest.xml.sig") continue;
        // The comparison is on exact text, so an entry written "./a" does not cover the file "a".
        if (!listed.count(p)) {
            fprintf(stderr, "%s: not listed in the manifest\n", p.c_str());
            return PKG_EUNLISTED;
        }
    }
    Placer placer{m, move, files_dir};
    if (placer.dir(work, files_dir, true) != 0) return PKG_EPLACE;
    if (old && m->type != PKG_FORM) {
        for (uint32_t i = 0; i < old->file_count; ++i) {
            const char *p = old->files[i].path;
            // If the old manifest lists a and b and the new one b and c, just a is removed. The
            // old path is checked too because it is joined to files_dir for a recursive removal.
            if (listed.count(p) || !is_safe_relpath(p)) continue;
            std::string t = std::string(files_dir) + "/" + p;
            if (remove_file(t.c_str(), REMOVE_RECURSIVE | REMOVE_FORCE) != 0) return PKG_EREMOVE;
        }
    }
    return 0;
}

// Must follow install_package_files, since it takes away the wider directory modes that
// prepare_install_dirs granted for placing files.
void finish_install_modes(const PackageManifest *m, const char *app_dir, const char *files_dir,
                          gid_t id) {
    std::string app = app_dir;
    if (m->type == PKG_FORM || m->type == PKG_EMV || m->type == PKG_CONFIGURATION ||
        m->type == PKG_OPEN_CFG) {
        mode_t top = m->type == PKG_FORM || m->type == PKG_EMV ? 0550 : 0770;
        own_tree(files_dir, PKG_SYSTEM_UID, id, 0550, 0440);
        // The top directory and the kind directory come after the tree: 0550 for forms and EMV
        // packages, 0770 for both configuration types, whose inner directories still end up 0550.
        set_owner(files_dir, PKG_SYSTEM_UID, id, top);
        set_owner(app + "/pkg/" + kind_dir(m->type), PKG_SYSTEM_UID, id, top);
    } else if (m->type == PKG_APPLICATION && !strcmp(m->name, "MAINAPP")) {
        chmod(M(app).c_str(), 0755);
        std::string pub = app + "/public";
        struct stat st;
        // A package need not have a public directory, and a link by that name is passed over.
        if (lstat(M(pub).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            set_owner(pub, PKG_SYSTEM_UID, id, 0755);
            own_tree(pub.c_str(), PKG_SYSTEM_UID, id, 0755, 0755);
        }
    }
}

// With move this empties work of the manifest files, so it belongs after the steps that read them
// there.
int place_manifest(const PackageManifest *m, const char *work, bool move) {
    std::string base;
    install_base_dir(m, &base);
    std::string kept = kept_manifest_dir(m);
    // Checked before anything is created, because makepath and the calls after it work by path and
    // not by descriptor.
    if (kept.empty() || !no_links_below(base, kept)) return PKG_EPLACE;
    make_kept_dir(base + "/appinfo", 0775);
    if (owned_type(m->type)) {
        // Made one level at a time so that each newly created level gets its owner; a single call
        // for the deepest would set just the last.
        make_kept_dir(base + "/appinfo/" + owner_of(m), 0775);
        make_kept_dir(base + "/appinfo/" + owner_of(m) + "/" + kind_dir(m->type), 0775);
        makepath(kept.c_str(), 0775);
    } else if (m->type == PKG_WHITELIST) {
        make_kept_dir(kept, 0750);
    } else {
        makepath(kept.c_str(), 0775);
    }
    // The zero keeps whatever mode the directory has and changes the owner alone.
    set_owner(kept, PKG_SYSTEM_UID, PKG_SYSTEM_UID, 0);
    if (!exists(std::string(work) + "/manifest.xml")) return PKG_EPLACE;
    int r = keep_file(work, kept, "manifest.xml", move);
    if (r == 0) r = keep_file(work, kept, "manifest.xml.sig", move);
    // The kept appinfo is what is_manifest_legal falls back on when a later package lists appinfo
    // without carrying it.
    if (r == 0 && m->type == PKG_APPLICATION) r = keep_file(work, kept, "appinfo", move);
    return r;
}

// Returns 0 for a name that is no model directory, 1 for another model and 2 for the running one.
int model_dir_kind(const char *name) {
    char model[PROP_VALUE_MAX + 1] = "";
    // The default is not in kModels, so on a device without the property every model directory
    // counts as another model.
    property_get("ro.fac.mach", model, "Unknown");
    for (const char *k : kModels)
        if (!strcmp(k, name)) return strcasecmp(name, model) == 0 ? 2 : 1;
    return 0;
}

// Expects an object keyed by model, such as {"Yq3": ["resource/Yq3/a.png"]}. On failure paths is
// left empty, so the caller cannot act on a partial list.
bool get_res_path_info(const char *json_path, std::vector<std::string> *paths) {
    paths->clear();
    std::string text;
    bool loaded = false;
    if (access(M(json_path).c_str(), R_OK) != 0) {
        fprintf(stderr, "[load_json_file] cannot access %s\n", json_path);
    } else if (!read_whole_file(json_path, &text)) {
        fprintf(stderr, "[load_json_file] fopen %s failed\n", json_path);
    } else {
        loaded = true;
    }
    cJSON *root = loaded ? cJSON_ParseWithLength(text.data(), text.size()) : nullptr;
    if (!root) {
        fprintf(stderr, "[get_res_path_info] load_json_file failed\n");
        return false;
    }
    char model[PROP_VALUE_MAX + 1] = "";
    property_get("ro.fac.mach", model, "Unknown");
    bool ok = false;
    // The list belongs to root and is released with it, so it needs no delete of its own.
    const cJSON *list = cJSON_GetObjectItem(root, model);
    int n = list ? cJSON_GetArraySize(list) : 0;
    if (!list) {
        fprintf(stderr, "[get_res_path_info] cJSON_GetObjectItem failed\n");
    } else if (n <= 0) {
        fprintf(stderr, "[get_res_path_info] cJSON_GetArraySize failed\n");
    } else {
        ok = true;
        for (int i = 0; i < n; ++i) {
            const cJSON *item = cJSON_GetArrayItem(list, i);
            // One entry that is not a string spoils the whole list, including the entries already
            // gathered.
            if (!item || !cJSON_IsString(item) || !item->valuestring) {
                fprintf(stderr, "[get_res_path_info] cJSON_GetArrayItem %d failed\n", i);
                ok = false;
                break;
            }
            // Stored as a std::string copy, so the path outlives the cJSON_Delete below.
            paths->push_back(item->valuestring);
        }
    }
    cJSON_Delete(root);
    if (!ok) paths->clear();
    return ok;
}
