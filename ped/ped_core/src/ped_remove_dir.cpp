// Removal of a directory tree under the terminal root: links are removed as names, never
// followed.
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ped_core/ped_cleanup.h"
#include "syscore/termroot.h"

namespace {

int remove_tree(const std::string &path, size_t prefix) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
    // A link is removed as a name, never followed.
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 ? 0 : -1;
    DIR *d = opendir(path.c_str());
    if (!d) return -1;
    int ret = 0;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        std::string child = path;
        if (child.empty() || child.back() != '/') child += '/';
        child += e->d_name;
        if (child.size() - prefix > 1023) {
            ret = -1;
            continue;
        }
        if (remove_tree(child, prefix) != 0) ret = -1;
    }
    closedir(d);
    if (rmdir(path.c_str()) != 0) ret = -1;
    return ret;
}

}  // namespace

extern "C" int iRemoveDir(const char *path) {
    if (!path || !*path || strlen(path) > 1023) return -1;
    std::string p = term::map_path(path);
    if (p.empty() || p.size() < strlen(path)) return -1;
    return remove_tree(p, p.size() - strlen(path));
}
