/* The system user and group databases. On the terminal these are the C library's; on a simulated
 * terminal (a terminal root is set) the root's "/etc/passwd" and "/etc/group" are read instead, so
 * the PC's own databases are never consulted. */
#ifndef SYSCORE_USERDB_H
#define SYSCORE_USERDB_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The groups of user: its primary group first, then every group that lists it, at most max.
 * Returns the number written, or -1 when the user is unknown (errno ENOENT) or when there are
 * more than max groups (errno ERANGE). */
int term_user_groups(const char *user, gid_t *groups, int max);

#ifdef __cplusplus
}
#endif

#endif
