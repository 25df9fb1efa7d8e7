// Any bytes as a zip or tar package, extracted into a fresh directory inside a fenced one: after
// each run nothing may have appeared in the fence outside the target.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "installer/toolbox.h"

static std::string g_fence;

static void remove_fence() {
    remove_file(g_fence.c_str(), REMOVE_RECURSIVE | REMOVE_FORCE);
}

static int entries(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (!d) abort();
    int n = 0;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) ++n;
    closedir(d);
    return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (g_fence.empty()) {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/extractfuzz.XXXXXX";
        if (!mkdtemp(tmpl.data())) abort();
        g_fence = tmpl;
        atexit(remove_fence);
    }
    std::string target = g_fence + "/t";
    if (mkdir(target.c_str(), 0755) != 0) abort();
    static const char *const kInclude[] = {"*", nullptr};
    static const char *const kExclude[] = {"../*", "*/../*", nullptr};
    uint32_t kind = size && (data[0] & 1) ? ARCHIVE_KIND_TAR : ARCHIVE_KIND_ZIP;
    extract_file(kind, data, size, target.c_str(), kInclude, kExclude, EXTRACT_OPTIONS, 0750,
                 nullptr);
    // Only the target may exist in the fence.
    if (entries(g_fence) != 1) abort();
    if (remove_file(target.c_str(), REMOVE_RECURSIVE | REMOVE_FORCE) != 0) abort();
    return 0;
}
