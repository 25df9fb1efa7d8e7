/*
 * Collects the group ids of a user and returns their count, or -1 with errno set. Without a root
 * it asks libc's account lookups; with one it parses the passwd and group files through
 * term_fopen, since those lookups would bypass the mapping.
 */
#include "syscore/userdb.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "syscore/termroot.h"

namespace {

// The user's primary group from the root's password file: 0 and *gid, or -1.
int root_user_gid(const char *user, gid_t *gid) {
    FILE *f = term_fopen("/etc/passwd", "re");
    if (!f) return -1;
    int r = -1;
    while (struct passwd *pw = fgetpwent(f)) {
        if (!strcmp(pw->pw_name, user)) {
            *gid = pw->pw_gid;
            r = 0;
            break;
        }
    }
    fclose(f);
    return r;
}

}  // namespace

extern "C" int term_user_groups(const char *user, gid_t *groups, int max) {
    if (!user || max < 1) {
        errno = EINVAL;
        return -1;
    }
    if (!*term_root()) {
        struct passwd *pw = getpwnam(user);
        if (!pw) {
            errno = ENOENT;
            return -1;
        }
        // Goes in as the capacity of groups and comes back as the count.
        int n = max;
        if (getgrouplist(user, pw->pw_gid, groups, &n) < 0) {
            errno = ERANGE;
            return -1;
        }
        return n;
    }
    gid_t primary;
    if (root_user_gid(user, &primary) != 0) {
        errno = ENOENT;
        return -1;
    }
    std::vector<gid_t> out{primary};
    // A group file that cannot be opened is no error: the primary group alone is returned.
    if (FILE *f = term_fopen("/etc/group", "re")) {
        while (struct group *gr = fgetgrent(f)) {
            // Already the first entry, so listing it again would duplicate it.
            if (gr->gr_gid == primary) continue;
            for (char **m = gr->gr_mem; m && *m; ++m) {
                if (!strcmp(*m, user)) {
                    out.push_back(gr->gr_gid);
                    break;
                }
            }
        }
        fclose(f);
    }
    // Checked before the copy, so groups stays untouched on ERANGE.
    if (out.size() > static_cast<size_t>(max)) {
        errno = ERANGE;
        return -1;
    }
    memcpy(groups, out.data(), out.size() * sizeof(gid_t));
    return static_cast<int>(out.size());
}
