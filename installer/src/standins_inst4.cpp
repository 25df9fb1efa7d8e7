// Stand-ins for the signed zip packages until they are in this build.
#include <stdio.h>

#include "installer/program.h"
#include "sim/client.h"

int ZelInstall(const char *path) {
    fprintf(stderr, "pkg: not in this build\n");
    sim::calllog("ZelInstall", 1, "%s", path ? path : "");
    return 1;
}

int upkg_main(const char *name) {
    fprintf(stderr, "upkg: not in this build\n");
    sim::calllog("upkg_main", 1, "%s", name ? name : "");
    return 1;
}
