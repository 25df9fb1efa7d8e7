/* The package manifest ("manifest.xml" at the root of every signed zip package), parsed with
 * Mini-XML into one fixed-size record. The parser gives no meaning to the values: the package
 * installer and its legality checks act on them ("path" values are kept verbatim). */
#pragma once

#include <stddef.h>
#include <stdint.h>

enum PackageType : uint32_t {
    PKG_FIRMWARE = 0,
    PKG_CONFIGURATION = 1,
    PKG_APPLICATION = 2,
    PKG_FORM = 3,
    PKG_WHITELIST = 4,
    PKG_EMV = 5,
    PKG_OFFLINEKEY = 6,
    PKG_BOOT = 7,
    PKG_OPEN_CFG = 8,
};

/* Error codes of manifest_parse (there is no -11). */
enum {
    MANIFEST_OK = 0,
    MANIFEST_ENOENT = -2,
    MANIFEST_EXML = -3,
    MANIFEST_NO_PACKAGE = -4,
    MANIFEST_NO_FIRMWARE = -5,
    MANIFEST_NO_CONFIGURATION = -6,
    MANIFEST_NO_APPLICATION = -7,
    MANIFEST_NO_FORM = -8,
    MANIFEST_NO_WHITELIST = -9,
    MANIFEST_NO_EMV = -10,
    MANIFEST_NO_FILES = -12,
    MANIFEST_NO_FILE = -13,
    MANIFEST_BAD_TYPE = -14,
    MANIFEST_NO_ATTR = -15,
    MANIFEST_NO_BOOT = -16,
};

struct ManifestFileEntry {
    char path[256];
    char md5[33];
    char sha256[65];
    uint32_t has_md5;
    uint32_t has_sha256;
};

struct ManifestApplication {
    char display_name[21];
    char bin[256];
    char autorun[21];
    char file_type[21];
};

struct ManifestForm {
    char application_name[51];
    char destination[21];
};

/* configuration, emv and open_cfg */
struct ManifestOwned {
    char application_name[51];
};

/* One zero-filled block: the header, then file_count entries. */
struct PackageManifest {
    uint32_t type;
    char multimodel[8];
    char name[51];
    char version[51];
    char description[151];
    union {
        ManifestApplication application;
        ManifestForm form;
        ManifestOwned owned;
    } u;
    uint32_t file_count;
    ManifestFileEntry files[];
};

/* Parses the manifest at path (a terminal path). Returns a new record and *err = 0, or NULL and
 * a negative code in *err. */
PackageManifest *manifest_parse(const char *path, int *err);
/* The same parse over a manifest held in memory. */
PackageManifest *manifest_parse_mem(const void *data, size_t len, int *err);
void manifest_free(PackageManifest *m);
/* The text of an error code, in a static buffer that the next call overwrites. */
const char *manifest_error_text(int code);
