// The manifest parser over any bytes: a record comes back with error 0 and NUL-terminated texts
// within their fields, or no record with one of the parser's codes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "installer/manifest.h"

static void check_text(const char *s, size_t cap) {
    if (memchr(s, 0, cap) == nullptr) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int err = 1;
    PackageManifest *m = manifest_parse_mem(data, size, &err);
    if (!m) {
        if (err >= 0 || err == -11 || err < -16) abort();
        manifest_error_text(err);
        return 0;
    }
    if (err != 0 || m->type > PKG_OPEN_CFG || m->file_count == 0) abort();
    check_text(m->name, sizeof m->name);
    check_text(m->multimodel, sizeof m->multimodel);
    check_text(m->u.application.bin, sizeof m->u.application.bin);
    for (uint32_t i = 0; i < m->file_count; ++i) {
        const ManifestFileEntry &f = m->files[i];
        check_text(f.path, sizeof f.path);
        check_text(f.md5, sizeof f.md5);
        check_text(f.sha256, sizeof f.sha256);
        if (!f.has_sha256 || f.has_md5 > 1) abort();
    }
    manifest_free(m);
    return 0;
}
