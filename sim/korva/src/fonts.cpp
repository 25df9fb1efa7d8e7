// The platform font list: the regular files of "/data/opt/fonts/" under the terminal root.
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "korva.h"
#include "sim/client.h"
#include "syscore/termroot.h"

// Builds the font list in three steps: collect the usable names, sort them, copy the first max
// into the caller's records. A directory that cannot be mapped or opened gives 0, not an error.
extern "C" int OsEnumFont(char (*names)[128], int max) {
    if (!names || max < 0) {
        sim::calllog("OsEnumFont", ERR_OS_BAD_ARG, "%d", max);
        return ERR_OS_BAD_ARG;
    }
    std::string dir = term::map_path("/data/opt/fonts");
    std::vector<std::string> found;
    if (DIR *d = dir.empty() ? nullptr : opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string full = dir + "/" + e->d_name;
            struct stat st;
            // stat follows links, so a link to a regular file counts too. Names stop at 127 bytes
            // to leave room for the NUL.
            if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && strlen(e->d_name) < 128)
                found.emplace_back(e->d_name);
        }
        closedir(d);
    }
    // Sorted before the cut to max, so a short list does not depend on directory order.
    std::sort(found.begin(), found.end());
    int n = std::min(static_cast<int>(found.size()), max);
    for (int i = 0; i < n; ++i) {
        memset(names[i], 0, 128);
        memcpy(names[i], found[i].data(), found[i].size());
    }
    sim::calllog("OsEnumFont", n, "%d", max);
    return n;
}
