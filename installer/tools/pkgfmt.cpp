// pkgfmt: prints what the installer's format modules return, for the tests (never installed on
// the terminal). Paths are terminal paths.
//   pkgfmt manifest PATH
//   pkgfmt digest md5|sha256|sha384|sha512 PATH
//   pkgfmt whitelist PATH
//   pkgfmt sred-keep NEWPATH
//   pkgfmt form PKGDIR PATH   (images are checked against their ".sig" files by the device)
//   pkgfmt keybundle DIR      (the key blocks of an unpacked key bundle into the key-injection library)
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>

#include "installer/digest.h"
#include "installer/form.h"
#include "installer/manifest.h"
#include "installer/program.h"
#include "installer/sign.h"
#include "installer/whitelist.h"
#include "syscore/termroot.h"

namespace {

// Runs one format module per call and prints what it returned as plain text on stdout, so that a
// test can compare it. main picks the command by name, and for all but "form" also by argument
// count, and passes the function's return value on as the exit status. A refusal by a module is
// normally a printed result with exit status 0; a failed digest exits with 1 and wrong usage with
// 2. A command that receives an object from a module releases it after the last print.
int usage() {
    fprintf(
        stderr,
        "usage: pkgfmt manifest PATH | digest md5|sha256|sha384|sha512 PATH | whitelist PATH |\n"
        "       sred-keep NEWPATH | form PKGDIR PATH | keybundle DIR\n");
    return 2;
}

// The quotes keep an empty value visible as name ""; the value itself is printed unescaped.
void field(const char *name, const char *value) {
    printf("%s \"%s\"\n", name, value);
}

int cmd_manifest(const char *path) {
    int err = 1;
    PackageManifest *m = manifest_parse(path, &err);
    // A refused manifest is a result the tests look for, so the code and its text are printed and
    // the exit status stays 0.
    if (!m) {
        printf("error %d: %s\n", err, manifest_error_text(err));
        return 0;
    }
    printf("type %u\n", m->type);
    field("multimodel", m->multimodel);
    field("name", m->name);
    field("version", m->version);
    field("description", m->description);
    // The type decides which member of u is read. Three types share the owned member, and a type
    // not listed prints only the common fields.
    switch (m->type) {
        case PKG_APPLICATION:
            field("display_name", m->u.application.display_name);
            field("bin", m->u.application.bin);
            field("autorun", m->u.application.autorun);
            field("file_type", m->u.application.file_type);
            break;
        case PKG_FORM:
            field("application_name", m->u.form.application_name);
            field("destination", m->u.form.destination);
            break;
        case PKG_CONFIGURATION:
        case PKG_EMV:
        case PKG_OPEN_CFG:
            field("application_name", m->u.owned.application_name);
            break;
        default:
            break;
    }
    printf("file_count %u\n", m->file_count);
    for (uint32_t i = 0; i < m->file_count; ++i) {
        const ManifestFileEntry &f = m->files[i];
        printf("file %u path \"%s\" md5 \"%s\" sha256 \"%s\" has_md5 %u has_sha256 %u\n", i, f.path,
               f.md5, f.sha256, f.has_md5, f.has_sha256);
    }
    manifest_free(m);
    return 0;
}

// Writes 2n digits and a terminator, so out needs 2n + 1 characters: 33 for a 16-byte MD5. Each
// pair overwrites the terminator of the pair before it.
void hex(const uint8_t *d, size_t n, char *out) {
    for (size_t i = 0; i < n; ++i)
        snprintf(out + 2 * i, 3, "%02x", d[i]);
}

// SHA-384 and SHA-512 have no file form in the module: the file is fed in pieces.
template <typename Ctx>
int digest_stream(const char *path, void (*init)(Ctx *),
                  void (*update)(Ctx *, const void *, size_t), char *(*end)(Ctx *, char *),
                  char *text) {
    int fd = term_open(path, O_RDONLY, 0);
    if (fd < 0) return -1;
    Ctx ctx;
    init(&ctx);
    uint8_t buf[65536];
    ssize_t n;
    // n keeps the last result after the loop: 0 is the end of the file, a negative value is a read
    // error.
    while ((n = read(fd, buf, sizeof buf)) > 0)
        update(&ctx, buf, size_t(n));
    close(fd);
    if (n < 0) {
        // The context is ended on this path too, but text is not passed, so the caller's buffer
        // stays as it was.
        end(&ctx, nullptr);
        return -1;
    }
    end(&ctx, text);
    return 0;
}

int cmd_digest(const char *alg, const char *path) {
    // Sized for the longest of the four digests, so one buffer serves every branch.
    char text[inst::SHA512_DIGEST_STRING_LENGTH] = "";
    int rc;
    if (!strcmp(alg, "md5")) {
        uint8_t d[16];
        rc = inst::md5_file(path, d);
        // This module call gives raw bytes, unlike the other three branches, which receive
        // finished text.
        if (rc == 0) hex(d, sizeof d, text);
    } else if (!strcmp(alg, "sha256")) {
        rc = inst::sha256_file(path, text);
    } else if (!strcmp(alg, "sha384")) {
        rc = digest_stream<inst::Sha384Ctx>(path, inst::sha384_init, inst::sha384_update,
                                            inst::sha384_end, text);
    } else if (!strcmp(alg, "sha512")) {
        rc = digest_stream<inst::Sha512Ctx>(path, inst::sha512_init, inst::sha512_update,
                                            inst::sha512_end, text);
    } else {
        return usage();
    }
    if (rc < 0) {
        printf("error %d\n", rc);
        return 1;
    }
    // Digest, two spaces, path: the line layout of md5sum and sha256sum.
    printf("%s  %s\n", text, path);
    return 0;
}

int cmd_whitelist(const char *path) {
    Whitelist *wl = nullptr;
    int rc = whitelist_open(path, &wl);
    printf("result %d\n", rc);
    // wl is read and closed only after result 0; another result is still a valid answer for the
    // tests.
    if (rc != 0) return 0;
    printf("capacity %d count %u sred %d\n", wl->capacity, wl->count, whitelist_sred_mode(wl));
    for (uint32_t i = 0; i < wl->count; ++i)
        printf("entry %u name \"%s\" kind %u\n", i, wl->entries[i].name, wl->entries[i].kind);
    whitelist_close(wl);
    return 0;
}

int cmd_form(int argc, char **argv) {
    // argv starts at PKGDIR here, and main leaves the count check to this function.
    if (argc != 2) return usage();
    int rc = form_check_pb(argv[0], argv[1]);
    printf("result %d\n", rc);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Every command takes at least one argument after its name, so argv[2] exists below this line.
    if (argc < 3) return usage();
    const char *cmd = argv[1];
    if (!strcmp(cmd, "manifest") && argc == 3) return cmd_manifest(argv[2]);
    if (!strcmp(cmd, "digest") && argc == 4) return cmd_digest(argv[2], argv[3]);
    if (!strcmp(cmd, "whitelist") && argc == 3) return cmd_whitelist(argv[2]);
    if (!strcmp(cmd, "sred-keep") && argc == 3) {
        printf("keep %d\n", whl_keep_sred_mode(argv[2]));
        return 0;
    }
    if (!strcmp(cmd, "form")) return cmd_form(argc - 2, argv + 2);
    if (!strcmp(cmd, "keybundle") && argc == 3) {
        printf("result %d\n", install_keybundle(argv[2]));
        return 0;
    }
    return usage();
}
