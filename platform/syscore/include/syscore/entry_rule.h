/* The one rule for the entries of an archive that is unpacked for someone else (the installer's
 * packages, the device-management agent's downloads): which entries may be created under the
 * target directory. Plain values in, so that both unpackers (and their tests) ask the same code
 * with what their archive library reports. */
#pragma once

#include <sys/types.h>

#include <string>

namespace term {

/* Why an entry is refused, or null when it may be created. path is the entry's own name (relative
 * to the target), type its file type bits (S_IFREG, S_IFDIR, S_IFLNK, ...), hardlink the target of
 * a hard link (null or "" when it is none), symlink the target of a symbolic link. Accepted:
 * regular files, directories, and symbolic links whose relative target stays inside the target
 * directory; refused: names that are empty, absolute, too long or have a ".." component, hard
 * links, links that leave the directory or are absolute, devices, FIFOs, sockets. */
const char *archive_entry_refusal(const char *path, mode_t type, const char *hardlink,
                                  const char *symlink);

/* A link at entry path `name` pointing at `target` stays inside the extraction directory. */
bool archive_link_stays_inside(const std::string &name, const std::string &target);

/* A directory entry that names the target itself ("." or "./"). */
bool archive_names_target_itself(const char *path, mode_t type);

}  // namespace term
