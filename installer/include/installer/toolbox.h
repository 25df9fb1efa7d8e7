/* The installer's file toolbox: archive extraction, sizes and working places, copying, removing
 * and owning trees, file capabilities, version texts and the path checks shared by the handlers.
 *
 * Paths are terminal paths ("/data/app/X"); each routine maps them through the terminal root
 * (mapping a path that is already mapped is harmless). Messages go where the handlers expect them:
 * errors of extraction on stderr, those of remove_file on stdout. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

/* Archive kinds: the third byte of the kind word. */
enum : uint32_t {
    ARCHIVE_KIND_ZIP = 0x00050000u,  // zip and 7z, no filters
    ARCHIVE_KIND_TAR = 0x00030000u,  // tar, gzip or xz (or none)
    ARCHIVE_KIND_ANY = 0x00FF0000u,  // every format and filter
};

/* The archive library's restore of permissions, time stamps, ACLs and file flags. */
enum { EXTRACT_OPTIONS = 0x66 };
/* The library's warning status, reported by callers as "too big" (also given when the disk fills). */
enum { EXTRACT_TOO_BIG = -20 };

/* Extracts the entries of the archive in memory that match include (all when null or empty) and
 * no exclude pattern into dir. Only regular files, directories and symlinks whose relative target
 * stays inside dir are accepted; any other entry, and any entry that would leave dir, stops the
 * extraction with a failure. Every extracted entry gets mode (symlinks excepted). names, when
 * given, receives the archive paths of the extracted entries in archive order. 0 or the library's
 * (negative) status of the failing step. */
int extract_file(uint32_t kind, const void *data, size_t length, const char *dir,
                 const char *const *include, const char *const *exclude, int options,
                 mode_t mode, std::vector<std::string> *names);

/* Sum of the sizes of the matching entries: 0 or the library's failing status. */
int check_extract_size(uint32_t kind, const void *data, size_t length,
                       const char *const *include, const char *const *exclude, int64_t *total);

/* Where a zip of this size should be unpacked: 1 "/data/tmp", 0 "/tmp", -1 nowhere. */
int choose_extract_dir(const char *path, const void *data, size_t length);

/* The one path walk of the installer: rel below the fixed directory base (a terminal path, opened
 * as it is named), each component of rel opened with O_NOFOLLOW | O_DIRECTORY, so that a link on
 * the way ends the walk. rel is relative without a ".." component ("." and empty components are
 * dropped); anything else is EINVAL. walk_parent gives the descriptor of the directory holding the
 * last component (and the component in leaf), for the *at calls with AT_SYMLINK_NOFOLLOW;
 * walk_open opens the last component with flags | O_NOFOLLOW. Both: -1 with errno (ELOOP or
 * ENOTDIR for a link, ENOENT for a missing component). */
int walk_parent(const char *base, const char *rel, std::string *leaf);
int walk_open(const char *base, const char *rel, int flags);
/* The base and rel of the walk for a whole terminal path: the terminal root and the rest. */
void split_below_root(const char *path, std::string *base, std::string *rel);

enum { REMOVE_RECURSIVE = 4, REMOVE_FORCE = 8, REMOVE_ASK = 16 };
/* Removes path (a tree with REMOVE_RECURSIVE) without following any link, on the way to it (the
 * walk from the terminal root) or below it: 0 or -1. */
int remove_file(const char *path, int flags);
/* The same for rel below the fixed directory base (walk_parent). */
int remove_below(const char *base, const char *rel, int flags);

/* Copies src to dst (created with mode, truncated): 0 or -1. */
int copyfile(const char *src, const char *dst, mode_t mode);
/* Creates every missing directory of path: the result of the last mkdir. */
int makepath(const char *path, mode_t mode);
/* Owners and modes of everything below dir (see the handlers for the rules); links untouched. */
int chown_tree(const char *dir, gid_t group, mode_t mode);
/* Writes the file capabilities (permitted = inheritable = caps, effective) of a regular file:
 * 0, or -1 with errno (EINVAL when path is not a regular file or is a link). */
int set_file_caps(const char *path, uint32_t caps);

int get_main_version_from_str(char *out, const char *text);
int get_os_version_from_filename(char *out, char *variant, const char *name);
int get_drovak_version(char *out, size_t size);
/* 0 when path is a directory, -6 otherwise. */
int is_directory(const char *path);

/* A relative path of 1 to 255 characters without a leading '/' and without an empty, "." or ".."
 * component. */
bool is_safe_relpath(const char *path);
/* An appid: a letter, then letters, digits and '_'. */
bool is_appid(const char *id);

/* Free space of "/data" and free memory through the platform's seams: 0 or -1. */
int data_free_space(uint64_t *bytes);
int free_memory(uint64_t *bytes);

/* The partition table file: "/proc/mtd", else "/startup/mtd" (readable), else null. */
const char *mtd_table_file(void);

/* Flushes the data partition (where every package lands) to storage. */
void sync_data(void);

/* A whole file in memory (through the terminal root): false when it cannot be read. */
bool read_whole_file(const char *path, std::string *out);
