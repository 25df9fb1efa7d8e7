/* Signed zip packages ("installer pkg"): the legality checks of an extracted package against its
 * manifest, and the placement of its files, owners and modes, and its kept manifest.
 *
 * Paths are terminal paths; the routines map them through the terminal root. */
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "installer/manifest.h"

/* Error codes of the zip-package install and removal. */
enum {
    PKG_ESYS = -1,
    PKG_EOPEN = -2,
    PKG_EMAP = -3,
    PKG_EEXTRACT = -4,
    PKG_EMANIFEST = -5,
    PKG_ENOFILE = -6,
    PKG_ENOBIN = -7,
    PKG_EPATH = -9,
    PKG_ENOPLACE = -12,
    PKG_EWHITELIST = -13,
    PKG_ENOOWNER = -16,
    PKG_ESIGN = -17,
    PKG_EREMOVE = -18,
    PKG_EPLACE = -19,
    PKG_ENOMANIFEST = -20,
    PKG_ENAME = -21,
    PKG_ELOWMAIN = -22,
    PKG_EFWVERSION = -23,
    PKG_ENOTALNUM = -24,
    PKG_EUNLISTED = -25,
    PKG_EDIGEST = -26,
    PKG_EDIGESTCALC = -27,
    PKG_ENODEVICE = -29,
    PKG_ESPACE = -30,
    PKG_ELOWAPP = -31,
    PKG_ENOUBOOT = -1018,
};

/* The package's user for the files of non-application packages. */
enum { PKG_SYSTEM_UID = 999 };

/* ---- legality ---- */

/* 0 when the listed path is legal (characters, no trailing '/', last component starting with a
 * letter or digit, relative without empty, "." or ".." components), non-zero otherwise. */
int check_manifest_path(const char *path);
/* 0, or -17 when a file the package brings fails its form or detached-signature check. */
int check_listed_file_sign(const char *work, const char *name, int key_class);
/* Key class of the manifest's signature and of listed files outside an application's "pkg/". */
int manifest_key_class(const PackageManifest *m);
/* The manifest's own signature: 0 or -17 (a missing ".sig" passes for forms, low applications and
 * the main application up to version 1235). */
int check_manifest_sign(const PackageManifest *m, const char *work, int low);
/* 1 when the main application's version (last dot-separated number) is 1235 or less. */
int mainapp_whole_package(const PackageManifest *m);
/* 0 when the extracted package in work may be installed over files_dir, else the error code. */
int is_manifest_legal(const PackageManifest *m, const char *work, const char *files_dir, int low);
/* Checks the "sha256" of every listed file in work: 0, -26 or -27 (-9 for an illegal path). */
int check_listed_digests(const PackageManifest *m, const char *work);

/* ---- placement ---- */

/* Writes the install base ("/data", "/mnt/usbstorage", "/mnt/sdcard"): 0, 1 (USB) or 2 (SD). */
int install_base_dir(const PackageManifest *m, std::string *base);
/* 0, or -12 for a type without a files directory. */
int get_install_dirs(const PackageManifest *m, std::string *files_dir, std::string *app_dir);
/* The kept manifest directory of the package (empty for none). */
std::string kept_manifest_dir(const PackageManifest *m);
/* The kept manifest of the installed package of the same kind and name, or null. */
PackageManifest *load_old_manifest(const PackageManifest *m);
/* Creates the directories and sets their owners before the package's files are extracted. */
int prepare_install_dirs(const PackageManifest *m, const char *app_dir, const char *files_dir,
                         gid_t id);
/* 0, -25, -19 or -18. */
int install_package_files(const PackageManifest *m, const PackageManifest *old, const char *work,
                          const char *files_dir, bool move);
void finish_install_modes(const PackageManifest *m, const char *app_dir, const char *files_dir,
                          gid_t id);
/* 0 or -19. */
int place_manifest(const PackageManifest *m, const char *work, bool move);
/* 2 for the running model, 1 for another model of the list, 0 for any other name. */
int model_dir_kind(const char *name);
/* The running model's resource paths listed in a "resources.json"; false when there are none. */
bool get_res_path_info(const char *json_path, std::vector<std::string> *paths);

/* Owners and modes of a tree without following links: every directory below dir gets uid:gid and
 * dmode, every regular file uid:gid and fmode (a mode of 0 is left as it is). */
void own_tree(const char *dir, uid_t uid, gid_t gid, mode_t dmode, mode_t fmode);

/* Offline key bundles: hands the key blocks of the extracted package in work to the PIN-entry
 * device; 0 or an error code. */
int install_keybundle(const char *work);
