// Legality of an extracted zip package: name clashes, owner, listed paths, digests, detached
// signatures of listed files and the manifest's own signature. Nothing on disk is changed here.
#include <ctype.h>
#include <dirent.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "installer/digest.h"
#include "installer/form.h"
#include "installer/pkg.h"
#include "installer/sign.h"
#include "installer/toolbox.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

namespace {

// The name is tested in mainapp_whole_package, which decides whether a missing manifest signature
// is tolerated for this one application.
const char kMainApp[] = "MAINAPP";

// Uses stat, so a link to a directory counts as a directory, whereas is_reg uses lstat and turns a
// link down.
bool is_dir(const std::string &path) {
    struct stat st;
    return stat(term::map_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_reg(const std::string &path) {
    struct stat st;
    return lstat(term::map_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether an application other than except holds <base>/appinfo/<app>/<kind>/<name>.
bool held_by_app(const char *base, const char *kind, const char *name, const char *except) {
    std::string top = std::string(base) + "/appinfo";
    DIR *d = opendir(term::map_path(top).c_str());
    // A base without an appinfo directory, such as an absent card, simply has no holders.
    if (!d) return false;
    bool found = false;
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        if (except && !strcmp(e->d_name, except)) continue;
        // The directory alone marks the name as held; for base /data, kind "form" and name "Card",
        // an application Shop holds it through /data/appinfo/Shop/form/Card.
        if (is_dir(top + "/" + e->d_name + "/" + kind + "/" + name)) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

// Types without an owner yield "", so the result can be used in a path or message without a null
// test.
const char *owner_of(const PackageManifest *m) {
    switch (m->type) {
    case PKG_FORM: return m->u.form.application_name;
    case PKG_CONFIGURATION:
    case PKG_EMV:
    case PKG_OPEN_CFG: return m->u.owned.application_name;
    default: return "";
    }
}

// Step 1 of the checks: true when another installed package holds the name.
bool name_taken(const PackageManifest *m) {
    const char *n = m->name;
    if (!strcmp(n, "OS")) return false;
    const char *own = owner_of(m);
    // For PKG_APPLICATION this result is left out of the decision below, so installing an
    // application over itself is no clash.
    bool app = is_dir(std::string("/data/appinfo/") + n);
    // A null except exempts nobody; passing own lets a package replace the copy its own
    // application already holds.
    auto term_form = [&](const char *except) { return held_by_app("/data", "form", n, except); };
    auto emv = [&](const char *except) { return held_by_app("/data", "emv", n, except); };
    auto cfg = [&](const char *except) { return held_by_app("/data", "cfg", n, except); };
    auto usb = [&](const char *except) {
        return held_by_app("/mnt/usbstorage", "form", n, except);
    };
    auto sd = [&](const char *except) { return held_by_app("/mnt/sdcard", "form", n, except); };
    switch (m->type) {
    case PKG_APPLICATION:
        return term_form(nullptr) || emv(nullptr) || cfg(nullptr) || usb(nullptr) || sd(nullptr);
    case PKG_FORM:
        // The owner is exempt just on the storage the form is going to. If Shop holds form Card
        // under /data, installing Card for Shop to usbstorage still clashes through
        // term_form(nullptr).
        if (!strcmp(m->u.form.destination, "usbstorage"))
            return app || emv(nullptr) || cfg(nullptr) || term_form(nullptr) || usb(own) ||
                   sd(nullptr);
        if (!strcmp(m->u.form.destination, "sdcard"))
            return app || emv(nullptr) || cfg(nullptr) || term_form(nullptr) || sd(own) ||
                   usb(nullptr);
        return app || emv(nullptr) || cfg(nullptr) || term_form(own) || usb(nullptr) ||
               sd(nullptr);
    case PKG_EMV:
        return app || term_form(nullptr) || cfg(nullptr) || emv(own) || usb(nullptr) ||
               sd(nullptr);
    case PKG_CONFIGURATION:
    case PKG_OPEN_CFG:
        return app || term_form(nullptr) || emv(nullptr) || cfg(own) || usb(nullptr) ||
               sd(nullptr);
    default: return false;
    }
}

// Matches text against an extended expression; prints the library's text on a mismatch.
bool regex_match(const char *pattern, const char *text) {
    regex_t re;
    int r = regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB);
    if (r == 0) r = regexec(&re, text, 0, nullptr, 0);
    if (r != 0) {
        char buf[128];
        regerror(r, &re, buf, sizeof buf);
        fprintf(stderr, "Path regular expression: %s\n", buf);
    }
    regfree(&re);
    return r == 0;
}

std::string program_path(const PackageManifest *m) {
    const char *bin = m->u.application.bin;
    // Manifest entries are compared without the prefix, so "./bin/main" has to become "bin/main"
    // to match.
    if (!strncmp(bin, "./", 2)) bin += 2;
    return bin;
}

bool digest_matches(const std::string &file, const char *want, int *err) {
    // Room for 64 hex digits and the terminating zero.
    char got[65];
    if (inst::sha256_file(file.c_str(), got) != 1) {
        *err = PKG_EDIGESTCALC;
        return false;
    }
    // The manifest may write its digest in capitals: "AB12..." is lowered to "ab12..." before the
    // comparison.
    std::string lower = want;
    for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (lower != got) {
        *err = PKG_EDIGEST;
        return false;
    }
    return true;
}

}  // namespace

// Returns 0 for an acceptable path and -1 otherwise. The length must be 1 to 255, and the name
// after the last slash must begin with a letter or digit, so "lib/a-b.so" passes this test and
// "lib/.hidden" fails.
int check_manifest_path(const char *path) {
    if (!path) return -1;
    size_t n = strlen(path);
    if (n < 1 || n > 255) return -1;
    if (!regex_match("^[-a-zA-Z0-9 ._~!/]+$", path)) return -1;
    // Tested ahead of the last-name pattern so that "lib/" gets its own message; the empty name
    // after the slash would fail that pattern anyway.
    if (path[n - 1] == '/') {
        fprintf(stderr, "Path: missing the file name\n");
        return -1;
    }
    const char *last = strrchr(path, '/');
    if (!regex_match("^[a-zA-Z0-9]{1}(.*)$", last ? last + 1 : path)) return -1;
    // Listed paths name files that are placed and removed below the files directory.
    if (!is_safe_relpath(path)) {
        fprintf(stderr, "Path: \"%s\" leaves the package\n", path);
        return -1;
    }
    return 0;
}

// A signature is demanded in two cases: form_check_pb reports FORM_SENSITIVE, or a .sig lies
// beside the file. An ordinary file without a .sig returns 0.
int check_listed_file_sign(const char *work, const char *name, int key_class) {
    size_t n = strlen(name);
    // Signature files are not themselves signed. The length test keeps name + n - 4 inside the
    // string for names shorter than four characters.
    if (n >= 4 && !strcmp(name + n - 4, ".sig")) return 0;
    std::string path = std::string(work) + "/" + name;
    struct stat st;
    // is_manifest_legal may have found the file in the installed directory instead of work; its
    // digest is compared there, and this step has nothing to examine.
    if (lstat(term::map_path(path).c_str(), &st) != 0) return 0;
    int f = form_check_pb(work, name);
    if (f == FORM_BAD_IMAGE) return PKG_ESIGN;
    if (f == FORM_SENSITIVE || lstat(term::map_path(path + ".sig").c_str(), &st) == 0)
        return check_file_sign(work, name, 0, nullptr, key_class) == 0 ? 0 : PKG_ESIGN;
    return 0;
}

int manifest_key_class(const PackageManifest *m) {
    return m->type == PKG_WHITELIST || m->type == PKG_EMV ? 3 : 2;
}

// Looks at the number after the last dot of the version, or at the whole version if it has no dot:
// "2.0.1235" gives 1, while "2.0.1236" and "2.0.12a" give 0.
int mainapp_whole_package(const PackageManifest *m) {
    if (m->type != PKG_APPLICATION || strcmp(m->name, kMainApp) != 0) return 0;
    const char *dot = strrchr(m->version, '.');
    const char *last = dot ? dot + 1 : m->version;
    // Nine digits at most keep the value, up to 999999999, within a 32-bit long for atol.
    if (!*last || strlen(last) > 9) return 0;
    for (const char *p = last; *p; ++p)
        if (!isdigit(static_cast<unsigned char>(*p))) return 0;  // not a number: a later version
    return atol(last) <= 1235 ? 1 : 0;
}

// The type, low and the version matter just when manifest.xml.sig is absent. Once the file exists,
// the signature must verify for whatever type is passed in, even with low set.
int check_manifest_sign(const PackageManifest *m, const char *work, int low) {
    std::string sig = std::string(work) + "/manifest.xml.sig";
    struct stat st;
    if (lstat(term::map_path(sig).c_str(), &st) != 0) {
        bool checked;
        switch (m->type) {
        case PKG_APPLICATION:
            checked = !low && !mainapp_whole_package(m);
            break;
        case PKG_CONFIGURATION:
        case PKG_WHITELIST:
        case PKG_EMV: checked = true; break;
        default: checked = false; break;
        }
        if (!checked) return 0;
        if (check_file_sign(work, "manifest.xml", 0, nullptr, manifest_key_class(m)) == 0) return 0;
        fprintf(stderr, "manifest.xml.sig: No such file or directory\n");
        return PKG_ESIGN;
    }
    return check_file_sign(work, "manifest.xml", 0, nullptr, manifest_key_class(m)) == 0
               ? 0
               : PKG_ESIGN;
}

// Compares listed files in work alone, without the fallback to installed copies that
// is_manifest_legal has, so a listed file missing from work is an error here. The first failure
// ends the loop.
int check_listed_digests(const PackageManifest *m, const char *work) {
    for (uint32_t i = 0; i < m->file_count; ++i) {
        const ManifestFileEntry &f = m->files[i];
        // The path is joined to work below, so it has to be confined before a file is opened.
        if (!is_safe_relpath(f.path)) {
            fprintf(stderr, "Path: \"%s\" leaves the package\n", f.path);
            return PKG_EPATH;
        }
        int err = 0;
        if (!digest_matches(std::string(work) + "/" + f.path, f.sha256, &err)) {
            fprintf(stderr, "%s: SHA256 is not match\n", f.path);
            return err;
        }
    }
    return 0;
}

// Runs from cheap to costly: name, owner, then for each entry its path, location, digest and
// signature, and finally the program entry and the manifest signature. The first failure decides
// the returned code, so reordering the steps changes what callers see.
int is_manifest_legal(const PackageManifest *m, const char *work, const char *files_dir, int low) {
    if (name_taken(m)) {
        fprintf(stderr, "%s: the name is taken by another package\n", m->name);
        return PKG_ENAME;
    }
    if (m->type == PKG_FORM || m->type == PKG_EMV || m->type == PKG_CONFIGURATION) {
        // The owner is looked up under /data even for a form bound for a card or usb storage.
        if (!is_dir(std::string("/data/appinfo/") + owner_of(m))) {
            fprintf(stderr, "%s: application not installed\n", owner_of(m));
            return PKG_ENOOWNER;
        }
    }
    if (m->type == PKG_OPEN_CFG) {
        fprintf(stderr, "[is_manifest_legal] package type is open configuration\n");
        return 0;
    }
    bool app = m->type == PKG_APPLICATION;
    std::string prog = app ? program_path(m) : "";
    char model[PROP_VALUE_MAX + 1] = "";
    property_get("ro.fac.mach", model, "UNKNOW");
    // With model Yq3, "pkg/form/Yq3/a" is examined and "pkg/form/Yq4/a" is passed over. The
    // comparison is case-sensitive and covers the prefix alone.
    std::string form_prefix = std::string("pkg/form/") + model;
    bool prog_listed = false;
    for (uint32_t i = 0; i < m->file_count; ++i) {
        const char *path = m->files[i].path;
        if (app && !strncmp(path, "pkg/form/", 9) &&
            strncmp(path, form_prefix.c_str(), form_prefix.size()) != 0)
            continue;  // a form for another model
        if (check_manifest_path(path) != 0) return PKG_EPATH;
        if (app && prog == path) prog_listed = true;
        std::string in_work = std::string(work) + "/" + path;
        std::string file;
        // An update may list files it does not carry: work is tried first, then the installed
        // files, and for "appinfo" the copy that place_manifest kept.
        if (is_reg(in_work)) file = in_work;
        else if (is_reg(std::string(files_dir) + "/" + path)) file = std::string(files_dir) + "/" + path;
        else if (app && !strcmp(path, "appinfo") &&
                 is_reg(std::string("/data/appinfo/") + m->name + "/appinfo"))
            file = std::string("/data/appinfo/") + m->name + "/appinfo";
        if (file.empty()) {
            fprintf(stderr, "%s: file not exist\n", path);
            return PKG_ENOFILE;
        }
        int err = 0;
        if (!digest_matches(file, m->files[i].sha256, &err)) {
            if (err == PKG_EDIGEST) fprintf(stderr, "%s: SHA256 is not match\n", path);
            return err;
        }
        // A class of -1 means no signature check for this entry. In an application without low,
        // "pkg/emv/x" gets 3, "pkg/form/x" gets 2 and "bin/x" stays at -1.
        int cls = -1;
        switch (m->type) {
        case PKG_APPLICATION:
            if (!low && !strncmp(path, "pkg/", 4)) cls = !strncmp(path, "pkg/emv/", 8) ? 3 : 2;
            break;
        case PKG_FORM:
        case PKG_WHITELIST:
        case PKG_EMV: cls = manifest_key_class(m); break;
        default: break;
        }
        if (cls >= 0 && check_listed_file_sign(work, path, cls) != 0) return PKG_ESIGN;
    }
    // The loop sets prog_listed on an exact match, so the program is known to have passed the
    // path, existence and digest checks once this test is behind.
    if (app && !prog_listed) {
        fprintf(stderr, "%s: program not listed\n", prog.c_str());
        return PKG_ENOBIN;
    }
    return check_manifest_sign(m, work, low);
}
