/* Terminal-root mapping.
 *
 * Every absolute platform path that a program of the terminal opens ("/data/...", "/dev/...",
 * "/tmp/PED_DAEMON_SERVER", "/sys/...", "/proc/mtd", ...) goes through term_map_path. The root is
 * read once from the environment variable TERMINAL_ROOT; when it is unset or empty (as on the
 * terminal itself) the mapping is the identity. Relative paths stay relative to the working
 * directory. A path that already lies under the root is returned as it is, so mapping twice is
 * harmless. */
#ifndef SYSCORE_TERMROOT_H
#define SYSCORE_TERMROOT_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The root directory without a trailing '/', or "" when there is none. */
const char *term_root(void);

/* Writes the mapped form of path into out (outsz bytes, NUL included).
 * Returns the length written, or -1 when path is NULL or the result does not fit (out is then
 * set to ""). */
int term_map_path(const char *path, char *out, size_t outsz);

/* open(2) and fopen(3) on the mapped path. A path that does not fit gives ENAMETOOLONG. */
int term_open(const char *path, int flags, mode_t mode);
FILE *term_fopen(const char *path, const char *mode);

/* Tests only: read TERMINAL_ROOT again (a test changes it between cases). */
void term_root_reload(void);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

namespace term {
/* C++ form of term_map_path; an unmappable path gives an empty string. */
std::string map_path(std::string_view path);
}  // namespace term
#endif

#endif
