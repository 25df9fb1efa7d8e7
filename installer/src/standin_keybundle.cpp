// Stand-in for the offline key-bundle install until it is in this build (weak: the real one
// replaces it).
#include <stdio.h>

#include "installer/pkg.h"
#include "sim/client.h"

__attribute__((weak)) int install_keybundle(const char *work) {
    fprintf(stderr, "keybundle: not in this build\n");
    sim::calllog("install_keybundle", 1, "%s", work ? work : "");
    return 1;
}
